/*
 * Measures K-weighted loudness block by block. process cuts each block at 100 ms sub-block
 * boundaries, filterInterleaved runs every sample through the high shelf and then the RLB
 * high-pass and sums the squared output per channel, and finishSubBlock files each closed
 * sub-block into a 30-slot ring. From that ring it publishes short-term loudness, adds the newest
 * gating block of up to four sub-blocks to the integrated histogram, and, once the ring is full,
 * adds each 3 s window to the range histogram. Both gated results are recomputed from their
 * histograms after every sub-block. prepare must run before process, and the reset functions clear
 * different parts of this shared state.
 */
#include "LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

// Every formula below keeps the operation order it is written in: published
// values are reproducible to the last bit, so this file is built without
// contraction of multiply-add and without fast-math.

namespace
{
// loudnessOf subtracts this from 10·log10 of the mean square.
constexpr double loudnessOffset = 0.691;
// Blocks quieter than this are kept out of both histograms, and bin 0 of each histogram starts
// here.
constexpr double absoluteGate = -70.0;
constexpr double binWidth = 0.1;
constexpr double integratedRelativeGate = 10.0;
constexpr double rangeRelativeGate = 20.0;
// rangePercentile uses it as the 10th-percentile fraction, 0.1.
constexpr double lowPercentile = binWidth; // the very same double
constexpr double highPercentile = 0.95;

// Only the reset flag needs acquire/release ordering; every published value is stored relaxed.
constexpr auto relaxed = std::memory_order_relaxed;

bool isFiniteSample(float x) noexcept
{
    return std::isfinite(x);
}

// Stage 1 of K-weighting: the high shelf.
Biquad designHighShelf(double fs) noexcept
{
    constexpr double f0 = 1681.9744509555319;
    constexpr double q = 0.7071752369554196;
    constexpr double gainOver20 = 0.1999921926985; // 3.99984385397 dB / 20
    // k is the bilinear-transform frequency term tan(pi·f0/fs), so the filter depends on the
    // sample rate.
    const double k = std::tan(std::numbers::pi * f0 / fs);
    const double vh = std::pow(10.0, gainOver20);
    const double vb = std::pow(vh, 0.499666774155);
    // Every coefficient is divided by a0 so that the leading feedback coefficient is 1, which
    // Biquad::step assumes.
    const double a0 = 1.0 + k / q + k * k;

    Biquad d;
    d.b0 = (vh + vb * k / q + k * k) / a0;
    d.b1 = 2.0 * (k * k - vh) / a0;
    d.b2 = (vh - vb * k / q + k * k) / a0;
    d.a1 = 2.0 * (k * k - 1.0) / a0;
    d.a2 = (1.0 - k / q + k * k) / a0;
    return d;
}

// Stage 2 of K-weighting: the revised low-frequency B-curve high-pass. Its
// numerator is deliberately left unnormalised.
Biquad designRlbHighPass(double fs) noexcept
{
    constexpr double f0 = 38.13547087602444;
    constexpr double q = 0.5003270373238773;
    const double k = std::tan(std::numbers::pi * f0 / fs);
    const double den = 1.0 + k / q + k * k;

    Biquad d;
    // The numerator 1, -2, 1 sums to 0, so the filter has zeros at DC and a constant input decays
    // to 0.
    d.b0 = 1.0;
    d.b1 = -2.0;
    d.b2 = 1.0;
    d.a1 = 2.0 * (k * k - 1.0) / den;
    d.a2 = (1.0 - k / q + k * k) / den;
    return d;
}

int32_t subBlockLengthFor(double fs) noexcept
{
    // At 44100 Hz this gives 4410 samples; at 8005 Hz, 800.5 rounds up to 801.
    const double samples = std::round(fs * 0.1); // halves away from zero
    // The negated test also catches infinity: an infinite rate gives INT32_MAX.
    if (!(samples < static_cast<double>(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    // Rates below 5 Hz round to 0 samples and are raised to 1, so process always advances.
    return std::max<int32_t>(1, static_cast<int32_t>(samples));
}

struct BinTotals
{
    double power = 0.0;
    int64_t count = 0;
    // A count of 0 divides by zero, so callers check the count first.
    double meanSquare() const noexcept { return power / static_cast<double>(count); }
};

// Sums, in ascending bin order, the bins whose centre is at or above
// lowestCentre (-HUGE_VAL takes every bin).
template <size_t Bins>
BinTotals sumBins(const double (&power)[Bins], const int64_t (&count)[Bins],
                  double lowestCentre) noexcept
{
    BinTotals totals;
    for (size_t i = 0; i < Bins; ++i)
    {
        // Example: with a threshold of -23.0, bin 470 (centre -22.95) is summed and bin 469
        // (centre -23.05) is not.
        if (LoudnessMeter::binCentre(static_cast<int>(i)) >= lowestCentre)
        {
            totals.power += power[i];
            totals.count += count[i];
        }
    }
    return totals;
}

template <typename T, size_t N> void clearArray(T (&values)[N]) noexcept
{
    std::fill(std::begin(values), std::end(values), T{});
}
} // namespace

void Biquad::copyCoefficientsFrom(const Biquad& design) noexcept
{
    b0 = design.b0;
    b1 = design.b1;
    b2 = design.b2;
    a1 = design.a1;
    a2 = design.a2;
}

double LoudnessMeter::loudnessOf(double meanSquare) noexcept
{
    // A mean square of 1.0 gives -0.691 and 0 gives negative infinity, so callers pass only
    // positive values.
    return std::log10(meanSquare) * 10.0 - loudnessOffset;
}

int LoudnessMeter::binOf(double loudness, int topBin) noexcept
{
    // Example: -23.04 LUFS gives position 469.6, which falls in bin 469.
    const double position = (loudness - absoluteGate) / binWidth;
    // The negated test also sends NaN to bin 0.
    if (!(position >= 0.0))
        return 0;
    // Everything louder than the last bin's lower edge goes there: above +29.9 LUFS for the
    // integrated histogram, above +4.9 for the range histogram.
    if (position >= static_cast<double>(topBin))
        return topBin;
    return static_cast<int>(position); // truncates toward zero
}

double LoudnessMeter::binCentre(int bin) noexcept
{
    return (bin + 0.5) * binWidth + absoluteGate;
}

void LoudnessMeter::prepare(double newSampleRate, int32_t channelCount) noexcept
{
    // A non-positive or NaN rate falls back to 48000.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    numChannels = std::clamp<int32_t>(channelCount, 1, 2);
    subBlockLength = subBlockLengthFor(sampleRate);

    preFilterDesign = designHighShelf(sampleRate);
    rlbFilterDesign = designRlbHighPass(sampleRate);
    // Both slots are set up and cleared even for mono, because finishSubBlock walks both channels.
    for (int c = 0; c < 2; ++c)
    {
        preFilter[c].copyCoefficientsFrom(preFilterDesign);
        rlbFilter[c].copyCoefficientsFrom(rlbFilterDesign);
        preFilter[c].clearState();
        rlbFilter[c].clearState();
    }
    resetMeasurement();
}

void LoudnessMeter::process(const float* const* channels, int32_t channelCount,
                            int32_t sampleCount) noexcept
{
    // The exchange clears the flag as it reads it, so any number of requests made between blocks
    // cause a single reset. Acquire pairs with requestReset's release store. The ring and
    // short-term loudness survive this reset.
    if (resetRequested.exchange(false, std::memory_order_acquire))
    {
        resetIntegrated();
        clearArray(rangePowerSum);
        clearArray(rangeCount);
        loudnessRange.store(noRange, relaxed);
    }

    // Only channels that are both supplied and prepared are measured. An empty block returns
    // before any sub-block state changes.
    const int32_t k = std::min(channelCount, numChannels);
    if (k <= 0 || sampleCount <= 0)
        return;

    // Sub-blocks run across blocks: filter up to the sample that completes the
    // one in progress, close it, and go on with the rest of the block.
    for (int32_t first = 0; first < sampleCount;)
    {
        // Example: with a length of 4800 and 4000 samples already in, a 1024-sample block filters
        // 800 samples, closes the sub-block, then starts the next with 224.
        const int32_t count = std::min(sampleCount - first, subBlockLength - subBlockSamples);
        filterChannels(channels, k, first, count);
        first += count;
        subBlockSamples += count;
        if (subBlockSamples >= subBlockLength)
            finishSubBlock(k);
    }
}

void LoudnessMeter::filterChannels(const float* const* channels, int32_t channelCount,
                                   int32_t first, int32_t count) noexcept
{
    // channelCount is 1 or 2 here, since process caps it at numChannels.
    if (channelCount == 2)
        filterInterleaved<2>(channels, first, count);
    else
        filterInterleaved<1>(channels, first, count);
}

// Each channel's filter chain is one long dependency chain, so both channels
// run in the same loop, with their states in registers, and the processor
// overlaps them. The per-channel order of operations is unchanged.
template <size_t Channels>
void LoudnessMeter::filterInterleaved(const float* const* channels, int32_t first,
                                      int32_t count) noexcept
{
    // The states are copied into locals and written back only after the loop; the members are not
    // touched in between.
    const float* samples[Channels];
    Biquad pre[Channels], rlb[Channels];
    double sum[Channels];
    for (size_t c = 0; c < Channels; ++c)
    {
        samples[c] = channels[c] + first;
        pre[c] = preFilter[c];
        rlb[c] = rlbFilter[c];
        sum[c] = channelSum[c];
    }

    for (int32_t i = 0; i < count; ++i)
    {
        for (size_t c = 0; c < Channels; ++c)
        {
            double x = samples[c][i];
            // A non-finite sample resets that channel's filters and counts as silence, so it
            // cannot stay inside the recursive filter state.
            if (!isFiniteSample(samples[c][i]))
            {
                pre[c].clearState();
                rlb[c].clearState();
                x = 0.0;
            }
            const double y = rlb[c].step(pre[c].step(x));
            sum[c] = y * y + sum[c];
        }
    }

    for (size_t c = 0; c < Channels; ++c)
    {
        preFilter[c] = pre[c];
        rlbFilter[c] = rlb[c];
        channelSum[c] = sum[c];
    }
}

void LoudnessMeter::finishSubBlock(int32_t channelsMeasured) noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        // An overflowed sum resets that channel before filing, so infinity never enters the ring.
        if (!std::isfinite(channelSum[c]))
        {
            channelSum[c] = 0.0;
            preFilter[c].clearState();
            rlbFilter[c].clearState();
        }
    }

    const int32_t w = ringWrite;
    for (int c = 0; c < 2; ++c)
        ringSum[c][w] = c < channelsMeasured ? channelSum[c] : 0.0;
    ringSamples[w] = subBlockSamples;

    // The ring overwrites its oldest slot. ringFilled and gatingSubBlocks saturate, so the first
    // gating blocks after a reset span 100, 200 and 300 ms.
    ringWrite = (w + 1) % ringSlots;
    ringFilled = std::min(ringFilled + 1, ringSlots);
    gatingSubBlocks = std::min(gatingSubBlocks + 1, maxGatingSubBlocks);

    channelSum[0] = channelSum[1] = 0.0;
    subBlockSamples = 0;

    // Slots not yet written hold 0 samples, so until the ring fills, short-term loudness covers
    // only the time measured.
    int64_t windowSamples = 0;
    for (int t = 0; t < ringSlots; ++t)
        windowSamples += ringSamples[t];

    double windowMeanSquare = 0.0;
    if (windowSamples <= 0)
    {
        shortTermLufs.store(noLoudness, relaxed);
    }
    else
    {
        const auto n = static_cast<double>(windowSamples);
        double channelMeans[2];
        for (int c = 0; c < 2; ++c)
        {
            double sum = 0.0;
            for (int t = 0; t < ringSlots; ++t)
                sum += ringSum[c][t];
            channelMeans[c] = sum / n;
        }
        // Example: channel means of 0.01 and 0.01 give 0.02, which is about -17.68 LUFS.
        windowMeanSquare = channelMeans[0] + channelMeans[1]; // each channel weighs 1
        // No lower floor: a decaying tail may publish values far below -300.
        shortTermLufs.store(
            windowMeanSquare > 0.0 ? static_cast<float>(loudnessOf(windowMeanSquare)) : noLoudness,
            relaxed);
    }

    // Only full 3 s windows enter the range histogram, one per closed sub-block.
    if (ringFilled == ringSlots)
        enterRange(windowMeanSquare);

    updateIntegrated();
}

void LoudnessMeter::enterRange(double windowMeanSquare) noexcept
{
    // The negated test also rejects NaN.
    if (!(windowMeanSquare > 0.0) || !std::isfinite(windowMeanSquare))
        return;
    const double loudness = loudnessOf(windowMeanSquare);
    if (loudness < absoluteGate)
        return;

    const int bin = binOf(loudness, rangeBins - 1);
    rangePowerSum[bin] += windowMeanSquare;
    rangeCount[bin] += 1;
    updateLoudnessRange();
}

void LoudnessMeter::updateIntegrated() noexcept
{
    // The gating block ends with the sub-block just closed and spans the last
    // gatingSubBlocks slots, newest first.
    if (gatingSubBlocks > 0)
    {
        int64_t n = 0;
        double s0 = 0.0, s1 = 0.0;
        for (int t = 0; t < gatingSubBlocks; ++t)
        {
            // Example: with ringWrite at 2, the loop reads slots 1, 0, 29 and 28.
            const int slot = (ringWrite + ringSlots - 1 - t) % ringSlots;
            n += ringSamples[slot];
            s0 += ringSum[0][slot];
            s1 += ringSum[1][slot];
        }
        if (n > 0)
        {
            const auto samples = static_cast<double>(n);
            // Each channel's sum is divided by the shared sample count, and the channel means are
            // added with weight 1.
            const double z = s0 / samples + s1 / samples;
            // A non-finite block would poison every later result, so it is
            // dropped like one below the gate.
            if (z > 0.0 && std::isfinite(z))
            {
                const double loudness = loudnessOf(z);
                if (loudness >= absoluteGate)
                {
                    const int bin = binOf(loudness, integratedBins - 1);
                    integratedPowerSum[bin] += z;
                    integratedBlockCount[bin] += 1;
                }
            }
        }
    }

    const auto all = sumBins(integratedPowerSum, integratedBlockCount, -HUGE_VAL);
    if (all.count == 0)
    {
        integratedLufs.store(noLoudness, relaxed);
        return;
    }

    // The relative gate is judged by bin centre; what passes is averaged exactly.
    const double threshold = loudnessOf(all.meanSquare()) - integratedRelativeGate;
    const auto gated = sumBins(integratedPowerSum, integratedBlockCount, threshold);
    integratedLufs.store(gated.count == 0 ? noLoudness
                                          : static_cast<float>(loudnessOf(gated.meanSquare())),
                         relaxed);
}

void LoudnessMeter::updateLoudnessRange() noexcept
{
    const auto all = sumBins(rangePowerSum, rangeCount, -HUGE_VAL);
    // A range needs at least two windows; with fewer, noRange is published.
    if (all.count < 2)
    {
        loudnessRange.store(noRange, relaxed);
        return;
    }

    const double gate = loudnessOf(all.meanSquare()) - rangeRelativeGate;
    const int64_t gatedCount = sumBins(rangePowerSum, rangeCount, gate).count;
    if (gatedCount < 2)
    {
        loudnessRange.store(noRange, relaxed);
        return;
    }

    // Both percentiles are bin centres, not exact sums.
    const double low = rangePercentile(lowPercentile, gate, gatedCount);
    const double high = rangePercentile(highPercentile, gate, gatedCount);
    const double range = high - low;
    loudnessRange.store(range >= 0.0 ? static_cast<float>(range) : 0.0f, relaxed);
}

double LoudnessMeter::rangePercentile(double fraction, double gate, int64_t count) const noexcept
{
    const auto n = static_cast<double>(count);
    // Example: with 100 windows, the low rank is round(10.9) = 11 and the high rank is
    // round(95.05) = 95.
    double rank = std::round((n - 1.0) * fraction + 1.0); // halves away from zero
    if (rank < 1.0)
        rank = 1.0;
    else if (rank > n)
        rank = n;

    int64_t seen = 0;
    for (int i = 0; i < rangeBins; ++i)
    {
        // This gates by bin centre just as sumBins does, so seen can reach count.
        if (binCentre(i) < gate)
            continue;
        seen += rangeCount[i];
        if (static_cast<double>(seen) >= rank)
            return binCentre(i);
    }
    // Returned only when the gated bins hold fewer windows than rank.
    return absoluteGate;
}

void LoudnessMeter::clearSubBlockAndGating() noexcept
{
    // Drops the sub-block in progress and restarts the gating-block count; the ring is kept.
    gatingSubBlocks = 0;
    channelSum[0] = channelSum[1] = 0.0;
    subBlockSamples = 0;
}

void LoudnessMeter::resetIntegrated() noexcept
{
    clearSubBlockAndGating();
    clearArray(integratedPowerSum);
    clearArray(integratedBlockCount);
    integratedLufs.store(noLoudness, relaxed);
}

void LoudnessMeter::resetMeasurement() noexcept
{
    // Filter states are left alone, so the filters' memory carries into the next measurement.
    clearArray(ringSum[0]);
    clearArray(ringSum[1]);
    clearArray(ringSamples);
    ringWrite = 0;
    ringFilled = 0;
    clearSubBlockAndGating();
    clearArray(integratedPowerSum);
    clearArray(integratedBlockCount);
    clearArray(rangePowerSum);
    clearArray(rangeCount);
    shortTermLufs.store(noLoudness, relaxed);
    integratedLufs.store(noLoudness, relaxed);
    loudnessRange.store(noRange, relaxed);
}

void LoudnessMeter::reset() noexcept
{
    resetMeasurement();
    // Unlike resetMeasurement, this also returns every filter to rest.
    for (int c = 0; c < 2; ++c)
    {
        preFilter[c].clearState();
        rlbFilter[c].clearState();
    }
}
