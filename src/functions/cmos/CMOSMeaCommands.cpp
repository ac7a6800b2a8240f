/*
 * Gives the chip's settings and stimulus functions as free functions that check their arguments,
 * send at most one vendor request and return its status. Settings go through the property request,
 * where a getter and its setter share one property code and the direction tells them apart.
 * Fixed-size reads pass through InExact, so the caller's memory changes only after a complete
 * answer. Words are copied as they lie in memory, in the host's byte order. Nothing is kept
 * between calls.
 */
#include "functions/cmos/CMOSMeaCommands.h"

#include <cstring>
#include <vector>

#include "core/Status.h"
#include "core/request/VendorRequest.h"

using namespace vek;
using namespace vek::cmos;

namespace {

// The length field of a USB control transfer has 16 bits, so a single request cannot carry more.
constexpr uint32_t kMaxTransfer = 0xFFFF;

// A read of exactly `length` bytes into a buffer of its own; `out` is
// written only when every byte came.
uint32_t InExact(vekusb_hal_device_t* d, uint8_t request, uint16_t wValue, uint16_t wIndex, void* out,
                 uint32_t length)
{
    if (!out)
        return Status_InvalidParameter;
    if (length > kMaxTransfer)
        return Status_InvalidParameter;
    // Receiving into a separate buffer keeps a partial answer away from the caller's memory.
    std::vector<uint8_t> buffer(length);
    uint32_t transferred = 0;
    const uint32_t s = VekUsb_VendorRequestIn(d, request, wValue, wIndex, buffer.data(), length, &transferred);
    if (s != 0)
        return s;
    // The request itself can succeed with fewer bytes than asked for; this turns such an answer
    // into an error, so callers need not compare lengths.
    if (transferred < length)
        return Status_ErrorShortTransfer;
    if (length)
        std::memcpy(out, buffer.data(), length);
    return 0;
}

uint32_t In32(vekusb_hal_device_t* d, uint16_t property, uint32_t* out, uint16_t wIndex = 0)
{
    return InExact(d, kPropertyRequest, property, wIndex, out, 4);
}

// Only bit 0 counts: 3 reads as true and 2 as false. On failure *out keeps its old value, so
// callers should initialise it or check the status.
uint32_t InBit0(vekusb_hal_device_t* d, uint16_t property, bool* out)
{
    // In32 receives the address of a local and could not notice a null out, so it has to be caught
    // here.
    if (!out)
        return Status_InvalidParameter;
    uint32_t v = 0;
    const uint32_t s = In32(d, property, &v);
    if (s == 0)
        *out = (v & 1) != 0;
    return s;
}

uint32_t Out32(vekusb_hal_device_t* d, uint16_t property, uint32_t value, uint16_t wIndex = 0)
{
    uint8_t b[4];
    std::memcpy(b, &value, 4);
    return VekUsb_VendorRequestOut(d, kPropertyRequest, property, wIndex, b, 4);
}

// The array parameter is really a pointer, so null is possible and the caller must provide three
// words. They go out as 12 bytes in one request, which keeps the set together.
uint32_t Out3(vekusb_hal_device_t* d, uint16_t property, const uint32_t words[3])
{
    if (!words)
        return Status_InvalidParameter;
    uint8_t b[12];
    std::memcpy(b, words, 12);
    return VekUsb_VendorRequestOut(d, kPropertyRequest, property, 0, b, 12);
}

}  // namespace

uint32_t CMOSMea_GetSourceDrain(vekusb_hal_device_t* d, uint32_t* v) { return In32(d, kSourceDrain, v); }
uint32_t CMOSMea_SetSourceDrain(vekusb_hal_device_t* d, uint32_t v) { return Out32(d, kSourceDrain, v); }
uint32_t CMOSMea_GetSourceGate(vekusb_hal_device_t* d, uint32_t* v) { return In32(d, kSourceGate, v); }
uint32_t CMOSMea_SetSourceGate(vekusb_hal_device_t* d, uint32_t v) { return Out32(d, kSourceGate, v); }
uint32_t CMOSMea_GetSourceBulk(vekusb_hal_device_t* d, uint32_t* v) { return In32(d, kSourceBulk, v); }
uint32_t CMOSMea_SetSourceBulk(vekusb_hal_device_t* d, uint32_t v) { return Out32(d, kSourceBulk, v); }
uint32_t CMOSMea_GetBath(vekusb_hal_device_t* d, uint32_t* v) { return In32(d, kBath, v); }
uint32_t CMOSMea_SetBath(vekusb_hal_device_t* d, uint32_t v) { return Out32(d, kBath, v); }
uint32_t CMOSMea_GetGate(vekusb_hal_device_t* d, uint32_t* v) { return In32(d, kGate, v); }
uint32_t CMOSMea_SetGate(vekusb_hal_device_t* d, uint32_t v) { return Out32(d, kGate, v); }
uint32_t CMOSMea_GetADCInputOffset(vekusb_hal_device_t* d, uint32_t* v) { return In32(d, kADCInputOffset, v); }
uint32_t CMOSMea_SetADCInputOffset(vekusb_hal_device_t* d, uint32_t v) { return Out32(d, kADCInputOffset, v); }
uint32_t CMOSMea_GetGNDI(vekusb_hal_device_t* d, uint32_t* v) { return In32(d, kGNDI, v); }
uint32_t CMOSMea_GetVDDI(vekusb_hal_device_t* d, uint32_t* v) { return In32(d, kVDDI, v); }
uint32_t CMOSMea_GetVDD3I(vekusb_hal_device_t* d, uint32_t* v) { return In32(d, kVDD3I, v); }

uint32_t CMOSMea_AreTransistorVoltagesSet(vekusb_hal_device_t* d, bool* set)
{
    return InBit0(d, kTransistorVoltages, set);
}
// Writes 1 to the same property that AreTransistorVoltagesSet reads, so one code serves as both
// command and state.
uint32_t CMOSMea_UpdateTransistorVoltages(vekusb_hal_device_t* d) { return Out32(d, kTransistorVoltages, 1); }

// The mask is three 32-bit words, 96 bits in all, and stays unchanged if the read fails or comes
// short.
uint32_t CMOSMea_GetColumnBitMask(vekusb_hal_device_t* d, uint32_t mask[3])
{
    return InExact(d, kPropertyRequest, kColumnBitMask, 0, mask, 12);
}
uint32_t CMOSMea_SetColumnBitMask(vekusb_hal_device_t* d, const uint32_t mask[3]) { return Out3(d, kColumnBitMask, mask); }
uint32_t CMOSMea_GetRowBitMask(vekusb_hal_device_t* d, uint32_t mask[3])
{
    return InExact(d, kPropertyRequest, kRowBitMask, 0, mask, 12);
}
uint32_t CMOSMea_SetRowBitMask(vekusb_hal_device_t* d, const uint32_t mask[3]) { return Out3(d, kRowBitMask, mask); }

// Sends wIndex 0, so it asks only about index 0, whereas PowerChip can address others.
uint32_t CMOSMea_IsChipPowered(vekusb_hal_device_t* d, bool* powered) { return InBit0(d, kChipPower, powered); }
uint32_t CMOSMea_PowerChip(vekusb_hal_device_t* d, uint32_t index, bool on)
{
    // Refused rather than cut to 16 bits: 0x10000 would otherwise turn into index 0 and switch the
    // wrong one.
    if (index > 0xFFFF)
        return Status_ParameterOutOfRange;
    return Out32(d, kChipPower, on ? 1 : 0, static_cast<uint16_t>(index));
}

uint32_t CMOSMea_DetectChipType(vekusb_hal_device_t* d, uint32_t* type) { return In32(d, kChipType, type); }

uint32_t CMOSMea_IsGateFloating(vekusb_hal_device_t* d, bool* floating) { return InBit0(d, kGateFloating, floating); }
uint32_t CMOSMea_SetGateFloating(vekusb_hal_device_t* d, bool floating)
{
    return Out32(d, kGateFloating, floating ? 1 : 0);
}

uint32_t CMOSMea_GetBathMode(vekusb_hal_device_t* d, uint32_t* mode) { return In32(d, kBathMode, mode); }
uint32_t CMOSMea_SetBathMode(vekusb_hal_device_t* d, uint32_t mode) { return Out32(d, kBathMode, mode); }

uint32_t CMOSMea_GetSynaptaMemoryData(vekusb_hal_device_t* d, uint16_t address, uint32_t* words, uint32_t count)
{
    // Dividing the limit instead of multiplying count avoids a wrap: 0x40000001 * 4 would be 4 in
    // 32 bits and look valid. The largest count is 16383 words.
    if ((!words && count) || count > kMaxTransfer / 4)
        return Status_InvalidParameter;
    // Nothing is sent for an empty read. Since words may be null here, InExact would otherwise
    // reject the call.
    if (count == 0)
        return 0;
    return InExact(d, kPropertyRequest, kSynaptaMemoryData, address, words, count * 4);
}

uint32_t CMOSMea_SetSynaptaMemoryData(vekusb_hal_device_t* d, uint16_t address, const uint32_t* words,
                                      uint32_t count)
{
    if ((!words && count) || count > kMaxTransfer / 4)
        return Status_InvalidParameter;
    // Unlike the read, a count of 0 still sends a request, with length 0. The caller's words are
    // passed directly, without a copy.
    return VekUsb_VendorRequestOut(d, kPropertyRequest, kSynaptaMemoryData, address, words, count * 4);
}

uint32_t CMOSMea_GetSynaptaMemorySize(vekusb_hal_device_t* d, uint32_t* size) { return In32(d, kSynaptaMemorySize, size); }

uint32_t CMOSMea_GetMaxNumOfColumns(vekusb_hal_device_t* d, uint32_t sampleRate, uint32_t* columns)
{
    if (!columns)
        return Status_InvalidParameter;
    if (sampleRate < kMinColumnQueryRate)
        return Status_ParameterOutOfRange;
    // The device is asked with a divider, not with the rate itself. A lower rate gives a larger
    // quotient, which has to fit wIndex, hence the minimum rate above. Integer division drops the
    // remainder, so nearby rates can lead to the same query.
    return In32(d, kMaxNumOfColumns, columns, static_cast<uint16_t>(kColumnQueryClock / sampleRate));
}

uint32_t CMOSMea_SetPCSCParameters(vekusb_hal_device_t* d, const s_3uint32* parameters)
{
    if (!parameters)
        return Status_InvalidParameter;
    // Copying the fields one by one fixes their order in the request without relying on the
    // struct's layout.
    const uint32_t words[3] = {parameters->value1, parameters->value2, parameters->value3};
    return Out3(d, kPCSCParameters, words);
}

uint32_t CMOSMea_VOPSTimerSetResetTimes(vekusb_hal_device_t* d, uint32_t resetTime, uint32_t intervalTime,
                                        uint32_t hpFilterResetTime)
{
    // The position in the array is the only thing that identifies each time, so this order must
    // not change.
    const uint32_t words[3] = {resetTime, intervalTime, hpFilterResetTime};
    return Out3(d, kVOPSTimer, words);
}

// ---- request 0x29 ----

uint32_t CMOSMea_StimulusRequestIn(vekusb_hal_device_t* d, uint16_t wValue, uint16_t wIndex, void* data,
                                   uint32_t length, uint32_t* received)
{
    // Null data is allowed only with length 0. On this early return *received is not written.
    if ((!data && length) || length > kMaxTransfer)
        return Status_InvalidParameter;
    uint32_t transferred = 0;
    const uint32_t s = VekUsb_VendorRequestIn(d, kStimulusRequest, wValue, wIndex, data, length, &transferred);
    // Set after a failed request too, and limited to length so that a caller can use it as a bound
    // on data. A short answer is not an error here, unlike in InExact, so callers that need all
    // bytes must compare the count.
    if (received)
        *received = transferred > length ? length : transferred;
    return s;
}

uint32_t CMOSMea_StimulusRequestOut(vekusb_hal_device_t* d, uint16_t wValue, uint16_t wIndex, const void* data,
                                    uint32_t length)
{
    if ((!data && length) || length > kMaxTransfer)
        return Status_InvalidParameter;
    return VekUsb_VendorRequestOut(d, kStimulusRequest, wValue, wIndex, data, length);
}

// The caller must provide room for 1024 entries, since the array size in the signature is not
// enforced. A null pointer is caught by InExact.
uint32_t CMOSMea_GetStimulusSites(vekusb_hal_device_t* d, int8_t sites[1024])
{
    return InExact(d, kStimulusRequest, kStimulusSitesValue, 0, sites, kStimulusSites);
}

uint32_t CMOSMea_SetStimulusSites(vekusb_hal_device_t* d, const int8_t sites[1024])
{
    // The pointer goes straight into the request, without a helper that would check it.
    if (!sites)
        return Status_InvalidParameter;
    return VekUsb_VendorRequestOut(d, kStimulusRequest, kStimulusSitesValue, 0, sites, kStimulusSites);
}

uint32_t CMOSMea_SetPVGOutput(vekusb_hal_device_t* d, uint32_t generator, uint32_t output, uint32_t value)
{
    // Only generator 0 is accepted, and its number is not sent; the output, 0 to 3, travels in
    // wIndex and the value as 4 bytes of data.
    if (generator != 0 || output > 3)
        return Status_InvalidParameter;
    uint8_t b[4];
    std::memcpy(b, &value, 4);
    return VekUsb_VendorRequestOut(d, kStimulusRequest, kPvgOutputValue, static_cast<uint16_t>(output), b, 4);
}
