/*
 * Turns a MeterReading into the frame's JSON-shaped text: writeMeterFrame walks a fixed table of
 * nine key pieces, copies each piece followed by its value (formatted by std::to_chars with 6 or 2
 * decimals), and closes with a brace; formatMeterFrame runs it on a stack buffer and copies the
 * result into one juce::String.
 */
#include "MeterFrame.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace
{
// std::to_chars is locale-independent and rounds from the exact binary value,
// with exact ties to even, which is what the page's frame format asks for.
char* writeFixed(char* out, char* end, float value, int decimals) noexcept
{
    const auto result =
        std::to_chars(out, end, static_cast<double>(value), std::chars_format::fixed, decimals);
    return result.ptr;
}

char* writePiece(char* out, std::string_view piece) noexcept
{
    std::memcpy(out, piece.data(), piece.size());
    return out + piece.size();
}
} // namespace

std::size_t writeMeterFrame(const MeterReading& r, char* out) noexcept
{
    struct Field
    {
        std::string_view piece;
        float value;
        int decimals;
    };
    const Field fields[] = {
        {R"({"vuL":)", r.vuL, 6}, {R"(,"vuR":)", r.vuR, 6},       {R"(,"pkL":)", r.pkL, 2},
        {R"(,"pkR":)", r.pkR, 2}, {R"(,"lufsST":)", r.lufsST, 2}, {R"(,"lufsI":)", r.lufsI, 2},
        {R"(,"tpL":)", r.tpL, 2}, {R"(,"tpR":)", r.tpR, 2},       {R"(,"lra":)", r.lra, 2},
    };

    char* const end = out + maxMeterFrameLength;
    char* p = out;
    for (const auto& field : fields)
    {
        p = writePiece(p, field.piece);
        // The limit end - 1 keeps one byte free for the closing brace, and writePiece copies
        // without checks, so both rely on maxMeterFrameLength leaving room.
        p = writeFixed(p, end - 1, field.value, field.decimals);
    }
    *p++ = '}';
    return static_cast<std::size_t>(p - out);
}

juce::String formatMeterFrame(const MeterReading& reading)
{
    // The buffer is on the stack, so the string's own copy is the only heap allocation.
    char text[maxMeterFrameLength];
    const auto length = writeMeterFrame(reading, text);
    return juce::String(text, length);
}
