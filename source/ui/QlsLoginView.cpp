/*
 * Runs the login panel: the e-mail and password form, the Google and Facebook logins, guest use
 * and the links around them. Clicks start a login through the user control and switch the child
 * components at once. A timer then polls the login state and takes the next step: it tries a
 * stored refresh token, shows the form, turns the spinner or moves on to the recording panel. What
 * paint draws follows the state the last tick stored, so the spinner appears with the first tick
 * after a click.
 */
#include "QlsLoginView.h"

#include "account/QlsGuestAccount.h"
#include "core/QlsBrowser.h"
#include "matching/QlsInstance.h"
#include "ui/QlsMainUI.h"
#include "ui/look/QlsAssets.h"
#include "ui/look/QlsFonts.h"

// Passes the pointer's coming and going on to two callbacks, either of which may be empty.
GuestTipWatcher::GuestTipWatcher (std::function<void()> onEnter, std::function<void()> onExit)
    : enter (std::move (onEnter)),
      exit (std::move (onExit))
{
}

void GuestTipWatcher::mouseEnter (const juce::MouseEvent&)
{
    if (enter)
        enter();
}

void GuestTipWatcher::mouseExit (const juce::MouseEvent&)
{
    if (exit)
        exit();
}

//==============================================================================
QlsLoginView::QlsLoginView (QlsInstance& c, QlsColourScheme& s)
    : qls::View (c, s),
      QlsShowingTimer (static_cast<juce::Component&> (*this)),
      emailField (s, qls::assets::text ("login-email.svg"), "EMAIL ADDRESS"),
      passwordField (s, qls::assets::text ("login-password.svg"), "PASSWORD"),
      loginButton (s, "Login"),
      googleButton ("Google Login", s, qls::assets::text ("login-google.svg")),
      facebookButton ("Facebook Login", s, qls::assets::text ("login-facebook.svg")),
      guestButton ("guestMode", s),
      settingsLink ("settingsAccess", s),
      forgotPasswordLink ("forgotPassword", s),
      createUserLink ("createUser", s),
      cancelLink ("cancelLogin", s)
{
    setName ("QlsLoginView");
    setTitle ("Login");

    passwordField.getEditor().setPasswordCharacter ((juce::juce_wchar) '*');
    emailField.getEditor().setTitle ("E-mail address");
    passwordField.getEditor().setTitle ("Password");
    googleButton.setTitle ("Log in with Google");
    facebookButton.setTitle ("Log in with Facebook");

    const auto link = [] (QlsTextButton& b, const juce::String& text, float size, int justification)
    {
        b.setText (text);
        b.setFontSize (size);
        b.setJustification (justification);
    };
    link (guestButton, "Use as Guest", 25.0f, juce::Justification::centred);
    link (settingsLink, "Settings", 15.0f, juce::Justification::centred);
    // Flush with the fields' right edge, as "Create New User" is with their left.
    link (forgotPasswordLink, "Forgot Password", 16.0f, juce::Justification::centredRight);
    link (createUserLink, "Create New User", 16.0f, juce::Justification::centredLeft);
    link (cancelLink, "Cancel Login", 18.0f, juce::Justification::centred);

    // updateVisibility goes through the children of this view, so a control added here is hidden
    // and shown with the form without further code.
    for (juce::Component* child : std::initializer_list<juce::Component*> { &emailField, &passwordField, &loginButton, &googleButton, &facebookButton, &guestButton, &settingsLink, &forgotPasswordLink, &createUserLink, &cancelLink })
        addAndMakeVisible (child);

    // These five report to buttonClicked; the other three links carry their own onClick.
    for (juce::Button* b : std::initializer_list<juce::Button*> { &loginButton, &googleButton, &facebookButton, &guestButton, &settingsLink })
        b->addListener (this);

    emailField.getEditor().addListener (this);
    passwordField.getEditor().addListener (this);
    // Return in the password field takes the same path as a click on Login, including the check
    // for empty fields.
    passwordField.getEditor().onReturnKey = [this]
    { loginButton.triggerClick(); };

    createUserLink.onClick = [this]
    { openPage ("register", "Could not open register new user page in default browser."); };
    forgotPasswordLink.onClick = [this]
    { openPage ("forgot_password", "Could not open forgot password page in default browser."); };
    // The function stays set after the call; timerCallback drops it once the state is logged out
    // or logged in.
    cancelLink.onClick = [this]
    {
        if (socialLoginCancel)
            socialLoginCancel();
    };

    updateVisibility (context.userControl().getLoginState());
    startTimer (250);
}

QlsLoginView::~QlsLoginView()
{
    stopTimer();
    for (juce::Button* b : std::initializer_list<juce::Button*> { &loginButton, &googleButton, &facebookButton, &guestButton, &settingsLink })
        b->removeListener (this);
    emailField.getEditor().removeListener (this);
    passwordField.getEditor().removeListener (this);

    // The button keeps only a raw pointer to the watcher, so the watcher is taken off its
    // listeners before it is deleted.
    if (guestTipWatcher != nullptr)
        guestButton.removeMouseListener (guestTipWatcher.get());
    guestTipWatcher.reset();

    // Dropped, not called: leaving the panel does not cancel a social login.
    socialLoginCancel = nullptr;
}

void QlsLoginView::openPage (const juce::String& path, const juce::String& failureLine)
{
    if (! qls::openInBrowser (context.api().webPageUrl (path)))
        juce::Logger::writeToLog (failureLine);
}

//==============================================================================
void QlsLoginView::resized()
{
    const auto W = getWidth(), H = getHeight();

    const auto c0 = (W - 200) / 2;
    const auto c1 = ((H < 80 ? H : H - 80) - 330) / 2;
    // Circle and text rectangle share one centre. At 414 by 736, c0 is 107 and c1 is (656 - 330) /
    // 2 = 163, which puts both centres at (207, 328).
    spinnerCircle = { (float) (c0 + 5), (float) (c1 + 70), 190.0f, 190.0f };
    loggingInRect = { c0 + 15, c1 + 80, 170, 170 };
    cancelLink.setBounds (c0, c1 + 270, 200, 20);

    settingsLink.setBounds (0, H - 40, juce::jmin (W, 100), 32);

    // The form and "Use as Guest" under it make one block, centred above the settings link;
    // the guest tip opens below the guest button, where nothing else is.
    constexpr int formHeight = 342, guestGap = 36, guestHeight = 24, tipHeight = 76;
    const auto x0 = (W - 258) / 2;
    // At a height of 736 this is (696 - 402) / 2 = 147, so the guest button starts at 525 and its
    // tip at 557. In a low panel the form starts at 0 rather than above the top edge. formHeight
    // has to match the lowest row below, the provider buttons, which end at 302 + 40 = 342.
    const auto y0 = juce::jmax (0, (H - 40 - (formHeight + guestGap + guestHeight)) / 2);
    guestButton.setBounds ((W - 150) / 2, y0 + formHeight + guestGap, 150, guestHeight);
    guestTipRect = { (W - 312) / 2, guestButton.getBottom() + 8, 312, tipHeight };
    guestTipTextRect = guestTipRect.reduced (16, 12);

    titleRect = { x0, y0, 258, 29 };
    emailField.setBounds (x0, y0 + 61, 258, 40);
    passwordField.setBounds (x0, y0 + 117, 258, 40);
    // The two links split the field width between them: 120 + 138 = 258.
    createUserLink.setBounds (x0, y0 + 176, 120, 14);
    forgotPasswordLink.setBounds (x0 + 120, y0 + 176, 138, 14);
    loginButton.setBounds (x0, y0 + 206, 258, 40);
    dividerLeft = { x0, y0 + 278, 104, 1 };
    dividerRight = { x0 + 154, y0 + 278, 104, 1 };
    orRect = { x0 + 119, y0 + 270, 19, 17 };
    // The two 40 wide buttons and the gap of 16 take 96, which leaves 81 on either side of the
    // 258.
    googleButton.setBounds (x0 + 81, y0 + 302, 40, 40);
    facebookButton.setBounds (x0 + 137, y0 + 302, 40, 40);

    // Layout runs again on every resize, but the watcher is made and registered only the first
    // time.
    if (guestTipWatcher == nullptr)
    {
        guestTipWatcher = std::make_unique<GuestTipWatcher> ([this]
            {
                showGuestTip = true;
                repaint(); },
            [this]
            {
                showGuestTip = false;
                repaint(); });
        guestButton.addMouseListener (guestTipWatcher.get(), false);
    }
}

void QlsLoginView::paint (juce::Graphics& g)
{
    if (lastLoginState == QlsUserControl::loggingIn || lastLoginState == QlsUserControl::socialLoginRunning)
    {
        g.setColour (scheme[34]);
        g.setFont (qls::makeFont (qls::bold, 32.0f));
        g.drawText ("Logging in", loggingInRect, juce::Justification::centred, false);

        g.setColour (scheme[52]);
        g.drawEllipse (spinnerCircle, 10.0f);

        // A tick adds 0.1 radians, so a turn takes about 63 ticks, some 2.6 seconds at 41 ms each.
        // The two sines are a quarter period apart, which makes the arc breathe between about 1.65
        // and 2.35 radians as it turns; at tick 0 it runs from 0 to 2.25.
        const auto t = (float) spinnerTicks / 10.0f;
        const auto start = t + 0.25f * std::sin (4.0f * t);
        const auto end = t + 0.25f * std::sin (4.0f * t + juce::MathConstants<float>::halfPi) + 2.0f;
        juce::Path arc;
        arc.addCentredArc (spinnerCircle.getCentreX(), spinnerCircle.getCentreY(), spinnerCircle.getWidth() / 2.0f, spinnerCircle.getHeight() / 2.0f, 0.0f, start, end, true);
        g.setColour (scheme[53]);
        g.strokePath (arc, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        // The title, divider and guest tip belong to the form, whose controls are hidden during a
        // login.
        return;
    }

    g.setColour (scheme[34]);
    g.setFont (qls::makeFont (qls::bold, 30.0f));
    g.drawText (title, titleRect, juce::Justification::centred, false);

    g.setColour (scheme[39]);
    g.fillRect (dividerLeft);
    g.fillRect (dividerRight);

    g.setColour (scheme[32]);
    g.setFont (qls::makeFont (qls::regular, 16.0f));
    g.drawText ("OR", orRect, juce::Justification::centred, false);

    if (showGuestTip)
    {
        g.setColour (scheme[36]);
        g.fillRoundedRectangle (guestTipRect.toFloat(), 4.0f);
        g.setColour (scheme[32]);
        g.drawFittedText (guestTipText, guestTipTextRect, juce::Justification::centred, 3);
    }
}

//==============================================================================
void QlsLoginView::buttonClicked (juce::Button* button)
{
    auto& control = context.userControl();

    if (button == &loginButton)
    {
        const auto email = emailField.getText();
        const auto password = passwordField.getText();

        // Both fields are checked before the return below, so one click marks both when both are
        // empty.
        for (auto* field : { &emailField, &passwordField })
        {
            if (field->getText().isEmpty())
            {
                field->tintIcon (scheme.graphic (82));
                field->setMissing (field == &emailField ? "Enter your e-mail address" : "Enter your password");
            }
        }

        if (email.isEmpty() || password.isEmpty())
            return;

        control.beginLoginWithNewCredentials (email, password, false);
        // Hides the form right away if the state has changed, instead of leaving it clickable
        // until the next tick.
        updateVisibility (control.getLoginState());
    }
    else if (button == &guestButton)
    {
        juce::Logger::writeToLog ("Begin guest login");
        const auto guest = qls::GuestAccount::fromSettings (context.settings());
        // The cache is cleared before the guest login begins; timerCallback takes its refresh
        // token and user name from this same cache.
        context.credentialCache().clearCredentials();
        control.beginLoginWithNewCredentials (guest.user, guest.password, true);
        updateVisibility (control.getLoginState());
    }
    else if (button == &settingsLink)
    {
        context.uiAccess().setPanelMode (qls::PanelMode::settings);
    }
    else if (button == &googleButton)
    {
        startSocialLogin (qls::LoginProvider::google);
    }
    else if (button == &facebookButton)
    {
        startSocialLogin (qls::LoginProvider::facebook);
    }
}

void QlsLoginView::startSocialLogin (qls::LoginProvider provider)
{
    // A second provider replaces the first login rather than running beside it.
    if (socialLoginCancel)
        socialLoginCancel();

    // The returned function is what "Cancel Login" calls, and what a later call of this method
    // uses to end this login first.
    socialLoginCancel = context.userControl().beginSocialLogin (provider);
    updateVisibility (context.userControl().getLoginState());
}

void QlsLoginView::timerCallback()
{
    auto& control = context.userControl();
    int state = 0;
    {
        // The lock covers only the read. The switch works on the copy, so the lock is not held
        // while a login starts or the panel changes.
        const juce::ScopedLock sl (control.getLock());
        state = control.getLoginState();
    }

    switch (state)
    {
        case QlsUserControl::undecided:
        {
            const auto now = juce::Time::getMillisecondCounter();
            // After a refused attempt the ticks of the next second end here: refused at 5000, the
            // next try comes with the first tick at 6000 or later.
            if (now < refreshRetryAfterMs)
                break;

            const auto token = context.credentialCache().getRefreshToken();
            if (token.isNotEmpty())
            {
                // A false result means the login could not start yet. The state is left as it is
                // and the token is tried again later.
                if (! control.beginLoginWithRefreshToken ({ token, context.credentialCache().getUsername() }))
                {
                    juce::Logger::writeToLog ("beginLoginWithRefreshToken could not proceed waiting...");
                    refreshRetryAfterMs = now + 1000;
                }
            }
            else
            {
                const juce::ScopedLock sl (control.getLock());
                // The state may have changed since it was read above, so it is looked at again
                // under the lock; only a state that is still undecided becomes logged out, and a
                // login begun meanwhile is not overwritten.
                if (control.getLoginState() == QlsUserControl::undecided)
                    control.setLoginState (QlsUserControl::loggedOut);
                // Nobody to log in: the form shows now rather than a tick later.
                state = control.getLoginState();
            }
            break;
        }

        case QlsUserControl::loggedOut:
            startTimer (250);
            // The login is over, so there is nothing left to cancel; this also keeps a later
            // social login from calling the old function.
            socialLoginCancel = nullptr;
            break;

        case QlsUserControl::loggingIn:
        case QlsUserControl::socialLoginRunning:
            // The shorter interval gives the spinner about 24 steps a second; the logged-out and
            // logged-in cases go back to 250 ms.
            startTimer (41);
            ++spinnerTicks;
            break;

        case QlsUserControl::loggedIn:
            startTimer (250);
            socialLoginCancel = nullptr;
            if (auto* main = findParentComponentOfClass<QlsMainUI>())
                main->setPanelMode (qls::PanelMode::recording); // deletes this view
            else
                context.uiAccess().setPanelMode (qls::PanelMode::recording);
            // Returning here is essential: the view may already be deleted, and the lines after
            // the switch use its members.
            return;

        default:
            break;
    }

    updateVisibility (state);
    lastLoginState = state;
    repaint();
}

void QlsLoginView::updateVisibility (int state)
{
    const auto showForm = state == QlsUserControl::loggedOut;

    // The form shows only when logged out. While the state is undecided all children stay hidden,
    // so the form does not flash up before a stored token has been tried.
    for (auto* child : getChildren())
        child->setVisible (showForm);

    // Must follow the loop, which also sets this link. It shows for a social login only; a login
    // with credentials offers no cancelling.
    cancelLink.setVisible (state == QlsUserControl::socialLoginRunning);

    if (state == QlsUserControl::loggedIn)
        context.uiAccess().setPanelMode (qls::PanelMode::recording);
}
