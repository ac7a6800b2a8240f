/*
 * Answers request 0x28 from a map of stored blocks, and computes the temperature readings of
 * heater channels from an exponential curve at the moment they are read. The handlers and the
 * public methods work on one shared State and take its mutex before touching it; State's own
 * methods do not lock. A change that moves a heater's target follows a fixed order: take the value
 * now, change the store or the ambient, then restart the curve from that value. Without that order
 * the measured value would jump.
 */
#include "emulator/instruments/TemperatureControllerModel.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::instruments {

namespace {

constexpr uint16_t kControlChannels = 0x80;
constexpr uint16_t kValue = 0x83;
constexpr uint16_t kUnit = 0x84;
constexpr uint16_t kValueHires = 0x88;
constexpr uint16_t kHeaterTemp = 0x89;
constexpr uint16_t kSetpoint = 0x90;
constexpr uint16_t kOnOff = 0x92;
constexpr uint16_t kMaxP = 0x9B;
constexpr uint16_t kName = 0x9C;
constexpr uint16_t kPwrOut = 0xF5;
constexpr uint16_t kFactoryReset = 0x23;
constexpr uint16_t kSetName = 0x1C;
constexpr size_t kNameBlock = 24;

bool Readable(uint16_t w)
{
    if (w == 0x80 || w == 0x81 || (w >= 0x83 && w <= 0x8A))
        return true;
    if ((w >= 0x90 && w <= 0x93) || (w >= 0x98 && w <= 0x9D))
        return true;
    // The limit and decimal rows repeat the layout of the 0x90 row, so the low digit alone
    // decides: 0xA8 is readable, 0xA4 is not.
    const uint16_t r = w & 0x0F;
    if ((w & 0xF0) == 0xA0 || (w & 0xF0) == 0xB0 || (w & 0xF0) == 0xC0)
        return r == 0 || r == 3 || (r >= 8 && r <= 11);
    return (w >= 0xD0 && w <= 0xD3) || (w >= 0xF0 && w <= 0xFB);
}

// The read an OUT stores into (0: none).
uint16_t StoredAt(uint16_t w)
{
    // For example 0x12 stores into 0x92 and 0x1C into 0x9C.
    if ((w >= 0x10 && w <= 0x13) || (w >= 0x18 && w <= 0x1D))
        return uint16_t(w + 0x80);
    if (w >= 0x50 && w <= 0x53)
        return uint16_t(w + 0x80);
    return 0;
}

std::vector<uint8_t> Word32(int32_t v)
{
    std::vector<uint8_t> b(4);
    le::Put32(b.data(), uint32_t(v));
    return b;
}

// A name of 24 bytes or more fills the block and leaves no zero at its end.
std::vector<uint8_t> NameBlock(const std::string& name)
{
    std::vector<uint8_t> b(kNameBlock, 0);
    std::copy_n(name.begin(), std::min(name.size(), kNameBlock), b.begin());
    return b;
}

}  // namespace

// Everything the handlers and the model share. The methods below expect the caller to hold the
// mutex.
struct TemperatureControllerModel::State {
    using Key = std::pair<uint16_t, uint16_t>;
    struct Heater {
        double from = 0;         // the value when the curve started ...
        platform::Millis t0 = 0; // ... and then
        double target = 0;
    };

    mutable std::mutex mutex;
    std::map<Key, std::vector<uint8_t>> factory;
    std::map<Key, std::vector<uint8_t>> store;
    std::map<uint16_t, Heater> heaters;
    platform::Millis tau = kDefaultTimeConstantMs;
    int32_t ambient = kDefaultAmbient;
    uint32_t resets = 0;

    // A missing block, or one shorter than a word, counts as 0; so a control whose on/off word was
    // never stored is off.
    int32_t Stored(uint16_t w, uint16_t ch) const
    {
        auto it = store.find({w, ch});
        if (it == store.end() || it->second.size() < 4)
            return 0;
        return int32_t(le::Get32(it->second.data()));
    }
    // The channel count comes from the store, so a changed word 0x80 changes which channels are
    // heaters.
    bool IsHeater(uint16_t ch) const { return uint32_t(ch) < uint32_t(Stored(kControlChannels, 0)); }
    bool On(uint16_t ch) const { return Stored(kOnOff, ch) != 0; }
    double Target(uint16_t ch) const { return On(ch) ? Stored(kSetpoint, ch) : ambient; }

    // Creates a heater at its first use, starting at the ambient temperature with the target the
    // store gives at that moment. Writers therefore call ValueNow before they change the store.
    Heater& HeaterOf(uint16_t ch)
    {
        auto it = heaters.find(ch);
        if (it == heaters.end())
            it = heaters.emplace(ch, Heater{double(ambient), platform::NowMs(), Target(ch)}).first;
        return it->second;
    }
    double ValueNow(uint16_t ch)
    {
        const Heater& h = HeaterOf(ch);
        const double elapsed = double(platform::NowMs() - h.t0);
        if (tau <= 0)
            return h.target;
        // From 220 toward 370 with a time constant of 10000 ms, the value after 10000 ms is 370 -
        // 150 * 0.368, about 314.8: 0x83 answers 315 and 0x88 answers 3148.
        return h.target + (h.from - h.target) * std::exp(-elapsed / double(tau));
    }
    // The curve starts again from where the value is, toward the target
    // the store now gives (call after the change, with the value before it).
    void Restart(uint16_t ch, double from) { heaters[ch] = Heater{from, platform::NowMs(), Target(ch)}; }
    void RestartAll(const std::map<uint16_t, double>& from)
    {
        for (const auto& [ch, v] : from)
            Restart(ch, v);
    }
    // Covers only heaters already in use; the others have no curve to carry on and start when
    // first read.
    std::map<uint16_t, double> ValuesNow()
    {
        std::map<uint16_t, double> out;
        for (auto& [ch, h] : heaters)
            out[ch] = ValueNow(ch);
        return out;
    }

    std::vector<uint8_t> Read(uint16_t w, uint16_t ch)
    {
        // For a heater these four are computed, and a block stored under the same key is not
        // looked at.
        if (IsHeater(ch) && (w == kValue || w == kValueHires || w == kHeaterTemp || w == kPwrOut)) {
            const double v = ValueNow(ch);
            const double sp = Stored(kSetpoint, ch);
            switch (w) {
            case kValue:
                return Word32(int32_t(std::lround(v)));
            case kValueHires:
                return Word32(int32_t(std::lround(v * 10)));
            case kHeaterTemp:
                // While on, a value of 220 with a set point of 370 gives 295.
                return Word32(int32_t(std::lround(On(ch) ? (v + sp) / 2 : v)));
            default: {
                // Equal set point and ambient would make the division below one by zero.
                if (!On(ch) || sp == ambient)
                    return Word32(0);
                // Ambient 220, set point 370 and value 295 leave 75 of 150, so half of MaxP. Both
                // differences change sign together, so a set point below ambient works too; the
                // clamp covers values outside the two.
                const double share = std::clamp((sp - v) / (sp - ambient), 0.0, 1.0);
                return Word32(int32_t(std::lround(share * Stored(kMaxP, ch))));
            }
            }
        }
        auto it = store.find({w, ch});
        if (it != store.end())
            return it->second;
        // A readable wValue with nothing stored answers zeros in its usual size.
        return std::vector<uint8_t>(w == kName ? kNameBlock : 4, 0);
    }
};

TemperatureControllerModel::TemperatureControllerModel(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity), m_state(std::make_shared<State>()), m_fluid(GetFirmware())
{
    // Fills the factory map first and copies it into the store at the end, so a reset can bring
    // back the same content. No on/off word is set, so the controls begin switched off.
    auto& f = m_state->factory;
    f[{0x80, 0}] = Word32(kDefaultControlChannels);
    f[{0x81, 0}] = Word32(kDefaultMeasureChannels);
    f[{0x85, 0}] = Word32(250);
    f[{0x87, 0}] = Word32(1);
    f[{0x8A, 0}] = Word32(1);
    f[{0x9D, 0}] = Word32(1);
    for (uint16_t ch = 0; ch < kDefaultMeasureChannels; ++ch) {
        f[{kUnit, ch}] = {'C', 0, 0, 0};
        f[{kName, ch}] = NameBlock("Channel " + std::to_string(ch + 1));
        f[{0xD3, ch}] = Word32(7);
    }
    // Per control channel: parameters {read, value, min, max, decimal places}.
    struct Parameter {
        uint16_t read;
        int32_t value, min, max, decp;
    };
    constexpr Parameter kParameters[] = {
        {0x90, kDefaultSetpoint, 0, 1000, 1}, {0x93, 0, -100, 100, 1}, {0x98, 100, 0, 1000, 0},
        {0x99, 20, 0, 1000, 0},               {0x9A, 5, 0, 1000, 0},   {0x9B, kDefaultMaxP, 0, 1000, 0},
    };
    for (uint16_t ch = 0; ch < kDefaultControlChannels; ++ch) {
        // The set point at 0x90 thus has its minimum at 0xA0, its maximum at 0xB0 and its decimal
        // places at 0xC0.
        for (const Parameter& p : kParameters) {
            f[{p.read, ch}] = Word32(p.value);
            f[{uint16_t(p.read + 0x10), ch}] = Word32(p.min);
            f[{uint16_t(p.read + 0x20), ch}] = Word32(p.max);
            f[{uint16_t(p.read + 0x30), ch}] = Word32(p.decp);
        }
        f[{0xD0, ch}] = Word32(600);
    }
    m_state->store = f;

    auto s = m_state;
    GetFirmware().On(RequestKey::In(kRequest), [s](const SetupPacket& setup, std::span<const uint8_t>) {
        if (!Readable(setup.value))
            return ControlReply::Stall();
        std::lock_guard lock(s->mutex);
        return ControlReply::Ack(s->Read(setup.value, setup.index));
    });
    GetFirmware().On(RequestKey::Out(kRequest), [s](const SetupPacket& setup, std::span<const uint8_t> data) {
        std::lock_guard lock(s->mutex);
        if (setup.value == kFactoryReset) {
            if (!data.empty())
                return ControlReply::Stall();
            // Taken before the store is replaced: the reset switches the controls off, and the
            // values then drift to ambient from where they were.
            const auto before = s->ValuesNow();
            s->store = s->factory;
            ++s->resets;
            s->RestartAll(before);
            return ControlReply::Ack();
        }
        const uint16_t read = StoredAt(setup.value);
        if (read == 0)
            return ControlReply::Stall();
        // The name is the one write without a fixed size, so it is handled before the four-byte
        // check.
        if (setup.value == kSetName) {
            if (data.empty())
                return ControlReply::Stall();
            s->store[{read, setup.index}] = NameBlock(std::string(data.begin(), data.end()));
            return ControlReply::Ack();
        }
        if (data.size() != 4)
            return ControlReply::Stall();
        const uint16_t ch = setup.index;
        // Only these two words move a heater's target; other writes leave its curve alone.
        const bool heater = s->IsHeater(ch) && (read == kSetpoint || read == kOnOff);
        const double before = heater ? s->ValueNow(ch) : 0;
        s->store[{read, ch}].assign(data.begin(), data.end());
        if (heater)
            s->Restart(ch, before);
        return ControlReply::Ack();
    });
}

// Reading a heater may create its curve, even through this const method.
int32_t TemperatureControllerModel::Word(uint16_t readValue, uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    const auto bytes = m_state->Read(readValue, channel);
    return bytes.size() >= 4 ? int32_t(le::Get32(bytes.data())) : 0;
}

// Takes the wValue of the read, not that of the OUT, and does not check it against the readable
// ones.
void TemperatureControllerModel::SetWord(uint16_t readValue, uint16_t channel, int32_t value)
{
    std::lock_guard lock(m_state->mutex);
    const bool heater = m_state->IsHeater(channel) && (readValue == kSetpoint || readValue == kOnOff);
    const double before = heater ? m_state->ValueNow(channel) : 0;
    m_state->store[{readValue, channel}] = Word32(value);
    if (heater)
        m_state->Restart(channel, before);
}

void TemperatureControllerModel::SetBlock(uint16_t readValue, uint16_t channel, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->store[{readValue, channel}] = std::move(bytes);
}

std::vector<uint8_t> TemperatureControllerModel::Block(uint16_t readValue, uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->Read(readValue, channel);
}

uint32_t TemperatureControllerModel::FactoryResets() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->resets;
}

// The values are taken with the old time constant, so the curves bend but do not jump.
void TemperatureControllerModel::SetTimeConstant(platform::Millis ms)
{
    std::lock_guard lock(m_state->mutex);
    const auto before = m_state->ValuesNow();
    m_state->tau = ms;
    m_state->RestartAll(before);
}

void TemperatureControllerModel::SetAmbient(int32_t ambient)
{
    std::lock_guard lock(m_state->mutex);
    const auto before = m_state->ValuesNow();
    m_state->ambient = ambient;
    m_state->RestartAll(before);
}

// A heater carries on from the given value toward its target. A plain measuring channel keeps it,
// with the high resolution word stored alongside: 251 gives 2510.
void TemperatureControllerModel::SetMeasured(uint16_t channel, int32_t value)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->IsHeater(channel)) {
        m_state->Restart(channel, value);
        return;
    }
    m_state->store[{kValue, channel}] = Word32(value);
    m_state->store[{kValueHires, channel}] = Word32(value * 10);
}

}  // namespace vek::emulator::instruments
