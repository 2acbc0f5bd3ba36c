#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qls::test
{
    /** A play head whose every answer the test sets; `present` false makes it answer nothing. */
    struct ScriptedPlayHead : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            if (! present)
                return {};
            return info;
        }

        void set (double bpm, double ppq, bool playing, int numerator = 4, int denominator = 4)
        {
            info.setBpm (bpm);
            info.setPpqPosition (ppq);
            info.setIsPlaying (playing);
            info.setTimeSignature (TimeSignature { numerator, denominator });
        }

        PositionInfo info;
        bool present = true;
    };
}
