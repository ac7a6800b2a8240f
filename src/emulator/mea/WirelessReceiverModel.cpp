/*
 * Emulates the wireless receiver as a set of headstages in range, four slots that refer to them by
 * identifier, and a store of u32 words. Firmware handlers take property requests to State::In and
 * State::Out and register reads to State::Register, while the public methods let a test arrange or
 * inspect the same state. One mutex in State guards all of it, and State's own methods differ in
 * who takes it: In, Out and Register lock, Find and Word expect the caller to hold it. The
 * handlers keep the state weakly, so they do not prolong its life.
 */
#include "emulator/mea/WirelessReceiverModel.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace vek::emulator::mea {
namespace {

constexpr uint16_t kList = 80, kSelect = 81, kSlotState = 82, kBattery = 85, kNameById = 87, kNameBySlot = 88;
constexpr uint16_t kMultiMode = 89, kSampling = 90, kSleep = 91, kStimulus = 92, kChannel = 93, kFilter = 94;
constexpr uint16_t kDacRange = 95, kEnabled = 120, kDesiredRate = 121, kCurrentRate = 122, kAccelRange = 123;
constexpr uint16_t kGyroRange = 124, kSlope = 133;
// Each property here gets both an IN and an OUT handler. One added here without its own case would
// read as a kept word and stall on writes.
constexpr uint16_t kProperties[] = {kList,    kSelect,      kSlotState,  kBattery,     kNameById,   kNameBySlot,
                                    kMultiMode, kSampling,  kSleep,      kStimulus,    kChannel,    kFilter,
                                    kDacRange,  kEnabled,   kDesiredRate, kCurrentRate, kAccelRange, kGyroRange,
                                    kSlope};
// Marks an empty slot, and is also what the host reads or writes as the entry of one.
constexpr uint16_t kNone = 0xFFFF;
constexpr uint32_t kAutomatic = 0x80000000u;
constexpr uint32_t kLinksUp = 3;
constexpr uint16_t kRegisterRead = 34;      // wValue of a plain register read
constexpr uint16_t kTimeSlotRead = 64;      // wValue of a time-slot read, + slot
constexpr uint16_t kPortRegister = 8;
constexpr uint16_t kPicRegister = 0x9387, kFpgaRegister = 0x9388, kBankStride = 0x4000;
constexpr uint32_t kRefused = 0xE0100300;   // the last USB error of a refused parameter

std::vector<uint8_t> Le32(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// The caller must make sure that four bytes exist at the offset; Out checks the data size before
// each call.
uint32_t Get32(std::span<const uint8_t> d, size_t at = 0)
{
    uint32_t v = 0;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}

ControlReply Gone() { return ControlReply::Stall(0xE0100004); }
ControlReply Refused() { return ControlReply::Stall(kRefused); }

// Tells for which properties wIndex is a slot number and must be below kSlots. For the others it
// is an output or a headstage identifier, such as 87 and 92, so that limit must not apply. The
// range 120-124 takes in 122 as well.
bool PerSlot(uint16_t p)
{
    return p == kSelect || p == kSlotState || p == kBattery || p == kNameBySlot || p == kSampling || p == kSleep ||
           (p >= kEnabled && p <= kGyroRange) || p == kSlope;
}

}  // namespace

struct WirelessReceiverModel::State {
    mutable std::mutex mutex;
    std::vector<WirelessHeadstage> headstages;
    // Slots hold identifiers rather than pointers, so replacing the headstage list cannot leave
    // them dangling. A slot whose headstage goes out of range reads as empty, and fills again if
    // that identifier returns.
    uint16_t slots[kSlots] = {kNone, kNone, kNone, kNone};
    // A set value overrides the link state derived from the slot, for an empty slot too.
    std::optional<uint32_t> slotStates[kSlots];
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> words;
    std::optional<std::array<uint32_t, 5>> filter;
    uint32_t port = 0;
    uint32_t pic[2] = {0, 0}, fpga[2] = {0, 0};

    // The pointer leads into the headstages vector, so it is valid only while the mutex stays held
    // and the list is unchanged.
    const WirelessHeadstage* Find(uint16_t id) const
    {
        // A default WirelessHeadstage has entry 0xFFFF and so this very identifier; without this
        // check an empty slot would match it.
        if (id == kNone)
            return nullptr;
        auto it = std::find_if(headstages.begin(), headstages.end(),
                               [&](const WirelessHeadstage& h) { return h.Identifier() == id; });
        return it == headstages.end() ? nullptr : &*it;
    }
    uint32_t Word(uint16_t p, uint16_t i) const
    {
        auto it = words.find({p, i});
        return it == words.end() ? 0 : it->second;
    }

    // reply, and the last USB error to set before a stall that names none
    ControlReply In(const SetupPacket& s, std::optional<uint32_t>& lastError)
    {
        std::lock_guard lock(mutex);
        const uint16_t slot = s.index;
        // Must come before the switch, whose cases index the four-element slot arrays without a
        // further check.
        if (PerSlot(s.value) && slot >= kSlots)
            return Refused();
        switch (s.value) {
        case kList: {
            std::vector<uint8_t> out;
            for (const auto& h : headstages) {
                const auto b = Le32({h.entry});
                out.insert(out.end(), b.begin(), b.end());
            }
            return ControlReply::Ack(std::move(out));
        }
        case kSlotState: {
            const WirelessHeadstage* h = Find(slots[slot]);
            const uint32_t state = slotStates[slot].value_or(h ? kLinksUp : 0);
            // The entry goes out as a full u32, so an empty slot starts with the bytes FF FF 00
            // 00.
            return ControlReply::Ack(Le32({h ? h->entry : kNone, state}));
        }
        case kBattery: {
            const WirelessHeadstage* h = Find(slots[slot]);
            return ControlReply::Ack(h ? Le32({h->charge, h->voltage}) : Le32({0, 0}));
        }
        case kNameById:
        case kNameBySlot: {
            // For 87 the index is the identifier itself, for 88 it picks a slot that holds one.
            // Identifier 0xFFFF finds nothing and is refused.
            const WirelessHeadstage* h = Find(s.value == kNameById ? s.index : slots[slot]);
            if (!h)
                return Refused();
            return ControlReply::Ack(std::vector<uint8_t>(h->name.begin(), h->name.end()));
        }
        case kStimulus: {
            const WirelessHeadstage* h = Find(s.index);
            if (!h)
                return Refused();
            // Tests whether a stall code is present, not its value, so a code of 0 stalls too. The
            // code is also passed out through lastError, because the firmware is not reachable
            // from here.
            if (h->stimulusStall) {
                lastError = *h->stimulusStall;
                return ControlReply::Stall(*h->stimulusStall);
            }
            std::vector<uint8_t> out;
            for (uint32_t w : h->stimulus) {
                const auto b = Le32({w});
                out.insert(out.end(), b.begin(), b.end());
            }
            return ControlReply::Ack(std::move(out));
        }
        case kFilter:
            if (!filter)
                return ControlReply::Ack();
            return ControlReply::Ack(Le32({(*filter)[0], (*filter)[1], (*filter)[2], (*filter)[3], (*filter)[4]}));
        case kCurrentRate: {
            // Searches the map rather than calling Word, so that a current rate set to 0 is told
            // apart from one never set. With 121 at 2000 and no entry for 122 the answer is 2000;
            // with 122 set to 0 it is 0.
            auto it = words.find({kCurrentRate, s.index});
            return ControlReply::Value(it != words.end() ? it->second : Word(kDesiredRate, s.index));
        }
        case kSelect:
        case kSleep:
            return Gone();  // written only
        default:
            // Serves the plain kept words, and also the channel and slope words, which differ from
            // them just in how Out writes them.
            return ControlReply::Value(Word(s.value, s.index));
        }
    }

    ControlReply Out(const SetupPacket& s, std::span<const uint8_t> d)
    {
        std::lock_guard lock(mutex);
        const uint16_t slot = s.index;
        if (PerSlot(s.value) && slot >= kSlots)
            return Refused();
        switch (s.value) {
        case kSelect: {
            if (d.size() != 4)
                return Refused();
            // The cast drops the type value in the upper half: entry 0x00031234 selects identifier
            // 0x1234.
            const auto id = static_cast<uint16_t>(Get32(d));
            if (id != kNone && !Find(id))
                return Refused();
            slots[slot] = id;
            return ControlReply::Ack();
        }
        case kChannel:
            if (d.empty()) {
                // Setting the bit alone keeps the channel: 5 becomes 0x80000005. An output never
                // written starts from 0.
                words[{kChannel, s.index}] |= kAutomatic;
                return ControlReply::Ack();
            }
            if (d.size() != 4)
                return Refused();
            // Bit 31 is cleared so that data cannot switch to automatic; writing 7 leaves 7 and
            // ends automatic mode.
            words[{kChannel, s.index}] = Get32(d) & ~kAutomatic;
            return ControlReply::Ack();
        case kFilter:
            if (d.empty()) {
                filter.reset();
                return ControlReply::Ack();
            }
            if (d.size() != 20)
                return Refused();
            filter = std::array<uint32_t, 5>{Get32(d), Get32(d, 4), Get32(d, 8), Get32(d, 12), Get32(d, 16)};
            return ControlReply::Ack();
        case kSlope: {
            if (d.size() != 8)
                return Refused();
            // Bits outside the mask survive. With word 0x5, value 0x2 and mask 0x3, the result is
            // 0x4 | 0x2 = 0x6.
            const uint32_t value = Get32(d), mask = Get32(d, 4);
            uint32_t& word = words[{kSlope, s.index}];
            word = (word & ~mask) | (value & mask);
            return ControlReply::Ack();
        }
        case kMultiMode:
        case kSampling:
        case kSleep:
        case kDacRange:
        case kEnabled:
        case kDesiredRate:
        case kAccelRange:
        case kGyroRange:
            if (d.size() != 4)
                return Refused();
            words[{s.value, s.index}] = Get32(d);
            return ControlReply::Ack();
        default:
            return Gone();  // read only
        }
    }

    // An empty result means that the request is not the receiver's, and the handler then passes it
    // to the one installed before.
    std::optional<ControlReply> Register(const SetupPacket& s)
    {
        std::lock_guard lock(mutex);
        // Port index 1 reads as 0x100.
        if (s.value == kRegisterRead && s.index == kPortRegister)
            return ControlReply::Value((port & 1) << 8);
        if (s.value < kTimeSlotRead || s.value > kTimeSlotRead + 3)
            return std::nullopt;
        // Bank 1 lies 0x4000 higher, so 0x9387 becomes 0xD387. The time slot in wValue is checked
        // for range but does not change the answer.
        for (uint32_t bank = 0; bank < 2; ++bank) {
            if (s.index == kPicRegister + kBankStride * bank)
                return ControlReply::Value(pic[bank]);
            if (s.index == kFpgaRegister + kBankStride * bank)
                return ControlReply::Value(fpga[bank]);
        }
        return std::nullopt;
    }
};

WirelessReceiverModel::WirelessReceiverModel(MeaDeviceModel& mea)
    : m_state(std::make_shared<State>())
{
    Firmware& fw = mea.Device().GetFirmware();
    std::weak_ptr<State> weak = m_state;
    // A plain pointer is enough, as the firmware itself holds and runs the handler that uses it.
    Firmware* firmware = &fw;
    for (const uint16_t property : kProperties) {
        fw.On(RequestKey::In(kRequest, property), [weak, firmware](const SetupPacket& s, std::span<const uint8_t>) {
            auto state = weak.lock();
            if (!state)
                return Gone();
            std::optional<uint32_t> lastError;
            // In has released the state's mutex by the time the firmware is called below.
            ControlReply reply = state->In(s, lastError);
            // A stall with last error 0 names none: set it here.
            if (lastError)
                firmware->SetLastUsbError(*lastError);
            return reply;
        });
        fw.On(RequestKey::Out(kRequest, property), [weak](const SetupPacket& s, std::span<const uint8_t> data) {
            auto state = weak.lock();
            return state ? state->Out(s, data) : Gone();
        });
    }
    // Fetched before the new handler goes in under the same key; fetched afterwards, it would be
    // the new handler itself. Requests that Register leaves alone go to it, as do all once the
    // state is gone.
    Firmware::Handler before = fw.HandlerOf(RequestKey::In(kRegisterRequest));
    fw.On(RequestKey::In(kRegisterRequest),
          [weak, before](const SetupPacket& s, std::span<const uint8_t> data) -> ControlReply {
              if (auto state = weak.lock())
                  if (auto reply = state->Register(s))
                      return *reply;
              return before ? before(s, data) : Gone();
          });
}

void WirelessReceiverModel::SetHeadstages(std::vector<WirelessHeadstage> headstages)
{
    std::lock_guard lock(m_state->mutex);
    m_state->headstages = std::move(headstages);
}

void WirelessReceiverModel::AddHeadstage(WirelessHeadstage headstage)
{
    std::lock_guard lock(m_state->mutex);
    auto& list = m_state->headstages;
    auto it = std::find_if(list.begin(), list.end(), [&](const WirelessHeadstage& h) {
        return h.Identifier() == headstage.Identifier();
    });
    // Replacing in place keeps the headstage's position in the answer to property 80; a new one
    // goes to the end.
    if (it != list.end())
        *it = std::move(headstage);
    else
        list.push_back(std::move(headstage));
}

std::vector<WirelessHeadstage> WirelessReceiverModel::Headstages() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->headstages;
}

bool WirelessReceiverModel::SetSlot(uint32_t slot, uint16_t identifier)
{
    std::lock_guard lock(m_state->mutex);
    if (slot >= kSlots || (identifier != kNone && !m_state->Find(identifier)))
        return false;
    m_state->slots[slot] = identifier;
    return true;
}

uint32_t WirelessReceiverModel::SlotEntry(uint32_t slot) const
{
    std::lock_guard lock(m_state->mutex);
    if (slot >= kSlots)
        return kNone;
    // The identifier may be set while its headstage is out of range, in which case the slot counts
    // as empty.
    const WirelessHeadstage* h = m_state->Find(m_state->slots[slot]);
    return h ? h->entry : kNone;
}

std::optional<WirelessHeadstage> WirelessReceiverModel::SlotHeadstage(uint32_t slot) const
{
    return SlotLookup()(slot);
}

std::function<std::optional<WirelessHeadstage>(uint32_t)> WirelessReceiverModel::SlotLookup() const
{
    std::weak_ptr<State> weak = m_state;
    // Returns a copy made under the lock, so the result stays usable after the headstage list
    // changes. The caller must not already hold the state's mutex.
    return [weak](uint32_t slot) -> std::optional<WirelessHeadstage> {
        auto state = weak.lock();
        if (!state)
            return std::nullopt;
        std::lock_guard lock(state->mutex);
        if (slot >= kSlots)
            return std::nullopt;
        const WirelessHeadstage* h = state->Find(state->slots[slot]);
        return h ? std::optional<WirelessHeadstage>(*h) : std::nullopt;
    };
}

void WirelessReceiverModel::SetSlotState(uint32_t slot, std::optional<uint32_t> state)
{
    std::lock_guard lock(m_state->mutex);
    if (slot < kSlots)
        m_state->slotStates[slot] = state;
}

void WirelessReceiverModel::SetUsbPortIndex(uint32_t port)
{
    std::lock_guard lock(m_state->mutex);
    m_state->port = port & 1;
}

void WirelessReceiverModel::SetFirmwareTypes(uint32_t bank, uint32_t pic, uint32_t fpga)
{
    std::lock_guard lock(m_state->mutex);
    // Only the lowest bit of the bank counts, which keeps the index inside the two-element arrays.
    m_state->pic[bank & 1] = pic;
    m_state->fpga[bank & 1] = fpga;
}

uint32_t WirelessReceiverModel::Word(uint16_t property, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    // Reads just the stored word, so 122 gives 0 here when unset, although the host would be
    // answered with 121.
    return m_state->Word(property, wIndex);
}

void WirelessReceiverModel::SetWord(uint16_t property, uint16_t wIndex, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    // Skips the checks and merging of Out, so the whole word is replaced and bit 31 of a channel
    // can be set directly. It is also the way to give 122 a value, since the host cannot write it.
    m_state->words[{property, wIndex}] = value;
}

std::optional<std::array<uint32_t, 5>> WirelessReceiverModel::AnalogOutFilter() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->filter;
}

}  // namespace vek::emulator::mea
