#pragma once

#include "core/QlsUiPlayState.h"
#include "core/RateLimitedCallback.h"
#include "service/QlsAsync.h"
#include "ui/look/QlsColourScheme.h"
#include "ui/results/ResultRowButtons.h"
#include "ui/widgets/QlsShowingTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class QlsInstance;
class ResultsLBM;
class TransposePopupMenu;
struct QlsMatch;

//==============================================================================
/** One loop of a results list: title, tempo, key and transposition, its waveform, and the play,
    drag-out, buy, favourite and transpose controls. Service calls run on the job pool; their
    completions come back on the message thread and do nothing once the row is gone. Message
    thread.
*/
class ResultRowComponent : public juce::Component, private juce::Button::Listener, private QlsShowingTimer
{
public:
    ResultRowComponent (QlsInstance& context, ResultsLBM& model, QlsColourScheme& scheme, QlsMatch* match, int rowIndex);
    ~ResultRowComponent() override;

    /** Points a reused row at another match of the same model. */
    void setMatch (QlsMatch* newMatch, int newRowIndex);

    /** Shows the play state and the match's flags (purchase, owned, favourite) and picks up its
        waveform. */
    void updateRow (qls::UiPlayState playState);

    /** Shows a play state on the play button, with its animation while loading, and repaints. */
    void setPlayState (qls::UiPlayState playState);
    qls::UiPlayState getPlayState() const noexcept;

    /** Lets go of a drag-out preparation still under way. */
    void cancelDrag();

    /** Asks for the drag-out file (QlsSpeculativeDragOut::prepareForDrag); the host's file drag
        starts when it is ready, at once when it was made ahead. */
    void beginDragOut();

    /** The transpose pop-up's choice: the initial shift when reset, else shift. */
    void applyTransposition (bool reset, double shift);

    const ResultsLBM& getModel() const noexcept { return model; }
    QlsMatch* getMatch() const noexcept { return match; }
    int getRowIndex() const noexcept { return rowIndex; }
    bool isPreparingDrag() const noexcept { return dragTicket != 0; }
    /** How many host drags this row has started with a drag-out file. */
    int getDragsStarted() const noexcept { return dragsStarted; }
    TransposePopupMenu* getTransposePopup() const noexcept { return popup.get(); }
    const juce::String& getTempoLabel() const noexcept { return tempoLabel; }
    const juce::String& getTranspositionLabel() const noexcept { return transpositionLabel; }
    float getPlayProgress() const noexcept { return playProgress; }

    /** Deletes the transpose pop-up; its modal callback calls this. */
    void deletePopup();

    //==============================================================================
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** Labels of the tempo and the transposition, as rows show them. */
    static juce::String tempoLabelFor (const QlsMatch& match);
    static juce::String transpositionLabelFor (const QlsMatch& match);

    /** What a screen reader says for the row: "Rusty River Bass, 121 bpm, C minor", then the
        transposition, ownership and favourite flag where they apply. */
    static juce::String spokenName (const QlsMatch& match);

    /** The key as words: "C minor", "F sharp major", "B flat minor"; the text as given when it
        is not a key, empty when there is none. */
    static juce::String spokenKey (const juce::String& key);

    /** Return on the list's selected row: as a click on its play button. */
    void togglePlay();

    /** "D / Bm" for pitch 1 (C), major, +2: the major key n semitones up and its relative minor;
        empty for pitch 0. Pitches 1 (C) to 12 (B), always sharps. */
    static juce::String transposedKeyName (int pitch, bool minor, int semitones);

private:
    void buttonClicked (juce::Button*) override;
    void timerCallback() override;
    void playClicked();
    void buyClicked();
    void favouriteClicked();
    void pitchClicked();
    void showBuyState();
    void nameControls();
    void notify (const juce::String& message, int kind, const juce::String& actionText = {}, const juce::String& actionUrl = {});

    QlsInstance& context;
    ResultsLBM& model;
    QlsColourScheme& scheme;
    QlsMatch* match = nullptr;
    int rowIndex = -1;
    juce::String tempoLabel, transpositionLabel;
    std::unique_ptr<TransposePopupMenu> popup;
    juce::uint64 dragTicket = 0; // while the drag waits for its file
    int dragsStarted = 0;
    float playProgress = 0.0f;

    QlsPlayButton playButton;
    DragButton dragButton;
    BuyButton buyButton;
    FavoriteButton favouriteButton;
    MatchRowPitchMenu pitchButton;

    juce::Image waveform; // shares the match's graph image once it is ready

    /** The waveform in one colour at one pixel scale, made when one of them changes: stretching
        the graph as an alpha mask costs about 2 ms per paint in the software renderer, a blit of
        the finished image a few microseconds. */
    struct TintedWaveform
    {
        juce::Image source;
        juce::Colour colour;
        float scale = 0.0f;
        juce::Image image;
    };

    const juce::Image& tinted (TintedWaveform& cache, juce::Colour colour, float scale) const;
    std::function<void (float)> progressCallback();

    mutable TintedWaveform idleWaveform, playedWaveform;
    RateLimitedCallback rateLimitedRedraw { [this]
        { repaint(); },
        20 };
    juce::Font titleFont, labelFont, overlayTitleFont, overlayTextFont;
    juce::Rectangle<int> rowArea, waveformArea, separatorArea, titleArea, tempoArea, transpositionArea, preparingArea, holdArea;
    juce::Rectangle<float> hoverLine;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ResultRowComponent)
    JUCE_DECLARE_NON_COPYABLE (ResultRowComponent)
};
