// The ring queue: byte reads and writes with the one reserved byte, wrap at the
// end of the storage, the fill level of large rings, and the channel-sample
// writer's widening and carry across packets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "acquisition/RingQueue.h"

namespace {

using RingPtr = std::unique_ptr<RingQueue, void (*)(RingQueue*)>;

// The result may hold null, as for size 0. unique_ptr does not call its deleter then.
RingPtr Make(uint32_t size)
{
    return RingPtr(RingQueue_Create(size), RingQueue_Destroy);
}

// Rising values let a misplaced or repeated byte show up in a comparison. They wrap after 255.
std::vector<uint8_t> Bytes(uint32_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + i);
    return v;
}

TEST(RingQueue, KeepsOneByteFree)
{
    RingPtr ring = Make(8);
    const auto data = Bytes(9, 1);
    // A write that does not fit is not refused: it stores the leading part and returns how many
    // bytes it took.
    EXPECT_EQ(7u, RingQueue_Write(ring.get(), data.data(), 9));
    EXPECT_EQ(0u, RingQueue_Write(ring.get(), data.data(), 1));
    EXPECT_EQ(0, RingQueue_GetFree(ring.get()));
    EXPECT_EQ(0u, RingQueue_GetSpace(ring.get()));
    EXPECT_EQ(7u, RingQueue_GetUsed(ring.get()));
    EXPECT_EQ(0u, RingQueue_Write(ring.get(), data.data(), 0));
    EXPECT_EQ(0, RingQueue_Read(ring.get(), nullptr, 0));
}

TEST(RingQueue, WriteWrapsAtTheEndOfTheStorage)
{
    RingPtr ring = Make(8);
    const auto first = Bytes(5, 1);
    // Writing and reading 5 bytes leaves the ring empty with both offsets at 5, so the next write
    // has to cross the end.
    ASSERT_EQ(5u, RingQueue_Write(ring.get(), first.data(), 5));
    uint8_t out[8] = {};
    ASSERT_EQ(5, RingQueue_Read(ring.get(), out, 5));
    const auto second = Bytes(7, 20);
    EXPECT_EQ(7u, RingQueue_Write(ring.get(), second.data(), 7));
    // Three of the 7 bytes fill positions 5 to 7 and the other four go to 0 to 3, which puts the
    // offset at 4.
    EXPECT_EQ(4u, ring->writeOffset.load());
    EXPECT_EQ(0, std::memcmp(ring->buffer + 5, second.data(), 3));
    EXPECT_EQ(0, std::memcmp(ring->buffer, second.data() + 3, 4));
    ASSERT_EQ(7, RingQueue_Read(ring.get(), out, 7));
    EXPECT_EQ(0, std::memcmp(out, second.data(), 7));
    EXPECT_EQ(0u, RingQueue_GetUsed(ring.get()));
}

TEST(RingQueue, OffsetAtTheEndMeansTheStart)
{
    RingPtr ring = Make(8);
    const auto data = Bytes(8, 1);
    ASSERT_EQ(3u, RingQueue_Write(ring.get(), data.data(), 3));
    ASSERT_EQ(3, RingQueue_Read(ring.get(), nullptr, 3));  // null destination discards
    ASSERT_EQ(5u, RingQueue_Write(ring.get(), data.data(), 5));
    // 3 + 5 reaches the size exactly, and the offset stays at 8 instead of folding to 0. Code that
    // uses an offset as an index must treat 8 as 0. The level is 8 - 3 = 5 and the free space 8 -
    // 5 - 1 = 2.
    EXPECT_EQ(8u, ring->writeOffset.load());
    EXPECT_EQ(5u, RingQueue_GetUsed(ring.get()));
    EXPECT_EQ(2, RingQueue_GetFree(ring.get()));
    EXPECT_EQ(2u, RingQueue_GetSpace(ring.get()));
    // The next write continues at 0.
    EXPECT_EQ(2u, RingQueue_Write(ring.get(), data.data(), 8));
    EXPECT_EQ(2u, ring->writeOffset.load());
    uint8_t out[7] = {};
    ASSERT_EQ(7, RingQueue_Read(ring.get(), out, 7));
    // The first 5 bytes come from positions 3 to 7 and the last 2 from the start, so this read
    // crosses the end as well.
    EXPECT_EQ(0, std::memcmp(out, data.data(), 5));
    EXPECT_EQ(0, std::memcmp(out + 5, data.data(), 2));
}

TEST(RingQueue, FillPercentOfLargeRingsDoesNotOverflow)
{
    // 50 MB: used x 100 no longer fits 32 bits.
    RingPtr ring = Make(50'000'000);
    ASSERT_TRUE(ring);
    // Moves the write offset without storing any data, which is enough to test the level.
    // 45,000,000 x 100 is 4.5 billion, above the 4,294,967,295 that 32 bits hold.
    RingQueue_AdvanceWrite(ring.get(), 45'000'000);
    EXPECT_EQ(90u, RingQueue_GetFillPercent(ring.get()));
    RingQueue_Reset(ring.get());
    EXPECT_EQ(0u, RingQueue_GetFillPercent(ring.get()));
}

TEST(RingQueue, EmptySizeIsRefused)
{
    EXPECT_EQ(nullptr, RingQueue_Create(0));
}

TEST(RingQueue, ProducerAndConsumerThreadsSeeEveryByteInOrder)
{
    // 61 is not a multiple of 13, so the chunks meet the end of the storage at changing positions
    // and are split in different ways.
    RingPtr ring = Make(61);
    // The producer tests its count once per chunk. With a total that is no multiple of 13 it would
    // write more than the consumer waits for.
    constexpr uint32_t kTotal = 13 * 15'000;  // whole chunks
    std::thread producer([&] {
        uint32_t next = 0;
        while (next < kTotal) {
            uint8_t chunk[13];
            // 7 is odd, so the values repeat only after 256 bytes, and a lost or doubled byte
            // breaks the sequence the consumer checks.
            for (uint8_t& b : chunk)
                b = static_cast<uint8_t>(next++ * 7);
            uint32_t done = 0;
            // A full ring takes part of a chunk or nothing, so the remainder is offered again
            // until it is in.
            while (done < sizeof chunk)
                done += RingQueue_Write(ring.get(), chunk + done, static_cast<int32_t>(sizeof chunk - done));
        }
    });
    uint32_t seen = 0;
    bool ordered = true;
    while (seen < kTotal) {
        // Only this thread removes bytes, so the level can grow but not shrink before the read
        // below, and the reported count is certain to be there.
        const uint32_t used = RingQueue_GetUsed(ring.get());
        if (used == 0) {
            std::this_thread::yield();
            continue;
        }
        // The ring never holds more than 60 bytes, so 64 are enough for any level.
        uint8_t out[64];
        RingQueue_Read(ring.get(), out, static_cast<int32_t>(used));
        for (uint32_t i = 0; i < used; ++i, ++seen)
            ordered = ordered && out[i] == static_cast<uint8_t>(seen * 7);
    }
    producer.join();
    EXPECT_TRUE(ordered);
}

// ---- channel-sample writer ----

struct Widening {
    // The lowest streamSize bytes of raw are fed in, and stored is the 32-bit view of what the
    // ring must then contain.
    uint32_t streamSize;
    uint32_t queueSize;
    bool isSigned;
    uint32_t raw;
    uint32_t stored;
};

class SampleWidening : public testing::TestWithParam<Widening> {};

TEST_P(SampleWidening, StoresTheWidenedValue)
{
    const Widening& w = GetParam();
    RingPtr ring = Make(64);
    uint8_t data[4] = {};
    std::memcpy(data, &w.raw, w.streamSize);
    // The last two values are the bytes of one frame in the ring and in the stream. With one
    // channel they equal the two sample sizes.
    const RingSampleFormat f{w.streamSize, w.queueSize, w.isSigned, w.queueSize, w.streamSize};
    ASSERT_EQ(1, RingQueue_PutChannelSamples(ring.get(), f, data, w.streamSize, 0, 0, 0));
    uint32_t v = 0;
    // The sample is read from the storage directly, because the writer does not move the write
    // offset. v starts at 0, so for 2-byte samples its upper half stays 0.
    std::memcpy(&v, ring->buffer, w.queueSize);
    EXPECT_EQ(w.stored, v);
}

// The sign comes from the top bit of the stream sample: bit 23 is set in 0x800000 and gives
// 0xFF800000, but is clear in 0x7FFFFF. Samples of equal width are copied unchanged, signed or
// not.
INSTANTIATE_TEST_SUITE_P(Values, SampleWidening,
                         testing::Values(Widening{3, 4, true, 0x800000, 0xFF800000},
                                         Widening{3, 4, false, 0x800000, 0x00800000},
                                         Widening{3, 4, true, 0x7FFFFF, 0x007FFFFF},
                                         Widening{2, 4, true, 0x8000, 0xFFFF8000},
                                         Widening{2, 4, false, 0x8000, 0x00008000},
                                         Widening{2, 2, true, 0x8000, 0x8000},
                                         Widening{4, 4, true, 0x89ABCDEF, 0x89ABCDEF}));

struct Split {
    uint32_t streamSize;
    uint32_t firstPart;  // bytes of the sample in the first packet
};

class SplitSample : public testing::TestWithParam<Split> {};

// Two channels of one queue in frames of two samples; channel 1's sample of
// frame 0 straddles the packet border. It is stored once, complete, by the
// second packet, and channel 0 ignores the carry.
TEST_P(SplitSample, IsStoredOnceWhenTheNextPacketCompletesIt)
{
    const Split& s = GetParam();
    const uint32_t S = s.streamSize;
    const uint32_t F = 2 * S;
    RingPtr ring = Make(64);
    const RingSampleFormat f{S, 4, false, 8, F};
    // Each sample has 4 bytes here, of which the first S go into the stream. With S = 3 channel 0
    // of frame 0 is 11 12 13.
    const uint8_t frames[16] = {0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24,
                                0x31, 0x32, 0x33, 0x34, 0x41, 0x42, 0x43, 0x44};
    std::vector<uint8_t> stream;
    for (uint32_t n = 0; n < 2; ++n)
        for (uint32_t ch = 0; ch < 2; ++ch)
            stream.insert(stream.end(), frames + 8 * n + 4 * ch, frames + 8 * n + 4 * ch + S);
    // The cut falls inside channel 1 of frame 0. For S = 3 and a first part of 1 the first packet
    // is 11 12 13 21, and the second begins with 22 23.
    const uint32_t cut = S + s.firstPart;
    std::vector<uint8_t> first(stream.begin(), stream.begin() + cut);
    std::vector<uint8_t> second(stream.begin() + cut, stream.end());

    // Called once for each packet, before its first channel is written.
    RingQueue_BeginPacket(ring.get());
    EXPECT_EQ(1, RingQueue_PutChannelSamples(ring.get(), f, first.data(), cut, 0, 0, 0));
    // No sample is complete, so the count is 0 and the bytes that did arrive go into the carry.
    // The last two arguments are the sample's slot in the ring and its channel in the queue.
    EXPECT_EQ(0, RingQueue_PutChannelSamples(ring.get(), f, first.data(), cut, S, 1, 1));
    RingQueue_BeginPacket(ring.get());
    const auto len = static_cast<uint32_t>(second.size());
    // Channel 0 of frame 1 begins F - cut bytes into the second packet.
    EXPECT_EQ(1, RingQueue_PutChannelSamples(ring.get(), f, second.data(), len, F - cut, 2, 0));
    // A negative position tells how many bytes of the sample came with the packet before. The
    // carried sample is completed in slot 1, then frame 1 follows from the same call, hence 2.
    EXPECT_EQ(2, RingQueue_PutChannelSamples(ring.get(), f, second.data(), len, -static_cast<int64_t>(s.firstPart), 1, 1));
    EXPECT_EQ(0u, ring->carryCount);

    auto expect = [&](uint32_t n, uint32_t ch) {
        uint32_t v = 0;
        std::memcpy(&v, frames + 8 * n + 4 * ch, S);
        return v;
    };
    for (uint32_t n = 0; n < 2; ++n)
        for (uint32_t ch = 0; ch < 2; ++ch) {
            uint32_t v = 0;
            // The samples lie interleaved by frame, 4 bytes each: frame 1 of channel 1 is at byte
            // 12.
            std::memcpy(&v, ring->buffer + 8 * n + 4 * ch, 4);
            EXPECT_EQ(expect(n, ch), v) << "frame " << n << " channel " << ch;
        }
}

// Covers each possible cut inside a sample of 2, 3 and 4 bytes.
INSTANTIATE_TEST_SUITE_P(Borders, SplitSample,
                         testing::Values(Split{3, 1}, Split{3, 2}, Split{4, 2}, Split{4, 1}, Split{4, 3},
                                         Split{2, 1}));

TEST(RingQueueSamples, ReadsNothingBeyondTheDataWhenASampleIsCut)
{
    // A 32-bit sample with only three of its bytes in the packet: nothing is
    // stored, the three bytes wait in the carry (ASan guards the exact buffer).
    RingPtr ring = Make(64);
    const RingSampleFormat f{4, 4, false, 4, 4};
    auto data = std::make_unique<uint8_t[]>(7);
    for (int i = 0; i < 7; ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    RingQueue_BeginPacket(ring.get());
    EXPECT_EQ(1, RingQueue_PutChannelSamples(ring.get(), f, data.get(), 7, 0, 0, 0));
    // Bytes 1 to 4 made a whole sample, and 5, 6 and 7 are kept.
    EXPECT_EQ(3u, ring->carryCount);
    // A sample whose leading bytes were never seen is dropped, not read from
    // before the packet.
    RingQueue_BeginPacket(ring.get());
    // The first sample would start two bytes before the data, and the next fills bytes 2 to 5 of
    // the 6 given. The count of 1 shows that just the latter was stored.
    EXPECT_EQ(1, RingQueue_PutChannelSamples(ring.get(), f, data.get() + 1, 6, -2, 0, 0));
}

}  // namespace
