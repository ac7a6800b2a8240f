/*
 * Emulates the receiver with one IN and one OUT handler for the whole request, each choosing the
 * operation by wValue. Both work on a state block shared with the model through a shared pointer,
 * and its mutex guards handlers and accessors alike. Values the host reads but cannot write, and
 * the reverse, fall to the default case and stall.
 */
#include "emulator/instruments/RadioControlModel.h"

#include <mutex>

namespace vek::emulator::instruments {

namespace {
constexpr uint8_t kRequest = 0x65;
}

struct RadioControlModel::State {
    mutable std::mutex mutex;
    bool hasControl = true;
    std::vector<uint8_t> names;
    uint16_t device = 0;
    bool connected = false;
    uint16_t frequency = 0;
};

RadioControlModel::RadioControlModel(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity), m_state(std::make_shared<State>())
{
    auto s = m_state;
    GetFirmware().On(RequestKey::In(kRequest), [s](const SetupPacket& setup, std::span<const uint8_t>) {
        std::lock_guard lock(s->mutex);
        if (setup.index != 0)
            return ControlReply::Stall();
        switch (setup.value) {
        case 1: return ControlReply::Ack(HalfBytes(s->hasControl ? 1 : 0));
        case 2: return ControlReply::Ack(s->names);
        case 5: return ControlReply::Ack(HalfBytes(s->connected ? 1 : 0));
        case 7: return ControlReply::Ack(HalfBytes(s->frequency));
        default: return ControlReply::Stall();
        }
    });
    GetFirmware().On(RequestKey::Out(kRequest), [s](const SetupPacket& setup, std::span<const uint8_t> data) {
        std::lock_guard lock(s->mutex);
        const bool half = data.size() == 2;
        // Low byte first: bytes 0x34, 0x12 give 0x1234. The 0 used for other sizes is never
        // stored, because the cases that take a value check half first.
        const uint16_t v = half ? uint16_t(data[0] | (data[1] << 8)) : 0;
        if (setup.index != 0)
            return ControlReply::Stall();
        switch (setup.value) {
        case 3:
            if (!half)
                return ControlReply::Stall();
            s->device = v;
            s->connected = true;
            return ControlReply::Ack();
        case 4:
            if (!data.empty())
                return ControlReply::Stall();
            // Clears the flag but keeps the device number, so ConnectedDevice() still names the
            // last one.
            s->connected = false;
            return ControlReply::Ack();
        case 6:
            if (!half)
                return ControlReply::Stall();
            s->frequency = v;
            return ControlReply::Ack();
        default:
            return ControlReply::Stall();
        }
    });
}

// Changes the answer to wValue 1 and nothing else; connecting and setting the frequency work the
// same either way.
void RadioControlModel::SetHasRadioControl(bool on)
{
    std::lock_guard lock(m_state->mutex);
    m_state->hasControl = on;
}

void RadioControlModel::SetNames(std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->names = std::move(bytes);
}

// Writes two bytes per name, low byte first, so 0x0141 becomes 0x41, 0x01. SetNames takes the
// result as it is.
std::vector<uint8_t> RadioControlModel::NameBytes(const std::vector<uint16_t>& names)
{
    std::vector<uint8_t> b;
    for (uint16_t n : names) {
        b.push_back(uint8_t(n));
        b.push_back(uint8_t(n >> 8));
    }
    return b;
}

// This and Connected() lock separately, so a host command may fall between the two calls.
uint16_t RadioControlModel::ConnectedDevice() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->device;
}

bool RadioControlModel::Connected() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->connected;
}

uint16_t RadioControlModel::Frequency() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->frequency;
}

}  // namespace vek::emulator::instruments
