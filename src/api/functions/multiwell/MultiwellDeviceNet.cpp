/*
 * Forwards multiwell calls to the native device through CallNative and converts the clamp and
 * adapter enumerations on the way. The device wrapper creates its native object here and hands it
 * to the base class. The push-function wrapper receives setup packets from VekUsbDeviceStateEvent,
 * keeps those that announce a plate clamp change, reads the new state back from the device and
 * raises its own event with it. Its dispatcher has to be closed before the native function is
 * released.
 */
#include "api/functions/multiwell/MultiwellDeviceNet.h"

#include "core/Trace.h"
#include "functions/MeaFunctions.h"
#include "functions/multiwell/MultiwellCommands.h"

namespace Vek::Usb {

namespace {

// The device makes its six function objects through the functions' factory.
CMultiwellDevice* NewMultiwellDevice()
{
    // Has to precede the constructor call below, which already needs the factory in place.
    VekUsb_functions_InstallMeaFunctions();
    return new CMultiwellDevice;
}

// Goes through int32_t, the underlying type of the Net enumeration, whose enumerators are defined
// from the native values. A number without a name passes through unchanged, so a switch over the
// result needs a default.
PlateClampEnumNet ToNet(PlateClampEnum state) { return static_cast<PlateClampEnumNet>(static_cast<int32_t>(state)); }

}  // namespace

// ---- device ----

#define VEK_MW(expression) CallNative([&]() -> decltype(auto) { return Multiwell().expression; })

CMultiwellDeviceNet::CMultiwellDeviceNet() : CMeaUSBDeviceNet(CVekUsbPointerContainer{NewMultiwellDevice()}) {}

CMultiwellDeviceNet::~CMultiwellDeviceNet() = default;

// The cast is unchecked. It holds because the only constructor supplies a CMultiwellDevice as the
// native object.
CMultiwellDevice& CMultiwellDeviceNet::Multiwell() const { return static_cast<CMultiwellDevice&>(Native()); }

// VEK_MW evaluates Multiwell() inside the lambda, so looking up the native object is part of what
// CallNative runs. The decltype(auto) return lets one macro serve both void commands and reads.
PlateClampEnumNet CMultiwellDeviceNet::GetPlateClampState() { return ToNet(VEK_MW(GetPlateClampState())); }
PlateClampEnumNet CMultiwellDeviceNet::GetPlateClampState(uint32_t Headstage)
{
    return ToNet(VEK_MW(GetPlateClampState(Headstage)));
}
void CMultiwellDeviceNet::OpenPlateClamp() { VEK_MW(OpenPlateClamp()); }
void CMultiwellDeviceNet::ClosePlateClamp() { VEK_MW(ClosePlateClamp()); }
void CMultiwellDeviceNet::StopPlateClamp() { VEK_MW(StopPlateClamp()); }
uint32_t CMultiwellDeviceNet::GetPlateClampLockState() { return VEK_MW(GetPlateClampLockState()); }
void CMultiwellDeviceNet::LockPlateClamp() { VEK_MW(LockPlateClamp()); }
void CMultiwellDeviceNet::UnlockPlateClamp() { VEK_MW(UnlockPlateClamp()); }

uint32_t CMultiwellDeviceNet::GetPlateType() { return VEK_MW(GetPlateType()); }
uint32_t CMultiwellDeviceNet::GetPlateType(uint32_t Headstage) { return VEK_MW(GetPlateType(Headstage)); }
void CMultiwellDeviceNet::SetPlateType(uint32_t plateType) { VEK_MW(SetPlateType(plateType)); }
void CMultiwellDeviceNet::SetPlateType(uint32_t Headstage, uint32_t plateType)
{
    VEK_MW(SetPlateType(Headstage, plateType));
}
void CMultiwellDeviceNet::SetPlateMux(uint32_t muxSelection) { VEK_MW(SetPlateMux(muxSelection)); }
void CMultiwellDeviceNet::SetPlateMux(uint32_t Headstage, uint32_t muxSelection)
{
    VEK_MW(SetPlateMux(Headstage, muxSelection));
}
uint32_t CMultiwellDeviceNet::GetPlateMux() { return VEK_MW(GetPlateMux()); }
uint32_t CMultiwellDeviceNet::GetPlateMux(uint32_t Headstage) { return VEK_MW(GetPlateMux(Headstage)); }
bool CMultiwellDeviceNet::IsPlateTypeValid() { return VEK_MW(IsPlateTypeValid()); }
bool CMultiwellDeviceNet::IsPlateTypeValid(uint32_t Headstage) { return VEK_MW(IsPlateTypeValid(Headstage)); }
void CMultiwellDeviceNet::SetPowerMuxPlate(uint32_t Headstage, bool powerOn) { VEK_MW(SetPowerMuxPlate(Headstage, powerOn)); }
bool CMultiwellDeviceNet::GetPowerMuxPlate(uint32_t Headstage) { return VEK_MW(GetPowerMuxPlate(Headstage)); }

NimbraAdapterEnumNet CMultiwellDeviceNet::GetAdapterType(uint32_t Headstage)
{
    return static_cast<NimbraAdapterEnumNet>(VEK_MW(GetAdapterType(Headstage)));
}
void CMultiwellDeviceNet::SetAdapterType(uint32_t Headstage, NimbraAdapterEnumNet adapterType)
{
    VEK_MW(SetAdapterType(Headstage, static_cast<NimbraAdapterEnum>(adapterType)));
}
void CMultiwellDeviceNet::SetTouchPadEnable(uint32_t Headstage, bool Enable) { VEK_MW(SetTouchPadEnable(Headstage, Enable)); }
bool CMultiwellDeviceNet::GetTouchPadEnable(uint32_t Headstage) { return VEK_MW(GetTouchPadEnable(Headstage)); }
void CMultiwellDeviceNet::SetVolatileClampOffset(uint32_t Headstage, int32_t CoverLipThickness_um)
{
    VEK_MW(SetVolatileClampOffset(Headstage, CoverLipThickness_um));
}
int32_t CMultiwellDeviceNet::GetVolatileClampOffset(uint32_t Headstage)
{
    return VEK_MW(GetVolatileClampOffset(Headstage));
}

#undef VEK_MW

// ---- the state-push function ----

CMultiwellCallbackFunctionNet::CMultiwellCallbackFunctionNet(CVekUsbNet& device)
    : CMultiwellCallbackFunctionNet(
          device, CVekUsbFunctionPointerContainer{new CMultiwellCallbackFunction(device.GetUnManagedPointer()), false})
{
}

// Both constructors end here; the one taking just a device passes false as the container's flag,
// so this wrapper owns that function. The lambda captures this, which ties the dispatcher to this
// object's address.
CMultiwellCallbackFunctionNet::CMultiwellCallbackFunctionNet(CVekUsbNet& device,
                                                             CVekUsbFunctionPointerContainer container)
    : CVekUsbDeviceStatePushFunctionNet(device, container),
      m_dispatcher(VekUsbDeviceStateEvent, [this](const usbSetupPacket_t& packet) { Dispatch(packet); }),
      GetPlateClampStateByHeadstageEvent(m_dispatcher)
{
}

// Runs while m_dispatcher and the event still exist, so the poll thread cannot enter Dispatch on
// members already destroyed.
CMultiwellCallbackFunctionNet::~CMultiwellCallbackFunctionNet() { Dispose(); }

void CMultiwellCallbackFunctionNet::Dispose()
{
    // Closing comes first because Dispatch uses m_pVekUsbFunction on the poll thread. In the
    // opposite order the function could vanish between the null check there and the use of its
    // device handle.
    m_dispatcher.Close();
    CVekUsbDeviceStatePushFunctionNet::Dispose();
}

CMultiwellCallbackFunction& CMultiwellCallbackFunctionNet::Callback() const
{
    return static_cast<CMultiwellCallbackFunction&>(Native());
}

PlateClampEnumNet CMultiwellCallbackFunctionNet::GetPlateClampStateByHeadstage(uint32_t headstage)
{
    return ToNet(CallNative([&] { return Callback().GetPlateClampStateByHeadstage(headstage); }));
}

void CMultiwellCallbackFunctionNet::Dispatch(const usbSetupPacket_t& packet)
{
    // A packet with request 0x2E, wValue 96 and wIndex 3 goes on to a read of headstage 3; the
    // same request with wValue 98 ends here.
    if (packet.bRequest != vek::multiwell::kPropertyRequest || packet.wValue != vek::multiwell::kPlateClamp ||
        GetPlateClampStateByHeadstageEvent.Empty())
        return;
    // Held until the function returns, so Close waits for the read and for the handlers as well.
    PushedStateDispatcher::Scope scope(m_dispatcher);
    if (!scope || !m_pVekUsbFunction)
        return;
    uint32_t state = 0;
    // Calls the flat function instead of going through CallNative, so a failure comes back as a
    // plain number and no exception starts on the poll thread.
    const uint32_t status =
        Multiwell_GetPlateClampStateByHeadstage(m_pVekUsbFunction->GetDeviceHandle(), packet.wIndex, &state);
    // Without this exit, handlers would receive the initial 0 as if the device had reported it.
    if (status != 0) {
        VekUsb_Trace("CMultiwellCallbackFunctionNet: reading property 96 (wIndex %u) after its pushed record failed "
                     "with 0x%08X; no event raised",
                     unsigned(packet.wIndex), status);
        return;
    }
    GetPlateClampStateByHeadstageEvent.Raise(packet.wIndex, static_cast<PlateClampEnumNet>(static_cast<int32_t>(state)));
}

}  // namespace Vek::Usb
