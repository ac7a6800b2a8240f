/*
 * Specialises the robot base into family devices, which differ in the family value they report and
 * in the units they own. Separate units are created first and then tied to the robot with
 * AssociateToThis, whereas bus and ZOM functions receive the robot as a constructor argument and
 * need no second step. Each destructor that owns units deletes them while the robot base still
 * exists.
 */
#include "robotics/families/RobotFamilyDevices.h"

// ---- CTremacDevice ----

CTremacDevice::CTremacDevice()
{
    // The base is fully constructed by now, so its loop can be handed to the acquisition unit.
    m_dacq = new CZarvoDacq(ShareLoop());
    m_dacq->AssociateToThis(this);
}

CTremacDevice::~CTremacDevice()
{
    // Deleted in the destructor body, before the base that supplied the shared loop is destroyed.
    delete m_dacq;
    m_dacq = nullptr;
}

DeviceEnum CTremacDevice::GetDeviceEnum() { return VEK_TREMAC_DEVICE; }

// ---- CEncapsulatorDevice ----

CEncapsulatorDevice::CEncapsulatorDevice()
{
    m_fluid = new CZarvoFluidDevice;
    m_fluid->AssociateToThis(this);
}

CEncapsulatorDevice::~CEncapsulatorDevice()
{
    delete m_fluid;
    m_fluid = nullptr;
}

DeviceEnum CEncapsulatorDevice::GetDeviceEnum() { return VEK_ENCAPSULATOR_DEVICE; }

// ---- CWEPDevice ----

CWEPDevice::CWEPDevice()
{
    // Each unit is associated before the next is made.
    m_dacq = new CWEPDacq;
    m_dacq->AssociateToThis(this);
    m_serialPort = new CSerialPort;
    m_serialPort->AssociateToThis(this);
}

CWEPDevice::~CWEPDevice()
{
    delete m_dacq;
    m_dacq = nullptr;
    delete m_serialPort;
    m_serialPort = nullptr;
}

DeviceEnum CWEPDevice::GetDeviceEnum() { return VEK_WEP_DEVICE; }

// ---- CGLKDevice ----

CGLKDevice::~CGLKDevice() = default;

DeviceEnum CGLKDevice::GetDeviceEnum() { return VEK_GLK_DEVICE; }

// ---- CMeasureTableDevice ----

CMeasureTableDevice::CMeasureTableDevice() : m_sensor(new CVekBus_Sensor(this)) {}

CMeasureTableDevice::~CMeasureTableDevice()
{
    // The sensor was built on this robot, so it has to go before the base does.
    delete m_sensor;
    m_sensor = nullptr;
}

DeviceEnum CMeasureTableDevice::GetDeviceEnum() { return VEK_MEASURETABLE_DEVICE; }

// ---- CZOMDevice ----

CZOMDevice::CZOMDevice()
    : m_temp(new CZarvo_ZOMTemp_Function(this)),
      m_program(new CZarvo_ZOMProgram_Function(this)),
      m_sensor(new CVekBus_Sensor(this))
{
}

CZOMDevice::~CZOMDevice()
{
    // All three were given this robot as parent and are deleted while it still stands.
    delete m_temp;
    m_temp = nullptr;
    delete m_program;
    m_program = nullptr;
    delete m_sensor;
    m_sensor = nullptr;
}

DeviceEnum CZOMDevice::GetDeviceEnum() { return VEK_ZOM_DEVICE; }

// ---- CRudizIvederDevice ----

CRudizIvederDevice::~CRudizIvederDevice() = default;

DeviceEnum CRudizIvederDevice::GetDeviceEnum() { return VEK_RUDIZIVEDER_DEVICE; }
