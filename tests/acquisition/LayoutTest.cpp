// Channel-block layout and reading: handles, sample size combinations, the
// checks of caller input (frame size, thresholds, ring sizes, runs inside the
// frame), queue capacity, available frames and frame reads.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "acquisition/DacqContext.h"

namespace {

using ContextPtr = std::unique_ptr<DacqContext, void (*)(DacqContext*)>;

// The fixture gives the tests a context whose frames are 10 words, thus 20 bytes, unless a test
// calls Init again. The run limits, ring sizes and frame counts below are worked out from those 20
// bytes.
class Layout : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0u, VekUsb_dacq_Init(ctx.get(), 10)); }

    // Returns the new handle, or -1 if the block was refused. That refusal is a non-fatal failure,
    // so the test body goes on and must not index with the result unchecked. By default the ring
    // is 8 frames long and 2-byte samples are stored unwidened.
    int32_t Block(uint32_t queueSize = 8, uint32_t threshold = 1, uint32_t sample = 2, uint32_t queue = 2)
    {
        int32_t h = -1;
        EXPECT_EQ(0u, VekUsb_dacq_AddBlock(ctx.get(), &h, queueSize, threshold, sample, queue));
        return h;
    }

    ContextPtr ctx{VekUsb_dacq_Create(), VekUsb_dacq_Destroy};
};

struct Combination {
    uint32_t sample;
    uint32_t queue;
    bool accepted;
};

// Takes WithParamInterface rather than TestWithParam, because Layout already brings the
// testing::Test base and a second one would make it ambiguous.
class SampleSizes : public Layout, public testing::WithParamInterface<Combination> {};

TEST_P(SampleSizes, AcceptsOnlyConvertiblePairs)
{
    const Combination& c = GetParam();
    // Starts at 99 so that the expected handle 0 cannot be mistaken for a variable the call never
    // wrote.
    int32_t h = 99;
    const vek::Status s = VekUsb_dacq_AddBlock(ctx.get(), &h, 8, 1, c.sample, c.queue);
    if (c.accepted) {
        EXPECT_EQ(0u, s);
        EXPECT_EQ(0, h);
    } else {
        EXPECT_EQ(0xE0100300u, s);
        // A refused pair must be turned down before the block records grow, otherwise a first
        // failure would leave 2 records here.
        EXPECT_EQ(0, ctx->blockCount);
    }
}

// A stored sample may be as wide as the stream sample or wider, up to 4 bytes: 3 into 2 and 4 into
// 2 would lose bits and are refused. Queue sizes 3 and 8 fail even for 2-byte input. 264 is 0x108,
// so its low byte is 8 and it fails like the plain 8.
INSTANTIATE_TEST_SUITE_P(Pairs, SampleSizes,
                         testing::Values(Combination{2, 2, true}, Combination{0x102, 2, true},
                                         Combination{2, 4, true}, Combination{0x102, 4, true},
                                         Combination{3, 4, true}, Combination{0x103, 4, true},
                                         Combination{4, 4, true}, Combination{3, 2, false},
                                         Combination{4, 2, false}, Combination{8, 4, false},
                                         Combination{264, 4, false}, Combination{2, 3, false},
                                         Combination{2, 8, false}));

// blockCount counts records, not handles in use. The first block makes two records, the second
// takes the spare one, and the third makes the count 4. Code that walks the records must therefore
// expect unused ones.
TEST_F(Layout, HandlesAreDenseAndRecordsGrowByTwo)
{
    EXPECT_EQ(0, Block());
    EXPECT_EQ(2, ctx->blockCount);
    EXPECT_EQ(1, Block());
    EXPECT_EQ(2, ctx->blockCount);
    EXPECT_EQ(2, Block());
    EXPECT_EQ(4, ctx->blockCount);
    // Init drops them all and handles start again at 0.
    ASSERT_EQ(0u, VekUsb_dacq_Init(ctx.get(), 4));
    EXPECT_EQ(0, ctx->blockCount);
    EXPECT_EQ(8, ctx->frameBytes);
    EXPECT_EQ(0, Block());
}

TEST_F(Layout, FrameSizeMustBeSetAndPositive)
{
    EXPECT_EQ(0xA010000Du, VekUsb_dacq_Init(ctx.get(), 0));
    EXPECT_EQ(0, ctx->blockCount);
    // Twice 2147483647 words is 4294967294 bytes, which no longer fits a signed 32-bit frame size.
    EXPECT_EQ(0xA010000Du, VekUsb_dacq_Init(ctx.get(), INT32_MAX));

    // This context never saw Init, so it has no frame size at all, unlike the fixture's, which
    // merely had later calls refused.
    ContextPtr fresh(VekUsb_dacq_Create(), VekUsb_dacq_Destroy);
    int32_t h = 7;
    EXPECT_NE(0u, VekUsb_dacq_AddBlock(fresh.get(), &h, 8, 1, 2, 2));
    EXPECT_EQ(0, fresh->blockCount);
    // Data without a frame size is dropped, not divided by zero.
    const uint8_t packet[4] = {};
    EXPECT_EQ(0u, VekUsb_dacq_ChannelCallback(fresh.get(), packet, sizeof packet));
}

TEST_F(Layout, ThresholdsBelowOneAreRefused)
{
    int32_t h = -1;
    EXPECT_EQ(0xA010000Du, VekUsb_dacq_AddBlock(ctx.get(), &h, 8, 0, 2, 2));
    // As a signed number 0x80000000 is negative, so it counts as below one although the parameter
    // is unsigned.
    EXPECT_EQ(0xA010000Du, VekUsb_dacq_AddBlock(ctx.get(), &h, 8, 0x80000000u, 2, 2));
    h = Block();
    ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 0, 0, 0, 2));
    EXPECT_EQ(0xA010000Du, VekUsb_dacq_SetQueueSize(ctx.get(), h, 8, 0));
    EXPECT_EQ(0xA010000Du, VekUsb_dacq_SetQueueSizeAll(ctx.get(), 8, 0));
    // The two refused calls must leave the block's old threshold of 1 in force.
    EXPECT_EQ(1u, ctx->blocks[h]->threshold);
    // Zero is accepted as a common threshold, although a block's own threshold must be at least 1.
    EXPECT_EQ(0u, VekUsb_dacq_SetCommonThreshold(ctx.get(), 0));
    EXPECT_EQ(0xA010000Du, VekUsb_dacq_SetCommonThreshold(ctx.get(), 0x80000000u));
}

TEST_F(Layout, RingSizeThatDoesNotFitIsRefused)
{
    // The block itself is accepted, since the ring's byte size also depends on channels that are
    // added later. The size check can first fail in UpdateQueueSize.
    const int32_t h = Block(0x40000000, 1, 4, 4);
    ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 0, 0, 0, 4));
    // 4 bytes x 2^30 frames x 4 channels wraps 32 bits to 0.
    EXPECT_EQ(0xA010000Du, VekUsb_dacq_UpdateQueueSize(ctx.get(), h));
    EXPECT_EQ(nullptr, ctx->blocks[h]->firstQueue->ring);
    // 0x10000001 frames of 16 bytes are 0x100000010 bytes, which would wrap to a harmless looking
    // 16. The product has to be checked in more than 32 bits.
    EXPECT_EQ(0xA010000Du, VekUsb_dacq_SetQueueSize(ctx.get(), h, 0x10000001, 1));
    EXPECT_EQ(0xA010000Du, VekUsb_dacq_SetQueueSize(ctx.get(), h, 0, 1));
    EXPECT_EQ(0u, VekUsb_dacq_SetQueueSize(ctx.get(), h, 16, 1));
    ASSERT_NE(nullptr, ctx->blocks[h]->firstQueue->ring);
    // After the refusals the same block still takes a valid size: 4 bytes x 16 frames x 4 channels
    // are 256 bytes.
    EXPECT_EQ(4u * 16 * 4, ctx->blocks[h]->firstQueue->ring->size);
}

// A run ends at offset + (first + channels) x sample bytes, and that end may be at most 20. The
// offset is in bytes, while first and channels count samples.
struct RunCase {
    uint32_t sample;  // stream sample size (queue size 4)
    uint32_t offset, first, channels;
    vek::Status status;
};

class ChannelRuns : public Layout, public testing::WithParamInterface<RunCase> {};

// Frames of 10 words (20 bytes): a run must stand inside.
TEST_P(ChannelRuns, MustStandInsideTheFrame)
{
    const RunCase& r = GetParam();
    // A queue size of 4 goes with stream sizes 2, 3 and 4 alike, so the outcome depends on the run
    // alone.
    const int32_t h = Block(8, 1, r.sample, 4);
    EXPECT_EQ(r.status, VekUsb_dacq_AddChannel(ctx.get(), h, 0, r.offset, r.first, r.channels));
}

// The accepted cases end exactly at byte 20, for example 2 + (5 + 1) x 3, and their refused
// neighbours at 21 or 22. First 0xFFFFFFFF with 2 channels would wrap to an end at byte 4, so the
// sum needs a wider type. A run of no channels is refused too.
INSTANTIATE_TEST_SUITE_P(Bounds, ChannelRuns,
                         testing::Values(RunCase{2, 0, 0, 10, 0}, RunCase{2, 0, 0, 11, 0xA010000D}, RunCase{2, 2, 0, 9, 0},
                                         RunCase{2, 2, 1, 9, 0xA010000D}, RunCase{3, 2, 5, 1, 0},
                                         RunCase{3, 3, 5, 1, 0xA010000D}, RunCase{4, 0, 4, 1, 0},
                                         RunCase{4, 0, 0xFFFFFFFF, 2, 0xA010000D},
                                         RunCase{2, 0xFFFFFFF0, 0, 1, 0xA010000D}, RunCase{2, 0, 0, 0, 0xA010000D}));

TEST_F(Layout, MissingHandlesQueuesAndRuns)
{
    const int32_t h = Block();
    ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 1, 0, 3, 2));  // creates queue 0 on the way
    EXPECT_EQ(2u, VekUsb_dacq_GetNumberOfQueues(ctx.get(), h));
    EXPECT_EQ(0xE0100300u, VekUsb_dacq_AddChannel(ctx.get(), 1, 0, 0, 0, 1));  // spare record
    EXPECT_EQ(0xE0100300u, VekUsb_dacq_AddChannel(ctx.get(), -1, 0, 0, 0, 1));
    // Queue indexes run from 0 to kMaxQueuesPerBlock - 1, so this is the first one out of range.
    // It must be refused before the queues below it are created.
    EXPECT_EQ(0xA010000Du, VekUsb_dacq_AddChannel(ctx.get(), h, kMaxQueuesPerBlock, 0, 0, 1));
    EXPECT_EQ(2u, VekUsb_dacq_GetNumberOfQueues(ctx.get(), h)) << "nothing made on the way";
    uint32_t total = 0, offset = 0, first = 0, channels = 0;
    EXPECT_EQ(0u, VekUsb_dacq_GetChannel(ctx.get(), h, 1, 0, &total, &offset, &first, &channels));
    EXPECT_EQ(2u, total);
    EXPECT_EQ(3u, first);
    EXPECT_EQ(2u, channels);
    EXPECT_EQ(0xE0100300u, VekUsb_dacq_GetChannel(ctx.get(), h, 1, 1, &total, &offset, &first, &channels));
    EXPECT_EQ(0xE0100300u, VekUsb_dacq_GetChannel(ctx.get(), h, 2, 0, &total, &offset, &first, &channels));
    // The return value is a count, not a status, so an unknown handle reads as 0 queues.
    EXPECT_EQ(0u, VekUsb_dacq_GetNumberOfQueues(ctx.get(), 5));
    uint8_t buf[64];
    EXPECT_EQ(0xE0100300u, VekUsb_dacq_ReadFrames(ctx.get(), 3, 0, buf, 2, 1, nullptr));
    EXPECT_EQ(0xE0100300u, VekUsb_dacq_UpdateQueueSize(ctx.get(), 3));
    // The empty queue 0 gets no ring and is never measured.
    ASSERT_EQ(0u, VekUsb_dacq_ClearBuffers(ctx.get()));
    EXPECT_EQ(nullptr, ctx->blocks[h]->firstQueue->ring);
    // Queue 1 has a ring without frames and gives the 0. Queue 0 has no ring and is passed over.
    EXPECT_EQ(0, VekUsb_dacq_AvailFrames(ctx.get(), h, -1));
    EXPECT_EQ(0xE0100300u, VekUsb_dacq_ReadFrames(ctx.get(), h, 0, buf, 2, 1, nullptr));
}

// Queues may share channels: a frame of one sample serves three queues of it.
TEST_F(Layout, MoreQueuesThanTheFrameHasSamplesAllGetTheirSamples)
{
    ASSERT_EQ(0u, VekUsb_dacq_Init(ctx.get(), 1));
    const int32_t h = Block();
    for (uint32_t q = 0; q < 3; ++q)
        ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, q, 0, 0, 1)) << q;
    // ClearBuffers also creates the rings, so it has to come after the runs are added and before
    // data arrives.
    ASSERT_EQ(0u, VekUsb_dacq_ClearBuffers(ctx.get()));
    const uint16_t frames[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    ASSERT_EQ(0u, VekUsb_dacq_ChannelCallback(ctx.get(), reinterpret_cast<const uint8_t*>(frames), sizeof frames));
    for (int32_t q = 0; q < 3; ++q) {
        uint16_t got[4] = {};
        uint32_t read = 0;
        ASSERT_EQ(0u, VekUsb_dacq_ReadFrames(ctx.get(), h, q, reinterpret_cast<uint8_t*>(got), 2, 4, &read));
        EXPECT_EQ(4u, read);
        // Each queue holds its own copy: reading one to the end takes nothing from the next.
        EXPECT_EQ(std::vector<uint16_t>(frames, frames + 4), std::vector<uint16_t>(got, got + 4)) << q;
    }
}

TEST_F(Layout, AvailFramesEdgesAndCapacity)
{
    EXPECT_EQ(INT32_MAX, VekUsb_dacq_AvailFrames(ctx.get(), -1, -1));  // no block in use
    // Five frames of 20 bytes make a ring of 100 bytes. One byte stays reserved, so 99 are usable
    // and the fifth frame can never be complete.
    const int32_t h = Block(5);
    EXPECT_EQ(0, VekUsb_dacq_AvailFrames(ctx.get(), 2, 0));
    // A minimum over no queues stays at its largest value, so a block without queues does not hold
    // back the others.
    EXPECT_EQ(INT32_MAX, VekUsb_dacq_AvailFrames(ctx.get(), h, -1));  // no queues
    ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 0, 0, 0, 10));
    ASSERT_EQ(0u, VekUsb_dacq_UpdateQueueSize(ctx.get(), h));
    // A queue of 5 frames holds at most 4.
    std::vector<uint8_t> frames(20 * 8, 0x33);
    EXPECT_EQ(3u, VekUsb_dacq_Demultiplex(ctx.get(), frames.data(), 20 * 3));
    EXPECT_EQ(3, VekUsb_dacq_AvailFrames(ctx.get(), h, 0));
    RingQueue* ring = ctx->blocks[h]->firstQueue->ring;
    // 100 bytes less 60 in use less the reserved one.
    EXPECT_EQ(39, RingQueue_GetFree(ring));
    // Writing to the ring directly bypasses the whole-frame handling: 160 bytes are offered and 39
    // taken, leaving 99 bytes in the ring. Only whole frames are counted, so 99 / 20 gives 4
    // below.
    EXPECT_EQ(39u, RingQueue_Write(ring, frames.data(), 20 * 8));
    EXPECT_EQ(4, VekUsb_dacq_AvailFrames(ctx.get(), h, 0));
}

TEST_F(Layout, ReadFramesReturnsOnlyWhatIsThereInRunOrder)
{
    const int32_t h = Block(8, 1, 2, 2);
    // Runs are read back in the order they were added, not by channel number: channels 3 and 4
    // come first, then channel 0.
    ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 0, 0, 3, 2));
    ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 0, 0, 0, 1));
    ASSERT_EQ(0u, VekUsb_dacq_ClearBuffers(ctx.get()));
    std::vector<uint16_t> frames(10 * 2);
    for (uint16_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<uint16_t>(0x100 + i);
    ASSERT_EQ(2u, VekUsb_dacq_Demultiplex(ctx.get(), reinterpret_cast<const uint8_t*>(frames.data()), 40));
    uint16_t out[12] = {};
    uint32_t read = 99;
    // The caller's sample size of 4 differs from the queue's 2. The call is refused, consumes no
    // frame and leaves the read count alone.
    EXPECT_EQ(0xE0100300u, VekUsb_dacq_ReadFrames(ctx.get(), h, 0, reinterpret_cast<uint8_t*>(out), 4, 4, &read));
    EXPECT_EQ(99u, read);
    ASSERT_EQ(0u, VekUsb_dacq_ReadFrames(ctx.get(), h, 0, reinterpret_cast<uint8_t*>(out), 2, 4, &read));
    EXPECT_EQ(2u, read);
    // Frame 0 starts at 0x100 and frame 1 at 0x10A, so channels 3, 4 and 0 of the second are
    // 0x10D, 0x10E and 0x10A. Four frames were asked for and two delivered.
    const uint16_t expected[6] = {0x103, 0x104, 0x100, 0x10D, 0x10E, 0x10A};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], out[i]) << i;
    EXPECT_EQ(0, VekUsb_dacq_AvailFrames(ctx.get(), h, 0));
}

TEST_F(Layout, ClearBuffersEmptiesQueuesAndResetsTheFrameState)
{
    const int32_t h = Block();
    ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 0, 0, 0, 10));
    VekUsb_dacq_SetCheckChecksum(ctx.get(), 2, 1);
    ASSERT_EQ(0u, VekUsb_dacq_ClearBuffers(ctx.get()));
    // One and a half frames: 20 bytes reach the ring and the other 10 leave the frame position in
    // the middle of a frame, so that both have something to reset.
    std::vector<uint8_t> data(30, 1);
    // With the trailer on, these constant bytes would not pass as frames.
    VekUsb_dacq_SetCheckChecksum(ctx.get(), 0, 0);
    VekUsb_dacq_Demultiplex(ctx.get(), data.data(), 30);
    // Planted by hand, because data without a trailer sets no counter to expect.
    ctx->expectedCounter = 5;
    ASSERT_EQ(1, VekUsb_dacq_AvailFrames(ctx.get(), h, 0));
    VekUsb_dacq_SetCheckChecksum(ctx.get(), 4, 0);
    ASSERT_EQ(0u, VekUsb_dacq_ClearBuffers(ctx.get()));
    EXPECT_EQ(0, VekUsb_dacq_AvailFrames(ctx.get(), h, 0));
    EXPECT_EQ(0u, ctx->framePosition);
    EXPECT_EQ(0xFFFFFFFFu, ctx->expectedCounter);
    EXPECT_EQ(6u, ctx->trailerPosition);  // 10 words - 0 - 4
    // The carry buffer has room for one whole frame.
    EXPECT_EQ(20u, ctx->carryCapacity);
}

}  // namespace
