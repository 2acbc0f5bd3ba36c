/*
 * Tests the colour scheme picker inside a running editor: what its fields accept, how a preview is
 * shown, undone or stored, and how its buttons switch the server environment. PickerRig logs in,
 * opens the editor and brings up the picker, and the tests then type and click by component name.
 * Results are read from the colour scheme manager, the settings, the panel mode and the rig's
 * server. Colour changes are animated, so tests run the message loop until the manager reaches the
 * expected state. The last test compares the picker with reference pictures.
 */
#include "ui/ColourSchemePicker.h"
#include "support/Snapshot.h"
#include "ui/EditorRig.h"
#include "ui/look/QlsColourSchemeManager.h"

#include <gtest/gtest.h>

using namespace qls::test;
using qls::PanelMode;
using Environment = QlsSettings::Environment;

namespace
{
    // Each test makes its own rig, so typed colours and switched environments do not carry over
    // through it. The accessors look components up afresh on each call, because the panel can be
    // left and opened again during a test.
    struct PickerRig
    {
        PickerRig()
        {
            rig.logIn();
            rig.openEditor();
            open();
        }

        // Draining the queue lets messages posted by the panel change arrive before a test touches
        // the picker.
        void open()
        {
            rig.ui().setPanelMode (PanelMode::colourScheme);
            drainMessageLoop();
        }

        ColourSchemePicker* view() { return rig.panel<ColourSchemePicker>(); }
        // The key must name a text editor that is present, so the picker has to be open; the
        // result of the lookup is dereferenced unchecked.
        juce::TextEditor& field (const char* key) { return *dynamic_cast<juce::TextEditor*> (rig.find (key)); }
        QlsColourSchemeManager& manager() { return rig.ui().getColourSchemeManager(); }
        QlsSettings& settings() { return rig.context().settings(); }
        juce::File settingsFile() { return settings().getFile().getFile(); }
        juce::Button& button (const juce::String& name) { return *dynamic_cast<juce::Button*> (rig.find (name)); }

        /** The settings as they are on disk once every pending write has been made. */
        juce::MemoryBlock settingsOnDisk()
        {
            // Forces out changes still held in memory; otherwise a value written by mistake could
            // be missing from the bytes and the comparison would pass.
            settings().getFile().saveIfNeeded();
            juce::MemoryBlock bytes;
            settingsFile().loadFileAsData (bytes);
            return bytes;
        }

        // False means the animation was still running after ten seconds. It returns at once when
        // nothing is animating.
        bool waitForAnimationEnd()
        {
            return runMessageLoopUntil ([this]
                { return ! manager().isAnimating(); },
                10000);
        }

        EditorRig rig;
    };
}

TEST (ColourSchemePicker, FieldsShowTheStoredColoursAndTakeOnlyEightHexDigits)
{
    PickerRig p;
    ASSERT_NE (p.view(), nullptr);
    EXPECT_EQ (p.field ("colourBg1").getText(), "ff361f44");
    EXPECT_EQ (p.field ("colourBg2").getText(), "ff102832");
    EXPECT_EQ (p.field ("colourAccent").getText(), "ff00c2a2");

    struct Typed
    {
        const char* keys;
        const char* kept;
    };
    // The ninth digit of the first text is dropped. In the second the g is refused and the other
    // seven characters stay, in the case they were typed. The third loses its # and keeps six
    // digits, so a text shorter than eight is allowed.
    for (const auto& t : { Typed { "ff361f44a", "ff361f44" }, Typed { "80g0A0b0", "800A0b0" }, Typed { "#123456", "123456" } })
    {
        ASSERT_TRUE (p.rig.type ("colourBg1", t.keys));
        EXPECT_EQ (p.field ("colourBg1").getText(), t.kept) << t.keys;
    }
}

// Compares the settings file byte for byte from before the first preview to after Back, so even a
// value written and later restored in a different form would show up.
TEST (ColourSchemePicker, APreviewAnimatesAndBackUndoesItWithoutWritingTheSettings)
{
    PickerRig p;
    const auto before = p.settingsOnDisk();
    // A default-constructed scheme stands for the stored one, which holds as long as nothing has
    // saved other colours in this rig.
    const SchemeColours stored;

    ASSERT_TRUE (p.rig.type ("colourBg1", "ffffffff"));
    ASSERT_TRUE (p.rig.click ("btn-filter-apply"));
    EXPECT_TRUE (p.manager().isAnimating());
    // Only the edited background moves; the other two colours of the target stay at their stored
    // values.
    EXPECT_EQ (p.manager().getTarget(), (SchemeColours { 0xFFFFFFFF, stored.bg2, stored.accent }));
    // State 1 means the colours are being previewed, so the next click would store them; state 0
    // means the next click previews.
    EXPECT_EQ (dynamic_cast<SchemeApplyButton&> (p.button ("btn-filter-apply")).getPreviewState(), 1);

    // An edit returns the button to "Preview"; a second preview follows the first one's end.
    ASSERT_TRUE (p.rig.type ("colourAccent", "ffff8800"));
    EXPECT_EQ (dynamic_cast<SchemeApplyButton&> (p.button ("btn-filter-apply")).getPreviewState(), 0);
    ASSERT_TRUE (p.rig.click ("btn-filter-apply"));
    // The first animation is still running, so the target keeps the old accent and the new one has
    // to wait its turn.
    EXPECT_EQ (p.manager().getTarget().accent, stored.accent);
    ASSERT_TRUE (runMessageLoopUntil ([&p]
        { return p.manager().getTarget().accent == 0xFFFF8800; },
        10000));
    // The new target only marks the start of the second animation; the displayed accent is
    // compared once that has ended.
    ASSERT_TRUE (p.waitForAnimationEnd());
    EXPECT_EQ (p.rig.ui().getColourScheme().getAccent(), juce::Colour (0xFFFF8800));

    ASSERT_TRUE (p.rig.click ("btn-filter-back"));
    EXPECT_EQ (p.rig.ui().getPanelMode(), PanelMode::recording);
    // The target returns to the stored scheme at once, while the colours on screen need the
    // animation below to get there.
    EXPECT_EQ (p.manager().getTarget(), stored);
    ASSERT_TRUE (p.waitForAnimationEnd());
    EXPECT_EQ (p.rig.ui().getColourScheme().getBg1(), juce::Colour (stored.bg1));
    EXPECT_EQ (p.settingsOnDisk(), before);
}

// The texts go into the settings exactly as typed, without being padded or completed to eight
// digits.
TEST (ColourSchemePicker, ApplyColoursStoresTheTypedTextsAndLeaves)
{
    PickerRig p;
    ASSERT_TRUE (p.rig.type ("colourBg1", "ffffff"));
    ASSERT_TRUE (p.rig.type ("colourBg2", "ffe0e0e0"));
    ASSERT_TRUE (p.rig.type ("colourAccent", "12345")); // five digits: stored as typed, shown red
    // The first click previews and the second one stores, with no edit in between that would turn
    // the button back.
    ASSERT_TRUE (p.rig.click ("btn-filter-apply"));
    ASSERT_TRUE (p.rig.click ("btn-filter-apply"));

    EXPECT_EQ (p.settings().getValue ("colourBg1"), "ffffff");
    EXPECT_EQ (p.settings().getValue ("colourBg2"), "ffe0e0e0");
    EXPECT_EQ (p.settings().getValue ("colourAccent"), "12345");
    EXPECT_EQ (p.rig.ui().getPanelMode(), PanelMode::recording);
    // The five-digit accent cannot be used as a colour, so red takes its place in the scheme while
    // the setting keeps "12345". The wait allows for an animation still under way.
    ASSERT_TRUE (runMessageLoopUntil ([&p]
        { return p.manager().getTarget().accent == 0xFFFF0000; },
        10000));

    // Nobody logged in: the picker leaves for the login panel.
    p.rig.context().userControl().logoutUser();
    drainMessageLoop();
    // The picker can be opened without a session; what differs is where Back leads, to login
    // instead of recording.
    p.open();
    ASSERT_TRUE (p.rig.click ("btn-filter-back"));
    EXPECT_EQ (p.rig.ui().getPanelMode(), PanelMode::login);
}

TEST (ColourSchemePicker, AServerSwitchLogsOutFirstAndRefusesAPlainHttpDevelopmentAddressElsewhere)
{
    PickerRig p;
    // Joins the texts of the enabled buttons in the fixed order of this list. The current
    // environment's button is disabled, so its text is the one that is absent.
    auto enabledSwitches = [&p]
    {
        juce::StringArray enabled;
        for (auto e : { Environment::development, Environment::staging, Environment::beta, Environment::production })
            if (p.button ("btn" + ColourSchemePicker::switchText (e)).isEnabled())
                enabled.add (ColourSchemePicker::switchText (e));
        return enabled.joinIntoString ("|");
    };

    // The rig runs against its loopback service as the development environment.
    EXPECT_EQ (enabledSwitches(), "Switch to Staging server|Switch to Beta on Prod server|Switch to Production server");
    // The session's start-up step fetches the filter criteria; under load that request can land
    // after the count is taken, so the count waits for it.
    ASSERT_TRUE (p.rig.waitForFilterCriteria());
    // Taken after the start-up fetch and compared after the switch, to show that logging out this
    // way sends the service no request. On a mismatch the last request's path is printed.
    const auto requestsBefore = p.rig.server.requests().size();

    ASSERT_TRUE (p.rig.click ("btnSwitch to Staging server"));
    EXPECT_EQ (p.settings().getValue ("platformOverride"), "staging");
    EXPECT_EQ (p.settings().getEnvironment(), Environment::staging);
    EXPECT_FALSE (p.rig.context().userControl().isLoggedIn());
    EXPECT_EQ (p.rig.logged ("logoutUser"), 1);
    EXPECT_EQ (p.rig.ui().getPanelMode(), PanelMode::login);
    const auto requestsAfter = p.rig.server.requests();
    EXPECT_EQ (requestsAfter.size(), requestsBefore) << (requestsAfter.empty() ? std::string() : requestsAfter.back().path);

    p.open();
    // Staging is now the current environment, so its button is disabled and Development is offered
    // again.
    EXPECT_EQ (enabledSwitches(), "Switch to Development server|Switch to Beta on Prod server|Switch to Production server");

    // A development address on another machine must be https, or the switch is refused.
    struct Case
    {
        const char* apiBase;
        const char* webBase;
        bool switches;
    };
    // Read before the loop overwrites them, as a null address in a row means that the loopback one
    // is used.
    const auto loopback = p.settings().getValue ("devApiBase");
    const auto loopbackWeb = p.settings().getValue ("devWebBase");
    // The refused rows change one address each and leave the other on loopback, so either address
    // alone is enough to refuse the switch. The last row has https for both and goes through.
    for (const auto& c : { Case { "http://dev.example.com/api/", nullptr, false },
             Case { nullptr, "http://192.168.1.5/", false },
             Case { "https://dev.example.com/api/", "https://dev.example.com/", true } })
    {
        p.settings().setValue ("devApiBase", c.apiBase != nullptr ? juce::String (c.apiBase) : loopback);
        p.settings().setValue ("devWebBase", c.webBase != nullptr ? juce::String (c.webBase) : loopbackWeb);
        // Puts each row back on staging, whatever the row before did, so that the Development
        // button is enabled and a refused switch has a known value to keep.
        p.settings().setEnvironment (Environment::staging);
        p.settings().setValue ("platformOverride", "staging");
        // Leaving for the login panel first means that the picker is entered anew with this row's
        // settings.
        p.rig.ui().setPanelMode (PanelMode::login);
        p.open();

        ASSERT_TRUE (p.rig.click ("btnSwitch to Development server")) << c.apiBase;
        // One comparison covers both outcomes: the environment is development exactly when the row
        // expects a switch.
        EXPECT_EQ (p.settings().getEnvironment() == Environment::development, c.switches) << c.apiBase;
        EXPECT_EQ (p.settings().getValue ("platformOverride"), c.switches ? "dev" : "staging") << c.apiBase;
        auto* banner = p.rig.ui().getBanner();
        if (c.switches)
        {
            EXPECT_EQ (banner, nullptr) << c.apiBase;
        }
        else
        {
            ASSERT_NE (banner, nullptr) << c.webBase;
            EXPECT_EQ (banner->getNotice().message, ColourSchemePicker::devAddressRefusedMessage);
            // Clears the refusal before the next row, since the row that switches expects no
            // banner at all.
            p.rig.fadeOut();
        }
    }
}

// Reviewed pictures of the picker before and after a preview, and in a light scheme.
TEST (Snapshots, TheColourSchemePicker)
{
    PickerRig p;

    // Both pictures show the same untouched state; the scale of 2 has a reference of its own
    // because pictures of different sizes never match.
    p.rig.expectPicture ("picker-preview", 1.0f);
    p.rig.expectPicture ("picker-preview@2x", 2.0f);
    // No field was edited, so the next picture is about the button's changed state rather than
    // about new colours.
    ASSERT_TRUE (p.rig.click ("btn-filter-apply"));
    p.rig.expectPicture ("picker-apply", 1.0f);

    // Skips the animation, so the picture cannot catch a colour halfway. The backgrounds turn
    // light while the accent stays the one the fields showed at the start.
    p.manager().setImmediately ({ 0xFFFFFFFF, 0xFFE0E0E0, 0xFF00C2A2 });
    drainMessageLoop();
    p.rig.expectPicture ("light-picker", 1.0f);
}
