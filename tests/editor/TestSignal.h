#pragma once

// The test signal that the editor tests feed a processor, whether it is built
// into the test or hosted from the module.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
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

// Stereo pink noise (-3 dB per octave) whose RMS is rmsDbfs relative to a
// full-scale sine, as a meter's dBFS reads: a picture that moves every frame,
// as music does. Made once, ten seconds long from a fixed seed per channel (the
// channels differ), normalised to the exact RMS over that span; next() then
// hands out blocks of it in a loop, copying only, so an audio thread can call
// it.
class PinkNoise
{
public:
    explicit PinkNoise(double rmsDbfs, double sampleRate = 48000.0)
        : samples(2, static_cast<int>(sampleRate * 10.0))
    {
        const double target = std::pow(10.0, rmsDbfs / 20.0) / std::sqrt(2.0);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Paul Kellet's economy filter on uniform white noise: within
            // 0.05 dB of -3 dB per octave above about 40 Hz at 48 kHz.
            juce::Random random(0x7a51 + ch);
            double b0 = 0, b1 = 0, b2 = 0, sumSquares = 0;
            auto* out = samples.getWritePointer(ch);
            for (int i = 0; i < samples.getNumSamples(); ++i)
            {
                const double white = 2.0 * random.nextDouble() - 1.0;
                b0 = 0.99765 * b0 + white * 0.0990460;
                b1 = 0.96300 * b1 + white * 0.2965164;
                b2 = 0.57000 * b2 + white * 1.0526913;
                const double pink = b0 + b1 + b2 + white * 0.1848;
                out[i] = static_cast<float>(pink);
                sumSquares += pink * pink;
            }
            const double rms = std::sqrt(sumSquares / samples.getNumSamples());
            samples.applyGain(ch, 0, samples.getNumSamples(), static_cast<float>(target / rms));
        }
    }

    // Fills the whole of `block` (two channels) with the next samples.
    void next(juce::AudioBuffer<float>& block)
    {
        for (int done = 0; done < block.getNumSamples();)
        {
            const int n =
                std::min(block.getNumSamples() - done, samples.getNumSamples() - position);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom(ch, done, samples, ch, position, n);
            done += n;
            position = (position + n) % samples.getNumSamples();
        }
    }

private:
    juce::AudioBuffer<float> samples;
    int position = 0;
};
} // namespace editor_test
