/*
 * Holds two related models: a switch with a byte pattern and a number, and a channel tester that
 * adds four commands to it. The tester shares the switch's firmware, state and mutex, so it
 * answers the switch's requests as well as its own. Host writes land in the shared state, where
 * the accessors read them back; the setters prepare what the host will read.
 */
#include "emulator/accessories/SwitchModel.h"

#include <map>
#include <mutex>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::accessories {

using Data = std::span<const uint8_t>;

// Also holds the values of the derived tester, so a single mutex covers both classes.
struct SwitchModel::State {
    mutable std::mutex mutex;
    Pattern pattern{};
    uint16_t number = 1;
    uint32_t patternWrites = 0;
    // Keyed by wValue, with the latest accepted value; a command has no entry until it is first
    // accepted.
    std::map<uint16_t, uint32_t> tester;
};

SwitchModel::SwitchModel(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity), m_state(std::make_shared<State>())
{
    Firmware& fw = GetFirmware();
    auto s = m_state;
    fw.On(RequestKey::In(0x4A, 0x0101), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        return ControlReply::Ack(instruments::HalfBytes(s->number));
    });
    fw.On(RequestKey::In(0x4A, 0x0103), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        return ControlReply::Ack(std::vector<uint8_t>(s->pattern.begin(), s->pattern.end()));
    });
    fw.On(RequestKey::Out(0x4A, 0x0104), [s](const SetupPacket&, Data data) {
        std::lock_guard lock(s->mutex);
        // A short write replaces only the leading bytes: two bytes change elements 0 and 1 and
        // leave the rest. Bytes past the pattern are ignored.
        for (size_t i = 0; i < data.size() && i < s->pattern.size(); ++i)
            s->pattern[i] = data[i];
        // Raised for a write of any length, even an empty one.
        ++s->patternWrites;
        return ControlReply::Ack();
    });
}

SwitchModel::Pattern SwitchModel::GetPattern() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->pattern;
}

// Does not raise the write count, so PatternWrites() reflects host requests alone.
void SwitchModel::SetPattern(const Pattern& pattern)
{
    std::lock_guard lock(m_state->mutex);
    m_state->pattern = pattern;
}

uint16_t SwitchModel::Number() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->number;
}

void SwitchModel::SetNumber(uint16_t number)
{
    std::lock_guard lock(m_state->mutex);
    m_state->number = number;
}

uint32_t SwitchModel::PatternWrites() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->patternWrites;
}

// The base constructor runs first, so the state exists and the switch's handlers are registered
// before the tester's are added.
ChannelTesterModel::ChannelTesterModel(const devices::DeviceIdentity& identity) : SwitchModel(identity)
{
    Firmware& fw = GetFirmware();
    auto s = m_state;
    // These three commands carry their value in wIndex and take no data. One handler body serves
    // them because it files the value under the request's own wValue.
    for (const uint16_t wValue : {uint16_t(0x0130), uint16_t(0x0132), uint16_t(0x0133)}) {
        fw.On(RequestKey::Out(0x4A, wValue), [s](const SetupPacket& p, Data data) {
            if (!data.empty())
                return ControlReply::Stall();
            std::lock_guard lock(s->mutex);
            s->tester[p.value] = p.index;
            return ControlReply::Ack();
        });
    }
    // This command's value is 32 bits wide and comes in the data stage, but it is stored in the
    // same map.
    fw.On(RequestKey::Out(0x4A, 0x0131), [s](const SetupPacket& p, Data data) {
        if (data.size() != 4)
            return ControlReply::Stall();
        std::lock_guard lock(s->mutex);
        s->tester[p.value] = le::Get32(data.data());
        return ControlReply::Ack();
    });
}

// An empty result means the command was never accepted, which differs from a stored 0: after
// 0x0130 with wIndex 0, Value(0x0130) holds 0 while an unused 0x0132 gives nullopt.
std::optional<uint32_t> ChannelTesterModel::Value(uint16_t wValue) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->tester.find(wValue);
    if (it == m_state->tester.end())
        return std::nullopt;
    return it->second;
}

}  // namespace vek::emulator::accessories
