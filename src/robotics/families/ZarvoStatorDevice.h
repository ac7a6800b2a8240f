// The stator robots: CZarvoStatorDevice (device family 21) with its named
// axes, and the three robots built on it: CZarvoInjectDevice (23),
// CCendrixDevice (22, the oocyte robot) and CTEERMachineDevice (21).
//
// Named axes: the motor controller at bus address 1 (VekBus_XY) drives X
// (mask 1, axis index 0) and Y (mask 2, index 1); the one at bus address 2
// (VekBus_ZI) drives Z (mask 1, index 0) and I (mask 2, index 1). Every
// named operation forwards to CZarvoDevice with that addressing:
//   FindReferenceXY / Z / I      FindReference(1, 3), (2, 1), (2, 2)
//   FindReferencePhase0XY        FindReferencePhase0(1, 3)
//   HasRefXY / Z / I             HasRef(1, 3), (2, 1), (2, 2)
//   MoveAbsXY(x, y)              MoveAbs(1, 3, x, y)
//   MoveAbsZ(z)                  MoveAbs(2, 1, z, 0)
//   MoveAbsI(i)                  MoveAbs(2, 2, 0, i)   (the target in slot 2)
//   StopMovementXY / Z / I       StopMovement(1, 3), (2, 1), (2, 2)
//   SetCurrentAndAirXY(onoff)    SetCurrentAndAir(1, 3, onoff)
//   GetCurrentPositionXY(x, y)   GetCurrentPosition(1, 3): both values
//   GetCurrentPositionZ(z)       GetCurrentPosition(2, 1): the first value
//   GetCurrentPositionI(i)       GetCurrentPosition(2, 2): the second value
// Timed operations take a time-out in ms last (default -1: without limit),
// with CZarvoDevice's waits, results and refusals.
//
// Speed and acceleration: bus short commands of the motor controllers on
// bus number 0 (speed: short command 8, int16; acceleration: 16, uint16),
// XY to axes 0 and 1 of bus address 1, Z to axis 0 and I to axis 1 of bus
// address 2. The native setters take the controller's value; a speed outside
// -32768..32767 or an acceleration outside 0..65535 would reach the
// controller as another number (40000 read as -25536: the axes would run
// backwards at high speed) and is refused with 0xA010000D, nothing sent.
// SetSpeed / SetVelocity pass v / 10 and SetAcceleration a / 10000 (integer
// divisions truncated toward zero: -25 gives -2), checked after the
// division. XY sends axis 0, then axis 1; a failing axis 0 ends the call
// (axis 1 is not set), so the recorded status is the first failure.
//
// Owned members (made in the constructor in this order, each device
// associated to this robot right after it is made, so it shares the robot's
// handle and connects and disconnects with it; deleted in the same order by
// the destructor, before the stator's base):
//   CCendrixDevice: a CZarvoDacq on this robot's status poll, a
//     CZarvoFluidDevice, a CGilsonDevice;
//   CTEERMachineDevice: a CTEERFunction registered with this robot.
//
// Failures: as CZarvoDevice's (every operation records its status:
// SetStatusAndThrow, a CUsbException when exceptions are enabled); the
// position getters answer 0 on failure.
//
// Contract: as CZarvoDevice's.
#pragma once

#include <cstdint>

#include "robotics/dacq/ZarvoDacq.h"
#include "robotics/extensions/ZarvoFluidDevice.h"
#include "robotics/motion/ZarvoDevice.h"
#include "robotics/serial/SerialBridge.h"
#include "robotics/teer/TEERFunction.h"

inline constexpr uint8_t kZarvoStatorBus = 0;
inline constexpr uint8_t kZarvoBusXY = 1;
inline constexpr uint8_t kZarvoBusZI = 2;
inline constexpr int8_t kZarvoAxesX = 1;
inline constexpr int8_t kZarvoAxesY = 2;
inline constexpr int8_t kZarvoAxesXY = 3;
inline constexpr int8_t kZarvoAxesZ = 1;
inline constexpr int8_t kZarvoAxesI = 2;
inline constexpr uint8_t kZarvoAxisX = 0;
inline constexpr uint8_t kZarvoAxisY = 1;
inline constexpr uint8_t kZarvoAxisZ = 0;
inline constexpr uint8_t kZarvoAxisI = 1;
// The scaled setters' divisors.
inline constexpr int32_t kZarvoSpeedDivisor = 10;
inline constexpr int32_t kZarvoAccelerationDivisor = 10000;

class CZarvoStatorDevice : public CZarvoDevice {
public:
    CZarvoStatorDevice() = default;
    ~CZarvoStatorDevice() override;

    // ---- references ----
    void FindReferenceXY(int32_t timeout = -1);
    void FindReferenceZ(int32_t timeout = -1);
    void FindReferenceI(int32_t timeout = -1);
    void FindReferencePhase0XY(int32_t timeout = -1);
    uint8_t HasRefXY();
    uint8_t HasRefZ();
    uint8_t HasRefI();

    // ---- moves ----
    void MoveAbsXY(int32_t x, int32_t y, int32_t timeout = -1);
    void MoveAbsZ(int32_t z, int32_t timeout = -1);
    void MoveAbsI(int32_t i, int32_t timeout = -1);
    void StopMovementXY(int32_t timeout = -1);
    void StopMovementZ(int32_t timeout = -1);
    void StopMovementI(int32_t timeout = -1);
    void SetCurrentAndAirXY(uint16_t onoff, int32_t timeout = -1);

    // ---- positions ----
    void GetCurrentPositionXY(int32_t& x, int32_t& y);
    void GetCurrentPositionZ(int32_t& z);
    void GetCurrentPositionI(int32_t& i);

    // ---- speed and acceleration (the controller's values, checked) ----
    void SetSpeedNativeXY(int32_t v);
    void SetSpeedNativeZ(int32_t v);
    void SetSpeedNativeI(int32_t v);
    void SetAccelerationNativeXY(int32_t a);
    void SetAccelerationNativeZ(int32_t a);
    void SetAccelerationNativeI(int32_t a);
    // v / 10 and a / 10000, truncated toward zero, then as the native setters.
    void SetSpeedXY(int32_t v);
    void SetSpeedZ(int32_t v);
    void SetSpeedI(int32_t v);
    void SetVelocityXY(int32_t v) { SetSpeedXY(v); }
    void SetVelocityZ(int32_t v) { SetSpeedZ(v); }
    void SetVelocityI(int32_t v) { SetSpeedI(v); }
    void SetAccelerationXY(int32_t a);
    void SetAccelerationZ(int32_t a);
    void SetAccelerationI(int32_t a);

private:
    // Speed or acceleration (speed true) of the listed axes of the controller
    // at busaddress on bus 0; the first failure ends it. Recorded.
    void SetAxes(bool speed, uint8_t busaddress, uint8_t firstAxis, uint8_t lastAxis, int32_t value);
};

class CZarvoInjectDevice : public CZarvoStatorDevice {
public:
    CZarvoInjectDevice() = default;
    ~CZarvoInjectDevice() override;
    // 23 (VEK_ZARVOINJECT_DEVICE).
    DeviceEnum GetDeviceEnum() override;
};

class CCendrixDevice : public CZarvoStatorDevice {
public:
    CCendrixDevice();
    ~CCendrixDevice() override;
    // 22 (VEK_CENDRIX_DEVICE).
    DeviceEnum GetDeviceEnum() override;

    // The owned units (null once the destructor has deleted them).
    CZarvoDacq* GetZarvoDacq() const { return m_dacq; }
    CZarvoFluidDevice* GetZarvoFluidDevice() const { return m_fluid; }
    CGilsonDevice* GetGilsonDevice() const { return m_gilson; }

private:
    CZarvoDacq* m_dacq = nullptr;
    CZarvoFluidDevice* m_fluid = nullptr;
    CGilsonDevice* m_gilson = nullptr;
};

class CTEERMachineDevice : public CZarvoStatorDevice {
public:
    CTEERMachineDevice();
    // Deletes the function and clears its pointer.
    ~CTEERMachineDevice() override;
    // The family of the robots it is listed with: 21 (inherited).

    // The TEER measuring unit (null once the destructor has deleted it).
    CTEERFunction* GetTEERFunction() const { return m_teer; }

private:
    CTEERFunction* m_teer = nullptr;
};
