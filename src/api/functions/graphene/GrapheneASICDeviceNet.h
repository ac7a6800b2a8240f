/// @file
/// The graphene ASIC device of the object API: CGrapheneASICDeviceNet, a CMOS
/// MEA device (api/functions/cmos/CMOSMeaDeviceNet.h) whose chip is a
/// graphene ASIC read in blocks of 1024 channels, with an owned native
/// CInterfaceboardFunction (functions/small/SmallFunctions.h) for its rate.
///
/// Base rate: the interface board's acquisition rate (property 208; 50000
/// from a board that stalls the read): GetBaseSamplerate reads it,
/// GetAvailableBaseSamplerates returns it alone (and keeps it as the base
/// rate), SetBaseSamplerate accepts only it and throws CUsbExceptionNet
/// with 0xA010000D for any other rate (nothing sent beyond the read).
///
/// Regions: SetRegionOfInterests keeps copies of the regions and their
/// index-to-id order; their geometry is not used. The groups 0, 1, 2, 3, 8,
/// 9, 10 and 11, in this order, get all 1024 channels enabled while there
/// is a region for their position, else none; region i reads the i-th 1024
/// channels of the frame.
///
/// Failures and threads as CCMOSMeaDeviceNet's; without a native device
/// every method throws 0xE0100013.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "api/functions/cmos/CMOSMeaDeviceNet.h"

class CInterfaceboardFunction;

namespace Vek::Usb {

class CGrapheneASICDeviceNet : public CCMOSMeaDeviceNet {
public:
    /// The channels of one ASIC block.
    static constexpr int32_t kBlockChannels = 1024;

    /// A new CMOS MEA device (base rate 12500 until read) with its own
    /// interface board function.
    CGrapheneASICDeviceNet();
    /// Disposes.
    ~CGrapheneASICDeviceNet() override;
    /// Releases the interface board function, then what CCMOSMeaDeviceNet
    /// releases; a second call does nothing.
    void Dispose() override;

    /// Accepts only the interface board's rate (0xA010000D otherwise).
    void SetBaseSamplerate(int32_t rate) override;
    /// The interface board's acquisition rate (208).
    int32_t GetBaseSamplerate() override;
    /// {the interface board's rate}, kept as the base rate.
    std::vector<int32_t> GetAvailableBaseSamplerates() override;
    /// 1024 channels for each region's group (see the file comment).
    void SetRegionOfInterests(const std::map<int32_t, CRegionOfInterestRect>& regions) override;
    /// One queue of 1024 channels per region, the i-th block of the frame.
    void SetChannelBlockRegionOfInterests(int32_t queuesize, int32_t threshold) override;

    /// The groups that carry the regions, in region order.
    static const std::vector<DacqGroupChannelEnumNet>& RegionGroups();

private:
    CInterfaceboardFunction& InterfaceBoard() const;

    CInterfaceboardFunction* m_interfaceBoard = nullptr;
};

}  // namespace Vek::Usb
