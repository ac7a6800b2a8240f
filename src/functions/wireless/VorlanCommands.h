// The flat commands of the wireless recording system's receiver: one vendor
// request each, sent to a device handle through the MEA property request
// (0x2E, wValue = the property, wIndex as listed) or, for the two
// firmware-type registers, through register reads; each returns the status
// and records nothing.
//
// | property | wIndex     | data                                                  |
// |----------|------------|-------------------------------------------------------|
// | 80 IN    | 0          | headstage entries, capacity x 4 bytes                 |
// | 81 OUT   | slot       | u32 entry (identifier 0xFFFF empties the slot)        |
// | 82 IN    | slot       | {u32 entry, u32 state word}                           |
// | 85 IN    | slot       | {u32 charge (percent x 256), u32 voltage (1/16 x 1.25 mV)} |
// | 87 IN    | identifier | user-defined name, the caller's length (21 in use)    |
// | 88 IN    | slot       | user-defined name of the slot's headstage             |
// | 89       | 0          | u32 multi-headstage mode (non-zero on)                |
// | 90       | slot       | u32 sampling active (written as 0 or 1)               |
// | 91 OUT   | slot       | u32 sleep time in units of 16 ms                      |
// | 92 IN    | identifier | stimulus-parameter record, count x u32 (6 in use)     |
// | 93       | output     | u32 channel; bit 31 automatic; OUT automatic: no data |
// | 94       | 0          | 5 x u32 filter coefficients; automatic: no data       |
// | 95       | 0          | u32 DAC range (AnalogOut_DAC_Range_Enum)              |
// | 120-124  | slot       | u32 motion sensors: enabled (Vorlan_Accel_Gyro_Select), desired rate, current rate (IN), accelerometer range, gyroscope range |
// | 133      | slot       | IN u32 trigger-slope word; OUT {u32 value, u32 mask}  |
//
// Values are u32 little-endian. The firmware-type registers are 0x9388
// (FPGA) and 0x9387 (PIC) plus 0x4000 x bank, read with one word in the time
// slot given by the caller's index (its two low bits; Vorlan_GetRegisterBank
// gives the bank).
//
// Failures, all before anything is sent unless said otherwise:
// - a missing output or buffer: 0xE0100300; a buffer whose bytes do not fit
//   one control transfer (65535): 0xE0100300;
// - a slot or output index above 0xFFFF does not fit wIndex: 0xA010000D (so
//   slot 65536 never reaches slot 0);
// - a firmware-type index outside 0-11: 0xA010000D;
// - a fixed-size answer that comes back short (a u32, the slot state, the
//   battery, the stimulus record, a filter that is not empty) fails with
//   0xE0100900 after the request and writes no output; an empty filter
//   answer is the automatic form;
// - the device's status otherwise (the request layer maps a stall to the
//   device's last USB error; Vorlan_GetStimulusParameters also hands back the
//   transfer's own status, so that a caller can tell a stall apart whatever
//   the last error says).
//
// Besides the requests: Vorlan_DigitalStimulatorTriggerIndex, the index of a
// headstage stimulator's trigger entry in the digital routing target 0x2E0084,
// and Vorlan_SetAudioChannels / Vorlan_GetAudioChannels, the receiver's two
// audio outputs on the MEA audio property (Mea_SetAudioChannels with wIndex 0).
//
// Contract: any thread; each function blocks for its request (under the
// device's request lock, request/VendorRequest.h); no state.
#pragma once

#include <cstdint>

#include "acquisition/mea/MeaCommands.h"
#include "core/hal/Hal.h"

namespace vek::vorlan {

inline constexpr uint16_t kAvailableHeadstages = 80;
inline constexpr uint16_t kSelectHeadstage = 81;
inline constexpr uint16_t kSelectedHeadstageState = 82;
inline constexpr uint16_t kBatteryState = 85;
inline constexpr uint16_t kUserDefinedName = 87;
inline constexpr uint16_t kUserDefinedNameFromSelectedHS = 88;
inline constexpr uint16_t kMultiHeadstageMode = 89;
inline constexpr uint16_t kHeadstageSamplingActive = 90;
inline constexpr uint16_t kHeadstageToSleep = 91;
inline constexpr uint16_t kStimulusParameters = 92;
inline constexpr uint16_t kAnalogOutChannel = 93;
inline constexpr uint16_t kAnalogOutFilter = 94;
inline constexpr uint16_t kDacRange = 95;
inline constexpr uint16_t kAccelGyroEnabled = 120;
inline constexpr uint16_t kAccelGyroDesiredRate = 121;
inline constexpr uint16_t kAccelGyroCurrentRate = 122;
inline constexpr uint16_t kAccelRange = 123;
inline constexpr uint16_t kGyroRange = 124;
inline constexpr uint16_t kDigitalStimulatorTriggerSlope = 133;

inline constexpr uint32_t kSlots = 4;
inline constexpr uint16_t kNoHeadstage = 0xFFFF;       // identifier of an empty slot
inline constexpr uint32_t kUserDefinedNameLength = 21;  // bytes of a name
inline constexpr uint32_t kStimulusParameterWords = 6;
inline constexpr uint32_t kAnalogOutFilterWords = 5;
inline constexpr uint32_t kAutomatic = 0x80000000u;  // bit 31 of the analog-out channel word
inline constexpr uint32_t kAudioChannels = 2;        // entries of the receiver's audio outputs
// The firmware-type registers of bank 0; bank 1 adds kRegisterBankStride.
inline constexpr uint32_t kPicFirmwareTypeRegister = 0x9387;
inline constexpr uint32_t kFpgaFirmwareTypeRegister = 0x9388;
inline constexpr uint32_t kRegisterBankStride = 0x4000;
inline constexpr uint32_t kFirmwareTypeIndices = 12;  // 0-3 the port's bank, 4-7 bank 0, 8-11 bank 1
// The digital routing target of the headstage stimulators' triggers
// (request 0x2E, wValue 0x84), with its entries 0-63.
inline constexpr uint32_t kDigitalStimulatorTriggerTarget = 0x2E0084;
inline constexpr uint32_t kDigitalStimulatorTriggerEntries = 64;

}  // namespace vek::vorlan

// ---- headstage slots ----
// *count = the bytes returned / 4 (entries written: *count, at most capacity).
uint32_t Vorlan_GetAvailableHeadstages(vekusb_hal_device_t* d, uint32_t capacity, uint32_t* entries,
                                       uint32_t* count);
uint32_t Vorlan_SelectHeadstage(vekusb_hal_device_t* d, uint32_t entry, uint32_t slot);
uint32_t Vorlan_GetSelectedHeadstageState(vekusb_hal_device_t* d, uint32_t slot, uint32_t* entry, uint32_t* state);
uint32_t Vorlan_GetBatteryState(vekusb_hal_device_t* d, uint32_t slot, uint32_t* charge, uint32_t* voltage);
// The bytes as they came (not terminated), at most length; *returned = their
// number.
uint32_t Vorlan_GetUserDefinedName(vekusb_hal_device_t* d, uint16_t identifier, char* buffer, uint32_t length,
                                   uint32_t* returned);
uint32_t Vorlan_GetUserDefinedNameFromSelectedHS(vekusb_hal_device_t* d, uint32_t slot, char* buffer,
                                                 uint32_t length, uint32_t* returned);
uint32_t Vorlan_GetMultiHeadstageMode(vekusb_hal_device_t* d, uint32_t* mode);
uint32_t Vorlan_SetMultiHeadstageMode(vekusb_hal_device_t* d, uint32_t mode);
uint32_t Vorlan_GetHeadstageSamplingActive(vekusb_hal_device_t* d, uint32_t slot, uint32_t* active);
uint32_t Vorlan_SetHeadstageSamplingActive(vekusb_hal_device_t* d, bool active, uint32_t slot);
uint32_t Vorlan_SetHeadstageToSleep(vekusb_hal_device_t* d, uint32_t sleep16ms, uint32_t slot);
// count words as the headstage sent them (count x 4 bytes asked for; a
// shorter answer: 0xE0100900, nothing written). transferStatus (may be null):
// the transfer's own status before the stall mapping (0 when nothing was sent).
uint32_t Vorlan_GetStimulusParameters(vekusb_hal_device_t* d, uint16_t identifier, uint32_t* words, uint32_t count,
                                      uint32_t* transferStatus = nullptr);

// ---- analog outputs ----
// *channel = the word with bit 31 cleared, *automatic = bit 31 (1 or 0).
uint32_t Vorlan_GetAnalogOutChannel(vekusb_hal_device_t* d, uint32_t output, uint32_t* channel,
                                    uint32_t* automatic);
// automatic non-zero: no data (channel unused).
uint32_t Vorlan_SetAnalogOutChannel(vekusb_hal_device_t* d, uint32_t automatic, uint32_t output, uint32_t channel);
// An empty answer: *automatic = 1 and the five coefficients 0; 20 bytes:
// *automatic = 0 and the coefficients.
uint32_t Vorlan_GetAnalogOutFilter(vekusb_hal_device_t* d, uint32_t* coefficients, uint32_t* automatic);
// automatic non-zero: no data, whatever coefficients holds (it may be null);
// automatic 0: the five coefficients.
uint32_t Vorlan_SetAnalogOutFilter(vekusb_hal_device_t* d, uint32_t automatic, const uint32_t* coefficients);
uint32_t Vorlan_GetDacRange(vekusb_hal_device_t* d, uint32_t* range);
uint32_t Vorlan_SetDacRange(vekusb_hal_device_t* d, uint32_t range);

// ---- motion sensors ----
uint32_t Vorlan_GetAccelGyroEnabled(vekusb_hal_device_t* d, uint32_t slot, uint32_t* select);
uint32_t Vorlan_SetAccelGyroEnabled(vekusb_hal_device_t* d, uint32_t select, uint32_t slot);
uint32_t Vorlan_GetAccelGyroDesiredRate(vekusb_hal_device_t* d, uint32_t slot, uint32_t* rate);
uint32_t Vorlan_SetAccelGyroDesiredRate(vekusb_hal_device_t* d, uint32_t rate, uint32_t slot);
uint32_t Vorlan_GetAccelGyroCurrentRate(vekusb_hal_device_t* d, uint32_t slot, uint32_t* rate);
uint32_t Vorlan_GetAccelRange(vekusb_hal_device_t* d, uint32_t slot, uint32_t* range);
uint32_t Vorlan_SetAccelRange(vekusb_hal_device_t* d, uint32_t range, uint32_t slot);
uint32_t Vorlan_GetGyroRange(vekusb_hal_device_t* d, uint32_t slot, uint32_t* range);
uint32_t Vorlan_SetGyroRange(vekusb_hal_device_t* d, uint32_t range, uint32_t slot);

// ---- headstage stimulator triggers ----
uint32_t Vorlan_GetDigitalStimulatorTriggerSlope(vekusb_hal_device_t* d, uint32_t slot, uint32_t* slopes);
uint32_t Vorlan_SetDigitalStimulatorTriggerSlope(vekusb_hal_device_t* d, uint32_t slot, uint32_t value,
                                                 uint32_t mask);
// *index = trigger + 4 x (event + 2 x (slot + 4 x bank)); a trigger above 3,
// an event above 1, a slot above 3 or a bank above 1 would reach another
// trigger's entry: 0xA010000D, *index unchanged. No request.
uint32_t Vorlan_DigitalStimulatorTriggerIndex(uint32_t bank, uint32_t slot, uint32_t event, uint32_t trigger,
                                              uint32_t* index);

// ---- audio outputs ----
// At most 2 entries (more: 0xA010000D, nothing sent); wIndex 0.
uint32_t Vorlan_SetAudioChannels(vekusb_hal_device_t* d, const vek::mea::AudioChannel* entries, uint32_t count);
// Asks for 2 entries; *received = the entries that came whole.
uint32_t Vorlan_GetAudioChannels(vekusb_hal_device_t* d, vek::mea::AudioChannel* entries, uint32_t* received);

// ---- firmware-type registers ----
// Index 0-3: the device's USB port index (VekUsb_GetUsbPortIndex; its
// failure is returned), 4-7: bank 0, 8-11: bank 1; another index: 0xA010000D
// without a request.
uint32_t Vorlan_GetRegisterBank(vekusb_hal_device_t* d, uint32_t index, uint32_t* bank);
uint32_t Vorlan_GetFPGAFirmwareType(vekusb_hal_device_t* d, uint32_t index, uint32_t* type);
uint32_t Vorlan_GetPicFirmwareType(vekusb_hal_device_t* d, uint32_t index, uint32_t* type);
