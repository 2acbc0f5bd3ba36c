// The editor host's steps that look beyond a click: menus, texts that show, and what the host
// hears.

#include "EditorHost.h"
#include "EditorHostHelpers.h"

#include "plugin/QlsProcessor.h"

using namespace editor_host;

//==============================================================================
juce::String EditorHost::choose (const juce::String& itemText)
{
    // Set by the lambda below as a side effect of its search, so it points at the menu item once
    // the wait succeeds.
    juce::Component* item = nullptr;
    auto& desktop = juce::Desktop::getInstance();

    const auto found = pumpUntil ([&]
        {
            // A menu opens inside the editor when given a parent there, else in a window of its own.
            if (editor != nullptr && (item = findMenuItemIn (*editor, itemText)) != nullptr)
                return true;

            // The editor was searched just above, so only the other desktop windows are left; the
            // main window is passed over.
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* topLevel = desktop.getComponent (i); topLevel != mainWindow())
                    if ((item = findMenuItemIn (*topLevel, itemText)) != nullptr)
                        return true;
            return false; },
        5.0);

    // A reason in abandoned goes ahead of the time-out text, so a run that was given up is not
    // reported as a missing menu.
    if (! found)
        return abandoned.isNotEmpty() ? abandoned : "no menu with an item " + quoted (itemText) + " showed within 5 s";

    // A menu takes no release in its first moments, lest the press that opened it pick an item.
    pumpFor (0.3);
    return clickComponent (*item, itemText);
}

// Looks the target up afresh on each pass, since a row or label may be replaced while the host
// waits. The step passes as soon as the visible text contains step.text, with upper and lower case
// told apart.
juce::String EditorHost::waitText (const EditorStep& step)
{
    juce::String lastSeen;
    // Stays true once the target was seen, even if it goes away later. It picks between "never
    // showed" and "showed the wrong text" in the failure message.
    bool anyFound = false;

    if (pumpUntil ([&]
            {
                auto* target = findTarget (step);
                anyFound = anyFound || target != nullptr;
                // Emptied when the target is gone, so the failure message quotes what the last
                // pass saw and not an older text.
                lastSeen = target != nullptr ? visibleText (*target) : juce::String();
                return target != nullptr && lastSeen.contains (step.text); },
            step.seconds))
    {
        note = (step.name.isEmpty() ? "row " + juce::String (step.scopeRow) : quoted (step.name)) + " shows " + quoted (lastSeen);
        return {};
    }

    if (abandoned.isNotEmpty())
        return abandoned;

    const auto what = step.name.isEmpty() ? "row " + juce::String (step.scopeRow) : quoted (step.name);
    return ! anyFound ? "no " + what + " showed within " + juce::String (step.seconds) + " s"
                      : what + " showed " + quoted (lastSeen) + ", not " + quoted (step.text) + ", for " + juce::String (step.seconds) + " s";
}

//==============================================================================
juce::String EditorHost::waitSound (const EditorStep& step)
{
    const auto fromBlock = lastPressBlock;
    // Kept outside the lambda, so each pass goes on where the last one stopped and no block is
    // examined twice.
    auto scanned = fromBlock;
    int heard = -1;

    if (! pumpUntil ([&]
            {
                for (const auto n = audio->getNumBlocksRecorded(); scanned < n; ++scanned)
                    if (audio->getBlockRecord (scanned).addedPeak >= step.level)
                    {
                        heard = scanned;
                        return true;
                    }
                return false; },
            step.seconds))
        return abandoned.isNotEmpty() ? abandoned
                                      : "the plug-in added nothing above " + juce::String (juce::Decibels::gainToDecibels (step.level), 0) + " dBFS to the host's output within " + juce::String (step.seconds) + " s of the last click";

    // Taken before the two-bar wait below, which would otherwise count as part of the delay.
    const auto heardAtMs = nowMs();
    // The length of one block: 512 samples at 48000 Hz last about 10.67 ms.
    const auto blockMs = 1000.0 * audio->getBlockSize() / audio->getSampleRate();
    const auto& first = audio->getBlockRecord (heard);

    // Two bars more: a preview that plays in time keeps sounding while the host plays.
    const auto barMs = first.barLengthPpq * 60000.0 / juce::jmax (1.0, first.bpm);
    // In 4/4 at 120 bpm a bar is 4 * 60000 / 120 = 2000 ms, so two bars are 4000 / 10.67 = 375
    // blocks. The wait below then allows 6 s. The floor of 1 bpm keeps a tempo of zero from
    // dividing.
    const auto until = heard + juce::roundToInt (2.0 * barMs / blockMs);
    pumpUntil ([&]
        { return audio->getNumBlocksRecorded() > until; },
        2.0 * barMs / 1000.0 + 2.0);

    int sounding = 0, counted = 0;
    float peak = 0.0f;

    // The wait's result is not checked, so the count stops at the last recorded block when fewer
    // than two bars arrived.
    for (int i = heard; i < juce::jmin (until, audio->getNumBlocksRecorded()); ++i, ++counted)
    {
        const auto& record = audio->getBlockRecord (i);
        sounding += record.addedPeak >= step.level ? 1 : 0;
        peak = juce::jmax (peak, record.addedPeak);
    }

    const auto share = counted > 0 ? 100.0 * sounding / counted : 0.0;
    // Gives the delay twice: in recorded blocks, which is the host's audio time, and by the clock,
    // which includes the time this loop took to notice. Set before the check below, so the figures
    // are there for a failed step too.
    note = "first sound " + milliseconds ((heard - fromBlock) * blockMs) + " of host audio after the click (seen after " + milliseconds (heardAtMs - lastPressMs)
        + "), at " + barAndBeat (first.ppq, first.barLengthPpq) + " of the host's transport (" + (first.playing ? "playing" : "stopped") + ", "
        + juce::String (first.bpm, 0) + " bpm); over the next two bars the preview sounds in " + juce::String (share, 0) + "% of the blocks, peak "
        + juce::String (juce::Decibels::gainToDecibels (peak), 1) + " dBFS";

    if (share < 50.0)
        return "the preview sounded in only " + juce::String (share, 0) + "% of the blocks of the two bars after it started";

    return {};
}
