/*
 * Creates and frees the four helper objects behind each of two pump devices.
 */
#include "instruments/pumps/PumpDevices.h"

CGLK_Device::CGLK_Device()
    : m_pFunction(new CGLK_Function(this)),
      m_pBus(new CVekBus(this)),
      m_pMotorControl(new CVekBus_MotorControl(this)),
      m_pSensor(new CVekBus_Sensor(this))
{
}

CGLK_Device::~CGLK_Device()
{
    // Runs in reverse order of construction, and in the destructor body, so the CVekUsb part of
    // the parent still exists while the helpers are destroyed.
    delete m_pSensor;
    delete m_pMotorControl;
    delete m_pBus;
    delete m_pFunction;
}

DeviceEnum CGLK_Device::GetDeviceEnum() { return VEK_GLK_DEVICE; }

CBVTDevice::CBVTDevice()
    : m_pFunction(new CBVTFunction(this)),
      m_pBus(new CVekBus(this)),
      m_pMotorControl(new CVekBus_MotorControl(this)),
      m_pSensor(new CVekBus_Sensor(this))
{
}

CBVTDevice::~CBVTDevice()
{
    delete m_pSensor;
    delete m_pMotorControl;
    delete m_pBus;
    delete m_pFunction;
}

DeviceEnum CBVTDevice::GetDeviceEnum() { return VEK_BVT_DEVICE; }
