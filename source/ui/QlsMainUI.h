#pragma once

#include "core/QlsPanelMode.h"
#include "core/QlsSettings.h"
#include "core/QlsUiAccess.h"
#include "ui/QlsMenu.h"
#include "ui/QlsNotification.h"
#include "ui/QlsUserMenuButton.h"
#include "ui/QlsView.h"
#include "ui/look/QlsColourScheme.h"
#include "ui/look/QlsColourSchemeManager.h"
#include "ui/look/QlsLookAndFeel.h"
#include "ui/widgets/QlsShowingTimer.h"

#include <deque>

class QlsInstance;

//==============================================================================
/** The editor's one component, laid out at 414 × 736 and scaled as a whole: the chrome
    (background rings, header with logo and user button, bottom menu, notice banner, environment
    badge) around exactly one panel chosen by a panel mode. Message thread.
*/
class QlsMainUI : public juce::Component, public juce::Button::Listener, public QlsSettings::Listener, public QlsColourScheme::Listener, private QlsShowingTimer, public QlsUiAccess::MainUi, public juce::FocusChangeListener
{
public:
    static constexpr int logicalWidth = 414;
    static constexpr int logicalHeight = 736;

    explicit QlsMainUI (QlsInstance& context);
    ~QlsMainUI() override;

    //==============================================================================
    /** Switches to the panel of `mode`; the same mode again does nothing. */
    void setPanelMode (qls::PanelMode mode) override;

    /** Shows the notice in the banner, or queues it behind the one showing. */
    void showNotification (const qls::NotificationData& notice) override;

    //==============================================================================
    qls::PanelMode getPanelMode() const noexcept { return currentMode; }
    qls::PanelMode getPreviousPanelMode() const noexcept { return previousMode; }
    qls::View* getPanel() const noexcept { return panel.get(); }
    QlsNotification* getBanner() const noexcept { return banner.get(); }
    const std::deque<qls::NotificationData>& getPendingNotifications() const noexcept { return pendingNotifications; }
    float getFadeCountdown() const noexcept { return fadeCountdown; }
    QlsColourScheme& getColourScheme() noexcept { return scheme; }
    QlsColourSchemeManager& getColourSchemeManager() noexcept { return schemeManager; }
    QlsMenu& getMenu() noexcept { return menu; }
    QlsUserMenuButton& getUserButton() noexcept { return userButton; }
    juce::TooltipWindow* getTooltipWindow() const noexcept { return tooltipWindow.get(); }
    bool isLogoShown() const noexcept { return logoShown; }
    /** The text of the environment badge, empty when none is drawn. */
    juce::String getBadgeText() const;

    /** One tick of the banner's fade timer if it runs, as the timer takes it (tests step it by
        hand). */
    void stepBannerFade()
    {
        if (isTimerRunning())
            timerCallback();
    }

    //==============================================================================
    void buttonClicked (juce::Button*) override;
    void colourSchemeChanged() override;
    void coloursChanged (QlsSettings&) override;
    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;

    /** Keyboard focus moved: a control of this editor that got it by key (not by a click) is
        ringed until focus moves on. */
    void globalFocusChanged (juce::Component* focused) override;

    /** The control the focus ring is drawn around; null when none is. */
    juce::Component* getFocusRingTarget() const noexcept { return focusRingTarget.getComponent(); }

    /** Where the ring is drawn, in this component's coordinates; empty when none is. */
    juce::Rectangle<float> getFocusRingArea() const;

private:
    void timerCallback() override;
    void showingChanged (bool isShown) override;
    void paintBackground (juce::Graphics&) const;
    std::unique_ptr<qls::View> createPanel (qls::PanelMode mode);
    qls::PanelMode choosePanelForState() const;
    void closeBanner();
    void queueNotice (const juce::String& message, const juce::String& actionText, const juce::String& actionUrl);

    QlsInstance& context;
    QlsColourScheme scheme;
    std::unique_ptr<QlsSharedLookAndFeel> lookAndFeel;
    QlsColourSchemeManager schemeManager { scheme, *this };
    std::deque<qls::NotificationData> pendingNotifications;
    std::unique_ptr<QlsNotification> banner;
    float fadeCountdown = 1.0f;
    std::unique_ptr<qls::View> panel;
    qls::PanelMode currentMode = qls::PanelMode::blank;
    qls::PanelMode previousMode = qls::PanelMode::blank;
    std::unique_ptr<juce::Drawable> logoSource, logo;
    bool logoShown = false;
    juce::ColourGradient backgroundGradient;
    juce::Rectangle<float> centreDisc;
    std::vector<juce::Rectangle<float>> rings;
    std::vector<juce::Path> ringOutlines; // the rings stroked once per layout
    juce::Image background;               // gradient, disc and rings at the last paint's pixel scale
    float backgroundScale = 0.0f;
    juce::Rectangle<float> badgeRect, logoRect;
    juce::Rectangle<int> headerRect;
    QlsUserMenuButton userButton;
    QlsMenu menu;
    // The tooltip window polls the pointer all the time (and has the desktop poll it too), so it
    // exists only while the window can be seen.
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    static constexpr int tooltipDelayMs = 400;
    juce::Component::SafePointer<juce::Component> focusRingTarget;

    JUCE_DECLARE_NON_COPYABLE (QlsMainUI)
};
