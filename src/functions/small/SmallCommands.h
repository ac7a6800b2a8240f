// The flat commands of the small amplifier functions: one vendor request
// each on the device handle, the status returned. All values little-endian.
//
// | prefix                   | request | wValue                              |
// |--------------------------|---------|-------------------------------------|
// | DacCalibration_          | 0x2A    | 16 offset (u32, wIndex DAC channel), 17 burn (no data) |
// | PulseGenerator_          | 0x2E    | 112 period, 113 pulse length (u32), 114 mode record {u32 mode, u32 digital channel}; wIndex generator |
// | Kestan_                  | 0x29    | 78 stimulation layout (u32)         |
// | UsbDeviceConfiguration_  | 0x58    | 160 product id (u16), 161 name (its bytes, no terminator) |
// | CyclicVoltammetry_       | 0x2A    | 32-41 (see below)                   |
// | CrossDevice_             | 0x4A    | 0xF001 temperature (i32, 1/1000 degree C), 0xF002 humidity (u32) |
//
// Reads ask for the record's size; an answer shorter than that gives
// 0xE0100900 and leaves the outputs as they were (so do failures). A missing
// output pointer gives 0xE0100300 without a request. A pulse generator
// number above 0xFFFF does not fit wIndex: 0xA010000D without a request.
//
// Contract: any thread; each function blocks for its one request (under the
// device's request lock, request/VendorRequest.h).
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

namespace vek::small {

inline constexpr uint8_t kDacRequest = 0x2A;  // DAC calibration and cyclic voltammetry
inline constexpr uint16_t kDacOffset = 16;
inline constexpr uint16_t kDacBurn = 17;
inline constexpr uint8_t kPropertyRequest = 0x2E;
inline constexpr uint16_t kPulsePeriod = 112;
inline constexpr uint16_t kPulseLength = 113;
inline constexpr uint16_t kPulseMode = 114;
inline constexpr uint8_t kKestanRequest = 0x29;
inline constexpr uint16_t kKestanLayout = 78;
inline constexpr uint8_t kUsbConfigRequest = 0x58;
inline constexpr uint16_t kUsbConfigId = 160;
inline constexpr uint16_t kUsbConfigName = 161;
inline constexpr uint16_t kCvPotential = 32;
inline constexpr uint16_t kCvClearRamps = 33;
inline constexpr uint16_t kCvAddRamp = 34;
inline constexpr uint16_t kCvCycles = 35;
inline constexpr uint16_t kCvPreRamp = 36;
inline constexpr uint16_t kCvPostRamp = 37;
inline constexpr uint16_t kCvStart = 38;
inline constexpr uint16_t kCvBreak = 39;
inline constexpr uint16_t kCvStop = 40;
inline constexpr uint16_t kCvState = 41;
inline constexpr uint8_t kInstrumentRequest = 0x4A;
inline constexpr uint16_t kCrossTemperature = 0xF001;
inline constexpr uint16_t kCrossHumidity = 0xF002;

}  // namespace vek::small

// ---- DAC offset calibration (0x2A, wIndex = DAC channel) ----
uint32_t DacCalibration_GetDacOffset(vekusb_hal_device_t* d, uint16_t dacChannel, int32_t* offset);
uint32_t DacCalibration_SetDacOffset(vekusb_hal_device_t* d, uint16_t dacChannel, int32_t offset);
// Stores the channel's offset permanently.
uint32_t DacCalibration_BurnDacOffset(vekusb_hal_device_t* d, uint16_t dacChannel);

// ---- pulse generators (0x2E, wIndex = generator) ----
// Period in samples.
uint32_t PulseGenerator_GetPeriod(vekusb_hal_device_t* d, uint32_t generator, uint32_t* period);
uint32_t PulseGenerator_SetPeriod(vekusb_hal_device_t* d, uint32_t generator, uint32_t period);
// Pulse length in units of 10 us.
uint32_t PulseGenerator_GetPulseLength(vekusb_hal_device_t* d, uint32_t generator, uint32_t* length);
uint32_t PulseGenerator_SetPulseLength(vekusb_hal_device_t* d, uint32_t generator, uint32_t length);
// The mode record: mode (PulseGenerator_Mode_Enum) first, the digital channel second.
uint32_t PulseGenerator_GetModeSelect(vekusb_hal_device_t* d, uint32_t generator, uint32_t* mode,
                                      uint32_t* digitalChannel);
uint32_t PulseGenerator_SetModeSelect(vekusb_hal_device_t* d, uint32_t generator, uint32_t mode,
                                      uint32_t digitalChannel);

// ---- stimulation layout (0x29, wValue 78) ----
uint32_t Kestan_GetLayoutConfiguration(vekusb_hal_device_t* d, uint32_t* layout);
uint32_t Kestan_SetLayoutConfiguration(vekusb_hal_device_t* d, uint32_t layout);

// ---- USB identity (0x58) ----
// The product id the device is to report.
uint32_t UsbDeviceConfiguration_SetDeviceId(vekusb_hal_device_t* d, uint16_t id);
// The name's bytes up to its terminating zero, sent without it (an empty
// name sends the request without data; a null name is empty). A name longer
// than one request carries (65535 bytes) gives 0xE0100300 unsent.
uint32_t UsbDeviceConfiguration_SetDeviceName(vekusb_hal_device_t* d, const char* name);

// ---- cyclic voltammetry (0x2A) ----
// DAC values and durations pass through as the firmware defines them. The
// ramp records are {i32 DAC value, u32 duration}.
uint32_t CyclicVoltammetry_SetPotential(vekusb_hal_device_t* d, int32_t holdingDacValue);
uint32_t CyclicVoltammetry_ClearRamps(vekusb_hal_device_t* d);
uint32_t CyclicVoltammetry_AddRamp(vekusb_hal_device_t* d, int32_t destinationDacValue, uint32_t duration);
uint32_t CyclicVoltammetry_DefineNumberCycles(vekusb_hal_device_t* d, uint32_t cycles);
uint32_t CyclicVoltammetry_DefinePreRamp(vekusb_hal_device_t* d, int32_t destinationDacValue, uint32_t duration);
uint32_t CyclicVoltammetry_DefinePostRamp(vekusb_hal_device_t* d, int32_t holdingDacValue, uint32_t duration);
uint32_t CyclicVoltammetry_CyclesStart(vekusb_hal_device_t* d);
uint32_t CyclicVoltammetry_CyclesBreak(vekusb_hal_device_t* d);
uint32_t CyclicVoltammetry_CyclesStop(vekusb_hal_device_t* d);
uint32_t CyclicVoltammetry_GetCurrentState(vekusb_hal_device_t* d, int32_t* state);

// ---- temperature and humidity sensor (0x4A) ----
uint32_t CrossDevice_GetTemperature(vekusb_hal_device_t* d, int32_t* milliDegreeCelsius);
uint32_t CrossDevice_GetHumidity(vekusb_hal_device_t* d, uint32_t* humidity);
