// CVekBus_Sensor: the sensor boards of the pump, pressure and clamp systems
// (pressure sensors and regulators, pumps, detectors, a four-channel ADC/DAC
// with a hold amplifier, piezo and tact switch), all in the long form of
// group 0x10, axis 0. Same method shape as CVekBus (VekBus.h): one flat
// function per method, status recorded through the parent, getters answering
// 0 when they failed; no state.
//
// Indexed commands carry the index in their upper byte (index * 256 +
// code); an index of 32 or more would leave the 13-bit command field and is
// refused (0xA010000D, nothing sent). The DAC runs take command 50 + index,
// indexes 0-9 (10 would reach command 60, the sample period).
//
// Array reads ask for count values and report the whole values that arrived
// (received); count 0 sends nothing; a count beyond one control transfer is
// 0xE0100300, unsent.
//
// GetADCsLoop collects count samples (command 40) in pieces of at most 32:
// "DACQ not ready" (0xA0110015) is retried after 10 ms on the library clock,
// for at most kAdcNotReadyBoundMs of consecutive not-ready answers (then the
// loop ends with 0xA0110015, keeping what arrived); "No more data"
// (0xA0110016) and a piece that succeeds without any value end it with
// status 0; any other failure ends it with that status.
//
// Contract: as CVekUsbFunction's; every method blocks for its requests
// (GetADCsLoop for its pieces and pauses).
#pragma once

#include <array>
#include <cstdint>

#include "core/device/VekUsbFunction.h"
#include "platform/Clock.h"
#include "robotics/bus/Bus.h"

// The ADC mode of the four-channel ADC (command 32).
enum class RudizIvedAdcModeEnum : uint32_t { Normal = 0, HoldAmp = 1 };

namespace vek::bus {
inline constexpr uint32_t kAdcPieceValues = 32;
inline constexpr platform::Millis kAdcNotReadyPauseMs = 10;
inline constexpr platform::Millis kAdcNotReadyBoundMs = 5000;
inline constexpr uint32_t kMaxSensorIndex = 31;
inline constexpr uint16_t kMaxDacsIndex = 9;
}  // namespace vek::bus

// Command codes (the indexed ones add index * 256).
enum : uint16_t {
    kSensor_MinimalThreshold = 1,
    kSensor_DetectionThreshold = 2,
    kSensor_Latency = 3,
    kSensor_BubbleStatus = 10,
    kSensor_LatencyCounter = 11,
    kSensor_DetectorValue = 13,
    kSensor_Pressure = 20,
    kSensor_SollPressure = 22,
    kSensor_RegulatorOnOff = 23,
    kSensor_RegulatorFactor = 24,
    kSensor_PressureOffset = 25,
    kSensor_RegulatorStatus = 26,
    kSensor_RotatePump = 27,
    kSensor_MovePump = 28,
    kSensor_RegulationTimeouts = 29,
    kSensor_4ADC = 30,
    kSensor_4DAC = 31,
    kSensor_4ADCMode = 32,
    kSensor_4ADCAverage = 33,
    kSensor_4ADCHoldampAverageShift = 34,
    kSensor_2AnalogInput = 35,
    kSensor_2DigitalInput = 36,
    kSensor_ADCs = 40,
    kSensor_PiezoState = 41,
    kSensor_DACs = 50,
    kSensor_SamplePeriode = 60,
    kSensor_Sync = 61,
    kSensor_HoldAmpDacAmplitude = 70,
    kSensor_HoldAmpDacOffset = 71,
    kSensor_HoldAmpAdcMean = 72,
    kSensor_HoldAmpAdcValue = 73,
    kSensor_HoldAmpAdcValueH = 74,
    kSensor_HoldAmpAdcValueL = 75,
    kSensor_HoldAmpPwmEnable = 76,
    kSensor_HoldAmpDacEnable = 77,
    kSensor_TactSwitchState = 90,
    kSensor_TactSwitchDisplay = 91,
};

// ---- flat functions (busnumber, busaddress first) ----
using BusU16x4 = std::array<uint16_t, 4>;
using BusI32x4 = std::array<int32_t, 4>;

uint32_t Bus_SetMinimalThreshold(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t value);
uint32_t Bus_GetMinimalThreshold(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
uint32_t Bus_SetDetectionThreshold(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t value);
uint32_t Bus_GetDetectionThreshold(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
uint32_t Bus_SetLatency(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t value);
uint32_t Bus_GetLatency(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
uint32_t Bus_GetBubbleStatus(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
uint32_t Bus_GetLatencyCounter(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
uint32_t Bus_GetDetectorValue(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
uint32_t Bus_GetPressure(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, int32_t* value);
uint32_t Bus_GetPressures(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* buffer, uint32_t count,
                          uint32_t* received);
uint32_t Bus_SetSollPressure(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, int32_t value);
uint32_t Bus_GetSollPressure(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, int32_t* value);
uint32_t Bus_SetRegulatorOnOff(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, uint8_t value);
uint32_t Bus_GetRegulatorOnOff(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, uint8_t* value);
uint32_t Bus_SetRegulatorFactor(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, int32_t value);
uint32_t Bus_GetRegulatorFactor(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index,
                                int32_t* value);
uint32_t Bus_SetPressureOffset(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index);
uint32_t Bus_GetPressureOffset(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, int32_t* value);
uint32_t Bus_GetPressureOffsets(BusDevice* d, uint8_t busnumber, uint8_t busaddress, BusU16x4* values);
uint32_t Bus_GetRegulatorStatus(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index,
                                uint32_t* value);
uint32_t Bus_SetRotatePump(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, int16_t speed);
uint32_t Bus_GetRotatePump(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, int16_t* speed);
// {u16 speed, 2 zero bytes, i32 position}.
uint32_t Bus_SetMovePump(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, uint16_t speed,
                         int32_t position);
uint32_t Bus_GetMovePump(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, uint16_t* speed,
                         int32_t* position);
uint32_t Bus_SetRegulationTimeouts(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t maxSpeedWait,
                                   uint16_t maxSignChange);
uint32_t Bus_GetRegulationTimeouts(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* maxSpeedWait,
                                   uint16_t* maxSignChange);
uint32_t Bus_Get4ADC(BusDevice* d, uint8_t busnumber, uint8_t busaddress, BusI32x4* values);
uint32_t Bus_Set4DAC(BusDevice* d, uint8_t busnumber, uint8_t busaddress, const BusU16x4& values);
uint32_t Bus_Get4DAC(BusDevice* d, uint8_t busnumber, uint8_t busaddress, BusU16x4* values);
uint32_t Bus_Set4ADCMode(BusDevice* d, uint8_t busnumber, uint8_t busaddress, RudizIvedAdcModeEnum mode);
uint32_t Bus_Get4ADCMode(BusDevice* d, uint8_t busnumber, uint8_t busaddress, RudizIvedAdcModeEnum* mode);
uint32_t Bus_Get4ADCAverage(BusDevice* d, uint8_t busnumber, uint8_t busaddress, BusI32x4* values);
uint32_t Bus_Set4ADCHoldampAverageShift(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint32_t value);
uint32_t Bus_Get4ADCHoldampAverageShift(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint32_t* value);
uint32_t Bus_Get2AnalogInput(BusDevice* d, uint8_t busnumber, uint8_t busaddress, std::array<uint16_t, 2>* values);
uint32_t Bus_Get2DigitalInput(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
// One read of count values.
uint32_t Bus_GetADCs(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* buffer, uint32_t count,
                     uint32_t* received);
// The loop of pieces (above); nothing is sent for a count of 0 or less.
uint32_t Bus_GetADCsLoop(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* buffer, int32_t count,
                         uint32_t* received);
uint32_t Bus_SetPiezoState(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t state);
uint32_t Bus_GetPiezoState(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* state, int32_t* reason);
// Sends all count values (2 * count bytes).
uint32_t Bus_SetDACs(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, const uint16_t* values,
                     uint32_t count);
uint32_t Bus_GetDACs(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t index, BusU16x4* values);
uint32_t Bus_SetSamplePeriode(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t value);
uint32_t Bus_GetSamplePeriode(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
uint32_t Bus_StartSync(BusDevice* d, uint8_t busnumber, uint8_t busaddress);
uint32_t Bus_GetSyncState(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
uint32_t Bus_HoldAmpSetDacAmplitude(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t value);
uint32_t Bus_HoldAmpGetDacAmplitude(BusDevice* d, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
uint32_t Bus_HoldAmpSetDacOffset(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t value);
uint32_t Bus_HoldAmpGetDacOffset(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int16_t* value);
uint32_t Bus_HoldAmpGetAdcMean(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* value);
uint32_t Bus_HoldAmpGetAdcValue(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* value);
uint32_t Bus_HoldAmpGetAdcValueH(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* value);
uint32_t Bus_HoldAmpGetAdcValueL(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* value);
uint32_t Bus_HoldAmpSetPwmEnable(BusDevice* d, uint8_t busnumber, uint8_t busaddress, bool on);
uint32_t Bus_HoldAmpGetPwmEnable(BusDevice* d, uint8_t busnumber, uint8_t busaddress, bool* on);
uint32_t Bus_HoldAmpSetDacEnable(BusDevice* d, uint8_t busnumber, uint8_t busaddress, bool on);
uint32_t Bus_HoldAmpGetDacEnable(BusDevice* d, uint8_t busnumber, uint8_t busaddress, bool* on);
uint32_t Bus_TactSwitchGetState(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t* value);
uint32_t Bus_TactSwitchSetDisplay(BusDevice* d, uint8_t busnumber, uint8_t busaddress, int32_t melody);

class CVekBus_Sensor : public CVekUsbFunction {
public:
    explicit CVekBus_Sensor(CVekUsb* device) : CVekUsbFunction(device) {}

    void SetMinimalThreshold(uint8_t busnumber, uint8_t busaddress, uint16_t value);
    uint16_t GetMinimalThreshold(uint8_t busnumber, uint8_t busaddress);
    void SetDetectionThreshold(uint8_t busnumber, uint8_t busaddress, uint16_t value);
    uint16_t GetDetectionThreshold(uint8_t busnumber, uint8_t busaddress);
    void SetLatency(uint8_t busnumber, uint8_t busaddress, uint16_t value);
    uint16_t GetLatency(uint8_t busnumber, uint8_t busaddress);
    uint16_t GetBubbleStatus(uint8_t busnumber, uint8_t busaddress);
    uint16_t GetLatencyCounter(uint8_t busnumber, uint8_t busaddress);
    uint16_t GetDetectorValue(uint8_t busnumber, uint8_t busaddress);
    int32_t GetPressure(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    // count pressures from index 0 into buffer; received = whole values.
    void GetPressure(uint8_t busnumber, uint8_t busaddress, int32_t* buffer, uint32_t count, uint32_t* received);
    void SetSollPressure(uint8_t busnumber, uint8_t busaddress, uint16_t index, int32_t value);
    int32_t GetSollPressure(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    void SetRegulatorOnOff(uint8_t busnumber, uint8_t busaddress, uint16_t index, uint8_t value);
    uint8_t GetRegulatorOnOff(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    void SetRegulatorFactor(uint8_t busnumber, uint8_t busaddress, uint16_t index, int32_t value);
    int32_t GetRegulatorFactor(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    void SetPressureOffset(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    int32_t GetPressureOffset(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    // The four offsets of command 25 (all zero when the command failed).
    BusU16x4 GetPressureOffset(uint8_t busnumber, uint8_t busaddress);
    uint32_t GetRegulatorStatus(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    void SetRotatePump(uint8_t busnumber, uint8_t busaddress, uint16_t index, int16_t speed);
    int16_t GetRotatePump(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    void SetMovePump(uint8_t busnumber, uint8_t busaddress, uint16_t index, uint16_t speed, int32_t position);
    // Speed and position are left alone when the command failed.
    void GetMovePump(uint8_t busnumber, uint8_t busaddress, uint16_t index, uint16_t& speed, int32_t& position);
    void SetRegulationTimeouts(uint8_t busnumber, uint8_t busaddress, uint16_t maxSpeedWait, uint16_t maxSignChange);
    void GetRegulationTimeouts(uint8_t busnumber, uint8_t busaddress, uint16_t& maxSpeedWait,
                               uint16_t& maxSignChange);
    BusI32x4 Get4ADC(uint8_t busnumber, uint8_t busaddress);
    void Set4DAC(uint8_t busnumber, uint8_t busaddress, const BusU16x4& values);
    BusU16x4 Get4DAC(uint8_t busnumber, uint8_t busaddress);
    void Set4ADCMode(uint8_t busnumber, uint8_t busaddress, RudizIvedAdcModeEnum mode);
    RudizIvedAdcModeEnum Get4ADCMode(uint8_t busnumber, uint8_t busaddress);
    BusI32x4 Get4ADCAverage(uint8_t busnumber, uint8_t busaddress);
    void Set4ADCHoldampAverageShift(uint8_t busnumber, uint8_t busaddress, uint32_t value);
    uint32_t Get4ADCHoldampAverageShift(uint8_t busnumber, uint8_t busaddress);
    std::array<uint16_t, 2> Get2AnalogInput(uint8_t busnumber, uint8_t busaddress);
    uint16_t Get2DigitalInput(uint8_t busnumber, uint8_t busaddress);
    void GetADCs(uint8_t busnumber, uint8_t busaddress, uint16_t* buffer, uint32_t count, uint32_t* received);
    void GetADCsLoop(uint8_t busnumber, uint8_t busaddress, uint16_t* buffer, int32_t count, uint32_t* received);
    void SetPiezoState(uint8_t busnumber, uint8_t busaddress, int32_t state);
    void GetPiezoState(uint8_t busnumber, uint8_t busaddress, int32_t& state, int32_t& reason);
    void SetDACs(uint8_t busnumber, uint8_t busaddress, uint16_t index, const uint16_t* values, uint32_t count);
    BusU16x4 GetDACs(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    void SetSamplePeriode(uint8_t busnumber, uint8_t busaddress, uint16_t value);
    uint16_t GetSamplePeriode(uint8_t busnumber, uint8_t busaddress);
    void StartSync(uint8_t busnumber, uint8_t busaddress);
    uint16_t GetSyncState(uint8_t busnumber, uint8_t busaddress);
    void HoldAmpSetDacAmplitude(uint8_t busnumber, uint8_t busaddress, uint16_t value);
    uint16_t HoldAmpGetDacAmplitude(uint8_t busnumber, uint8_t busaddress);
    void HoldAmpSetDacOffset(uint8_t busnumber, uint8_t busaddress, int16_t value);
    int16_t HoldAmpGetDacOffset(uint8_t busnumber, uint8_t busaddress);
    int32_t HoldAmpGetAdcMean(uint8_t busnumber, uint8_t busaddress);
    int32_t HoldAmpGetAdcValue(uint8_t busnumber, uint8_t busaddress);
    int32_t HoldAmpGetAdcValueH(uint8_t busnumber, uint8_t busaddress);
    int32_t HoldAmpGetAdcValueL(uint8_t busnumber, uint8_t busaddress);
    void HoldAmpSetPwmEnable(uint8_t busnumber, uint8_t busaddress, bool on);
    bool HoldAmpGetPwmEnable(uint8_t busnumber, uint8_t busaddress);
    void HoldAmpSetDacEnable(uint8_t busnumber, uint8_t busaddress, bool on);
    bool HoldAmpGetDacEnable(uint8_t busnumber, uint8_t busaddress);
    int32_t TactSwitchGetState(uint8_t busnumber, uint8_t busaddress);
    void TactSwitchSetDisplay(uint8_t busnumber, uint8_t busaddress, int32_t melody);
};
