// The data path's quick walks against the plain ones over random layouts and
// random packet cuts. One stream goes into three contexts with the same
// layout: the queue list made by ClearBuffers (walked with the frame-by-frame
// groups of 16-bit single-channel queues and the carried frame completed in
// place), the linked blocks and queues (a layout call after ClearBuffers
// drops the list), and one strided pass per channel. The same packets must be
// refused (the overflow check proven from a bound refuses exactly when the
// rings lack room), and every read must return the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "acquisition/DacqContext.h"

namespace vek::test {
namespace {

using ContextPtr = std::unique_ptr<DacqContext, void (*)(DacqContext*)>;

struct Run {
    uint32_t byteOffset;
    uint32_t firstChannel;
    uint32_t channels;
};

struct BlockSpec {
    uint32_t streamSize;
    uint32_t queueSize;
    bool isSigned;
    uint32_t frames;                      // ring size in frames
    std::vector<std::vector<Run>> queues;  // runs of each queue
};

struct Layout {
    uint32_t frameBytes;
    uint32_t trailerWords;
    std::vector<BlockSpec> blocks;
};

// Blocks of every valid sample size pair, each with a group of side-by-side
// single-channel queues (from an even or an odd byte), a lone single-channel
// queue and a queue of one to three runs, inside frames of random width.
Layout RandomLayout(std::mt19937& rng)
{
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    Layout l;
    l.trailerWords = std::vector<uint32_t>{0, 2, 4}[pick(0, 2)];
    const uint32_t payload = 2 * pick(12, 160);
    l.frameBytes = payload + 2 * l.trailerWords;
    static const uint32_t pairs[][2] = {{2, 2}, {2, 4}, {3, 4}, {4, 4}};
    const uint32_t blocks = pick(1, 3);
    for (uint32_t i = 0; i < blocks; ++i) {
        BlockSpec b;
        const uint32_t p = pick(0, 3);
        b.streamSize = pairs[p][0];
        b.queueSize = pairs[p][1];
        b.isSigned = pick(0, 1) == 1;
        b.frames = pick(6, 40);  // room for the largest packet (3 frames) and the check's two more
        const uint32_t S = b.streamSize;
        // The group: consecutive channels, one per queue (a block has fewer
        // queues than the frame has samples).
        const uint32_t queues = l.frameBytes / S - 2;
        const uint32_t group = pick(1, queues < 12 ? queues : 12);
        const uint32_t start = pick(0, payload - group * S);
        for (uint32_t c = 0; c < group; ++c)
            b.queues.push_back({Run{start, c, 1}});
        // A lone channel anywhere.
        b.queues.push_back({Run{pick(0, payload - S), 0, 1}});
        // A queue of runs.
        std::vector<Run> runs;
        uint32_t from = 0;
        for (uint32_t r = pick(1, 3); r > 0 && from + S <= payload; --r) {
            const uint32_t room = (payload - from) / S;
            const uint32_t n = pick(1, room < 6 ? room : 6);
            const uint32_t at = pick(from, payload - n * S);
            runs.push_back(Run{at, 0, n});
            from = at + n * S;
        }
        b.queues.push_back(runs);
        l.blocks.push_back(b);
    }
    return l;
}

enum class Walk { List, Links, PerChannel };

ContextPtr MakeContext(const Layout& l, Walk walk)
{
    ContextPtr ctx(VekUsb_dacq_Create(), VekUsb_dacq_Destroy);
    EXPECT_EQ(0u, VekUsb_dacq_Init(ctx.get(), static_cast<int32_t>(l.frameBytes / 2)));
    VekUsb_dacq_SetCheckChecksum(ctx.get(), l.trailerWords, 0);
    ctx->demuxMode = walk == Walk::PerChannel ? DacqDemuxMode::PerChannel : DacqDemuxMode::Rows;
    for (const BlockSpec& b : l.blocks) {
        int32_t h = -1;
        EXPECT_EQ(0u, VekUsb_dacq_AddBlock(ctx.get(), &h, b.frames, 1, b.streamSize | (b.isSigned ? kDacqSignedFlag : 0),
                                           b.queueSize));
        for (uint32_t q = 0; q < b.queues.size(); ++q)
            for (const Run& r : b.queues[q])
                EXPECT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, q, r.byteOffset, r.firstChannel, r.channels));
    }
    EXPECT_EQ(0u, VekUsb_dacq_ClearBuffers(ctx.get()));
    EXPECT_TRUE(ctx->planValid);
    if (walk == Walk::Links) {
        for (int32_t h = 0; h < static_cast<int32_t>(l.blocks.size()); ++h)
            EXPECT_EQ(0u, VekUsb_dacq_UpdateQueueSize(ctx.get(), h));
        EXPECT_FALSE(ctx->planValid);
    }
    return ctx;
}

// Frames of random samples with valid trailers (counter in the 2- and 4-word
// forms); now and then a trailer is damaged so that resynchronisation and
// the loss report run between the quick paths.
std::vector<uint8_t> Stream(const Layout& l, uint32_t frames, std::mt19937& rng)
{
    std::vector<uint8_t> s(static_cast<size_t>(l.frameBytes) * frames);
    for (size_t i = 0; i < s.size(); i += 2) {
        uint16_t w = static_cast<uint16_t>(rng());
        if (w == 0xFEEF)
            w = 0x7EEF;
        std::memcpy(&s[i], &w, 2);
    }
    const uint32_t t = l.frameBytes - 2 * l.trailerWords;
    for (uint32_t f = 0; f < frames && l.trailerWords; ++f) {
        auto put = [&](uint32_t word, uint16_t v) { std::memcpy(&s[size_t(f) * l.frameBytes + t + 2 * word], &v, 2); };
        put(0, rng() % 23 == 0 ? 0x1234 : 0xFEEF);
        if (l.trailerWords == 2) {
            put(1, static_cast<uint16_t>(f));
        } else {
            put(1, static_cast<uint16_t>(f >> 16));
            put(2, static_cast<uint16_t>(f));
            put(3, 0x0110);
        }
    }
    return s;
}

struct QueueId {
    int32_t handle;
    int32_t queue;
};

std::vector<QueueId> Queues(const Layout& l)
{
    std::vector<QueueId> ids;
    for (int32_t h = 0; h < static_cast<int32_t>(l.blocks.size()); ++h)
        for (int32_t q = 0; q < static_cast<int32_t>(l.blocks[h].queues.size()); ++q)
            ids.push_back({h, q});
    return ids;
}

std::vector<uint8_t> Read(DacqContext* ctx, const Layout& l, QueueId id, uint32_t frames)
{
    const BlockSpec& b = l.blocks[id.handle];
    uint32_t channels = 0;
    for (const Run& r : b.queues[id.queue])
        channels += r.channels;
    std::vector<uint8_t> out(static_cast<size_t>(frames) * channels * b.queueSize);
    uint32_t got = 0;
    EXPECT_EQ(0u, VekUsb_dacq_ReadFrames(ctx, id.handle, id.queue, out.data(), b.queueSize, frames, &got));
    EXPECT_EQ(frames, got);
    return out;
}

DacqQueue* QueueAt(DacqContext* ctx, int32_t handle, uint32_t index)
{
    DacqQueue* q = ctx->blocks[handle]->firstQueue;
    for (uint32_t i = 0; i < index; ++i)
        q = q->next;
    return q;
}

class FastPath : public testing::TestWithParam<uint32_t> {};

TEST_P(FastPath, SameBytesAndRefusalsAsThePlainWalks)
{
    std::mt19937 rng(GetParam());
    const Layout l = RandomLayout(rng);
    ContextPtr list = MakeContext(l, Walk::List);
    ContextPtr links = MakeContext(l, Walk::Links);
    ContextPtr perChannel = MakeContext(l, Walk::PerChannel);
    DacqContext* all[] = {list.get(), links.get(), perChannel.get()};
    const std::vector<uint8_t> stream = Stream(l, 300, rng);
    const std::vector<QueueId> ids = Queues(l);

    size_t pos = 0;
    bool refusedBefore = false;
    bool stepped = false;
    while (pos < stream.size()) {
        // Mostly whole-word packets of up to a few frames, now and then odd.
        uint32_t n = std::uniform_int_distribution<uint32_t>(1, 3 * l.frameBytes)(rng);
        if (rng() % 4 != 0)
            n &= ~1u;
        n = static_cast<uint32_t>(std::min<size_t>(std::max<uint32_t>(n, 1), stream.size() - pos));
        const uint32_t first = VekUsb_dacq_ChannelCallback(list.get(), &stream[pos], n);
        ASSERT_EQ(first, VekUsb_dacq_ChannelCallback(links.get(), &stream[pos], n)) << "at " << pos;
        if (!stepped) {
            ASSERT_EQ(first, VekUsb_dacq_ChannelCallback(perChannel.get(), &stream[pos], n)) << "at " << pos;
        }
        if (first == 0)
            pos += n;
        else
            ASSERT_FALSE(refusedBefore) << "refused again after the rings were emptied";
        refusedBefore = first != 0;
        if (!stepped && pos > stream.size() / 2) {
            // One ring of a group emptied alone (its offsets back to 0) no
            // longer moves in step with the others of its group. (The walk
            // per channel drops a sample whose carry is gone where the others
            // keep its row: it is left out from here on.)
            stepped = true;
            const uint32_t q = l.blocks[0].queues.size() > 3 ? 1 : 0;
            RingQueue_Reset(QueueAt(list.get(), 0, q)->ring);
            RingQueue_Reset(QueueAt(links.get(), 0, q)->ring);
        }
        // The consumer takes some frames of each queue (all of them after a
        // refusal, so that the packet goes in when offered again).
        for (const QueueId& id : ids) {
            const int32_t avail = VekUsb_dacq_AvailFramesOfBlock(list.get(), id.handle, id.queue);
            for (int k = 1; k < (stepped ? 2 : 3); ++k)
                ASSERT_EQ(avail, VekUsb_dacq_AvailFramesOfBlock(all[k], id.handle, id.queue))
                    << "walk " << k << " queue " << id.handle << "/" << id.queue << " at " << pos;
            const auto take = first != 0 ? static_cast<uint32_t>(avail)
                                         : std::uniform_int_distribution<uint32_t>(0, avail)(rng);
            const std::vector<uint8_t> want = Read(list.get(), l, id, take);
            ASSERT_EQ(want, Read(links.get(), l, id, take)) << "queue " << id.handle << "/" << id.queue;
            if (!stepped) {
                ASSERT_EQ(want, Read(perChannel.get(), l, id, take)) << "queue " << id.handle << "/" << id.queue;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RandomLayouts, FastPath, testing::Range(1u, 161u));

}  // namespace
}  // namespace vek::test

namespace vek::test {
namespace {

// The run conversion (eight samples at a time where it can) against the
// sample-by-sample one, for every count around the vector width and every
// valid format.
TEST(FastConvert, RunsMatchSampleBySample)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> source(4 * 41 + 4);
    for (auto& b : source)
        b = static_cast<uint8_t>(rng());
    const RingSampleFormat formats[] = {{2, 2, false, 0, 0}, {2, 4, false, 0, 0}, {2, 4, true, 0, 0},
                                        {3, 4, false, 0, 0}, {3, 4, true, 0, 0},  {4, 4, false, 0, 0}};
    for (const RingSampleFormat& f : formats) {
        for (uint32_t count = 0; count <= 41; ++count) {
            std::vector<uint8_t> got(4 * 41 + 8, 0xAA);
            std::vector<uint8_t> want(got);
            RingQueue_ConvertSamples(got.data(), source.data() + 1, count, f);
            for (uint32_t i = 0; i < count; ++i)
                RingQueue_StoreSample(want.data() + i * f.queueSize, source.data() + 1 + i * f.streamSize, f);
            EXPECT_EQ(want, got) << "S" << f.streamSize << " Q" << f.queueSize << (f.isSigned ? "s" : "u") << " count "
                                 << count;
        }
    }
}

}  // namespace
}  // namespace vek::test

namespace vek::test {
namespace {

// Demultiplex called directly, without the overflow check, with more frames
// than the rings hold: every walk stays inside the storage (the sanitizer
// build checks it) and every offset stays inside the ring.
TEST(FastOverrun, WalksStayInsideTheStorage)
{
    for (const bool words : {true, false}) {
        ContextPtr ctx(VekUsb_dacq_Create(), VekUsb_dacq_Destroy);
        ASSERT_EQ(0u, VekUsb_dacq_Init(ctx.get(), 16));
        int32_t h = -1;
        ASSERT_EQ(0u, VekUsb_dacq_AddBlock(ctx.get(), &h, 3, 1, 2, words ? 2 : 4));
        for (uint32_t q = 0; q < 4; ++q)
            ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, q, 0, q, 1));  // a group
        ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 4, 1, 4, 1));      // a lone queue at an odd byte
        ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 5, 12, 0, 6));     // a run
        ASSERT_EQ(0u, VekUsb_dacq_ClearBuffers(ctx.get()));
        std::vector<uint8_t> frames(32 * 10, 0x5A);
        for (uint32_t cut : {32u * 10, 7u * 2, 32u * 10 - 14}) {
            VekUsb_dacq_Demultiplex(ctx.get(), frames.data(), cut);
            for (DacqQueue* q = ctx->blocks[h]->firstQueue; q; q = q->next)
                EXPECT_LT(q->ring->writeOffset.load(), q->ring->size);
        }
    }
}

}  // namespace
}  // namespace vek::test

namespace vek::test {
namespace {

// Frames of an odd number of words without trailer check: 24- and 32-bit
// samples straddle packet borders at every place a packet can end. The
// stream goes in as packets of one length, for every even length up to four
// frames, into the three walks; each queue must hold exactly the frames'
// samples (a sample split after its low word is stored once, whole).
class SplitSamples : public testing::TestWithParam<uint32_t> {};

TEST_P(SplitSamples, EveryCutStoresEverySampleWhole)
{
    std::mt19937 rng(GetParam());
    Layout l = RandomLayout(rng);
    l.trailerWords = 0;
    if ((l.frameBytes / 2) % 2 == 0)
        l.frameBytes += 2;  // odd words
    // Always a block of 32-bit and one of 24-bit samples among the random ones.
    for (const uint32_t S : {4u, 3u}) {
        BlockSpec b{S, 4, S == 3 && rng() % 2 == 0, 0, {}};
        const uint32_t payload = l.frameBytes;
        b.queues.push_back({vek::test::Run{2, 0, std::min<uint32_t>(5, (payload - 2) / S)}});  // a run from an odd word
        b.queues.push_back({vek::test::Run{0, 0, 2}, vek::test::Run{payload - 2 * S, 0, 1}});              // runs apart, the last at the end
        b.queues.push_back({vek::test::Run{payload - S, 0, 1}});                               // the frame's last sample
        l.blocks.push_back(b);
    }
    constexpr uint32_t kFrames = 9;
    for (BlockSpec& b : l.blocks)
        b.frames = 64;  // room for every packet of this test
    std::vector<uint8_t> stream(static_cast<size_t>(l.frameBytes) * kFrames);
    for (auto& byte : stream)
        byte = static_cast<uint8_t>(rng());
    const std::vector<QueueId> ids = Queues(l);

    for (uint32_t cut = 2; cut <= 4 * l.frameBytes; cut += 2) {
        SCOPED_TRACE(testing::Message() << "frame " << l.frameBytes << " bytes, packets of " << cut);
        ContextPtr walks[] = {MakeContext(l, Walk::List), MakeContext(l, Walk::Links), MakeContext(l, Walk::PerChannel)};
        for (ContextPtr& ctx : walks)
            for (size_t pos = 0; pos < stream.size(); pos += cut)
                ASSERT_EQ(0u, VekUsb_dacq_ChannelCallback(ctx.get(), &stream[pos],
                                                          uint32_t(std::min<size_t>(cut, stream.size() - pos))));
        for (const QueueId& id : ids) {
            const BlockSpec& b = l.blocks[id.handle];
            const RingSampleFormat f{b.streamSize, b.queueSize, b.isSigned, 0, 0};
            std::vector<uint8_t> want;
            for (uint32_t frame = 0; frame < kFrames; ++frame) {
                for (const vek::test::Run& r : b.queues[id.queue]) {
                    for (uint32_t c = 0; c < r.channels; ++c) {
                        uint8_t sample[4] = {};
                        RingQueue_StoreSample(sample,
                                              &stream[size_t(frame) * l.frameBytes + r.byteOffset +
                                                      (r.firstChannel + c) * b.streamSize],
                                              f);
                        want.insert(want.end(), sample, sample + b.queueSize);
                    }
                }
            }
            for (size_t w = 0; w < 3; ++w) {
                ASSERT_EQ(VekUsb_dacq_AvailFramesOfBlock(walks[w].get(), id.handle, id.queue), int32_t(kFrames))
                    << "walk " << w << " queue " << id.handle << "/" << id.queue;
                ASSERT_EQ(Read(walks[w].get(), l, id, kFrames), want)
                    << "walk " << w << " queue " << id.handle << "/" << id.queue;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RandomLayouts, SplitSamples, testing::Range(1u, 25u));

}  // namespace
}  // namespace vek::test
