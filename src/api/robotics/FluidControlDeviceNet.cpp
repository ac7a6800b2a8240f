/*
 * Passes the fluid controller's requests to its native device and returns the answers. The
 * constructor makes the native device first and then a voltage-mode function on it; the request
 * methods share that device, and CallNative carries native failures out as CUsbExceptionNet. No
 * value is cached, so a getter asks the device again.
 */
#include "api/robotics/FluidControlDeviceNet.h"

namespace Vek::Usb {

CFluidControlDeviceNet::CFluidControlDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CFluidControlDevice})
{
    // Runs in the body because the function is built on *this, whose base must already hold the
    // native device.
    InitCont();
}

// The function goes first, while its native device is still there.
CFluidControlDeviceNet::~CFluidControlDeviceNet() { m_pVekBus_VoltageModeNet.reset(); }

void CFluidControlDeviceNet::InitCont() { m_pVekBus_VoltageModeNet = std::make_unique<CVekBus_VoltageModeNet>(*this); }

// Writes the whole map: 5 (binary 101) opens valves 0 and 2 and clears the bits of the others.
// Fluid() is evaluated inside the lambda, so its failure on a disposed device takes the same way
// out as a failed request.
void CFluidControlDeviceNet::SetValve(uint32_t value) { CallNative([&] { Fluid().SetValve(value); }); }
uint32_t CFluidControlDeviceNet::GetValve() { return CallNative([&] { return Fluid().GetValve(); }); }
void CFluidControlDeviceNet::SetDigout(uint32_t value) { CallNative([&] { Fluid().SetDigout(value); }); }
uint32_t CFluidControlDeviceNet::GetDigout() { return CallNative([&] { return Fluid().GetDigout(); }); }
void CFluidControlDeviceNet::SetPWM(uint32_t channel, uint32_t value)
{
    // The channel is handed on in its full 32 bits, so 65536 can be refused instead of wrapping to
    // channel 0.
    CallNative([&] { Fluid().SetPWM(channel, value); });
}
uint32_t CFluidControlDeviceNet::GetPWM(uint32_t channel) { return CallNative([&] { return Fluid().GetPWM(channel); }); }
void CFluidControlDeviceNet::SetSingleValve(uint16_t valve, uint16_t onoff)
{
    // Changes one valve without a read and rewrite of the whole map, so the caller need not know
    // the state of the others.
    CallNative([&] { Fluid().SetSingleValve(valve, onoff); });
}
uint16_t CFluidControlDeviceNet::GetSingleValve(uint16_t valve)
{
    return CallNative([&] { return Fluid().GetSingleValve(valve); });
}
uint32_t CFluidControlDeviceNet::GetAdc(uint32_t channel) { return CallNative([&] { return Fluid().GetAdc(channel); }); }
uint32_t CFluidControlDeviceNet::GetDigin() { return CallNative([&] { return Fluid().GetDigin(); }); }
int32_t CFluidControlDeviceNet::GetReferenceTemperature(uint32_t channel)
{
    // Signed, unlike the ADC and calibration values, so a reading below zero keeps its sign.
    return CallNative([&] { return Fluid().GetReferenceTemperature(channel); });
}
int32_t CFluidControlDeviceNet::GetThermocoupleTemperature(uint32_t channel)
{
    return CallNative([&] { return Fluid().GetThermocoupleTemperature(channel); });
}
void CFluidControlDeviceNet::CalibrateThermocouple(uint32_t channel)
{
    CallNative([&] { Fluid().CalibrateThermocouple(channel); });
}
uint32_t CFluidControlDeviceNet::GetThermocoupleCalibration(uint32_t channel)
{
    return CallNative([&] { return Fluid().GetThermocoupleCalibration(channel); });
}
void CFluidControlDeviceNet::SetThermocoupleNanovoltPerKelvin(uint32_t channel, uint32_t value)
{
    CallNative([&] { Fluid().SetThermocoupleNanovoltPerKelvin(channel, value); });
}
uint32_t CFluidControlDeviceNet::GetThermocoupleNanovoltPerKelvin(uint32_t channel)
{
    return CallNative([&] { return Fluid().GetThermocoupleNanovoltPerKelvin(channel); });
}

}  // namespace Vek::Usb
