/*
 * Makes and recycles the row components of a results list and carries a row's preview request to
 * the playback. The playback reports back through a callback that holds a weak reference to the
 * model and a row number, never a component, because the component of a row may have changed by
 * then. The state is stored in the model first and then passed to whichever component shows the
 * row; refreshComponentForRow reads it again when a row scrolls back into view. Null data gives an
 * empty list.
 */
#include "ResultsLBM.h"

#include "matching/QlsDragPrep.h"
#include "matching/QlsInstance.h"
#include "ui/results/ResultRowComponent.h"
#include "ui/results/ResultsView.h"

ResultsLBM::ResultsLBM (QlsInstance& c, ResultsView& owner, std::shared_ptr<QlsMatchData> d)
    : context (c),
      view (owner),
      data (std::move (d))
{
    if (data != nullptr)
        prefetch = std::make_unique<QlsPreviewPrefetch> (context.async(), QlsPreviewPrefetch::firstLoops (data->matches, QlsPreviewPrefetch::rowsAhead),
            &context.playback().decodedLoops());
}

ResultsLBM::~ResultsLBM()
{
    // Passes the same pointer that prepareDragOutAhead hands over with each request, which ties
    // those requests to this list.
    context.dragOutFiles().listChanged (this);
}

void ResultsLBM::prepareDragOutAhead (const QlsMatch& match)
{
    context.dragOutFiles().prepareAhead (match, context.userData().get(), this);
}

void ResultsLBM::prepareDragOutAhead (const juce::String& loopId)
{
    if (data == nullptr)
        return;

    for (const auto& match : data->matches)
    {
        if (match != nullptr && match->loopId == loopId)
        {
            prepareDragOutAhead (*match);
            return;
        }
    }
}

QlsColourScheme& ResultsLBM::getScheme() noexcept
{
    return view.getScheme();
}

int ResultsLBM::getNumRows()
{
    return data != nullptr ? (int) data->matches.size() : 0;
}

juce::String ResultsLBM::getNameForRow (int row)
{
    if (auto* m = getMatch (row))
        return ResultRowComponent::spokenName (*m);
    return {};
}

void ResultsLBM::returnKeyPressed (int row)
{
    if (auto* rowComponent = getRowComponent (row))
        rowComponent->togglePlay();
}

// Null also for a null entry within the data, so callers test the result even for a valid row
// number.
QlsMatch* ResultsLBM::getMatch (int row) const
{
    if (data == nullptr || row < 0 || row >= (int) data->matches.size())
        return nullptr;
    return data->matches[(size_t) row].get();
}

ResultRowComponent* ResultsLBM::getRowComponent (int row) const
{
    auto* rowComponent = dynamic_cast<ResultRowComponent*> (view.getListBox().getComponentForRowNumber (row));
    // Compares the model's address because the list box can still hold a component made for
    // another model.
    return rowComponent != nullptr && &rowComponent->getModel() == this ? rowComponent : nullptr;
}

juce::Component* ResultsLBM::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    auto* reused = dynamic_cast<ResultRowComponent*> (existing);
    // A row keeps its model as a reference set at construction, so it cannot move to another
    // model. The list box hands over ownership of existing: it must be returned or deleted here.
    if (existing != nullptr && (reused == nullptr || &reused->getModel() != this))
    {
        delete existing;
        reused = nullptr;
    }

    auto* match = getMatch (row);
    if (match == nullptr)
    {
        delete reused;
        return nullptr;
    }

    const auto state = row == playingRow ? playState : qls::UiPlayState::stopped;

    if (reused != nullptr)
    {
        reused->setMatch (match, row);
        if (reused->isPreparingDrag())
            reused->cancelDrag();
        reused->updateRow (state);
        reused->resized();
        reused->repaint();
        return reused;
    }

    ++rowsCreated;
    auto* made = new ResultRowComponent (context, *this, view.getScheme(), match, row);
    made->updateRow (state);
    return made;
}

void ResultsLBM::requestPlayback (int row, std::function<void (float)> progressCallback)
{
    auto& playback = context.playback();
    auto* match = getMatch (row);

    if (match == nullptr)
    {
        playback.stopPreview();
        playingRow = -1;
        return;
    }

    playingRow = row;
    playState = qls::UiPlayState::loading;
    // Example: row 3 plays as request 5 and is asked for again as request 6. The late stop of 5
    // finds row 3 still the playing row and is dropped. Had row 4 been asked for instead, that
    // stop would reach row 3's component and leave the model's state alone.
    const auto request = ++lastRequest;

    auto onState = [model = juce::WeakReference<ResultsLBM> (this), row, request] (qls::UiPlayState state)
    {
        auto* self = model.get();
        if (self == nullptr || row < 0)
            return;

        // The stop a new request sends to the one before must not undo the new request's own
        // state when both are for the same row (a transposed restart).
        const auto current = request == self->lastRequest;
        if (! current && row == self->playingRow)
            return;

        if (current && row == self->playingRow)
        {
            self->playState = state;
            if (state == qls::UiPlayState::stopped)
                self->playingRow = -1;

            if (state == qls::UiPlayState::playing)
                if (auto* playing = self->getMatch (row))
                    self->prepareDragOutAhead (*playing);
        }

        // Looked up only now: a row out of sight has no component and gets the state from
        // refreshComponentForRow later.
        if (auto* rowComponent = self->getRowComponent (row))
            rowComponent->setPlayState (state);
    };

    playback.requestPreview (match->loopId,
        match->audioUrl,
        match->bpm,
        match->owned,
        QlsDragPrep::semitonesFor (*match),
        std::move (onState),
        std::move (progressCallback));
}
