#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// K-weighted loudness after ITU-R BS.1770 / EBU R 128: short-term loudness over
// 3 s, gated integrated loudness and loudness range.
//
// A plain fixed-size record: no heap, no virtual functions, nothing to free. The
// processor holds it by value. Every operation except requestReset() runs on the
// audio thread (or on the preparing thread while no block runs); the three
// published values are atomics that any thread may load without a lock.

// One second-order section in transposed direct form II. Constructed, it passes
// samples through unchanged.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0; // the leading feedback coefficient is 1
    double z1 = 0.0, z2 = 0.0;

    double step(double x) noexcept
    {
        const double y = b0 * x + z1;
        z1 = (b1 * x - a1 * y) + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void clearState() noexcept { z1 = z2 = 0.0; }
    void copyCoefficientsFrom(const Biquad& design) noexcept;
};

struct LoudnessMeter
{
    static constexpr int ringSlots = 30;         // 30 sub-blocks of 100 ms: the 3 s window
    static constexpr int integratedBins = 1000;  // 0.1 LU from -70 to +30 LUFS
    static constexpr int rangeBins = 750;        // 0.1 LU from -70 to +5 LUFS
    static constexpr int maxGatingSubBlocks = 4; // 400 ms gating blocks
    static constexpr float noLoudness = -300.0f; // published while there is no value
    static constexpr float noRange = -1.0f;

    double sampleRate = 48000.0;
    int32_t numChannels = 2;
    int32_t subBlockLength = 4800;

    Biquad preFilterDesign; // stage 1, high shelf; its state is unused
    Biquad rlbFilterDesign; // stage 2, RLB high-pass; its state is unused
    Biquad preFilter[2];
    Biquad rlbFilter[2];

    double ringSum[2][ringSlots] = {};   // per channel, sum of squared K-weighted samples per slot
    int32_t ringSamples[ringSlots] = {}; // samples in each slot; 0 for a slot not yet written
    int32_t ringWrite = 0;               // slot the next closing sub-block writes
    int32_t ringFilled = 0;              // saturates at ringSlots
    int32_t gatingSubBlocks = 0;         // sub-blocks in the next gating block, saturates at 4

    double channelSum[2] = {}; // the sub-block in progress
    int32_t subBlockSamples = 0;

    // Histograms of 0.1 LU bins from -70 LUFS. Each bin keeps the exact sum of
    // the mean squares filed there, so results are exact, not bin centres.
    double integratedPowerSum[integratedBins] = {};
    int64_t integratedBlockCount[integratedBins] = {};
    double rangePowerSum[rangeBins] = {};
    int64_t rangeCount[rangeBins] = {};

    std::atomic<float> shortTermLufs{noLoudness};
    std::atomic<float> integratedLufs{noLoudness};
    std::atomic<float> loudnessRange{noRange};
    std::atomic<bool> resetRequested{false};

    void prepare(double newSampleRate, int32_t channelCount) noexcept;

    // Measures one block; the buffer is only read. Accepts any buffer with
    // getNumChannels(), getNumSamples() and getArrayOfReadPointers(), such as
    // juce::AudioBuffer<float>.
    template <typename Buffer> void process(const Buffer& buffer) noexcept
    {
        process(buffer.getArrayOfReadPointers(), buffer.getNumChannels(), buffer.getNumSamples());
    }
    void process(const float* const* channels, int32_t channelCount, int32_t sampleCount) noexcept;

    void reset() noexcept;            // full restart, filter states included
    void resetMeasurement() noexcept; // full restart, filter states kept
    void resetIntegrated() noexcept;  // integrated loudness only; the ring stays

    // Any thread. Integrated loudness and loudness range restart at the start
    // of the next block measured; requests before then merge into one.
    void requestReset() noexcept { resetRequested.store(true, std::memory_order_release); }

    void finishSubBlock(int32_t channelsMeasured) noexcept;
    void updateIntegrated() noexcept;
    void updateLoudnessRange() noexcept;
    double rangePercentile(double fraction, double gate, int64_t count) const noexcept;

    static double loudnessOf(double meanSquare) noexcept;
    static int binOf(double loudness, int topBin) noexcept;
    static double binCentre(int bin) noexcept;

private:
    void filterChannels(const float* const* channels, int32_t channelCount, int32_t first,
                        int32_t count) noexcept;
    template <size_t Channels>
    void filterInterleaved(const float* const* channels, int32_t first, int32_t count) noexcept;
    void enterRange(double windowMeanSquare) noexcept;
    void clearSubBlockAndGating() noexcept;
};
