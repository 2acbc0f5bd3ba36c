/*
 * Supplies the paged list with drag-out history: loadPage hands its arguments to startLoad, and
 * fetchPage asks the service for one page of pageSize entries, narrowed by the filter groups and
 * match id.
 */
#include "QlsDragHistory.h"

QlsDragHistory::QlsDragHistory (QlsAsync& jobPool, QuilloraApi& serviceApi, QlsUiAccess& ui, QlsFilterHolder& filters)
    : QlsPagedList (jobPool, serviceApi, ui, filters, { "QlsDragHistory::LoadPage api get page", "DragHistory Page already loading when loadPage called starting at ", "Could not load drag history page" })
{
}

std::unique_ptr<QlsMatchData> QlsDragHistory::fetchPage (QuilloraApi& service, const QlsAccessToken& token, const std::vector<QlsFilterGroup>& groups, int page, const juce::String& matchHistoryId)
{
    return service.getDragOutHistoryPage (token, groups, page, pageSize, matchHistoryId);
}
