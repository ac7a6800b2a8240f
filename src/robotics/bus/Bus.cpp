/*
 * Turns reads and writes of bus commands into vendor requests on the device. A call checks the
 * slave address, then the command, then the buffer, and only afterwards encodes the setup and
 * starts the transfer; the first failing check decides the status. The group shorthands call the
 * long form with a fixed group. ReadLongArray builds on the same long read and converts its byte
 * count into whole elements.
 */
#include "robotics/bus/Bus.h"

#include <algorithm>

#include "core/Status.h"
#include "core/request/VendorRequest.h"
#include "robotics/bus/BusTransfer.h"

namespace {

using namespace vek;
using namespace vek::bus;

constexpr uint32_t kMaxControlLength = 0xFFFF;

// A null pointer passes only together with length 0, which allows messages without data; 65536
// bytes fails even with a valid buffer.
uint32_t CheckBuffer(const void* data, uint32_t length)
{
    return (data || length == 0) && length <= kMaxControlLength ? 0 : Status_InvalidParameter;
}

// The IN transfer of one message; without transferred a short answer fails.
uint32_t SendIn(BusDevice* device, BusSetup setup, void* data, uint32_t length, uint32_t* transferred)
{
    uint32_t n = 0;
    const uint32_t status = VekUsb_VendorRequestIn(device, kBusRequest, setup.wValue, setup.wIndex, data, length, &n);
    if (transferred) {
        *transferred = n;
        // The caller sees the count even when the request failed, and a short answer keeps status
        // 0: asking for 8 bytes and getting 6 gives 6 and success.
        return status;
    }
    // The count cannot be handed back here, so the same 6 of 8 bytes is an error. A failed request
    // keeps its own status, and length 0 can never be short.
    return status == 0 && n < length ? Status_ErrorShortTransfer : status;
}

}  // namespace

uint32_t Bus_LongRead(BusDevice* device, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                      uint8_t axis, void* data, uint32_t length, uint32_t* transferred)
{
    // Cleared before the checks, so a refused call does not leave an earlier count in the caller's
    // variable.
    if (transferred)
        *transferred = 0;
    if (const uint32_t status = CheckSlave(busnumber, busaddress, axis))
        return status;
    if (const uint32_t status = CheckLongCommand(command))
        return status;
    if (const uint32_t status = CheckBuffer(data, length))
        return status;
    return SendIn(device, EncodeLong(true, group, command, busnumber, busaddress, axis), data, length, transferred);
}

uint32_t Bus_LongWrite(BusDevice* device, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                       uint8_t axis, const void* data, uint32_t length)
{
    if (const uint32_t status = CheckSlave(busnumber, busaddress, axis))
        return status;
    if (const uint32_t status = CheckLongCommand(command))
        return status;
    if (const uint32_t status = CheckBuffer(data, length))
        return status;
    // The false marks a write; the other arguments are encoded in the same order as for a read.
    const BusSetup setup = EncodeLong(false, group, command, busnumber, busaddress, axis);
    return VekUsb_VendorRequestOut(device, kBusRequest, setup.wValue, setup.wIndex, data, length);
}

uint32_t Bus_ShortRead(BusDevice* device, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                       void* data, uint32_t length)
{
    if (const uint32_t status = CheckSlave(busnumber, busaddress, axis))
        return status;
    // Axis and length are checked together with the command, because the short form encodes all
    // three into one setup and some combinations do not fit.
    if (const uint32_t status = CheckShort(command, axis, length))
        return status;
    if (const uint32_t status = CheckBuffer(data, length))
        return status;
    // The length goes into the encoding as well as into the request, so both must come from the
    // same value. The null makes a short answer fail.
    return SendIn(device, EncodeShort(true, command, busnumber, busaddress, axis, length), data, length, nullptr);
}

uint32_t Bus_ShortWrite(BusDevice* device, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                        const void* data, uint32_t length)
{
    if (const uint32_t status = CheckSlave(busnumber, busaddress, axis))
        return status;
    if (const uint32_t status = CheckShort(command, axis, length))
        return status;
    if (const uint32_t status = CheckBuffer(data, length))
        return status;
    const BusSetup setup = EncodeShort(false, command, busnumber, busaddress, axis, length);
    return VekUsb_VendorRequestOut(device, kBusRequest, setup.wValue, setup.wIndex, data, length);
}

// ---- group shorthands ----

uint32_t Bus_ReadWorkingValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                              uint8_t axis, void* data, uint32_t length)
{
    // The null count pointer means this shorthand succeeds only when length bytes arrived.
    return Bus_LongRead(device, kGroupWorking, command, busnumber, busaddress, axis, data, length, nullptr);
}

uint32_t Bus_WriteWorkingValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                               uint8_t axis, const void* data, uint32_t length)
{
    return Bus_LongWrite(device, kGroupWorking, command, busnumber, busaddress, axis, data, length);
}

uint32_t Bus_ReadEepromValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                             uint8_t axis, void* data, uint32_t length)
{
    return Bus_LongRead(device, kGroupEeprom, command, busnumber, busaddress, axis, data, length, nullptr);
}

uint32_t Bus_WriteEepromValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                              uint8_t axis, const void* data, uint32_t length)
{
    return Bus_LongWrite(device, kGroupEeprom, command, busnumber, busaddress, axis, data, length);
}

uint32_t Bus_ReadSensorValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                             uint8_t axis, void* data, uint32_t length, uint32_t* transferred)
{
    // Callers that pass a count pointer accept a partial answer and must compare the count with
    // length themselves.
    return Bus_LongRead(device, kGroupSensor, command, busnumber, busaddress, axis, data, length, transferred);
}

uint32_t Bus_WriteSensorValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                              uint8_t axis, const void* data, uint32_t length)
{
    return Bus_LongWrite(device, kGroupSensor, command, busnumber, busaddress, axis, data, length);
}

uint32_t Bus_ReadTempSensorValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                                 uint8_t axis, void* data, uint32_t length)
{
    return Bus_LongRead(device, kGroupTempSensor, command, busnumber, busaddress, axis, data, length, nullptr);
}

uint32_t Bus_WriteTempSensorValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                                  uint8_t axis, const void* data, uint32_t length)
{
    return Bus_LongWrite(device, kGroupTempSensor, command, busnumber, busaddress, axis, data, length);
}

uint32_t Bus_ReadExtensionValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                                uint8_t axis, void* data, uint32_t length)
{
    return Bus_LongRead(device, kGroupExtension, command, busnumber, busaddress, axis, data, length, nullptr);
}

uint32_t Bus_WriteExtensionValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                                 uint8_t axis, const void* data, uint32_t length)
{
    return Bus_LongWrite(device, kGroupExtension, command, busnumber, busaddress, axis, data, length);
}

uint32_t Bus_ReadZOMExtensionValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                                   uint8_t axis, void* data, uint32_t length, uint32_t* transferred)
{
    return Bus_LongRead(device, kGroupZOMExtension, command, busnumber, busaddress, axis, data, length, transferred);
}

uint32_t Bus_WriteZOMExtensionValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                                    uint8_t axis, const void* data, uint32_t length)
{
    return Bus_LongWrite(device, kGroupZOMExtension, command, busnumber, busaddress, axis, data, length);
}

// Has no range check and no status, so a caller must bound the channel first.
uint8_t Bus_SwapChannel(uint8_t channel) { return SwapChannel(channel); }

// ---- building blocks of the classes' flat functions ----

namespace vek::bus {

uint32_t ReadLongExact(BusDevice* device, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                       uint8_t axis, void* data, uint32_t length)
{
    return Bus_LongRead(device, group, command, busnumber, busaddress, axis, data, length, nullptr);
}

// Reads count elements of size bytes in one message. Success does not mean a full array: received
// tells how many elements are valid.
uint32_t ReadLongArray(BusDevice* device, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                       uint8_t axis, void* buffer, uint32_t count, uint32_t size, uint32_t* received)
{
    if (received)
        *received = 0;
    // A zero size is refused before it can reach the division below, and received is mandatory
    // because the status alone does not show a short answer.
    if (!received || size == 0)
        return Status_InvalidParameter;
    // An empty read sends nothing, but still reports a bad address or command as a filled read
    // would.
    if (count == 0) {
        if (const uint32_t status = CheckSlave(busnumber, busaddress, axis))
            return status;
        return CheckLongCommand(command);
    }
    // Multiplied in 64 bits because 65536 elements of 65536 bytes would wrap to 0 in 32 bits and
    // pass the limit. This early return leaves the buffer untouched.
    if (uint64_t(count) * size > kMaxControlLength)
        return Status_InvalidParameter;
    uint32_t bytes = 0;
    // Passing bytes lets a short answer through. With size 2 and count 5, an answer of 7 bytes
    // gives received 3, since the division drops the odd byte.
    const uint32_t status =
        Bus_LongRead(device, group, command, busnumber, busaddress, axis, buffer, count * size, &bytes);
    *received = bytes / size;
    // Values that did not arrive whole stay zero (no stale or partial bytes).
    if (buffer) {
        // In that example bytes 6 to 9 are cleared, the stray seventh byte included. If the read
        // was refused, received is 0 and the whole buffer is cleared.
        uint8_t* p = static_cast<uint8_t*>(buffer);
        std::fill(p + size_t(*received) * size, p + size_t(count) * size, uint8_t(0));
    }
    return status;
}

}  // namespace vek::bus
