/*
 * Serves the amplifier's own requests from a table of per-chamber records. The constructor puts an
 * IN and an OUT handler on each wValue of the range; both take the lock and pass the packet to
 * State::In or State::Out. Those sort the wValue into a form, which decides how wIndex splits into
 * chamber and selector, and then read or change that chamber's record. The setters and getters
 * work on the same State under the same mutex, so a request never sees a record half replaced.
 */
#include "emulator/accessories/UssingModel.h"

#include <mutex>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::accessories {

using Data = std::span<const uint8_t>;

namespace {

constexpr uint8_t kRequest = 0x4A;
constexpr uint16_t kFirst = 0x3201;
constexpr uint16_t kLast = 0x322E;

enum class Form { Plain, Mode, Pulse };

Form FormOf(uint16_t wValue)
{
    if ((wValue >= 0x3215 && wValue <= 0x3218) || wValue == 0x321D || wValue == 0x321E)
        return Form::Mode;
    if (wValue == 0x321C || (wValue >= 0x321F && wValue <= 0x3221))
        return Form::Pulse;
    return Form::Plain;
}

// The plain words a host may write (besides the high-current flag and the
// clamp mode, which have fields).
bool WritableWord(uint16_t wValue)
{
    return (wValue >= 0x320D && wValue <= 0x320F) || wValue == 0x3222 || (wValue >= 0x3227 && wValue <= 0x322C);
}

// The plain words a host may read from the word table.
bool ReadableWord(uint16_t wValue)
{
    return (wValue >= 0x3209 && wValue <= 0x3213) || wValue == 0x3219 || wValue == 0x321A ||
           wValue == 0x3222 || wValue == 0x3223 || (wValue >= 0x3227 && wValue <= 0x322D);
}

// Out lets only multiples of four bytes through, so no odd bytes are dropped here; empty data
// gives an empty vector.
std::vector<int32_t> Words(Data data)
{
    std::vector<int32_t> out(data.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int32_t(le::Get32(data.data() + 4 * i));
    return out;
}

// With a delay of 200 and the mode set at 1000, this turns true at 1200. Writing the same mode
// again moves clampModeSetAt and so restarts the wait; a delay without a value never finishes, and
// 0 finishes at once.
bool Finished(const UssingChamber& c, int32_t mode, const std::optional<platform::Millis>& delay)
{
    return c.clampMode == mode && delay && platform::NowMs() - c.clampModeSetAt >= *delay;
}

}  // namespace

// In, Out and Available take no lock themselves: the caller must hold the mutex.
struct UssingModel::State {
    mutable std::mutex mutex;
    int32_t slots = 0;
    std::optional<int32_t> availableCount;
    std::map<uint16_t, UssingChamber> chambers;

    int32_t Available() const
    {
        // A set count wins even when it is 0 or disagrees with the records.
        if (availableCount)
            return *availableCount;
        int32_t n = 0;
        for (const auto& [number, c] : chambers)
            n += c.available ? 1 : 0;
        return n;
    }

    ControlReply In(const SetupPacket& p)
    {
        const Form form = FormOf(p.value);
        if (p.value == 0x3202)
            return ControlReply::Value(uint32_t(slots));
        if (p.value == 0x3203)
            return ControlReply::Value(uint32_t(Available()));
        // A wIndex of 0x0503 in a Mode request means chamber 3 with selector 5, and 0x5003 in a
        // Pulse request means the same. A Plain request takes all of 0x0503 as the chamber and
        // leaves hi unused.
        const uint16_t number = form == Form::Plain ? p.index : form == Form::Mode ? p.index & 0xFF : p.index & 0xFFF;
        const int32_t hi = form == Form::Mode ? p.index >> 8 : p.index >> 12;
        // Pulse values can only be written by a host; tests read them back through Chamber().
        if (form == Form::Pulse)
            return ControlReply::Stall();
        // The numbers listed besides ReadableWord have their own cases in the switch below. The
        // check comes before the chamber lookup, so an unreadable word stalls whether or not the
        // chamber exists.
        if (form == Form::Plain && !ReadableWord(p.value) &&
            !(p.value <= 0x3208 || p.value == 0x3224 || p.value == 0x322E))
            return ControlReply::Stall();
        auto it = chambers.find(number);
        // The description keeps its block length of 21 bytes even for a missing chamber; the other
        // requests get a single zero.
        if (it == chambers.end())
            return p.value == 0x3218 ? ControlReply::Ack(std::vector<uint8_t>(21, 0)) : ControlReply::Value(0);
        const UssingChamber& c = it->second;
        switch (p.value) {
        case 0x3201: return ControlReply::Value(uint32_t(c.channels));
        case 0x3204: return ControlReply::Value(c.available ? 1 : 0);
        case 0x3205: return ControlReply::Value(c.calibrationSuccessful ? 1 : 0);
        case 0x3206: return ControlReply::Value(c.highCurrent ? 1 : 0);
        case 0x3207: return ControlReply::Value(uint32_t(c.clampMode));
        case 0x3208:
            return ControlReply::Value(c.calibrationFinishesAt && platform::NowMs() >= *c.calibrationFinishesAt ? 1 : 0);
        case 0x3224: return ControlReply::Value(Finished(c, 5, c.electrodeCompensationMs) ? 1 : 0);
        case 0x322E: return ControlReply::Value(Finished(c, 6, c.internalCompensationMs) ? 1 : 0);
        case 0x321D: {
            // Looked up with find, because a read must not add an entry to the record.
            auto o = c.idleOffset.find(hi);
            return ControlReply::Value(uint32_t(o == c.idleOffset.end() ? 0 : o->second));
        }
        case 0x321E: {
            auto e = c.pulseEnabled.find(hi);
            return ControlReply::Value(e != c.pulseEnabled.end() && e->second ? 1 : 0);
        }
        case 0x3215: case 0x3216: case 0x3217: case 0x3218: {
            auto u = c.units.find(hi);
            // A selector without an entry reads as a default Unit: zeros, and for 0x3218 an empty
            // description, unlike the 21 zero bytes of a missing chamber.
            const UssingChamber::Unit unit = u == c.units.end() ? UssingChamber::Unit{} : u->second;
            if (p.value == 0x3218)
                return ControlReply::Ack(unit.description);
            return ControlReply::Value(p.value == 0x3215 ? unit.unitsPerDigit
                                       : p.value == 0x3216 ? uint32_t(unit.exponent)
                                                           : uint32_t(unit.unit));
        }
        default: return ControlReply::Value(c.Word(p.value));
        }
    }

    ControlReply Out(const SetupPacket& p, Data data)
    {
        const Form form = FormOf(p.value);
        const bool arrays = p.value == 0x321C || p.value == 0x321F || p.value == 0x3220;
        // Size is judged before the chamber is looked up. An array of 0 bytes passes, since 0 % 4
        // is 0, and later stores an empty vector.
        if (arrays ? data.size() % 4 != 0 : data.size() != 4)
            return ControlReply::Stall();
        const bool writable = arrays || p.value == 0x3206 || p.value == 0x3207 || WritableWord(p.value) ||
                              p.value == 0x321D || p.value == 0x321E || p.value == 0x3221;
        if (!writable)
            return ControlReply::Stall();
        // This split must stay the same as the one in In, or a value would be read back from
        // another chamber or mode.
        const uint16_t number = form == Form::Plain ? p.index : form == Form::Mode ? p.index & 0xFF : p.index & 0xFFF;
        const int32_t hi = form == Form::Mode ? p.index >> 8 : p.index >> 12;
        auto it = chambers.find(number);
        if (it == chambers.end())
            return ControlReply::Ack();
        UssingChamber& c = it->second;
        // An array may be empty, so its data must not be read as a word here.
        const uint32_t word = arrays ? 0 : le::Get32(data.data());
        switch (p.value) {
        case 0x3206: c.highCurrent = word != 0; break;
        case 0x3207:
            c.clampMode = int32_t(word);
            // The compensation delays count from this moment, so mode and time have to change
            // together.
            c.clampModeSetAt = platform::NowMs();
            c.clampModeWrites.push_back(int32_t(word));
            break;
        case 0x321D: c.idleOffset[hi] = int32_t(word); break;
        case 0x321E: c.pulseEnabled[hi] = word != 0; break;
        case 0x3221: c.pulseRepetitions[hi] = int32_t(word); break;
        case 0x321C: c.pulseMarkers[hi] = Words(data); break;
        case 0x321F: c.pulseAmplitudes[hi] = Words(data); break;
        case 0x3220: c.pulseDurations[hi] = Words(data); break;
        // Only numbers accepted by WritableWord get here, so the table holds no copy of a value
        // that has its own field.
        default: c.words[p.value] = word; break;
        }
        return ControlReply::Ack();
    }
};

UssingModel::UssingModel(const std::string& serialNumber, uint16_t productId)
    : m_mea(std::make_unique<mea::MeaDeviceModel>(serialNumber, mea::MeaLayout{}, isoch::Pacing::Stepped, productId)),
      m_state(std::make_shared<State>())
{
    Firmware& fw = GetFirmware();
    // The handlers capture this shared pointer by value rather than the model, so the state lasts
    // as long as any of them does.
    auto s = m_state;
    for (uint16_t wValue = kFirst; wValue <= kLast; ++wValue) {
        fw.On(RequestKey::In(kRequest, wValue), [s](const SetupPacket& p, Data) {
            std::lock_guard lock(s->mutex);
            return s->In(p);
        });
        fw.On(RequestKey::Out(kRequest, wValue), [s](const SetupPacket& p, Data data) {
            std::lock_guard lock(s->mutex);
            return s->Out(p, data);
        });
    }
}

void UssingModel::SetSlots(int32_t slots, uint64_t availableMask)
{
    std::lock_guard lock(m_state->mutex);
    m_state->slots = slots;
    // Earlier records go with their logs and written values; a count set by SetAvailableCount
    // stays.
    m_state->chambers.clear();
    // The upper bound keeps the uint16_t key from wrapping round to chamber 0.
    for (int32_t n = 0; n < slots && n < 0x10000; ++n) {
        UssingChamber c;
        // A mask of 0x5 with 4 slots makes chambers 0 and 2 available. The test of n comes first
        // because shifting a 64-bit value by 64 or more is undefined; slots from 64 on are
        // unavailable.
        c.available = n < 64 && ((availableMask >> n) & 1) != 0;
        m_state->chambers[uint16_t(n)] = c;
    }
}

// Leaves the chamber records alone, so the count may differ from the number of records.
void UssingModel::SetSlotCount(int32_t slots)
{
    std::lock_guard lock(m_state->mutex);
    m_state->slots = slots;
}

void UssingModel::SetAvailableCount(std::optional<int32_t> count)
{
    std::lock_guard lock(m_state->mutex);
    m_state->availableCount = count;
}

UssingChamber UssingModel::Chamber(uint16_t chamber) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->chambers.find(chamber);
    // The caller gets a copy. A missing chamber comes back as a default record and is not stored.
    return it == m_state->chambers.end() ? UssingChamber{} : it->second;
}

void UssingModel::SetChamber(uint16_t chamber, UssingChamber model)
{
    std::lock_guard lock(m_state->mutex);
    m_state->chambers[chamber] = std::move(model);
}

std::vector<uint8_t> UssingModel::DescriptionBlock(const std::string& text)
{
    std::vector<uint8_t> block(21, 0);
    // Text beyond 21 bytes is cut off.
    for (size_t i = 0; i < text.size() && i < block.size(); ++i)
        block[i] = uint8_t(text[i]);
    return block;
}

}  // namespace vek::emulator::accessories
