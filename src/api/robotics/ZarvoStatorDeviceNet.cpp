/*
 * Puts the named-axis robots over their native objects: a named command hands its arguments
 * unchanged to the native stator robot, which settles axis numbers, scaling and waiting. Each
 * public constructor makes the native robot its class needs and passes it to the protected
 * container constructor, which checks its type before the base adopts it. Units are built after
 * that, because they refer to the robot. The destructors call Dispose first, so the native robot
 * goes while the units' wrappers still exist.
 */
#include "api/robotics/ZarvoStatorDeviceNet.h"

#include "core/Status.h"

namespace Vek::Usb {

#define VEK_STATOR(expression) CallNative([&]() -> decltype(auto) { return Stator().expression; })

// ---- CZarvoStatorDeviceNet ----

CZarvoStatorDeviceNet::CZarvoStatorDeviceNet()
    : CZarvoStatorDeviceNet(CVekUsbPointerContainer{new CZarvoStatorDevice})
{
}

CZarvoStatorDeviceNet::CZarvoStatorDeviceNet(CVekUsbPointerContainer container)
    : CZarvoDeviceNet(Checked(container)),
      m_statorLowLevel(std::make_unique<ZarvoMainStatorLowLevelCommands>(*this))
{
}

// A derived robot's destructor has already called Dispose when this one runs, so Dispose must
// stand being called twice.
CZarvoStatorDeviceNet::~CZarvoStatorDeviceNet() { Dispose(); }

// Static, as it runs before the base is constructed. Null passes; for any other pointer the
// dynamic_cast here is what makes the unchecked static_cast in Stator() valid.
CVekUsbPointerContainer CZarvoStatorDeviceNet::Checked(CVekUsbPointerContainer container)
{
    if (container.Pointer && !dynamic_cast<CZarvoStatorDevice*>(container.Pointer))
        throw CUsbExceptionNet(vek::Status_ParameterOutOfRange);
    return container;
}

CZarvoStatorDevice& CZarvoStatorDeviceNet::Stator() const { return static_cast<CZarvoStatorDevice&>(Native()); }

void CZarvoStatorDeviceNet::FindReferenceXY(int32_t timeout) { VEK_STATOR(FindReferenceXY(timeout)); }
void CZarvoStatorDeviceNet::FindReferenceZ(int32_t timeout) { VEK_STATOR(FindReferenceZ(timeout)); }
void CZarvoStatorDeviceNet::FindReferenceI(int32_t timeout) { VEK_STATOR(FindReferenceI(timeout)); }
uint8_t CZarvoStatorDeviceNet::HasRefXY() { return VEK_STATOR(HasRefXY()); }
uint8_t CZarvoStatorDeviceNet::HasRefZ() { return VEK_STATOR(HasRefZ()); }
uint8_t CZarvoStatorDeviceNet::HasRefI() { return VEK_STATOR(HasRefI()); }

void CZarvoStatorDeviceNet::MoveAbsXY(int32_t x, int32_t y, int32_t timeout) { VEK_STATOR(MoveAbsXY(x, y, timeout)); }
void CZarvoStatorDeviceNet::MoveAbsZ(int32_t z, int32_t timeout) { VEK_STATOR(MoveAbsZ(z, timeout)); }
void CZarvoStatorDeviceNet::MoveAbsI(int32_t i, int32_t timeout) { VEK_STATOR(MoveAbsI(i, timeout)); }
void CZarvoStatorDeviceNet::StopMovementXY(int32_t timeout) { VEK_STATOR(StopMovementXY(timeout)); }
void CZarvoStatorDeviceNet::StopMovementZ(int32_t timeout) { VEK_STATOR(StopMovementZ(timeout)); }
void CZarvoStatorDeviceNet::StopMovementI(int32_t timeout) { VEK_STATOR(StopMovementI(timeout)); }

void CZarvoStatorDeviceNet::SetCurrentAndAirXY(uint16_t onoff, int32_t timeout)
{
    VEK_STATOR(SetCurrentAndAirXY(onoff, timeout));
}

void CZarvoStatorDeviceNet::GetCurrentPositionXY(int32_t& x, int32_t& y)
{
    // A failure can be recorded without throwing, and the caller must then find 0 and not what the
    // variables held before.
    x = y = 0;
    VEK_STATOR(GetCurrentPositionXY(x, y));
}

void CZarvoStatorDeviceNet::GetCurrentPositionZ(int32_t& z)
{
    z = 0;
    VEK_STATOR(GetCurrentPositionZ(z));
}

void CZarvoStatorDeviceNet::GetCurrentPositionI(int32_t& i)
{
    i = 0;
    VEK_STATOR(GetCurrentPositionI(i));
}

void CZarvoStatorDeviceNet::SetSpeedNativeXY(int32_t v) { VEK_STATOR(SetSpeedNativeXY(v)); }
void CZarvoStatorDeviceNet::SetSpeedNativeZ(int32_t v) { VEK_STATOR(SetSpeedNativeZ(v)); }
void CZarvoStatorDeviceNet::SetSpeedNativeI(int32_t v) { VEK_STATOR(SetSpeedNativeI(v)); }
void CZarvoStatorDeviceNet::SetAccelerationNativeXY(int32_t a) { VEK_STATOR(SetAccelerationNativeXY(a)); }
void CZarvoStatorDeviceNet::SetAccelerationNativeZ(int32_t a) { VEK_STATOR(SetAccelerationNativeZ(a)); }
void CZarvoStatorDeviceNet::SetAccelerationNativeI(int32_t a) { VEK_STATOR(SetAccelerationNativeI(a)); }
// v goes on undivided, since the native robot divides by 10: 12345 reaches the controller as 1234,
// and -9 as 0. Dividing here as well would scale twice.
void CZarvoStatorDeviceNet::SetSpeedXY(int32_t v) { VEK_STATOR(SetSpeedXY(v)); }
void CZarvoStatorDeviceNet::SetSpeedZ(int32_t v) { VEK_STATOR(SetSpeedZ(v)); }
void CZarvoStatorDeviceNet::SetSpeedI(int32_t v) { VEK_STATOR(SetSpeedI(v)); }
void CZarvoStatorDeviceNet::SetVelocityXY(int32_t v) { VEK_STATOR(SetVelocityXY(v)); }
void CZarvoStatorDeviceNet::SetVelocityZ(int32_t v) { VEK_STATOR(SetVelocityZ(v)); }
void CZarvoStatorDeviceNet::SetVelocityI(int32_t v) { VEK_STATOR(SetVelocityI(v)); }
// The native divisor is 10000 here: 25000 gives 2, and anything from -9999 to 9999 gives 0.
void CZarvoStatorDeviceNet::SetAccelerationXY(int32_t a) { VEK_STATOR(SetAccelerationXY(a)); }
void CZarvoStatorDeviceNet::SetAccelerationZ(int32_t a) { VEK_STATOR(SetAccelerationZ(a)); }
void CZarvoStatorDeviceNet::SetAccelerationI(int32_t a) { VEK_STATOR(SetAccelerationI(a)); }

void CZarvoStatorDeviceNet::ZarvoMainStatorLowLevelCommands::FindReferencePhase0XY(int32_t timeout)
{
    // Stator() belongs to the owner and is protected, but a nested class may call it.
    // ExternalClass is a plain pointer, so the owner must outlive this object.
    CallNative([&] { ExternalClass->Stator().FindReferencePhase0XY(timeout); });
}

#undef VEK_STATOR

// ---- CZarvoInjectDeviceNet ----

CZarvoInjectDeviceNet::CZarvoInjectDeviceNet() : CZarvoStatorDeviceNet(CVekUsbPointerContainer{new CZarvoInjectDevice})
{
}

CZarvoInjectDeviceNet::~CZarvoInjectDeviceNet() { Dispose(); }

// ---- CCendrixDeviceNet ----

CCendrixDeviceNet::CCendrixDeviceNet()
    : CZarvoStatorDeviceNet(CVekUsbPointerContainer{new CCendrixDevice}),
      m_dacq(std::make_unique<CZarvoDacqNet>(*this)),
      m_fluid(std::make_unique<CZarvoFluidDeviceNet>()),
      m_gilson(std::make_unique<CGilsonDeviceNet>()),
      m_extension(std::make_unique<CVekBus_ExtensionNet>(*this))
{
    // Association waits for the constructor body, when the native robot and all units exist. The
    // extension is tied to the robot by its constructor argument alone.
    m_dacq->AssociateToThis(this);
    m_fluid->AssociateToThis(this);
    m_gilson->AssociateToThis(this);
}

// The robot disconnects with every hook of its tree and goes; its units'
// natives are then independent and go with their wrappers.
CCendrixDeviceNet::~CCendrixDeviceNet() { Dispose(); }

void CCendrixDeviceNet::SetAxisLED(bool onoff)
{
    m_extension->SetLEDSwitch(kZarvoStatorBus, kZarvoBusZI, onoff ? 0 : 1);
}

bool CCendrixDeviceNet::GetAxisLED()
{
    // No other command may come between this read and the status check, or the status would
    // describe that command instead.
    const uint16_t value = m_extension->GetLEDSwitch(kZarvoStatorBus, kZarvoBusZI);
    // A failed read answers 0: that is no LED switched on.
    return value == 0 && GetStatusOfLastCommand() == 0;
}

// ---- CTEERMachineDeviceNet ----

CTEERMachineDeviceNet::CTEERMachineDeviceNet()
    : CZarvoStatorDeviceNet(CVekUsbPointerContainer{new CTEERMachineDevice}),
      m_teer(std::make_unique<CTEERFunctionNet>(
          *this, CVekUsbFunctionPointerContainer{GetTEERMachineDevice()->GetTEERFunction(), true}))
{
}

// The native measuring unit goes with the robot here, while m_teer still exists. The flag true
// given at construction marks that unit as the robot's, so the wrapper does not delete it a second
// time.
CTEERMachineDeviceNet::~CTEERMachineDeviceNet() { Dispose(); }

}  // namespace Vek::Usb
