/*
 * Emulates a switch whose channels each hold a small value, reached over request 0x4A either one
 * at a time or as a packed block with two channels to a byte. The state keeps one byte per
 * channel, and the handlers pack and unpack on the way. The length of that vector is the channel
 * count, so changing it changes the bounds that the handlers check.
 */
#include "emulator/accessories/Sw2to64Model.h"

#include <mutex>

namespace vek::emulator::accessories {

using Data = std::span<const uint8_t>;

struct Sw2to64Model::State {
    mutable std::mutex mutex;
    // Written with parentheses because braces around 64 and 0 would make a vector of two elements.
    std::vector<uint8_t> channels = std::vector<uint8_t>(64, 0);
    uint32_t bulkWrites = 0;
};

Sw2to64Model::Sw2to64Model(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity), m_state(std::make_shared<State>())
{
    Firmware& fw = GetFirmware();
    auto s = m_state;
    fw.On(RequestKey::In(0x4A, 0x0301), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        return ControlReply::Ack(instruments::HalfBytes(uint16_t(s->channels.size())));
    });
    fw.On(RequestKey::In(0x4A, 0x0303), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        const auto& c = s->channels;
        // Rounds up: five channels take three bytes, and the high nibble of the last stays 0.
        std::vector<uint8_t> packed((c.size() + 1) / 2, 0);
        // Even channels fill the low nibble, odd ones the high: 3 and 0xA pack to 0xA3. The mask
        // keeps a larger stored value out of its neighbour's nibble.
        for (size_t i = 0; i < c.size(); ++i)
            packed[i / 2] = uint8_t(packed[i / 2] | ((c[i] & 0x0F) << (i % 2 ? 4 : 0)));
        return ControlReply::Ack(std::move(packed));
    });
    fw.On(RequestKey::Out(0x4A, 0x0304), [s](const SetupPacket&, Data data) {
        std::lock_guard lock(s->mutex);
        auto& c = s->channels;
        // Stops at the end of the channels or of the data, so a short block leaves the remaining
        // channels as they were.
        for (size_t i = 0; i < c.size() && i / 2 < data.size(); ++i)
            c[i] = uint8_t((data[i / 2] >> (i % 2 ? 4 : 0)) & 0x0F);
        ++s->bulkWrites;
        return ControlReply::Ack();
    });
    fw.On(RequestKey::In(0x4A, 0x0305), [s](const SetupPacket& p, Data) {
        std::lock_guard lock(s->mutex);
        // With a channel count of 0 this stalls for every index.
        if (p.index >= s->channels.size())
            return ControlReply::Stall();
        return ControlReply::Ack({s->channels[p.index]});
    });
    fw.On(RequestKey::Out(0x4A, 0x0306), [s](const SetupPacket& p, Data data) {
        std::lock_guard lock(s->mutex);
        // Both tests come before data[0] is read, so an empty request never reaches it.
        if (p.index >= s->channels.size() || data.size() != 1)
            return ControlReply::Stall();
        s->channels[p.index] = data[0] & 0x0F;
        return ControlReply::Ack();
    });
}

// Drops all earlier values, but the bulk write count goes on.
void Sw2to64Model::SetChannelCount(uint16_t n)
{
    std::lock_guard lock(m_state->mutex);
    m_state->channels.assign(n, 0);
}

std::vector<uint8_t> Sw2to64Model::Channels() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->channels;
}

// The vector's length becomes the new channel count, which travels as a u16, so keep it within
// 65535.
void Sw2to64Model::SetChannels(std::vector<uint8_t> values)
{
    std::lock_guard lock(m_state->mutex);
    m_state->channels = std::move(values);
}

// Writes to a single channel through 0x0306 are not included.
uint32_t Sw2to64Model::BulkWrites() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->bulkWrites;
}

}  // namespace vek::emulator::accessories
