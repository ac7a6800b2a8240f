/*
 * Keeps the tables of a programmable-gain amplifier and serves them over request 0x27, where
 * wValue picks the operation and wIndex the entry. Gains go through two stages: a write changes
 * only the set gains, and the apply command copies them all to the applied gains. The accessors
 * read and write the same tables under the same mutex as the handlers, so a test sees what the
 * host wrote and can plant what it will read.
 */
#include "emulator/accessories/PgaModel.h"

#include <mutex>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::accessories {

using Data = std::span<const uint8_t>;

struct PgaModel::State {
    mutable std::mutex mutex;
    // Both counts are plain stored numbers: they are not derived from the tables below and do not
    // limit which indexes these accept.
    uint32_t numRanges = 0;
    uint32_t numAmplifications = 0;
    std::map<uint16_t, Words> ranges;
    std::map<uint16_t, Bytes> amplifications;
    // The gains as last set; the map after it holds the copy taken at the last apply.
    std::map<uint16_t, Bytes> gains;
    std::map<uint16_t, Bytes> applied;
    uint32_t applies = 0;

    // Looks up with find so that reading a missing entry does not create it. The caller holds the
    // mutex.
    static Bytes Record(const std::map<uint16_t, Bytes>& table, uint16_t key)
    {
        auto it = table.find(key);
        return it == table.end() ? Bytes(8, 0) : it->second;
    }
    // Takes no lock itself: callers already hold the mutex, which is not recursive, and a second
    // lock here would break them.
    Words Range(uint16_t index) const
    {
        auto it = ranges.find(index);
        return it == ranges.end() ? Words{} : it->second;
    }
};

PgaModel::PgaModel(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity), m_state(std::make_shared<State>())
{
    Firmware& fw = GetFirmware();
    auto s = m_state;
    fw.On(RequestKey::Out(0x27), [s](const SetupPacket& p, Data data) {
        // Each case tests the size before it touches the state, so a stalled request changes
        // nothing.
        const auto sized = [&](size_t n) { return data.size() == n; };
        std::lock_guard lock(s->mutex);
        switch (p.value) {
        case 0x01:
            if (!sized(8))
                return ControlReply::Stall();
            s->gains[p.index].assign(data.begin(), data.end());
            return ControlReply::Ack();
        case 0x02:
            if (!sized(0))
                return ControlReply::Stall();
            // Copies the whole map. If channel 3 is set to A, applied, then set to B, Gain(3)
            // gives B while AppliedGain(3) still gives A until the next apply.
            s->applied = s->gains;
            ++s->applies;
            return ControlReply::Ack();
        // Both counts share the size check and decoding; wValue then picks the target.
        case 0x21:
        case 0x23:
            if (!sized(4))
                return ControlReply::Stall();
            (p.value == 0x21 ? s->numRanges : s->numAmplifications) = le::Get32(data.data());
            return ControlReply::Ack();
        case 0x22: {
            if (!sized(16))
                return ControlReply::Stall();
            Words w{};
            // Reads little-endian words at offsets 0, 4, 8 and 12, which is why exactly 16 bytes
            // are required above.
            for (size_t i = 0; i < 4; ++i)
                w[i] = le::Get32(data.data() + 4 * i);
            s->ranges[p.index] = w;
            return ControlReply::Ack();
        }
        case 0x24:
            if (!sized(8))
                return ControlReply::Stall();
            s->amplifications[p.index].assign(data.begin(), data.end());
            return ControlReply::Ack();
        default:
            return ControlReply::Stall();
        }
    });
    fw.On(RequestKey::In(0x27), [s](const SetupPacket& p, Data) {
        std::lock_guard lock(s->mutex);
        switch (p.value) {
        case 0x81: return ControlReply::Value(s->numRanges);
        case 0x83: return ControlReply::Value(s->numAmplifications);
        // Mirrors the decoding of 0x22, so a range reads back byte for byte as it was written.
        case 0x82: {
            Bytes bytes(16);
            const Words w = s->Range(p.index);
            for (size_t i = 0; i < 4; ++i)
                le::Put32(bytes.data() + 4 * i, w[i]);
            return ControlReply::Ack(std::move(bytes));
        }
        case 0x84: return ControlReply::Ack(State::Record(s->amplifications, p.index));
        case 0x85: return ControlReply::Ack(State::Record(s->gains, p.index));
        default: return ControlReply::Stall();
        }
    });
}

uint32_t PgaModel::NumFrequencyRanges() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->numRanges;
}
uint32_t PgaModel::NumAmplifications() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->numAmplifications;
}
PgaModel::Words PgaModel::FrequencyRange(uint16_t index) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->Range(index);
}
// Leaves the number of ranges alone; that changes only through OUT 0x21.
void PgaModel::SetFrequencyRange(uint16_t index, const Words& words)
{
    std::lock_guard lock(m_state->mutex);
    m_state->ranges[index] = words;
}
PgaModel::Bytes PgaModel::Amplification(uint16_t index) const
{
    std::lock_guard lock(m_state->mutex);
    return State::Record(m_state->amplifications, index);
}
PgaModel::Bytes PgaModel::Gain(uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    return State::Record(m_state->gains, channel);
}
PgaModel::Bytes PgaModel::AppliedGain(uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    return State::Record(m_state->applied, channel);
}
// Replaces the set gain only, as OUT 0x01 does; the applied gain follows at the next OUT 0x02.
void PgaModel::SetGainRecord(uint16_t channel, Bytes record)
{
    std::lock_guard lock(m_state->mutex);
    m_state->gains[channel] = std::move(record);
}
// A 0x02 request that stalls because it carried data is not counted.
uint32_t PgaModel::Applies() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->applies;
}

}  // namespace vek::emulator::accessories
