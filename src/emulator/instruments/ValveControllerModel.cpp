/*
 * Emulates a valve controller on request 0x4A that tells the host of changes through status
 * packets. One State, shared by the handlers, the public methods and the sweep thread, holds the
 * settings and inputs; Read derives valve states from them, and Write applies a host's OUT.
 * Changes that must be announced run through Change, which compares what a host can read before
 * and after, then pushes the differences as notices. A notice carries only the address of a value,
 * so the host reads the value back. The mutex is released before pushing, since Push takes it
 * itself.
 */
#include "emulator/instruments/ValveControllerModel.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "emulator/Scenario.h"
#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::instruments {

namespace {

constexpr uint8_t kRequest = 0x4A;
constexpr uint16_t kTrigger = 0x1F00;
constexpr uint32_t kTables = 16;
constexpr uint32_t kSteps = 256;
constexpr uint32_t kNameBlock = 33;
// One less than the block, so a name written by a host is always followed by a zero.
constexpr uint32_t kNameLength = 32;
// Five records make 8 + 5 * 10 + 3 = 61 bytes, and 62 with the end entry; a sixth would bring the
// packet to 71, over the 64 that Push checks against.
constexpr size_t kRecordsPerLongPacket = 5;

// The words of valves and ports a host reads and writes.
constexpr uint16_t kValveWords[] = {0x2001, 0x2002, 0x2004, 0x2006, 0x2008, 0x2009, 0x2011, 0x2012};
// Computed on each read from settings and inputs; Write has no case for them, so an OUT to one
// stalls.
constexpr uint16_t kValveStates[] = {0x2020, 0x2021, 0x2022};
constexpr uint16_t kPortWords[] = {0x2010, 0x2013, 0x2014};
// Words of the device as a whole.
constexpr uint16_t kStoredGlobals[] = {0x2038, 0x2039, 0x2058, 0x2060, 0x2061, 0x2081};
// Read for every comparison in Change: a global missing here changes without a notice. The maps
// 0x2003 and 0x2005 are included, so switching one valve also announces its map.
constexpr uint16_t kObservedGlobals[] = {0x2003, 0x2005, 0x2023, 0x2038, 0x2039, 0x2050, 0x2051,
                                         0x2052, 0x2053, 0x2058, 0x2060, 0x2061, 0x2081};
// The values a status trigger reports, per valve, per port and overall.
constexpr uint16_t kTriggerValve[] = {0x2001, 0x2002, 0x2004, 0x2006, 0x2008, 0x2009, 0x2011, 0x2012,
                                      0x2020, 0x2021, 0x2022};
constexpr uint16_t kTriggerGlobal[] = {0x2023, 0x2038, 0x2058, 0x2060, 0x2061, 0x2081};

template <size_t N>
bool In(const uint16_t (&set)[N], uint16_t v)
{
    return std::find(std::begin(set), std::end(set), v) != std::end(set);
}

using Key = std::pair<uint16_t, uint16_t>;

}  // namespace

// Unless noted, the methods expect the caller to hold the mutex. Push and Change take it
// themselves and must be called without it.
struct ValveControllerModel::State {
    mutable std::mutex mutex;
    // A plain pointer, because a shared one would close a cycle: the device's handlers hold this
    // state.
    EmulatedDevice* device = nullptr;  // owns the handlers that use this state
    uint16_t valves = 8;
    uint16_t ports = 4;
    bool longForm = false;
    // Atomic because Push counts and NoticesPushed reads without the mutex.
    std::atomic<uint64_t> pushed{0};

    std::map<Key, uint32_t> words;  // stored settings; absent: the default
    std::map<uint16_t, uint32_t> testerOut;
    std::vector<bool> analogOpen;   // per valve (index valve - 1)
    std::vector<bool> inputs;       // per port
    int32_t analog = 0;
    // The index holds the table in its top four bits and the step in the lower twelve: table 2,
    // step 5 is 0x2005. An absent entry counts as {0, 0}.
    std::map<uint16_t, std::pair<uint32_t, uint32_t>> entries;  // wIndex -> {value, flag}
    // Kept at the length they were set; NameAnswer pads them.
    std::vector<std::vector<uint8_t>> names = std::vector<std::vector<uint8_t>>(kTables);
    std::map<uint16_t, uint32_t> steps;
    uint32_t stepAll = 0;
    int32_t displayValue = 0;
    uint32_t loads = 0, stores = 0;

    bool ValveOk(uint16_t v) const { return v >= 1 && v <= valves; }
    bool PortOk(uint16_t p) const { return p >= 1 && p <= ports; }

    uint32_t Default(uint16_t wValue, uint16_t wIndex) const
    {
        switch (wValue) {
        case 0x2001: return 1;
        case 0x2008: return 1000;
        case 0x2009: return 3000;
        // Spreads the valves over the ports in turn: with 4 ports, valve 4 follows port 4 and
        // valve 5 port 1 again. The modulo needs at least one port, which the constructor ensures.
        case 0x2012: return uint32_t((wIndex - 1) % ports + 1);
        case 0x2010: return 1;  // input
        case 0x2014: return wIndex;
        case 0x2058: return valves;
        case 0x2060: return 1;
        default: return 0;
        }
    }
    // Since absent words read as defaults, clearing the map is enough to reset the settings.
    uint32_t Stored(uint16_t wValue, uint16_t wIndex) const
    {
        auto it = words.find({wValue, wIndex});
        return it == words.end() ? Default(wValue, wIndex) : it->second;
    }

    bool DigitalOpen(uint16_t valve) const
    {
        const uint32_t port = Stored(0x2012, valve);
        // A port number outside the device's ports counts as a low input.
        const bool level = port >= 1 && port <= ports && inputs[port - 1];
        // The comparison inverts the level when word 0x2011 is not zero: a high input then closes
        // the valve and a low one opens it.
        return level != (Stored(0x2011, valve) != 0);
    }
    bool TableOpen(uint16_t valve) const
    {
        const uint32_t table = Stored(0x2038, 0);
        if (table >= kTables)
            return false;
        // Only step 0 of the table selected by 0x2038 decides. Its value has one bit per valve, so
        // 0x5 opens valves 1 and 3.
        auto it = entries.find(uint16_t(table << 12));
        // The limit of 32 keeps the shift within the word; valves above it stay closed in this
        // mode.
        return it != entries.end() && valve <= 32 && ((it->second.first >> (valve - 1)) & 1u) != 0;
    }
    bool Open(uint16_t valve) const
    {
        // A zero in 0x2001 keeps the valve closed whatever its mode says.
        if (Stored(0x2001, valve) == 0)
            return false;
        // The mode picks the source: the valve's own word 0x2004, its digital input, the analog
        // input or the table. An unknown mode leaves it closed.
        switch (Stored(0x2002, valve)) {
        case 0: return Stored(0x2004, valve) != 0;
        case 1: return DigitalOpen(valve);
        case 2: return analogOpen[valve - 1];
        case 3: return TableOpen(valve);
        default: return false;
        }
    }
    // Packs one setting of the valves into bits, valve 1 lowest: valves 1 and 4 set give 0x9.
    // Valves above 32 have no bit.
    uint32_t Map(uint16_t wValue) const
    {
        uint32_t map = 0;
        for (uint16_t v = 1; v <= valves && v <= 32; ++v)
            if (Stored(wValue, v) != 0)
                map |= 1u << (v - 1);
        return map;
    }

    bool Read(uint16_t wValue, uint16_t wIndex, uint32_t& out) const
    {
        // False means that the wValue is unknown here or the index is out of range, and out is
        // then left alone. Names, table entries and 0x20FE are not served here; the IN handler
        // answers those itself.
        if (In(kValveWords, wValue) || In(kValveStates, wValue)) {
            if (!ValveOk(wIndex))
                return false;
            switch (wValue) {
            case 0x2020: out = Open(wIndex); break;
            case 0x2021: out = DigitalOpen(wIndex); break;
            case 0x2022: out = analogOpen[wIndex - 1]; break;
            default: out = Stored(wValue, wIndex); break;
            }
            return true;
        }
        if (In(kPortWords, wValue)) {
            if (!PortOk(wIndex))
                return false;
            out = Stored(wValue, wIndex);
            return true;
        }
        switch (wValue) {
        case 0x2003: out = Map(0x2001); return true;
        case 0x2005: out = Map(0x2004); return true;
        case 0x2023: out = uint32_t(analog); return true;
        case 0x2050: out = valves; return true;
        case 0x2051: out = ports; return true;
        case 0x2052: out = kSteps; return true;
        case 0x2053: out = kTables; return true;
        // These come from the words a test sets with SetWord. A host's OUT to the same wValue goes
        // to testerOut, so it does not change what is read here.
        case 0x20F2:
        case 0x20F4: out = Stored(wValue, 0); return true;
        default: break;
        }
        if (In(kStoredGlobals, wValue)) {
            // Words of the whole device are kept under index 0, whatever index was asked for.
            out = Stored(wValue, 0);
            return true;
        }
        return false;
    }

    std::vector<uint8_t> NameAnswer(uint32_t table) const
    {
        // The caller checks the table number. The padding goes on a copy, so the stored name keeps
        // its length.
        std::vector<uint8_t> b = names[table];
        b.resize(kNameBlock, 0);
        return b;
    }

    // Everything a host can read but the table entries, for the notices of a change.
    std::map<Key, std::vector<uint8_t>> Observe() const
    {
        std::map<Key, std::vector<uint8_t>> seen;
        // Reads the same values the IN handler would answer, so two snapshots differ exactly where
        // a host would read something new.
        uint32_t v = 0;
        for (uint16_t valve = 1; valve <= valves; ++valve) {
            for (uint16_t w : kValveWords)
                if (Read(w, valve, v))
                    seen[{w, valve}] = WordBytes(v);
            for (uint16_t w : kValveStates)
                if (Read(w, valve, v))
                    seen[{w, valve}] = WordBytes(v);
        }
        for (uint16_t port = 1; port <= ports; ++port)
            for (uint16_t w : kPortWords)
                if (Read(w, port, v))
                    seen[{w, port}] = WordBytes(v);
        for (uint16_t w : kObservedGlobals)
            if (Read(w, 0, v))
                seen[{w, 0}] = WordBytes(v);
        for (uint32_t t = 0; t < kTables; ++t)
            seen[{0x2036, uint16_t(t)}] = NameAnswer(t);
        // 0x2034 shows the name of the table chosen by 0x2039, so choosing another table can
        // change it without any name being written.
        const uint32_t edit = Stored(0x2039, 0);
        seen[{0x2034, 0}] = edit < kTables ? NameAnswer(edit) : std::vector<uint8_t>{};
        seen[{0x20FE, 0}] = WordBytes(Stored(0x20FE, 0));
        return seen;
    }

    // Opens above the upper threshold, closes below the lower one and otherwise keeps the last
    // state. With 1000 and 3000, an input of 3500 opens the valve, 2000 leaves it open, 900 closes
    // it and 2000 then leaves it closed. Call it after each change of the input or of a threshold.
    void FollowAnalog()
    {
        for (uint16_t valve = 1; valve <= valves; ++valve) {
            if (analog > int32_t(Stored(0x2009, valve)))
                analogOpen[valve - 1] = true;
            else if (analog < int32_t(Stored(0x2008, valve)))
                analogOpen[valve - 1] = false;
        }
    }

    static std::vector<Record> Changes(const std::map<Key, std::vector<uint8_t>>& before,
                                       const std::map<Key, std::vector<uint8_t>>& after)
    {
        // The analog input first: what it changed follows it.
        std::vector<Record> notices;
        std::vector<Record> rest;
        for (const auto& [key, bytes] : after) {
            auto it = before.find(key);
            // Apart from the analog input, notices come in the map's order, by wValue and then by
            // index.
            if (it == before.end() || it->second != bytes)
                (key.first == 0x2023 ? notices : rest).push_back(Notice(key.first, key.second));
        }
        notices.insert(notices.end(), rest.begin(), rest.end());
        return notices;
    }

    // Lists its values whether they changed or not. With 8 valves and 4 ports that makes 88 + 12 +
    // 16 + 6 = 122 notices.
    std::vector<Record> TriggerNotices() const
    {
        std::vector<Record> notices;
        for (uint16_t valve = 1; valve <= valves; ++valve)
            for (uint16_t w : kTriggerValve)
                notices.push_back(Notice(w, valve));
        for (uint16_t port = 1; port <= ports; ++port)
            for (uint16_t w : kPortWords)
                notices.push_back(Notice(w, port));
        for (uint32_t t = 0; t < kTables; ++t)
            notices.push_back(Notice(0x2036, uint16_t(t)));
        for (uint16_t w : kTriggerGlobal)
            notices.push_back(Notice(w, 0));
        return notices;
    }

    // Applies a host write; false: the device refuses it (a stall).
    bool Write(const SetupPacket& s, std::span<const uint8_t> data, std::vector<Record>& notices)
    {
        // Notices for most writes come from the comparison in Change. Only table entries add their
        // own here, because Observe leaves them out.
        const uint16_t w = s.value;
        const uint16_t i = s.index;
        const bool word = data.size() == 4;
        const uint32_t value = WordOf(data);
        if (In(kValveWords, w)) {
            if (!ValveOk(i) || !word)
                return false;
            words[{w, i}] = value;
            return true;
        }
        if (In(kPortWords, w)) {
            if (!PortOk(i) || !word)
                return false;
            words[{w, i}] = value;
            return true;
        }
        switch (w) {
        case 0x2003:
        case 0x2005: {
            if (!word)
                return false;
            // Unpacks the map into one word per valve: 0x5 written to 0x2003 sets 0x2001 to 1 for
            // valves 1 and 3 and to 0 for the others up to 32.
            const uint16_t target = w == 0x2003 ? 0x2001 : 0x2004;
            for (uint16_t v = 1; v <= valves && v <= 32; ++v)
                words[{target, v}] = (value >> (v - 1)) & 1u;
            return true;
        }
        case 0x2018:
            // Puts the settings back to their defaults; table entries, names and inputs stay.
            // Change then runs FollowAnalog, so an analog input above the default threshold opens
            // its valves again at once.
            words.clear();
            displayValue = 0;
            std::fill(analogOpen.begin(), analogOpen.end(), false);
            return true;
        case 0x2030: {
            if (data.size() != 8 || (i >> 12) >= kTables || (i & 0xFFF) >= kSteps)
                return false;
            // The first word is the value, the second the flag.
            const std::pair<uint32_t, uint32_t> entry{value, le::Get32(data.data() + 4)};
            auto it = entries.find(i);
            const auto old = it == entries.end() ? std::pair<uint32_t, uint32_t>{0, 0} : it->second;
            entries[i] = entry;
            // Rewriting the same entry gives no notice, and neither does writing zeros where
            // nothing was stored.
            if (old != entry)
                notices.push_back(Notice(0x2035, i));
            return true;
        }
        case 0x2031: {
            // Clears a whole table, so the index must name the table with step 0 and no data may
            // come.
            if (!data.empty() || (i & 0xFFF) != 0 || (i >> 12) >= kTables)
                return false;
            for (auto it = entries.begin(); it != entries.end();) {
                if ((it->first >> 12) == (i >> 12)) {
                    // An entry that already read as zeros looks the same to the host once erased,
                    // so it gives no notice.
                    if (it->second != std::pair<uint32_t, uint32_t>{0, 0})
                        notices.push_back(Notice(0x2035, it->first));
                    // erase returns the next entry; advancing the erased iterator would be
                    // invalid.
                    it = entries.erase(it);
                } else {
                    ++it;
                }
            }
            return true;
        }
        case 0x2032: ++loads; return data.empty();
        case 0x2033: ++stores; return data.empty();
        case 0x2034: {
            const uint32_t edit = Stored(0x2039, 0);
            // The name goes to the table chosen by 0x2039; a longer one is refused, not cut.
            if (edit >= kTables || data.size() > kNameLength)
                return false;
            names[edit].assign(data.begin(), data.end());
            return true;
        }
        case 0x2038:
        case 0x2039:
            // Refusing larger numbers here keeps a host from selecting a table that does not
            // exist.
            if (!word || value >= kTables)
                return false;
            words[{w, 0}] = value;
            return true;
        case 0x2041:
            if (!word || i >= kSteps)
                return false;
            steps[i] = value;
            return true;
        case 0x2042:
            if (!word)
                return false;
            stepAll = value;
            return true;
        case 0x2061:
            if (!word)
                return false;
            words[{w, 0}] = value;
            return true;
        case 0x2081:
            // Two words: the first is kept as the readable 0x2081, the second as the display
            // value.
            if (data.size() != 8)
                return false;
            words[{w, 0}] = value;
            displayValue = int32_t(le::Get32(data.data() + 4));
            return true;
        case 0x20FE:
            if (data.size() != 4)
                return false;
            words[{w, 0}] = value;
            return true;
        case 0x20F1:
        case 0x20F2:
        case 0x20F3:
        case 0x20F4:
        case 0x20F5:
            if (!word)
                return false;
            // Kept apart from words, for TesterOutput to report.
            testerOut[w] = value;
            return true;
        default:
            return false;
        }
    }

    // Pushes the records (without the state's lock held).
    bool Push(const std::vector<Record>& records)
    {
        bool ok = true;
        bool asLong;
        {
            // Only the packet form is read under the lock; it is released before the device is
            // called.
            std::lock_guard lock(mutex);
            asLong = longForm;
        }
        if (!asLong) {
            for (const Record& r : records) {
                // A refused packet does not stop the later ones. The result is true only if all
                // were taken, and just those taken are counted.
                if (device->PushPacket(kStatusEndpoint, {r.begin(), r.end()}))
                    ++pushed;
                else
                    ok = false;
            }
            return ok;
        }
        for (size_t first = 0; first < records.size(); first += kRecordsPerLongPacket) {
            const size_t n = std::min(kRecordsPerLongPacket, records.size() - first);
            // Head, an entry of another type, the records with one more
            // foreign entry after the first, and an end entry when room is left.
            std::vector<uint8_t> p = {0x01, 0x00, uint8_t(n), 0x00, 4, 0x01, 0xA5, 0x5A};
            for (size_t k = 0; k < n; ++k) {
                p.push_back(10);
                p.push_back(6);
                p.insert(p.end(), records[first + k].begin(), records[first + k].end());
                if (k == 0)
                    p.insert(p.end(), {3, 0x05, 0xEE});
            }
            if (p.size() < 64)
                p.push_back(0);
            if (device->PushPacket(kStatusEndpoint, std::move(p)))
                pushed += n;
            else
                ok = false;
        }
        return ok;
    }

    // Runs a change under the lock and pushes what it changed.
    template <class F>
    void Change(F&& apply)
    {
        // Collected under the lock and pushed after it: Push locks the same mutex, which must not
        // be locked twice by one thread.
        std::vector<Record> notices;
        {
            std::lock_guard lock(mutex);
            const auto before = Observe();
            apply(notices);
            // Must come before the second snapshot, so that valves opened or closed by the analog
            // input are among the changes.
            FollowAnalog();
            auto changed = Changes(before, Observe());
            // What apply reported itself goes out ahead of the differences found.
            notices.insert(notices.end(), changed.begin(), changed.end());
        }
        Push(notices);
    }
};

ValveControllerModel::ValveControllerModel(const devices::DeviceIdentity& identity, uint16_t valves, uint16_t ports)
    : InstrumentModel(identity), m_state(std::make_shared<State>())
{
    m_state->device = &Device();
    m_state->valves = valves;
    // At least one port, because the default port of a valve is taken modulo their number.
    m_state->ports = ports == 0 ? 1 : ports;
    // Sized once to match the counts; the code indexes both lists by number - 1 and relies on
    // ValveOk and PortOk or its own range checks.
    m_state->analogOpen.assign(valves, false);
    m_state->inputs.assign(m_state->ports, false);
    // The handlers share ownership of the state and do not use the model itself.
    auto s = m_state;
    GetFirmware().On(RequestKey::In(kRequest), [s](const SetupPacket& setup, std::span<const uint8_t>) {
        std::lock_guard lock(s->mutex);
        const uint16_t w = setup.value;
        const uint16_t i = setup.index;
        if (w == 0x2034 || w == 0x2036) {
            // 0x2034 answers the name of the table being edited, 0x2036 the one the index names.
            const uint32_t table = w == 0x2034 ? s->Stored(0x2039, 0) : i;
            if (table >= kTables)
                return ControlReply::Stall();
            return ControlReply::Ack(s->NameAnswer(table));
        }
        if (w == 0x2030) {
            if ((i >> 12) >= kTables || (i & 0xFFF) >= kSteps)
                return ControlReply::Stall();
            auto it = s->entries.find(i);
            // A step never written answers eight zero bytes.
            const auto e = it == s->entries.end() ? std::pair<uint32_t, uint32_t>{0, 0} : it->second;
            std::vector<uint8_t> b = WordBytes(e.first);
            const auto f = WordBytes(e.second);
            b.insert(b.end(), f.begin(), f.end());
            return ControlReply::Ack(std::move(b));
        }
        if (w == 0x20FE)
            return ControlReply::Ack(WordBytes(s->Stored(0x20FE, 0)));
        uint32_t v = 0;
        if (!s->Read(w, i, v))
            return ControlReply::Stall();
        return ControlReply::Value(v);
    });
    GetFirmware().On(RequestKey::Out(kRequest), [s](const SetupPacket& setup, std::span<const uint8_t> data) {
        // Announces the current state without changing it. The notices are pushed before the
        // request is answered.
        if (setup.value == kTrigger) {
            std::vector<Record> notices;
            {
                std::lock_guard lock(s->mutex);
                notices = s->TriggerNotices();
            }
            s->Push(notices);
            return ControlReply::Ack();
        }
        bool ok = true;
        // Change runs the lambda before it returns, so capturing locals by reference works, and ok
        // holds Write's result by the next line.
        s->Change([&](std::vector<Record>& notices) { ok = s->Write(setup, data, notices); });
        return ok ? ControlReply::Ack() : ControlReply::Stall();
    });
}

// Stops the sweep while the model's members still exist.
ValveControllerModel::~ValveControllerModel() { StopAnalogSweep(); }

// Read without the lock, because the counts do not change after construction.
uint16_t ValveControllerModel::Valves() const { return m_state->valves; }
uint16_t ValveControllerModel::Ports() const { return m_state->ports; }

void ValveControllerModel::SetLongForm(bool on)
{
    std::lock_guard lock(m_state->mutex);
    m_state->longForm = on;
}

// Laid out like a USB setup packet with a zero length, low bytes first: wValue 0x2023 becomes
// 0x23, 0x20.
ValveControllerModel::Record ValveControllerModel::Notice(uint16_t wValue, uint16_t wIndex, uint8_t bRequest,
                                                          uint8_t bmRequestType)
{
    return {bmRequestType, bRequest, uint8_t(wValue), uint8_t(wValue >> 8), uint8_t(wIndex), uint8_t(wIndex >> 8), 0, 0};
}

// Sends the notice as asked, with no check that the address exists or that its value changed.
bool ValveControllerModel::Notify(uint16_t wValue, uint16_t wIndex) { return m_state->Push({Notice(wValue, wIndex)}); }

bool ValveControllerModel::PushRecords(const std::vector<Record>& records) { return m_state->Push(records); }

uint64_t ValveControllerModel::NoticesPushed() const { return m_state->pushed.load(); }

// False leaves value as it was.
bool ValveControllerModel::Word(uint16_t wValue, uint16_t wIndex, uint32_t& value) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->Read(wValue, wIndex, value);
}

// Gives 0 for an address that cannot be read as well as for a stored 0; the form above tells them
// apart.
uint32_t ValveControllerModel::Word(uint16_t wValue, uint16_t wIndex) const
{
    uint32_t v = 0;
    Word(wValue, wIndex, v);
    return v;
}

// Stores without range checks or notices. Values computed on read, such as 0x2020, do not look at
// a word stored under their number.
void ValveControllerModel::SetWord(uint16_t wValue, uint16_t wIndex, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    m_state->words[{wValue, wIndex}] = value;
    // The word may have been a threshold.
    m_state->FollowAnalog();
}

uint32_t ValveControllerModel::TesterOutput(uint16_t wValue) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->testerOut.find(wValue);
    return it == m_state->testerOut.end() ? 0 : it->second;
}

void ValveControllerModel::SetAnalogInput(int32_t value, bool notify)
{
    // Change takes the mutex and follows the input itself, so this path has to return before the
    // lock below.
    if (notify)
        return m_state->Change([&](std::vector<Record>&) { m_state->analog = value; });
    std::lock_guard lock(m_state->mutex);
    m_state->analog = value;
    m_state->FollowAnalog();
}

int32_t ValveControllerModel::AnalogInput() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->analog;
}

// An unknown port changes nothing. Otherwise the host hears of valves whose state follows from the
// input: with 4 ports and default settings, port 1 drives the digital state of valves 1 and 5.
void ValveControllerModel::SetDigitalInput(uint16_t port, bool high)
{
    m_state->Change([&](std::vector<Record>&) {
        if (port >= 1 && port <= m_state->ports)
            m_state->inputs[port - 1] = high;
    });
}

// Table 3, step 7 is looked up as 0x3007. The caller keeps the table below 16 and the step below
// 4096, since the sum is cut to 16 bits.
std::pair<uint32_t, uint32_t> ValveControllerModel::TableEntry(uint32_t table, uint32_t step) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->entries.find(uint16_t((table << 12) + step));
    return it == m_state->entries.end() ? std::pair<uint32_t, uint32_t>{0, 0} : it->second;
}

// Changes the entry silently; only a host's write gives a notice.
void ValveControllerModel::SetTableEntry(uint32_t table, uint32_t step, uint32_t value, uint32_t flag)
{
    std::lock_guard lock(m_state->mutex);
    m_state->entries[uint16_t((table << 12) + step)] = {value, flag};
}

std::vector<uint8_t> ValveControllerModel::TableNameBytes(uint32_t table) const
{
    std::lock_guard lock(m_state->mutex);
    return table < kTables ? m_state->NameAnswer(table) : std::vector<uint8_t>{};
}

void ValveControllerModel::SetTableNameBytes(uint32_t table, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_state->mutex);
    if (table < kTables) {
        // Allows the full 33 bytes, one more than a host may write, so a test can set a name
        // without a closing zero.
        bytes.resize(std::min<size_t>(bytes.size(), kNameBlock));
        m_state->names[table] = std::move(bytes);
    }
}

uint32_t ValveControllerModel::TableLoads() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->loads;
}

uint32_t ValveControllerModel::TableStores() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->stores;
}

// Moves the analog input up and down between low and high until stopped. Refused while a sweep is
// running, or for times that are not positive or a high below the low.
bool ValveControllerModel::StartAnalogSweep(int32_t low, int32_t high, platform::Millis periodMs,
                                            platform::Millis stepMs)
{
    if (periodMs <= 0 || stepMs <= 0 || high < low || m_sweep.Running())
        return false;
    auto s = m_state;
    // The state holds only a plain pointer to the device, so the thread needs its own share to
    // push through.
    auto device = DevicePtr();  // kept for the thread's life
    return m_sweep.Start("ValveSweep", platform::kThreadPriorityNormal, [s, device, low, high, periodMs, stepMs](std::stop_token stop) {
        platform::Millis t = 0;
        while (!stop.stop_requested()) {
            const platform::Millis phase = t % periodMs;
            // At least 1, since a period of 1 ms would otherwise divide by zero.
            const platform::Millis half = periodMs / 2 > 0 ? periodMs / 2 : 1;
            const int64_t span = int64_t(high) - low;
            // Rises for the first half and falls for the second. From 0 to 4000 in 1000 ms: 2000
            // at 250, 4000 at 500 and 2000 again at 750.
            const int64_t rise = phase <= half ? phase : periodMs - phase;
            const int32_t value = int32_t(low + span * rise / half);
            // Goes through Change, so each step that alters the input tells the host, the input
            // first and then the valves it moved.
            s->Change([&](std::vector<Record>&) { s->analog = value; });
            platform::SleepMs(stepMs);
            // Time is counted in steps, not read from a clock, so the work done in each round
            // stretches the real period.
            t += stepMs;
        }
    });
}

void ValveControllerModel::StopAnalogSweep()
{
    // The thread looks at the stop request once a round, so it can finish a sleep of stepMs before
    // it ends; the join waits for that.
    m_sweep.RequestStop();
    m_sweep.Join(10000);
}

}  // namespace vek::emulator::instruments
