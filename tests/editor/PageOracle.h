#pragma once

// What the page must show for a given frame, computed here independently of
// the page's own script: the display's texts and the needles' angles.

#include "MeterFrame.h"

#include <charconv>
#include <cmath>
#include <string>

namespace editor_test
{
// JavaScript's Number.prototype.toFixed: the exact binary value rounded to
// `digits` decimals, an exact half away from zero, "-" for negative values.
inline std::string jsToFixed(double x, int digits)
{
    const bool negative = x < 0.0;
    char exact[512];
    const auto end =
        std::to_chars(exact, exact + sizeof exact, std::fabs(x), std::chars_format::fixed, 80).ptr;
    std::string s(exact, end);
    const auto dot = s.find('.');
    bool up = s[dot + 1 + static_cast<size_t>(digits)] >= '5';
    s.resize(dot + 1 + static_cast<size_t>(digits));
    for (auto i = s.size(); up && i-- > 0;)
    {
        if (s[i] == '.')
            continue;
        if (s[i] == '9')
            s[i] = '0';
        else
        {
            ++s[i];
            up = false;
        }
        if (i == 0 && up)
            s.insert(s.begin(), '1');
    }
    if (digits == 0)
        s.pop_back();
    return (negative ? "-" : "") + s;
}

// The value as the page receives it: the frame's text for it, read back.
inline double asSent(float value, int decimals)
{
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                   std::chars_format::fixed, decimals)
                         .ptr;
    return std::strtod(std::string(text, end).c_str(), nullptr);
}

inline std::string loudnessText(double v)
{
    return v <= -200.0 ? "-∞" : jsToFixed(v, 1);
}
inline std::string peakText(double v)
{
    return v <= -99.0 ? "-∞" : (v > 0.0 ? "+" : "") + jsToFixed(v, 1);
}
inline std::string rangeText(double v)
{
    return v < 0.0 ? "—" : jsToFixed(v, 1);
}

// Needle angle in degrees for a level, with the reference level in dBFS that
// reads 0 VU: a sine whose peaks reach the reference stands at 0 VU, the
// deflection follows the amplitude up to +3 VU at -50 + 100 degrees.
inline double needleAngle(double level, double referenceDbfs)
{
    const double vu = 20.0 * std::log10(std::max(level, 1e-6) * std::sqrt(2.0)) - referenceDbfs;
    const double fraction = std::pow(10.0, (vu - 3.0) / 20.0);
    return -50.0 + 100.0 * (fraction > 0.0 ? std::min(1.0, fraction) : 0.0);
}
} // namespace editor_test
