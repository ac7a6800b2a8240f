// The perfusion and pressure devices: the pump and pressure system
// CGLK_Device (family 30, VEK_GLK_DEVICE) and the pressure and pump
// controller CBVTDevice (family 44, VEK_BVT_DEVICE). Each owns, made in its
// constructor in this order with itself as parent and deleted in its
// destructor: its function (CGLK_Function or CBVTFunction), a CVekBus, a
// CVekBus_MotorControl and a CVekBus_Sensor of the device bus.
//
// Contract: as CVekUsb's; the owned functions live as long as the device.
#pragma once

#include "core/device/VekUsb.h"
#include "instruments/pumps/PumpFunctions.h"
#include "robotics/bus/BusMotorControl.h"
#include "robotics/bus/BusSensor.h"
#include "robotics/bus/VekBus.h"

class CGLK_Device : public CVekUsb {
public:
    CGLK_Device();
    ~CGLK_Device() override;
    // 30, VEK_GLK_DEVICE.
    DeviceEnum GetDeviceEnum() override;

    CGLK_Function* GetGLK_Function() const { return m_pFunction; }
    CVekBus* GetVekBus() const { return m_pBus; }
    CVekBus_MotorControl* GetVekBus_MotorControl() const { return m_pMotorControl; }
    CVekBus_Sensor* GetVekBus_Sensor() const { return m_pSensor; }

private:
    CGLK_Function* m_pFunction;
    CVekBus* m_pBus;
    CVekBus_MotorControl* m_pMotorControl;
    CVekBus_Sensor* m_pSensor;
};

class CBVTDevice : public CVekUsb {
public:
    CBVTDevice();
    ~CBVTDevice() override;
    // 44, VEK_BVT_DEVICE.
    DeviceEnum GetDeviceEnum() override;

    CBVTFunction* GetBVTFunction() const { return m_pFunction; }
    CVekBus* GetVekBus() const { return m_pBus; }
    CVekBus_MotorControl* GetVekBus_MotorControl() const { return m_pMotorControl; }
    CVekBus_Sensor* GetVekBus_Sensor() const { return m_pSensor; }

private:
    CBVTFunction* m_pFunction;
    CVekBus* m_pBus;
    CVekBus_MotorControl* m_pMotorControl;
    CVekBus_Sensor* m_pSensor;
};
