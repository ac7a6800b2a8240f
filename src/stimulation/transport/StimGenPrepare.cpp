// StimGen_PrepareData: the device parameters, the family's encoder, the
// outputs handed to the caller.
#include "core/Status.h"
#include "stimulation/transport/StimGenCommands.h"
#include "stimulation/transport/StimGenEncoders.h"
#include "stimulation/transport/StimGenEncodings.h"
#include "stimulation/transport/StimGenIdentity.h"

using namespace vek::stimgen;
using D = PVG_DestinationEnum;

namespace {

// Stands in when the DAC resolution cannot be read, so that this failure alone does not stop the
// preparation.
constexpr uint32_t kDefaultDacBits = 15;
constexpr uint32_t kMinTickNs = 1000;

bool IsVoltage(D d) { return d == D::channeldata_voltage || d == D::channeldata_positive_voltage; }
bool IsRaw(D d) { return d == D::syncoutdata || d == D::rawdata; }
bool IsKnown(D d) { return static_cast<int32_t>(d) >= 0 && static_cast<int32_t>(d) <= 11; }

// The tick in us, refusing resolutions below 1000 ns.
uint32_t ReadTickUs(vekusb_hal_device_t* device, uint64_t* tickUs)
{
    // Whole microseconds only: 1500 ns becomes 1. Refusing less than 1000 ns keeps the tick from
    // becoming 0, which the segment encoder would divide by.
    uint32_t ns = 0;
    if (uint32_t status = StimGen_GetTimeResolutionInNanoSeconds(device, &ns))
        return status;
    if (ns < kMinTickNs)
        return kNoOutputRate;
    *tickUs = ns / 1000;
    return 0;
}

// Ownership of the arrays passes to the caller. The amplitude count, read before the storage is
// released, stands for all the arrays; without sync words the caller's sync pointer is left as it
// was.
void HandOutUnrolled(UnrolledPoints& u, int32_t** amplitude, uint32_t** sync, uint64_t** duration, int32_t* count)
{
    *count = static_cast<int32_t>(u.amplitude.Size());
    *amplitude = u.amplitude.Release();
    *duration = u.duration.Release();
    if (u.withSync)
        *sync = u.sync.Release();
}

// The length is in records for segment data and in bytes otherwise, while dataBytes is in bytes
// for both. A segment stream ends with one extra repeat word, which the division drops: one short
// point gives 9 words, so length 2 and dataBytes 36.
template <class T>
void HandOutData(StimBuffer<T>& words, bool records, uint8_t** data, int32_t* length, uint64_t* dataBytes)
{
    const uint64_t bytes = words.Size() * sizeof(T);
    *length = static_cast<int32_t>(records ? words.Size() / 4 : bytes);
    if (dataBytes)
        *dataBytes = bytes;
    *data = reinterpret_cast<uint8_t*>(words.Release());
}

}  // namespace

// Works in stages: outputs cleared, input checked, unrolled points made, device parameters read,
// device data encoded. The clearing comes before the first check, so an early return leaves the
// caller with nulls and zeros. A null device ends the call after the unrolled points, which need
// no device.
uint32_t StimGen_PrepareData(vekusb_hal_device_t* device, int32_t channel, const int32_t* amplitude,
                             const uint32_t* sync, const uint64_t* duration, int32_t count, D destination,
                             uint32_t repeat, uint8_t** data, int32_t* length, int32_t** unrolledAmplitude,
                             uint32_t** unrolledSync, uint64_t** unrolledDuration, int32_t* unrolledCount,
                             uint64_t* dataBytes)
{
    // 1. outputs
    if (data)
        *data = nullptr;
    if (unrolledAmplitude)
        *unrolledAmplitude = nullptr;
    if (unrolledSync)
        *unrolledSync = nullptr;
    if (unrolledDuration)
        *unrolledDuration = nullptr;
    if (length)
        *length = 0;
    if (unrolledCount)
        *unrolledCount = 0;
    if (dataBytes)
        *dataBytes = 0;
    if (count < 0 || (count > 0 && (!amplitude || !duration)))
        return vek::Status_InvalidParameter;
    const PointArrays points{amplitude, sync, duration, static_cast<uint64_t>(count)};

    // 2. the unrolled points
    if (unrolledAmplitude && unrolledDuration && unrolledCount) {
        // The word output is null and the scale a default one, because only the points are wanted
        // here. The buffers are handed out before the status is looked at, so the caller has to
        // free them after a failure too.
        UnrolledPoints u;
        u.withSync = sync && unrolledSync;
        const uint32_t status = StimGen_UnrollClassic(points, &u, nullptr, destination, AmplitudeScale{});
        HandOutUnrolled(u, unrolledAmplitude, unrolledSync, unrolledDuration, unrolledCount);
        if (status)
            return status;
    }

    // 3.
    if (!device)
        return 0;

    // 4. DAC bits and the destination's range
    if (!IsKnown(destination))
        return kDestinationNotAvailable;
    // The sign is checked here because the channel is cast to unsigned for the requests below.
    if (channel < 0 || channel > 0xFFFF)
        return vek::Status_ParameterOutOfRange;
    AmplitudeScale scale;
    if (StimGen_GetDACResolution(device, &scale.bits) != 0)
        scale.bits = kDefaultDacBits;
    // Raw destinations take no amplitude range, so no range request is sent for them.
    if (IsRaw(destination)) {
        scale.range = 0;
        scale.steps = 1;
    } else {
        Range range;
        const uint32_t status = IsVoltage(destination)
                                    ? StimGen_GetVoltageRangeRecord(device, uint32_t(channel), &range)
                                    : StimGen_GetCurrentRangeRecord(device, uint32_t(channel), &range);
        // A channel without this mode reports no steps or no range.
        if (status != 0 || range.steps == 0 || range.range == 0)
            return kNoResolution;
        scale.range = range.range;
        scale.steps = range.steps;
    }

    // 5. the device data
    Identity id;
    if (uint32_t status = StimGen_GetIdentity(device, &id))
        return status;
    // Checked only after the requests above, so a caller that wants no device data still gets
    // their errors.
    if (!data || !length)
        return 0;
    switch (id.family) {
    case Family::ListWord: {
        uint64_t tickUs = 0;
        if (uint32_t status = ReadTickUs(device, &tickUs))
            return status;
        // The limit is counted in elements, hence the byte limit divided by the word size.
        StimBuffer<uint32_t> words(kMaxOutputBytes / 4);
        words.ExpectAbout(points.count + 2);
        const uint32_t status = StimGen_EncodeListWords(points, destination, scale, tickUs, words);
        // Handed out whatever the status, so the data pointer must be freed after an encoder
        // failure as well.
        HandOutData(words, false, data, length, dataBytes);
        return status;
    }
    case Family::BlockWord: {
        uint64_t tickUs = 0;
        if (uint32_t status = ReadTickUs(device, &tickUs))
            return status;
        // The zero code and the unipolar flag are read for this family alone; the other branches
        // leave the defaults in the scale.
        if (uint32_t status = StimGen_GetDacZeroCode(device, &scale.zeroCode))
            return status;
        uint32_t unipolar = 0;
        if (uint32_t status = StimGen_GetOutputIsUnipolar(device, uint32_t(channel), &unipolar))
            return status;
        scale.unipolar = unipolar != 0;
        StimBuffer<uint32_t> words(kMaxOutputBytes / 4);
        words.ExpectAbout(points.count + 2);
        const uint32_t status = StimGen_EncodeBlockWords(points, destination, scale, tickUs, words);
        HandOutData(words, false, data, length, dataBytes);
        return status;
    }
    case Family::Segment: {
        uint64_t tickUs = 0;
        if (uint32_t status = ReadTickUs(device, &tickUs))
            return status;
        // The encoder compares the pre-time with point durations, so it is passed in whole us:
        // 1999 ns counts as 1.
        uint32_t preNs = 0;
        if (uint32_t status = StimGen_GetBoostPreTime(device, &preNs))
            return status;
        StimBuffer<uint32_t> words(kMaxOutputBytes / 4);
        // The encoder may change repeat, but that is this function's own copy: the new value ends
        // up in the last word of the stream and the caller's variable stays as it was.
        const uint32_t status =
            StimGen_EncodeSegmentStimulus(points, destination, scale, tickUs, preNs / 1000, &repeat, words);
        HandOutData(words, true, data, length, dataBytes);
        return status;
    }
    case Family::Classic:
    default: {
        // This family has voltage, current and raw destinations only; the positive, own-sync and
        // boost variants are refused.
        if (destination != D::channeldata_voltage && destination != D::channeldata_current && !IsRaw(destination))
            return kDestinationNotAvailable;
        // The sign bit must lie below bit 15, which marks time words.
        if (scale.bits < 2 || scale.bits > 15)
            return vek::Status_ParameterOutOfRange;
        StimBuffer<uint16_t> words(kMaxOutputBytes / 2);
        const uint32_t status = StimGen_UnrollClassic(points, nullptr, &words, destination, scale);
        HandOutData(words, false, data, length, dataBytes);
        return status;
    }
    }
}

void StimGen_FreePreparedData(uint8_t** data, int32_t** unrolledAmplitude, uint32_t** unrolledSync,
                              uint64_t** unrolledDuration)
{
    // A null argument skips that buffer. The caller's pointer is cleared after the release, so it
    // does not keep pointing at freed memory.
    const auto release = [](auto** p) {
        if (p) {
            StimGen_FreeBuffer(*p);
            *p = nullptr;
        }
    };
    release(data);
    release(unrolledAmplitude);
    release(unrolledSync);
    release(unrolledDuration);
}
