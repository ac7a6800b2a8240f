/*
 * Serves request 0x4A of the charger from one shared state, guarded by one mutex, that the IN
 * handler, the OUT handler and the test-side methods work on. An OUT passes its checks, is
 * counted, and then stores a word, starts a timed walk, or does both. No timer runs: a walk keeps
 * only its steps and start time, and the channel state is worked out from the clock when someone
 * asks. The handlers hold the state by shared pointer, so it outlives the model object while they
 * are installed.
 */
#include "emulator/instruments/ChargerModel.h"

#include <map>
#include <mutex>
#include <utility>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::instruments {

namespace {

constexpr uint8_t kRequest = 0x4A;
constexpr uint16_t kChannels = 0x1007;
constexpr uint16_t kState = 0x100A;
constexpr uint16_t kReset = 0x1006;
constexpr uint16_t kCapacityTest = 0x1009;
constexpr uint16_t kChargingMode = 0x1008;
constexpr uint16_t kPCoefficient = 0x100D;

enum : int32_t { kNoBattery = 0, kFinished = 1, kPrecharge = 2, kDischargeTest = 3, kCharge = 5 };

bool ReadableStored(uint16_t w)
{
    // 0x100E is absent because it is written only. 0x1007, 0x100A and 0x100D are absent because
    // the IN handler answers them before it asks here.
    return w == 0x1001 || w == 0x1002 || w == 0x1003 || w == 0x1004 || w == 0x1005 || w == 0x1008 || w == 0x100B ||
           w == 0x100C || w == 0x100F;
}
bool Writable(uint16_t w) { return w == 0x1003 || w == 0x1008 || w == 0x100C || w == 0x100E || w == 0x100F; }

}  // namespace

// The helpers below take no lock themselves. Callers hold the mutex, which is not recursive.
struct ChargerModel::ChargerState {
    using Key = std::pair<uint16_t, uint16_t>;
    struct Walk {
        std::vector<Step> steps;
        platform::Millis start = 0;
    };
    mutable std::mutex mutex;
    uint32_t channels = kDefaultChannels;
    std::map<Key, uint32_t> words;
    std::map<Key, uint32_t> writes;
    std::map<Trigger, std::vector<Step>> sequences{
        {Trigger::CapacityTest, {{kPrecharge, 2000}, {kDischargeTest, 3000}, {kCharge, 2000}, {kFinished, 0}}},
        {Trigger::Reset, {{kNoBattery, 0}}},
        {Trigger::Charge, {{kCharge, 2000}, {kFinished, 0}}},
    };
    std::map<uint16_t, Walk> walks;

    uint32_t Get(uint16_t w, uint16_t ch) const
    {
        auto it = words.find({w, ch});
        return it == words.end() ? 0 : it->second;
    }
    // Copies the steps, so a later SetSequence changes the next start and not a walk under way. A
    // second start replaces the first and begins again at step one.
    void Start(uint16_t ch, Trigger trigger) { walks[ch] = Walk{sequences[trigger], platform::NowMs()}; }
    int32_t StateOf(uint16_t ch) const
    {
        auto it = walks.find(ch);
        // An empty sequence would leave back() without an element, so it counts as no battery,
        // like a channel that never started.
        if (it == walks.end() || it->second.steps.empty())
            return kNoBattery;
        // Holds the time since the start, less each step already passed. Capacity test with the
        // defaults after 5500 ms: 5500 - 2000 = 3500, 3500 - 3000 = 500, and 500 < 2000 gives
        // kCharge.
        platform::Millis left = platform::NowMs() - it->second.start;
        // Stops before the last step, whose duration is therefore never looked at; the channel
        // stays there.
        for (size_t i = 0; i + 1 < it->second.steps.size(); ++i) {
            if (left < it->second.steps[i].ms)
                return it->second.steps[i].state;
            left -= it->second.steps[i].ms;
        }
        return it->second.steps.back().state;
    }
};

ChargerModel::ChargerModel(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity), m_state(std::make_shared<ChargerState>())
{
    auto s = m_state;
    GetFirmware().On(RequestKey::In(kRequest), [s](const SetupPacket& setup, std::span<const uint8_t>) {
        std::lock_guard lock(s->mutex);
        const uint16_t w = setup.value;
        // Device-wide words come before the channel check, so they answer at wIndex 0 even when
        // the channel count is 0.
        if (w == kChannels || w == kPCoefficient)
            return setup.index == 0 ? ControlReply::Value(w == kChannels ? s->channels : s->Get(w, 0))
                                    : ControlReply::Stall();
        if (setup.index >= s->channels)
            return ControlReply::Stall();
        if (w == kState)
            return ControlReply::Value(uint32_t(s->StateOf(setup.index)));
        if (!ReadableStored(w))
            return ControlReply::Stall();
        return ControlReply::Value(s->Get(w, setup.index));
    });
    GetFirmware().On(RequestKey::Out(kRequest), [s](const SetupPacket& setup, std::span<const uint8_t> data) {
        std::lock_guard lock(s->mutex);
        const uint16_t w = setup.value;
        const uint16_t ch = setup.index;
        if (w == kPCoefficient) {
            if (ch != 0 || data.size() != 4)
                return ControlReply::Stall();
        } else if (ch >= s->channels) {
            return ControlReply::Stall();
        } else if (w == kReset || w == kCapacityTest) {
            if (!data.empty())
                return ControlReply::Stall();
            // Counted only once the checks have passed, so stalled requests do not show in Writes.
            ++s->writes[{w, ch}];
            s->Start(ch, w == kReset ? Trigger::Reset : Trigger::CapacityTest);
            return ControlReply::Ack();
        } else if (!Writable(w) || data.size() != 4) {
            return ControlReply::Stall();
        }
        ++s->writes[{w, ch}];
        s->words[{w, ch}] = le::Get32(data.data());
        // Any value written starts the charge sequence, 0 included.
        if (w == kChargingMode)
            s->Start(ch, Trigger::Charge);
        return ControlReply::Ack();
    });
}

void ChargerModel::SetChannels(uint32_t channels)
{
    std::lock_guard lock(m_state->mutex);
    // Words, counts and walks of channels above a lowered count are kept and can be requested
    // again once the count is raised.
    m_state->channels = channels;
}

void ChargerModel::SetSequence(Trigger trigger, std::vector<Step> steps)
{
    std::lock_guard lock(m_state->mutex);
    m_state->sequences[trigger] = std::move(steps);
}

int32_t ChargerModel::State(uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->StateOf(channel);
}

uint32_t ChargerModel::Word(uint16_t wValue, uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->Get(wValue, channel);
}

void ChargerModel::SetWord(uint16_t wValue, uint16_t channel, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    // Goes past the request checks: it can fill read-only words, is not counted, and starts no
    // walk even for 0x1008.
    m_state->words[{wValue, channel}] = value;
}

uint32_t ChargerModel::Writes(uint16_t wValue, uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->writes.find({wValue, channel});
    return it == m_state->writes.end() ? 0 : it->second;
}

}  // namespace vek::emulator::instruments
