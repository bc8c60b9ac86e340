#pragma once

// Saved-state blocks made by hand, for the state tests and benchmarks.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::test
{
// The framework's state block: magic, length (the text's unless given), the
// text and, unless left off, its terminating zero.
inline std::vector<uint8_t> stateBlock(const std::string& text,
                                       std::optional<int32_t> lengthField = std::nullopt,
                                       bool terminate = true)
{
    std::vector<uint8_t> b{'V', 'C', '2', '!'};
    const auto length = lengthField.value_or(static_cast<int32_t>(text.size()));
    for (int shift = 0; shift < 32; shift += 8)
        b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(length) >> shift));
    b.insert(b.end(), text.begin(), text.end());
    if (terminate)
        b.push_back(0);
    return b;
}

// Elements "X" carrying `count` empty attributes, `perElement` on each (0: all
// on one). Their names, `prefix` and a number, are distinct and descend.
inline std::string foreignAttributes(int count, int perElement = 0, const std::string& prefix = "A")
{
    std::string out;
    const int onOne = perElement > 0 ? perElement : count;
    char number[16];
    for (int left = count; left > 0;)
    {
        out += "<X";
        for (int i = 0; i < onOne && left > 0; ++i)
        {
            std::snprintf(number, sizeof number, "%07d", --left);
            out += " " + prefix + number + "=\"\"";
        }
        out += "/>";
    }
    return out;
}
} // namespace tarnwick::test
