/*
 * Turns times, states and musical positions into report text, and searches a live JUCE component
 * tree by name or menu text. The tree walks are depth-first: a component is tested before its
 * children, and the first match wins. The searches hand back a plain pointer into the tree, so it
 * must not be kept across message pumping without a guard, as the component may be deleted
 * meanwhile.
 */
#pragma once

// Small helpers the editor host's step files share: times, quoting, and finding components by
// name or by the text of a menu item.

#include "core/QlsPanelMode.h"
#include "core/QlsUiPlayState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace editor_host
{
    inline double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    inline juce::String quoted (const juce::String& name) { return "\"" + name + "\""; }

    inline juce::String milliseconds (double ms) { return juce::String (juce::roundToInt (ms)) + " ms"; }

    // A hidden component with the right name does not end the search; its children and later
    // siblings are still tried.
    inline juce::Component* findNamedIn (juce::Component& component, const juce::String& name)
    {
        if (component.getName() == name && component.isShowing())
            return &component;

        for (auto* child : component.getChildren())
            if (auto* found = findNamedIn (*child, name))
                return found;

        return nullptr;
    }

    /** A menu item of a pop-up menu: JUCE gives its item components no names, only an
        accessibility title, which is the item's text. */
    inline juce::Component* findMenuItemIn (juce::Component& component, const juce::String& text)
    {
        // Nothing below a hidden component can be showing, so the whole branch is skipped.
        if (! component.isShowing())
            return nullptr;

        // The handler is null for a component without accessibility. The role is tested too, since
        // a component that is no menu item may carry the same title.
        if (auto* handler = component.getAccessibilityHandler())
            if (handler->getRole() == juce::AccessibilityRole::menuItem && handler->getTitle() == text)
                return &component;

        for (auto* child : component.getChildren())
            if (auto* found = findMenuItemIn (*child, text))
                return found;

        return nullptr;
    }

    // Visibility is not tested here, unlike in findMenuItemIn; describeScreen checks it on the
    // separate top-level windows before calling.
    inline juce::StringArray menuItemsIn (juce::Component& component)
    {
        juce::StringArray items;

        if (auto* handler = component.getAccessibilityHandler())
            if (handler->getRole() == juce::AccessibilityRole::menuItem)
                items.add (handler->getTitle());

        for (auto* child : component.getChildren())
            items.addArray (menuItemsIn (*child));

        return items;
    }

    inline juce::String playStateName (qls::UiPlayState state)
    {
        // There is no default case, so a compiler can warn when a new state is added.
        switch (state)
        {
            case qls::UiPlayState::loading:
                return "loading";
            case qls::UiPlayState::playing:
                return "playing";
            case qls::UiPlayState::stopped:
                break;
        }
        return "stopped";
    }

    inline juce::String panelName (qls::PanelMode mode)
    {
        switch (mode)
        {
            case qls::PanelMode::blank:
                return "Blank";
            case qls::PanelMode::recording:
                return "Recording";
            case qls::PanelMode::matchIssue:
                return "Match issue";
            case qls::PanelMode::matches:
                return "Matches";
            case qls::PanelMode::filter:
                return "Filter";
            case qls::PanelMode::favourites:
                return "Favourites";
            case qls::PanelMode::dragOutHistory:
                return "Drag-out history";
            case qls::PanelMode::settings:
                return "Settings";
            case qls::PanelMode::colourScheme:
                return "Colour scheme";
            case qls::PanelMode::login:
                return "Login";
        }
        return "Unknown";
    }

    /** "bar 3 beat 2.50" for a position in quarter notes. */
    inline juce::String barAndBeat (double ppq, double barLengthPpq)
    {
        // floor, not a cast, keeps positions before zero right: with 4 quarter notes a bar, -1
        // gives bar 0 beat 4.00, and 9.5 gives bar 3 beat 2.50.
        const auto bar = std::floor (ppq / barLengthPpq);
        return "bar " + juce::String ((int) bar + 1) + " beat " + juce::String (ppq - bar * barLengthPpq + 1.0, 2);
    }
}
