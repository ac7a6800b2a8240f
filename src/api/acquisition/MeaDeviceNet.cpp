#include "api/acquisition/MeaDeviceNet.h"

#include "acquisition/pcicard/QX_CardDevice.h"

namespace Vek::Usb {

#define VEK_MEA(expression) CallNative([&]() -> decltype(auto) { return Mea().expression; })

// ---- hardware information ----

::CHWInfo& CMeaDeviceNet::CHWInfo::Native()
{
    ::CHWInfo* info = m_device->Mea().GetHWInfo();
    if (!info) {
        throw CUsbExceptionNet(Status_InvalidDeviceHandle);
    }
    return *info;
}

uint32_t CMeaDeviceNet::CHWInfo::GetNumberOfHWADCChannels(int32_t& n)
{
    return CallNative([&] { return Native().GetNumberOfHWADCChannels(&n); });
}

uint32_t CMeaDeviceNet::CHWInfo::GetNumberOfHWDigitalChannels(int32_t& n)
{
    return CallNative([&] { return Native().GetNumberOfHWDigitalChannels(&n); });
}

bool CMeaDeviceNet::CHWInfo::IsDigitalChannelDedicated()
{
    return CallNative([&] { return Native().IsDigitalChannelDedicated(); });
}

uint32_t CMeaDeviceNet::CHWInfo::GetAvailableSampleRates(std::vector<int32_t>& sampleRates)
{
    sampleRates = CallNative([&] { return Native().GetAvailableSampleRates(); });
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

CMeaDeviceNet::CMeaDeviceNet(VekBusTypeEnumNet bustype)
    : CVekUsbDacqNet(CVekUsbPointerContainer{CMeaDevice::CreateInstance(static_cast<VekBusTypeEnum>(bustype))})
{
}

CMeaDeviceNet::CMeaDeviceNet(VekBusTypeEnumNet bustype, OnChannelData channelData, OnError error)
    : CVekUsbDacqNet(CVekUsbPointerContainer{CMeaDevice::CreateInstance(static_cast<VekBusTypeEnum>(bustype))},
                     std::move(channelData), std::move(error))
{
}

CMeaDeviceNet::CMeaDeviceNet(CVekUsbPointerContainer container) : CVekUsbDacqNet(container) {}

CMeaDeviceNet::CMeaDeviceNet(CVekUsbPointerContainer container, OnChannelData channelData, OnError error)
    : CVekUsbDacqNet(container, std::move(channelData), std::move(error))
{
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
    return VEK_MEA(EnableDigitalIn(static_cast<DigitalDatastreamEnableEnum>(enable), vd));
}
uint32_t CMeaDeviceNet::EnableDigitalIn(bool enable, uint32_t vd) { return VEK_MEA(EnableDigitalIn(enable, vd)); }
uint32_t CMeaDeviceNet::EnableTimestamp(bool enable, uint32_t vd) { return VEK_MEA(EnableTimestamp(enable, vd)); }
uint32_t CMeaDeviceNet::EnableChecksum(bool enable, uint32_t vd) { return VEK_MEA(EnableChecksum(enable, vd)); }
void CMeaDeviceNet::SetDigitalOut(uint32_t value, uint32_t pulse) { VEK_MEA(SetDigitalOut(value, pulse)); }
uint32_t CMeaDeviceNet::SetNumberOfChannels(uint32_t n, uint32_t vd) { return VEK_MEA(SetNumberOfChannels(n, vd)); }
uint32_t CMeaDeviceNet::SetNumberOfAnalogChannels(uint32_t hs1, uint32_t hs2, uint32_t dsp, uint32_t iface,
                                                  uint32_t vd)
{
    return VEK_MEA(SetNumberOfAnalogChannels(hs1, hs2, dsp, iface, vd));
}
uint32_t CMeaDeviceNet::SetTriggerPeriod(uint32_t samples, uint32_t vd) { return VEK_MEA(SetTriggerPeriod(samples, vd)); }
uint32_t CMeaDeviceNet::SetTriggerMaskValue(uint32_t mask, uint32_t value, uint32_t vd)
{
    return VEK_MEA(SetTriggerMaskValue(mask, value, vd));
}
bool CMeaDeviceNet::HasSwitchForInternalReference(uint32_t hs) { return VEK_MEA(HasSwitchForInternalReference(hs)); }
void CMeaDeviceNet::DisableInternalReference(uint32_t hs, bool disable) { VEK_MEA(DisableInternalReference(hs, disable)); }
void CMeaDeviceNet::DisableInternalReference(bool disable) { VEK_MEA(DisableInternalReference(disable)); }

// ---- the USB device and the card ----

CMeaUSBDeviceNet::CMeaUSBDeviceNet() : CMeaDeviceNet(CVekUsbPointerContainer{new CMeaUSBDevice}) {}

CMeaUSBDeviceNet::CMeaUSBDeviceNet(OnChannelData channelData, OnError error)
    : CMeaDeviceNet(CVekUsbPointerContainer{new CMeaUSBDevice}, std::move(channelData), std::move(error))
{
}

void CMeaUSBDeviceNet::SetVoltageRangeForIndex(uint16_t index, uint32_t range)
{
    CallNative([&] {
        static_cast<CMeaUSBDevice&>(Mea()).SetVoltageRangeForIndex(index, range);
        return 0;
    });
}

CQX_CardDeviceNet::CQX_CardDeviceNet() : CMeaDeviceNet(CVekUsbPointerContainer{new CQX_CardDevice}) {}

CQX_CardDeviceNet::CQX_CardDeviceNet(OnChannelData channelData, OnError error)
    : CMeaDeviceNet(CVekUsbPointerContainer{new CQX_CardDevice}, std::move(channelData), std::move(error))
{
}

}  // namespace Vek::Usb
