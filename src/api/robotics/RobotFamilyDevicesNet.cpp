/*
 * Builds the robot wrappers on a shared base that takes over a freshly made native device. Units
 * come in two kinds: bus functions constructed on the robot itself, and device wrappers tied to it
 * with AssociateToThis. Construction runs base, units, association; destruction starts with
 * Dispose while the units still exist.
 */
#include "api/robotics/RobotFamilyDevicesNet.h"

namespace Vek::Usb {

// Each destructor disposes the robot first (every hook of its tree runs in
// Disconnect's order); its units' natives are then independent (functions
// without a parent) and go with their wrappers.

// ---- CTremacDeviceNet ----

CTremacDeviceNet::CTremacDeviceNet()
    : CZarvoDeviceNet(CVekUsbPointerContainer{new CTremacDevice}), m_dacq(std::make_unique<CZarvoDacqNet>(*this))
{
    // This unit is both constructed on the robot and associated with it. Should this step throw,
    // the destructor below does not run; the unit and then the base are destroyed by unwinding.
    m_dacq->AssociateToThis(this);
}

// Called in the body because members are destroyed before the base destructor runs; left to the
// base, disposal would find the unit already gone.
CTremacDeviceNet::~CTremacDeviceNet() { Dispose(); }

// ---- CEncapsulatorDeviceNet ----

CEncapsulatorDeviceNet::CEncapsulatorDeviceNet()
    : CZarvoDeviceNet(CVekUsbPointerContainer{new CEncapsulatorDevice}),
      m_fluid(std::make_unique<CZarvoFluidDeviceNet>())
{
    m_fluid->AssociateToThis(this);
}

CEncapsulatorDeviceNet::~CEncapsulatorDeviceNet() { Dispose(); }

// ---- CWEPDeviceNet ----

CWEPDeviceNet::CWEPDeviceNet()
    : CZarvoDeviceNet(CVekUsbPointerContainer{new CWEPDevice}),
      m_dacq(std::make_unique<CWEPDacqNet>()),
      m_serialPort(std::make_unique<CSerialPortNet>())
{
    // Both units are made without a reference to the robot, so these two calls are what tie them
    // to it.
    m_dacq->AssociateToThis(this);
    m_serialPort->AssociateToThis(this);
}

CWEPDeviceNet::~CWEPDeviceNet() { Dispose(); }

// ---- CGLKDeviceNet ----

CGLKDeviceNet::CGLKDeviceNet() : CZarvoDeviceNet(CVekUsbPointerContainer{new CGLKDevice}) {}

CGLKDeviceNet::~CGLKDeviceNet() { Dispose(); }

// ---- CMeasureTableDeviceNet ----

CMeasureTableDeviceNet::CMeasureTableDeviceNet()
    : CZarvoDeviceNet(CVekUsbPointerContainer{new CMeasureTableDevice}),
      m_sensor(std::make_unique<CVekBus_SensorNet>(*this))
{
}

// The sensor function was built on this robot and outlives the Dispose call, going with its member
// afterwards.
CMeasureTableDeviceNet::~CMeasureTableDeviceNet() { Dispose(); }

// ---- CZOMDeviceNet ----

CZOMDeviceNet::CZOMDeviceNet()
    : CZarvoDeviceNet(CVekUsbPointerContainer{new CZOMDevice}),
      m_temp(std::make_unique<CZarvo_ZOMTemp_FunctionNet>(*this)),
      m_program(std::make_unique<CZarvo_ZOMProgram_FunctionNet>(*this)),
      m_sensor(std::make_unique<CVekBus_SensorNet>(*this))
{
}

CZOMDeviceNet::~CZOMDeviceNet() { Dispose(); }

// ---- CRudizIvederDeviceNet ----

CRudizIvederDeviceNet::CRudizIvederDeviceNet()
    : CZarvoDeviceNet(CVekUsbPointerContainer{new CRudizIvederDevice}),
      m_sensor(std::make_unique<CVekBus_SensorNet>(*this))
{
}

CRudizIvederDeviceNet::~CRudizIvederDeviceNet() { Dispose(); }

}  // namespace Vek::Usb
