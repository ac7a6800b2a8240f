/// @file
/// The object API of the robot family devices built on the robot base device
/// (robotics/families/RobotFamilyDevices.h; the stator robots are in
/// ZarvoStatorDeviceNet.h): CTremacDeviceNet (24, with an acquisition and
/// clamp-amplifier unit), CEncapsulatorDeviceNet (26, with a fluid unit),
/// CWEPDeviceNet (29, with an MEA acquisition unit and a serial port),
/// CGLKDeviceNet (30), CMeasureTableDeviceNet (27, with a sensor-bus
/// function), CZOMDeviceNet (28, with the incubation extension's temperature
/// and program functions and a sensor-bus function) and
/// CRudizIvederDeviceNet (25, with a sensor-bus function).
///
/// Each constructor makes its native robot, then the wrapper's own units:
/// devices associated to the robot (they share its handle and connect and
/// disconnect with it), functions registered with it. The robot wrapper owns
/// them and gives them out by reference for its lifetime; the ownership and
/// disposal rules of ZarvoStatorDeviceNet.h hold here. The units the native
/// robot makes for itself are not published.
///
/// Failures and threads: as CZarvoDeviceNet's; every unit follows its own
/// class's rules.
#pragma once

#include <memory>

#include "api/robotics/SerialBridgeNet.h"
#include "api/robotics/VekBus_SensorNet.h"
#include "api/robotics/ZOMFunctionsNet.h"
#include "api/robotics/ZarvoDacqNet.h"
#include "api/robotics/ZarvoDeviceNet.h"
#include "api/robotics/ZarvoFluidDeviceNet.h"
#include "robotics/families/RobotFamilyDevices.h"

namespace Vek::Usb {

/// The clamp robot (family 24): the robot base device with an acquisition and
/// clamp-amplifier unit on its status poll.
class CTremacDeviceNet : public CZarvoDeviceNet {
public:
    /// A new native clamp robot, then the wrapper's acquisition unit on the
    /// robot's status poll, associated to it.
    CTremacDeviceNet();
    /// Disposes the robot, then the unit's wrapper.
    ~CTremacDeviceNet() override;
    /// The acquisition and clamp-amplifier unit (its tables on the robot's poll).
    CZarvoDacqNet& ZarvoDacq() { return *m_dacq; }
    /// Internal: the native robot (null once disposed).
    CTremacDevice* GetTremacDevice() const { return static_cast<CTremacDevice*>(m_pVekUsb); }

private:
    std::unique_ptr<CZarvoDacqNet> m_dacq;
};

/// The encapsulation robot (family 26): the robot base device with a fluid unit.
class CEncapsulatorDeviceNet : public CZarvoDeviceNet {
public:
    /// A new native encapsulation robot, then the wrapper's fluid unit, associated.
    CEncapsulatorDeviceNet();
    /// Disposes the robot, then the unit's wrapper.
    ~CEncapsulatorDeviceNet() override;
    /// The fluid unit: valves and peristaltic pumps.
    CZarvoFluidDeviceNet& GetZarvoFluidDevice() { return *m_fluid; }
    /// Internal: the native robot (null once disposed).
    CEncapsulatorDevice* GetEncapsulatorDevice() const { return static_cast<CEncapsulatorDevice*>(m_pVekUsb); }

private:
    std::unique_ptr<CZarvoFluidDeviceNet> m_fluid;
};

/// The WEP robot (family 29): the robot base device with an MEA acquisition
/// unit and a serial port.
class CWEPDeviceNet : public CZarvoDeviceNet {
public:
    /// A new native WEP robot, then the wrapper's acquisition unit and serial
    /// port, each associated.
    CWEPDeviceNet();
    /// Disposes the robot (an acquisition that runs stops with it), then the
    /// units' wrappers.
    ~CWEPDeviceNet() override;
    /// The acquisition unit (an MEA USB device on the robot's handle).
    CWEPDacqNet& WEPDacq() { return *m_dacq; }
    /// The serial port tunnelled through the robot.
    CSerialPortNet& SerialPort() { return *m_serialPort; }
    /// Internal: the native robot (null once disposed).
    CWEPDevice* GetWEPDevice() const { return static_cast<CWEPDevice*>(m_pVekUsb); }

private:
    std::unique_ptr<CWEPDacqNet> m_dacq;
    std::unique_ptr<CSerialPortNet> m_serialPort;
};

/// The GLK robot (family 30): the robot base device.
class CGLKDeviceNet : public CZarvoDeviceNet {
public:
    /// A new native GLK robot.
    CGLKDeviceNet();
    /// Disposes the robot.
    ~CGLKDeviceNet() override;
};

/// The measuring table (family 27): the robot base device with a sensor-bus function.
class CMeasureTableDeviceNet : public CZarvoDeviceNet {
public:
    /// A new native measuring table, then the wrapper's sensor function on it.
    CMeasureTableDeviceNet();
    /// Disposes the robot, then the function's wrapper.
    ~CMeasureTableDeviceNet() override;
    /// The sensor boards of the robot's bus.
    CVekBus_SensorNet& Sensor() { return *m_sensor; }

private:
    std::unique_ptr<CVekBus_SensorNet> m_sensor;
};

/// The ZOM robot (family 28): the robot base device with the incubation
/// extension's functions and a sensor-bus function.
class CZOMDeviceNet : public CZarvoDeviceNet {
public:
    /// A new native ZOM robot, then the wrapper's temperature, program and
    /// sensor functions on it.
    CZOMDeviceNet();
    /// Disposes the robot, then the functions' wrappers.
    ~CZOMDeviceNet() override;
    /// The temperature regulators of the incubation extension.
    CZarvo_ZOMTemp_FunctionNet& ZOMTemp() { return *m_temp; }
    /// The valve programs of the incubation extension.
    CZarvo_ZOMProgram_FunctionNet& ZOMProgram() { return *m_program; }
    /// The sensor boards of the robot's bus.
    CVekBus_SensorNet& Sensor() { return *m_sensor; }

private:
    std::unique_ptr<CZarvo_ZOMTemp_FunctionNet> m_temp;
    std::unique_ptr<CZarvo_ZOMProgram_FunctionNet> m_program;
    std::unique_ptr<CVekBus_SensorNet> m_sensor;
};

/// The RudizIveder robot (family 25): the robot base device with a sensor-bus
/// function (made by this wrapper; the native robot has none).
class CRudizIvederDeviceNet : public CZarvoDeviceNet {
public:
    /// A new native robot, then the wrapper's sensor function on it.
    CRudizIvederDeviceNet();
    /// Disposes the robot, then the function's wrapper.
    ~CRudizIvederDeviceNet() override;
    /// The sensor boards of the robot's bus.
    CVekBus_SensorNet& Sensor() { return *m_sensor; }

private:
    std::unique_ptr<CVekBus_SensorNet> m_sensor;
};

}  // namespace Vek::Usb
