/*
 * Forwards calls of the .NET-style KYU wrapper to the native CKYUFunction and turns pushed device
 * records into headstage events. Calls made by a user go through the VEK_KYU macro and CallNative,
 * with enumerations and filter descriptors converted on the way. Two paths bypass CallNative and
 * handle the status themselves: Dispatch, which re-reads a property after a push, and
 * GetFilterProperties, which uses a failed read as the end of its list. Both paths share the
 * native function pointer, so Dispose closes the dispatcher before the base class gives that
 * pointer up.
 */
#include "api/functions/kyu/KYUFunctionNet.h"

#include "core/Trace.h"
#include "functions/kyu/KYUCommands.h"

namespace Vek::Usb {

namespace {

// Converts an answered 32-bit word by way of int32_t, the underlying type of the enumeration it is
// used for. Because that type is fixed, a number without an enumerator is still a valid value: 7
// stays 7 and 0xFFFF becomes DeviceHasNoHeadstage.
template <class E>
E AsEnum(uint32_t raw)
{
    return static_cast<E>(static_cast<int32_t>(raw));
}

// Takes the place of status recording for Dispatch, which has no caller to report to. It returns
// void so that Dispatch can trace and leave in one return statement.
void TraceFailedRead(uint16_t property, uint16_t wIndex, uint32_t status)
{
    VekUsb_Trace("CKYUFunctionNet: reading property %u (wIndex %u) after its pushed record failed with 0x%08X; "
                 "no event raised",
                 unsigned(property), unsigned(wIndex), status);
}

}  // namespace

// The lambda captures the method's parameters by reference and looks up Kyu() only when CallNative
// runs it. decltype(auto) keeps the native return type, void included, so one macro serves getters
// and setters. Commas in the expression must stay inside parentheses, or the preprocessor splits
// it into several arguments.
#define VEK_KYU(expression) CallNative([&]() -> decltype(auto) { return Kyu().expression; })

// The false flag marks the new function as not external, so this wrapper deletes it on Dispose.
CKYUFunctionNet::CKYUFunctionNet(CVekUsbNet& device)
    : CKYUFunctionNet(device, CVekUsbFunctionPointerContainer{new CKYUFunction(device.GetUnManagedPointer()), false})
{
}

// The base is built first because it supplies VekUsbDeviceStateEvent, to which the dispatcher is
// bound. The lambda keeps a plain this pointer, which is valid only until Dispose has closed the
// dispatcher.
CKYUFunctionNet::CKYUFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
    : CVekUsbDeviceStatePushFunctionNet(device, container),
      m_dispatcher(VekUsbDeviceStateEvent, [this](const usbSetupPacket_t& packet) { Dispatch(packet); }),
      GetAvailableHeadstagesEvent(m_dispatcher),
      IsHeadstageAvailableEvent(m_dispatcher)
{
}

// Disposing here, rather than leaving it to the base destructor, ends the events while the
// dispatcher and both event members still exist.
CKYUFunctionNet::~CKYUFunctionNet() { Dispose(); }

void CKYUFunctionNet::Dispose()
{
    // Dispatch uses m_pVekUsbFunction and its device handle on the poll thread; deleting the
    // function before this call could pull them away during a read.
    m_dispatcher.Close();
    CVekUsbDeviceStatePushFunctionNet::Dispose();
}

// The downcast is not checked at run time, so an adopted container must really hold a
// CKYUFunction.
CKYUFunction& CKYUFunctionNet::Kyu() const { return static_cast<CKYUFunction&>(Native()); }

// ---- headstage events ----

void CKYUFunctionNet::Dispatch(const usbSetupPacket_t& packet)
{
    if (packet.bRequest != vek::kyu::kPropertyRequest)
        return;
    const bool available = packet.wValue == vek::kyu::kAvailableHeadstages;
    const bool one = packet.wValue == vek::kyu::kHeadstageAvailable;
    // Tested before the scope is entered, so records for other properties or without a matching
    // handler cost no device request. A handler on one event does not cause reads for the other.
    if ((available && GetAvailableHeadstagesEvent.Empty()) || (one && IsHeadstageAvailableEvent.Empty()) ||
        (!available && !one))
        return;
    // The scope stays open through the read and the raise. The pointer is tested only once it is
    // held, because Dispose closes the dispatcher before it deletes the function.
    PushedStateDispatcher::Scope scope(m_dispatcher);
    if (!scope || !m_pVekUsbFunction)
        return;
    // The reads below use the plain KYU_ functions on this handle. The wrapper's own getters would
    // go through CallNative and could throw on the poll thread.
    vekusb_hal_device_t* handle = m_pVekUsbFunction->GetDeviceHandle();
    if (available) {
        uint32_t mask = 0;
        const uint32_t status = KYU_GetAvailableHeadstages(handle, &mask);
        if (status != 0)
            return TraceFailedRead(packet.wValue, 0, status);
        // A mask of 5 tells handlers that headstages 0 and 2 are present. A handler may dispose
        // the wrapper, so nothing after the raise may use the native function or the handle.
        GetAvailableHeadstagesEvent.Raise(mask);
        return;
    }
    bool present = false;
    const uint32_t status = KYU_IsHeadstageAvailable(handle, packet.wIndex, &present);
    if (status != 0)
        return TraceFailedRead(packet.wValue, packet.wIndex, status);
    IsHeadstageAvailableEvent.Raise(packet.wIndex, present);
}

// ---- headstages ----

uint32_t CKYUFunctionNet::GetAvailableHeadstages() { return VEK_KYU(GetAvailableHeadstages()); }
uint32_t CKYUFunctionNet::GetMaxNumberOfHeadstages() { return VEK_KYU(GetMaxNumberOfHeadstages()); }
KYU_HeadstageIdEnumNet CKYUFunctionNet::GetHeadstageID(uint32_t headstage)
{
    // With exceptions disabled a failed read also gives 0, which equals DeviceNotConnected; only
    // the device's last status tells the two apart.
    return AsEnum<KYU_HeadstageIdEnumNet>(VEK_KYU(GetHeadstageID(headstage)));
}
uint32_t CKYUFunctionNet::GetMaxStimulusChannelsPerHeadstage() { return VEK_KYU(GetMaxStimulusChannelsPerHeadstage()); }
bool CKYUFunctionNet::IsInDacqLegacyMode() { return VEK_KYU(IsInDacqLegacyMode()); }
void CKYUFunctionNet::SetDacqLegacyMode(bool on) { VEK_KYU(SetDacqLegacyMode(on)); }
bool CKYUFunctionNet::IsHSPowered(uint32_t headstage) { return VEK_KYU(IsHSPowered(headstage)); }
void CKYUFunctionNet::PowerHS(uint32_t headstage, bool on) { VEK_KYU(PowerHS(headstage, on)); }
bool CKYUFunctionNet::HasHSPowerSwitch() { return VEK_KYU(HasHSPowerSwitch()); }
bool CKYUFunctionNet::IsHeadstageAvailable(uint32_t headstage) { return VEK_KYU(IsHeadstageAvailable(headstage)); }
std::string CKYUFunctionNet::GetHeadstageSerialNumber(uint32_t headstage)
{
    return VEK_KYU(GetHeadstageSerialNumber(headstage));
}
uint32_t CKYUFunctionNet::GetHeadstageNumberOfAnalogChannels(uint32_t headstage)
{
    return VEK_KYU(GetHeadstageNumberOfAnalogChannels(headstage));
}
void CKYUFunctionNet::SetHeadstageNumberOfAnalogChannelsPermanent(uint32_t headstage, uint32_t channels)
{
    VEK_KYU(SetHeadstageNumberOfAnalogChannelsPermanent(headstage, channels));
}
uint32_t CKYUFunctionNet::GetHeadstageNumberOfStimulationChannels(uint32_t headstage)
{
    return VEK_KYU(GetHeadstageNumberOfStimulationChannels(headstage));
}
uint32_t CKYUFunctionNet::GetHeadstageGainInPermille(uint32_t headstage)
{
    return VEK_KYU(GetHeadstageGainInPermille(headstage));
}
uint32_t CKYUFunctionNet::GetHeadstageAdcRangeInMicroVolt(uint32_t headstage)
{
    return VEK_KYU(GetHeadstageAdcRangeInMicroVolt(headstage));
}
uint32_t CKYUFunctionNet::GetHeadstageAdcBits(uint32_t headstage) { return VEK_KYU(GetHeadstageAdcBits(headstage)); }
uint32_t CKYUFunctionNet::GetHeadstageDacVoltageRangeInMilliVolt(uint32_t headstage)
{
    return VEK_KYU(GetHeadstageDacVoltageRangeInMilliVolt(headstage));
}
// The step is in microvolts but the range above in millivolts, so scale before dividing: a range
// of 2 mV is 2000 uV.
uint32_t CKYUFunctionNet::GetHeadstageDacVoltageResolutionInMicroVolt(uint32_t headstage)
{
    return VEK_KYU(GetHeadstageDacVoltageResolutionInMicroVolt(headstage));
}
uint32_t CKYUFunctionNet::GetHeadstageDacCurrentRangeInMicroAmpere(uint32_t headstage)
{
    return VEK_KYU(GetHeadstageDacCurrentRangeInMicroAmpere(headstage));
}
uint32_t CKYUFunctionNet::GetHeadstageDacCurrentResolutionInNanoAmpere(uint32_t headstage)
{
    return VEK_KYU(GetHeadstageDacCurrentResolutionInNanoAmpere(headstage));
}
uint32_t CKYUFunctionNet::GetHeadstageDacBits(uint32_t headstage) { return VEK_KYU(GetHeadstageDacBits(headstage)); }
uint32_t CKYUFunctionNet::GetHeadstageSamplerate(uint32_t headstage)
{
    return VEK_KYU(GetHeadstageSamplerate(headstage));
}
void CKYUFunctionNet::SetHeadstageSampleratePermanent(uint32_t headstage, uint32_t samplerate)
{
    VEK_KYU(SetHeadstageSampleratePermanent(headstage, samplerate));
}
uint32_t CKYUFunctionNet::GetHeadstageLinkSpeed(uint32_t headstage) { return VEK_KYU(GetHeadstageLinkSpeed(headstage)); }
void CKYUFunctionNet::SetHeadstageLinkSpeedPermanent(uint32_t headstage, uint32_t speed)
{
    VEK_KYU(SetHeadstageLinkSpeedPermanent(headstage, speed));
}
uint32_t CKYUFunctionNet::GetHeadstageFrameCyclesToCompare(uint32_t headstage)
{
    return VEK_KYU(GetHeadstageFrameCyclesToCompare(headstage));
}
void CKYUFunctionNet::SetHeadstageFrameCyclesToComparePermanent(uint32_t headstage, uint32_t cycles)
{
    VEK_KYU(SetHeadstageFrameCyclesToComparePermanent(headstage, cycles));
}
bool CKYUFunctionNet::GetHeadstagePowerStateAtStart(uint32_t headstage)
{
    return VEK_KYU(GetHeadstagePowerStateAtStart(headstage));
}
// Changes only the start-up setting; the present power state is a separate property, written by
// PowerHS.
void CKYUFunctionNet::SetHeadstagePowerStateAtStart(uint32_t headstage, bool on)
{
    VEK_KYU(SetHeadstagePowerStateAtStart(headstage, on));
}

// ---- reference electrodes ----

ReferenceElectrodeSwitchPositionEnumNet CKYUFunctionNet::GetReferenceElectrodeSwitchState(uint32_t index)
{
    // A plain cast suffices in both directions because each enumerator is defined from its native
    // counterpart. A new position must be tied to the native value in the same way.
    return static_cast<ReferenceElectrodeSwitchPositionEnumNet>(VEK_KYU(GetReferenceElectrodeSwitchState(index)));
}
void CKYUFunctionNet::SetReferenceElectrodeSwitchState(uint32_t index, ReferenceElectrodeSwitchPositionEnumNet position)
{
    VEK_KYU(SetReferenceElectrodeSwitchState(index, static_cast<ReferenceElectrodeSwitchPositionEnum>(position)));
}
ReferenceElectrodeModeEnumNet CKYUFunctionNet::GetReferenceElectrodeMode(uint32_t index)
{
    return static_cast<ReferenceElectrodeModeEnumNet>(VEK_KYU(GetReferenceElectrodeMode(index)));
}
void CKYUFunctionNet::SetReferenceElectrodeMode(uint32_t index, ReferenceElectrodeModeEnumNet mode)
{
    VEK_KYU(SetReferenceElectrodeMode(index, static_cast<ReferenceElectrodeModeEnum>(mode)));
}

// ---- analog output and isolation ----

bool CKYUFunctionNet::IsAnalogOutEnabled() { return VEK_KYU(IsAnalogOutEnabled()); }
void CKYUFunctionNet::EnableAnalogOut(bool on) { VEK_KYU(EnableAnalogOut(on)); }
// Unlike the reference electrode enumerations, this one is converted by ToNet here and ToNative in
// the setter, so the two must be kept in step.
AnalogOut_DAC_Range_EnumNet CKYUFunctionNet::GetAnalogOutDACRange() { return ToNet(VEK_KYU(GetAnalogOutDACRange())); }
void CKYUFunctionNet::SetAnalogOutDACRange(AnalogOut_DAC_Range_EnumNet range)
{
    VEK_KYU(SetAnalogOutDACRange(ToNative(range)));
}
uint32_t CKYUFunctionNet::GetAnalogOutADCRange() { return VEK_KYU(GetAnalogOutADCRange()); }
void CKYUFunctionNet::SetAnalogOutADCRange(uint32_t range) { VEK_KYU(SetAnalogOutADCRange(range)); }
bool CKYUFunctionNet::IsAutomaticAnalogOut() { return VEK_KYU(IsAutomaticAnalogOut()); }
void CKYUFunctionNet::AutomaticAnalogOut(bool on) { VEK_KYU(AutomaticAnalogOut(on)); }
uint32_t CKYUFunctionNet::GetAnalogOutChannels(uint32_t output) { return VEK_KYU(GetAnalogOutChannels(output)); }
void CKYUFunctionNet::SetAnalogOutChannels(uint32_t output, uint32_t channels)
{
    VEK_KYU(SetAnalogOutChannels(output, channels));
}
bool CKYUFunctionNet::HasAnalogOut() { return VEK_KYU(HasAnalogOut()); }
bool CKYUFunctionNet::HasGalvanicIsolation() { return VEK_KYU(HasGalvanicIsolation()); }

// ---- docking plates ----

bool CKYUFunctionNet::GetSlotwiseMultiwellPlatePowerstate(uint32_t dock, uint32_t plate)
{
    // Dock 3 and plate 2 give wIndex (2 << 8) + 3 = 515. Plate 18 gives the same, since 18 & 15 is
    // 2, so callers must keep both numbers within 0 to 15.
    return VEK_KYU(GetSlotwiseMultiwellPlatePowerstate(dock, plate));
}
void CKYUFunctionNet::SetSlotwiseMultiwellPlatePowerstate(uint32_t dock, uint32_t plate, bool on)
{
    VEK_KYU(SetSlotwiseMultiwellPlatePowerstate(dock, plate, on));
}
uint32_t CKYUFunctionNet::GetAvailableSlotwiseMultiwellPlates(uint32_t dock)
{
    return VEK_KYU(GetAvailableSlotwiseMultiwellPlates(dock));
}
void CKYUFunctionNet::SetSlotwiseMultiwellPlateWellMux(uint32_t dock, uint32_t plate, int32_t mux)
{
    VEK_KYU(SetSlotwiseMultiwellPlateWellMux(dock, plate, mux));
}
int32_t CKYUFunctionNet::GetSlotwiseMultiwellPlateWellMux(uint32_t dock, uint32_t plate)
{
    return VEK_KYU(GetSlotwiseMultiwellPlateWellMux(dock, plate));
}

// ---- filters ----

CFilterPropertyNet CKYUFunctionNet::GetFilterProperty(KYUDacqGroupChannelEnumNet group, uint32_t index)
{
    // Group 1 and index 2 give wIndex (1 << 8) | 2 = 258; a larger index than 255 would run into
    // the group's bits.
    return CFilterPropertyNet(VEK_KYU(GetFilterProperty(static_cast<KYUDacqGroupChannelEnum>(group), index)));
}

// Calls the native read directly because running past the last filter is an expected outcome here,
// which CallNative would report as an error. With a count of 8 and a failure at index 3, the
// caller gets the descriptors 0 to 2.
std::vector<CFilterPropertyNet> CKYUFunctionNet::GetFilterProperties(KYUDacqGroupChannelEnumNet group, int32_t count)
{
    std::vector<CFilterPropertyNet> out;
    for (int32_t index = 0; index < count; ++index) {
        // Created anew for each index, so no values carry over from the filter before.
        CFilterProperty property;
        const uint32_t status =
            Kyu().GetFilterPropertyIntern(static_cast<KYUDacqGroupChannelEnum>(group), uint32_t(index), &property);
        // The descriptor is examined only after a successful read. Both fields must be 0 to end
        // the list; a corner frequency of 0 with a nonzero info is kept.
        if (status != 0 || (property.CornerFrequencymHz == 0 && property.Info == 0))
            break;
        out.emplace_back(property);
    }
    return out;
}

#undef VEK_KYU

}  // namespace Vek::Usb
