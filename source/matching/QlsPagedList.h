#pragma once

#include "core/QlsUiAccess.h"
#include "service/QlsAsync.h"
#include "service/QlsFilterHolder.h"
#include "service/QlsMatchData.h"
#include "service/QuilloraApi.h"

#include <atomic>
#include <memory>

//==============================================================================
/** One of the user's paged lists kept by the service (favourites, drag-out history): fetches one
    page at a time on the job pool, transposes its loops against the key of the last uploaded loop,
    starts its waveform graphs and holds it for the panel that shows it.

    Pages are published on the message thread. Only the page of the newest loadPage is published:
    an older load that finishes later is dropped, so a slow page 2 never replaces page 3.

    Locks: the state lock guards the state and the page; the fetch lock is held by a page job for
    its whole service call, so that the loads of one list never overlap. The state lock may be
    held when the fetch lock is taken, never the reverse; the message thread never waits for the
    fetch lock, which would freeze it for a whole request.
*/
class QlsPagedList
{
public:
    static constexpr int pageSize = 30;

    enum State
    {
        nothingLoaded = 0,
        loading = 1,
        loaded = 2
    };

    /** The texts that tell the two lists apart in the log and on the banner. */
    struct Texts
    {
        const char* jobName;
        const char* alreadyLoading;
        const char* failure;
    };

    QlsPagedList (QlsAsync& pool, QuilloraApi& api, QlsUiAccess& uiAccess, QlsFilterHolder& filterHolder, Texts texts);
    virtual ~QlsPagedList();

    //==============================================================================
    /** Polled by the panels without a lock. Any thread. */
    int getState() const noexcept { return state.load(); }
    bool isLoading() const noexcept { return getState() == loading; }
    bool isLoaded() const noexcept { return getState() == loaded; }
    int getPageSize() const noexcept { return pageSize; }

    /** Whether page requests carry the user's filter choices. Message thread. */
    bool isFiltered() const noexcept { return filtered.load(); }

    /** Stores the flag; true when it changed. Message thread. */
    bool setFiltered (bool shouldBeFiltered);

    /** The page shown, or null unless a page is loaded. Message thread. */
    std::shared_ptr<QlsMatchData> getPage() const;

    /** Guards the state and the page; writers of a page's display flags (purchases, rows) hold it.
        Message thread. */
    juce::CriticalSection& getStateLock() const noexcept { return stateLock; }

    //==============================================================================
    /** Gives the loops of a page the transposition that fits the uploaded loop's key: tuned loops
        of a tuned upload get the key-derived shift, the others none. Any thread. */
    static void transposePage (QlsMatchData& page, const QlsUploadedKey& uploaded);

protected:
    /** Starts loading page (1-based). Message thread. */
    void startLoad (int page, const juce::String& matchHistoryId);

    /** The service call of the list. Pool thread. */
    virtual std::unique_ptr<QlsMatchData> fetchPage (QuilloraApi& service, const QlsAccessToken& token, const std::vector<QlsFilterGroup>& groups, int page, const juce::String& matchHistoryId) = 0;

private:
    struct Request;
    using PageHolder = std::shared_ptr<std::unique_ptr<QlsMatchData>>;

    bool work (const Request& request, const PageHolder& holder);
    void followup (int serial, std::unique_ptr<QlsMatchData> page);
    void startGraphs (const std::shared_ptr<QlsMatchData>& page);

    QlsAsync& pool;
    QuilloraApi& api;
    QlsUiAccess& uiAccess;
    QlsFilterHolder& filterHolder;
    const Texts texts;

    std::atomic<int> state { nothingLoaded };
    std::atomic<bool> filtered { false };

    // Held by a page job for its whole service call; nothing is taken inside it.
    juce::CriticalSection fetchLock;

    // Guards pageData, latestRequest and changes of state; the filter lock is taken inside it
    // (to copy the choices), and may be held when a list's fetch lock is taken.
    mutable juce::CriticalSection stateLock;
    std::shared_ptr<QlsMatchData> pageData;
    int latestRequest = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QlsPagedList)
    JUCE_DECLARE_NON_COPYABLE (QlsPagedList)
};
