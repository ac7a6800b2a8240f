// The flat commands of graphene field-effect-transistor headstages and of
// MEA amplifiers built on Intan amplifier chips. The graphene commands are
// property requests 0x2E (wValue the property; reads of 4 bytes, writes of a
// u32 unless said otherwise), each in two forms: without a headstage (wIndex
// 0) and OfHeadstage (wIndex = headstage):
//
// | property | value                                                    |
// |----------|----------------------------------------------------------|
// | 200      | DAC pair {i16 drain (Vd), i16 source (Vs)}, both ways     |
// | 201 IN   | voltage reached (bool)                                   |
// | 202      | voltage range (i32)                                      |
// | 203      | voltage resolution (i32; 0: the device has none)         |
// | 204      | DAC offsets {i16, i16}, both ways                        |
// | 205 IN   | current-to-voltage resistance (u32)                      |
// | 206      | ADC offset of a channel (i32)                            |
// | 207      | ADC gain of a channel (u32)                              |
//
// The per-channel values (206, 207) send wIndex = channel without a
// headstage, else ((headstage & 15) << 12) | (channel & 0xFFF).
//
// Voltages (in the unit of the voltage resolution r, property 203):
// - GetVdVs gives Vd x r and Vs x r of the DAC pair, GetVdsVgs (Vd - Vs) x r
//   and -(Vs x r); computed in 64 bits and limited to the 32-bit range. A
//   failed read of r returns its status and writes nothing; a failed pair
//   read returns its status with the outputs of the pair {0, 0}.
// - SetVdVs writes {code(Vd), code(Vs)}, SetVdsVgs {d - g, -g} with d =
//   code(Vds), g = code(Vgs); code(v) is v / r rounded half away from zero
//   (64-bit), each written code limited to -32767..32767. A failed read of r
//   returns its status; r = 0 gives 0xA0230009 ("Device has no resolution");
//   neither writes.
//
// Intan commands (wIndex 0 unless named):
// | request              | value                                            |
// |----------------------|--------------------------------------------------|
// | 0x2E OUT 64          | bandwidth indices {u32 upper, u32 lower}         |
// | 0x2E OUT 65          | DSP high-pass index (u32)                        |
// | 0x2E OUT 66          | amplifier settle, no data                        |
// | 0x2E OUT 67          | a chip register's value (u32), wIndex the register |
// | 0x2E OUT 68          | diagnostic mode, 1 byte                          |
// | 0x2E OUT 69          | impedance-check configuration, 4 bytes per word  |
// | 0x4E 0x140 / 0x141   | upper / lower corner frequency of an index (wIndex) |
// | 0x4E 0x142           | DSP high-pass of an index: 0xFFFFFFFF reads -1, any other answer as the unsigned value |
// | 0x4E 0x143           | a chip's register, wIndex (chip << 8) + register |
// | 0x4E 0x144           | impedance result of a channel (wIndex)           |
//
// Failures, before any request: a headstage or channel that does not fit
// its field (wIndex above 0xFFFF; in the packed forms a headstage above 15
// or a channel above 0xFFF; a chip or register above 255) gives 0xA010000D;
// a missing output or configuration, or a configuration of more than 65535
// bytes, 0xE0100300. A read answered shorter than 4 bytes fails with
// 0xE0100900 and writes nothing. Every status is returned; nothing is
// recorded.
//
// Contract: any thread; each function blocks for its requests (each under
// the device's request lock, request/VendorRequest.h); the voltage commands
// send two, another request may come in between.
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

namespace vek::graphene {

inline constexpr uint8_t kPropertyRequest = 0x2E;
inline constexpr uint16_t kVdVsDac = 200;
inline constexpr uint16_t kVoltageReached = 201;
inline constexpr uint16_t kVoltageRange = 202;
inline constexpr uint16_t kVoltageResolution = 203;
inline constexpr uint16_t kDacOffset = 204;
inline constexpr uint16_t kCur2VolResistance = 205;
inline constexpr uint16_t kAdcOffset = 206;
inline constexpr uint16_t kAdcGain = 207;
inline constexpr int32_t kCodeLimit = 32767;
inline constexpr uint32_t kMaxPackedHeadstage = 15;
inline constexpr uint32_t kMaxPackedChannel = 0xFFF;

// The DAC code of a voltage at resolution r (r != 0): rounded half away
// from zero, not yet limited.
int64_t VoltageToCode(int64_t v, int64_t r);
// A code limited to -32767..32767.
int16_t LimitCode(int64_t code);
// A voltage limited to the 32-bit range.
int32_t LimitVoltage(int64_t v);

}  // namespace vek::graphene

namespace vek::intan {

inline constexpr uint16_t kBandwidthByIndex = 64;
inline constexpr uint16_t kDspHighPassByIndex = 65;
inline constexpr uint16_t kAmplifierSettle = 66;
inline constexpr uint16_t kIntanRegister = 67;
inline constexpr uint16_t kDiagnosticMode = 68;
inline constexpr uint16_t kImpedanceCheck = 69;
inline constexpr uint16_t kUpperFrequencyByIndex = 0x140;
inline constexpr uint16_t kLowerFrequencyByIndex = 0x141;
inline constexpr uint16_t kDspHighPassQuery = 0x142;
inline constexpr uint16_t kIntanRegisterQuery = 0x143;
inline constexpr uint16_t kImpedanceResult = 0x144;
inline constexpr uint32_t kMaxChipOrRegister = 255;

}  // namespace vek::intan

// ---- graphene: DAC codes and settings ----
uint32_t Graphene_GetVdVsDAC(vekusb_hal_device_t* d, int16_t* vd, int16_t* vs);
uint32_t Graphene_GetVdVsDACOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int16_t* vd, int16_t* vs);
uint32_t Graphene_SetVdVsDAC(vekusb_hal_device_t* d, int16_t vd, int16_t vs);
uint32_t Graphene_SetVdVsDACOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int16_t vd, int16_t vs);
uint32_t Graphene_GetVoltageReached(vekusb_hal_device_t* d, bool* reached);
uint32_t Graphene_GetVoltageReachedOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, bool* reached);
uint32_t Graphene_GetVoltageRange(vekusb_hal_device_t* d, int32_t* range);
uint32_t Graphene_GetVoltageRangeOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t* range);
uint32_t Graphene_SetVoltageRange(vekusb_hal_device_t* d, int32_t range);
uint32_t Graphene_SetVoltageRangeOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t range);
uint32_t Graphene_GetVoltageResolution(vekusb_hal_device_t* d, int32_t* resolution);
uint32_t Graphene_GetVoltageResolutionOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t* resolution);
uint32_t Graphene_SetVoltageResolution(vekusb_hal_device_t* d, int32_t resolution);
uint32_t Graphene_SetVoltageResolutionOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t resolution);
uint32_t Graphene_GetDACOffset(vekusb_hal_device_t* d, int16_t* first, int16_t* second);
uint32_t Graphene_GetDACOffsetOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int16_t* first, int16_t* second);
uint32_t Graphene_SetDACOffset(vekusb_hal_device_t* d, int16_t first, int16_t second);
uint32_t Graphene_SetDACOffsetOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int16_t first, int16_t second);
uint32_t Graphene_GetCur2VolResistance(vekusb_hal_device_t* d, uint32_t* resistance);
uint32_t Graphene_GetCur2VolResistanceOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t* resistance);
uint32_t Graphene_GetADCOffset(vekusb_hal_device_t* d, uint32_t channel, int32_t* offset);
uint32_t Graphene_GetADCOffsetOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t channel, int32_t* offset);
uint32_t Graphene_SetADCOffset(vekusb_hal_device_t* d, uint32_t channel, int32_t offset);
uint32_t Graphene_SetADCOffsetOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t channel, int32_t offset);
uint32_t Graphene_GetADCGain(vekusb_hal_device_t* d, uint32_t channel, uint32_t* gain);
uint32_t Graphene_GetADCGainOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t channel, uint32_t* gain);
uint32_t Graphene_SetADCGain(vekusb_hal_device_t* d, uint32_t channel, uint32_t gain);
uint32_t Graphene_SetADCGainOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, uint32_t channel, uint32_t gain);

// ---- graphene: voltages ----
uint32_t Graphene_GetVdVs(vekusb_hal_device_t* d, int32_t* vd, int32_t* vs);
uint32_t Graphene_GetVdVsOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t* vd, int32_t* vs);
uint32_t Graphene_GetVdsVgs(vekusb_hal_device_t* d, int32_t* vds, int32_t* vgs);
uint32_t Graphene_GetVdsVgsOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t* vds, int32_t* vgs);
uint32_t Graphene_SetVdVs(vekusb_hal_device_t* d, int32_t vd, int32_t vs);
uint32_t Graphene_SetVdVsOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t vd, int32_t vs);
uint32_t Graphene_SetVdsVgs(vekusb_hal_device_t* d, int32_t vds, int32_t vgs);
uint32_t Graphene_SetVdsVgsOfHeadstage(vekusb_hal_device_t* d, uint32_t headstage, int32_t vds, int32_t vgs);

// ---- Intan ----
uint32_t IntanMea_SetBandwidthByIndex(vekusb_hal_device_t* d, uint32_t upperIndex, uint32_t lowerIndex);
uint32_t IntanMea_SetDSPHighPassByIndex(vekusb_hal_device_t* d, uint32_t index);
uint32_t IntanMea_AmplifierSettle(vekusb_hal_device_t* d);
uint32_t IntanMea_SetIntanRegister(vekusb_hal_device_t* d, uint32_t registerNumber, uint32_t value);
uint32_t IntanMea_SetDiagnosticMode(vekusb_hal_device_t* d, uint8_t onoff);
uint32_t IntanMea_BeginImpedanceCheck(vekusb_hal_device_t* d, const uint32_t* configValues, uint32_t count);
uint32_t IntanMea_GetUpperFrequencyByIndex(vekusb_hal_device_t* d, uint32_t index, uint32_t* frequency);
uint32_t IntanMea_GetLowerFrequencyByIndex(vekusb_hal_device_t* d, uint32_t index, uint32_t* frequency);
uint32_t IntanMea_GetDSPHighPassByIndex(vekusb_hal_device_t* d, uint32_t index, int64_t* highPass);
uint32_t IntanMea_GetIntanRegister(vekusb_hal_device_t* d, uint32_t chip, uint32_t registerNumber, uint32_t* value);
uint32_t IntanMea_GetImpedanceResult(vekusb_hal_device_t* d, uint32_t channel, uint32_t* result);
