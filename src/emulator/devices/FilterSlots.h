// The filter slots of an emulated device: what its firmware does with the
// filter-slot properties of request 0x2E. Installed on a device's firmware
// the way EepromWindow is (on the MEA model or a lab device); its handlers
// are keyed by wValue, so they take precedence over a model's handler of the
// whole request.
//
// A slot is the request's wIndex, (group << 8) | filter. Properties served:
//   106 IN   the slot's layout, six u32 {pre, post, comma of the b words;
//            pre, post, comma of the a words} (the default layout
//            {1, 16, 30, 1, 33, 33} unless set for the slot);
//   102 OUT  a filter record of 68 bytes (one section) or 108 (two); any
//            other length stalls. Each section is five 64-bit words {a1, a2,
//            b0, b1, b2}, then the seven-word descriptor. The slot keeps the
//            record, its descriptor and the sections decoded under its
//            layout; property 99 of the slot then answers {corner mHz,
//            (order << 24) | (band << 16) | (family << 8) | (type << 1) |
//            active bit} of that descriptor;
//   103 OUT  (no data) copies the slot's live record into its permanent
//            store; a slot without a live record stalls;
//   104 OUT  (no data) erases the slot's permanent copy;
//   32  OUT  u32 1 or 0: the high-pass filter on or off; IN: u32, bit 0;
//   62  OUT  (no data) a high-pass reset (counted).
// Requests with a data length other than the one listed stall with the last
// USB error 0xE0100004. Faults come from the firmware's scripts
// (Firmware::Script with RequestKey::In(0x2E, 106) and the like).
//
// Decoding (written from the definition of the words, independent of the
// library's encoder): a word under (pre, post, comma) holds a two's
// complement number in its bits comma - post to comma + pre; its value is
// that number times 2^-post.
//
// Contract: any thread may call any operation; the handlers run under the
// firmware's lock and the slots' own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "emulator/EmulatedDevice.h"

namespace vek::emulator::devices {

class FilterSlots {
public:
    // {pre, post, comma} of the b words, then of the a words.
    struct Layout {
        uint32_t preB = 1, postB = 16, commaB = 30;
        uint32_t preA = 1, postA = 33, commaA = 33;
        bool operator==(const Layout&) const = default;
    };
    // One decoded section.
    struct Section {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    // What a slot holds after a property 102.
    struct Record {
        std::vector<uint8_t> bytes;      // as sent (68 or 108)
        std::vector<Section> sections;   // decoded under the slot's layout then
        uint32_t descriptor[7] = {};     // corner mHz, info, order, band, family, type, active
    };

    static constexpr uint8_t kPropertyRequest = 0x2E;

    // Installs the handlers on the device's firmware.
    explicit FilterSlots(EmulatedDevice& device);

    void SetLayout(uint16_t slot, const Layout& layout);
    Layout GetLayout(uint16_t slot) const;

    // The slot's live record and its permanent copy (none: nullopt).
    std::optional<Record> Live(uint16_t slot) const;
    std::optional<Record> Permanent(uint16_t slot) const;
    bool HighpassEnabled() const;
    uint32_t HighpassResets() const;

    // The value of a word under (pre, post, comma); NaN for a layout whose
    // bits do not fit 64 (comma < post or comma + pre > 63).
    static double Decode(uint64_t word, uint32_t pre, uint32_t post, uint32_t comma);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::devices
