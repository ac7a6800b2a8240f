/*
 * Turns each light source setting into one device request and keeps no copy of it, so every read
 * asks the device again. The numeric accessors only pair a command with the channel and share Get
 * and Set, which send the request and record its status. The colour text has no fixed length, so
 * its two methods send byte records and check the size themselves.
 */
#include "stimulation/MultiwellOptoStimFunction.h"

#include <algorithm>

#include "stimulation/transport/StimGenCommands.h"

uint32_t CMultiwellOptoStimFunction::Get(uint16_t command, uint16_t channel)
{
    // Starts at 0 so that a request that fails without writing a value still gives a defined
    // result.
    uint32_t value = 0;
    SetStatusAndThrow(StimGen_GetU32(GetDeviceHandle(), command, channel, &value));
    return value;
}

void CMultiwellOptoStimFunction::Set(uint16_t command, uint16_t channel, uint32_t value)
{
    SetStatusAndThrow(StimGen_SetU32(GetDeviceHandle(), command, channel, value));
}

uint32_t CMultiwellOptoStimFunction::GetWaveLengthInNanometer(uint16_t ch) { return Get(kWaveLength, ch); }
void CMultiwellOptoStimFunction::SetWaveLengthInNanometer(uint16_t ch, uint32_t v) { Set(kWaveLength, ch, v); }
uint32_t CMultiwellOptoStimFunction::GetAbsMaxCurrentInMicroAmp(uint16_t ch) { return Get(kAbsMaxCurrent, ch); }
void CMultiwellOptoStimFunction::SetAbsMaxCurrentInMicroAmp(uint16_t ch, uint32_t v) { Set(kAbsMaxCurrent, ch, v); }
uint32_t CMultiwellOptoStimFunction::GetMaxDurationHighCurrentInMicroSec(uint16_t ch)
{
    return Get(kMaxDurationHighCurrent, ch);
}
void CMultiwellOptoStimFunction::SetMaxDurationHighCurrentInMicroSec(uint16_t ch, uint32_t v)
{
    Set(kMaxDurationHighCurrent, ch, v);
}
uint32_t CMultiwellOptoStimFunction::GetMaxDutyCycleHighCurrent(uint16_t ch) { return Get(kMaxDutyCycleHighCurrent, ch); }
void CMultiwellOptoStimFunction::SetMaxDutyCycleHighCurrent(uint16_t ch, uint32_t v)
{
    Set(kMaxDutyCycleHighCurrent, ch, v);
}
uint32_t CMultiwellOptoStimFunction::GetPermanentCurrentInMicroAmp(uint16_t ch) { return Get(kPermanentCurrent, ch); }
void CMultiwellOptoStimFunction::SetPermanentCurrentInMicroAmp(uint16_t ch, uint32_t v) { Set(kPermanentCurrent, ch, v); }
uint32_t CMultiwellOptoStimFunction::GetColorRgb(uint16_t ch) { return Get(kColorRgb, ch); }
void CMultiwellOptoStimFunction::SetColorRgb(uint16_t ch, uint32_t v) { Set(kColorRgb, ch, v); }

std::string CMultiwellOptoStimFunction::GetColorStr(uint16_t channel)
{
    // The buffer is not initialised, so only the first received bytes may be read.
    char text[kColorStrRead];
    uint32_t received = 0;
    const uint32_t status = StimGen_GetRecord(GetDeviceHandle(), kColorStr, channel, text, sizeof text, &received);
    SetStatusAndThrow(status);
    if (status != 0)
        return {};
    // Byte 20 ends the text whatever the device sent there.
    const uint32_t usable = std::min(received, kColorStrRead - 1);
    // With 21 bytes received the search covers bytes 0 to 19; with 5 bytes "red", 0, 0 it stops at
    // index 3 and gives "red". Nothing received gives an empty text.
    return std::string(text, std::find(text, text + usable, '\0'));
}

void CMultiwellOptoStimFunction::SetColorStr(uint16_t channel, const std::string& text)
{
    // Tested before the size is narrowed to 32 bits: 65535 bytes still go out, 65536 are refused
    // and nothing is sent.
    if (text.size() > 0xFFFF) {
        SetStatusAndThrow(0xE0100300);
        return;
    }
    SetStatusAndThrow(StimGen_SetRecord(GetDeviceHandle(), kColorStr, channel, text.data(), uint32_t(text.size())));
}
