/*
 * Emulates a multi-unit amplifier: control requests change a shared state, and isochronous engines
 * pull sample frames built from that state. The constructor installs the request handlers and
 * gives each unit an engine whose source calls State::Fill. A start request sets a unit running,
 * after which Fill builds frames one at a time and cuts them into packets at the pace of the
 * sample rate. Handlers, engine sources and the test-side getters take the same mutex, and the
 * callbacks hold the state weakly, so they stall or send nothing once it is gone. Plug has to run
 * before the stream pipes exist.
 */
#include "emulator/mea/MeaDeviceModel.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "emulator/Descriptors.h"
#include "emulator/Scenario.h"
#include "platform/DeviceFile.h"

namespace vek::emulator::mea {
namespace {

constexpr uint32_t kRanges[] = {4096, 2048, 1024};  // mV
// Both the list answered by index and the set of rates a host may choose, so an entry added here
// is offered and accepted at once. 0 must stay out: Get32 yields 0 for short data, which is how an
// empty rate request gets refused.
constexpr uint32_t kRates[] = {1000, 2000, 5000, 10000, 20000, 25000, 40000, 50000};
// The position matters: the group list request picks an entry by the high byte of wIndex. A new id
// also needs a channel count in the group handler's channels(), or it counts as empty and refuses
// masks.
constexpr uint8_t kGroups[] = {0, 16, 128, 255};
constexpr uint32_t kInterfaceAdcChannels = 8;
constexpr uint32_t kDigitalChannels = 16;

// Shifts give little-endian bytes whatever the host's own order: 50000 (0xC350) becomes 50 C3 00
// 00.
std::vector<uint8_t> Le32(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// Data too short for the word gives 0 instead of an error, so handlers can read optional trailing
// words: a 4-byte rate request leaves the oversample word 0. The copy needs no alignment but takes
// the host's byte order, which has to be little-endian.
uint32_t Get32(std::span<const uint8_t> data, size_t at = 0)
{
    uint32_t v = 0;
    if (data.size() >= at + 4)
        std::memcpy(&v, data.data() + at, 4);
    return v;
}

// A request the firmware does not know: a stall whose last USB error says so.
ControlReply Unsupported() { return ControlReply::Stall(0xE0100004); }
// The last USB error of a request whose value the device refuses.
constexpr uint32_t kRefusedParameter = 0xE0100300;
constexpr uint16_t kStimulatorTriggerEntries = 64;

// Decides between 4-byte and 2-byte samples. Frame building, FrameBytes and the replies on sample
// width all ask here, so a mode added here changes them together.
bool Wide(uint32_t mode) { return mode == 2 || mode == 3 || mode == 10 || mode == 11; }

// The frame trailer: 2 words {0xFEEF, counter} or 4 {0xFEEF, counter high,
// counter low, 0x0110}.
void AppendTrailer(std::vector<uint8_t>& f, uint32_t trailerWords, uint64_t n);

DescriptorSet MeaDescriptors(const std::string& serial, uint16_t productId, bool bulkOut)
{
    DescriptorBuilder b(kEmulatedMakerVendorId, productId, 0x0100);
    b.Usb(0x0200).Strings("Vek", "Emulated MEA amplifier", serial);
    auto& c = b.Configuration(1);
    c.Interface(0).Alternate(0).Endpoint(0x81, TransferType::Interrupt, kStatusPacketBytes, 1);
    if (bulkOut)
        c.Endpoint(0x02, TransferType::Bulk, 512);
    c.Interface(1).Alternate(0);
    // 0x1400 is the high-speed coding of three transactions of 1024 bytes per microframe (bits
    // 0-10 the size, bits 11-12 two extra), 3072 bytes in all. That matches the 3 * 1024 given to
    // the engines.
    for (uint8_t ep : kUnitEndpoints)
        c.Endpoint(ep, TransferType::Isochronous, 0x1400, 1);
    c.Alternate(1);
    for (uint8_t ep : kUnitEndpoints)
        c.Endpoint(ep, TransferType::Isochronous, 0x1400, 1);
    return b.Build();
}

}  // namespace

// The mutex guards all fields. Effective, FrameBytes and Fill don't lock, so the caller must hold
// it; it isn't recursive, so locking inside them would deadlock.
struct MeaDeviceModel::State {
    mutable std::mutex mutex;
    struct Unit {
        MeaLayout layout;
        uint32_t oversample = 0;
        uint32_t dataMode = 0;
        uint32_t rangeIndex = 0;
        bool checksum = true;
        bool timestamp = false;
        uint32_t digitalIn = 0;
        bool running = false;
        uint64_t frame = 0;  // the frame being sent
        uint64_t credit = 0;  // bytes the sample rate allows, in 1/8000 s units
        // Bytes of current already handed out. 0 means a frame boundary, the point where Fill
        // builds a new frame or, if the unit is stopped, ends.
        uint32_t position = 0;
        // Built whole at the boundary and then sent piecewise, so a layout or mode change in
        // mid-frame takes effect from the next frame and never mixes two formats.
        std::vector<uint8_t> current;
        uint32_t triggerPeriod = 0, triggerMask = 0, triggerValue = 0;
        std::map<uint32_t, std::vector<uint32_t>> enabled;  // group -> masks
        FrameBody body;
    } units[kUnits];
    // The target joins bRequest and wValue, as in 0x2E0018 for request 0x2E, property 0x18. Thus
    // the 0x29 and 0x2E routings share one map without colliding.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> digitalSources;  // {target, channel}
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> potis;
    std::map<uint32_t, uint32_t> internalReference;
    // Keyed by the whole wIndex, not by unit; an entry takes precedence over kRanges at the same
    // index.
    std::map<uint16_t, uint32_t> customRanges;
    std::vector<std::pair<uint8_t, uint32_t>> startsAndStops;
    std::string text;
    uint32_t digitalOut = 0, pulseLength = 0;

    // Drops the trailer in a copy while the checksum is off. The stored word count stays, so
    // switching the checksum back on restores the trailer.
    MeaLayout Effective(uint32_t u) const
    {
        MeaLayout l = units[u].layout;
        if (!units[u].checksum)
            l.trailerWords = 0;
        return l;
    }
    // With 60 analog channels, 1 digital word and 2 trailer words a frame has 60 * 2 + 2 * 3 = 126
    // bytes, or 246 in a wide mode. A custom body reports its size without the trailer. The size
    // sets the sending pace, so it has to agree with what is really built.
    uint32_t FrameBytes(uint32_t u) const
    {
        const MeaLayout l = Effective(u);
        if (units[u].body.bytes)
            return units[u].body.bytes() + 2 * l.trailerWords;
        return l.analog * (Wide(units[u].dataMode) ? 4 : 2) + 2 * (l.digital + l.trailerWords);
    }
    // Returns how many bytes went to dst, which may be fewer than n. Frames may straddle packets;
    // frame, position and current carry the rest over to the next call.
    uint32_t Fill(uint32_t u, uint8_t* dst, uint32_t n)
    {
        Unit& unit = units[u];
        // A stopped unit still ends the frame it was sending.
        if (!unit.running && unit.position == 0)
            return 0;
        // One call per packet, one packet per 125 us interval: at a sample
        // rate the stream carries rate x frame bytes / 8000 bytes per packet.
        if (unit.layout.samplerate != 0) {
            // At 10000 Hz and 126 bytes a frame, a call adds 1260000, worth 157.5 bytes. 156 are
            // sent, costing 1248000, and 12000 stay for later. The next three calls send 158 each,
            // so four packets carry exactly 630 bytes. Credit beyond the packet's room is kept
            // too. Rate 0 skips this and fills the packet.
            unit.credit += uint64_t(unit.layout.samplerate) * FrameBytes(u);
            n = static_cast<uint32_t>(std::min<uint64_t>(n, unit.credit / 8000)) & ~1u;  // whole words
            unit.credit -= uint64_t(n) * 8000;
        }
        uint32_t done = 0;
        while (done < n) {
            // Reached when a stopped unit has just sent the tail of its last frame: the packet
            // ends short and no new frame begins.
            if (unit.position == 0 && !unit.running)
                return done;
            if (unit.position == 0) {
                // The writer gets the frame number and an emptied buffer, and must leave out the
                // trailer, which is appended here under the same checksum setting as for built-in
                // frames.
                if (unit.body.write) {
                    unit.current.clear();
                    unit.body.write(unit.frame, unit.current);
                    AppendTrailer(unit.current, Effective(u).trailerWords, unit.frame);
                } else {
                    unit.current = Frame(Effective(u), Wide(unit.dataMode), unit.frame);
                }
            }
            // A layout with no words at all gives an empty frame. Without this return the loop
            // would copy 0 bytes forever while holding the lock.
            if (unit.current.empty())
                return done;
            // Limited by both the packet's room and the frame's rest: with 156 bytes to send and
            // 126-byte frames, the first pass copies 126 and the second 30, leaving position at
            // 30.
            const uint32_t k = std::min<uint32_t>(n - done, uint32_t(unit.current.size()) - unit.position);
            std::memcpy(dst + done, unit.current.data() + unit.position, k);
            done += k;
            unit.position += k;
            if (unit.position == unit.current.size()) {
                unit.position = 0;
                ++unit.frame;
            }
        }
        return done;
    }
};

// A sawtooth of 64 frames around 0x8000 whose steepness is channel + 1, which lets a reader tell
// channels apart. Channel 2 in frame 70: 70 % 64 - 32 = -26, times 3 is -78, so 0x7FB2. Values fit
// 16 bits up to channel 1023; beyond that the cast wraps.
uint16_t MeaDeviceModel::Sample(uint32_t channel, uint64_t frame)
{
    const int32_t ramp = static_cast<int32_t>(frame % 64) - 32;
    return static_cast<uint16_t>(0x8000 + ramp * static_cast<int32_t>(channel + 1));
}

// The order is analog, digital, trailer. The layout is taken as given, so callers that honour the
// checksum switch must pass the Effective one. The reservation assumes wide samples and is merely
// an upper bound for narrow ones.
std::vector<uint8_t> MeaDeviceModel::Frame(const MeaLayout& layout, bool wide, uint64_t n)
{
    std::vector<uint8_t> f;
    f.reserve(layout.analog * 4 + 2 * (layout.digital + layout.trailerWords));
    auto put16 = [&](uint16_t v) {
        f.push_back(static_cast<uint8_t>(v));
        f.push_back(static_cast<uint8_t>(v >> 8));
    };
    for (uint32_t ch = 0; ch < layout.analog; ++ch) {
        const uint16_t s = Sample(ch, n);
        if (wide) {
            // 24-bit samples in 32-bit words: the 16-bit value in bits 8-23.
            const uint32_t v = uint32_t(s) << 8;
            // Low word first: sample 0x7FB2 becomes 0x007FB200 and goes out as the words 0xB200,
            // 0x007F.
            put16(static_cast<uint16_t>(v));
            put16(static_cast<uint16_t>(v >> 16));
        } else {
            put16(s);
        }
    }
    for (uint32_t d = 0; d < layout.digital; ++d)
        put16(static_cast<uint16_t>(n + d));
    AppendTrailer(f, layout.trailerWords, n);
    return f;
}

namespace {
// Word counts other than 2 and 4 append nothing, while FrameBytes still counts them, so a layout
// should use 0, 2 or 4. Frame 70000 (0x11170) shows the counter as 0x1170 in the short form, which
// wraps after 65536 frames, and as 0x0001, 0x1170 in the long one.
void AppendTrailer(std::vector<uint8_t>& f, uint32_t trailerWords, uint64_t n)
{
    auto put16 = [&](uint16_t v) {
        f.push_back(static_cast<uint8_t>(v));
        f.push_back(static_cast<uint8_t>(v >> 8));
    };
    const auto counter = static_cast<uint32_t>(n);
    if (trailerWords == 2) {
        put16(0xFEEF);
        put16(static_cast<uint16_t>(counter));
    } else if (trailerWords == 4) {
        put16(0xFEEF);
        put16(static_cast<uint16_t>(counter >> 16));
        put16(static_cast<uint16_t>(counter));
        put16(0x0110);
    }
}
}  // namespace

MeaDeviceModel::MeaDeviceModel(const std::string& serialNumber, MeaLayout layout, isoch::Pacing pacing,
                               uint16_t productId, bool bulkOut)
    : m_device(std::make_shared<EmulatedDevice>(MeaDescriptors(serialNumber, productId, bulkOut))),
      m_state(std::make_shared<State>()),
      m_properties(std::make_shared<MeaPropertyStore>()),
      m_functions(std::make_shared<MeaAmplifierFunctions>(MeaAmplifierFunctions::IsFixedAdapterProduct(productId)))
{
    for (auto& unit : m_state->units)
        unit.layout = layout;
    for (uint32_t u = 0; u < kUnits; ++u) {
        // The 125 us interval is what Fill's divisor of 8000 packets per second relies on;
        // changing one without the other would shift the data rate.
        m_engines[u] = std::make_shared<isoch::IsochEngine>(3 * 1024, 125, pacing);
        // A weak reference, so an engine that something else still holds doesn't keep the state
        // alive; its source then delivers 0 bytes.
        std::weak_ptr<State> weak = m_state;
        m_engines[u]->SetSource([weak, u](uint8_t* dst, uint32_t n) -> uint32_t {
            auto s = weak.lock();
            if (!s)
                return 0;
            std::lock_guard lock(s->mutex);
            return s->Fill(u, dst, n);
        });
    }

    Firmware& fw = m_device->GetFirmware();
    std::weak_ptr<State> weak = m_state;
    // A plain pointer because the handler using it is installed on this device's own firmware; a
    // shared one would make the device own itself and never be freed.
    EmulatedDevice* device = m_device.get();
    // Wraps a handler body so that it runs with the state alive and locked throughout. Bodies must
    // therefore use State directly: calling a public getter such as Layout() would lock the mutex
    // twice.
    auto with = [weak](auto body) {
        return [weak, body](const SetupPacket& s, std::span<const uint8_t> data) -> ControlReply {
            auto state = weak.lock();
            if (!state)
                return Unsupported();
            std::lock_guard lock(state->mutex);
            return body(*state, s, data);
        };
    };

    fw.On(RequestKey::In(0x4E), with([device](State& st, const SetupPacket& s, std::span<const uint8_t>) {
              // The index is masked, not checked, so wIndex 5 means unit 1. Values 14 to 16 ignore
              // it and describe unit 0.
              const uint32_t u = s.index & 3;
              const auto& unit = st.units[u];
              const MeaLayout l = st.Effective(u);
              switch (s.value) {
              case 14: return ControlReply::Value(st.units[0].layout.analog);
              case 15: return ControlReply::Value(st.units[0].layout.digital);
              // Bit 0 flags digital data and the rest is the analog count rounded down to even: 60
              // channels with a digital word answer 61, without one 60.
              case 16: return ControlReply::Value((st.units[0].layout.analog & ~1u) | (st.units[0].layout.digital ? 1 : 0));
              case 17: return ControlReply::Value(1);
              case 20: return ControlReply::Value(2);
              case 22: return ControlReply::Value(unit.rangeIndex);
              case 23: return ControlReply::Value(unit.dataMode);
              case 26: return ControlReply::Value(Wide(unit.dataMode) ? 24 : 16);
              case 27: return ControlReply::Value(1000);
              case 32: return ControlReply::Value(50000);
              case 33: return ControlReply::Value(25000);
              case 35: return ControlReply::Value(1000);
              case 0x101: return ControlReply::Value(l.analog);
              case 0x102: return ControlReply::Value(l.digital);
              case 0x103: return ControlReply::Value(l.trailerWords);
              case 0x104: return ControlReply::Value(0);
              // Counted in 16-bit words and including any trailer: the 126-byte frame answers 63.
              case 0x10F: return ControlReply::Value(st.FrameBytes(u) / 2);
              case 0x120: return ControlReply::Value(0);
              case 0x130: {
                  if (auto it = st.customRanges.find(s.index); it != st.customRanges.end())
                      return ControlReply::Value(it->second);
                  // 0xFFFFFFFF marks an index past the table: 2 answers 1024, 3 the marker, unless
                  // a custom range was written for it.
                  return ControlReply::Value(s.index < std::size(kRanges) ? kRanges[s.index] : 0xFFFFFFFFu);
              }
              case 0x131: return ControlReply::Value(s.index < std::size(kRates) ? kRates[s.index] : 0xFFFFFFFFu);
              case 0x301: return ControlReply::Value(device->GetFirmware().LastUsbError());
              case 0x302: return ControlReply::Value(0);
              case 0x303: return ControlReply::Value(1);
              case 0x304: return ControlReply::Value(0);
              default:
                  if (s.value >= 0xF001 && s.value <= 0xF006)
                      return ControlReply::Value(0x1000u + (s.value & 0xF));
                  return Unsupported();
              }
          }));
    fw.On(RequestKey::Out(0x23), with([](State& st, const SetupPacket& s, std::span<const uint8_t> d) {
              // A rate the device does not have is refused.
              if (std::find(std::begin(kRates), std::end(kRates), Get32(d)) == std::end(kRates))
                  return ControlReply::Stall(kRefusedParameter);
              // Nothing is stored before the rate has passed the check, so a refused request
              // leaves the unit as it was. A running unit paces by the new rate from its next
              // packet, keeping the credit it had.
              st.units[s.index & 3].layout.samplerate = Get32(d);
              st.units[s.index & 3].oversample = Get32(d, 4);
              return ControlReply::Ack();
          }));
    fw.On(RequestKey::In(0x46), with([](State& st, const SetupPacket& s, std::span<const uint8_t>) {
              return ControlReply::Ack(Le32({st.units[s.index & 3].layout.samplerate, 0}));
          }));
    fw.On(RequestKey::Out(0x25), with([](State& st, const SetupPacket& s, std::span<const uint8_t> d) {
              auto& unit = st.units[s.index & 3];
              switch (s.value) {
              case 0: unit.triggerPeriod = Get32(d); break;
              case 1: unit.triggerMask = Get32(d); unit.triggerValue = Get32(d, 4); break;
              case 16: st.text.assign(d.begin(), d.end()); break;
              case 32: st.potis[s.index] = {Get32(d), Get32(d, 4)}; break;
              default: return Unsupported();
              }
              return ControlReply::Ack();
          }));
    fw.On(RequestKey::In(0x25, 33), with([](State& st, const SetupPacket& s, std::span<const uint8_t>) {
              // A wIndex never written answers 0, since the lookup creates a zeroed entry.
              return ControlReply::Value(st.potis[s.index].first);
          }));
    // Serves both directions. wValue holds the unit in bits 8-9 and the sub-request in the low
    // byte, wIndex the group: wValue 0x0205 with wIndex 16 is sub-request 5 on group 16 of unit 2.
    auto group = with([](State& st, const SetupPacket& s, std::span<const uint8_t> d) {
        const uint32_t u = (s.value >> 8) & 3;
        const uint32_t sub = s.value & 0xFF;
        const uint32_t id = s.index;
        // 0 stands for an unknown group and makes a mask write stall. Group 255 counts the trailer
        // words in effect, so it is empty, and refuses masks, while the checksum is off.
        auto channels = [&](uint32_t g) -> uint32_t {
            if (g == 255)
                return st.Effective(u).trailerWords;
            return g == 0 ? st.units[u].layout.analog : g == 16 ? kInterfaceAdcChannels : g == 128 ? kDigitalChannels : 0;
        };
        if (s.Dir() == Direction::Out) {
            if (sub != 5 || channels(id) == 0)
                return Unsupported();
            // Whole words only: 10 bytes give two masks and the last 2 bytes are dropped. The
            // masks are kept at the length sent, whatever the channel count.
            std::vector<uint32_t> masks(d.size() / 4);
            std::memcpy(masks.data(), d.data(), masks.size() * 4);
            st.units[u].enabled[id] = masks;
            return ControlReply::Ack();
        }
        switch (sub) {
        case 1: return ControlReply::Value(uint32_t(std::size(kGroups)));
        // The list position is in the high byte of wIndex: 0x0200 answers kGroups[2], 128. Past
        // the end it stalls.
        case 2: return (id >> 8) < std::size(kGroups) ? ControlReply::Value(kGroups[id >> 8]) : Unsupported();
        case 3: return ControlReply::Value(channels(id));
        case 4: return ControlReply::Value(id == 128 ? 1 : id == 255 ? 2 : 0);
        case 5: {
            std::vector<uint32_t> masks = st.units[u].enabled[id];
            // The reply has one bit per channel rounded up to whole words, so 60 channels need (60
            // + 31) / 32 = 2. Missing masks read 0 and surplus ones are cut, in this copy and not
            // in the stored set.
            masks.resize((channels(id) + 31) / 32, 0);
            std::vector<uint8_t> out(masks.size() * 4);
            std::memcpy(out.data(), masks.data(), out.size());
            return ControlReply::Ack(out);
        }
        case 7: return ControlReply::Value(Wide(st.units[u].dataMode) ? 4 : 2);
        default: return Unsupported();
        }
    });
    fw.On(RequestKey::In(0x2D), group);
    fw.On(RequestKey::Out(0x2D), group);
    auto property = with([](State& st, const SetupPacket& s, std::span<const uint8_t> d) {
        const bool out = s.Dir() == Direction::Out;
        // Used by the unit settings further down. The trigger and routing properties take the
        // whole wIndex as their key instead, so there index 5 is an entry of its own and not unit
        // 1.
        auto& unit = st.units[s.index & 3];
        switch (s.value) {
        case 0x18: case 0x19: case 0x1F: case 0x80: case 0x81: case 0x84:
            // The headstage stimulators' triggers: entries 0-63.
            if (s.value == 0x84 && s.index >= kStimulatorTriggerEntries)
                return ControlReply::Stall(kRefusedParameter);
            if (out) {
                st.digitalSources[{0x2E0000u | s.value, s.index}] = Get32(d);
                return ControlReply::Ack();
            }
            return ControlReply::Value(st.digitalSources[{0x2E0000u | s.value, s.index}]);
        default: break;
        }
        if (out) {
            switch (s.value) {
            case 1: unit.digitalIn = Get32(d); break;
            case 2: st.digitalOut = Get32(d); st.pulseLength = Get32(d, 4); break;
            case 3:
                // A 16-byte record holds four counts that add up, so {32, 32, 0, 0} gives 64
                // channels; any other size is read as a single count.
                if (d.size() == 16)
                    unit.layout.analog = Get32(d) + Get32(d, 4) + Get32(d, 8) + Get32(d, 12);
                else
                    unit.layout.analog = Get32(d);
                break;
            case 4: unit.timestamp = Get32(d) != 0; break;
            case 5: unit.checksum = Get32(d) != 0; break;
            case 13: unit.rangeIndex = Get32(d); break;
            // Stored unchecked; a mode that Wide() doesn't list produces 16-bit samples.
            case 23: unit.dataMode = Get32(d); break;
            case 71: st.internalReference[s.index] = Get32(d); break;
            case 216: st.customRanges[s.index] = Get32(d); break;
            default: return Unsupported();
            }
            return ControlReply::Ack();
        }
        // The range index and data mode written above are read back through request 0x4E, values
        // 22 and 23, and not here.
        switch (s.value) {
        case 26: return ControlReply::Value(0);
        case 27: return ControlReply::Value(0);
        case 70: return ControlReply::Value(1);
        // The second word works out to 0x02010103, sent as 03 01 01 02.
        case 99: return ControlReply::Ack(Le32({3000000, (2u << 24) | (1u << 16) | (1u << 8) | (1u << 1) | 1u}));
        default: return Unsupported();
        }
    });
    fw.On(RequestKey::In(0x2E), property);
    fw.On(RequestKey::Out(0x2E), property);
    auto stimulusRouting = with([](State& st, const SetupPacket& s, std::span<const uint8_t> d) {
        if (s.value != 0xA6 && s.value != 0xE1)
            return Unsupported();
        // Taken before the direction is known, so a read of an unwritten entry creates it and
        // answers 0.
        auto& v = st.digitalSources[{0x290000u | s.value, s.index}];
        if (s.Dir() == Direction::Out) {
            v = Get32(d);
            return ControlReply::Ack();
        }
        return ControlReply::Value(v);
    });
    fw.On(RequestKey::In(0x29), stimulusRouting);
    fw.On(RequestKey::Out(0x29), stimulusRouting);
    auto startStop = [weak](bool start) {
        return [weak, start](const SetupPacket& s, std::span<const uint8_t> d) -> ControlReply {
            auto st = weak.lock();
            if (!st)
                return Unsupported();
            std::lock_guard lock(st->mutex);
            // Logged in order of arrival, even if the map below selects no unit. The low byte of
            // wValue is kept whole, bit 0 included.
            st->startsAndStops.emplace_back(static_cast<uint8_t>(s.value), Get32(d));
            // Bits 1-4 select the units: wValue 0x06 gives 3, units 0 and 1.
            const uint32_t map = (s.value >> 1) & 0xF;
            for (uint32_t u = 0; u < kUnits; ++u) {
                if (!(map & (1u << u)))
                    continue;
                auto& unit = st->units[u];
                unit.running = start;
                // A start drops a half-sent frame and begins at frame 0 with no credit, also on a
                // unit already running. A stop clears the flag alone, which lets Fill finish the
                // current frame.
                if (start) {
                    unit.frame = 0;
                    unit.position = 0;
                    unit.credit = 0;
                }
            }
            return ControlReply::Ack();
        };
    };
    fw.On(RequestKey::Out(0x18), startStop(true));
    fw.On(RequestKey::Out(0x19), startStop(false));
    fw.On(RequestKey::Out(0x58), [](const SetupPacket&, std::span<const uint8_t>) { return ControlReply::Ack(); });
    MeaPropertyStore::Install(m_properties, fw);
    // After the store: the digital data word (59) is the functions' own.
    MeaAmplifierFunctions::Install(m_functions, fw);
}

// The pipes go first, while the device and engines they were given are still members of a living
// object.
MeaDeviceModel::~MeaDeviceModel() { m_pipes.clear(); }

// The order is needed: the interface path is looked up for a device the machine has taken, and the
// pipe names are built on that path. A null tree or negative hub skips the USB tree but still
// serves the pipes.
bool MeaDeviceModel::Plug(kdriver::KernelDriverMachine& machine, kdriver::UsbTree* tree, int hub, uint8_t port)
{
    if (!machine.Plug(m_device))
        return false;
    if (tree && hub >= 0)
        tree->Attach(hub, port, m_device, kdriver::PortSpeed::High);
    const auto path = machine.Manager().InterfacePath(*m_device, platform::kKernelDriverInterfaceClass);
    if (!path)
        return false;
    // Lets go of pipes from an earlier Plug before new ones are served, so the model doesn't hold
    // two sets.
    m_pipes.clear();
    for (uint32_t u = 0; u < kUnits; ++u)
        m_pipes.push_back(isoch::ServePipe(*path + "\\" + std::to_string(kUnitEndpoints[u]), m_device, m_engines[u]));
    return true;
}

void MeaDeviceModel::Answer(uint16_t wValue, std::optional<uint16_t> wIndex, emulator::Answer answer)
{
    // The script stands in front of the handler, so the stored state isn't touched by the answer
    // given here.
    m_device->GetFirmware().Script(RequestKey::In(0x4E, wValue, wIndex), {std::move(answer)});
}

void MeaDeviceModel::AnswerProperty(Direction direction, uint16_t property, std::optional<uint16_t> wIndex,
                                    emulator::Answer answer)
{
    // The directions have separate keys, so a fault scripted for writing a property leaves reading
    // it as it was.
    const RequestKey key = direction == Direction::In ? RequestKey::In(0x2E, property, wIndex)
                                                      : RequestKey::Out(0x2E, property, wIndex);
    m_device->GetFirmware().Script(key, {std::move(answer)});
}

void MeaDeviceModel::SetFrameBody(uint32_t unit, FrameBody body)
{
    std::lock_guard lock(m_state->mutex);
    // Takes effect at the next frame boundary. A body with empty functions brings the built-in
    // frames back; bytes and write should be set as a pair, one giving the pace and the other the
    // data.
    m_state->units[unit & 3].body = std::move(body);
}

void MeaDeviceModel::SetPacketBytes(uint32_t bytes)
{
    // Sizes above 65535 are cut to it. Engine and endpoint limit are then changed together, so
    // that both work with the same packet size.
    bytes = std::min<uint32_t>(bytes, 0xFFFF);
    for (uint32_t u = 0; u < kUnits; ++u) {
        m_engines[u]->SetPacketBytes(bytes);
        m_device->SetEndpointTransferLimit(kUnitEndpoints[u], bytes);
    }
}

void MeaDeviceModel::SetLayout(uint32_t unit, MeaLayout layout)
{
    std::lock_guard lock(m_state->mutex);
    // Replaces the sample rate as well, including one the host has set, but not the checksum
    // switch; with that off, Layout() still shows 0 trailer words.
    m_state->units[unit & 3].layout = layout;
}

MeaLayout MeaDeviceModel::Layout(uint32_t unit) const
{
    std::lock_guard lock(m_state->mutex);
    // The layout in effect, not the stored one. Handing it back to SetLayout while the checksum is
    // off would lose the trailer for good.
    return m_state->Effective(unit & 3);
}

uint32_t MeaDeviceModel::FrameBytes(uint32_t unit) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->FrameBytes(unit & 3);
}

uint32_t MeaDeviceModel::Samplerate(uint32_t unit) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->units[unit & 3].layout.samplerate;
}

uint32_t MeaDeviceModel::DataMode(uint32_t unit) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->units[unit & 3].dataMode;
}

uint32_t MeaDeviceModel::VoltageRangeIndex(uint32_t unit) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->units[unit & 3].rangeIndex;
}

bool MeaDeviceModel::Running(uint32_t unit) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->units[unit & 3].running;
}

bool MeaDeviceModel::ChecksumEnabled(uint32_t unit) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->units[unit & 3].checksum;
}

uint32_t MeaDeviceModel::DigitalSource(uint32_t target, uint32_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    // Looked up with find so that asking creates no entry; a source never written reads 0.
    auto it = m_state->digitalSources.find({target, channel});
    return it == m_state->digitalSources.end() ? 0 : it->second;
}

std::vector<uint32_t> MeaDeviceModel::EnabledChannels(uint32_t unit, uint32_t group) const
{
    std::lock_guard lock(m_state->mutex);
    auto& e = m_state->units[unit & 3].enabled;
    auto it = e.find(group);
    // The masks just as the host sent them, neither padded nor cut as in the reply to the host;
    // empty if none were written.
    return it == e.end() ? std::vector<uint32_t>{} : it->second;
}

uint64_t MeaDeviceModel::FramesSent(uint32_t unit) const
{
    std::lock_guard lock(m_state->mutex);
    const auto& u = m_state->units[unit & 3];
    // A frame begun counts as sent: 5 whole frames and 30 bytes of the next give 6. The count
    // outlives a stop and returns to 0 at the next start.
    return u.frame + (u.position ? 1 : 0);
}

std::vector<std::pair<uint8_t, uint32_t>> MeaDeviceModel::StartsAndStops() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->startsAndStops;
}

MeaScenario::MeaScenario(MeaLayout layout, isoch::Pacing pacing)
    : mea(std::make_unique<MeaDeviceModel>("MEA0001", layout, pacing))
{
    machine.Driver().SetDriverVersion(3, 18);
    const int root = tree.AddController("PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10", 0, 4);
    // Puts the amplifier on port 1 of the hub just added, so a test using the scenario needn't
    // call Plug itself.
    mea->Plug(machine, &tree, root, 1);
}

}  // namespace vek::emulator::mea
