/*
 * Moves bytes through the ring and keeps the process-wide count of outside moves. Bytes enter by
 * two paths: Write copies a block and publishes the new write offset itself, while
 * PutChannelSamples spreads one channel's samples over the rows past the write offset and
 * publishes nothing. On the second path the producer calls RingQueue_BeginPacket first, places the
 * columns, then commits them with RingQueue_AdvanceWrite.
 */
#include "acquisition/RingQueue.h"

#include <cstring>
#include <new>

namespace {
std::atomic<uint64_t> g_outsideMoves{0};
}  // namespace

uint64_t RingQueue_OutsideMoves()
{
    return g_outsideMoves.load(std::memory_order_acquire);
}

RingQueue* RingQueue_Create(uint32_t size)
{
    if (size == 0)
        return nullptr;
    auto* ring = new (std::nothrow) RingQueue;
    if (!ring)
        return nullptr;
    // Zeroed here, so that every page of the storage is touched before the
    // data path writes it: no page faults while acquisition runs.
    ring->buffer = new (std::nothrow) uint8_t[size]();
    if (!ring->buffer) {
        delete ring;
        return nullptr;
    }
    ring->size = size;
    ring->end = ring->buffer + size;
    return ring;
}

void RingQueue_Destroy(RingQueue* ring)
{
    if (!ring)
        return;
    delete[] ring->buffer;
    delete ring;
}

void RingQueue_Reset(RingQueue* ring)
{
    g_outsideMoves.fetch_add(1, std::memory_order_acq_rel);
    ring->writeOffset.store(0, std::memory_order_release);
    ring->readOffset.store(0, std::memory_order_release);
    ring->carryCount = 0;
    // The channel fields may stay stale: a count of 0 never matches a split sample, which needs at
    // least 1 carried byte.
    ring->prevCarryCount = 0;
}

int32_t RingQueue_GetFree(const RingQueue* ring)
{
    return static_cast<int32_t>(static_cast<int64_t>(ring->size) - RingQueue_GetUsed(ring) - 1);
}

uint32_t RingQueue_GetFillPercent(const RingQueue* ring)
{
    // A full ring of 1024 bytes gives 1023 x 100 / 1024 = 99, as the division rounds down.
    return static_cast<uint32_t>(static_cast<uint64_t>(RingQueue_GetUsed(ring)) * 100u / ring->size);
}

int32_t RingQueue_Read(RingQueue* ring, uint8_t* destination, int32_t n)
{
    if (n < 1)
        return 0;
    uint32_t read = ring->readOffset.load(std::memory_order_relaxed);
    uint32_t left = static_cast<uint32_t>(n);
    while (left > 0) {
        if (read >= ring->size)
            read = 0;
        // Size 8, offset 6, n 5: 2 bytes come from the tail, then 3 from the start, leaving the
        // offset at 3.
        uint32_t piece = ring->size - read;
        if (piece > left)
            piece = left;
        if (destination) {
            std::memcpy(destination, ring->buffer + read, piece);
            destination += piece;
        }
        read += piece;
        left -= piece;
    }
    ring->readOffset.store(read, std::memory_order_release);
    ring->bytesRead.fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
    return n;
}

uint32_t RingQueue_Write(RingQueue* ring, const uint8_t* source, int32_t n)
{
    if (n < 1)
        return 0;
    g_outsideMoves.fetch_add(1, std::memory_order_acq_rel);
    // Loaded once: space the consumer frees during the loop is left for the next call.
    const uint32_t read = ring->readOffset.load(std::memory_order_acquire);
    uint32_t write = ring->writeOffset.load(std::memory_order_relaxed);
    uint32_t left = static_cast<uint32_t>(n);
    uint32_t done = 0;
    while (left > 0) {
        const uint32_t p = write >= ring->size ? 0 : write;
        uint32_t contiguous;
        uint32_t total;
        // Size 8, write 6, read 3, n 10: the first turn copies 2 of the 4 free bytes, the second
        // copies 2 from position 0, so 4 is returned and the offset ends at 2.
        if (p < read) {
            contiguous = read - p - 1;
            total = contiguous;
        } else {
            // With read at 0 the reserved byte is the last of the storage, so the tail run stops
            // one short.
            contiguous = ring->size - p - (read == 0 ? 1 : 0);
            total = ring->size - p - 1 + read;
        }
        if (total < 1)
            break;
        uint32_t piece = contiguous < left ? contiguous : left;
        if (piece == 0)
            break;
        std::memcpy(ring->buffer + p, source + done, piece);
        write = p + piece;
        done += piece;
        left -= piece;
    }
    ring->writeOffset.store(write, std::memory_order_release);
    return done;
}

int32_t RingQueue_PutChannelSamples(RingQueue* ring, const RingSampleFormat& f, const uint8_t* data, uint32_t length,
                                    int64_t first, uint32_t column, uint32_t channel)
{
    const uint32_t S = f.streamSize;
    uint64_t start = ring->writeOffset.load(std::memory_order_relaxed) + static_cast<uint64_t>(f.queueSize) * column;
    if (start >= ring->size)
        start -= ring->size;
    if (start >= ring->size)
        return 0;  // the caller's overflow check keeps columns inside the ring
    uint8_t* d = ring->buffer + start;
    int32_t stored = 0;
    // The wrap falls between samples only: each is stored in one piece, so the end of the storage
    // must lie on a sample boundary.
    auto step = [&] {
        ++stored;
        d += f.rowStride;
        if (d >= ring->end)
            d -= ring->size;
    };

    int64_t o = first;
    if (o < 0) {
        // The sample began in the previous packet.
        const uint32_t have = static_cast<uint32_t>(-o);
        // S 3 and first -2 need exactly 2 carried bytes of this channel; 1 more then comes from
        // the packet.
        if (ring->prevCarryChannel == channel && ring->prevCarryCount == have && have < S) {
            const uint32_t need = S - have;
            uint8_t sample[4];
            std::memcpy(sample, ring->prevCarry, have);
            if (length < need) {
                // The packet ends inside the same sample: keep collecting.
                std::memcpy(sample + have, data, length);
                // Saved in carry, which the next BeginPacket hands on: S 4, have 1 and length 2
                // leave 3 bytes there.
                std::memcpy(ring->carry, sample, have + length);
                ring->carryCount = have + length;
                ring->carryChannel = channel;
                return 0;
            }
            std::memcpy(sample + have, data, need);
            RingQueue_StoreSample(d, sample, f);
            step();
        }
        // Without its leading bytes the sample is lost; the walk goes on.
        o += f.frameStride;
    }
    while (o + S <= length) {
        RingQueue_StoreSample(d, data + o, f);
        step();
        o += f.frameStride;
    }
    // S 3, F 6, length 14, first 0: the samples at 0 and 6 are stored, the one at 12 leaves 2
    // bytes here, and the next packet sees it at -2.
    if (o < static_cast<int64_t>(length)) {
        const uint32_t rest = length - static_cast<uint32_t>(o);
        std::memcpy(ring->carry, data + o, rest);
        ring->carryCount = rest;
        ring->carryChannel = channel;
    }
    return stored;
}
