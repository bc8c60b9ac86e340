// The audio thread must never touch the heap. Every global allocation in this
// process goes through the counting operators of CountingAllocator.cpp; a test
// arms a counter only around the calls that run on the audio thread, and only
// that thread's allocations count: JUCE's timer thread, started by the
// parameter tree, must not be mistaken for the audio path.
#include "CountingAllocator.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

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
