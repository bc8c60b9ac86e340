/*
 * Tests LoudnessMeter's preparation, K-weighting design, sub-block accumulation into a ring,
 * channel handling, non-finite input and its three restart paths: reset, resetMeasurement and
 * requestReset. Each test prepares its own meter, drives process either through testsignals::feed
 * or through processFrames with exact frame counts, and then reads the published atomics
 * (short-term, integrated, range) or public internals such as ringFilled, ringWrite, channelSum,
 * ringSum and the filter states. At 48 kHz a sub-block is 4800 samples and the ring reaches 30
 * filled slots, so many frame counts below are chosen just around those boundaries. The value -300
 * marks no loudness and -1 no range.
 */
#include "LoudnessMeter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using testsignals::Audio;

namespace
{
// Defaults to 48 kHz stereo, the configuration most tests use.
std::unique_ptr<LoudnessMeter> preparedMeter(double rate = 48000.0, int channels = 2)
{
    auto meter = std::make_unique<LoudnessMeter>();
    meter->prepare(rate, channels);
    return meter;
}

// Shorthands for the three published atomics.
float st(const LoudnessMeter& m)
{
    return m.shortTermLufs.load();
}
float integrated(const LoudnessMeter& m)
{
    return m.integratedLufs.load();
}
float range(const LoudnessMeter& m)
{
    return m.loudnessRange.load();
}

// Passes the frames from first to first + count; for mono audio the second pointer is null and the
// channel count passed is 1, so the meter sees a one-channel block.
void processFrames(LoudnessMeter& meter, Audio& audio, int first, int count)
{
    const float* pointers[2] = {audio.channels[0].data() + first,
                                audio.numChannels() > 1 ? audio.channels[1].data() + first
                                                        : nullptr};
    meter.process(pointers, audio.numChannels(), count);
}
} // namespace

TEST(KWeighting, DesignAt48kHzMatchesTheTabulatedCoefficients)
{
    auto meter = preparedMeter(48000.0);
    // The designs as computed by prepare; the per-channel sections checked below must start from
    // these.
    const Biquad& pre = meter->preFilterDesign;
    const Biquad& rlb = meter->rlbFilterDesign;
    EXPECT_NEAR(pre.b0, 1.53512485958697, 1e-11);
    EXPECT_NEAR(pre.b1, -2.69169618940638, 1e-11);
    EXPECT_NEAR(pre.b2, 1.19839281085285, 1e-11);
    EXPECT_NEAR(pre.a1, -1.69065929318241, 1e-11);
    EXPECT_NEAR(pre.a2, 0.73248077421585, 1e-11);
    // The second stage's numerator is exactly 1, -2, 1, so exact equality is used there instead of
    // a tolerance.
    EXPECT_EQ(rlb.b0, 1.0);
    EXPECT_EQ(rlb.b1, -2.0);
    EXPECT_EQ(rlb.b2, 1.0);
    EXPECT_NEAR(rlb.a1, -1.99004745483398, 1e-11);
    EXPECT_NEAR(rlb.a2, 0.99007225036621, 1e-11);
    // Every channel section starts from the design with a clean state.
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(meter->preFilter[c].a2, pre.a2);
        EXPECT_EQ(meter->rlbFilter[c].a1, rlb.a1);
    }
}

struct PrepareCase
{
    double rate;
    int channels;
    double expectedRate;
    int expectedChannels;
    int expectedSubBlock;
};

void PrintTo(const PrepareCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, " << c.channels << " channels";
}

class Preparation : public ::testing::TestWithParam<PrepareCase>
{
};

TEST_P(Preparation, RateChannelsAndSubBlockLength)
{
    const auto& c = GetParam();
    auto meter = preparedMeter(c.rate, c.channels);
    EXPECT_EQ(meter->sampleRate, c.expectedRate);
    EXPECT_EQ(meter->numChannels, c.expectedChannels);
    EXPECT_EQ(meter->subBlockLength, c.expectedSubBlock);
}

// The sub-block is a tenth of the rate rounded to nearest, with a minimum of 1 (rate 4 gives 0.4,
// read as 1); rates of 0, negative or NaN fall back to 48 kHz, and 0 channels becomes 1 while 5
// becomes 2.
INSTANTIATE_TEST_SUITE_P(
    Table, Preparation,
    ::testing::Values(PrepareCase{44100, 2, 44100, 2, 4410}, PrepareCase{48000, 2, 48000, 2, 4800},
                      PrepareCase{96000, 1, 96000, 1, 9600},
                      PrepareCase{11025, 2, 11025, 2, 1103}, // 1102.5 rounds away from zero
                      PrepareCase{4, 2, 4, 2, 1}, PrepareCase{0, 0, 48000, 1, 4800},
                      PrepareCase{-44100, 5, 48000, 2, 4800},
                      PrepareCase{std::numeric_limits<double>::quiet_NaN(), 2, 48000, 2, 4800}));

TEST(ShortTerm, Sine997HzReadsItsKnownLoudness)
{
    struct Case
    {
        bool bothChannels;
        double expected;
        double tolerance;
    };
    // A full-scale sine in one channel reads about -3.01; in both channels the power doubles,
    // adding about 3.01 dB for a reading near 0.
    for (const Case c : {Case{false, -3.01, 0.005}, Case{true, 0.0, 0.01}})
    {
        auto meter = preparedMeter();
        Audio audio(2);
        // 3.5 s exceeds the 30-sub-block span, so the short-term window holds only steady sine.
        testsignals::appendSine(audio, 48000, 997, 1.0, 3.5);
        if (!c.bothChannels)
            std::fill(audio.channels[1].begin(), audio.channels[1].end(), 0.0f);
        testsignals::feed(*meter, audio);
        EXPECT_NEAR(st(*meter), c.expected, c.tolerance) << "both channels: " << c.bothChannels;
    }
}

TEST(ShortTerm, DigitalSilenceStaysEmpty)
{
    auto meter = preparedMeter();
    Audio audio(2);
    // Amplitude 0 gives four seconds of digital silence: the ring fills, but no slot holds any
    // power.
    testsignals::appendSine(audio, 48000, 1000, 0.0, 4.0);
    testsignals::feed(*meter, audio);
    EXPECT_EQ(meter->ringFilled, 30);
    EXPECT_EQ(st(*meter), -300.0f);
    EXPECT_EQ(integrated(*meter), -300.0f);
    EXPECT_EQ(range(*meter), -1.0f);
}

TEST(ShortTerm, DecayingTailHasNoLowerFloorThenReturnsToEmpty)
{
    auto meter = preparedMeter();
    Audio audio(2);
    testsignals::appendSine(audio, 48000, 1000, 0.5, 1.0);
    testsignals::appendSine(audio, 48000, 1000, 0.0, 6.0);
    bool sawBelowFloor = false;
    // Counts a reading below -300 that is still finite, i.e. the faint filter tail while it decays
    // in the window.
    testsignals::feed(*meter, audio, 512,
                      [&](LoudnessMeter& m)
                      { sawBelowFloor = sawBelowFloor || (st(m) < -300.0f && st(m) > -1e30f); });
    EXPECT_TRUE(sawBelowFloor);
    EXPECT_EQ(st(*meter), -300.0f);
}

TEST(SubBlocks, CloseAcrossBlockBoundaries)
{
    // 4800 samples at 48 kHz in blocks of 512: the first sub-block closes after
    // sample 191 of the tenth block, and the remaining 320 start the next one.
    auto meter = preparedMeter();
    Audio audio(2);
    testsignals::appendSine(audio, 48000, 1000, 0.25, 10 * 512 / 48000.0);
    for (int block = 0; block < 9; ++block)
    {
        processFrames(*meter, audio, block * 512, 512);
        ASSERT_EQ(meter->ringFilled, 0);
    }
    // 4608 + 191 = 4799 samples so far, one short of a sub-block.
    processFrames(*meter, audio, 9 * 512, 191);
    EXPECT_EQ(meter->ringFilled, 0);
    // The 4800th sample closes the first sub-block.
    processFrames(*meter, audio, 9 * 512 + 191, 1);
    EXPECT_EQ(meter->ringFilled, 1);
    EXPECT_EQ(meter->ringSamples[0], 4800);
    // The rest of the tenth block, 512 - 192 = 320 samples, is carried into the next sub-block.
    processFrames(*meter, audio, 9 * 512 + 192, 320);
    EXPECT_EQ(meter->subBlockSamples, 320);
}

TEST(SubBlocks, FirstCloseGivesOneSubBlockAndTheRingFillsToThreeSeconds)
{
    auto meter = preparedMeter();
    Audio audio(2);
    // 0.1 s at 48 kHz is exactly one sub-block of sine, followed by silence.
    testsignals::appendSine(audio, 48000, 1000, 0.1, 0.1);
    testsignals::appendSine(audio, 48000, 1000, 0.0, 3.0);
    // The first close publishes the loudness of that one sub-block.
    processFrames(*meter, audio, 0, 4800);
    const float first = st(*meter);
    EXPECT_GT(first, -30.0f);
    // One sub-block so far, so the gating block spans just that one.
    EXPECT_EQ(meter->gatingSubBlocks, 1);
    EXPECT_EQ(integrated(*meter), first); // a single gating block of 100 ms

    // The next closes average the silent sub-blocks in: two slots halve the power.
    processFrames(*meter, audio, 4800, 4800);
    // Two slots, one silent, halve the mean power: about 3.01 dB below the first reading.
    EXPECT_NEAR(st(*meter), first - 10.0 * std::log10(2.0), 0.02);
    for (int close = 3; close <= 30; ++close)
    {
        processFrames(*meter, audio, (close - 1) * 4800, 4800);
        EXPECT_EQ(meter->ringFilled, close);
    }
    // The gating block stops growing at four sub-blocks, and after 30 closes ringWrite has wrapped
    // back to slot 0.
    EXPECT_EQ(meter->gatingSubBlocks, 4);
    EXPECT_EQ(meter->ringWrite, 0);
}

TEST(Channels, MonoAndStereoBlocksAgainstOneAndTwoChannelMeters)
{
    Audio stereo(2);
    testsignals::appendSine(stereo, 48000, 997, 0.5, 3.0);
    // The right channel is a constant 0.25, which must not reach the measurement in any case
    // below.
    std::fill(stereo.channels[1].begin(), stereo.channels[1].end(), 0.25f);
    Audio mono(1);
    mono.channels[0] = stereo.channels[0];

    struct Case
    {
        const char* name;
        int meterChannels;
        const Audio* audio;
    };
    float results[3];
    const Case cases[] = {{"mono block, two-channel meter", 2, &mono},
                          {"stereo block, one-channel meter", 1, &stereo},
                          {"mono block, one-channel meter", 1, &mono}};
    for (int i = 0; i < 3; ++i)
    {
        auto meter = preparedMeter(48000, cases[i].meterChannels);
        testsignals::feed(*meter, *cases[i].audio);
        // Channel 1's slot sums stay 0 in all 30 slots, so it never contributes.
        for (int t = 0; t < 30; ++t)
            EXPECT_EQ(meter->ringSum[1][t], 0.0) << cases[i].name;
        results[i] = st(*meter);
    }
    // Channel 0 alone, with weight 1, in every case.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
    // A 0.5 amplitude sine is about 6.02 dB below full scale, and one channel of a full-scale sine
    // reads about -3.01.
    EXPECT_NEAR(results[0], -3.01 - 6.02, 0.02);
}

TEST(Channels, SubBlockClosedDuringMonoBlockDropsChannelOnePartialSum)
{
    auto meter = preparedMeter();
    Audio stereo(2);
    testsignals::appendSine(stereo, 48000, 1000, 0.5, 0.1);
    // 4000 stereo frames leave a partial sub-block with a non-zero channel 1 sum.
    processFrames(*meter, stereo, 0, 4000);
    EXPECT_GT(meter->channelSum[1], 0.0);
    Audio mono(1);
    mono.channels[0].assign(stereo.channels[0].begin() + 4000, stereo.channels[0].end());
    // 800 mono frames complete the 4800-sample sub-block; channel 1's partial sum is not entered
    // into the slot.
    processFrames(*meter, mono, 0, 800);
    EXPECT_EQ(meter->ringFilled, 1);
    EXPECT_GT(meter->ringSum[0][0], 0.0);
    EXPECT_EQ(meter->ringSum[1][0], 0.0);
}

TEST(Channels, MonoBlockThatClosesNothingLeavesChannelOneAsItWas)
{
    auto meter = preparedMeter();
    Audio stereo(2);
    testsignals::appendSine(stereo, 48000, 1000, 0.5, 0.05);
    processFrames(*meter, stereo, 0, 1000);
    // Snapshots channel 1's filter states and partial sum before a mono block.
    const Biquad pre = meter->preFilter[1], rlb = meter->rlbFilter[1];
    const double sum = meter->channelSum[1];
    ASSERT_NE(sum, 0.0);

    Audio mono(1);
    testsignals::appendSine(mono, 48000, 440, 0.9, 0.05);
    // 1000 + 2000 = 3000 samples, short of 4800, so no sub-block closes.
    processFrames(*meter, mono, 0, 2000);
    ASSERT_EQ(meter->ringFilled, 0);
    EXPECT_EQ(meter->channelSum[1], sum);
    for (const auto& [now, before] :
         {std::pair{meter->preFilter[1], pre}, {meter->rlbFilter[1], rlb}})
    {
        EXPECT_EQ(now.z1, before.z1);
        EXPECT_EQ(now.z2, before.z2);
    }
}

TEST(BadInput, NonFiniteSampleRestartsOnlyItsChannel)
{
    auto meter = preparedMeter();
    auto reference = preparedMeter();
    Audio audio(2);
    testsignals::appendSine(audio, 48000, 1000, 0.5, 0.1);
    Audio poisoned = audio;
    poisoned.channels[1][1000] = std::numeric_limits<float>::quiet_NaN();
    Audio zeroed = audio;
    zeroed.channels[1][1000] = 0.0f;

    processFrames(*meter, poisoned, 0, 1000);
    processFrames(*reference, zeroed, 0, 1000);
    // Feeds exactly the poisoned sample, so the state can be checked right after it.
    processFrames(*meter, poisoned, 1000, 1);
    // Both stages of channel 1 restarted from zero and were fed a 0.
    EXPECT_EQ(meter->preFilter[1].z1, 0.0);
    EXPECT_EQ(meter->rlbFilter[1].z2, 0.0);
    EXPECT_NE(meter->preFilter[0].z1, 0.0);
    // Both meters reach 4800 samples: 1001 + 3799 and 1000 + 3800.
    processFrames(*meter, poisoned, 1001, 3799);
    processFrames(*reference, zeroed, 1000, 3800);
    // Still closes after 4800 samples; channel 0 is untouched by the NaN.
    EXPECT_EQ(meter->ringFilled, 1);
    EXPECT_EQ(meter->ringSum[0][0], reference->ringSum[0][0]);
    EXPECT_TRUE(std::isfinite(meter->ringSum[1][0]));
    // The reference kept its filter states across its zero sample, so its channel 1 sum differs.
    EXPECT_NE(meter->ringSum[1][0], reference->ringSum[1][0]); // its filters restarted
    EXPECT_TRUE(std::isfinite(st(*meter)));
}

TEST(BadInput, NonFiniteSubBlockSumEntersAsSilenceAndClearsFilters)
{
    auto meter = preparedMeter();
    Audio audio(2);
    testsignals::appendSine(audio, 48000, 1000, 0.5, 0.1);
    processFrames(*meter, audio, 0, 4799);
    // Only the partial sum is poisoned; the filters of channel 0 still hold state.
    meter->channelSum[0] = std::numeric_limits<double>::infinity();
    // This last sample closes the sub-block, entering channel 0 as 0 and clearing its filters
    // while channel 1 is kept.
    processFrames(*meter, audio, 4799, 1);
    EXPECT_EQ(meter->ringSum[0][0], 0.0);
    EXPECT_GT(meter->ringSum[1][0], 0.0);
    EXPECT_EQ(meter->preFilter[0].z1, 0.0);
    EXPECT_EQ(meter->rlbFilter[0].z2, 0.0);
    EXPECT_NE(meter->preFilter[1].z1, 0.0);
}

// A measurement with every kind of state in it: a full ring, histograms,
// a partial sub-block and live filter states.
class Restarts : public ::testing::Test
{
protected:
    // 4.53 s of audio is 217440 samples, i.e. 45 closes plus 1440 samples into a sub-block; the
    // 0.3 and 0.05 levels give a non-zero range.
    void SetUp() override
    {
        meter = preparedMeter();
        audio = Audio(2);
        testsignals::appendSine(audio, 48000, 1000, 0.3, 2.0);
        testsignals::appendSine(audio, 48000, 1000, 0.05, 2.0);
        testsignals::appendSine(audio, 48000, 1000, 0.3, 0.53);
        testsignals::feed(*meter, audio, 500); // ends inside a sub-block
        ASSERT_EQ(meter->ringFilled, 30);
        ASSERT_GT(meter->subBlockSamples, 0);
        ASSERT_GT(range(*meter), 0.0f);
        ASSERT_GT(integrated(*meter), -300.0f);
    }

    // includeRange also checks the range histogram, not just the integrated one.
    static bool histogramsEmpty(const LoudnessMeter& m, bool includeRange)
    {
        for (int i = 0; i < LoudnessMeter::integratedBins; ++i)
            if (m.integratedPowerSum[i] != 0.0 || m.integratedBlockCount[i] != 0)
                return false;
        if (includeRange)
            for (int i = 0; i < LoudnessMeter::rangeBins; ++i)
                if (m.rangePowerSum[i] != 0.0 || m.rangeCount[i] != 0)
                    return false;
        return true;
    }

    std::unique_ptr<LoudnessMeter> meter;
    Audio audio;
};

TEST_F(Restarts, FullRestartClearsEverythingButTheDesign)
{
    // A design coefficient, which a full restart must keep.
    const double b0 = meter->preFilter[1].b0;
    meter->reset();
    EXPECT_EQ(meter->preFilter[0].z1, 0.0);
    EXPECT_EQ(meter->rlbFilter[1].z2, 0.0);
    EXPECT_EQ(meter->preFilter[1].b0, b0);
    EXPECT_EQ(meter->ringFilled, 0);
    EXPECT_EQ(meter->ringWrite, 0);
    EXPECT_EQ(meter->ringSamples[5], 0);
    EXPECT_EQ(meter->subBlockSamples, 0);
    EXPECT_EQ(meter->gatingSubBlocks, 0);
    EXPECT_TRUE(histogramsEmpty(*meter, true));
    EXPECT_EQ(st(*meter), -300.0f);
    EXPECT_EQ(integrated(*meter), -300.0f);
    EXPECT_EQ(range(*meter), -1.0f);
}

TEST_F(Restarts, ResetMeasurementKeepsFilterStates)
{
    const double z1 = meter->preFilter[0].z1;
    ASSERT_NE(z1, 0.0);
    meter->resetMeasurement();
    EXPECT_EQ(meter->preFilter[0].z1, z1);
    EXPECT_EQ(meter->ringFilled, 0);
    EXPECT_TRUE(histogramsEmpty(*meter, true));
}

TEST_F(Restarts, RequestRestartsIntegratedAndRangeButKeepsTheRing)
{
    const float shortTerm = st(*meter);
    const int ringWrite = meter->ringWrite;
    const double z1 = meter->preFilter[0].z1;
    meter->requestReset();
    meter->requestReset();                  // merges with the first
    // A request only sets a flag; the measurement stays until process runs.
    EXPECT_GT(integrated(*meter), -300.0f); // taken only by the next block
    const float* none[2] = {nullptr, nullptr};
    // Zero frames and null pointers: the request is taken before any sample is read.
    meter->process(none, 2, 0); // even an empty block takes the request
    EXPECT_FALSE(meter->resetRequested.load());
    EXPECT_EQ(integrated(*meter), -300.0f);
    EXPECT_EQ(range(*meter), -1.0f);
    EXPECT_EQ(st(*meter), shortTerm);
    EXPECT_EQ(meter->ringFilled, 30);
    EXPECT_EQ(meter->ringWrite, ringWrite);
    EXPECT_EQ(meter->preFilter[0].z1, z1);
    EXPECT_EQ(meter->subBlockSamples, 0);
    EXPECT_EQ(meter->gatingSubBlocks, 0);
    EXPECT_TRUE(histogramsEmpty(*meter, true));

    // The partial sub-block was dropped: the next close comes a full sub-block
    // after the first sample of the next block; loudness range is back after
    // two closes since the ring is still full.
    Audio more(2);
    testsignals::appendSine(more, 48000, 1000, 0.3, 0.2);
    // 4799 frames: one short of a full sub-block, because the partial sub-block was dropped.
    processFrames(*meter, more, 0, 4799);
    EXPECT_EQ(meter->ringWrite, ringWrite);
    processFrames(*meter, more, 4799, 1);
    // The close advances the write slot by one, wrapping at 30.
    EXPECT_EQ(meter->ringWrite, (ringWrite + 1) % 30);
    EXPECT_GT(integrated(*meter), -300.0f);
    EXPECT_EQ(range(*meter), -1.0f);
    processFrames(*meter, more, 4800, 4800);
    EXPECT_GE(range(*meter), 0.0f);
}

TEST_F(Restarts, RequestPendingAtTransportStartEqualsTheFullRestart)
{
    auto plain = std::make_unique<LoudnessMeter>();
    plain->prepare(48000, 2);
    testsignals::feed(*plain, audio, 500);

    // A pending request followed by a full reset must leave the meter just like a plain reset, as
    // the identical readings below show.
    meter->requestReset();
    meter->reset();
    plain->reset();
    Audio more(2);
    testsignals::appendSine(more, 48000, 1000, 0.2, 3.3);
    testsignals::feed(*meter, more);
    testsignals::feed(*plain, more);
    EXPECT_EQ(st(*meter), st(*plain));
    EXPECT_EQ(integrated(*meter), integrated(*plain));
    EXPECT_EQ(range(*meter), range(*plain));
}

TEST_F(Restarts, RequestSurvivesPreparationAndPreparationEmptiesTheMeasurement)
{
    meter->requestReset();
    // Preparing at 96 kHz keeps the pending request while emptying the measurement.
    meter->prepare(96000, 2);
    EXPECT_TRUE(meter->resetRequested.load());
    EXPECT_EQ(meter->subBlockLength, 9600);
    EXPECT_EQ(meter->preFilter[0].z1, 0.0);
    EXPECT_EQ(st(*meter), -300.0f);
    EXPECT_EQ(integrated(*meter), -300.0f);
    EXPECT_EQ(range(*meter), -1.0f);
    EXPECT_TRUE(histogramsEmpty(*meter, true));
    Audio more(2);
    // 0.01 s at 96 kHz is 960 samples, far short of a close, yet the request is still taken.
    testsignals::appendSine(more, 96000, 1000, 0.2, 0.01);
    testsignals::feed(*meter, more);
    EXPECT_FALSE(meter->resetRequested.load());
}
