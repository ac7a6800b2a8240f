/*
 * Gives a stator robot separate calls for its XY pair, Z and I, and maps each to a bus address and
 * axis choice. Motion, reference and position calls go on to shared methods that handle two axis
 * slots at once. Speed and acceleration take another route: the scaled setters divide, the native
 * setters choose the axes, and SetAxes checks the range and sends. The concrete robots at the end
 * add a family value or owned units.
 */
#include "robotics/families/ZarvoStatorDevice.h"

#include <limits>

#include "core/Status.h"
#include "robotics/bus/BusMotorControl.h"

// ---- CZarvoStatorDevice ----

CZarvoStatorDevice::~CZarvoStatorDevice() = default;

void CZarvoStatorDevice::FindReferenceXY(int32_t timeout) { FindReference(kZarvoBusXY, kZarvoAxesXY, timeout); }
void CZarvoStatorDevice::FindReferenceZ(int32_t timeout) { FindReference(kZarvoBusZI, kZarvoAxesZ, timeout); }
void CZarvoStatorDevice::FindReferenceI(int32_t timeout) { FindReference(kZarvoBusZI, kZarvoAxesI, timeout); }

void CZarvoStatorDevice::FindReferencePhase0XY(int32_t timeout)
{
    FindReferencePhase0(kZarvoBusXY, kZarvoAxesXY, timeout);
}

uint8_t CZarvoStatorDevice::HasRefXY() { return HasRef(kZarvoBusXY, kZarvoAxesXY); }
uint8_t CZarvoStatorDevice::HasRefZ() { return HasRef(kZarvoBusZI, kZarvoAxesZ); }
uint8_t CZarvoStatorDevice::HasRefI() { return HasRef(kZarvoBusZI, kZarvoAxesI); }

void CZarvoStatorDevice::MoveAbsXY(int32_t x, int32_t y, int32_t timeout)
{
    MoveAbs(kZarvoBusXY, kZarvoAxesXY, x, y, timeout);
}

// Z uses the first target slot; the 0 merely fills the second, which the axis choice leaves out.
void CZarvoStatorDevice::MoveAbsZ(int32_t z, int32_t timeout) { MoveAbs(kZarvoBusZI, kZarvoAxesZ, z, 0, timeout); }

// I is the controller's second axis: its target travels in the second slot.
void CZarvoStatorDevice::MoveAbsI(int32_t i, int32_t timeout) { MoveAbs(kZarvoBusZI, kZarvoAxesI, 0, i, timeout); }

void CZarvoStatorDevice::StopMovementXY(int32_t timeout) { StopMovement(kZarvoBusXY, kZarvoAxesXY, timeout); }
void CZarvoStatorDevice::StopMovementZ(int32_t timeout) { StopMovement(kZarvoBusZI, kZarvoAxesZ, timeout); }
void CZarvoStatorDevice::StopMovementI(int32_t timeout) { StopMovement(kZarvoBusZI, kZarvoAxesI, timeout); }

void CZarvoStatorDevice::SetCurrentAndAirXY(uint16_t onoff, int32_t timeout)
{
    SetCurrentAndAir(kZarvoBusXY, kZarvoAxesXY, onoff, timeout);
}

void CZarvoStatorDevice::GetCurrentPositionXY(int32_t& x, int32_t& y)
{
    GetCurrentPosition(kZarvoBusXY, kZarvoAxesXY, x, y);
}

void CZarvoStatorDevice::GetCurrentPositionZ(int32_t& z)
{
    // The shared call always fills two outputs, so the slot that does not belong to Z lands in a
    // local and is dropped.
    int32_t second = 0;
    GetCurrentPosition(kZarvoBusZI, kZarvoAxesZ, z, second);
}

void CZarvoStatorDevice::GetCurrentPositionI(int32_t& i)
{
    int32_t first = 0;
    GetCurrentPosition(kZarvoBusZI, kZarvoAxesI, first, i);
}

// Checks the value once, then sends one short command per axis from firstAxis to lastAxis
// inclusive; a single-axis caller passes the same axis twice. The axes are not set as a unit: if
// the second command of a pair fails, the first axis keeps its new value.
void CZarvoStatorDevice::SetAxes(bool speed, uint8_t busaddress, uint8_t firstAxis, uint8_t lastAxis, int32_t value)
{
    // The controller takes 16 bits: a value it would read as another number
    // is not sent.
    const bool fits = speed ? value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max()
                            : value >= 0 && value <= std::numeric_limits<uint16_t>::max();
    // A speed of 40000 would be cast to -25536 and an acceleration of -1 to 65535, so both are
    // refused here; an acceleration of 40000 fits the unsigned range and passes.
    uint32_t status = fits ? 0 : vek::Status_ParameterOutOfRange;
    // The status test does two jobs: it keeps the loop from starting after a refused value and
    // ends it at the first failed command.
    for (uint8_t axis = firstAxis; status == 0 && axis <= lastAxis; ++axis) {
        // Speed is signed and acceleration unsigned on the wire, which is why the two have
        // different limits and casts.
        status = speed ? Bus_SetMCSpeedShortCommand(GetDeviceHandle(), kZarvoStatorBus, busaddress, axis,
                                                    static_cast<int16_t>(value))
                       : Bus_SetMCAccelerationShortCommand(GetDeviceHandle(), kZarvoStatorBus, busaddress, axis,
                                                           static_cast<uint16_t>(value));
    }
    // Refused values and failed transfers both arrive here, so callers see them in the same way.
    SetStatusAndThrow(status);
}

// These take single axis numbers rather than the combined axis constants used for motion, and the
// loop in SetAxes relies on X coming before Y.
void CZarvoStatorDevice::SetSpeedNativeXY(int32_t v) { SetAxes(true, kZarvoBusXY, kZarvoAxisX, kZarvoAxisY, v); }
void CZarvoStatorDevice::SetSpeedNativeZ(int32_t v) { SetAxes(true, kZarvoBusZI, kZarvoAxisZ, kZarvoAxisZ, v); }
void CZarvoStatorDevice::SetSpeedNativeI(int32_t v) { SetAxes(true, kZarvoBusZI, kZarvoAxisI, kZarvoAxisI, v); }

void CZarvoStatorDevice::SetAccelerationNativeXY(int32_t a)
{
    SetAxes(false, kZarvoBusXY, kZarvoAxisX, kZarvoAxisY, a);
}

void CZarvoStatorDevice::SetAccelerationNativeZ(int32_t a)
{
    SetAxes(false, kZarvoBusZI, kZarvoAxisZ, kZarvoAxisZ, a);
}

void CZarvoStatorDevice::SetAccelerationNativeI(int32_t a)
{
    SetAxes(false, kZarvoBusZI, kZarvoAxisI, kZarvoAxisI, a);
}

// Integer division truncates toward zero, so a speed smaller in magnitude than the divisor is sent
// as 0. The 16-bit check applies to the quotient, not to v.
void CZarvoStatorDevice::SetSpeedXY(int32_t v) { SetSpeedNativeXY(v / kZarvoSpeedDivisor); }
void CZarvoStatorDevice::SetSpeedZ(int32_t v) { SetSpeedNativeZ(v / kZarvoSpeedDivisor); }
void CZarvoStatorDevice::SetSpeedI(int32_t v) { SetSpeedNativeI(v / kZarvoSpeedDivisor); }
// The same truncation applies: a slightly negative acceleration whose magnitude is below the
// divisor becomes 0 and passes the check, while one that still divides to -1 is refused.
void CZarvoStatorDevice::SetAccelerationXY(int32_t a) { SetAccelerationNativeXY(a / kZarvoAccelerationDivisor); }
void CZarvoStatorDevice::SetAccelerationZ(int32_t a) { SetAccelerationNativeZ(a / kZarvoAccelerationDivisor); }
void CZarvoStatorDevice::SetAccelerationI(int32_t a) { SetAccelerationNativeI(a / kZarvoAccelerationDivisor); }

// ---- CZarvoInjectDevice ----

CZarvoInjectDevice::~CZarvoInjectDevice() = default;

DeviceEnum CZarvoInjectDevice::GetDeviceEnum() { return VEK_ZARVOINJECT_DEVICE; }

// ---- CCendrixDevice ----

CCendrixDevice::CCendrixDevice()
{
    // The acquisition unit runs on this robot's loop, which exists already because the base is
    // constructed first; the other two units are made without it.
    m_dacq = new CZarvoDacq(ShareLoop());
    m_dacq->AssociateToThis(this);
    m_fluid = new CZarvoFluidDevice;
    m_fluid->AssociateToThis(this);
    m_gilson = new CGilsonDevice;
    m_gilson->AssociateToThis(this);
}

CCendrixDevice::~CCendrixDevice()
{
    // The body runs before the base destructor, so the loop lent to the acquisition unit outlives
    // it. Clearing each pointer keeps a later accessor call from returning a deleted unit.
    delete m_dacq;
    m_dacq = nullptr;
    delete m_fluid;
    m_fluid = nullptr;
    delete m_gilson;
    m_gilson = nullptr;
}

DeviceEnum CCendrixDevice::GetDeviceEnum() { return VEK_CENDRIX_DEVICE; }

// ---- CTEERMachineDevice ----

CTEERMachineDevice::CTEERMachineDevice() : m_teer(new CTEERFunction(this)) {}

CTEERMachineDevice::~CTEERMachineDevice()
{
    // The function was built with this robot as its parent, so it is removed before the robot's
    // base is torn down.
    delete m_teer;
    m_teer = nullptr;
}
