/*
 * Turns a pulse pattern, given as parallel arrays of amplitude and duration, into 32-bit device
 * words, and reads and sets per-channel stimulator settings. A point with a duration is data; with
 * duration 0, amplitude 0 opens a loop and any other amplitude closes one and is its repeat count.
 * PrepareChannelData derives the tick from the device's sample rate, expands the loops if asked,
 * then encodes; SendChannelData sends such words to a channel. Buffers handed out belong to the
 * caller until FreeChannelData. Commands check the channel number and report through Record.
 */
#include "stimulation/DigOutStimulatorFunction.h"

#include <limits>
#include <vector>

#include "acquisition/mea/InterfaceBoardCommands.h"
#include "core/Status.h"
#include "stimulation/transport/StimBuffer.h"
#include "stimulation/transport/StimGenCommands.h"

using vek::stimgen::StimBuffer;

namespace {

constexpr uint32_t kLoopStackOverflow = 0xA0230002;
constexpr uint32_t kLoopStackUnderrun = 0xA0230003;
constexpr uint32_t kLoopCountExceeded = 0xA0230004;
constexpr uint32_t kMemoryExceeded = 0xA0230006;
constexpr uint32_t kInvalidData = 0xA0230007;
constexpr uint32_t kNoResolution = 0xA0230009;
constexpr uint32_t kLoopWord = 0x80000000;
constexpr uint32_t kMaxWordTicks = 0xFFFFFF;  // ticks - 1 of one data word
constexpr uint64_t kMaxPointTicks = uint64_t(1) << 32;
constexpr uint32_t kMaxLoopCount = 65535;
constexpr uint64_t kMaxUnrolled = uint64_t(std::numeric_limits<int32_t>::max());
constexpr uint32_t kMicrosPerSecond = 1000000;

// Bit 0 holds the level and the bits above it ticks - 1, so 5 ticks at level 1 give 4 << 1 | 1 =
// 9. Only the amplitude's lowest bit counts: 2 gives level 0, 3 gives level 1. With ticks - 1 at
// most 0xFFFFFF the word stays clear of the loop flag in bit 31.
uint32_t DataWord(uint32_t ticksMinusOne, int32_t amplitude) { return ticksMinusOne << 1 | (uint32_t(amplitude) & 1); }

// ---- unrolling ----

class Unroller {
public:
    // Keeps the caller's arrays by pointer, so they must outlive this object. Size must run before
    // Emit: it gives the length to reserve and checks the nesting depth, which Emit does not. Both
    // walk the points by the same rules and must be changed together.
    Unroller(const int32_t* amplitude, const uint64_t* duration, uint64_t tickUs)
        : m_amplitude(amplitude), m_duration(duration), m_tick(tickUs)
    {
    }

    // The unrolled size of points [begin, end), saturating above the limit;
    // false for loops nested more than the encoder takes.
    bool Size(uint32_t begin, uint32_t end, uint32_t depth, uint64_t& size) const
    {
        size = 0;
        if (depth > CDigOutStimulatorFunction::kMaxOpenLoops)
            return false;
        for (uint32_t i = begin; i < end;) {
            if (m_duration[i] != 0) {
                size = Add(size, 1);
                ++i;
                continue;
            }
            if (m_amplitude[i] != 0) {  // an end without a pending loop
                ++i;
                continue;
            }
            uint32_t close = 0;
            const bool closed = FindEnd(i, end, close);
            uint64_t body = 0;
            // The body is measured once and multiplied by the count. Start, two data points and
            // end 3 give a body of 2 and a size of 6; without the end the size is 1 + 2 = 3.
            if (!Size(i + 1, closed ? close : end, depth + 1, body))
                return false;
            if (closed) {
                const int32_t n = m_amplitude[close];
                size = Add(size, n < 1 ? 0 : Mul(body, uint64_t(n)));
                i = close + 1;
            } else {
                size = Add(size, Add(body, 1));  // the open start word's off tick, then the body once
                i = end;
            }
        }
        return true;
    }

    // Writes the expansion that Size measured, with data durations as given, not rounded to ticks.
    // False means an append failed; entries written before it remain.
    bool Emit(uint32_t begin, uint32_t end, StimBuffer<uint32_t>& amplitudes, StimBuffer<uint64_t>& durations) const
    {
        for (uint32_t i = begin; i < end;) {
            if (m_duration[i] != 0) {
                if (!Append(amplitudes, durations, uint32_t(m_amplitude[i]), m_duration[i]))
                    return false;
                ++i;
                continue;
            }
            if (m_amplitude[i] != 0) {
                ++i;
                continue;
            }
            uint32_t close = 0;
            if (FindEnd(i, end, close)) {
                for (int32_t k = 0; k < m_amplitude[close]; ++k)
                    if (!Emit(i + 1, close, amplitudes, durations))
                        return false;
                i = close + 1;
            } else {
                // A start without an end stays a 0 word in the encoded pattern, which reads as one
                // tick at level 0, so the expansion gets the same entry.
                if (!Append(amplitudes, durations, 0, m_tick) || !Emit(i + 1, end, amplitudes, durations))
                    return false;
                i = end;
            }
        }
        return true;
    }

private:
    // One past the limit stands for too large. Operands never exceed that value, so the 64-bit sum
    // cannot wrap; Mul divides first for the same reason.
    static uint64_t Add(uint64_t a, uint64_t b) { return a + b > kMaxUnrolled ? kMaxUnrolled + 1 : a + b; }
    static uint64_t Mul(uint64_t a, uint64_t b) { return b != 0 && a > (kMaxUnrolled + 1) / b ? kMaxUnrolled + 1 : a * b; }

    static bool Append(StimBuffer<uint32_t>& amplitudes, StimBuffer<uint64_t>& durations, uint32_t a, uint64_t d)
    {
        return amplitudes.Append(a) && durations.Append(d);
    }

    // The end that closes the loop starting at `start`, before `end`.
    bool FindEnd(uint32_t start, uint32_t end, uint32_t& close) const
    {
        // Counts inner loops so that their ends are passed over. For start, start, end 2, end 3,
        // the search from the first start rises to 1, falls to 0 at end 2 and closes at end 3.
        uint32_t nesting = 0;
        for (uint32_t j = start + 1; j < end; ++j) {
            if (m_duration[j] != 0)
                continue;
            if (m_amplitude[j] == 0) {
                ++nesting;
            } else if (nesting == 0) {
                close = j;
                return true;
            } else {
                --nesting;
            }
        }
        return false;
    }

    const int32_t* m_amplitude;
    const uint64_t* m_duration;
    uint64_t m_tick;
};

}  // namespace

// ---- encoding ----

uint32_t CDigOutStimulatorFunction::TickOfRate(uint32_t rate, bool queryOk)
{
    // A failed query or a rate of 0 falls back to the default tick. The division truncates, so
    // 50000 gives 20 and 30000 gives 33. Above 1000000 the tick would be under 1 µs, and the 0
    // returned makes EncodePattern answer kNoResolution.
    if (!queryOk || rate == 0)
        return kDefaultTickUs;
    return rate > kMicrosPerSecond ? 0 : kMicrosPerSecond / rate;
}

uint32_t CDigOutStimulatorFunction::EncodePattern(const int32_t* amplitude, const uint64_t* duration, uint32_t count,
                                                  uint64_t tickUs, uint32_t** words, uint32_t* byteLength)
{
    if (!words || !byteLength)
        return vek::Status_InvalidParameter;
    *words = nullptr;
    *byteLength = 0;
    if (count > 0 && (!amplitude || !duration))
        return vek::Status_InvalidParameter;
    if (tickUs == 0)
        return kNoResolution;
    StimBuffer<uint32_t> out;
    std::vector<uint64_t> open;  // indexes of the open loops' start words
    // Not the number of words: a data or start word adds 1, an end word 2. The total is held
    // against kMaxCounts after the loop.
    uint32_t counter = 0;
    uint32_t status = 0;
    // A failed append also sets status, so the code below may break or continue and the loop
    // condition still ends the run.
    const auto push = [&](uint32_t w) {
        if (!out.Append(w)) {
            status = vek::Status_NoMemory;
            return false;
        }
        return true;
    };
    for (uint32_t i = 0; i < count && status == 0; ++i) {
        if (duration[i] != 0) {
            // Whole ticks only: with a tick of 20, a duration of 130 gives 6 and the rest is
            // dropped, while 19 gives 0 and is refused.
            const uint64_t q = duration[i] / tickUs;
            if (q == 0) {
                status = kInvalidData;
                break;
            }
            if (q > kMaxPointTicks) {
                status = kLoopCountExceeded;
                break;
            }
            const uint32_t m = uint32_t(q - 1);
            if (m <= kMaxWordTicks) {
                if (push(DataWord(m, amplitude[i])))
                    ++counter;
                continue;
            }
            // A point too long for one word becomes h full words of 2^24 ticks and a last word of
            // low + 1 ticks. For q = 50331653, h is 3 and low is 4: 3 × 16777216 + 5.
            const uint32_t h = m >> 24, low = m & kMaxWordTicks;
            uint64_t start = 0;
            // From two full words on, a loop around one word replaces the repeats. It needs a
            // nesting level like the caller's own loops, so such a point is refused when
            // kMaxOpenLoops are already open.
            if (h >= 2) {
                if (open.size() >= kMaxOpenLoops) {
                    status = kLoopStackOverflow;
                    break;
                }
                start = out.Size();
                if (!push(0))
                    break;
                ++counter;
            }
            if (!push(DataWord(kMaxWordTicks, amplitude[i])))
                break;
            ++counter;
            if (h >= 2) {
                // The placeholder pushed above gets the repeat count less one: h = 3 gives
                // 0x80000002. The bare flag word then marks the loop's end.
                out[start] = kLoopWord | (h - 1);
                if (!push(kLoopWord))
                    break;
                counter += 2;
            }
            if (push(DataWord(low, amplitude[i])))
                ++counter;
            continue;
        }
        if (amplitude[i] == 0) {  // loop start
            if (open.size() >= kMaxOpenLoops) {
                status = kLoopStackOverflow;
                break;
            }
            open.push_back(out.Size());
            // A placeholder until the loop's end supplies the count. If no end follows, the 0
            // remains and reads as data, one tick at level 0; a loop left open is not an error.
            if (push(0))
                ++counter;
            continue;
        }
        if (open.empty()) {
            status = kLoopStackUnderrun;
            break;
        }
        const uint64_t start = open.back();
        open.pop_back();
        const int32_t n = amplitude[i];
        // A count of 0 cannot arrive here, since amplitude 0 opens a loop. Counts from 2 to 65535
        // are accepted, 5 turning the start word into 0x80000004; a count of 1 is refused below.
        if (n < 0 || uint32_t(n) > kMaxLoopCount) {
            status = kLoopCountExceeded;
            break;
        }
        const uint32_t c = uint32_t(n) & 0xFFFF;
        if (c == 1) {
            status = kInvalidData;
            break;
        }
        out[start] = kLoopWord | (c - 1);
        if (push(kLoopWord))
            counter += 2;
    }
    // Words encoded before a failure are still handed out with their length, so the caller may
    // have a buffer to free after an error too.
    if (status == 0 && counter >= kMaxCounts)
        status = kMemoryExceeded;
    *byteLength = uint32_t(out.Size() * 4);
    *words = out.Release();
    return status;
}

uint32_t CDigOutStimulatorFunction::UnrollPattern(const int32_t* amplitude, const uint64_t* duration, uint32_t count,
                                                  uint64_t tickUs, uint32_t** unrolledAmplitude,
                                                  uint64_t** unrolledDuration, uint32_t* unrolledLength)
{
    if (!unrolledAmplitude || !unrolledDuration || !unrolledLength)
        return vek::Status_InvalidParameter;
    *unrolledAmplitude = nullptr;
    *unrolledDuration = nullptr;
    *unrolledLength = 0;
    if (count > 0 && (!amplitude || !duration))
        return vek::Status_InvalidParameter;
    const Unroller unroller(amplitude, duration, tickUs);
    uint64_t size = 0;
    if (!unroller.Size(0, count, 0, size))
        return kLoopStackOverflow;
    // Size saturates at one above the limit, so this catches any larger total.
    if (size > kMaxUnrolled)
        return vek::Status_NoMemory;
    StimBuffer<uint32_t> amplitudes;
    StimBuffer<uint64_t> durations;
    if (size > 0 && (!amplitudes.Reserve(size) || !durations.Reserve(size)))
        return vek::Status_NoMemory;
    const bool ok = unroller.Emit(0, count, amplitudes, durations);
    *unrolledLength = uint32_t(amplitudes.Size());
    *unrolledAmplitude = amplitudes.Release();
    *unrolledDuration = durations.Release();
    return ok ? 0 : vek::Status_NoMemory;
}

void CDigOutStimulatorFunction::FreeChannelData(uint32_t** words, uint32_t** unrolledAmplitude,
                                                uint64_t** unrolledDuration)
{
    // Each argument may be null on its own. Clearing the caller's pointer keeps a second call from
    // passing on an address already freed.
    for (void** p : {reinterpret_cast<void**>(words), reinterpret_cast<void**>(unrolledAmplitude),
                     reinterpret_cast<void**>(unrolledDuration)}) {
        if (p) {
            vek::stimgen::StimGen_FreeBuffer(*p);
            *p = nullptr;
        }
    }
}

void CDigOutStimulatorFunction::PrepareChannelData(const int32_t* amplitude, const uint64_t* duration, uint32_t count,
                                                   uint32_t** words, uint32_t* byteLength, uint32_t** unrolledAmplitude,
                                                   uint64_t** unrolledDuration, uint32_t* unrolledLength)
{
    if (words)
        *words = nullptr;
    if (byteLength)
        *byteLength = 0;
    // The expansion is made only if all three of its outputs are given; words and byteLength are
    // required, because EncodePattern refuses a null for either.
    const bool unrolled = unrolledAmplitude && unrolledDuration && unrolledLength;
    if (unrolledAmplitude)
        *unrolledAmplitude = nullptr;
    if (unrolledDuration)
        *unrolledDuration = nullptr;
    if (unrolledLength)
        *unrolledLength = 0;
    uint32_t rate = 0;
    const bool queryOk = InterfaceBoard_GetDacqSamplerate(GetDeviceHandle(), &rate) == 0;
    const uint32_t tick = TickOfRate(rate, queryOk);
    uint32_t status = 0;
    if (unrolled)
        status = UnrollPattern(amplitude, duration, count, tick, unrolledAmplitude, unrolledDuration, unrolledLength);
    // A stray loop end is skipped by the expansion but refused by the encoder, so this step can
    // fail with the expanded arrays already filled. They are still the caller's to free, even when
    // Record throws.
    if (status == 0)
        status = EncodePattern(amplitude, duration, count, tick, words, byteLength);
    Record(status);
}

// ---- commands ----

bool CDigOutStimulatorFunction::Record(uint32_t status)
{
    SetStatusAndThrow(status);
    // Reached with a non-zero status only if SetStatusAndThrow did not throw; the result then
    // tells callers to stop.
    return status == 0;
}

bool CDigOutStimulatorFunction::Channel(uint32_t channel)
{
    // The number travels as 16 bits; without this test 0x10001 would address channel 1. It is not
    // compared with the device's channel count.
    if (channel <= 0xFFFF)
        return true;
    Record(vek::Status_ParameterOutOfRange);
    return false;
}

uint32_t CDigOutStimulatorFunction::GetOf(uint16_t command, uint32_t channel)
{
    uint32_t value = 0;
    if (!Channel(channel))
        return 0;
    return Record(StimGen_GetU32(GetDeviceHandle(), command, uint16_t(channel), &value)) ? value : 0;
}

void CDigOutStimulatorFunction::SetOf(uint16_t command, uint32_t channel, uint32_t value)
{
    if (Channel(channel))
        Record(StimGen_SetU32(GetDeviceHandle(), command, uint16_t(channel), value));
}

void CDigOutStimulatorFunction::ClearChannel(uint32_t channel)
{
    if (Channel(channel))
        Record(StimGen_Send(GetDeviceHandle(), kClearChannel, uint16_t(channel)));
}

void CDigOutStimulatorFunction::SendChannelData(uint32_t channel, const uint32_t* words, uint32_t byteLength)
{
    // The argument checks come before the clear command, so a refused call sends nothing to the
    // device.
    if (!Channel(channel))
        return;
    if (byteLength % 4 != 0) {
        Record(vek::Status_ParameterOutOfRange);
        return;
    }
    if (!words && byteLength) {
        Record(vek::Status_InvalidParameter);
        return;
    }
    // Data follows only if the clear succeeded. If the data request then fails, the clear has
    // already been carried out.
    if (!Record(StimGen_Send(GetDeviceHandle(), kClearChannel, uint16_t(channel))))
        return;
    Record(StimGen_SetRecord(GetDeviceHandle(), kChannelData, uint16_t(channel), words, byteLength));
}

uint32_t CDigOutStimulatorFunction::GetNumberOfChannels() { return GetOf(kNumberOfChannels, 0); }
bool CDigOutStimulatorFunction::GetGlobalRepeat(uint32_t channel) { return GetOf(kGlobalRepeat, channel) != 0; }
void CDigOutStimulatorFunction::SetGlobalRepeat(uint32_t channel, bool repeat) { SetOf(kGlobalRepeat, channel, repeat ? 1 : 0); }

DigitalStimulatorTriggerSlopeEnum CDigOutStimulatorFunction::GetStartTriggerSlope(uint32_t channel)
{
    // The device's number is cast without a range check, and a failure that does not throw gives
    // the enum value 0.
    return DigitalStimulatorTriggerSlopeEnum(GetOf(kStartTriggerSlope, channel));
}

void CDigOutStimulatorFunction::SetStartTriggerSlope(uint32_t channel, DigitalStimulatorTriggerSlopeEnum slope)
{
    SetOf(kStartTriggerSlope, channel, uint32_t(slope));
}

DigitalStimulatorTriggerSlopeEnum CDigOutStimulatorFunction::GetStopTriggerSlope(uint32_t channel)
{
    return DigitalStimulatorTriggerSlopeEnum(GetOf(kStopTriggerSlope, channel));
}

void CDigOutStimulatorFunction::SetStopTriggerSlope(uint32_t channel, DigitalStimulatorTriggerSlopeEnum slope)
{
    SetOf(kStopTriggerSlope, channel, uint32_t(slope));
}
