/*
 * Maps the device's operations onto command functions for the potentiostat, MEA and stimulus
 * generator, passing the device handle and returning their status unchanged. The class code here
 * adds no state, so values set are not remembered on the host. The two offset getters share
 * ReadOffset, which adds a null check, a channel mask and a defined output on failure; the setters
 * pass their arguments on without a check of their own.
 */
#include "functions/accessories/FerrelDevice.h"

#include "acquisition/mea/MeaCommands.h"
#include "core/Status.h"
#include "functions/potentiostat/PotentiostatCommands.h"
#include "stimulation/transport/StimGenCommands.h"

namespace {

// The MEA offset queries take the channel's low 8 bits; the offset is 0
// unless the read succeeded.
using OffsetQuery = uint32_t (*)(MeaDevice*, uint32_t, uint32_t*);
// Shared body of GetAdcOffset and GetDacOffset, which differ just in the query passed in. A null
// offset is rejected before a request is sent; otherwise *offset is written on success and on
// failure, so a caller must look at the status to tell a real 0 from a failed read.
uint32_t ReadOffset(OffsetQuery query, vekusb_hal_device_t* device, uint32_t channel, int32_t* offset)
{
    if (!offset)
        return vek::Status_InvalidParameter;
    uint32_t value = 0;
    // The mask makes channels repeat every 256: channel 0x105 reads the offset of channel 5. The
    // raw 32-bit answer is then reinterpreted as signed, so 0xFFFFFFFF becomes -1.
    const uint32_t status = query(device, channel & 0xFF, &value);
    *offset = status == 0 ? static_cast<int32_t>(value) : 0;
    return status;
}

}  // namespace

CFerrelDevice::~CFerrelDevice() = default;
DeviceEnum CFerrelDevice::GetDeviceEnum() { return VEK_FERREL_DEVICE; }

uint32_t CFerrelDevice::SetBathclamp(uint32_t channel, bool on)
{
    return Potentiostat_SetBathclamp(GetDeviceHandle(), channel, on);
}
uint32_t CFerrelDevice::SetDacValue(int32_t channel, int32_t value)
{
    // channel is signed here, unlike in the other per-channel setters of this class.
    return Potentiostat_SetDacValue(GetDeviceHandle(), channel, value);
}
uint32_t CFerrelDevice::SetDacAutoControl(uint32_t value)
{
    return Potentiostat_SetDacAutoControl(GetDeviceHandle(), value);
}
uint32_t CFerrelDevice::SetPidParameter(uint32_t channel, int32_t p1, int32_t p2, int32_t p3, int32_t p4)
{
    return Potentiostat_SetPidParameter(GetDeviceHandle(), channel, p1, p2, p3, p4);
}
uint32_t CFerrelDevice::SetRampParameter(uint32_t channel, int32_t p1, int32_t p2, int32_t p3, int32_t p4,
                                         int32_t p5, int32_t p6, uint32_t p7)
{
    return Potentiostat_SetRampParameter(GetDeviceHandle(), channel, p1, p2, p3, p4, p5, p6, p7);
}
uint32_t CFerrelDevice::RampStart(int32_t value) { return Potentiostat_RampStart(GetDeviceHandle(), value); }
uint32_t CFerrelDevice::SetDacOffset(uint32_t channel, int32_t offset)
{
    // The channel is passed on whole, whereas GetDacOffset masks it to 8 bits before its query.
    return Potentiostat_SetDacOffset(GetDeviceHandle(), channel, offset);
}
uint32_t CFerrelDevice::SetAdcOffset(uint32_t channel, int32_t offset)
{
    return Potentiostat_SetAdcOffset(GetDeviceHandle(), channel, offset);
}
// Takes no channel, in contrast to SetDacOffset and ResetDacOffset.
uint32_t CFerrelDevice::BurnDacOffset() { return Potentiostat_BurnDacOffset(GetDeviceHandle()); }
uint32_t CFerrelDevice::BurnAdcOffset() { return Potentiostat_BurnAdcOffset(GetDeviceHandle()); }
uint32_t CFerrelDevice::ResetDacOffset(uint32_t channel)
{
    return Potentiostat_ResetDacOffset(GetDeviceHandle(), channel);
}
uint32_t CFerrelDevice::ResetAdcOffset(uint32_t channel)
{
    return Potentiostat_ResetAdcOffset(GetDeviceHandle(), channel);
}
uint32_t CFerrelDevice::SetSineParameter(uint32_t channel, int32_t value)
{
    return Potentiostat_SetSineParameter(GetDeviceHandle(), channel, value);
}
uint32_t CFerrelDevice::SineStart(int32_t value) { return Potentiostat_SineStart(GetDeviceHandle(), value); }
uint32_t CFerrelDevice::SetPatternListEntry(uint32_t a, uint32_t b, uint32_t c, int32_t d)
{
    return Potentiostat_SetPatternListEntry(GetDeviceHandle(), a, b, c, d);
}
uint32_t CFerrelDevice::PatternListStart(int32_t value)
{
    return Potentiostat_PatternListStart(GetDeviceHandle(), value);
}
uint32_t CFerrelDevice::SetAmplificationSwitch(uint32_t channel, uint32_t value)
{
    return Potentiostat_SetAmplificationSwitch(GetDeviceHandle(), channel, value);
}
uint32_t CFerrelDevice::SetChannelSwitch(uint32_t channel, uint32_t value)
{
    return Potentiostat_SetChannelSwitch(GetDeviceHandle(), channel, value);
}

uint32_t CFerrelDevice::GetAdcOffset(uint32_t channel, int32_t* offset)
{
    // The offset is written through a potentiostat command but read back through an MEA query.
    return ReadOffset(Mea_GetAdcOffset, GetDeviceHandle(), channel, offset);
}
uint32_t CFerrelDevice::GetDacOffset(uint32_t channel, int32_t* offset)
{
    return ReadOffset(Mea_GetDacOffset, GetDeviceHandle(), channel, offset);
}

// The final 0 selects virtual device 0, as in the next three methods; the flag is turned into an
// explicit 1 or 0.
uint32_t CFerrelDevice::EnableDigitalIn(bool enable) { return Mea_EnableDigitalIn(GetDeviceHandle(), enable ? 1 : 0, 0); }
uint32_t CFerrelDevice::SetNumberOfChannels(uint32_t count) { return Mea_SetNumberOfChannels(GetDeviceHandle(), count, 0); }
uint32_t CFerrelDevice::EnableTimestamp(bool enable) { return Mea_EnableTimestamp(GetDeviceHandle(), enable, 0); }
uint32_t CFerrelDevice::EnableChecksum(bool enable) { return Mea_EnableChecksum(GetDeviceHandle(), enable, 0); }
// Goes through the stimulus generator's command, which takes no virtual device argument.
uint32_t CFerrelDevice::SetOutputRate(uint32_t rate) { return StimGen_SetOutputRate(GetDeviceHandle(), rate); }
