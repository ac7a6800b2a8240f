// The function objects of the perfusion and pressure instruments: the pump
// and pressure system's CGLK_Function, the pressure and pump controller's
// CBVTFunction, the pump parameters of CPemrithFunction (each over request
// 0x4A) and the pressure-curve programmer CProgramPressureCurve (over the
// sensor group of the device bus).
//
// Request 0x4A: one wValue per value (the tables below), the pump, valve or
// channel number in wIndex (0 where an operation has none). Values are
// little-endian in the size of their type (2-byte values 16-bit, 4-byte
// values 32-bit); pairs travel as one record, first value first ({u16, u16}
// or {i16, i16} in 4 bytes, {i32, i32} or {i32, u32} in 8 bytes). A read
// asks for exactly its value's size: an answer that comes short gives
// 0xE0100900 and no value. The Pemrith pump number is 32-bit: above 65535 it
// would reach another pump through wIndex and is refused (0xA010000D,
// unsent).
//
// Pressure curves: Program sends the pressures (code 0x65) and the steps
// (0x66) in blocks of {u32 index of the block's first value, up to 10 u32
// values}, the durations (0x67) in blocks of {u16 index, up to 10 u16
// values}, then the point count (0x68, 2 bytes); the repeats travel as 4
// bytes (0x69). Each goes to the sensor board at (busnumber, busaddress),
// axis 0, command channel x 256 + code. Refused before anything is sent
// (0xA010000D): a channel outside 0-31 (it would run into the bus number), a
// count outside 0-65535 (the count travels as 2 bytes, the duration
// indices as u16); a missing array with a count above 0 is 0xE0100300. The
// first block or step that fails ends Program: nothing after it is sent.
//
// Failures: every operation records its status on the parent device
// (SetStatusAndThrow: CUsbException when exceptions are enabled there); a
// getter that failed with exceptions disabled answers 0 (pairs 0 and 0).
//
// Contract: as CVekUsbFunction's; every operation blocks for its requests.
// The units of every value are the firmware's.
#pragma once

#include <cstdint>

#include "core/device/VekUsbFunction.h"

enum class TK_Pump_Mode_Type_Enum : int32_t { Manual = 1, Digital = 2, Analog = 3 };

// ---- CGLK_Function: X(name, wValue, value type) ----
// Values of a pump or channel (wIndex), read and written.
#define VEK_GLK_INDEXED_VALUES(X)                       \
    X(PumpMaxSpeed, 0x0C02, uint16_t)                   \
    X(PumpSpeedUnit, 0x0C03, int32_t)                   \
    X(PumpModeType, 0x0C04, TK_Pump_Mode_Type_Enum)     \
    X(PumpManualOnOff, 0x0C10, uint32_t)                \
    X(PumpFastOnOff, 0x0C13, uint32_t)                  \
    X(PumpFastSpeed, 0x0C14, int16_t)                   \
    X(UseBubble, 0x0C22, uint32_t)
// Values of the device (wIndex 0), read and written.
#define VEK_GLK_DEVICE_VALUES(X)                        \
    X(PumpCouple, 0x0C05, uint32_t)                     \
    X(PumpEnableSpeedRatio, 0x0C06, uint32_t)           \
    X(PumpSpeedRatio, 0x0C12, int32_t)
// Pairs of a pump or channel: X(name, wValue, first type, second type).
#define VEK_GLK_INDEXED_PAIRS(X)                        \
    X(PumpFunctionSpeeds, 0x0C11, int16_t, int16_t)     \
    X(AnalogVoltages, 0x0C21, uint16_t, uint16_t)
// Read-only values: X(Get name, wValue, value type).
#define VEK_GLK_INDEXED_READS(X)                        \
    X(GetAnalogVoltage, 0x0C31, uint16_t)               \
    X(GetDigitalIn, 0x0C32, uint16_t)
#define VEK_GLK_DEVICE_READS(X)                         \
    X(GetSupplyVoltage, 0x0C30, uint16_t)               \
    X(GetBubbleState, 0x0C33, uint16_t)

// ---- CBVTFunction ----
#define VEK_BVT_INDEXED_VALUES(X)                       \
    X(PumpSpeedUnit, 0x1203, int32_t)                   \
    X(PumpModeType, 0x1204, TK_Pump_Mode_Type_Enum)     \
    X(ValveActive, 0x1205, int32_t)
#define VEK_BVT_INDEXED_PAIRS(X)                        \
    X(AnalogVoltageRange, 0x1220, uint16_t, uint16_t)   \
    X(PressureRange, 0x1221, int32_t, int32_t)
#define VEK_BVT_INDEXED_READS(X)                        \
    X(GetAnalogVoltage, 0x1231, uint16_t)               \
    X(GetDigitalIn, 0x1232, uint16_t)
#define VEK_BVT_DEVICE_READS(X)                         \
    X(MeasureReservoir, 0x1209, int32_t)                \
    X(GetSupplyVoltage, 0x1230, uint16_t)

namespace vek::instruments::pumps {

inline constexpr uint16_t kBvtLoadPressure = 0x1206;
inline constexpr uint16_t kBvtIsBusy = 0x1207;
inline constexpr uint16_t kBvtFirePressurePulse = 0x1208;
inline constexpr uint16_t kBvtSetPressureOffset = 0x1299;

inline constexpr uint16_t kPemrithFrequency = 0x3601;
inline constexpr uint16_t kPemrithPosAmplitude = 0x3602;
inline constexpr uint16_t kPemrithNegAmplitude = 0x3603;
inline constexpr uint16_t kPemrithCapacity = 0x3604;
inline constexpr uint16_t kPemrithStartPumps = 0x3605;
inline constexpr uint16_t kPemrithStopPumps = 0x3606;

// Sensor-board codes of a curve (command channel x 256 + code).
inline constexpr uint16_t kCurvePressures = 0x65;
inline constexpr uint16_t kCurveSteps = 0x66;
inline constexpr uint16_t kCurveDurations = 0x67;
inline constexpr uint16_t kCurveCount = 0x68;
inline constexpr uint16_t kCurveRepeats = 0x69;
inline constexpr int32_t kMaxCurveChannel = 31;
inline constexpr int32_t kMaxCurvePoints = 0xFFFF;
inline constexpr uint32_t kCurveBlockValues = 10;

}  // namespace vek::instruments::pumps

class CGLK_Function : public CVekUsbFunction {
public:
    explicit CGLK_Function(CVekUsb* device) : CVekUsbFunction(device) {}

#define VEK_PUMP_INDEXED_VALUE_METHODS(name, wValue, T) \
    T Get##name(uint16_t index);                        \
    void Set##name(uint16_t index, T value);
#define VEK_PUMP_DEVICE_VALUE_METHODS(name, wValue, T) \
    T Get##name();                                     \
    void Set##name(T value);
#define VEK_PUMP_INDEXED_PAIR_METHODS(name, wValue, A, B) \
    void Get##name(uint16_t index, A& a, B& b);           \
    void Set##name(uint16_t index, A a, B b);
#define VEK_PUMP_INDEXED_READ_METHOD(name, wValue, T) T name(uint16_t index);
#define VEK_PUMP_DEVICE_READ_METHOD(name, wValue, T) T name();
    VEK_GLK_INDEXED_VALUES(VEK_PUMP_INDEXED_VALUE_METHODS)
    VEK_GLK_DEVICE_VALUES(VEK_PUMP_DEVICE_VALUE_METHODS)
    VEK_GLK_INDEXED_PAIRS(VEK_PUMP_INDEXED_PAIR_METHODS)
    VEK_GLK_INDEXED_READS(VEK_PUMP_INDEXED_READ_METHOD)
    VEK_GLK_DEVICE_READS(VEK_PUMP_DEVICE_READ_METHOD)
};

class CBVTFunction : public CVekUsbFunction {
public:
    explicit CBVTFunction(CVekUsb* device) : CVekUsbFunction(device) {}

    VEK_BVT_INDEXED_VALUES(VEK_PUMP_INDEXED_VALUE_METHODS)
    VEK_BVT_INDEXED_PAIRS(VEK_PUMP_INDEXED_PAIR_METHODS)
    VEK_BVT_INDEXED_READS(VEK_PUMP_INDEXED_READ_METHOD)
    VEK_BVT_DEVICE_READS(VEK_PUMP_DEVICE_READ_METHOD)
#undef VEK_PUMP_INDEXED_VALUE_METHODS
#undef VEK_PUMP_DEVICE_VALUE_METHODS
#undef VEK_PUMP_INDEXED_PAIR_METHODS
#undef VEK_PUMP_INDEXED_READ_METHOD
#undef VEK_PUMP_DEVICE_READ_METHOD

    // {i32 a, u32 b}, 8 bytes.
    void LoadPressure(int32_t a, uint32_t b);
    // {i16, i16}.
    void IsBusy(int16_t& a, int16_t& b);
    // {i32, i32}, 8 bytes.
    void FirePressurePulse(int32_t a, int32_t b);
    // No data.
    void SetPressureOffset();
};

class CPemrithFunction : public CVekUsbFunction {
public:
    explicit CPemrithFunction(CVekUsb* device) : CVekUsbFunction(device) {}

    void SetPumpParameterFrequency(uint32_t pump, uint32_t frequency);
    void SetPumpParameterPosAmplitude(uint32_t pump, int32_t amplitude);
    void SetPumpParameterNegAmplitude(uint32_t pump, int32_t amplitude);
    void SetPumpParameterCapacity(uint32_t pump, uint32_t capacity);
    void StartPumps(uint32_t pumps);
    void StopPumps(uint32_t pumps);
};

class CProgramPressureCurve : public CVekUsbFunction {
public:
    explicit CProgramPressureCurve(CVekUsb* device) : CVekUsbFunction(device) {}

    // count points of each array (count 0: only the count is sent).
    void Program(uint8_t busnumber, uint8_t busaddress, int32_t channel, const int32_t* pressures,
                 const int32_t* steps, const int16_t* durations, int32_t count);
    void SetRepeats(uint8_t busnumber, uint8_t busaddress, int32_t channel, uint32_t repeats);
    uint32_t GetRepeats(uint8_t busnumber, uint8_t busaddress, int32_t channel);
};
