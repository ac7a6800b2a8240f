/*
 * Gives the fluid-control functions the form of device methods: each call takes the object's
 * current handle, makes one request and turns a failing status into an exception. Setters pass the
 * status straight to ThrowOnError, while getters go through the Read template, which provides the
 * output variable and returns it by value. The only state added to the base device is the owned
 * voltage-mode object.
 */
#include "robotics/fluid/FluidControlDevice.h"

#include "core/UsbException.h"
#include "robotics/fluid/FluidControl.h"

namespace {

// Every failure throws, whatever the exceptions setting; nothing is recorded.
void ThrowOnError(uint32_t status)
{
    if (status != 0)
        throw CUsbException(status);
}

// Calls flat with the address of a local value and returns that value only for status 0. The zero
// it starts with never reaches the caller as a reading, since a failure leaves by the exception. T
// must be the exact type that the wrapped function writes through its pointer.
template <class T, class Flat>
T Read(Flat&& flat)
{
    T value{};
    ThrowOnError(flat(&value));
    return value;
}

}  // namespace

// The voltage-mode object receives this while the constructor is still running; the base device is
// complete by then.
CFluidControlDevice::CFluidControlDevice() : m_pVoltageMode(new CVekBus_VoltageMode(this)) {}

// Deleted in the destructor body, so the child goes while its parent's base part still exists.
CFluidControlDevice::~CFluidControlDevice() { delete m_pVoltageMode; }

DeviceEnum CFluidControlDevice::GetDeviceEnum() { return VEK_DRUV_DEVICE; }

void CFluidControlDevice::SetValve(uint32_t value) { ThrowOnError(FluidControl_SetValve(GetDeviceHandle(), value)); }

void CFluidControlDevice::SetDigout(uint32_t value) { ThrowOnError(FluidControl_SetDigout(GetDeviceHandle(), value)); }

void CFluidControlDevice::SetPWM(uint32_t channel, uint32_t value)
{
    ThrowOnError(FluidControl_SetPWM(GetDeviceHandle(), channel, value));
}

void CFluidControlDevice::SetSingleValve(uint16_t valve, uint16_t onoff)
{
    ThrowOnError(FluidControl_SetSingleValve(GetDeviceHandle(), valve, onoff));
}

void CFluidControlDevice::CalibrateThermocouple(uint32_t channel)
{
    ThrowOnError(FluidControl_CalibrateThermocouple(GetDeviceHandle(), channel));
}

void CFluidControlDevice::SetThermocoupleNanovoltPerKelvin(uint32_t channel, uint32_t value)
{
    ThrowOnError(FluidControl_SetThermocoupleNanovoltPerKelvin(GetDeviceHandle(), channel, value));
}

uint32_t CFluidControlDevice::GetValve()
{
    // Capturing by reference holds here because Read runs the lambda before it returns and does
    // not store it.
    return Read<uint32_t>([&](uint32_t* v) { return FluidControl_GetValve(GetDeviceHandle(), v); });
}

uint32_t CFluidControlDevice::GetDigout()
{
    return Read<uint32_t>([&](uint32_t* v) { return FluidControl_GetDigout(GetDeviceHandle(), v); });
}

uint32_t CFluidControlDevice::GetPWM(uint32_t channel)
{
    return Read<uint32_t>([&](uint32_t* v) { return FluidControl_GetPWM(GetDeviceHandle(), channel, v); });
}

uint16_t CFluidControlDevice::GetSingleValve(uint16_t valve)
{
    // Instantiated with a 16-bit type, as the single-valve read fills two bytes where the bank
    // read in GetValve fills four.
    return Read<uint16_t>([&](uint16_t* v) { return FluidControl_GetSingleValve(GetDeviceHandle(), valve, v); });
}

uint32_t CFluidControlDevice::GetAdc(uint32_t channel)
{
    return Read<uint32_t>([&](uint32_t* v) { return FluidControl_GetAdc(GetDeviceHandle(), channel, v); });
}

uint32_t CFluidControlDevice::GetDigin()
{
    return Read<uint32_t>([&](uint32_t* v) { return FluidControl_GetDigin(GetDeviceHandle(), v); });
}

int32_t CFluidControlDevice::GetReferenceTemperature(uint32_t channel)
{
    // Read as a signed type, so temperatures below zero keep their sign.
    return Read<int32_t>(
        [&](int32_t* v) { return FluidControl_GetReferenceTemperature(GetDeviceHandle(), channel, v); });
}

int32_t CFluidControlDevice::GetThermocoupleTemperature(uint32_t channel)
{
    return Read<int32_t>(
        [&](int32_t* v) { return FluidControl_GetThermocoupleTemperature(GetDeviceHandle(), channel, v); });
}

uint32_t CFluidControlDevice::GetThermocoupleCalibration(uint32_t channel)
{
    return Read<uint32_t>(
        [&](uint32_t* v) { return FluidControl_GetThermocoupleCalibration(GetDeviceHandle(), channel, v); });
}

uint32_t CFluidControlDevice::GetThermocoupleNanovoltPerKelvin(uint32_t channel)
{
    return Read<uint32_t>(
        [&](uint32_t* v) { return FluidControl_GetThermocoupleNanovoltPerKelvin(GetDeviceHandle(), channel, v); });
}
