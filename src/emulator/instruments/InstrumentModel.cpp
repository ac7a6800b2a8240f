/*
 * Sets up a device with the generic model and offers a register store that further request
 * handlers can be built on. The store's handlers look up the declared register first, then check
 * direction and size, and only then touch the values kept per wValue and wIndex. Handlers and
 * test-side methods share one state under one mutex, held by shared pointer so that it lasts as
 * long as the handlers do.
 */
#include "emulator/instruments/InstrumentModel.h"

#include <utility>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::instruments {

InstrumentModel::InstrumentModel(const devices::DeviceIdentity& identity) : m_generic(devices::MakeLabDevice(identity))
{
}

InstrumentModel::InstrumentModel(std::shared_ptr<EmulatedDevice> device)
    : m_generic(std::make_unique<generic::GenericDevice>(std::move(device)))
{
}

InstrumentModel::~InstrumentModel() = default;

bool InstrumentModel::Plug(kdriver::KernelDriverMachine& machine)
{
    if (!machine.Plug(DevicePtr()))
        return false;
    // If selecting the configuration fails, the result is false although the device is already
    // plugged into the machine.
    return Device().SetConfigurationValue(1);
}

bool InstrumentModel::Unplug(kdriver::KernelDriverMachine& machine) { return machine.Unplug(DevicePtr()); }

std::vector<uint8_t> WordBytes(uint32_t value)
{
    std::vector<uint8_t> b(4);
    le::Put32(b.data(), value);
    return b;
}

// Low byte first: 0x1234 becomes 34 12.
std::vector<uint8_t> HalfBytes(uint16_t value) { return {uint8_t(value), uint8_t(value >> 8)}; }

uint32_t WordOf(std::span<const uint8_t> bytes) { return bytes.size() >= 4 ? le::Get32(bytes.data()) : 0u; }

struct RegisterStore::State {
    mutable std::mutex mutex;
    std::map<uint16_t, Register> registers;
    std::map<Key, std::vector<uint8_t>> values;
    std::map<Key, uint32_t> writes;
    OnWrite onWrite;

    // Expects the caller to hold the mutex. Stored bytes win, even when empty; otherwise the
    // declared size sets the number of zeros, so a register of any size, or an undeclared one,
    // reads as empty.
    std::vector<uint8_t> Read(const Key& key) const
    {
        auto it = values.find(key);
        if (it != values.end())
            return it->second;
        auto r = registers.find(key.first);
        return std::vector<uint8_t>(r == registers.end() ? 0 : r->second.size, 0);
    }
};

RegisterStore::RegisterStore(Firmware& firmware, uint8_t request, std::vector<Register> registers)
    : m_state(std::make_shared<State>())
{
    // When a wValue is declared twice, the later declaration wins.
    for (const Register& r : registers)
        m_state->registers[r.wValue] = r;
    auto s = m_state;
    firmware.On(RequestKey::In(request), [s](const SetupPacket& setup, std::span<const uint8_t>) {
        std::lock_guard lock(s->mutex);
        auto r = s->registers.find(setup.value);
        if (r == s->registers.end() || !r->second.in)
            return ControlReply::Stall();
        return ControlReply::Ack(s->Read({setup.value, setup.index}));
    });
    firmware.On(RequestKey::Out(request), [s](const SetupPacket& setup, std::span<const uint8_t> data) {
        std::lock_guard lock(s->mutex);
        auto r = s->registers.find(setup.value);
        if (r == s->registers.end() || !r->second.out)
            return ControlReply::Stall();
        const Register& reg = r->second;
        // With size 4, three bytes stall. With size 0 and maxSize 64, 64 bytes are stored and 65
        // stall.
        if ((reg.size != 0 && data.size() != reg.size) || (reg.maxSize != 0 && data.size() > reg.maxSize))
            return ControlReply::Stall();
        const Key key{setup.value, setup.index};
        s->values[key].assign(data.begin(), data.end());
        ++s->writes[key];
        // Runs with the mutex held, so the callback must not call this store's own methods, which
        // would lock it again. It sees the new bytes and the count already raised.
        if (s->onWrite)
            s->onWrite(key, s->values[key]);
        return ControlReply::Ack();
    });
}

std::vector<uint8_t> RegisterStore::Bytes(uint16_t wValue, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->Read({wValue, wIndex});
}

void RegisterStore::SetBytes(uint16_t wValue, uint16_t wIndex, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_state->mutex);
    // Neither the declaration nor the size is checked, the write count stays as it is, and the
    // callback is not run.
    m_state->values[{wValue, wIndex}] = std::move(bytes);
}

// Bytes returns a copy and releases the lock before the word is decoded.
uint32_t RegisterStore::Word(uint16_t wValue, uint16_t wIndex) const { return WordOf(Bytes(wValue, wIndex)); }

void RegisterStore::SetWord(uint16_t wValue, uint16_t wIndex, uint32_t value)
{
    SetBytes(wValue, wIndex, WordBytes(value));
}

uint32_t RegisterStore::Writes(uint16_t wValue, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->writes.find({wValue, wIndex});
    return it == m_state->writes.end() ? 0 : it->second;
}

void RegisterStore::SetOnWrite(OnWrite onWrite)
{
    std::lock_guard lock(m_state->mutex);
    m_state->onWrite = std::move(onWrite);
}

}  // namespace vek::emulator::instruments
