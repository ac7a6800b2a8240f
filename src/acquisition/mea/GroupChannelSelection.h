// Group channel selection: the channel groups of newer MEA amplifiers (id,
// channel count, type, sample size, analog range and resolution, enable
// masks) through the group requests 0x2D. One class template over the group
// enumeration T, a function object of the acquisition device; each method is
// one MEA command on the parent's handle, its status recorded through the
// parent (throwing when its exceptions are enabled), the value read returned
// (a failed query yields the command's fallback or the value last written).
//
// Contract: as CVekUsbFunction's. A group id above 255 is refused with
// 0xA010000D without a request.
#pragma once

#include <cstdint>

#include "acquisition/mea/MeaCommands.h"
#include "core/device/VekUsbFunction.h"

enum DacqGroupChannelEnumValues : uint32_t {
    HeadstageElectrodeGroup = 0,
    InterfaceADCGroup = 16,
    DSPDataGroup = 32,
    Headstage1NCBathCurrentGroup = 48,
    Headstage1NCCol2CurrentGroup = 49,
    Headstage1NChipTempGroup = 50,
    PVG1DACSignalGroup = 56,
    SerdonADCModulesGroup = 80,
    IFDigChannelsGroup = 128,
    PVG1SidebandsGroup = 144,
    PVG1TriggerStatusGroup = 145,
    DACQ1DigitalGroup = 160,
    AudioTestChannelGroup = 248,
    PacketFrameContextGroup = 255,
};

struct GroupAnalogRangeInfos {
    int32_t max = 0, min = 0, exponent = 0;
};
struct GroupAnalogResolutionInfos {
    int32_t resolution = 0, exponent = 0;
};

template <class T>
class CDacqGroupChannelSelectionTemplate : public CVekUsbFunction {
public:
    explicit CDacqGroupChannelSelectionTemplate(CVekUsb* parent) : CVekUsbFunction(parent) {}

    uint32_t GetNumberOfSupportedGroups(uint32_t vd)
    {
        uint32_t n = 0;
        SetStatusAndThrow(Mea_GetNumberOfSupportedGroups(GetDeviceHandle(), vd, &n));
        return n;
    }
    T GetGroupID(uint32_t index, uint32_t vd)
    {
        uint32_t id = 0;
        SetStatusAndThrow(Mea_GetGroupID(GetDeviceHandle(), index, vd, &id));
        return static_cast<T>(id);
    }
    uint32_t GetGroupNumberOfChannels(T group, uint32_t vd) { return U32(Mea_GetGroupNumberOfChannels, group, vd); }
    uint32_t GetGroupType(T group, uint32_t vd) { return U32(Mea_GetGroupType, group, vd); }
    void EnableChannelsInGroup(T group, const uint32_t* masks, uint32_t words, uint32_t vd)
    {
        SetStatusAndThrow(Mea_EnableChannelsInGroup(GetDeviceHandle(), uint32_t(group), masks, words, vd));
    }
    void GetEnabledChannelsInGroup(T group, uint32_t* masks, uint32_t words, uint32_t* wordsReturned, uint32_t vd)
    {
        SetStatusAndThrow(
            Mea_GetEnabledChannelsInGroup(GetDeviceHandle(), uint32_t(group), masks, words, wordsReturned, vd));
    }
    uint32_t GetGroupSampleSize(T group, uint32_t vd) { return U32(Mea_GetGroupSampleSize, group, vd); }
    uint32_t GetGroupPhysicalAnalogUnit(T group, uint32_t vd) { return U32(Mea_GetGroupPhysicalAnalogUnit, group, vd); }
    GroupAnalogRangeInfos GetGroupAnalogRangeInfos(T group, uint32_t vd)
    {
        GroupAnalogRangeInfos r;
        SetStatusAndThrow(Mea_GetGroupAnalogRangeInfos(GetDeviceHandle(), static_cast<int32_t>(group), vd, &r.max,
                                                       &r.min, &r.exponent));
        return r;
    }
    GroupAnalogResolutionInfos GetGroupAnalogResolutionInfos(T group, uint32_t vd)
    {
        GroupAnalogResolutionInfos r;
        SetStatusAndThrow(Mea_GetGroupAnalogResolutionInfos(GetDeviceHandle(), static_cast<int32_t>(group), vd,
                                                            &r.resolution, &r.exponent));
        return r;
    }
    uint32_t GetGroupAnalogBitWidth(T group, uint32_t vd) { return U32(Mea_GetGroupAnalogBitWidth, group, vd); }

private:
    uint32_t U32(uint32_t (*command)(MeaDevice*, uint32_t, uint32_t, uint32_t*), T group, uint32_t vd)
    {
        uint32_t v = 0;
        SetStatusAndThrow(command(GetDeviceHandle(), static_cast<uint32_t>(group), vd, &v));
        return v;
    }
};

// The instances: plain ids and the group enumerations of the families.
using DacqGroupChannelEnum = uint32_t;
using VorlanDacqGroupChannelEnum = uint32_t;
using KYUDacqGroupChannelEnum = uint32_t;
using Kestan_256DacqGroupChannelEnum = uint32_t;
using Lendra_DacqGroupChannelEnum = uint32_t;
extern template class CDacqGroupChannelSelectionTemplate<int>;
extern template class CDacqGroupChannelSelectionTemplate<uint32_t>;
