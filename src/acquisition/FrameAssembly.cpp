// The data path of the acquisition context: what the channel callback does
// with each packet. Overflow check before anything is touched, frame assembly
// across packets, trailer check with resynchronisation, and demultiplexing
// into the ring queues. Runs on one backend thread at a time; allocates
// nothing; never reads outside the packet, the carry buffer or the work buffer.
#include <algorithm>
#include <climits>
#include <cstring>

#include "acquisition/DacqContext.h"
#include "platform/Clock.h"

namespace {

constexpr uint16_t kMarker = 0xFEEF;
constexpr uint16_t kEndMark = 0x0110;
constexpr uint64_t kTickSet = 1ull << 32;
constexpr uint32_t kOverflowQuietMs = 1000;

__extension__ typedef unsigned __int128 Wide;

// n / frame bytes. For 32-bit n the product with ceil(2^64 / F) is exact, its
// error staying below 1 / F (packets come often; divisions are slow).
uint32_t WholeFrames(const DacqContext* ctx, uint64_t n)
{
    if (n > UINT32_MAX)
        return static_cast<uint32_t>(n / static_cast<uint32_t>(ctx->frameBytes));
    return static_cast<uint32_t>((static_cast<Wide>(n) * ctx->frameDivisor) >> 64);
}

DacqBlock* UsedBlock(DacqContext* ctx, int32_t h)
{
    DacqBlock* block = ctx->blocks[h];
    return block && block->inUse ? block : nullptr;
}

RingSampleFormat FormatOf(const DacqBlock* block, const DacqQueue* q, uint32_t frameBytes)
{
    return RingSampleFormat{block->streamSampleSize, block->queueSampleSize, block->signedFlag != 0,
                            block->queueSampleSize * q->channelCount, frameBytes};
}

void AddLost(DacqContext* ctx, uint64_t bytes)
{
    const uint64_t sum = static_cast<uint64_t>(ctx->lostBytes) + bytes;
    ctx->lostBytes = sum > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(sum);
}

bool TrailerActive(const DacqContext* ctx)
{
    const uint32_t t = ctx->trailerWords;
    if (t != 2 && t != 4)
        return false;
    const auto frame = static_cast<uint32_t>(ctx->frameBytes);
    // The trailer position is fixed at the start; a trailer set up since then
    // that does not match it is not checked (its words would be taken from
    // the wrong place).
    return ctx->carryBuffer && ctx->carryCapacity == frame &&
           static_cast<uint64_t>(ctx->trailerPosition) + t + ctx->trailerOffset == frame / 2;
}

// The words under the trailer check: the frame begun in the previous data
// (the carry buffer) followed by the packet, read in place. The check walks
// them once per packet, whatever the packet's size; what it removes is only
// skipped, nothing is moved.
struct CheckStream {
    const uint8_t* carry;
    uint64_t carried;  // words in the carry buffer
    const uint8_t* data;
    uint64_t words;  // the stream's words: carried + the packet's

    uint16_t Word(uint64_t i) const
    {
        uint16_t w;
        std::memcpy(&w, i < carried ? carry + 2 * i : data + 2 * (i - carried), 2);  // little-endian host
        return w;
    }
};

[[gnu::always_inline]] inline bool TrailerAt(const CheckStream& b, uint64_t p, uint32_t t)
{
    return b.Word(p) == kMarker && (t == 2 || b.Word(p + 3) == kEndMark);
}

inline uint16_t WordAt(const uint8_t* at)
{
    uint16_t w;
    std::memcpy(&w, at, 2);  // little-endian host
    return w;
}

// The counter of a valid trailer whose words word(0), word(1), ... are read
// by `word`: checked against the expected one, the loss reported and counted.
template <typename Word>
[[gnu::always_inline]] inline void CheckCounter(DacqContext* ctx, Word word)
{
    if (ctx->trailerWords == 2) {
        const uint32_t c = word(1);
        if (ctx->expectedCounter != 0xFFFFFFFF && c != (ctx->expectedCounter & 0xFFFF)) {
            const uint32_t lost = (c - ctx->expectedCounter) & 0xFFFF;
            ctx->lostFrames.fetch_add(lost, std::memory_order_relaxed);
            VekUsb_dacq_PushMessage(ctx, kDacqCode_FramesLost, "Frames lost: Found: %x, Expected: %x, Lost: %d", c,
                                    ctx->expectedCounter, static_cast<int32_t>(lost));
        }
        ctx->expectedCounter = (c + 1) & 0xFFFF;
        return;
    }
    const uint32_t c = (static_cast<uint32_t>(word(1)) << 16) | word(2);
    if (ctx->expectedCounter != 0xFFFFFFFF && c != ctx->expectedCounter) {
        const auto lost = static_cast<int32_t>(c - ctx->expectedCounter);
        if (lost > 0)  // a counter that went back lost nothing it could count
            ctx->lostFrames.fetch_add(static_cast<uint64_t>(lost), std::memory_order_relaxed);
        VekUsb_dacq_PushMessage(ctx, kDacqCode_FramesLost, "Frames lost: Found: %x, Expected: %x, Lost: %d", c,
                                ctx->expectedCounter, lost);
    }
    ctx->expectedCounter = c + 1;
}

int32_t Reported(uint64_t bytes) { return bytes > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(bytes); }

// ---- demultiplexing ----

// Stores the sample that began before the window from the previous carry, or
// keeps collecting it when the window ends inside it too. Returns false when
// the window ends inside the sample.
bool FinishCarriedSample(RingQueue* ring, const RingSampleFormat& f, const uint8_t* src, uint32_t w, uint32_t have,
                         uint32_t id, uint8_t* destination)
{
    if (ring->prevCarryChannel != id || ring->prevCarryCount != have)
        return true;  // its leading bytes were never seen: the sample is lost
    const uint32_t need = f.streamSize - have;
    uint8_t sample[4];
    std::memcpy(sample, ring->prevCarry, have);
    if (need > w) {
        std::memcpy(sample + have, src, w);
        std::memcpy(ring->carry, sample, have + w);
        ring->carryCount = have + w;
        ring->carryChannel = id;
        return false;
    }
    std::memcpy(sample + have, src, need);
    RingQueue_ConvertSamples(destination, sample, 1, f);
    return true;
}

// x / S for the sample sizes 2, 3 and 4 without a division instruction.
inline uint32_t PerSample(uint32_t x, uint32_t S)
{
    return S == 3 ? x / 3 : x >> (S / 2);
}

// x % S likewise.
inline uint32_t InSample(uint64_t x, uint32_t S)
{
    return static_cast<uint32_t>(S == 3 ? x % 3 : x & (S - 1));
}

// Writes the samples that end inside the window [fr, fr + w) of the current
// frame into the row at rowPtr; src is the byte at frame position fr.
void PartialRow(const DacqQueue* q, const RingSampleFormat& f, const uint8_t* src, uint32_t fr, uint32_t w,
                uint8_t* rowPtr)
{
    RingQueue* ring = q->ring;
    const uint32_t S = f.streamSize;
    const uint32_t end = fr + w;
    for (uint32_t n = 0; n < q->segmentCount; ++n) {
        const DacqSegment& seg = q->segments[n];
        const uint32_t s0 = seg.frameOffset;
        if (s0 + seg.count * S <= fr || s0 >= end)
            continue;
        uint32_t i = fr <= s0 ? 0 : PerSample(fr - s0, S);
        const uint32_t pi = s0 + i * S;
        if (pi < fr) {
            if (!FinishCarriedSample(ring, f, src, w, fr - pi, seg.column + i, rowPtr + (seg.column + i) * f.queueSize))
                continue;
            ++i;
        }
        uint32_t iHi = PerSample(end - s0, S);
        if (iHi > seg.count)
            iHi = seg.count;
        if (iHi > i)
            RingQueue_ConvertSamples(rowPtr + (seg.column + i) * f.queueSize, src + (s0 + i * S - fr), iHi - i, f);
        if (iHi < seg.count) {
            const uint32_t pj = s0 + iHi * S;
            if (pj < end && pj >= fr) {
                std::memcpy(ring->carry, src + (pj - fr), end - pj);
                ring->carryCount = end - pj;
                ring->carryChannel = seg.column + iHi;
            }
        }
    }
}

uint8_t* RowAt(RingQueue* ring, uint64_t offset)
{
    while (offset >= ring->size)
        offset -= ring->size;
    return ring->buffer + offset;
}

uint8_t* WriteRow(RingQueue* ring)
{
    return RowAt(ring, ring->writeOffset.load(std::memory_order_relaxed));
}

// The frame begun before this data: the samples that end in it.
void RowsHead(DacqQueue* q, const RingSampleFormat& f, const uint8_t* data, uint32_t w, uint32_t r)
{
    PartialRow(q, f, data, r, w, WriteRow(q->ring));
    if (q->rowEnd > r && q->rowEnd <= r + w)
        RingQueue_AdvanceWrite(q->ring, f.rowStride);
}

// Whole frames, queue by queue: each run of channels copied per frame.
void RowsBody(DacqQueue* q, const RingSampleFormat& f, const uint8_t* frames, uint32_t count)
{
    RingQueue* ring = q->ring;
    const uint32_t F = f.frameStride;
    const uint32_t R = f.rowStride;
    uint8_t* first = WriteRow(ring);
    for (uint32_t s = 0; s < q->segmentCount; ++s) {
        const DacqSegment& seg = q->segments[s];
        const uint8_t* src = frames + seg.frameOffset;
        uint8_t* row = first;
        const uint32_t column = seg.column * f.queueSize;
        for (uint32_t j = 0; j < count; ++j) {
            RingQueue_ConvertSamples(row + column, src, seg.count, f);
            src += F;
            row += R;
            if (row >= ring->end)
                row = ring->buffer;
        }
    }
    RingQueue_AdvanceWrite(ring, count * R);
}

// Stores count samples taken every F bytes from src at d, one after the
// other; the caller keeps them inside the storage.
template <uint32_t S, uint32_t Q, bool Signed>
[[gnu::always_inline]] inline void PutStrided(uint8_t* d, const uint8_t* src, uint32_t count, uint32_t F)
{
    const RingSampleFormat f{S, Q, Signed, Q, F};
#pragma GCC unroll 4
    for (uint32_t j = 0; j < count; ++j)
        RingQueue_StoreSample(d + j * Q, src + static_cast<size_t>(j) * F, f);
}

// The same from ring offset `at` on, in pieces up to the end of the storage
// (one piece but at a wrap).
template <uint32_t S, uint32_t Q, bool Signed>
[[gnu::always_inline]] inline void PutWrapped(RingQueue* ring, uint32_t at, const uint8_t* src, uint32_t count,
                                              uint32_t F)
{
    for (uint32_t left = count; left > 0;) {
        const uint32_t room = (ring->size - at) / Q;
        const uint32_t piece = left < room ? left : room;
        PutStrided<S, Q, Signed>(ring->buffer + at, src, piece, F);
        src += static_cast<uint64_t>(piece) * F;
        left -= piece;
        at = 0;
    }
}

// A single-channel queue has one sample per row, so each sample commits its
// row: the whole packet is one strided walk, with the sample that began in
// the previous data finished from the carry and the one the data ends inside
// kept in it (the same rules as PartialRow with one column). The format is a
// template argument; a stretch of such queues of one format is walked queue by
// queue over the compact plan.
template <uint32_t S, uint32_t Q, bool Signed>
void SinglesOf(const DacqContext* ctx, const DacqPlanEntry* e, const DacqPlanEntry* last, const uint8_t* data,
               uint32_t n, uint32_t r)
{
    const auto F = static_cast<uint32_t>(ctx->frameBytes);
    const RingSampleFormat f{S, Q, Signed, Q, F};
    for (; e != last; ++e) {
        RingQueue* ring = e->ring;
        RingQueue_BeginPacket(ring);
        const uint32_t size = ring->size;
        uint32_t w = ring->writeOffset.load(std::memory_order_relaxed);
        w = w >= size ? w - size : w;
        uint32_t stored = 0;
        const uint32_t s0 = e->frameOffset;
        uint64_t p = s0 - r;  // the next sample that starts in the data
        if (s0 < r) {
            if (s0 + S > r) {
                // The sample began in the previous data.
                const uint32_t have = r - s0;
                const uint32_t need = S - have;
                const bool known = ring->prevCarryChannel == 0 && ring->prevCarryCount == have;
                uint8_t sample[4];
                std::memcpy(sample, ring->prevCarry, 4);
                if (need > n) {
                    if (known) {
                        std::memcpy(sample + have, data, n);
                        std::memcpy(ring->carry, sample, 4);
                        ring->carryCount = have + n;
                        ring->carryChannel = 0;
                    }
                    continue;
                }
                if (known) {
                    std::memcpy(sample + have, data, need);
                    RingQueue_StoreSample(ring->buffer + w, sample, f);
                }
                // Without its leading bytes the sample is lost; its row still counts.
                stored = 1;
            }
            p = static_cast<uint64_t>(s0) + F - r;
        }
        if (p + S <= n) {
            const uint32_t count = WholeFrames(ctx, n - S - p) + 1;
            uint32_t at = w + stored * Q;
            at = at >= size ? at - size : at;
            PutWrapped<S, Q, Signed>(ring, at, data + p, count, F);
            p += static_cast<uint64_t>(count) * F;
            stored += count;
        }
        if (p < n) {
            std::memcpy(ring->carry, data + p, n - p);
            ring->carryCount = static_cast<uint32_t>(n - p);
            ring->carryChannel = 0;
        }
        if (stored) {
            RingQueue_AdvanceWrite(ring, stored * Q);
        }
    }
}

// 16-bit samples at even frame offsets in data that starts and ends at even
// frame positions (the usual case): no sample is split, so there is no carry
// to finish or keep, and the samples of a queue are the frames' samples from
// the first one not yet stored up to the last one that ends in the data.
template <uint32_t Q, bool Signed>
void SinglesOfWords(const DacqContext* ctx, const DacqPlanEntry* e, const DacqPlanEntry* last, const uint8_t* data,
                    uint32_t n, uint32_t r)
{
    if (((r | n) & 1) != 0)
        return SinglesOf<2, Q, Signed>(ctx, e, last, data, n, r);
    const auto F = static_cast<uint32_t>(ctx->frameBytes);
    const uint64_t end = static_cast<uint64_t>(r) + n;
    const uint32_t ends = WholeFrames(ctx, end);  // frame ends inside the data
    const auto rest = static_cast<uint32_t>(end - static_cast<uint64_t>(ends) * F);
    for (; e != last; ++e) {
        RingQueue* ring = e->ring;
        const uint32_t s0 = e->frameOffset;
        if ((s0 & 1) != 0 || ring->carryCount != 0) {
            SinglesOf<2, Q, Signed>(ctx, e, e + 1, data, n, r);
            continue;
        }
        const uint32_t done = s0 + 2 <= r ? 1 : 0;  // the current frame's sample came with earlier data
        const uint32_t count = ends + (s0 + 2 <= rest ? 1 : 0) - done;
        if (count == 0)
            continue;
        const uint32_t size = ring->size;
        uint32_t w = ring->writeOffset.load(std::memory_order_relaxed);
        w = w >= size ? w - size : w;
        const uint8_t* src = data + (static_cast<uint64_t>(s0) + (done ? F : 0) - r);
        PutWrapped<2, Q, Signed>(ring, w, src, count, F);
        uint64_t next = static_cast<uint64_t>(w) + static_cast<uint64_t>(count) * Q;
        while (next >= size)
            next -= size;
        ring->writeOffset.store(static_cast<uint32_t>(next), std::memory_order_release);
    }
}

// A group of single-channel queues whose 16-bit samples stand side by side
// in the frame (see DacqPlanEntry::group), walked frame by frame: each frame's
// samples go to one row position of every ring. This holds while the rings
// move in step, which the data path keeps (a queue commits a row when its
// sample's position has passed): the row of the current frame, W, is then the
// same for all, plus one row for the queues whose sample of it came earlier.
// Anything else (odd positions, a carry, rings out of step) is left to the
// queue-by-queue walk.
template <uint32_t Q, bool Signed>
void GroupOfWords(const DacqContext* ctx, DacqPlanEntry* g, uint32_t count, const uint8_t* data, uint32_t n,
                  uint32_t r)
{
    const DacqPlanEntry* const last = g + count;
    const uint32_t b = g->frameOffset;
    const uint64_t moves = RingQueue_OutsideMoves();
    const bool noted = g->stepSerial == ctx->demuxSerial + 1 && g->stepMoves == moves && g->stepPosition == r;
    g->stepSerial = 0;
    if (((r | n) & 1) != 0)
        return SinglesOf<2, Q, Signed>(ctx, g, last, data, n, r);
    const auto F = static_cast<uint32_t>(ctx->frameBytes);
    DacqPlanSlot* const slots = ctx->planSlots + (g - ctx->plan);
    const uint32_t size = slots[0].ring->size;
    // Queues before `early` stored their sample of the current frame earlier.
    const uint64_t early64 = r >= b ? (r - b) / 2 : 0;
    const uint32_t early = early64 < count ? static_cast<uint32_t>(early64) : count;
    // Offsets stay below 2 x size: one subtraction brings them into the ring.
    auto reduce = [size](uint64_t x) { return static_cast<uint32_t>(x >= size ? x - size : x); };
    const uint32_t w0 = reduce(slots[0].ring->writeOffset.load(std::memory_order_relaxed));
    const uint32_t W = noted ? g->stepRow : early > 0 ? reduce(static_cast<uint64_t>(w0) + size - Q) : w0;
    const uint32_t W1 = reduce(static_cast<uint64_t>(W) + Q);
    // Checked unless the note of the last walk still holds.
    bool inStep = true;
    for (uint32_t c = noted ? count : 0; c < count; ++c) {
        const RingQueue* ring = slots[c].ring;
        const uint32_t expected = c < early ? W1 : W;
        inStep &= ring->carryCount == 0 && reduce(ring->writeOffset.load(std::memory_order_relaxed)) == expected;
    }
    if (!inStep)
        return SinglesOfWords<Q, Signed>(ctx, g, last, data, n, r);
    const RingSampleFormat f{2, Q, Signed, Q, F};
    const int64_t end = static_cast<int64_t>(r) + n;
    uint32_t row = W;
    for (int64_t k = 0;; ++k) {
        // Frame k covers frame positions [r - kF, r + n - kF) of the data.
        const int64_t at = k * F + b - r;  // data offset of the group's first sample in frame k
        const int64_t limit = end - k * F - b;
        if (limit < 2)
            break;
        const uint64_t lo = at >= 0 ? 0 : static_cast<uint64_t>(-at) / 2;
        const uint64_t hi64 = static_cast<uint64_t>(limit) / 2;
        const uint32_t hi = hi64 < count ? static_cast<uint32_t>(hi64) : count;
        const uint8_t* src = data + at + 2 * lo;
        const DacqPlanSlot* const stop = slots + hi;
#pragma GCC unroll 8
        for (const DacqPlanSlot* d = slots + lo; d < stop; ++d, src += 2)
            RingQueue_StoreSample(d->buffer + row, src, f);
        row = row + Q >= size ? row + Q - size : row + Q;
    }
    // Every queue's rows now run to the last sample that ended in the data.
    const uint32_t ends = WholeFrames(ctx, static_cast<uint64_t>(end));
    const auto rest = static_cast<uint32_t>(static_cast<uint64_t>(end) - static_cast<uint64_t>(ends) * F);
    const uint64_t finished64 = rest >= b + 2 ? (rest - b) / 2 : 0;
    const uint32_t finished = finished64 < count ? static_cast<uint32_t>(finished64) : count;
    const auto E = static_cast<uint32_t>((static_cast<uint64_t>(W) + static_cast<uint64_t>(ends) % size * Q) % size);
    const uint32_t E1 = reduce(static_cast<uint64_t>(E) + Q);
    // Within a frame only the queues whose sample came in this data move.
    const uint32_t from = ends == 0 ? early : 0;
    const uint32_t to = ends == 0 ? finished : count;
    for (uint32_t c = from; c < to; ++c)
        slots[c].ring->writeOffset.store(c < finished ? E1 : E, std::memory_order_release);
    g->stepSerial = ctx->demuxSerial + 1;
    g->stepMoves = moves;
    g->stepRow = E;
    g->stepPosition = rest;
}

void Singles(const DacqContext* ctx, uint32_t kind, const DacqPlanEntry* e, const DacqPlanEntry* last,
             const uint8_t* data, uint32_t n, uint32_t r)
{
    switch (kind) {
    case 220:
        return SinglesOfWords<2, false>(ctx, e, last, data, n, r);
    case 240:
        return SinglesOfWords<4, false>(ctx, e, last, data, n, r);
    case 241:
        return SinglesOfWords<4, true>(ctx, e, last, data, n, r);
    case 340:
        return SinglesOf<3, 4, false>(ctx, e, last, data, n, r);
    case 341:
        return SinglesOf<3, 4, true>(ctx, e, last, data, n, r);
    default:
        return SinglesOf<4, 4, false>(ctx, e, last, data, n, r);
    }
}

// The frame that the data ends inside: the samples that end before its end.
void RowsTail(DacqQueue* q, const RingSampleFormat& f, const uint8_t* data, uint32_t w)
{
    PartialRow(q, f, data, 0, w, WriteRow(q->ring));
    if (q->rowEnd <= w)
        RingQueue_AdvanceWrite(q->ring, f.rowStride);
}

template <typename Fn>
void ForEachQueue(DacqContext* ctx, Fn&& fn)
{
    const auto F = static_cast<uint32_t>(ctx->frameBytes);
    for (int32_t h = 0; h < ctx->blockCount; ++h) {
        DacqBlock* block = UsedBlock(ctx, h);
        if (!block)
            continue;
        for (DacqQueue* q = block->firstQueue; q; q = q->next)
            if (q->ring && q->channelCount > 0)
                fn(q, FormatOf(block, q, F));
    }
}

// Where a packet cuts the frames: the rest of the frame begun before it, whole
// frames, and the frame it ends inside.
struct Cut {
    uint32_t head;
    uint32_t frames;
    uint32_t tail;
};

Cut CutOf(const DacqContext* ctx, uint32_t n, uint32_t r)
{
    const auto F = static_cast<uint32_t>(ctx->frameBytes);
    const uint32_t head = r == 0 ? 0 : (n < F - r ? n : F - r);
    const uint32_t frames = WholeFrames(ctx, n - head);
    return Cut{head, frames, n - head - frames * F};
}

// One queue of any layout over the whole packet.
void RowsQueue(DacqQueue* q, const RingSampleFormat& f, const uint8_t* data, const Cut& c, uint32_t r)
{
    RingQueue_BeginPacket(q->ring);
    if (c.head)
        RowsHead(q, f, data, c.head, r);
    const uint8_t* body = data + c.head;
    if (c.frames)
        RowsBody(q, f, body, c.frames);
    if (c.tail)
        RowsTail(q, f, body + static_cast<uint64_t>(c.frames) * f.frameStride, c.tail);
}

// A queue of one run of channels copied as they stand (S = Q) that no border
// of the data splits a sample of: each frame's part of the run is one copy
// into its row, and a row commits once the data has passed the run's end (the
// rules of RowsQueue without the carry). False, touching nothing, otherwise.
bool RowsCopy(DacqQueue* q, const RingSampleFormat& f, const uint8_t* data, uint32_t n, uint32_t r)
{
    RingQueue* ring = q->ring;
    const uint32_t S = f.streamSize;
    const uint64_t s0 = q->segments[0].frameOffset;
    // Only frames of whole samples (F a multiple of S) keep every frame's
    // samples on the same grid as the data's borders: in frames of an odd
    // number of words a 32-bit sample of every other frame straddles a
    // border that lies on the grid.
    if (ring->carryCount != 0 || ring->prevCarryCount != 0 ||
        (InSample(r, S) | InSample(n, S) | InSample(s0, S) | InSample(f.frameStride, S)) != 0)
        return false;
    const uint64_t F = f.frameStride;
    const uint32_t R = f.rowStride;
    const uint64_t s1 = s0 + R;
    const uint64_t end = static_cast<uint64_t>(r) + n;
    uint32_t w = ring->writeOffset.load(std::memory_order_relaxed);
    w = w >= ring->size ? w - ring->size : w;
    uint8_t* row = ring->buffer + w;  // the first row not committed; rows never straddle the storage's end
    uint32_t rows = 0;
    // k: start of a frame, from the frame whose row is not yet committed.
    for (uint64_t k = r >= s1 ? F : 0; k + s0 < end; k += F) {
        const uint64_t lo = k + s0 > r ? k + s0 : r;
        const uint64_t hi = k + s1 < end ? k + s1 : end;
        std::memcpy(row + (lo - k - s0), data + (lo - r), hi - lo);
        if (k + s1 > end)
            break;
        ++rows;
        row += R;
        if (row >= ring->end)
            row = ring->buffer;
    }
    if (rows)
        RingQueue_AdvanceWrite(ring, static_cast<uint32_t>((static_cast<uint64_t>(rows) * R) % ring->size));
    return true;
}

void DemuxRows(DacqContext* ctx, const uint8_t* data, uint32_t n, uint32_t r)
{
    if (!ctx->planValid) {
        const Cut c = CutOf(ctx, n, r);
        ForEachQueue(ctx, [&](DacqQueue* q, const RingSampleFormat& f) { RowsQueue(q, f, data, c, r); });
        return;
    }
    DacqPlanEntry* e = ctx->plan;
    DacqPlanEntry* const last = e + ctx->planCount;
    while (e != last) {
        if (e->kind == 0) {
            DacqQueue* q = e->queue;
            const bool copied = q->segmentCount == 1 && e->format.streamSize == e->format.queueSize &&
                                RowsCopy(q, e->format, data, n, r);
            if (!copied)
                RowsQueue(q, e->format, data, CutOf(ctx, n, r), r);
            ++e;
            continue;
        }
        if (e->group > 1) {
            if (e->kind == 220)
                GroupOfWords<2, false>(ctx, e, e->group, data, n, r);
            else if (e->kind == 240)
                GroupOfWords<4, false>(ctx, e, e->group, data, n, r);
            else
                GroupOfWords<4, true>(ctx, e, e->group, data, n, r);
            e += e->group;
            continue;
        }
        const DacqPlanEntry* first = e;
        do
            ++e;
        while (e != last && e->kind == first->kind && e->group == 0);
        Singles(ctx, first->kind, first, e, data, n, r);
    }
}

void DemuxPerChannel(DacqQueue* q, const RingSampleFormat& f, const uint8_t* data, uint32_t n, uint32_t r)
{
    const uint64_t F = f.frameStride;
    const uint32_t S = f.streamSize;
    uint32_t k = 0;
    uint32_t least = UINT32_MAX;
    for (DacqChannelRun* run = q->firstRun; run; run = run->next) {
        for (uint32_t i = 0; i < run->channelCount; ++i, ++k) {
            const uint64_t ch = run->firstChannel + i;
            const int64_t first =
                static_cast<int64_t>((run->byteOffset + (ch + 1) * S - r - 1 + F) % F) - static_cast<int64_t>(S) + 1;
            const uint32_t column = run->counters[i] * q->channelCount + k;
            run->counters[i] += static_cast<uint32_t>(RingQueue_PutChannelSamples(q->ring, f, data, n, first, column, k));
            if (run->counters[i] < least)
                least = run->counters[i];
        }
    }
    if (least == UINT32_MAX || least == 0)
        return;
    RingQueue_AdvanceWrite(q->ring, least * f.rowStride);
    for (DacqChannelRun* run = q->firstRun; run; run = run->next)
        for (uint32_t i = 0; i < run->channelCount; ++i)
            run->counters[i] -= least;
}

// Moves data that continues the stream at the frame position into the rings;
// returns the frames it completed.
uint32_t Demux(DacqContext* ctx, const uint8_t* data, uint32_t length)
{
    const auto F = static_cast<uint32_t>(ctx->frameBytes);
    const uint32_t r = ctx->framePosition;
    if (length == 0 || F == 0)
        return 0;
    if (ctx->demuxMode == DacqDemuxMode::PerChannel) {
        ++ctx->demuxSerial;  // the groups' notes no longer hold
        ForEachQueue(ctx, [&](DacqQueue* q, const RingSampleFormat& f) {
            RingQueue_BeginPacket(q->ring);
            DemuxPerChannel(q, f, data, length, r);
        });
    } else {
        DemuxRows(ctx, data, length, r);
    }
    const uint64_t total = static_cast<uint64_t>(r) + length;
    const uint32_t whole = WholeFrames(ctx, total);
    // Rows end at most once per frame: whole + 1 rows at most were committed.
    ctx->planRowsUsed += static_cast<uint64_t>(whole) + 1;
    ctx->framePosition = static_cast<uint32_t>(total - static_cast<uint64_t>(whole) * F);
    return whole;
}

}  // namespace

bool VekUsb_dacq_CheckQueueSpace(DacqContext* ctx, uint32_t length)
{
    const int64_t frames = WholeFrames(ctx, length) + 2;
    // The first queue short of room refuses the packet; one message, then
    // none while the last one is recent.
    auto refuse = [&](int32_t h, const RingQueue* ring, uint32_t rowBytes, int64_t required, int64_t space) {
        if (ctx->overflowTick != 0)
            return false;
        ctx->overflowTick = kTickSet | vek::platform::GetTickCount();
        VekUsb_dacq_PushMessage(ctx, kDacqCode_RingQueueFull,
                                "RingQueue overflow: Handle %d, Queue size %d frames, required %d, free %d", h,
                                static_cast<int32_t>(ring->size / rowBytes),
                                static_cast<int32_t>(required > INT32_MAX ? INT32_MAX : required),
                                static_cast<int32_t>(space));
        return false;
    };
    if (ctx->planValid) {
        // Room proven by the last full pass needs no look at the rings.
        const uint64_t moves = RingQueue_OutsideMoves();
        if (ctx->planRowsFree < ctx->planRowsUsed + static_cast<uint64_t>(frames) || ctx->planRowsMoves != moves) {
            uint64_t least = UINT64_MAX;
            for (const DacqPlanEntry* e = ctx->plan; e != ctx->plan + ctx->planCount; ++e) {
                const int64_t space = RingQueue_GetSpace(e->ring);
                const int64_t required = frames * e->rowBytes;
                if (space < required)
                    return refuse(e->handle, e->ring, e->rowBytes, required, space);
                const uint64_t rows = static_cast<uint64_t>(space) / e->rowBytes;
                least = rows < least ? rows : least;
            }
            ctx->planRowsFree = least;
            ctx->planRowsUsed = 0;
            ctx->planRowsMoves = moves;
        }
    } else {
        for (int32_t h = 0; h < ctx->blockCount; ++h) {
            const DacqBlock* block = UsedBlock(ctx, h);
            if (!block)
                continue;
            for (const DacqQueue* q = block->firstQueue; q; q = q->next) {
                if (!q->ring)
                    continue;
                const uint32_t rowBytes = block->queueSampleSize * q->channelCount;
                const int64_t space = RingQueue_GetSpace(q->ring);
                const int64_t required = frames * rowBytes;
                if (space < required)
                    return refuse(h, q->ring, rowBytes, required, space);
            }
        }
    }
    // The clock is read only while an overflow message is pending.
    if (ctx->overflowTick != 0 &&
        vek::platform::GetTickCount() - static_cast<uint32_t>(ctx->overflowTick) > kOverflowQuietMs)
        ctx->overflowTick = 0;
    return true;
}

uint32_t VekUsb_dacq_Demultiplex(DacqContext* ctx, const uint8_t* data, uint32_t length)
{
    return Demux(ctx, data, length);
}

void VekUsb_dacq_AssembleFrames(DacqContext* ctx, const uint8_t* data, uint32_t length)
{
    if (!TrailerActive(ctx)) {
        Demux(ctx, data, length);
        return;
    }
    const uint32_t t = ctx->trailerWords;
    const uint64_t to = t + ctx->trailerOffset;
    const uint64_t h = static_cast<uint32_t>(ctx->frameBytes) / 2;
    const uint64_t tp = ctx->trailerPosition;
    const CheckStream b{ctx->carryBuffer, ctx->carryBytes / 2, data, ctx->carryBytes / 2 + length / 2};
    const uint64_t carried = b.carried;
    uint64_t pos = 0;                 // stream word where the frame being checked begins
    uint64_t run = UINT64_MAX;        // packet word where the checked frames not yet moved begin
    bool passed = false;
    const auto flush = [&](uint64_t end) {
        if (run != UINT64_MAX && end > carried + run)
            Demux(ctx, data + 2 * run, static_cast<uint32_t>(2 * (end - carried - run)));
        run = UINT64_MAX;
    };
    while (pos + h <= b.words) {
        if (pos >= carried) {
            // A frame wholly in the packet (the usual case): its trailer read in place.
            const uint8_t* trailer = data + 2 * (pos + tp - carried);
            if (WordAt(trailer) == kMarker && (t == 2 || WordAt(trailer + 6) == kEndMark)) {
                CheckCounter(ctx, [trailer](uint32_t i) { return WordAt(trailer + 2 * i); });
                if (run == UINT64_MAX)
                    run = pos - carried;
                pos += h;
                passed = true;
                continue;
            }
        } else if (TrailerAt(b, pos + tp, t)) {
            CheckCounter(ctx, [&b, p = pos + tp](uint32_t i) { return b.Word(p + i); });
            // The frame begun in the carry: its carried words now, the rest
            // with the packet's frames that follow it.
            Demux(ctx, ctx->carryBuffer + 2 * pos, static_cast<uint32_t>(2 * (carried - pos)));
            run = 0;
            pos += h;
            passed = true;
            continue;
        }
        // A damaged frame: everything from its start up to the end of the
        // next valid trailer's frame is removed, or, when none follows, all
        // but the last words that may start a trailer the next data completes.
        flush(pos);
        uint64_t j = pos;
        while (j + to <= b.words && !TrailerAt(b, j, t))
            ++j;
        if (j + to <= b.words) {
            const uint64_t removed = 2 * (j + to - pos);
            AddLost(ctx, removed);
            if (t == 4)
                VekUsb_dacq_PushMessage(ctx, kDacqCode_Trailer, "Checksum at wrong position: Removed %d bytes",
                                        Reported(removed));
            pos = j + to;
            continue;
        }
        const uint64_t removed = 2 * (b.words - to - pos) + 2;
        AddLost(ctx, removed);
        if (t == 4)
            VekUsb_dacq_PushMessage(ctx, kDacqCode_Trailer, "No checksum found: Removed %d bytes", Reported(removed));
        pos = b.words - (to - 1);
        break;
    }
    flush(pos);
    if (passed && ctx->lostBytes > 0) {
        VekUsb_dacq_PushMessage(ctx, kDacqCode_DataLost, "Data lost: Removed %d bytes", ctx->lostBytes);
        ctx->lostBytes = 0;
    }
    // The words from `pos` on (less than a frame) wait for the next data.
    const uint64_t fromCarry = pos < carried ? carried - pos : 0;
    if (fromCarry)
        std::memmove(ctx->carryBuffer, ctx->carryBuffer + 2 * pos, static_cast<size_t>(2 * fromCarry));
    const uint64_t fromData = b.words - std::max(pos, carried);
    if (fromData)
        std::memcpy(ctx->carryBuffer + 2 * fromCarry, data + 2 * (std::max(pos, carried) - carried),
                    static_cast<size_t>(2 * fromData));
    ctx->carryBytes = static_cast<uint32_t>(2 * (fromCarry + fromData));
}

uint32_t VekUsb_dacq_ChannelCallback(void* context, const uint8_t* packet, uint32_t length)
{
    auto* ctx = static_cast<DacqContext*>(context);
    if (ctx->frameBytes < 1 || !packet || length == 0)
        return 0;  // no frame layout: nothing to assemble
    if (!VekUsb_dacq_CheckQueueSpace(ctx, length))
        return 1;
    if (length % 2 != 0) {
        // Frames are 16-bit words: a stray byte cannot be placed.
        VekUsb_dacq_PushMessage(ctx, kDacqCode_DataLost, "Data lost: Removed %d bytes", 1);
        --length;
    }
    VekUsb_dacq_AssembleFrames(ctx, packet, length);
    return 0;
}
