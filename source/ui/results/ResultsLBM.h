#pragma once

#include "core/QlsUiPlayState.h"
#include "matching/QlsPreviewPrefetch.h"
#include "service/QlsMatchData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class QlsInstance;
class QlsColourScheme;
class ResultsView;
class ResultRowComponent;

//==============================================================================
/** The list model of a results panel: one ResultRowComponent per visible row over one shared
    QlsMatchData, and the go-between of the rows and the preview playback. A model is replaced,
    never updated: each result set or page gets its own, holding its own reference to the data, so
    rows and playback callbacks keep working while the matcher or the paged list moves on.

    Which row asked for the preview and what it shows live here, because the list box deletes and
    reuses row components as they scroll out of and into view. Message thread.
*/
class ResultsLBM : public juce::ListBoxModel
{
public:
    /** Starts fetching the loops of the first rows into the sample store, so that their previews
        start without a download (QlsPreviewPrefetch). */
    ResultsLBM (QlsInstance& context, ResultsView& owner, std::shared_ptr<QlsMatchData> data);

    /** The list changes: the files being made ahead for it, and its loops being fetched, are no
        longer wanted. */
    ~ResultsLBM() override;

    //==============================================================================
    int getNumRows() override;
    void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;

    /** The row as a screen reader names it (ResultRowComponent::spokenName). */
    juce::String getNameForRow (int row) override;

    /** Return on the selected row plays it or stops it, as its play button does. */
    void returnKeyPressed (int row) override;

    //==============================================================================
    /** Starts the preview of a row's loop at the host's tempo (or a multiple, with
        "autoMultiplyBpm") and transposed as the row shows; a row outside the data stops the
        preview. The row that asked before is told stopped. Once the preview plays (the loop is
        in the sample store by then, and its own stretch is done) the loop's drag-out file is
        made ahead. */
    void requestPlayback (int row, std::function<void (float)> progressCallback);

    /** Has the loop's drag-out file made ahead of a drag, at the host's tempo and the match's
        shift, when the user may drag it (QlsSpeculativeDragOut::prepareAhead). The preview of a
        row asks once it plays; a purchase once it is through (by loop id: the first entry of
        the loop in this list). */
    void prepareDragOutAhead (const QlsMatch& match);
    void prepareDragOutAhead (const juce::String& loopId);

    /** The match of a row, or null outside the data. */
    QlsMatch* getMatch (int row) const;

    int getPlayingRow() const noexcept { return playingRow; }
    void setPlayingRow (int row) noexcept { playingRow = row; }
    qls::UiPlayState getPlayState() const noexcept { return playState; }

    /** The visible row component of a row, or null. */
    ResultRowComponent* getRowComponent (int row) const;

    QlsInstance& getContext() noexcept { return context; }
    ResultsView& getView() noexcept { return view; }
    QlsColourScheme& getScheme() noexcept;
    const std::shared_ptr<QlsMatchData>& getData() const noexcept { return data; }

    /** How many row components this model has made; reuse keeps it at about a screenful. */
    int getNumRowsCreated() const noexcept { return rowsCreated; }

private:
    QlsInstance& context;
    ResultsView& view;
    std::shared_ptr<QlsMatchData> data;
    int playingRow = -1;
    qls::UiPlayState playState = qls::UiPlayState::stopped;
    int rowsCreated = 0;
    juce::uint64 lastRequest = 0; // tells a superseded request's state callback from the current one
    std::unique_ptr<QlsPreviewPrefetch> prefetch;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ResultsLBM)
    JUCE_DECLARE_NON_COPYABLE (ResultsLBM)
};
