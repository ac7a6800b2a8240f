// The robot family devices built on CZarvoDevice itself (the stator robots
// are in ZarvoStatorDevice.h). Each reports its device family for device
// lists, and some make the system's other units as owned members in their
// constructor, in this order:
//   CTremacDevice (24): a CZarvoDacq on this robot's status poll, associated;
//   CEncapsulatorDevice (26): a CZarvoFluidDevice, associated;
//   CWEPDevice (29): a CWEPDacq, associated; then a CSerialPort, associated;
//   CGLKDevice (30): none;
//   CMeasureTableDevice (27): a CVekBus_Sensor registered with this robot;
//   CZOMDevice (28): a CZarvo_ZOMTemp_Function, a CZarvo_ZOMProgram_Function
//     and a CVekBus_Sensor, all registered with this robot;
//   CRudizIvederDevice (25): none.
// An associated unit shares the robot's handle and connects and disconnects
// with it (a CZarvoDacq on the robot's poll leaves starting and stopping the
// poll to the robot); a registered function reaches the robot through its
// handle. The destructors delete the members in the same order, then the
// robot's base goes.
//
// Contract: as CZarvoDevice's. The accessors answer null once the
// destructor has deleted the member.
#pragma once

#include "robotics/bus/BusSensor.h"
#include "robotics/dacq/ZarvoDacq.h"
#include "robotics/extensions/ZOMFunctions.h"
#include "robotics/extensions/ZarvoFluidDevice.h"
#include "robotics/motion/ZarvoDevice.h"
#include "robotics/serial/SerialBridge.h"

class CTremacDevice : public CZarvoDevice {
public:
    CTremacDevice();
    ~CTremacDevice() override;
    // 24 (VEK_TREMAC_DEVICE).
    DeviceEnum GetDeviceEnum() override;

    CZarvoDacq* GetZarvoDacq() const { return m_dacq; }

private:
    CZarvoDacq* m_dacq = nullptr;
};

class CEncapsulatorDevice : public CZarvoDevice {
public:
    CEncapsulatorDevice();
    ~CEncapsulatorDevice() override;
    // 26 (VEK_ENCAPSULATOR_DEVICE).
    DeviceEnum GetDeviceEnum() override;

    CZarvoFluidDevice* GetZarvoFluidDevice() const { return m_fluid; }

private:
    CZarvoFluidDevice* m_fluid = nullptr;
};

class CWEPDevice : public CZarvoDevice {
public:
    CWEPDevice();
    ~CWEPDevice() override;
    // 29 (VEK_WEP_DEVICE).
    DeviceEnum GetDeviceEnum() override;

    CWEPDacq* GetWEPDacq() const { return m_dacq; }
    CSerialPort* GetSerialPort() const { return m_serialPort; }

private:
    CWEPDacq* m_dacq = nullptr;
    CSerialPort* m_serialPort = nullptr;
};

class CGLKDevice : public CZarvoDevice {
public:
    CGLKDevice() = default;
    ~CGLKDevice() override;
    // 30 (VEK_GLK_DEVICE).
    DeviceEnum GetDeviceEnum() override;
};

class CMeasureTableDevice : public CZarvoDevice {
public:
    CMeasureTableDevice();
    ~CMeasureTableDevice() override;
    // 27 (VEK_MEASURETABLE_DEVICE).
    DeviceEnum GetDeviceEnum() override;

    CVekBus_Sensor* GetSensor() const { return m_sensor; }

private:
    CVekBus_Sensor* m_sensor = nullptr;
};

class CZOMDevice : public CZarvoDevice {
public:
    CZOMDevice();
    ~CZOMDevice() override;
    // 28 (VEK_ZOM_DEVICE).
    DeviceEnum GetDeviceEnum() override;

    CZarvo_ZOMTemp_Function* GetZOMTemp() const { return m_temp; }
    CZarvo_ZOMProgram_Function* GetZOMProgram() const { return m_program; }
    CVekBus_Sensor* GetSensor() const { return m_sensor; }

private:
    CZarvo_ZOMTemp_Function* m_temp = nullptr;
    CZarvo_ZOMProgram_Function* m_program = nullptr;
    CVekBus_Sensor* m_sensor = nullptr;
};

class CRudizIvederDevice : public CZarvoDevice {
public:
    CRudizIvederDevice() = default;
    ~CRudizIvederDevice() override;
    // 25 (VEK_RUDIZIVEDER_DEVICE).
    DeviceEnum GetDeviceEnum() override;
};
