// Loop structure of a point list for the encoders that unroll loops (the
// classic words, the unrolled points, the sideband): each loop start
// matched with its end by nesting, ends without an open loop ignored,
// loops still open at the end closed there with one pass.
//
// Contract: plain functions; never throw.
#pragma once

#include <cstdint>

#include "stimulation/transport/StimBuffer.h"

namespace vek::stimgen {

// One loop start, in the order of the starts: the index of its end marker
// (the point count for a loop still open at the end) and the ordinal of
// the first start after that end.
struct LoopSpan {
    uint64_t end;
    uint64_t nextOrdinal;
};

// Saturating arithmetic of counts and sizes.
inline uint64_t SatAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
inline uint64_t SatMul(uint64_t a, uint64_t b) { return a && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

// Passes of a loop whose end marker has this amplitude, read as a signed
// number: counts of 0 or less drop the body. A loop without an end plays once.
inline int64_t UnrollPasses(int32_t endAmplitude) { return endAmplitude > 0 ? endAmplitude : 0; }

// The spans of every loop start of a point list (duration 0: a marker;
// amplitude 0: a start). False when an allocation fails.
inline bool MatchLoops(const int32_t* amplitude, const uint64_t* duration, uint64_t count,
                       StimBuffer<LoopSpan>& spans)
{
    SmallBuffer<uint64_t> open;
    for (uint64_t i = 0; i < count; ++i) {
        if (duration[i] != 0)
            continue;
        if (amplitude[i] == 0) {
            if (!open.Append(spans.Size()) || !spans.Append({count, 0}))
                return false;
            continue;
        }
        if (open.Empty())
            continue;
        LoopSpan& span = spans[open.Back()];
        open.Truncate(open.Size() - 1);
        span.end = i;
        span.nextOrdinal = spans.Size();
    }
    while (!open.Empty()) {
        spans[open.Back()].nextOrdinal = spans.Size();
        open.Truncate(open.Size() - 1);
    }
    return true;
}

}  // namespace vek::stimgen
