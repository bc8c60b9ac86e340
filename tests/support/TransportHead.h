#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// A host's transport as a plug-in sees it: playing or stopped, at a position.
struct TransportHead final : juce::AudioPlayHead
{
    bool playing = false;
    int64_t sample = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing);
        info.setTimeInSamples(sample);
        return info;
    }
};
