/*
 * Keeps the words and records of a set of vendor control requests and answers the host from them.
 * The constructor registers lambda handlers on the amplifier's firmware, and these share one State
 * block with the public accessors. A word stored by SetProperty or SetQuery is what the next IN
 * request reads, and a word the host writes is what Property returns. State is guarded by its own
 * mutex, which handlers and accessors take for the length of one lookup or store.
 */
#include "emulator/mea/GrapheneIntanModel.h"

#include <map>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::mea {

namespace {

ControlReply Refused() { return ControlReply::Stall(0xE0100004); }

// Tells whether an OUT of 64-69 carries the length its property takes. For 69 an empty transfer
// also passes, since 0 is a multiple of 4.
bool SizeFits(uint16_t property, size_t size)
{
    switch (property) {
    case 64: return size == 8;
    case 65: case 67: return size == 4;
    case 66: return size == 0;
    case 68: return size == 1;
    case 69: return size % 4 == 0;
    default: return false;
    }
}

}  // namespace

// Both maps are keyed by {wValue, wIndex}, so the same property under two indexes is two separate
// words.
struct GrapheneIntanModel::State {
    mutable std::mutex mutex;
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> properties;
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> queries;
    std::vector<Record> records;
};

GrapheneIntanModel::GrapheneIntanModel(MeaDeviceModel& mea) : m_state(std::make_shared<State>())
{
    Firmware& fw = mea.Device().GetFirmware();
    // The firmware keeps the handlers, so they hold the state weakly; once the model is gone,
    // lock() yields null and the request stalls.
    std::weak_ptr<State> weak = m_state;
    for (uint16_t p = 200; p <= 207; ++p) {
        fw.On(RequestKey::In(0x2E, p), [weak](const SetupPacket& s, std::span<const uint8_t>) {
            auto st = weak.lock();
            if (!st)
                return Refused();
            std::lock_guard lock(st->mutex);
            auto it = st->properties.find({s.value, s.index});
            // Looked up with find, so reading a word that was never written answers 0 without
            // adding an entry.
            return ControlReply::Value(it == st->properties.end() ? 0 : it->second);
        });
        fw.On(RequestKey::Out(0x2E, p), [weak](const SetupPacket& s, std::span<const uint8_t> data) {
            auto st = weak.lock();
            // The read-only check binds the host alone: SetProperty can still store 201 and 205
            // for the host to read.
            if (!st || s.value == 201 || s.value == 205 || data.size() != 4)
                return Refused();
            std::lock_guard lock(st->mutex);
            st->properties[{s.value, s.index}] = le::Get32(data.data());
            return ControlReply::Ack();
        });
    }
    for (uint16_t p = 64; p <= 69; ++p) {
        fw.On(RequestKey::In(0x2E, p), [](const SetupPacket&, std::span<const uint8_t>) { return Refused(); });
        fw.On(RequestKey::Out(0x2E, p), [weak](const SetupPacket& s, std::span<const uint8_t> data) {
            auto st = weak.lock();
            if (!st || !SizeFits(s.value, data.size()))
                return Refused();
            std::lock_guard lock(st->mutex);
            st->records.push_back({s.value, s.index, std::vector<uint8_t>(data.begin(), data.end())});
            return ControlReply::Ack();
        });
    }
    for (uint16_t item = 0x140; item <= 0x144; ++item)
        fw.On(RequestKey::In(0x4E, item), [weak](const SetupPacket& s, std::span<const uint8_t>) {
            auto st = weak.lock();
            if (!st)
                return Refused();
            std::lock_guard lock(st->mutex);
            auto it = st->queries.find({s.value, s.index});
            return ControlReply::Value(it == st->queries.end() ? 0 : it->second);
        });
}

uint32_t GrapheneIntanModel::Property(uint16_t property, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->properties.find({property, wIndex});
    return it == m_state->properties.end() ? 0 : it->second;
}

void GrapheneIntanModel::SetProperty(uint16_t property, uint16_t wIndex, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    m_state->properties[{property, wIndex}] = value;
}

void GrapheneIntanModel::SetPair(uint16_t property, uint16_t wIndex, int16_t first, int16_t second)
{
    // The casts through uint16_t stop a negative value from sign-extending over the other half:
    // first -1 and second 2 give 0x0002FFFF.
    SetProperty(property, wIndex, uint32_t(uint16_t(first)) | (uint32_t(uint16_t(second)) << 16));
}

// Undoes SetPair: 0x0002FFFF splits into 0xFFFF, which reads as -1, and 2. A word never written
// gives {0, 0}.
std::pair<int16_t, int16_t> GrapheneIntanModel::Pair(uint16_t property, uint16_t wIndex) const
{
    const uint32_t v = Property(property, wIndex);
    return {int16_t(v & 0xFFFF), int16_t(v >> 16)};
}

// The item is not range checked; a word stored outside 0x140-0x144 is kept but no handler here
// reads it.
void GrapheneIntanModel::SetQuery(uint16_t item, uint16_t wIndex, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    m_state->queries[{item, wIndex}] = value;
}

std::vector<GrapheneIntanModel::Record> GrapheneIntanModel::Records() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->records;
}

}  // namespace vek::emulator::mea
