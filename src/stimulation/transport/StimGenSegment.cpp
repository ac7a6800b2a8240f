// The segment records and the sync-word pipelines of the segment family.
//
// The pipelines read their points through sources (the caller's arrays with
// the destination's sync words worked out point by point, or a buffer), so
// that a destination whose sync words follow from each point alone is
// encoded straight from the caller's arrays; only peeling and the boost
// windows build points of their own.
#include <algorithm>

#include "core/Status.h"
#include "stimulation/transport/StimGenEncoders.h"
#include "stimulation/transport/StimLoops.h"

namespace vek::stimgen {

// Sums of 64-bit durations, and their products with loop counts, are held in this type so that
// they do not wrap.
__extension__ using UInt128 = unsigned __int128;

namespace {

using D = PVG_DestinationEnum;

constexpr uint32_t kMaxOpenSegmentLoops = 99;
constexpr uint32_t kMaxOpenPeelLoops = 100;
// The longest single record; EncodeRecords turns a longer point into records that repeat
// themselves.
constexpr uint64_t kMaxRecordTicks = 65536;
// The control's low 8 bits hold the passes minus one, so 255 there means 256 passes.
constexpr uint64_t kMaxPasses = 256;
constexpr uint64_t kMaxTarget = 0xFFFFFF;  // the control's bits 8-31
constexpr uint32_t kBoost = 0x1;
constexpr uint32_t kPulseBit = 0x2;
constexpr uint32_t kAutoPulseBit = 0x4;
constexpr uint32_t kAutoRunBit = 0x8;

// A point without duration is a loop marker: amplitude 0 opens a loop, any other amplitude closes
// the innermost one and is its pass count.
bool IsMarker(const SyncPoint& p) { return p.duration == 0; }

uint32_t SetBit(uint32_t sync, uint32_t bit, bool on) { return on ? sync | bit : sync & ~bit; }

// ---- point sources: Size() and At(i) ----

struct BufferSource {
    // Only a reference, so the buffer has to outlive the source and must not be the one being
    // written to.
    const StimBuffer<SyncPoint>& points;
    uint64_t Size() const { return points.Size(); }
    SyncPoint At(uint64_t i) const { return points[i]; }
};

// The caller's arrays, each point's sync word made by Sync(point, caller's word).
template <class Sync>
struct ArraySource {
    const PointArrays& points;
    Sync sync;
    uint64_t Size() const { return points.count; }
    SyncPoint At(uint64_t i) const
    {
        const int32_t a = points.amplitude[i];
        const uint64_t d = points.duration[i];
        // Markers always get sync word 0, and a missing sync array counts as zeros.
        return {a, d ? sync(a, points.sync ? points.sync[i] : 0u) : 0u, d};
    }
};
template <class Sync>
ArraySource<Sync> Arrays(const PointArrays& p, Sync sync)
{
    return {p, sync};
}

// A lead point before another source's points.
template <class Inner>
struct LeadSource {
    // Held by value, so sources can be nested; with a lead, index i reads point i - 1 of the inner
    // source.
    Inner inner;
    bool lead;
    SyncPoint leadPoint;
    uint64_t Size() const { return inner.Size() + (lead ? 1 : 0); }
    SyncPoint At(uint64_t i) const { return lead ? (i == 0 ? leadPoint : inner.At(i - 1)) : inner.At(i); }
};

// The sync words the destination derives from the amplitude alone, or the
// caller's; with bit 0x1 everywhere and bit 0x2 by amplitude for the
// always-boost destinations.
struct AutoSync {
    // Amplitude 5 gives 0xC and amplitude 0 gives 0x8.
    uint32_t operator()(int32_t a, uint32_t) const { return kAutoRunBit | (a != 0 ? kAutoPulseBit : 0); }
};
struct OwnSync {
    uint32_t operator()(int32_t, uint32_t caller) const { return caller; }
};
template <class Base>
struct AlwaysBoost {
    uint32_t operator()(int32_t a, uint32_t caller) const
    {
        // The base word comes first, then bit 0x2 is set or cleared over it: caller's word 0x12 at
        // amplitude 0 becomes 0x11. With AutoSync as base a pulse gives 0xF and a pause 0x9.
        return SetBit(Base{}(a, caller) | kBoost, kPulseBit, a != 0);
    }
};

// ---- amplitude words ----

// The amplitude words of a destination: bipolar destinations take -0x8000
// .. 0x7FFF, unipolar ones 0 .. 0xFFFF.
class SegmentAmplitudes {
public:
    SegmentAmplitudes(D destination, const AmplitudeScale& scale) : m_scale(scale)
    {
        switch (destination) {
        case D::channeldata_current:
        case D::channeldata_current_own_sync:
        case D::channeldata_current_own_boost_gnd_sync:
        case D::channeldata_current_always_boost:
        case D::channeldata_current_always_boost_own_sync:
            m_low = -0x8000, m_high = 0x7FFF;
            break;
        case D::channeldata_positive_current:
        case D::channeldata_positive_current_own_sync:
        case D::channeldata_positive_current_own_boost_gnd_sync:
            m_low = 0, m_high = 0xFFFF;
            break;
        default:
            // EncodeRecords asks Known() before writing anything and refuses such a destination.
            m_known = false;
            break;
        }
        // a x steps fits 64 bits for every 32-bit a when steps does 32.
        m_narrow = scale.range != 0 && scale.steps <= UINT32_MAX && scale.range <= INT64_MAX;
    }
    bool Known() const { return m_known; }
    // Converts an amplitude to steps, truncated toward zero, and fails rather than clamps when the
    // result is out of range. With range 1000000 and steps 32768, -1500 becomes -49, stored
    // sign-extended as 0xFFFFFFCF.
    uint32_t Word(int32_t a, uint32_t* word) const
    {
        const int64_t v = m_narrow ? int64_t(a) * int64_t(m_scale.steps) / int64_t(m_scale.range)
                                   : StimGen_Scale(a, m_scale);
        if (v < m_low || v > m_high)
            return Status_InvalidParameter;
        *word = static_cast<uint32_t>(static_cast<int32_t>(v));
        return 0;
    }

private:
    AmplitudeScale m_scale;
    int64_t m_low = 0, m_high = 0;
    bool m_known = true;
    bool m_narrow = false;
};

// Room for all four words is secured first, so a failure cannot leave part of a record behind and
// upset the record indexes.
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

// The fourth word of a record: the jump target in bits 8-31, the passes minus one in bits 0-7.
uint32_t& ControlOf(StimBuffer<uint32_t>& records, uint64_t record) { return records[4 * record + 3]; }

// ---- the pieces over sources ----

// The pause before the first pulse in play order: a loop closed before it
// counts every pass. *found is false without a pulse.
template <class Source>
uint32_t LeadingPause(const Source& in, UInt128* pause, bool* found)
{
    constexpr UInt128 kCap = UInt128(UINT64_MAX);
    // One entry for each open loop, the pause gathered before it opened; current covers the
    // innermost level only. Open, pause 100, close with 3 passes, pause 50, pulse gives 3 x 100 +
    // 50 = 350.
    SmallBuffer<UInt128> outer;
    UInt128 current = 0;
    *found = false;
    for (uint64_t i = 0; i < in.Size(); ++i) {
        const SyncPoint p = in.At(i);
        if (IsMarker(p)) {
            if (p.amplitude == 0) {
                if (!outer.Append(current))
                    return Status_NoMemory;
                current = 0;
            } else if (!outer.Empty()) {
                const UInt128 body = current * static_cast<uint32_t>(p.amplitude);
                // The cap of UINT64_MAX keeps later sums within 128 bits and does not change the
                // comparison with a 64-bit pre-time.
                current = std::min(outer.Back() + std::min(body, kCap), kCap);
                outer.Truncate(outer.Size() - 1);
            }
            continue;
        }
        // The first pulse is reached in the first pass of every loop still open, so each outer
        // pause counts once.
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

// Writes the points as records of ticks, amplitude, sync word and control. Loops take no records
// of their own: an opening marker pushes the index of the next record, and the closing marker
// writes the jump into the control of the last record of the body. The stream ends with an
// all-zero record and the repeat word.
template <class Source>
uint32_t EncodeRecords(const Source& points, D destination, const AmplitudeScale& scale, uint64_t tickUs,
                       uint32_t repeat, StimBuffer<uint32_t>& out)
{
    const SegmentAmplitudes amplitudes(destination, scale);
    if (!amplitudes.Known())
        return kDestinationNotAvailable;
    // Four words a point, a quarter more for long points and loop copies.
    if (out.Empty())
        out.ExpectAbout(SatAdd(SatMul(points.Size(), 5), 5));
    uint64_t loops[kMaxOpenSegmentLoops];
    uint32_t open = 0;
    for (uint64_t i = 0; i < points.Size(); ++i) {
        const SyncPoint p = points.At(i);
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
            // The count is unsigned here, so a negative amplitude in a closing marker becomes a
            // huge number and is refused as well.
            if (k - 1 > kMaxPasses - 1)
                return kLoopCountExceeded;
            const uint64_t start = loops[--open];
            // Also reached when the loop had points but each was shorter than one tick, since
            // those leave no record.
            if (start == record)
                return kEmptyLoop;
            if (start > kMaxTarget)
                return kMemoryExceeded;
            // A loop starting at record 2 with 5 passes gives 0x204.
            const uint32_t control = static_cast<uint32_t>(start << 8) + (k - 1);
            uint64_t last = record - 1;
            // The last record already repeats something, an inner loop ending at the same place or
            // a long point repeating itself, and one control word cannot hold two jumps. The last
            // pass of that inner loop is therefore copied out, and the outer jump goes into the
            // final record of the copy.
            if ((ControlOf(out, last) & 0xFF) != 0) {
                if (uint32_t status = StimGen_DuplicateLoopBody(out, last))
                    return status;
                last = out.Size() / 4 - 1;
            }
            ControlOf(out, last) = control;
            continue;
        }
        // Divided down to whole ticks; a point shorter than one tick is dropped without an error.
        const uint64_t ticks = tickUs == 1 ? p.duration : p.duration / tickUs;
        if (ticks == 0)
            continue;
        // Ticks beyond 32 bits are refused, which keeps the number of 65536-tick passes below
        // 65536.
        if (ticks > 0xFFFFFFFFull)
            return Status_InvalidParameter;
        uint32_t amplitude = 0;
        if (uint32_t status = amplitudes.Word(p.amplitude, &amplitude))
            return status;
        if (ticks <= kMaxRecordTicks) {
            if (!out.Ensure(4))
                return Status_NoMemory;
            out.AppendUnchecked(static_cast<uint32_t>(ticks));
            out.AppendUnchecked(amplitude);
            out.AppendUnchecked(p.sync);
            out.AppendUnchecked(0);
            continue;
        }
        // Records of 65536 ticks repeating themselves, at most 256 passes
        // each, then one for the rest.
        for (uint64_t passes = ticks >> 16; passes > 0;) {
            const uint64_t now = std::min(passes, kMaxPasses);
            const uint64_t self = out.Size() / 4;
            // The target limit matters only to a record that jumps to itself; a single pass has
            // control 0.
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
    // The repeat word follows the closing record, so the stream holds 4 words a record plus one.
    if (!AppendRecord(out, 0, 0, 0, 0) || !out.Append(repeat))
        return Status_NoMemory;
    return 0;
}

// How many points peeling makes of the source (saturating).
template <class Source>
uint64_t PeeledSize(const Source& in)
{
    // Holds the output size just after each opening marker. Open, A, close with 3 passes counts 3
    // points and adds a body of 1, giving 4. Unbalanced markers are passed over here, because
    // PeelLastIteration reports them itself.
    SmallBuffer<uint64_t> starts;
    uint64_t size = 0;
    for (uint64_t i = 0; i < in.Size(); ++i) {
        const SyncPoint p = in.At(i);
        size = SatAdd(size, 1);
        if (!IsMarker(p))
            continue;
        if (p.amplitude == 0) {
            if (!starts.Append(size))
                return UINT64_MAX;
        } else if (!starts.Empty()) {
            if (p.amplitude > 1)
                size = SatAdd(size, size - 1 - starts.Back());
            starts.Truncate(starts.Size() - 1);
        }
    }
    return size;
}

// Rewrites each loop of more than one pass as one pass fewer, followed by a copy of its body:
// open, P, Q, close 3 becomes open, P, Q, close 2, P, Q. BuildBoostWindows looks forward through
// the points without following jumps. After peeling, a pause at the end of the loop body is
// followed by the body's own first pulse, as on a jump back, while the copy is followed by what
// comes after the loop.
template <class Source>
uint32_t PeelLastIteration(const Source& in, StimBuffer<SyncPoint>& out)
{
    const uint64_t size = PeeledSize(in);
    // An oversized result is not refused here; the appends below fail at the limit, and a loop
    // error met before that is reported first.
    if (size <= out.Limit() && !out.Reserve(out.Size() + size))
        return Status_NoMemory;
    uint64_t starts[kMaxOpenPeelLoops];
    uint32_t open = 0;
    for (uint64_t i = 0; i < in.Size(); ++i) {
        const SyncPoint p = in.At(i);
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
        // The body is taken from the output, where inner loops are already peeled, so each nested
        // level can double it: a point inside two loops of 2 passes is written 4 times.
        const uint64_t body = starts[--open];
        if (p.amplitude > 1) {
            // The count is lowered first, then the body is copied up to, but not including, the
            // closing marker just written.
            if (!out.Append({p.amplitude - 1, p.sync, 0}) || !out.AppendOwnRange(body, out.Size() - 1))
                return Status_NoMemory;
            continue;
        }
        if (!out.Append(p))
            return Status_NoMemory;
    }
    return 0;
}

// Sets bit 0x1 on pulses and on the last pre us of pause before each pulse, and clears it on other
// pauses and on markers. A pause that only partly lies in the window is split in two. Without any
// pulse it succeeds and adds nothing to out.
template <class Source>
uint32_t BuildBoostWindows(const Source& in, StimBuffer<SyncPoint>& out, uint64_t pre, uint32_t* repeat)
{
    const uint64_t n = in.Size();
    // Leading pass: the pause before the first pulse.
    UInt128 leading = 0;
    bool pulse = false;
    if (uint32_t status = LeadingPause(in, &leading, &pulse))
        return status;
    if (!pulse)
        return 0;
    // Room for every point, a lead and one split of every pause.
    uint64_t pauses = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const SyncPoint p = in.At(i);
        pauses += !IsMarker(p) && p.amplitude == 0;
    }
    const uint64_t most = SatAdd(SatAdd(n, pauses), 1);
    if (most <= out.Limit() && !out.Reserve(out.Size() + most))
        return Status_NoMemory;
    // The pause at the start is too short for the window, so the missing part goes in front: with
    // a pause of 30 and a pre-time of 100 the lead lasts 70. A nonzero repeat becomes 3, which the
    // main pass below reads as a restart after the lead point.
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
        const SyncPoint p = in.At(i);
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
            // Looks ahead past markers to the next pulse and adds up the pauses on the way. The
            // result serves all pauses of the run, so the points are not scanned again for each of
            // them.
            runRest = 0;
            for (runEnd = i; runEnd < n; ++runEnd) {
                const SyncPoint q = in.At(runEnd);
                if (IsMarker(q))
                    continue;
                if (q.amplitude != 0)
                    break;
                runRest += q.duration;
            }
            runKnown = true;
        }
        const uint64_t d = p.duration;
        // With the point's own time taken off, what remains is the gap between its end and the
        // next pulse.
        runRest -= d;
        UInt128 g = runRest;
        bool found = runEnd < n;
        if (!found && *repeat != 0) {
            // The stimulus starts again: the pause at its start follows.
            const uint64_t from = *repeat == 3 ? 1 : 0;
            // Summed once and kept. It reads the points already written to out, where the earlier
            // pulses stand, and starts after the lead when repeat is 3.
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
        // With a pre-time of 100: a gap of 150 leaves the point outside the window, a gap of 0 and
        // duration 80 puts it wholly inside, and a gap of 60 with duration 80 splits it into 40
        // without the bit and 40 with it. A pre-time of 0 always takes this first branch.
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

// The lead point of the always-boost destinations: whether there is one
// and any pulse at all.
template <class Source>
uint32_t BoostLead(const Source& in, uint64_t pre, uint32_t* repeat, bool* pulse, SyncPoint* lead, bool* hasLead)
{
    UInt128 leading = 0;
    if (uint32_t status = LeadingPause(in, &leading, pulse))
        return status;
    *hasLead = *pulse && leading < pre;
    // The same lead rule as in BuildBoostWindows, but the point is only returned, so that
    // LeadThenRecords can put it before its source without a copy. The lead is written only when
    // hasLead is true.
    if (*hasLead) {
        *lead = {0, kBoost, static_cast<uint64_t>(pre - leading)};
        if (*repeat != 0)
            *repeat = 3;
    }
    return 0;
}

// Boost windows, then bit 0x2 by amplitude, then the records.
template <class Source>
uint32_t WindowsThenRecords(const Source& in, D destination, const AmplitudeScale& scale, uint64_t tickUs,
                            uint64_t pre, uint32_t* repeat, StimBuffer<uint32_t>& out)
{
    // The windows come first because they add lead and split points that need bit 0x2 settled too,
    // and because they may change repeat, which EncodeRecords writes at the end.
    StimBuffer<SyncPoint> windows(kMaxOutputBytes / sizeof(SyncPoint));
    if (uint32_t status = BuildBoostWindows(in, windows, pre, repeat))
        return status;
    StimGen_SetSyncBitByAmplitude(windows, kPulseBit);
    return EncodeRecords(BufferSource{windows}, destination, scale, tickUs, *repeat, out);
}

// Peeling when there is a pre-time, then the boost windows and the records.
template <class Source>
uint32_t PeelThenWindows(const Source& in, D destination, const AmplitudeScale& scale, uint64_t tickUs, uint64_t pre,
                         uint32_t* repeat, StimBuffer<uint32_t>& out)
{
    // Without a pre-time no pause gets the boost bit wherever it stands, so peeling would only
    // lengthen the data.
    if (pre == 0)
        return WindowsThenRecords(in, destination, scale, tickUs, pre, repeat, out);
    StimBuffer<SyncPoint> peeled(kMaxOutputBytes / sizeof(SyncPoint));
    if (uint32_t status = PeelLastIteration(in, peeled))
        return status;
    return WindowsThenRecords(BufferSource{peeled}, destination, scale, tickUs, pre, repeat, out);
}

// Every point of these destinations already carries the boost bit, so there are no windows to work
// out and no loops to peel; only a short pause at the start needs a lead.
template <class Source>
uint32_t LeadThenRecords(const Source& in, D destination, const AmplitudeScale& scale, uint64_t tickUs, uint64_t pre,
                         uint32_t* repeat, StimBuffer<uint32_t>& out)
{
    bool pulse = false, hasLead = false;
    SyncPoint lead{};
    if (uint32_t status = BoostLead(in, pre, repeat, &pulse, &lead, &hasLead))
        return status;
    // Without a pulse just the closing record and the repeat word are written. The temporary
    // buffer lives until the call has returned, as the reference in BufferSource requires.
    if (!pulse)
        return EncodeRecords(BufferSource{StimBuffer<SyncPoint>{}}, destination, scale, tickUs, *repeat, out);
    return EncodeRecords(LeadSource<Source>{in, hasLead, lead}, destination, scale, tickUs, *repeat, out);
}

}  // namespace

// Frees the final record for another jump by playing the last pass of its loop from a copy. The
// record must be the last one and must have a nonzero pass field, or the subtraction would borrow
// from the target. With record 0 at 4 passes, it drops to 3 and record 1 is the copy. The copied
// jump is still in the copy's final record, so the caller has to overwrite it, as EncodeRecords
// does.
uint32_t StimGen_DuplicateLoopBody(StimBuffer<uint32_t>& records, uint64_t last)
{
    const uint32_t control = ControlOf(records, last);
    const uint64_t target = control >> 8;
    if (target > last)
        return kMemoryExceeded;
    ControlOf(records, last) = control - 1;
    const uint64_t copied = last - target + 1;
    // Taken before the append, so it is the index of the first copied record.
    const uint64_t first = records.Size() / 4;
    if (!records.AppendOwnRange(4 * target, 4 * (last + 1)))
        return Status_NoMemory;
    for (uint64_t k = 0; k < copied; ++k) {
        uint32_t& c = ControlOf(records, first + k);
        if ((c & 0xFF) == 0) {
            // A loop of one pass leaves a target with pass field 0; the copy drops it.
            c = 0;
            continue;
        }
        // Inner jumps must stay within the copy, so their targets move by its length: in a body of
        // 3 records, a jump to record 5 becomes one to record 8.
        const uint64_t moved = (c >> 8) + copied;
        if (moved > kMaxTarget)
            return kMemoryExceeded;
        c = static_cast<uint32_t>(moved << 8) | (c & 0xFF);
    }
    return 0;
}

uint32_t StimGen_EncodeSegmentRecords(const StimBuffer<SyncPoint>& points, D destination, const AmplitudeScale& scale,
                                      uint64_t tickUs, uint32_t repeat, StimBuffer<uint32_t>& out)
{
    return EncodeRecords(BufferSource{points}, destination, scale, tickUs, repeat, out);
}

// ---- sync-word pipelines ----

void StimGen_SetSyncBitByAmplitude(StimBuffer<SyncPoint>& points, uint32_t bit)
{
    // The bit is cleared on pauses as well as set on pulses, so whatever the point held there is
    // replaced.
    for (uint64_t i = 0; i < points.Size(); ++i) {
        SyncPoint& p = points[i];
        if (!IsMarker(p))
            p.sync = SetBit(p.sync, bit, p.amplitude != 0);
    }
}

void StimGen_SetSyncBitAll(StimBuffer<SyncPoint>& points, uint32_t bit)
{
    for (uint64_t i = 0; i < points.Size(); ++i)
        if (!IsMarker(points[i]))
            points[i].sync |= bit;
}

// The two buffers must be different ones, since in is read while out grows.
uint32_t StimGen_PeelLastIteration(const StimBuffer<SyncPoint>& in, StimBuffer<SyncPoint>& out)
{
    return PeelLastIteration(BufferSource{in}, out);
}

uint32_t StimGen_BuildBoostWindows(const StimBuffer<SyncPoint>& in, StimBuffer<SyncPoint>& out, uint64_t pre,
                                   uint32_t* repeat)
{
    return BuildBoostWindows(BufferSource{in}, out, pre, repeat);
}

uint32_t StimGen_InsertBoostLead(const StimBuffer<SyncPoint>& in, StimBuffer<SyncPoint>& out, uint64_t pre,
                                 uint32_t* repeat)
{
    bool pulse = false, hasLead = false;
    SyncPoint lead{};
    if (uint32_t status = BoostLead(BufferSource{in}, pre, repeat, &pulse, &lead, &hasLead))
        return status;
    if (!pulse)
        return 0;
    // One reservation covers the lead and all points, which is what allows the unchecked appends
    // below.
    if (!out.Reserve(out.Size() + in.Size() + 1))
        return Status_NoMemory;
    if (hasLead)
        out.AppendUnchecked(lead);
    // Markers receive the bit too; EncodeRecords does not read a marker's sync word.
    for (uint64_t i = 0; i < in.Size(); ++i)
        out.AppendUnchecked({in[i].amplitude, in[i].sync | kBoost, in[i].duration});
    return 0;
}

// Chooses the pipeline by destination. Voltage, raw and other unlisted destinations are refused
// before anything is written. Where a pipeline changes repeat, the caller sees the new value
// through the pointer.
uint32_t StimGen_EncodeSegmentStimulus(const PointArrays& points, D destination, const AmplitudeScale& scale,
                                       uint64_t tickUs, uint64_t pre, uint32_t* repeat, StimBuffer<uint32_t>& out)
{
    switch (destination) {
    case D::channeldata_positive_current:
        // These destinations go straight from the caller's arrays to records: the pre-time is not
        // used and repeat stays as given.
        return EncodeRecords(Arrays(points, AutoSync{}), destination, scale, tickUs, *repeat, out);
    case D::channeldata_positive_current_own_sync:
    case D::channeldata_current_own_boost_gnd_sync:
    case D::channeldata_positive_current_own_boost_gnd_sync:
        // The caller's sync words pass unchanged, boost bit included, so the caller decides when
        // the boost is on.
        return EncodeRecords(Arrays(points, OwnSync{}), destination, scale, tickUs, *repeat, out);
    case D::channeldata_current_always_boost:
        return LeadThenRecords(Arrays(points, AlwaysBoost<AutoSync>{}), destination, scale, tickUs, pre, repeat, out);
    case D::channeldata_current_always_boost_own_sync:
        return LeadThenRecords(Arrays(points, AlwaysBoost<OwnSync>{}), destination, scale, tickUs, pre, repeat, out);
    case D::channeldata_current:
        // Here the boost bit depends on the distance to the next pulse, which needs the peeled
        // loops and a buffer of its own.
        return PeelThenWindows(Arrays(points, AutoSync{}), destination, scale, tickUs, pre, repeat, out);
    case D::channeldata_current_own_sync:
        return PeelThenWindows(Arrays(points, OwnSync{}), destination, scale, tickUs, pre, repeat, out);
    default:
        return kDestinationNotAvailable;
    }
}

}  // namespace vek::stimgen
