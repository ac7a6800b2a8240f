/*
 * Turns typed calls for the signal collector into single vendor requests. Numeric commands pass a
 * property number and an index to KYU_GetProperty or KYU_SetProperty, which look the property up
 * in kProperties, check the arguments and only then send a request whose byte count comes from the
 * table row. Bool commands reach the same pair through ReadBool and WriteBool. The headstage
 * serial number is text, so it bypasses both the table and the accessors. No state is kept between
 * calls, and a non-zero status from the request layer goes back to the caller unchanged.
 */
#include "functions/kyu/KYUCommands.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/Status.h"
#include "core/request/VendorRequest.h"

using namespace vek;
using namespace vek::kyu;

namespace {

// A headstage, index, output or dock travels as wIndex.
bool FitsIndex(uint32_t index) { return index <= 0xFFFF; }

// Reads through a local u32, because the accessor writes four bytes and a bool cannot take them.
// Any non-zero answer counts as true, so 2 reads as true just like 1.
uint32_t ReadBool(vekusb_hal_device_t* d, uint16_t property, uint32_t index, bool* out)
{
    // The null check has to be here: KYU_GetProperty is handed the address of the local and would
    // never notice a missing output.
    if (!out)
        return Status_InvalidParameter;
    uint32_t v = 0;
    const uint32_t s = KYU_GetProperty(d, property, index, &v);
    if (s == 0)
        *out = v != 0;
    return s;
}

// Sends 1 or 0 as a u32 and leaves the width to KYU_SetProperty, so the same helper serves
// four-byte and one-byte properties.
uint32_t WriteBool(vekusb_hal_device_t* d, uint16_t property, uint32_t index, bool on)
{
    return KYU_SetProperty(d, property, index, on ? 1u : 0u);
}

}  // namespace

namespace vek::kyu {

// Searches the table from the front, so if a property were listed twice the first row would win.
// The returned pointer refers to the constant table: it stays valid and must not be freed.
const PropertyRow* FindProperty(uint16_t property)
{
    const auto* row = std::find_if(std::begin(kProperties), std::end(kProperties),
                                   [&](const PropertyRow& r) { return r.property == property; });
    return row == std::end(kProperties) ? nullptr : row;
}

}  // namespace vek::kyu

// ---- the accessor pair ----

uint32_t KYU_GetProperty(vekusb_hal_device_t* d, uint16_t property, uint32_t index, uint32_t* value)
{
    const PropertyRow* row = FindProperty(property);
    // This comes before the index check, so a call with both an unknown property and an oversized
    // index reports Status_InvalidParameter. It also has to precede any use of row, which is null
    // for an unknown property.
    if (!value || !row)
        return Status_InvalidParameter;
    // Must run before the cast to 16 bits below, which would otherwise turn index 65536 into 0 and
    // address a different target.
    if (!FitsIndex(index))
        return Status_ParameterOutOfRange;
    // Four bytes is the widest value the table holds. A row with a larger size would overrun this
    // buffer here and the one in KYU_SetProperty, so both must grow with it.
    uint8_t b[4] = {};
    uint32_t transferred = 0;
    const uint32_t s =
        VekUsb_VendorRequestIn(d, kPropertyRequest, property, static_cast<uint16_t>(index), b, row->size, &transferred);
    if (s != 0)
        return s;
    // A successful request can still carry too few bytes: 3 received for a 4-byte property ends
    // here, before *value is touched.
    if (transferred < row->size)
        return Status_ErrorShortTransfer;
    // Starting from zero matters for one-byte properties: the copy fills only the lowest byte, so
    // an answer of 0x01 becomes 1 with the upper three bytes clear.
    uint32_t v = 0;
    std::memcpy(&v, b, row->size);  // little-endian; a one-byte value is its low byte
    *value = v;
    return 0;
}

// Writes without reading back, so success means only that the request layer returned 0. The value
// itself is not range-checked.
uint32_t KYU_SetProperty(vekusb_hal_device_t* d, uint16_t property, uint32_t index, uint32_t value)
{
    const PropertyRow* row = FindProperty(property);
    // Unknown and read-only properties give the same status, so a caller cannot tell the two apart
    // from the result.
    if (!row || !row->writable)
        return Status_InvalidParameter;
    if (!FitsIndex(index))
        return Status_ParameterOutOfRange;
    uint8_t b[4];
    // All four bytes are copied but only row->size of them are sent. For a one-byte property the
    // value 0x101 therefore goes out as 0x01.
    std::memcpy(b, &value, 4);
    return VekUsb_VendorRequestOut(d, kPropertyRequest, property, static_cast<uint16_t>(index), b, row->size);
}

// ---- headstages ----

uint32_t KYU_GetAvailableHeadstages(vekusb_hal_device_t* d, uint32_t* mask)
{
    // The answer is a bit mask, not a count: 0x5 means headstages 0 and 2 are available.
    return KYU_GetProperty(d, kAvailableHeadstages, 0, mask);
}
uint32_t KYU_GetMaxNumberOfHeadstages(vekusb_hal_device_t* d, uint32_t* count)
{
    return KYU_GetProperty(d, kMaxNumberOfHeadstages, 0, count);
}
uint32_t KYU_GetHeadstageID(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* id)
{
    return KYU_GetProperty(d, kHeadstageId, headstage, id);
}
uint32_t KYU_GetMaxStimulusChannelsPerHeadstage(vekusb_hal_device_t* d, uint32_t* count)
{
    return KYU_GetProperty(d, kMaxStimulusChannels, 0, count);
}
uint32_t KYU_IsInDacqLegacyMode(vekusb_hal_device_t* d, bool* on) { return ReadBool(d, kDacqLegacyMode, 0, on); }
uint32_t KYU_SetDacqLegacyMode(vekusb_hal_device_t* d, bool on) { return WriteBool(d, kDacqLegacyMode, 0, on); }
uint32_t KYU_IsHSPowered(vekusb_hal_device_t* d, uint32_t headstage, bool* on)
{
    return ReadBool(d, kHeadstagePower, headstage, on);
}
// Sends the write without consulting KYU_HasHSPowerSwitch or KYU_IsHeadstageAvailable; a caller
// who depends on either has to ask first.
uint32_t KYU_PowerHS(vekusb_hal_device_t* d, uint32_t headstage, bool on)
{
    return WriteBool(d, kHeadstagePower, headstage, on);
}
uint32_t KYU_HasHSPowerSwitch(vekusb_hal_device_t* d, bool* has) { return ReadBool(d, kHeadstagePowerSwitch, 0, has); }
uint32_t KYU_IsHeadstageAvailable(vekusb_hal_device_t* d, uint32_t headstage, bool* available)
{
    return ReadBool(d, kHeadstageAvailable, headstage, available);
}

// Issues its own request because the property has no row in kProperties: KYU_GetProperty would
// reject it, and its u32 output could not hold nine bytes.
uint32_t KYU_GetHeadstageSerialNumber(vekusb_hal_device_t* d, uint32_t headstage, char* text, uint32_t size)
{
    // The extra byte is for the terminator: a full nine-character answer carries no zero byte of
    // its own, so the buffer needs ten.
    if (!text || size < kSerialNumberBytes + 1)
        return Status_InvalidParameter;
    if (!FitsIndex(headstage))
        return Status_ParameterOutOfRange;
    uint8_t b[kSerialNumberBytes] = {};
    uint32_t transferred = 0;
    const uint32_t s = VekUsb_VendorRequestIn(d, kPropertyRequest, kHeadstageSerialNumber,
                                              static_cast<uint16_t>(headstage), b, kSerialNumberBytes, &transferred);
    if (s != 0)
        return s;
    // Caps the reported count at the buffer size so that the search below stays inside b.
    const uint32_t received = std::min(transferred, kSerialNumberBytes);
    // Stops at the first zero byte, or at the end of what was received. With 9 bytes of which the
    // sixth is zero the length is 5; with 4 bytes and no zero it is 4; with none received the text
    // is empty.
    const auto* end = std::find(b, b + received, uint8_t{0});
    const auto length = static_cast<size_t>(end - b);
    std::memcpy(text, b, length);
    text[length] = '\0';
    return 0;
}

uint32_t KYU_GetHeadstageNumberOfAnalogChannels(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* channels)
{
    return KYU_GetProperty(d, kAnalogChannels, headstage, channels);
}
// Writes the same property that the getter above reads. According to the property table the change
// is permanent, so this is not a setting to toggle casually.
uint32_t KYU_SetHeadstageNumberOfAnalogChannelsPermanent(vekusb_hal_device_t* d, uint32_t headstage,
                                                         uint32_t channels)
{
    return KYU_SetProperty(d, kAnalogChannels, headstage, channels);
}
uint32_t KYU_GetHeadstageNumberOfStimulationChannels(vekusb_hal_device_t* d, uint32_t headstage,
                                                     uint32_t* channels)
{
    return KYU_GetProperty(d, kStimulationChannels, headstage, channels);
}
// Permille means thousandths, so a value of 10500 stands for a gain of 10.5.
uint32_t KYU_GetHeadstageGainInPermille(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* gain)
{
    return KYU_GetProperty(d, kGainPermille, headstage, gain);
}
uint32_t KYU_GetHeadstageAdcRangeInMicroVolt(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* range)
{
    return KYU_GetProperty(d, kAdcRangeMicroVolt, headstage, range);
}
uint32_t KYU_GetHeadstageAdcBits(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* bits)
{
    return KYU_GetProperty(d, kAdcBits, headstage, bits);
}
// Range and resolution use different units, so scale before combining them: a range of 2000 mV is
// 2000000 uV, which at a resolution of 500 uV makes 4000 steps. The current pair, uA and nA, needs
// the same factor of 1000.
uint32_t KYU_GetHeadstageDacVoltageRangeInMilliVolt(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* range)
{
    return KYU_GetProperty(d, kDacVoltageRangeMilliVolt, headstage, range);
}
uint32_t KYU_GetHeadstageDacVoltageResolutionInMicroVolt(vekusb_hal_device_t* d, uint32_t headstage,
                                                         uint32_t* resolution)
{
    return KYU_GetProperty(d, kDacVoltageResolutionMicroVolt, headstage, resolution);
}
uint32_t KYU_GetHeadstageDacCurrentRangeInMicroAmpere(vekusb_hal_device_t* d, uint32_t headstage,
                                                      uint32_t* range)
{
    return KYU_GetProperty(d, kDacCurrentRangeMicroAmpere, headstage, range);
}
uint32_t KYU_GetHeadstageDacCurrentResolutionInNanoAmpere(vekusb_hal_device_t* d, uint32_t headstage,
                                                          uint32_t* resolution)
{
    return KYU_GetProperty(d, kDacCurrentResolutionNanoAmpere, headstage, resolution);
}
uint32_t KYU_GetHeadstageDacBits(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* bits)
{
    return KYU_GetProperty(d, kDacBits, headstage, bits);
}
uint32_t KYU_GetHeadstageSamplerate(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* samplerate)
{
    return KYU_GetProperty(d, kSamplerate, headstage, samplerate);
}
uint32_t KYU_SetHeadstageSampleratePermanent(vekusb_hal_device_t* d, uint32_t headstage, uint32_t samplerate)
{
    return KYU_SetProperty(d, kSamplerate, headstage, samplerate);
}
uint32_t KYU_GetHeadstageLinkSpeed(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* speed)
{
    return KYU_GetProperty(d, kLinkSpeed, headstage, speed);
}
uint32_t KYU_SetHeadstageLinkSpeedPermanent(vekusb_hal_device_t* d, uint32_t headstage, uint32_t speed)
{
    return KYU_SetProperty(d, kLinkSpeed, headstage, speed);
}
uint32_t KYU_GetHeadstageFrameCyclesToCompare(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* cycles)
{
    return KYU_GetProperty(d, kFrameCyclesToCompare, headstage, cycles);
}
uint32_t KYU_SetHeadstageFrameCyclesToComparePermanent(vekusb_hal_device_t* d, uint32_t headstage,
                                                       uint32_t cycles)
{
    return KYU_SetProperty(d, kFrameCyclesToCompare, headstage, cycles);
}
// The one property in the table with a size of 1, so a single byte travels in either direction.
uint32_t KYU_GetHeadstagePowerStateAtStart(vekusb_hal_device_t* d, uint32_t headstage, bool* on)
{
    return ReadBool(d, kPowerStateAtStart, headstage, on);
}
uint32_t KYU_SetHeadstagePowerStateAtStart(vekusb_hal_device_t* d, uint32_t headstage, bool on)
{
    return WriteBool(d, kPowerStateAtStart, headstage, on);
}

// ---- reference electrodes ----

uint32_t KYU_GetReferenceElectrodeSwitchState(vekusb_hal_device_t* d, uint32_t index, uint32_t* position)
{
    return KYU_GetProperty(d, kReferenceSwitch, index, position);
}
uint32_t KYU_SetReferenceElectrodeSwitchState(vekusb_hal_device_t* d, uint32_t index, uint32_t position)
{
    return KYU_SetProperty(d, kReferenceSwitch, index, position);
}
uint32_t KYU_GetReferenceElectrodeMode(vekusb_hal_device_t* d, uint32_t index, uint32_t* mode)
{
    return KYU_GetProperty(d, kReferenceMode, index, mode);
}
uint32_t KYU_SetReferenceElectrodeMode(vekusb_hal_device_t* d, uint32_t index, uint32_t mode)
{
    return KYU_SetProperty(d, kReferenceMode, index, mode);
}

// ---- analog output ----

uint32_t KYU_IsAnalogOutEnabled(vekusb_hal_device_t* d, bool* on) { return ReadBool(d, kAnalogOutEnabled, 0, on); }
uint32_t KYU_EnableAnalogOut(vekusb_hal_device_t* d, bool on) { return WriteBool(d, kAnalogOutEnabled, 0, on); }
uint32_t KYU_GetAnalogOutDACRange(vekusb_hal_device_t* d, uint32_t* range)
{
    return KYU_GetProperty(d, kAnalogOutDacRange, 0, range);
}
uint32_t KYU_SetAnalogOutDACRange(vekusb_hal_device_t* d, uint32_t range)
{
    return KYU_SetProperty(d, kAnalogOutDacRange, 0, range);
}
uint32_t KYU_GetAnalogOutADCRange(vekusb_hal_device_t* d, uint32_t* range)
{
    return KYU_GetProperty(d, kAnalogOutAdcRange, 0, range);
}
uint32_t KYU_SetAnalogOutADCRange(vekusb_hal_device_t* d, uint32_t range)
{
    return KYU_SetProperty(d, kAnalogOutAdcRange, 0, range);
}
uint32_t KYU_IsAutomaticAnalogOut(vekusb_hal_device_t* d, bool* on) { return ReadBool(d, kAutomaticAnalogOut, 0, on); }
uint32_t KYU_AutomaticAnalogOut(vekusb_hal_device_t* d, bool on) { return WriteBool(d, kAutomaticAnalogOut, 0, on); }
// Here the index selects the output, while the other analog output commands address the unit as a
// whole with index 0.
uint32_t KYU_GetAnalogOutChannels(vekusb_hal_device_t* d, uint32_t output, uint32_t* channels)
{
    return KYU_GetProperty(d, kAnalogOutChannels, output, channels);
}
uint32_t KYU_SetAnalogOutChannels(vekusb_hal_device_t* d, uint32_t output, uint32_t channels)
{
    return KYU_SetProperty(d, kAnalogOutChannels, output, channels);
}
uint32_t KYU_HasAnalogOut(vekusb_hal_device_t* d, bool* has) { return ReadBool(d, kHasAnalogOut, 0, has); }
uint32_t KYU_HasGalvanicIsolation(vekusb_hal_device_t* d, bool* has) { return ReadBool(d, kGalvanicIsolation, 0, has); }

// ---- docking plates ----

uint32_t KYU_GetSlotwiseMultiwellPlatePowerstate(vekusb_hal_device_t* d, uint32_t dock, uint32_t plate, bool* on)
{
    // PlateAddress packs both numbers into one index: dock 2 with plate 3 gives 0x0302. Its result
    // is at most 0x0F0F, so the index check never rejects a plate command; dock 17 addresses the
    // same plate as dock 1.
    return ReadBool(d, kPlatePowerstate, PlateAddress(dock, plate), on);
}
uint32_t KYU_SetSlotwiseMultiwellPlatePowerstate(vekusb_hal_device_t* d, uint32_t dock, uint32_t plate, bool on)
{
    return WriteBool(d, kPlatePowerstate, PlateAddress(dock, plate), on);
}
// Takes the plain dock number as index, not a packed plate address, so here dock is not masked to
// four bits and a value above 0xFFFF is refused.
uint32_t KYU_GetAvailableSlotwiseMultiwellPlates(vekusb_hal_device_t* d, uint32_t dock, uint32_t* plates)
{
    return KYU_GetProperty(d, kAvailablePlates, dock, plates);
}
// The multiplexer value is signed while the accessor delivers a u32, hence the local and the null
// check of its own.
uint32_t KYU_GetSlotwiseMultiwellPlateWellMux(vekusb_hal_device_t* d, uint32_t dock, uint32_t plate, int32_t* mux)
{
    if (!mux)
        return Status_InvalidParameter;
    uint32_t v = 0;
    const uint32_t s = KYU_GetProperty(d, kPlateWellMux, PlateAddress(dock, plate), &v);
    // Keeps the bit pattern: a raw 0xFFFFFFFF arrives as -1. On failure *mux is left alone.
    if (s == 0)
        *mux = static_cast<int32_t>(v);
    return s;
}
uint32_t KYU_SetSlotwiseMultiwellPlateWellMux(vekusb_hal_device_t* d, uint32_t dock, uint32_t plate, int32_t mux)
{
    // The reverse conversion: -1 is sent as 0xFFFFFFFF, which the getter turns back into -1.
    return KYU_SetProperty(d, kPlateWellMux, PlateAddress(dock, plate), static_cast<uint32_t>(mux));
}
