/*
 * Checks the rows of the match list at two levels: label builders are called directly on
 * hand-filled matches, while behaviour is driven through a plugin instance and editor talking to a
 * scripted server. The shared rig logs in, scripts replies, runs a match and opens the editor; a
 * test then clicks controls and compares the row, the matcher's published match, the notices and
 * the requests received. Replies and popup closings arrive through the message loop, so tests
 * drain it or poll for a condition. Match audio is held back for a minute, which keeps previews
 * and drag preparations unfinished while they are examined.
 */
#include "service/QlsMatch.h"
#include "support/AudioMeasure.h"
#include "ui/EditorRig.h"
#include "ui/results/ResultRowComponent.h"
#include "ui/results/ResultsView.h"
#include "ui/results/TransposePopupMenu.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace qls::test;
using qls::PanelMode;
using qls::UiPlayState;

namespace
{
    constexpr const char* purchasePath = "/api/v5/purchase";
    constexpr const char* userPath = "/api/v5/getUser";
    constexpr const char* favouritesPath = "/api/v5/favourites";
    constexpr const char* slowAudioPath = "/audio/slow.ogg";

    // Both arguments go into the JSON as they are, without escaping, so the subscription must not
    // contain quotes or backslashes.
    std::string userReply (int points, const std::string& subscription)
    {
        return R"({"data":{"role":"user","email":"ann@example.com","availablePoints":)" + std::to_string (points)
            + R"(,"subscription":{"status":")" + subscription + R"("}}})";
    }

    /** Three matches in harmony mode, whose shifts the service chose ("ai"): L1 in C raised by
        2, L2 in A minor (owned) left as it is, L3 in E lowered by 3. The audio of each is at a
        path of the server that answers only after a minute. */
    std::string matchesReply (const juce::String& base)
    {
        // The base address already ends in a slash, so the path's leading one is dropped to avoid
        // a double slash.
        const auto audio = (base + juce::String (slowAudioPath).substring (1)).toStdString();
        // One value per pixel of the graph, scaled by 10000 as the service sends them: a loop
        // whose level swells and falls.
        std::string wave = R"("WaveGraphData":[)";
        // The slow factor runs between 0.2 and 1.0 and the fast one between 0 and 1, so values
        // stay within 1500 and 8500, below the scale's 10000. The first value is exactly 1500, and
        // the fast sine gives about eight swells over the 560 points.
        for (int i = 0; i < 560; ++i)
            wave += (i > 0 ? "," : "") + std::to_string ((int) (1500.0 + 7000.0 * std::abs (std::sin (i * 0.045)) * (0.6 + 0.4 * std::sin (i * 0.011))));
        wave += "]";
        // Only L2 carries "Owned"; the other two leave the field out, and their rows are expected
        // to offer the loop for sale. All three share one audio address and one waveform.
        return R"({"matchHistoryId":"MH-1","Loop":{"Key":"D","Tuned":true},"Matches":[)"
               R"({"LoopId":"L1","TrackTitle":"Velvet Keys.wav","Key":"C","BeatsPerMinute":120,"Tuned":true,"Shift":2,"Points":3,"AudioUrl":")"
            + audio + R"(",)" + wave + "},"
            + R"({"LoopId":"L2","TrackTitle":"Dusk Bass","Key":"Am","BeatsPerMinute":90,"Tuned":true,"Shift":0,"Points":2,"Owned":true,"AudioUrl":")"
            + audio + R"(",)" + wave + "},"
            + R"({"LoopId":"L3","TrackTitle":"Glass Pad","Key":"E","BeatsPerMinute":100,"Tuned":true,"Shift":-3,"Points":4,"AudioUrl":")"
            + audio + R"(",)" + wave + "}]}";
    }

    /** A logged-in instance (a guest's when asked) with match results and its editor on the
        matches panel. */
    struct RowRig
    {
        // The order matters: the match, audio and user replies must be scripted before startMatch
        // sends anything, and the editor opens only after the match has ended, so its rows are
        // built from finished results.
        explicit RowRig (bool guest = false)
        {
            rig.logIn (guest);
            rig.server.on ("POST", MatcherRig::matchPath, ScriptedReply::json (matchesReply (rig.server.baseUrl())));
            // A minute is longer than the longest wait in these tests (20000), so a preview or
            // drag preparation of a match's original audio cannot complete by itself during a
            // test.
            auto slow = ScriptedReply::text ("", 200, "audio/ogg");
            slow.delayMs = 60000;
            rig.server.on ("GET", slowAudioPath, slow);
            rig.server.on ("GET", userPath, ScriptedReply::json (userReply (10, "active")));
            rig.plugin.startMatch();
            ok = rig.plugin.waitForMatch() && rig.context().matcher().getState() == MatchState::resultsReady;
            rig.openEditor();
            rig.ui().setPanelMode (PanelMode::matches);
            drainMessageLoop();
        }

        MatchesResultsView* view() { return rig.panel<MatchesResultsView>(); }

        // Gives null when the view or its model is absent, so callers assert on the result before
        // using it.
        ResultRowComponent* row (int index)
        {
            auto* v = view();
            return v != nullptr && v->getModel() != nullptr ? v->getModel()->getRowComponent (index) : nullptr;
        }

        /** The entry of a loop in the matcher's published results. */
        QlsMatch& published (int index) { return *rig.context().matcher().getCurrentData()->matches[(size_t) index]; }

        // The name must belong to a button inside the row. EXPECT is used because the ASSERT
        // macros return without a value and cannot stand in a function that returns a reference.
        juce::Button& control (ResultRowComponent& r, const juce::String& name)
        {
            auto* button = dynamic_cast<juce::Button*> (findByName (r, name));
            EXPECT_NE (button, nullptr) << name;
            return *button;
        }

        /** Clicks a control of a row as JUCE delivers a click and runs what it posted. */
        void click (ResultRowComponent& r, const juce::String& name)
        {
            // triggerClick only posts a message. The first drain delivers it to the button's
            // handler, and the second gives a turn to messages which that handler posted in its
            // place.
            control (r, name).triggerClick();
            drainMessageLoop();
            drainMessageLoop();
        }

        /** The newest notice the banner shows or holds. */
        qls::NotificationData lastNotice()
        {
            // Waiting notices are newer than the one on display, so the back of the queue wins.
            // With nothing waiting the banner's own notice counts, and without a banner an empty
            // notice is returned, which matches none of the expected texts.
            const auto& pending = rig.ui().getPendingNotifications();
            if (! pending.empty())
                return pending.back();
            auto* banner = rig.ui().getBanner();
            return banner != nullptr ? banner->getNotice() : qls::NotificationData {};
        }

        // Changes three fields on a copy of the current record and stores it back, so the rest of
        // the logged-in user's data is kept. A later refresh from the server overwrites these
        // values.
        void setUser (bool guest, int subscription, int points)
        {
            auto user = rig.context().userData().get();
            user.isGuest = guest;
            user.subscription = subscription;
            user.availablePoints = points;
            rig.context().userData().set (user);
        }

        EditorRig rig;
        // Becomes true only when the match finished and the matcher holds results. Tests assert it
        // first, because the rows and published matches they go on to use depend on it.
        bool ok = false;
    };

    // The position is relative to the target. Press and current position are the same, as are both
    // times, so the event has no drag distance or duration; only the flag tells a handler that the
    // mouse was dragged.
    juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position, bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, position, now, 1, dragged);
    }

    void describe (QlsMatch& m, const juce::String& key, double initialShift, double currentShift, bool shiftValid)
    {
        m.key = key;
        m.initialShift = initialShift;
        m.currentShift = currentShift;
        m.shiftValid = shiftValid;
    }
}

//==============================================================================
TEST (ResultRow, TranspositionLabels)
{
    struct Case
    {
        const char* key;
        double initial, current;
        bool valid;
        const char* expected;
    };

    // "auto" needs a valid shift whose whole semitones equal the service's initial one; another
    // value is shown as manual. Zero reads "auto (off)" when it is the service's choice and "off"
    // otherwise. Negative shifts have a space before the colon and positive ones do not. For A
    // minor at -3: its relative major is C, three down is A, and the relative minor of A is F#m.
    const Case cases[] = {
        { "C", 2, 2, true, "auto (+2: D / Bm)" },
        { "Am", 0, -3, true, "-3 : A / F#m" },
        { "C", 0, 0, false, "off" },
        { "C", 0, 0, true, "auto (off)" },
        { "C", 2, 2, false, "+2: D / Bm" },              // a shift the service did not choose is manual
        { "E", -3, -3.7, true, "auto (-3 : C# / A#m)" }, // whole semitones, truncated
        { "", 1, 1, true, "auto (+1: )" },               // no key: no key name
        { "F#m", 0, 6, true, "+6: D# / Cm" },            // F# minor is A major
    };

    for (const auto& c : cases)
    {
        QlsMatch m;
        describe (m, c.key, c.initial, c.current, c.valid);
        EXPECT_EQ (ResultRowComponent::transpositionLabelFor (m), c.expected) << c.key << " " << c.current;
    }
}

TEST (ResultRow, TransposedKeyNames)
{
    struct Case
    {
        int pitch;
        bool minor;
        int semitones;
        const char* expected;
    };

    // Pitches count from C as 1 to B as 12, and 0 means no key and gives an empty name. A minor
    // key is first taken to its relative major, three semitones up. Results wrap round the octave
    // both ways: 12 + 1 comes back to C, and 1 - 13 = -12 lands on B, the same as one semitone
    // down.
    const Case cases[] = {
        { 1, false, 2, "D / Bm" },
        { 10, true, -3, "A / F#m" }, // A minor is C major; down 3 is A major
        { 0, false, 2, "" },
        { 12, false, 0, "B / G#m" },
        { 12, false, 1, "C / Am" },
        { 1, false, -5, "G / Em" },
        { 4, true, 6, "C / Am" },   // D# minor is F# major
        { 13, false, 0, "C / Am" }, // B# reads as pitch 13
        { 1, false, -13, "B / G#m" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ResultRowComponent::transposedKeyName (c.pitch, c.minor, c.semitones), c.expected) << c.pitch << " " << c.minor << " " << c.semitones;
}

TEST (ResultRow, TempoLabels)
{
    QlsMatch m;
    m.bpm = 120.0;
    m.key = "C#m";
    EXPECT_EQ (ResultRowComponent::tempoLabelFor (m), "120 bpm - C#m");
    m.key = {};
    // The tempo is rounded to the nearest whole number, so 89.6 reads 90; truncation would give
    // 89. With the key empty, the dash before it must disappear too.
    m.bpm = 89.6;
    EXPECT_EQ (ResultRowComponent::tempoLabelFor (m), "90 bpm");
}

//==============================================================================
TEST (ResultRow, RowsShowTheMatchesTheirFlagsAndTheirWaveforms)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    auto* first = r.row (0);
    auto* second = r.row (1);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    EXPECT_EQ (first->getTempoLabel(), "120 bpm - C");
    EXPECT_EQ (first->getTranspositionLabel(), "auto (+2: D / Bm)");
    // L2's shift of 0 was sent by the service, so the label is "auto (off)"; a plain "off" would
    // mean that the user had removed the transposition.
    EXPECT_EQ (second->getTranspositionLabel(), "auto (off)");
    EXPECT_EQ (r.control (*first, "buy").getButtonText(), "BUY");
    EXPECT_TRUE (r.control (*first, "buy").isEnabled());
    EXPECT_EQ (r.control (*second, "buy").getButtonText(), "OWNED");
    EXPECT_FALSE (r.control (*second, "buy").isEnabled());
    EXPECT_EQ (r.control (*first, "pitchMenu").getTooltip(), "Transpose this match");
    EXPECT_EQ (first->getPlayState(), UiPlayState::stopped);
}

//==============================================================================
TEST (ResultRow, AGuestGetsOnlyNoticesFromTheBuyButtonAndTheHeart)
{
    RowRig r (true);
    ASSERT_TRUE (r.ok);
    auto* row = r.row (0);
    ASSERT_NE (row, nullptr);

    r.click (*row, "buy");
    EXPECT_EQ (r.lastNotice(), (qls::NotificationData { "Cannot buy in Guest mode. Please log in.", 1, {}, {} }));
    EXPECT_EQ (r.control (*row, "buy").getButtonText(), "BUY");
    EXPECT_FALSE (r.published (0).purchasePending);

    r.click (*row, "Favourite-btn");
    EXPECT_EQ (r.lastNotice(), (qls::NotificationData { "Free account required to store favourites", 1, "Sign Up", "register" }));
    EXPECT_FALSE (r.control (*row, "Favourite-btn").getToggleState());
    EXPECT_FALSE (r.published (0).favourite);

    // Gives a request that the clicks might have set off one more chance to start before the
    // server's record is checked for silence.
    drainMessageLoop();
    EXPECT_TRUE (r.rig.server.requestsTo (purchasePath).empty());
    EXPECT_TRUE (r.rig.server.requestsTo (favouritesPath).empty());
    // A guest has no account to read again, so the refusal must not refresh the user record,
    // unlike the refusals of logged-in users in the next test.
    EXPECT_TRUE (r.rig.server.requestsTo (userPath).empty());
}

TEST (ResultRow, UsersWhoCannotBuyAreToldWhyAndTheirRecordIsReadAgain)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    auto* row = r.row (0);
    ASSERT_NE (row, nullptr);

    struct Case
    {
        int subscription, points;
        qls::NotificationData notice;
    };

    // The two subscription cases keep 5 points, so only the subscription can be the reason for
    // refusal; the active subscriber has 0, so only the points can be.
    const Case cases[] = {
        { QuilloraUserData::canceled, 5, { "Subscription has lapsed, renew to purchase", 1, "Renew", "subscriptions" } },
        { QuilloraUserData::active, 0, { "You have run out of loops, please buy more", 1, "Subscribe", "subscriptions" } },
        { QuilloraUserData::none, 5, { "Subscription required for purchase", 1, "Subscribe", "subscriptions" } },
    };

    // The server's record of requests grows over the whole test, so the expected total rises by
    // one per case. Comparing for equality also catches a click that refreshes twice.
    size_t refreshes = 0;
    for (const auto& c : cases)
    {
        r.setUser (false, c.subscription, c.points);
        r.click (*row, "buy");
        EXPECT_EQ (r.lastNotice(), c.notice) << c.notice.message;
        EXPECT_EQ (r.control (*row, "buy").getButtonText(), "BUY");

        // The refreshed record (an active subscriber with 10 points) replaces the one set here.
        ++refreshes;
        // Both conditions are needed before the next case. None of the cases sets 10 points, so
        // seeing 10 proves that the reply has been stored; a reply still on its way would
        // overwrite the record set for the next case and let its purchase through.
        EXPECT_TRUE (runMessageLoopUntil ([&]
            { return r.rig.server.requestsTo (userPath).size() == refreshes && r.rig.context().userData().get().availablePoints == 10; }))
            << c.notice.message;
    }

    EXPECT_TRUE (r.rig.server.requestsTo (purchasePath).empty());
    EXPECT_FALSE (r.published (0).purchasePending);
}

TEST (ResultRow, APurchaseShowsBuyingThenOwnedAndIgnoresPlayMeanwhile)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    auto sale = ScriptedReply::json (R"({"data":{"newAudioUrl":"https://cdn/full1.wav"}})");
    sale.delayMs = 2000; // long enough to see the pending state
    r.rig.server.on ("POST", purchasePath, sale);
    // Whether the rig's own user refreshes have asked yet depends on the machine's load; the
    // account after the sale is the only answer from now on.
    r.rig.server.onlyFromNow ("GET", userPath, ScriptedReply::json (userReply (7, "active")));
    auto* row = r.row (0);
    ASSERT_NE (row, nullptr);

    r.click (*row, "buy");
    EXPECT_EQ (r.control (*row, "buy").getButtonText(), "BUYING");
    EXPECT_FALSE (r.control (*row, "buy").isEnabled());
    EXPECT_TRUE (r.published (0).purchasePending);

    // While the purchase is pending the play button must do nothing: the row stays stopped, and -1
    // says that no row is playing.
    r.click (*row, "Play button");
    EXPECT_EQ (row->getPlayState(), UiPlayState::stopped);
    EXPECT_EQ (r.view()->getModel()->getPlayingRow(), -1);

    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return r.control (*row, "buy").getButtonText() == "OWNED"; },
        10000));
    EXPECT_FALSE (r.control (*row, "buy").isEnabled());
    EXPECT_TRUE (r.published (0).owned);
    EXPECT_FALSE (r.published (0).purchasePending);
    // The sale's answer replaces the preview address, so whatever reads the match afterwards uses
    // the bought audio.
    EXPECT_EQ (r.published (0).audioUrl, "https://cdn/full1.wav");
    ASSERT_EQ (r.rig.server.requestsTo (purchasePath).size(), 1u);
    EXPECT_EQ (r.rig.server.requestsTo (purchasePath)[0].body, "loopId=L1");
    // The account is read again after the sale: 7 comes only from the reply scripted above, and it
    // agrees with the earlier 10 less the 3 points of L1.
    EXPECT_TRUE (runMessageLoopUntil ([&]
        { return r.rig.context().userData().get().availablePoints == 7; }));
}

// A purchase that goes through has the loop's drag-out file made at once (at the loop's own tempo
// here, the host reporting none), so that the drag that usually follows finds it ready.
TEST (ResultRow, ABoughtLoopHasItsDragOutFileMadeAhead)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    ScriptedReply audio;
    // 88200 samples at 44100 per second last 2 seconds, which is 4 beats at L1's 120 bpm. Channel
    // count and rate must match those given to the writer below.
    const auto sine = makeSine (2, 88200, 44100.0, 440.0, 0.5f);
    juce::MemoryBlock bytes;
    {
        // The writer owns the output stream and completes the WAV header when it is destroyed.
        // This inner scope ends both before the bytes are copied into the reply; without it the
        // header and the block's size would not be final.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (sine, 0, sine.getNumSamples());
    }
    audio.body.assign (static_cast<const char*> (bytes.getData()), bytes.getSize());
    audio.contentType = "audio/wav";
    r.rig.server.on ("GET", "/audio/bought.wav", audio);
    // The bought address points to this server's quick reply and not to the slow preview path, so
    // the download and the stretch can finish within the test.
    r.rig.server.on ("POST", purchasePath, ScriptedReply::json (R"({"data":{"newAudioUrl":")" + (r.rig.server.baseUrl() + "audio/bought.wav").toStdString() + R"("}})"));
    auto* row = r.row (0);
    ASSERT_NE (row, nullptr);

    r.click (*row, "buy");
    // The file is made after the sale, so an "OWNED" button would be too early a sign; the log
    // line marks the moment when it is ready. The title "Velvet Keys.wav" appears in the name
    // without its own extension.
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return r.rig.logged ("QlsSpeculativeDragOut: made ahead L1/Velvet Keys_120_200.wav") == 1; },
        20000));
    EXPECT_EQ (r.control (*row, "buy").getButtonText(), "OWNED");

    row->beginDragOut();
    EXPECT_FALSE (row->isPreparingDrag()) << "handed over inside the call";
    // The single stretch counted here is the one made ahead. A second would mean that the drag had
    // ignored the finished file and begun its own.
    EXPECT_EQ (r.rig.logged ("Async task added: Stretch L1"), 1);
}

TEST (ResultRow, ARefusedPurchaseTellsTheUserAndOffersTheButtonAgain)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    // The rig's user is an active subscriber with 10 points and so passes the checks made before a
    // purchase; the refusal can come only from the server's 400.
    r.rig.server.on ("POST", purchasePath, ScriptedReply::json (R"({"message":"Not enough points"})", 400));
    auto* row = r.row (0);
    ASSERT_NE (row, nullptr);

    r.click (*row, "buy");
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return r.control (*row, "buy").getButtonText() == "BUY"; },
        10000));
    EXPECT_TRUE (r.control (*row, "buy").isEnabled());
    // The service's own message is appended to the fixed first sentence, so the user reads the
    // reason as the server worded it.
    EXPECT_EQ (r.lastNotice(), (qls::NotificationData { "Purchase failed. Not enough points", 0, {}, {} }));
    EXPECT_FALSE (r.published (0).owned);
    EXPECT_FALSE (r.published (0).purchasePending);
}

//==============================================================================
TEST (ResultRow, TheHeartStoresAndRemovesTheFavouriteWithTheService)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    r.rig.server.on ("POST", favouritesPath, ScriptedReply::json ("{}"));
    r.rig.server.on ("DELETE", "/api/v5/favourites/L1", ScriptedReply::json ("{}"));
    auto* row = r.row (0);
    ASSERT_NE (row, nullptr);

    r.click (*row, "Favourite-btn");
    // Button and published match are checked before waiting for the request, since the heart is
    // expected to change at once and not after the service has answered.
    EXPECT_TRUE (r.control (*row, "Favourite-btn").getToggleState());
    EXPECT_TRUE (r.published (0).favourite);
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return r.rig.server.requestsTo (favouritesPath).size() == 1; }));
    const auto added = r.rig.server.requestsTo (favouritesPath)[0];
    EXPECT_EQ (added.method, "POST");
    EXPECT_NE (added.body.find ("loopId=L1"), std::string::npos) << added.body;
    // The favourite is stored with the match's current shift, which for L1 is still the 2 that the
    // service chose.
    EXPECT_NE (added.body.find ("Shift=2"), std::string::npos) << added.body;
    EXPECT_EQ (added.header ("token"), "ACCESS-1");

    r.click (*row, "Favourite-btn");
    EXPECT_FALSE (r.control (*row, "Favourite-btn").getToggleState());
    EXPECT_FALSE (r.published (0).favourite);
    // Removal names the loop in the path, while adding sends it in the body, so the two requests
    // are counted under different paths.
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return r.rig.server.requestsTo ("/api/v5/favourites/L1").size() == 1; }));
    EXPECT_EQ (r.rig.server.requestsTo ("/api/v5/favourites/L1")[0].method, "DELETE");
}

//==============================================================================
TEST (ResultRow, ThePopupOfAnUntransposedMatchOpensCompactAndItsSwitchShowsTheChoices)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    auto* row = r.row (1);
    ASSERT_NE (row, nullptr);

    r.click (*row, "pitchMenu");
    auto* popup = row->getTransposePopup();
    ASSERT_NE (popup, nullptr);
    // The popup is a child of the editor and not of the row, so it can extend beyond the row's
    // edges.
    EXPECT_EQ (popup->getParentComponent(), &r.rig.ui());
    EXPECT_TRUE (popup->isCurrentlyModal (false));
    EXPECT_FALSE (popup->isTransposeOn());
    EXPECT_FALSE (popup->getSwitch().getToggleState());
    EXPECT_EQ (popup->getCompactBox(), juce::Rectangle<int> (0, 0, 176, 48));
    // Eleven choices cover +1 to +6 and -1 to -5. There is no zero, which is what the switch is
    // for, and no -6, which would give the same key names as +6.
    EXPECT_EQ (popup->getOptions().size(), 11u);
    for (const auto& option : popup->getOptions())
        EXPECT_FALSE (option->isVisible()) << option->getName();

    // Turning the switch on only reveals the choices. None is selected, because the match still
    // has no shift until one is clicked.
    popup->getSwitch().triggerClick();
    drainMessageLoop();
    EXPECT_TRUE (popup->isTransposeOn());
    EXPECT_TRUE (popup->getSwitch().getToggleState());
    for (const auto& option : popup->getOptions())
    {
        EXPECT_TRUE (option->isVisible()) << option->getName();
        EXPECT_FALSE (option->isSelected()) << option->getName();
    }
    EXPECT_EQ (row->getTransposePopup(), popup);

    // +2 on A minor: D major and its relative minor; a manual shift loses "auto".
    auto* two = dynamic_cast<TransposeOption*> (findByName (*popup, "transpose+2"));
    ASSERT_NE (two, nullptr);
    EXPECT_EQ (two->getKeyText(), "D / Bm");
    two->triggerClick();
    drainMessageLoop();
    EXPECT_EQ (r.published (1).currentShift, 2.0);
    EXPECT_EQ (row->getTranspositionLabel(), "+2: D / Bm");
    // The row lets go of its popup through a later message, after the choice has been applied, so
    // the pointer is polled and not read once.
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return row->getTransposePopup() == nullptr; }));
    EXPECT_EQ (findByName (r.rig.ui(), "TransposePopupMenu"), nullptr);
}

TEST (ResultRow, ThePopupShowsTheServicesShiftSelectedAndItsSwitchResetsAndCloses)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    auto* row = r.row (0);
    ASSERT_NE (row, nullptr);

    r.click (*row, "pitchMenu");
    auto* popup = row->getTransposePopup();
    ASSERT_NE (popup, nullptr);
    EXPECT_TRUE (popup->isTransposeOn());
    EXPECT_FALSE (popup->isFlipped());

    juce::StringArray texts;
    for (const auto& option : popup->getOptions())
    {
        texts.add (option->getShiftText());
        // Exactly one choice may be selected, the one equal to the current shift of 2; the
        // comparison also fails if another one is marked.
        EXPECT_EQ (option->isSelected(), option->getSemitones() == 2) << option->getName();
    }
    // The list runs from the highest shift to the lowest, whatever the position on screen, and
    // "(ai)" marks the service's choice.
    EXPECT_EQ (texts.joinIntoString (","), "+6,+5,+4,+3,+2 (ai),+1,-1,-2,-3,-4,-5");
    auto* two = dynamic_cast<TransposeOption*> (findByName (*popup, "transpose+2"));
    ASSERT_NE (two, nullptr);
    EXPECT_EQ (two->getKeyText(), "D / Bm");
    // +1 … +5 down the left column with +6 below them, -1 … -5 down the right one.
    EXPECT_EQ (findByName (*popup, "transpose+1")->getBounds(), juce::Rectangle<int> (16, 49, 64, 32));
    // Rows are 40 apart, starting at 49: +6 is the sixth row, 49 + 5 * 40 = 249, and -5 is the
    // fifth, 49 + 4 * 40 = 209.
    EXPECT_EQ (findByName (*popup, "transpose+6")->getBounds(), juce::Rectangle<int> (16, 249, 64, 32));
    EXPECT_EQ (findByName (*popup, "transpose-5")->getBounds(), juce::Rectangle<int> (96, 209, 64, 32));

    // With a shift set, the switch works the other way round: it sets the shift to 0 and closes
    // the popup. The label turns to "off" and not "auto (off)", as the service had chosen 2.
    popup->getSwitch().triggerClick();
    drainMessageLoop();
    EXPECT_EQ (r.published (0).currentShift, 0.0);
    EXPECT_EQ (row->getTranspositionLabel(), "off");
    EXPECT_EQ (findByName (r.rig.ui(), "TransposePopupMenu"), nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return row->getTransposePopup() == nullptr; }));
}

TEST (ResultRow, APopupNearTheBottomOpensAboveAndAClickOutsideClosesIt)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    auto* row = r.row (2);
    ASSERT_NE (row, nullptr);
    auto& triangle = r.control (*row, "pitchMenu");
    const auto centre = r.rig.ui().getLocalPoint (&triangle, triangle.getLocalBounds().getCentre());
    const auto triangleBox = r.rig.ui().getLocalArea (&triangle, triangle.getLocalBounds());
    // Guards the test's own premise: 304 is the popup's full height, and it must not fit below the
    // triangle. If a layout change moves the row up, this fails with a clear message before the
    // checks on flipping do.
    ASSERT_GE (triangleBox.getBottom() + TransposePopupMenu::anchorGap + 304, r.rig.ui().getHeight()) << "the third row's triangle should lie near the bottom";

    r.click (*row, "pitchMenu");
    auto* popup = row->getTransposePopup();
    ASSERT_NE (popup, nullptr);
    EXPECT_TRUE (popup->isFlipped());
    // Above the triangle's line, so that the row's labels stay in sight.
    EXPECT_EQ (popup->getBounds(), juce::Rectangle<int> (centre.x + 6, triangleBox.getY() - TransposePopupMenu::anchorGap - 304, 176, 304));
    EXPECT_LE (popup->getBottom(), triangleBox.getY());
    // When flipped, the compact part sits at the bottom, 304 - 48 = 256, next to the triangle, and
    // the switch keeps its place inside it, at 256 + 16 = 272.
    EXPECT_EQ (popup->getCompactBox(), juce::Rectangle<int> (0, 256, 176, 48));
    EXPECT_EQ (popup->getSwitch().getBounds(), juce::Rectangle<int> (128, 272, 32, 16));
    // Opening downwards would put -3 at 49 + 2 * 40 = 129. Flipped, the choices move up by 26 to
    // make room for the compact part beneath them, keeping their order.
    EXPECT_EQ (findByName (*popup, "transpose-3")->getBounds(), juce::Rectangle<int> (96, 103, 64, 32));

    // JUCE calls this on a modal component when the user clicks outside it, so the call stands for
    // such a click. The popup leaves the editor at once, while the row's pointer is cleared later.
    popup->inputAttemptWhenModal();
    EXPECT_EQ (popup->getParentComponent(), nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return row->getTransposePopup() == nullptr; }));
    EXPECT_EQ (r.published (2).currentShift, -3.0); // nothing chosen
}

TEST (ResultRow, AClickOnTheTriangleReplacesAnOpenPopup)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    auto* row = r.row (0);
    ASSERT_NE (row, nullptr);

    r.click (*row, "pitchMenu");
    ASSERT_NE (row->getTransposePopup(), nullptr);
    // triggerClick reaches the button as a message and not as mouse input, so the modal popup does
    // not block it and the row handles the click with its first popup still open.
    r.click (*row, "pitchMenu");
    auto* second = row->getTransposePopup();
    ASSERT_NE (second, nullptr);
    drainMessageLoop(); // the first one's modal end must not take the second one with it
    EXPECT_EQ (row->getTransposePopup(), second);
    EXPECT_TRUE (second->isCurrentlyModal (false));
    second->close();
    EXPECT_TRUE (runMessageLoopUntil ([&]
        { return row->getTransposePopup() == nullptr; }));
}

TEST (ResultRow, ClosingTheEditorWithAnOpenPopupOrARunningPreparationLeavesNothingBehind)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    auto* first = r.row (0);
    auto* second = r.row (1);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    r.click (*first, "pitchMenu");
    ASSERT_NE (first->getTransposePopup(), nullptr);
    // juce::Button declares its mouse handlers protected, while juce::Component has them public,
    // hence the reference to the base class.
    juce::Component& handle = r.control (*second, "drag-out");
    handle.mouseDrag (mouseEvent (handle, { 9.0f, 12.0f }, true));
    ASSERT_TRUE (second->isPreparingDrag());

    // The rows go with the editor, so the row pointers and the handle must not be used after this
    // call.
    r.rig.closeEditor();
    drainMessageLoop();
    // The modal manager is shared by the whole process, so a popup left open here would also count
    // against later tests.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

//==============================================================================
TEST (ResultRow, ReleasingTheDragHandleWhilePreparingCancelsAndClearsTheOverlay)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    auto* row = r.row (1); // owned
    ASSERT_NE (row, nullptr);
    juce::Component& handle = r.control (*row, "drag-out"); // the mouse reaches it as a component

    // The list model cancels on every reuse of a row, which logs when nothing runs; only this
    // test's own releases count.
    const auto idleCancels = r.rig.logged ("cancel Drag attempted, but no current dragjob");
    handle.mouseDown (mouseEvent (handle, { 5.0f, 5.0f }, false));
    handle.mouseDrag (mouseEvent (handle, { 9.0f, 12.0f }, true));
    EXPECT_TRUE (row->isPreparingDrag());
    handle.mouseDrag (mouseEvent (handle, { 12.0f, 20.0f }, true)); // one preparation per press
    EXPECT_EQ (r.rig.logged ("QlsDragPrep::startAsyncStretch queueing new job for: L2"), 1);

    // The release comes while L2's audio is still held back, so there is a job to cancel and the
    // message for an idle cancel must not be logged.
    handle.mouseUp (mouseEvent (handle, { 12.0f, 20.0f }, true));
    EXPECT_FALSE (row->isPreparingDrag());
    EXPECT_EQ (r.rig.logged ("cancel Drag attempted, but no current dragjob"), idleCancels);

    // A guest, or a loop not owned, prepares nothing.
    auto* notOwned = r.row (0);
    ASSERT_NE (notOwned, nullptr);
    juce::Component& otherHandle = r.control (*notOwned, "drag-out");
    otherHandle.mouseDrag (mouseEvent (otherHandle, { 9.0f, 12.0f }, true));
    EXPECT_FALSE (notOwned->isPreparingDrag());
    drainMessageLoop();
    EXPECT_EQ (r.lastNotice().message, "You must buy the high quality sound before dragging out.");
    // Nothing was started for this row, so the release finds no job and logs the idle message
    // once, hence the increase by exactly one.
    otherHandle.mouseUp (mouseEvent (otherHandle, { 9.0f, 12.0f }, true));
    EXPECT_EQ (r.rig.logged ("cancel Drag attempted, but no current dragjob"), idleCancels + 1);
}

TEST (ResultRow, AClickIntoTheWaveformOfAStoppedRowStartsItsPreview)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    auto* row = r.row (0);
    ASSERT_NE (row, nullptr);

    // Calls the row's own handler with a position relative to the row, so the preview starts
    // without any button being involved.
    row->mouseDown (mouseEvent (*row, { 86.0f + 139.0f, 45.0f }, false));
    drainMessageLoop();
    drainMessageLoop();
    EXPECT_EQ (r.view()->getModel()->getPlayingRow(), 0);
    // The audio does not arrive during the test, so the row need not reach the playing state; any
    // state other than stopped shows that the preview was started.
    EXPECT_NE (row->getPlayState(), UiPlayState::stopped);

    r.click (*row, "Play button");
    EXPECT_EQ (row->getPlayState(), UiPlayState::stopped);
    EXPECT_EQ (r.view()->getModel()->getPlayingRow(), -1);
}

//==============================================================================
// Reviewed pictures: the rows with their waveforms, the pop-up open on the first row, the compact
// pop-up above the third, and the rows in a light scheme.
TEST (Snapshots, ResultRowsAndTheTransposePopup)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            // Waits until the graph state of each match is 2, because a waveform that came in
            // between two pictures would make them differ from run to run.
            for (const auto& m : r.rig.context().matcher().getCurrentData()->matches)
                if (m->graphState != 2)
                    return false;
            return true; }));
    r.view()->getListBox().updateContent(); // the rows take their waveforms at once
    drainMessageLoop();

    r.rig.expectPicture ("result-rows", 1.0f);
    r.rig.expectPicture ("result-rows@2x", 2.0f);

    auto* first = r.row (0);
    ASSERT_NE (first, nullptr);
    r.click (*first, "pitchMenu");
    ASSERT_NE (first->getTransposePopup(), nullptr);
    r.rig.expectPicture ("result-rows-transpose", 1.0f);
    r.rig.expectPicture ("result-rows-transpose@2x", 2.0f);
    // The popup must be gone before the next one is pictured, and the row drops it only after a
    // later message, hence the wait that follows.
    first->getTransposePopup()->close();
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return first->getTransposePopup() == nullptr; }));

    auto* third = r.row (2);
    ASSERT_NE (third, nullptr);
    // Removes L3's shift of -3 so that its popup opens compact. The change stays, so the pictures
    // after this one also show the third row without a transposition.
    third->applyTransposition (false, 0.0);
    r.click (*third, "pitchMenu");
    ASSERT_NE (third->getTransposePopup(), nullptr);
    r.rig.expectPicture ("result-rows-transpose-compact", 1.0f);
    third->getTransposePopup()->close();
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return third->getTransposePopup() == nullptr; }));

    // The first row as it shows a playing preview, the second while its drag-out file is made.
    auto* second = r.row (1);
    ASSERT_NE (second, nullptr);
    // The state is set directly on the row, since the audio held back by the server keeps a real
    // preview from playing in time.
    first->setPlayState (UiPlayState::playing);
    juce::Component& handle = r.control (*second, "drag-out");
    handle.mouseDrag (mouseEvent (handle, { 9.0f, 12.0f }, true));
    ASSERT_TRUE (second->isPreparingDrag());
    r.rig.expectPicture ("result-rows-playing-preparing", 1.0f);
    // Releasing the handle cancels the preparation and clears its overlay, so the light picture
    // shows neither that nor a playing row.
    handle.mouseUp (mouseEvent (handle, { 9.0f, 12.0f }, true));
    first->setPlayState (UiPlayState::stopped);

    r.rig.ui().getColourSchemeManager().setImmediately ({ 0xFFFFFFFF, 0xFFE0E0E0, 0xFF00C2A2 });
    drainMessageLoop();
    r.rig.expectPicture ("light-result-rows", 1.0f);
}

//==============================================================================
TEST (ResultRow, SpokenNamesSayTheLoopItsTempoAndItsKeyInWords)
{
    struct Case
    {
        const char* key;
        double shift;
        bool owned, favourite;
        const char* spoken;
    };
    // The parts come in a fixed order: title, tempo, key, transposition, owned, favourite, and
    // those that do not apply are left out. The key spoken is the loop's original one, so F# with
    // +2 is "F sharp major" followed by the shift. One semitone is singular, and a key that cannot
    // be read, such as "Xyz", is spoken as it stands. The tempo of 120.6 is rounded to 121.
    for (const auto& c : { Case { "Cm", 0.0, false, false, "Rusty River Bass, 121 bpm, C minor" },
             Case { "C minor", 0.0, false, false, "Rusty River Bass, 121 bpm, C minor" },
             Case { "F#", 2.0, false, false, "Rusty River Bass, 121 bpm, F sharp major, transposed up 2 semitones" },
             Case { "Bbm", -1.0, true, true, "Rusty River Bass, 121 bpm, B flat minor, transposed down 1 semitone, owned, favourite" },
             Case { "", 0.0, false, true, "Rusty River Bass, 121 bpm, favourite" },
             Case { "Xyz", 0.0, false, false, "Rusty River Bass, 121 bpm, Xyz" } })
    {
        QlsMatch m;
        m.trackTitle = "Rusty River Bass";
        m.bpm = 120.6;
        m.key = c.key;
        m.currentShift = c.shift;
        m.owned = c.owned;
        m.favourite = c.favourite;
        EXPECT_EQ (ResultRowComponent::spokenName (m), c.spoken) << c.key;
    }
}

TEST (ResultRow, RowsAndTheirButtonsAreNamedAfterTheLoopAndReturnPlaysTheSelectedRow)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    auto* model = r.view()->getModel();
    ASSERT_NE (model, nullptr);

    EXPECT_EQ (model->getNameForRow (1), "Dusk Bass, 90 bpm, A minor, owned");
    auto* row = r.row (1);
    ASSERT_NE (row, nullptr);
    // The first of each pair is the fixed component name used for lookup, the second the title
    // built from the loop. The buy button reads "Owned" because L2 is owned.
    for (const auto& [name, title] : { std::pair { "Play button", "Play Dusk Bass" }, std::pair { "Favourite-btn", "Favourite Dusk Bass" }, std::pair { "buy", "Owned: Dusk Bass" }, std::pair { "pitchMenu", "Transpose Dusk Bass" }, std::pair { "drag-out", "Drag Dusk Bass into your project" } })
        EXPECT_EQ (r.control (*row, name).getTitle(), title);

    // The list is one Tab stop; Return on its selected row acts as the row's play button.
    r.view()->getListBox().selectRow (1);
    // Calls the model's handler directly, as the list box does when Return is pressed on a
    // selected row. The second call below must stop the preview again, just like a second click on
    // the play button.
    model->returnKeyPressed (1);
    drainMessageLoop();
    EXPECT_NE (row->getPlayState(), UiPlayState::stopped);
    EXPECT_EQ (r.control (*row, "Play button").getTitle(), "Stop Dusk Bass");
    model->returnKeyPressed (1);
    drainMessageLoop();
    EXPECT_EQ (row->getPlayState(), UiPlayState::stopped);
}

TEST (ResultRow, EscapeClosesTheTransposePopupAndItsChoicesAreAKeyboardIsland)
{
    RowRig r;
    ASSERT_TRUE (r.ok);
    auto* row = r.row (0);
    ASSERT_NE (row, nullptr);
    r.click (*row, "pitchMenu");
    auto* popup = row->getTransposePopup();
    ASSERT_NE (popup, nullptr);
    EXPECT_TRUE (popup->isKeyboardFocusContainer());
    // Below the triangle's line: the row's tempo, key and transposition stay in sight.
    auto& triangle = r.control (*row, "pitchMenu");
    EXPECT_GE (popup->getY(), r.rig.ui().getLocalArea (&triangle, triangle.getLocalBounds()).getBottom());

    // Tab stays inside: the switch, then the eleven choices.
    auto traverser = popup->createKeyboardFocusTraverser();
    EXPECT_EQ (traverser->getAllComponents (popup).size(), 12u);

    // A key the popup does not use must be reported as unhandled, so that JUCE can pass it on;
    // Escape is consumed and closes the popup.
    EXPECT_FALSE (popup->keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (popup->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (runMessageLoopUntil ([&]
        { return row->getTransposePopup() == nullptr; }));
    EXPECT_EQ (r.published (0).currentShift, 2.0); // closing chose nothing
}
