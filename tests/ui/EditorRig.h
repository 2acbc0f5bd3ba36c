#pragma once

#include "integration/FaultRig.h"
#include "plugin/QlsUpdateRequiredDetector.h"
#include "support/LoopbackServer.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "ui/QlsEditor.h"

#include <gtest/gtest.h>

namespace qls::test
{
    /** The first component named `name` under `root` (depth first, the root included). */
    inline juce::Component* findByName (juce::Component& root, const juce::String& name)
    {
        if (root.getName() == name)
            return &root;

        for (auto* child : root.getChildren())
            if (auto* found = findByName (*child, name))
                return found;

        return nullptr;
    }

    /** A whole plug-in instance pointed at a loopback server, with its editor, driven as a user
        does: components are found by name and clicked through JUCE. Message thread. */
    struct EditorRig
    {
        /** With `ownHome` the rig lives in a temporary home of its own; without, in the caller's
            (several rigs in one home, as instances on one machine). */
        explicit EditorRig (bool ownHome = true)
            : home (ownHome ? std::make_unique<TempHome>() : nullptr),
              plugin (server.baseUrl())
        {
            // The version check a second after the instance opens finds this plug-in current, so
            // that no notice of its own lands among those a test looks at, however long it runs.
            const auto own = QlsUpdateRequiredDetector::ownVersion().toStdString();
            server.on ("GET", "/api/plugin_version", ScriptedReply::json (R"({"current":")" + own + R"(","previous":[],"active":[")" + own + R"("]})"));
        }

        ~EditorRig()
        {
            closeEditor();
            drainMessageLoop();
        }

        QlsContext& context() { return plugin.context(); }

        QlsEditor& openEditor()
        {
            editor.reset (static_cast<QlsEditor*> (plugin.processor->createEditor()));
            drainMessageLoop();
            return *editor;
        }

        void closeEditor() { editor.reset(); }

        QlsMainUI& ui() { return editor->getMainUI(); }

        /** The current panel as its class; null when another panel shows. */
        template <typename View>
        View* panel()
        {
            return dynamic_cast<View*> (ui().getPanel());
        }

        /** Types into the text field inside the named component, as keystrokes would (the field's
            input filter applies), and lets its listeners hear of it. */
        bool type (const juce::String& name, const juce::String& text)
        {
            auto* holder = find (name);
            if (holder == nullptr)
                return false;
            auto* field = dynamic_cast<juce::TextEditor*> (holder);
            if (field == nullptr)
                for (auto* child : holder->getChildren())
                    if ((field = dynamic_cast<juce::TextEditor*> (child)) != nullptr)
                        break;
            if (field == nullptr)
                return false;
            field->setText ({}, false);
            field->insertTextAtCaret (text);
            drainMessageLoop(); // the field tells its listeners asynchronously
            return true;
        }

        /** A session as a password login leaves it; a guest's when `guest` is set. The first
            login's start-up step fetches the filter criteria: the server offers a "Mood" group. */
        void logIn (bool guest = false)
        {
            server.on ("GET", "/api/v5/filters", ScriptedReply::json (R"([{"name":"Mood","values":["Calm","Dark"]}])"));
            plugin.openSession();
            if (guest)
            {
                auto user = context().userData().get();
                user.isGuest = true;
                context().userData().set (user);
            }
        }

        /** How often `fragment` occurs in the instance's log file (the rig's own home). The file
            rather than a capturing logger: swapping JUCE's current logger races with the
            instance's threads, which log all the time. */
        int logged (const juce::String& fragment) const { return countOccurrences (home->logFile().loadFileAsString(), fragment); }

        /** Waits until the start-up step has stored the service's filter criteria, so that a
            test's own choices are not replaced by it later. */
        bool waitForFilterCriteria()
        {
            return runMessageLoopUntil ([this]
                { return ! context().filterHolder().getCriteria().groups.empty(); });
        }

        /** Clicks the named button the way JUCE delivers a click, then runs what it posted. */
        bool click (const juce::String& name)
        {
            auto* button = dynamic_cast<juce::Button*> (findByName (*editor, name));
            if (button == nullptr || ! isVisibleInEditor (*button) || ! button->isEnabled())
                return false;
            button->triggerClick();
            drainMessageLoop();
            drainMessageLoop();
            return true;
        }

        /** Waits until no button shows the brief pressed state a click leaves, so that a
            picture does not depend on timing. JUCE ends that flash 100 ms after the button was
            last painted, so the editor is painted once first: off screen nothing else paints it. */
        bool settleButtons()
        {
            editor->createComponentSnapshot (editor->getLocalBounds());
            std::function<bool (juce::Component&)> anyPressed = [&anyPressed] (juce::Component& c)
            {
                if (! c.isVisible()) // hidden buttons are neither painted nor pictured
                    return false;
                if (auto* b = dynamic_cast<juce::Button*> (&c); b != nullptr && b->getState() != juce::Button::buttonNormal)
                    return true;
                for (auto* child : c.getChildren())
                    if (anyPressed (*child))
                        return true;
                return false;
            };
            const auto settled = runMessageLoopUntil ([&]
                { return ! anyPressed (*editor); },
                2000);

            // Once the flash is over JUCE asks where the pointer is, and the answer for an editor on
            // no screen depends on where the system pointer happens to be. Nothing is under a pointer
            // here, so every button is shown as it looks untouched.
            std::function<void (juce::Component&)> release = [&release] (juce::Component& c)
            {
                if (auto* b = dynamic_cast<juce::Button*> (&c))
                    b->setState (juce::Button::buttonNormal);
                for (auto* child : c.getChildren())
                    release (*child);
            };
            release (*editor);
            return settled;
        }

        /** Compares the main window, once its buttons have settled, with the reviewed picture
            `name` (see compareWithReference). */
        void expectPicture (const juce::String& name, float scale = 1.0f)
        {
            EXPECT_TRUE (settleButtons()) << name;
            const auto result = compareWithReference (renderSnapshot (ui(), scale), name);
            EXPECT_TRUE (result.matches) << name << ": " << result.message;
        }

        /** Visible, and so are its parents up to the editor (which is on no desktop here). */
        bool isVisibleInEditor (juce::Component& c)
        {
            for (auto* p = &c; p != nullptr && p != editor.get(); p = p->getParentComponent())
                if (! p->isVisible())
                    return false;
            return true;
        }

        juce::Component* find (const juce::String& name) { return findByName (*editor, name); }

        /** Shows a notice as the engine does (from any thread) and lets it arrive. */
        void notify (const juce::String& message, int kind = 1, const juce::String& actionText = {}, const juce::String& actionUrl = {})
        {
            qls::NotificationData n;
            n.message = message;
            n.kind = kind;
            n.actionText = actionText;
            n.actionUrl = actionUrl;
            context().uiAccess().queueNotification (n);
            drainMessageLoop();
        }

        juce::String bannerText()
        {
            auto* banner = ui().getBanner();
            return banner != nullptr ? banner->getNotice().message : juce::String();
        }

        /** Runs the banner's fade timer by hand until the banner shows another notice or none, or
            `maxTicks` pass; returns the ticks taken. */
        int fadeOut (int maxTicks = 1000)
        {
            const auto first = bannerText();
            int ticks = 0;
            while (ui().getBanner() != nullptr && bannerText() == first && ticks < maxTicks)
            {
                ui().stepBannerFade();
                ++ticks;
            }
            return ticks;
        }

        std::unique_ptr<TempHome> home;
        LoopbackServer server;
        FaultPlugin plugin;
        std::unique_ptr<QlsEditor> editor;
    };
}
