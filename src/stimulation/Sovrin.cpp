/*
 * Sends the DAC values and the stimulation mode as 32-bit requests, and ties the function object's
 * lifetime to its device. For DAC access the channel is first turned into a request index; only if
 * that works is the request sent, and whichever step ran last supplies the one status recorded.
 */
#include "stimulation/Sovrin.h"

#include "core/Status.h"
#include "stimulation/transport/StimGenCommands.h"

void CSOVRINStimFunction::SetPvgDacValue(uint32_t dacChannel, int32_t value)
{
    uint16_t wIndex = 0;
    uint32_t status = StimGen_ChannelIndex(dacChannel, &wIndex);
    if (status == 0)
        status = StimGen_SetU32(GetDeviceHandle(), kSetDacValue, wIndex, uint32_t(value));
    // Signed values travel as their 32-bit pattern: -1 goes out as 0xFFFFFFFF, and GetPvgDacValue
    // casts it back to -1.
    SetStatusAndThrow(status);
}

int32_t CSOVRINStimFunction::GetPvgDacValue(uint32_t dacChannel)
{
    uint16_t wIndex = 0;
    uint32_t value = 0;
    uint32_t status = StimGen_ChannelIndex(dacChannel, &wIndex);
    if (status == 0)
        status = StimGen_GetU32(GetDeviceHandle(), kGetDacValue, wIndex, &value);
    SetStatusAndThrow(status);
    return int32_t(value);
}

void CSOVRINStimFunction::SetStimulationMode(SOVRIN_StimulationMode_Enum mode)
{
    SetStatusAndThrow(StimGen_SetU32(GetDeviceHandle(), kStimulationMode, 0, uint32_t(mode)));
}

SOVRIN_StimulationMode_Enum CSOVRINStimFunction::GetStimulationMode()
{
    uint32_t value = 0;
    SetStatusAndThrow(StimGen_GetU32(GetDeviceHandle(), kStimulationMode, 0, &value));
    return SOVRIN_StimulationMode_Enum(int32_t(value));
}

CSOVRINDevice::CSOVRINDevice() : m_stimFunction(new CSOVRINStimFunction(this)) {}

CSOVRINDevice::~CSOVRINDevice() { delete m_stimFunction; }
