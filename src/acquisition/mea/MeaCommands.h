// The flat commands of the MEA amplifier family: one vendor control request
// each (or none, for values derived from other answers), sent through the
// request layer (request/VendorRequest.h), which takes the device's request
// lock. They hold no state.
//
// Conventions:
// - Values travel little-endian; "u32" answers are 4 bytes (a short answer
//   leaves the missing bytes 0).
// - The answer 0xDEADBEEF means the device does not know the query, and the
//   status 0xE0100004 (a stall) that the firmware lacks the request; where a
//   default is listed the function answers it and reports success
//   (0xA0220000 is treated the same where listed).
// - vd is the virtual device (acquisition unit), sent in wIndex, or in the
//   high byte of wValue for the group requests (0x2D). Group ids above 255
//   are refused with 0xA010000D without a request.
// - Missing output pointers give 0xE0100300 without a request.
//
// Contract: any thread; each function blocks for its request (at most the
// request lock's 5 s plus the transfer). Statuses: 0, the request layer's
// statuses, or the defaults and refusals listed at each function.
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"


namespace vek::mea {

inline constexpr uint32_t kUnknownAnswer = 0xDEADBEEF;
inline constexpr uint32_t kStatusNoAnswer = 0xA0220000;
inline constexpr int32_t kDefaultMicroVoltRange = 4096000;

// Filter descriptor fields as the device packs them (filters/FilterProperty.h
// holds the full class; this is its plain form).
struct FilterInfo {
    uint32_t cornerFrequencymHz = 0;
    uint32_t info = 0;
    uint32_t order = 0;
    uint32_t filterBand = 0;
    uint32_t filterFamily = 0;
    uint32_t filterType = 0;
    uint32_t filterActive = 0;
};

// One audio output entry as it travels: {(acquisition group << 8) +
// channel, amplification}.
struct AudioChannel {
    uint32_t groupAndChannel = 0;
    uint32_t amplification = 0;
};

}  // namespace vek::mea

using MeaDevice = vekusb_hal_device_t;

// ---- request 0x4E, device queries ----
uint32_t Mea_GetNumberOfHWADCChannels(MeaDevice* d, uint32_t* n);
uint32_t Mea_GetNumberOfHWDigitalChannels(MeaDevice* d, uint32_t* n);
// transferStatus (may be null): the transfer's own status before the stall
// mapping, for the callers that fall back to the separate counts on a stall.
uint32_t Mea_GetNumberOfHWChannels(MeaDevice* d, uint32_t* n, uint32_t* transferStatus = nullptr);
// bit 31 clear: value x 1000; set: value & 0x7FFFFFFF; 0xDEADBEEF: 0 and 0xE0100004.
uint32_t Mea_GetGain(MeaDevice* d, uint32_t* milliGain);
uint32_t Mea_GetAdcOffset(MeaDevice* d, uint32_t channel, uint32_t* value);
uint32_t Mea_GetDacOffset(MeaDevice* d, uint32_t channel, uint32_t* value);
uint32_t Mea_GetEnumerationSpeed(MeaDevice* d, uint32_t* value);
uint32_t Mea_GetVoltageRangeIndex(MeaDevice* d, uint32_t vd, uint32_t* index);
uint32_t Mea_GetDataMode(MeaDevice* d, uint32_t vd, uint32_t* mode);
uint32_t Mea_GetAdcDataFormat(MeaDevice* d, uint32_t vd, uint32_t* bits);
uint32_t Mea_GetAnalogGain(MeaDevice* d, uint32_t* milliGain);
uint32_t Mea_GetMaxSamplingFrequency(MeaDevice* d, uint32_t vd, uint32_t* hz);
uint32_t Mea_GetDefaultSamplingFrequency(MeaDevice* d, uint32_t* hz);
uint32_t Mea_GetMinSamplingFrequencyStepsize(MeaDevice* d, uint32_t* hz);
uint32_t Mea_GetNumberOfAnalogChannels(MeaDevice* d, uint32_t vd, uint32_t* n);
uint32_t Mea_GetNumberOfDigitalChannels(MeaDevice* d, uint32_t vd, uint32_t* n);
uint32_t Mea_GetNumberOfChecksumChannels(MeaDevice* d, uint32_t vd, uint32_t* n);
uint32_t Mea_GetNumberOfTimestampChannels(MeaDevice* d, uint32_t vd, uint32_t* n);
uint32_t Mea_GetNumberOfChannelsInBlock(MeaDevice* d, uint32_t vd, uint32_t* n);
uint32_t Mea_GetNumberOfAudioChannels(MeaDevice* d, uint32_t* n);
uint32_t Mea_GetVoltageRangeInMicroVoltForIndex(MeaDevice* d, uint32_t index, int32_t* uV);
uint32_t Mea_GetSamplerateForIndex(MeaDevice* d, uint32_t index, int32_t* hz);
uint32_t Mea_GetRFConnectionStatus(MeaDevice* d, uint32_t* value);
// word 1..6 (0xF001 .. 0xF006); another word: 0xA010000D.
uint32_t Mea_GetHardwareInfoWord(MeaDevice* d, uint32_t word, uint32_t* value);

// ---- acquisition commands ----
uint32_t Mea_SetSamplerate(MeaDevice* d, uint32_t hz, uint32_t oversample, uint32_t vd);
uint32_t Mea_GetSamplerate(MeaDevice* d, uint32_t vd, int32_t* hz);
uint32_t Mea_SetTriggerPeriod(MeaDevice* d, uint32_t samples, uint32_t vd);
uint32_t Mea_SetTriggerMaskValue(MeaDevice* d, uint32_t mask, uint32_t value, uint32_t vd);
uint32_t Mea_SendString(MeaDevice* d, const char* text, uint32_t length);
uint32_t Mea_SetPoti(MeaDevice* d, uint32_t channel, uint32_t value, bool writeNvram);
uint32_t Mea_GetPoti(MeaDevice* d, uint32_t channel, uint32_t* value);
// target: request in bits 16-23, wValue in bits 0-15 (DigitalTargetEnum).
uint32_t Mea_SetDigitalSource(MeaDevice* d, uint32_t target, uint32_t channel, uint32_t source);
uint32_t Mea_GetDigitalSource(MeaDevice* d, uint32_t target, uint32_t channel, uint32_t* source);

// ---- request 0x2D, channel groups ----
uint32_t Mea_GetNumberOfSupportedGroups(MeaDevice* d, uint32_t vd, uint32_t* n);
uint32_t Mea_GetGroupID(MeaDevice* d, uint32_t index, uint32_t vd, uint32_t* id);
uint32_t Mea_GetGroupNumberOfChannels(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* n);
uint32_t Mea_GetGroupType(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* type);
uint32_t Mea_EnableChannelsInGroup(MeaDevice* d, uint32_t group, const uint32_t* masks, uint32_t words, uint32_t vd);
uint32_t Mea_GetEnabledChannelsInGroup(MeaDevice* d, uint32_t group, uint32_t* masks, uint32_t words,
                                       uint32_t* wordsReturned, uint32_t vd);
uint32_t Mea_GetGroupPhysicalAnalogUnit(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* unit);
uint32_t Mea_GetGroupSampleSize(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* size);
uint32_t Mea_GetGroupAnalogRangeInfos(MeaDevice* d, int32_t group, uint32_t vd, int32_t* max, int32_t* min,
                                      int32_t* exponent);
uint32_t Mea_GetGroupAnalogResolutionInfos(MeaDevice* d, int32_t group, uint32_t vd, int32_t* resolution,
                                           int32_t* exponent);
uint32_t Mea_GetGroupResolutionPerDigit(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* value);
uint32_t Mea_GetGroupUnit(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* value);
uint32_t Mea_GetGroupDCOffset(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* value);
uint32_t Mea_GetGroupADCBitWidth(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* value);
uint32_t Mea_GetGroupAnalogBitWidth(MeaDevice* d, uint32_t group, uint32_t vd, uint32_t* bits);

// ---- request 0x2E, properties ----
uint32_t Mea_GetProperty(MeaDevice* d, uint16_t property, uint16_t wIndex, void* buffer, uint32_t length,
                         uint32_t* transferred);
// As Mea_GetProperty, also handing back the transfer's own status before the
// mapping (VekUsb_VendorRequestInEx), for queries that answer a default when
// the device stalled them.
uint32_t Mea_GetPropertyEx(MeaDevice* d, uint16_t property, uint16_t wIndex, void* buffer, uint32_t length,
                           uint32_t* transferred, uint32_t* transferStatus);
uint32_t Mea_SetProperty(MeaDevice* d, uint16_t property, uint16_t wIndex, const void* data, uint32_t length);
uint32_t Mea_EnableDigitalIn(MeaDevice* d, uint32_t mask, uint32_t vd);
uint32_t Mea_SetDigitalOut(MeaDevice* d, uint32_t value, uint32_t pulseLength);
uint32_t Mea_SetNumberOfChannels(MeaDevice* d, uint32_t count, uint32_t vd);
uint32_t Mea_SetNumberOfAnalogChannels(MeaDevice* d, uint32_t headstage1, uint32_t headstage2,
                                       uint32_t signalProcessor, uint32_t interfaceBoard, uint32_t vd);
uint32_t Mea_EnableTimestamp(MeaDevice* d, bool enable, uint32_t vd);
uint32_t Mea_EnableChecksum(MeaDevice* d, bool enable, uint32_t vd);
uint32_t Mea_SetVoltageRangeByIndex(MeaDevice* d, uint32_t vd, uint32_t index);
uint32_t Mea_SetDataMode(MeaDevice* d, uint32_t vd, uint32_t mode);
uint32_t Mea_GetAdapterType(MeaDevice* d, uint32_t* type);
uint32_t Mea_GetMeaLayout(MeaDevice* d, uint32_t* layout);
// transferStatus as for Mea_GetNumberOfHWChannels: a stall means no switch.
uint32_t Mea_HasSwitchForInternalReference(MeaDevice* d, uint32_t headstage, uint32_t* value,
                                           uint32_t* transferStatus = nullptr);
uint32_t Mea_DisableInternalReference(MeaDevice* d, uint32_t headstage, bool disable);
uint32_t Mea_GetFilterInfo(MeaDevice* d, uint32_t group, uint32_t index, uint32_t* cornermHz, uint32_t* packed);
uint32_t Mea_SetVoltageRangeForIndex(MeaDevice* d, uint16_t index, uint32_t range);

// ---- request 0x2E, audio, channel map and wireless headstage properties ----
// `wIndex` is sent as given (the virtual device or the receiver, as the
// device family uses it). Reads clear their outputs before the request and
// report what the device answered; a short answer leaves the missing bytes
// 0. Counts whose bytes do not fit one control transfer (65535 bytes) give
// 0xE0100300 without a request. No default replaces a failure: the device's
// status is returned.
// 6 OUT / 9 IN: n entries of 8 bytes; *received = entries that came whole.
uint32_t Mea_SetAudioChannels(MeaDevice* d, const vek::mea::AudioChannel* entries, uint32_t count, uint16_t wIndex);
uint32_t Mea_GetAudioChannels(MeaDevice* d, uint16_t wIndex, vek::mea::AudioChannel* entries, uint32_t count,
                              uint32_t* received);
// 7 OUT, no data.
uint32_t Mea_ResetChannelmap(MeaDevice* d, uint16_t wIndex);
// 8 OUT {u8 position, u8 channel}, wIndex = the device.
uint32_t Mea_SetChannelmap(MeaDevice* d, uint8_t position, uint8_t channel, uint16_t device);
// 10: one byte per channel (1 selected); IN: *received = bytes that came.
uint32_t Mea_GetHWSelectedChannels(MeaDevice* d, uint16_t wIndex, uint8_t* selection, uint32_t length,
                                   uint32_t* received);
uint32_t Mea_SetHWSelectedChannels(MeaDevice* d, const uint8_t* selection, uint32_t length, uint16_t wIndex);
// 11 OUT u8.
uint32_t Mea_SetRFLostBehaviour(MeaDevice* d, uint8_t stopOnFailure, uint16_t wIndex);
// 12 u16.
uint32_t Mea_GetHeadstageOnOff(MeaDevice* d, uint16_t wIndex, uint16_t* onOff);
uint32_t Mea_SetHeadstageOnOff(MeaDevice* d, uint16_t onOff, uint16_t wIndex);
// 14 u16, wIndex = the receiver.
uint32_t Mea_GetRFFrequencyHeadstage(MeaDevice* d, uint8_t receiver, uint16_t* frequency);
uint32_t Mea_SetRFFrequencyHeadstage(MeaDevice* d, uint8_t receiver, uint16_t frequency);
// 15 u16 of a receiver (0 or 1) and a configuration (0-3): IN and the EEPROM
// form at wIndex configuration x 2 + receiver, the running form at
// (configuration + 4) x 2 + receiver. Another receiver or configuration would
// address a different one: 0xA010000D without a request.
uint32_t Mea_GetRFFrequencyReceiver(MeaDevice* d, uint8_t receiver, uint8_t configuration, uint16_t* frequency);
uint32_t Mea_SetRFFrequencyReceiver(MeaDevice* d, uint8_t receiver, uint8_t configuration, uint16_t frequency);
uint32_t Mea_SetRFFrequencyReceiverEeprom(MeaDevice* d, uint8_t receiver, uint8_t configuration,
                                          uint16_t frequency);
// 16 u16, 17 u8, wIndex 0.
uint32_t Mea_GetSerialNumberHeadstage(MeaDevice* d, uint16_t* serial);
uint32_t Mea_SetSerialNumberHeadstage(MeaDevice* d, uint16_t serial);
uint32_t Mea_GetSelectedHeadstage(MeaDevice* d, uint8_t* headstage);
uint32_t Mea_SetSelectedHeadstage(MeaDevice* d, uint8_t headstage);
// 18 OUT, no data; 19 IN u8 (a pending scan: the device's status, 0xA0220036).
uint32_t Mea_ScanForHeadstages(MeaDevice* d);
uint32_t Mea_GetScanHeadstagesResult(MeaDevice* d, uint8_t* result);
// 20: count values of 32 bits, wIndex = the headstage.
uint32_t Mea_GetFilterParametersHeadstage(MeaDevice* d, uint16_t headstage, int32_t* values, uint32_t count);
uint32_t Mea_SetFilterParametersHeadstage(MeaDevice* d, uint16_t headstage, const int32_t* values, uint32_t count);
// 21, 22 u32.
uint32_t Mea_GetHasChecksum(MeaDevice* d, uint16_t wIndex, uint32_t* value);
uint32_t Mea_SetHasChecksum(MeaDevice* d, uint32_t value, uint16_t wIndex);
uint32_t Mea_GetResetFilter(MeaDevice* d, uint16_t wIndex, uint32_t* value);
uint32_t Mea_SetResetFilter(MeaDevice* d, uint32_t value, uint16_t wIndex);
// 28 u16, 29 u32, 30 u16.
uint32_t Mea_GetWirelessAmplifierType(MeaDevice* d, uint16_t wIndex, uint16_t* type);
uint32_t Mea_SetWirelessAmplifierType(MeaDevice* d, uint16_t type, uint16_t wIndex);
uint32_t Mea_GetWirelessAmplifierDebugMode(MeaDevice* d, uint16_t wIndex, uint32_t* mode);
uint32_t Mea_SetWirelessAmplifierDebugMode(MeaDevice* d, uint32_t mode, uint16_t wIndex);
uint32_t Mea_GetRFPower(MeaDevice* d, uint16_t wIndex, uint16_t* power);
uint32_t Mea_SetRFPower(MeaDevice* d, uint16_t power, uint16_t wIndex);
// 59 {u32 value, u32 mask}, wIndex 0.
uint32_t Mea_GetDigitalData(MeaDevice* d, uint32_t* value, uint32_t* mask);
uint32_t Mea_SetDigitalData(MeaDevice* d, uint32_t value, uint32_t mask);

// ---- derived values ----
uint32_t Mea_GetAnalogValueUnit(MeaDevice* d, uint32_t vd, uint32_t group, uint32_t* unit);
uint32_t Mea_GetNumberOfDataBits(MeaDevice* d, uint32_t vd, uint32_t group, uint32_t* bits);
uint32_t Mea_GetDataFormat(MeaDevice* d, uint32_t vd, uint32_t group, uint32_t* bits);
uint32_t Mea_GetAdcZero(MeaDevice* d, uint32_t vd, uint32_t group, uint32_t* zero);
// group 0 -> Mea_GetGain, 16 -> Mea_GetAnalogGain, others 0xE0100500.
uint32_t Mea_GetGainOfGroup(MeaDevice* d, uint32_t group, uint32_t* milliGain);
uint32_t Mea_GetVoltageRangeInMicroVolt(MeaDevice* d, uint32_t vd, int32_t* uV);
uint32_t Mea_GetVoltageRangeInMilliVolt(MeaDevice* d, uint32_t vd, int32_t* mV);
uint32_t Mea_GetVoltageRangeInMilliVoltForIndex(MeaDevice* d, uint32_t index, int32_t* mV);
// range x 1000 / gain in 64 bits, cut to 32 bits; gain 0: 0, 0 and 0xE0100500.
uint32_t Mea_GetHardwareMaxRange(MeaDevice* d, uint32_t vd, uint32_t group, int32_t* range, int32_t* exponent);
uint32_t Mea_GetHardwareMinRange(MeaDevice* d, uint32_t vd, uint32_t group, int32_t* range, int32_t* exponent);
// One ADC step as value x 10^-exponent V; a range below 1 uV: 0xA010000D.
uint32_t Mea_GetResolutionPerDigit(MeaDevice* d, uint32_t vd, uint32_t group, uint32_t* value, int32_t* exponent);
uint32_t Mea_GetFilterProperty(MeaDevice* d, uint32_t group, uint32_t index, vek::mea::FilterInfo* out);
bool Mea_IsFixedAdapterDevice(const MeaDevice* d);
