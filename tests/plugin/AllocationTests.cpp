// The audio thread must never touch the heap. Every global allocation in this
// process goes through the counting operators below; a test arms the counter
// only around the calls that run on the audio thread, and only that thread's
// allocations count: JUCE's timer thread, started by the parameter tree, posts
// messages whenever it likes and must not be mistaken for the audio path.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingThisThread = false;
std::atomic<long> allocations{0};

void* allocate(std::size_t size, std::size_t alignment = 0)
{
    if (countingThisThread)
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment > alignof(std::max_align_t))
    {
        if (posix_memalign(&p, alignment, size) != 0)
            p = nullptr;
    }
    else
    {
        p = std::malloc(size);
    }
    return p;
}

// Counts the allocations this thread makes while the counter lives.
class AllocationCounter
{
public:
    AllocationCounter()
    {
        allocations = 0;
        countingThisThread = true;
    }
    ~AllocationCounter() { countingThisThread = false; }
    long count() const { return allocations.load(); }
};
} // namespace

void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, std::align_val_t align)
{
    if (void* p = allocate(size, static_cast<std::size_t>(align)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align)
{
    return operator new(size, align);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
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
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

using namespace tarnwick::test;

TEST(AllocationCounter, SeesAnAllocation)
{
    AllocationCounter counter;
    auto* p = new std::vector<int>(100);
    delete p;
    EXPECT_GE(counter.count(), 1);
}

TEST(AudioThread, ProcessBlockAllocatesNothing)
{
    VUMeterAudioProcessor p;
    p.prepareToPlay(48000.0, 4096);
    TestPlayHead head;
    p.setPlayHead(&head);

    // Every size and channel count, built before counting starts.
    std::vector<juce::AudioBuffer<float>> blocks;
    for (int channels : {1, 2})
        for (int samples : {0, 1, 17, 64, 480, 512, 4095, 4800, 48000})
            blocks.push_back(sineBlock(channels, samples, 48000.0));
    blocks.push_back(juce::AudioBuffer<float>(0, 512));
    juce::MidiBuffer midi;

    AllocationCounter counter;
    for (int round = 0; round < 3; ++round)
    {
        // Stopped, a transport start, playing, with a reset request in between:
        // every path through the block, including the meter's restarts.
        head.report = round == 1 ? TestPlayHead::Report::playing
                                 : (round == 2 ? TestPlayHead::Report::noPosition
                                               : TestPlayHead::Report::stopped);
        if (round == 2)
            p.loudnessMeter.requestReset();
        for (auto& block : blocks)
            p.processBlock(block, midi);
    }
    const long counted = counter.count();
    p.setPlayHead(nullptr);
    EXPECT_EQ(counted, 0);
    EXPECT_GT(p.loudnessMeter.integratedLufs.load(), -300.0f) << "the blocks were measured";
}

TEST(AudioThread, PreparationAllocatesNothing)
{
    VUMeterAudioProcessor p;
    AllocationCounter counter;
    for (double rate : {44100.0, 0.0, 768000.0, 1.0})
        p.prepareToPlay(rate, 512);
    EXPECT_EQ(counter.count(), 0);
}
