// The retina LED device (family 14, VEK_RETINA_LED_DEVICE): an LED state set
// directly or played from a table of entries in the device, with loops,
// repeats, a luminance, a persistency and a trigger.
//
// Requests (0x30; values in wIndex are their low 16 bits, no data unless
// stated): OUT 1 trigger in wIndex; OUT 3 the LED state, 8 bytes; OUT 4 the
// table pointer in wIndex; OUT 5 clears the table; OUT 6 a table entry, 8
// bytes; OUT 7 repeat count in wIndex; OUT 8 luminance in wIndex; OUT 9 the
// u32 persistency; OUT 0x10 a loop entry {u16, u16}; IN 0x84 the table
// pointer, 4 bytes.
//
// Failures: every operation returns its status and neither records nor
// throws. A failed read delivers 0 (an answer that comes short gives
// 0xE0100900).
//
// Contract: as CVekUsb's. The bit layout of LED states and table entries
// and the meaning of trigger, repeat, luminance and persistency values are
// the firmware's.
#pragma once

#include <cstdint>

#include "core/device/VekUsb.h"

namespace vek::accessories {

inline constexpr uint8_t kRetinaRequest = 0x30;
inline constexpr uint16_t kRetinaTrigger = 1;
inline constexpr uint16_t kRetinaLed = 3;
inline constexpr uint16_t kRetinaSetTablepointer = 4;
inline constexpr uint16_t kRetinaClearTable = 5;
inline constexpr uint16_t kRetinaTableEntry = 6;
inline constexpr uint16_t kRetinaRepeat = 7;
inline constexpr uint16_t kRetinaLumi = 8;
inline constexpr uint16_t kRetinaPersistency = 9;
inline constexpr uint16_t kRetinaLoopEntry = 0x10;
inline constexpr uint16_t kRetinaGetTablepointer = 0x84;

}  // namespace vek::accessories

class CRetinaLEDDevice : public CVekUsb {
public:
    CRetinaLEDDevice() = default;
    ~CRetinaLEDDevice() override;
    // 14.
    DeviceEnum GetDeviceEnum() override;

    uint32_t SetTrigger(int32_t trigger);
    uint32_t SetLED(uint64_t state);
    uint32_t SetTablepointer(int32_t position);
    uint32_t ClearTable();
    uint32_t AddTableEntry(uint64_t entry);
    uint32_t SetRepeat(int32_t count);
    uint32_t SetLumi(int32_t luminance);
    uint32_t SetPersistency(uint32_t value);
    uint32_t AddLoopEntry(uint16_t a, uint16_t b);
    uint32_t GetTablepointer(int32_t* position);

private:
    uint32_t SendIndex(uint16_t wValue, int32_t value);
    uint32_t Send64(uint16_t wValue, uint64_t value);
};
