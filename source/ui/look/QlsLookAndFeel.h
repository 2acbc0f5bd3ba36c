#pragma once

#include "ui/look/QlsColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** Draws the JUCE parts that the panels do not draw themselves (scroll bars, pop-up menus,
    tooltips, labels' fonts) in the palette of the most recently opened editor.

    One instance serves every editor of the process; editors hold it through
    QlsSharedLookAndFeel. Message thread.
*/
class QlsLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QlsLookAndFeel();

    /** The scheme to draw with; null returns to the look-and-feel's own default scheme. */
    void setActiveScheme (QlsColourScheme* scheme) noexcept { activeScheme = scheme != nullptr ? scheme : &ownScheme; }
    const QlsColourScheme& getActiveScheme() const noexcept { return *activeScheme; }
    const QlsColourScheme& getOwnScheme() const noexcept { return ownScheme; }

    //==============================================================================
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    bool isProgressBarOpaque (juce::ProgressBar&) override { return false; }
    void fillTextEditorBackground (juce::Graphics&, int, int, juce::TextEditor&) override {}
    void drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&) override {}
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    int getPopupMenuBorderSize() override { return 6; }
    juce::Font getLabelFont (juce::Label&) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea) override;
    void drawResizableFrame (juce::Graphics&, int, int, const juce::BorderSize<int>&) override {}
    /** The window's resize corner lies over the menu: its grip shows only while the pointer is
        on it (the cursor says it can be dragged), never over the content otherwise. */
    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

private:
    juce::TextLayout layoutTooltip (const juce::String& text) const;

    QlsColourScheme ownScheme;
    QlsColourScheme* activeScheme = &ownScheme;
    juce::Typeface::Ptr regularFace, boldFace;

    JUCE_DECLARE_NON_COPYABLE (QlsLookAndFeel)
};

//==============================================================================
/** One editor's hold on the process's shared look-and-feel: the first hold creates it, the last
    release deletes it. The count and the pointer are guarded by a process-wide spin lock.
    Message thread.
*/
class QlsSharedLookAndFeel
{
public:
    /** Takes a hold, makes the look-and-feel draw with `scheme`, makes it JUCE's default and the
        look-and-feel of `component`. */
    QlsSharedLookAndFeel (juce::Component& component, QlsColourScheme& scheme);

    /** Clears the component's look-and-feel, returns the shared one to its own scheme, clears
        JUCE's default if it is ours and releases the hold. */
    ~QlsSharedLookAndFeel();

    QlsLookAndFeel& get() noexcept { return *lookAndFeel; }

    /** The number of holds in the process. Any thread. */
    static int getUserCount();

private:
    juce::Component::SafePointer<juce::Component> component;
    QlsLookAndFeel* lookAndFeel = nullptr;

    JUCE_DECLARE_NON_COPYABLE (QlsSharedLookAndFeel)
};
