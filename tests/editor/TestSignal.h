#pragma once

// The test signal that the editor tests feed a processor, whether it is built
// into the test or hosted from the module.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace editor_test
{
// A steady stereo sine, fed to the processor in blocks of 480 samples, each
// holding whole periods (1 kHz at 48 kHz: ten), so every block is the same.
// A peak of -infinity dB gives silence.
struct Sine
{
    double frequency = 1000.0;
    double peakDbLeft = -20.0;
    double peakDbRight = -20.0;
};

inline void feed(juce::AudioProcessor& processor, const Sine& sine, double seconds,
                 double sampleRate = 48000.0)
{
    // The same block over and over: it must hold whole periods of the sine.
    constexpr int blockSize = 480;
    juce::AudioBuffer<float> block(2, blockSize);
    const double peakDb[2] = {sine.peakDbLeft, sine.peakDbRight};
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            block.setSample(ch, i,
                            static_cast<float>(std::pow(10.0, peakDb[ch] / 20.0) *
                                               std::sin(juce::MathConstants<double>::twoPi *
                                                        sine.frequency * i / sampleRate)));

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    const auto blocks = static_cast<int>(std::lround(seconds * sampleRate / blockSize));
    for (int b = 0; b < blocks; ++b)
    {
        buffer.makeCopyOf(block, true);
        processor.processBlock(buffer, midi);
    }
}
} // namespace editor_test
