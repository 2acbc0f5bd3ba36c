/*
 * Draws the round record button and runs the panel around it by polling. A timer tick reads the
 * matcher's state first and, only while that is idle, the recorder's; from these it picks the
 * button's label and the animation, or asks the main window for another panel. A click sends the
 * recorder a command and speeds up the timer, and leaves the label to the next tick. Since
 * setAnimationMode also sets the timer's rate when the mode changes, the animation shown decides
 * how soon the next poll comes.
 */
#include "RecordingView.h"

#include "matching/QlsInstance.h"
#include "ui/look/QlsColourScheme.h"
#include "ui/look/QlsFonts.h"

QlsRecordButton::QlsRecordButton (QlsColourScheme& s)
    : juce::Button ("record-button"),
      scheme (s)
{
    setTitle ("Record and match");
    // setButtonState returns early for the state the button starts in, so the first description
    // has to be set here.
    setDescription (labelFor (buttonState));
}

void QlsRecordButton::setButtonState (int newState)
{
    // Polls repeat the same state tick after tick; only a change goes further.
    if (buttonState == newState)
        return;

    buttonState = newState;
    setDescription (labelFor (newState));
    repaint();
}

juce::String QlsRecordButton::labelFor (int state)
{
    switch (state)
    {
        case ready:
            return "Match";
        case waiting:
            return "Waiting";
        case listening:
            return "Listening";
        case matching:
            return "Matching";
        default:
            return {};
    }
}

// The highlighted and down flags are ignored: the look depends on the state alone, with one pair
// of colours for ready and another shared by the other three states.
void QlsRecordButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto isReady = buttonState == ready;

    g.setColour (scheme[isReady ? 55 : 57]);
    g.fillEllipse (bounds);

    g.setColour (scheme[isReady ? 56 : 58]);
    g.setFont (qls::makeFont (qls::bold, 32.0f));
    g.drawText (labelFor (buttonState), getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
RecordingView::RecordingView (QlsInstance& c, QlsColourScheme& s)
    : qls::View (c, s),
      QlsShowingTimer (static_cast<juce::Component&> (*this)),
      recordButton (s)
{
    setName ("RecordingView");
    setTitle ("Recording");

    // timerCallback tells new results from old ones by this snapshot, so it must be taken before
    // the first poll below. With the defaults, results already there would bring up the matches at
    // once.
    auto& matcher = c.matcher();
    resultsAtStart = matcher.getState() == MatchState::resultsReady;
    requestAtStart = matcher.getCurrentRequest();

    playbackText.setName ("PlaybackText");
    playbackText.setText ("Please playback audio.", juce::dontSendNotification);
    playbackText.setFont (qls::makeFont (qls::bold, 32.0f));
    playbackText.setJustificationType (juce::Justification::centred);
    // The listener added next hears of later changes only, so the first colour is set by a direct
    // call.
    colourSchemeChanged();
    scheme.addListener (this);

    addAndMakeVisible (recordButton);
    addAndMakeVisible (playbackText);
    recordButton.addListener (this);

    timerCallback();

    // The first poll starts no timer when the animation stays still (armed, or ready with the
    // matcher idle); the panel polls anyway, or one built while the recorder waits for the host
    // would show "Waiting" for ever.
    if (! isTimerRunning())
        startTimerHz (stillPollHz);
}

RecordingView::~RecordingView()
{
    stopTimer();
    // The scheme belongs to the editor and outlives the panel, so it must not keep a pointer to
    // it.
    scheme.removeListener (this);
    recordButton.removeListener (this);
}

void RecordingView::colourSchemeChanged()
{
    playbackText.setColour (juce::Label::textColourId, scheme[32].withAlpha ((juce::uint8) 0xE6));
}

void RecordingView::resized()
{
    const auto w = getWidth(), h = getHeight();
    // The ring's 10 pixel stroke straddles its edge and fills the 190 pixel square exactly up to
    // the button. In a width of 400, x is 105: the stroke covers 105 to 115 and the button starts
    // at 115.
    const auto x = (w - 190) / 2, y = (h - 190) / 2;

    ringRect = { (float) (x + 5), (float) (y + 5), 180.0f, 180.0f };
    recordButton.setBounds (x + 10, y + 10, 170, 170);

    // The text strip ends 65 pixels above the bottom and is up to 28 high. A height of 400 puts it
    // at 307 to 335; a height of 80 leaves only 0 to 15, and below 65 it is empty.
    const auto c = h < 65 ? 0 : h - 65;
    const auto d = juce::jmin (c, 28);
    labelRect = { 2, c - d, w - 4, d };
    playbackText.setBounds (labelRect);
}

void RecordingView::buttonClicked (juce::Button*)
{
    // 41 ms is about 24 polls a second, so the effect of the click shows at once and not up to 250
    // ms later. A tick in the armed state leaves the animation mode alone, so this rate lasts
    // through the wait.
    startTimer (41);

    auto& recorder = context.recorder();
    // The recorder's state at this moment decides, not the button's label, which can be a tick
    // behind.
    switch (recorder.getState())
    {
        case RecorderState::ready:
            if (context.matcher().getState() == MatchState::matching)
                juce::Logger::writeToLog ("QlsRecorder::waitForInput() called whilst matching still underway");
            else
                recorder.waitForInput();
            break;

        case RecorderState::armed:
        case RecorderState::recording:
            recorder.cancelCapture();
            break;

        case RecorderState::idle:
        case RecorderState::stopping:
        case RecorderState::finished:
            break;
    }
}

void RecordingView::timerCallback()
{
    // Hidden first, so that the armed state is the only one that shows it, whichever branch runs.
    playbackText.setVisible (false);

    switch (context.matcher().getState())
    {
        case MatchState::idle:
            switch (context.recorder().getState())
            {
                case RecorderState::ready:
                    recordButton.setButtonState (QlsRecordButton::ready);
                    setAnimationMode (still);
                    break;
                case RecorderState::armed:
                    recordButton.setButtonState (QlsRecordButton::waiting);
                    playbackText.setVisible (true);
                    break;
                case RecorderState::recording:
                    recordButton.setButtonState (QlsRecordButton::listening);
                    setAnimationMode (progress);
                    break;
                // The button keeps its last label here until the matcher leaves idle or the
                // recorder is ready again.
                case RecorderState::stopping:
                case RecorderState::finished:
                    setAnimationMode (still);
                    break;
                case RecorderState::idle:
                    break;
            }
            break;

        case MatchState::matching:
            recordButton.setButtonState (QlsRecordButton::matching);
            sawMatching = true;
            setAnimationMode (spinner);
            break;

        case MatchState::resultsReady:
            // Opened over the results of request 7, the panel offers "Match" while the number
            // stays 7 and no tick has seen matching. A different number is enough to switch, even
            // when the whole match fell between two ticks.
            if (sawMatching || ! resultsAtStart || context.matcher().getCurrentRequest() != requestAtStart)
            {
                context.uiAccess().setPanelMode (qls::PanelMode::matches);
            }
            else
            {
                recordButton.setButtonState (QlsRecordButton::ready);
                setAnimationMode (still);
            }
            break;

        case MatchState::failed:
            // Nothing is compared with the start here: a failure already present when the panel is
            // built switches panels at the first poll.
            context.uiAccess().setPanelMode (context.userControl().isLoggedIn() ? qls::PanelMode::matchIssue : qls::PanelMode::login);
            break;
    }
}

// Called on ticks and not just on changes: a call in spinner mode moves the arc one step, so the
// speed of the spin follows the timer's rate.
void RecordingView::setAnimationMode (int mode)
{
    if (mode != animationMode)
    {
        animationMode = mode;
        arcStart = arcEnd = 0.0f;
        repaint();
        if (mode == progress || mode == spinner)
            startTimerHz (animationHz);
        else
            startTimerHz (stillPollHz);
    }

    constexpr auto twoPi = juce::MathConstants<float>::twoPi;

    if (mode == spinner)
    {
        const auto s = arcStart, e = arcEnd;
        arcStart = s + 0.09f;
        // The end gains 0.10 on the start per tick, so the arc grows. Once it is longer than a
        // full turn the end drops back two turns, which leaves almost a full turn the other way;
        // the same steps then shrink the arc to nothing before it grows again.
        arcEnd = (s + twoPi < e ? e - 2.0f * twoPi : e) + 0.19f;
        // Both angles drop by a turn together, which keeps them small without changing the arc's
        // length.
        if (arcStart > twoPi && arcEnd > twoPi)
        {
            arcStart -= twoPi;
            arcEnd -= twoPi;
        }
    }
    else if (mode == progress)
    {
        auto& capture = context.capture();
        const auto captured = capture.getCaptureProgress();
        arcStart = 0.0f;
        arcEnd = twoPi * captured;
        // Each tick shows the highest level since the last one: taking a level clears it.
        for (int band = 0; band < 3; ++band)
            bandLevels[(size_t) band] = capture.takeBandLevel (band);
        // The limit is about 0.004, or -48 dB of full scale. It counts only after a quarter of the
        // capture, so that a late entry raises no warning at the start.
        silenceWarning = captured >= 0.25f && capture.getCapturePeak() < std::pow (10.0f, -2.4f);
    }

    repaint();
}

void RecordingView::paint (juce::Graphics& g)
{
    g.setColour (scheme[52]);
    g.drawEllipse (ringRect, 10.0f);

    if (animationMode == progress || animationMode == spinner)
    {
        juce::Path arc;
        arc.addCentredArc (ringRect.getCentreX(), ringRect.getCentreY(), ringRect.getWidth() / 2.0f, ringRect.getHeight() / 2.0f, 0.0f, arcStart, arcEnd, true);
        g.setColour (scheme[53]);
        g.strokePath (arc, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (animationMode == progress)
    {
        g.setColour (scheme[54]);
        for (const auto level : bandLevels)
        {
            // Silence gives a disc as wide as the ring, 180; a level of 0.5 gives 280. The button
            // is a child component and so is painted over the middle of the discs.
            const auto diameter = 180.0f + 200.0f * level;
            g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (ringRect.getCentre()));
        }

        if (silenceWarning)
        {
            g.setColour (scheme[32].withAlpha ((juce::uint8) 0xE6));
            g.setFont (qls::makeFont (qls::bold, 32.0f));
            g.drawText ("No audio detected...", labelRect, juce::Justification::centred, false);
        }
    }
}
