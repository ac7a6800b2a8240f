/*
 * Reads and writes the 16-bit address, mode and hardware revision parameters of a bus slave, and
 * passes raw commands through for the rest. A class method hands a lambda to Run or Get, which
 * supplies the parent's device handle; the flat function then fixes the parameter group and
 * command and leaves the byte packing to the typed helpers. The flat functions only return their
 * status. Recording it, and with it any exception, happens in the class methods, so code that
 * wants plain status codes can call the flat layer directly.
 */
#include "robotics/bus/VekBus.h"

#include <cstring>

#include "robotics/bus/BusTransfer.h"

using namespace vek;
using namespace vek::bus;

namespace {

// Serves both address setters, which differ only in the group they pass. The value type is deduced
// from newaddress, so two bytes go out: address 7 travels as 07 00.
uint32_t SetAddress(BusDevice* device, uint8_t group, uint8_t busnumber, uint8_t busaddress, uint16_t newaddress)
{
    // Checked before anything is sent, because a slave moved to an unreachable address could not
    // be addressed again to move it back. With the limit of 31, 31 is written and 32 is refused.
    if (newaddress > kMaxBusAddress)
        return Status_ParameterOutOfRange;
    return WriteLongValue(device, group, kBusCommand_BusAddress, busnumber, busaddress, 0, newaddress);
}

// A failed read leaves no stale bytes: the caller's buffer is cleared.
uint32_t Cleared(uint32_t status, void* data, uint32_t length)
{
    // Null data is skipped because memset needs a valid pointer. Clearing applies up to 65535
    // bytes; beyond that only the status is passed on.
    if (status != 0 && data && length <= 0xFFFF)
        std::memset(data, 0, length);
    return status;
}

}  // namespace

// busaddress is where the slave is reached for this message, newaddress is the value written to
// it.
uint32_t Bus_SetBusAddress(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t newaddress)
{
    return SetAddress(device, kGroupWorking, busnumber, busaddress, newaddress);
}

// The pointer type fixes the request at two bytes. On any failure *value keeps what it held
// before, and a null pointer is refused before a request is made.
uint32_t Bus_GetBusAddress(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return ReadLongValue(device, kGroupWorking, kBusCommand_BusAddress, busnumber, busaddress, 0, value);
}

uint32_t Bus_SetBusAddressEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t newaddress)
{
    return SetAddress(device, kGroupEeprom, busnumber, busaddress, newaddress);
}

uint32_t Bus_GetBusAddressEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return ReadLongValue(device, kGroupEeprom, kBusCommand_BusAddress, busnumber, busaddress, 0, value);
}

// The mode is not range checked here; the full 16-bit value goes to the slave.
uint32_t Bus_SetMode(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t mode)
{
    return WriteLongValue(device, kGroupWorking, kBusCommand_Mode, busnumber, busaddress, 0, mode);
}

uint32_t Bus_GetMode(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return ReadLongValue(device, kGroupWorking, kBusCommand_Mode, busnumber, busaddress, 0, value);
}

uint32_t Bus_SetModeEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t mode)
{
    return WriteLongValue(device, kGroupEeprom, kBusCommand_Mode, busnumber, busaddress, 0, mode);
}

uint32_t Bus_GetModeEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return ReadLongValue(device, kGroupEeprom, kBusCommand_Mode, busnumber, busaddress, 0, value);
}

// The revision is accessed in the EEPROM group only; no function here addresses a working copy.
uint32_t Bus_SetHWRevisionEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t revision)
{
    return WriteLongValue(device, kGroupEeprom, kBusCommand_HWRevision, busnumber, busaddress, 0, revision);
}

uint32_t Bus_GetHWRevisionEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t* value)
{
    return ReadLongValue(device, kGroupEeprom, kBusCommand_HWRevision, busnumber, busaddress, 0, value);
}

// ---- CVekBus ----

void CVekBus::SetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, const void* data,
                         uint32_t length)
{
    // The lambda captures by reference, which holds because Run calls it before returning.
    Run(*this, [&](BusDevice* d) { return Bus_ShortWrite(d, command, busnumber, busaddress, axis, data, length); });
}

void CVekBus::GetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, void* data,
                         uint32_t length)
{
    // The buffer is cleared inside the lambda, before Run records the status. If recording throws,
    // the caller's buffer is already zeroed when the exception leaves.
    Run(*this, [&](BusDevice* d) {
        return Cleared(Bus_ShortRead(d, command, busnumber, busaddress, axis, data, length), data, length);
    });
}

void CVekBus::SetBusAddress(uint8_t busnumber, uint8_t busaddress, uint16_t newaddress)
{
    Run(*this, [&](BusDevice* d) { return Bus_SetBusAddress(d, busnumber, busaddress, newaddress); });
}

uint16_t CVekBus::GetBusAddress(uint8_t busnumber, uint8_t busaddress)
{
    // Get starts from 0 and the flat function writes only on success, so a failure reads as 0.
    // Address 0 looks the same, and only the recorded status tells them apart.
    return Get<uint16_t>(*this, [&](BusDevice* d, uint16_t* v) { return Bus_GetBusAddress(d, busnumber, busaddress, v); });
}

void CVekBus::SetBusAddressEeprom(uint8_t busnumber, uint8_t busaddress, uint16_t newaddress)
{
    Run(*this, [&](BusDevice* d) { return Bus_SetBusAddressEeprom(d, busnumber, busaddress, newaddress); });
}

uint16_t CVekBus::GetBusAddressEeprom(uint8_t busnumber, uint8_t busaddress)
{
    return Get<uint16_t>(*this,
                         [&](BusDevice* d, uint16_t* v) { return Bus_GetBusAddressEeprom(d, busnumber, busaddress, v); });
}

void CVekBus::SetMode(uint8_t busnumber, uint8_t busaddress, uint16_t mode)
{
    Run(*this, [&](BusDevice* d) { return Bus_SetMode(d, busnumber, busaddress, mode); });
}

uint16_t CVekBus::GetMode(uint8_t busnumber, uint8_t busaddress)
{
    return Get<uint16_t>(*this, [&](BusDevice* d, uint16_t* v) { return Bus_GetMode(d, busnumber, busaddress, v); });
}

void CVekBus::SetModeEeprom(uint8_t busnumber, uint8_t busaddress, uint16_t mode)
{
    Run(*this, [&](BusDevice* d) { return Bus_SetModeEeprom(d, busnumber, busaddress, mode); });
}

uint16_t CVekBus::GetModeEeprom(uint8_t busnumber, uint8_t busaddress)
{
    return Get<uint16_t>(*this, [&](BusDevice* d, uint16_t* v) { return Bus_GetModeEeprom(d, busnumber, busaddress, v); });
}

void CVekBus::SetHWRevisionEeprom(uint8_t busnumber, uint8_t busaddress, uint16_t revision)
{
    Run(*this, [&](BusDevice* d) { return Bus_SetHWRevisionEeprom(d, busnumber, busaddress, revision); });
}

uint16_t CVekBus::GetHWRevisionEeprom(uint8_t busnumber, uint8_t busaddress)
{
    return Get<uint16_t>(*this,
                         [&](BusDevice* d, uint16_t* v) { return Bus_GetHWRevisionEeprom(d, busnumber, busaddress, v); });
}

void CVekBus::SetParameter(uint16_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, const void* data,
                           uint32_t length)
{
    // The command is 16 bits wide here, against 8 in SetCommand, so a number such as 300 can be
    // passed without being cut to 44.
    Run(*this,
        [&](BusDevice* d) { return Bus_WriteWorkingValue(d, command, busnumber, busaddress, axis, data, length); });
}

void CVekBus::GetParameter(uint16_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, void* data,
                           uint32_t length)
{
    Run(*this, [&](BusDevice* d) {
        return Cleared(Bus_ReadWorkingValue(d, command, busnumber, busaddress, axis, data, length), data, length);
    });
}

void CVekBus::SetParameterEeprom(uint16_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                                 const void* data, uint32_t length)
{
    Run(*this,
        [&](BusDevice* d) { return Bus_WriteEepromValue(d, command, busnumber, busaddress, axis, data, length); });
}

void CVekBus::GetParameterEeprom(uint16_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, void* data,
                                 uint32_t length)
{
    // Same order as in GetCommand: clear first, record afterwards.
    Run(*this, [&](BusDevice* d) {
        return Cleared(Bus_ReadEepromValue(d, command, busnumber, busaddress, axis, data, length), data, length);
    });
}
