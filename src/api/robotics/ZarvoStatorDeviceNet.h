/// @file
/// The object API of the stator robots (robotics/families/ZarvoStatorDevice.h):
/// CZarvoStatorDeviceNet (device family 21) with the named axes X, Y, Z and
/// I, and the robots built on it: CZarvoInjectDeviceNet (23),
/// CCendrixDeviceNet (22, the oocyte robot, with its acquisition unit, fluid
/// unit, liquid-handler bridge, LED extension and axis LED) and
/// CTEERMachineDeviceNet (21, with its TEER measuring unit).
///
/// Named axes: X and Y are axes 1 and 2 of the motor controller at bus
/// address 1 (VekBus_XY), Z and I axes 1 and 2 of the one at bus address 2
/// (VekBus_ZI); the named commands are CZarvoDeviceNet's with that
/// addressing (MoveAbsZ(z) = MoveAbs(2, 1, z, 0), MoveAbsI(i) = MoveAbs(2, 2,
/// 0, i), ...). Waiting commands take a time-out in ms last (0: return once
/// the request is accepted; negative, the default: without limit) and end as
/// CZarvoDeviceNet's waits do.
///
/// Speed and acceleration go to the controllers as bus short commands on
/// bus number 0: the native setters take the controller's own value (speed
/// -32768..32767, acceleration 0..65535; others would reach the controller as
/// another number and are refused with 0xA010000D, nothing sent); SetSpeed and
/// SetVelocity divide by 10, SetAcceleration by 10000 (truncated toward
/// zero), and the quotient must fit the same ranges. XY sets axis X, then Y,
/// and stops at the first failure.
///
/// Children: the robot wrappers that have units make them as wrappers of
/// their own (each with its own native object, a device associated to the
/// robot so it shares the robot's handle and connects and disconnects with
/// it, a function registered with the robot), own them and give them out by
/// reference for the robot wrapper's lifetime. A child disposed by the caller
/// stays disposed (its methods throw 0xE0100013); the robot's disposal leaves
/// it alone. After the robot is disposed its children are independent and
/// unconnected (their commands fail with 0xE0100013). The units that the
/// native robot makes for itself are not published, except the TEER
/// machine's measuring unit.
///
/// Failures: as CZarvoDeviceNet's (recorded; thrown as CUsbExceptionNet when
/// exceptions are enabled; getters answer 0 with them disabled).
///
/// Threads: as CZarvoDeviceNet's; ZarvoStatusEvent is raised on the status
/// poll thread while the robot is connected.
#pragma once

#include <cstdint>
#include <memory>

#include "api/core/VekUsbNet.h"
#include "api/robotics/SerialBridgeNet.h"
#include "api/robotics/TEERFunctionNet.h"
#include "api/robotics/VekBus_BoardsNet.h"
#include "api/robotics/ZarvoDacqNet.h"
#include "api/robotics/ZarvoDeviceNet.h"
#include "api/robotics/ZarvoFluidDeviceNet.h"
#include "robotics/families/ZarvoStatorDevice.h"

namespace Vek::Usb {

/// A stator robot: the robot base device with the named axes X, Y, Z and I.
class CZarvoStatorDeviceNet : public CZarvoDeviceNet {
public:
    class ZarvoMainStatorLowLevelCommands;

    /// A new native stator robot (family 21). @throws CUsbExceptionNet
    /// 0xE0100100 when no native callback slot is free.
    CZarvoStatorDeviceNet();
    /// Disposes the native robot.
    ~CZarvoStatorDeviceNet() override;

    // ---- references ----
    /// Finds the references of X and Y (FindReference(1, 3)) and waits up to
    /// timeout ms for the end. @throws CUsbExceptionNet with the wait's status.
    void FindReferenceXY(int32_t timeout = -1);
    /// Finds the reference of Z (FindReference(2, 1)) and waits.
    void FindReferenceZ(int32_t timeout = -1);
    /// Finds the reference of I (FindReference(2, 2)) and waits.
    void FindReferenceI(int32_t timeout = -1);
    /// 1 when X and Y have their references (GetMCReference of axes 0 and 1 at
    /// bus address 1), else 0.
    uint8_t HasRefXY();
    /// 1 when Z has its reference (axis 0 at bus address 2), else 0.
    uint8_t HasRefZ();
    /// 1 when I has its reference (axis 1 at bus address 2), else 0.
    uint8_t HasRefI();

    // ---- moves ----
    /// Moves X and Y to x and y (MoveAbs(1, 3, x, y); positions in the
    /// controller's units) and waits up to timeout ms for the end.
    void MoveAbsXY(int32_t x, int32_t y, int32_t timeout = -1);
    /// Moves Z to z (MoveAbs(2, 1, z, 0)) and waits.
    void MoveAbsZ(int32_t z, int32_t timeout = -1);
    /// Moves I to i (MoveAbs(2, 2, 0, i): the target in the second slot) and waits.
    void MoveAbsI(int32_t i, int32_t timeout = -1);
    /// Stops X and Y (StopMovement(1, 3)) and waits for the robot to report it.
    void StopMovementXY(int32_t timeout = -1);
    /// Stops Z (StopMovement(2, 1)) and waits.
    void StopMovementZ(int32_t timeout = -1);
    /// Stops I (StopMovement(2, 2)) and waits.
    void StopMovementI(int32_t timeout = -1);
    /// Switches current and air of X and Y (SetCurrentAndAir(1, 3, onoff)) and waits.
    void SetCurrentAndAirXY(uint16_t onoff, int32_t timeout = -1);

    // ---- positions ----
    /// The positions of X and Y (both 0 on failure).
    void GetCurrentPositionXY(int32_t& x, int32_t& y);
    /// The position of Z: the first value of the controller at bus address 2.
    void GetCurrentPositionZ(int32_t& z);
    /// The position of I: the second value of the controller at bus address 2.
    void GetCurrentPositionI(int32_t& i);

    // ---- speed and acceleration ----
    /// Sets the controller speed of X and Y (short command 8 to axes 0 and 1
    /// at bus address 1): -32768..32767, else 0xA010000D unsent.
    void SetSpeedNativeXY(int32_t v);
    /// Sets the controller speed of Z (axis 0 at bus address 2).
    void SetSpeedNativeZ(int32_t v);
    /// Sets the controller speed of I (axis 1 at bus address 2).
    void SetSpeedNativeI(int32_t v);
    /// Sets the controller acceleration of X and Y (short command 16):
    /// 0..65535, else 0xA010000D unsent.
    void SetAccelerationNativeXY(int32_t a);
    /// Sets the controller acceleration of Z.
    void SetAccelerationNativeZ(int32_t a);
    /// Sets the controller acceleration of I.
    void SetAccelerationNativeI(int32_t a);
    /// SetSpeedNativeXY(v / 10) (v from -327689 to 327679 fits).
    void SetSpeedXY(int32_t v);
    /// SetSpeedNativeZ(v / 10).
    void SetSpeedZ(int32_t v);
    /// SetSpeedNativeI(v / 10).
    void SetSpeedI(int32_t v);
    /// SetSpeedXY(v).
    void SetVelocityXY(int32_t v);
    /// SetSpeedZ(v).
    void SetVelocityZ(int32_t v);
    /// SetSpeedI(v).
    void SetVelocityI(int32_t v);
    /// SetAccelerationNativeXY(a / 10000) (a from -9999 to 655359999 fits).
    void SetAccelerationXY(int32_t a);
    /// SetAccelerationNativeZ(a / 10000).
    void SetAccelerationZ(int32_t a);
    /// SetAccelerationNativeI(a / 10000).
    void SetAccelerationI(int32_t a);

    /// The stator's low-level commands.
    ZarvoMainStatorLowLevelCommands& ZarvoMainStatorLowLevelCommand() { return *m_statorLowLevel; }
    /// Internal: the native stator robot (null once disposed).
    CZarvoStatorDevice* GetZarvoStatorDevice() const { return static_cast<CZarvoStatorDevice*>(m_pVekUsb); }

    /// Low-level commands of the stator (made with its owner, ExternalClass).
    class ZarvoMainStatorLowLevelCommands {
    public:
        /// Commands of owner's native robot.
        explicit ZarvoMainStatorLowLevelCommands(CZarvoStatorDeviceNet& owner) : ExternalClass(&owner) {}
        /// Finds the references of X and Y with phase 0 (FindReferencePhase0(1,
        /// 3): wValue 0x131 with the data byte 1) and waits up to timeout ms.
        void FindReferencePhase0XY(int32_t timeout = -1);
        /// The owner.
        CZarvoStatorDeviceNet* ExternalClass;
    };

protected:
    /// Adopts the container's native stator robot (a robot family wrapper's
    /// own). @throws CUsbExceptionNet 0xA010000D when it is not a stator robot.
    explicit CZarvoStatorDeviceNet(CVekUsbPointerContainer container);
    /// The native stator robot; throws CUsbExceptionNet 0xE0100013 without one.
    CZarvoStatorDevice& Stator() const;

private:
    static CVekUsbPointerContainer Checked(CVekUsbPointerContainer container);

    std::unique_ptr<ZarvoMainStatorLowLevelCommands> m_statorLowLevel;
};

/// The injection robot (family 23): a stator robot.
class CZarvoInjectDeviceNet : public CZarvoStatorDeviceNet {
public:
    /// A new native injection robot.
    CZarvoInjectDeviceNet();
    /// Disposes the native robot.
    ~CZarvoInjectDeviceNet() override;
};

/// The oocyte robot (family 22): a stator robot with an acquisition and
/// clamp-amplifier unit on its status poll, a fluid unit, a liquid-handler
/// bridge and an LED extension, all made by this wrapper, and the axis LED.
class CCendrixDeviceNet : public CZarvoStatorDeviceNet {
public:
    /// A new native oocyte robot, then the wrapper's own units: an acquisition
    /// unit sharing the robot's status poll, a fluid unit and a liquid-handler
    /// bridge (each associated to the robot) and an LED extension on it.
    CCendrixDeviceNet();
    /// Disposes the robot (its connection with it), then the units' wrappers.
    ~CCendrixDeviceNet() override;

    /// The acquisition and clamp-amplifier unit (its tables on the robot's poll).
    CZarvoDacqNet& GetZarvoDacq() { return *m_dacq; }
    /// The fluid unit: valves and peristaltic pumps.
    CZarvoFluidDeviceNet& GetZarvoFluidDevice() { return *m_fluid; }
    /// The bridge to the liquid handler.
    CGilsonDeviceNet& GetGilsonDevice() { return *m_gilson; }
    /// The LED extension of the bus (the axis LED sits at bus 0, address 2).
    CVekBus_ExtensionNet& GetVekBus_Extension() { return *m_extension; }

    /// Switches the axis LED: the LED switch at bus 0, address 2 is written 0
    /// for on, 1 for off.
    void SetAxisLED(bool onoff);
    /// Whether the axis LED is on: the LED switch at bus 0, address 2 reads 0.
    /// A read that failed (exceptions disabled) answers false, its status
    /// recorded.
    bool GetAxisLED();

    /// Internal: the native oocyte robot (null once disposed).
    CCendrixDevice* GetCendrixDevice() const { return static_cast<CCendrixDevice*>(m_pVekUsb); }

private:
    std::unique_ptr<CZarvoDacqNet> m_dacq;
    std::unique_ptr<CZarvoFluidDeviceNet> m_fluid;
    std::unique_ptr<CGilsonDeviceNet> m_gilson;
    std::unique_ptr<CVekBus_ExtensionNet> m_extension;
};

/// The TEER machine (listed with the robots, family 21): a stator robot with
/// its TEER measuring unit.
class CTEERMachineDeviceNet : public CZarvoStatorDeviceNet {
public:
    /// A new native TEER machine; its own measuring unit is published as
    /// TEERFunctionNet (ExternalCppFunction: the native robot deletes it).
    CTEERMachineDeviceNet();
    /// Disposes the native robot (and with it its measuring unit).
    ~CTEERMachineDeviceNet() override;

    /// The native robot's own TEER measuring unit. Once this robot is
    /// disposed the wrapper reaches nothing: its methods throw 0xE0100013.
    CTEERFunctionNet& TEERFunctionNet() { return *m_teer; }

    /// Internal: the native TEER machine (null once disposed).
    CTEERMachineDevice* GetTEERMachineDevice() const { return static_cast<CTEERMachineDevice*>(m_pVekUsb); }

private:
    std::unique_ptr<CTEERFunctionNet> m_teer;
};

}  // namespace Vek::Usb
