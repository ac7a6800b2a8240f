// Small single-purpose devices: the generator set (CWQ_GenDevice), the path
// identification device (CPathIdentDevice), the stimulator
// (CSaltrevStimulatorDevice) and the radio-control receiver
// (CRadioControledDevices).
//
// Requests: generator OUT 0x4A/0x0701 pair record {u32, u32}; path
// identification OUT 0x4A/0x0501 pair record, IN 0x4A/0x0502 measured pair;
// stimulator 0x4A/0x0601-0x0611 with the channel in wIndex (see below);
// radio control request 0x65, wIndex 0, 16-bit values, wValue 1 has radio
// control, 2 device names (u16 list), 3 connect, 4 disconnect, 5 still
// connected, 6/7 frequency.
//
// Stimulator: the channel is an int32 sent as wIndex, the DAC offsets at
// wIndex ch + 2 x index; a negative channel or index, or a wIndex above
// 65535, gives 0xA010000D and sends nothing (it would address another
// channel). Clock record (6 bytes), stored last field first: second, minute,
// hour, day, month, year - 2000; the year argument is that last byte.
//
// Failures: every operation returns its status and records nothing; values
// are delivered only on success. Fixed-size answers that come short give
// 0xE0100900. A name list asks for max x 2 bytes (max x 2 above 65535 gives
// 0xA010000D) and counts the bytes that came divided by 2.
//
// Contract: as CVekUsb's.
#pragma once

#include <cstdint>

#include "core/device/VekUsb.h"

namespace vek::instruments::develop {

inline constexpr uint16_t kGeneratorValues = 0x0701;
inline constexpr uint16_t kPathIdentValues = 0x0501;
inline constexpr uint16_t kPathIdentMeasure = 0x0502;

inline constexpr uint16_t kSaltrevPulseform = 0x0601;
inline constexpr uint16_t kSaltrevMaxPower = 0x0603;
inline constexpr uint16_t kSaltrevMaxVoltage = 0x0604;
inline constexpr uint16_t kSaltrevCheckVoltage = 0x0606;
inline constexpr uint16_t kSaltrevVoltage = 0x0607;
inline constexpr uint16_t kSaltrevDacOffset = 0x0608;
inline constexpr uint16_t kSaltrevRtc = 0x0609;
inline constexpr uint16_t kSaltrevStatus = 0x0610;
inline constexpr uint16_t kSaltrevCurrentFactor = 0x0611;

inline constexpr uint8_t kRadioRequest = 0x65;
inline constexpr uint16_t kRadioHasControl = 1;
inline constexpr uint16_t kRadioDeviceNames = 2;
inline constexpr uint16_t kRadioConnect = 3;
inline constexpr uint16_t kRadioDisconnect = 4;
inline constexpr uint16_t kRadioStillConnected = 5;
inline constexpr uint16_t kRadioSetFrequency = 6;
inline constexpr uint16_t kRadioGetFrequency = 7;
inline constexpr uint32_t kMaxRadioNames = 0xFFFF / 2;

}  // namespace vek::instruments::develop

class CWQ_GenDevice : public CVekUsb {
public:
    CWQ_GenDevice() = default;
    ~CWQ_GenDevice() override;
    // 33, VEK_WQ_GEN_DEVICE.
    DeviceEnum GetDeviceEnum() override;

    uint32_t Set_Values(uint32_t a, uint32_t b);
};

class CPathIdentDevice : public CVekUsb {
public:
    CPathIdentDevice() = default;
    ~CPathIdentDevice() override;
    // 20, VEK_PATHIDENT_DEVICE.
    DeviceEnum GetDeviceEnum() override;

    uint32_t Set_Values(uint32_t a, uint32_t b);
    uint32_t Measure(uint32_t* a, uint32_t* b);
};

class CSaltrevStimulatorDevice : public CVekUsb {
public:
    CSaltrevStimulatorDevice() = default;
    ~CSaltrevStimulatorDevice() override;
    // 32, VEK_SALTREV_STIMULATOR_DEVICE.
    DeviceEnum GetDeviceEnum() override;

    // 16-byte record of four i32.
    uint32_t GetPulseform(int32_t ch, int32_t* a, int32_t* b, int32_t* c, int32_t* d);
    uint32_t SetPulseform(int32_t ch, int32_t a, int32_t b, int32_t c, int32_t d);
    uint32_t GetMaxPower(int32_t ch, int32_t* value);
    uint32_t SetMaxPower(int32_t ch, int32_t value);
    uint32_t GetMaxVoltage(int32_t ch, int32_t* value);
    uint32_t SetMaxVoltage(int32_t ch, int32_t value);
    uint32_t GetCheckVoltage(int32_t ch, int32_t* value);
    uint32_t SetCheckVoltage(int32_t ch, int32_t value);
    uint32_t GetVoltage(int32_t ch, int32_t* value);
    // wIndex ch + 2 x index.
    uint32_t GetDACOffset(int32_t ch, int32_t index, int32_t* value);
    uint32_t SetDACOffset(int32_t ch, int32_t index, int32_t value);
    // The clock record's fields; year is the year - 2000.
    uint32_t GetRTC(uint8_t* year, uint8_t* month, uint8_t* day, uint8_t* hour, uint8_t* minute, uint8_t* second);
    uint32_t SetRTC(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second);
    // 12-byte record of three i32.
    uint32_t GetStimulatorStatus(int32_t* a, int32_t* b, int32_t* c);
    uint32_t GetCurrentFactor(int32_t ch, int32_t* value);
    uint32_t SetCurrentFactor(int32_t ch, int32_t value);

    // wIndex of a DAC offset: 0xA010000D unless 0 <= ch + 2 x index <= 65535
    // with ch and index not negative.
    static uint32_t DacOffsetIndex(int32_t ch, int32_t index, uint16_t& wIndex);

private:
    uint32_t GetValue(uint16_t wValue, int32_t ch, int32_t* value);
    uint32_t SetValue(uint16_t wValue, int32_t ch, int32_t value);
};

class CRadioControledDevices : public CVekUsb {
public:
    CRadioControledDevices() = default;
    ~CRadioControledDevices() override;
    // 2, VEK_DEVICE_USB.
    DeviceEnum GetDeviceEnum() override;

    uint32_t HasRadioControl(bool* value);
    // names: room for max entries; *count: the entries that came.
    uint32_t GetDeviceNames(uint32_t max, uint16_t* names, uint32_t* count);
    uint32_t ConnectDevice(uint16_t device);
    uint32_t DisConnectDevice();
    uint32_t StillConnected(bool* value);
    uint32_t SetFrequency(uint16_t frequency);
    uint32_t GetFrequency(uint16_t* frequency);
};
