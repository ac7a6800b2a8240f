// The stimulus generators' command library: every command is one USB vendor
// control request 0x29 (wValue the command, wIndex the channel, trigger,
// electrode or index it applies to) sent through the request layer
// (request/VendorRequest.h), which takes the device's request lock. Trigger
// start and stop travel on the generic requests 0x18 and 0x19. The functions
// hold no state.
//
// Conventions:
// - Payloads are little-endian; u32 answers are 4 bytes, and an answer
//   shorter than the fixed size a query asks for gives 0xE0100900 with
//   nothing written (records say otherwise at their function).
// - A missing output or input pointer gives 0xE0100300 without a request;
//   an argument that does not fit its wIndex or wValue field gives
//   0xA010000D without a request (channels and electrodes above 0xFFFF,
//   electrodes above 0xFFF or headstages above 15 on a signal-collector
//   headstage, indexes and channels above 255 in the range queries and the
//   data-port queries, list-mode indexes above 255, and arrays that run past
//   the last electrode or channel their first one leaves room for).
// - A query that knows a default answers it whenever the device stalls the
//   request (the transfer's own status, whatever the device's last USB error
//   says) and reports success; every other failure is returned as the
//   request layer maps it. Defaults: command 54 32768 (also for the answer
//   0xDEADBEEF), 55 1 for products 0xC544-0xC547 and 0 for the others (also
//   for 0xDEADBEEF), 133 100, 272 and 288 0, the output rate 50000 Hz inside
//   the time resolution.
// - Array setters send n words in one request with wIndex the first
//   electrode or channel; n = 0 sends nothing and succeeds.
//
// Contract: any thread; each function blocks for its requests (the request
// lock's 5 s at most, then the transfer). Statuses: 0, the request layer's,
// or the defaults and refusals above.
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

namespace vek::stimgen {

inline constexpr uint8_t kRequest = 0x29;
// The answer of a device that does not know a query.
inline constexpr uint32_t kUnknownAnswer = 0xDEADBEEF;

// Command codes (wValue).
enum Command : uint16_t {
    kClearChannelData = 18,
    kClearSyncData = 20,
    kSetCapacity = 22,
    kAvailableMemory = 23,
    kResetStatus = 32,
    kClearMultiplexedData = 33,
    kOutputRateSet = 35,
    kValue37 = 37,
    kValuePair38 = 38,
    kDisableAutoReset = 39,
    kEnableAutoReset = 40,
    kVoltageRangeRecord = 48,
    kCurrentRangeRecord = 49,
    kDacResolution = 50,
    kTimeResolution = 51,
    kBoostPreTime = 52,
    kBoostAlwaysOnMode = 53,
    kDacZeroCode = 54,
    kOutputIsUnipolar = 55,
    kChannelValue56 = 56,
    kChannelValue57 = 57,
    kChannelValue58 = 58,
    kChannelValue59 = 59,
    kChannelCommand60 = 60,
    kProgramInfoGet = 65,
    kProgramInfoSet = 66,
    kSweepCount = 68,
    kOutputRateGet = 70,
    kCapacity = 71,
    kAnalogChannels = 72,
    kSyncoutChannels = 73,
    kTriggerInputs = 74,
    kHwDacPaths = 76,
    kStimulationSourcesPerElectrode = 77,
    kMultiplexedChannelsInBlock = 79,
    kMemoryUsageDac = 80,
    kMemoryUsageSyncout = 81,
    kSelectDownloadMode = 97,
    kSelectStreamingMode = 98,
    kDisableContinuousMode = 99,
    kEnableContinuousMode = 100,
    kDisableMultiFileMode = 101,
    kEnableMultiFileMode = 102,
    kVoltageMode = 103,
    kCurrentMode = 104,
    kMeasurementMode = 105,
    kTotalMemory = 132,
    kNumberOfSegments = 133,
    kDataPortAddress = 135,
    kDataPortControlAddress = 136,
    kDigoutMode = 137,
    kDigoutValue = 138,
    kDiginValue = 139,
    kSyncoutMap = 140,
    kOutputMap = 161,
    kFilterAmpGain = 162,
    kAutocalibrationDisabled = 163,
    kElectrodeModeIfb = 164,
    kBlankingEnableIfb = 165,
    kTriggerSource = 166,
    kAmplifierProtectionSwitchIfb = 167,
    kStimulationElectrodes = 168,
    kElectrodeModeKyu = 169,
    kBlankingEnableKyu = 170,
    kAmplifierProtectionSwitchKyu = 171,
    kModuleTemp = 176,
    kModuleCurrent = 177,
    kCanDisableCalibration = 192,
    kHasLowCurrentswitchLatency = 193,
    kCanDisableCurrentswitch = 194,
    kHeadstage = 208,
    kListmodeIndexRange = 224,
    kListmodeTriggerSource = 225,
    kListModeSendStart = 226,
    kListModeSendStop = 227,
    kDacAmplificationFactor = 240,
    kVoltageRangeIndexes = 272,
    kVoltageRangeByIndex = 273,
    kCurrentRangeIndexes = 288,
    kCurrentRangeByIndex = 289,
    kRangeSelectedIndex = 291,
    kDarkmode = 304,
    kResetOvercurrent = 305,
    kSupplyCurrent = 306,
    // List-mode electrode commands: base + list-mode index (0-255).
    kElectrodeDacMuxIfb = 0x200,
    kElectrodeEnableIfb = 0x300,
    kExternalElectrodeEnable = 0x700,
    kElectrodeDacMuxKyu = 0xA00,
    kElectrodeEnableKyu = 0xE00,
};

inline constexpr uint32_t kProgramInfoSize = 512;
inline constexpr uint32_t kMaxCapacities = 8;
inline constexpr uint32_t kOutputMapWords = 8;

// A range record in the library's units: voltage in uV, current in nA;
// steps as the device reports them, or range / resolution - 1 (0 below one
// step and for resolution 0).
struct Range {
    uint64_t range = 0;
    uint64_t resolution = 0;
    uint64_t steps = 0;
};

}  // namespace vek::stimgen

// ---- generic accessors (any command; wIndex as given) ----
uint32_t StimGen_Send(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex);
uint32_t StimGen_SetU32(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex, uint32_t value);
uint32_t StimGen_SetU32Array(vekusb_hal_device_t* device, uint16_t command, uint16_t firstIndex,
                             const uint32_t* values, uint32_t n);
uint32_t StimGen_GetU32(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex, uint32_t* value);
// As StimGen_GetU32, answering fallback (status 0) when the device stalls the
// request, and when it answers 0xDEADBEEF if unknownToo is set.
uint32_t StimGen_GetU32OrDefault(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex, uint32_t* value,
                                 uint32_t fallback, bool unknownToo);
// Reads up to length bytes into buffer, which is zeroed first, so bytes the
// device did not send read 0; *received (may be null) is the count that came.
uint32_t StimGen_GetRecord(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex, void* buffer,
                           uint32_t length, uint32_t* received);
uint32_t StimGen_SetRecord(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex, const void* data,
                           uint32_t length);

// ---- wIndex and wValue packings (0 or 0xA010000D) ----
uint32_t StimGen_ChannelIndex(uint32_t channel, uint16_t* wIndex);
// The first of n items from `first`, all within 0 .. last.
uint32_t StimGen_FirstIndex(uint32_t first, uint32_t n, uint32_t last, uint16_t* wIndex);
// (electrode & 0xFFF) | (headstage & 0xF) << 12, for n electrodes from electrode.
uint32_t StimGen_ElectrodeOnKyuIndex(uint32_t headstage, uint32_t electrode, uint32_t n, uint16_t* wIndex);
// (index & 0xFF) | (channel & 0xFF) << 8.
uint32_t StimGen_RangeQueryIndex(uint32_t channel, uint32_t index, uint16_t* wIndex);
// base + list-mode index.
uint32_t StimGen_ListModeCommand(uint16_t base, uint32_t listmodeIndex, uint16_t* wValue);

// ---- triggers (requests 0x18 / 0x19, wValue 1) ----
uint32_t StimGen_SendStart(vekusb_hal_device_t* device, uint32_t triggerMap);
// wIndex = the option's low 16 bits.
uint32_t StimGen_SendStop(vekusb_hal_device_t* device, uint32_t triggerMap, int32_t option);

// ---- commands without a channel ----
uint32_t StimGen_ClearChannelData(vekusb_hal_device_t* device, uint32_t channel);  // 18, payload u16 channel
uint32_t StimGen_ClearSyncData(vekusb_hal_device_t* device, uint32_t channel);     // 20, payload u16 channel
// 22: u32 n, then n capacities; n above 8 gives 0xA010000D.
uint32_t StimGen_SetCapacity(vekusb_hal_device_t* device, uint32_t n, const uint32_t* capacities);
uint32_t StimGen_GetAvailableMemory(vekusb_hal_device_t* device, uint32_t* value);
// 32: 4 bytes, the trigger map in byte 1, the others 0.
uint32_t StimGen_ResetStatus(vekusb_hal_device_t* device, uint8_t triggerMap);
uint32_t StimGen_ClearMultiplexedData(vekusb_hal_device_t* device);
uint32_t StimGen_SetOutputRate(vekusb_hal_device_t* device, uint32_t hz);
uint32_t StimGen_GetOutputRate(vekusb_hal_device_t* device, uint32_t* hz);
// 37: 8 bytes, the value then a zero word.
uint32_t StimGen_SendValue37(vekusb_hal_device_t* device, uint32_t value);
uint32_t StimGen_SendValuePair38(vekusb_hal_device_t* device, uint32_t a, uint32_t b);
uint32_t StimGen_DisableAutoReset(vekusb_hal_device_t* device);
uint32_t StimGen_EnableAutoReset(vekusb_hal_device_t* device);
uint32_t StimGen_GetDACResolution(vekusb_hal_device_t* device, uint32_t* bits);
uint32_t StimGen_GetBoostPreTime(vekusb_hal_device_t* device, uint32_t* value);
uint32_t StimGen_GetBoostAlwaysOnMode(vekusb_hal_device_t* device, uint32_t* value);
uint32_t StimGen_GetDacZeroCode(vekusb_hal_device_t* device, uint32_t* code);
// 65 / 66: the 512-byte program-info record (read: bytes not sent read 0).
uint32_t StimGen_GetPvgProgramInfo(vekusb_hal_device_t* device, uint8_t* record, uint32_t* received);
uint32_t StimGen_SetPvgProgramInfo(vekusb_hal_device_t* device, const uint8_t* record);
// 68: n records {u32 sweeps, u32 triggers}; records beyond what arrived read
// 0; either array may be null. n x 8 above 65535 gives 0xE0100300; no room
// for the answer 0xE0100100.
uint32_t StimGen_GetSweepCount(vekusb_hal_device_t* device, uint32_t n, uint32_t* sweeps, uint32_t* triggers);
// 71: 36 bytes, u32 count (above 8: 0xE0100300), then count capacities. The
// m entries of capacities are zeroed first and receive min(count, m)
// values, words the device did not send reading 0; *count (may be null) is
// the device's count. Fewer than 4 bytes: 0xE0100900.
uint32_t StimGen_GetCapacity(vekusb_hal_device_t* device, uint32_t* capacities, uint32_t m, uint32_t* count);
// 72, 73, 74: the output is zeroed before the request.
uint32_t StimGen_GetNumberOfAnalogChannels(vekusb_hal_device_t* device, uint32_t* n);
uint32_t StimGen_GetNumberOfSyncoutChannels(vekusb_hal_device_t* device, uint32_t* n);
uint32_t StimGen_GetNumberOfTriggerInputs(vekusb_hal_device_t* device, uint32_t* n);
// 76, 77: 8 bytes asked, the first word used.
uint32_t StimGen_GetNumberOfHWDACPaths(vekusb_hal_device_t* device, uint32_t* n);
uint32_t StimGen_GetNumberOfStimulationSourcesPerElectrode(vekusb_hal_device_t* device, uint32_t* n);
uint32_t StimGen_GetMultiplexedDataChannelsInBlock(vekusb_hal_device_t* device, uint32_t* n);
uint32_t StimGen_SelectDownloadMode(vekusb_hal_device_t* device);
uint32_t StimGen_SelectStreamingMode(vekusb_hal_device_t* device);
uint32_t StimGen_DisableContinousMode(vekusb_hal_device_t* device);
uint32_t StimGen_EnableContinousMode(vekusb_hal_device_t* device);
uint32_t StimGen_DisableMultiFileMode(vekusb_hal_device_t* device);
uint32_t StimGen_EnableMultiFileMode(vekusb_hal_device_t* device, uint16_t submode);
uint32_t StimGen_GetTotalMemory(vekusb_hal_device_t* device, uint32_t* value);
uint32_t StimGen_GetNumberOfSegments(vekusb_hal_device_t* device, uint32_t* n);
uint32_t StimGen_GetDigoutMode(vekusb_hal_device_t* device, uint32_t* mode);
uint32_t StimGen_SetDigoutMode(vekusb_hal_device_t* device, uint32_t mode);
uint32_t StimGen_GetDigoutValue(vekusb_hal_device_t* device, uint32_t* value);
uint32_t StimGen_SetDigoutValue(vekusb_hal_device_t* device, uint32_t value);
uint32_t StimGen_GetDiginValue(vekusb_hal_device_t* device, uint32_t* value);
// 161: the eight words of the channel layout.
uint32_t StimGen_SetOutputMap(vekusb_hal_device_t* device, const uint32_t* map);
uint32_t StimGen_GetFAAmplification(vekusb_hal_device_t* device, uint32_t* code);
uint32_t StimGen_SetFAAmplification(vekusb_hal_device_t* device, uint32_t code);
uint32_t StimGen_GetNumberOfStimulationElectrodes(vekusb_hal_device_t* device, uint32_t* n);
uint32_t StimGen_GetHeadstage(vekusb_hal_device_t* device, uint32_t* headstage);
uint32_t StimGen_SetHeadstage(vekusb_hal_device_t* device, uint32_t headstage);
uint32_t StimGen_ListModeSendStart(vekusb_hal_device_t* device, uint32_t groupMask);
uint32_t StimGen_ListModeSendStop(vekusb_hal_device_t* device, uint32_t groupMask);
uint32_t StimGen_GetNumberOfVoltageRangeIndexes(vekusb_hal_device_t* device, uint32_t* n);
uint32_t StimGen_GetNumberOfCurrentRangeIndexes(vekusb_hal_device_t* device, uint32_t* n);
uint32_t StimGen_GetDarkmode(vekusb_hal_device_t* device, uint32_t* value);
uint32_t StimGen_SetDarkmode(vekusb_hal_device_t* device, uint32_t value);
uint32_t StimGen_ResetOvercurrent(vekusb_hal_device_t* device);
uint32_t StimGen_GetSupplyCurrent(vekusb_hal_device_t* device, uint32_t* value);

// ---- commands of one channel, trigger, module or group (wIndex) ----
uint32_t StimGen_GetOutputIsUnipolar(vekusb_hal_device_t* device, uint32_t channel, uint32_t* value);
uint32_t StimGen_SetChannelValue56(vekusb_hal_device_t* device, uint32_t channel, uint32_t value);
uint32_t StimGen_SetChannelValue57(vekusb_hal_device_t* device, uint32_t channel, uint32_t value);
uint32_t StimGen_SetChannelValue58(vekusb_hal_device_t* device, uint32_t channel, uint32_t value);
uint32_t StimGen_SetChannelValue59(vekusb_hal_device_t* device, uint32_t channel, uint32_t value);
uint32_t StimGen_SendChannelCommand60(vekusb_hal_device_t* device, uint32_t channel);
uint32_t StimGen_GetMemoryUsageDAC(vekusb_hal_device_t* device, uint32_t channel, uint32_t* value);
uint32_t StimGen_GetMemoryUsageSyncout(vekusb_hal_device_t* device, uint32_t channel, uint32_t* value);
uint32_t StimGen_SetVoltageMode(vekusb_hal_device_t* device, uint32_t channel);
uint32_t StimGen_SetCurrentMode(vekusb_hal_device_t* device, uint32_t channel);
uint32_t StimGen_SetMeasurementMode(vekusb_hal_device_t* device, uint32_t channel);
// 135 / 136: wIndex (destination << 8) | channel.
uint32_t StimGen_GetDataPortAddress(vekusb_hal_device_t* device, uint32_t destination, uint32_t channel,
                                    uint32_t* address);
uint32_t StimGen_GetDataPortControlAddress(vekusb_hal_device_t* device, uint32_t destination, uint32_t channel,
                                           uint32_t* address);
uint32_t StimGen_GetSyncoutMap(vekusb_hal_device_t* device, uint32_t channel, uint32_t* map);
uint32_t StimGen_SetSyncoutMap(vekusb_hal_device_t* device, uint32_t channel, uint32_t map);
uint32_t StimGen_GetAutocalibrationDisabled(vekusb_hal_device_t* device, uint32_t channel, uint32_t* value);
uint32_t StimGen_SetAutocalibrationDisabled(vekusb_hal_device_t* device, uint32_t channel, uint32_t value);
// 166 / 225: the value is the source plus the bit offset.
uint32_t StimGen_GetTriggerSource(vekusb_hal_device_t* device, uint32_t trigger, uint32_t* value);
uint32_t StimGen_SetTriggerSource(vekusb_hal_device_t* device, uint32_t trigger, uint32_t value);
// 176 / 177: 8 bytes asked, the first word used; the output is zeroed first.
uint32_t StimGen_GetModuleTemp(vekusb_hal_device_t* device, uint32_t module, int32_t* value);
uint32_t StimGen_GetModuleCurrent(vekusb_hal_device_t* device, uint32_t module, uint32_t* value);
uint32_t StimGen_GetCanDisableCalibration(vekusb_hal_device_t* device, uint32_t channel, uint32_t* value);
uint32_t StimGen_SetCanDisableCalibration(vekusb_hal_device_t* device, uint32_t channel, uint32_t value);
uint32_t StimGen_GetHasLowCurrentswitchLatency(vekusb_hal_device_t* device, uint32_t channel, uint32_t* value);
uint32_t StimGen_SetHasLowCurrentswitchLatency(vekusb_hal_device_t* device, uint32_t channel, uint32_t value);
uint32_t StimGen_GetCanDisableCurrentswitch(vekusb_hal_device_t* device, uint32_t channel, uint32_t* value);
uint32_t StimGen_SetCanDisableCurrentswitch(vekusb_hal_device_t* device, uint32_t channel, uint32_t value);
// 224: 12 bytes {start, end, mode}.
uint32_t StimGen_GetListmodeIndexRange(vekusb_hal_device_t* device, uint32_t group, uint32_t* start, uint32_t* end,
                                       uint32_t* mode);
uint32_t StimGen_SetListmodeIndexRange(vekusb_hal_device_t* device, uint32_t group, uint32_t start, uint32_t end,
                                       uint32_t mode);
uint32_t StimGen_GetListmodeTriggerSource(vekusb_hal_device_t* device, uint32_t group, uint32_t* value);
uint32_t StimGen_SetListmodeTriggerSource(vekusb_hal_device_t* device, uint32_t group, uint32_t value);
// 240: i32 in 16.16 fixed point. The factor is sent as factor x 65536
// truncated toward zero; NaN and factors of magnitude 32768 or more give
// 0xA010000D.
uint32_t StimGen_GetDacAmplificationFactor(vekusb_hal_device_t* device, uint32_t dac, double* factor);
uint32_t StimGen_SetDacAmplificationFactor(vekusb_hal_device_t* device, uint32_t dac, double factor);
// 273 / 289: wIndex (index & 0xFF) | (channel & 0xFF) << 8.
uint32_t StimGen_GetVoltageRangeInMicroVoltByIndex(vekusb_hal_device_t* device, uint32_t channel, uint32_t index,
                                                   uint32_t* microVolt);
uint32_t StimGen_GetCurrentRangeInNanoAmpByIndex(vekusb_hal_device_t* device, uint32_t channel, uint32_t index,
                                                 uint32_t* nanoAmp);
// 291, shared by voltage and current.
uint32_t StimGen_GetVoltageRangeSelectedIndex(vekusb_hal_device_t* device, uint32_t channel, uint32_t* index);
uint32_t StimGen_SetVoltageRangeSelectedIndex(vekusb_hal_device_t* device, uint32_t channel, uint32_t index);
uint32_t StimGen_GetCurrentRangeSelectedIndex(vekusb_hal_device_t* device, uint32_t channel, uint32_t* index);
uint32_t StimGen_SetCurrentRangeSelectedIndex(vekusb_hal_device_t* device, uint32_t channel, uint32_t index);

// ---- electrodes: interface board (wIndex the electrode) ----
uint32_t StimGen_GetElectrodeModeHsOnIfb(vekusb_hal_device_t* device, uint32_t electrode, uint32_t* mode);
uint32_t StimGen_SetElectrodeModeHsOnIfb(vekusb_hal_device_t* device, uint32_t firstElectrode, const uint32_t* modes,
                                         uint32_t n);
uint32_t StimGen_GetBlankingEnableHsOnIfb(vekusb_hal_device_t* device, uint32_t electrode, uint32_t* enable);
uint32_t StimGen_SetBlankingEnableHsOnIfb(vekusb_hal_device_t* device, uint32_t firstElectrode, const uint32_t* enable,
                                          uint32_t n);
uint32_t StimGen_GetEnableAmplifierProtectionSwitchHsOnIfb(vekusb_hal_device_t* device, uint32_t electrode,
                                                           uint32_t* enable);
uint32_t StimGen_SetEnableAmplifierProtectionSwitchHsOnIfb(vekusb_hal_device_t* device, uint32_t firstElectrode,
                                                           const uint32_t* enable, uint32_t n);
uint32_t StimGen_GetElectrodeDacMuxHsOnIfb(vekusb_hal_device_t* device, uint32_t electrode, uint32_t listmodeIndex,
                                           uint32_t* value);
uint32_t StimGen_SetElectrodeDacMuxHsOnIfb(vekusb_hal_device_t* device, uint32_t firstElectrode,
                                           uint32_t listmodeIndex, const uint32_t* values, uint32_t n);
uint32_t StimGen_GetElectrodeEnableHsOnIfb(vekusb_hal_device_t* device, uint32_t electrode, uint32_t listmodeIndex,
                                           uint32_t* enable);
uint32_t StimGen_SetElectrodeEnableHsOnIfb(vekusb_hal_device_t* device, uint32_t firstElectrode,
                                           uint32_t listmodeIndex, const uint32_t* enable, uint32_t n);
uint32_t StimGen_GetExternalElectrodeEnable(vekusb_hal_device_t* device, uint32_t channel, uint32_t listmodeIndex,
                                            uint32_t* enable);
uint32_t StimGen_SetExternalElectrodeEnable(vekusb_hal_device_t* device, uint32_t firstChannel,
                                            uint32_t listmodeIndex, const uint32_t* enable, uint32_t n);

// ---- electrodes: signal-collector headstage (wIndex electrode | headstage << 12) ----
uint32_t StimGen_GetElectrodeModeHsOnKyu(vekusb_hal_device_t* device, uint32_t headstage, uint32_t electrode,
                                         uint32_t* mode);
uint32_t StimGen_SetElectrodeModeHsOnKyu(vekusb_hal_device_t* device, uint32_t headstage, uint32_t firstElectrode,
                                         const uint32_t* modes, uint32_t n);
uint32_t StimGen_GetBlankingEnableHsOnKyu(vekusb_hal_device_t* device, uint32_t headstage, uint32_t electrode,
                                          uint32_t* enable);
uint32_t StimGen_SetBlankingEnableHsOnKyu(vekusb_hal_device_t* device, uint32_t headstage, uint32_t firstElectrode,
                                          const uint32_t* enable, uint32_t n);
uint32_t StimGen_GetEnableAmplifierProtectionSwitchHsOnKyu(vekusb_hal_device_t* device, uint32_t headstage,
                                                           uint32_t electrode, uint32_t* enable);
uint32_t StimGen_SetEnableAmplifierProtectionSwitchHsOnKyu(vekusb_hal_device_t* device, uint32_t headstage,
                                                           uint32_t firstElectrode, const uint32_t* enable,
                                                           uint32_t n);
uint32_t StimGen_GetElectrodeDacMuxHsOnKyu(vekusb_hal_device_t* device, uint32_t headstage, uint32_t electrode,
                                           uint32_t listmodeIndex, uint32_t* value);
uint32_t StimGen_SetElectrodeDacMuxHsOnKyu(vekusb_hal_device_t* device, uint32_t headstage, uint32_t firstElectrode,
                                           uint32_t listmodeIndex, const uint32_t* values, uint32_t n);
uint32_t StimGen_GetElectrodeEnableHsOnKyu(vekusb_hal_device_t* device, uint32_t headstage, uint32_t electrode,
                                           uint32_t listmodeIndex, uint32_t* enable);
uint32_t StimGen_SetElectrodeEnableHsOnKyu(vekusb_hal_device_t* device, uint32_t headstage, uint32_t firstElectrode,
                                           uint32_t listmodeIndex, const uint32_t* enable, uint32_t n);

// ---- ranges and time resolution ----
// 48 / 49: 16 bytes asked; 8 or more must arrive (else 0xE0100900), the
// steps word is used only when exactly 12 arrived. Voltage: u32 range in mV,
// u32 resolution in uV when bit 31 is set (bits 0-30), else in mV. Current:
// u32 range in uA, u32 resolution in nA.
uint32_t StimGen_GetVoltageRangeRecord(vekusb_hal_device_t* device, uint32_t channel, vek::stimgen::Range* out);
uint32_t StimGen_GetCurrentRangeRecord(vekusb_hal_device_t* device, uint32_t channel, vek::stimgen::Range* out);
// From the records, in 64-bit arithmetic; an answer that does not fit the
// int32 output gives 0xA010000D. Pico-amperes: range_nA x 1000 / (steps + 1).
uint32_t StimGen_GetVoltageRangeInMicroVolt(vekusb_hal_device_t* device, uint32_t channel, int32_t* value);
uint32_t StimGen_GetVoltageResolutionInMicroVolt(vekusb_hal_device_t* device, uint32_t channel, int32_t* value);
uint32_t StimGen_GetCurrentRangeInNanoAmp(vekusb_hal_device_t* device, uint32_t channel, int32_t* value);
uint32_t StimGen_GetCurrentResolutionInNanoAmp(vekusb_hal_device_t* device, uint32_t channel, int32_t* value);
uint32_t StimGen_GetCurrentResolutionInPicoAmp(vekusb_hal_device_t* device, uint32_t channel, int32_t* value);
// List-word family 10000 ns without a request; segment family command 51;
// every other device 1,000,000,000 / the output rate (command 70; 50000 Hz
// when the device stalls it, 0xA0230008 for a rate of 0).
uint32_t StimGen_GetTimeResolutionInNanoSeconds(vekusb_hal_device_t* device, uint32_t* ns);
