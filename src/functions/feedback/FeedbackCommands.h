// The commands of the signal processor's feedback blocks: every one is the
// vendor request 0x68 with wIndex 0 and the block and operation in wValue;
// records are little-endian and packed without gaps.
//
// | command                               | dir | wValue        | record |
// |---------------------------------------|-----|---------------|--------|
// | Mea_FeedbackSetFeedback               | OUT | 0x000         | u8 on, u16 digoutmask, u16 diginmask (5) |
// | Mea_FeedbackGetSampleTimerCount       | IN  | 0x001         | u32 current, u32 last known, u8 on, 3 unused (12) |
// | Mea_FeedbackSetDigitalMapping         | OUT | 0x002         | u16 channel, u16 outmapping, u16 inmapping (6) |
// | Mea_FeedbackSetFilterParameter(32)    | OUT | 0x100 + index | count x i16 (or i32) coefficient words |
// | Mea_FeedbackSetChannelFilter          | OUT | 0x200         | u16 channel, i16 filter (4) |
// | Mea_FeedbackSetFilterOff              | OUT | 0x200         | u16 0xFFFF, i16 -2 (4) |
// | Mea_FeedbackSetGlobalChannelFilter    | OUT | 0x200         | u16 0xFFFF, i16 filter, u16 first, u16 last (8) |
// | Mea_FeedbackSetNumberOfSpikeDetectors | OUT | 0x300         | u16 (2) |
// | Mea_FeedbackSetSpikeDetectorThreshold | OUT | 0x301         | 5 x u16, two thresholds, u16 slope (16 or 20) |
// | Mea_FeedbackSetNumberOfRateCounter    | OUT | 0x400         | u16 (2) |
// | Mea_FeedbackSetRateCounter            | OUT | 0x401         | u16 position, source, result (6) |
// | Mea_FeedbackSetNumberOfRateDetectors  | OUT | 0x410         | u16 (2) |
// | Mea_FeedbackSetRateDetector           | OUT | 0x411         | 5 x u16, u32 duration1, u32 duration2 (18) |
// | Mea_FeedbackSetNumberOfLogics         | OUT | 0x500         | u16 (2) |
// | Mea_FeedbackSetLogic                  | OUT | 0x501         | u16 position, 5 x u16 source, u16 result, u32 lookup (18) |
// | Mea_FeedbackSetNumberOfTriggers       | OUT | 0x600         | u16 (2) |
// | Mea_FeedbackSetTrigger                | OUT | 0x601         | 5 x u16 (10) |
// | Mea_FeedbackSetAnalogSource           | OUT | 0x700 + source| u32 channels, u32 offset (8) |
// | Mea_FeedbackSetTriggerTotzeitFactor   | OUT | 0x800         | u16 trigger factor, u16 totzeit factor (4) |
// | Mea_FeedbackGetTriggerTotzeitFactor   | IN  | 0x880         | the same (4) |
//
// The block fields (masks, positions, channels, trigger and totzeit values,
// pulses, durations, lookup words, factors) are the signal processor's own
// units and pass through unchanged; filter numbers are 8-bit and go
// sign-extended to 16 bits.
//
// The reads must be answered with exactly their record, otherwise
// 0xE0100500 and nothing is written. The sample timer's counts are handed
// back as count x 100 / 48, reckoned in 64 bits and cut to 32. Spike-detector thresholds go as i32 (20-byte record), except to the
// fixed-adapter amplifiers of the maker (product ids 0xC504-0xC508 and
// 0xC540, Mea_IsFixedAdapterDevice), which take u16 threshold + 32768
// (16-byte record): a threshold outside -32768..32767 does not fit there and
// gives 0xA010000D unsent. A null device gives 0xE0100013 throughout.
//
// Contract: any thread; each function blocks for its one request (under the
// device's request lock). Missing pointers give 0xE0100300 without a
// request.
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

// The analog outputs a feedback result can drive (wValue 0x700 + source).
enum class AnalogSourceEnum : int32_t {
    AnalogSource_HS1 = 0,
    AnalogSource_HS2 = 1,
    AnalogSource_IF = 2,
};

namespace vek::feedback {

inline constexpr uint8_t kRequest = 0x68;
inline constexpr uint16_t kSetFeedback = 0x000;
inline constexpr uint16_t kSampleTimer = 0x001;
inline constexpr uint16_t kDigitalMapping = 0x002;
inline constexpr uint16_t kFilterParameter = 0x100;  // + filter index
inline constexpr uint16_t kChannelFilter = 0x200;
inline constexpr uint16_t kSpikeDetectors = 0x300;
inline constexpr uint16_t kSpikeDetectorThreshold = 0x301;
inline constexpr uint16_t kRateCounters = 0x400;
inline constexpr uint16_t kRateCounter = 0x401;
inline constexpr uint16_t kRateDetectors = 0x410;
inline constexpr uint16_t kRateDetector = 0x411;
inline constexpr uint16_t kLogics = 0x500;
inline constexpr uint16_t kLogic = 0x501;
inline constexpr uint16_t kTriggers = 0x600;
inline constexpr uint16_t kTrigger = 0x601;
inline constexpr uint16_t kAnalogSource = 0x700;  // + source
inline constexpr uint16_t kSetTriggerTotzeitFactor = 0x800;
inline constexpr uint16_t kGetTriggerTotzeitFactor = 0x880;
inline constexpr uint32_t kLogicSources = 5;
// The highest analog source whose command stays in its own block.
inline constexpr int32_t kMaxAnalogSource = 0xFF;

}  // namespace vek::feedback

uint32_t Mea_FeedbackSetFeedback(vekusb_hal_device_t* d, uint8_t on, uint16_t digoutmask, uint16_t diginmask);
uint32_t Mea_FeedbackSetDigitalMapping(vekusb_hal_device_t* d, uint16_t channel, uint16_t outmapping,
                                       uint16_t inmapping);
uint32_t Mea_FeedbackGetSampleTimerCount(vekusb_hal_device_t* d, uint32_t* currentCount, uint32_t* lastKnownCount,
                                         uint8_t* on);
// count words; count x 2 (x 4) bytes beyond one request give 0xE0100300 unsent.
uint32_t Mea_FeedbackSetFilterParameter(vekusb_hal_device_t* d, uint8_t filter, uint32_t count,
                                        const int16_t* words);
uint32_t Mea_FeedbackSetFilterParameter32(vekusb_hal_device_t* d, uint8_t filter, uint32_t count,
                                          const int32_t* words);
uint32_t Mea_FeedbackSetChannelFilter(vekusb_hal_device_t* d, uint16_t channel, int8_t filter);
uint32_t Mea_FeedbackSetFilterOff(vekusb_hal_device_t* d);
uint32_t Mea_FeedbackSetGlobalChannelFilter(vekusb_hal_device_t* d, int8_t filter, uint16_t firstchannel,
                                            uint16_t lastchannel);
uint32_t Mea_FeedbackSetNumberOfSpikeDetectors(vekusb_hal_device_t* d, uint16_t number);
uint32_t Mea_FeedbackSetSpikeDetectorThreshold(vekusb_hal_device_t* d, uint16_t position, uint16_t sourcechannel,
                                               uint16_t resultchannel, uint16_t trigger, uint16_t totzeit,
                                               int32_t threshold1, int32_t threshold2, uint16_t slope);
uint32_t Mea_FeedbackSetNumberOfRateCounter(vekusb_hal_device_t* d, uint16_t number);
uint32_t Mea_FeedbackSetRateCounter(vekusb_hal_device_t* d, uint16_t position, uint16_t sourcechannel,
                                    uint16_t resultchannel);
uint32_t Mea_FeedbackSetNumberOfRateDetectors(vekusb_hal_device_t* d, uint16_t number);
uint32_t Mea_FeedbackSetRateDetector(vekusb_hal_device_t* d, uint16_t position, uint16_t resultchannel,
                                     uint16_t trigger, uint16_t totzeit, uint16_t pulses, uint32_t duration1,
                                     uint32_t duration2);
uint32_t Mea_FeedbackSetNumberOfLogics(vekusb_hal_device_t* d, uint16_t number);
uint32_t Mea_FeedbackSetLogic(vekusb_hal_device_t* d, uint16_t position, const uint16_t sourcechannel[5],
                              uint16_t resultchannel, uint32_t lookup);
uint32_t Mea_FeedbackSetNumberOfTriggers(vekusb_hal_device_t* d, uint16_t number);
uint32_t Mea_FeedbackSetTrigger(vekusb_hal_device_t* d, uint16_t position, uint16_t sourcechannel,
                                uint16_t resultchannel, uint16_t trigger, uint16_t totzeit);
// A source outside 0..255 would address another block: 0xA010000D unsent.
uint32_t Mea_FeedbackSetAnalogSource(vekusb_hal_device_t* d, AnalogSourceEnum source, uint32_t channels,
                                     uint32_t offset);
uint32_t Mea_FeedbackSetTriggerTotzeitFactor(vekusb_hal_device_t* d, uint16_t triggerFactor, uint16_t totzeitFactor);
uint32_t Mea_FeedbackGetTriggerTotzeitFactor(vekusb_hal_device_t* d, uint16_t* triggerFactor,
                                             uint16_t* totzeitFactor);
