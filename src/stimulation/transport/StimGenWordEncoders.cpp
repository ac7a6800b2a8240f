// The amplitude codes, the growable output arrays, the list-word and
// block-word encoders, the classic unrolling and the loop matching.
#include <algorithm>

#include "core/Status.h"
#include "stimulation/transport/StimGenEncoders.h"
#include "stimulation/transport/StimLoops.h"

namespace vek::stimgen {

__extension__ using Int128 = __int128;

namespace {

constexpr uint32_t kMaxOpenWordLoops = 10;
constexpr uint32_t kLoopCountField = 0x0FFFFFFF;
constexpr uint32_t kLoopBackField = 0x0FFFFFFF;

// A zero duration turns a point into a loop marker: amplitude 0 opens a loop, and another
// amplitude closes it and gives its count.
bool IsMarker(const PointArrays& p, uint64_t i) { return p.duration[i] == 0; }

int64_t ToInt64(Int128 v)
{
    if (v > INT64_MAX)
        return INT64_MAX;
    if (v < INT64_MIN)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

uint16_t Low16(int64_t v) { return static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF); }

// A loop end's count as the list and block words hold it, or a refusal.
uint32_t LoopCountWord(uint32_t k, uint32_t* word)
{
    // Endless is written as an empty count field. A finite count of 0 does not arise, because
    // amplitude 0 marks a loop start.
    if (k == kEndless) {
        *word = 0x30000000;
        return 0;
    }
    // A negative count other than kEndless is a huge unsigned value here and is refused too.
    if (k > kLoopCountField)
        return kLoopCountExceeded;
    *word = 0x30000000 | k;
    return 0;
}

}  // namespace

// ---- growable output arrays ----

uint32_t StimGen_AppendWord32(StimBuffer<uint32_t>& words, uint32_t word)
{
    return words.Append(word) ? 0 : Status_NoMemory;
}

uint32_t StimGen_AppendWord16(StimBuffer<uint16_t>& words, uint16_t word)
{
    return words.Append(word) ? 0 : Status_NoMemory;
}

uint32_t StimGen_AppendUnrolledPoint(UnrolledPoints& out, int32_t amplitude, uint32_t sync, uint64_t duration)
{
    // The arrays grow together, so that a failure leaves them of one length.
    if (!out.amplitude.Ensure(1) || !out.duration.Ensure(1) || (out.withSync && !out.sync.Ensure(1)))
        return Status_NoMemory;
    out.amplitude.AppendUnchecked(amplitude);
    out.duration.AppendUnchecked(duration);
    if (out.withSync)
        out.sync.AppendUnchecked(sync);
    return 0;
}

uint32_t StimGen_AppendSidebandEntry(Sideband& out, uint32_t value, uint64_t duration)
{
    if (!out.value.Ensure(1) || !out.duration.Ensure(1))
        return Status_NoMemory;
    out.value.AppendUnchecked(value);
    out.duration.AppendUnchecked(duration);
    return 0;
}

// ---- amplitude codes ----

namespace {

// a x steps / range, in 64 bits where the product fits (|a| below 2^31 and
// steps below 2^32), else wider.
int64_t MulDiv(int64_t a, const AmplitudeScale& scale)
{
    // Both paths truncate towards zero, so the two signs stay symmetric: with 1000 steps over a
    // range of 3000, 2000 gives 666 and -2000 gives -666. The callers have ruled out a zero range.
    if (scale.steps <= UINT32_MAX && a >= INT32_MIN && a <= INT32_MAX && scale.range <= INT64_MAX)
        return a * static_cast<int64_t>(scale.steps) / static_cast<int64_t>(scale.range);
    return ToInt64(static_cast<Int128>(a) * static_cast<Int128>(scale.steps) / static_cast<Int128>(scale.range));
}

}  // namespace

int64_t StimGen_ScaleClamped(int64_t a, const AmplitudeScale& scale)
{
    if (scale.range == 0)
        return 0;
    const int64_t range = static_cast<int64_t>(std::min<uint64_t>(scale.range, INT64_MAX));
    return MulDiv(std::clamp(a, -range, range), scale);
}

// Unlike the clamped form, an amplitude beyond the range gives more than the full steps: twice the
// range gives twice the steps.
int64_t StimGen_Scale(int64_t a, const AmplitudeScale& scale)
{
    if (scale.range == 0)
        return 0;
    return MulDiv(a, scale);
}

// The width in bits includes the sign and has to lie in 1 to 16. Magnitudes saturate below the
// sign bit: with 13 bits, -5 gives 0x1005 and 5000 gives 0x0FFF.
uint16_t StimGen_EncodeSignMagnitude(int64_t v, uint32_t bits)
{
    const uint64_t sign = uint64_t{1} << (bits - 1);
    const uint64_t magnitude = std::min<uint64_t>(v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : uint64_t(v), sign - 1);
    return static_cast<uint16_t>(v < 0 ? magnitude | sign : magnitude);
}

// ---- list words ----

namespace {

uint32_t ListCode(int32_t a, PVG_DestinationEnum destination, const AmplitudeScale& scale, uint16_t* code)
{
    switch (destination) {
    case PVG_DestinationEnum::channeldata_voltage:
        *code = Low16(StimGen_ScaleClamped(a, scale));
        return 0;
    case PVG_DestinationEnum::syncoutdata:
    case PVG_DestinationEnum::rawdata:
        *code = static_cast<uint16_t>(a & 0xFFFF);
        return 0;
    default:
        return kDestinationNotAvailable;
    }
}

// One loop still being encoded. Its depth helps decide at the closing marker whether the one-word
// loop form can be used.
struct WordLoop {
    uint64_t start;    // word count at the loop start
    uint32_t current;  // loops open inside it now
    uint32_t depth;    // the most loops open inside it at one time
};

}  // namespace

// Turns each point into words holding a 16-bit code and a time in ticks, and each closed loop into
// a jump back written at its end. Words are appended to out, and those written before a refusal
// stay there. tickUs must not be zero.
uint32_t StimGen_EncodeListWords(const PointArrays& points, PVG_DestinationEnum destination,
                                 const AmplitudeScale& scale, uint64_t tickUs, StimBuffer<uint32_t>& out)
{
    constexpr uint64_t kExtensionTicks = 0x07FFFFFF;
    uint16_t probe = 0;
    // Refuses an unsupported destination even when the list is empty or holds nothing but markers.
    if (uint32_t status = ListCode(0, destination, scale, &probe))
        return status;
    WordLoop loops[kMaxOpenWordLoops];
    uint32_t open = 0;
    for (uint64_t i = 0; i < points.count; ++i) {
        const int32_t a = points.amplitude[i];
        if (!IsMarker(points, i)) {
            uint64_t n = points.duration[i] / tickUs;
            // A point shorter than one tick leaves no word, so a loop made only of such points
            // counts as empty below.
            if (n == 0)
                continue;
            uint16_t code = 0;
            if (uint32_t status = ListCode(a, destination, scale, &code))
                return status;
            // Dividing n - 1 leaves a last piece of 1 to kExtensionTicks, never 0: 0x08000000
            // ticks give one full pair and a short word for the one tick left.
            const uint64_t pairs = (n - 1) / kExtensionTicks;  // full pairs before the last piece
            if (!out.Ensure(SatAdd(SatMul(pairs, 2), 2)))
                return Status_NoMemory;
            for (uint64_t k = 0; k < pairs; ++k) {
                out.AppendUnchecked(0x0FFF0000u | code);
                out.AppendUnchecked(0x40000000u | uint32_t(kExtensionTicks));
            }
            n -= pairs * kExtensionTicks;
            // The short word stores n - 1, at most 4094, so 0xFFF in its time field is left to
            // announce an extension word. 4096 ticks become 0x0FFF0000 with the code, then
            // 0x40001000.
            if (n >= 4096) {
                out.AppendUnchecked(0x0FFF0000u | code);
                out.AppendUnchecked(0x40000000u | uint32_t(n));
            } else {
                out.AppendUnchecked(uint32_t(n - 1) << 16 | code);
            }
            continue;
        }
        if (a == 0) {
            if (open == kMaxOpenWordLoops)
                return kLoopStackOverflow;
            // The new loop deepens every loop around it. Two loops side by side leave the outer
            // depth at 1, while one nested in the other makes it 2.
            for (uint32_t k = 0; k < open; ++k) {
                ++loops[k].current;
                loops[k].depth = std::max(loops[k].depth, loops[k].current);
            }
            loops[open++] = {out.Size(), 0, 0};
            continue;
        }
        if (open == 0)
            continue;  // an end without an open loop
        const WordLoop loop = loops[--open];
        for (uint32_t k = 0; k < open; ++k)
            --loops[k].current;
        const uint64_t back = out.Size() - loop.start;
        const uint32_t k = static_cast<uint32_t>(a);
        if (back == 0)
            return kEmptyLoop;
        uint32_t countWord = 0;
        if (uint32_t status = LoopCountWord(k, &countWord))
            return status;
        // The one-word form packs a depth of 2 bits, a count of 10 bits and a distance of 16 bits.
        // Three words played 5 times with no inner loop give 0x10050003, and with one level inside
        // 0x14050003.
        if (back < 0x10000 && loop.depth < 4 && k >= 1 && k <= 1023) {
            if (uint32_t status = StimGen_AppendWord32(out, 0x10000000u | loop.depth << 26 | k << 16 | uint32_t(back)))
                return status;
            continue;
        }
        if (back > kLoopBackField)
            return kMemoryExceeded;
        if (!out.Ensure(2))
            return Status_NoMemory;
        // 2000 passes over three words exceed the 10-bit count and become 0x20000003, 0x300007D0.
        out.AppendUnchecked(0x20000000u | uint32_t(back));
        out.AppendUnchecked(countWord);
    }
    // A loop still open has no word of its own, so its body plays once.
    return 0;
}

// ---- block words ----

namespace {

uint32_t BlockCode(int32_t a, PVG_DestinationEnum destination, const AmplitudeScale& scale, uint16_t* code)
{
    switch (destination) {
    case PVG_DestinationEnum::channeldata_voltage:
    case PVG_DestinationEnum::channeldata_current: {
        // A unipolar scale raises negative amplitudes to 0 before scaling. zeroCode is added
        // afterwards, so amplitude 0 encodes as zeroCode.
        const int64_t v = StimGen_ScaleClamped(scale.unipolar ? std::max(a, 0) : a, scale);
        *code = Low16(v + scale.zeroCode);
        return 0;
    }
    // Negative amplitudes become 0, and zeroCode is not added.
    case PVG_DestinationEnum::channeldata_positive_voltage:
    case PVG_DestinationEnum::channeldata_positive_current:
        *code = Low16(StimGen_ScaleClamped(std::max(a, 0), scale));
        return 0;
    case PVG_DestinationEnum::syncoutdata:
    case PVG_DestinationEnum::rawdata:
        *code = static_cast<uint16_t>(a & 0xFFFF);
        return 0;
    default:
        return kDestinationNotAvailable;
    }
}

}  // namespace

// Splits each duration into blocks of 1000 ticks and a rest of single ticks. With a tick of 20, a
// duration of 50030 gives 2 blocks and 501 ticks, so 0x04010000 and 0x01F40000, each with the
// code; the last 10 are lost. Loops work as in the list words but use the two-word form
// throughout. tickUs must not be zero.
uint32_t StimGen_EncodeBlockWords(const PointArrays& points, PVG_DestinationEnum destination,
                                  const AmplitudeScale& scale, uint64_t tickUs, StimBuffer<uint32_t>& out)
{
    uint16_t probe = 0;
    if (uint32_t status = BlockCode(0, destination, scale, &probe))
        return status;
    const uint64_t blockUs = SatMul(tickUs, 1000);
    uint64_t loops[kMaxOpenWordLoops];
    uint32_t open = 0;
    for (uint64_t i = 0; i < points.count; ++i) {
        const int32_t a = points.amplitude[i];
        if (!IsMarker(points, i)) {
            const uint64_t d = points.duration[i];
            uint64_t blocks = d / blockUs;
            const uint64_t rest = (d % blockUs) / tickUs;
            if (blocks == 0 && rest == 0)
                continue;
            uint16_t code = 0;
            if (uint32_t status = BlockCode(a, destination, scale, &code))
                return status;
            if (!out.Ensure(SatAdd(blocks / 1023 + 1, 1)))
                return Status_NoMemory;
            // A word holds up to 1023 blocks, stored less one: 2000 blocks split into 1023 and
            // 977.
            while (blocks > 0) {
                const uint64_t b = std::min<uint64_t>(blocks, 1023);
                out.AppendUnchecked(0x04000000u | uint32_t(b - 1) << 16 | code);
                blocks -= b;
            }
            if (rest > 0)
                out.AppendUnchecked(uint32_t(rest - 1) << 16 | code);
            continue;
        }
        if (a == 0) {
            if (open == kMaxOpenWordLoops)
                return kLoopStackOverflow;
            loops[open++] = out.Size();
            continue;
        }
        if (open == 0)
            continue;
        const uint64_t len = out.Size() - loops[--open];
        if (len < 1)
            return kEmptyLoop;
        uint32_t countWord = 0;
        if (uint32_t status = LoopCountWord(static_cast<uint32_t>(a), &countWord))
            return status;
        if (len > kLoopBackField)
            return kMemoryExceeded;
        if (!out.Ensure(2))
            return Status_NoMemory;
        out.AppendUnchecked(0x20000000u | uint32_t(len));
        out.AppendUnchecked(countWord);
    }
    return 0;
}

// ---- classic words ----

namespace {

// Each unit is 1000 times the one below, so a time splits into counts that fit the 10-bit field of
// a time word.
constexpr uint64_t kSampleUs = 20;
constexpr uint64_t kWholeLongUnits = 20480000000000ull;  // 1024 x 20,000 s
constexpr uint64_t kUnit3 = 20000000000ull;
constexpr uint64_t kUnit2 = 20000000ull;
constexpr uint64_t kUnit1 = 20000ull;

// Has to follow the same steps as StimGen_EncodeClassicPoint, which appends unchecked within this
// room, and feeds the total that StimGen_UnrollClassic reserves.
uint64_t ClassicWordsOf(uint64_t d)
{
    if (d <= kSampleUs)
        return 1;
    uint64_t r = d - kSampleUs;
    uint64_t words = 1 + r / kWholeLongUnits;
    r %= kWholeLongUnits;
    words += (r / kUnit3) != 0;
    r %= kUnit3;
    words += (r / kUnit2) != 0;
    r %= kUnit2;
    words += (r / kUnit1) != 0;
    r %= kUnit1;
    words += (r / kSampleUs) != 0;
    return words;
}

}  // namespace

uint32_t StimGen_EncodeClassicAmplitude(int32_t a, PVG_DestinationEnum destination, const AmplitudeScale& scale,
                                        uint16_t* word)
{
    switch (destination) {
    case PVG_DestinationEnum::channeldata_voltage:
    case PVG_DestinationEnum::channeldata_current:
        *word = StimGen_EncodeSignMagnitude(StimGen_ScaleClamped(a, scale), scale.bits);
        return 0;
    case PVG_DestinationEnum::syncoutdata:
    case PVG_DestinationEnum::rawdata:
        // Bit 15 makes a time word of it.
        if ((a & 0xFFFF) >= 0x8000)
            return Status_InvalidParameter;
        *word = static_cast<uint16_t>(a & 0xFFFF);
        return 0;
    default:
        return kDestinationNotAvailable;
    }
}

// The amplitude word itself covers the first 20 us, and time words add the rest, largest unit
// first. 45060 us leaves 45040, written as 0x8402 for 2 x 20000 and 0x80FC for 252 x 20. A
// remainder below 20 us is dropped.
uint32_t StimGen_EncodeClassicPoint(uint16_t amplitudeWord, uint64_t d, StimBuffer<uint16_t>& out)
{
    if (!out.Ensure(ClassicWordsOf(d)))
        return Status_NoMemory;
    out.AppendUnchecked(amplitudeWord);
    if (d <= kSampleUs)
        return 0;
    uint64_t r = d - kSampleUs;
    // A count field of 0 stands for 1024 of the largest unit.
    for (uint64_t k = r / kWholeLongUnits; k > 0; --k)
        out.AppendUnchecked(0x8C00);
    r %= kWholeLongUnits;
    if (const uint64_t n = r / kUnit3)
        out.AppendUnchecked(static_cast<uint16_t>(0x8C00 | n));
    r %= kUnit3;
    if (const uint64_t n = r / kUnit2)
        out.AppendUnchecked(static_cast<uint16_t>(0x8800 | n));
    r %= kUnit2;
    if (const uint64_t n = r / kUnit1)
        out.AppendUnchecked(static_cast<uint16_t>(0x8400 | n));
    r %= kUnit1;
    if (const uint64_t n = r / kSampleUs)
        out.AppendUnchecked(static_cast<uint16_t>(0x8000 | n));
    return 0;
}

namespace {

struct UnrollSizes {
    uint64_t points;
    uint64_t words;
};

// The sizes of the unrolled outputs and the loop spans, in one pass.
uint32_t MeasureUnrolled(const PointArrays& p, bool wantWords, StimBuffer<LoopSpan>& spans, UnrollSizes* total)
{
    // One running sum per open loop, on top of the sum for the whole list, so sums holds one more
    // entry than open.
    SmallBuffer<UnrollSizes> sums;
    SmallBuffer<uint64_t> open;
    if (!sums.Append({0, 0}))
        return Status_NoMemory;
    for (uint64_t i = 0; i < p.count; ++i) {
        if (p.duration[i] != 0) {
            UnrollSizes& top = sums.Back();
            // Saturating sums keep nested loops with large counts from wrapping to a size that
            // would seem to fit.
            top.points = SatAdd(top.points, 1);
            if (wantWords)
                top.words = SatAdd(top.words, ClassicWordsOf(p.duration[i]));
            continue;
        }
        if (p.amplitude[i] == 0) {
            // The span is added at the start marker, so its index is the order of the starts. Its
            // end stays p.count unless a closing marker is found.
            if (!open.Append(spans.Size()) || !spans.Append({p.count, 0}) || !sums.Append({0, 0}))
                return Status_NoMemory;
            continue;
        }
        if (open.Empty())
            continue;  // an end without an open loop
        LoopSpan& span = spans[open.Back()];
        open.Truncate(open.Size() - 1);
        span.end = i;
        // The first loop start after this end will get this index, so a walk that leaves or skips
        // the loop can go on from there.
        span.nextOrdinal = spans.Size();
        const UnrollSizes body = sums.Back();
        sums.Truncate(sums.Size() - 1);
        const uint64_t passes = static_cast<uint64_t>(UnrollPasses(p.amplitude[i]));
        UnrollSizes& top = sums.Back();
        // A body of 3 points played 4 times adds 12 to the sum around it.
        top.points = SatAdd(top.points, SatMul(body.points, passes));
        top.words = SatAdd(top.words, SatMul(body.words, passes));
    }
    // Loops still open play once.
    while (!open.Empty()) {
        spans[open.Back()].nextOrdinal = spans.Size();
        open.Truncate(open.Size() - 1);
        const UnrollSizes body = sums.Back();
        sums.Truncate(sums.Size() - 1);
        sums.Back().points = SatAdd(sums.Back().points, body.points);
        sums.Back().words = SatAdd(sums.Back().words, body.words);
    }
    *total = sums[0];
    return 0;
}

struct UnrollFrame {
    uint64_t bodyStart;
    uint64_t bodyOrdinal;
    uint64_t end;
    uint64_t nextOrdinal;
    uint64_t remaining;
};

}  // namespace

// Replaces loops by repeated points. A first pass measures the result, room is reserved for it,
// and then the points are replayed with a stack of open loops. Either output may be null. The
// arrays of unrolled should be empty on entry, as their room is reserved without counting earlier
// content, while words may already hold some.
uint32_t StimGen_UnrollClassic(const PointArrays& p, UnrolledPoints* unrolled, StimBuffer<uint16_t>* words,
                               PVG_DestinationEnum destination, const AmplitudeScale& scale)
{
    SmallBuffer<LoopSpan> spans;
    UnrollSizes total{};
    if (uint32_t status = MeasureUnrolled(p, words != nullptr, spans, &total))
        return status;
    if (unrolled) {
        if (total.points > unrolled->amplitude.Limit() || !unrolled->amplitude.Reserve(total.points) ||
            !unrolled->duration.Reserve(total.points) || (unrolled->withSync && !unrolled->sync.Reserve(total.points)))
            return Status_NoMemory;
    }
    if (words) {
        // Every amplitude word is checked before anything is written.
        for (uint64_t i = 0; i < p.count; ++i) {
            // This also refuses a bad amplitude inside a loop that is played zero times.
            uint16_t w = 0;
            if (p.duration[i] != 0)
                if (uint32_t status = StimGen_EncodeClassicAmplitude(p.amplitude[i], destination, scale, &w))
                    return status;
        }
        if (total.words > words->Limit() || !words->Reserve(words->Size() + total.words))
            return Status_NoMemory;
    }
    SmallBuffer<UnrollFrame> frames;
    uint64_t i = 0, ordinal = 0;
    for (;;) {
        // Comes before the end-of-input test, so that a loop left open, whose end is p.count, is
        // popped as well.
        if (!frames.Empty() && i == frames.Back().end) {
            UnrollFrame& top = frames.Back();
            // The count includes the pass just finished. A further pass rewinds the points and the
            // ordinal together; otherwise inner loops would pick up the wrong spans.
            if (--top.remaining > 0) {
                i = top.bodyStart;
                ordinal = top.bodyOrdinal;
                continue;
            }
            i = top.end == p.count ? p.count : top.end + 1;
            ordinal = top.nextOrdinal;
            frames.Truncate(frames.Size() - 1);
            continue;
        }
        if (i >= p.count)
            break;
        const uint64_t d = p.duration[i];
        const int32_t a = p.amplitude[i];
        if (d != 0) {
            if (unrolled) {
                unrolled->amplitude.AppendUnchecked(a);
                unrolled->duration.AppendUnchecked(d);
                if (unrolled->withSync)
                    unrolled->sync.AppendUnchecked(p.sync ? p.sync[i] : 0);
            }
            if (words) {
                uint16_t w = 0;
                // The status can be ignored, because the same conversion succeeded in the check
                // above.
                StimGen_EncodeClassicAmplitude(a, destination, scale, &w);
                StimGen_EncodeClassicPoint(w, d, *words);
            }
            ++i;
            continue;
        }
        if (a != 0) {
            ++i;  // an end without an open loop
            continue;
        }
        const LoopSpan span = spans[ordinal];
        const uint64_t passes = span.end < p.count ? static_cast<uint64_t>(UnrollPasses(p.amplitude[span.end])) : 1;
        // A frame with 0 passes would wrap at its first decrement, so the body and its inner loops
        // are skipped here instead.
        if (passes == 0) {
            i = span.end + 1;
            ordinal = span.nextOrdinal;
            continue;
        }
        if (!frames.Append({i + 1, ordinal + 1, span.end, span.nextOrdinal, passes}))
            return Status_NoMemory;
        ++i;
        ++ordinal;
    }
    return 0;
}

}  // namespace vek::stimgen
