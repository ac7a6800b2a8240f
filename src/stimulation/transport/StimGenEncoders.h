// The encoders and sync-word pipelines behind StimGen_PrepareData, and the
// sideband builder, over plain arrays and growable buffers (StimBuffer.h).
// StimGen_PrepareData reads the device parameters and calls these; tests
// and benchmarks may call them directly.
//
// Word formats written:
// - List words (32 bits, kind in bits 28-31): kind 0 data
//   ((ticks - 1) << 16 | code), 1 <= ticks <= 4095; a longer point is the
//   data word 0x0FFF0000 | code and the kind-4 extension 0x40000000 | ticks
//   (at most 0x07FFFFFF ticks a pair, longer points take several pairs).
//   A loop end is one kind-1 word 0x10000000 | depth << 26 | count << 16 |
//   back (back < 0x10000 words, depth of loops inside < 4, 1 <= count <=
//   1023) or the pair 0x20000000 | back, 0x30000000 | count (count 0:
//   without end); back counts the words of the body before the loop word.
// - Block words: 0x04000000 | (blocks - 1) << 16 | code for 1-1023 blocks of
//   1000 ticks, then (ticks - 1) << 16 | code for the rest (1-999 ticks);
//   loops as the list words' pair.
// - Classic words (16 bits): the amplitude word (sign-magnitude with the
//   device's DAC bits, one 20 us sample), then time words 0x8C00 | n
//   (n x 20,000 s; n = 0: 1024 x 20,000 s), 0x8800 | n (20 s), 0x8400 | n
//   (20 ms), 0x8000 | n (20 us) for the rest of the duration; the last
//   0-19 us are dropped. Loops are unrolled.
// - Segment records {ticks 1-65536, amplitude word, sync word, control},
//   control = target record << 8 | (passes - 1) jumping back after the
//   record (low byte 0: no jump); a longer point is a record repeating
//   itself (at most 256 passes each, chained) and one for the rest. Then a
//   record of four zero words and the repeat word.
// A point shorter than one tick writes nothing in the list, block and
// segment encodings.
//
// Contract: plain functions; no shared state; never throw.
#pragma once

#include <cstdint>

#include "stimulation/transport/StimBuffer.h"
#include "stimulation/transport/StimGenTypes.h"

namespace vek::stimgen {

inline constexpr uint32_t kLoopStackOverflow = 0xA0230002;
inline constexpr uint32_t kLoopStackUnderrun = 0xA0230003;
inline constexpr uint32_t kLoopCountExceeded = 0xA0230004;
inline constexpr uint32_t kDestinationNotAvailable = 0xA0230005;
inline constexpr uint32_t kMemoryExceeded = 0xA0230006;
inline constexpr uint32_t kNoOutputRate = 0xA0230008;
inline constexpr uint32_t kNoResolution = 0xA0230009;
inline constexpr uint32_t kEmptyLoop = 0xA023000A;
inline constexpr uint32_t kEndless = 0xFFFFFFFF;

// Outputs handed to callers keep their byte size and counts within 31 bits.
inline constexpr uint64_t kMaxOutputBytes = 0x7FFFFFFF;

// A point of the sync-word pipelines and of the segment encoder.
struct SyncPoint {
    int32_t amplitude;
    uint32_t sync;
    uint64_t duration;
};

// A point list as arrays; sync may be null (0 words).
struct PointArrays {
    const int32_t* amplitude = nullptr;
    const uint32_t* sync = nullptr;
    const uint64_t* duration = nullptr;
    uint64_t count = 0;
};

// How amplitudes become codes: range (uV or nA) and steps of the channel's
// record (range 0 and steps 1 for the raw destinations), the DAC bits of a
// classic device, the zero code and polarity of a block-word channel.
struct AmplitudeScale {
    uint64_t range = 0;
    uint64_t steps = 1;
    uint32_t bits = 15;
    uint32_t zeroCode = 32768;
    bool unipolar = false;
};

// ---- growable output arrays (0, or 0xE0100100 past the limit or when an
// allocation fails) ----
uint32_t StimGen_AppendWord32(StimBuffer<uint32_t>& words, uint32_t word);
uint32_t StimGen_AppendWord16(StimBuffer<uint16_t>& words, uint16_t word);
struct UnrolledPoints {
    StimBuffer<int32_t> amplitude{kMaxOutputBytes};
    StimBuffer<uint32_t> sync{kMaxOutputBytes};
    StimBuffer<uint64_t> duration{kMaxOutputBytes};
    bool withSync = false;
};
uint32_t StimGen_AppendUnrolledPoint(UnrolledPoints& out, int32_t amplitude, uint32_t sync, uint64_t duration);
struct Sideband {
    StimBuffer<uint32_t> value{kMaxOutputBytes};
    StimBuffer<uint64_t> duration{kMaxOutputBytes};
};
uint32_t StimGen_AppendSidebandEntry(Sideband& out, uint32_t value, uint64_t duration);

// ---- amplitude codes ----
// a clamped to +-range, then x steps / range (truncated toward zero).
int64_t StimGen_ScaleClamped(int64_t a, const AmplitudeScale& scale);
// a x steps / range without a clamp.
int64_t StimGen_Scale(int64_t a, const AmplitudeScale& scale);
// v as a classic amplitude word: v >= 0 gives v, v < 0 gives -v with the
// sign bit 1 << (bits - 1); the magnitude is limited to the bits below the
// sign bit. bits must be 2-15.
uint16_t StimGen_EncodeSignMagnitude(int64_t v, uint32_t bits);

// ---- word encoders (words appended to out) ----
// List words with tickUs the tick in us (> 0). Destinations 0, 2, 5.
uint32_t StimGen_EncodeListWords(const PointArrays& points, PVG_DestinationEnum destination,
                                 const AmplitudeScale& scale, uint64_t tickUs, StimBuffer<uint32_t>& out);
// Block words; destinations 0-5.
uint32_t StimGen_EncodeBlockWords(const PointArrays& points, PVG_DestinationEnum destination,
                                  const AmplitudeScale& scale, uint64_t tickUs, StimBuffer<uint32_t>& out);
// The code of a classic amplitude word for a destination (0, 1, 2, 5):
// 0 or 0xE0100300 (raw value from 0x8000 up), 0xA0230005 for others.
uint32_t StimGen_EncodeClassicAmplitude(int32_t amplitude, PVG_DestinationEnum destination,
                                        const AmplitudeScale& scale, uint16_t* word);
// Appends the point's amplitude word and time words.
uint32_t StimGen_EncodeClassicPoint(uint16_t amplitudeWord, uint64_t duration, StimBuffer<uint16_t>& out);
// Unrolls every loop: points into unrolled (when given) and classic words
// into words (when given; destination and scale then say how). Both are
// sized exactly before anything is written.
uint32_t StimGen_UnrollClassic(const PointArrays& points, UnrolledPoints* unrolled, StimBuffer<uint16_t>* words,
                               PVG_DestinationEnum destination, const AmplitudeScale& scale);

// ---- segment records ----
uint32_t StimGen_EncodeSegmentRecords(const StimBuffer<SyncPoint>& points, PVG_DestinationEnum destination,
                                      const AmplitudeScale& scale, uint64_t tickUs, uint32_t repeat,
                                      StimBuffer<uint32_t>& out);
// The record at `last` ends an inner loop: its pass count drops by one and
// the records from that loop's target to `last` are appended once more,
// their inner jumps moved with them; the copy's last record is left for the
// caller's control.
uint32_t StimGen_DuplicateLoopBody(StimBuffer<uint32_t>& records, uint64_t last);

// ---- sync-word pipelines of the segment family (pre in us) ----
// Points with a duration: bit set where the amplitude is non-zero, cleared
// elsewhere / set everywhere. Loop markers keep their sync word.
void StimGen_SetSyncBitByAmplitude(StimBuffer<SyncPoint>& points, uint32_t bit);
void StimGen_SetSyncBitAll(StimBuffer<SyncPoint>& points, uint32_t bit);
// Every loop of count k > 1 becomes a loop of k - 1 passes followed by one
// more copy of its body.
uint32_t StimGen_PeelLastIteration(const StimBuffer<SyncPoint>& in, StimBuffer<SyncPoint>& out);
// Bit 0x1 (boost) on every pulse and on the last pre us of the pauses
// before it, with a lead point of sync 1 when the stimulus starts with less
// pause than that (repeat, when non-zero, then becomes 3). With repeat set,
// the pauses at the end see the start of the stimulus (after the lead when
// repeat is 3). A stimulus without a pulse gives no points. One pass with
// running pause sums.
uint32_t StimGen_BuildBoostWindows(const StimBuffer<SyncPoint>& in, StimBuffer<SyncPoint>& out, uint64_t pre,
                                   uint32_t* repeat);
// Bit 0x1 on every point from the first, after a lead point of sync 1 when
// the stimulus starts with less than pre us of pause (repeat as above).
uint32_t StimGen_InsertBoostLead(const StimBuffer<SyncPoint>& in, StimBuffer<SyncPoint>& out, uint64_t pre,
                                 uint32_t* repeat);
// The records of a segment destination from the caller's points: the
// destination's sync words (1, 4, 10: 0x4 by amplitude and 0x8 everywhere;
// 6-9, 11: the caller's), then for 1 and 6 peeling (pre > 0) and the boost
// windows, for 10 and 11 the boost lead, and bit 0x2 by amplitude for
// those four; *repeat may become 3.
uint32_t StimGen_EncodeSegmentStimulus(const PointArrays& points, PVG_DestinationEnum destination,
                                       const AmplitudeScale& scale, uint64_t tickUs, uint64_t pre, uint32_t* repeat,
                                       StimBuffer<uint32_t>& out);

// ---- sideband ----
uint32_t StimGen_BuildSideband(const uint32_t* stimulusActive, const uint32_t* syncout, const uint64_t* duration,
                               uint64_t count, uint32_t bit0Time, uint32_t bit3Time, uint32_t bit4Time,
                               Sideband& out);

}  // namespace vek::stimgen
