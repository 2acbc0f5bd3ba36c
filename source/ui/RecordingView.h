#pragma once

#include "ui/QlsView.h"
#include "ui/look/QlsColourScheme.h"
#include "ui/widgets/QlsShowingTimer.h"

//==============================================================================
/** The big round button of the recording panel: "Match", "Waiting", "Listening" or "Matching".
    Message thread. */
class QlsRecordButton : public juce::Button
{
public:
    enum State
    {
        ready = 1,
        waiting = 2,
        listening = 3,
        matching = 4
    };

    explicit QlsRecordButton (QlsColourScheme& scheme);

    /** Changes the state; a change repaints. */
    void setButtonState (int newState);
    int getButtonState() const noexcept { return buttonState; }

    /** The label of a state; empty outside 1 … 4. */
    static juce::String labelFor (int state);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    int buttonState = ready;
    QlsColourScheme& scheme;
};

//==============================================================================
/** The recording panel: arms a capture of the host's audio on the next bar line, shows its
    progress and three band levels, spins while the service matches and hands over to the results
    or the issue panel. It polls the recorder, the matcher and the capture meters on its timer and
    never blocks. It polls in every state, from the moment it is built, so that a panel opened
    while a capture waits or runs, or while the service matches, still moves on to the results;
    it pauses while the editor is hidden. Message thread.
*/
class RecordingView : public qls::View, private juce::Button::Listener, private QlsShowingTimer, private QlsColourScheme::Listener
{
public:
    enum AnimationMode
    {
        still = 0,
        progress = 1,
        spinner = 2
    };

    static constexpr int stillPollHz = 4, animationHz = 24;

    RecordingView (QlsInstance&, QlsColourScheme&);
    ~RecordingView() override;

    int getHeaderStyle() const override { return 1; }
    bool showsMenu() const override { return true; }
    bool showsUserButton() const override { return true; }

    int getAnimationMode() const noexcept { return animationMode; }
    bool isShowingSilenceWarning() const noexcept { return silenceWarning; }
    float getArcEnd() const noexcept { return arcEnd; }
    QlsRecordButton& getRecordButton() noexcept { return recordButton; }

    /** One poll, as the timer takes it (tests step it by hand). */
    void poll() { timerCallback(); }

    /** The interval the panel asks to be polled at (ms); 0 when it asks for none. */
    int getPollInterval() const noexcept { return getTimerInterval(); }
    bool isPollPausedWhileHidden() const noexcept { return isPausedWhileHidden(); }

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    void buttonClicked (juce::Button*) override;
    void timerCallback() override;
    void setAnimationMode (int mode);
    void colourSchemeChanged() override;

    QlsRecordButton recordButton;
    juce::Label playbackText;
    juce::Rectangle<int> labelRect;
    juce::Rectangle<float> ringRect;
    int animationMode = still;
    float arcStart = 0.0f, arcEnd = 0.0f;
    std::array<float, 3> bandLevels {};
    bool silenceWarning = false;
    bool sawMatching = false;
    // Results already shown when the panel opened stay behind it; any later ones (a capture or a
    // re-send matched between two ticks of the slow timer included) bring the matches up.
    bool resultsAtStart = false;
    juce::uint64 requestAtStart = 0;
};
