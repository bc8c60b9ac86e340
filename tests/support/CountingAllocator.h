#pragma once

// Counts heap allocations. Linking CountingAllocator.cpp into a program
// replaces its global operators new and delete; a counter then counts the
// allocations of the thread that made it, while it lives. Only that thread
// counts: JUCE's timer thread, for one, posts messages whenever it likes.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    long count() const;
};
