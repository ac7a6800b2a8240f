// RingQueue: the byte ring through which every sample stream passes from a
// library thread (the producer) to the caller (the consumer).
//
// Contract:
// - One producer thread and one consumer thread, no lock. The producer alone
//   moves the write offset, writes the carry fields and the storage beyond the
//   write offset; the consumer alone moves the read offset. Both offsets are
//   atomics: a store is a release, a load an acquire, so bytes stored before
//   the write offset moves are visible to the reader that sees the new offset,
//   and the reader's bytes are out before the writer may reuse them.
// - One byte always stays free: a ring of N bytes holds at most N - 1 bytes and
//   equal offsets mean "empty". An offset may equal size after a copy that
//   ended at the end of the storage; it means the same position as 0.
// - Nothing here blocks or allocates, except Create. The ring does not check
//   that a reader asks only for stored bytes or that the sample writer stays in
//   the free space: its users check first (the acquisition overflow check).
// - Reset and Destroy only while neither side runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

struct RingQueue {
    uint8_t* buffer = nullptr;  // the storage, owned
    uint8_t* end = nullptr;     // buffer + size
    uint32_t size = 0;          // capacity in bytes
    std::atomic<uint32_t> writeOffset{0};
    std::atomic<uint32_t> readOffset{0};
    // A sample whose leading bytes ended a packet waits here for the rest.
    // The owner is the sample's column in the queue (its position in a row).
    uint8_t carry[4] = {};
    uint32_t carryCount = 0;
    uint32_t carryChannel = 0;
    // The carry as it stood when the current packet began.
    uint8_t prevCarry[4] = {};
    uint32_t prevCarryCount = 0;
    uint32_t prevCarryChannel = 0;
    // Bytes the consumer has taken so far: the consumer alone writes it; the
    // thread that calls the channel callback reads it around the call to tell
    // whether the callback read anything (a change is all that matters, so
    // relaxed order serves).
    std::atomic<uint64_t> bytesRead{0};
};

// Allocates the record and a buffer of size bytes (offsets 0, no carry).
// Null when size is 0 or either allocation fails.
RingQueue* RingQueue_Create(uint32_t size);
// Frees the buffer and the record; null does nothing.
void RingQueue_Destroy(RingQueue* ring);
// Empties the ring and drops the carry; the storage stays.
void RingQueue_Reset(RingQueue* ring);

// Stored bytes.
inline uint32_t RingQueue_GetUsed(const RingQueue* ring)
{
    const int64_t used = static_cast<int64_t>(ring->writeOffset.load(std::memory_order_acquire)) -
                         static_cast<int64_t>(ring->readOffset.load(std::memory_order_acquire));
    return static_cast<uint32_t>(used < 0 ? used + ring->size : used);
}
// size - used - 1.
int32_t RingQueue_GetFree(const RingQueue* ring);
// The same quantity computed directly from the two offsets (overflow check).
inline uint32_t RingQueue_GetSpace(const RingQueue* ring)
{
    const uint32_t write = ring->writeOffset.load(std::memory_order_acquire);
    const uint32_t read = ring->readOffset.load(std::memory_order_acquire);
    return write < read ? read - write - 1 : ring->size - write - 1 + read;
}
// used x 100 / size, computed in 64 bits.
uint32_t RingQueue_GetFillPercent(const RingQueue* ring);

// Consumer: moves n bytes out (null destination: discards them); n < 1 moves
// nothing. Returns n. The caller asks only for stored bytes.
int32_t RingQueue_Read(RingQueue* ring, uint8_t* destination, int32_t n);
// Producer: copies up to n bytes in, stopping when only the reserved byte is
// left. Returns the bytes written (0 when full or n < 1).
uint32_t RingQueue_Write(RingQueue* ring, const uint8_t* source, int32_t n);
// The number of Write and Reset calls so far, in the whole process (any
// thread): a producer that notes where its rings stand can tell that nothing
// but itself has moved them since.
uint64_t RingQueue_OutsideMoves();

// Producer: commits n bytes that the sample writer placed into the storage.
inline void RingQueue_AdvanceWrite(RingQueue* ring, uint32_t n)
{
    uint64_t write = static_cast<uint64_t>(ring->writeOffset.load(std::memory_order_relaxed)) + n;
    if (write >= ring->size) {
        write -= ring->size;
        if (write >= ring->size)
            write %= ring->size;  // more than the ring holds: the writer was not checked
    }
    ring->writeOffset.store(static_cast<uint32_t>(write), std::memory_order_release);
}

// Producer: the carry as it stands becomes the previous carry, and the carry
// is emptied. Called once per queue before a packet is written.
inline void RingQueue_BeginPacket(RingQueue* ring)
{
    if (ring->carryCount == 0 && ring->prevCarryCount == 0)
        return;  // nothing carried: the usual case
    std::memcpy(ring->prevCarry, ring->carry, sizeof ring->carry);
    ring->prevCarryCount = ring->carryCount;
    ring->prevCarryChannel = ring->carryChannel;
    ring->carryCount = 0;
}

// How one channel's samples stand in the frame and in the ring.
struct RingSampleFormat {
    uint32_t streamSize;  // S: bytes per sample in the frame, 2, 3 or 4
    uint32_t queueSize;   // Q: bytes per sample in the ring, 2 or 4 (4 when S > 2)
    bool isSigned;        // sign extension when widening
    uint32_t rowStride;   // R = Q x channels of the queue
    uint32_t frameStride; // F = frame bytes
};

// Producer: writes one channel's samples of a run of interleaved frames at the
// channel's column, without moving the write offset. data/length is the
// packet; first is the byte offset in it of the channel's first sample, which
// lies up to S - 1 bytes before the packet when the sample began in the
// previous one (its leading bytes are then in the previous carry, owned by
// this channel). A sample that the packet ends inside is kept in the carry.
// Nothing outside data/length is read. The destination starts at
// buffer + write offset + Q x column (wrapped once). Returns the samples
// stored.
int32_t RingQueue_PutChannelSamples(RingQueue* ring, const RingSampleFormat& format, const uint8_t* data,
                                    uint32_t length, int64_t first, uint32_t column, uint32_t channel);

// ---- sample conversion (inline: the data path calls these per sample) ----

// Widens the 24-bit sample b0 b1 b2 to 32 bits (sign-extended when isSigned)
// and stores it at destination.
inline void RingQueue_Put24BitSample(uint8_t* destination, uint8_t b0, uint8_t b1, uint8_t b2, bool isSigned)
{
    uint32_t value = b0 | (static_cast<uint32_t>(b1) << 8) | (static_cast<uint32_t>(b2) << 16);
    if (isSigned && value > 0x7FFFFF)
        value |= 0xFF000000u;
    std::memcpy(destination, &value, 4);
}

// Stores one sample given as its S little-endian bytes in format Q.
inline void RingQueue_StoreSample(uint8_t* destination, const uint8_t* source, const RingSampleFormat& f)
{
    if (f.streamSize == f.queueSize) {
        if (f.streamSize == 2)
            std::memcpy(destination, source, 2);  // constant sizes: single moves
        else
            std::memcpy(destination, source, 4);
    } else if (f.streamSize == 2) {
        uint16_t v;
        std::memcpy(&v, source, 2);
        const uint32_t w = f.isSigned ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))) : v;
        std::memcpy(destination, &w, 4);
    } else {
        RingQueue_Put24BitSample(destination, source[0], source[1], source[2], f.isSigned);
    }
}

namespace ringqueue_detail {

template <bool Signed>
inline void Widen16(uint8_t* d, const uint8_t* s, uint32_t count)
{
    // Eight samples at a time in vector registers, the rest one by one.
    using Narrow = std::conditional_t<Signed, int16_t, uint16_t>;
    using Wide = std::conditional_t<Signed, int32_t, uint32_t>;
    typedef Narrow Narrow8 __attribute__((vector_size(16)));
    typedef Wide Wide8 __attribute__((vector_size(32)));
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        Narrow8 v;
        std::memcpy(&v, s + 2 * i, sizeof v);
        const Wide8 w = __builtin_convertvector(v, Wide8);
        std::memcpy(d + 4 * i, &w, sizeof w);
    }
    for (; i < count; ++i) {
        uint16_t v;
        std::memcpy(&v, s + 2 * i, 2);
        const uint32_t w = Signed ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))) : v;
        std::memcpy(d + 4 * i, &w, 4);
    }
}

template <bool Signed>
inline void Widen24(uint8_t* d, const uint8_t* s, uint32_t count)
{
    if (count == 0)
        return;
    // Four-byte loads for all but the last sample, which may end the data.
    for (uint32_t i = 0; i + 1 < count; ++i) {
        uint32_t v;
        std::memcpy(&v, s + 3 * i, 4);
        v = Signed ? static_cast<uint32_t>(static_cast<int32_t>(v << 8) >> 8) : (v & 0xFFFFFF);
        std::memcpy(d + 4 * i, &v, 4);
    }
    const uint8_t* last = s + 3 * (count - 1);
    RingQueue_Put24BitSample(d + 4 * (count - 1), last[0], last[1], last[2], Signed);
}

}  // namespace ringqueue_detail

// Converts count consecutive samples of format S at source into consecutive
// samples of format Q at destination (plain copy when S = Q).
inline void RingQueue_ConvertSamples(uint8_t* destination, const uint8_t* source, uint32_t count,
                                     const RingSampleFormat& f)
{
    using namespace ringqueue_detail;
    if (f.streamSize == f.queueSize)
        std::memcpy(destination, source, static_cast<size_t>(count) * f.streamSize);
    else if (f.streamSize == 2)
        f.isSigned ? Widen16<true>(destination, source, count) : Widen16<false>(destination, source, count);
    else
        f.isSigned ? Widen24<true>(destination, source, count) : Widen24<false>(destination, source, count);
}
