/*
 * Replaces the global operators new and delete so that every allocation goes through malloc or
 * posix_memalign and every release through free. A shared atomic count rises only while the
 * allocating thread has its thread-local flag set. AllocationCounter's constructor zeroes that
 * count and sets the flag for its own thread, and its destructor clears the flag.
 */
#include "CountingAllocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
// Per thread, so allocations made on other threads never add to the count.
thread_local bool countingThisThread = false;
std::atomic<long> allocations{0};

void* allocate(std::size_t size, std::size_t alignment = 0)
{
    if (countingThisThread)
        allocations.fetch_add(1, std::memory_order_relaxed);
    // Bumped to one byte, so malloc(0) cannot return null and make new throw.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    // Alignments above max_align_t (say 64 where it is 16) need posix_memalign, since malloc only
    // guarantees max_align_t.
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
// Plain free suits blocks from both malloc and posix_memalign.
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

AllocationCounter::AllocationCounter()
{
    // Zeroing the shared count here means each counter starts from zero.
    allocations = 0;
    countingThisThread = true;
}

AllocationCounter::~AllocationCounter()
{
    countingThisThread = false;
}

long AllocationCounter::count() const
{
    return allocations.load();
}
