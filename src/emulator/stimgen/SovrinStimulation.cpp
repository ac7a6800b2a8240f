/*
 * Keeps one signed DAC value per request index and a single mode word, written and read back
 * through control requests on an emulated device. The constructor installs the handlers; they and
 * the accessors share one state, and each takes its mutex.
 */
#include "emulator/stimgen/SovrinStimulation.h"

#include "emulator/kdriver/LittleEndian.h"
#include "emulator/stimgen/StimGenModel.h"

namespace vek::emulator::stimgen {

using namespace vek::emulator::le;
using Data = std::span<const uint8_t>;

SovrinStimulation::SovrinStimulation(EmulatedDevice& device) : m_state(std::make_shared<State>())
{
    Firmware& fw = device.GetFirmware();
    // The handlers capture the shared pointer, not this object, so the state stays valid for them
    // after the object is destroyed.
    auto s = m_state;
    fw.On(RequestKey::Out(kStimRequest, 0x18), [s](const SetupPacket& p, Data data) {
        // Checked before decoding, since Get32 reads four bytes; a stalled request leaves the
        // stored value unchanged.
        if (data.size() != 4)
            return ControlReply::Stall();
        std::lock_guard lock(s->mutex);
        s->dac[p.index] = int32_t(Get32(data.data()));
        return ControlReply::Ack();
    });
    fw.On(RequestKey::In(kStimRequest, 0x19), [s](const SetupPacket& p, Data) {
        std::lock_guard lock(s->mutex);
        // find, unlike operator[], adds no entry when an unwritten index is read; that index
        // answers 0.
        auto it = s->dac.find(p.index);
        return ControlReply::Value(uint32_t(it == s->dac.end() ? 0 : it->second));
    });
    fw.On(RequestKey::Out(kStimRequest, 0x22), [s](const SetupPacket&, Data data) {
        if (data.size() != 4)
            return ControlReply::Stall();
        std::lock_guard lock(s->mutex);
        s->mode = Get32(data.data());
        return ControlReply::Ack();
    });
    fw.On(RequestKey::In(kStimRequest, 0x22), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        return ControlReply::Value(s->mode);
    });
}

// A result of 0 means either a written 0 or an index never written.
int32_t SovrinStimulation::DacValue(uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->dac.find(channel);
    return it == m_state->dac.end() ? 0 : it->second;
}

uint32_t SovrinStimulation::Mode() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->mode;
}

}  // namespace vek::emulator::stimgen
