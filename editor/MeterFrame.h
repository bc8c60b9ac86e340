#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// The nine published values that one "meter" event carries, in its key order.
struct MeterReading
{
    float vuL, vuR;      // VU needle levels, linear
    float pkL, pkR;      // sample peaks of the last block, dBFS
    float lufsST, lufsI; // short-term and integrated loudness, LUFS
    float tpL, tpR;      // true peaks of the last block, dBTP
    float lra;           // loudness range, LU
};

// The longest frame text: the 69 characters of the fixed pieces plus nine
// numbers written in full (the largest float takes 46 characters with six
// decimals), with room to spare.
inline constexpr std::size_t maxMeterFrameLength = 512;

// Writes the frame text into `out` (at least maxMeterFrameLength bytes, not
// terminated) and returns its length. Every number is the float widened to
// double and rounded from its exact value to 6 decimals (needles) or 2
// (everything else), a half to even, with a minus sign whenever the value is
// negative (also -0.00), never an exponent, and always a full stop: the text
// does not depend on the process's C or C++ locale. Allocates nothing.
std::size_t writeMeterFrame(const MeterReading& reading, char* out) noexcept;

// The same text as one string: the only allocation of a tick's formatting.
juce::String formatMeterFrame(const MeterReading& reading);
