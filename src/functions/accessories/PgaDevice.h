// The programmable-gain amplifier (family 10, VEK_PGA_DEVICE): a table of
// frequency ranges and a table of amplifications in the device, a gain per
// channel, and one command that applies all gains at once.
//
// Requests (0x27; index and channel in wIndex, their low 16 bits):
//   OUT 0x01 SetGain {u32 a, u16 b, u16 c}      IN 0x85 GetGain (same record)
//   OUT 0x02 ApplyGains, no data
//   OUT 0x21 number of frequency ranges, u32    IN 0x81
//   OUT 0x22 frequency range {u32 low, u32 high, u32 c, u32 d}   IN 0x82
//   OUT 0x23 number of amplifications, u32      IN 0x83
//   OUT 0x24 amplification {u32 a, u16 b, u16 c}                 IN 0x84
// Reads widen the u16 fields; b and c are cut to 16 bits when sent.
//
// Frequencies travel coded: a multiple of 1000 as value / 1000 with bit 31
// clear, any other value unchanged with bit 31 set. A read with bit 31 set
// gives value & 0x7FFFFFFF, any other value x 1000 in 32 bits (values above
// 4,294,967 wrap; frequencies of 2^31 and more share the flag bit).
//
// Failures: every operation returns its status and neither records nor
// throws; the outputs of a failed read are 0 (a fixed-size answer that
// comes short gives 0xE0100900).
//
// Contract: as CVekUsb's. The meaning of the third and fourth range values
// and of the gain values is the firmware's.
#pragma once

#include <cstdint>

#include "core/device/VekUsb.h"

namespace vek::accessories {

inline constexpr uint8_t kPgaRequest = 0x27;
inline constexpr uint16_t kPgaSetGain = 0x01;
inline constexpr uint16_t kPgaApplyGains = 0x02;
inline constexpr uint16_t kPgaDefineNumFrequencyRanges = 0x21;
inline constexpr uint16_t kPgaDefineFrequencyRange = 0x22;
inline constexpr uint16_t kPgaDefineNumAmplifications = 0x23;
inline constexpr uint16_t kPgaDefineAmplification = 0x24;
inline constexpr uint16_t kPgaGetNumFrequencyRanges = 0x81;
inline constexpr uint16_t kPgaGetFrequencyRange = 0x82;
inline constexpr uint16_t kPgaGetNumAmplifications = 0x83;
inline constexpr uint16_t kPgaGetAmplification = 0x84;
inline constexpr uint16_t kPgaGetGain = 0x85;

// The wire form of a frequency and back.
uint32_t EncodePgaFrequency(uint32_t frequency);
uint32_t DecodePgaFrequency(uint32_t value);

}  // namespace vek::accessories

class CPgaDevice : public CVekUsb {
public:
    CPgaDevice() = default;
    ~CPgaDevice() override;
    // 10.
    DeviceEnum GetDeviceEnum() override;

    uint32_t SetGain(uint32_t channel, uint32_t a, uint32_t b, uint32_t c);
    uint32_t ApplyGains();
    uint32_t DefineNumFrequencyRanges(uint32_t n);
    uint32_t DefineFrequencyRange(uint32_t index, uint32_t low, uint32_t high, uint32_t c, uint32_t d);
    uint32_t DefineNumAmplifications(uint32_t n);
    uint32_t DefineAmplification(uint32_t index, uint32_t a, uint32_t b, uint32_t c);
    uint32_t GetNumFrequencyRanges(uint32_t* n);
    uint32_t GetFrequencyRange(uint32_t index, uint32_t* low, uint32_t* high, uint32_t* c, uint32_t* d);
    uint32_t GetNumAmplifications(uint32_t* n);
    uint32_t GetAmplification(uint32_t index, uint32_t* a, uint32_t* b, uint32_t* c);
    uint32_t GetGain(uint32_t channel, uint32_t* a, uint32_t* b, uint32_t* c);

private:
    uint32_t SendTriple(uint16_t wValue, uint32_t index, uint32_t a, uint32_t b, uint32_t c);
    uint32_t ReadTriple(uint16_t wValue, uint32_t index, uint32_t* a, uint32_t* b, uint32_t* c);
    uint32_t SendWord(uint16_t wValue, uint32_t value);
    uint32_t ReadWord(uint16_t wValue, uint32_t* value);
};
