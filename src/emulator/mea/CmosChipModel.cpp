/*
 * Plays a sensor chip behind the device's firmware: it answers property, stimulus and
 * channel-group requests and builds the samples of unit 0's frames. The constructor fills the
 * State, then registers request handlers and frame callbacks, which hold it weakly and lock its
 * mutex for each call. What the host writes shapes the frames: records 49 and 50 select columns
 * and rows, and the group masks enable single samples. The public accessors work on the same State
 * under the same lock, without the checks the handlers make.
 */
#include "emulator/mea/CmosChipModel.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vek::emulator::mea {
namespace {

constexpr uint8_t kProperty = 0x2E;
constexpr uint8_t kStimulus = 0x29;
constexpr uint8_t kGroupRequest = 0x2D;
constexpr uint16_t kSites = 0x400;
constexpr uint16_t kPvgOutput = 24;
constexpr uint32_t kSiteBytes = 1024;
constexpr uint32_t kRefused = 0xE0100300;
constexpr uint32_t kUnknown = 0xE0100004;

// The u32 properties the chip keeps, and the record properties.
constexpr uint16_t kStored[] = {34, 35, 36, 37, 38, 39, 40, 41, 47, 48, 51, 52, 53, 54, 58, 60};
constexpr uint16_t kRecords[] = {49, 50, 61, 63};

// Gives 0 when fewer than 4 bytes are left at the position, so a caller that must tell this from a
// real 0 checks the size first.
uint32_t Get32(std::span<const uint8_t> d, size_t at = 0)
{
    uint32_t v = 0;
    if (d.size() >= at + 4)
        std::memcpy(&v, d.data() + at, 4);
    return v;
}

std::vector<uint8_t> Words(const uint32_t* w, size_t n)
{
    std::vector<uint8_t> out(n * 4);
    if (n)
        std::memcpy(out.data(), w, n * 4);
    return out;
}

// A bit past the end of the words reads as 0, so a mask shorter than the channel count leaves the
// remaining channels off.
bool Bit(const std::vector<uint32_t>& words, size_t i)
{
    return i / 32 < words.size() && ((words[i / 32] >> (i % 32)) & 1u) != 0;
}

}  // namespace

// The methods take no lock themselves: the caller holds the mutex, which must not be locked twice
// by one thread.
struct CmosChipModel::State {
    mutable std::mutex mutex;
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> values;  // {property, wIndex}
    std::map<uint16_t, std::array<uint32_t, 3>> records;
    std::map<uint16_t, uint32_t> memory;
    std::vector<int8_t> sites = std::vector<int8_t>(kSiteBytes, 0);
    std::map<uint16_t, uint32_t> outputs;
    std::vector<Group> groups = DefaultGroups();
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> enabled;  // {unit, group}

    const Group* Find(uint32_t id) const
    {
        for (const Group& g : groups)
            if (g.id == id)
                return &g;
        return nullptr;
    }

    // Lists the set bits of a record in rising order: {5, 0, 0} gives 0 and 2. A record has 96
    // bits, so indexes from 96 on are not selected, whatever the count.
    std::vector<uint32_t> Selected(uint16_t property, uint32_t count) const
    {
        std::vector<uint32_t> out;
        auto it = records.find(property);
        if (it == records.end())
            return out;
        const std::vector<uint32_t> words(it->second.begin(), it->second.end());
        for (uint32_t i = 0; i < count; ++i)
            if (Bit(words, i))
                out.push_back(i);
        return out;
    }

    // Unit 0's frame body for frame n (or only its size when out is null).
    uint32_t Body(uint64_t n, std::vector<uint8_t>* out) const
    {
        // Size and data come from the same walk, with put counting the bytes even when out is
        // null, so the two agree as long as the State does not change between the calls.
        uint32_t bytes = 0;
        auto put = [&](uint32_t v, uint32_t size) {
            if (out)
                for (uint32_t i = 0; i < size; ++i)
                    out->push_back(static_cast<uint8_t>(v >> (8 * i)));
            bytes += size;
        };
        const std::vector<uint32_t> columns = Selected(49, kColumns);
        const std::vector<uint32_t> rows = Selected(50, kRows);
        static const std::vector<uint32_t> none;
        auto e = enabled.find({0, 0});
        const std::vector<uint32_t>& sensor = e == enabled.end() ? none : e->second;
        for (size_t c = 0; c < columns.size(); ++c) {
            uint32_t count = 0;
            for (size_t r = 0; r < rows.size(); ++r) {
                // The mask counts positions within the selection, not places on the chip. With
                // columns {2, 5} and rows {10, 11, 12}, bit 4 is 1 * 3 + 1, which means column 5,
                // row 11. A new row selection therefore gives the same mask another meaning.
                if (Bit(sensor, c * rows.size() + r)) {
                    put(SiteSample(columns[c], rows[r], n), 2);
                    ++count;
                }
            }
            // Each column is padded to a multiple of 4 bytes: 3 samples take 6 bytes and get 2
            // bytes of zeros.
            if (count & 1)
                put(0, 2);
        }
        for (const Group& g : groups) {
            if (g.id == 0 || g.id == 255)
                continue;
            auto it = enabled.find({0, g.id});
            if (it == enabled.end())
                continue;
            // Only the low byte is the width in bytes: 258 is 0x102 and gives 2. A sample keeps
            // just that many low bytes, so 1602005 goes out as 29141.
            const uint32_t size = g.sampleSize & 0xFF;
            uint32_t groupBytes = 0;
            for (uint32_t ch = 0; ch < g.channels; ++ch) {
                if (Bit(it->second, ch)) {
                    put(GroupSample(g.id, ch, n), size);
                    groupBytes += size;
                }
            }
            while (groupBytes % 4) {
                put(0, 1);
                ++groupBytes;
            }
        }
        return bytes;
    }
};

std::vector<CmosChipModel::Group> CmosChipModel::DefaultGroups()
{
    return {
        {0, kColumns * kRows, 1, 258, 17, 0, 14, 1},
        {16, 8, 1, 258, 17, 0, 16, 1},
        {128, 16, 2, 2, 0, 0, 16, 1},
        {255, 2, 3, 2, 0, 0, 16, 1},
    };
}

// The value follows from the position alone, so the expected sample can be worked out: column 0,
// row 2 in frame 3 gives 2 * 7 + 3 * 13 = 53. The sum wraps at 65536.
uint16_t CmosChipModel::SiteSample(uint32_t column, uint32_t row, uint64_t frame)
{
    return static_cast<uint16_t>((column * kRows + row) * 7 + frame * 13);
}

// The decimal digits show the origin: group 16, channel 2, frame 1005 gives 1602005. The frame is
// taken modulo 1000 to keep it out of the channel's digits.
uint32_t CmosChipModel::GroupSample(uint32_t group, uint32_t channel, uint64_t frame)
{
    return static_cast<uint32_t>(group * 100000 + channel * 1000 + frame % 1000);
}

CmosChipModel::CmosChipModel(MeaDeviceModel& mea) : m_state(std::make_shared<State>()), m_mea(mea)
{
    {
        std::lock_guard lock(m_state->mutex);
        // Bits 0 to 64 are set, so the chip starts with 65 columns and 65 rows selected, as far as
        // kColumns and kRows reach.
        m_state->records[49] = {0xFFFFFFFF, 0xFFFFFFFF, 1};
        m_state->records[50] = {0xFFFFFFFF, 0xFFFFFFFF, 1};
        m_state->values[{39, 0}] = 100;
        m_state->values[{40, 0}] = 200;
        m_state->values[{41, 0}] = 300;
        m_state->values[{52, 0}] = 7;
        m_state->values[{58, 0}] = 0x10000;
    }
    Firmware& fw = mea.Device().GetFirmware();
    // The destructor takes back only the frame body, not the request handlers. With a weak pointer
    // they stall once the State is gone instead of using freed memory.
    std::weak_ptr<State> weak = m_state;
    // Wraps a handler so that it runs with the State locked; it must not call the public
    // accessors, which lock the same mutex.
    auto with = [weak](auto body) {
        return [weak, body](const SetupPacket& s, std::span<const uint8_t> data) -> ControlReply {
            auto state = weak.lock();
            if (!state)
                return ControlReply::Stall(kUnknown);
            std::lock_guard lock(state->mutex);
            return body(*state, s, data);
        };
    };

    for (uint16_t p : kStored) {
        fw.On(RequestKey::In(kProperty, p), with([](State& st, const SetupPacket& s, std::span<const uint8_t>) {
                  // Property 60 is worked out from the request, not stored: an index above
                  // kColumns answers kColumns, a smaller one answers itself.
                  if (s.value == 60)
                      return ControlReply::Value(std::min<uint32_t>(s.index, kColumns));
                  // Only property 51 has a value per index; the others ignore wIndex here. A value
                  // never written reads as 0.
                  const uint16_t index = s.value == 51 ? s.index : 0;
                  return ControlReply::Value(st.values[{s.value, index}]);
              }));
        fw.On(RequestKey::Out(kProperty, p), with([](State& st, const SetupPacket& s, std::span<const uint8_t> d) {
                  // The currents, the type, the size and the column count are the chip's.
                  if (d.size() != 4 || (s.value >= 39 && s.value <= 41) || s.value == 52 || s.value == 58 ||
                      s.value == 60)
                      return ControlReply::Stall(kRefused);
                  if (s.value == 47) {
                      if (Get32(d) != 1)
                          return ControlReply::Stall(kRefused);
                      st.values[{47, 0}] = 1;
                      return ControlReply::Ack();
                  }
                  st.values[{s.value, s.value == 51 ? s.index : uint16_t(0)}] = Get32(d);
                  return ControlReply::Ack();
              }));
    }
    for (uint16_t p : kRecords) {
        fw.On(RequestKey::In(kProperty, p), with([](State& st, const SetupPacket& s, std::span<const uint8_t>) {
                  // The host can write records 61 and 63 but not read them; Record shows what was
                  // written.
                  if (s.value != 49 && s.value != 50)
                      return ControlReply::Stall(kUnknown);
                  const auto& r = st.records[s.value];
                  return ControlReply::Ack(Words(r.data(), 3));
              }));
        fw.On(RequestKey::Out(kProperty, p), with([](State& st, const SetupPacket& s, std::span<const uint8_t> d) {
                  if (d.size() != 12)
                      return ControlReply::Stall(kRefused);
                  st.records[s.value] = {Get32(d), Get32(d, 4), Get32(d, 8)};
                  return ControlReply::Ack();
              }));
    }
    fw.On(RequestKey::In(kProperty, 57), with([](State& st, const SetupPacket& s, std::span<const uint8_t>) {
              // The length is rounded down to whole words, so a request for 10 bytes gets 8.
              // Addresses count words and wrap at 16 bits: after 0xFFFF comes 0.
              std::vector<uint32_t> words(s.length / 4);
              for (size_t i = 0; i < words.size(); ++i)
                  words[i] = st.memory[static_cast<uint16_t>(s.index + i)];
              return ControlReply::Ack(Words(words.data(), words.size()));
          }));
    fw.On(RequestKey::Out(kProperty, 57), with([](State& st, const SetupPacket& s, std::span<const uint8_t> d) {
              if (d.size() % 4)
                  return ControlReply::Stall(kRefused);
              for (size_t i = 0; i < d.size() / 4; ++i)
                  st.memory[static_cast<uint16_t>(s.index + i)] = Get32(d, i * 4);
              return ControlReply::Ack();
          }));

    fw.On(RequestKey::In(kStimulus, kSites), with([](State& st, const SetupPacket&, std::span<const uint8_t>) {
              std::vector<uint8_t> out(st.sites.size());
              std::memcpy(out.data(), st.sites.data(), out.size());
              return ControlReply::Ack(out);
          }));
    fw.On(RequestKey::Out(kStimulus, kSites), with([](State& st, const SetupPacket&, std::span<const uint8_t> d) {
              if (d.size() != kSiteBytes)
                  return ControlReply::Stall(kRefused);
              std::memcpy(st.sites.data(), d.data(), kSiteBytes);
              return ControlReply::Ack();
          }));
    fw.On(RequestKey::Out(kStimulus, kPvgOutput), with([](State& st, const SetupPacket& s, std::span<const uint8_t> d) {
              if (s.index > 3 || d.size() != 4)
                  return ControlReply::Stall(kRefused);
              st.outputs[s.index] = Get32(d);
              return ControlReply::Ack();
          }));

    auto group = with([](State& st, const SetupPacket& s, std::span<const uint8_t> d) {
        // The unit is in bits 8 and 9 and the sub-request in the low byte: 0x0105 is sub-request 5
        // for unit 1.
        const uint32_t unit = (s.value >> 8) & 3;
        const uint32_t sub = s.value & 0xFF;
        if (sub == 1 && s.Dir() == Direction::In)
            return ControlReply::Value(static_cast<uint32_t>(st.groups.size()));
        if (sub == 2 && s.Dir() == Direction::In) {
            // The list position is in the high byte, so wIndex 0x0200 asks for the third group.
            // The requests below carry a group id in wIndex instead, which is why this one is
            // answered before the lookup.
            const uint32_t index = s.index >> 8;
            return index < st.groups.size() ? ControlReply::Value(st.groups[index].id) : ControlReply::Stall(kUnknown);
        }
        const Group* g = st.Find(s.index);
        if (!g)
            return ControlReply::Stall(kUnknown);
        if (s.Dir() == Direction::Out) {
            if (sub != 5 || d.size() % 4)
                return ControlReply::Stall(kUnknown);
            std::vector<uint32_t> masks(d.size() / 4);
            if (!masks.empty())
                std::memcpy(masks.data(), d.data(), d.size());
            // The masks are kept at the length sent and replace the earlier ones, so an empty
            // write turns the whole group off. Only unit 0's masks reach the frame body.
            st.enabled[{unit, g->id}] = masks;
            return ControlReply::Ack();
        }
        switch (sub) {
        case 3: return ControlReply::Value(g->channels);
        case 4: return ControlReply::Value(g->type);
        case 5: {
            std::vector<uint32_t> masks = st.enabled[{unit, g->id}];
            // A read gives as many words as the channels need, 1 for 8 channels and 3 for 65, with
            // words never sent as 0.
            masks.resize((g->channels + 31) / 32, 0);
            return ControlReply::Ack(Words(masks.data(), masks.size()));
        }
        case 7: return ControlReply::Value(g->sampleSize);
        case 10: return ControlReply::Value(g->resolution);
        case 11: return ControlReply::Value(g->unit);
        case 13: return ControlReply::Value(g->dcOffset);
        case 14: return ControlReply::Value(g->adcBits);
        default: return ControlReply::Stall(kUnknown);
        }
    });
    fw.On(RequestKey::In(kGroupRequest), group);
    fw.On(RequestKey::Out(kGroupRequest), group);

    MeaDeviceModel::FrameBody body;
    body.bytes = [weak]() -> uint32_t {
        auto state = weak.lock();
        if (!state)
            return 0;
        std::lock_guard lock(state->mutex);
        // Frame 0 stands for all frames here, since the size does not depend on the frame number.
        return state->Body(0, nullptr);
    };
    body.write = [weak](uint64_t n, std::vector<uint8_t>& out) {
        auto state = weak.lock();
        if (!state)
            return;
        std::lock_guard lock(state->mutex);
        (void)state->Body(n, &out);
    };
    mea.SetFrameBody(0, std::move(body));
    mea.SetPacketBytes(kPacketBytes);
}

// Calls into the device model, which must therefore outlive this object.
CmosChipModel::~CmosChipModel() { m_mea.SetFrameBody(0, {}); }

// Masks already sent stay under their group ids. Body leaves out a group no longer listed, except
// group 0, whose samples it takes from the masks without looking at the list.
void CmosChipModel::SetGroups(std::vector<Group> groups)
{
    std::lock_guard lock(m_state->mutex);
    m_state->groups = std::move(groups);
}

std::vector<uint32_t> CmosChipModel::Enabled(uint32_t group) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->enabled.find({0, group});
    return it == m_state->enabled.end() ? std::vector<uint32_t>{} : it->second;
}

// Shows the stored value only, so property 60, which the host gets computed, is 0 here unless
// SetProperty stored one.
uint32_t CmosChipModel::Property(uint16_t property, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->values.find({property, wIndex});
    return it == m_state->values.end() ? 0 : it->second;
}

// Also sets what the host may not write, such as 39 to 41. For properties other than 51, a value
// at a nonzero wIndex does not show in the host's reads.
void CmosChipModel::SetProperty(uint16_t property, uint32_t value, uint16_t wIndex)
{
    std::lock_guard lock(m_state->mutex);
    m_state->values[{property, wIndex}] = value;
}

std::array<uint32_t, 3> CmosChipModel::Record(uint16_t property) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->records.find(property);
    return it == m_state->records.end() ? std::array<uint32_t, 3>{} : it->second;
}

uint32_t CmosChipModel::MemoryWord(uint16_t address) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->memory.find(address);
    return it == m_state->memory.end() ? 0 : it->second;
}

std::vector<int8_t> CmosChipModel::StimulusSites() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->sites;
}

std::map<uint16_t, uint32_t> CmosChipModel::PvgOutputs() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->outputs;
}

uint32_t CmosChipModel::BodyBytes() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->Body(0, nullptr);
}

// Builds the same bytes the write callback appends for this frame number, from the selection and
// masks as they are now.
std::vector<uint8_t> CmosChipModel::Body(uint64_t frame) const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<uint8_t> out;
    (void)m_state->Body(frame, &out);
    return out;
}

}  // namespace vek::emulator::mea
