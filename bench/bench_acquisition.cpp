// The acquisition data path: bytes of packet input that VekUsb_dacq_ChannelCallback
// consumes per second, over channel layouts, sample sizes, trailer forms and
// packet lengths, moving samples row by row (rowwise=1) or with one strided
// pass per channel (rowwise=0). Read it against BM_Memcpy of the same run.
//
// Each timed iteration feeds a batch of packets; the consumer side empties the
// rings between batches, outside the timing. The counter `allocations` is the
// number of heap allocations made inside the timed batches (it must be 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

#include "AllocationCounter.h"
#include "acquisition/DacqContext.h"

// Heap allocations are counted for the whole executable (AllocationCounter.h).

namespace {

struct Setup {
    uint32_t channels;
    bool singleQueues;  // one queue per channel instead of one queue of all
    uint32_t streamSize;
    uint32_t queueSize;
    bool isSigned;
    uint32_t trailerWords;
    uint32_t packetBytes;
    DacqDemuxMode mode;
};

uint32_t FrameBytes(const Setup& s)
{
    return (s.channels * s.streamSize + 1) / 2 * 2 + 2 * s.trailerWords;
}

// Consecutive frames with valid trailers; its length is a whole number of
// frames and of packets when that stays below 8 MB, so that the stream wraps
// without damage. Like a driver's buffer just filled, it is mostly in cache.
std::vector<uint8_t> MakeStream(const Setup& s)
{
    const uint32_t F = FrameBytes(s);
    uint64_t length = std::lcm<uint64_t>(F, s.packetBytes);
    while (length < (256u << 10))
        length *= 2;
    if (length > (8u << 20))
        length = (8ull << 20) / s.packetBytes * s.packetBytes;
    std::vector<uint8_t> stream(length);
    uint32_t x = 12345;
    for (auto& b : stream) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
        if (b == 0xFE)
            b = 0x7E;  // no trailer markers in the samples
    }
    const uint32_t t = F - 2 * s.trailerWords;
    for (uint64_t f = 0, n = 0; f + F <= length; f += F, ++n) {
        auto put = [&](uint32_t word, uint16_t v) { std::memcpy(&stream[f + t + 2 * word], &v, 2); };
        if (s.trailerWords == 2) {
            put(0, 0xFEEF);
            put(1, static_cast<uint16_t>(n));
        } else if (s.trailerWords == 4) {
            put(0, 0xFEEF);
            put(1, static_cast<uint16_t>(n >> 16));
            put(2, static_cast<uint16_t>(n));
            put(3, 0x0110);
        }
    }
    return stream;
}

void DrainAll(DacqContext* ctx)
{
    for (int32_t h = 0; h < ctx->blockCount; ++h) {
        DacqBlock* block = ctx->blocks[h];
        if (!block || !block->inUse)
            continue;
        for (DacqQueue* q = block->firstQueue; q; q = q->next)
            if (q->ring)
                RingQueue_Read(q->ring, nullptr, static_cast<int32_t>(RingQueue_GetUsed(q->ring)));
    }
}

void BM_ChannelCallback(benchmark::State& state)
{
    Setup s{};
    s.channels = static_cast<uint32_t>(state.range(0));
    s.singleQueues = state.range(1) != 0;
    s.streamSize = static_cast<uint32_t>(state.range(2));
    s.queueSize = static_cast<uint32_t>(state.range(3) & 0xFF);
    s.isSigned = (state.range(3) & 0x100) != 0;
    s.trailerWords = static_cast<uint32_t>(state.range(4));
    s.packetBytes = static_cast<uint32_t>(state.range(5));
    s.mode = state.range(6) ? DacqDemuxMode::Rows : DacqDemuxMode::PerChannel;

    const uint32_t F = FrameBytes(s);
    const std::vector<uint8_t> stream = MakeStream(s);
    const uint32_t packets = std::max<uint32_t>(16, (256u << 10) / s.packetBytes);
    const uint32_t batchBytes = packets * s.packetBytes;
    const uint32_t queueFrames = batchBytes / F + 8;

    DacqContext* ctx = VekUsb_dacq_Create();
    VekUsb_dacq_Init(ctx, static_cast<int32_t>(F / 2));
    VekUsb_dacq_SetCheckChecksum(ctx, s.trailerWords, 0);
    ctx->demuxMode = s.mode;
    const uint32_t sampleSize = s.streamSize | (s.isSigned ? kDacqSignedFlag : 0);
    int32_t h = -1;
    VekUsb_dacq_AddBlock(ctx, &h, queueFrames, 1, sampleSize, s.queueSize);
    if (s.singleQueues) {
        for (uint32_t c = 0; c < s.channels; ++c)
            VekUsb_dacq_AddChannel(ctx, h, c, 0, c, 1);
    } else {
        VekUsb_dacq_AddChannel(ctx, h, 0, 0, 0, s.channels);
    }
    if (VekUsb_dacq_ClearBuffers(ctx) != 0) {
        state.SkipWithError("setup failed");
        VekUsb_dacq_Destroy(ctx);
        return;
    }

    uint64_t consumed = 0;
    uint64_t allocations = 0;
    size_t pos = 0;
    for (auto _ : state) {
        const uint64_t before = vek::bench::Allocations();
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < packets; ++i) {
            if (pos + s.packetBytes > stream.size())
                pos = 0;
            if (VekUsb_dacq_ChannelCallback(ctx, stream.data() + pos, s.packetBytes) != 0) {
                state.SkipWithError("packet refused");
                break;
            }
            pos += s.packetBytes;
        }
        const auto end = std::chrono::steady_clock::now();
        allocations += vek::bench::Allocations() - before;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        consumed += batchBytes;
        DrainAll(ctx);
    }
    state.SetBytesProcessed(static_cast<int64_t>(consumed));
    state.counters["allocations"] = static_cast<double>(allocations);
    VekUsb_dacq_Destroy(ctx);
}

void Layouts(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"channels", "single", "S", "Q", "trailer", "packet", "rowwise"});
    struct L {
        int64_t channels, single, s, q;
    };
    const L layouts[] = {{64, 0, 2, 2},       {256, 0, 2, 2}, {1024, 0, 2, 2}, {256, 0, 2, 0x104},
                         {256, 0, 3, 4},      {256, 0, 4, 4}, {252, 1, 2, 2}};
    for (const L& l : layouts)
        for (int64_t trailer : {0, 2, 4})
            for (int64_t packet : {3072, 49152})
                for (int64_t rowwise : {1, 0})
                    b->Args({l.channels, l.single, l.s, l.q, trailer, packet, rowwise});
}

BENCHMARK(BM_ChannelCallback)->Apply(Layouts)->UseManualTime()->MinTime(0.1);

}  // namespace
