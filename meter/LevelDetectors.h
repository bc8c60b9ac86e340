#pragma once

#include <array>
#include <cstdint>

// Per-channel detectors run by the processor on every block, before loudness.
// Both keep no state of their own: the caller owns each channel's state and
// passes it in. Audio thread; no allocation, no locks.

// The last 12 samples seen by the true-peak interpolator, newest at index 0.
using TruePeakHistory = std::array<float, 12>;

// Advances a second-order VU needle model (natural frequency 14 rad/s, damping
// ratio 0.82) driven by |x| x 1.1107, so a steady sine settles at its RMS.
// Position and velocity are read once and written once; a non-finite end state
// puts the needle back at rest.
void updateVuNeedle(const float* samples, int32_t numSamples, float timeStep, float& position,
                    float& velocity) noexcept;

// Both needles of a stereo block in one pass; gives exactly what two calls of
// updateVuNeedle give, in about half the time.
void updateVuNeedles(const float* left, const float* right, int32_t numSamples, float timeStep,
                     float& positionL, float& velocityL, float& positionR,
                     float& velocityR) noexcept;

// Largest magnitude among the block's samples and the values interpolated four
// times per sample period by the ITU-R BS.1770-4 Annex 2 filter. Linear, never
// negative; non-finite samples count as 0.
float measureTruePeak(const float* samples, int32_t numSamples, TruePeakHistory& history) noexcept;
