/// @file
/// CZarvoFluidDeviceNet: the object API of the fluid unit of the oocyte and
/// encapsulation robots (CZarvoFluidDevice,
/// robotics/extensions/ZarvoFluidDevice.h, family 22): valves over the
/// fluid-control request 0x31 and peristaltic pumps, each an axis of the
/// motor controller at bus address 2 on bus number 1, with a motor-control
/// wrapper of its own. A robot makes it and associates it to itself.
#pragma once

#include <cstdint>
#include <memory>

#include "api/core/VekUsbNet.h"
#include "api/robotics/VekBus_MotorControlNet.h"
#include "robotics/extensions/ZarvoFluidDevice.h"

namespace Vek::Usb {

/// The fluid unit of a robot: valves and peristaltic pumps.
///
/// Failures: the valve methods throw CUsbExceptionNet for a failed request
/// whether or not exceptions are enabled and record nothing (as the fluid
/// controller's); a valve number outside 0-65535 is refused with 0xA010000D
/// the same way, unsent. The pump methods record their status (thrown only
/// with exceptions enabled); a pump index outside 0-255 is refused with
/// 0xA010000D, and the motor controller's real-time commands reach pumps 0
/// and 1 only (a higher index: 0xA010000D, unsent). PumpOn stops at its first
/// failing step; PumpOff tries every step and records the first failure.
///
/// Threads: every method runs on the caller's thread and blocks for its
/// requests; PumpOff up to about 20 s of the library clock.
class CZarvoFluidDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device and the wrapper's own motor-control function on it.
    CZarvoFluidDeviceNet();
    /// Disposes the motor-control function, then the device.
    ~CZarvoFluidDeviceNet() override;

    /// The motor-control bus function this wrapper made on its device.
    CVekBus_MotorControlNet& VekBus_MotorControl() { return *m_motorControl; }
    /// The native device (null once disposed).
    CZarvoFluidDevice* GetZarvoFluidDevice() const { return static_cast<CZarvoFluidDevice*>(m_pVekUsb); }

    /// Sets every valve at once: bit n opens valve n (0x31 wValue 0x01).
    void SetValve(int32_t value);
    /// The valve bit map (0x31 wValue 0x81).
    int32_t GetValve();
    /// Opens or closes one valve (0x31 wValue 0x04, wIndex the valve, 2 bytes 1 or 0).
    void SetSingleValve(int32_t valve, bool onoff);
    /// Whether the valve is open: its state reads exactly 1 (0x31 wValue 0x84).
    bool GetSingleValve(int32_t valve);
    /// Closes every valve (SetValve(0)).
    void CloseAllValves();
    /// Starts a pump: motor output on, rotation on, then the speed (bus 1,
    /// address 2, axis index).
    void PumpOn(int32_t index, int16_t speed);
    /// Sets a pump's speed (the working speed of its axis).
    void SetPumpSpeed(int32_t index, int16_t speed);
    /// Stops a pump: speed 0, then waits up to 200 x 100 ms (library clock)
    /// for its current speed to read 0, then rotation and output off
    /// whatever the wait gave.
    void PumpOff(int32_t index);
    /// A pump's speed as set; 0 on failure.
    int16_t GetPumpSpeed(int32_t index);
    /// Whether a pump's motor output is on; false on failure.
    bool IsPumpMotorOn(int32_t index);

private:
    CZarvoFluidDevice& Fluid() const;
    // The pump index as an axis (0xA010000D recorded outside 0-255).
    bool PumpIndex(int32_t index, uint8_t& axis);

    std::unique_ptr<CVekBus_MotorControlNet> m_motorControl;
};

}  // namespace Vek::Usb
