#pragma once

#include "LoudnessMeter.h"

#include <cmath>
#include <numbers>
#include <vector>

// Small helpers for feeding synthesised audio to the meter in host-like blocks.
namespace testsignals
{
// Planar audio: one vector per channel.
struct Audio
{
    std::vector<std::vector<float>> channels;

    explicit Audio(int numChannels = 2) : channels(static_cast<size_t>(numChannels)) {}
    int numChannels() const { return static_cast<int>(channels.size()); }
    int numSamples() const { return channels.empty() ? 0 : static_cast<int>(channels[0].size()); }
};

// A sine of the given peak amplitude appended to every channel; the phase runs
// on from whatever the audio already holds.
inline void appendSine(Audio& audio, double sampleRate, double frequency, double amplitude,
                       double seconds, double phaseRadians = 0.0)
{
    const auto start = static_cast<size_t>(audio.numSamples());
    const auto count = static_cast<size_t>(std::llround(seconds * sampleRate));
    for (auto& channel : audio.channels)
        for (size_t i = 0; i < count; ++i)
            channel.push_back(static_cast<float>(
                amplitude * std::sin(2.0 * std::numbers::pi * frequency *
                                         static_cast<double>(start + i) / sampleRate +
                                     phaseRadians)));
}

inline double dbToAmplitude(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Feeds the audio to the meter in blocks of blockSize samples, calling
// afterBlock(meter) after each block when given.
template <typename AfterBlock>
void feed(LoudnessMeter& meter, const Audio& audio, int blockSize, AfterBlock afterBlock)
{
    std::vector<const float*> pointers(audio.channels.size());
    for (int start = 0; start < audio.numSamples(); start += blockSize)
    {
        const int length = std::min(blockSize, audio.numSamples() - start);
        for (size_t c = 0; c < audio.channels.size(); ++c)
            pointers[c] = audio.channels[c].data() + start;
        meter.process(pointers.data(), audio.numChannels(), length);
        afterBlock(meter);
    }
}

inline void feed(LoudnessMeter& meter, const Audio& audio, int blockSize = 512)
{
    feed(meter, audio, blockSize, [](LoudnessMeter&) {});
}
} // namespace testsignals
