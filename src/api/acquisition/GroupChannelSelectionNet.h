/// @file
/// Group channel selection of the object API: the managed template over the
/// device's channel groups (one instance per group enumeration), channel masks
/// as lists of bools, and the description of all groups as info objects.
///
/// Failure style: each method runs one native group query whose status the
/// native object records through the device (CUsbException, when enabled,
/// leaves as CUsbExceptionNet). A mask list longer than the group is sent as
/// it stands (the device ignores bits beyond its channels); a group that
/// reports a negative channel count reads as empty.
///
/// Contract: as CVekUsbFunctionNet's; the device wrapper outlives the
/// selection. Every query blocks for its request.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "acquisition/mea/GroupChannelSelection.h"
#include "acquisition/usb/VekUsbDacq.h"
#include "api/acquisition/DacqEnumsNet.h"
#include "api/core/VekUsbNet.h"

namespace Vek::Usb {

/// The input range of a group: max and min x 10^exponent of the group's unit
/// (exponent -6: microvolts; exponent counts up here, unlike
/// CVekUsbDacqNet::GetResolutionPerDigit's).
struct GroupAnalogRangeInfosNet {
    /// The highest input.
    int32_t max = 0;
    /// The lowest input.
    int32_t min = 0;
    /// The power of ten of both (negative: fractions of the unit).
    int32_t exponent = 0;
};

/// One ADC step of a group: resolution x 10^exponent of the group's unit
/// (exponent -13 with resolution 1250000000: 125 uV).
struct GroupAnalogResolutionInfosNet {
    /// The step's mantissa.
    int32_t resolution = 0;
    /// Its power of ten (negative: fractions of the unit).
    int32_t exponent = 0;
};

/// The description of one channel group (GetDeviceGroupChannelInfos); a
/// value the device does not report is empty.
template <typename TNet>
class CDeviceGroupChannelInfoTemplateNet {
public:
    /// The fields in their order.
    CDeviceGroupChannelInfoTemplateNet(TNet id, int32_t channels, DacqMeaGroupTypeEnumNet type,
                                       std::optional<int32_t> maxrange, std::optional<int32_t> minrange,
                                       std::optional<int32_t> rangeexponent, std::optional<int32_t> resolution,
                                       std::optional<int32_t> resolutionexponent, std::optional<int32_t> bitwidth,
                                       AnalogUnitEnumNet unit, std::optional<int32_t> adczero,
                                       std::optional<int32_t> dataformat, std::optional<int32_t> numberofdatabits)
        : GroupID(id), NumberOfChannels(channels), GroupType(type), AnalogRangeMax(maxrange),
          AnalogRangeMin(minrange), AnalogRangeExponent(rangeexponent), AnalogResolution(resolution),
          AnalogResolutionExponent(resolutionexponent), AnalogBitWidth(bitwidth), PhysicalUnit(unit),
          AdcZero(adczero), DataFormat(dataformat), NumberOfDataBits(numberofdatabits)
    {
    }

    /// The group's id.
    TNet GroupID;
    /// The group's channels.
    int32_t NumberOfChannels;
    /// Analog, digital or frame context.
    DacqMeaGroupTypeEnumNet GroupType;
    /// GroupAnalogRangeInfosNet's max, min and exponent.
    std::optional<int32_t> AnalogRangeMax;
    /// See AnalogRangeMax.
    std::optional<int32_t> AnalogRangeMin;
    /// See AnalogRangeMax.
    std::optional<int32_t> AnalogRangeExponent;
    /// GroupAnalogResolutionInfosNet's resolution and exponent.
    std::optional<int32_t> AnalogResolution;
    /// See AnalogResolution.
    std::optional<int32_t> AnalogResolutionExponent;
    /// Bits of the group's ADC.
    std::optional<int32_t> AnalogBitWidth;
    /// The unit of the analog values.
    AnalogUnitEnumNet PhysicalUnit;
    /// The sample value of 0 (CVekUsbDacqNet::GetAdcZero).
    std::optional<int32_t> AdcZero;
    /// Bits a sample takes in the frame.
    std::optional<int32_t> DataFormat;
    /// Bits of a sample that carry data.
    std::optional<int32_t> NumberOfDataBits;
};

/// @name Group descriptions of each family
/// @{
/// A group description of group ids as plain numbers.
using CDeviceGroupChannelInfoGenericNet = CDeviceGroupChannelInfoTemplateNet<int32_t>;
/// A group description of the MEA amplifiers.
using CDeviceGroupChannelInfoNet = CDeviceGroupChannelInfoTemplateNet<DacqGroupChannelEnumNet>;
/// A group description of the wireless systems.
using CDeviceGroupChannelInfoVorlanNet = CDeviceGroupChannelInfoTemplateNet<VorlanDacqGroupChannelEnumNet>;
/// A group description of the signal collector systems.
using CDeviceGroupChannelInfoKYUNet = CDeviceGroupChannelInfoTemplateNet<KYUDacqGroupChannelEnumNet>;
/// A group description of the 256-channel systems.
using CDeviceGroupChannelInfoKestan_256Net = CDeviceGroupChannelInfoTemplateNet<Kestan_256DacqGroupChannelEnumNet>;
/// A group description of the Lendra systems.
using CDeviceGroupChannelInfoLendraNet = CDeviceGroupChannelInfoTemplateNet<Lendra_DacqGroupChannelEnumNet>;
/// @}

/// Channel i of a group is bit i mod 32 of mask word i / 32.
std::vector<uint32_t> ChannelMaskWords(const std::vector<bool>& enabled);
/// The first `channels` bits of the mask words as a list.
std::vector<bool> ChannelMaskBools(const std::vector<uint32_t>& words, uint32_t channels);
/// The number of true entries.
int32_t GetNListTrue(const std::vector<bool>& list);

/// The channels one group request's masks can describe: 16383 words of 32.
inline constexpr uint32_t kMaxGroupChannels = 0xFFFF / 4 * 32;

/// The channel groups of an acquisition device (one wrapper per group
/// enumeration TNet): which groups the device has, their channels, formats
/// and ranges, and which of their channels go into the frames. Every query
/// records its status on the device (thrown when exceptions are enabled);
/// without a native device or function CUsbExceptionNet 0xE0100013.
/// vd (virtualDevice) names the acquisition unit, 0 to 3 (0 when omitted).
template <typename TNet, typename T, typename TInfo>
class CDacqGroupChannelSelectionTemplateNet : public CVekUsbFunctionNet {
public:
    /// The native selection.
    using Native = CDacqGroupChannelSelectionTemplate<T>;

    /// A native selection over the device's native object, owned by this wrapper.
    explicit CDacqGroupChannelSelectionTemplateNet(CVekUsbNet& device)
        : CVekUsbFunctionNet(device, {new Native(&NativeDevice(device)), false})
    {
        m_pDacqGroupChannelSelection = static_cast<Native*>(m_pVekUsbFunction);
    }

    /// The number of groups of the unit.
    uint32_t GetNumberOfSupportedGroups(uint32_t virtualDevice)
    {
        return Call([&](Native& n) { return n.GetNumberOfSupportedGroups(virtualDevice); });
    }
    /// The same for unit 0.
    uint32_t GetNumberOfSupportedGroups() { return GetNumberOfSupportedGroups(0); }
    /// The id of group `index` (0-based, below GetNumberOfSupportedGroups).
    TNet GetGroupID(uint32_t index, uint32_t virtualDevice)
    {
        return static_cast<TNet>(Call([&](Native& n) { return n.GetGroupID(index, virtualDevice); }));
    }
    /// The same for unit 0.
    TNet GetGroupID(uint32_t index) { return GetGroupID(index, 0); }
    /// The group's channels (0 or below: the group is empty).
    int32_t GetGroupNumberOfChannels(TNet groupID, uint32_t virtualDevice)
    {
        return int32_t(Call([&](Native& n) { return n.GetGroupNumberOfChannels(ToNative(groupID), virtualDevice); }));
    }
    /// The same for unit 0.
    int32_t GetGroupNumberOfChannels(TNet groupID) { return GetGroupNumberOfChannels(groupID, 0); }
    /// Whether the group holds analog channels, digital words or frame context.
    DacqMeaGroupTypeEnumNet GetGroupType(TNet groupID, uint32_t virtualDevice)
    {
        return static_cast<DacqMeaGroupTypeEnumNet>(
            Call([&](Native& n) { return n.GetGroupType(ToNative(groupID), virtualDevice); }));
    }
    /// The same for unit 0.
    DacqMeaGroupTypeEnumNet GetGroupType(TNet groupID) { return GetGroupType(groupID, 0); }
    /// Which of the group's channels go into the frames (entry i: channel i).
    void EnableChannelsInGroup(TNet groupID, const std::vector<bool>& EnabledChannelsBitMap, uint32_t virtualDevice)
    {
        const std::vector<uint32_t> words = ChannelMaskWords(EnabledChannelsBitMap);
        Call([&](Native& n) {
            n.EnableChannelsInGroup(ToNative(groupID), words.data(), uint32_t(words.size()), virtualDevice);
            return 0;
        });
    }
    /// The same for unit 0.
    void EnableChannelsInGroup(TNet groupID, const std::vector<bool>& EnabledChannelsBitMap)
    {
        EnableChannelsInGroup(groupID, EnabledChannelsBitMap, 0);
    }
    /// The enable mask of the group's channels, one entry per channel the
    /// device reports for the group. A count beyond what one request's masks
    /// describe (kMaxGroupChannels) is refused with 0xA010000D through the
    /// exception rules before anything is sized (empty list).
    std::vector<bool> GetEnabledChannelsInGroup(TNet groupID, uint32_t virtualDevice)
    {
        const int32_t n = GetGroupNumberOfChannels(groupID, virtualDevice);
        if (n <= 0) {
            return {};
        }
        if (uint32_t(n) > kMaxGroupChannels) {
            ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
            return {};
        }
        std::vector<uint32_t> words((uint32_t(n) + 31) / 32, 0);
        uint32_t returned = 0;
        Call([&](Native& native) {
            native.GetEnabledChannelsInGroup(ToNative(groupID), words.data(), uint32_t(words.size()), &returned,
                                             virtualDevice);
            return 0;
        });
        return ChannelMaskBools(words, uint32_t(n));
    }
    /// The same for unit 0.
    std::vector<bool> GetEnabledChannelsInGroup(TNet groupID) { return GetEnabledChannelsInGroup(groupID, 0); }
    /// The size and sign of the group's samples in the frame.
    SampleSizeNet GetGroupSampleSize(TNet groupID, uint32_t virtualDevice)
    {
        return static_cast<SampleSizeNet>(
            Call([&](Native& n) { return n.GetGroupSampleSize(ToNative(groupID), virtualDevice); }));
    }
    /// The same for unit 0.
    SampleSizeNet GetGroupSampleSize(TNet groupID) { return GetGroupSampleSize(groupID, 0); }
    /// The physical unit of the group's values.
    AnalogUnitEnumNet GetGroupPhysicalAnalogUnit(TNet groupID, uint32_t virtualDevice)
    {
        return static_cast<AnalogUnitEnumNet>(
            Call([&](Native& n) { return n.GetGroupPhysicalAnalogUnit(ToNative(groupID), virtualDevice); }));
    }
    /// The same for unit 0.
    AnalogUnitEnumNet GetGroupPhysicalAnalogUnit(TNet groupID) { return GetGroupPhysicalAnalogUnit(groupID, 0); }
    /// The group's input range ({0, 0, 0} for a group that is not analog).
    GroupAnalogRangeInfosNet GetGroupAnalogRangeInfos(TNet groupID, uint32_t virtualDevice)
    {
        const auto r = Call([&](Native& n) { return n.GetGroupAnalogRangeInfos(ToNative(groupID), virtualDevice); });
        return {r.max, r.min, r.exponent};
    }
    /// The same for unit 0.
    GroupAnalogRangeInfosNet GetGroupAnalogRangeInfos(TNet groupID) { return GetGroupAnalogRangeInfos(groupID, 0); }
    /// One ADC step of the group ({0, 0} for a group that is not analog).
    GroupAnalogResolutionInfosNet GetGroupAnalogResolutionInfos(TNet groupID, uint32_t virtualDevice)
    {
        const auto r =
            Call([&](Native& n) { return n.GetGroupAnalogResolutionInfos(ToNative(groupID), virtualDevice); });
        return {r.resolution, r.exponent};
    }
    /// The same for unit 0.
    GroupAnalogResolutionInfosNet GetGroupAnalogResolutionInfos(TNet groupID)
    {
        return GetGroupAnalogResolutionInfos(groupID, 0);
    }
    /// Bits of the group's ADC.
    int32_t GetGroupAnalogBitWidth(TNet groupID, uint32_t virtualDevice)
    {
        return int32_t(Call([&](Native& n) { return n.GetGroupAnalogBitWidth(ToNative(groupID), virtualDevice); }));
    }
    /// The same for unit 0.
    int32_t GetGroupAnalogBitWidth(TNet groupID) { return GetGroupAnalogBitWidth(groupID, 0); }

    /// Every group that reports channels, in index order, with the device's
    /// ADC zero, data format and data bits for it (their statuses unchecked).
    std::vector<TInfo> GetDeviceGroupChannelInfos(uint32_t virtualDevice)
    {
        std::vector<TInfo> infos;
        const uint32_t count = GetNumberOfSupportedGroups(virtualDevice);
        auto* dacq = dynamic_cast<CVekUsbDacq*>(&NativeDevice(GetDevice()));
        for (uint32_t i = 0; i < count; ++i) {
            const TNet id = GetGroupID(i, virtualDevice);
            const int32_t n = GetGroupNumberOfChannels(id, virtualDevice);
            if (n <= 0) {
                continue;
            }
            const DacqMeaGroupTypeEnumNet type = GetGroupType(id, virtualDevice);
            const AnalogUnitEnumNet unit = GetGroupPhysicalAnalogUnit(id, virtualDevice);
            const GroupAnalogRangeInfosNet range = GetGroupAnalogRangeInfos(id, virtualDevice);
            const GroupAnalogResolutionInfosNet resolution = GetGroupAnalogResolutionInfos(id, virtualDevice);
            const int32_t bits = GetGroupAnalogBitWidth(id, virtualDevice);
            uint32_t zero = 0;
            uint32_t format = 0;
            uint32_t dataBits = 0;
            if (dacq) {
                (void)dacq->GetAdcZero(virtualDevice, uint32_t(id), &zero);
                (void)dacq->GetDataFormat(virtualDevice, uint32_t(id), &format);
                (void)dacq->GetNumberOfDataBits(virtualDevice, uint32_t(id), &dataBits);
            }
            infos.emplace_back(id, n, type, range.max, range.min, range.exponent, resolution.resolution,
                               resolution.exponent, bits, unit, int32_t(zero), int32_t(format), int32_t(dataBits));
        }
        return infos;
    }
    /// The same for unit 0.
    std::vector<TInfo> GetDeviceGroupChannelInfos() { return GetDeviceGroupChannelInfos(0); }

protected:
    /// The native selection (owned through CVekUsbFunctionNet).
    Native* m_pDacqGroupChannelSelection = nullptr;

private:
    static CVekUsb& NativeDevice(CVekUsbNet& device)
    {
        CVekUsb* native = device.GetUnManagedPointer();
        if (!native) {
            throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
        }
        return *native;
    }
    static T ToNative(TNet id) { return static_cast<T>(id); }
    template <typename F>
    decltype(auto) Call(F&& f)
    {
        if (!m_pVekUsbFunction) {
            throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
        }
        return CallNative([&]() -> decltype(auto) { return f(*m_pDacqGroupChannelSelection); });
    }
};

/// The group channel selection of group ids as plain numbers.
class CDacqGroupChannelGenericSelectionNet
    : public CDacqGroupChannelSelectionTemplateNet<int32_t, int, CDeviceGroupChannelInfoGenericNet> {
public:
    using CDacqGroupChannelSelectionTemplateNet::CDacqGroupChannelSelectionTemplateNet;
};
/// The group channel selection of the MEA amplifiers' groups.
class CDacqGroupChannelSelectionNet
    : public CDacqGroupChannelSelectionTemplateNet<DacqGroupChannelEnumNet, uint32_t, CDeviceGroupChannelInfoNet> {
public:
    using CDacqGroupChannelSelectionTemplateNet::CDacqGroupChannelSelectionTemplateNet;
};
/// The group channel selection of the wireless systems' groups.
class CVorlanDacqGroupChannelSelectionNet
    : public CDacqGroupChannelSelectionTemplateNet<VorlanDacqGroupChannelEnumNet, uint32_t,
                                                   CDeviceGroupChannelInfoVorlanNet> {
public:
    using CDacqGroupChannelSelectionTemplateNet::CDacqGroupChannelSelectionTemplateNet;
};
/// The group channel selection of the signal collector systems' groups.
class CKYUDacqGroupChannelSelectionNet
    : public CDacqGroupChannelSelectionTemplateNet<KYUDacqGroupChannelEnumNet, uint32_t,
                                                   CDeviceGroupChannelInfoKYUNet> {
public:
    using CDacqGroupChannelSelectionTemplateNet::CDacqGroupChannelSelectionTemplateNet;
};
/// The group channel selection of the 256-channel systems' groups.
class CKestan_256DacqGroupChannelSelectionNet
    : public CDacqGroupChannelSelectionTemplateNet<Kestan_256DacqGroupChannelEnumNet, uint32_t,
                                                   CDeviceGroupChannelInfoKestan_256Net> {
public:
    using CDacqGroupChannelSelectionTemplateNet::CDacqGroupChannelSelectionTemplateNet;
};
/// The group channel selection of the Lendra systems' groups.
class CLendraDacqGroupChannelSelectionNet
    : public CDacqGroupChannelSelectionTemplateNet<Lendra_DacqGroupChannelEnumNet, uint32_t,
                                                   CDeviceGroupChannelInfoLendraNet> {
public:
    using CDacqGroupChannelSelectionTemplateNet::CDacqGroupChannelSelectionTemplateNet;
};

}  // namespace Vek::Usb
