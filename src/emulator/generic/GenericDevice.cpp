#include "emulator/generic/GenericDevice.h"
#include "emulator/kdriver/LittleEndian.h"

#include <algorithm>

#include "emulator/Scenario.h"

namespace vek::emulator::generic {

struct GenericDevice::State {
    mutable std::mutex mutex;
    std::vector<Destination> destinations;
    std::vector<uint8_t> revision;
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> items;
    std::map<uint32_t, uint32_t> registers;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> slotRegisters;
    uint32_t wordsPerAnswer = 0;  // 0: all
    std::map<uint32_t, Headstage> headstages;
    bool headstageQueries = true;
    std::map<uint32_t, uint32_t> functionIds;
    uint32_t serialFirst = 0, serialSecond = ~0u;
    std::vector<uint8_t> block512 = std::vector<uint8_t>(512, 0);
    uint32_t selectedImage = 0;
    std::map<uint32_t, std::vector<uint8_t>> imageIds;
    std::map<uint32_t, std::map<uint32_t, uint8_t>> memory;  // destination -> address -> byte
    std::vector<uint8_t> cypressRam = std::vector<uint8_t>(0x10000, 0);
    std::map<uint32_t, std::vector<uint8_t>> generic;
    std::vector<uint16_t> changedSerial;
    std::vector<StartStop> startStops;
    std::vector<std::pair<uint32_t, uint32_t>> flashWrites, commits;
    std::map<uint32_t, uint32_t> readLengths;

    Destination* Find(uint32_t code)
    {
        for (auto& d : destinations)
            if (d.code == code)
                return &d;
        return nullptr;
    }
};

namespace {

using namespace vek::emulator::le;

using Reply = ControlReply;
using Data = std::span<const uint8_t>;


std::vector<uint8_t> Words(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(w >> (8 * i)));
    return out;
}

std::vector<uint8_t> Text(const std::string& text)
{
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

}  // namespace

GenericDevice::GenericDevice(std::shared_ptr<EmulatedDevice> device)
    : m_device(std::move(device)), m_state(std::make_shared<State>())
{
    Install();
}

std::shared_ptr<EmulatedDevice> GenericDevice::MakeDevice(const std::string& serialNumber)
{
    return MakeDefaultDevice(serialNumber);
}

void GenericDevice::Install()
{
    Firmware& fw = m_device->GetFirmware();
    auto s = m_state;
    // Every handler holds the model's lock while it looks at the state.
    auto on = [&fw, s](const RequestKey& key, auto body) {
        fw.On(key, [s, body](const SetupPacket& setup, Data data) {
            std::lock_guard lock(s->mutex);
            return body(*s, setup, data);
        });
    };
    auto destinationValue = [](auto field) {
        return [field](State& st, const SetupPacket& p, Data) {
            const Destination* d = st.Find(p.index);
            return d ? field(*d) : Reply::Stall();
        };
    };

    // 0x41: destinations, multiboot, headstages, functions.
    on(RequestKey::In(0x41, 0), [](State& st, const SetupPacket&, Data) {
        return Reply::Value(uint32_t(st.destinations.size()));
    });
    on(RequestKey::In(0x41, 1), [](State& st, const SetupPacket& p, Data) {
        return p.index < st.destinations.size() ? Reply::Value(st.destinations[p.index].code) : Reply::Stall();
    });
    on(RequestKey::In(0x41, 2), [](State& st, const SetupPacket& p, Data) {
        return p.index < st.destinations.size() ? Reply::Ack(Text(st.destinations[p.index].name)) : Reply::Stall();
    });
    on(RequestKey::In(0x41, 3), destinationValue([](const Destination& d) { return Reply::Ack(Text(d.name)); }));
    on(RequestKey::In(0x41, 4), destinationValue([](const Destination& d) {
           return d.targetAddress ? Reply::Value(*d.targetAddress) : Reply::Stall();
       }));
    on(RequestKey::In(0x41, 5), destinationValue([](const Destination& d) { return Reply::Value(d.uniqueId); }));
    on(RequestKey::In(0x41, 8), destinationValue([](const Destination& d) { return Reply::Ack(Text(d.serial)); }));
    on(RequestKey::Out(0x41, 8), [](State& st, const SetupPacket& p, Data data) {
        Destination* d = st.Find(p.index);
        if (!d)
            return Reply::Stall();
        d->serial.assign(data.begin(), std::find(data.begin(), data.end(), uint8_t(0)));
        return Reply::Ack();
    });
    on(RequestKey::In(0x41, 9),
       destinationValue([](const Destination& d) { return Reply::Value(d.serialMinLength); }));
    on(RequestKey::In(0x41, 10),
       destinationValue([](const Destination& d) { return Reply::Value(d.serialMaxLength); }));
    on(RequestKey::In(0x41, 17), [](State& st, const SetupPacket& p, Data) {
        auto it = st.imageIds.find(p.index);
        return it == st.imageIds.end() ? Reply::Stall() : Reply::Ack(it->second);
    });
    on(RequestKey::In(0x41, 18), [](State& st, const SetupPacket&, Data) { return Reply::Value(st.selectedImage); });
    on(RequestKey::Out(0x41, 19), [](State& st, const SetupPacket& p, Data) {
        st.selectedImage = p.index;
        return Reply::Ack();
    });
    on(RequestKey::In(0x41, 20), [](State& st, const SetupPacket& p, Data) {
        auto it = st.imageIds.find(p.index);
        return it == st.imageIds.end() || it->second.size() < 4 ? Reply::Stall()
                                                                 : Reply::Value(Get32(it->second.data()));
    });
    auto headstage = [](uint32_t Headstage::*field, bool query) {
        return [field, query](State& st, const SetupPacket& p, Data) {
            auto it = st.headstages.find(p.index);
            if (it == st.headstages.end() || (query && !st.headstageQueries))
                return Reply::Stall();
            return Reply::Value(it->second.*field);
        };
    };
    on(RequestKey::In(0x41, 33), headstage(&Headstage::id, true));
    on(RequestKey::In(0x41, 34), headstage(&Headstage::present, false));
    on(RequestKey::In(0x41, 35), headstage(&Headstage::active, false));
    on(RequestKey::Out(0x41, 36), [](State& st, const SetupPacket& p, Data) {
        return st.headstages.count(p.index) ? Reply::Ack() : Reply::Stall();
    });
    on(RequestKey::In(0x41, 48), [](State& st, const SetupPacket& p, Data) {
        auto it = st.functionIds.find(p.index);
        return it == st.functionIds.end() ? Reply::Stall() : Reply::Value(it->second);
    });

    // 0x43, 0x44, 0x47.
    on(RequestKey::In(0x43, 0), destinationValue([](const Destination& d) { return Reply::Value(d.version); }));
    on(RequestKey::In(0x44, 0), [](State& st, const SetupPacket&, Data) { return Reply::Ack(st.revision); });
    on(RequestKey::In(0x47, 1), [](State& st, const SetupPacket& p, Data) {
        if (!st.Find(p.index))
            return Reply::Stall();
        return Reply::Ack(st.generic[p.index]);
    });
    on(RequestKey::Out(0x47, 2), [](State& st, const SetupPacket& p, Data data) {
        if (!st.Find(p.index))
            return Reply::Stall();
        st.generic[p.index].assign(data.begin(), data.end());
        return Reply::Ack();
    });

    // 0x4E: the generic query.
    Firmware* firmware = &fw;
    on(RequestKey::In(0x4E, 0x301),
       [firmware](State&, const SetupPacket&, Data) { return Reply::Value(firmware->LastUsbError()); });
    on(RequestKey::In(0x4E, 0x304),
       [firmware](State&, const SetupPacket&, Data) { return Reply::Value(firmware->CannotStallOut() ? 1 : 0); });
    on(RequestKey::In(0x4E), [](State& st, const SetupPacket& p, Data) {
        auto it = st.items.find({p.value, p.index});
        return it == st.items.end() ? Reply::Stall() : Reply::Value(it->second);
    });

    // 0x50-0x56: memory, flash, cold start, serial, request 0x56.
    on(RequestKey::Out(0x50), [](State& st, const SetupPacket& p, Data data) {
        if (data.size() < 2 || data.size() > 258 || !st.Find(p.index))
            return Reply::Stall();
        const uint32_t address = (uint32_t(p.value) << 16) | data[0] | (data[1] << 8);
        auto& memory = st.memory[p.index];
        for (size_t i = 2; i < data.size(); ++i)
            memory[address + uint32_t(i - 2)] = data[i];
        return Reply::Ack();
    });
    auto tenBytes = [](std::vector<std::pair<uint32_t, uint32_t>> State::*list) {
        return [list](State& st, const SetupPacket&, Data data) {
            if (data.size() != 10)
                return Reply::Stall();
            (st.*list).emplace_back(Get32(data.data()), Get32(data.data() + 4));
            return Reply::Ack();
        };
    };
    on(RequestKey::Out(0x51, 0), tenBytes(&State::flashWrites));
    on(RequestKey::Out(0x53, 0), [](State&, const SetupPacket&, Data) { return Reply::Ack(); });
    on(RequestKey::Out(0x54, 0, 0), tenBytes(&State::commits));
    on(RequestKey::Out(0x55, 0, 0), [](State& st, const SetupPacket&, Data data) {
        if (data.size() % 2)
            return Reply::Stall();
        st.changedSerial.clear();
        for (size_t i = 0; i + 1 < data.size(); i += 2)
            st.changedSerial.push_back(uint16_t(data[i] | (data[i + 1] << 8)));
        return Reply::Ack();
    });
    on(RequestKey::Out(0x56, 33, 0), [](State&, const SetupPacket&, Data) { return Reply::Ack(); });
    on(RequestKey::Out(0x58, 17), [](State&, const SetupPacket&, Data) { return Reply::Ack(); });
    for (uint8_t r = 0x59; r < 0x60; ++r)
        on(RequestKey::Out(r, 48), [](State&, const SetupPacket& p, Data) {
            return p.index <= 1 ? Reply::Ack() : Reply::Stall();
        });

    // 0x60-0x63: firmware read-back and upload preparation.
    on(RequestKey::Out(0x60, 0), [](State& st, const SetupPacket& p, Data data) {
        if (data.size() != 4 || !st.Find(p.index))
            return Reply::Stall();
        st.readLengths[p.index] = Get32(data.data());
        return Reply::Ack();
    });
    on(RequestKey::In(0x60, 0), [](State& st, const SetupPacket& p, Data) {
        Destination* d = st.Find(p.index);
        if (!d)
            return Reply::Stall();
        const size_t n = std::min<size_t>(st.readLengths[p.index], d->image.size());
        return Reply::Ack(std::vector<uint8_t>(d->image.begin(), d->image.begin() + n));
    });
    on(RequestKey::In(0x61), [](State& st, const SetupPacket& p, Data) {
        Destination* d = st.Find(p.index & 0xFF);
        if (!d)
            return Reply::Stall();
        const uint32_t address = (uint32_t(p.index >> 8) << 16) | p.value;
        std::vector<uint8_t> out;
        for (uint32_t i = address; i < d->image.size() && out.size() < p.length; ++i)
            out.push_back(d->image[i]);
        return Reply::Ack(out);
    });
    on(RequestKey::Out(0x62, 0), destinationValue([](const Destination&) { return Reply::Ack(); }));
    on(RequestKey::In(0x63, 0), destinationValue([](const Destination& d) { return Reply::Value(d.memorySize); }));

    // 0x64: memory tests, serial number, registers.
    on(RequestKey::In(0x64, 1), [](State&, const SetupPacket&, Data) { return Reply::Value(1); });
    on(RequestKey::In(0x64, 2), [](State&, const SetupPacket&, Data) { return Reply::Value(1); });
    on(RequestKey::Out(0x64, 17, 0), [](State& st, const SetupPacket&, Data data) {
        if (data.size() != 8)
            return Reply::Stall();
        st.serialFirst = Get32(data.data());
        st.serialSecond = Get32(data.data() + 4);
        return Reply::Ack();
    });
    on(RequestKey::In(0x64, 18, 0), [](State& st, const SetupPacket&, Data) {
        return Reply::Ack(Words({st.serialFirst, st.serialSecond}));
    });
    auto writeWords = [](auto store) {
        return [store](State& st, const SetupPacket& p, Data data) {
            if (data.size() % 4)
                return Reply::Stall();
            for (size_t i = 0; i + 3 < data.size(); i += 4)
                store(st, p, Get32(data.data() + i));
            return Reply::Ack();
        };
    };
    auto readWords = [](auto load) {
        return [load](State& st, const SetupPacket& p, Data) {
            uint32_t words = p.length / 4;
            if (st.wordsPerAnswer)
                words = std::min(words, st.wordsPerAnswer);
            std::vector<uint32_t> values;
            for (uint32_t i = 0; i < words; ++i)
                values.push_back(load(st, p));
            return Reply::Ack(Words(values));
        };
    };
    on(RequestKey::Out(0x64, 33),
       writeWords([](State& st, const SetupPacket& p, uint32_t v) { st.registers[p.index] = v; }));
    on(RequestKey::In(0x64, 34), readWords([](State& st, const SetupPacket& p) { return st.registers[p.index]; }));
    for (uint16_t slot = 0; slot < 4; ++slot) {
        on(RequestKey::Out(0x64, uint16_t(48 + slot)), writeWords([slot](State& st, const SetupPacket& p, uint32_t v) {
               st.slotRegisters[{slot, p.index}] = v;
           }));
        on(RequestKey::In(0x64, uint16_t(64 + slot)), readWords([slot](State& st, const SetupPacket& p) {
               return st.slotRegisters[{slot, p.index}];
           }));
    }
    on(RequestKey::Out(0x6A), writeWords([](State& st, const SetupPacket& p, uint32_t v) {
           st.registers[(uint32_t(p.value) << 16) | p.index] = v;
       }));
    on(RequestKey::In(0x6A), readWords([](State& st, const SetupPacket& p) {
           return st.registers[(uint32_t(p.value) << 16) | p.index];
       }));

    // 0x75, 0xA0, start and stop.
    on(RequestKey::In(0x75, 0, 0), [](State& st, const SetupPacket&, Data) { return Reply::Ack(st.block512); });
    on(RequestKey::Out(0xA0), [](State& st, const SetupPacket& p, Data data) {
        const uint32_t address = (uint32_t(p.index) << 16) | p.value;
        if (address + data.size() > st.cypressRam.size())
            return Reply::Stall();
        std::copy(data.begin(), data.end(), st.cypressRam.begin() + address);
        return Reply::Ack();
    });
    on(RequestKey::In(0xA0), [](State& st, const SetupPacket& p, Data) {
        const uint32_t address = (uint32_t(p.index) << 16) | p.value;
        if (address + p.length > st.cypressRam.size())
            return Reply::Stall();
        return Reply::Ack(std::vector<uint8_t>(st.cypressRam.begin() + address,
                                               st.cypressRam.begin() + address + p.length));
    });
    auto startStop = [](uint8_t request) {
        return [request](State& st, const SetupPacket& p, Data data) {
            if (data.size() != 4)
                return Reply::Stall();
            st.startStops.push_back({request, p.value, p.index, Get32(data.data())});
            return Reply::Ack();
        };
    };
    on(RequestKey::Out(0x18), startStop(0x18));
    on(RequestKey::Out(0x19), startStop(0x19));
}

// ---- set-up ----

void GenericDevice::AddDestination(Destination destination)
{
    std::lock_guard lock(m_state->mutex);
    m_state->destinations.push_back(std::move(destination));
}

void GenericDevice::SetHardwareRevision(std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->revision = std::move(bytes);
}

void GenericDevice::SetItem(uint16_t item, uint16_t wIndex, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    m_state->items[{item, wIndex}] = value;
}

void GenericDevice::SetRegister(uint32_t address, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    m_state->registers[address] = value;
}

void GenericDevice::SetRegisterWordsPerAnswer(uint32_t words)
{
    std::lock_guard lock(m_state->mutex);
    m_state->wordsPerAnswer = words;
}

void GenericDevice::SetHeadstage(uint32_t index, Headstage headstage)
{
    std::lock_guard lock(m_state->mutex);
    m_state->headstages[index] = headstage;
}

void GenericDevice::SetHeadstageQueries(bool on)
{
    std::lock_guard lock(m_state->mutex);
    m_state->headstageQueries = on;
}

void GenericDevice::SetFunctionId(uint32_t index, uint32_t id)
{
    std::lock_guard lock(m_state->mutex);
    m_state->functionIds[index] = id;
}

void GenericDevice::SetSerialWords(uint32_t first, uint32_t second)
{
    std::lock_guard lock(m_state->mutex);
    m_state->serialFirst = first;
    m_state->serialSecond = second;
}

void GenericDevice::SetBlock512(std::vector<uint8_t> block)
{
    std::lock_guard lock(m_state->mutex);
    m_state->block512 = std::move(block);
}

void GenericDevice::SetMultiboot(uint32_t selected, std::map<uint32_t, std::vector<uint8_t>> imageIds)
{
    std::lock_guard lock(m_state->mutex);
    m_state->selectedImage = selected;
    m_state->imageIds = std::move(imageIds);
}

void GenericDevice::SetCannotStallOut(bool on) { m_device->GetFirmware().SetCannotStallOut(on); }

// ---- what tests look at ----

uint32_t GenericDevice::Register(uint32_t address) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->registers.find(address);
    return it == m_state->registers.end() ? 0 : it->second;
}

uint32_t GenericDevice::TimeSlotRegister(uint32_t slot, uint32_t address) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->slotRegisters.find({slot, address});
    return it == m_state->slotRegisters.end() ? 0 : it->second;
}

std::vector<uint8_t> GenericDevice::Memory(uint32_t destination, uint32_t address, uint32_t length) const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<uint8_t> out(length, 0);
    auto it = m_state->memory.find(destination);
    if (it != m_state->memory.end())
        for (uint32_t i = 0; i < length; ++i)
            if (auto b = it->second.find(address + i); b != it->second.end())
                out[i] = b->second;
    return out;
}

std::vector<uint8_t> GenericDevice::CypressRam(uint32_t address, uint32_t length) const
{
    std::lock_guard lock(m_state->mutex);
    const size_t end = std::min<size_t>(size_t(address) + length, m_state->cypressRam.size());
    if (address >= end)
        return {};
    return std::vector<uint8_t>(m_state->cypressRam.begin() + address, m_state->cypressRam.begin() + end);
}

std::vector<uint8_t> GenericDevice::Generic(uint32_t destination) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->generic.find(destination);
    return it == m_state->generic.end() ? std::vector<uint8_t>{} : it->second;
}

std::string GenericDevice::DestinationSerial(uint32_t destination) const
{
    std::lock_guard lock(m_state->mutex);
    const Destination* d = m_state->Find(destination);
    return d ? d->serial : std::string{};
}

uint32_t GenericDevice::SerialNumber() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->serialFirst;
}

std::vector<uint16_t> GenericDevice::ChangedSerial() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->changedSerial;
}

std::vector<StartStop> GenericDevice::StartsAndStops() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->startStops;
}

std::vector<std::pair<uint32_t, uint32_t>> GenericDevice::FlashWrites() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->flashWrites;
}

std::vector<std::pair<uint32_t, uint32_t>> GenericDevice::Commits() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->commits;
}

uint32_t GenericDevice::FirmwareReadLength(uint32_t destination) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->readLengths.find(destination);
    return it == m_state->readLengths.end() ? 0 : it->second;
}

}  // namespace vek::emulator::generic
