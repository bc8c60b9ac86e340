// The message thread's share of one editor tick: the nine values written as the
// "meter" event's text, and the payload handed to the browser. Reports the
// heap allocations per tick beside the time.
#include "MeterFrame.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<long long> allocations{0};
} // namespace

namespace
{
void* countedAllocation(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size)
{
    return countedAllocation(size);
}
void* operator new[](std::size_t size)
{
    return countedAllocation(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
// Typical programme values: nothing at the empty floor, two-digit loudness.
constexpr MeterReading typical{0.703125f, 0.6640625f, -6.734f, -7.125f, -14.3125f,
                               -15.0625f, -5.9f,      -6.4f,   7.15625f};

template <typename Body> void countAllocations(benchmark::State& state, Body body)
{
    const auto before = allocations.load();
    for (auto _ : state)
        body();
    state.counters["allocs/tick"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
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
