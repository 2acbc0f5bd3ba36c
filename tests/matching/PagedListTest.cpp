// The favourites and drag-out history lists against a scripted service: what a page request
// carries, how a page is transposed, what a failed load leaves, and which of two overlapping loads
// is shown.

#include "matching/LibraryRig.h"

#include <gtest/gtest.h>

using namespace qls::test;

namespace
{
    const char* const favouritesPath = "/api/v5/favourites";
    const char* const historyPath = "/api/v5/dragOutHistory";

    // The index is the position of the page's first loop in the whole list, not the page number:
    // with 30 to a page, page 2 starts at 30 and page 3 at 60. A total of 61 leaves one loop on
    // page 3.
    ScriptedReply pageReply (int index, const std::string& loops = R"([{"LoopId":"A"}])", int delayMs = 0)
    {
        auto reply = ScriptedReply::json (R"({"data":{"total":61,"index":)" + std::to_string (index) + R"(,"loops":)" + loops + "}}");
        reply.delayMs = delayMs;
        return reply;
    }

    QlsFilterChoices moodDarkWarmNoStyle()
    {
        QlsFilterChoices choices;
        // "Style" is there without a selection, to show that such a group is left out of the
        // request.
        choices.groups = { { "Mood", { "Dark", "Warm" } }, { "Style", {} } };
        return choices;
    }
}

TEST (PagedList, RequestsOnePageOfThirtyAndShowsIt)
{
    LibraryRig rig;
    rig.server.on ("GET", favouritesPath, pageReply (30));
    rig.server.on ("GET", historyPath, pageReply (0));
    ASSERT_TRUE (rig.logIn());

    auto& favourites = rig.context().favourites();
    EXPECT_EQ (favourites.getState(), QlsPagedList::nothingLoaded);
    EXPECT_EQ (favourites.getPage(), nullptr);

    favourites.loadPage (2);
    // Loading is reported as soon as the call returns, before the server has answered.
    EXPECT_TRUE (favourites.isLoading());
    ASSERT_TRUE (LibraryRig::settle (favourites));

    ASSERT_EQ (rig.server.requestsTo (favouritesPath).size(), 1u);
    EXPECT_EQ (rig.server.requestsTo (favouritesPath)[0].body, "pageNo=2&perPage=30");
    EXPECT_EQ (rig.server.requestsTo (favouritesPath)[0].header ("token"), "ACCESS-1");
    EXPECT_TRUE (favourites.isLoaded());
    ASSERT_NE (favourites.getPage(), nullptr);
    EXPECT_EQ (favourites.getPage()->index, 30);
    EXPECT_EQ (favourites.getPage()->total, 61);
    EXPECT_EQ (favourites.getPageSize(), 30);

    auto& history = rig.context().dragHistory();
    // An empty match id asks for the whole history, and the parameter is then left out rather than
    // sent empty. The load of "MH-9" below adds it.
    history.loadPage (1, {});
    ASSERT_TRUE (LibraryRig::settle (history));
    history.loadPage (1, "MH-9");
    ASSERT_TRUE (LibraryRig::settle (history));
    ASSERT_EQ (rig.server.requestsTo (historyPath).size(), 2u);
    EXPECT_EQ (rig.server.requestsTo (historyPath)[0].body, "pageNo=1&perPage=30");
    EXPECT_EQ (rig.server.requestsTo (historyPath)[1].body, "pageNo=1&perPage=30&MatchHistoryId=MH-9");
    EXPECT_TRUE (history.isLoaded());
}

TEST (PagedList, EveryArrivedPageGetsItsWaveforms)
{
    LibraryRig rig;
    rig.server.on ("GET", favouritesPath, pageReply (0, R"([{"LoopId":"A","WaveGraphData":[0.5,1,0.25]},{"LoopId":"B"}])"));
    ASSERT_TRUE (rig.logIn());

    auto& favourites = rig.context().favourites();
    favourites.loadPage (1);
    ASSERT_TRUE (LibraryRig::settle (favourites));
    const auto page = favourites.getPage();
    ASSERT_NE (page, nullptr);

    // The loop without values reaches state 2 as well, so a wait for the whole page ends even when
    // some loops have nothing to draw.
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return page->matches[0]->graphState == 2 && page->matches[1]->graphState == 2; }));
    ASSERT_NE (page->matches[0]->graphImage, nullptr);
    EXPECT_TRUE (page->matches[0]->graphImage->isValid());
    // Either no image or an invalid one will do, so code that draws the picture has to allow for
    // both.
    EXPECT_TRUE (page->matches[1]->graphImage == nullptr || ! page->matches[1]->graphImage->isValid()) << "no values, no picture";
}

TEST (PagedList, SendsFiltersOnlyWhenFilteredAndOnlyGroupsWithASelection)
{
    LibraryRig rig;
    rig.server.on ("GET", favouritesPath, pageReply (0));
    ASSERT_TRUE (rig.logIn());
    // The choices are in place before the first load, which shows that having them is not enough:
    // they are sent once the list is set to filtered.
    rig.context().filterHolder().setChoices (moodDarkWarmNoStyle());

    auto& favourites = rig.context().favourites();
    favourites.loadPage (1);
    ASSERT_TRUE (LibraryRig::settle (favourites));

    // The return value tells whether the setting changed. Setting it does not load anything, as
    // the two requests below come from the two loadPage calls, so the caller has to load the page
    // again.
    EXPECT_TRUE (favourites.setFiltered (true));
    EXPECT_FALSE (favourites.setFiltered (true)) << "no change";
    favourites.loadPage (1);
    ASSERT_TRUE (LibraryRig::settle (favourites));

    const auto requests = rig.server.requestsTo (favouritesPath);
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].body, "pageNo=1&perPage=30");
    // The selections of a group are joined by a comma, which is encoded as %2C.
    EXPECT_EQ (requests[1].body, "Mood=Dark%2CWarm&pageNo=1&perPage=30");
}

TEST (PagedList, TransposesAgainstTheLastUploadedLoop)
{
    // C tuned with a stored shift of 3; C untuned; no key; E minor tuned.
    const std::string loops = R"([{"LoopId":"C","Key":"C","Tuned":true,"Shift":3},
                                  {"LoopId":"U","Key":"C","Tuned":false,"Shift":3},
                                  {"LoopId":"N","Key":"","Tuned":true,"Shift":1},
                                  {"LoopId":"Em","Key":"Em","Tuned":true,"Shift":0}])";
    LibraryRig rig;
    // One scripted reply answers all three loads below, so the differences between the pages come
    // from the upload key alone.
    rig.server.on ("GET", favouritesPath, pageReply (0, loops));
    ASSERT_TRUE (rig.logIn());
    auto& favourites = rig.context().favourites();

    // Each check works on a page loaded after the upload key was set, since the shifts are looked
    // at on the page as it arrives.
    const auto load = [&]
    {
        favourites.loadPage (1);
        EXPECT_TRUE (LibraryRig::settle (favourites));
        return favourites.getPage();
    };

    // Before any match: the shifts stored with the favourites, none of them applied.
    auto page = load();
    ASSERT_NE (page, nullptr);
    ASSERT_EQ (page->matches.size(), 4u);
    EXPECT_EQ (page->matches[0]->currentShift, 3.0);
    // The stored shift is there as a number, but it is not marked valid, because there is no
    // uploaded loop to compare with.
    EXPECT_FALSE (page->matches[0]->shiftValid);

    // After a match of a tuned loop in D.
    rig.context().filterHolder().setLastUploadKey ({ true, "D", 3, false, 1 });
    page = load();
    ASSERT_NE (page, nullptr);

    struct Expected
    {
        double current, initial;
        bool valid;
        const char* source;
    };

    // D over C is 3 - 1 = 2. E minor is 5, its relative major G is 8, and 3 - 8 = -5. The untuned
    // loop and the one without a key play at 0, but initialShift keeps their stored 3 and 1.
    const Expected expected[] = {
        { 2.0, 2.0, true, "key" },
        { 0.0, 3.0, false, "" },
        { 0.0, 1.0, false, "" },
        { -5.0, -5.0, true, "key" }, // E minor counts as G major, and D is 5 below G
    };

    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (page->matches[i]->loopId);
        EXPECT_EQ (page->matches[i]->currentShift, expected[i].current);
        EXPECT_EQ (page->matches[i]->initialShift, expected[i].initial);
        EXPECT_EQ (page->matches[i]->shiftValid, expected[i].valid);
        EXPECT_EQ (page->matches[i]->shiftSource, expected[i].source);
    }

    // An untuned upload gives no key-derived shift at all.
    rig.context().filterHolder().setLastUploadKey ({ true, "D", 3, false, 0 });
    page = load();
    ASSERT_NE (page, nullptr);
    EXPECT_FALSE (page->matches[0]->shiftValid);
    EXPECT_EQ (page->matches[0]->currentShift, 0.0);
    // The stored shift is still kept as the initial one, although none is applied.
    EXPECT_EQ (page->matches[0]->initialShift, 3.0);
}

TEST (PagedList, KeyShiftTreatsRelativeKeysAlikeAndWraps)
{
    struct Case
    {
        int uploaded;
        bool uploadedMinor;
        int match;
        bool matchMinor;
        int shift;
    };

    // Keys run from 1 for C to 12 for B. A minor is 10, and 3 more gives 13, which wraps to 1, the
    // number of C. Results lie from -5 to +6, so a tritone comes out as +6 whichever way round the
    // keys are.
    const Case cases[] = {
        { 3, false, 1, false, 2 },  // D over C
        { 1, false, 10, true, 0 },  // C major, A minor
        { 10, true, 1, false, 0 },  // A minor, C major
        { 3, false, 12, false, 3 }, // D over B
        { 1, false, 8, false, 5 },  // C over G: -7 wraps to +5
        { 8, false, 1, false, -5 }, // G over C: +7 wraps to -5
        { 7, false, 1, false, 6 },  // F# over C: +6 stays
        { 1, false, 7, false, 6 },  // C over F#: -6 wraps to +6
    };

    for (const auto& c : cases)
        EXPECT_EQ (QlsMatchData::keyShift (c.uploaded, c.uploadedMinor, c.match, c.matchMinor), c.shift)
            << c.uploaded << (c.uploadedMinor ? "m" : "") << " over " << c.match << (c.matchMinor ? "m" : "");
}

TEST (PagedList, AFailedLoadTellsTheUserOnceAndLeavesNoPage)
{
    LibraryRig rig;
    rig.server.on ("GET", favouritesPath, pageReply (0));
    // Replies are used in order, so page 1 loads and page 2 gets the error.
    rig.server.on ("GET", favouritesPath, ScriptedReply::json ("{}", 500));
    // The status is fine, but the data holds no list of loops, and that has to count as a failed
    // load too.
    rig.server.on ("GET", historyPath, ScriptedReply::json (R"({"data":{}})"));
    ASSERT_TRUE (rig.logIn());

    auto& favourites = rig.context().favourites();
    favourites.loadPage (1);
    ASSERT_TRUE (LibraryRig::settle (favourites));
    ASSERT_TRUE (favourites.isLoaded());

    favourites.loadPage (2);
    ASSERT_TRUE (LibraryRig::settle (favourites));
    EXPECT_EQ (favourites.getState(), QlsPagedList::nothingLoaded);
    // Page 1 was shown before. A failed load drops it instead of leaving an old page under a new
    // page number.
    EXPECT_EQ (favourites.getPage(), nullptr);
    EXPECT_EQ (rig.noticeCount ("Could not load favourites"), 1);

    auto& history = rig.context().dragHistory();
    history.loadPage (1, {});
    ASSERT_TRUE (LibraryRig::settle (history));
    EXPECT_EQ (history.getState(), QlsPagedList::nothingLoaded);
    EXPECT_EQ (rig.noticeCount ("Could not load drag history page"), 1);
}

TEST (PagedList, WithoutASessionNothingIsSentAndTheLoadFails)
{
    LibraryRig rig;
    auto& favourites = rig.context().favourites();
    favourites.loadPage (1);
    // There was no login, yet the load still has to come to an end and report its failure.
    // Otherwise the list would stay in its loading state.
    ASSERT_TRUE (LibraryRig::settle (favourites));

    EXPECT_EQ (rig.requestCount (favouritesPath), 0);
    EXPECT_EQ (favourites.getState(), QlsPagedList::nothingLoaded);
    EXPECT_EQ (rig.noticeCount ("Could not load favourites"), 1);
}

TEST (PagedList, OverlappingLoadsEndWithTheNewestPageShown)
{
    LibraryRig rig;
    // Page 2 is held back for 500 ms, so that it is still on its way when page 3 is asked for.
    rig.server.on ("GET", favouritesPath, pageReply (30, R"([{"LoopId":"two"}])", 500));
    rig.server.on ("GET", favouritesPath, pageReply (60, R"([{"LoopId":"three"}])", 300));
    ASSERT_TRUE (rig.logIn());

    auto& favourites = rig.context().favourites();
    favourites.loadPage (2);
    // Waiting for the first request to arrive makes sure that it gets the first scripted reply,
    // and that page 3 gets the second.
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return rig.requestCount (favouritesPath) == 1; }));

    // Page 2's answer arrives while page 3 is still on its way: it must not be shown.
    favourites.loadPage (3);
    EXPECT_EQ (rig.logged ("Favourites already loading when loadPage called starting at 3"), 1);

    // Notes the index of the page seen at each check of the loop, so that a page 2 shown for a
    // moment and then replaced would be found too.
    std::vector<int> shown;
    ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            // There may be no page at all while a load is running, so the pointer is tested before
            // it is read.
            if (auto page = favourites.getPage())
                shown.push_back (page->index);

            return ! favourites.isLoading(); },
        10000));

    ASSERT_EQ (rig.requestCount (favouritesPath), 2);
    EXPECT_EQ (rig.server.requestsTo (favouritesPath)[1].body, "pageNo=3&perPage=30");
    ASSERT_NE (favourites.getPage(), nullptr);
    EXPECT_EQ (favourites.getPage()->index, 60);
    EXPECT_EQ (favourites.getPage()->matches.at (0)->loopId, "three");
    // 30 is the index of page 2, so a single entry with that value would mean its late answer had
    // been shown.
    EXPECT_EQ (std::count (shown.begin(), shown.end(), 30), 0) << "page 2 was never shown";

    // The pages' graph jobs log; they finish before the logger above goes.
    EXPECT_TRUE (runMessageLoopUntil ([&]
        { return rig.context().async().getNumJobs() == 0; }));
}
