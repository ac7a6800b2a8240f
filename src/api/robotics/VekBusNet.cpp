/*
 * Gives callers typed access to bus boards, each addressed by bus number and bus address, with an
 * axis as well for the generic commands. The SetCommand and GetCommand overloads funnel into two
 * templates that turn a 16-bit or 32-bit value into bytes and back around the native byte-array
 * call. The address, mode and revision methods skip the templates and forward to native methods of
 * the same name. All of them run inside Call, which supplies the native CVekBus.
 */
#include "api/robotics/VekBusNet.h"

#include "robotics/bus/BusTransfer.h"

namespace Vek::Usb {

namespace {

// T alone decides how many bytes go out: 2 for the 16-bit types, 4 for the 32-bit ones. The
// value's type must therefore match what the command expects.
template <class T>
void SendCommand(CVekBus& bus, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, T value)
{
    uint8_t bytes[sizeof(T)];
    vek::bus::PutValue(bytes, value);
    bus.SetCommand(command, busnumber, busaddress, axis, bytes, sizeof(T));
}

template <class T>
void ReadCommand(CVekBus& bus, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, T& value)
{
    uint8_t bytes[sizeof(T)] = {};
    // Cleared before the request so that the caller's old value does not survive if the call
    // throws. The zeroed byte array does the same for a request that returns without filling it.
    value = 0;
    bus.GetCommand(command, busnumber, busaddress, axis, bytes, sizeof(T));
    value = vek::bus::TakeValue<T>(bytes);
}

}  // namespace

// A plain literal such as 5, or a uint8_t variable, selects this overload and sends 4 bytes. Cast
// to int16_t or uint16_t for a command that takes 2.
void CVekBusNet::SetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value)
{
    Call([&](CVekBus& n) { SendCommand(n, command, busnumber, busaddress, axis, value); });
}
void CVekBusNet::SetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint32_t value)
{
    Call([&](CVekBus& n) { SendCommand(n, command, busnumber, busaddress, axis, value); });
}
void CVekBusNet::SetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value)
{
    Call([&](CVekBus& n) { SendCommand(n, command, busnumber, busaddress, axis, value); });
}
void CVekBusNet::SetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value)
{
    Call([&](CVekBus& n) { SendCommand(n, command, busnumber, busaddress, axis, value); });
}

// Because value is a non-const reference, the variable's declared type picks the overload and so
// the number of bytes requested; an int8_t variable does not compile.
void CVekBusNet::GetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t& value)
{
    Call([&](CVekBus& n) { ReadCommand(n, command, busnumber, busaddress, axis, value); });
}
void CVekBusNet::GetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint32_t& value)
{
    Call([&](CVekBus& n) { ReadCommand(n, command, busnumber, busaddress, axis, value); });
}
// Asks for 2 bytes and keeps the sign: the 16-bit pattern 0xFFFE arrives as -2 here, but as 65534
// through the uint16_t overload.
void CVekBusNet::GetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t& value)
{
    Call([&](CVekBus& n) { ReadCommand(n, command, busnumber, busaddress, axis, value); });
}
void CVekBusNet::GetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t& value)
{
    Call([&](CVekBus& n) { ReadCommand(n, command, busnumber, busaddress, axis, value); });
}

// The board is selected by an 8-bit address while the new one is 16 bits wide; it is passed on
// without a range check here.
void CVekBusNet::SetBusAddress(uint8_t busnumber, uint8_t busaddress, uint16_t newaddress)
{
    Call([&](CVekBus& n) { n.SetBusAddress(busnumber, busaddress, newaddress); });
}
uint16_t CVekBusNet::GetBusAddress(uint8_t busnumber, uint8_t busaddress)
{
    return Call([&](CVekBus& n) { return n.GetBusAddress(busnumber, busaddress); });
}
// Separate from SetBusAddress: neither method calls the other, so a caller who wants both settings
// changed makes both calls. The same holds for SetMode and SetModeEeprom.
void CVekBusNet::SetBusAddressEeprom(uint8_t busnumber, uint8_t busaddress, uint16_t newaddress)
{
    Call([&](CVekBus& n) { n.SetBusAddressEeprom(busnumber, busaddress, newaddress); });
}
uint16_t CVekBusNet::GetBusAddressEeprom(uint8_t busnumber, uint8_t busaddress)
{
    return Call([&](CVekBus& n) { return n.GetBusAddressEeprom(busnumber, busaddress); });
}
void CVekBusNet::SetMode(uint8_t busnumber, uint8_t busaddress, uint16_t mode)
{
    Call([&](CVekBus& n) { n.SetMode(busnumber, busaddress, mode); });
}
uint16_t CVekBusNet::GetMode(uint8_t busnumber, uint8_t busaddress)
{
    return Call([&](CVekBus& n) { return n.GetMode(busnumber, busaddress); });
}
void CVekBusNet::SetModeEeprom(uint8_t busnumber, uint8_t busaddress, uint16_t mode)
{
    Call([&](CVekBus& n) { n.SetModeEeprom(busnumber, busaddress, mode); });
}
uint16_t CVekBusNet::GetModeEeprom(uint8_t busnumber, uint8_t busaddress)
{
    return Call([&](CVekBus& n) { return n.GetModeEeprom(busnumber, busaddress); });
}
// The revision has only this EEPROM pair, with no plain counterpart as address and mode have.
void CVekBusNet::SetHWRevisionEeprom(uint8_t busnumber, uint8_t busaddress, uint16_t revision)
{
    Call([&](CVekBus& n) { n.SetHWRevisionEeprom(busnumber, busaddress, revision); });
}
uint16_t CVekBusNet::GetHWRevisionEeprom(uint8_t busnumber, uint8_t busaddress)
{
    return Call([&](CVekBus& n) { return n.GetHWRevisionEeprom(busnumber, busaddress); });
}

}  // namespace Vek::Usb
