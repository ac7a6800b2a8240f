/*
 * Presents a graphene ASIC through the CMOS MEA interface, with the interface board dictating the
 * sample rate and fixed blocks of 1024 channels taking the place of region geometry. Selecting
 * regions switches whole groups on or off and records the sensor channel count; adding the region
 * block then gives the regions queues at their offsets in the frame. Regions must be selected
 * before the block is laid out, because both steps work from the same list of region ids.
 */
#include "api/functions/graphene/GrapheneASICDeviceNet.h"

#include <numeric>

#include "core/Status.h"
#include "functions/small/SmallFunctions.h"

namespace Vek::Usb {

namespace {

constexpr int32_t kAsicStartRate = 12500;

}  // namespace

CGrapheneASICDeviceNet::CGrapheneASICDeviceNet()
{
    m_baseSamplerate = kAsicStartRate;
    m_interfaceBoard = new CInterfaceboardFunction(GetUnManagedPointer());
}

CGrapheneASICDeviceNet::~CGrapheneASICDeviceNet() { Dispose(); }

void CGrapheneASICDeviceNet::Dispose()
{
    // Before the device it is registered with.
    delete m_interfaceBoard;
    // The destructor calls Dispose again after an explicit one; the null pointer makes that second
    // delete do nothing.
    m_interfaceBoard = nullptr;
    CCMOSMeaDeviceNet::Dispose();
}

const std::vector<DacqGroupChannelEnumNet>& CGrapheneASICDeviceNet::RegionGroups()
{
    static const std::vector<DacqGroupChannelEnumNet> groups = [] {
        std::vector<DacqGroupChannelEnumNet> g;
        for (int32_t id : {0, 1, 2, 3, 8, 9, 10, 11})
            g.push_back(static_cast<DacqGroupChannelEnumNet>(id));
        return g;
    }();
    return groups;
}

CInterfaceboardFunction& CGrapheneASICDeviceNet::InterfaceBoard() const
{
    if (!m_interfaceBoard || !GetUnManagedPointer())
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    return *m_interfaceBoard;
}

int32_t CGrapheneASICDeviceNet::GetBaseSamplerate()
{
    CInterfaceboardFunction& board = InterfaceBoard();
    return int32_t(CallNative([&] { return board.GetWrenfelDacqSamplerate(); }));
}

std::vector<int32_t> CGrapheneASICDeviceNet::GetAvailableBaseSamplerates()
{
    const int32_t rate = GetBaseSamplerate();
    // Stored here because GetBaseSamplerate only reads the board and leaves the field as it was.
    m_baseSamplerate = rate;
    return {rate};
}

void CGrapheneASICDeviceNet::SetBaseSamplerate(int32_t rate)
{
    if (rate != GetBaseSamplerate())
        throw CUsbExceptionNet(vek::Status_ParameterOutOfRange);
    m_baseSamplerate = rate;
}

void CGrapheneASICDeviceNet::SetRegionOfInterests(const std::map<int32_t, CRegionOfInterestRect>& regions)
{
    KeepRegions(regions);
    m_channelLookup.resize(size_t(kBlockChannels));
    std::iota(m_channelLookup.begin(), m_channelLookup.end(), 0);
    m_lookupRows = 0;
    m_sensorChannels = 0;
    const auto& groups = RegionGroups();
    for (size_t k = 0; k < groups.size(); ++k) {
        const bool present = k < m_regionIds.size();
        // Groups past the last region get an all-false mask, so channels of an earlier, larger
        // selection do not stay enabled.
        CMosMea().EnableChannelsInGroup(groups[k], std::vector<bool>(size_t(kBlockChannels), present), 0);
        if (present)
            m_sensorChannels += kBlockChannels;
    }
}

void CGrapheneASICDeviceNet::SetChannelBlockRegionOfInterests(int32_t queuesize, int32_t threshold)
{
    const int32_t handle =
        ChannelBlock().AddBlock(queuesize, threshold, SampleSizeNet::SampleSize16Signed, SampleDstSizeNet::SampleDstSize16);
    m_regionHandle = handle;
    if (handle < 0)
        return;
    const size_t blocks = std::min(m_regionIds.size(), RegionGroups().size());
    // Region 2 starts at channel 2 * 1024 = 2048. There are eight groups, so a ninth region gets
    // no queue.
    for (size_t i = 0; i < blocks; ++i)
        ChannelBlock().AddChannel(handle, int32_t(i), 0, int32_t(i) * kBlockChannels, kBlockChannels);
    ChannelBlock().UpdateQueueSize(handle);
}

}  // namespace Vek::Usb
