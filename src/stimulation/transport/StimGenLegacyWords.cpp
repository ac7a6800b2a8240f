/*
 * Rebuilds stimulus points from 16-bit words as two parallel vectors, amplitudes and durations.
 * StimGen_DecodeLegacyWords checks its arguments, reads the DAC resolution and, for the two
 * sign-magnitude destinations, a range record, then walks the words once. Amplitude words pass
 * through StimGen_DecodeSignMagnitude and time words through StimGen_DecodeTimeWord. Both vectors
 * are cleared before the destination is checked, and memory for both is reserved before the first
 * point is added, so a failure after the clearing leaves them empty.
 */
#include "stimulation/transport/StimGenLegacyWords.h"

#include <new>

#include "core/Status.h"
#include "stimulation/transport/StimGenCommands.h"
#include "stimulation/transport/StimGenEncoders.h"
#include "stimulation/transport/StimLoops.h"

namespace {

__extension__ using Int128 = __int128;

constexpr uint64_t kSampleUs = 20;
constexpr uint64_t kUnits[4] = {20, 20000, 20000000, 20000000000ull};

bool IsTimeWord(uint16_t word) { return (word & 0x8000) != 0; }

}  // namespace

uint64_t StimGen_DecodeTimeWord(uint16_t word)
{
    if (!IsTimeWord(word))
        return 0;
    const uint64_t n = word & 0x3FF;
    const uint32_t unit = (word >> 10) & 3;
    if (n == 0)
        return unit == 3 ? 1024 * kUnits[3] : 0;
    return n * kUnits[unit];
}

int32_t StimGen_DecodeSignMagnitude(uint16_t word, uint32_t bits, uint64_t range, uint64_t steps)
{
    // With bits 15 the sign bit is 0x4000: word 0x4064 has magnitude 100, and range 1000 with
    // steps 100 makes it -1000.
    const uint32_t sign = 1u << (bits - 1);
    const int64_t magnitude = word & (sign - 1);
    // The product of a 16-bit magnitude and a 64-bit range can exceed 64 bits, hence the wider
    // type; the result is then clamped to 32 bits.
    Int128 v = static_cast<Int128>(magnitude) * static_cast<Int128>(range) / static_cast<Int128>(steps);
    if (word & sign)
        v = -v;
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint32_t StimGen_DecodeLegacyWords(vekusb_hal_device_t* device, uint32_t channel, const uint16_t* words,
                                   const uint64_t* durations, uint32_t count, PVG_DestinationEnum destination,
                                   std::vector<int32_t>* amplitudes, std::vector<uint64_t>* pointDurations)
{
    using D = PVG_DestinationEnum;
    if (!amplitudes || !pointDurations || (count > 0 && !words))
        return vek::Status_InvalidParameter;
    amplitudes->clear();
    pointDurations->clear();
    const bool signMagnitude = destination == D::channeldata_voltage || destination == D::channeldata_current;
    if (!signMagnitude && destination != D::syncoutdata && destination != D::rawdata)
        return vek::stimgen::kDestinationNotAvailable;
    if (channel > 0xFFFF)
        return vek::Status_ParameterOutOfRange;
    uint32_t bits = 15;
    if (StimGen_GetDACResolution(device, &bits) != 0)
        bits = 15;
    vek::stimgen::Range range;
    range.steps = 1;
    if (signMagnitude) {
        const uint32_t status = destination == D::channeldata_voltage
                                    ? StimGen_GetVoltageRangeRecord(device, channel, &range)
                                    : StimGen_GetCurrentRangeRecord(device, channel, &range);
        if (status != 0 || range.steps == 0)
            return vek::stimgen::kNoResolution;
        // Raw destinations do not use bits, so only this path checks it; 0 would make the sign
        // shift in StimGen_DecodeSignMagnitude invalid.
        if (bits == 0 || bits > 16)
            return vek::Status_ParameterOutOfRange;
    }
    try {
        amplitudes->reserve(count);
        pointDurations->reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t w = words[i];
            // Words 0x0005, 0x8002 give one point of amplitude 5 lasting 20 + 40 = 60 us.
            if (!durations && IsTimeWord(w)) {
                if (!pointDurations->empty())
                    pointDurations->back() = vek::stimgen::SatAdd(pointDurations->back(), StimGen_DecodeTimeWord(w));
                continue;
            }
            amplitudes->push_back(signMagnitude ? StimGen_DecodeSignMagnitude(w, bits, range.range, range.steps)
                                                : static_cast<int32_t>(w));
            pointDurations->push_back(durations ? durations[i] : kSampleUs);
        }
    } catch (const std::bad_alloc&) {
        return vek::Status_NoMemory;
    }
    return 0;
}
