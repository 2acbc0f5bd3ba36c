#pragma once

#include "core/QlsNotificationData.h"
#include "service/QlsServiceRecords.h"
#include "ui/widgets/QlsImageComponentBase.h"

#include <functional>

class QlsInstance;
class QuilloraApi;

//==============================================================================
/** A button of the banner: the notice's web page or "DISMISS". Its component name is the text
    followed by " btn". Message thread. */
class NotificationButton : public juce::Button
{
public:
    NotificationButton (QlsColourScheme& scheme, const juce::String& text, bool isAction);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme& scheme;
    bool isAction;
    juce::String text;
};

//==============================================================================
/** The banner across the top of the editor that shows one notice: an icon, the message and up to
    two buttons. The main window decides when it shows and fades it. Message thread.
*/
class QlsNotification : public juce::Component
{
public:
    QlsNotification (QlsInstance& context, QlsColourScheme& scheme, const qls::NotificationData& notice, std::function<void()> onClose);
    ~QlsNotification() override;

    const qls::NotificationData& getNotice() const noexcept { return notice; }
    bool hasVisibleButton() const noexcept { return anyButtonVisible; }
    juce::Rectangle<int> getTextRect() const noexcept { return textRect; }
    juce::Rectangle<float> getIconRect() const noexcept { return iconRect; }

    /** The address an action opens: a bare path names a page of the web front end; an address
        with any scheme but http or https gives an empty string (it is never opened). Any thread. */
    static juce::String resolveActionUrl (const QuilloraApi& api, const juce::String& actionUrl);

    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    void openAction();

    QlsInstance& context;
    QlsColourScheme& scheme;
    QlsImageComponentBase icon;
    qls::NotificationData notice;
    std::function<void()> onClose;
    bool anyButtonVisible = false;
    juce::Rectangle<int> textRect;
    juce::Rectangle<float> iconRect;
    NotificationButton actionButton, dismissButton;

    JUCE_DECLARE_NON_COPYABLE (QlsNotification)
};
