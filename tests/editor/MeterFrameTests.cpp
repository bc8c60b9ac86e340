// The "meter" event's text: what the page parses every 16 ms.
#include "MeterFrame.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>

namespace
{
// Nine values in the frame's key order (vuL, vuR, pkL, pkR, lufsST, lufsI, tpL, tpR, lra); with
// these values the writer gives emptyFrame exactly.
constexpr MeterReading emptyReading{0.0f,    0.0f,    -100.0f, -100.0f, -300.0f,
                                    -300.0f, -100.0f, -100.0f, -1.0f};
// The vuL and vuR needle values carry six decimals, every other key two.
const std::string emptyFrame =
    R"({"vuL":0.000000,"vuR":0.000000,"pkL":-100.00,"pkR":-100.00,)"
    R"("lufsST":-300.00,"lufsI":-300.00,"tpL":-100.00,"tpR":-100.00,"lra":-1.00})";

std::string frameOf(const MeterReading& reading)
{
    char text[maxMeterFrameLength];
    // writeMeterFrame's return value is used as the count of characters written, so the string
    // takes exactly those and needs no terminator.
    return {text, writeMeterFrame(reading, text)};
}

// The number text between `"key":` and the next separator.
std::string field(const std::string& frame, const std::string& key)
{
    // The 3 skips the key's two quotes and the colon: for "vuL" the start is 6 past the opening
    // quote.
    const auto start = frame.find("\"" + key + "\":") + key.size() + 3;
    // Stopping at '}' as well as ',' lets the last key, "lra", be read too.
    return frame.substr(start, frame.find_first_of(",}", start) - start);
}

struct NumberCase
{
    float value;
    const char* needleText; // six decimals, as "vuL"
    const char* levelText;  // two decimals, as "lufsST"
};

// Each value is written through vuL and lufsST, so every expected text is the exact binary value
// of the float rounded to six and to two decimals.
const NumberCase numberCases[] = {
    {0.5f, "0.500000", "0.50"},
    {0.123456789f, "0.123457", "0.12"},
    {1.0f, "1.000000", "1.00"},
    {-23.456f, "-23.455999", "-23.46"}, // the float is -23.45599937...
    {-18.005f, "-18.004999", "-18.00"}, // -18.0049991...: below the half
    {12.345f, "12.345000", "12.35"},    // 12.3450002...: above the half
    {-14.125f, "-14.125000", "-14.12"}, // exactly halfway: to the even digit
    {0.125f, "0.125000", "0.12"},
    {0.375f, "0.375000", "0.38"},
    {-0.004f, "-0.004000", "-0.00"}, // negative, rounds to zero: keeps its sign
    {-0.0f, "-0.000000", "-0.00"},
    {-1.0f, "-1.000000", "-1.00"},
    {0.0f, "0.000000", "0.00"},
    {-300.0f, "-300.000000", "-300.00"},
    {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.000000",
     "340282346638528859811704183484516925440.00"},
    {-std::numeric_limits<float>::max(), "-340282346638528859811704183484516925440.000000",
     "-340282346638528859811704183484516925440.00"},
    {std::numeric_limits<float>::denorm_min(), "0.000000", "0.00"},
};

void expectNumberCases()
{
    for (const auto& c : numberCases)
    {
        SCOPED_TRACE(c.levelText);
        // Only vuL and lufsST change, so every other field stays at its empty value.
        auto reading = emptyReading;
        reading.vuL = c.value;
        reading.lufsST = c.value;
        const auto frame = frameOf(reading);
        EXPECT_EQ(field(frame, "vuL"), c.needleText);
        EXPECT_EQ(field(frame, "lufsST"), c.levelText);
    }
}
} // namespace

TEST(MeterFrame, EmptyValuesGiveTheEmptyFrame)
{
    EXPECT_EQ(frameOf(emptyReading), emptyFrame);
    // Pins the frame's length, so a change in any key or width shows here.
    EXPECT_EQ(emptyFrame.size(), 132u);
    // The juce::String form must match the text from the raw writer character for character.
    EXPECT_EQ(formatMeterFrame(emptyReading), juce::String(emptyFrame));
}

TEST(MeterFrame, KeysInOrderEachWithItsOwnValue)
{
    const MeterReading r{0.25f, 0.75f, -1.5f, -2.5f, -23.0f, -24.0f, -0.5f, -0.25f, 6.5f};
    EXPECT_EQ(frameOf(r),
              R"({"vuL":0.250000,"vuR":0.750000,"pkL":-1.50,"pkR":-2.50,"lufsST":-23.00,)"
              R"("lufsI":-24.00,"tpL":-0.50,"tpR":-0.25,"lra":6.50})");
}

TEST(MeterFrame, NumbersRoundFromTheFloatsExactValue)
{
    expectNumberCases();
}

TEST(MeterFrame, LargestValuesAreWrittenInFullWithoutExponent)
{
    constexpr float big = std::numeric_limits<float>::max();
    const MeterReading r{big, big, -big, -big, -big, -big, -big, -big, big};
    const auto frame = frameOf(r);
    // 39 integer digits, the point and six decimals make 46 characters, with no sign for the
    // positive vuL.
    EXPECT_EQ(field(frame, "vuL").size(), 46u);
    EXPECT_EQ(frame.find_first_of("eE+"), std::string::npos);
    // Every field at the largest magnitude gives the longest frame, and it must still fit the
    // buffer.
    EXPECT_LE(frame.size(), maxMeterFrameLength);
}

TEST(MeterFrame, DecimalCommaLocaleStillWritesFullStops)
{
    const char* const commaLocale = "de_DE.UTF-8";
    // The name is copied because later setlocale calls can overwrite the text it returns.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, commaLocale) == nullptr)
        GTEST_SKIP() << commaLocale << " is not available here (Debian: locales-all, which "
                     << "scripts/test.sh installs), so the frame is not checked under a locale "
                     << "that writes decimal commas";
    const auto previousCpp = std::locale::global(std::locale(commaLocale));

    // The locale does write commas, so a formatter that follows it would fail.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 0.5);
    EXPECT_STREQ(probe, "0,50");

    EXPECT_EQ(frameOf(emptyReading), emptyFrame);
    expectNumberCases();

    // The EXPECT macros do not return early, so both locales are restored even when a case fails,
    // and later tests run under the locales they started with.
    std::locale::global(previousCpp);
    std::setlocale(LC_ALL, previousC.c_str());
}
