// Four small instruments, each a device class over the generic instrument
// request 0x4A with one wValue block per device:
// - CMeaCleanDevice (family 39): cleans a micro-electrode array with an
//   output voltage running with a slope between a minimum and a maximum for
//   a number of cycles (0x0E01-0x0E07);
// - CMeaCoatDevice (family 40): coats one with an output current (slope,
//   maximum and offset current, plateau and pause durations, cycles;
//   0x0E81-0x0E8B);
// - CMultiBatteryChargerDevice (family 42): charges, tests and discharges
//   batteries per channel (0x1001-0x100F);
// - CLumbrelDevice: an electrode coating device with one register per
//   command number (0x1401, the command in wIndex); it keeps the base
//   class's family (VEK_DEVICE_USB), while its devices are listed in family
//   43.
//
// Values are 32-bit little-endian words (booleans true when non-zero);
// wIndex is 0 unless an operation has a channel or command. Start (wIndex
// 1) and Stop (wIndex 0) of the cleaning and coating devices are OUT
// requests on their IsRunning wValue without data, as are the charger's
// ChannelReset and CapacityTest. A charger channel above 65535 would reach
// another channel through the 16-bit wIndex: 0xA010000D, nothing sent. A
// 4-byte answer that comes short gives 0xE0100900 and no value.
//
// Failures: every operation records its status as the status of last
// command (SetStatusAndThrow: CUsbException when exceptions are enabled); a
// getter that failed with exceptions disabled answers 0 (false).
//
// Contract: as CVekUsb's; every operation blocks for one request. Units of
// the voltages, currents, slopes, durations and capacities, and the
// meaning of the coating device's command numbers, are the firmware's.
#pragma once

#include <cstdint>

#include "core/device/VekUsb.h"

enum class MbcChargingModeEnum : int32_t { StorageCharge = 0, FullCharge = 1 };
enum class MbcRatedCapacityEnum : int32_t {
    rc30mAh = 0,
    rc100mAh = 1,
    rc200mAh = 2,
    rc300mAh = 3,
    rcGreater300mAh = 4,
};
enum class MbcChannelStateEnum : int32_t {
    csIdleNoBattery = 0,
    csIdleChargeFinished = 1,
    csCapacityTestPrecharge = 2,
    csCapacityTestDischarge = 3,
    csRefreshBattery = 4,
    csCharge = 5,
    csDischarge = 6,
    csError = 7,
};

// ---- X(name, wValue, value type): values read (Get + name) and written (Set + name) ----
#define VEK_CLEAN_VALUES(X)        \
    X(Slope, 0x0E02, uint32_t)     \
    X(Cycles, 0x0E03, uint32_t)    \
    X(MinVoltage, 0x0E04, int32_t) \
    X(MaxVoltage, 0x0E05, int32_t)
// Read-only: X(method name, wValue, value type).
#define VEK_CLEAN_READS(X)               \
    X(IsRunning, 0x0E01, bool)           \
    X(GetOutputVoltage, 0x0E06, int32_t) \
    X(GetCycle, 0x0E07, int32_t)

#define VEK_COAT_VALUES(X)              \
    X(Slope, 0x0E82, int32_t)           \
    X(Duration, 0x0E83, uint32_t)       \
    X(MaxCurrent, 0x0E84, uint32_t)     \
    X(OffsetCurrent, 0x0E85, int32_t)   \
    X(PauseDuration, 0x0E88, uint32_t)  \
    X(Cycles, 0x0E8A, uint32_t)
#define VEK_COAT_READS(X)                \
    X(IsRunning, 0x0E81, bool)           \
    X(GetOutputCurrent, 0x0E86, int32_t) \
    X(GetTimeInPlateau, 0x0E87, int32_t) \
    X(GetTimeInPause, 0x0E89, int32_t)   \
    X(GetCurrentCycle, 0x0E8B, int32_t)

// The charger: values of a channel, read and written; read-only values of a
// channel; a write-only value of a channel; commands of a channel (no
// data); values of the device.
#define VEK_MBC_CHANNEL_VALUES(X)                          \
    X(FinalDischargeVoltage, 0x1003, uint32_t)             \
    X(ChargingMode, 0x1008, MbcChargingModeEnum)           \
    X(DischargeCurrentSetPoint, 0x100C, uint32_t)          \
    X(RatedCapacity, 0x100F, MbcRatedCapacityEnum)
#define VEK_MBC_CHANNEL_READS(X)                           \
    X(GetChargeCurrent, 0x1001, uint32_t)                  \
    X(GetDischargeCurrent, 0x1002, uint32_t)               \
    X(GetDischargeCapacity, 0x1004, uint32_t)              \
    X(GetBatteryVoltage, 0x1005, uint32_t)                 \
    X(GetChannelState, 0x100A, MbcChannelStateEnum)        \
    X(GetChargeCapacity, 0x100B, uint32_t)
#define VEK_MBC_CHANNEL_WRITES(X) X(SetRatedCapacityVolatile, 0x100E, MbcRatedCapacityEnum)
#define VEK_MBC_CHANNEL_COMMANDS(X) \
    X(ChannelReset, 0x1006)         \
    X(CapacityTest, 0x1009)
#define VEK_MBC_DEVICE_VALUES(X) X(ChargingPCoefficient, 0x100D, uint32_t)
#define VEK_MBC_DEVICE_READS(X) X(GetChannels, 0x1007, uint32_t)

namespace vek::instruments::lab {

inline constexpr uint16_t kCleanRun = 0x0E01;
inline constexpr uint16_t kCoatRun = 0x0E81;
inline constexpr uint16_t kLumbrelCommand = 0x1401;

}  // namespace vek::instruments::lab

#define VEK_LAB_VALUE_METHODS(name, wValue, T) \
    T Get##name();                             \
    void Set##name(T value);
#define VEK_LAB_READ_METHOD(name, wValue, T) T name();
#define VEK_LAB_CHANNEL_VALUE_METHODS(name, wValue, T) \
    T Get##name(uint32_t channel);                     \
    void Set##name(uint32_t channel, T value);
#define VEK_LAB_CHANNEL_READ_METHOD(name, wValue, T) T name(uint32_t channel);
#define VEK_LAB_CHANNEL_WRITE_METHOD(name, wValue, T) void name(uint32_t channel, T value);
#define VEK_LAB_CHANNEL_COMMAND_METHOD(name, wValue) void name(uint32_t channel);

class CMeaCleanDevice : public CVekUsb {
public:
    CMeaCleanDevice() = default;
    ~CMeaCleanDevice() override;
    // 39, VEK_MEA_CLEAN_DEVICE.
    DeviceEnum GetDeviceEnum() override;

    VEK_CLEAN_VALUES(VEK_LAB_VALUE_METHODS)
    VEK_CLEAN_READS(VEK_LAB_READ_METHOD)
    // OUT 0x0E01, wIndex 1 / 0, no data.
    void Start();
    void Stop();
};

class CMeaCoatDevice : public CVekUsb {
public:
    CMeaCoatDevice() = default;
    ~CMeaCoatDevice() override;
    // 40, VEK_MEA_COAT_DEVICE.
    DeviceEnum GetDeviceEnum() override;

    VEK_COAT_VALUES(VEK_LAB_VALUE_METHODS)
    VEK_COAT_READS(VEK_LAB_READ_METHOD)
    // OUT 0x0E81, wIndex 1 / 0, no data.
    void Start();
    void Stop();
};

class CMultiBatteryChargerDevice : public CVekUsb {
public:
    CMultiBatteryChargerDevice() = default;
    ~CMultiBatteryChargerDevice() override;
    // 42, VEK_RASK08_DEVICE.
    DeviceEnum GetDeviceEnum() override;

    VEK_MBC_CHANNEL_VALUES(VEK_LAB_CHANNEL_VALUE_METHODS)
    VEK_MBC_CHANNEL_READS(VEK_LAB_CHANNEL_READ_METHOD)
    VEK_MBC_CHANNEL_WRITES(VEK_LAB_CHANNEL_WRITE_METHOD)
    VEK_MBC_CHANNEL_COMMANDS(VEK_LAB_CHANNEL_COMMAND_METHOD)
    VEK_MBC_DEVICE_VALUES(VEK_LAB_VALUE_METHODS)
    VEK_MBC_DEVICE_READS(VEK_LAB_READ_METHOD)
};

class CLumbrelDevice : public CVekUsb {
public:
    CLumbrelDevice() = default;
    ~CLumbrelDevice() override;
    // GetDeviceEnum: the base class's (2, VEK_DEVICE_USB).

    uint32_t GetCommand(uint16_t command);
    void SetCommand(uint16_t command, uint32_t value);
};

#undef VEK_LAB_VALUE_METHODS
#undef VEK_LAB_READ_METHOD
#undef VEK_LAB_CHANNEL_VALUE_METHODS
#undef VEK_LAB_CHANNEL_READ_METHOD
#undef VEK_LAB_CHANNEL_WRITE_METHOD
#undef VEK_LAB_CHANNEL_COMMAND_METHOD
