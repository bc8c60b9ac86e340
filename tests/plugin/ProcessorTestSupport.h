/*
 * Test helpers for VUMeterAudioProcessor. They cover a play head whose transport state a test sets
 * directly, a snapshot of the nine atomic meter values, and generators for sine blocks that keep
 * their phase across blocks and are passed straight to processBlock. Published::of loads each
 * atomic separately, so a snapshot is consistent only when no block is running at the same moment.
 * PrintTo lets gtest print a failing snapshot. CaseName turns each parameterised case's name field
 * into its test name.
 */
#pragma once

#include "VUMeterAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::test
{

// Reports whatever transport state the test sets, as a host's wrapper would.
struct TestPlayHead final : juce::AudioPlayHead
{
    // noPosition makes getPosition return an empty Optional, so the processor gets no transport
    // information for that block.
    enum class Report
    {
        stopped,
        playing,
        noPosition
    };

    // Starts as stopped, so an attached processor sees no playing transport until a test sets
    // playing.
    Report report = Report::stopped;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (report == Report::noPosition)
            return {};
        // Only the playing flag is set; every other position field keeps its default.
        PositionInfo info;
        info.setIsPlaying(report == Report::playing);
        return info;
    }
};

// The nine values the editor samples.
struct Published
{
    float vuL, vuR, peakL, peakR, truePeakL, truePeakR, shortTerm, integrated, range;

    // Braces follow the field order: VU, sample peak and true peak per side, then short-term,
    // integrated and range.
    static Published of(const VUMeterAudioProcessor& p)
    {
        return {p.vuLevelL.load(),
                p.vuLevelR.load(),
                p.samplePeakDbL.load(),
                p.samplePeakDbR.load(),
                p.truePeakDbL.load(),
                p.truePeakDbR.load(),
                p.loudnessMeter.shortTermLufs.load(),
                p.loudnessMeter.integratedLufs.load(),
                p.loudnessMeter.loudnessRange.load()};
    }

    // The defaulted comparison checks floats exactly, so tests using it expect identical results;
    // a NaN field makes a snapshot unequal even to itself.
    bool operator==(const Published&) const = default;

    bool allFinite() const
    {
        for (float v : {vuL, vuR, peakL, peakR, truePeakL, truePeakR, shortTerm, integrated, range})
            if (!std::isfinite(v))
                return false;
        return true;
    }
};

// gtest finds this overload by argument-dependent lookup and uses it to print Published values in
// failure messages.
inline void PrintTo(const Published& p, std::ostream* os)
{
    *os << "{vu " << p.vuL << "/" << p.vuR << ", peak " << p.peakL << "/" << p.peakR << ", tp "
        << p.truePeakL << "/" << p.truePeakR << ", st " << p.shortTerm << ", i " << p.integrated
        << ", lra " << p.range << "}";
}

// A sine of the given amplitude on every channel, continuing in phase from `offset`.
inline juce::AudioBuffer<float> sineBlock(int channels, int samples, double rate,
                                          float amplitude = 0.5f, double hz = 997.0,
                                          int64_t offset = 0)
{
    // Phase comes from offset + i, so blocks built with offsets 0, 480, 960 and so on join into
    // one unbroken sine.
    juce::AudioBuffer<float> b(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample(c, i,
                        amplitude *
                            static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * hz *
                                                        static_cast<double>(offset + i) / rate)));
    return b;
}

// The MidiBuffer is discarded; this overload serves tests that never inspect MIDI.
inline void process(VUMeterAudioProcessor& p, juce::AudioBuffer<float>& block)
{
    juce::MidiBuffer midi;
    p.processBlock(block, midi);
}

// Lets tests pass a temporary block; inside, the named parameter binds to the lvalue overload.
inline void process(VUMeterAudioProcessor& p, juce::AudioBuffer<float>&& block)
{
    process(p, block);
}

// Runs `seconds` of a steady sine through the processor in 10 ms blocks.
inline void feedSine(VUMeterAudioProcessor& p, double rate, double seconds, int channels = 2)
{
    // A hundredth of the rate, truncated: 480 samples at 48 kHz, and zero samples for any rate
    // under 100 Hz.
    const int block = static_cast<int>(rate / 100.0);
    // Truncates to whole blocks: 0.5 s gives 50 blocks, 0.005 s gives none.
    const auto blocks = static_cast<int>(seconds * 100.0);
    for (int k = 0; k < blocks; ++k)
        process(p, sineBlock(channels, block, rate, 0.5f, 997.0, int64_t{k} * block));
}

// Saved-state text: `piece` `times` over, and elements nested `levels` deep.
inline std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

inline std::string nested(int levels)
{
    // All opening tags come first, so nested(2) is "<n><n></n></n>".
    return repeated("<n>", levels) + repeated("</n>", levels);
}

// Names parameterised cases after their `name` field.
struct CaseName
{
    // The name is used as is, so each case name must be unique and valid as a gtest name.
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& testCase) const
    {
        return testCase.param.name;
    }
};

} // namespace tarnwick::test
