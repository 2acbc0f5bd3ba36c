/*
 * Turns a list of levels into a column graph away from the message thread, then posts the picture
 * to the match it belongs to. runJob looks for an exit request before drawing and again before
 * posting; after that, only the match getter decides whether the picture is used. An empty list
 * still leads to a message, with no valid image in it.
 */
#include "MatchGraphGenerateJob.h"

#include "service/QlsMatch.h"

#include <juce_events/juce_events.h>

MatchGraphGenerateJob::MatchGraphGenerateJob (const juce::String& name, juce::Colour drawingColour, const juce::String& id, std::vector<float> graphValues, MatchGetter getter)
    : juce::ThreadPoolJob (name),
      colour (drawingColour),
      loopId (id),
      values (std::move (graphValues)),
      matchGetter (std::move (getter))
{
}

juce::ThreadPoolJob::JobStatus MatchGraphGenerateJob::runJob()
{
    if (shouldExit())
        return jobHasFinished;

    if (values.empty())
    {
        image = {};
        juce::Logger::writeToLog ("Missing WaveGraphData for " + loopId);
    }
    else
    {
        image = draw (values, colour);
    }

    juce::Logger::writeToLog ("Completed Waveform Generation for " + loopId);

    if (shouldExit())
        return jobHasFinished;

    // Captures copies and not this, because the pool may delete the job before the message is
    // handled.
    juce::MessageManager::callAsync ([getter = matchGetter, finished = image]
        {
            if (auto match = getter ? getter() : nullptr)
            {
                match->graphImage = finished.isValid() ? std::make_unique<juce::Image> (finished) : nullptr;
                match->graphState = 2;
            } });

    return jobHasFinished;
}

juce::Image MatchGraphGenerateJob::draw (const std::vector<float>& values, juce::Colour colour)
{
    // A software image: drawn on a pool thread, never on the message thread's native surfaces.
    juce::Image graph (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (graph);

    const juce::PathStrokeType stroke (5.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::rounded);
    const auto faint = colour.interpolatedWith (juce::Colours::transparentBlack, 0.6f);
    const auto centre = (float) centreY;
    float peak = 0.0f;

    for (size_t i = 0; i < values.size(); ++i)
    {
        // Collects the values since the last column: the column at 11 shows the largest of values
        // 1 to 11, the one at 0 only value 0.
        peak = juce::jmax (peak, values[i]);

        if (i % columnSpacing != 0)
            continue;

        const auto x = (float) i;
        // A peak of 0.5 gives up 22 and down 18: faint from y 62 to 66, solid from 62 to 22. The
        // 0.25 floor keeps a small mark for silence.
        const auto up = juce::jmax (44.0f * peak, 0.25f);
        const auto down = juce::jmax (36.0f * peak, 0.25f);

        juce::Path below;
        below.startNewSubPath (x, centre + down);
        below.lineTo (x, centre + up);
        g.setColour (faint);
        g.strokePath (below, stroke);

        juce::Path solid;
        solid.startNewSubPath (x, centre + down);
        solid.lineTo (x, centre - up);
        g.setColour (colour);
        g.strokePath (solid, stroke);

        peak = 0.0f;
    }

    return graph;
}
