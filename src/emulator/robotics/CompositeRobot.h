// The maker's robot systems as emulated devices: one device per robot
// system, with the product id its device family lists, carrying on one
// handle the handler sets of its units.
//
// Every system: the robot firmware (RobotFirmware: request 0x67, the bus
// master of request 0x66 with the motor controllers at bus 0, addresses 1
// and 2, status packets on interrupt IN 0x81). The systems with an
// acquisition unit sit on the MEA model (its frame stream, its requests)
// with their product id; the others on a lab device with the generic model.
// Further sets per system:
//   Stator 0x1381, Inject 0x1392, Glk 0x13A1: none;
//   TeerMachine 0x1382: the TEER unit (0x4A 0x3101-0x311E);
//   Cendrix 0x1391 (MEA model): the clamp amplifier (0x69, its table ends
//     in the robot's packet queue), fluid control (0x31), the pumps' motor
//     controller at bus 1, address 2, the liquid-handler bridge (0x4A
//     0x901-0x904) and the LED switch of the extension (group 0x30,
//     command 1) on the controller at bus 0, address 2;
//   Tremac 0x1393 (MEA model): the clamp amplifier;
//   RudizIveder 0x1394, MeasureTable 0x1396: a sensor board at bus 0,
//     address 3;
//   Encapsulator 0x1395: fluid control and the pumps' controller;
//   Zom 0x1397: the incubation extension (0x67 at 0x1400 + channel) and a
//     sensor board at bus 0, address 3;
//   Wep 0x1398 (MEA model): the serial port (0x4A 0x401-0x403).
// Each set keeps its own scripts and accessors; the firmware's scripts
// (stalls, short answers, delays, no answer) reach every request of the
// device.
//
// RobotScenario plugs a chosen set of systems into a kernel-driver machine
// of its own, on one USB tree (high speed), the serials the prefix and the
// system's name. Time is the library clock's: virtual for tests that install
// a test clock, real otherwise.
//
// Contract: make, plug and destroy on one thread; the models serve the
// library from any thread (as each set's header says).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/isoch/IsochEngine.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/kdriver/UsbTree.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/robotics/FluidControlFirmware.h"
#include "emulator/robotics/MotorController.h"
#include "emulator/robotics/RobotDacqFirmware.h"
#include "emulator/robotics/RobotFirmware.h"
#include "emulator/robotics/SensorBoard.h"
#include "emulator/robotics/SerialBridgeFirmware.h"
#include "emulator/robotics/SerialPortFirmware.h"
#include "emulator/robotics/TeerFirmware.h"
#include "emulator/robotics/ZomFirmware.h"

namespace vek::emulator::robotics {

enum class RobotSystem : uint8_t {
    Stator,
    TeerMachine,
    Inject,
    Cendrix,
    Tremac,
    RudizIveder,
    Encapsulator,
    MeasureTable,
    Zom,
    Wep,
    Glk,
};

struct RobotSystemInfo {
    RobotSystem system;
    const char* name;     // short name, part of the scenario's serials
    const char* product;  // the product text
    uint16_t productId;
    uint32_t family;      // the device family that lists it
    bool acquisition;     // on the MEA model
};

// Every system, in the order above.
const std::vector<RobotSystemInfo>& RobotSystems();
const RobotSystemInfo& InfoOf(RobotSystem system);

inline constexpr uint8_t kSensorBus = 0;
inline constexpr uint8_t kSensorAddress = 3;
inline constexpr uint8_t kPumpBus = 1;
inline constexpr uint8_t kPumpAddress = 2;
inline constexpr uint8_t kLedBus = 0;
inline constexpr uint8_t kLedAddress = 2;

class CompositeRobot {
public:
    // A system's device with this serial; the MEA model's stream with this
    // pacing and layout (systems with an acquisition unit).
    CompositeRobot(RobotSystem system, const std::string& serial, isoch::Pacing pacing = isoch::Pacing::Paced,
                   mea::MeaLayout layout = {});
    ~CompositeRobot();
    CompositeRobot(const CompositeRobot&) = delete;
    CompositeRobot& operator=(const CompositeRobot&) = delete;

    const RobotSystemInfo& Info() const { return InfoOf(m_system); }
    RobotSystem System() const { return m_system; }
    const std::string& Serial() const { return m_serial; }
    EmulatedDevice& Device() { return *m_device; }
    const std::shared_ptr<EmulatedDevice>& DevicePtr() const { return m_device; }
    RobotFirmware& Robot() { return *m_robot; }

    // The system's sets; null where it has none.
    mea::MeaDeviceModel* Mea() { return m_mea.get(); }
    generic::GenericDevice* Generic() { return m_generic.get(); }
    RobotDacqFirmware* Dacq() { return m_dacq.get(); }
    FluidControlFirmware* Fluid() { return m_fluid.get(); }
    MotorController* Pumps() { return m_pumps.get(); }
    SerialBridgeFirmware* Bridge() { return m_bridge.get(); }
    SerialPortFirmware* SerialPort() { return m_serialPort.get(); }
    TeerFirmware* Teer() { return m_teer.get(); }
    ZomFirmware* Zom() { return m_zom.get(); }
    SensorBoard* Sensor() { return m_sensor.get(); }
    // The LED switch as last written (Cendrix; 0 elsewhere).
    uint16_t LedSwitch();

    // Plugs the device into the machine (and the tree's port at high speed
    // when a tree is given).
    bool Plug(kdriver::KernelDriverMachine& machine, kdriver::UsbTree* tree, int hub, uint8_t port);

private:
    RobotSystem m_system;
    std::string m_serial;
    // The device's model first: the sets go before it.
    std::unique_ptr<mea::MeaDeviceModel> m_mea;
    std::unique_ptr<generic::GenericDevice> m_generic;
    std::shared_ptr<EmulatedDevice> m_device;
    std::unique_ptr<RobotFirmware> m_robot;
    std::unique_ptr<RobotDacqFirmware> m_dacq;
    std::unique_ptr<FluidControlFirmware> m_fluid;
    std::shared_ptr<MotorController> m_pumps;
    std::unique_ptr<SerialBridgeFirmware> m_bridge;
    std::unique_ptr<SerialPortFirmware> m_serialPort;
    std::unique_ptr<TeerFirmware> m_teer;
    std::unique_ptr<ZomFirmware> m_zom;
    std::shared_ptr<SensorBoard> m_sensor;
};

class RobotScenario {
public:
    static constexpr uint8_t kPorts = 16;

    // The systems, each with the serial prefix + its name, plugged in this
    // order on ports 1, 2, ...
    RobotScenario(const std::vector<RobotSystem>& systems, const std::string& serialPrefix,
                  isoch::Pacing pacing = isoch::Pacing::Paced, mea::MeaLayout layout = {});
    // Unplugs every system, then the models go.
    ~RobotScenario();
    RobotScenario(const RobotScenario&) = delete;
    RobotScenario& operator=(const RobotScenario&) = delete;

    // The system's robot (std::out_of_range when it was not chosen).
    CompositeRobot& Robot(RobotSystem system);
    const std::vector<std::unique_ptr<CompositeRobot>>& Robots() const { return m_robots; }
    kdriver::KernelDriverMachine& Machine() { return m_machine; }

private:
    kdriver::KernelDriverMachine m_machine;
    kdriver::UsbTree m_tree;
    std::vector<std::unique_ptr<CompositeRobot>> m_robots;
};

}  // namespace vek::emulator::robotics
