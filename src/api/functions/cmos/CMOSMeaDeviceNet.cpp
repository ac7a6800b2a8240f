/*
 * Turns rectangular regions of a sensor chip into column masks, a readout window and a channel
 * list, then sorts the incoming frame back into regions and groups. The function class forwards to
 * the native function object and checks vector sizes where a raw pointer is handed on. The device
 * class holds the shared state: SetRegionOfInterests fills the regions and the channel lookup,
 * UpdateChannelBlock lays out queues from them, and the read methods use the handles and key maps
 * this leaves. The order of calls is therefore base rate, regions, channel block, reading.
 */
#include "api/functions/cmos/CMOSMeaDeviceNet.h"

#include <algorithm>

#include "api/acquisition/GroupChannelSelectionNet.h"
#include "core/Status.h"
#include "functions/MeaFunctions.h"

namespace Vek::Usb {

namespace {

constexpr uint32_t kChipColumns = vek::cmos::kChipColumns;
constexpr uint32_t kChipRows = vek::cmos::kChipRows;
// The two groups UpdateChannelBlock leaves out of its loop: the sensor group has its own block of
// regions, and the context group gets no queue at all.
constexpr uint32_t kSensorGroup = 0;
constexpr uint32_t kContextGroup = 255;

// The device makes its six function objects through the functions' factory.
CCMOSMeaDevice* NewCmosDevice()
{
    // Runs before the constructor below, so that the factory is in place when the device asks it
    // for its functions.
    VekUsb_functions_InstallMeaFunctions();
    return new CCMOSMeaDevice;
}

// The noreturn mark lets the rate switch in SetRegionOfInterests end in a throwing default without
// leaving the readout window unset on a path that goes on.
[[noreturn]] void Throw(uint32_t status) { throw CUsbExceptionNet(status); }

// Position n is bit n % 32 of word n / 32, so position 64, the last of 65, is bit 0 of the third
// word. n must stay below 96, the end of the three words.
bool Selected(const uint32_t mask[3], uint32_t n) { return (mask[n / 32] >> (n % 32)) & 1u; }

// The selected positions below n (of the 65).
uint32_t SelectedBefore(const uint32_t mask[3], uint32_t n)
{
    // Gives the place a chip position takes once the unselected ones are left out. With positions
    // 1, 2 and 4 selected, n = 4 gives 2: position 4 is the third entry of the compact list, index
    // 2.
    uint32_t count = 0;
    for (uint32_t i = 0; i < n && i < kChipColumns; ++i)
        count += Selected(mask, i) ? 1 : 0;
    return count;
}

// Whether every position first..last (0-based) is selected.
bool AllSelected(const uint32_t mask[3], uint32_t first, uint32_t last)
{
    // Both ends are included. A range with first above last would count as selected, but InChip
    // has already refused such regions.
    for (uint32_t i = first; i <= last; ++i)
        if (!Selected(mask, i))
            return false;
    return true;
}

// Region edges count from 1 and include both ends, so a single site has left equal to right and
// top equal to bottom. The mask code depends on this check: it subtracts 1 and shifts by the
// result, and an edge of 0 would give a negative shift.
bool InChip(const CCMOSMeaDeviceNet::CRegionOfInterestRect& r)
{
    return r.m_Left >= 1 && r.m_Left <= r.m_Right && r.m_Right <= int32_t(kChipColumns) && r.m_Top >= 1 &&
           r.m_Top <= r.m_Bottom && r.m_Bottom <= int32_t(kChipRows);
}

// The readout window of `span` columns: from the smallest column when it
// leaves room for the window (smallest <= 65 - span), else ending at the
// largest, never before column 0.
s_3uint32 Window(uint32_t smallest, uint32_t largest, uint32_t span)
{
    // With a span of 48 the limit is 65 - 48 = 17. Columns 10 to 40 start the window at 10
    // (10..57). Columns 20 to 64 would run off the chip, so the window ends at 64 (17..64).
    // Columns 20 to 30 cannot end a window of 48 at 30, so it starts at 0 (0..47).
    uint32_t first = smallest;
    // The comparison with span - 1 comes before the subtraction because the values are unsigned:
    // 30 - 47 would wrap to a huge column.
    if (smallest > kChipColumns - span)
        first = largest >= span - 1 ? largest - (span - 1) : 0;
    return {first, first + span - 1, 0};
}

// Reinterprets a channel bit mask as the flag enum of its group; the bits themselves are
// unchanged.
template <class E>
E Bits(uint32_t mask)
{
    return static_cast<E>(mask);
}

}  // namespace

// ---- the chip's function ----

#define VEK_CMOS(expression) CallNative([&]() -> decltype(auto) { return Native().expression; })

CCMOSMea_FunctionNet::CCMOSMea_FunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}

// Wraps a native function that already exists, handed over in the container.
CCMOSMea_FunctionNet::CCMOSMea_FunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
    : MeaFunctionNetBase(device, container)
{
}

// Reports a refused argument through the native function's own status path. Callers return
// straight after it, so nothing is sent even if this call comes back.
void CCMOSMea_FunctionNet::Refuse(uint32_t status) { VEK_CMOS(SetStatusAndThrow(status)); }

// The one-line methods from here on go through VEK_CMOS, which evaluates the call on the native
// function inside CallNative; decltype(auto) passes the native return type through unchanged.
uint32_t CCMOSMea_FunctionNet::GetSourceDrain() { return VEK_CMOS(GetSourceDrain()); }
void CCMOSMea_FunctionNet::SetSourceDrain(uint32_t value) { VEK_CMOS(SetSourceDrain(value)); }
uint32_t CCMOSMea_FunctionNet::GetSourceGate() { return VEK_CMOS(GetSourceGate()); }
void CCMOSMea_FunctionNet::SetSourceGate(uint32_t value) { VEK_CMOS(SetSourceGate(value)); }
uint32_t CCMOSMea_FunctionNet::GetSourceBulk() { return VEK_CMOS(GetSourceBulk()); }
void CCMOSMea_FunctionNet::SetSourceBulk(uint32_t value) { VEK_CMOS(SetSourceBulk(value)); }
uint32_t CCMOSMea_FunctionNet::GetBath() { return VEK_CMOS(GetBath()); }
void CCMOSMea_FunctionNet::SetBath(uint32_t value) { VEK_CMOS(SetBath(value)); }
uint32_t CCMOSMea_FunctionNet::GetGate() { return VEK_CMOS(GetGate()); }
void CCMOSMea_FunctionNet::SetGate(uint32_t value) { VEK_CMOS(SetGate(value)); }
uint32_t CCMOSMea_FunctionNet::GetGNDI() { return VEK_CMOS(GetGNDI()); }
uint32_t CCMOSMea_FunctionNet::GetVDDI() { return VEK_CMOS(GetVDDI()); }
uint32_t CCMOSMea_FunctionNet::GetVDD3I() { return VEK_CMOS(GetVDD3I()); }
bool CCMOSMea_FunctionNet::AreTransistorVoltagesSet() { return VEK_CMOS(AreTransistorVoltagesSet()); }
void CCMOSMea_FunctionNet::UpdateTransistorVoltages() { VEK_CMOS(UpdateTransistorVoltages()); }
uint32_t CCMOSMea_FunctionNet::GetADCInputOffset() { return VEK_CMOS(GetADCInputOffset()); }
void CCMOSMea_FunctionNet::SetADCInputOffset(uint32_t value) { VEK_CMOS(SetADCInputOffset(value)); }

std::vector<uint32_t> CCMOSMea_FunctionNet::GetColumnBitMask()
{
    // The native call gets only a pointer, so the vector must hold all three words of the 65-bit
    // mask beforehand.
    std::vector<uint32_t> mask(3, 0);
    VEK_CMOS(GetColumnBitMask(mask.data()));
    return mask;
}
void CCMOSMea_FunctionNet::SetColumnBitMask(const std::vector<uint32_t>& mask)
{
    // No length goes with the pointer below, so a shorter vector would be read past its end. A
    // longer one is accepted.
    if (mask.size() < 3)
        return Refuse(vek::Status_ParameterOutOfRange);
    VEK_CMOS(SetColumnBitMask(mask.data()));
}
std::vector<uint32_t> CCMOSMea_FunctionNet::GetRowBitMask()
{
    std::vector<uint32_t> mask(3, 0);
    VEK_CMOS(GetRowBitMask(mask.data()));
    return mask;
}
void CCMOSMea_FunctionNet::SetRowBitMask(const std::vector<uint32_t>& mask)
{
    // Same rule as for the column mask: three words are needed because no length is passed on.
    if (mask.size() < 3)
        return Refuse(vek::Status_ParameterOutOfRange);
    VEK_CMOS(SetRowBitMask(mask.data()));
}
uint32_t CCMOSMea_FunctionNet::GetMaxNumOfColumns(uint32_t sampleRate) { return VEK_CMOS(GetMaxNumOfColumns(sampleRate)); }
void CCMOSMea_FunctionNet::SetPCSCParameters(const s_3uint32* parameters) { VEK_CMOS(SetPCSCParameters(parameters)); }

bool CCMOSMea_FunctionNet::IsChipPowered() { return VEK_CMOS(IsChipPowered()); }
void CCMOSMea_FunctionNet::PowerChip(uint32_t index, bool on) { VEK_CMOS(PowerChip(index, on)); }
enCMosMeaChipType CCMOSMea_FunctionNet::DetectChipType() { return VEK_CMOS(DetectChipType()); }
bool CCMOSMea_FunctionNet::IsGateFloating() { return VEK_CMOS(IsGateFloating()); }
void CCMOSMea_FunctionNet::SetGateFloating() { VEK_CMOS(SetGateFloating()); }
void CCMOSMea_FunctionNet::SetGateToVOP() { VEK_CMOS(SetGateToVOP()); }
CMOSMeaBathModeEnumNet CCMOSMea_FunctionNet::GetBathMode()
{
    // The native value goes through int32_t first, so the cast to the public enum starts from a
    // plain integer whatever type the native call returns.
    return static_cast<CMOSMeaBathModeEnumNet>(static_cast<int32_t>(VEK_CMOS(GetBathMode())));
}
void CCMOSMea_FunctionNet::SetBathMode(CMOSMeaBathModeEnumNet mode)
{
    VEK_CMOS(SetBathMode(static_cast<uint32_t>(mode)));
}
void CCMOSMea_FunctionNet::VOPSTimerSetResetTimes(uint32_t ResetTime, uint32_t IntervalTime)
{
    VEK_CMOS(VOPSTimerSetResetTimes(ResetTime, IntervalTime));
}
void CCMOSMea_FunctionNet::VOPSTimerSetResetTimes(uint32_t ResetTime, uint32_t IntervalTime,
                                                  uint32_t HPFilterResetTime)
{
    VEK_CMOS(VOPSTimerSetResetTimes(ResetTime, IntervalTime, HPFilterResetTime));
}

void CCMOSMea_FunctionNet::SetSynaptaMemoryData(uint16_t address, const std::vector<uint32_t>& words)
{
    // The limit keeps the byte length within 16 bits: 0xFFFF / 4 is 16383 words or 65532 bytes,
    // while one word more would make 65536.
    if (words.size() > 0xFFFF / 4)
        return Refuse(vek::Status_InvalidParameter);
    VEK_CMOS(SetSynaptaMemoryData(address, words.data(), uint32_t(words.size())));
}
void CCMOSMea_FunctionNet::SetSynaptaMemoryData(uint16_t address, uint32_t word)
{
    // A single word goes out as a block of one, taken from the by-value parameter, which lives
    // until the call returns.
    VEK_CMOS(SetSynaptaMemoryData(address, &word, 1));
}
std::vector<uint32_t> CCMOSMea_FunctionNet::GetSynaptaMemoryData(uint16_t address, uint32_t count)
{
    // Same 16383-word limit as for writing, checked before the buffer is allocated so that a huge
    // count costs no memory.
    if (count > 0xFFFF / 4) {
        Refuse(vek::Status_InvalidParameter);
        return {};
    }
    std::vector<uint32_t> words(count, 0);
    VEK_CMOS(GetSynaptaMemoryData(address, words.data(), count));
    return words;
}
uint32_t CCMOSMea_FunctionNet::GetSynaptaMemoryData(uint16_t address)
{
    // Starts at 0, so that is the result if the native call returns without writing the word.
    uint32_t word = 0;
    VEK_CMOS(GetSynaptaMemoryData(address, &word, 1));
    return word;
}
uint32_t CCMOSMea_FunctionNet::GetSynaptaMemorySize() { return VEK_CMOS(GetSynaptaMemorySize()); }

void CCMOSMea_FunctionNet::SetStimulusSites(const std::vector<int16_t>& sites)
{
    // The loop below reads exactly kStimulusSites entries, so fewer are refused; entries beyond
    // that number are ignored.
    if (sites.size() < vek::cmos::kStimulusSites)
        return Refuse(vek::Status_ParameterOutOfRange);
    int8_t bytes[vek::cmos::kStimulusSites];
    // Each value keeps its low 8 bits, reread as signed: 255 and -1 both become -1, and 300
    // becomes 44. Values outside -128..127 therefore read back differently from GetStimulusSites.
    for (uint32_t i = 0; i < vek::cmos::kStimulusSites; ++i)
        bytes[i] = static_cast<int8_t>(static_cast<uint8_t>(sites[i] & 0xFF));
    VEK_CMOS(SetStimulusSites(bytes));
}
std::vector<int16_t> CCMOSMea_FunctionNet::GetStimulusSites()
{
    int8_t bytes[vek::cmos::kStimulusSites] = {};
    VEK_CMOS(GetStimulusSites(bytes));
    // Widening from int8_t keeps the sign, so a stored byte 0xFF comes back as -1.
    return std::vector<int16_t>(std::begin(bytes), std::end(bytes));
}
void CCMOSMea_FunctionNet::SetPVGOutput(uint32_t generator, uint32_t output, uint32_t value)
{
    VEK_CMOS(SetPVGOutput(generator, output, value));
}
// Clearing is a write of value 0 with generator 0 for the given output.
void CCMOSMea_FunctionNet::ClearPVGOutput(uint32_t output) { SetPVGOutput(0, output, 0); }
std::vector<uint8_t> CCMOSMea_FunctionNet::StimulusRequestIn(uint16_t wValue, uint16_t wIndex, uint32_t length)
{
    // The length field of a USB control request has 16 bits, so a larger read is refused before
    // the buffer is allocated.
    if (length > 0xFFFF) {
        Refuse(vek::Status_InvalidParameter);
        return {};
    }
    std::vector<uint8_t> data(length, 0);
    uint32_t received = 0;
    VEK_CMOS(StimulusRequestIn(wValue, wIndex, data.data(), length, &received));
    // Cuts the buffer to what the device really sent, so the vector's size tells the caller the
    // answer's length. Without a count from the native call it ends up empty.
    data.resize(received);
    return data;
}
void CCMOSMea_FunctionNet::StimulusRequestOut(uint16_t wValue, uint16_t wIndex, const std::vector<uint8_t>& data)
{
    // Same 16-bit length limit as for the read; refusing here keeps a longer block from going out
    // with a cut length.
    if (data.size() > 0xFFFF)
        return Refuse(vek::Status_InvalidParameter);
    VEK_CMOS(StimulusRequestOut(wValue, wIndex, data.data(), uint32_t(data.size())));
}

uint32_t CCMOSMea_FunctionNet::GetNumberOfSupportedGroups(uint32_t vd) { return VEK_CMOS(GetNumberOfSupportedGroups(vd)); }
DacqGroupChannelEnumNet CCMOSMea_FunctionNet::GetGroupID(uint32_t index, uint32_t vd)
{
    return static_cast<DacqGroupChannelEnumNet>(VEK_CMOS(GetGroupID(index, vd)));
}
uint32_t CCMOSMea_FunctionNet::GetGroupNumberOfChannels(DacqGroupChannelEnumNet group, uint32_t vd)
{
    return VEK_CMOS(GetGroupNumberOfChannels(uint32_t(group), vd));
}
DacqMeaGroupTypeEnumNet CCMOSMea_FunctionNet::GetGroupType(DacqGroupChannelEnumNet group, uint32_t vd)
{
    return static_cast<DacqMeaGroupTypeEnumNet>(VEK_CMOS(GetGroupType(uint32_t(group), vd)));
}
SampleSizeNet CCMOSMea_FunctionNet::GetGroupSampleSize(DacqGroupChannelEnumNet group, uint32_t vd)
{
    return static_cast<SampleSizeNet>(VEK_CMOS(GetGroupSampleSize(uint32_t(group), vd)));
}
uint32_t CCMOSMea_FunctionNet::GetGroupResolutionPerDigit(DacqGroupChannelEnumNet group, uint32_t vd)
{
    return VEK_CMOS(GetGroupResolutionPerDigit(uint32_t(group), vd));
}
CMOSMeaValueUnitEnumNet CCMOSMea_FunctionNet::GetGroupUnit(DacqGroupChannelEnumNet group, uint32_t vd)
{
    return static_cast<CMOSMeaValueUnitEnumNet>(static_cast<int32_t>(VEK_CMOS(GetGroupUnit(uint32_t(group), vd))));
}
uint32_t CCMOSMea_FunctionNet::GetGroupDCOffset(DacqGroupChannelEnumNet group, uint32_t vd)
{
    return VEK_CMOS(GetGroupDCOffset(uint32_t(group), vd));
}
uint32_t CCMOSMea_FunctionNet::GetGroupADCBits(DacqGroupChannelEnumNet group, uint32_t vd)
{
    return VEK_CMOS(GetGroupADCBitWidth(uint32_t(group), vd));
}
void CCMOSMea_FunctionNet::EnableChannelsInGroup(DacqGroupChannelEnumNet group, const std::vector<bool>& enabled,
                                                 uint32_t vd)
{
    // The flags travel as 32-bit words, and the count passed on is that of the words, not of the
    // channels.
    const std::vector<uint32_t> words = ChannelMaskWords(enabled);
    VEK_CMOS(EnableChannelsInGroup(uint32_t(group), words.data(), uint32_t(words.size()), vd));
}
std::vector<bool> CCMOSMea_FunctionNet::GetEnabledChannelsInGroup(DacqGroupChannelEnumNet group, uint32_t vd)
{
    // The group's size is asked first, because it sizes the word buffer and tells how many flags
    // to hand back.
    const uint32_t n = GetGroupNumberOfChannels(group, vd);
    // A count with the top bit set is negative as a signed number and is treated like an empty
    // group, without an error.
    if (n == 0 || int32_t(n) < 0)
        return {};
    // Bounds the allocation below, since the count comes from the native side and not from the
    // caller.
    if (n > kMaxGroupChannels) {
        Refuse(vek::Status_ParameterOutOfRange);
        return {};
    }
    // Rounds up to whole words: 64 channels need 2 words, 65 need 3.
    std::vector<uint32_t> words((n + 31) / 32, 0);
    uint32_t returned = 0;
    VEK_CMOS(GetEnabledChannelsInGroup(uint32_t(group), words.data(), uint32_t(words.size()), &returned, vd));
    // n goes along because the last word can hold spare bits: 40 channels take 2 words, but only
    // 40 of the 64 bits stand for channels.
    return ChannelMaskBools(words, n);
}
uint32_t CCMOSMea_FunctionNet::GetGroupChannelBitmaskBySelect(DacqGroupChannelEnumNet group, uint32_t select,
                                                              uint32_t vd)
{
    return VEK_CMOS(GetGroupChannelBitmaskBySelect(uint32_t(group), select, vd));
}

#define VEK_FIXED_GROUP(Name, Enum, Group)                                                   \
    Enum CCMOSMea_FunctionNet::Name(uint32_t select, uint32_t vd)                            \
    {                                                                                        \
        return Bits<Enum>(GetGroupChannelBitmaskBySelect(DacqGroupChannelEnumNet(Group), select, vd)); \
    }
// Each of these lines defines one method that asks GetGroupChannelBitmaskBySelect for a fixed
// group, the number in the last argument, and returns the mask as that group's own flag enum.
VEK_FIXED_GROUP(GetGroupChannelBitmaskInterfaceADC, CMOSMeaInterfaceADCEnumNet, 16)
VEK_FIXED_GROUP(GetGroupChannelBitmaskIFDigChannels, CMOSMeaIFDigChannelEnumNet, 128)
VEK_FIXED_GROUP(GetGroupChannelBitmaskHS1NCBathCurrent, CMOSMeaHeadstage1NCBathCurrentEnumNet, 48)
VEK_FIXED_GROUP(GetGroupChannelBitmaskHS1NCCol2Current, CMOSMeaHeadstage1NCCol2CurrentEnumNet, 49)
VEK_FIXED_GROUP(GetGroupChannelBitmaskHS1NChipTemp, CMOSMeaHeadstage1NChipTempEnumNet, 50)
VEK_FIXED_GROUP(GetGroupChannelBitmaskPVG1DACSignal, CMOSMeaPVG1DACSignalEnumNet, 56)
VEK_FIXED_GROUP(GetGroupChannelBitmaskHS1Sidebands, CMOSMeaHS1SidebandEnumNet, 144)
VEK_FIXED_GROUP(GetGroupChannelBitmaskHS1TriggerStatus, CMOSMeaHS1TriggerStatusEnumNet, 145)
VEK_FIXED_GROUP(GetGroupChannelBitmaskPacketFrameContext, CMOSMeaPacketFrameContextGroupEnumNet, 255)
#undef VEK_FIXED_GROUP
#undef VEK_CMOS

// ---- the device ----

CCMOSMeaDeviceNet::CCMOSMeaDeviceNet()
    : CMeaUSBDeviceNet(CVekUsbPointerContainer{NewCmosDevice()}),
      m_cmosMea(std::make_unique<CCMOSMea_FunctionNet>(*this)),
      m_stimulus(std::make_unique<CStimulusFunctionNet>(*this))
{
}

// Calls this class's Dispose while the two function members still exist; by the time the base
// destructor runs they are gone.
CCMOSMeaDeviceNet::~CCMOSMeaDeviceNet() { Dispose(); }

void CCMOSMeaDeviceNet::Dispose()
{
    // No event reaches a handler while the functions go; they go before the
    // device, whose native object they are registered with.
    ReleaseAcquisition();
    // The wrappers are disposed but not freed here; the unique_ptr members keep the objects until
    // the device object itself is destroyed.
    if (m_cmosMea)
        m_cmosMea->Dispose();
    if (m_stimulus)
        m_stimulus->Dispose();
    CMeaUSBDeviceNet::Dispose();
}

// Only stores the rate; nothing is sent. It takes effect at the next SetRegionOfInterests, which
// picks the readout window from it, so regions set earlier have to be set again. A refused rate
// leaves the old one in place.
void CCMOSMeaDeviceNet::SetBaseSamplerate(int32_t rate)
{
    if (rate != 25000 && rate != 50000 && rate != 100000 && rate != 200000)
        Throw(vek::Status_ParameterOutOfRange);
    m_baseSamplerate = rate;
}

int32_t CCMOSMeaDeviceNet::GetBaseSamplerate() { return m_baseSamplerate; }

std::vector<int32_t> CCMOSMeaDeviceNet::GetAvailableBaseSamplerates() { return {25000, 50000, 100000, 200000}; }

// For the three faster rates these are the same counts SetRegionOfInterests tests the selected
// columns against, so the two places must change together.
int32_t CCMOSMeaDeviceNet::GetMaxReadableColumns()
{
    switch (m_baseSamplerate) {
    case 25000: return 65;
    case 50000: return 37;
    case 100000: return 18;
    case 200000: return 8;
    default: return 0;
    }
}

// Replaces the stored regions with copies. The ids are listed in the map's ascending order, and a
// region's place in that list is its queue number in the channel block, for adding channels and
// for reading.
void CCMOSMeaDeviceNet::KeepRegions(const std::map<int32_t, CRegionOfInterestRect>& regions)
{
    m_regions.clear();
    m_regionIds.clear();
    for (const auto& [id, region] : regions) {
        m_regions[id] = region.DeepCopy();
        m_regionIds.push_back(id);
    }
}

// Works in a fixed order: check, store, send the masks, send the readout window, number the
// channels, enable them. The base rate must be set before, and the channel block has to be laid
// out again afterwards, since its queues follow the channel numbers made here.
void CCMOSMeaDeviceNet::SetRegionOfInterests(const std::map<int32_t, CRegionOfInterestRect>& regions)
{
    // Every region inside the chip before anything is written or sent.
    for (const auto& entry : regions)
        if (!InChip(entry.second))
            Throw(vek::Status_ParameterOutOfRange);
    KeepRegions(regions);
    // No lookup until this selection has gone out whole: a layout of regions
    // whose readout failed is refused (SetChannelBlockRegionOfInterests).
    m_channelLookup.clear();
    // With the row count at 0 and the lookup empty, the size check in
    // SetChannelBlockRegionOfInterests fails against any non-empty masks.
    m_lookupRows = 0;
    m_sensorChannels = 0;

    uint32_t columns[3] = {0, 0, 0};
    // The start values are the wrong way round on purpose, so the first region replaces both
    // through min and max.
    uint32_t smallest = kChipColumns - 1, largest = 0;
    for (const auto& [id, r] : m_regions) {
        // Edges from 1 become bit positions from 0: columns 32 to 34 set bit 31 of the first word
        // and bits 0 and 1 of the second. Overlapping regions set the same bit twice, which does
        // no harm.
        for (int32_t c = r.m_Left - 1; c <= r.m_Right - 1; ++c)
            columns[c / 32] |= 1u << (c % 32);
        smallest = std::min<uint32_t>(smallest, uint32_t(r.m_Left - 1));
        largest = std::max<uint32_t>(largest, uint32_t(r.m_Right - 1));
    }
    // Without regions only the masks and the window are filled; the channel list below stays all
    // false, so no sensor channel is enabled.
    if (m_regions.empty()) {
        // The full readable width of the base rate.
        smallest = 0;
        switch (m_baseSamplerate) {
        case 25000: largest = 64; columns[0] = 0xFFFFFFFF; columns[1] = 0xFFFFFFFF; columns[2] = 1; break;
        case 50000: largest = 36; columns[0] = 0xFFFFFFFF; columns[1] = 15; break;
        case 100000: largest = 17; columns[0] = 0x1FFFF; break;
        case 200000: largest = 8; columns[0] = 0xFF; break;
        default: break;
        }
    }
    // All 65 rows (32 + 32 + 1 bits) are sent as selected whatever the regions say. Rows are
    // narrowed by the channel list instead, so a region's compact row is simply its top edge minus
    // 1.
    const uint32_t rowMask[3] = {0xFFFFFFFF, 0xFFFFFFFF, 1};
    CMosMea().SetColumnBitMask(std::vector<uint32_t>(columns, columns + 3));
    CMosMea().SetRowBitMask(std::vector<uint32_t>(rowMask, rowMask + 3));

    // The number of columns in the compact list, which leaves out gaps between regions; width is
    // the full spread including gaps. Columns 1-2 and 10-11 give 4 selected but a width of 11.
    const uint32_t selectedColumns = SelectedBefore(columns, kChipColumns);
    const uint32_t rows = SelectedBefore(rowMask, kChipRows);
    const int64_t width = int64_t(largest) - int64_t(smallest) + 1;
    if (selectedColumns > kChipColumns || width > int64_t(kChipColumns) || selectedColumns == 0 || width < 1)
        Throw(vek::Status_ParameterOutOfRange);

    s_3uint32 readout;
    switch (m_baseSamplerate) {
    // The lowest rate reads the whole chip, columns 0 to 64, so no window has to be placed.
    case 25000: readout = {0, 64, 31}; break;
    case 50000:
        if (selectedColumns > 37 && width > 48)
            Throw(vek::Status_InvalidParameterCombination);
        // The window has a fixed span for each rate, 48, 24 or 12 columns, whatever the width of
        // the regions.
        readout = Window(smallest, largest, 48);
        break;
    case 100000:
        if (selectedColumns > 18 && width > 24)
            Throw(vek::Status_InvalidParameterCombination);
        readout = Window(smallest, largest, 24);
        break;
    case 200000:
        if (selectedColumns > 8 && width > 12)
            Throw(vek::Status_InvalidParameterCombination);
        readout = Window(smallest, largest, 12);
        break;
    default: Throw(vek::Status_InvalidParameterCombination);
    }
    CMosMea().SetPCSCParameters(&readout);

    // The channel list, column-major over the selected columns and rows.
    std::vector<bool> list(size_t(selectedColumns) * rows, false);
    for (const auto& [id, r] : m_regions) {
        // Chip columns become compact ones. With columns 1-2 and 10-11 selected, the second region
        // has SelectedBefore(columns, 9) = 2, so it starts at compact column 2.
        const uint32_t c0 = SelectedBefore(columns, uint32_t(r.m_Left - 1));
        const uint32_t r0 = SelectedBefore(rowMask, uint32_t(r.m_Top - 1));
        // Marks every site of the region at index column * rows + row. A site shared by two
        // regions is marked once and gets one channel, which both regions later read.
        for (int32_t i = 0; i <= r.m_Right - r.m_Left; ++i)
            for (int32_t j = 0; j <= r.m_Bottom - r.m_Top; ++j)
                list[(c0 + uint32_t(i)) * rows + r0 + uint32_t(j)] = true;
    }
    // Each column's enabled sites get the next frame channels; a column of
    // an odd count is padded to an even one.
    m_channelLookup.assign(list.size(), -1);
    // Kept so that the channel block code can tell whether the row mask it reads back still fits
    // this lookup.
    m_lookupRows = int32_t(rows);
    int32_t next = 0;
    // Numbers the enabled sites in frame order; the others keep -1. If the first column has 3
    // enabled sites they get channels 0, 1 and 2, the padding lifts next from 3 to 4, and the
    // second column starts at 4.
    for (uint32_t c = 0; c < selectedColumns; ++c) {
        for (uint32_t r = 0; r < rows; ++r)
            if (list[c * rows + r])
                m_channelLookup[c * rows + r] = next++;
        next += next & 1;
    }
    // Includes the padding and is therefore even, so UpdateChannelBlock can halve it into 32-bit
    // words without a remainder.
    m_sensorChannels = next;
    CMosMea().EnableChannelsInGroup(DacqGroupChannelEnumNet::HeadstageElectrodeGroup, list, 0);
}

// Lays out one queue per stored region. SetRegionOfInterests must have run before: the masks are
// read back from the device and must match the lookup it left, otherwise this throws before a
// block is added.
void CCMOSMeaDeviceNet::SetChannelBlockRegionOfInterests(int32_t queuesize, int32_t threshold)
{
    const std::vector<uint32_t> columnWords = CMosMea().GetColumnBitMask();
    const std::vector<uint32_t> rowWords = CMosMea().GetRowBitMask();
    const uint32_t columns[3] = {columnWords[0], columnWords[1], columnWords[2]};
    const uint32_t rowMask[3] = {rowWords[0], rowWords[1], rowWords[2]};
    const uint32_t rows = SelectedBefore(rowMask, kChipRows);
    const uint32_t selectedColumns = SelectedBefore(columns, kChipColumns);
    // The lookup belongs to the masks SetRegionOfInterests sent: regions the
    // masks read back do not cover cannot be found in the frame.
    if (int32_t(rows) != m_lookupRows || size_t(selectedColumns) * rows != m_channelLookup.size())
        Throw(vek::Status_InvalidParameterCombination);
    // Covers the case where the masks have the right number of columns and rows but at other
    // places, which the size check above cannot see.
    for (const auto& [id, r] : m_regions)
        if (!AllSelected(columns, uint32_t(r.m_Left - 1), uint32_t(r.m_Right - 1)) ||
            !AllSelected(rowMask, uint32_t(r.m_Top - 1), uint32_t(r.m_Bottom - 1)))
            Throw(vek::Status_InvalidParameterCombination);

    const int32_t handle =
        ChannelBlock().AddBlock(queuesize, threshold, SampleSizeNet::SampleSize16Signed, SampleDstSizeNet::SampleDstSize16);
    // Stored even when negative, so that GetCMOSDataDictionary sees the failed block and returns
    // nothing.
    m_regionHandle = handle;
    if (handle < 0)
        return;
    // The queue number i is the region's place in m_regionIds; the read side uses the same index
    // to find its id again.
    for (size_t i = 0; i < m_regionIds.size(); ++i) {
        const CRegionOfInterestRect& r = m_regions.at(m_regionIds[i]);
        const uint32_t c0 = SelectedBefore(columns, uint32_t(r.m_Left - 1));
        const uint32_t r0 = SelectedBefore(rowMask, uint32_t(r.m_Top - 1));
        for (int32_t c = 0; c <= r.m_Right - r.m_Left; ++c) {
            // Only the channel of the region's top row is looked up. Its other rows are all
            // enabled and lie directly below, so their channels follow without a gap. With rows
            // 10-12 and 20-21 enabled in the first column, the second region starts at channel 3
            // and takes 2.
            const int32_t first = m_channelLookup[(c0 + uint32_t(c)) * rows + r0];
            ChannelBlock().AddChannel(handle, int32_t(i), 0, first, r.m_Bottom - r.m_Top + 1);
        }
    }
    // Comes after the loop, once all channels of the block are known.
    ChannelBlock().UpdateQueueSize(handle);
}

// Gives a group one queue for each enabled channel, starting at channel nextchannel of the frame,
// and remembers which hardware id belongs to which channel. hwid must hold exactly n entries.
void CCMOSMeaDeviceNet::SetChannelBlockChannelsGroup(DacqGroupChannelEnumNet group, int32_t nextchannel, int32_t n,
                                                     const std::vector<int32_t>& hwid, int32_t queuesize,
                                                     int32_t threshold, SampleSizeNet samplesize)
{
    if (n < 0 || size_t(n) != hwid.size() || nextchannel < 0)
        Throw(vek::Status_ParameterOutOfRange);
    // The old ids go before the new block is made, so a failed or empty layout leaves no stale
    // keys behind.
    m_groupHwids[group].clear();
    if (n == 0) {
        // A handle of -1 marks the group as known but without data; GroupData answers it with an
        // empty map.
        m_groupHandles[group] = -1;
        return;
    }
    const int32_t handle = ChannelBlock().AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleMultipleQueues, n,
                                                               queuesize, threshold, samplesize,
                                                               SampleDstSizeNet::SampleDstSize32, 0, nextchannel);
    m_groupHandles[group] = handle;
    if (handle < 0)
        return;
    auto& keys = m_groupHwids[group];
    // The key is the queue's first channel in the frame, because the dictionary reads return their
    // data under channel numbers; GroupData turns them into hardware ids.
    for (int32_t q = 0; q < n; ++q)
        keys[int32_t(ChannelBlock().FirstChannel(handle, q))] = hwid[size_t(q)];
}

// Rebuilds the whole layout: the sensor regions first, then the other groups in the order the
// device lists them. It has to run after SetRegionOfInterests and whenever the enabled channels of
// a group change, because every group's start depends on the sizes of those before it.
void CCMOSMeaDeviceNet::UpdateChannelBlock(int32_t queuesize, int32_t threshold, int32_t channels_in_block)
{
    // Starts the channel block anew, so the handles stored from the former layout are dropped with
    // it. They are reset before the new layout begins, and a throw on the way leaves no old handle
    // in use.
    ChannelBlock().Init(channels_in_block);
    m_groupHandles.clear();
    m_groupHwids.clear();
    m_regionHandle = -1;
    SetChannelBlockRegionOfInterests(queuesize, threshold);

    // The other groups follow the sensor group's 16-bit samples, each group
    // padded to 32-bit words.
    int64_t offset = m_sensorChannels / 2;
    const uint32_t groups = CMosMea().GetNumberOfSupportedGroups(0);
    for (uint32_t i = 0; i < groups; ++i) {
        const DacqGroupChannelEnumNet id = CMosMea().GetGroupID(i, 0);
        // The sensor channels are already counted in the starting offset. The context group is
        // passed over without moving the offset.
        if (uint32_t(id) == kSensorGroup || uint32_t(id) == kContextGroup)
            continue;
        const uint32_t channels = CMosMea().GetGroupNumberOfChannels(id, 0);
        // A group that reports no channels, or a negative number, takes no room in the frame.
        if (channels == 0 || int32_t(channels) < 0)
            continue;
        const std::vector<bool> enabled = CMosMea().GetEnabledChannelsInGroup(id, 0);
        const SampleSizeNet sampleSize = CMosMea().GetGroupSampleSize(id, 0);
        // The low byte of the sample size value is used as the number of bytes per sample.
        const int64_t bytes = int64_t(uint32_t(sampleSize) & 0xFF);
        // A size of 0 places no channel; one that does not divide the
        // group's byte offset has no channel number there.
        if (bytes == 0 || (offset * 4) % bytes != 0)
            Throw(vek::Status_InvalidParameterCombination);
        // Only enabled channels are in the frame, so the length of this list, not the group's full
        // channel count, moves the offset.
        const std::vector<int32_t> hwid = GetHWID(enabled);
        // Channel numbers count in units of the group's own sample size: at word 3, byte 12, a
        // group of 2-byte samples starts at channel 6 and one of 4-byte samples at channel 3.
        const int64_t next = offset * 4 / bytes;
        if (next > INT32_MAX)
            Throw(vek::Status_ParameterOutOfRange);
        SetChannelBlockChannelsGroup(id, int32_t(next), int32_t(hwid.size()), hwid, queuesize, threshold, sampleSize);
        // Rounds up to whole words: 5 channels of 2 bytes are 10 bytes, (10 + 3) / 4 = 3 words, so
        // the next group starts 3 words on.
        offset += (int64_t(hwid.size()) * bytes + 3) / 4;
    }
    // Set once at the end, when all blocks exist.
    ChannelBlock().SetCommonThreshold(threshold);
}

// Hardware ids count from 1: the flags {false, true, true} give {2, 3}.
std::vector<int32_t> CCMOSMeaDeviceNet::GetHWID(const std::vector<bool>& enabled)
{
    std::vector<int32_t> ids;
    for (size_t i = 0; i < enabled.size(); ++i)
        if (enabled[i])
            ids.push_back(int32_t(i + 1));
    return ids;
}

// Reads up to maxFrames frames for every region, keyed by region id. Without regions, without a
// block or with nothing waiting, it returns an empty map and sets frames to 0.
std::map<int32_t, std::vector<std::vector<int16_t>>> CCMOSMeaDeviceNet::GetCMOSDataDictionary(int32_t maxFrames,
                                                                                            int32_t& frames)
{
    frames = 0;
    std::map<int32_t, std::vector<std::vector<int16_t>>> out;
    if (m_regionIds.empty() || m_regionHandle < 0 || maxFrames <= 0)
        return out;
    // Queue 0, the region with the lowest id, decides how many frames are asked of all regions, so
    // that they advance together.
    frames = std::min(ChannelBlock().AvailFrames(m_regionHandle, 0), maxFrames);
    if (frames <= 0) {
        frames = 0;
        return out;
    }
    int32_t read = frames;
    for (size_t i = 0; i < m_regionIds.size(); ++i) {
        int32_t got = 0;
        out[m_regionIds[i]] = ChannelBlock().ReadAsFrameArrayI16(m_regionHandle, int32_t(i), frames, got);
        // The reported count is the smallest that any region delivered, so that many frames can be
        // used in each of them.
        read = std::min(read, got);
    }
    frames = read;
    return out;
}

// Shared body of the group reads: finds the group's handle, lets readDict fetch the data and set
// read, then changes the keys from frame channels to hardware ids.
template <typename T, typename Read>
std::map<int32_t, std::vector<T>> CCMOSMeaDeviceNet::GroupData(DacqGroupChannelEnumNet group, int32_t frames,
                                                               int32_t& read, Read readDict)
{
    read = 0;
    std::map<int32_t, std::vector<T>> out;
    // Searched with find and not with [], so that asking for a group that was never laid out adds
    // no entry.
    const auto handle = m_groupHandles.find(group);
    if (handle == m_groupHandles.end() || handle->second < 0)
        return out;
    const auto& keys = m_groupHwids[group];
    for (auto& [channel, data] : readDict(handle->second, frames, read)) {
        const auto key = keys.find(channel);
        // Data under a channel without a known id is left out; the rest is moved, not copied.
        if (key != keys.end())
            out[key->second] = std::move(data);
    }
    return out;
}

// The groups' queues hold 32-bit samples (SetChannelBlockChannelsGroup):
// the 16-bit reads take them and keep each sample's low 16 bits, which is
// the sample itself for a group of 16-bit samples.
namespace {
// Takes the map by value, so a temporary result is moved in. The cast drops the upper bits: 70000
// becomes 4464, while -5 stays -5 as a signed sample.
template <typename Narrow, typename Wide>
std::map<int32_t, std::vector<Narrow>> NarrowEach(std::map<int32_t, std::vector<Wide>> wide)
{
    std::map<int32_t, std::vector<Narrow>> out;
    for (auto& [key, samples] : wide) {
        std::vector<Narrow>& narrow = out[key];
        narrow.reserve(samples.size());
        for (Wide v : samples)
            narrow.push_back(static_cast<Narrow>(v));
    }
    return out;
}
}  // namespace

std::map<int32_t, std::vector<uint16_t>> CCMOSMeaDeviceNet::GetChannelDataUI16(DacqGroupChannelEnumNet group,
                                                                               int32_t frames, int32_t& read)
{
    // Reads through the 32-bit path and narrows afterwards, so the frames are taken from the queue
    // just as a 32-bit read would take them.
    return NarrowEach<uint16_t>(GetChannelDataUI32(group, frames, read));
}
std::map<int32_t, std::vector<int16_t>> CCMOSMeaDeviceNet::GetChannelDataI16(DacqGroupChannelEnumNet group,
                                                                             int32_t frames, int32_t& read)
{
    return NarrowEach<int16_t>(GetChannelDataI32(group, frames, read));
}
std::map<int32_t, std::vector<uint32_t>> CCMOSMeaDeviceNet::GetChannelDataUI32(DacqGroupChannelEnumNet group,
                                                                               int32_t frames, int32_t& read)
{
    // The lambda only chooses the unsigned reader; the lookup and the renaming of keys are in
    // GroupData.
    return GroupData<uint32_t>(group, frames, read, [this](int32_t h, int32_t f, int32_t& r) {
        return ChannelBlock().ReadFramesDictUI32(h, f, r);
    });
}
std::map<int32_t, std::vector<int32_t>> CCMOSMeaDeviceNet::GetChannelDataI32(DacqGroupChannelEnumNet group,
                                                                             int32_t frames, int32_t& read)
{
    return GroupData<int32_t>(group, frames, read, [this](int32_t h, int32_t f, int32_t& r) {
        return ChannelBlock().ReadFramesDictI32(h, f, r);
    });
}

}  // namespace Vek::Usb
