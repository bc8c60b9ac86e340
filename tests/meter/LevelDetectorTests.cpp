/*
 * Checks the two detectors from LevelDetectors.h: the VU needle integrator (updateVuNeedle and its
 * stereo form updateVuNeedles) and the true-peak interpolator measureTruePeak. The caller owns all
 * detector state, position and velocity for the needle and a twelve-sample TruePeakHistory for the
 * peak, and passes it by reference on every call, so the tests can compare states exactly. Needle
 * tests cover step and release ballistics, settling on a sine's RMS, agreement across block splits
 * and between mono and stereo passes, and how non-finite input or time steps bring the needle to
 * rest. True-peak tests compare measureTruePeak bit for bit with a plain interpolator written here
 * and check known readings and how the history carries between blocks.
 */
#include "LevelDetectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace
{
// Used to poison inputs in the needle and true-peak tests.
constexpr float aNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
// The time step of one sample at 48 kHz, passed to every needle update that models 48 kHz audio.
const float dt48k = static_cast<float>(1.0 / 48000.0);

// The interpolator as plainly as it can be written: shift the history, then
// one dot product per phase. The optimised detector must match it bit for bit.
float referenceTruePeak(const std::vector<float>& block, TruePeakHistory& history)
{
    // Four rows, one per interpolation phase, of twelve taps each, all scaled by 1/8192; the rows
    // mirror each other in pairs, row 0 reversed being row 3 and row 1 reversed being row 2.
    static constexpr float c[4][12] = {
        {1.0f / 8192 * 14, 1.0f / 8192 * 90, -1.0f / 8192 * 161, 1.0f / 8192 * 272,
         -1.0f / 8192 * 487, 1.0f / 8192 * 1125, 1.0f / 8192 * 7964, -1.0f / 8192 * 838,
         1.0f / 8192 * 390, -1.0f / 8192 * 218, 1.0f / 8192 * 122, -1.0f / 8192 * 68},
        {-1.0f / 8192 * 239, 1.0f / 8192 * 240, -1.0f / 8192 * 424, 1.0f / 8192 * 730,
         -1.0f / 8192 * 1364, 1.0f / 8192 * 3810, 1.0f / 8192 * 6388, -1.0f / 8192 * 1641,
         1.0f / 8192 * 832, -1.0f / 8192 * 477, 1.0f / 8192 * 271, -1.0f / 8192 * 155},
        {-1.0f / 8192 * 155, 1.0f / 8192 * 271, -1.0f / 8192 * 477, 1.0f / 8192 * 832,
         -1.0f / 8192 * 1641, 1.0f / 8192 * 6388, 1.0f / 8192 * 3810, -1.0f / 8192 * 1364,
         1.0f / 8192 * 730, -1.0f / 8192 * 424, 1.0f / 8192 * 240, -1.0f / 8192 * 239},
        {-1.0f / 8192 * 68, 1.0f / 8192 * 122, -1.0f / 8192 * 218, 1.0f / 8192 * 390,
         -1.0f / 8192 * 838, 1.0f / 8192 * 7964, 1.0f / 8192 * 1125, -1.0f / 8192 * 487,
         1.0f / 8192 * 272, -1.0f / 8192 * 161, 1.0f / 8192 * 90, 1.0f / 8192 * 14},
    };
    // Starting at 0 means an empty block reads 0.
    float peak = 0.0f;
    for (float x : block)
    {
        // Non-finite samples enter the history as 0, so NaN or infinity never reaches a dot
        // product or a later block.
        if (!std::isfinite(x))
            x = 0.0f;
        // Newest sample at index 0, oldest at 11; the oldest falls off the end.
        for (int k = 11; k > 0; --k)
            history[static_cast<size_t>(k)] = history[static_cast<size_t>(k - 1)];
        history[0] = x;
        // The raw sample counts too, so the reading is never below the block's largest absolute
        // sample.
        peak = std::max(peak, std::fabs(x));
        for (const auto& phase : c)
        {
            // Taps are summed strictly from 0 to 11 one at a time; float addition is not
            // associative, so this order is part of what the bit-for-bit comparison pins down.
            float y = phase[0] * history[0];
            for (size_t k = 1; k < 12; ++k)
                y = y + phase[k] * history[k];
            peak = std::max(peak, std::fabs(y));
        }
    }
    // A dot product can overflow to infinity on huge finite inputs; such a block then reads 0
    // rather than infinity.
    return std::isfinite(peak) ? peak : 0.0f;
}

std::vector<float> constant(int n, float value)
{
    return std::vector<float>(static_cast<size_t>(n), value);
}
} // namespace

TEST(VuNeedle, StepResponseHasTheBallisticsOfARealNeedle)
{
    // From rest to a constant 1.0 at 48 kHz, one sample at a time.
    float position = 0.0f, velocity = 0.0f;
    const float one = 1.0f;
    int reached99 = -1;
    float highest = 0.0f;
    for (int i = 1; i <= 48000; ++i)
    {
        // One sample per call, so the ballistics are sampled at every step.
        updateVuNeedle(&one, 1, dt48k, position, velocity);
        highest = std::max(highest, position);
        // 1.1107 is the settled reading for a constant 1.0, as the final check confirms; 99 % of
        // it marks the rise.
        if (reached99 < 0 && position >= 0.99f * 1.1107f)
            reached99 = i;
    }
    // Dividing a sample index by 48 gives milliseconds at 48 kHz, e.g. 14160 samples is 295 ms.
    EXPECT_NEAR(reached99 / 48.0, 295.0, 5.0);    // milliseconds
    EXPECT_NEAR(highest / 1.1107f, 1.011, 0.002); // about 1.1 % overshoot
    EXPECT_NEAR(position, 1.1107f, 2e-4f);

    // Release: undershoots 0 by about 1.1 % of the former value.
    const auto silence = constant(48000, 0.0f);
    // Starts at 0, so only a swing below zero is recorded.
    float lowest = 0.0f;
    int lowestAt = 0;
    for (int i = 1; i <= 48000; ++i)
    {
        updateVuNeedle(&silence[0], 1, dt48k, position, velocity);
        if (position < lowest)
        {
            lowest = position;
            lowestAt = i;
        }
    }
    EXPECT_NEAR(lowest, -0.0123f, 0.001f);
    EXPECT_NEAR(lowestAt / 48.0, 392.0, 10.0);
}

TEST(VuNeedle, BlockSplitsAndTheStereoPassAgreeExactly)
{
    // Fixed seed, so the random block is the same on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> left(4096), right(4096);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = dist(rng);
        right[i] = dist(rng) * 0.3f;
    }
    // Placed only in the right channel, so the stereo pass must keep the left needle running while
    // the right one rests.
    right[3000] = aNaN; // the right needle comes to rest; the left one must not
    // Both runs start from the same non-rest state, so any difference would come from how the
    // block is split.
    float p1 = 0.1f, v1 = -0.2f, p2 = p1, v2 = v1;
    updateVuNeedle(left.data(), 4096, dt48k, p1, v1);
    // Chunks of 100 leave a last chunk of 96 (4096 = 40 times 100 plus 96).
    for (int start = 0; start < 4096; start += 100)
        updateVuNeedle(left.data() + start, std::min(100, 4096 - start), dt48k, p2, v2);
    // Exact float equality: everything carried between calls lives in position and velocity.
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(v1, v2);

    // The left and right needles start exactly as the single-channel runs did, so the stereo
    // results must equal those runs.
    float pr = 0.05f, vr = 0.0f, pl = 0.1f, vl = -0.2f, ps = pr, vs = vr;
    updateVuNeedle(right.data(), 4096, dt48k, pr, vr);
    updateVuNeedles(left.data(), right.data(), 4096, dt48k, pl, vl, ps, vs);
    EXPECT_EQ(pl, p1);
    EXPECT_EQ(vl, v1);
    EXPECT_EQ(ps, pr);
    EXPECT_EQ(vs, vr);
    // The right needle ends at 0 although finite samples follow the NaN, so a non-finite sample
    // leaves the needle at rest at the end of the call.
    EXPECT_EQ(ps, 0.0f);
}

TEST(VuNeedle, SineSettlesAtItsRms)
{
    // Two seconds, long enough for the needle to settle.
    std::vector<float> sine(48000 * 2);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(
            0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0));
    float position = 0.0f, velocity = 0.0f;
    updateVuNeedle(sine.data(), static_cast<int32_t>(sine.size()), dt48k, position, velocity);
    // A 0.5 amplitude sine has an RMS of 0.5 times 0.70711, about 0.3536.
    EXPECT_NEAR(position, 0.5f * 0.70711f, 0.003f);
}

TEST(VuNeedle, SpecialInputs)
{
    struct Case
    {
        const char* name;
        std::vector<float> block;
        float timeStep;
        float startPosition, startVelocity;
        float endPosition, endVelocity; // NaN: compare with the positive twin below
    };
    // In each case the needle either keeps its start state exactly or ends at rest at 0 with no
    // velocity.
    const std::vector<Case> cases = {
        {"zero time step leaves the state alone", constant(64, 1.0f), 0.0f, 0.3f, 0.7f, 0.3f, 0.7f},
        {"NaN first in a loud block rests the needle",
         []
         {
             auto b = constant(64, 1.0f);
             b[0] = aNaN;
             return b;
         }(),
         dt48k, 0.3f, 0.7f, 0.0f, 0.0f},
        {"infinity rests the needle",
         []
         {
             auto b = constant(64, 0.5f);
             b[40] = -inf;
             return b;
         }(),
         dt48k, 0.3f, 0.7f, 0.0f, 0.0f},
        {"diverging time step rests the needle", constant(4096, 1.0f), 10.0f, 0.0f, 0.0f, 0.0f,
         0.0f},
        {"empty block only checks the state", {}, dt48k, 0.3f, 0.7f, 0.3f, 0.7f},
    };
    for (const auto& c : cases)
    {
        float position = c.startPosition, velocity = c.startVelocity;
        updateVuNeedle(c.block.data(), static_cast<int32_t>(c.block.size()), c.timeStep, position,
                       velocity);
        EXPECT_EQ(position, c.endPosition) << c.name;
        EXPECT_EQ(velocity, c.endVelocity) << c.name;
    }

    // Negative samples drive the needle exactly like positive ones.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> positive(1000), negative(1000);
    for (size_t i = 0; i < positive.size(); ++i)
        negative[i] = -(positive[i] = dist(rng));
    float pp = 0, pv = 0, np = 0, nv = 0;
    updateVuNeedle(positive.data(), 1000, dt48k, pp, pv);
    updateVuNeedle(negative.data(), 1000, dt48k, np, nv);
    // Exact equality shows the needle responds only to magnitude, not sign.
    EXPECT_EQ(pp, np);
    EXPECT_EQ(pv, nv);
}

TEST(TruePeak, MatchesThePlainInterpolatorBitForBitAcrossAnyBlockSplit)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.5f, 1.5f);
    std::vector<float> audio(5000);
    for (auto& x : audio)
        x = dist(rng);
    // The NaN and the infinity fall inside different blocks for most sizes, so the non-finite path
    // is hit at many offsets.
    audio[17] = aNaN;
    audio[2600] = inf;

    // Sizes on either side of the twelve-sample history and of 256, plus one block holding all
    // 5000 samples.
    for (const int blockSize : {1, 3, 5, 11, 12, 13, 255, 256, 257, 512, 5000})
    {
        TruePeakHistory fast{}, plain{};
        for (size_t start = 0; start < audio.size(); start += static_cast<size_t>(blockSize))
        {
            const auto length = std::min(audio.size() - start, static_cast<size_t>(blockSize));
            // Each block is copied into its own vector because referenceTruePeak takes a vector.
            std::vector<float> block(audio.begin() + static_cast<long>(start),
                                     audio.begin() + static_cast<long>(start + length));
            const float expected = referenceTruePeak(block, plain);
            ASSERT_EQ(measureTruePeak(block.data(), static_cast<int32_t>(length), fast), expected)
                << "block size " << blockSize << " at " << start;
            // Histories must match after every block, not just the readings, so a fault that
            // cancels out within one block is still caught.
            ASSERT_EQ(fast, plain);
        }
    }
}

TEST(TruePeak, KnownValues)
{
    struct Case
    {
        const char* name;
        std::vector<float> block;
        float expected;
        float tolerance;
    };
    // Twenty zeros on each side let the single 1.0 pass through all twelve taps.
    std::vector<float> impulse = constant(40, 0.0f);
    impulse[20] = 1.0f;
    std::vector<float> step = constant(16, 0.0f);
    for (size_t i = 8; i < 16; ++i)
        step[i] = 1.0f;
    // fs/4 sampled 45 degrees from its crests: every sample is +-0.70711.
    std::vector<float> quarterRate(480);
    for (size_t i = 0; i < quarterRate.size(); ++i)
        quarterRate[i] = static_cast<float>(
            std::sin(std::numbers::pi / 2.0 * static_cast<double>(i) + std::numbers::pi / 4.0));

    const std::vector<Case> cases = {
        {"isolated full-scale sample", impulse, 1.0f, 0.0f},
        {"step to a constant 1.0", step, 9141.0f / 8192.0f, 0.0f},
        {"quarter-rate sine, 45 degrees", quarterRate, 1.005f, 0.002f},
        {"silence", constant(100, 0.0f), 0.0f, 0.0f},
        {"overflowing sums read 0", constant(30, std::numeric_limits<float>::max()), 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        // A fresh zero history per case, so cases cannot affect each other.
        TruePeakHistory history{};
        if (std::string(c.name).starts_with("quarter"))
        {
            // Skip the onset, which overshoots; judge the steady state.
            measureTruePeak(c.block.data(), 240, history);
            EXPECT_NEAR(measureTruePeak(c.block.data() + 240, 240, history), c.expected,
                        c.tolerance)
                << c.name;
            continue;
        }
        EXPECT_NEAR(measureTruePeak(c.block.data(), static_cast<int32_t>(c.block.size()), history),
                    c.expected, c.tolerance)
            << c.name;
    }
}

TEST(TruePeak, NonFiniteSamplesCountAsZero)
{
    std::vector<float> withNan = {0.2f, -0.9f, aNaN, 0.4f, inf, -inf, 0.1f};
    std::vector<float> withZero = {0.2f, -0.9f, 0.0f, 0.4f, 0.0f, 0.0f, 0.1f};
    TruePeakHistory a{}, b{};
    EXPECT_EQ(measureTruePeak(withNan.data(), 7, a), measureTruePeak(withZero.data(), 7, b));
    EXPECT_EQ(a, b);
    // Index 2 holds the +infinity sample after seven samples, now stored as 0.
    EXPECT_EQ(a[2], 0.0f);
}

TEST(TruePeak, HistoryCarriesTheLastBlockIntoTheNext)
{
    TruePeakHistory history{};
    const auto loud = constant(64, 0.8f);
    // 64 samples exceed the history's twelve slots, so every slot ends holding 0.8.
    measureTruePeak(loud.data(), 64, history);
    TruePeakHistory full;
    full.fill(0.8f);
    EXPECT_EQ(history, full);

    // A silent block still rings with the loud block's tail...
    const auto silence = constant(6, 0.0f);
    // Six zeros and six 0.8 values are now in the history, so the interpolated outputs are still
    // non-zero.
    EXPECT_GT(measureTruePeak(silence.data(), 6, history), 0.1f);
    // ...until twelve silent samples have entered the history.
    measureTruePeak(silence.data(), 6, history);
    // After twelve zeros the history is all zero and every dot product is 0.
    EXPECT_EQ(measureTruePeak(silence.data(), 6, history), 0.0f);

    // An empty block reads 0 and leaves the history alone.
    TruePeakHistory before = history = TruePeakHistory{0.5f, 0.25f};
    // A length of 0 reads no samples, so passing the loud data is harmless.
    EXPECT_EQ(measureTruePeak(loud.data(), 0, history), 0.0f);
    EXPECT_EQ(history, before);
}
