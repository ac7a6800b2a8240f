/*
 * Turns typed calls on a stimulus generator into USB vendor requests: the command code travels as
 * wValue, the channel, electrode or packed pair as wIndex, and the payload as little-endian words.
 * A typical call packs and range-checks its index, then goes through the generic accessors (send,
 * set or get a u32, get a record), which check the length of the answer before decoding it. The
 * first nonzero status ends a call and is returned unchanged; 0 means success. A few queries
 * replace a refused request with a default value, and the range and time-resolution functions
 * calculate their results from what the device answers. No state is kept here between calls, so a
 * value is asked for again each time it is needed.
 */
#include "stimulation/transport/StimGenCommands.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/Status.h"
#include "core/hal/LittleEndian.h"
#include "core/list/DeviceId.h"
#include "core/request/VendorRequest.h"
#include "stimulation/transport/StimGenIdentity.h"

using namespace vek::stimgen;
using namespace vek::le;
using vek::Status_ErrorShortTransfer;
using vek::Status_InvalidParameter;
using vek::Status_NoMemory;
using vek::Status_ParameterOutOfRange;

namespace {

// Returned by the time-resolution query when the device reports an output rate of 0, in place of a
// division by zero.
constexpr uint32_t kStatusNoOutputRate = 0xA0230008;
// A USB control transfer gives its data length in 16 bits, so a payload can't exceed 65535 bytes.
constexpr uint32_t kMaxControlLength = 0xFFFF;
constexpr uint32_t kLast16 = 0xFFFF;
// On a headstage address, wIndex is split: the electrode has the low 12 bits (0-4095) and the
// headstage the high 4 bits (0-15).
constexpr uint32_t kLastKyuElectrode = 0xFFF;
constexpr uint32_t kLastKyuHeadstage = 0xF;
constexpr uint32_t kLast8 = 0xFF;
// Used when the device refuses the output rate query; it makes the time resolution 1000000000 /
// 50000 = 20000 ns.
constexpr uint32_t kFallbackOutputRate = 50000;
constexpr uint32_t kDefaultDacZeroCode = 32768;
constexpr uint32_t kDefaultSegments = 100;
constexpr uint32_t kListWordTickNs = 10000;
// The range query asks for 16 bytes, more than the 12 of a record with steps, so the received
// length tells the layouts apart: exactly 12 has a step count in its third word, and 8 is the
// least that can be decoded.
constexpr uint32_t kRangeRecordAsked = 16;
constexpr uint32_t kRangeRecordWithSteps = 12;
constexpr uint32_t kRangeRecordMin = 8;
// A count word followed by room for kMaxCapacities words; the capacity setter and getter both use
// this layout.
constexpr uint32_t kCapacityRecord = 4 + 4 * kMaxCapacities;

// A request without data carries no buffer (the driver refuses a buffer of
// length 0).
uint32_t Out(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex, const void* data, uint32_t length)
{
    return VekUsb_VendorRequestOut(device, kRequest, command, wIndex, length ? data : nullptr, length);
}

// A u32 query of one channel, trigger or group.
uint32_t GetOf(vekusb_hal_device_t* device, uint16_t command, uint32_t channel, uint32_t* value)
{
    // The channel is checked before the value pointer: a null pointer is caught later, in
    // StimGen_GetU32, still before a request goes out.
    uint16_t wIndex = 0;
    if (const uint32_t s = StimGen_ChannelIndex(channel, &wIndex))
        return s;
    return StimGen_GetU32(device, command, wIndex, value);
}

// Writes one u32 for one channel, trigger, module, electrode or group: the number goes into wIndex
// and must fit 16 bits, the value is the 4-byte payload.
uint32_t SetOf(vekusb_hal_device_t* device, uint16_t command, uint32_t channel, uint32_t value)
{
    uint16_t wIndex = 0;
    if (const uint32_t s = StimGen_ChannelIndex(channel, &wIndex))
        return s;
    return StimGen_SetU32(device, command, wIndex, value);
}

// For commands whose code says everything: the channel goes into wIndex and no data follows.
uint32_t SendOf(vekusb_hal_device_t* device, uint16_t command, uint32_t channel)
{
    uint16_t wIndex = 0;
    if (const uint32_t s = StimGen_ChannelIndex(channel, &wIndex))
        return s;
    return StimGen_Send(device, command, wIndex);
}

// A query whose output is zeroed before the request.
uint32_t GetZeroed(vekusb_hal_device_t* device, uint16_t command, uint32_t* value)
{
    // The null check has to be here as well as in StimGen_GetU32, because the zero is written
    // first. After a failed request the caller finds 0, not an old value.
    if (!value)
        return Status_InvalidParameter;
    *value = 0;
    return StimGen_GetU32(device, command, 0, value);
}

// The first word of an 8-byte answer.
uint32_t GetFirstOfTwo(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex, uint32_t* value)
{
    // Unlike GetZeroed, this leaves the output untouched on failure; callers that want 0 then must
    // clear it themselves, as the module queries do.
    if (!value)
        return Status_InvalidParameter;
    uint8_t bytes[8];
    uint32_t n = 0;
    if (const uint32_t s = StimGen_GetRecord(device, command, wIndex, bytes, sizeof bytes, &n))
        return s;
    // The second word is not used, so an answer of 4 to 7 bytes is accepted as well.
    if (n < 4)
        return Status_ErrorShortTransfer;
    *value = Get32(bytes);
    return 0;
}

// An electrode array on the interface board: n items from first, within 16 bits.
uint32_t SetIfbArray(vekusb_hal_device_t* device, uint16_t command, uint32_t first, const uint32_t* values,
                     uint32_t n)
{
    // The last electrode, first + n - 1, must fit 16 bits too. With n = 0 the first number is
    // still checked, and then StimGen_SetU32Array returns 0 without sending.
    uint16_t wIndex = 0;
    if (const uint32_t s = StimGen_FirstIndex(first, n, kLast16, &wIndex))
        return s;
    return StimGen_SetU32Array(device, command, wIndex, values, n);
}

// The same array write on a headstage: the headstage number shares wIndex with the first
// electrode, so the run must end at electrode 4095 or below.
uint32_t SetKyuArray(vekusb_hal_device_t* device, uint16_t command, uint32_t headstage, uint32_t first,
                     const uint32_t* values, uint32_t n)
{
    uint16_t wIndex = 0;
    if (const uint32_t s = StimGen_ElectrodeOnKyuIndex(headstage, first, n, &wIndex))
        return s;
    return StimGen_SetU32Array(device, command, wIndex, values, n);
}

// Reads one electrode of a headstage; passing n = 1 to the packing limits the electrode itself to
// 0-4095.
uint32_t GetKyu(vekusb_hal_device_t* device, uint16_t command, uint32_t headstage, uint32_t electrode,
                uint32_t* value)
{
    uint16_t wIndex = 0;
    if (const uint32_t s = StimGen_ElectrodeOnKyuIndex(headstage, electrode, 1, &wIndex))
        return s;
    return StimGen_GetU32(device, command, wIndex, value);
}

// The list mode index is added to the command code and the electrode goes into wIndex, so both
// numbers fit a request that has no payload. Either one out of range ends the call before the
// transfer.
uint32_t GetListMode(vekusb_hal_device_t* device, uint16_t base, uint32_t listmodeIndex, uint32_t electrode,
                     uint32_t* value)
{
    uint16_t wValue = 0;
    if (const uint32_t s = StimGen_ListModeCommand(base, listmodeIndex, &wValue))
        return s;
    return GetOf(device, wValue, electrode, value);
}

// Writes n consecutive electrodes for a single list mode index; covering several indexes takes one
// call per index, since the index is part of the command code.
uint32_t SetListMode(vekusb_hal_device_t* device, uint16_t base, uint32_t listmodeIndex, uint32_t first,
                     const uint32_t* values, uint32_t n)
{
    uint16_t wValue = 0;
    if (const uint32_t s = StimGen_ListModeCommand(base, listmodeIndex, &wValue))
        return s;
    return SetIfbArray(device, wValue, first, values, n);
}

// Here three numbers are packed: the list mode index into the command code, the headstage and
// electrode together into wIndex. Mind the argument order: the list mode index comes after the
// electrode, not before it as in GetListMode.
uint32_t GetListModeKyu(vekusb_hal_device_t* device, uint16_t base, uint32_t headstage, uint32_t electrode,
                        uint32_t listmodeIndex, uint32_t* value)
{
    uint16_t wValue = 0;
    if (const uint32_t s = StimGen_ListModeCommand(base, listmodeIndex, &wValue))
        return s;
    return GetKyu(device, wValue, headstage, electrode, value);
}

// The array form of GetListModeKyu, with the same packing; wIndex names the first electrode and
// the values follow as one payload.
uint32_t SetListModeKyu(vekusb_hal_device_t* device, uint16_t base, uint32_t headstage, uint32_t first,
                        uint32_t listmodeIndex, const uint32_t* values, uint32_t n)
{
    uint16_t wValue = 0;
    if (const uint32_t s = StimGen_ListModeCommand(base, listmodeIndex, &wValue))
        return s;
    return SetKyuArray(device, wValue, headstage, first, values, n);
}

// Reads and scales the range record of a channel. The output is cleared at the start and filled at
// the end from a local copy, so a failure leaves zeros and not a half-decoded record.
uint32_t RangeRecord(vekusb_hal_device_t* device, uint16_t command, uint32_t channel, bool voltage, Range* out)
{
    if (!out)
        return Status_InvalidParameter;
    *out = {};
    uint16_t wIndex = 0;
    if (const uint32_t s = StimGen_ChannelIndex(channel, &wIndex))
        return s;
    uint8_t record[kRangeRecordAsked];
    uint32_t n = 0;
    if (const uint32_t s = StimGen_GetRecord(device, command, wIndex, record, sizeof record, &n))
        return s;
    if (n < kRangeRecordMin)
        return Status_ErrorShortTransfer;
    Range r;
    // The range word is in thousands of the result's unit: a word of 10000 gives 10000000.
    // Widening to 64 bits before the multiplication matters, since a word above 4294967 would
    // overflow 32 bits.
    r.range = uint64_t(Get32(record)) * 1000;
    // The second word is scaled by kind. For a current it is taken as it is. For a voltage, bit 31
    // marks a value already in the small unit: 0x80000064 gives 100, while a plain 2 gives 2 x
    // 1000 = 2000.
    const uint32_t resolution = Get32(record + 4);
    if (!voltage)
        r.resolution = resolution;
    else if (resolution & 0x80000000u)
        r.resolution = resolution & 0x7FFFFFFFu;
    else
        r.resolution = uint64_t(resolution) * 1000;
    // The third word is read just for an answer of exactly 12 bytes; for other lengths the step
    // count is derived from the range and the resolution.
    if (n == kRangeRecordWithSteps) {
        r.steps = Get32(record + 8);
    } else {
        // The derived count is range / resolution - 1: a range of 10000000 with a resolution of
        // 100 gives 99999. A zero resolution would divide by zero, and a range smaller than the
        // resolution would make 0 - 1 wrap to a huge number, so both give 0 steps.
        const uint64_t whole = r.resolution == 0 ? 0 : r.range / r.resolution;
        r.steps = whole == 0 ? 0 : whole - 1;
    }
    *out = r;
    return 0;
}

// Narrows a 64-bit range value to the signed result of the public getters. A voltage range word of
// 2147483 still fits as 2147483000; 2147484 is refused and the output stays as it was.
uint32_t ToInt32(uint64_t value, int32_t* out)
{
    if (value > uint64_t(std::numeric_limits<int32_t>::max()))
        return Status_ParameterOutOfRange;
    *out = int32_t(value);
    return 0;
}

// Fetches a whole range record and lets pick choose or calculate one number from it. Each call
// makes its own request, so a caller that needs several fields does better with the record
// functions.
template <typename Pick>
uint32_t FromRange(vekusb_hal_device_t* device, uint16_t command, uint32_t channel, bool voltage, int32_t* value,
                   Pick pick)
{
    if (!value)
        return Status_InvalidParameter;
    Range r;
    if (const uint32_t s = RangeRecord(device, command, channel, voltage, &r))
        return s;
    return ToInt32(pick(r), value);
}

// Asks for one entry of a channel's range list; channel and entry share wIndex, which limits both
// to 0-255.
uint32_t RangeByIndex(vekusb_hal_device_t* device, uint16_t command, uint32_t channel, uint32_t index,
                      uint32_t* value)
{
    uint16_t wIndex = 0;
    if (const uint32_t s = StimGen_RangeQueryIndex(channel, index, &wIndex))
        return s;
    return StimGen_GetU32(device, command, wIndex, value);
}

// The destination is the high byte of wIndex and the channel the low byte: destination 2, channel
// 5 gives 0x0205. Above 255 either number would spill into the other or be cut off, so both are
// checked first.
uint32_t DataPort(vekusb_hal_device_t* device, uint16_t command, uint32_t destination, uint32_t channel,
                  uint32_t* address)
{
    if (destination > kLast8 || channel > kLast8)
        return Status_ParameterOutOfRange;
    return StimGen_GetU32(device, command, uint16_t((destination << 8) | channel), address);
}

// These two clear commands carry the channel as a 2-byte payload and leave wIndex 0, unlike the
// channel commands that go through SendOf. The range check guards the narrowing to 16 bits.
uint32_t ClearWithChannelWord(vekusb_hal_device_t* device, uint16_t command, uint32_t channel)
{
    if (channel > kLast16)
        return Status_ParameterOutOfRange;
    uint8_t word[2];
    Put16(word, uint16_t(channel));
    return Out(device, command, 0, word, sizeof word);
}

}  // namespace

// ---- generic accessors ----

uint32_t StimGen_Send(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex)
{
    return Out(device, command, wIndex, nullptr, 0);
}

// The basic write: one little-endian u32 as a 4-byte payload. The meaning of wIndex is up to the
// command.
uint32_t StimGen_SetU32(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex, uint32_t value)
{
    uint8_t bytes[4];
    Put32(bytes, value);
    return Out(device, command, wIndex, bytes, sizeof bytes);
}

// Sends n words in one transfer, with wIndex naming the first item.
uint32_t StimGen_SetU32Array(vekusb_hal_device_t* device, uint16_t command, uint16_t firstIndex,
                             const uint32_t* values, uint32_t n)
{
    // An empty array counts as done: no request is sent, and a null pointer is accepted.
    if (n == 0)
        return 0;
    // At 4 bytes per word, 65535 / 4 = 16383 words is the most that one control transfer can
    // carry; longer arrays are refused, not split.
    if (!values || n > kMaxControlLength / 4)
        return Status_InvalidParameter;
    std::vector<uint8_t> bytes;
    // Running out of memory is turned into a status here, so the exception doesn't reach callers
    // that expect a return code.
    try {
        bytes.resize(size_t(n) * 4);
    } catch (const std::bad_alloc&) {
        return Status_NoMemory;
    }
    for (uint32_t i = 0; i < n; ++i)
        Put32(bytes.data() + 4 * i, values[i]);
    return Out(device, command, firstIndex, bytes.data(), uint32_t(bytes.size()));
}

// The basic read: the output is written after a complete 4-byte answer has arrived, and is left
// alone on any failure.
uint32_t StimGen_GetU32(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex, uint32_t* value)
{
    if (!value)
        return Status_InvalidParameter;
    uint8_t bytes[4];
    uint32_t n = 0;
    if (const uint32_t s = VekUsb_VendorRequestIn(device, kRequest, command, wIndex, bytes, sizeof bytes, &n))
        return s;
    if (n < sizeof bytes)
        return Status_ErrorShortTransfer;
    *value = Get32(bytes);
    return 0;
}

// Like StimGen_GetU32, but a device that refuses the command gives the fallback with status 0.
// This lets callers query features that some devices don't have. Other errors, such as a failed
// transfer or a short answer, are still reported.
uint32_t StimGen_GetU32OrDefault(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex, uint32_t* value,
                                 uint32_t fallback, bool unknownToo)
{
    if (!value)
        return Status_InvalidParameter;
    uint8_t bytes[4];
    uint32_t n = 0;
    uint32_t transfer = 0;
    const uint32_t s =
        VekUsb_VendorRequestInEx(device, kRequest, command, wIndex, bytes, sizeof bytes, &n, &transfer);
    // The stall has to be tested before the status: a stalled request is how a USB device refuses
    // a command, and the status check below would report it as an error.
    if (VekUsb_RequestStalled(transfer)) {
        *value = fallback;
        return 0;
    }
    if (s != 0)
        return s;
    if (n < sizeof bytes)
        return Status_ErrorShortTransfer;
    // With unknownToo set, an answer of kUnknownAnswer also counts as "not known" and gives the
    // fallback; without it that number is handed to the caller as an ordinary value.
    const uint32_t v = Get32(bytes);
    *value = unknownToo && v == kUnknownAnswer ? fallback : v;
    return 0;
}

// Reads up to length bytes. A short answer is a success here: callers that need a minimum must
// check received, which is 0 after a failure and may be null if the caller doesn't care.
uint32_t StimGen_GetRecord(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex, void* buffer,
                           uint32_t length, uint32_t* received)
{
    if (received)
        *received = 0;
    if (!buffer && length != 0)
        return Status_InvalidParameter;
    // Clearing the buffer first gives the bytes that don't arrive a defined value of 0. The sweep
    // count and capacity readers depend on this.
    if (length != 0)
        std::memset(buffer, 0, length);
    uint32_t n = 0;
    const uint32_t s =
        VekUsb_VendorRequestIn(device, kRequest, command, wIndex, length ? buffer : nullptr, length, &n);
    if (received)
        *received = s == 0 ? n : 0;
    return s;
}

// Writes a caller-built payload as it is. A null pointer is accepted with length 0, which makes it
// a request without data.
uint32_t StimGen_SetRecord(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex, const void* data,
                           uint32_t length)
{
    if (!data && length != 0)
        return Status_InvalidParameter;
    return Out(device, command, wIndex, data, length);
}

// ---- packings ----

uint32_t StimGen_ChannelIndex(uint32_t channel, uint16_t* wIndex)
{
    // A channel is a run of one item with 65535 as its last number.
    return StimGen_FirstIndex(channel, 1, kLast16, wIndex);
}

// Checks that the items first to first + n - 1 end at or below last, and gives first as wIndex.
// The packing functions write their output on success and leave it alone otherwise.
uint32_t StimGen_FirstIndex(uint32_t first, uint32_t n, uint32_t last, uint16_t* wIndex)
{
    if (!wIndex)
        return Status_InvalidParameter;
    // The sum is made in 64 bits so that a large first can't wrap round and pass. An n of 0 is
    // treated as 1, which avoids 0 - 1 and still checks first itself. Example: first 4090 with n =
    // 6 ends at 4095 and passes a limit of 4095; n = 7 doesn't.
    const uint64_t end = uint64_t(first) + (n == 0 ? 1 : n) - 1;
    if (end > last || last > kLast16)
        return Status_ParameterOutOfRange;
    *wIndex = uint16_t(first);
    return 0;
}

// Headstage 2 with electrode 5 gives 0x2005. Checking the whole run against 4095 keeps later
// electrodes from carrying into the headstage bits and so addressing the next headstage.
uint32_t StimGen_ElectrodeOnKyuIndex(uint32_t headstage, uint32_t electrode, uint32_t n, uint16_t* wIndex)
{
    if (!wIndex)
        return Status_InvalidParameter;
    if (headstage > kLastKyuHeadstage)
        return Status_ParameterOutOfRange;
    uint16_t first = 0;
    if (const uint32_t s = StimGen_FirstIndex(electrode, n, kLastKyuElectrode, &first))
        return s;
    *wIndex = uint16_t(first | (headstage << 12));
    return 0;
}

// The channel is the high byte and the entry the low byte: channel 5, entry 2 gives 0x0502. In the
// data port requests the channel is in the low byte instead.
uint32_t StimGen_RangeQueryIndex(uint32_t channel, uint32_t index, uint16_t* wIndex)
{
    if (!wIndex)
        return Status_InvalidParameter;
    if (channel > kLast8 || index > kLast8)
        return Status_ParameterOutOfRange;
    *wIndex = uint16_t(index | (channel << 8));
    return 0;
}

// Each list mode setting has a block of 256 consecutive command codes starting at base; index 3
// uses base + 3. An index above 255 would run into codes outside that block.
uint32_t StimGen_ListModeCommand(uint16_t base, uint32_t listmodeIndex, uint16_t* wValue)
{
    if (!wValue)
        return Status_InvalidParameter;
    if (listmodeIndex > kLast8)
        return Status_ParameterOutOfRange;
    *wValue = uint16_t(base + listmodeIndex);
    return 0;
}

// ---- triggers ----

uint32_t StimGen_SendStart(vekusb_hal_device_t* device, uint32_t triggerMap)
{
    return VekUsb_SendStart(device, 0, true, triggerMap);
}

// Just the low 16 bits of the option are passed on. The step through uint32_t gives a negative
// option a defined pattern: -1 becomes 0xFFFF.
uint32_t StimGen_SendStop(vekusb_hal_device_t* device, uint32_t triggerMap, int32_t option)
{
    return VekUsb_SendStop(device, 0, true, triggerMap, uint16_t(uint32_t(option) & 0xFFFF));
}

// ---- commands without a channel ----

uint32_t StimGen_ClearChannelData(vekusb_hal_device_t* device, uint32_t channel)
{
    return ClearWithChannelWord(device, kClearChannelData, channel);
}

uint32_t StimGen_ClearSyncData(vekusb_hal_device_t* device, uint32_t channel)
{
    return ClearWithChannelWord(device, kClearSyncData, channel);
}

// The payload is the count followed by the capacities, cut to the part in use: three capacities
// make 4 + 12 = 16 bytes, and n = 0 sends the count word alone. The limit on n keeps the writes
// inside the fixed record.
uint32_t StimGen_SetCapacity(vekusb_hal_device_t* device, uint32_t n, const uint32_t* capacities)
{
    if (n > kMaxCapacities)
        return Status_ParameterOutOfRange;
    if (!capacities && n != 0)
        return Status_InvalidParameter;
    uint8_t record[kCapacityRecord] = {};
    Put32(record, n);
    for (uint32_t i = 0; i < n; ++i)
        Put32(record + 4 + 4 * i, capacities[i]);
    return Out(device, kSetCapacity, 0, record, 4 + 4 * n);
}

uint32_t StimGen_GetAvailableMemory(vekusb_hal_device_t* d, uint32_t* v) { return StimGen_GetU32(d, kAvailableMemory, 0, v); }

uint32_t StimGen_ResetStatus(vekusb_hal_device_t* device, uint8_t triggerMap)
{
    // The map is the second byte of a 4-byte record and the others are 0, so it covers eight
    // triggers.
    const uint8_t record[4] = {0, triggerMap, 0, 0};
    return Out(device, kResetStatus, 0, record, sizeof record);
}

uint32_t StimGen_ClearMultiplexedData(vekusb_hal_device_t* d) { return StimGen_Send(d, kClearMultiplexedData, 0); }
uint32_t StimGen_SetOutputRate(vekusb_hal_device_t* d, uint32_t hz) { return StimGen_SetU32(d, kOutputRateSet, 0, hz); }
uint32_t StimGen_GetOutputRate(vekusb_hal_device_t* d, uint32_t* hz) { return StimGen_GetU32(d, kOutputRateGet, 0, hz); }

uint32_t StimGen_SendValue37(vekusb_hal_device_t* device, uint32_t value)
{
    // The payload is 8 bytes long although there is a single value; the second word is sent as 0.
    uint8_t record[8] = {};
    Put32(record, value);
    return Out(device, kValue37, 0, record, sizeof record);
}

uint32_t StimGen_SendValuePair38(vekusb_hal_device_t* device, uint32_t a, uint32_t b)
{
    uint8_t record[8];
    Put32(record, a);
    Put32(record + 4, b);
    return Out(device, kValuePair38, 0, record, sizeof record);
}

uint32_t StimGen_DisableAutoReset(vekusb_hal_device_t* d) { return StimGen_Send(d, kDisableAutoReset, 0); }
uint32_t StimGen_EnableAutoReset(vekusb_hal_device_t* d) { return StimGen_Send(d, kEnableAutoReset, 0); }
uint32_t StimGen_GetDACResolution(vekusb_hal_device_t* d, uint32_t* v) { return StimGen_GetU32(d, kDacResolution, 0, v); }
uint32_t StimGen_GetBoostPreTime(vekusb_hal_device_t* d, uint32_t* v) { return StimGen_GetU32(d, kBoostPreTime, 0, v); }
uint32_t StimGen_GetBoostAlwaysOnMode(vekusb_hal_device_t* d, uint32_t* v)
{
    return StimGen_GetU32(d, kBoostAlwaysOnMode, 0, v);
}

uint32_t StimGen_GetDacZeroCode(vekusb_hal_device_t* d, uint32_t* code)
{
    // The default is used both when the command is refused and when the device answers
    // kUnknownAnswer.
    return StimGen_GetU32OrDefault(d, kDacZeroCode, 0, code, kDefaultDacZeroCode, true);
}

// The caller's buffer must hold kProgramInfoSize bytes. An answer that is shorter still succeeds
// with the rest zeroed, so received is the way to notice it.
uint32_t StimGen_GetPvgProgramInfo(vekusb_hal_device_t* device, uint8_t* record, uint32_t* received)
{
    if (!record)
        return Status_InvalidParameter;
    return StimGen_GetRecord(device, kProgramInfoGet, 0, record, kProgramInfoSize, received);
}

// kProgramInfoSize bytes are read from record whatever it contains, so the caller must supply the
// full size.
uint32_t StimGen_SetPvgProgramInfo(vekusb_hal_device_t* device, const uint8_t* record)
{
    if (!record)
        return Status_InvalidParameter;
    return Out(device, kProgramInfoSet, 0, record, kProgramInfoSize);
}

// Reads n pairs of 8 bytes, sweeps first and triggers second, and splits them into two arrays.
// Either array may be null when the caller wants just the other.
uint32_t StimGen_GetSweepCount(vekusb_hal_device_t* device, uint32_t n, uint32_t* sweeps, uint32_t* triggers)
{
    // The product is made in 64 bits, since n = 0x20000000 times 8 would wrap to 0 in 32 bits and
    // pass. The largest n accepted is 8191.
    if (uint64_t(n) * 8 > kMaxControlLength)
        return Status_InvalidParameter;
    std::vector<uint8_t> records;
    try {
        records.resize(size_t(n) * 8);
    } catch (const std::bad_alloc&) {
        return Status_NoMemory;
    }
    if (const uint32_t s = StimGen_GetRecord(device, kSweepCount, 0, records.data(), uint32_t(records.size()), nullptr))
        return s;
    // Records beyond what arrived stay zero.
    for (uint32_t k = 0; k < n; ++k) {
        if (sweeps)
            sweeps[k] = Get32(records.data() + 8 * k);
        if (triggers)
            triggers[k] = Get32(records.data() + 8 * k + 4);
    }
    return 0;
}

// Reads the capacity list into room for m entries. The outputs are cleared before the request, so
// they hold zeros after a failure.
uint32_t StimGen_GetCapacity(vekusb_hal_device_t* device, uint32_t* capacities, uint32_t m, uint32_t* count)
{
    if (!capacities && m != 0)
        return Status_InvalidParameter;
    for (uint32_t i = 0; i < m; ++i)
        capacities[i] = 0;
    if (count)
        *count = 0;
    uint8_t record[kCapacityRecord];
    uint32_t n = 0;
    if (const uint32_t s = StimGen_GetRecord(device, kCapacity, 0, record, sizeof record, &n))
        return s;
    if (n < 4)
        return Status_ErrorShortTransfer;
    const uint32_t c = Get32(record);
    // The count comes from the device and bounds the reads from the fixed record below, so one
    // that is larger than the record can hold is refused before it is used or reported.
    if (c > kMaxCapacities)
        return Status_InvalidParameter;
    // The count is the device's own, not the number copied: with 8 capacities and m = 4, count is
    // 8 and four are stored. A caller can ask with m = 0 to learn the size.
    if (count)
        *count = c;
    for (uint32_t i = 0; i < c && i < m; ++i)
        capacities[i] = Get32(record + 4 + 4 * i);  // words not received are 0
    return 0;
}

// These three counts are 0 after a failed request, while the two-word queries that follow leave
// the output as it was.
uint32_t StimGen_GetNumberOfAnalogChannels(vekusb_hal_device_t* d, uint32_t* n) { return GetZeroed(d, kAnalogChannels, n); }
uint32_t StimGen_GetNumberOfSyncoutChannels(vekusb_hal_device_t* d, uint32_t* n) { return GetZeroed(d, kSyncoutChannels, n); }
uint32_t StimGen_GetNumberOfTriggerInputs(vekusb_hal_device_t* d, uint32_t* n) { return GetZeroed(d, kTriggerInputs, n); }
uint32_t StimGen_GetNumberOfHWDACPaths(vekusb_hal_device_t* d, uint32_t* n) { return GetFirstOfTwo(d, kHwDacPaths, 0, n); }
uint32_t StimGen_GetNumberOfStimulationSourcesPerElectrode(vekusb_hal_device_t* d, uint32_t* n)
{
    return GetFirstOfTwo(d, kStimulationSourcesPerElectrode, 0, n);
}
uint32_t StimGen_GetMultiplexedDataChannelsInBlock(vekusb_hal_device_t* d, uint32_t* n)
{
    return StimGen_GetU32(d, kMultiplexedChannelsInBlock, 0, n);
}
uint32_t StimGen_SelectDownloadMode(vekusb_hal_device_t* d) { return StimGen_Send(d, kSelectDownloadMode, 0); }
uint32_t StimGen_SelectStreamingMode(vekusb_hal_device_t* d) { return StimGen_Send(d, kSelectStreamingMode, 0); }
uint32_t StimGen_DisableContinousMode(vekusb_hal_device_t* d) { return StimGen_Send(d, kDisableContinuousMode, 0); }
uint32_t StimGen_EnableContinousMode(vekusb_hal_device_t* d) { return StimGen_Send(d, kEnableContinuousMode, 0); }
uint32_t StimGen_DisableMultiFileMode(vekusb_hal_device_t* d) { return StimGen_Send(d, kDisableMultiFileMode, 0); }
// The submode travels in wIndex, without a payload.
uint32_t StimGen_EnableMultiFileMode(vekusb_hal_device_t* d, uint16_t submode)
{
    return StimGen_Send(d, kEnableMultiFileMode, submode);
}
uint32_t StimGen_GetTotalMemory(vekusb_hal_device_t* d, uint32_t* v) { return StimGen_GetU32(d, kTotalMemory, 0, v); }
// A device that refuses the query is taken to have kDefaultSegments segments. An answer of
// kUnknownAnswer is not replaced here, unlike for the DAC zero code.
uint32_t StimGen_GetNumberOfSegments(vekusb_hal_device_t* d, uint32_t* n)
{
    return StimGen_GetU32OrDefault(d, kNumberOfSegments, 0, n, kDefaultSegments, false);
}
uint32_t StimGen_GetDigoutMode(vekusb_hal_device_t* d, uint32_t* v) { return StimGen_GetU32(d, kDigoutMode, 0, v); }
// Reading and writing a setting such as this one use the same command code; the direction of the
// transfer tells the device which is meant. The output rate and the program info have separate
// codes instead.
uint32_t StimGen_SetDigoutMode(vekusb_hal_device_t* d, uint32_t v) { return StimGen_SetU32(d, kDigoutMode, 0, v); }
uint32_t StimGen_GetDigoutValue(vekusb_hal_device_t* d, uint32_t* v) { return StimGen_GetU32(d, kDigoutValue, 0, v); }
uint32_t StimGen_SetDigoutValue(vekusb_hal_device_t* d, uint32_t v) { return StimGen_SetU32(d, kDigoutValue, 0, v); }
uint32_t StimGen_GetDiginValue(vekusb_hal_device_t* d, uint32_t* v) { return StimGen_GetU32(d, kDiginValue, 0, v); }

// The map has a fixed size: the caller must supply kOutputMapWords words, which go out in one
// transfer.
uint32_t StimGen_SetOutputMap(vekusb_hal_device_t* device, const uint32_t* map)
{
    if (!map)
        return Status_InvalidParameter;
    return StimGen_SetU32Array(device, kOutputMap, 0, map, kOutputMapWords);
}

uint32_t StimGen_GetFAAmplification(vekusb_hal_device_t* d, uint32_t* v) { return StimGen_GetU32(d, kFilterAmpGain, 0, v); }
uint32_t StimGen_SetFAAmplification(vekusb_hal_device_t* d, uint32_t v) { return StimGen_SetU32(d, kFilterAmpGain, 0, v); }
uint32_t StimGen_GetNumberOfStimulationElectrodes(vekusb_hal_device_t* d, uint32_t* n)
{
    return StimGen_GetU32(d, kStimulationElectrodes, 0, n);
}
uint32_t StimGen_GetHeadstage(vekusb_hal_device_t* d, uint32_t* v) { return StimGen_GetU32(d, kHeadstage, 0, v); }
uint32_t StimGen_SetHeadstage(vekusb_hal_device_t* d, uint32_t v) { return StimGen_SetU32(d, kHeadstage, 0, v); }
uint32_t StimGen_ListModeSendStart(vekusb_hal_device_t* d, uint32_t mask) { return StimGen_SetU32(d, kListModeSendStart, 0, mask); }
uint32_t StimGen_ListModeSendStop(vekusb_hal_device_t* d, uint32_t mask) { return StimGen_SetU32(d, kListModeSendStop, 0, mask); }
// A device that refuses this query counts as having no selectable ranges, so the result is 0 with
// a success status; the current range count works the same way.
uint32_t StimGen_GetNumberOfVoltageRangeIndexes(vekusb_hal_device_t* d, uint32_t* n)
{
    return StimGen_GetU32OrDefault(d, kVoltageRangeIndexes, 0, n, 0, false);
}
uint32_t StimGen_GetNumberOfCurrentRangeIndexes(vekusb_hal_device_t* d, uint32_t* n)
{
    return StimGen_GetU32OrDefault(d, kCurrentRangeIndexes, 0, n, 0, false);
}
uint32_t StimGen_GetDarkmode(vekusb_hal_device_t* d, uint32_t* v) { return StimGen_GetU32(d, kDarkmode, 0, v); }
uint32_t StimGen_SetDarkmode(vekusb_hal_device_t* d, uint32_t v) { return StimGen_SetU32(d, kDarkmode, 0, v); }
uint32_t StimGen_ResetOvercurrent(vekusb_hal_device_t* d) { return StimGen_Send(d, kResetOvercurrent, 0); }
uint32_t StimGen_GetSupplyCurrent(vekusb_hal_device_t* d, uint32_t* v) { return StimGen_GetU32(d, kSupplyCurrent, 0, v); }

// ---- commands of one channel, trigger, module or group ----

uint32_t StimGen_GetOutputIsUnipolar(vekusb_hal_device_t* device, uint32_t channel, uint32_t* value)
{
    vek::stimgen::Identity id;
    if (const uint32_t s = StimGen_GetIdentity(device, &id))
        return s;
    uint16_t wIndex = 0;
    if (const uint32_t s = StimGen_ChannelIndex(channel, &wIndex))
        return s;
    // Four consecutive product ids, starting at kStimGenReportedPortFirst, fall back to 1
    // (unipolar) and others to 0. The fallback applies when the query is refused or answered with
    // kUnknownAnswer; a real answer from the device wins.
    const bool unipolarProduct = id.productId >= vek::products::kStimGenReportedPortFirst &&
                                 id.productId <= vek::products::kStimGenReportedPortFirst + 3;
    return StimGen_GetU32OrDefault(device, kOutputIsUnipolar, wIndex, value, unipolarProduct ? 1 : 0, true);
}

uint32_t StimGen_SetChannelValue56(vekusb_hal_device_t* d, uint32_t ch, uint32_t v) { return SetOf(d, kChannelValue56, ch, v); }
uint32_t StimGen_SetChannelValue57(vekusb_hal_device_t* d, uint32_t ch, uint32_t v) { return SetOf(d, kChannelValue57, ch, v); }
uint32_t StimGen_SetChannelValue58(vekusb_hal_device_t* d, uint32_t ch, uint32_t v) { return SetOf(d, kChannelValue58, ch, v); }
uint32_t StimGen_SetChannelValue59(vekusb_hal_device_t* d, uint32_t ch, uint32_t v) { return SetOf(d, kChannelValue59, ch, v); }
uint32_t StimGen_SendChannelCommand60(vekusb_hal_device_t* d, uint32_t ch) { return SendOf(d, kChannelCommand60, ch); }
uint32_t StimGen_GetMemoryUsageDAC(vekusb_hal_device_t* d, uint32_t ch, uint32_t* v) { return GetOf(d, kMemoryUsageDac, ch, v); }
uint32_t StimGen_GetMemoryUsageSyncout(vekusb_hal_device_t* d, uint32_t ch, uint32_t* v)
{
    return GetOf(d, kMemoryUsageSyncout, ch, v);
}
// The mode is chosen by the command code, so the three mode setters send a channel and no value.
uint32_t StimGen_SetVoltageMode(vekusb_hal_device_t* d, uint32_t ch) { return SendOf(d, kVoltageMode, ch); }
uint32_t StimGen_SetCurrentMode(vekusb_hal_device_t* d, uint32_t ch) { return SendOf(d, kCurrentMode, ch); }
uint32_t StimGen_SetMeasurementMode(vekusb_hal_device_t* d, uint32_t ch) { return SendOf(d, kMeasurementMode, ch); }
uint32_t StimGen_GetDataPortAddress(vekusb_hal_device_t* d, uint32_t destination, uint32_t ch, uint32_t* a)
{
    return DataPort(d, kDataPortAddress, destination, ch, a);
}
uint32_t StimGen_GetDataPortControlAddress(vekusb_hal_device_t* d, uint32_t destination, uint32_t ch, uint32_t* a)
{
    return DataPort(d, kDataPortControlAddress, destination, ch, a);
}
uint32_t StimGen_GetSyncoutMap(vekusb_hal_device_t* d, uint32_t ch, uint32_t* v) { return GetOf(d, kSyncoutMap, ch, v); }
uint32_t StimGen_SetSyncoutMap(vekusb_hal_device_t* d, uint32_t ch, uint32_t v) { return SetOf(d, kSyncoutMap, ch, v); }
uint32_t StimGen_GetAutocalibrationDisabled(vekusb_hal_device_t* d, uint32_t ch, uint32_t* v)
{
    return GetOf(d, kAutocalibrationDisabled, ch, v);
}
uint32_t StimGen_SetAutocalibrationDisabled(vekusb_hal_device_t* d, uint32_t ch, uint32_t v)
{
    return SetOf(d, kAutocalibrationDisabled, ch, v);
}
uint32_t StimGen_GetTriggerSource(vekusb_hal_device_t* d, uint32_t t, uint32_t* v) { return GetOf(d, kTriggerSource, t, v); }
uint32_t StimGen_SetTriggerSource(vekusb_hal_device_t* d, uint32_t t, uint32_t v) { return SetOf(d, kTriggerSource, t, v); }

// The temperature is signed: the raw word is reinterpreted as two's complement, so 0xFFFFFFFE
// reads as -2.
uint32_t StimGen_GetModuleTemp(vekusb_hal_device_t* device, uint32_t module, int32_t* value)
{
    if (!value)
        return Status_InvalidParameter;
    *value = 0;
    uint16_t wIndex = 0;
    if (const uint32_t s = StimGen_ChannelIndex(module, &wIndex))
        return s;
    uint32_t raw = 0;
    // GetFirstOfTwo leaves raw at 0 when it fails, so storing the result before returning the
    // status still gives 0 on an error.
    const uint32_t s = GetFirstOfTwo(device, kModuleTemp, wIndex, &raw);
    *value = int32_t(raw);
    return s;
}

uint32_t StimGen_GetModuleCurrent(vekusb_hal_device_t* device, uint32_t module, uint32_t* value)
{
    // The clearing is done here because GetFirstOfTwo doesn't touch its output on failure.
    if (!value)
        return Status_InvalidParameter;
    *value = 0;
    uint16_t wIndex = 0;
    if (const uint32_t s = StimGen_ChannelIndex(module, &wIndex))
        return s;
    return GetFirstOfTwo(device, kModuleCurrent, wIndex, value);
}

uint32_t StimGen_GetCanDisableCalibration(vekusb_hal_device_t* d, uint32_t ch, uint32_t* v)
{
    return GetOf(d, kCanDisableCalibration, ch, v);
}
uint32_t StimGen_SetCanDisableCalibration(vekusb_hal_device_t* d, uint32_t ch, uint32_t v)
{
    return SetOf(d, kCanDisableCalibration, ch, v);
}
uint32_t StimGen_GetHasLowCurrentswitchLatency(vekusb_hal_device_t* d, uint32_t ch, uint32_t* v)
{
    return GetOf(d, kHasLowCurrentswitchLatency, ch, v);
}
uint32_t StimGen_SetHasLowCurrentswitchLatency(vekusb_hal_device_t* d, uint32_t ch, uint32_t v)
{
    return SetOf(d, kHasLowCurrentswitchLatency, ch, v);
}
uint32_t StimGen_GetCanDisableCurrentswitch(vekusb_hal_device_t* d, uint32_t ch, uint32_t* v)
{
    return GetOf(d, kCanDisableCurrentswitch, ch, v);
}
uint32_t StimGen_SetCanDisableCurrentswitch(vekusb_hal_device_t* d, uint32_t ch, uint32_t v)
{
    return SetOf(d, kCanDisableCurrentswitch, ch, v);
}

// Reads a group's start, end and mode as one record. The three outputs are written together after
// the full 12 bytes have arrived, so a caller never sees a partly updated set.
uint32_t StimGen_GetListmodeIndexRange(vekusb_hal_device_t* device, uint32_t group, uint32_t* start, uint32_t* end,
                                       uint32_t* mode)
{
    if (!start || !end || !mode)
        return Status_InvalidParameter;
    uint16_t wIndex = 0;
    if (const uint32_t s = StimGen_ChannelIndex(group, &wIndex))
        return s;
    uint8_t record[12];
    uint32_t n = 0;
    if (const uint32_t s = StimGen_GetRecord(device, kListmodeIndexRange, wIndex, record, sizeof record, &n))
        return s;
    if (n < sizeof record)
        return Status_ErrorShortTransfer;
    *start = Get32(record);
    *end = Get32(record + 4);
    *mode = Get32(record + 8);
    return 0;
}

// Writes the same three-word layout that the getter reads. The words are sent as given: whether
// start lies before end is not checked here.
uint32_t StimGen_SetListmodeIndexRange(vekusb_hal_device_t* device, uint32_t group, uint32_t start, uint32_t end,
                                       uint32_t mode)
{
    uint16_t wIndex = 0;
    if (const uint32_t s = StimGen_ChannelIndex(group, &wIndex))
        return s;
    uint8_t record[12];
    Put32(record, start);
    Put32(record + 4, end);
    Put32(record + 8, mode);
    return Out(device, kListmodeIndexRange, wIndex, record, sizeof record);
}

uint32_t StimGen_GetListmodeTriggerSource(vekusb_hal_device_t* d, uint32_t g, uint32_t* v)
{
    return GetOf(d, kListmodeTriggerSource, g, v);
}
uint32_t StimGen_SetListmodeTriggerSource(vekusb_hal_device_t* d, uint32_t g, uint32_t v)
{
    return SetOf(d, kListmodeTriggerSource, g, v);
}

uint32_t StimGen_GetDacAmplificationFactor(vekusb_hal_device_t* device, uint32_t dac, double* factor)
{
    if (!factor)
        return Status_InvalidParameter;
    uint32_t raw = 0;
    if (const uint32_t s = GetOf(device, kDacAmplificationFactor, dac, &raw))
        return s;
    *factor = double(int32_t(raw)) / 65536.0;
    return 0;
}

uint32_t StimGen_SetDacAmplificationFactor(vekusb_hal_device_t* device, uint32_t dac, double factor)
{
    // factor x 65536 must fit the signed 16.16 word.
    if (std::isnan(factor) || std::fabs(factor) >= 32768.0)
        return Status_ParameterOutOfRange;
    // The fraction is cut off toward zero, not rounded: 1.5 becomes 98304 exactly, but 0.1 becomes
    // 6553 (from 6553.6) and reads back as slightly less. The check above must come first, since
    // converting NaN or a value too large to int32_t is undefined.
    const auto fixed = int32_t(std::trunc(factor * 65536.0));
    return SetOf(device, kDacAmplificationFactor, dac, uint32_t(fixed));
}

uint32_t StimGen_GetVoltageRangeInMicroVoltByIndex(vekusb_hal_device_t* d, uint32_t ch, uint32_t i, uint32_t* v)
{
    return RangeByIndex(d, kVoltageRangeByIndex, ch, i, v);
}
uint32_t StimGen_GetCurrentRangeInNanoAmpByIndex(vekusb_hal_device_t* d, uint32_t ch, uint32_t i, uint32_t* v)
{
    return RangeByIndex(d, kCurrentRangeByIndex, ch, i, v);
}
// The voltage and current forms of the selected index send the same command with the same wIndex,
// so the device can't tell them apart: an index set through one is what the other asks for.
uint32_t StimGen_GetVoltageRangeSelectedIndex(vekusb_hal_device_t* d, uint32_t ch, uint32_t* i)
{
    return GetOf(d, kRangeSelectedIndex, ch, i);
}
uint32_t StimGen_SetVoltageRangeSelectedIndex(vekusb_hal_device_t* d, uint32_t ch, uint32_t i)
{
    return SetOf(d, kRangeSelectedIndex, ch, i);
}
uint32_t StimGen_GetCurrentRangeSelectedIndex(vekusb_hal_device_t* d, uint32_t ch, uint32_t* i)
{
    return GetOf(d, kRangeSelectedIndex, ch, i);
}
uint32_t StimGen_SetCurrentRangeSelectedIndex(vekusb_hal_device_t* d, uint32_t ch, uint32_t i)
{
    return SetOf(d, kRangeSelectedIndex, ch, i);
}

// ---- electrodes: interface board ----

uint32_t StimGen_GetElectrodeModeHsOnIfb(vekusb_hal_device_t* d, uint32_t el, uint32_t* v)
{
    return GetOf(d, kElectrodeModeIfb, el, v);
}
// From here on, getters read one electrode while setters write a run: v must hold n words, for
// electrodes first to first + n - 1.
uint32_t StimGen_SetElectrodeModeHsOnIfb(vekusb_hal_device_t* d, uint32_t first, const uint32_t* v, uint32_t n)
{
    return SetIfbArray(d, kElectrodeModeIfb, first, v, n);
}
uint32_t StimGen_GetBlankingEnableHsOnIfb(vekusb_hal_device_t* d, uint32_t el, uint32_t* v)
{
    return GetOf(d, kBlankingEnableIfb, el, v);
}
uint32_t StimGen_SetBlankingEnableHsOnIfb(vekusb_hal_device_t* d, uint32_t first, const uint32_t* v, uint32_t n)
{
    return SetIfbArray(d, kBlankingEnableIfb, first, v, n);
}
uint32_t StimGen_GetEnableAmplifierProtectionSwitchHsOnIfb(vekusb_hal_device_t* d, uint32_t el, uint32_t* v)
{
    return GetOf(d, kAmplifierProtectionSwitchIfb, el, v);
}
uint32_t StimGen_SetEnableAmplifierProtectionSwitchHsOnIfb(vekusb_hal_device_t* d, uint32_t first,
                                                           const uint32_t* v, uint32_t n)
{
    return SetIfbArray(d, kAmplifierProtectionSwitchIfb, first, v, n);
}
// For the settings with a list mode index, i becomes part of the command code and the electrode
// stays in wIndex. The helpers take i before the electrode, so the order changes in this call.
uint32_t StimGen_GetElectrodeDacMuxHsOnIfb(vekusb_hal_device_t* d, uint32_t el, uint32_t i, uint32_t* v)
{
    return GetListMode(d, kElectrodeDacMuxIfb, i, el, v);
}
uint32_t StimGen_SetElectrodeDacMuxHsOnIfb(vekusb_hal_device_t* d, uint32_t first, uint32_t i, const uint32_t* v,
                                           uint32_t n)
{
    return SetListMode(d, kElectrodeDacMuxIfb, i, first, v, n);
}
uint32_t StimGen_GetElectrodeEnableHsOnIfb(vekusb_hal_device_t* d, uint32_t el, uint32_t i, uint32_t* v)
{
    return GetListMode(d, kElectrodeEnableIfb, i, el, v);
}
uint32_t StimGen_SetElectrodeEnableHsOnIfb(vekusb_hal_device_t* d, uint32_t first, uint32_t i, const uint32_t* v,
                                           uint32_t n)
{
    return SetListMode(d, kElectrodeEnableIfb, i, first, v, n);
}
uint32_t StimGen_GetExternalElectrodeEnable(vekusb_hal_device_t* d, uint32_t ch, uint32_t i, uint32_t* v)
{
    return GetListMode(d, kExternalElectrodeEnable, i, ch, v);
}
uint32_t StimGen_SetExternalElectrodeEnable(vekusb_hal_device_t* d, uint32_t first, uint32_t i, const uint32_t* v,
                                            uint32_t n)
{
    return SetListMode(d, kExternalElectrodeEnable, i, first, v, n);
}

// ---- electrodes: signal-collector headstage ----

uint32_t StimGen_GetElectrodeModeHsOnKyu(vekusb_hal_device_t* d, uint32_t hs, uint32_t el, uint32_t* v)
{
    return GetKyu(d, kElectrodeModeKyu, hs, el, v);
}
// The headstage forms differ from the interface board ones in the limits: headstage 0-15 and
// electrodes up to 4095, because both share wIndex.
uint32_t StimGen_SetElectrodeModeHsOnKyu(vekusb_hal_device_t* d, uint32_t hs, uint32_t first, const uint32_t* v,
                                         uint32_t n)
{
    return SetKyuArray(d, kElectrodeModeKyu, hs, first, v, n);
}
uint32_t StimGen_GetBlankingEnableHsOnKyu(vekusb_hal_device_t* d, uint32_t hs, uint32_t el, uint32_t* v)
{
    return GetKyu(d, kBlankingEnableKyu, hs, el, v);
}
uint32_t StimGen_SetBlankingEnableHsOnKyu(vekusb_hal_device_t* d, uint32_t hs, uint32_t first, const uint32_t* v,
                                          uint32_t n)
{
    return SetKyuArray(d, kBlankingEnableKyu, hs, first, v, n);
}
uint32_t StimGen_GetEnableAmplifierProtectionSwitchHsOnKyu(vekusb_hal_device_t* d, uint32_t hs, uint32_t el,
                                                           uint32_t* v)
{
    return GetKyu(d, kAmplifierProtectionSwitchKyu, hs, el, v);
}
uint32_t StimGen_SetEnableAmplifierProtectionSwitchHsOnKyu(vekusb_hal_device_t* d, uint32_t hs, uint32_t first,
                                                           const uint32_t* v, uint32_t n)
{
    return SetKyuArray(d, kAmplifierProtectionSwitchKyu, hs, first, v, n);
}
// The headstage helper takes the electrode before the list mode index, the reverse of the
// interface board helper; since they are plain integers, the compiler won't notice a swap.
uint32_t StimGen_GetElectrodeDacMuxHsOnKyu(vekusb_hal_device_t* d, uint32_t hs, uint32_t el, uint32_t i, uint32_t* v)
{
    return GetListModeKyu(d, kElectrodeDacMuxKyu, hs, el, i, v);
}
uint32_t StimGen_SetElectrodeDacMuxHsOnKyu(vekusb_hal_device_t* d, uint32_t hs, uint32_t first, uint32_t i,
                                           const uint32_t* v, uint32_t n)
{
    return SetListModeKyu(d, kElectrodeDacMuxKyu, hs, first, i, v, n);
}
uint32_t StimGen_GetElectrodeEnableHsOnKyu(vekusb_hal_device_t* d, uint32_t hs, uint32_t el, uint32_t i, uint32_t* v)
{
    return GetListModeKyu(d, kElectrodeEnableKyu, hs, el, i, v);
}
uint32_t StimGen_SetElectrodeEnableHsOnKyu(vekusb_hal_device_t* d, uint32_t hs, uint32_t first, uint32_t i,
                                           const uint32_t* v, uint32_t n)
{
    return SetListModeKyu(d, kElectrodeEnableKyu, hs, first, i, v, n);
}

// ---- ranges and time resolution ----

uint32_t StimGen_GetVoltageRangeRecord(vekusb_hal_device_t* d, uint32_t ch, Range* out)
{
    return RangeRecord(d, kVoltageRangeRecord, ch, true, out);
}
uint32_t StimGen_GetCurrentRangeRecord(vekusb_hal_device_t* d, uint32_t ch, Range* out)
{
    return RangeRecord(d, kCurrentRangeRecord, ch, false, out);
}
// The following getters return one number of the record as a signed 32-bit value and report
// Status_ParameterOutOfRange when it doesn't fit, where the record functions give the full 64-bit
// value.
uint32_t StimGen_GetVoltageRangeInMicroVolt(vekusb_hal_device_t* d, uint32_t ch, int32_t* v)
{
    return FromRange(d, kVoltageRangeRecord, ch, true, v, [](const Range& r) { return r.range; });
}
uint32_t StimGen_GetVoltageResolutionInMicroVolt(vekusb_hal_device_t* d, uint32_t ch, int32_t* v)
{
    return FromRange(d, kVoltageRangeRecord, ch, true, v, [](const Range& r) { return r.resolution; });
}
uint32_t StimGen_GetCurrentRangeInNanoAmp(vekusb_hal_device_t* d, uint32_t ch, int32_t* v)
{
    return FromRange(d, kCurrentRangeRecord, ch, false, v, [](const Range& r) { return r.range; });
}
uint32_t StimGen_GetCurrentResolutionInNanoAmp(vekusb_hal_device_t* d, uint32_t ch, int32_t* v)
{
    return FromRange(d, kCurrentRangeRecord, ch, false, v, [](const Range& r) { return r.resolution; });
}
// Calculated from the range and the step count, not from the resolution word, which has no
// fractions of a nanoampere. With a range of 1000000 nA and 65535 steps the result is 1000000000 /
// 65536 = 15258 pA.
uint32_t StimGen_GetCurrentResolutionInPicoAmp(vekusb_hal_device_t* d, uint32_t ch, int32_t* v)
{
    // range_nA < 2^42 and steps + 1 >= 1: the product stays within 64 bits.
    return FromRange(d, kCurrentRangeRecord, ch, false, v,
                     [](const Range& r) { return r.range * 1000 / (r.steps + 1); });
}

// Gives the length of one time step, by a method that depends on the device family: a constant, a
// direct query, or the inverse of the output rate.
uint32_t StimGen_GetTimeResolutionInNanoSeconds(vekusb_hal_device_t* device, uint32_t* ns)
{
    if (!ns)
        return Status_InvalidParameter;
    vek::stimgen::Identity id;
    if (const uint32_t s = StimGen_GetIdentity(device, &id))
        return s;
    // This family has a fixed step of 10000 ns, so its output rate is not asked for.
    if (id.family == Family::ListWord) {
        *ns = kListWordTickNs;
        return 0;
    }
    // This family reports the step itself, so there is no default: a refused query is returned as
    // an error.
    if (id.family == Family::Segment)
        return StimGen_GetU32(device, kTimeResolution, 0, ns);
    // For the remaining families the step is derived from the output rate, with 50000 Hz assumed
    // if the device refuses the query. Other failures end the call and leave the output as it was.
    uint32_t rate = 0;
    if (const uint32_t s = StimGen_GetU32OrDefault(device, kOutputRateGet, 0, &rate, kFallbackOutputRate, false))
        return s;
    // A rate of 0 can come from the device as a valid answer, so it has to be caught before the
    // division. The result is rounded down: 50000 Hz gives 20000 ns, 30000 Hz gives 33333 ns.
    if (rate == 0)
        return kStatusNoOutputRate;
    *ns = 1000000000u / rate;
    return 0;
}
