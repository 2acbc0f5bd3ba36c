/*
 * Loads one page of a service list on a pool job and publishes it from the job's follow-up.
 * startLoad copies the page number, the filter groups and the uploaded key into a request with a
 * fresh serial, so later changes do not reach a load already queued. The work fetches and
 * transposes the page into a holder shared with the follow-up, which stores it and starts its
 * waveform jobs only if the serial is still the newest. State, page and serial change together
 * under the state lock.
 */
#include "QlsPagedList.h"

#include "matching/QlsGraphGenerator.h"

struct QlsPagedList::Request
{
    int serial;
    int page;
    juce::String matchHistoryId;
    std::vector<QlsFilterGroup> groups;
    QlsUploadedKey key;
};

QlsPagedList::QlsPagedList (QlsAsync& jobPool, QuilloraApi& serviceApi, QlsUiAccess& ui, QlsFilterHolder& filters, Texts t)
    : pool (jobPool),
      api (serviceApi),
      uiAccess (ui),
      filterHolder (filters),
      texts (t)
{
}

QlsPagedList::~QlsPagedList() = default;

//==============================================================================
bool QlsPagedList::setFiltered (bool shouldBeFiltered)
{
    return filtered.exchange (shouldBeFiltered) != shouldBeFiltered;
}

std::shared_ptr<QlsMatchData> QlsPagedList::getPage() const
{
    const juce::ScopedLock sl (stateLock);
    // During a reload the previous page is still in pageData but is withheld, because the state is
    // then loading.
    return state.load() == loaded ? pageData : nullptr;
}

//==============================================================================
void QlsPagedList::startLoad (int page, const juce::String& matchHistoryId)
{
    // A second load is logged, not refused: it takes a higher serial, which outdates the first.
    if (state.load() == loading)
        juce::Logger::writeToLog (texts.alreadyLoading + juce::String (page));

    const juce::ScopedLock sl (stateLock);
    state = loading;

    // If page 2 got serial 4 and page 3 then gets 5, the follow-up of 4 finds latestRequest at 5
    // and returns.
    Request request { ++latestRequest, page, matchHistoryId, {}, filterHolder.getLastUploadKey() };

    if (filtered.load())
        request.groups = filterHolder.getChoices().groups;

    // The page travels from the work to its own follow-up only, so no job can publish another's.
    auto holder = std::make_shared<std::unique_ptr<QlsMatchData>>();

    pool.addJob (
        texts.jobName,
        [this, request, holder]
        { return work (request, holder); },
        [list = juce::WeakReference<QlsPagedList> (this), serial = request.serial, holder] (bool)
        {
            // The success flag is ignored, since failed work leaves the holder empty and followup
            // treats a null page as the failure.
            if (auto* self = list.get())
                self->followup (serial, std::move (*holder));
        });
}

bool QlsPagedList::work (const Request& request, const PageHolder& holder)
{
    const juce::ScopedLock fl (fetchLock);

    auto* source = api.getTokenSource();
    const auto token = source != nullptr ? source->getAccessToken() : QlsAccessToken {};
    auto page = fetchPage (api, token, request.groups, request.page, request.matchHistoryId);

    if (page == nullptr)
    {
        uiAccess.queueNotification ({ texts.failure, 1, {}, {} });
        return false;
    }

    // Without an uploaded key the shifts stay as the fetch delivered them.
    if (request.key.present)
        transposePage (*page, request.key);

    *holder = std::move (page);
    return true;
}

void QlsPagedList::followup (int serial, std::unique_ptr<QlsMatchData> page)
{
    const juce::ScopedLock sl (stateLock);

    // A newer load is on its way and its follow-up decides what is shown.
    if (serial != latestRequest)
        return;

    if (page != nullptr)
    {
        pageData = std::move (page);
        startGraphs (pageData);
        // Set last because the state is polled without the lock: loaded must not show before the
        // page is in place.
        state = loaded;
    }
    else
    {
        // A failed load also drops the page shown before it.
        pageData.reset();
        state = nothingLoaded;
    }
}

void QlsPagedList::startGraphs (const std::shared_ptr<QlsMatchData>& page)
{
    // The jobs hold the page weakly: a page replaced before they end is not kept alive, and its
    // jobs are not cancelled either (they end on their own and write nothing).
    QlsGraphGenerator::generateMatchWaveforms (pool, page);
}

//==============================================================================
void QlsPagedList::transposePage (QlsMatchData& page, const QlsUploadedKey& uploaded)
{
    for (auto& match : page.matches)
    {
        QlsMatchData parsed;
        auto keyText = match->key;
        QlsMatchData::parseKeyName (parsed, keyText);

        // Key 0 means no usable key on either side; an upload with key 5 but tuned 0 sends each
        // loop to the else branch.
        if (uploaded.key != 0 && uploaded.tuned == 1 && match->tuned && parsed.key != 0)
        {
            const auto shift = (double) QlsMatchData::keyShift (uploaded.key, uploaded.minor, parsed.key, parsed.minor);
            match->currentShift = shift;
            match->initialShift = shift;
            match->shiftValid = true;
            match->shiftSource = "key";
        }
        else
        {
            // The shift stored with the favourite stays as the starting point.
            match->shiftValid = false;
            match->currentShift = 0.0;
        }
    }
}
