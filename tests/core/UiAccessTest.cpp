/*
 * Checks how QlsUiAccess hands notices and panel changes to an editor that comes and goes. Notices
 * queued while none is registered are kept, bounded and without duplicates, and reach the editor
 * once it registers; panel changes made meanwhile are dropped. The tests drain the message loop,
 * or run it until a condition holds, before they look at what the fake editor recorded.
 */
#include "core/QlsUiAccess.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace qls::test;

namespace
{
    struct FakeMainUi : QlsUiAccess::MainUi
    {
        std::vector<qls::PanelMode> modes;
        juce::StringArray shown;
        QlsUiAccess* queueFromInside = nullptr;

        void setPanelMode (qls::PanelMode mode) override { modes.push_back (mode); }
        void showNotification (const qls::NotificationData& n) override
        {
            shown.add (n.message);

            // Queues again while a notice is being delivered. The check for "first" keeps the
            // nested notice from queuing itself over and over.
            if (queueFromInside != nullptr && n.message == "first")
                queueFromInside->queueNotification ({ "from inside", 1, {}, {} });
        }
    };
}

TEST (QlsUiAccess, KeepsNoticesUntilAnEditorRegistersAndDropsPanelChanges)
{
    // Declared outside the block so that it outlives `access` and can still be read after the last
    // drain.
    FakeMainUi ui;
    {
        QlsUiAccess access;
        std::thread worker ([&access]
            {
                access.queueNotification ({ "first", 0, "Update", "https://x" });
                access.setPanelMode (qls::PanelMode::login); });
        worker.join();
        drainMessageLoop();
        EXPECT_EQ (access.getPendingNotifications().size(), 1u);

        ui.queueFromInside = &access;
        access.registerMainUi (&ui);
        ASSERT_TRUE (runMessageLoopUntil ([&]
            { return ui.shown.size() == 2; }));
        EXPECT_EQ (ui.shown, juce::StringArray ({ "first", "from inside" }));
        EXPECT_TRUE (ui.modes.empty()) << "the change posted without an editor is dropped";

        access.setPanelMode (qls::PanelMode::matches);
        access.loggedOut();
        ASSERT_TRUE (runMessageLoopUntil ([&]
            { return ui.modes.size() == 2; }));
        EXPECT_EQ (ui.modes[0], qls::PanelMode::matches);
        EXPECT_EQ (ui.modes[1], qls::PanelMode::login);

        access.unregisterMainUi (&ui);
        // The loop is not run again before the block ends, so this call is still undelivered when
        // `access` is destroyed.
        access.setPanelMode (qls::PanelMode::recording);
    }
    // The posted call arrives after the access object is gone and does nothing.
    drainMessageLoop();
    EXPECT_EQ (ui.modes.size(), 2u);
}

TEST (QlsUiAccess, NoticesWaitingForAnEditorAreBoundedWithoutDuplicates)
{
    QlsUiAccess access;
    access.queueNotification ({ "offline", 0, {}, {} });
    access.queueNotification ({ "offline", 0, {}, {} });
    EXPECT_EQ (access.getPendingNotifications().size(), 1u);

    for (int i = 0; i < 40; ++i)
        access.queueNotification ({ "notice " + juce::String (i), 1, {}, {} });

    const auto pending = access.getPendingNotifications();
    // One "offline" and 40 notices make 41 entries; keeping the last 16 leaves notices 24 to 39.
    ASSERT_EQ (pending.size(), QlsUiAccess::maxPendingNotifications);
    EXPECT_EQ (pending.front().message, "notice 24"); // the oldest gave way
    EXPECT_EQ (pending.back().message, "notice 39");

    FakeMainUi ui;
    access.registerMainUi (&ui);
    drainMessageLoop();
    EXPECT_EQ (ui.shown.size(), 16);
    access.unregisterMainUi (&ui);
}
