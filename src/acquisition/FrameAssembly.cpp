// The data path of the acquisition context: what the channel callback does
// with each packet. Overflow check before anything is touched, frame assembly
// across packets, trailer check with resynchronisation, and demultiplexing
// into the ring queues. Runs on one backend thread at a time; allocates
// nothing; never reads outside the packet, the carry buffer or the work buffer.
#include <climits>
#include <cstring>

#include "acquisition/DacqContext.h"
#include "platform/Clock.h"

namespace {

constexpr uint16_t kMarker = 0xFEEF;
constexpr uint16_t kEndMark = 0x0110;
constexpr uint64_t kTickSet = 1ull << 32;
constexpr uint32_t kOverflowQuietMs = 1000;
constexpr uint32_t kTileBytes = 16 * 1024;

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
    return ctx->carryBuffer && ctx->carryCapacity == frame && ctx->workBuffer && ctx->workCapacity >= frame &&
           static_cast<uint64_t>(ctx->trailerPosition) + t + ctx->trailerOffset == frame / 2;
}

// A buffer under the trailer check: the packet itself (read only) until a
// resynchronisation has to reshape it, then the data path's own copy.
struct CheckBuffer {
    const uint8_t* data;
    uint8_t* writable;  // null while data is the backend's packet
    uint32_t words;

    uint16_t Word(uint32_t i) const
    {
        uint16_t w;
        std::memcpy(&w, data + 2 * i, 2);  // little-endian host
        return w;
    }
};

struct CheckResult {
    uint32_t checked;  // L: bytes left after resynchronisation
    uint32_t passed;   // P: bytes of whole checked frames at the start
};

[[gnu::always_inline]] inline bool TrailerAt(const CheckBuffer& b, uint32_t p, uint32_t t)
{
    return b.Word(p) == kMarker && (t == 2 || b.Word(p + 3) == kEndMark);
}

void MakeWritable(DacqContext* ctx, CheckBuffer& b)
{
    if (b.writable)
        return;
    std::memcpy(ctx->workBuffer, b.data, 2u * b.words);  // callers keep chunks within the work buffer
    b.writable = ctx->workBuffer;
    b.data = ctx->workBuffer;
}

// Removes a damaged frame at trailer position p: everything from its start up
// to the end of the next valid trailer's frame, or, when none follows, all
// but the last words that may start a trailer the next data completes.
void Resync(DacqContext* ctx, CheckBuffer& b, uint32_t p)
{
    const uint32_t t = ctx->trailerWords;
    const uint32_t to = t + ctx->trailerOffset;
    const uint32_t s = p - ctx->trailerPosition;
    MakeWritable(ctx, b);
    for (uint32_t j = s; j + to <= b.words; ++j) {
        if (!TrailerAt(b, j, t))
            continue;
        const uint32_t removed = j + to - s;
        std::memmove(b.writable + 2 * s, b.writable + 2 * (s + removed), 2u * (b.words - s - removed));
        b.words -= removed;
        AddLost(ctx, 2ull * removed);
        if (t == 4)
            VekUsb_dacq_PushMessage(ctx, kDacqCode_Trailer, "Checksum at wrong position: Removed %d bytes",
                                    static_cast<int32_t>(2 * removed));
        return;
    }
    const uint32_t keep = to - 1;
    const uint64_t removed = 2ull * (b.words - to - s) + 2;
    std::memmove(b.writable + 2 * s, b.writable + 2 * (b.words - keep), 2u * keep);
    b.words = s + keep;
    AddLost(ctx, removed);
    if (t == 4)
        VekUsb_dacq_PushMessage(ctx, kDacqCode_Trailer, "No checksum found: Removed %d bytes",
                                static_cast<int32_t>(removed));
}

[[gnu::always_inline]] inline void CheckCounter(DacqContext* ctx, const CheckBuffer& b, uint32_t p)
{
    if (ctx->trailerWords == 2) {
        const uint32_t c = b.Word(p + 1);
        if (ctx->expectedCounter != 0xFFFFFFFF && c != (ctx->expectedCounter & 0xFFFF))
            VekUsb_dacq_PushMessage(ctx, kDacqCode_FramesLost, "Frames lost: Found: %x, Expected: %x, Lost: %d", c,
                                    ctx->expectedCounter, static_cast<int32_t>((c - ctx->expectedCounter) & 0xFFFF));
        ctx->expectedCounter = (c + 1) & 0xFFFF;
        return;
    }
    const uint32_t c = (static_cast<uint32_t>(b.Word(p + 1)) << 16) | b.Word(p + 2);
    if (ctx->expectedCounter != 0xFFFFFFFF && c != ctx->expectedCounter)
        VekUsb_dacq_PushMessage(ctx, kDacqCode_FramesLost, "Frames lost: Found: %x, Expected: %x, Lost: %d", c,
                                ctx->expectedCounter, static_cast<int32_t>(c - ctx->expectedCounter));
    ctx->expectedCounter = c + 1;
}

// The trailer check over one buffer that starts at a frame start.
CheckResult CheckTrailers(DacqContext* ctx, CheckBuffer& b)
{
    const uint32_t t = ctx->trailerWords;
    const uint32_t to = t + ctx->trailerOffset;
    const uint32_t h = static_cast<uint32_t>(ctx->frameBytes) / 2;
    uint32_t p = ctx->trailerPosition;
    while (static_cast<uint64_t>(p) + to <= b.words) {
        if (!TrailerAt(b, p, t)) {
            Resync(ctx, b, p);  // the same position is checked again
            continue;
        }
        CheckCounter(ctx, b, p);
        p += h;
    }
    const uint32_t e = p - h + to;  // words of whole checked frames
    if (e > 0 && ctx->lostBytes > 0) {
        VekUsb_dacq_PushMessage(ctx, kDacqCode_DataLost, "Data lost: Removed %d bytes", ctx->lostBytes);
        ctx->lostBytes = 0;
    }
    return CheckResult{2 * b.words, 2 * e};
}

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
        uint32_t i = fr <= s0 ? 0 : (fr - s0) / S;
        const uint32_t pi = s0 + i * S;
        if (pi < fr) {
            if (!FinishCarriedSample(ring, f, src, w, fr - pi, seg.column + i, rowPtr + (seg.column + i) * f.queueSize))
                continue;
            ++i;
        }
        uint32_t iHi = (end - s0) / S;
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

// Whole frames for many single-channel queues at once, frame by frame, so
// that each frame is read while it is in cache. The sample format is a
// template argument when every queue shares it.
template <uint32_t S, uint32_t Q, bool Signed>
void CursorsBodyOf(DacqCursor* cursors, uint32_t n, uint32_t frameStride, uint32_t count)
{
    const RingSampleFormat f{S, Q, Signed, Q, frameStride};
    // Tiles of frames that stay in the first-level cache while every queue
    // takes its samples out of them.
    const uint32_t tile = frameStride >= kTileBytes ? 1 : kTileBytes / frameStride;
    for (uint32_t j0 = 0; j0 < count; j0 += tile) {
        const uint32_t frames = count - j0 < tile ? count - j0 : tile;
        const uint32_t first = j0 * frameStride;
        for (uint32_t c = 0; c < n; ++c) {
            DacqCursor& k = cursors[c];
            const uint8_t* src = k.source + first;
            uint8_t* row = k.row;
            for (uint32_t j = 0; j < frames; ++j) {
                RingQueue_StoreSample(row, src, f);
                src += frameStride;
                row += Q;
                if (row >= k.end)
                    row = k.begin;
            }
            k.row = row;
        }
    }
}

void CursorsBodyMixed(DacqCursor* cursors, uint32_t n, uint32_t frameStride, uint32_t count)
{
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t at = j * frameStride;
        for (uint32_t c = 0; c < n; ++c) {
            DacqCursor& k = cursors[c];
            RingQueue_StoreSample(k.row, k.source + at, k.format);
            k.row += k.format.rowStride;
            if (k.row >= k.end)
                k.row = k.begin;
        }
    }
}

void CursorsBody(DacqCursor* cursors, uint32_t n, uint32_t frameStride, uint32_t count)
{
    const RingSampleFormat& f = cursors[0].format;
    bool uniform = true;
    for (uint32_t c = 1; c < n && uniform; ++c)
        uniform = cursors[c].format.streamSize == f.streamSize && cursors[c].format.queueSize == f.queueSize &&
                  cursors[c].format.isSigned == f.isSigned;
    const uint32_t kind = uniform ? f.streamSize * 100 + f.queueSize * 10 + (f.isSigned ? 1 : 0) : 0;
    switch (kind) {
    case 220:
    case 221:
        CursorsBodyOf<2, 2, false>(cursors, n, frameStride, count);
        break;
    case 240:
        CursorsBodyOf<2, 4, false>(cursors, n, frameStride, count);
        break;
    case 241:
        CursorsBodyOf<2, 4, true>(cursors, n, frameStride, count);
        break;
    case 440:
    case 441:
        CursorsBodyOf<4, 4, false>(cursors, n, frameStride, count);
        break;
    default:
        CursorsBodyMixed(cursors, n, frameStride, count);
        break;
    }
    for (uint32_t c = 0; c < n; ++c)
        RingQueue_AdvanceWrite(cursors[c].ring, count * cursors[c].format.rowStride);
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

void DemuxRows(DacqContext* ctx, const uint8_t* data, uint32_t n, uint32_t r)
{
    const auto F = static_cast<uint32_t>(ctx->frameBytes);
    const uint32_t head = r == 0 ? 0 : (n < F - r ? n : F - r);
    const uint32_t frames = WholeFrames(ctx, n - head);
    const uint32_t tail = n - head - frames * F;
    const uint8_t* body = data + head;
    uint32_t cursors = 0;
    ForEachQueue(ctx, [&](DacqQueue* q, const RingSampleFormat& f) {
        RingQueue_BeginPacket(q->ring);
        if (head)
            RowsHead(q, f, data, head, r);
        if (frames == 0)
            return;
        if (q->channelCount == 1 && cursors < ctx->cursorCapacity)
            ctx->cursors[cursors++] = DacqCursor{body + q->segments[0].frameOffset, WriteRow(q->ring), q->ring->buffer,
                                                 q->ring->end, q->ring, f};
        else
            RowsBody(q, f, body, frames);
    });
    if (cursors)
        CursorsBody(ctx->cursors, cursors, F, frames);
    if (tail)
        ForEachQueue(ctx, [&](DacqQueue* q, const RingSampleFormat& f) { RowsTail(q, f, body + frames * F, tail); });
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

}  // namespace

bool VekUsb_dacq_CheckQueueSpace(DacqContext* ctx, uint32_t length)
{
    const int64_t frames = WholeFrames(ctx, length) + 2;
    for (int32_t h = 0; h < ctx->blockCount; ++h) {
        const DacqBlock* block = UsedBlock(ctx, h);
        if (!block)
            continue;
        for (const DacqQueue* q = block->firstQueue; q; q = q->next) {
            if (!q->ring)
                continue;
            const int64_t space = RingQueue_GetSpace(q->ring);
            const int64_t required = frames * block->queueSampleSize * q->channelCount;
            if (space >= required)
                continue;
            if (ctx->overflowTick != 0)
                return false;
            ctx->overflowTick = kTickSet | vek::platform::GetTickCount();
            VekUsb_dacq_PushMessage(ctx, kDacqCode_RingQueueFull,
                                    "RingQueue overflow: Handle %d, Queue size %d frames, required %d, free %d", h,
                                    static_cast<int32_t>(q->ring->size / q->channelCount / block->queueSampleSize),
                                    static_cast<int32_t>(required > INT32_MAX ? INT32_MAX : required),
                                    static_cast<int32_t>(space));
            return false;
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
    const auto F = static_cast<uint32_t>(ctx->frameBytes);
    const uint32_t r = ctx->framePosition;
    if (length == 0 || F == 0)
        return 0;
    if (ctx->demuxMode == DacqDemuxMode::PerChannel) {
        ForEachQueue(ctx, [&](DacqQueue* q, const RingSampleFormat& f) {
            RingQueue_BeginPacket(q->ring);
            DemuxPerChannel(q, f, data, length, r);
        });
    } else {
        DemuxRows(ctx, data, length, r);
    }
    const uint64_t total = static_cast<uint64_t>(r) + length;
    const uint32_t whole = WholeFrames(ctx, total);
    ctx->framePosition = static_cast<uint32_t>(total - static_cast<uint64_t>(whole) * F);
    return whole;
}

void VekUsb_dacq_AssembleFrames(DacqContext* ctx, const uint8_t* data, uint32_t length)
{
    if (!TrailerActive(ctx)) {
        VekUsb_dacq_Demultiplex(ctx, data, length);
        return;
    }
    const auto F = static_cast<uint32_t>(ctx->frameBytes);
    while (length > 0) {
        // Complete the frame that the previous data left in the carry buffer.
        while (ctx->carryBytes > 0) {
            if (length == 0)
                return;
            const uint32_t room = F - ctx->carryBytes;
            const uint32_t m = length < room ? length : room;
            std::memcpy(ctx->carryBuffer + ctx->carryBytes, data, m);
            data += m;
            length -= m;
            CheckBuffer b{ctx->carryBuffer, ctx->carryBuffer, (ctx->carryBytes + m) / 2};
            const CheckResult res = CheckTrailers(ctx, b);
            VekUsb_dacq_Demultiplex(ctx, ctx->carryBuffer, res.passed);
            std::memmove(ctx->carryBuffer, ctx->carryBuffer + res.passed, res.checked - res.passed);
            ctx->carryBytes = res.checked - res.passed;
        }
        if (length == 0)
            return;
        // The rest of the input, in pieces that a resynchronisation can copy.
        const uint32_t piece = length < ctx->workCapacity ? length : ctx->workCapacity;
        CheckBuffer b{data, nullptr, piece / 2};
        const CheckResult res = CheckTrailers(ctx, b);
        VekUsb_dacq_Demultiplex(ctx, b.data, res.passed);
        std::memcpy(ctx->carryBuffer, b.data + res.passed, res.checked - res.passed);
        ctx->carryBytes = res.checked - res.passed;
        data += piece;
        length -= piece;
    }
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
