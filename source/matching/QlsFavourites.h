#pragma once

#include "matching/QlsPagedList.h"

//==============================================================================
/** The user's favourite loops, a page at a time, for the favourites panel; purchases and rows keep
    the flags of the loaded page in step. Owned by the context. */
class QlsFavourites : public QlsPagedList
{
public:
    QlsFavourites (QlsAsync& jobPool, QuilloraApi& serviceApi, QlsUiAccess& ui, QlsFilterHolder& filters);

    /** Starts loading page (1-based); a load still running goes on, but only the newest page is
        shown. Message thread. */
    void loadPage (int page) { startLoad (page, {}); }

private:
    std::unique_ptr<QlsMatchData> fetchPage (QuilloraApi& service, const QlsAccessToken& token, const std::vector<QlsFilterGroup>& groups, int page, const juce::String& matchHistoryId) override;
};
