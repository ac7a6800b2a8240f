/// @file
/// CFluidControlDeviceNet: the object API of the fluid controller
/// (robotics/fluid/FluidControlDevice.h, family 13), valves, PWM and digital
/// outputs, digital and analog inputs and thermocouples over request 0x31,
/// with a voltage-mode bus function of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "api/core/VekUsbNet.h"
#include "api/robotics/VekBus_BoardsNet.h"
#include "robotics/fluid/FluidControlDevice.h"

namespace Vek::Usb {

/// The fluid controller of the robot systems (family 13, VEK_DRUV_DEVICE).
///
/// Failures: unlike most device classes, every method throws
/// CUsbExceptionNet for a failed request whether or not exceptions are
/// enabled, and records nothing (GetStatusOfLastCommand stays as it was).
/// Channels above 65535 are refused with 0xA010000D (nothing sent); an answer
/// shorter than its value is 0xE0100900; 0xE0100013 while disconnected or
/// once disposed; a device status otherwise (0xE0100004 and the device's last
/// error for a request its firmware refuses).
///
/// Threads: every method runs on the caller's thread and blocks for one
/// request under the device's request lock. No events. Units and meanings of
/// the ADC, PWM and temperature values are the firmware's.
class CFluidControlDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device and the wrapper's own voltage-mode function
    /// on it.
    CFluidControlDeviceNet();
    /// Disposes the voltage-mode function, then the device.
    ~CFluidControlDeviceNet() override;

    /// The voltage-mode bus function this wrapper made on its device.
    CVekBus_VoltageModeNet& VekBus_VoltageMode() { return *m_pVekBus_VoltageModeNet; }
    /// The native device (null once disposed).
    CFluidControlDevice* pFluidControl() const { return static_cast<CFluidControlDevice*>(m_pVekUsb); }

    /// Sets every valve at once: bit n opens valve n (wValue 0x01).
    void SetValve(uint32_t value);
    /// The valve bit map (wValue 0x81).
    uint32_t GetValve();
    /// Sets the digital outputs, one bit each (wValue 0x02).
    void SetDigout(uint32_t value);
    /// The digital outputs (wValue 0x82).
    uint32_t GetDigout();
    /// Sets a PWM output, channel 0-65535 (wValue 0x03).
    void SetPWM(uint32_t channel, uint32_t value);
    /// A PWM output (wValue 0x83).
    uint32_t GetPWM(uint32_t channel);
    /// Sets one valve's state, sent as two bytes (wValue 0x04, wIndex the valve).
    void SetSingleValve(uint16_t valve, uint16_t onoff);
    /// One valve's state, read as two bytes (wValue 0x84).
    uint16_t GetSingleValve(uint16_t valve);
    /// An analog input (wValue 0x90).
    uint32_t GetAdc(uint32_t channel);
    /// The digital inputs, one bit each (wValue 0x91).
    uint32_t GetDigin();
    /// A thermocouple's cold-junction temperature (wValue 0x92).
    int32_t GetReferenceTemperature(uint32_t channel);
    /// A thermocouple's temperature (wValue 0x93).
    int32_t GetThermocoupleTemperature(uint32_t channel);
    /// Starts a thermocouple's calibration (wValue 0x21, no data).
    void CalibrateThermocouple(uint32_t channel);
    /// A thermocouple's calibration value (wValue 0xA1).
    uint32_t GetThermocoupleCalibration(uint32_t channel);
    /// Sets a thermocouple's sensitivity in nV/K (wValue 0x22).
    void SetThermocoupleNanovoltPerKelvin(uint32_t channel, uint32_t value);
    /// A thermocouple's sensitivity in nV/K (wValue 0xA2).
    uint32_t GetThermocoupleNanovoltPerKelvin(uint32_t channel);

private:
    CFluidControlDevice& Fluid() const { return static_cast<CFluidControlDevice&>(Native()); }
    void InitCont();

    std::unique_ptr<CVekBus_VoltageModeNet> m_pVekBus_VoltageModeNet;
};

}  // namespace Vek::Usb
