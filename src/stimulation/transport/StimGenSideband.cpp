// The sideband builder and its public entry points.
#include <algorithm>

#include "core/Status.h"
#include "stimulation/transport/StimGenEncoders.h"
#include "stimulation/transport/StimGenEncodings.h"
#include "stimulation/transport/StimLoops.h"

namespace vek::stimgen {

namespace {

// The smallest non-zero value among the running timers and d (d when no
// timer runs).
uint64_t MinNonZero(uint64_t d, const uint64_t* timers, int n)
{
    uint64_t t = d;
    for (int k = 0; k < n; ++k)
        if (timers[k] != 0 && timers[k] < t)
            t = timers[k];
    return t;
}

// One open loop on the walk's stack. The two ordinals index the loop spans, so that a jump in the
// points comes with the matching jump in the spans.
struct SidebandFrame {
    uint64_t bodyStart;
    uint64_t bodyOrdinal;
    uint64_t end;
    uint64_t nextOrdinal;
    uint32_t count;
    bool second;  // the pass inside the loop markers
};

// Counts below 2, negative ones included, need no second pass unless they equal kEndless.
bool LoopsTwice(uint32_t count) { return static_cast<int32_t>(count) >= 2 || count == kEndless; }

}  // namespace

// Turns activity points into entries of output bits and time, with a stack of open loops. A
// looping body is written twice, first bare and then between markers for the remaining passes,
// because the hold timers running at its two entries may differ. A body with count 3 becomes body,
// (0, 0), body, (2, 0). Inner loops are doubled again in each of the two.
uint32_t StimGen_BuildSideband(const uint32_t* active, const uint32_t* syncout, const uint64_t* duration,
                               uint64_t count, uint32_t bit0Time, uint32_t bit3Time, uint32_t bit4Time,
                               Sideband& out)
{
    SmallBuffer<LoopSpan> spans;
    if (!MatchLoops(reinterpret_cast<const int32_t*>(active), duration, count, spans))
        return Status_NoMemory;
    // Hold timers of bits 0x1, 0x8 and 0x10.
    uint64_t timers[3] = {0, 0, 0};
    const uint64_t reload[3] = {bit0Time, bit3Time, bit4Time};
    const uint32_t bits[3] = {0x1, 0x8, 0x10};
    SmallBuffer<SidebandFrame> frames;
    uint64_t i = 0, ordinal = 0;
    for (;;) {
        // Checked before the end of input, because a loop without an end marker has its end at
        // count and still has to be popped.
        if (!frames.Empty() && i == frames.Back().end) {
            SidebandFrame& top = frames.Back();
            const bool closed = top.end < count;
            if (closed && !top.second && LoopsTwice(top.count)) {
                if (uint32_t status = StimGen_AppendSidebandEntry(out, 0, 0))
                    return status;
                // The timers are not touched here, so the second pass starts with the holds the
                // first one left running.
                top.second = true;
                i = top.bodyStart;
                ordinal = top.bodyOrdinal;
                continue;
            }
            // The bare pass has already played once, so a count of 5 is written as 4, while
            // kEndless stays as it is.
            if (top.second)
                if (uint32_t status = StimGen_AppendSidebandEntry(out, top.count == kEndless ? kEndless : top.count - 1, 0))
                    return status;
            i = closed ? top.end + 1 : count;
            ordinal = top.nextOrdinal;
            frames.Truncate(frames.Size() - 1);
            continue;
        }
        if (i >= count)
            break;
        uint64_t d = duration[i];
        const uint32_t sync = syncout ? syncout[i] : 0;
        if (d != 0) {
            if (active[i] != 0) {
                if (uint32_t status = StimGen_AppendSidebandEntry(out, sync | 0x19, d))
                    return status;
                // The holds restart in full after an active stretch, however much of an earlier
                // hold was left.
                std::copy(reload, reload + 3, timers);
            } else {
                // An idle stretch is cut wherever a timer runs out. With holds of 100, 300 and 0,
                // a stretch of 500 gives 0x9 for 100, 0x8 for 200 and no hold bit for the last
                // 200, each combined with sync.
                while (d > 0) {
                    const uint64_t t = MinNonZero(d, timers, 3);
                    uint32_t value = sync;
                    for (int k = 0; k < 3; ++k)
                        if (timers[k] != 0)
                            value |= bits[k];
                    if (uint32_t status = StimGen_AppendSidebandEntry(out, value, t))
                        return status;
                    d -= t;
                    for (uint64_t& h : timers)
                        h -= std::min(h, t);
                }
            }
            ++i;
            continue;
        }
        if (active[i] != 0) {
            ++i;  // an end without an open loop
            continue;
        }
        const LoopSpan span = spans[ordinal];
        // An unclosed loop counts as 1 and so is written once, without markers.
        const uint32_t loopCount = span.end < count ? active[span.end] : 1;
        if (!frames.Append({i + 1, ordinal + 1, span.end, span.nextOrdinal, loopCount, false}))
            return Status_NoMemory;
        ++i;
        ++ordinal;
    }
    return 0;
}

}  // namespace vek::stimgen

using namespace vek::stimgen;

uint32_t StimGen_CreateSideband(vekusb_hal_device_t*, const uint32_t* stimulusActive, const uint32_t* syncout,
                                const uint64_t* duration, int32_t count, uint32_t** sideband,
                                uint64_t** sidebandDuration, int32_t* sidebandCount, uint32_t bit0Time,
                                uint32_t bit3Time, uint32_t bit4Time)
{
    if (!sideband || !sidebandDuration || !sidebandCount)
        return vek::Status_InvalidParameter;
    *sideband = nullptr;
    *sidebandDuration = nullptr;
    *sidebandCount = 0;
    if (count < 0 || (count > 0 && (!stimulusActive || !duration)))
        return vek::Status_InvalidParameter;
    Sideband out;
    // The outputs are filled in whatever the status, so entries built before a failure reach the
    // caller as well.
    const uint32_t status = StimGen_BuildSideband(stimulusActive, syncout, duration, static_cast<uint64_t>(count),
                                                  bit0Time, bit3Time, bit4Time, out);
    *sidebandCount = static_cast<int32_t>(out.value.Size());
    *sideband = out.value.Release();
    *sidebandDuration = out.duration.Release();
    return status;
}

// Either argument may be null. Each pointer is cleared once its buffer is freed, so the caller
// keeps no stale address.
void StimGen_FreeSideband(uint32_t** sideband, uint64_t** sidebandDuration)
{
    if (sideband) {
        StimGen_FreeBuffer(*sideband);
        *sideband = nullptr;
    }
    if (sidebandDuration) {
        StimGen_FreeBuffer(*sidebandDuration);
        *sidebandDuration = nullptr;
    }
}
