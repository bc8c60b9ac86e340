// The message thread's share of one editor tick: the nine values written as the
// "meter" event's text, and the payload handed to the browser. Reports the
// heap allocations per tick beside the time.
#include "CountingAllocator.h"
#include "MeterFrame.h"

#include <benchmark/benchmark.h>

namespace
{
// Typical programme values: nothing at the empty floor, two-digit loudness.
constexpr MeterReading typical{0.703125f, 0.6640625f, -6.734f, -7.125f, -14.3125f,
                               -15.0625f, -5.9f,      -6.4f,   7.15625f};

template <typename Body> void countAllocations(benchmark::State& state, Body body)
{
    const AllocationCounter counter;
    for (auto _ : state)
        body();
    state.counters["allocs/tick"] = benchmark::Counter(static_cast<double>(counter.count()),
                                                       benchmark::Counter::kAvgIterations);
}

void writeFrameText(benchmark::State& state)
{
    char text[maxMeterFrameLength];
    countAllocations(state, [&] { benchmark::DoNotOptimize(writeMeterFrame(typical, text)); });
}
BENCHMARK(writeFrameText);

void formatFrameString(benchmark::State& state)
{
    countAllocations(state, [&] { benchmark::DoNotOptimize(formatMeterFrame(typical)); });
}
BENCHMARK(formatFrameString);

// What the tick builds before it hands the payload to the browser component.
void tickPayload(benchmark::State& state)
{
    countAllocations(state,
                     [&] { benchmark::DoNotOptimize(juce::var(formatMeterFrame(typical))); });
}
BENCHMARK(tickPayload);
} // namespace

BENCHMARK_MAIN();
