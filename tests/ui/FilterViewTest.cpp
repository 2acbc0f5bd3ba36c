/*
 * Drives the filter panel as a user would and checks what becomes of the choices. The panel works
 * on selections of its own; they reach the shared filter holder on apply or on reset, while back
 * drops them. The holder in turn supplies the fields of the next match request, which the tests
 * read from the loopback server. Layout and pictures of the sections are checked on the same rig.
 */
#include "ui/FilterView.h"
#include "service/ApiRig.h"
#include "support/Snapshot.h"
#include "ui/EditorRig.h"

#include <gtest/gtest.h>

using namespace qls::test;
using qls::PanelMode;

namespace
{
    /** Three groups as the service names them; "Style" is the one users know as the genre. */
    QlsFilterCriteria offeredCriteria()
    {
        // The order of the groups matters: tests address them by index, 0 for Mood, 1 for
        // Instrument and 2 for Style.
        QlsFilterCriteria criteria;
        criteria.received = true;
        criteria.groups = { { "Mood", { "Calm", "Dark", "Happy", "Tense" } },
            { "Instrument", { "Bass", "Keys" } },
            { "Style", { "Ambient", "Disco", "House", "Techno", "Trap", "Garage", "Funk" } } };
        return criteria;
    }

    /** A logged-in instance whose service offers the three groups, with its editor open. */
    struct FilterRig
    {
        // The wait must come before the replacement. The start-up step stores the criteria it
        // fetched from the server, and if it finished later it would overwrite the three groups
        // set here.
        FilterRig()
        {
            rig.logIn();
            rig.openEditor();
            EXPECT_TRUE (rig.waitForFilterCriteria());
            rig.context().filterHolder().replaceCriteria (offeredCriteria());
        }

        FilterView* view() { return rig.panel<FilterView>(); }
        QlsFilterChoices choices() { return rig.context().filterHolder().getChoices(); }
        bool applyEnabled() { return rig.find ("btn-filter-apply")->isEnabled(); }

        // A group that does not exist gives the same empty list as one with nothing selected, so
        // an empty result alone does not prove that the group is there.
        juce::StringArray selectedIn (const juce::String& group)
        {
            for (const auto& g : choices().groups)
                if (g.name == group)
                    return g.values;
            return {};
        }

        /** A finished match whose upload file is still on disk. */
        void match()
        {
            // The reply is scripted before the match starts, so the request cannot arrive ahead of
            // it.
            rig.server.on ("POST", MatcherRig::matchPath, twoMatchesReply());
            rig.plugin.startMatch();
            // A failed ASSERT leaves only this helper, not the test that called it; callers that
            // depend on the match check its effect themselves.
            ASSERT_TRUE (runMessageLoopUntil ([this]
                { return rig.context().matcher().getState() == MatchState::resultsReady; },
                20000));
        }

        size_t matchRequests() { return rig.server.requestsTo (MatcherRig::matchPath).size(); }

        EditorRig rig;
    };
}

TEST (FilterView, AppliedChoicesReachTheNextMatchAndTheViewReturnsToRecording)
{
    FilterRig f;
    f.match();
    // Confirms that match() succeeded and sets the base for the count of two awaited after apply.
    ASSERT_EQ (f.matchRequests(), 1u);

    ASSERT_TRUE (f.rig.click ("Filter"));
    auto* view = f.view();
    ASSERT_NE (view, nullptr);

    juce::StringArray titles;
    for (auto* section : view->getContent().getSections())
        titles.add (section->getDisplayName());
    EXPECT_EQ (titles.joinIntoString (","), "Mood,Instrument,Genre");

    // Nothing differs yet; a tag selected and deselected leaves it so.
    EXPECT_FALSE (f.applyEnabled());
    ASSERT_TRUE (f.rig.click ("btn-Calm"));
    // Apply follows the difference between the panel and the shared choices, not the number of
    // clicks, so undoing the selection disables it again.
    EXPECT_TRUE (f.applyEnabled());
    ASSERT_TRUE (f.rig.click ("btn-Calm"));
    EXPECT_FALSE (f.applyEnabled());
    // The rig's click refuses a disabled button and returns false, so nothing is applied here.
    EXPECT_FALSE (f.rig.click ("btn-filter-apply"));

    ASSERT_TRUE (f.rig.click ("btn-Dark"));
    ASSERT_TRUE (f.rig.click ("btn-Keys"));
    ASSERT_TRUE (f.rig.click ("Rhythm-btn"));
    // The match modes exclude one another: choosing Rhythm, mode 2, must leave Harmony off.
    EXPECT_TRUE (dynamic_cast<juce::Button*> (f.rig.find ("Rhythm-btn"))->getToggleState());
    EXPECT_FALSE (dynamic_cast<juce::Button*> (f.rig.find ("Harmony-btn"))->getToggleState());

    // Until applied, the shared choices are untouched.
    EXPECT_EQ (f.choices().matchMode, 1);
    EXPECT_TRUE (f.selectedIn ("Mood").isEmpty());

    ASSERT_TRUE (f.rig.click ("btn-filter-apply"));
    EXPECT_EQ (f.rig.ui().getPanelMode(), PanelMode::recording);
    EXPECT_EQ (f.choices().matchMode, 2);
    EXPECT_EQ (f.selectedIn ("Mood"), juce::StringArray ("Dark"));
    EXPECT_EQ (f.selectedIn ("Instrument"), juce::StringArray ("Keys"));
    EXPECT_TRUE (f.selectedIn ("Style").isEmpty());

    // The last upload goes out again with the new choices.
    ASSERT_TRUE (runMessageLoopUntil ([&f]
        { return f.matchRequests() == 2; },
        20000));
    // Index 0 is the request of the first match, index 1 the repeated one.
    const auto resent = f.rig.server.requestsTo (MatcherRig::matchPath)[1].body;
    EXPECT_EQ (ApiRig::multipartField (resent, "Mood"), "Dark");
    EXPECT_EQ (ApiRig::multipartField (resent, "Instrument"), "Keys");
    // Mode 2 travels as the word "rhythm", while tags travel under the service's own group names.
    EXPECT_EQ (ApiRig::multipartField (resent, "feature-name"), "rhythm");
}

TEST (FilterView, ResetAllClearsAndAppliesAtOnceAndBackChangesNothing)
{
    FilterRig f;
    // This is a copy; nothing changes for the panel until setChoices stores it. Mode 3 and tags in
    // two groups give both back and reset something to lose.
    auto chosen = f.choices();
    chosen.matchMode = 3;
    chosen.groups[0].values = { "Calm", "Tense" };
    chosen.groups[2].values = { "House" };
    f.rig.context().filterHolder().setChoices (chosen);

    // Back leaves the choices as they were; with no results it returns to recording.
    ASSERT_TRUE (f.rig.click ("Filter"));
    ASSERT_TRUE (f.rig.click ("btn-Dark"));
    ASSERT_TRUE (f.rig.click ("btn-filter-back"));
    EXPECT_EQ (f.rig.ui().getPanelMode(), PanelMode::recording);
    EXPECT_EQ (f.selectedIn ("Mood"), juce::StringArray ("Calm", "Tense"));

    // Opened from a filtered favourites page, the view goes back there.
    ASSERT_TRUE (f.rig.click ("Favourites"));
    f.rig.context().favourites().setFiltered (true);
    ASSERT_TRUE (f.rig.click ("Filter"));
    auto* view = f.view();
    ASSERT_NE (view, nullptr);
    // A newly opened panel takes its buttons from the shared choices: Tense from the Mood group,
    // and Drums for mode 3.
    EXPECT_TRUE (dynamic_cast<juce::Button*> (f.rig.find ("btn-Tense"))->getToggleState());
    EXPECT_TRUE (dynamic_cast<juce::Button*> (f.rig.find ("Drums-btn"))->getToggleState());

    // No click on apply follows, so the checks below show that reset stores the cleared choices
    // and leaves the panel by itself.
    ASSERT_TRUE (f.rig.click ("btn-filter-reset-all"));
    EXPECT_EQ (f.rig.ui().getPanelMode(), PanelMode::favourites);
    EXPECT_EQ (f.choices().matchMode, 1);
    for (const auto& group : f.choices().groups)
        EXPECT_TRUE (group.values.isEmpty()) << group.name;
    // The groups must stay, only emptied. Without this check the loop above would also pass on a
    // list with no groups at all.
    ASSERT_EQ (f.choices().groups.size(), 3u);

    // No upload on disk: nothing was sent.
    EXPECT_EQ (f.matchRequests(), 0u);
}

TEST (FilterView, SectionsTakeTheirHeightFromTheirRowsAndCloseToAHeader)
{
    FilterRig f;
    ASSERT_TRUE (f.rig.click ("Filter"));
    auto* view = f.view();
    ASSERT_NE (view, nullptr);

    // Four values take the height of three; two take one row's; seven take three rows.
    const auto& sections = view->getContent().getSections();
    // An ASSERT, because the loop below uses the section index to read the three expected entries.
    ASSERT_EQ (sections.size(), 3);
    struct Expected
    {
        int open, tagRows;
    };
    // Each further row of tags adds 38 pixels: 108 for one row, 146 for two, 184 for three.
    const Expected expected[] = { { 146, 2 }, { 108, 1 }, { 184, 3 } };
    // The first section starts 62 pixels down and each next one where the last ended, so the
    // content is 62 + 146 + 108 + 184 = 500 high.
    auto y = 62;
    for (int i = 0; i < sections.size(); ++i)
    {
        auto* section = sections[i];
        EXPECT_EQ (section->getHeight(), expected[i].open) << i;
        EXPECT_EQ (section->getY(), y) << i;
        // The first row starts at 56 and a tag is 26 high. With two rows the last tag ends at 56 +
        // 38 + 26 = 120, which leaves 26 of the 146 pixels below it.
        EXPECT_EQ (section->getTags().getLast()->getBottom(), 56 + 38 * (expected[i].tagRows - 1) + 26) << i;
        EXPECT_LE (section->getTags().getLast()->getRight(), section->getWidth()) << i;
        y += section->getHeight();
    }
    EXPECT_EQ (view->getContent().getHeight(), y);

    // Closing the first section hides its tags and moves the others up.
    auto* first = sections[0];
    // Every section has a button of this name, so the search starts at the section; the rig's
    // click would find the first in the whole editor.
    auto* openClose = dynamic_cast<juce::Button*> (findByName (*first, "btn-section-open-close"));
    ASSERT_NE (openClose, nullptr);
    openClose->triggerClick();
    drainMessageLoop();
    EXPECT_FALSE (first->isOpen());
    EXPECT_EQ (first->getHeight(), 57);
    EXPECT_FALSE (first->getTags()[0]->isVisible());
    EXPECT_EQ (sections[1]->getY(), 62 + 57);
    // Only the first section's share changes, from 146 to 57, so the content shrinks from 500 to
    // 411.
    EXPECT_EQ (view->getContent().getHeight(), 62 + 57 + 108 + 184);

    openClose->triggerClick();
    drainMessageLoop();
    EXPECT_TRUE (first->isOpen());
    EXPECT_TRUE (first->getTags()[0]->isVisible());
}

// Reviewed pictures: sections open and closed with selections, in the dark and a light scheme.
TEST (Snapshots, TheFilterPanel)
{
    FilterRig f;
    auto chosen = f.choices();
    chosen.matchMode = 3;
    chosen.groups[0].values = { "Calm" };
    chosen.groups[1].values = { "Keys" };
    chosen.groups[2].values = { "House", "Techno" };
    f.rig.context().filterHolder().setChoices (chosen);
    // Opened after the choices are stored, so the panel shows them selected from the start.
    ASSERT_TRUE (f.rig.click ("Filter"));

    f.rig.expectPicture ("filter-open", 1.0f);
    f.rig.expectPicture ("filter-open@2x", 2.0f);

    auto* section = f.view()->getContent().getSections()[1];
    // Closes the Instrument section, whose Keys tag is selected, so the picture also covers a
    // closed section with a choice in it.
    dynamic_cast<juce::Button*> (findByName (*section, "btn-section-open-close"))->triggerClick();
    drainMessageLoop();
    f.rig.expectPicture ("filter-one-closed", 1.0f);

    // Set without animation, so the picture cannot catch a colour halfway between the two schemes.
    f.rig.ui().getColourSchemeManager().setImmediately ({ 0xFFFFFFFF, 0xFFE0E0E0, 0xFF00C2A2 });
    drainMessageLoop();
    f.rig.expectPicture ("light-filter", 1.0f);
}
