// The flat commands of the signal collector unit (KYU): every setting is one
// property request 0x2E with wValue = the property number, sent straight
// through the request layer (VekUsb_VendorRequestIn / Out); the status is
// returned, nothing is recorded.
//
// | property | wIndex        | value                                   |
// |----------|---------------|-----------------------------------------|
// | 144      | 0             | available headstages, bit n = headstage n (read) |
// | 146      | 0             | most headstages the unit takes (read)   |
// | 147      | headstage     | headstage model id (read)               |
// | 148      | 0             | most stimulation channels per headstage (read) |
// | 149      | 0             | acquisition legacy mode (bool)          |
// | 150      | headstage     | headstage power (bool)                  |
// | 151      | 0             | has a headstage power switch (read, bool) |
// | 152      | headstage     | headstage available (read, bool)        |
// | 153      | headstage     | serial number, 9 bytes of text (read)   |
// | 154      | headstage     | analog channels (write: permanent)      |
// | 155      | headstage     | stimulation channels (read)             |
// | 156      | index         | reference electrode switch position     |
// | 157      | index         | reference electrode mode                |
// | 160-167  | headstage     | gain (permille), ADC range (uV), ADC bits, DAC voltage range (mV) and resolution (uV), DAC current range (uA) and resolution (nA), DAC bits (read) |
// | 168-170  | headstage     | sample rate, link speed, frame cycles to compare (write: permanent) |
// | 175      | headstage     | power state at start, one byte (bool)   |
// | 176      | 0             | analog output enabled (bool)            |
// | 177      | 0             | analog output DAC range (AnalogOut_DAC_Range_Enum) |
// | 178      | 0             | analog output ADC range                 |
// | 179      | 0             | automatic analog output (bool)          |
// | 180      | output        | channels of an analog output            |
// | 181      | 0             | has an analog output (read, bool)       |
// | 192      | 0             | has galvanic isolation (read, bool)     |
// | 232      | plate address | docking plate power state (bool)        |
// | 233      | dock          | docking plates available at a dock (read) |
// | 234      | plate address | docking plate well multiplexer (i32)    |
//
// Values are u32 little-endian (175: one byte); booleans are written as 0 or
// 1 and read as true when non-zero. A docking plate's address is
// ((plate & 15) << 8) + (dock & 15).
//
// Failures: a headstage, index, output or dock above 0xFFFF does not fit
// wIndex: 0xA010000D without a request (so headstage 65537 never reads
// headstage 1). A read answered shorter than its value fails with 0xE0100900
// and leaves the output as it was (so do failures); a missing output gives
// 0xE0100300 without a request. The serial number is the text of the bytes
// received (at most 9), up to the first zero byte: a short answer gives a
// shorter text, never bytes the device did not send.
//
// Contract: any thread; each function blocks for its one request (under the
// device's request lock, request/VendorRequest.h).
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

namespace vek::kyu {

inline constexpr uint8_t kPropertyRequest = 0x2E;

inline constexpr uint16_t kAvailableHeadstages = 144;
inline constexpr uint16_t kMaxNumberOfHeadstages = 146;
inline constexpr uint16_t kHeadstageId = 147;
inline constexpr uint16_t kMaxStimulusChannels = 148;
inline constexpr uint16_t kDacqLegacyMode = 149;
inline constexpr uint16_t kHeadstagePower = 150;
inline constexpr uint16_t kHeadstagePowerSwitch = 151;
inline constexpr uint16_t kHeadstageAvailable = 152;
inline constexpr uint16_t kHeadstageSerialNumber = 153;
inline constexpr uint16_t kAnalogChannels = 154;
inline constexpr uint16_t kStimulationChannels = 155;
inline constexpr uint16_t kReferenceSwitch = 156;
inline constexpr uint16_t kReferenceMode = 157;
inline constexpr uint16_t kGainPermille = 160;
inline constexpr uint16_t kAdcRangeMicroVolt = 161;
inline constexpr uint16_t kAdcBits = 162;
inline constexpr uint16_t kDacVoltageRangeMilliVolt = 163;
inline constexpr uint16_t kDacVoltageResolutionMicroVolt = 164;
inline constexpr uint16_t kDacCurrentRangeMicroAmpere = 165;
inline constexpr uint16_t kDacCurrentResolutionNanoAmpere = 166;
inline constexpr uint16_t kDacBits = 167;
inline constexpr uint16_t kSamplerate = 168;
inline constexpr uint16_t kLinkSpeed = 169;
inline constexpr uint16_t kFrameCyclesToCompare = 170;
inline constexpr uint16_t kPowerStateAtStart = 175;
inline constexpr uint16_t kAnalogOutEnabled = 176;
inline constexpr uint16_t kAnalogOutDacRange = 177;
inline constexpr uint16_t kAnalogOutAdcRange = 178;
inline constexpr uint16_t kAutomaticAnalogOut = 179;
inline constexpr uint16_t kAnalogOutChannels = 180;
inline constexpr uint16_t kHasAnalogOut = 181;
inline constexpr uint16_t kGalvanicIsolation = 192;
inline constexpr uint16_t kPlatePowerstate = 232;
inline constexpr uint16_t kAvailablePlates = 233;
inline constexpr uint16_t kPlateWellMux = 234;

// Bytes of the serial number text the device answers (no terminator).
inline constexpr uint32_t kSerialNumberBytes = 9;

// How a property of the table may be used and how many bytes its value
// takes on the wire.
struct PropertyRow {
    uint16_t property;
    uint8_t size;  // 4, or 1 for the power state at start
    bool writable;
};

// The property table (the serial number, read as text, is not among them).
inline constexpr PropertyRow kProperties[] = {
    {kAvailableHeadstages, 4, false},
    {kMaxNumberOfHeadstages, 4, false},
    {kHeadstageId, 4, false},
    {kMaxStimulusChannels, 4, false},
    {kDacqLegacyMode, 4, true},
    {kHeadstagePower, 4, true},
    {kHeadstagePowerSwitch, 4, false},
    {kHeadstageAvailable, 4, false},
    {kAnalogChannels, 4, true},
    {kStimulationChannels, 4, false},
    {kReferenceSwitch, 4, true},
    {kReferenceMode, 4, true},
    {kGainPermille, 4, false},
    {kAdcRangeMicroVolt, 4, false},
    {kAdcBits, 4, false},
    {kDacVoltageRangeMilliVolt, 4, false},
    {kDacVoltageResolutionMicroVolt, 4, false},
    {kDacCurrentRangeMicroAmpere, 4, false},
    {kDacCurrentResolutionNanoAmpere, 4, false},
    {kDacBits, 4, false},
    {kSamplerate, 4, true},
    {kLinkSpeed, 4, true},
    {kFrameCyclesToCompare, 4, true},
    {kPowerStateAtStart, 1, true},
    {kAnalogOutEnabled, 4, true},
    {kAnalogOutDacRange, 4, true},
    {kAnalogOutAdcRange, 4, true},
    {kAutomaticAnalogOut, 4, true},
    {kAnalogOutChannels, 4, true},
    {kHasAnalogOut, 4, false},
    {kGalvanicIsolation, 4, false},
    {kPlatePowerstate, 4, true},
    {kAvailablePlates, 4, false},
    {kPlateWellMux, 4, true},
};

// The row of a property (null: not a property of the table).
const PropertyRow* FindProperty(uint16_t property);

// The wIndex of docking plate `plate` of dock `dock`: only the low four bits
// of each count.
constexpr uint16_t PlateAddress(uint32_t dock, uint32_t plate)
{
    return static_cast<uint16_t>(((plate & 15u) << 8) + (dock & 15u));
}

}  // namespace vek::kyu

// ---- the accessor pair of the property table ----
// Reads a property of the table at wIndex `index` (its size: 4 bytes, or 1).
// A property that is not in the table: 0xE0100300 without a request.
uint32_t KYU_GetProperty(vekusb_hal_device_t* d, uint16_t property, uint32_t index, uint32_t* value);
// Writes one (4 bytes, or the low byte for a one-byte property). A property
// that is not writable: 0xE0100300 without a request.
uint32_t KYU_SetProperty(vekusb_hal_device_t* d, uint16_t property, uint32_t index, uint32_t value);

// ---- headstages ----
uint32_t KYU_GetAvailableHeadstages(vekusb_hal_device_t* d, uint32_t* mask);
uint32_t KYU_GetMaxNumberOfHeadstages(vekusb_hal_device_t* d, uint32_t* count);
uint32_t KYU_GetHeadstageID(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* id);
uint32_t KYU_GetMaxStimulusChannelsPerHeadstage(vekusb_hal_device_t* d, uint32_t* count);
uint32_t KYU_IsInDacqLegacyMode(vekusb_hal_device_t* d, bool* on);
uint32_t KYU_SetDacqLegacyMode(vekusb_hal_device_t* d, bool on);
uint32_t KYU_IsHSPowered(vekusb_hal_device_t* d, uint32_t headstage, bool* on);
uint32_t KYU_PowerHS(vekusb_hal_device_t* d, uint32_t headstage, bool on);
uint32_t KYU_HasHSPowerSwitch(vekusb_hal_device_t* d, bool* has);
uint32_t KYU_IsHeadstageAvailable(vekusb_hal_device_t* d, uint32_t headstage, bool* available);
// The text before the first zero byte of the bytes received (at most 9),
// NUL-terminated in `text`; size must be at least 10 (else 0xE0100300 unsent).
// A failure leaves `text` as it was.
uint32_t KYU_GetHeadstageSerialNumber(vekusb_hal_device_t* d, uint32_t headstage, char* text, uint32_t size);
uint32_t KYU_GetHeadstageNumberOfAnalogChannels(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* channels);
uint32_t KYU_SetHeadstageNumberOfAnalogChannelsPermanent(vekusb_hal_device_t* d, uint32_t headstage,
                                                         uint32_t channels);
uint32_t KYU_GetHeadstageNumberOfStimulationChannels(vekusb_hal_device_t* d, uint32_t headstage,
                                                     uint32_t* channels);
uint32_t KYU_GetHeadstageGainInPermille(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* gain);
uint32_t KYU_GetHeadstageAdcRangeInMicroVolt(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* range);
uint32_t KYU_GetHeadstageAdcBits(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* bits);
uint32_t KYU_GetHeadstageDacVoltageRangeInMilliVolt(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* range);
uint32_t KYU_GetHeadstageDacVoltageResolutionInMicroVolt(vekusb_hal_device_t* d, uint32_t headstage,
                                                         uint32_t* resolution);
uint32_t KYU_GetHeadstageDacCurrentRangeInMicroAmpere(vekusb_hal_device_t* d, uint32_t headstage,
                                                      uint32_t* range);
uint32_t KYU_GetHeadstageDacCurrentResolutionInNanoAmpere(vekusb_hal_device_t* d, uint32_t headstage,
                                                          uint32_t* resolution);
uint32_t KYU_GetHeadstageDacBits(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* bits);
uint32_t KYU_GetHeadstageSamplerate(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* samplerate);
uint32_t KYU_SetHeadstageSampleratePermanent(vekusb_hal_device_t* d, uint32_t headstage, uint32_t samplerate);
uint32_t KYU_GetHeadstageLinkSpeed(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* speed);
uint32_t KYU_SetHeadstageLinkSpeedPermanent(vekusb_hal_device_t* d, uint32_t headstage, uint32_t speed);
uint32_t KYU_GetHeadstageFrameCyclesToCompare(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* cycles);
uint32_t KYU_SetHeadstageFrameCyclesToComparePermanent(vekusb_hal_device_t* d, uint32_t headstage,
                                                       uint32_t cycles);
uint32_t KYU_GetHeadstagePowerStateAtStart(vekusb_hal_device_t* d, uint32_t headstage, bool* on);
uint32_t KYU_SetHeadstagePowerStateAtStart(vekusb_hal_device_t* d, uint32_t headstage, bool on);

// ---- reference electrodes ----
uint32_t KYU_GetReferenceElectrodeSwitchState(vekusb_hal_device_t* d, uint32_t index, uint32_t* position);
uint32_t KYU_SetReferenceElectrodeSwitchState(vekusb_hal_device_t* d, uint32_t index, uint32_t position);
uint32_t KYU_GetReferenceElectrodeMode(vekusb_hal_device_t* d, uint32_t index, uint32_t* mode);
uint32_t KYU_SetReferenceElectrodeMode(vekusb_hal_device_t* d, uint32_t index, uint32_t mode);

// ---- analog output ----
uint32_t KYU_IsAnalogOutEnabled(vekusb_hal_device_t* d, bool* on);
uint32_t KYU_EnableAnalogOut(vekusb_hal_device_t* d, bool on);
uint32_t KYU_GetAnalogOutDACRange(vekusb_hal_device_t* d, uint32_t* range);
uint32_t KYU_SetAnalogOutDACRange(vekusb_hal_device_t* d, uint32_t range);
uint32_t KYU_GetAnalogOutADCRange(vekusb_hal_device_t* d, uint32_t* range);
uint32_t KYU_SetAnalogOutADCRange(vekusb_hal_device_t* d, uint32_t range);
uint32_t KYU_IsAutomaticAnalogOut(vekusb_hal_device_t* d, bool* on);
uint32_t KYU_AutomaticAnalogOut(vekusb_hal_device_t* d, bool on);
uint32_t KYU_GetAnalogOutChannels(vekusb_hal_device_t* d, uint32_t output, uint32_t* channels);
uint32_t KYU_SetAnalogOutChannels(vekusb_hal_device_t* d, uint32_t output, uint32_t channels);
uint32_t KYU_HasAnalogOut(vekusb_hal_device_t* d, bool* has);
uint32_t KYU_HasGalvanicIsolation(vekusb_hal_device_t* d, bool* has);

// ---- docking plates ----
uint32_t KYU_GetSlotwiseMultiwellPlatePowerstate(vekusb_hal_device_t* d, uint32_t dock, uint32_t plate, bool* on);
uint32_t KYU_SetSlotwiseMultiwellPlatePowerstate(vekusb_hal_device_t* d, uint32_t dock, uint32_t plate, bool on);
uint32_t KYU_GetAvailableSlotwiseMultiwellPlates(vekusb_hal_device_t* d, uint32_t dock, uint32_t* plates);
uint32_t KYU_GetSlotwiseMultiwellPlateWellMux(vekusb_hal_device_t* d, uint32_t dock, uint32_t plate, int32_t* mux);
uint32_t KYU_SetSlotwiseMultiwellPlateWellMux(vekusb_hal_device_t* d, uint32_t dock, uint32_t plate, int32_t mux);
