#include "LoudnessMeter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
double meanSquareOf(double loudness)
{
    return std::pow(10.0, (loudness + 0.691) / 10.0);
}

// A prepared meter whose histograms the test fills by hand, to judge the
// evaluation alone.
class HistogramFixture : public ::testing::Test
{
protected:
    void SetUp() override { meter->prepare(48000, 2); }

    void fileIntegrated(double meanSquare, int64_t count = 1)
    {
        const int bin = LoudnessMeter::binOf(LoudnessMeter::loudnessOf(meanSquare), 999);
        meter->integratedPowerSum[bin] += meanSquare * static_cast<double>(count);
        meter->integratedBlockCount[bin] += count;
    }
    void fileRange(double meanSquare)
    {
        const int bin = LoudnessMeter::binOf(LoudnessMeter::loudnessOf(meanSquare), 749);
        meter->rangePowerSum[bin] += meanSquare;
        meter->rangeCount[bin] += 1;
    }
    // Evaluation only: with no sub-block closed since the restart, no gating
    // block is formed.
    float evaluateIntegrated()
    {
        meter->gatingSubBlocks = 0;
        meter->updateIntegrated();
        return meter->integratedLufs.load();
    }
    float evaluateRange()
    {
        meter->updateLoudnessRange();
        return meter->loudnessRange.load();
    }

    std::unique_ptr<LoudnessMeter> meter = std::make_unique<LoudnessMeter>();
};
} // namespace

TEST(Bins, EdgesAndCentres)
{
    struct Case
    {
        double loudness;
        int top;
        int bin;
    };
    for (const Case c : {Case{-70.0, 999, 0}, Case{-40.0, 999, 300}, Case{-69.95, 999, 0},
                         Case{-30.01, 999, 399}, Case{-30.0, 999, 400}, Case{29.99, 999, 999},
                         Case{45.0, 999, 999}, Case{4.99, 749, 749}, Case{12.0, 749, 749}})
        EXPECT_EQ(LoudnessMeter::binOf(c.loudness, c.top), c.bin) << c.loudness;
    EXPECT_DOUBLE_EQ(LoudnessMeter::binCentre(300), -39.95);
    EXPECT_DOUBLE_EQ(LoudnessMeter::binCentre(999), 29.95);
    EXPECT_DOUBLE_EQ(LoudnessMeter::binCentre(749), 4.95);
}

TEST(Gating, BlockExactlyAtTheAbsoluteGateIsCounted)
{
    // Find the mean square whose loudness is exactly -70, and the one just below.
    double z = meanSquareOf(-70.0);
    for (int i = 0; i < 1000 && LoudnessMeter::loudnessOf(z) != -70.0; ++i)
        z = LoudnessMeter::loudnessOf(z) < -70.0 ? std::nextafter(z, 1.0) : std::nextafter(z, 0.0);
    ASSERT_EQ(LoudnessMeter::loudnessOf(z), -70.0);
    double below = z;
    while (LoudnessMeter::loudnessOf(below) >= -70.0)
        below = std::nextafter(below, 0.0);

    for (const bool atGate : {true, false})
    {
        auto meter = std::make_unique<LoudnessMeter>();
        meter->prepare(48000, 1);
        meter->ringSamples[0] = 1;
        meter->ringSum[0][0] = atGate ? z : below;
        meter->ringWrite = 1;
        meter->gatingSubBlocks = 1;
        meter->updateIntegrated();
        EXPECT_EQ(meter->integratedBlockCount[0], atGate ? 1 : 0);
        EXPECT_EQ(meter->integratedLufs.load(), atGate ? -70.0f : -300.0f);
    }
}

TEST_F(HistogramFixture, IntegratedIsTheExactMeanNotTheBinCentre)
{
    fileIntegrated(meanSquareOf(-23.04));
    fileIntegrated(meanSquareOf(-23.01));
    const double expected =
        LoudnessMeter::loudnessOf((meanSquareOf(-23.04) + meanSquareOf(-23.01)) / 2.0);
    EXPECT_EQ(evaluateIntegrated(), static_cast<float>(expected));
}

TEST_F(HistogramFixture, RelativeGateJudgesBinCentres)
{
    // Many loud blocks put the mean (and so the threshold) where the test wants
    // it; one quiet block sits 0.03 LU inside or outside by its exact loudness
    // but is judged by its bin centre.
    struct Case
    {
        double threshold;
        double quietBlock;
        bool quietPasses;
    };
    for (const Case c : {Case{-30.02, -30.01, false}, Case{-29.98, -30.0, true}})
    {
        meter->prepare(48000, 2);
        const double targetMean = meanSquareOf(c.threshold + 10.0);
        const double quiet = meanSquareOf(c.quietBlock);
        const int64_t loudCount = 1000;
        const double loud = (targetMean * (loudCount + 1) - quiet) / static_cast<double>(loudCount);
        fileIntegrated(loud, loudCount);
        fileIntegrated(quiet);
        const double withQuiet =
            LoudnessMeter::loudnessOf((loud * loudCount + quiet) / (loudCount + 1));
        const double withoutQuiet = LoudnessMeter::loudnessOf(loud * loudCount / loudCount);
        EXPECT_EQ(evaluateIntegrated(),
                  static_cast<float>(c.quietPasses ? withQuiet : withoutQuiet))
            << c.threshold;
    }
}

TEST_F(HistogramFixture, MeanAboveTheTopBinLeavesNoValue)
{
    fileIntegrated(meanSquareOf(45.0), 3);
    EXPECT_EQ(evaluateIntegrated(), -300.0f);
    fileRange(meanSquareOf(30.0));
    fileRange(meanSquareOf(30.0));
    EXPECT_EQ(evaluateRange(), -1.0f);
}

TEST_F(HistogramFixture, PercentileRanks)
{
    // One value in each of the first n bins: the r-th smallest value sits in bin r - 1.
    struct Case
    {
        int n, low, high;
    };
    for (const Case c : {Case{2, 1, 2}, Case{3, 1, 3}, Case{5, 1, 5}, Case{6, 2, 6},
                         Case{10, 2, 10}, Case{11, 2, 11}, Case{12, 2, 11}, Case{16, 3, 15},
                         Case{21, 3, 20}, Case{31, 4, 30}, Case{100, 11, 95}, Case{1000, 101, 950}})
    {
        std::fill(std::begin(meter->rangeCount), std::end(meter->rangeCount), 0);
        for (int i = 0; i < std::min(c.n, 750); ++i)
            meter->rangeCount[i] = 1;
        if (c.n > 750) // the rest share the top bin
            meter->rangeCount[749] += c.n - 750;
        const auto centreOfRank = [](int rank)
        { return LoudnessMeter::binCentre(std::min(rank - 1, 749)); };
        EXPECT_EQ(meter->rangePercentile(0.1, -70.0, c.n), centreOfRank(c.low)) << c.n;
        EXPECT_EQ(meter->rangePercentile(0.95, -70.0, c.n), centreOfRank(c.high)) << c.n;
    }
}

TEST_F(HistogramFixture, LoudnessRangeFromTwoValuesIsTheDifferenceOfTheirBinCentres)
{
    fileRange(meanSquareOf(-20.03));
    EXPECT_EQ(evaluateRange(), -1.0f); // one value is not a range
    fileRange(meanSquareOf(-12.38));
    EXPECT_EQ(evaluateRange(),
              static_cast<float>(LoudnessMeter::binCentre(576) - LoudnessMeter::binCentre(499)));
    std::fill(std::begin(meter->rangeCount), std::end(meter->rangeCount), 0);
    std::fill(std::begin(meter->rangePowerSum), std::end(meter->rangePowerSum), 0.0);
    fileRange(meanSquareOf(-20.01));
    fileRange(meanSquareOf(-20.08));
    EXPECT_EQ(evaluateRange(), 0.0f);
}

TEST_F(HistogramFixture, RangeRelativeGateDropsQuietValues)
{
    // Two loud values and one 30 LU below them: the quiet one fails the
    // relative gate, leaving a range of 0 from the loud pair.
    fileRange(meanSquareOf(-10.0));
    fileRange(meanSquareOf(-10.0));
    fileRange(meanSquareOf(-40.0));
    EXPECT_EQ(evaluateRange(), 0.0f);
}

TEST(Gating, SilenceAndSignalsBelowTheAbsoluteGateCountNothing)
{
    auto meter = std::make_unique<LoudnessMeter>();
    meter->prepare(48000, 2);
    testsignals::Audio audio(2);
    testsignals::appendSine(audio, 48000, 1000, testsignals::dbToAmplitude(-75.0), 5.0);
    testsignals::feed(*meter, audio);
    EXPECT_GT(meter->shortTermLufs.load(), -80.0f);
    EXPECT_EQ(meter->integratedLufs.load(), -300.0f);
    EXPECT_EQ(meter->loudnessRange.load(), -1.0f);
}

TEST(Gating, LoudnessRangeArrivesAtThe31stCloseAfterAFullRestart)
{
    auto meter = std::make_unique<LoudnessMeter>();
    meter->prepare(48000, 2);
    testsignals::Audio audio(2);
    testsignals::appendSine(audio, 48000, 1000, 0.1, 4.0);
    int closes = 0;
    int firstRangeAt = 0;
    testsignals::feed(*meter, audio, 4800,
                      [&](LoudnessMeter& m)
                      {
                          ++closes;
                          if (firstRangeAt == 0 && m.loudnessRange.load() >= 0.0f)
                              firstRangeAt = closes;
                      });
    EXPECT_EQ(firstRangeAt, 31);
    EXPECT_EQ(meter->loudnessRange.load(), 0.0f); // a steady sine has no range
}

TEST(Gating, BlocksAfterARequestGrowFromOneToFourSubBlocks)
{
    // A full ring of loud audio, then a request and sub-blocks of distinct,
    // quieter loudness: a gating block that reached back past the request
    // would take in the loud slots.
    auto meter = std::make_unique<LoudnessMeter>();
    meter->prepare(48000, 2);
    testsignals::Audio loud(2);
    testsignals::appendSine(loud, 48000, 1000, 0.5, 3.2);
    testsignals::feed(*meter, loud, 4800);
    ASSERT_EQ(meter->ringFilled, 30);
    meter->requestReset();

    std::vector<double> sums, samples; // per sub-block since the request
    std::vector<float> integrated;
    for (const double db : {-30.0, -27.0, -33.0})
    {
        testsignals::Audio sub(2);
        testsignals::appendSine(sub, 48000, 1000, testsignals::dbToAmplitude(db), 0.1);
        testsignals::feed(*meter, sub, 4800);
        const int newest =
            (meter->ringWrite + LoudnessMeter::ringSlots - 1) % LoudnessMeter::ringSlots;
        sums.push_back(meter->ringSum[0][newest] + meter->ringSum[1][newest]);
        samples.push_back(meter->ringSamples[newest]);
        integrated.push_back(meter->integratedLufs.load());
    }

    // Gating block k spans the sub-blocks 0..k since the request (k < 4); all
    // lie within 10 LU of their mean, so the result is the mean of them all.
    double meanSquares = 0.0;
    for (size_t k = 0; k < 3; ++k)
    {
        double s = 0.0, n = 0.0;
        for (size_t t = 0; t <= k; ++t)
        {
            s += sums[t];
            n += samples[t];
        }
        meanSquares += s / n;
        EXPECT_NEAR(integrated[k],
                    LoudnessMeter::loudnessOf(meanSquares / static_cast<double>(k + 1)), 1e-4)
            << "after close " << k + 1;
    }
}
