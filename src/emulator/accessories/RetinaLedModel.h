// The emulated retina LED device: a lab device of the maker with request
// 0x30:
//   OUT 1 / 7 / 8 keep the trigger, repeat count and luminance from wIndex
//       (a data stage stalls);
//   OUT 3 the LED state (8 bytes); OUT 6 a table entry (8 bytes), written at
//       the table pointer, which then moves on (the table grows with zeros
//       up to the pointer); OUT 4 moves the pointer to wIndex; OUT 5 empties
//       the table and loops and puts the pointer at 0;
//   OUT 9 the u32 persistency; OUT 0x10 a loop entry {u16, u16}, appended;
//   IN 0x84 the table pointer as a u32.
// Other sizes and wValues stall.
//
// Contract: any thread may call any operation; the handlers run under the
// firmware's lock and the model's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "emulator/instruments/InstrumentModel.h"

namespace vek::emulator::accessories {

class RetinaLedModel : public instruments::InstrumentModel {
public:
    struct Snapshot {
        uint64_t led = 0;
        std::vector<uint64_t> table;
        uint32_t pointer = 0;
        std::vector<std::pair<uint16_t, uint16_t>> loops;
        uint16_t trigger = 0;
        uint16_t repeat = 0;
        uint16_t luminance = 0;
        uint32_t persistency = 0;
        uint32_t clears = 0;
    };

    explicit RetinaLedModel(const devices::DeviceIdentity& identity);

    Snapshot State() const;
    void SetPointer(uint32_t pointer);

    struct Shared;

private:
    std::shared_ptr<Shared> m_state;
};

}  // namespace vek::emulator::accessories
