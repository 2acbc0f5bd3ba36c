#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>
#include <vector>

struct QlsMatch;

//==============================================================================
/** Draws one match's waveform overview on a pool thread and hands it to the match on the message
    thread.

    The job works only on its own copy of the values. The finished image travels to the match as a
    message of its own, holding the image and the match getter; the job itself belongs to the pool,
    which deletes it once runJob has returned, whether it ran to the end, stopped early on an exit
    request, or was taken out of the queue before it ran. So no job outlives the pool, and nothing
    waits for the pool to let go of one.
*/
class MatchGraphGenerateJob : public juce::ThreadPoolJob
{
public:
    /** The match while its data is alive (the pointer keeps the data alive while it is held),
        else null. Message thread. */
    using MatchGetter = std::function<std::shared_ptr<QlsMatch>()>;

    static constexpr int width = 560;
    static constexpr int height = 89;
    static constexpr int centreY = 44;
    static constexpr int columnSpacing = 11;

    MatchGraphGenerateJob (const juce::String& name, juce::Colour drawingColour, const juce::String& id, std::vector<float> graphValues, MatchGetter getter);

    /** Pool thread. */
    JobStatus runJob() override;

    /** The graph of values: one column every columnSpacing pixels, each showing the largest value
        since the previous column, solid 44 × peak above the centre line and 36 × peak below it,
        faint from there to 44 × peak below. Any thread. */
    static juce::Image draw (const std::vector<float>& values, juce::Colour colour);

private:
    juce::Colour colour;
    juce::String loopId;
    std::vector<float> values;
    juce::Image image;
    MatchGetter matchGetter;
};
