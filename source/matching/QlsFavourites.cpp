/*
 * Gives QlsPagedList the parts that differ for favourites: its three texts and the request for one
 * page, which has no use for the match history id.
 */
#include "QlsFavourites.h"

QlsFavourites::QlsFavourites (QlsAsync& jobPool, QuilloraApi& serviceApi, QlsUiAccess& ui, QlsFilterHolder& filters)
    : QlsPagedList (jobPool, serviceApi, ui, filters, { "QlsFavourites::LoadPage api get page", "Favourites already loading when loadPage called starting at ", "Could not load favourites" })
{
}

std::unique_ptr<QlsMatchData> QlsFavourites::fetchPage (QuilloraApi& service, const QlsAccessToken& token, const std::vector<QlsFilterGroup>& groups, int page, const juce::String&)
{
    return service.getFavouritesPage (token, groups, page, pageSize);
}
