#include "support/Snapshot.h"
#include "ui/EditorRig.h"
#include "ui/QlsLoginView.h"

#include <gtest/gtest.h>

using namespace qls::test;
using qls::PanelMode;

namespace
{
    const SchemeColours lightScheme { 0xFFF4F1F8, 0xFFDCE7EC, 0xFF007F6A };

    void expectSnapshot (QlsMainUI& ui, const juce::String& name, float scale = 1.0f)
    {
        // The login panel shows its form from its first tick on.
        if (auto* login = dynamic_cast<QlsLoginView*> (ui.getPanel()))
            login->poll();

        const auto result = compareWithReference (renderSnapshot (ui, scale), name);
        EXPECT_TRUE (result.matches) << name << ": " << result.message;
    }

    struct Picture
    {
        PanelMode mode;
        const char* name;
    };
}

// Reviewed pictures of the main window with each panel. scripts/update-snapshots writes new ones;
// look at every one before committing it.
TEST (Snapshots, TheMainWindowWithEachPanelInTheDarkScheme)
{
    EditorRig rig;
    rig.logIn();
    rig.waitForFilterCriteria(); // the filter panel shows the service's groups once they are in
    rig.openEditor();

    for (const auto& p : { Picture { PanelMode::recording, "dark-recording" }, Picture { PanelMode::matchIssue, "dark-match-issue" }, Picture { PanelMode::matches, "dark-matches" }, Picture { PanelMode::filter, "dark-filter" }, Picture { PanelMode::favourites, "dark-favourites" }, Picture { PanelMode::dragOutHistory, "dark-drag-out-history" }, Picture { PanelMode::settings, "dark-settings" }, Picture { PanelMode::colourScheme, "dark-colour-scheme" } })
    {
        rig.ui().setPanelMode (p.mode);
        expectSnapshot (rig.ui(), p.name);
    }

    rig.ui().setPanelMode (PanelMode::recording);
    expectSnapshot (rig.ui(), "dark-recording@2x", 2.0f);

    rig.notify ("Offline, please check your internet connection or contact our support", 0, "Help", "help");
    expectSnapshot (rig.ui(), "dark-banner");
    expectSnapshot (rig.ui(), "dark-banner@2x", 2.0f);
}

TEST (Snapshots, TheMainWindowInALightScheme)
{
    EditorRig rig;
    rig.logIn();
    rig.waitForFilterCriteria(); // the filter panel shows the service's groups once they are in
    rig.openEditor();
    rig.ui().getColourSchemeManager().setImmediately (lightScheme);

    for (const auto& p : { Picture { PanelMode::recording, "light-recording" }, Picture { PanelMode::matchIssue, "light-match-issue" } })
    {
        rig.ui().setPanelMode (p.mode);
        expectSnapshot (rig.ui(), p.name);
    }

    rig.ui().setPanelMode (PanelMode::recording);
    rig.notify ("Free account required to store favourites", 1, "Sign Up", "register");
    expectSnapshot (rig.ui(), "light-banner@2x", 2.0f);
}
