// The emulated two-to-64 switch: a lab device of the maker with request 0x4A
// and n channels of 4-bit values (n settable, 0 included; 64 by default):
//   IN 0x0301 n (u16);
//   IN 0x0303 the packed block of the n channels ((n + 1) / 2 bytes, low
//       nibble first; cut to what the host asks);
//   OUT 0x0304 a packed block: the channels it covers take their nibbles
//       (channels beyond n are ignored);
//   IN 0x0305 / OUT 0x0306 one channel's value (1 byte), the channel in
//       wIndex; a channel at or beyond n, or another size, stalls; written
//       values keep their low nibble.
// Bulk writes are counted.
//
// Contract: any thread may call any operation; the handlers run under the
// firmware's lock and the model's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/instruments/InstrumentModel.h"

namespace vek::emulator::accessories {

class Sw2to64Model : public instruments::InstrumentModel {
public:
    explicit Sw2to64Model(const devices::DeviceIdentity& identity);

    // n channels, all 0.
    void SetChannelCount(uint16_t n);
    std::vector<uint8_t> Channels() const;
    void SetChannels(std::vector<uint8_t> values);
    uint32_t BulkWrites() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::accessories
