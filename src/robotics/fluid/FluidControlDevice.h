// CFluidControlDevice: the fluid controller of the robot systems (family 13,
// VEK_DRUV_DEVICE), a USB device - or a child associated to a robot system -
// with a bank of valves, PWM outputs, digital inputs and outputs, analog
// inputs and thermocouple inputs, reached through the fluid-control commands
// (request 0x31, FluidControl.h), and a voltage-mode bus function of its own.
//
// Failures: every operation throws CUsbException for a non-zero status,
// whether or not exceptions are enabled on the object, and records nothing
// (the status of last command stays as it was). Channels above 65535 are
// refused with 0xA010000D (thrown, nothing sent); a short answer is
// 0xE0100900.
//
// Contract: as CVekUsb's; every operation blocks for one request. The
// voltage-mode object is made in the constructor with this device as its
// parent and deleted in the destructor.
#pragma once

#include <cstdint>

#include "core/device/VekUsb.h"
#include "robotics/bus/BusBoards.h"

class CFluidControlDevice : public CVekUsb {
public:
    CFluidControlDevice();
    ~CFluidControlDevice() override;
    // 13, VEK_DRUV_DEVICE.
    DeviceEnum GetDeviceEnum() override;

    // The device's own voltage-mode bus function.
    CVekBus_VoltageMode* GetVoltageMode() const { return m_pVoltageMode; }

    void SetValve(uint32_t value);
    void SetDigout(uint32_t value);
    void SetPWM(uint32_t channel, uint32_t value);
    void SetSingleValve(uint16_t valve, uint16_t onoff);
    void CalibrateThermocouple(uint32_t channel);
    void SetThermocoupleNanovoltPerKelvin(uint32_t channel, uint32_t value);
    uint32_t GetValve();
    uint32_t GetDigout();
    uint32_t GetPWM(uint32_t channel);
    uint16_t GetSingleValve(uint16_t valve);
    uint32_t GetAdc(uint32_t channel);
    uint32_t GetDigin();
    int32_t GetReferenceTemperature(uint32_t channel);
    int32_t GetThermocoupleTemperature(uint32_t channel);
    uint32_t GetThermocoupleCalibration(uint32_t channel);
    uint32_t GetThermocoupleNanovoltPerKelvin(uint32_t channel);

private:
    CVekBus_VoltageMode* m_pVoltageMode;
};
