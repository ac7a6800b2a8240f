// The data path's messages to the running loop (lost frames, removed data,
// misplaced trailers, ring overflow), the refusal of a packet that does not
// fit and its second offer, and the handling of damaged packets: odd lengths
// and read-only data that the trailer check has to reshape.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/DacqContext.h"
#include "acquisition/FakeHal.h"
#include "acquisition/FrameGen.h"
#include "platform/Clock.h"

namespace vek::test {
namespace {

using ContextPtr = std::unique_ptr<DacqContext, void (*)(DacqContext*)>;
using Messages = std::vector<std::pair<std::string, uint32_t>>;

class Messaging : public testing::Test {
protected:
    // One block with one queue: with 16-bit samples the header word (frame
    // number in its high byte) and every channel, else every channel.
    void Configure(uint32_t trailerWords, uint32_t trailerOffset = 0, uint32_t queueFrames = 64,
                   uint32_t streamSize = 2)
    {
        gen.channels = 3;
        gen.streamSize = streamSize;
        gen.trailerWords = trailerWords;
        gen.trailerOffset = trailerOffset;
        ASSERT_EQ(0u, VekUsb_dacq_Init(ctx.get(), static_cast<int32_t>(gen.FrameWords())));
        VekUsb_dacq_SetCheckChecksum(ctx.get(), trailerWords, trailerOffset);
        ASSERT_EQ(0u, VekUsb_dacq_AddBlock(ctx.get(), &handle, queueFrames, 1, streamSize, streamSize == 2 ? 2 : 4));
        if (streamSize == 2)
            ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), handle, 0, 0, 0, gen.channels + 1));
        else
            ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), handle, 0, FrameGen::kChannelByte, 0, gen.channels));
        ASSERT_EQ(0u, VekUsb_dacq_ClearBuffers(ctx.get()));
        ctx->loop = hal.LoopHandle();
    }

    uint32_t Feed(const std::vector<uint8_t>& packet)
    {
        return VekUsb_dacq_ChannelCallback(ctx.get(), packet.data(), static_cast<uint32_t>(packet.size()));
    }

    std::vector<uint8_t> Frames(std::initializer_list<uint32_t> counters)
    {
        std::vector<uint8_t> s;
        uint32_t n = 0;
        for (uint32_t c : counters) {
            const auto f = gen.FrameWithCounter(n++, c);
            s.insert(s.end(), f.begin(), f.end());
        }
        return s;
    }

    // The header words of the rows in the queue (0x5A, frame number), read out.
    std::vector<uint32_t> RowsOfChannel0()
    {
        std::vector<uint32_t> rows;
        uint16_t row[8];
        uint32_t read = 0;
        while (VekUsb_dacq_ReadFrames(ctx.get(), handle, 0, reinterpret_cast<uint8_t*>(row), 2, 1, &read) == 0 &&
               read == 1)
            rows.push_back(row[0]);
        return rows;
    }

    void CorruptWord(std::vector<uint8_t>& s, uint32_t frame, uint32_t word)
    {
        const uint32_t at = frame * gen.FrameBytes() + 2 * word;
        s[at] ^= 0xFF;
    }

    uint32_t TrailerWord() const { return gen.FrameWords() - gen.trailerOffset - gen.trailerWords; }

    FrameGen gen;
    FakeHal hal;
    FakeHal::Scoped scoped{hal};
    ContextPtr ctx{VekUsb_dacq_Create(), VekUsb_dacq_Destroy};
    int32_t handle = -1;
};

TEST_F(Messaging, LostFramesAreCountedFromTheShortTrailer)
{
    Configure(2);
    ASSERT_EQ(0u, Feed(Frames({5})));
    EXPECT_TRUE(hal.messages.empty());  // the first trailer after a start
    ASSERT_EQ(0u, Feed(Frames({8, 9})));
    EXPECT_EQ((Messages{{"Frames lost: Found: 8, Expected: 6, Lost: 2", 4}}), hal.messages);
}

TEST_F(Messaging, ShortCounterWrapsAt65536)
{
    Configure(2, 1);
    ASSERT_EQ(0u, Feed(Frames({0xFFFE, 0x0001, 0x0002})));
    EXPECT_EQ((Messages{{"Frames lost: Found: 1, Expected: ffff, Lost: 2", 4}}), hal.messages);
}

TEST_F(Messaging, LongCounterReportsSignedLoss)
{
    Configure(4);
    ASSERT_EQ(0u, Feed(Frames({0x10000, 0x10003, 10})));
    EXPECT_EQ((Messages{{"Frames lost: Found: 10003, Expected: 10001, Lost: 2", 4},
                        {"Frames lost: Found: a, Expected: 10004, Lost: -65530", 4}}),
              hal.messages);
}

TEST_F(Messaging, MissingShortMarkerIsRemovedSilentlyThenReportedOnce)
{
    Configure(2);
    auto s = Frames({0, 1, 2, 3, 4});
    CorruptWord(s, 1, TrailerWord());
    ASSERT_EQ(0u, Feed(s));
    // The damaged frame goes together with the frame whose trailer ended the search.
    const std::string removed = std::to_string(2 * gen.FrameBytes());
    EXPECT_EQ((Messages{{"Frames lost: Found: 3, Expected: 1, Lost: 2", 4}, {"Data lost: Removed " + removed + " bytes", 5}}),
              hal.messages);
    EXPECT_EQ((std::vector<uint32_t>{0x005A, 0x035A, 0x045A}), RowsOfChannel0());
    hal.messages.clear();
    ASSERT_EQ(0u, Feed(Frames({5})));
    EXPECT_TRUE(hal.messages.empty());
}

TEST_F(Messaging, LostBytesWaitForACheckThatPassesAFrame)
{
    Configure(2);
    auto s = Frames({0, 1});
    CorruptWord(s, 0, TrailerWord());
    CorruptWord(s, 1, TrailerWord());
    // Nothing valid: all but the last word is removed, nothing passes, nothing is said.
    ASSERT_EQ(0u, Feed(s));
    EXPECT_TRUE(hal.messages.empty());
    EXPECT_EQ(22, ctx->lostBytes);
    EXPECT_EQ(2u, ctx->carryBytes);
    // The search resumes over the kept word and the new data; frame 7 goes with
    // the resynchronisation and frame 8 is the first to pass: then the total.
    ASSERT_EQ(0u, Feed(Frames({7, 8})));
    EXPECT_EQ((Messages{{"Data lost: Removed 36 bytes", 5}}), hal.messages);
    EXPECT_EQ((std::vector<uint32_t>{0x015A}), RowsOfChannel0());
}

TEST_F(Messaging, MisplacedLongTrailerIsReportedAndCountedAgain)
{
    Configure(4, 1);
    auto s = Frames({0, 1, 2, 3});
    CorruptWord(s, 1, TrailerWord() + 3);  // the end mark is not where it belongs
    ASSERT_EQ(0u, Feed(s));
    const std::string removed = std::to_string(2 * gen.FrameBytes());
    EXPECT_EQ((Messages{{"Checksum at wrong position: Removed " + removed + " bytes", 0},
                        {"Frames lost: Found: 3, Expected: 1, Lost: 2", 4},
                        {"Data lost: Removed " + removed + " bytes", 5}}),
              hal.messages);
}

TEST_F(Messaging, MissingLongTrailerKeepsTheWordsThatMayStartOne)
{
    Configure(4);
    auto s = Frames({0, 1});
    CorruptWord(s, 1, TrailerWord());
    ASSERT_EQ(0u, Feed(s));
    const std::string removed = std::to_string(gen.FrameBytes() - 6);
    EXPECT_EQ((Messages{{"No checksum found: Removed " + removed + " bytes", 0},
                        {"Data lost: Removed " + removed + " bytes", 5}}),
              hal.messages);
    EXPECT_EQ(6u, ctx->carryBytes);
    EXPECT_EQ((std::vector<uint32_t>{0x005A}), RowsOfChannel0());
}

// Packets far above 64 KiB (card segments) are checked once each: a run of
// words without any trailer in their middle gives the messages of one
// resynchronisation, whatever its length; good frames give none.
TEST_F(Messaging, OneCheckPerPacketWhateverItsSize)
{
    for (const uint32_t words : {2u, 4u}) {
        SCOPED_TRACE(words);
        ctx.reset(VekUsb_dacq_Create());
        hal.messages.clear();
        ASSERT_NO_FATAL_FAILURE(Configure(words, 0, 24000));
        constexpr uint32_t kBefore = 6000, kAfter = 6000, kGarbage = 100 * 1024;
        const uint32_t F = gen.FrameBytes();
        std::vector<uint8_t> s;
        for (uint32_t n = 0; n < kBefore + kAfter; ++n) {
            if (n == kBefore)
                s.insert(s.end(), kGarbage, 0x33);
            const auto f = gen.FrameWithCounter(n, n);
            s.insert(s.end(), f.begin(), f.end());
        }
        ASSERT_GT(s.size(), 3u * 64 * 1024);
        ASSERT_EQ(0u, Feed(s));
        // The run goes with the frame whose trailer ended the search.
        const std::string removed = std::to_string(kGarbage + F);
        char lost[96];
        std::snprintf(lost, sizeof lost, "Frames lost: Found: %x, Expected: %x, Lost: 1", kBefore + 1, kBefore);
        Messages expected;
        if (words == 4)
            expected.push_back({"Checksum at wrong position: Removed " + removed + " bytes", 0});
        expected.push_back({lost, 4});
        expected.push_back({"Data lost: Removed " + removed + " bytes", 5});
        EXPECT_EQ(expected, hal.messages);
        EXPECT_EQ(1u, VekUsb_dacq_GetLostFrames(ctx.get()));
        const std::vector<uint32_t> rows = RowsOfChannel0();
        ASSERT_EQ(size_t(kBefore + kAfter - 1), rows.size());
        EXPECT_EQ(0x5Au | ((kBefore - 1) & 0xFF) << 8, rows[kBefore - 1]);
        EXPECT_EQ(0x5Au | ((kBefore + 1) & 0xFF) << 8, rows[kBefore]);

        // Good frames in two packets above 64 KiB, cut inside a frame.
        ASSERT_EQ(0u, VekUsb_dacq_ClearBuffers(ctx.get()));  // a new run's counters
        hal.messages.clear();
        const auto good = gen.Stream(12000);
        const std::vector<uint8_t> first(good.begin(), good.begin() + 100001 / 2 * 2);
        const std::vector<uint8_t> rest(good.begin() + long(first.size()), good.end());
        ASSERT_EQ(0u, Feed(first));
        ASSERT_EQ(0u, Feed(rest));
        EXPECT_TRUE(hal.messages.empty()) << hal.messages.front().first;
        EXPECT_EQ(12000u, RowsOfChannel0().size());
    }
}

TEST_F(Messaging, OddPacketLengthLosesOneByteAndReadsNoFurther)
{
    Configure(0);
    const auto frames = Frames({0, 1});
    auto packet = std::make_unique<uint8_t[]>(frames.size() + 1);
    std::memcpy(packet.get(), frames.data(), frames.size());
    packet[frames.size()] = 0xAB;
    ASSERT_EQ(0u, VekUsb_dacq_ChannelCallback(ctx.get(), packet.get(), static_cast<uint32_t>(frames.size() + 1)));
    EXPECT_EQ((Messages{{"Data lost: Removed 1 bytes", 5}}), hal.messages);
    EXPECT_EQ((std::vector<uint32_t>{0x005A, 0x015A}), RowsOfChannel0());
    EXPECT_EQ(0u, ctx->framePosition);
}

TEST_F(Messaging, ReadOnlyPacketsAreNeverWritten)
{
    Configure(2);
    auto s = Frames({0, 1, 2, 3, 4, 5});
    CorruptWord(s, 2, TrailerWord());
    const long page = sysconf(_SC_PAGESIZE);
    void* mem = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, mem);
    auto* bytes = static_cast<uint8_t*>(mem);
    // The packet ends exactly at the end of the page.
    uint8_t* packet = bytes + page - static_cast<long>(s.size());
    std::memcpy(packet, s.data(), s.size());
    ASSERT_EQ(0, mprotect(mem, static_cast<size_t>(page), PROT_READ));
    EXPECT_EQ(0u, VekUsb_dacq_ChannelCallback(ctx.get(), packet, static_cast<uint32_t>(s.size())));
    EXPECT_EQ((std::vector<uint32_t>{0x005A, 0x015A, 0x045A, 0x055A}), RowsOfChannel0());
    munmap(mem, static_cast<size_t>(page));
}

TEST_F(Messaging, OverflowIsReportedOnceAndThenNotFor1000ms)
{
    platform::ScopedTestClock clock;
    Configure(0, 0, 4);
    const auto one = Frames({0});
    const uint32_t row = 2 * (gen.channels + 1);
    ASSERT_EQ(0u, Feed(one));
    ASSERT_EQ(1u, Feed(one));  // 3 rows needed, 3 rows less one byte free
    const std::string text = "RingQueue overflow: Handle 0, Queue size 4 frames, required " + std::to_string(3 * row) +
                             ", free " + std::to_string(3 * row - 1);
    EXPECT_EQ((Messages{{text, 3}}), hal.messages);
    EXPECT_EQ(1u, Feed(one));
    clock->Advance(600);
    EXPECT_EQ(1u, Feed(one));
    RowsOfChannel0();
    ASSERT_EQ(0u, Feed(one));  // room again within the quiet time: it stays set
    EXPECT_EQ(1u, Feed(one));
    EXPECT_EQ(1u, hal.messages.size());
    clock->Advance(401);
    RowsOfChannel0();
    ASSERT_EQ(0u, Feed(one));  // room found more than 1000 ms after the message
    EXPECT_EQ(1u, Feed(one));
    EXPECT_EQ(2u, hal.messages.size());
}

TEST_F(Messaging, NoLoopNoMessages)
{
    Configure(2);
    ctx->loop = nullptr;
    ASSERT_EQ(0u, Feed(Frames({1, 5})));
    EXPECT_TRUE(hal.messages.empty());
    EXPECT_EQ(2u, RowsOfChannel0().size());
}

// A refused packet is offered again after the consumer has read; with a
// packet border inside a 24-bit sample, nothing may be lost or doubled.
TEST_F(Messaging, RefusedPacketOfferedAgainLosesAndDuplicatesNothing)
{
    platform::ScopedTestClock clock;
    Configure(0, 0, 6, 3);
    const uint32_t frames = 40;
    const auto stream = gen.Stream(frames);
    const uint32_t step = gen.FrameBytes() + 4;
    std::vector<uint32_t> got;
    uint32_t refusals = 0;
    for (size_t pos = 0; pos < stream.size();) {
        const size_t n = std::min<size_t>(step, stream.size() - pos);
        const std::vector<uint8_t> packet(stream.begin() + static_cast<long>(pos),
                                          stream.begin() + static_cast<long>(pos + n));
        if (Feed(packet) != 0) {
            ++refusals;
            // The consumer reads one frame and the packet comes again.
            uint32_t row[3];
            uint32_t read = 0;
            ASSERT_EQ(0u, VekUsb_dacq_ReadFrames(ctx.get(), handle, 0, reinterpret_cast<uint8_t*>(row), 4, 1, &read));
            ASSERT_EQ(1u, read);
            got.insert(got.end(), row, row + 3);
            continue;
        }
        pos += n;
    }
    uint32_t row[3];
    uint32_t read = 0;
    while (VekUsb_dacq_ReadFrames(ctx.get(), handle, 0, reinterpret_cast<uint8_t*>(row), 4, 1, &read) == 0 && read)
        got.insert(got.end(), row, row + 3);
    EXPECT_GT(refusals, 10u);
    ASSERT_EQ(frames * 3, got.size());
    for (uint32_t n = 0; n < frames; ++n)
        for (uint32_t ch = 0; ch < 3; ++ch)
            ASSERT_EQ(gen.Expected(ch, n, 4, false), got[n * 3 + ch]) << "frame " << n << " channel " << ch;
}

}  // namespace
}  // namespace vek::test
