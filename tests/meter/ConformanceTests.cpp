// Loudness and true-peak conformance on the EBU Tech 3341 / 3342 test signals,
// synthesised here at several sample rates.
#include "LevelDetectors.h"
#include "LoudnessMeter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using testsignals::Audio;

namespace
{
// One stretch of a stereo 1 kHz sine: level in dBFS (peak) and duration in s.
struct Segment
{
    double dbfs;
    double seconds;
};

// Appends each segment in order to one two-channel buffer, so a case's segment list becomes a
// continuous 1 kHz signal whose level steps at each boundary; the rate is passed through, so the
// same list yields equivalent signals at 44.1, 48 and 96 kHz.
Audio sineSequence(double rate, const std::vector<Segment>& segments)
{
    Audio audio(2);
    for (const auto& s : segments)
        testsignals::appendSine(audio, rate, 1000.0, testsignals::dbToAmplitude(s.dbfs), s.seconds);
    return audio;
}

struct LoudnessCase
{
    std::string name;
    std::vector<Segment> segments;
    // In LUFS for integrated cases and in LU for range cases; tolerance is the allowed absolute
    // deviation, 0.1 for the Tech 3341 rows and 1.0 for the Tech 3342 rows in the table below.
    double expected;
    double tolerance;
    bool range; // loudness range instead of integrated loudness
};

// Keeps test listings readable instead of dumping the case's bytes.
void PrintTo(const LoudnessCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the case name and the rate truncated to an integer, e.g. Tech3341Case3_44100, so each of
// the 27 pairings (9 cases times 3 rates) gets a distinct name.
std::string caseName(const ::testing::TestParamInfo<std::tuple<LoudnessCase, double>>& info)
{
    return std::get<0>(info.param).name + "_" +
           std::to_string(static_cast<int>(std::get<1>(info.param)));
}

class Conformance : public ::testing::TestWithParam<std::tuple<LoudnessCase, double>>
{
};
} // namespace

TEST_P(Conformance, MeasuresTheReferenceSignal)
{
    const auto& [c, rate] = GetParam();
    // A fresh meter for every pairing, so no histogram or ring state carries from one case into
    // another; two channels match sineSequence.
    auto meter = std::make_unique<LoudnessMeter>();
    meter->prepare(rate, 2);
    testsignals::feed(*meter, sineSequence(rate, c.segments), 512);
    // Only the value published after the whole signal has been fed is judged; range and integrated
    // are read from their atomics.
    const float measured = c.range ? meter->loudnessRange.load() : meter->integratedLufs.load();
    EXPECT_NEAR(measured, c.expected, c.tolerance);
}

// Combine pairs every case with every rate, so each reference signal is checked at all three
// rates.
INSTANTIATE_TEST_SUITE_P(
    Ebu, Conformance,
    ::testing::Combine(
        ::testing::Values(
            LoudnessCase{"Tech3341Case1", {{-23, 20}}, -23.0, 0.1, false},
            LoudnessCase{"Tech3341Case2", {{-33, 20}}, -33.0, 0.1, false},
            LoudnessCase{"Tech3341Case3", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0, 0.1, false},
            LoudnessCase{"Tech3341Case4",
                         {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}},
                         -23.0,
                         0.1,
                         false},
            LoudnessCase{"Tech3341Case5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0, 0.1, false},
            LoudnessCase{"Tech3342Case1", {{-20, 20}, {-30, 20}}, 10.0, 1.0, true},
            LoudnessCase{"Tech3342Case2", {{-20, 20}, {-15, 20}}, 5.0, 1.0, true},
            LoudnessCase{"Tech3342Case3", {{-40, 20}, {-20, 20}}, 20.0, 1.0, true},
            LoudnessCase{"Tech3342Case4",
                         {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}},
                         15.0,
                         1.0,
                         true}),
        ::testing::Values(44100.0, 48000.0, 96000.0)),
    caseName);

TEST(TruePeakConformance, SinesReadTheirTruePeak)
{
    // Sines whose crests fall between samples; the largest block result after
    // the onset must lie within +0.2 / -0.4 dB of the sine's true peak.
    struct Case
    {
        double rate, frequency, phaseDegrees, dbtp;
    };
    // 12000, 11025 and 24000 Hz are a quarter of their rates; with a 45 degree phase every sample
    // of such a sine sits at about 0.707 of the crest, so a plain sample peak would read about 3
    // dB low.
    const Case cases[] = {
        {48000, 12000, 0, -6.0},  {48000, 12000, 45, -6.0}, {48000, 6000, 0, -6.0},
        {48000, 6000, 45, -6.0},  {48000, 6000, 60, -6.0},  {48000, 6000, 67.5, -6.0},
        {48000, 19000, 30, -3.0}, {44100, 11025, 45, -6.0}, {44100, 997, 10, 0.0},
        {96000, 24000, 45, -6.0}, {96000, 20000, 45, -1.0},
    };
    for (const auto& c : cases)
    {
        Audio audio(1);
        testsignals::appendSine(audio, c.rate, c.frequency, testsignals::dbToAmplitude(c.dbtp), 1.0,
                                c.phaseDegrees * M_PI / 180.0);
        // Zero-initialised so the interpolator starts from silence; the same history is carried
        // across all blocks of the one-second signal.
        TruePeakHistory history{};
        float highest = 0.0f;
        const auto& samples = audio.channels[0];
        for (size_t start = 0; start < samples.size(); start += 512)
        {
            // The last block may be short: 1 s at 44.1 kHz is 86 full blocks of 512 (44032
            // samples) plus 68.
            const int length = static_cast<int>(std::min<size_t>(512, samples.size() - start));
            const float peak = measureTruePeak(samples.data() + start, length, history);
            // 4096 samples are the first eight blocks of 512, whose results are discarded.
            if (start >= 4096) // past the filter's onset overshoot
                highest = std::max(highest, peak);
        }
        const double measuredDb = 20.0 * std::log10(highest);
        EXPECT_LE(measuredDb, c.dbtp + 0.2)
            << c.rate << " Hz, " << c.frequency << " Hz, " << c.phaseDegrees;
        EXPECT_GE(measuredDb, c.dbtp - 0.4)
            << c.rate << " Hz, " << c.frequency << " Hz, " << c.phaseDegrees;
    }
}
