/*
 * Wraps the flat chip and group commands as methods of a device function: the device handle goes
 * in first, the command sends its request, and the status reaches SetStatusAndThrow before a
 * result leaves the method. Three local macros carry this pattern, for numbers, for flags and for
 * calls whose results, if any, go through the caller's pointers. The chip type and the channel
 * bitmask are spelled out because they work on the value afterwards.
 */
#include "functions/cmos/CMOSMeaDevice.h"

#include "acquisition/mea/MeaCommands.h"
#include "core/Status.h"

// With exceptions enabled, a failed status throws before the return is reached. With them off, a
// failure turns into 0, and the recorded status is what tells it from a real 0.
uint32_t CCMOSMea_Function::Read(uint32_t status, uint32_t value)
{
    SetStatusAndThrow(status);
    return status == 0 ? value : 0;
}

// A u32 read through a flat command (arguments before the output), recorded.
#define VEK_CMOS_READ(command, ...)                                                            \
    do {                                                                                       \
        uint32_t value = 0;                                                                    \
        const uint32_t status = command(GetDeviceHandle() __VA_OPT__(, ) __VA_ARGS__, &value); \
        return Read(status, value);                                                            \
    } while (0)
// False stands for both a clear flag and a failed read; the recorded status tells them apart. The
// return inside leaves the enclosing method, so nothing placed after the macro would run.
#define VEK_CMOS_BOOL(command)                                    \
    do {                                                          \
        bool value = false;                                       \
        const uint32_t status = command(GetDeviceHandle(), &value); \
        SetStatusAndThrow(status);                                \
        return status == 0 && value;                              \
    } while (0)
// An expression rather than a block, closed by the caller's semicolon. __VA_OPT__ drops the comma
// when there are no further arguments, as in UpdateTransistorVoltages. Pointers pass through as
// given; the flat command judges them.
#define VEK_CMOS_DO(command, ...) SetStatusAndThrow(command(GetDeviceHandle() __VA_OPT__(, ) __VA_ARGS__))

// ---- transistor voltages, bath, gate ----

uint32_t CCMOSMea_Function::GetSourceDrain() { VEK_CMOS_READ(CMOSMea_GetSourceDrain); }
void CCMOSMea_Function::SetSourceDrain(uint32_t value) { VEK_CMOS_DO(CMOSMea_SetSourceDrain, value); }
uint32_t CCMOSMea_Function::GetSourceGate() { VEK_CMOS_READ(CMOSMea_GetSourceGate); }
void CCMOSMea_Function::SetSourceGate(uint32_t value) { VEK_CMOS_DO(CMOSMea_SetSourceGate, value); }
uint32_t CCMOSMea_Function::GetSourceBulk() { VEK_CMOS_READ(CMOSMea_GetSourceBulk); }
void CCMOSMea_Function::SetSourceBulk(uint32_t value) { VEK_CMOS_DO(CMOSMea_SetSourceBulk, value); }
uint32_t CCMOSMea_Function::GetBath() { VEK_CMOS_READ(CMOSMea_GetBath); }
void CCMOSMea_Function::SetBath(uint32_t value) { VEK_CMOS_DO(CMOSMea_SetBath, value); }
uint32_t CCMOSMea_Function::GetGate() { VEK_CMOS_READ(CMOSMea_GetGate); }
void CCMOSMea_Function::SetGate(uint32_t value) { VEK_CMOS_DO(CMOSMea_SetGate, value); }
uint32_t CCMOSMea_Function::GetGNDI() { VEK_CMOS_READ(CMOSMea_GetGNDI); }
uint32_t CCMOSMea_Function::GetVDDI() { VEK_CMOS_READ(CMOSMea_GetVDDI); }
uint32_t CCMOSMea_Function::GetVDD3I() { VEK_CMOS_READ(CMOSMea_GetVDD3I); }
bool CCMOSMea_Function::AreTransistorVoltagesSet() { VEK_CMOS_BOOL(CMOSMea_AreTransistorVoltagesSet); }
void CCMOSMea_Function::UpdateTransistorVoltages() { VEK_CMOS_DO(CMOSMea_UpdateTransistorVoltages); }
uint32_t CCMOSMea_Function::GetADCInputOffset() { VEK_CMOS_READ(CMOSMea_GetADCInputOffset); }
void CCMOSMea_Function::SetADCInputOffset(uint32_t value) { VEK_CMOS_DO(CMOSMea_SetADCInputOffset, value); }

// ---- readout ----

void CCMOSMea_Function::GetColumnBitMask(uint32_t mask[3]) { VEK_CMOS_DO(CMOSMea_GetColumnBitMask, mask); }
// The [3] is only a pointer to the compiler, so the caller must supply three full words. Column 40
// is bit 8 of word 1, and column 64, the last, is bit 0 of word 2.
void CCMOSMea_Function::SetColumnBitMask(const uint32_t mask[3]) { VEK_CMOS_DO(CMOSMea_SetColumnBitMask, mask); }
void CCMOSMea_Function::GetRowBitMask(uint32_t mask[3]) { VEK_CMOS_DO(CMOSMea_GetRowBitMask, mask); }
void CCMOSMea_Function::SetRowBitMask(const uint32_t mask[3]) { VEK_CMOS_DO(CMOSMea_SetRowBitMask, mask); }
uint32_t CCMOSMea_Function::GetMaxNumOfColumns(uint32_t sampleRate)
{
    // The rate ends up as a divisor in wIndex: 20000 Hz asks with 120 and 37 Hz with 64864. At 36
    // Hz it would be 66666, too large for 16 bits, so the command refuses it.
    VEK_CMOS_READ(CMOSMea_GetMaxNumOfColumns, sampleRate);
}
void CCMOSMea_Function::SetPCSCParameters(const s_3uint32* parameters)
{
    VEK_CMOS_DO(CMOSMea_SetPCSCParameters, parameters);
}

// ---- chip ----

bool CCMOSMea_Function::IsChipPowered() { VEK_CMOS_BOOL(CMOSMea_IsChipPowered); }
// The index selects the chip to switch, while IsChipPowered takes none and asks with wIndex 0.
void CCMOSMea_Function::PowerChip(uint32_t index, bool on) { VEK_CMOS_DO(CMOSMea_PowerChip, index, on); }
enCMosMeaChipType CCMOSMea_Function::DetectChipType()
{
    uint32_t raw = 0;
    const uint32_t status = CMOSMea_DetectChipType(GetDeviceHandle(), &raw);
    // A failed read becomes unknown through the 0 from Read. The cast does not check the number,
    // so an answer outside the enumeration, such as 5, arrives as an unnamed value that a switch
    // must allow for.
    return static_cast<enCMosMeaChipType>(Read(status, raw));
}
bool CCMOSMea_Function::IsGateFloating() { VEK_CMOS_BOOL(CMOSMea_IsGateFloating); }
void CCMOSMea_Function::SetGateFloating() { VEK_CMOS_DO(CMOSMea_SetGateFloating, true); }
void CCMOSMea_Function::SetGateToVOP() { VEK_CMOS_DO(CMOSMea_SetGateFloating, false); }
uint32_t CCMOSMea_Function::GetBathMode() { VEK_CMOS_READ(CMOSMea_GetBathMode); }
void CCMOSMea_Function::SetBathMode(uint32_t mode) { VEK_CMOS_DO(CMOSMea_SetBathMode, mode); }
void CCMOSMea_Function::VOPSTimerSetResetTimes(uint32_t resetTime, uint32_t intervalTime)
{
    VOPSTimerSetResetTimes(resetTime, intervalTime, 0);
}
void CCMOSMea_Function::VOPSTimerSetResetTimes(uint32_t resetTime, uint32_t intervalTime, uint32_t hpFilterResetTime)
{
    VEK_CMOS_DO(CMOSMea_VOPSTimerSetResetTimes, resetTime, intervalTime, hpFilterResetTime);
}

// ---- memory ----

void CCMOSMea_Function::GetSynaptaMemoryData(uint16_t address, uint32_t* words, uint32_t count)
{
    VEK_CMOS_DO(CMOSMea_GetSynaptaMemoryData, address, words, count);
}
void CCMOSMea_Function::SetSynaptaMemoryData(uint16_t address, const uint32_t* words, uint32_t count)
{
    // count is in words, not bytes: 16383 words make 65532 bytes and fit one transfer, 16384 make
    // 65536 and are refused unsent. Longer blocks have to be split by the caller.
    VEK_CMOS_DO(CMOSMea_SetSynaptaMemoryData, address, words, count);
}
uint32_t CCMOSMea_Function::GetSynaptaMemorySize() { VEK_CMOS_READ(CMOSMea_GetSynaptaMemorySize); }

// ---- stimulation ----

void CCMOSMea_Function::StimulusRequestIn(uint16_t wValue, uint16_t wIndex, void* data, uint32_t length,
                                          uint32_t* received)
{
    VEK_CMOS_DO(CMOSMea_StimulusRequestIn, wValue, wIndex, data, length, received);
}
void CCMOSMea_Function::StimulusRequestOut(uint16_t wValue, uint16_t wIndex, const void* data, uint32_t length)
{
    VEK_CMOS_DO(CMOSMea_StimulusRequestOut, wValue, wIndex, data, length);
}
void CCMOSMea_Function::GetStimulusSites(int8_t sites[1024]) { VEK_CMOS_DO(CMOSMea_GetStimulusSites, sites); }
void CCMOSMea_Function::SetStimulusSites(const int8_t sites[1024]) { VEK_CMOS_DO(CMOSMea_SetStimulusSites, sites); }
void CCMOSMea_Function::SetPVGOutput(uint32_t generator, uint32_t output, uint32_t value)
{
    VEK_CMOS_DO(CMOSMea_SetPVGOutput, generator, output, value);
}

// ---- acquisition groups ----

uint32_t CCMOSMea_Function::GetNumberOfSupportedGroups(uint32_t vd) { VEK_CMOS_READ(Mea_GetNumberOfSupportedGroups, vd); }
uint32_t CCMOSMea_Function::GetGroupID(uint32_t index, uint32_t vd) { VEK_CMOS_READ(Mea_GetGroupID, index, vd); }
uint32_t CCMOSMea_Function::GetGroupNumberOfChannels(uint32_t group, uint32_t vd)
{
    VEK_CMOS_READ(Mea_GetGroupNumberOfChannels, group, vd);
}
uint32_t CCMOSMea_Function::GetGroupType(uint32_t group, uint32_t vd) { VEK_CMOS_READ(Mea_GetGroupType, group, vd); }
uint32_t CCMOSMea_Function::GetGroupSampleSize(uint32_t group, uint32_t vd)
{
    VEK_CMOS_READ(Mea_GetGroupSampleSize, group, vd);
}
uint32_t CCMOSMea_Function::GetGroupResolutionPerDigit(uint32_t group, uint32_t vd)
{
    VEK_CMOS_READ(Mea_GetGroupResolutionPerDigit, group, vd);
}
uint32_t CCMOSMea_Function::GetGroupUnit(uint32_t group, uint32_t vd) { VEK_CMOS_READ(Mea_GetGroupUnit, group, vd); }
uint32_t CCMOSMea_Function::GetGroupDCOffset(uint32_t group, uint32_t vd)
{
    VEK_CMOS_READ(Mea_GetGroupDCOffset, group, vd);
}
uint32_t CCMOSMea_Function::GetGroupADCBitWidth(uint32_t group, uint32_t vd)
{
    VEK_CMOS_READ(Mea_GetGroupADCBitWidth, group, vd);
}
void CCMOSMea_Function::EnableChannelsInGroup(uint32_t group, const uint32_t* masks, uint32_t words, uint32_t vd)
{
    VEK_CMOS_DO(Mea_EnableChannelsInGroup, group, masks, words, vd);
}
void CCMOSMea_Function::GetEnabledChannelsInGroup(uint32_t group, uint32_t* masks, uint32_t words,
                                                  uint32_t* wordsReturned, uint32_t vd)
{
    // Results arrive through masks and wordsReturned, so with exceptions off the recorded status
    // must be checked before they are used.
    VEK_CMOS_DO(Mea_GetEnabledChannelsInGroup, group, masks, words, wordsReturned, vd);
}

// For a group of 4 channels, select 2 gives 0x4, select 4 gives 0xFFFFFFFF and select 5 gives 0.
// In a group of 60, select 40 is a valid channel but gives 0.
uint32_t CCMOSMea_Function::GetGroupChannelBitmaskBySelect(uint32_t group, uint32_t select, uint32_t vd)
{
    uint32_t n = 0;
    const uint32_t status = Mea_GetGroupNumberOfChannels(GetDeviceHandle(), group, vd, &n);
    SetStatusAndThrow(status);
    // Needed when exceptions are off: after a failed read n may still be 0, and select 0 would
    // then equal n and come back as all channels.
    if (status != 0)
        return 0;
    // The test against 32 guards the shift, since shifting a 32-bit value by 32 or more is
    // undefined in C++.
    if (select < n)
        return select < 32 ? 1u << select : 0u;
    return select == n ? 0xFFFFFFFFu : 0u;
}

#undef VEK_CMOS_READ
#undef VEK_CMOS_BOOL
#undef VEK_CMOS_DO

// ---- the device ----

CCMOSMeaDevice::CCMOSMeaDevice() : m_cmosMea(new CCMOSMea_Function(this)) {}

// Runs before the base class destructor, so the function goes while its parent still exists.
// Pointers handed out by GetCMOSMeaFunction are dead from here on.
CCMOSMeaDevice::~CCMOSMeaDevice() { delete m_cmosMea; }
