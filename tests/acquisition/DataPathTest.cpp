// The data path end to end: generated frames with known samples, cut into
// packets at every even phase against the frame, fed through the channel
// callback, and checked sample by sample in the ring queues; over every valid
// pair of stream and queue sample sizes, signed and unsigned, without trailer
// and with the 2- and 4-word trailer, three layouts of blocks and queues, and
// both ways of moving the samples.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/DacqContext.h"
#include "acquisition/FakeHal.h"
#include "acquisition/FrameGen.h"

namespace vek::test {
namespace {

// Name uses these values as indexes into its table of names, so the order must match there.
enum class Layout { OneQueue, Runs, SingleQueues };

struct Case {
    uint32_t streamSize;
    uint32_t queueSize;
    bool isSigned;
    uint32_t trailerWords;
    Layout layout;
    DacqDemuxMode mode;
};

// googletest needs a unique name of letters, digits and underscores for each case, so every field
// goes in: sizes 2 and 4, signed, two trailer words, Runs and Rows give S2Q4sT2RunsRows.
std::string Name(const testing::TestParamInfo<Case>& info)
{
    const Case& c = info.param;
    static const char* layouts[] = {"OneQueue", "Runs", "SingleQueues"};
    return "S" + std::to_string(c.streamSize) + "Q" + std::to_string(c.queueSize) + (c.isSigned ? "s" : "u") + "T" +
           std::to_string(c.trailerWords) + layouts[static_cast<int>(c.layout)] +
           (c.mode == DacqDemuxMode::Rows ? "Rows" : "PerChannel");
}

// What Run expects of one queue. The length of channels is also the row width by which Drain turns
// frames into samples.
struct QueueRef {
    int32_t handle;
    int32_t queue;
    std::vector<uint32_t> channels;  // frame channel of each column
};

using ContextPtr = std::unique_ptr<DacqContext, void (*)(DacqContext*)>;

class DataPath : public testing::TestWithParam<Case> {
protected:
    static constexpr uint32_t kFrames = 12;

    void SetUp() override
    {
        const Case& c = GetParam();
        gen.streamSize = c.streamSize;
        gen.trailerWords = c.trailerWords;
        gen.trailerOffset = c.trailerWords ? 1 : 0;
    }

    // Builds the layout of the case and describes each queue in `queues` for the checks in Run.
    // The checks here are EXPECT because ASSERT returns without a value, which a function
    // returning a context can't do.
    ContextPtr MakeContext(std::vector<QueueRef>& queues)
    {
        const Case& c = GetParam();
        ContextPtr ctx(VekUsb_dacq_Create(), VekUsb_dacq_Destroy);
        EXPECT_EQ(0u, VekUsb_dacq_Init(ctx.get(), static_cast<int32_t>(gen.FrameWords())));
        VekUsb_dacq_SetCheckChecksum(ctx.get(), gen.trailerWords, gen.trailerOffset);
        ctx->demuxMode = c.mode;
        const uint32_t sampleSize = c.streamSize | (c.isSigned ? kDacqSignedFlag : 0);
        auto block = [&] {
            int32_t h = -1;
            // The longest step puts all 12 frames into one packet, before Drain can free any room,
            // so the ring has to hold them at once; 16 leaves four spare.
            EXPECT_EQ(0u, VekUsb_dacq_AddBlock(ctx.get(), &h, kFrames + 4, 1, sampleSize, c.queueSize));
            return h;
        };
        const uint32_t b = FrameGen::kChannelByte;
        const uint32_t S = c.streamSize;
        // Adds n neighbouring channels, the first at byte offset + first * S of the frame, as the
        // next columns of queue q.
        auto add = [&](int32_t h, uint32_t q, uint32_t offset, uint32_t first, uint32_t n) {
            ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, q, offset, first, n));
        };
        switch (c.layout) {
        case Layout::OneQueue: {
            const int32_t h = block();
            add(h, 0, b, 0, gen.channels);
            queues.push_back({h, 0, {0, 1, 2, 3, 4, 5, 6}});
            break;
        }
        case Layout::Runs: {
            const int32_t h = block();
            // Columns follow the order of the calls, not the place in the frame: this run comes
            // first, so channels 0 and 1 end up in columns 3 and 4.
            add(h, 0, b, 4, 3);
            add(h, 0, b, 0, 2);
            add(h, 1, b, 2, 2);
            const int32_t h2 = block();
            add(h2, 0, b + S, 0, 3);  // the byte offset moves the run by one channel
            add(h2, 1, b, 6, 1);      // a single channel beside wider queues
            queues.push_back({h, 0, {4, 5, 6, 0, 1}});
            queues.push_back({h, 1, {2, 3}});
            queues.push_back({h2, 0, {1, 2, 3}});
            queues.push_back({h2, 1, {6}});
            break;
        }
        case Layout::SingleQueues: {
            const int32_t h = block();
            for (uint32_t q = 0; q < gen.channels; ++q) {
                add(h, q, b, q, 1);
                queues.push_back({h, static_cast<int32_t>(q), {q}});
            }
            break;
        }
        }
        // Has to follow the last layout call: it builds the queue list, and a later layout change
        // would drop it.
        EXPECT_EQ(0u, VekUsb_dacq_ClearBuffers(ctx.get()));
        return ctx;
    }

    // Reads everything the queue holds and appends it, as values.
    static void Drain(DacqContext* ctx, const QueueRef& q, uint32_t queueSize, std::vector<uint32_t>& out)
    {
        // The 1000 frames asked for are more than the ring holds, so one call empties the queue.
        // Seven 4-byte columns would need 28000 bytes for that many, which fits.
        std::vector<uint8_t> bytes(64 * 1024);
        uint32_t read = 0;
        ASSERT_EQ(0u, VekUsb_dacq_ReadFrames(ctx, q.handle, q.queue, bytes.data(), queueSize, 1000, &read));
        for (uint32_t i = 0; i < read * q.channels.size(); ++i) {
            uint32_t v = 0;
            // On a little-endian machine a 2-byte sample fills the low half of v and the rest
            // stays zero. Signed samples are therefore compared as bare bit patterns, without
            // widening.
            std::memcpy(&v, &bytes[i * queueSize], queueSize);
            out.push_back(v);
        }
    }

    // Feeds the stream: a first packet of `phase` bytes, then packets of `step`.
    void Run(uint32_t phase, uint32_t step)
    {
        const Case& c = GetParam();
        std::vector<QueueRef> queues;
        ContextPtr ctx = MakeContext(queues);
        ctx->loop = hal.LoopHandle();
        const std::vector<uint8_t> stream = gen.Stream(kFrames);
        std::vector<std::vector<uint32_t>> got(queues.size());
        size_t pos = 0;
        bool first = true;
        while (pos < stream.size()) {
            // Phase 0 means no short first packet. With phase 6 and step F + 4 the cuts fall at 6,
            // F + 10 and 2F + 14, four bytes further into the frame each time.
            size_t n = first && phase ? phase : step;
            first = false;
            if (n > stream.size() - pos)
                n = stream.size() - pos;
            // A packet of its own, so that reading beyond it is caught.
            std::vector<uint8_t> packet(stream.begin() + static_cast<long>(pos),
                                        stream.begin() + static_cast<long>(pos + n));
            ASSERT_EQ(0u, VekUsb_dacq_ChannelCallback(ctx.get(), packet.data(), static_cast<uint32_t>(n)));
            pos += n;
            // Reading after each packet keeps the ring from filling and also covers reads while a
            // frame is still incomplete.
            for (size_t q = 0; q < queues.size(); ++q)
                Drain(ctx.get(), queues[q], c.queueSize, got[q]);
        }
        EXPECT_TRUE(hal.messages.empty()) << hal.messages.front().first;
        for (size_t q = 0; q < queues.size(); ++q) {
            const QueueRef& ref = queues[q];
            // Catches lost or repeated samples, and keeps the indexing below inside got[q].
            ASSERT_EQ(kFrames * ref.channels.size(), got[q].size()) << "queue " << q;
            for (uint32_t n = 0; n < kFrames; ++n)
                for (size_t k = 0; k < ref.channels.size(); ++k)
                    ASSERT_EQ(gen.Expected(ref.channels[k], n, c.queueSize, c.isSigned),
                              got[q][n * ref.channels.size() + k])
                        << "queue " << q << " frame " << n << " column " << k;
        }
    }

    FrameGen gen;
    FakeHal hal;
    // Declared after hal, so it is destroyed first and the table is removed while hal still
    // exists.
    FakeHal::Scoped scoped{hal};
};

TEST_P(DataPath, EveryPhaseAndPacketLengthDeliversEverySampleOnce)
{
    const uint32_t F = gen.FrameBytes();
    const uint32_t steps[] = {2, 6, F + 4, 3 * F + 2, kFrames * F};
    for (uint32_t step : steps)
        for (uint32_t phase = 0; phase < F; phase += 2) {
            SCOPED_TRACE("phase " + std::to_string(phase) + " step " + std::to_string(step));
            Run(phase, step);
            // An ASSERT inside Run returns only from Run, so without this check the loops would go
            // on after a failure.
            if (HasFatalFailure())
                return;
        }
}

// Four size pairs, two signs, three trailers, three layouts and two modes make 144 cases.
std::vector<Case> AllCases()
{
    struct Sizes {
        uint32_t s, q;
    };
    const Sizes sizes[] = {{2, 2}, {2, 4}, {3, 4}, {4, 4}};
    std::vector<Case> cases;
    for (const Sizes& z : sizes)
        for (bool isSigned : {false, true})
            for (uint32_t t : {0u, 2u, 4u})
                for (Layout l : {Layout::OneQueue, Layout::Runs, Layout::SingleQueues})
                    for (DacqDemuxMode m : {DacqDemuxMode::Rows, DacqDemuxMode::PerChannel})
                        cases.push_back({z.s, z.q, isSigned, t, l, m});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, DataPath, testing::ValuesIn(AllCases()), Name);

}  // namespace
}  // namespace vek::test
