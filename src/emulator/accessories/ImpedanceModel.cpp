/*
 * Plays an impedance tester that answers control requests under 0x4A from one block of state. The
 * constructor registers a handler for each request, and the setters and getters below work on the
 * same block, so a test can prepare answers and inspect what the host did. A measurement is
 * simulated by counting alone: a start zeroes the poll counter, and each later poll moves it
 * toward the ready threshold. One mutex guards the whole block.
 */
#include "emulator/accessories/ImpedanceModel.h"

#include <mutex>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::accessories {

using Data = std::span<const uint8_t>;
using instruments::HalfBytes;

// Owned jointly by the model and its handlers; the fields are touched only with the mutex held.
struct ImpedanceModel::State {
    mutable std::mutex mutex;
    uint32_t frequency = 1000;
    // Compared with the poll count after it is raised, so 1 means ready at the first poll.
    uint32_t readyAfter = 1;
    uint16_t readyValue = 1;
    bool started = false;
    uint32_t starts = 0;
    uint16_t startValue = 0;
    uint32_t polls = 0;
    uint16_t arraySize = 0;
    std::vector<uint16_t> results;
    uint16_t adapterCode = 0;
};

ImpedanceModel::ImpedanceModel(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity), m_state(std::make_shared<State>())
{
    Firmware& fw = GetFirmware();
    // The handlers capture this shared pointer instead of the model, so the state lives as long as
    // any handler does.
    auto s = m_state;
    fw.On(RequestKey::In(0x4A, 0x0207), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        return ControlReply::Value(s->frequency);
    });
    fw.On(RequestKey::Out(0x4A, 0x0207), [s](const SetupPacket&, Data data) {
        // Checked first because Get32 reads four bytes; a stall leaves the old frequency in place.
        if (data.size() != 4)
            return ControlReply::Stall();
        std::lock_guard lock(s->mutex);
        s->frequency = le::Get32(data.data());
        return ControlReply::Ack();
    });
    fw.On(RequestKey::Out(0x4A, 0x0208), [s](const SetupPacket&, Data data) {
        if (data.size() != 2)
            return ControlReply::Stall();
        std::lock_guard lock(s->mutex);
        s->started = true;
        ++s->starts;
        // Low byte first: 0x34, 0x12 gives 0x1234.
        s->startValue = uint16_t(data[0] | (data[1] << 8));
        s->polls = 0;
        return ControlReply::Ack();
    });
    fw.On(RequestKey::In(0x4A, 0x0209), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        // Polls before the first start are not counted, so Polls() stays 0 until then.
        if (!s->started)
            return ControlReply::Ack(HalfBytes(0));
        // Raised before the comparison: with readyAfter 3, polls 1 and 2 answer 0, the third and
        // later ones answer readyValue.
        ++s->polls;
        return ControlReply::Ack(HalfBytes(s->polls >= s->readyAfter ? s->readyValue : 0));
    });
    fw.On(RequestKey::In(0x4A, 0x020A), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        return ControlReply::Ack(HalfBytes(s->arraySize));
    });
    fw.On(RequestKey::In(0x4A, 0x020B), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        std::vector<uint8_t> bytes;
        bytes.reserve(s->results.size() * 2);
        for (uint16_t r : s->results) {
            bytes.push_back(uint8_t(r));
            bytes.push_back(uint8_t(r >> 8));
        }
        return ControlReply::Ack(std::move(bytes));
    });
    fw.On(RequestKey::In(0x4A, 0x020C), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        return ControlReply::Ack(HalfBytes(s->adapterCode));
    });
}

// The body is pasted behind the guard in the same scope, so the lock lasts until the function
// returns, and a returned value is read under it. Statements bring their own semicolons.
#define VEK_LOCKED(body)                       \
    std::lock_guard lock(m_state->mutex); \
    body

uint32_t ImpedanceModel::Frequency() const { VEK_LOCKED(return m_state->frequency;) }
void ImpedanceModel::SetFrequency(uint32_t frequency) { VEK_LOCKED(m_state->frequency = frequency;) }
void ImpedanceModel::SetReadyAfter(uint32_t k, uint16_t value)
{
    VEK_LOCKED(m_state->readyAfter = k ? k : 1; m_state->readyValue = value;)
}
// Independent of SetResults: neither call adjusts the other's value, so set both when they should
// agree.
void ImpedanceModel::SetArraySize(uint16_t size) { VEK_LOCKED(m_state->arraySize = size;) }
void ImpedanceModel::SetResults(std::vector<uint16_t> results) { VEK_LOCKED(m_state->results = std::move(results);) }
void ImpedanceModel::SetAdapterCode(uint16_t code) { VEK_LOCKED(m_state->adapterCode = code;) }
uint32_t ImpedanceModel::Starts() const { VEK_LOCKED(return m_state->starts;) }
uint16_t ImpedanceModel::StartValue() const { VEK_LOCKED(return m_state->startValue;) }
uint32_t ImpedanceModel::Polls() const { VEK_LOCKED(return m_state->polls;) }

#undef VEK_LOCKED

}  // namespace vek::emulator::accessories
