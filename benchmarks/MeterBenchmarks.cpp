// Throughput in seconds of audio per CPU second, stereo 48 kHz in blocks of 512:
// the loudness meter alone, the whole per-block measurement chain the processor
// runs, and libebur128 on the same audio as the yardstick.
#include "LevelDetectors.h"
#include "LoudnessMeter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// 938 blocks of 512 samples are 480,256 samples per channel, 10.005 s at 48 kHz, and one benchmark
// iteration processes all of them.
constexpr int blocksPerPass = 938; // about 10 s

// Deterministic test signal: a 220 Hz tone on the left and 330 Hz on the right, each at amplitude
// 0.3 plus Gaussian noise with standard deviation 0.05 from a fixed seed, with an interleaved L,R
// copy to match libebur128's frame layout.
struct TestAudio
{
    std::vector<float> left, right, interleaved;

    TestAudio()
    {
        const size_t n = static_cast<size_t>(blockSize) * blocksPerPass;
        left.resize(n);
        right.resize(n);
        interleaved.resize(2 * n);
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        for (size_t i = 0; i < n; ++i)
        {
            const auto t = static_cast<double>(i) / sampleRate;
            left[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t)) + noise(rng);
            right[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 330 * t)) + noise(rng);
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }
};

const TestAudio& audio()
{
    // The audio is built on the first call, which every benchmark makes before its timed loop, so
    // generating it is never timed.
    static const TestAudio instance;
    return instance;
}

void reportThroughput(benchmark::State& state)
{
    // Seconds of audio handled: with 100 iterations that is 100 × 938 × 512 / 48,000 = 1,000.5 s,
    // which kIsRate divides by the measured time.
    const double seconds =
        static_cast<double>(state.iterations()) * blocksPerPass * blockSize / sampleRate;
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

float levelDb(float x)
{
    // Non-finite input and anything at or below 1e-6 read -100 dB, and the max below also clamps
    // values between 1e-6 and 1e-5 to that floor, such as 5e-6 at about -106 dB.
    if (!std::isfinite(x) || !(x > 0.000001f))
        return -100.0f;
    return std::max(20.0f * std::log10(x), -100.0f);
}

float magnitude(const float* samples, int n)
{
    // Peak absolute value; zero samples give 0, which levelDb turns into -100.
    float m = 0.0f;
    for (int i = 0; i < n; ++i)
        m = std::max(m, std::fabs(samples[i]));
    return m;
}

void BM_LoudnessMeter(benchmark::State& state)
{
    auto meter = std::make_unique<LoudnessMeter>();
    meter->prepare(sampleRate, 2);
    const auto& a = audio();
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerPass; ++b)
        {
            const float* channels[2] = {a.left.data() + b * blockSize,
                                        a.right.data() + b * blockSize};
            meter->process(channels, 2, blockSize);
        }
        // The meter is never reset, so its state accumulates over every pass; reading the
        // integrated value keeps the work from being optimised away.
        benchmark::DoNotOptimize(meter->integratedLufs.load());
    }
    reportThroughput(state);
}
BENCHMARK(BM_LoudnessMeter)->Unit(benchmark::kMillisecond);

// Everything the processor measures per block: both needles, both sample
// peaks, both true peaks and the loudness meter.
void BM_FullChain(benchmark::State& state)
{
    auto meter = std::make_unique<LoudnessMeter>();
    meter->prepare(sampleRate, 2);
    const float timeStep = static_cast<float>(1.0 / sampleRate);
    // Needle state and true-peak histories carry over from block to block and pass to pass, as
    // each call continues where the last one left off.
    float posL = 0, velL = 0, posR = 0, velR = 0;
    TruePeakHistory historyL{}, historyR{};
    float published[6] = {};
    const auto& a = audio();
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerPass; ++b)
        {
            const float* l = a.left.data() + b * blockSize;
            const float* r = a.right.data() + b * blockSize;
            updateVuNeedles(l, r, blockSize, timeStep, posL, velL, posR, velR);
            // Needle positions below zero publish as 0.
            published[0] = std::max(posL, 0.0f);
            published[1] = std::max(posR, 0.0f);
            published[2] = levelDb(magnitude(l, blockSize));
            published[3] = levelDb(magnitude(r, blockSize));
            published[4] = levelDb(measureTruePeak(l, blockSize, historyL));
            published[5] = levelDb(measureTruePeak(r, blockSize, historyR));
            const float* channels[2] = {l, r};
            meter->process(channels, 2, blockSize);
            benchmark::DoNotOptimize(published);
        }
    }
    reportThroughput(state);
}
BENCHMARK(BM_FullChain)->Unit(benchmark::kMillisecond);

void BM_TruePeakStereo(benchmark::State& state)
{
    TruePeakHistory historyL{}, historyR{};
    const auto& a = audio();
    for (auto _ : state)
        for (int b = 0; b < blocksPerPass; ++b)
        {
            benchmark::DoNotOptimize(
                measureTruePeak(a.left.data() + b * blockSize, blockSize, historyL));
            benchmark::DoNotOptimize(
                measureTruePeak(a.right.data() + b * blockSize, blockSize, historyR));
        }
    reportThroughput(state);
}
BENCHMARK(BM_TruePeakStereo)->Unit(benchmark::kMillisecond);

void runEbur128(benchmark::State& state, int mode)
{
    // Two channels at 48 kHz, with the mode flags choosing which measurements libebur128 keeps.
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(sampleRate), mode);
    const auto& a = audio();
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerPass; ++b)
        {
            // Interleaved frames hold two floats, so block b starts 2 × b × 512 floats in, and 512
            // frames are added.
            ebur128_add_frames_float(st, a.interleaved.data() + 2 * b * blockSize, blockSize);
            if (mode & EBUR128_MODE_TRUE_PEAK)
            {
                double peak = 0;
                // Queries each channel's true peak of the frames just added, so that cost is part
                // of the per-block time.
                ebur128_prev_true_peak(st, 0, &peak);
                ebur128_prev_true_peak(st, 1, &peak);
                benchmark::DoNotOptimize(peak);
            }
        }
    }
    // Global loudness is computed once, after the timed loop, so it is not timed.
    double integrated = 0;
    ebur128_loudness_global(st, &integrated);
    benchmark::DoNotOptimize(integrated);
    ebur128_destroy(&st);
    reportThroughput(state);
}

void BM_Ebur128_I_LRA_S(benchmark::State& state)
{
    runEbur128(state, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S);
}
BENCHMARK(BM_Ebur128_I_LRA_S)->Unit(benchmark::kMillisecond);

void BM_Ebur128_I_LRA_S_TruePeak(benchmark::State& state)
{
    runEbur128(state, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
}
BENCHMARK(BM_Ebur128_I_LRA_S_TruePeak)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
