// The temperature controller: PID control channels (heaters) and measuring
// channels. CPIDControlDevice carries the whole command set, CJOLDevice is
// the device of family 12 (VEK_JOL_DEVICE).
//
// Requests: the controller's own commands are vendor request 0x28, one
// request per operation, the channel in wIndex (wIndex 0 for operations
// without one); the thermocouple operations are the fluid-control commands
// of request 0x31 (robotics/fluid/FluidControl.h). Every value is one 32-bit
// little-endian word (signed unless stated; booleans sent as 0 or 1, read
// as true when non-zero), except the unit text (a 4-byte block, at most its
// first 3 bytes, cut at the first zero) and the device name (read as a
// 24-byte block, at most 24 characters, cut at the first zero; written as
// the text and a terminating zero byte, no length limit of the library's).
//
// Parameter registers: parameter r is written at 0x10 + r and read at
// 0x90 + r, its lower limit at 0xA0 + r, upper limit at 0xB0 + r and decimal
// places at 0xC0 + r; the second group is written at 0x50 + k and read at
// 0xD0 + k. The values are fixed-point integers whose decimal places the
// device reports; the library does not check them against the limits.
//
// Failures, by the Style column of the tables below:
// - Records: the status is recorded as the status of last command
//   (SetStatusAndThrow; CUsbException only when exceptions are enabled). A
//   getter that failed with exceptions disabled answers 0 (false).
// - Throws: CUsbException for every non-zero status, whatever the exceptions
//   setting; nothing is recorded.
// Channels above 65535 would reach another channel through the 16-bit
// wIndex: 0xA010000D, nothing sent, in the operation's style. A fixed-size
// answer that comes short gives 0xE0100900 and no value; the text blocks
// take the bytes that came.
//
// Flat functions: every table row is also `PidControl_` + its name (device
// handle first, then the channel where the row has one, then the value or a
// pointer to it), returning the status and recording nothing.
//
// Contract: as CVekUsb's; every operation blocks for one request.
#pragma once

#include <cstdint>
#include <string>

#include "core/device/VekUsb.h"
#include "core/hal/Hal.h"

enum class JolDeviceTypeEnum : int32_t { Unknown = 0, Regular = 1, ZUK = 2, Gorvath = 3, Quarnel = 4 };
enum class JolSensorTypeEnum : int32_t {
    Reserved5 = 0,
    Reserved4 = 1,
    Reserved3 = 2,
    Reserved2 = 3,
    Reserved1 = 4,
    NTC10K = 5,
    PT1000 = 6,
    PT100 = 7,
};

// ---- the operations of request 0x28: X(name, wValue, value type, style) ----
// Reads of a channel.
#define VEK_PID_CHANNEL_GETTERS(X)                         \
    X(GetValue, 0x83, int32_t, Records)                    \
    X(GetVolti, 0x86, int32_t, Throws)                     \
    X(GetValueHires, 0x88, int32_t, Records)               \
    X(GetHeaterTemp, 0x89, int32_t, Records)               \
    X(GetSetpoint, 0x90, int32_t, Throws)                  \
    X(GetDevice, 0x91, int32_t, Throws)                    \
    X(GetOnOff, 0x92, int32_t, Throws)                     \
    X(GetCalibration, 0x93, int32_t, Throws)               \
    X(GetP, 0x98, int32_t, Throws)                         \
    X(GetI, 0x99, int32_t, Throws)                         \
    X(GetD, 0x9A, int32_t, Throws)                         \
    X(GetMaxP, 0x9B, int32_t, Throws)                      \
    X(GetSetpointMin, 0xA0, int32_t, Throws)               \
    X(GetCalibrationMin, 0xA3, int32_t, Throws)            \
    X(GetPMin, 0xA8, int32_t, Throws)                      \
    X(GetIMin, 0xA9, int32_t, Throws)                      \
    X(GetDMin, 0xAA, int32_t, Throws)                      \
    X(GetMaxpMin, 0xAB, int32_t, Throws)                   \
    X(GetSetpointMax, 0xB0, int32_t, Throws)               \
    X(GetCalibrationMax, 0xB3, int32_t, Throws)            \
    X(GetPMax, 0xB8, int32_t, Throws)                      \
    X(GetIMax, 0xB9, int32_t, Throws)                      \
    X(GetDMax, 0xBA, int32_t, Throws)                      \
    X(GetMaxpMax, 0xBB, int32_t, Throws)                   \
    X(GetSetpointDecp, 0xC0, int32_t, Throws)              \
    X(GetCalibrationDecp, 0xC3, int32_t, Throws)           \
    X(GetPDecp, 0xC8, int32_t, Throws)                     \
    X(GetIDecp, 0xC9, int32_t, Throws)                     \
    X(GetDDecp, 0xCA, int32_t, Throws)                     \
    X(GetMaxpDecp, 0xCB, int32_t, Throws)                  \
    X(GetHeaterLimit, 0xD0, int32_t, Records)              \
    X(GetEnableHeaterLimit, 0xD1, bool, Records)           \
    X(GetEnableThermocouple, 0xD2, bool, Records)          \
    X(GetSensorType, 0xD3, JolSensorTypeEnum, Throws)      \
    X(GetResX, 0xF0, int32_t, Throws)                      \
    X(GetResS, 0xF1, int32_t, Throws)                      \
    X(GetRes1, 0xF2, int32_t, Throws)                      \
    X(GetRes2, 0xF3, int32_t, Throws)                      \
    X(GetPwrSet, 0xF4, int32_t, Throws)                    \
    X(GetPwrOut, 0xF5, int32_t, Throws)                    \
    X(GetDuty, 0xF6, int32_t, Throws)                      \
    X(GetUOut, 0xF7, int32_t, Throws)                      \
    X(GetIOut, 0xF8, int32_t, Throws)                      \
    X(GetROut, 0xF9, int32_t, Throws)                      \
    X(GetPOut, 0xFA, int32_t, Throws)                      \
    X(GetCurrent, 0xFB, int32_t, Throws)

// Reads of the whole device (wIndex 0).
#define VEK_PID_DEVICE_GETTERS(X)                          \
    X(GetNumControlChannels, 0x80, uint32_t, Records)      \
    X(GetNumMeasureChannels, 0x81, uint32_t, Records)      \
    X(GetBoardTemp, 0x85, int32_t, Throws)                 \
    X(GetNumDevices, 0x87, int32_t, Throws)                \
    X(GetHasThermocouple, 0x8A, bool, Records)             \
    X(GetDeviceType, 0x9D, JolDeviceTypeEnum, Throws)

// Writes of a channel.
#define VEK_PID_CHANNEL_SETTERS(X)                         \
    X(SetSetpoint, 0x10, int32_t, Throws)                  \
    X(SetDevice, 0x11, int32_t, Throws)                    \
    X(SetOnOff, 0x12, bool, Throws)                        \
    X(SetCalibration, 0x13, int32_t, Throws)               \
    X(SetP, 0x18, int32_t, Throws)                         \
    X(SetI, 0x19, int32_t, Throws)                         \
    X(SetD, 0x1A, int32_t, Throws)                         \
    X(SetMaxP, 0x1B, int32_t, Throws)                      \
    X(SetHeaterLimit, 0x50, int32_t, Throws)               \
    X(SetEnableHeaterLimit, 0x51, bool, Throws)            \
    X(SetEnableThermocouple, 0x52, bool, Throws)           \
    X(SetSensorType, 0x53, JolSensorTypeEnum, Throws)

// Writes of the whole device (wIndex 0).
#define VEK_PID_DEVICE_SETTERS(X) X(SetDeviceType, 0x1D, JolDeviceTypeEnum, Throws)

// ---- the thermocouple operations over request 0x31 (all Records):
// X(name, FluidControl_ function, its value type, the result type) ----
#define VEK_PID_THERMOCOUPLE_GETTERS(X)                                                                 \
    X(GetThermocoupleCalibration, FluidControl_GetThermocoupleCalibration, uint32_t, int32_t)           \
    X(GetThermocoupleNanovoltPerKelvin, FluidControl_GetThermocoupleNanovoltPerKelvin, uint32_t, uint32_t) \
    X(GetThermocoupleReferenceTemp, FluidControl_GetReferenceTemperature, int32_t, int32_t)             \
    X(GetThermocoupleTemp, FluidControl_GetThermocoupleTemperature, int32_t, int32_t)                   \
    X(GetThermocoupleTempAbs, FluidControl_GetThermocoupleTemperatureAbs, int32_t, int32_t)

namespace vek::instruments::pid {

inline constexpr uint8_t kPidRequest = 0x28;
inline constexpr uint16_t kGetUnit = 0x84;
inline constexpr uint16_t kSetDevname = 0x1C;
inline constexpr uint16_t kGetDevname = 0x9C;
inline constexpr uint16_t kFactoryReset = 0x23;
inline constexpr uint32_t kUnitBlock = 4;      // bytes read
inline constexpr uint32_t kUnitLength = 3;     // characters at most
inline constexpr uint32_t kDevnameBlock = 24;  // bytes read, characters at most

enum class Style { Records, Throws };

}  // namespace vek::instruments::pid

// ---- flat functions ----
#define VEK_PID_FLAT_CHANNEL_GET(name, wValue, T, style) \
    uint32_t PidControl_##name(vekusb_hal_device_t* device, uint32_t channel, T* value);
#define VEK_PID_FLAT_DEVICE_GET(name, wValue, T, style) \
    uint32_t PidControl_##name(vekusb_hal_device_t* device, T* value);
#define VEK_PID_FLAT_CHANNEL_SET(name, wValue, T, style) \
    uint32_t PidControl_##name(vekusb_hal_device_t* device, uint32_t channel, T value);
#define VEK_PID_FLAT_DEVICE_SET(name, wValue, T, style) \
    uint32_t PidControl_##name(vekusb_hal_device_t* device, T value);
VEK_PID_CHANNEL_GETTERS(VEK_PID_FLAT_CHANNEL_GET)
VEK_PID_DEVICE_GETTERS(VEK_PID_FLAT_DEVICE_GET)
VEK_PID_CHANNEL_SETTERS(VEK_PID_FLAT_CHANNEL_SET)
VEK_PID_DEVICE_SETTERS(VEK_PID_FLAT_DEVICE_SET)
#undef VEK_PID_FLAT_CHANNEL_GET
#undef VEK_PID_FLAT_DEVICE_GET
#undef VEK_PID_FLAT_CHANNEL_SET
#undef VEK_PID_FLAT_DEVICE_SET
// The unit text into buffer (size bytes, at least 1): at most 3 characters
// and a terminating zero.
uint32_t PidControl_GetUnit(vekusb_hal_device_t* device, uint32_t channel, char* buffer, uint32_t size);
// The device name into buffer (size bytes, at least 1): at most 24
// characters and a terminating zero.
uint32_t PidControl_GetDevname(vekusb_hal_device_t* device, uint32_t channel, char* buffer, uint32_t size);
// Sends the text and its terminating zero (a text of 65535 bytes or more
// does not fit one request: 0xE0100300, unsent).
uint32_t PidControl_SetDevname(vekusb_hal_device_t* device, uint32_t channel, const char* text);
// Restores the factory settings (no data).
uint32_t PidControl_FactoryReset(vekusb_hal_device_t* device);

class CPIDControlDevice : public CVekUsb {
public:
    CPIDControlDevice() = default;
    ~CPIDControlDevice() override;

#define VEK_PID_CHANNEL_GET_METHOD(name, wValue, T, style) T name(uint32_t channel);
#define VEK_PID_DEVICE_GET_METHOD(name, wValue, T, style) T name();
#define VEK_PID_CHANNEL_SET_METHOD(name, wValue, T, style) void name(uint32_t channel, T value);
#define VEK_PID_DEVICE_SET_METHOD(name, wValue, T, style) void name(T value);
#define VEK_PID_THERMOCOUPLE_METHOD(name, flat, Wire, T) T name(uint32_t channel);
    VEK_PID_CHANNEL_GETTERS(VEK_PID_CHANNEL_GET_METHOD)
    VEK_PID_DEVICE_GETTERS(VEK_PID_DEVICE_GET_METHOD)
    VEK_PID_CHANNEL_SETTERS(VEK_PID_CHANNEL_SET_METHOD)
    VEK_PID_DEVICE_SETTERS(VEK_PID_DEVICE_SET_METHOD)
    VEK_PID_THERMOCOUPLE_GETTERS(VEK_PID_THERMOCOUPLE_METHOD)
#undef VEK_PID_CHANNEL_GET_METHOD
#undef VEK_PID_DEVICE_GET_METHOD
#undef VEK_PID_CHANNEL_SET_METHOD
#undef VEK_PID_DEVICE_SET_METHOD
#undef VEK_PID_THERMOCOUPLE_METHOD

    // Throws.
    std::string GetUnit(uint32_t channel);
    std::string GetDevname(uint32_t channel);
    void SetDevname(uint32_t channel, const std::string& name);
    void FactoryReset();
    // Records (request 0x31).
    void CalibrateThermocouple(uint32_t channel);
    void SetThermocoupleNanovoltPerKelvin(uint32_t channel, uint32_t nanovoltPerKelvin);

private:
    // The status in the operation's failure style.
    void Conclude(vek::instruments::pid::Style style, uint32_t status);
};

class CJOLDevice : public CPIDControlDevice {
public:
    CJOLDevice() = default;
    ~CJOLDevice() override;
    // 12, VEK_JOL_DEVICE.
    DeviceEnum GetDeviceEnum() override;
};
