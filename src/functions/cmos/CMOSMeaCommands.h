// The flat commands of the CMOS MEA chip: one vendor control request each,
// sent through the request layer (request/VendorRequest.h), which takes the
// device's request lock. They hold no state and record nothing.
//
// Chip properties travel in request 0x2E (wValue = the property, wIndex 0
// unless a command names another); reads take 4 bytes, writes send a u32
// (little-endian). Column and row masks and the readout and timer records
// are 3 words (12 bytes): bit n % 32 of word n / 32 selects column (row) n,
// n = 0..64. Stimulation sites and the stimulus generator's outputs travel in
// request 0x29 (wValue 0x400: 1024 signed bytes, one per site; wValue 24: an
// output's value, wIndex = the output).
//
// Failures: a missing output or input pointer, a generator other than 0 or
// an output above 3, and word counts whose bytes do not fit one control
// transfer (65535) give 0xE0100300 without a request; a sample rate below 37
// Hz (whose wIndex 2400000 / rate would not fit 16 bits, or divide by zero)
// and a chip index above 0xFFFF give 0xA010000D without a request. A read
// answered shorter than asked fails with 0xE0100900 and leaves its output
// as it was; otherwise the request layer's status is returned.
//
// Contract: any thread; each function blocks for its request (at most the
// request lock's 5 s plus the transfer).
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

namespace vek::cmos {

inline constexpr uint8_t kPropertyRequest = 0x2E;
inline constexpr uint8_t kStimulusRequest = 0x29;
inline constexpr uint16_t kStimulusSitesValue = 0x400;
inline constexpr uint16_t kPvgOutputValue = 24;
inline constexpr uint32_t kStimulusSites = 1024;
inline constexpr uint32_t kMaskWords = 3;
// The sites of a chip: 65 columns of 65 rows.
inline constexpr uint32_t kChipColumns = 65;
inline constexpr uint32_t kChipRows = 65;
// The smallest sample rate whose GetMaxNumOfColumns wIndex fits 16 bits.
inline constexpr uint32_t kMinColumnQueryRate = 37;
inline constexpr uint32_t kColumnQueryClock = 2400000;

enum Property : uint16_t {
    kSourceDrain = 34,
    kSourceGate = 35,
    kSourceBulk = 36,
    kBath = 37,
    kGate = 38,
    kGNDI = 39,
    kVDDI = 40,
    kVDD3I = 41,
    kTransistorVoltages = 47,
    kADCInputOffset = 48,
    kColumnBitMask = 49,
    kRowBitMask = 50,
    kChipPower = 51,
    kChipType = 52,
    kGateFloating = 53,
    kBathMode = 54,
    kSynaptaMemoryData = 57,
    kSynaptaMemorySize = 58,
    kMaxNumOfColumns = 60,
    kPCSCParameters = 61,
    kVOPSTimer = 63,
};

}  // namespace vek::cmos

// The readout parameters {first column, last column, third word} (and the
// 3-word records of request 0x2E in general).
struct s_3uint32 {
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    uint32_t value3 = 0;
};

// ---- transistor voltages, bath and gate (34-38, 48; u32 both ways) ----
uint32_t CMOSMea_GetSourceDrain(vekusb_hal_device_t* d, uint32_t* value);
uint32_t CMOSMea_SetSourceDrain(vekusb_hal_device_t* d, uint32_t value);
uint32_t CMOSMea_GetSourceGate(vekusb_hal_device_t* d, uint32_t* value);
uint32_t CMOSMea_SetSourceGate(vekusb_hal_device_t* d, uint32_t value);
uint32_t CMOSMea_GetSourceBulk(vekusb_hal_device_t* d, uint32_t* value);
uint32_t CMOSMea_SetSourceBulk(vekusb_hal_device_t* d, uint32_t value);
uint32_t CMOSMea_GetBath(vekusb_hal_device_t* d, uint32_t* value);
uint32_t CMOSMea_SetBath(vekusb_hal_device_t* d, uint32_t value);
uint32_t CMOSMea_GetGate(vekusb_hal_device_t* d, uint32_t* value);
uint32_t CMOSMea_SetGate(vekusb_hal_device_t* d, uint32_t value);
uint32_t CMOSMea_GetADCInputOffset(vekusb_hal_device_t* d, uint32_t* value);
uint32_t CMOSMea_SetADCInputOffset(vekusb_hal_device_t* d, uint32_t value);
// ---- supply currents (39-41, read only) ----
uint32_t CMOSMea_GetGNDI(vekusb_hal_device_t* d, uint32_t* value);
uint32_t CMOSMea_GetVDDI(vekusb_hal_device_t* d, uint32_t* value);
uint32_t CMOSMea_GetVDD3I(vekusb_hal_device_t* d, uint32_t* value);
// ---- 47: bit 0 of the answer; the update writes 1 ----
uint32_t CMOSMea_AreTransistorVoltagesSet(vekusb_hal_device_t* d, bool* set);
uint32_t CMOSMea_UpdateTransistorVoltages(vekusb_hal_device_t* d);
// ---- 49, 50: 12 bytes ----
uint32_t CMOSMea_GetColumnBitMask(vekusb_hal_device_t* d, uint32_t mask[3]);
uint32_t CMOSMea_SetColumnBitMask(vekusb_hal_device_t* d, const uint32_t mask[3]);
uint32_t CMOSMea_GetRowBitMask(vekusb_hal_device_t* d, uint32_t mask[3]);
uint32_t CMOSMea_SetRowBitMask(vekusb_hal_device_t* d, const uint32_t mask[3]);
// ---- 51: bit 0 (wIndex 0); the power switch of chip `index` (wIndex) ----
uint32_t CMOSMea_IsChipPowered(vekusb_hal_device_t* d, bool* powered);
uint32_t CMOSMea_PowerChip(vekusb_hal_device_t* d, uint32_t index, bool on);
// ---- 52 ----
uint32_t CMOSMea_DetectChipType(vekusb_hal_device_t* d, uint32_t* type);
// ---- 53: bit 0; writes 1 (floating) or 0 (the gate at VOP) ----
uint32_t CMOSMea_IsGateFloating(vekusb_hal_device_t* d, bool* floating);
uint32_t CMOSMea_SetGateFloating(vekusb_hal_device_t* d, bool floating);
// ---- 54 ----
uint32_t CMOSMea_GetBathMode(vekusb_hal_device_t* d, uint32_t* mode);
uint32_t CMOSMea_SetBathMode(vekusb_hal_device_t* d, uint32_t mode);
// ---- 57: count words from the address (wIndex; a count of 0 sends nothing); 58 ----
uint32_t CMOSMea_GetSynaptaMemoryData(vekusb_hal_device_t* d, uint16_t address, uint32_t* words, uint32_t count);
uint32_t CMOSMea_SetSynaptaMemoryData(vekusb_hal_device_t* d, uint16_t address, const uint32_t* words,
                                      uint32_t count);
uint32_t CMOSMea_GetSynaptaMemorySize(vekusb_hal_device_t* d, uint32_t* size);
// ---- 60: wIndex = 2400000 / sampleRate ----
uint32_t CMOSMea_GetMaxNumOfColumns(vekusb_hal_device_t* d, uint32_t sampleRate, uint32_t* columns);
// ---- 61, 63: 12-byte records ----
uint32_t CMOSMea_SetPCSCParameters(vekusb_hal_device_t* d, const s_3uint32* parameters);
uint32_t CMOSMea_VOPSTimerSetResetTimes(vekusb_hal_device_t* d, uint32_t resetTime, uint32_t intervalTime,
                                        uint32_t hpFilterResetTime = 0);

// ---- request 0x29 ----
// The caller's wValue, wIndex and data; *received (may be null) = bytes that came.
uint32_t CMOSMea_StimulusRequestIn(vekusb_hal_device_t* d, uint16_t wValue, uint16_t wIndex, void* data,
                                   uint32_t length, uint32_t* received);
uint32_t CMOSMea_StimulusRequestOut(vekusb_hal_device_t* d, uint16_t wValue, uint16_t wIndex, const void* data,
                                    uint32_t length);
// 1024 signed bytes, one per site.
uint32_t CMOSMea_GetStimulusSites(vekusb_hal_device_t* d, int8_t sites[1024]);
uint32_t CMOSMea_SetStimulusSites(vekusb_hal_device_t* d, const int8_t sites[1024]);
// Generator 0, outputs 0-3 only.
uint32_t CMOSMea_SetPVGOutput(vekusb_hal_device_t* d, uint32_t generator, uint32_t output, uint32_t value);
