/*
 * Wraps a native CMeaDevice for the object API. Each constructor hands a native object to the
 * CVekUsbDacqNet base in a pointer container and then runs CreateFunctionClasses, which puts
 * wrappers over the device's function objects. The forwarding methods reach the device through
 * Mea() inside CallNative: those built on VEK_MEA_STATUS return Status_InvalidDeviceHandle when
 * there is no native device, those built on VEK_MEA throw. A Vorlan publisher has to be registered
 * before CreateFunctionClasses runs to have an effect on that device.
 */
#include "api/acquisition/MeaDeviceNet.h"

#include <atomic>

#include "acquisition/pcicard/QX_CardDevice.h"
#include "functions/MeaFunctions.h"

namespace Vek::Usb {
namespace {

// A USB device makes its function objects through the functions' factory:
// installed once, before the first device these classes make (a test may
// install another one after that).
void InstallFunctionFactoryOnce()
{
    // The comma expression gives the call a bool value that a local static can hold; C++ runs such
    // an initializer once, even when several threads make their first device together.
    static const bool installed = (VekUsb_functions_InstallMeaFunctions(), true);
    (void)installed;
}

// Null until a publisher is registered. Atomic, so a registration on one thread does not race with
// a device being constructed on another.
std::atomic<VorlanFunctionNetPublisher> g_vorlanPublisher{nullptr};

CMeaDevice* CreateMea(VekBusTypeEnumNet bustype)
{
    InstallFunctionFactoryOnce();
    return CMeaDevice::CreateInstance(static_cast<VekBusTypeEnum>(bustype));
}

CMeaDevice* NewUsbDevice()
{
    InstallFunctionFactoryOnce();
    return new CMeaUSBDevice;
}

}  // namespace

// Mea() is evaluated inside the lambda, so its exception for a missing device is raised under
// CallNative. decltype(auto) keeps the exact return type of the native call.
#define VEK_MEA(expression) CallNative([&]() -> decltype(auto) { return Mea().expression; })
// The handle test short-circuits: without a device Mea() is not reached and the caller gets a
// status, not an exception.
#define VEK_MEA_STATUS(expression) (m_pVekUsb ? VEK_MEA(expression) : Status_InvalidDeviceHandle)

// ---- hardware information ----

::CHWInfo& CMeaDeviceNet::CHWInfo::Native()
{
    ::CHWInfo* info = m_device->Mea().GetHWInfo();
    // A device can be present and still return no hardware information, so this is a second check
    // after the one in Mea().
    if (!info) {
        throw CUsbExceptionNet(Status_InvalidDeviceHandle);
    }
    return *info;
}

uint32_t CMeaDeviceNet::CHWInfo::GetNumberOfHWADCChannels(int32_t& n)
{
    // Tested ahead of Native(), which would throw for a missing device where this method returns a
    // status.
    if (!m_device->GetMea()) {
        return Status_InvalidDeviceHandle;
    }
    return CallNative([&] { return Native().GetNumberOfHWADCChannels(&n); });
}

uint32_t CMeaDeviceNet::CHWInfo::GetNumberOfHWDigitalChannels(int32_t& n)
{
    if (!m_device->GetMea()) {
        return Status_InvalidDeviceHandle;
    }
    return CallNative([&] { return Native().GetNumberOfHWDigitalChannels(&n); });
}

bool CMeaDeviceNet::CHWInfo::IsDigitalChannelDedicated()
{
    return CallNative([&] { return Native().IsDigitalChannelDedicated(); });
}

uint32_t CMeaDeviceNet::CHWInfo::GetAvailableSampleRates(std::vector<int32_t>& sampleRates)
{
    // There is no handle test here, so a missing device makes Native() throw instead of giving
    // Status_InvalidDeviceHandle.
    sampleRates = CallNative([&] { return Native().GetAvailableSampleRates(); });
    // The status comes from the list alone: 1 when it holds no rate, otherwise 0.
    return sampleRates.empty() ? 1 : 0;
}

std::vector<int32_t> CMeaDeviceNet::CHWInfo::GetAvailableVoltageRangesInMicroVolt(int32_t milliGain)
{
    return CallNative([&] { return Native().GetAvailableVoltageRangesInMicroVolt(milliGain); });
}

std::vector<CMeaDeviceNet::CHWInfo::CVoltageRangeInfoNet>
CMeaDeviceNet::CHWInfo::GetAvailableVoltageRangesInMicroVoltAndStringsInMilliVolt(int32_t milliGain)
{
    const auto pairs =
        CallNative([&] { return Native().GetAvailableVoltageRangesInMicroVoltAndStringsInMilliVolt(milliGain); });
    std::vector<CVoltageRangeInfoNet> out;
    out.reserve(pairs.size());
    for (const auto& [uv, text] : pairs) {
        out.push_back({uv, text});
    }
    return out;
}

// ---- the device ----

CMeaDeviceNet::CMeaDeviceNet(VekBusTypeEnumNet bustype) : CVekUsbDacqNet(CVekUsbPointerContainer{CreateMea(bustype)})
{
    // Runs in the constructor body because the base must hold the native device before GetMea()
    // can find it.
    CreateFunctionClasses();
}

CMeaDeviceNet::CMeaDeviceNet(VekBusTypeEnumNet bustype, OnChannelData channelData, OnError error)
    : CVekUsbDacqNet(CVekUsbPointerContainer{CreateMea(bustype)}, std::move(channelData), std::move(error))
{
    CreateFunctionClasses();
}

CMeaDeviceNet::CMeaDeviceNet(CVekUsbPointerContainer container) : CVekUsbDacqNet(container) { CreateFunctionClasses(); }

CMeaDeviceNet::CMeaDeviceNet(CVekUsbPointerContainer container, OnChannelData channelData, OnError error)
    : CVekUsbDacqNet(container, std::move(channelData), std::move(error))
{
    CreateFunctionClasses();
}

// Called here because this class's members, the function wrappers among them, still exist; they
// are destroyed before the base destructor runs.
CMeaDeviceNet::~CMeaDeviceNet() { ReleaseAcquisition(); }

void CMeaDeviceNet::CreateFunctionClasses()
{
    // Each wrapper over a function the native device owns and deletes (the
    // lambda shares this member's access to the adopting constructors).
    const auto publish = [this]<class TNet>(std::unique_ptr<TNet>& wrapper, CVekUsbFunction* own) {
        // The flag true marks the function as owned elsewhere; a wrapper that owns its native
        // object passes false. With false here, both the wrapper and the device would delete the
        // function.
        wrapper.reset(new TNet(*this, CVekUsbFunctionPointerContainer{own, true}));
    };
    // Without a native device the wrappers are still made, each over a null function, so the
    // members filled by publish are not null afterwards.
    CMeaDevice* mea = GetMea();
    publish(m_pMeFunctionNet, mea ? mea->GetMeFunction() : nullptr);
    publish(m_pSelvicFunctionNet, mea ? mea->GetSelvicFunction() : nullptr);
    // Loaded once, so the null test and the call use the same pointer. With no publisher
    // registered the member is left as it was.
    if (const VorlanFunctionNetPublisher publisher = g_vorlanPublisher.load())
        m_pVorlan_FunctionNet = publisher(*this, mea ? mea->GetVorlanFunction() : nullptr);
    publish(m_pMeaAudioFunctionNet, mea ? mea->GetAudioFunction() : nullptr);
    publish(m_pMeaDigitalDataFunctionNet, mea ? mea->GetDigitalDataFunction() : nullptr);
    publish(m_pMeaFeedbackFunctionNet, mea ? mea->GetFeedbackFunction() : nullptr);
}

void VekUsb_api_SetVorlanFunctionNetPublisher(VorlanFunctionNetPublisher publisher)
{
    // Devices already constructed keep the wrapper they have; storing null stops later ones from
    // getting one.
    g_vorlanPublisher.store(publisher);
}

CMeaDevice& CMeaDeviceNet::Mea() const
{
    if (!m_pVekUsb) {
        throw CUsbExceptionNet(Status_InvalidDeviceHandle);
    }
    return *GetMea();
}

int32_t CMeaDeviceNet::GetGain() { return VEK_MEA(GetGain()); }
int32_t CMeaDeviceNet::GetAnalogGain() { return VEK_MEA(GetAnalogGain()); }
uint32_t CMeaDeviceNet::GetEnumerationSpeed() { return VEK_MEA(GetEnumerationSpeed()); }
uint32_t CMeaDeviceNet::EnableDigitalIn(DigitalDatastreamEnableEnumNet enable, uint32_t vd)
{
    // The cast to the native enum keeps this call on the enum overload, apart from the bool one
    // below.
    return VEK_MEA_STATUS(EnableDigitalIn(static_cast<DigitalDatastreamEnableEnum>(enable), vd));
}
uint32_t CMeaDeviceNet::EnableDigitalIn(bool enable, uint32_t vd) { return VEK_MEA_STATUS(EnableDigitalIn(enable, vd)); }
uint32_t CMeaDeviceNet::EnableTimestamp(bool enable, uint32_t vd) { return VEK_MEA_STATUS(EnableTimestamp(enable, vd)); }
uint32_t CMeaDeviceNet::EnableChecksum(bool enable, uint32_t vd) { return VEK_MEA_STATUS(EnableChecksum(enable, vd)); }
void CMeaDeviceNet::SetDigitalOut(uint32_t value, uint32_t pulse) { VEK_MEA(SetDigitalOut(value, pulse)); }
uint32_t CMeaDeviceNet::SetNumberOfChannels(uint32_t n, uint32_t vd) { return VEK_MEA_STATUS(SetNumberOfChannels(n, vd)); }
uint32_t CMeaDeviceNet::SetNumberOfAnalogChannels(uint32_t hs1, uint32_t hs2, uint32_t dsp, uint32_t iface,
                                                  uint32_t vd)
{
    return VEK_MEA_STATUS(SetNumberOfAnalogChannels(hs1, hs2, dsp, iface, vd));
}
uint32_t CMeaDeviceNet::SetTriggerPeriod(uint32_t samples, uint32_t vd) { return VEK_MEA_STATUS(SetTriggerPeriod(samples, vd)); }
uint32_t CMeaDeviceNet::SetTriggerMaskValue(uint32_t mask, uint32_t value, uint32_t vd)
{
    return VEK_MEA_STATUS(SetTriggerMaskValue(mask, value, vd));
}
bool CMeaDeviceNet::HasSwitchForInternalReference(uint32_t hs) { return VEK_MEA(HasSwitchForInternalReference(hs)); }
void CMeaDeviceNet::DisableInternalReference(uint32_t hs, bool disable) { VEK_MEA(DisableInternalReference(hs, disable)); }
void CMeaDeviceNet::DisableInternalReference(bool disable) { VEK_MEA(DisableInternalReference(disable)); }

// ---- the USB device and the card ----

CMeaUSBDeviceNet::CMeaUSBDeviceNet() : CMeaDeviceNet(CVekUsbPointerContainer{NewUsbDevice()}) {}

CMeaUSBDeviceNet::CMeaUSBDeviceNet(OnChannelData channelData, OnError error)
    : CMeaDeviceNet(CVekUsbPointerContainer{NewUsbDevice()}, std::move(channelData), std::move(error))
{
}

void CMeaUSBDeviceNet::SetVoltageRangeForIndex(uint16_t index, uint32_t range)
{
    CallNative([&] {
        // The downcast is unchecked and relies on the constructors above passing the CMeaUSBDevice
        // made by NewUsbDevice().
        static_cast<CMeaUSBDevice&>(Mea()).SetVoltageRangeForIndex(index, range);
        return 0;
    });
}

// The card is created directly, without the function factory installation that CreateMea and
// NewUsbDevice perform first.
CQX_CardDeviceNet::CQX_CardDeviceNet() : CMeaDeviceNet(CVekUsbPointerContainer{new CQX_CardDevice}) {}

CQX_CardDeviceNet::CQX_CardDeviceNet(OnChannelData channelData, OnError error)
    : CMeaDeviceNet(CVekUsbPointerContainer{new CQX_CardDevice}, std::move(channelData), std::move(error))
{
}

}  // namespace Vek::Usb
