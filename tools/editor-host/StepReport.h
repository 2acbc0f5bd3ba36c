#pragma once

#include <juce_core/juce_core.h>

#include <vector>

//==============================================================================
/** What a run of steps did, step by step, written as one HTML page that shows each step's line,
    result, what the user saw, its time and the screenshot taken after it, so that a person can look
    over a whole session at a glance. Message thread.
*/
class StepReport
{
public:
    struct Entry
    {
        int number = 0;                 // 0 for a heading (a "say" line)
        juce::String did;               // the step as written
        juce::String result;            // "ok" or "FAILED: why"
        juce::String note;              // what the step measured, when it measured anything
        juce::String sees;              // what the editor showed afterwards
        double milliseconds = 0;        // the step's own time
        double startedAt = 0;           // seconds since the run started
        juce::File screenshot;          // may be none
        juce::Array<juce::File> during; // pictures taken while the step ran (a drag over its target)
    };

    void add (Entry entry) { entries.push_back (std::move (entry)); }

    /** Writes the page; images are linked relative to its folder. False when it cannot. */
    bool writeHtml (const juce::File& page, const juce::String& title, const juce::String& summary) const;

private:
    std::vector<Entry> entries;
};
