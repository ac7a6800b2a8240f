// The segment records and the sync-word pipelines of the segment family.
#include <algorithm>

#include "core/Status.h"
#include "stimulation/transport/StimGenEncoders.h"
#include "stimulation/transport/StimLoops.h"

namespace vek::stimgen {

__extension__ using UInt128 = unsigned __int128;

namespace {

constexpr uint32_t kMaxOpenSegmentLoops = 99;
constexpr uint32_t kMaxOpenPeelLoops = 100;
constexpr uint64_t kMaxRecordTicks = 65536;
constexpr uint64_t kMaxPasses = 256;
constexpr uint64_t kMaxTarget = 0xFFFFFF;  // the control's bits 8-31
constexpr uint32_t kBoost = 0x1;

bool IsMarker(const SyncPoint& p) { return p.duration == 0; }

// The amplitude word of a segment point: bipolar destinations take
// -0x8000 .. 0x7FFF, unipolar ones 0 .. 0xFFFF.
uint32_t SegmentAmplitude(int32_t a, PVG_DestinationEnum destination, const AmplitudeScale& scale, uint32_t* word)
{
    const int64_t v = StimGen_Scale(a, scale);
    switch (destination) {
    case PVG_DestinationEnum::channeldata_current:
    case PVG_DestinationEnum::channeldata_current_own_sync:
    case PVG_DestinationEnum::channeldata_current_own_boost_gnd_sync:
    case PVG_DestinationEnum::channeldata_current_always_boost:
    case PVG_DestinationEnum::channeldata_current_always_boost_own_sync:
        if (v < -0x8000 || v > 0x7FFF)
            return Status_InvalidParameter;
        break;
    case PVG_DestinationEnum::channeldata_positive_current:
    case PVG_DestinationEnum::channeldata_positive_current_own_sync:
    case PVG_DestinationEnum::channeldata_positive_current_own_boost_gnd_sync:
        if (v < 0 || v > 0xFFFF)
            return Status_InvalidParameter;
        break;
    default:
        return kDestinationNotAvailable;
    }
    *word = static_cast<uint32_t>(static_cast<int32_t>(v));
    return 0;
}

bool AppendRecord(StimBuffer<uint32_t>& out, uint32_t ticks, uint32_t amplitude, uint32_t sync, uint32_t control)
{
    if (!out.Ensure(4))
        return false;
    out.AppendUnchecked(ticks);
    out.AppendUnchecked(amplitude);
    out.AppendUnchecked(sync);
    out.AppendUnchecked(control);
    return true;
}

uint32_t& ControlOf(StimBuffer<uint32_t>& records, uint64_t record) { return records[4 * record + 3]; }

// The pause before the first pulse in play order: a loop closed before it
// counts every pass. *found is false without a pulse.
uint32_t LeadingPause(const StimBuffer<SyncPoint>& in, UInt128* pause, bool* found)
{
    constexpr UInt128 kCap = UInt128(UINT64_MAX);
    StimBuffer<UInt128> outer;
    UInt128 current = 0;
    *found = false;
    for (uint64_t i = 0; i < in.Size(); ++i) {
        const SyncPoint& p = in[i];
        if (IsMarker(p)) {
            if (p.amplitude == 0) {
                if (!outer.Append(current))
                    return Status_NoMemory;
                current = 0;
            } else if (!outer.Empty()) {
                const UInt128 body = current * static_cast<uint32_t>(p.amplitude);
                current = std::min(outer.Back() + std::min(body, kCap), kCap);
                outer.Truncate(outer.Size() - 1);
            }
            continue;
        }
        if (p.amplitude != 0) {
            for (uint64_t k = 0; k < outer.Size(); ++k)
                current = std::min(current + outer[k], kCap);
            *pause = current;
            *found = true;
            return 0;
        }
        current = std::min(current + p.duration, kCap);
    }
    return 0;
}

}  // namespace

uint32_t StimGen_DuplicateLoopBody(StimBuffer<uint32_t>& records, uint64_t last)
{
    const uint32_t control = ControlOf(records, last);
    const uint64_t target = control >> 8;
    if (target > last)
        return kMemoryExceeded;
    ControlOf(records, last) = control - 1;
    const uint64_t copied = last - target + 1;
    const uint64_t first = records.Size() / 4;
    if (!records.AppendOwnRange(4 * target, 4 * (last + 1)))
        return Status_NoMemory;
    for (uint64_t k = 0; k < copied; ++k) {
        uint32_t& c = ControlOf(records, first + k);
        if ((c & 0xFF) == 0) {
            c = 0;
            continue;
        }
        const uint64_t moved = (c >> 8) + copied;
        if (moved > kMaxTarget)
            return kMemoryExceeded;
        c = static_cast<uint32_t>(moved << 8) | (c & 0xFF);
    }
    return 0;
}

uint32_t StimGen_EncodeSegmentRecords(const StimBuffer<SyncPoint>& points, PVG_DestinationEnum destination,
                                      const AmplitudeScale& scale, uint64_t tickUs, uint32_t repeat,
                                      StimBuffer<uint32_t>& out)
{
    uint32_t probe = 0;
    if (SegmentAmplitude(0, destination, scale, &probe) == kDestinationNotAvailable)
        return kDestinationNotAvailable;
    uint64_t loops[kMaxOpenSegmentLoops];
    uint32_t open = 0;
    for (uint64_t i = 0; i < points.Size(); ++i) {
        const SyncPoint& p = points[i];
        const uint64_t record = out.Size() / 4;
        if (IsMarker(p)) {
            if (p.amplitude == 0) {
                if (open == kMaxOpenSegmentLoops)
                    return kLoopStackOverflow;
                loops[open++] = record;
                continue;
            }
            if (open == 0)
                return kLoopStackUnderrun;
            const uint32_t k = static_cast<uint32_t>(p.amplitude);
            if (k - 1 > kMaxPasses - 1)
                return kLoopCountExceeded;
            const uint64_t start = loops[--open];
            if (start == record)
                return kEmptyLoop;
            if (start > kMaxTarget)
                return kMemoryExceeded;
            const uint32_t control = static_cast<uint32_t>(start << 8) + (k - 1);
            uint64_t last = record - 1;
            if ((ControlOf(out, last) & 0xFF) != 0) {
                if (uint32_t status = StimGen_DuplicateLoopBody(out, last))
                    return status;
                last = out.Size() / 4 - 1;
            }
            ControlOf(out, last) = control;
            continue;
        }
        const uint64_t ticks = p.duration / tickUs;
        if (ticks == 0)
            continue;
        if (ticks > 0xFFFFFFFFull)
            return Status_InvalidParameter;
        uint32_t amplitude = 0;
        if (uint32_t status = SegmentAmplitude(p.amplitude, destination, scale, &amplitude))
            return status;
        if (ticks <= kMaxRecordTicks) {
            if (!AppendRecord(out, static_cast<uint32_t>(ticks), amplitude, p.sync, 0))
                return Status_NoMemory;
            continue;
        }
        // Records of 65536 ticks repeating themselves, at most 256 passes
        // each, then one for the rest.
        for (uint64_t passes = ticks >> 16; passes > 0;) {
            const uint64_t now = std::min(passes, kMaxPasses);
            const uint64_t self = out.Size() / 4;
            if (now > 1 && self > kMaxTarget)
                return kMemoryExceeded;
            const uint32_t control = now > 1 ? static_cast<uint32_t>(self << 8) | static_cast<uint32_t>(now - 1) : 0;
            if (!AppendRecord(out, static_cast<uint32_t>(kMaxRecordTicks), amplitude, p.sync, control))
                return Status_NoMemory;
            passes -= now;
        }
        if (const uint64_t rest = ticks & 0xFFFF)
            if (!AppendRecord(out, static_cast<uint32_t>(rest), amplitude, p.sync, 0))
                return Status_NoMemory;
    }
    if (!AppendRecord(out, 0, 0, 0, 0) || !out.Append(repeat))
        return Status_NoMemory;
    return 0;
}

// ---- sync-word pipelines ----

void StimGen_SetSyncBitByAmplitude(StimBuffer<SyncPoint>& points, uint32_t bit)
{
    for (uint64_t i = 0; i < points.Size(); ++i) {
        SyncPoint& p = points[i];
        if (IsMarker(p))
            continue;
        p.sync = p.amplitude != 0 ? p.sync | bit : p.sync & ~bit;
    }
}

void StimGen_SetSyncBitAll(StimBuffer<SyncPoint>& points, uint32_t bit)
{
    for (uint64_t i = 0; i < points.Size(); ++i)
        if (!IsMarker(points[i]))
            points[i].sync |= bit;
}

uint32_t StimGen_PeelLastIteration(const StimBuffer<SyncPoint>& in, StimBuffer<SyncPoint>& out)
{
    uint64_t starts[kMaxOpenPeelLoops];
    uint32_t open = 0;
    for (uint64_t i = 0; i < in.Size(); ++i) {
        const SyncPoint& p = in[i];
        if (!IsMarker(p)) {
            if (!out.Append(p))
                return Status_NoMemory;
            continue;
        }
        if (p.amplitude == 0) {
            if (open == kMaxOpenPeelLoops)
                return kLoopStackOverflow;
            if (!out.Append(p))
                return Status_NoMemory;
            starts[open++] = out.Size();
            continue;
        }
        if (open == 0)
            return kLoopStackUnderrun;
        const uint64_t body = starts[--open];
        if (p.amplitude > 1) {
            if (!out.Append({p.amplitude - 1, p.sync, 0}) || !out.AppendOwnRange(body, out.Size() - 1))
                return Status_NoMemory;
            continue;
        }
        if (!out.Append(p))
            return Status_NoMemory;
    }
    return 0;
}

uint32_t StimGen_BuildBoostWindows(const StimBuffer<SyncPoint>& in, StimBuffer<SyncPoint>& out, uint64_t pre,
                                   uint32_t* repeat)
{
    const uint64_t n = in.Size();
    // Leading pass: the pause before the first pulse.
    UInt128 leading = 0;
    bool pulse = false;
    if (uint32_t status = LeadingPause(in, &leading, &pulse))
        return status;
    if (!pulse)
        return 0;
    if (leading < pre) {
        if (!out.Append({0, kBoost, static_cast<uint64_t>(pre - leading)}))
            return Status_NoMemory;
        if (*repeat != 0)
            *repeat = 3;
    }
    // Main pass. runEnd is the next pulse at or after the pause run being
    // walked (n: none), runRest the pause still ahead in that run.
    uint64_t runEnd = 0;
    UInt128 runRest = 0;
    bool runKnown = false;
    bool wrapKnown = false, wrapFound = false;
    UInt128 wrap = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const SyncPoint& p = in[i];
        if (IsMarker(p)) {
            if (!out.Append({p.amplitude, p.sync & ~kBoost, p.duration}))
                return Status_NoMemory;
            continue;
        }
        if (p.amplitude != 0) {
            runKnown = false;
            if (!out.Append({p.amplitude, p.sync | kBoost, p.duration}))
                return Status_NoMemory;
            continue;
        }
        if (!runKnown) {
            runRest = 0;
            runEnd = i;
            for (; runEnd < n; ++runEnd) {
                if (IsMarker(in[runEnd]))
                    continue;
                if (in[runEnd].amplitude != 0)
                    break;
                runRest += in[runEnd].duration;
            }
            runKnown = true;
        }
        const uint64_t d = p.duration;
        runRest -= d;
        UInt128 g = runRest;
        bool found = runEnd < n;
        if (!found && *repeat != 0) {
            // The stimulus starts again: the pause at its start follows.
            const uint64_t from = *repeat == 3 ? 1 : 0;
            if (!wrapKnown && out.Size() > from) {
                for (uint64_t k = from; k < out.Size(); ++k) {
                    if (IsMarker(out[k]))
                        continue;
                    if (out[k].amplitude != 0) {
                        wrapFound = true;
                        break;
                    }
                    wrap += out[k].duration;
                }
                wrapKnown = true;
            }
            if (wrapFound) {
                g += wrap;
                found = true;
            }
        }
        if (!found || g >= pre) {
            if (!out.Append({0, p.sync & ~kBoost, d}))
                return Status_NoMemory;
        } else if (g + d <= pre) {
            if (!out.Append({0, p.sync | kBoost, d}))
                return Status_NoMemory;
        } else {
            if (!out.Append({0, p.sync & ~kBoost, static_cast<uint64_t>(g + d - pre)}) ||
                !out.Append({0, p.sync | kBoost, static_cast<uint64_t>(pre - g)}))
                return Status_NoMemory;
        }
    }
    return 0;
}

uint32_t StimGen_InsertBoostLead(const StimBuffer<SyncPoint>& in, StimBuffer<SyncPoint>& out, uint64_t pre,
                                 uint32_t* repeat)
{
    UInt128 leading = 0;
    bool pulse = false;
    if (uint32_t status = LeadingPause(in, &leading, &pulse))
        return status;
    if (!pulse)
        return 0;
    if (!out.Reserve(in.Size() + 1))
        return Status_NoMemory;
    if (leading < pre) {
        out.AppendUnchecked({0, kBoost, static_cast<uint64_t>(pre - leading)});
        if (*repeat != 0)
            *repeat = 3;
    }
    for (uint64_t i = 0; i < in.Size(); ++i)
        out.AppendUnchecked({in[i].amplitude, in[i].sync | kBoost, in[i].duration});
    return 0;
}

uint32_t StimGen_SegmentPipeline(const PointArrays& points, PVG_DestinationEnum destination, uint64_t pre,
                                 uint32_t* repeat, StimBuffer<SyncPoint>& out)
{
    using D = PVG_DestinationEnum;
    const uint64_t limit = out.Limit();
    StimBuffer<SyncPoint> work(limit);
    if (!work.Reserve(points.count))
        return Status_NoMemory;
    const bool own = destination == D::channeldata_current_own_sync ||
                     destination == D::channeldata_positive_current_own_sync ||
                     destination == D::channeldata_current_own_boost_gnd_sync ||
                     destination == D::channeldata_positive_current_own_boost_gnd_sync ||
                     destination == D::channeldata_current_always_boost_own_sync;
    for (uint64_t i = 0; i < points.count; ++i)
        work.AppendUnchecked({points.amplitude[i], own && points.sync ? points.sync[i] : 0u, points.duration[i]});
    const bool automatic = destination == D::channeldata_current || destination == D::channeldata_positive_current ||
                           destination == D::channeldata_current_always_boost;
    if (automatic) {
        StimGen_SetSyncBitByAmplitude(work, 0x4);
        StimGen_SetSyncBitAll(work, 0x8);
    }
    switch (destination) {
    case D::channeldata_current:
    case D::channeldata_current_own_sync: {
        if (pre != 0) {
            StimBuffer<SyncPoint> peeled(limit);
            if (uint32_t status = StimGen_PeelLastIteration(work, peeled))
                return status;
            work = std::move(peeled);
        }
        if (uint32_t status = StimGen_BuildBoostWindows(work, out, pre, repeat))
            return status;
        StimGen_SetSyncBitByAmplitude(out, 0x2);
        return 0;
    }
    case D::channeldata_current_always_boost:
    case D::channeldata_current_always_boost_own_sync:
        if (uint32_t status = StimGen_InsertBoostLead(work, out, pre, repeat))
            return status;
        StimGen_SetSyncBitByAmplitude(out, 0x2);
        return 0;
    case D::channeldata_positive_current:
    case D::channeldata_positive_current_own_sync:
    case D::channeldata_current_own_boost_gnd_sync:
    case D::channeldata_positive_current_own_boost_gnd_sync:
        out = std::move(work);
        return 0;
    default:
        return kDestinationNotAvailable;
    }
}

}  // namespace vek::stimgen
