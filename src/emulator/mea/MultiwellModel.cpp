/*
 * Emulates motorised plate clamps that take time to move, plus a lock flag and a set of stored
 * words. Firmware handlers pass requests to a shared State, which notes each clamp's target and
 * due time; a thread then completes the movements and sleeps until the next one is due. Every
 * change of a clamp's state goes to the host as a record. State's mutex guards the data, and
 * records are collected under it but pushed after it is released.
 */
#include "emulator/mea/MultiwellModel.h"

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/Event.h"

namespace vek::emulator::mea {
namespace {

constexpr uint16_t kStored[] = {98, 100, 101, 105, 107, 108, 109};
constexpr uint16_t kLockStateIndex = 97;
constexpr uint8_t kInstrumentRequest = 0x4A;
constexpr uint16_t kTrigger = 0x1F00;
constexpr platform::Millis kStopJoinMs = 10000;

ControlReply Refused() { return ControlReply::Stall(0xE0100004); }

uint32_t Default(uint16_t property)
{
    switch (property) {
    case 101: return 1;
    case 109: return 255;
    default: return 0;
    }
}

}  // namespace

// Shared by the model, its thread and the firmware handlers. The handlers hold it weakly and stall
// once it is gone.
struct MultiwellModel::State {
    struct Clamp {
        // Keeps the old value during a movement, so a query sees the new state only on arrival.
        // Target and due time count only while moving is set.
        uint32_t state = Close;
        bool moving = false;
        uint32_t target = Close;
        platform::Millis due = 0;
    };

    mutable std::mutex mutex;
    std::vector<Clamp> clamps;
    platform::Millis travelMs = 1000;
    bool locked = false;
    bool stopping = false;
    std::vector<uint16_t> commands;
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> words;
    std::shared_ptr<platform::Event> wake = platform::Event::Create(false, false);
    std::weak_ptr<StateRecordPusher> pusher;

    // Call without holding the mutex, as all callers here do, so that requests for the state need
    // not wait for a push. Once the pusher is gone the records are dropped.
    void Push(const std::vector<Record>& records)
    {
        if (records.empty())
            return;
        if (auto p = pusher.lock())
            p->Push(records);
    }

    ControlReply In(const SetupPacket& s)
    {
        std::lock_guard lock(mutex);
        if (s.value == kClamp) {
            if (s.index >= clamps.size())
                return Refused();
            return ControlReply::Value(clamps[s.index].state);
        }
        if (s.value == kLock)
            return s.index == kLockStateIndex ? ControlReply::Value(locked ? 1 : 0) : Refused();
        auto it = words.find({s.value, s.index});
        return ControlReply::Value(it == words.end() ? Default(s.value) : it->second);
    }

    // Under the lock; the records of what changed at once.
    ControlReply Out(const SetupPacket& s, std::span<const uint8_t> data, std::vector<Record>& changed)
    {
        if (s.value == kClamp) {
            // Stop is the highest valid command, so this one comparison rejects every unknown
            // wIndex.
            if (!data.empty() || s.index > Stop)
                return Refused();
            // Logged before looking at the clamps, so a command that moves nothing is still
            // listed, while a refused one is not.
            commands.push_back(s.index);
            const platform::Millis now = platform::NowMs();
            for (uint16_t h = 0; h < clamps.size(); ++h) {
                Clamp& c = clamps[h];
                if (s.index == Stop) {
                    if (!c.moving)
                        continue;
                    c.moving = false;
                    // A clamp that was stopped, sent off again and stopped before arriving is
                    // still in state Stop, so there is no change to report.
                    if (c.state != Stop) {
                        c.state = Stop;
                        changed.push_back(Notice(kClamp, h));
                    }
                    continue;
                }
                // Repeating a command must not restart the travel time. A clamp moving to the
                // other state is redirected and gets a full new travel time: with 1000 ms, open at
                // 0 and close at 400 makes it due at 1400.
                if ((c.moving && c.target == s.index) || (!c.moving && c.state == s.index))
                    continue;
                c.moving = true;
                c.target = s.index;
                c.due = now + travelMs;
            }
            if (wake)
                wake->Set();
            return ControlReply::Ack();
        }
        if (s.value == kLock) {
            if (!data.empty() || s.index > 1)
                return Refused();
            // The command and the answer use opposite values: wIndex 0 locks, and a read then
            // returns 1.
            locked = s.index == 0;
            return ControlReply::Ack();
        }
        // The copy below reads exactly four bytes, so the size has to be checked first.
        if (data.size() != 4)
            return Refused();
        uint32_t v = 0;
        std::memcpy(&v, data.data(), 4);
        words[{s.value, s.index}] = v;
        return ControlReply::Ack();
    }

    // The model thread: clamps reach their states when due.
    void Run()
    {
        for (;;) {
            std::vector<Record> arrived;
            // Stays -1 when no clamp is moving, which stands for no deadline.
            platform::Millis wait = -1;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return;
                const platform::Millis now = platform::NowMs();
                for (uint16_t h = 0; h < clamps.size(); ++h) {
                    Clamp& c = clamps[h];
                    if (!c.moving)
                        continue;
                    if (c.due <= now) {
                        c.moving = false;
                        // A clamp that was closed, sent to open and called back before arriving
                        // never left state Close, so its arrival gives no record.
                        if (c.state != c.target) {
                            c.state = c.target;
                            arrived.push_back(Notice(kClamp, h));
                        }
                    } else {
                        // Keeps the nearest deadline: clamps due in 700 and 300 ms give a wait of
                        // 300.
                        wait = wait < 0 ? c.due - now : std::min(wait, c.due - now);
                    }
                }
            }
            if (!arrived.empty()) {
                Push(arrived);
                // Pushing took time and new commands may have come in, so the clamps are checked
                // again before sleeping.
                continue;
            }
            wake->Wait(wait);
        }
    }
};

MultiwellModel::MultiwellModel(MeaDeviceModel& mea, uint16_t headstages, platform::Millis travelMs)
    : m_pusher(std::make_shared<StateRecordPusher>(mea.DevicePtr())), m_state(std::make_shared<State>())
{
    // Run and the destructor use the event without a check, so construction must fail here if
    // there is none. State is then filled in before the handlers and the thread can reach it.
    if (!m_state->wake)
        throw std::runtime_error("multiwell model: no event");
    m_state->clamps.resize(headstages);
    m_state->travelMs = travelMs;
    m_state->pusher = m_pusher;
    Firmware& fw = mea.Device().GetFirmware();
    std::weak_ptr<State> weak = m_state;
    const auto install = [&](uint16_t property) {
        fw.On(RequestKey::In(kRequest, property), [weak](const SetupPacket& s, std::span<const uint8_t>) {
            auto state = weak.lock();
            return state ? state->In(s) : Refused();
        });
        fw.On(RequestKey::Out(kRequest, property), [weak](const SetupPacket& s, std::span<const uint8_t> data) {
            auto state = weak.lock();
            if (!state)
                return Refused();
            std::vector<Record> changed;
            ControlReply reply;
            {
                std::lock_guard lock(state->mutex);
                reply = state->Out(s, data, changed);
            }
            // The records go out before the reply is returned, but after the lock's scope has
            // ended.
            state->Push(changed);
            return reply;
        });
    };
    install(kClamp);
    install(kLock);
    for (uint16_t p : kStored)
        install(p);
    fw.On(RequestKey::Out(kInstrumentRequest, kTrigger), [weak](const SetupPacket&, std::span<const uint8_t>) {
        auto state = weak.lock();
        if (!state)
            return Refused();
        std::vector<Record> records;
        {
            std::lock_guard lock(state->mutex);
            // Every headstage gets a record whether or not it changed. A record names only the
            // headstage, so the state itself has to be read with 96 IN.
            for (uint16_t h = 0; h < state->clamps.size(); ++h)
                records.push_back(Notice(kClamp, h));
        }
        state->Push(records);
        return ControlReply::Ack();
    });
    // The thread holds State strongly, so the data outlives the model if the join in the
    // destructor times out. It starts last, when everything it uses is in place.
    if (!m_thread.Start("MultiwellModel", platform::kThreadPriorityNormal,
                        [state = m_state](std::stop_token) { state->Run(); }))
        throw std::runtime_error("multiwell model: no thread");
}

MultiwellModel::~MultiwellModel()
{
    {
        std::lock_guard lock(m_state->mutex);
        // The flag must be set before the wake-up, or the thread could wake, find nothing to do
        // and sleep again.
        m_state->stopping = true;
    }
    m_state->wake->Set();
    m_thread.Join(kStopJoinMs);
}

uint32_t MultiwellModel::ClampState(uint16_t headstage) const
{
    std::lock_guard lock(m_state->mutex);
    // An unknown headstage reads as Close here, whereas the same query from the host stalls.
    return headstage < m_state->clamps.size() ? m_state->clamps[headstage].state : Close;
}

bool MultiwellModel::Moving(uint16_t headstage) const
{
    std::lock_guard lock(m_state->mutex);
    return headstage < m_state->clamps.size() && m_state->clamps[headstage].moving;
}

bool MultiwellModel::Locked() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->locked;
}

void MultiwellModel::SetTravelTime(platform::Millis ms)
{
    std::lock_guard lock(m_state->mutex);
    // Due times are fixed when a movement starts, so clamps already moving keep theirs.
    m_state->travelMs = ms;
}

std::vector<uint16_t> MultiwellModel::ClampCommands() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->commands;
}

uint32_t MultiwellModel::Word(uint16_t property, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->words.find({property, wIndex});
    // Looks the word up without inserting it, so an unwritten one keeps answering its default.
    return it == m_state->words.end() ? Default(property) : it->second;
}

void MultiwellModel::SetWord(uint16_t property, uint16_t wIndex, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    // Sets what the next IN request answers, without pushing a record.
    m_state->words[{property, wIndex}] = value;
}

}  // namespace vek::emulator::mea
