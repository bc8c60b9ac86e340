#include "LevelDetectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TARNWICK_SSE2 1
#endif

// Single precision throughout, every operation rounded in the order written:
// this file is built without multiply-add contraction.

namespace
{
// Each needle is one long dependency chain, so two needles advanced in the same
// loop overlap in the processor; each channel's arithmetic is unchanged.
template <size_t Channels>
void advanceNeedles(const float* const (&samples)[Channels], int32_t numSamples, float timeStep,
                    float* const (&position)[Channels], float* const (&velocity)[Channels]) noexcept
{
    constexpr float driveGain = 1.1107f; // form factor of a sine, so a sine settles at its RMS
    constexpr float stiffness = 196.0f;  // (14 rad/s)^2
    constexpr float damping = 22.96f;    // 2 x 0.82 x 14

    float pos[Channels], vel[Channels];
    for (size_t c = 0; c < Channels; ++c)
    {
        pos[c] = *position[c];
        vel[c] = *velocity[c];
    }
    for (int32_t i = 0; i < numSamples; ++i)
    {
        for (size_t c = 0; c < Channels; ++c)
        {
            const float drive = std::fabs(samples[c][i]) * driveGain;
            // Semi-implicit Euler: velocity first, then position with the new velocity.
            vel[c] = vel[c] + ((drive - pos[c]) * stiffness - vel[c] * damping) * timeStep;
            pos[c] = pos[c] + vel[c] * timeStep;
        }
    }
    // Samples are not checked one by one: a non-finite value anywhere shows up
    // here, and the needle goes back to rest.
    for (size_t c = 0; c < Channels; ++c)
    {
        if (!std::isfinite(pos[c]) || !std::isfinite(vel[c]))
            pos[c] = vel[c] = 0.0f;
        *position[c] = pos[c];
        *velocity[c] = vel[c];
    }
}
} // namespace

void updateVuNeedle(const float* samples, int32_t numSamples, float timeStep, float& position,
                    float& velocity) noexcept
{
    advanceNeedles<1>({samples}, numSamples, timeStep, {&position}, {&velocity});
}

void updateVuNeedles(const float* left, const float* right, int32_t numSamples, float timeStep,
                     float& positionL, float& velocityL, float& positionR,
                     float& velocityR) noexcept
{
    advanceNeedles<2>({left, right}, numSamples, timeStep, {&positionL, &positionR},
                      {&velocityL, &velocityR});
}

namespace
{
constexpr int taps = 12;
constexpr int phases = 4;

// ITU-R BS.1770-4 Annex 2 interpolation filter; row p is phase p, column k
// multiplies the sample k places back. Every value is a multiple of 2^-13.
constexpr float coefficients[phases][taps] = {
    {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f,
     0.1373291015625f, 0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f,
     0.0148925781250f, -0.0083007812500f},
    {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f,
     0.4650878906250f, 0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f,
     0.0330810546875f, -0.0189208984375f},
    {-0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f,
     0.7797851562500f, 0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f,
     0.0292968750000f, -0.0291748046875f},
    {-0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f,
     0.9721679687500f, 0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f,
     0.0109863281250f, 0.0017089843750f},
};

// The samples are copied, sanitised, into a window that starts with the 11
// older samples the filter still needs, so each output reads a contiguous run
// instead of shifting a history array every sample.
constexpr int carried = taps - 1;
constexpr int chunkLength = 256;

struct Window
{
    alignas(16) float values[carried + chunkLength + 4];
};

// Peak magnitude of the samples window[carried .. carried+length) and of the
// four phases interpolated at each of them. Each phase's sum is formed from
// k = 0 upward; four consecutive outputs share one vector, one per lane.
float peakOfChunk(const float* window, int length) noexcept
{
    int i = 0;
    float peak = 0.0f;
#if TARNWICK_SSE2
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 peaks = _mm_setzero_ps();
    for (; i + 4 <= length; i += 4)
    {
        const float* newest = window + carried + i;
        peaks = _mm_max_ps(peaks, _mm_and_ps(_mm_loadu_ps(newest), absMask));
        for (int p = 0; p < phases; ++p)
        {
            __m128 sum = _mm_mul_ps(_mm_set1_ps(coefficients[p][0]), _mm_loadu_ps(newest));
            for (int k = 1; k < taps; ++k)
                sum = _mm_add_ps(
                    sum, _mm_mul_ps(_mm_set1_ps(coefficients[p][k]), _mm_loadu_ps(newest - k)));
            peaks = _mm_max_ps(peaks, _mm_and_ps(sum, absMask));
        }
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peaks);
    peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
#endif
    for (; i < length; ++i)
    {
        const float* newest = window + carried + i;
        peak = std::max(peak, std::fabs(newest[0]));
        for (int p = 0; p < phases; ++p)
        {
            float sum = coefficients[p][0] * newest[0];
            for (int k = 1; k < taps; ++k)
                sum = sum + coefficients[p][k] * newest[-k];
            peak = std::max(peak, std::fabs(sum));
        }
    }
    return peak;
}
} // namespace

float measureTruePeak(const float* samples, int32_t numSamples, TruePeakHistory& history) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    Window window;
    for (int j = 0; j < carried; ++j)
        window.values[j] = history[static_cast<size_t>(carried - 1 - j)]; // oldest first

    float peak = 0.0f;
    for (int32_t start = 0; start < numSamples; start += chunkLength)
    {
        const int length = std::min<int32_t>(chunkLength, numSamples - start);
        for (int j = 0; j < length; ++j)
        {
            const float x = samples[start + j];
            window.values[carried + j] = std::isfinite(x) ? x : 0.0f;
        }
        peak = std::max(peak, peakOfChunk(window.values, length));

        if (start + length >= numSamples)
        {
            for (int k = 0; k < taps; ++k)
                history[static_cast<size_t>(k)] = window.values[carried + length - 1 - k];
        }
        else
        {
            std::memmove(window.values, window.values + length, carried * sizeof(float));
        }
    }

    // Sums can overflow to infinity for huge inputs; such a block reads 0.
    return std::isfinite(peak) ? peak : 0.0f;
}
