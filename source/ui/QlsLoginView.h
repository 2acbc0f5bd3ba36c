#pragma once

#include "service/QlsServiceRecords.h"
#include "ui/QlsTextEditor.h"
#include "ui/QlsView.h"
#include "ui/widgets/QlsImageButton.h"
#include "ui/widgets/QlsShowingTimer.h"
#include "ui/widgets/QlsTextButton.h"

#include <functional>

//==============================================================================
/** Tells two functions when the mouse enters or leaves the component it listens to. */
class GuestTipWatcher : public juce::MouseListener
{
public:
    GuestTipWatcher (std::function<void()> onEnter, std::function<void()> onExit);
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

private:
    std::function<void()> enter, exit;
};

//==============================================================================
/** The login panel: e-mail and password, two social logins, a guest login, links to the web
    pages for a new account and a forgotten password, and a settings link. It follows the login
    state on its timer, shows a spinner while a login runs and moves to the recording panel once
    somebody is logged in. Message thread.
*/
class QlsLoginView : public qls::View, private juce::Button::Listener, private juce::TextEditor::Listener, private QlsShowingTimer
{
public:
    QlsLoginView (QlsInstance&, QlsColourScheme&);
    ~QlsLoginView() override;

    int getHeaderStyle() const override { return 1; }
    bool showsMenu() const override { return false; }
    bool showsUserButton() const override { return false; }

    QlsTextEditor& getEmailField() noexcept { return emailField; }
    QlsTextEditor& getPasswordField() noexcept { return passwordField; }
    bool isShowingGuestTip() const noexcept { return showGuestTip; }
    int getLastLoginState() const noexcept { return lastLoginState; }
    GuestTipWatcher* getGuestTipWatcher() const noexcept { return guestTipWatcher.get(); }

    /** One tick, as the timer takes it (tests step it by hand). */
    void poll() { timerCallback(); }

    void resized() override;
    void paint (juce::Graphics&) override;

    static constexpr const char* guestTipText = "Guest mode does not permit drag-out for matched loops. Why miss out? Subscribe for the full Quillora experience!";

private:
    void buttonClicked (juce::Button*) override;
    void timerCallback() override;
    void updateVisibility (int state);
    void startSocialLogin (qls::LoginProvider provider);
    void openPage (const juce::String& path, const juce::String& failureLine);

    QlsTextEditor emailField, passwordField;
    QlsLoginButton loginButton;
    QlsImageButton googleButton, facebookButton;
    QlsTextButton guestButton, settingsLink, forgotPasswordLink, createUserLink, cancelLink;

    juce::Rectangle<float> spinnerCircle;
    juce::Rectangle<int> loggingInRect, guestTipRect, guestTipTextRect, titleRect, orRect;
    juce::Rectangle<int> dividerLeft, dividerRight;

    std::unique_ptr<GuestTipWatcher> guestTipWatcher;
    std::function<bool()> socialLoginCancel;
    bool showGuestTip = false;
    juce::String title { "Login" };
    int lastLoginState = -1;
    juce::int64 spinnerTicks = 0;
    // A refresh-token login that cannot start yet is tried again a second later; the message
    // thread never waits for it.
    juce::uint32 refreshRetryAfterMs = 0;
};
