// Allocation failures of the layout calls: every allocation is checked, the
// call reports 0xE0100100 (ring queue creation: null) and leaves what it had
// before, and nothing leaks (the sanitizer build checks that).
//
// The library allocates with the nothrow forms of operator new; this test
// executable replaces them so that a test can make the n-th one fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "acquisition/DacqContext.h"

namespace {
// Nothrow allocations still to succeed before one fails; -1: none fails.
std::atomic<int> g_failAfter{-1};

void* Allocate(std::size_t size, bool mayFail)
{
    if (mayFail) {
        int left = g_failAfter.load();
        while (left >= 0 && !g_failAfter.compare_exchange_weak(left, left - 1)) {
        }
        if (left == 0)
            return nullptr;
    }
    return std::malloc(size ? size : 1);
}
}  // namespace

void* operator new(std::size_t size)
{
    if (void* p = Allocate(size, false))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* p = Allocate(size, false))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
// The replacement deletes free what the replacement news took from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using ContextPtr = std::unique_ptr<DacqContext, void (*)(DacqContext*)>;

// Makes the allocation after `succeed` more succeed, for one scope.
class FailAfter {
public:
    explicit FailAfter(int succeed) { g_failAfter = succeed; }
    ~FailAfter() { g_failAfter = -1; }
    FailAfter(const FailAfter&) = delete;
    FailAfter& operator=(const FailAfter&) = delete;
};

TEST(AllocationFailure, RingQueueChecksTheRecordAndTheBuffer)
{
    for (int succeed : {0, 1}) {
        FailAfter fail(succeed);
        EXPECT_EQ(nullptr, RingQueue_Create(64)) << "allocation " << succeed;
    }
    RingQueue* ring = RingQueue_Create(64);
    ASSERT_NE(nullptr, ring);
    RingQueue_Destroy(ring);
}

class LayoutUnderFailure : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0u, VekUsb_dacq_Init(ctx.get(), 8)); }
    ContextPtr ctx{VekUsb_dacq_Create(), VekUsb_dacq_Destroy};
};

TEST_F(LayoutUnderFailure, BlockArrayThatCannotGrow)
{
    int32_t h = -1;
    ASSERT_EQ(0u, VekUsb_dacq_AddBlock(ctx.get(), &h, 8, 1, 2, 2));
    ASSERT_EQ(0u, VekUsb_dacq_AddBlock(ctx.get(), &h, 8, 1, 2, 2));
    for (int succeed : {0, 1, 2}) {
        FailAfter fail(succeed);
        EXPECT_EQ(0xE0100100u, VekUsb_dacq_AddBlock(ctx.get(), &h, 8, 1, 2, 2));
        EXPECT_EQ(-1, h);
        EXPECT_EQ(2, ctx->blockCount);
    }
    EXPECT_EQ(0u, VekUsb_dacq_AddBlock(ctx.get(), &h, 8, 1, 2, 2));
    EXPECT_EQ(2, h);
}

TEST_F(LayoutUnderFailure, ChannelRunsAndQueues)
{
    int32_t h = -1;
    ASSERT_EQ(0u, VekUsb_dacq_AddBlock(ctx.get(), &h, 8, 1, 2, 2));
    // The queue (first time only), the run, its counters, the queue's segments.
    for (int succeed : {0, 1, 2}) {
        FailAfter fail(succeed);
        EXPECT_EQ(0xE0100100u, VekUsb_dacq_AddChannel(ctx.get(), h, 0, 0, 0, 4)) << succeed;
    }
    // The queue made before a later failure stays, empty.
    EXPECT_EQ(1u, VekUsb_dacq_GetNumberOfQueues(ctx.get(), h));
    ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 0, 0, 0, 4));
    uint32_t total = 0;
    ASSERT_EQ(0u, VekUsb_dacq_GetChannel(ctx.get(), h, 0, 0, &total, nullptr, nullptr, nullptr));
    EXPECT_EQ(4u, total);
    EXPECT_EQ(0xE0100300u, VekUsb_dacq_GetChannel(ctx.get(), h, 0, 1, &total, nullptr, nullptr, nullptr));
}

TEST_F(LayoutUnderFailure, NewRingsOrNone)
{
    int32_t h = -1;
    ASSERT_EQ(0u, VekUsb_dacq_AddBlock(ctx.get(), &h, 8, 1, 2, 2));
    ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 0, 0, 0, 4));
    ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 1, 8, 0, 4));
    ASSERT_EQ(0u, VekUsb_dacq_UpdateQueueSize(ctx.get(), h));
    RingQueue* first = ctx->blocks[h]->firstQueue->ring;
    RingQueue* second = ctx->blocks[h]->firstQueue->next->ring;
    for (int succeed : {0, 1, 2, 3}) {
        FailAfter fail(succeed);
        EXPECT_EQ(0xE0100100u, VekUsb_dacq_SetQueueSize(ctx.get(), h, 16, 1)) << succeed;
        EXPECT_EQ(first, ctx->blocks[h]->firstQueue->ring);
        EXPECT_EQ(second, ctx->blocks[h]->firstQueue->next->ring);
    }
    EXPECT_EQ(0u, VekUsb_dacq_UpdateQueueSize(ctx.get(), h));
}

TEST_F(LayoutUnderFailure, ClearBuffersReportsAMissingCarryBuffer)
{
    int32_t h = -1;
    ASSERT_EQ(0u, VekUsb_dacq_AddBlock(ctx.get(), &h, 8, 1, 2, 2));
    ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 0, 0, 0, 8));
    ASSERT_EQ(0u, VekUsb_dacq_UpdateQueueSize(ctx.get(), h));
    VekUsb_dacq_SetCheckChecksum(ctx.get(), 2, 0);
    {
        FailAfter fail(1);  // the cursors, then the carry buffer
        EXPECT_EQ(0xE0100100u, VekUsb_dacq_ClearBuffers(ctx.get()));
    }
    // Without its buffers the trailer is not checked, and nothing breaks.
    const uint8_t frame[16] = {};
    EXPECT_EQ(0u, VekUsb_dacq_ChannelCallback(ctx.get(), frame, sizeof frame));
    EXPECT_EQ(0u, VekUsb_dacq_ClearBuffers(ctx.get()));
}

}  // namespace
