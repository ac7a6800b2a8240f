/*
 * Models the filter slots of a device by installing handlers for vendor control requests on its
 * firmware. A written filter is decoded with the slot's fixed-point layout and kept as the live
 * record, which a store request copies to the permanent one and an erase request removes from
 * there. The handlers and the public accessors work on one shared State under its mutex. Each
 * handler holds a shared pointer to that State, so it stays valid even after the FilterSlots
 * object is gone.
 */
#include "emulator/devices/FilterSlots.h"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::devices {
namespace {

constexpr uint16_t kHighpassEnable = 32;
constexpr uint16_t kHighpassReset = 62;
constexpr uint16_t kFilterInfo = 99;
constexpr uint16_t kFilterParameter = 102;
constexpr uint16_t kStorePermanent = 103;
constexpr uint16_t kErasePermanent = 104;
constexpr uint16_t kLayout = 106;
// Five 64-bit coefficients make 40 bytes per section, and seven 32-bit words make the 28-byte
// descriptor behind the sections.
constexpr size_t kSectionBytes = 40;
constexpr size_t kDescriptorBytes = 28;

ControlReply Refused() { return ControlReply::Stall(0xE0100004); }

// Puts the bytes together lowest first, whatever the host's byte order or the alignment of p: 01
// 02 followed by six zeros gives 0x0201 = 513.
uint64_t Get64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// Lays the values out as little-endian 32-bit words in the order given.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out(values.size() * 4);
    size_t at = 0;
    for (uint32_t v : values) {
        le::Put32(out.data() + at, v);
        at += 4;
    }
    return out;
}

}  // namespace

// Its member functions do not lock: the caller must already hold the mutex, which is not
// recursive.
struct FilterSlots::State {
    mutable std::mutex mutex;
    std::map<uint16_t, Layout> layouts;
    std::map<uint16_t, Record> live;
    std::map<uint16_t, Record> permanent;
    // Slots are only ever added, so the handler for a slot is registered once however often the
    // slot is written.
    std::set<uint16_t> infoServed;  // slots whose property 99 this model answers
    bool highpass = false;
    uint32_t resets = 0;

    // Looks up without inserting; a slot that was given no layout has the default one.
    Layout LayoutOf(uint16_t slot) const
    {
        auto it = layouts.find(slot);
        return it == layouts.end() ? Layout{} : it->second;
    }

    // Needs 68 or 108 bytes, which the write handler checks; below 28 the subtraction would wrap.
    // With 108 bytes, (108 - 28) / 40 gives 2 sections and the descriptor starts at byte 80.
    Record Decoded(std::span<const uint8_t> data, const Layout& l) const
    {
        Record r;
        // The raw bytes are kept beside the decoded values, so a caller can compare exactly what
        // was sent.
        r.bytes.assign(data.begin(), data.end());
        const size_t sections = (data.size() - kDescriptorBytes) / kSectionBytes;
        for (size_t i = 0; i < sections; ++i) {
            const uint8_t* p = data.data() + i * kSectionBytes;
            Section s;
            s.a1 = Decode(Get64(p), l.preA, l.postA, l.commaA);
            s.a2 = Decode(Get64(p + 8), l.preA, l.postA, l.commaA);
            s.b0 = Decode(Get64(p + 16), l.preB, l.postB, l.commaB);
            s.b1 = Decode(Get64(p + 24), l.preB, l.postB, l.commaB);
            s.b2 = Decode(Get64(p + 32), l.preB, l.postB, l.commaB);
            r.sections.push_back(s);
        }
        const uint8_t* d = data.data() + sections * kSectionBytes;
        for (size_t w = 0; w < 7; ++w)
            r.descriptor[w] = le::Get32(d + 4 * w);
        return r;
    }
};

// Reads a signed fixed-point field whose binary point lies at bit comma. With pre 3, post 4 and
// comma 4 the field is bits 0 to 7: 0x18 is 24 / 16 = 1.5, and 0xF8 extends to -8, giving -0.5.
double FilterSlots::Decode(uint64_t word, uint32_t pre, uint32_t post, uint32_t comma)
{
    // Rejects a field that would leave the 64-bit word, which also keeps the shifts below in
    // range. The sum is made in 64 bits so that a huge pre cannot wrap past the test.
    if (comma < post || uint64_t(comma) + pre > 63)
        return std::numeric_limits<double>::quiet_NaN();
    // Bits comma - post .. comma + pre: pre + post + 1 of them, at most 64.
    const uint32_t bits = pre + post + 1;
    uint64_t field = word >> (comma - post);
    // A full 64-bit field already has its sign in the top bit, and shifting by 64 to build the
    // mask would be undefined.
    if (bits < 64) {
        const uint64_t mask = (uint64_t{1} << bits) - 1;
        field &= mask;
        if ((field >> (bits - 1)) & 1)
            field |= ~mask;  // negative: extend the sign
    }
    // A double holds 53 significant bits, so wider fields may be rounded.
    return std::ldexp(static_cast<double>(static_cast<int64_t>(field)), -static_cast<int>(post));
}

FilterSlots::FilterSlots(EmulatedDevice& device) : m_state(std::make_shared<State>())
{
    Firmware* fw = &device.GetFirmware();
    auto s = m_state;
    using Data = std::span<const uint8_t>;

    fw->On(RequestKey::In(kPropertyRequest, kLayout), [s](const SetupPacket& setup, Data) {
        std::lock_guard lock(s->mutex);
        // The answer is 24 bytes with the B numbers ahead of the A numbers; a client must read
        // them in this order.
        const Layout l = s->LayoutOf(setup.index);
        return ControlReply::Ack(Words({l.preB, l.postB, l.commaB, l.preA, l.postA, l.commaA}));
    });

    fw->On(RequestKey::Out(kPropertyRequest, kFilterParameter), [s, fw](const SetupPacket& setup, Data data) {
        // Accepts exactly one section (68 bytes) or two (108 bytes); other sizes are refused
        // before any state changes.
        if (data.size() != kSectionBytes + kDescriptorBytes && data.size() != 2 * kSectionBytes + kDescriptorBytes)
            return Refused();
        const uint16_t slot = setup.index;
        bool first = false;
        {
            std::lock_guard lock(s->mutex);
            s->live[slot] = s->Decoded(data, s->LayoutOf(slot));
            // True only for the first accepted write to this slot. The handler is then registered
            // after the lock is released, so the firmware is not called with the state's mutex
            // held.
            first = s->infoServed.insert(slot).second;
        }
        if (first) {
            // The slot's descriptor now answers its filter information (a
            // key of its own, so other slots keep the model's answer).
            fw->On(RequestKey::In(kPropertyRequest, kFilterInfo, slot), [s](const SetupPacket& q, Data) {
                std::lock_guard lock(s->mutex);
                // The lookup cannot fail: this handler exists only after a write to the slot, and
                // live records are replaced but not erased. It therefore answers from the latest
                // write.
                const uint32_t* d = s->live.at(q.index).descriptor;
                // Example: words 2 to 6 holding 1, 2, 3, 4, 1 give 0x01000000 + 0x020000 + 0x0300
                // + 0x08 + 0x01 = 0x01020309. The lowest bit only says whether word 6 is nonzero.
                const uint32_t packed = (d[2] << 24) | ((d[3] & 0xFF) << 16) | ((d[4] & 0xFF) << 8) |
                                        ((d[5] & 0x7F) << 1) | (d[6] != 0 ? 1u : 0u);
                return ControlReply::Ack(Words({d[0], packed}));
            });
        }
        return ControlReply::Ack();
    });

    fw->On(RequestKey::Out(kPropertyRequest, kStorePermanent), [s](const SetupPacket& setup, Data data) {
        std::lock_guard lock(s->mutex);
        auto it = s->live.find(setup.index);
        // There must be a live record to store, and the request carries no data.
        if (!data.empty() || it == s->live.end())
            return Refused();
        // A copy, so later writes to the slot leave the permanent record alone until the next
        // store.
        s->permanent[setup.index] = it->second;
        return ControlReply::Ack();
    });

    fw->On(RequestKey::Out(kPropertyRequest, kErasePermanent), [s](const SetupPacket& setup, Data data) {
        if (!data.empty())
            return Refused();
        std::lock_guard lock(s->mutex);
        // Erasing an empty slot is acknowledged as well, and the live record stays.
        s->permanent.erase(setup.index);
        return ControlReply::Ack();
    });

    fw->On(RequestKey::Out(kPropertyRequest, kHighpassEnable), [s](const SetupPacket&, Data data) {
        if (data.size() != 4)
            return Refused();
        std::lock_guard lock(s->mutex);
        // Any nonzero word switches it on; reading it back gives just 1 or 0.
        s->highpass = le::Get32(data.data()) != 0;
        return ControlReply::Ack();
    });
    fw->On(RequestKey::In(kPropertyRequest, kHighpassEnable), [s](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        return ControlReply::Value(s->highpass ? 1u : 0u);
    });

    fw->On(RequestKey::Out(kPropertyRequest, kHighpassReset), [s](const SetupPacket&, Data data) {
        if (!data.empty())
            return Refused();
        std::lock_guard lock(s->mutex);
        // A reset is only counted; the enable state does not change.
        ++s->resets;
        return ControlReply::Ack();
    });
}

// Applies to filters written from now on. Records decoded earlier keep the values they got under
// the old layout.
void FilterSlots::SetLayout(uint16_t slot, const Layout& layout)
{
    std::lock_guard lock(m_state->mutex);
    m_state->layouts[slot] = layout;
}

FilterSlots::Layout FilterSlots::GetLayout(uint16_t slot) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->LayoutOf(slot);
}

// Returns a copy made under the lock, so the caller may keep it while requests go on; nullopt
// until the slot has been written.
std::optional<FilterSlots::Record> FilterSlots::Live(uint16_t slot) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->live.find(slot);
    return it == m_state->live.end() ? std::nullopt : std::optional<Record>(it->second);
}

// Also a copy; nullopt before the first store and again after an erase.
std::optional<FilterSlots::Record> FilterSlots::Permanent(uint16_t slot) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->permanent.find(slot);
    return it == m_state->permanent.end() ? std::nullopt : std::optional<Record>(it->second);
}

bool FilterSlots::HighpassEnabled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->highpass;
}

uint32_t FilterSlots::HighpassResets() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->resets;
}

}  // namespace vek::emulator::devices
