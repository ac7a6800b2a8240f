// The fluid-control commands: vendor request 0x31 on the default pipe,
// through the request layer (request/VendorRequest.h takes the device's
// request lock). The fluid controller of the robot systems switches valves,
// PWM and digital outputs and reads digital and analog inputs; its
// thermocouple commands also serve the temperature controller.
//
// wValues: an OUT command k (0x01-0x04, 0x21, 0x22) has its matching read at
// 0x80 + k (0x81-0x84, 0xA1, 0xA2); the measuring reads are 0x90 + n. Values
// are 32-bit little-endian (temperatures signed), single valves 16-bit. The
// channel (or valve) travels as wIndex; commands without one send wIndex 0.
//
// Checks: a channel above 65535 would reach another channel through the
// 16-bit wIndex: 0xA010000D, nothing sent. A missing output pointer is
// 0xE0100300. Reads ask for exactly their value's size; an answer that comes
// short gives 0xE0100900 and writes nothing.
//
// Contract: no state; any thread; each function is one request (the request
// lock at most 5 s, then the transfer) and returns its status unchanged,
// recording nothing.
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

namespace vek::fluid {

inline constexpr uint8_t kFluidControlRequest = 0x31;

inline constexpr uint16_t kSetValve = 0x01;
inline constexpr uint16_t kSetDigout = 0x02;
inline constexpr uint16_t kSetPWM = 0x03;
inline constexpr uint16_t kSetSingleValve = 0x04;
inline constexpr uint16_t kCalibrateThermocouple = 0x21;
inline constexpr uint16_t kSetThermocoupleNanovoltPerKelvin = 0x22;
inline constexpr uint16_t kGetValve = 0x81;
inline constexpr uint16_t kGetDigout = 0x82;
inline constexpr uint16_t kGetPWM = 0x83;
inline constexpr uint16_t kGetSingleValve = 0x84;
inline constexpr uint16_t kGetAdc = 0x90;
inline constexpr uint16_t kGetDigin = 0x91;
inline constexpr uint16_t kGetReferenceTemperature = 0x92;
inline constexpr uint16_t kGetThermocoupleTemperature = 0x93;
inline constexpr uint16_t kGetThermocoupleTemperatureAbs = 0x94;
inline constexpr uint16_t kGetThermocoupleCalibration = 0xA1;
inline constexpr uint16_t kGetThermocoupleNanovoltPerKelvin = 0xA2;

// The wIndex of a 32-bit channel number: 0xA010000D above 65535.
uint32_t ChannelIndex(uint32_t channel, uint16_t& wIndex);

}  // namespace vek::fluid

// ---- OUT ----
// The valve bit map, one bit per valve.
uint32_t FluidControl_SetValve(vekusb_hal_device_t* device, uint32_t value);
uint32_t FluidControl_SetDigout(vekusb_hal_device_t* device, uint32_t value);
uint32_t FluidControl_SetPWM(vekusb_hal_device_t* device, uint32_t channel, uint32_t value);
// Two bytes: the valve's new state.
uint32_t FluidControl_SetSingleValve(vekusb_hal_device_t* device, uint16_t valve, uint16_t onoff);
// Starts the channel's calibration (no data).
uint32_t FluidControl_CalibrateThermocouple(vekusb_hal_device_t* device, uint32_t channel);
// The thermocouple's sensitivity in nV/K.
uint32_t FluidControl_SetThermocoupleNanovoltPerKelvin(vekusb_hal_device_t* device, uint32_t channel,
                                                       uint32_t value);

// ---- IN ----
uint32_t FluidControl_GetValve(vekusb_hal_device_t* device, uint32_t* value);
uint32_t FluidControl_GetDigout(vekusb_hal_device_t* device, uint32_t* value);
uint32_t FluidControl_GetPWM(vekusb_hal_device_t* device, uint32_t channel, uint32_t* value);
uint32_t FluidControl_GetSingleValve(vekusb_hal_device_t* device, uint16_t valve, uint16_t* state);
uint32_t FluidControl_GetAdc(vekusb_hal_device_t* device, uint32_t channel, uint32_t* value);
uint32_t FluidControl_GetDigin(vekusb_hal_device_t* device, uint32_t* value);
// The cold-junction temperature.
uint32_t FluidControl_GetReferenceTemperature(vekusb_hal_device_t* device, uint32_t channel, int32_t* value);
uint32_t FluidControl_GetThermocoupleTemperature(vekusb_hal_device_t* device, uint32_t channel, int32_t* value);
// The absolute thermocouple temperature (the temperature controller's).
uint32_t FluidControl_GetThermocoupleTemperatureAbs(vekusb_hal_device_t* device, uint32_t channel, int32_t* value);
uint32_t FluidControl_GetThermocoupleCalibration(vekusb_hal_device_t* device, uint32_t channel, uint32_t* value);
uint32_t FluidControl_GetThermocoupleNanovoltPerKelvin(vekusb_hal_device_t* device, uint32_t channel,
                                                       uint32_t* value);
