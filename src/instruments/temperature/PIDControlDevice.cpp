/*
 * Talks to the temperature controller in two layers. The flat PidControl_ functions check
 * arguments, send one vendor request and return its status, and the CPIDControlDevice methods call
 * them and turn that status into a recorded status or an exception. The operation tables of the
 * header are expanded once per layer, so a new table row gains its flat function and its method
 * together. Values pass through 4-byte words, while the unit, device name and factory reset are
 * written by hand. The thermocouple methods go to the fluid-control functions instead.
 */
#include "instruments/temperature/PIDControlDevice.h"

#include <cstring>

#include "core/Status.h"
#include "core/UsbException.h"
#include "core/request/VendorRequest.h"
#include "instruments/InstrumentRequest.h"
#include "robotics/fluid/FluidControl.h"

using namespace vek;
using namespace vek::instruments;
using namespace vek::instruments::pid;

namespace {

// Fetches one word for ReadValue. ChannelIndex runs first, so a channel that does not fit wIndex
// is refused before any request, and *word is written only when all 4 bytes arrived.
uint32_t Read(vekusb_hal_device_t* device, uint16_t wValue, uint32_t channel, uint32_t* word)
{
    uint16_t wIndex = 0;
    if (const uint32_t status = fluid::ChannelIndex(channel, wIndex))
        return status;
    uint8_t bytes[4];
    const uint32_t status = ReadExact(device, kPidRequest, wValue, wIndex, bytes, sizeof bytes);
    if (status == 0)
        *word = Get32(bytes);
    return status;
}

// Typed read behind the table getters. The answer lands in a local word and is converted by
// FromWord only on success, so a failed read leaves the caller's *value as it was; the class
// getters rely on this to answer their initial T{}.
template <class T>
uint32_t ReadValue(vekusb_hal_device_t* device, uint16_t wValue, uint32_t channel, T* value)
{
    if (!value)
        return Status_InvalidParameter;
    uint32_t word = 0;
    const uint32_t status = Read(device, wValue, channel, &word);
    if (status == 0)
        *value = FromWord<T>(word);
    return status;
}

// Counterpart of ReadValue: ToWord brings bools, enums and integers to the same 4-byte form, so
// one template serves every setter row.
template <class T>
uint32_t WriteValue(vekusb_hal_device_t* device, uint16_t wValue, uint32_t channel, T value)
{
    uint16_t wIndex = 0;
    if (const uint32_t status = fluid::ChannelIndex(channel, wIndex))
        return status;
    uint8_t bytes[4];
    Put32(bytes, ToWord(value));
    return VekUsb_VendorRequestOut(device, kPidRequest, wValue, wIndex, bytes, sizeof bytes);
}

// A text block of `block` bytes: at most `limit` characters up to the first
// zero, of what came; into buffer with its terminating zero.
uint32_t ReadText(vekusb_hal_device_t* device, uint16_t wValue, uint32_t channel, uint32_t block, uint32_t limit,
                  char* buffer, uint32_t size)
{
    // Size 0 must be refused here, because size - 1 below would wrap to 4294967295 and the
    // terminator would have no room.
    if (!buffer || size == 0)
        return Status_InvalidParameter;
    uint16_t wIndex = 0;
    if (const uint32_t status = fluid::ChannelIndex(channel, wIndex))
        return status;
    // Sized for the larger of the two text blocks; a caller's block must not exceed kDevnameBlock,
    // since the request writes up to block bytes here.
    uint8_t bytes[kDevnameBlock] = {};
    uint32_t transferred = 0;
    const uint32_t status = VekUsb_VendorRequestIn(device, kPidRequest, wValue, wIndex, bytes, block, &transferred);
    if (status != 0)
        return status;
    // A short answer is accepted, so only the bytes that came are examined. For the unit, an
    // answer of 'C', 0 gives the text "C" and the buffer receives 2 bytes.
    const std::string text = TextOf(bytes, transferred < block ? transferred : block, limit);
    // Text longer than the buffer is cut without an error: with size 3, "abc" becomes "ab" and a
    // zero; with size 1 only the zero is written.
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 0;
}

// The Throws style: nothing is stored on the device object, so the exception is the sole report of
// the failure. It also serves the methods outside the tables.
void ThrowOnError(uint32_t status)
{
    if (status != 0)
        throw CUsbException(status);
}

}  // namespace

// ---- flat functions ----

#define VEK_PID_FLAT_CHANNEL_GET(name, wValue, T, style)                                   \
    uint32_t PidControl_##name(vekusb_hal_device_t* device, uint32_t channel, T* value)    \
    {                                                                                      \
        return ReadValue(device, wValue, channel, value);                                  \
    }
// Device rows have no channel argument and pass 0, which becomes wIndex 0.
#define VEK_PID_FLAT_DEVICE_GET(name, wValue, T, style) \
    uint32_t PidControl_##name(vekusb_hal_device_t* device, T* value) { return ReadValue(device, wValue, 0, value); }
#define VEK_PID_FLAT_CHANNEL_SET(name, wValue, T, style)                                 \
    uint32_t PidControl_##name(vekusb_hal_device_t* device, uint32_t channel, T value)   \
    {                                                                                    \
        return WriteValue(device, wValue, channel, value);                               \
    }
#define VEK_PID_FLAT_DEVICE_SET(name, wValue, T, style) \
    uint32_t PidControl_##name(vekusb_hal_device_t* device, T value) { return WriteValue(device, wValue, 0, value); }
VEK_PID_CHANNEL_GETTERS(VEK_PID_FLAT_CHANNEL_GET)
VEK_PID_DEVICE_GETTERS(VEK_PID_FLAT_DEVICE_GET)
VEK_PID_CHANNEL_SETTERS(VEK_PID_FLAT_CHANNEL_SET)
VEK_PID_DEVICE_SETTERS(VEK_PID_FLAT_DEVICE_SET)
#undef VEK_PID_FLAT_CHANNEL_GET
#undef VEK_PID_FLAT_DEVICE_GET
#undef VEK_PID_FLAT_CHANNEL_SET
#undef VEK_PID_FLAT_DEVICE_SET

uint32_t PidControl_GetUnit(vekusb_hal_device_t* device, uint32_t channel, char* buffer, uint32_t size)
{
    // Reads 4 bytes but allows 3 characters, so the fourth byte never reaches the text.
    return ReadText(device, kGetUnit, channel, kUnitBlock, kUnitLength, buffer, size);
}

uint32_t PidControl_GetDevname(vekusb_hal_device_t* device, uint32_t channel, char* buffer, uint32_t size)
{
    // Block and limit are both 24: a name may fill the block with no zero in it, so a caller needs
    // 25 bytes to get it whole.
    return ReadText(device, kGetDevname, channel, kDevnameBlock, kDevnameBlock, buffer, size);
}

uint32_t PidControl_SetDevname(vekusb_hal_device_t* device, uint32_t channel, const char* text)
{
    if (!text)
        return Status_InvalidParameter;
    uint16_t wIndex = 0;
    if (const uint32_t status = fluid::ChannelIndex(channel, wIndex))
        return status;
    // The terminating zero is counted and sent: "abc" goes out as 4 bytes.
    return VekUsb_VendorRequestOut(device, kPidRequest, kSetDevname, wIndex, text,
                                   RequestLength(std::strlen(text) + 1));
}

uint32_t PidControl_FactoryReset(vekusb_hal_device_t* device)
{
    return VekUsb_VendorRequestOut(device, kPidRequest, kFactoryReset, 0, nullptr, 0);
}

// ---- CPIDControlDevice ----

CPIDControlDevice::~CPIDControlDevice() = default;

// Success passes through here too, so a Records operation that succeeds replaces the status left
// by an earlier failure.
void CPIDControlDevice::Conclude(Style style, uint32_t status)
{
    if (style == Style::Records)
        SetStatusAndThrow(status);
    else
        ThrowOnError(status);
}

// The style column is pasted into Style::style, so each row fixes its failure style at compile
// time. value starts as T{}, which is what a Records getter returns after a failure that did not
// throw.
#define VEK_PID_CHANNEL_GET_METHOD(name, wValue, T, style)                    \
    T CPIDControlDevice::name(uint32_t channel)                               \
    {                                                                         \
        T value{};                                                            \
        Conclude(Style::style, PidControl_##name(GetDeviceHandle(), channel, &value)); \
        return value;                                                         \
    }
#define VEK_PID_DEVICE_GET_METHOD(name, wValue, T, style)                     \
    T CPIDControlDevice::name()                                               \
    {                                                                         \
        T value{};                                                            \
        Conclude(Style::style, PidControl_##name(GetDeviceHandle(), &value)); \
        return value;                                                         \
    }
#define VEK_PID_CHANNEL_SET_METHOD(name, wValue, T, style)                            \
    void CPIDControlDevice::name(uint32_t channel, T value)                           \
    {                                                                                 \
        Conclude(Style::style, PidControl_##name(GetDeviceHandle(), channel, value)); \
    }
#define VEK_PID_DEVICE_SET_METHOD(name, wValue, T, style) \
    void CPIDControlDevice::name(T value) { Conclude(Style::style, PidControl_##name(GetDeviceHandle(), value)); }
// Wire is the type the fluid-control function fills and T the type returned. They differ for the
// calibration, where an unsigned 0xFFFFFFFF is returned as -1.
#define VEK_PID_THERMOCOUPLE_METHOD(name, flat, Wire, T)                 \
    T CPIDControlDevice::name(uint32_t channel)                          \
    {                                                                    \
        Wire value{};                                                    \
        Conclude(Style::Records, flat(GetDeviceHandle(), channel, &value)); \
        return static_cast<T>(value);                                    \
    }
VEK_PID_CHANNEL_GETTERS(VEK_PID_CHANNEL_GET_METHOD)
VEK_PID_DEVICE_GETTERS(VEK_PID_DEVICE_GET_METHOD)
VEK_PID_CHANNEL_SETTERS(VEK_PID_CHANNEL_SET_METHOD)
VEK_PID_DEVICE_SETTERS(VEK_PID_DEVICE_SET_METHOD)
VEK_PID_THERMOCOUPLE_GETTERS(VEK_PID_THERMOCOUPLE_METHOD)
#undef VEK_PID_CHANNEL_GET_METHOD
#undef VEK_PID_DEVICE_GET_METHOD
#undef VEK_PID_CHANNEL_SET_METHOD
#undef VEK_PID_DEVICE_SET_METHOD
#undef VEK_PID_THERMOCOUPLE_METHOD

std::string CPIDControlDevice::GetUnit(uint32_t channel)
{
    // Three characters and the terminator, so ReadText never has to cut a unit text.
    char text[kUnitLength + 1] = {};
    ThrowOnError(PidControl_GetUnit(GetDeviceHandle(), channel, text, sizeof text));
    return text;
}

std::string CPIDControlDevice::GetDevname(uint32_t channel)
{
    char text[kDevnameBlock + 1] = {};
    ThrowOnError(PidControl_GetDevname(GetDeviceHandle(), channel, text, sizeof text));
    return text;
}

void CPIDControlDevice::SetDevname(uint32_t channel, const std::string& name)
{
    // The flat function measures with strlen, so a name holding a zero character is sent only up
    // to it.
    ThrowOnError(PidControl_SetDevname(GetDeviceHandle(), channel, name.c_str()));
}

void CPIDControlDevice::FactoryReset() { ThrowOnError(PidControl_FactoryReset(GetDeviceHandle())); }

void CPIDControlDevice::CalibrateThermocouple(uint32_t channel)
{
    // Unlike the name and reset methods above, this one and the next record their status.
    SetStatusAndThrow(FluidControl_CalibrateThermocouple(GetDeviceHandle(), channel));
}

void CPIDControlDevice::SetThermocoupleNanovoltPerKelvin(uint32_t channel, uint32_t nanovoltPerKelvin)
{
    SetStatusAndThrow(FluidControl_SetThermocoupleNanovoltPerKelvin(GetDeviceHandle(), channel, nanovoltPerKelvin));
}

// ---- CJOLDevice ----

CJOLDevice::~CJOLDevice() = default;

DeviceEnum CJOLDevice::GetDeviceEnum() { return VEK_JOL_DEVICE; }
