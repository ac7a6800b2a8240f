/*
 * Answers the signal collector's property requests from one State shared by firmware handlers and
 * test-facing methods. The constructor installs handlers that hold the state weakly and lead to
 * State::In and State::Out, while the public methods read or change the same state directly.
 * Changes of headstage presence are announced through a StateRecordPusher, whose records name a
 * property and index rather than carry the new value. State is changed and records are gathered
 * under the mutex, and pushing waits until it is released.
 */
#include "emulator/mea/SignalCollectorModel.h"

#include <algorithm>
#include <cstring>

namespace vek::emulator::mea {
namespace {

constexpr uint16_t kFirst = 144, kLast = 192;
constexpr uint16_t kPlatesFirst = 232, kPlatesLast = 234;
constexpr uint8_t kInstrumentRequest = 0x4A;
constexpr uint16_t kTrigger = 0x1F00;
constexpr uint16_t kMaxSlots = 32;

std::vector<uint8_t> Le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// `bytes` cut or padded with zeros to the host's wLength.
ControlReply Sized(std::vector<uint8_t> bytes, uint16_t length)
{
    bytes.resize(length, 0);
    return ControlReply::Ack(std::move(bytes));
}

ControlReply Refused() { return ControlReply::Stall(0xE0100004); }

}  // namespace

struct SignalCollectorModel::State {
    mutable std::mutex mutex;
    uint16_t slots = 4;
    uint32_t available = 0;
    uint32_t triggers = 0;
    std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> values;

    bool Computed(uint16_t p) const { return p == kAvailableHeadstages || p == kHeadstageAvailable; }

    // Looks at the computed presence words first, then at stored bytes, then at the slot count. So
    // bytes set at 144 or 152 through SetValue never reach the host, while bytes set at 146
    // replace the slot count. A property with nothing stored answers zeros.
    ControlReply In(const SetupPacket& s)
    {
        std::lock_guard lock(mutex);
        if (s.value == kAvailableHeadstages)
            return Sized(Le32(available), s.length);
        // The index is checked before the shift, since shifting a 32-bit word by 32 or more is
        // undefined. With available 0x05, index 2 answers 1, and indexes 1 and 40 answer 0.
        if (s.value == kHeadstageAvailable)
            return Sized(Le32(s.index < kMaxSlots && ((available >> s.index) & 1) ? 1 : 0), s.length);
        auto it = values.find({s.value, s.index});
        if (it != values.end())
            return Sized(it->second, s.length);
        if (s.value == kSlots)
            return Sized(Le32(slots), s.length);
        return Sized({}, s.length);
    }

    ControlReply Out(const SetupPacket& s, std::span<const uint8_t> data)
    {
        std::lock_guard lock(mutex);
        if (Computed(s.value) || s.value == kSlots)
            return Refused();
        // A write replaces the whole entry, so a shorter one leaves no old bytes behind. A write
        // without data stores an empty entry, which reads as zeros.
        values[{s.value, s.index}] = std::vector<uint8_t>(data.begin(), data.end());
        return ControlReply::Ack();
    }

    // The records of the whole state: 144, then 152 of every slot.
    std::vector<Record> Everything() const
    {
        // The caller must hold the mutex, because slots is read here without locking. Four slots
        // give five records.
        std::vector<Record> r = {Notice(kAvailableHeadstages, 0)};
        for (uint16_t n = 0; n < slots; ++n)
            r.push_back(Notice(kHeadstageAvailable, n));
        return r;
    }
};

SignalCollectorModel::SignalCollectorModel(MeaDeviceModel& mea, uint16_t slots)
    : m_pusher(std::make_shared<StateRecordPusher>(mea.DevicePtr())), m_state(std::make_shared<State>())
{
    m_state->slots = std::min(slots, kMaxSlots);
    Firmware& fw = mea.Device().GetFirmware();
    // The handlers stay in the firmware, so a strong reference in them would keep the state alive
    // after the model is gone.
    std::weak_ptr<State> weak = m_state;
    const auto install = [&](uint16_t property) {
        fw.On(RequestKey::In(kRequest, property), [weak](const SetupPacket& s, std::span<const uint8_t>) {
            auto state = weak.lock();
            return state ? state->In(s) : Refused();
        });
        fw.On(RequestKey::Out(kRequest, property), [weak](const SetupPacket& s, std::span<const uint8_t> data) {
            auto state = weak.lock();
            return state ? state->Out(s, data) : Refused();
        });
    };
    for (uint16_t p = kFirst; p <= kLast; ++p)
        install(p);
    for (uint16_t p = kPlatesFirst; p <= kPlatesLast; ++p)
        install(p);
    std::weak_ptr<StateRecordPusher> pusher = m_pusher;
    fw.On(RequestKey::Out(kInstrumentRequest, kTrigger), [weak, pusher](const SetupPacket&, std::span<const uint8_t>) {
        auto state = weak.lock();
        auto push = pusher.lock();
        if (!state || !push)
            return Refused();
        std::vector<Record> records;
        {
            std::lock_guard lock(state->mutex);
            ++state->triggers;
            records = state->Everything();
        }
        push->Push(records);
        return ControlReply::Ack();
    });
}

bool SignalCollectorModel::Arrive(uint16_t headstage)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (headstage >= m_state->slots || ((m_state->available >> headstage) & 1))
            return false;
        // The bit stays set even if the push below is refused, so a false result can still follow
        // a change. With 0x01 present, Arrive(2) gives 0x05.
        m_state->available |= 1u << headstage;
    }
    return m_pusher->Push({Notice(kAvailableHeadstages, 0), Notice(kHeadstageAvailable, headstage)});
}

bool SignalCollectorModel::Leave(uint16_t headstage)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (headstage >= m_state->slots || !((m_state->available >> headstage) & 1))
            return false;
        m_state->available &= ~(1u << headstage);
    }
    return m_pusher->Push({Notice(kAvailableHeadstages, 0), Notice(kHeadstageAvailable, headstage)});
}

uint32_t SignalCollectorModel::Available() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->available;
}

void SignalCollectorModel::SetAvailable(uint32_t mask)
{
    std::lock_guard lock(m_state->mutex);
    // Bits beyond the slots are dropped: with 4 slots, 0xFF becomes 0x0F. All 32 slots take the
    // mask as it is, because a shift by 32 would be undefined.
    m_state->available = m_state->slots >= kMaxSlots ? mask : mask & ((1u << m_state->slots) - 1);
}

uint32_t SignalCollectorModel::Triggers() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->triggers;
}

std::vector<uint8_t> SignalCollectorModel::Value(uint16_t property, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    // Just the store is searched, so 144 and 152 come back empty unless SetValue put bytes there.
    auto it = m_state->values.find({property, wIndex});
    return it == m_state->values.end() ? std::vector<uint8_t>{} : it->second;
}

void SignalCollectorModel::SetValue(uint16_t property, uint16_t wIndex, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->values[{property, wIndex}] = std::move(bytes);
}

uint32_t SignalCollectorModel::Word(uint16_t property, uint16_t wIndex) const
{
    std::vector<uint8_t> b = Value(property, wIndex);
    // Guarantees the four bytes that memcpy reads; a longer value keeps its first four.
    b.resize(4, 0);
    uint32_t v = 0;
    std::memcpy(&v, b.data(), 4);
    return v;
}

void SignalCollectorModel::SetWord(uint16_t property, uint16_t wIndex, uint32_t value)
{
    SetValue(property, wIndex, Le32(value));
}

}  // namespace vek::emulator::mea
