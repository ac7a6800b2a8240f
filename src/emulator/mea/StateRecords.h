// Pushed state records of the MEA amplifier's functions: 8-byte records laid
// out like a USB setup packet {bmRequestType, bRequest, wValue, wIndex,
// wLength} (little-endian), pushed on interrupt IN endpoint 0x81 either one
// per 8-byte packet or, in the long form, up to five per packet as type-6
// entries [10][6][record] from byte 4, among entries of other types (one
// after the head, one after the first record) and ended by a zero-length
// entry when room is left.
//
// Contract: any thread; Push never blocks (the device queues the packets or
// refuses them: unplugged, queue full).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/EmulatedDevice.h"

namespace vek::emulator::mea {

class StateRecordPusher {
public:
    using Record = std::array<uint8_t, 8>;
    static constexpr uint8_t kEndpoint = 0x81;
    static constexpr size_t kRecordsPerLongPacket = 5;

    explicit StateRecordPusher(std::weak_ptr<EmulatedDevice> device) : m_device(std::move(device)) {}

    // A record as the device pushes it.
    static Record Notice(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint16_t wLength = 4,
                         uint8_t bmRequestType = 0xC0);

    void SetLongForm(bool on) { m_longForm = on; }
    // Pushes the records in order (the long form in as few packets as fit);
    // false when a packet was refused.
    bool Push(const std::vector<Record>& records);
    // Records in accepted packets so far.
    uint64_t Pushed() const { return m_pushed.load(); }

private:
    std::weak_ptr<EmulatedDevice> m_device;
    std::atomic<bool> m_longForm{false};
    std::atomic<uint64_t> m_pushed{0};
};

}  // namespace vek::emulator::mea
