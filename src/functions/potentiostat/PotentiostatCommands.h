// The eight-channel potentiostat's commands on vendor request 0x2F, one
// request each through the request layer (request/VendorRequest.h): the DAC
// value, automatic DAC control, PID loop, ramp, sine and pattern-list
// programmes, bath clamp, amplification and channel switches, and the stored
// ADC and DAC offsets. The stimulus generators reuse the three DAC-offset
// commands for their legacy offsets.
//
// Records are little-endian, wIndex 0 unless stated. Channels (and the
// pattern list's first two values) travel as u16: a wider number is cut to
// its low 16 bits, as are the u16 values of the start and sine records.
// Offsets travel as u16 (DAC) or as the low 16 bits sign-extended to an i32
// (ADC).
//
//   wValue  record                                               bytes
//   1       u16 on (0/1), the channel in wIndex                    2
//   2       u16 channel, u32 value                                 6
//   3, 6, 0x14, 0x16  u16 value                                    2
//   4       u16 channel, u16 p1, p2, p3, p4                        10
//   5       u16 channel, u16 p1, p2, p3, u32 p4, p6, p5, p7       24
//   7       u16 channel, u16 offset                                4
//   8       u16 channel, i32 offset                                6
//   9, 0x10 none                                                   0
//   0x11, 0x12  u16 channel                                        2
//   0x13, 0x1F, 0x20  u16 channel, u16 value                       4
//   0x15    u16 a, u16 b, u32 c, u32 d                             12
//
// Contract: any thread; each function blocks for its request. Statuses: 0
// or the request layer's; nothing is recorded or thrown.
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

namespace vek::potentiostat {

inline constexpr uint8_t kRequest = 0x2F;
inline constexpr uint16_t kSetBathclamp = 1;
inline constexpr uint16_t kSetDacValue = 2;
inline constexpr uint16_t kSetDacAutoControl = 3;
inline constexpr uint16_t kSetPidParameter = 4;
inline constexpr uint16_t kSetRampParameter = 5;
inline constexpr uint16_t kRampStart = 6;
inline constexpr uint16_t kSetDacOffset = 7;
inline constexpr uint16_t kSetAdcOffset = 8;
inline constexpr uint16_t kBurnDacOffset = 9;
inline constexpr uint16_t kBurnAdcOffset = 0x10;
inline constexpr uint16_t kResetDacOffset = 0x11;
inline constexpr uint16_t kResetAdcOffset = 0x12;
inline constexpr uint16_t kSetSineParameter = 0x13;
inline constexpr uint16_t kSineStart = 0x14;
inline constexpr uint16_t kSetPatternListEntry = 0x15;
inline constexpr uint16_t kPatternListStart = 0x16;
inline constexpr uint16_t kSetAmplificationSwitch = 0x1F;
inline constexpr uint16_t kSetChannelSwitch = 0x20;

}  // namespace vek::potentiostat

// wValue 1: bath clamp of the channel (wIndex) on or off.
uint32_t Potentiostat_SetBathclamp(vekusb_hal_device_t* device, uint32_t channel, bool on);
// wValue 2: the channel's DAC value.
uint32_t Potentiostat_SetDacValue(vekusb_hal_device_t* device, int32_t channel, int32_t value);
// wValue 3.
uint32_t Potentiostat_SetDacAutoControl(vekusb_hal_device_t* device, uint32_t value);
// wValue 4: the channel's PID loop, four u16 parameters.
uint32_t Potentiostat_SetPidParameter(vekusb_hal_device_t* device, uint32_t channel, int32_t p1, int32_t p2,
                                      int32_t p3, int32_t p4);
// wValue 5: the channel's ramp; p1-p3 as u16, then p4, p6, p5, p7 as u32
// (the fifth and sixth change places on the wire).
uint32_t Potentiostat_SetRampParameter(vekusb_hal_device_t* device, uint32_t channel, int32_t p1, int32_t p2,
                                       int32_t p3, int32_t p4, int32_t p5, int32_t p6, uint32_t p7);
// wValue 6.
uint32_t Potentiostat_RampStart(vekusb_hal_device_t* device, int32_t value);
// wValue 7: {u16 channel, u16 offset}, the offset cut to its low 16 bits.
uint32_t Potentiostat_SetDacOffset(vekusb_hal_device_t* device, uint32_t channel, int32_t offset);
// wValue 8: {u16 channel, i32 offset}, the offset's low 16 bits sign-extended
// (0x18000 travels as 0xFFFF8000).
uint32_t Potentiostat_SetAdcOffset(vekusb_hal_device_t* device, uint32_t channel, int32_t offset);
// wValue 9, no data: stores the DAC offsets in the device.
uint32_t Potentiostat_BurnDacOffset(vekusb_hal_device_t* device);
// wValue 0x10, no data: stores the ADC offsets in the device.
uint32_t Potentiostat_BurnAdcOffset(vekusb_hal_device_t* device);
// wValue 0x11: {u16 channel}.
uint32_t Potentiostat_ResetDacOffset(vekusb_hal_device_t* device, uint32_t channel);
// wValue 0x12: {u16 channel}.
uint32_t Potentiostat_ResetAdcOffset(vekusb_hal_device_t* device, uint32_t channel);
// wValue 0x13: {u16 channel, u16 value}.
uint32_t Potentiostat_SetSineParameter(vekusb_hal_device_t* device, uint32_t channel, int32_t value);
// wValue 0x14.
uint32_t Potentiostat_SineStart(vekusb_hal_device_t* device, int32_t value);
// wValue 0x15: {u16 a, u16 b, u32 c, u32 d}.
uint32_t Potentiostat_SetPatternListEntry(vekusb_hal_device_t* device, uint32_t a, uint32_t b, uint32_t c,
                                          int32_t d);
// wValue 0x16.
uint32_t Potentiostat_PatternListStart(vekusb_hal_device_t* device, int32_t value);
// wValue 0x1F: {u16 channel, u16 value}.
uint32_t Potentiostat_SetAmplificationSwitch(vekusb_hal_device_t* device, uint32_t channel, uint32_t value);
// wValue 0x20: {u16 channel, u16 value}.
uint32_t Potentiostat_SetChannelSwitch(vekusb_hal_device_t* device, uint32_t channel, uint32_t value);
