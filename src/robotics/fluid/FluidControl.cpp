/*
 * Turns each fluid-control command into a single vendor request and hands its status back to the
 * caller. Setters pass through Write32 or WriteChannel32, getters through Read32, ReadChannel32 or
 * ReadChannelSigned, which all end in ReadExact. Values are packed and unpacked byte by byte, so
 * the host's byte order plays no part. Nothing is kept between calls; a caller's output variable
 * changes only when the whole read has succeeded.
 */
#include "robotics/fluid/FluidControl.h"

#include <cstring>

#include "core/Status.h"
#include "core/request/VendorRequest.h"

using namespace vek;
using namespace vek::fluid;

namespace {

// The answer lands in a local buffer and is copied out only once it is complete, so a failed or
// short read leaves the caller's memory as it was. The buffer also sets the limit: a value wider
// than 4 bytes is refused before a request is made.
uint32_t ReadExact(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex, void* out, uint32_t size)
{
    uint8_t answer[4] = {};
    if (!out || size > sizeof answer)
        return Status_InvalidParameter;
    uint32_t transferred = 0;
    const uint32_t status =
        VekUsb_VendorRequestIn(device, kFluidControlRequest, wValue, wIndex, answer, size, &transferred);
    if (status != 0)
        return status;
    // A request can succeed and still deliver fewer bytes than asked for. Without this test the
    // zeros left in the local buffer would pass for the missing high bytes.
    if (transferred < size)
        return Status_ErrorShortTransfer;
    std::memcpy(out, answer, size);
    return 0;
}

uint32_t Read32(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex, uint32_t* value)
{
    if (!value)
        return Status_InvalidParameter;
    uint8_t b[4];
    const uint32_t status = ReadExact(device, wValue, wIndex, b, sizeof b);
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit. The bytes 10 27 00 00 give 0x2710, which is 10000.
    if (status == 0)
        *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return status;
}

// The channel is checked before the pointer, so a call with both wrong reports the range error.
uint32_t ReadChannel32(vekusb_hal_device_t* device, uint16_t wValue, uint32_t channel, uint32_t* value)
{
    uint16_t wIndex = 0;
    if (const uint32_t status = ChannelIndex(channel, wIndex))
        return status;
    return Read32(device, wValue, wIndex, value);
}

// Needs its own null check, because Read32 gets the address of the local raw value and never sees
// the caller's pointer. The bits are taken over as two's complement: FE FF FF FF becomes -2.
uint32_t ReadChannelSigned(vekusb_hal_device_t* device, uint16_t wValue, uint32_t channel, int32_t* value)
{
    if (!value)
        return Status_InvalidParameter;
    uint32_t raw = 0;
    const uint32_t status = ReadChannel32(device, wValue, channel, &raw);
    if (status == 0)
        *value = static_cast<int32_t>(raw);
    return status;
}

uint32_t Write32(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex, uint32_t value)
{
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return VekUsb_VendorRequestOut(device, kFluidControlRequest, wValue, wIndex, b, sizeof b);
}

// A refused channel returns before Write32, so no output changes.
uint32_t WriteChannel32(vekusb_hal_device_t* device, uint16_t wValue, uint32_t channel, uint32_t value)
{
    uint16_t wIndex = 0;
    if (const uint32_t status = ChannelIndex(channel, wIndex))
        return status;
    return Write32(device, wValue, wIndex, value);
}

}  // namespace

// A plain cast would turn channel 65536 into 0 and address channel 0 instead. On refusal wIndex
// keeps its old value, so callers must test the status first.
uint32_t vek::fluid::ChannelIndex(uint32_t channel, uint16_t& wIndex)
{
    if (channel > 0xFFFF)
        return Status_ParameterOutOfRange;
    wIndex = static_cast<uint16_t>(channel);
    return 0;
}

uint32_t FluidControl_SetValve(vekusb_hal_device_t* device, uint32_t value) { return Write32(device, kSetValve, 0, value); }

uint32_t FluidControl_SetDigout(vekusb_hal_device_t* device, uint32_t value)
{
    return Write32(device, kSetDigout, 0, value);
}

uint32_t FluidControl_SetPWM(vekusb_hal_device_t* device, uint32_t channel, uint32_t value)
{
    return WriteChannel32(device, kSetPWM, channel, value);
}

// The valve number is already 16 bits wide and needs no ChannelIndex; the two-byte payload is why
// Write32 is not used.
uint32_t FluidControl_SetSingleValve(vekusb_hal_device_t* device, uint16_t valve, uint16_t onoff)
{
    const uint8_t b[2] = {uint8_t(onoff), uint8_t(onoff >> 8)};
    return VekUsb_VendorRequestOut(device, kFluidControlRequest, kSetSingleValve, valve, b, sizeof b);
}

uint32_t FluidControl_CalibrateThermocouple(vekusb_hal_device_t* device, uint32_t channel)
{
    uint16_t wIndex = 0;
    if (const uint32_t status = ChannelIndex(channel, wIndex))
        return status;
    return VekUsb_VendorRequestOut(device, kFluidControlRequest, kCalibrateThermocouple, wIndex, nullptr, 0);
}

uint32_t FluidControl_SetThermocoupleNanovoltPerKelvin(vekusb_hal_device_t* device, uint32_t channel,
                                                       uint32_t value)
{
    return WriteChannel32(device, kSetThermocoupleNanovoltPerKelvin, channel, value);
}

uint32_t FluidControl_GetValve(vekusb_hal_device_t* device, uint32_t* value) { return Read32(device, kGetValve, 0, value); }

uint32_t FluidControl_GetDigout(vekusb_hal_device_t* device, uint32_t* value)
{
    return Read32(device, kGetDigout, 0, value);
}

uint32_t FluidControl_GetPWM(vekusb_hal_device_t* device, uint32_t channel, uint32_t* value)
{
    return ReadChannel32(device, kGetPWM, channel, value);
}

uint32_t FluidControl_GetSingleValve(vekusb_hal_device_t* device, uint16_t valve, uint16_t* state)
{
    if (!state)
        return Status_InvalidParameter;
    uint8_t b[2];
    const uint32_t status = ReadExact(device, kGetSingleValve, valve, b, sizeof b);
    // Both bytes are promoted to int, where the largest result, 65535, fits, so the cast back
    // loses nothing.
    if (status == 0)
        *state = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return status;
}

uint32_t FluidControl_GetAdc(vekusb_hal_device_t* device, uint32_t channel, uint32_t* value)
{
    return ReadChannel32(device, kGetAdc, channel, value);
}

uint32_t FluidControl_GetDigin(vekusb_hal_device_t* device, uint32_t* value) { return Read32(device, kGetDigin, 0, value); }

uint32_t FluidControl_GetReferenceTemperature(vekusb_hal_device_t* device, uint32_t channel, int32_t* value)
{
    return ReadChannelSigned(device, kGetReferenceTemperature, channel, value);
}

uint32_t FluidControl_GetThermocoupleTemperature(vekusb_hal_device_t* device, uint32_t channel, int32_t* value)
{
    return ReadChannelSigned(device, kGetThermocoupleTemperature, channel, value);
}

uint32_t FluidControl_GetThermocoupleTemperatureAbs(vekusb_hal_device_t* device, uint32_t channel, int32_t* value)
{
    return ReadChannelSigned(device, kGetThermocoupleTemperatureAbs, channel, value);
}

uint32_t FluidControl_GetThermocoupleCalibration(vekusb_hal_device_t* device, uint32_t channel, uint32_t* value)
{
    return ReadChannel32(device, kGetThermocoupleCalibration, channel, value);
}

uint32_t FluidControl_GetThermocoupleNanovoltPerKelvin(vekusb_hal_device_t* device, uint32_t channel,
                                                       uint32_t* value)
{
    return ReadChannel32(device, kGetThermocoupleNanovoltPerKelvin, channel, value);
}
