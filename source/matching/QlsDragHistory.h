#pragma once

#include "matching/QlsPagedList.h"

//==============================================================================
/** The loops the user has dragged into the host, a page at a time, for the drag-out history
    panel. Owned by the context. */
class QlsDragHistory : public QlsPagedList
{
public:
    QlsDragHistory (QlsAsync& jobPool, QuilloraApi& serviceApi, QlsUiAccess& ui, QlsFilterHolder& filters);

    /** Starts loading page (1-based), narrowed to one match when matchHistoryId is not empty; a
        load still running goes on, but only the newest page is shown. Message thread. */
    void loadPage (int page, const juce::String& matchHistoryId) { startLoad (page, matchHistoryId); }

private:
    std::unique_ptr<QlsMatchData> fetchPage (QuilloraApi& service, const QlsAccessToken& token, const std::vector<QlsFilterGroup>& groups, int page, const juce::String& matchHistoryId) override;
};
