/*
 * Keeps what a host writes with request 0x2E and answers the matching reads. Install registers an
 * IN and an OUT handler for each stored property, and these forward to In and Out. Most writes
 * land as raw bytes in one map keyed by property and wIndex; channel maps, EEPROM frequencies and
 * the scan countdown have their own members because writing them does more than store bytes. One
 * mutex guards all of this, so the accessors and setters can be called while requests are being
 * served.
 */
#include "emulator/mea/MeaPropertyStore.h"

#include <algorithm>
#include <cstring>

namespace vek::emulator::mea {
namespace {

constexpr uint8_t kProperty = 0x2E;
constexpr uint16_t kStored[] = {6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 28, 29, 30};
constexpr uint32_t kScanPending = 0xA0220036;
constexpr uint8_t kFirmwareVersion = 0x43;
constexpr uint16_t kReceiverDestination = 0x84;
constexpr uint16_t kRfRunning = 8;  // wIndex of the first running frequency of property 15

// A request the store does not serve in that direction.
ControlReply Refused() { return ControlReply::Stall(0xE0100004); }

// `bytes` cut or padded with zeros to the host's wLength.
ControlReply Sized(std::vector<uint8_t> bytes, uint16_t length)
{
    // A stored {1, 2, 3, 4} answers {1, 2} for a length of 2, and gains two zeros for a length of
    // 6.
    bytes.resize(length, 0);
    return ControlReply::Ack(std::move(bytes));
}

// Lists whose length is what was written (the others are values of a fixed size).
bool Listed(uint16_t p) { return p == 9 || p == 10 || p == 20; }
bool InOnly(uint16_t p) { return p == 9 || p == 19; }
// Install registers both directions for every property, so these two lists are what turns a
// request in the wrong direction into a stall.
bool OutOnly(uint16_t p) { return p == 6 || p == 7 || p == 8 || p == 11 || p == 18; }

}  // namespace

void MeaPropertyStore::Install(const std::shared_ptr<MeaPropertyStore>& store, Firmware& firmware)
{
    // The handlers live in the firmware, so a strong pointer here would tie the store's lifetime
    // to it. Each call locks the pointer first, which keeps the store alive until that call
    // returns.
    std::weak_ptr<MeaPropertyStore> weak = store;
    for (const uint16_t property : kStored) {
        firmware.On(RequestKey::In(kProperty, property), [weak](const SetupPacket& s, std::span<const uint8_t>) {
            auto self = weak.lock();
            return self ? self->In(s) : Refused();
        });
        firmware.On(RequestKey::Out(kProperty, property),
                    [weak](const SetupPacket& s, std::span<const uint8_t> data) {
                        auto self = weak.lock();
                        return self ? self->Out(s, data) : Refused();
                    });
    }
    firmware.On(RequestKey::In(kFirmwareVersion, std::nullopt, kReceiverDestination),
                [weak](const SetupPacket&, std::span<const uint8_t>) {
                    auto self = weak.lock();
                    if (!self)
                        return Refused();
                    // This handler bypasses In and Out, so it has to take the store's lock itself.
                    std::lock_guard lock(self->m_mutex);
                    return self->m_receiverVersion ? ControlReply::Value(*self->m_receiverVersion) : Refused();
                });
}

ControlReply MeaPropertyStore::In(const SetupPacket& s)
{
    std::lock_guard lock(m_mutex);
    if (OutOnly(s.value))
        return Refused();
    if (s.value == 19) {
        // With two pending reads set, a scan loads 2, the next two requests stall and count down
        // to 0, and the third gets the result.
        if (m_pendingLeft > 0) {
            --m_pendingLeft;
            return ControlReply::Stall(kScanPending);
        }
        return Sized({static_cast<uint8_t>(m_scans > 0 ? m_scanResult : 0)}, s.length);
    }
    // The audio entries are read back from what property 6 keeps.
    const uint16_t property = s.value == 9 ? 6 : s.value;
    auto it = m_values.find({property, s.index});
    std::vector<uint8_t> bytes = it == m_values.end() ? std::vector<uint8_t>{} : it->second;
    if (Listed(s.value)) {
        // A list is only ever shortened, never padded, so the reply's size tells the host how many
        // entries exist.
        if (bytes.size() > s.length)
            bytes.resize(s.length);
        return ControlReply::Ack(std::move(bytes));
    }
    return Sized(std::move(bytes), s.length);
}

ControlReply MeaPropertyStore::Out(const SetupPacket& s, std::span<const uint8_t> data)
{
    std::lock_guard lock(m_mutex);
    if (InOnly(s.value))
        return Refused();
    switch (s.value) {
    case 7:
        m_channelMaps[s.index].clear();
        break;
    case 8:
        // Both bytes are indexed below, so any other size must be refused first. Writing a
        // position again replaces its channel.
        if (data.size() != 2)
            return Refused();
        m_channelMaps[s.index][data[0]] = data[1];
        break;
    case 15: {
        uint16_t f = 0;
        // Starting from zero makes short data valid: one byte sets the low half, none sets 0.
        // Bytes after the second are ignored.
        std::memcpy(&f, data.data(), std::min<size_t>(data.size(), 2));
        // A write at wIndex 10 changes running frequency 2 only, while one at wIndex 2 changes
        // both the EEPROM and the running value.
        const uint16_t running = s.index >= kRfRunning ? uint16_t(s.index - kRfRunning) : s.index;
        if (s.index < kRfRunning)
            m_rfEeprom[s.index] = f;
        m_values[{15, running}] = {static_cast<uint8_t>(f), static_cast<uint8_t>(f >> 8)};
        break;
    }
    case 18:
        ++m_scans;
        // Each scan reloads the countdown, even if the previous one has not run out.
        m_pendingLeft = m_pendingReads;
        break;
    default:
        m_values[{s.value, s.index}] = std::vector<uint8_t>(data.begin(), data.end());
        break;
    }
    return ControlReply::Ack();
}

// Returns a copy, so the caller can go on using it after the lock is released.
std::vector<uint8_t> MeaPropertyStore::Value(uint16_t property, uint16_t wIndex) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_values.find({property, wIndex});
    return it == m_values.end() ? std::vector<uint8_t>{} : it->second;
}

std::map<uint8_t, uint8_t> MeaPropertyStore::ChannelMap(uint16_t wIndex) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_channelMaps.find(wIndex);
    return it == m_channelMaps.end() ? std::map<uint8_t, uint8_t>{} : it->second;
}

uint16_t MeaPropertyStore::RfEeprom(uint16_t wIndex) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_rfEeprom.find(wIndex);
    return it == m_rfEeprom.end() ? 0 : it->second;
}

uint32_t MeaPropertyStore::Scans() const
{
    std::lock_guard lock(m_mutex);
    return m_scans;
}

}  // namespace vek::emulator::mea

namespace vek::emulator::mea {

void MeaPropertyStore::SetScanPending(uint32_t reads)
{
    std::lock_guard lock(m_mutex);
    // Read only when a scan starts, so a countdown already under way keeps its length.
    m_pendingReads = reads;
}

void MeaPropertyStore::SetScanResult(uint8_t result)
{
    std::lock_guard lock(m_mutex);
    // Read when 19 is answered, so a change also applies to a scan that has already begun.
    m_scanResult = result;
}

void MeaPropertyStore::SetReceiverFirmwareVersion(std::optional<uint32_t> version)
{
    std::lock_guard lock(m_mutex);
    m_receiverVersion = version;
}

}  // namespace vek::emulator::mea
