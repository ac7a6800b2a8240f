/*
 * Replaces the global operator new and delete with versions that go through malloc and free and
 * keep three process-wide counters. A block is added to the live bytes by its usable size and
 * taken off by the same measure when it is deleted, so no header has to remember sizes. The
 * functions in vek::bench read these counters or restart the peak.
 */
#include "AllocationCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> g_allocations{0};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* CountedAlloc(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A size of zero asks for one byte, because operator new must return a non-null pointer even
    // then.
    void* p = std::malloc(size ? size : 1);
    if (p) {
        const int64_t live =
            g_live.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed) + int64_t(malloc_usable_size(p));
        int64_t peak = g_peak.load(std::memory_order_relaxed);
        // A failed exchange reloads peak, so the loop ends once this thread has stored its value
        // or another has stored one at least as large.
        while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
        }
    }
    return p;
}

void CountedFree(void* p)
{
    // The size has to be read before free, which ends the block's life.
    if (p)
        g_live.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

namespace vek::bench {

uint64_t Allocations() { return g_allocations.load(std::memory_order_relaxed); }
int64_t LiveBytes() { return g_live.load(std::memory_order_relaxed); }
void ResetPeak() { g_peak.store(g_live.load(std::memory_order_relaxed), std::memory_order_relaxed); }
int64_t PeakBytes() { return g_peak.load(std::memory_order_relaxed); }

}  // namespace vek::bench

void* operator new(std::size_t size)
{
    if (void* p = CountedAlloc(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* p = CountedAlloc(size))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
// The replacement deletes free what the replacement news took from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
#pragma GCC diagnostic pop
