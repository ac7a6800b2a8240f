// CZarvoFluidDevice: the fluid unit of the oocyte robot and of the
// encapsulation robot (device family 22): the valves of the fluid-control
// commands (request 0x31, robotics/fluid/FluidControl.h) and peristaltic
// pumps driven as motor axes of the controller at bus address 2 on bus
// number 1 (a pump index is the axis; the real-time short commands reach
// axes 0 and 1 only, so a higher index is refused with 0xA010000D, unsent).
// A robot makes it and associates it to itself, so it uses the robot's
// handle. It owns a motor control object on itself.
//
// Failures: the valve operations throw CUsbException for every non-zero
// status whether or not exceptions are enabled, and record nothing (as the
// fluid controller's). The pump operations record their status
// (SetStatusAndThrow: thrown only when exceptions are enabled): a pump
// command of several steps stops at its first failing step, which stays the
// recorded status (a pump whose output cannot be switched on is not set
// turning), except PumpOff, which tries every step to stop the pump and
// records the first failure at its end.
//
// PumpOff: speed 0, then up to 200 reads of the current speed 100 ms apart
// on the library clock until one reads 0 (about 20 s; a pump that keeps
// reporting a speed is switched off regardless), then rotation off and
// output off. It blocks the caller for that time.
//
// Contract: as CVekUsb's.
#pragma once

#include <cstdint>
#include <memory>

#include "core/device/VekUsb.h"
#include "robotics/bus/BusMotorControl.h"

inline constexpr uint8_t kZarvoPumpBus = 1;
inline constexpr uint8_t kZarvoPumpAddress = 2;
inline constexpr uint32_t kZarvoPumpOffReads = 200;
inline constexpr uint32_t kZarvoPumpOffWaitMs = 100;

class CZarvoFluidDevice : public CVekUsb {
public:
    CZarvoFluidDevice();
    ~CZarvoFluidDevice() override;
    // 22 (VEK_CENDRIX_DEVICE).
    DeviceEnum GetDeviceEnum() override;

    CVekBus_MotorControl* GetMotorControl() const { return m_motorControl.get(); }

    // ---- valves (0x31) ----
    void SetValve(uint32_t value);
    uint32_t GetValve();
    void SetSingleValve(uint16_t valve, uint16_t onoff);
    // True exactly when the state read is 1.
    bool GetSingleValve(uint16_t valve);

    // ---- pumps (bus 1, address 2, axis = index) ----
    // Output on, rotation on, then the speed.
    void PumpOn(uint8_t index, uint16_t speed);
    void SetPumpSpeed(uint8_t index, uint16_t speed);
    void PumpOff(uint8_t index);
    // The working speed set.
    int16_t GetPumpSpeed(uint8_t index);
    // Whether the motor's output is on.
    bool IsPumpMotorOn(uint8_t index);

private:
    std::unique_ptr<CVekBus_MotorControl> m_motorControl;
};
