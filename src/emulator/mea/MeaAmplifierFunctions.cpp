/*
 * Serves a group of the amplifier's vendor control requests from values held in memory. Install
 * registers one handler under all the served keys, and that handler passes each request to Serve,
 * which takes the mutex and either answers directly or hands over to Property, Dac or Feedback.
 * Those three work on the members under Serve's lock and take none themselves. The accessors take
 * the same mutex, so a test can set what the host will read and inspect what the host wrote.
 * Coefficients goes one step further and decodes a stored filter record into numbers.
 */
#include "emulator/mea/MeaAmplifierFunctions.h"

#include <cmath>
#include <cstring>

namespace vek::emulator::mea {
namespace {

// The transformers take one request code each, 0x59 to 0x5F; the code minus 0x59 is the index that
// Transformer expects.
constexpr uint8_t kTransformerFirst = 0x59;
constexpr uint32_t kTransformers = 7;
constexpr uint8_t kQuery = 0x4E;
constexpr uint16_t kAudioCount = 0x120;
constexpr uint8_t kProperty = 0x2E;
constexpr uint16_t kDigitalData = 59;
constexpr uint16_t kPulseProperties[] = {112, 113, 114};
constexpr uint16_t kBoardProperties[] = {208, 209, 224};
constexpr uint8_t kKestan = 0x29;
constexpr uint16_t kLayout = 78;
constexpr uint8_t kDac = 0x2A;
constexpr uint16_t kDacValues[] = {16, 17, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41};
constexpr uint8_t kUsbConfig = 0x58;
constexpr uint8_t kInstrument = 0x4A;
constexpr uint8_t kFeedback = 0x68;

ControlReply Refused() { return ControlReply::Stall(0xE0100004); }

// Copies four bytes, so the data needs no alignment. There is no length check here: callers
// compare data.size() with the record size first.
uint32_t Get32(std::span<const uint8_t> d, size_t at = 0)
{
    uint32_t v = 0;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}

std::vector<uint8_t> Le32(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// The word size of a filter's coefficient format: 2, 4, or 0 for none.
size_t WordSize(uint8_t filter)
{
    // Bit 7 is ignored for the 16-bit formats, so 0x88 counts as 8. The 32-bit test below uses the
    // whole number, so 0x90 has no format.
    const uint8_t low = filter & 0x7F;
    if (low >= 8 && low <= 15)
        return 2;
    if (filter >= 16 && filter <= 31)
        return 4;
    return 0;
}

// The record size a feedback wValue takes (0: any is wrong; -1: no such block).
int FeedbackSize(uint16_t wValue, size_t size, bool fixedAdapter)
{
    switch (wValue) {
    case 0x000: return 5;
    case 0x002: return 6;
    // Two lengths are valid here. Any length but 8 is answered with 4, so a 6-byte record fails
    // the caller's comparison.
    case 0x200: return size == 8 ? 8 : 4;
    case 0x300: case 0x400: case 0x410: case 0x500: case 0x600: return 2;
    case 0x301: return fixedAdapter ? 16 : 20;
    case 0x401: return 6;
    case 0x411: return 18;
    case 0x501: return 18;
    case 0x601: return 10;
    case 0x700: case 0x701: case 0x702: return 8;
    case 0x800: return 4;
    default: return -1;
    }
}

}  // namespace

bool MeaAmplifierFunctions::IsFixedAdapterProduct(uint16_t productId)
{
    return (productId >= 0xC504 && productId <= 0xC508) || productId == 0xC540;
}

void MeaAmplifierFunctions::Install(const std::shared_ptr<MeaAmplifierFunctions>& self, Firmware& firmware)
{
    // The firmware keeps the handler, so it holds the object weakly; after the last owner lets go,
    // the requests stall.
    std::weak_ptr<MeaAmplifierFunctions> weak = self;
    const Firmware::Handler handler = [weak](const SetupPacket& s, std::span<const uint8_t> data) {
        auto functions = weak.lock();
        return functions ? functions->Serve(s, data) : Refused();
    };
    auto both = [&](uint8_t request, std::optional<uint16_t> value) {
        firmware.On(RequestKey::In(request, value), handler);
        firmware.On(RequestKey::Out(request, value), handler);
    };
    // Registered without a wValue, so any value arrives at Serve, which checks it there.
    for (uint32_t i = 0; i < kTransformers; ++i)
        both(static_cast<uint8_t>(kTransformerFirst + i), std::nullopt);
    // Only the IN direction is registered, which is why Serve answers this request without looking
    // at the direction.
    firmware.On(RequestKey::In(kQuery, kAudioCount), handler);
    both(kProperty, kDigitalData);
    for (uint16_t p : kPulseProperties)
        both(kProperty, p);
    for (uint16_t p : kBoardProperties)
        both(kProperty, p);
    both(kKestan, kLayout);
    for (uint16_t v : kDacValues)
        both(kDac, v);
    both(kUsbConfig, 160);
    both(kUsbConfig, 161);
    both(kInstrument, 0xF001);
    both(kInstrument, 0xF002);
    both(kFeedback, std::nullopt);
}

ControlReply MeaAmplifierFunctions::Serve(const SetupPacket& s, std::span<const uint8_t> data)
{
    // Held for the whole request, so a record of several fields is stored or read as one and
    // accessors never see half of it.
    std::lock_guard lock(m_mutex);
    const bool out = s.Dir() == Direction::Out;
    if (s.request >= kTransformerFirst && s.request < kTransformerFirst + kTransformers) {
        // The command has no data stage: wIndex itself carries the new state, 1 for on and 0 for
        // off. Request 0x5B with wIndex 1 switches transformer 2 on.
        if (!out || s.value != 48 || s.index > 1 || !data.empty())
            return Refused();
        m_transformers[s.request - kTransformerFirst] = s.index == 1;
        return ControlReply::Ack();
    }
    switch (s.request) {
    case kQuery:
        return ControlReply::Value(m_audioCount);
    case kProperty:
        return Property(s, data);
    case kKestan:
        if (out) {
            if (data.size() != 4)
                return Refused();
            m_layout = Get32(data);
            return ControlReply::Ack();
        }
        return ControlReply::Value(m_layout);
    case kDac:
        return Dac(s, data);
    case kUsbConfig:
        if (!out)
            return Refused();
        if (s.value == 160) {
            if (data.size() != 2)
                return Refused();
            // The low byte comes first: 04 C5 is stored as 0xC504. This only records the id;
            // m_fixedAdapter is not touched.
            m_productId = static_cast<uint16_t>(data[0] | (data[1] << 8));
        } else {
            // The remaining registered value, 161. The bytes are kept as they came, with no
            // terminator expected and no length limit, and an empty transfer stores an empty name.
            m_name = std::string(data.begin(), data.end());
        }
        return ControlReply::Ack();
    case kInstrument:
        if (out)
            return Refused();
        // The temperature is signed and travels as its two's complement word: -5000 is sent as
        // 0xFFFFEC78.
        return s.value == 0xF001 ? ControlReply::Value(static_cast<uint32_t>(m_temperature))
                                 : ControlReply::Value(m_humidity);
    case kFeedback:
        return Feedback(s, data);
    default:
        return Refused();
    }
}

// Serves the 0x2E properties in three groups: the digital word, the pulse generators and the
// single-word board values. Sizes are checked before anything is stored, so a refused OUT leaves
// the old values.
ControlReply MeaAmplifierFunctions::Property(const SetupPacket& s, std::span<const uint8_t> data)
{
    const bool out = s.Dir() == Direction::Out;
    if (s.value == kDigitalData) {
        if (!out)
            return ControlReply::Ack(Le32({m_digitalWord, 0}));
        if (data.size() != 8)
            return Refused();
        const uint32_t value = Get32(data), mask = Get32(data, 4);
        // Only the bits set in the mask change. With the word 0xF0, value 0x0F and mask 0x3C, 0xC0
        // is kept and 0x0C comes in, giving 0xCC.
        m_digitalWord = (m_digitalWord & ~mask) | (value & mask);
        return ControlReply::Ack();
    }
    if (s.value >= 112 && s.value <= 114) {
        // wIndex selects the generator, and the first request for one creates it with default
        // values, even a read. Pulse returns the same defaults for a missing generator, so the two
        // cases look alike from outside.
        PulseGenerator& g = m_pulse[s.index];
        const size_t size = s.value == 114 ? 8 : 4;
        if (!out) {
            if (s.value == 114)
                return ControlReply::Ack(Le32({g.mode, g.channel}));
            return ControlReply::Value(s.value == 112 ? g.period : g.length);
        }
        if (data.size() != size)
            return Refused();
        if (s.value == 112)
            g.period = Get32(data);
        else if (s.value == 113)
            g.length = Get32(data);
        else {
            g.mode = Get32(data);
            g.channel = Get32(data, 4);
        }
        return ControlReply::Ack();
    }
    // Binds to the member that the property names, so the read and the write below share one path.
    // The last choice is 224, and wIndex plays no part.
    uint32_t& v = s.value == 208 ? m_boardDacqRate : s.value == 209 ? m_boardPvgRate : m_ioVoltage;
    if (!out)
        return ControlReply::Value(v);
    if (data.size() != 4)
        return Refused();
    v = Get32(data);
    return ControlReply::Ack();
}

// Covers the DAC offsets per channel (16, 17) and the voltammetry sequence (32-41). Apart from 16
// and 41 these are OUT only, which the sized check enforces together with the exact length.
ControlReply MeaAmplifierFunctions::Dac(const SetupPacket& s, std::span<const uint8_t> data)
{
    const bool out = s.Dir() == Direction::Out;
    // Sizes of the OUT records; the IN requests are 16 and 41.
    auto sized = [&](size_t n) { return out && data.size() == n; };
    switch (s.value) {
    case 16:
        // Reading a channel that was never set creates it with offset 0, which is also what
        // DacOffset reports for a missing one.
        if (!out)
            return ControlReply::Value(static_cast<uint32_t>(m_dacOffsets[s.index]));
        if (!sized(4))
            return Refused();
        m_dacOffsets[s.index] = static_cast<int32_t>(Get32(data));
        return ControlReply::Ack();
    case 17:
        if (!sized(0))
            return Refused();
        // Takes a copy of the channel's present offset, or 0 if none was set. Later writes of
        // value 16 leave this copy alone until the next burn.
        m_burned[s.index] = m_dacOffsets[s.index];
        return ControlReply::Ack();
    case 41:
        return out ? Refused() : ControlReply::Value(static_cast<uint32_t>(m_cv.state));
    case 32: case 35:
        if (!sized(4))
            return Refused();
        if (s.value == 32)
            m_cv.potential = static_cast<int32_t>(Get32(data));
        else
            m_cv.cycles = Get32(data);
        return ControlReply::Ack();
    case 34: case 36: case 37: {
        if (!sized(8))
            return Refused();
        // The first word is signed and the second unsigned, in this order for all three kinds of
        // ramp.
        const Ramp r{static_cast<int32_t>(Get32(data)), Get32(data, 4)};
        // Value 34 appends, so ramps pile up in the order sent until 33 clears them; 36 and 37
        // each replace their single ramp.
        if (s.value == 34)
            m_cv.ramps.push_back(r);
        else
            (s.value == 36 ? m_cv.pre : m_cv.post) = r;
        return ControlReply::Ack();
    }
    default:  // 33, 38, 39, 40: signals without data
        if (!sized(0))
            return Refused();
        // Clearing drops only the list built by 34; the pre and post ramps, the potential, the
        // cycles and the state stay.
        if (s.value == 33)
            m_cv.ramps.clear();
        else
            m_cv.state = s.value == 38 ? 1 : s.value == 39 ? 2 : 0;
        return ControlReply::Ack();
    }
}

// Stores OUT records whole under their wValue once the length fits, and answers two IN blocks.
// wIndex has to be 0 in both directions.
ControlReply MeaAmplifierFunctions::Feedback(const SetupPacket& s, std::span<const uint8_t> data)
{
    if (s.index != 0)
        return Refused();
    if (s.Dir() == Direction::In) {
        if (s.value == 0x001) {
            std::vector<uint8_t> answer = Le32({m_timerCurrent, m_timerLast});
            // The flag byte is padded with three zeros, so the answer is three 32-bit words, 12
            // bytes.
            answer.insert(answer.end(), {m_timerOn, 0, 0, 0});
            return ControlReply::Ack(std::move(answer));
        }
        if (s.value == 0x880) {
            // Reads back the record written under 0x800. Before any write the lookup adds an empty
            // record, and the resize turns its copy into four zero bytes.
            std::vector<uint8_t> factors = m_feedback[0x800];
            factors.resize(4, 0);
            return ControlReply::Ack(std::move(factors));
        }
        return Refused();
    }
    if (s.value >= 0x100 && s.value <= 0x1FF) {
        // The low byte of wValue is the filter number: 0x118 is filter 24, whose words are 4
        // bytes.
        const size_t word = WordSize(static_cast<uint8_t>(s.value - 0x100));
        // Any whole number of words is accepted, including none; how many a filter needs is not
        // checked here.
        if (word == 0 || data.size() % word != 0)
            return Refused();
    } else {
        const int size = FeedbackSize(s.value, data.size(), m_fixedAdapter);
        if (size < 0 || data.size() != size_t(size))
            return Refused();
    }
    // A new record replaces the previous one for the same wValue, whatever its length was.
    m_feedback[s.value] = std::vector<uint8_t>(data.begin(), data.end());
    return ControlReply::Ack();
}

// Turns stored fixed-point words into coefficients, scaled by the filter's format. A single word
// with stray low bits, or a number without a format, makes the whole result nullopt. An empty list
// gives an empty result for any filter.
std::optional<std::vector<double>> MeaAmplifierFunctions::Decode(uint8_t filter, const std::vector<int32_t>& words)
{
    const uint8_t low = filter & 0x7F;
    std::vector<double> out;
    const auto n = static_cast<int32_t>(words.size());
    for (int32_t i = 0; i < n; ++i) {
        const int32_t w = words[size_t(i)];
        if (low >= 8 && low <= 15) {
            // 15 fraction bits: 0x4000 is 16384 and gives 0.5.
            out.push_back(w / 32768.0);
        } else if (filter >= 16 && filter <= 23) {
            // 31 fraction bits, so the values lie from -1 up to just below 1.
            out.push_back(w / 2147483648.0);
        } else if (filter >= 24 && filter <= 31) {
            // Bits below the coefficient's own: 14 (16 fraction bits), 15 (the
            // second of six, 15 bits), none (the second half, 30 bits).
            const int unused = i >= n / 2 ? 0 : (n == 6 && i == 1) ? 15 : 14;
            if ((static_cast<uint32_t>(w) & ((1u << unused) - 1)) != 0)
                return std::nullopt;
            // 30 fraction bits, which leaves room for coefficients from -2 up to just below 2.
            out.push_back(w / 1073741824.0);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::vector<double>> MeaAmplifierFunctions::Coefficients(uint8_t filter) const
{
    std::vector<uint8_t> bytes;
    {
        // The lock covers only the copy of the bytes; the decoding below works on that copy.
        std::lock_guard lock(m_mutex);
        auto it = m_feedback.find(static_cast<uint16_t>(0x100 + filter));
        // No record written is nullopt, while an empty record decodes to an empty list.
        if (it == m_feedback.end())
            return std::nullopt;
        bytes = it->second;
    }
    const size_t word = WordSize(filter);
    std::vector<int32_t> words;
    // The test of word also ends the loop for a filter without a format, where a step of 0 would
    // never advance.
    for (size_t at = 0; word && at + word <= bytes.size(); at += word) {
        if (word == 2) {
            int16_t w = 0;
            std::memcpy(&w, bytes.data() + at, 2);
            // Going through int16_t keeps the sign when the word is widened: 0xFFFF becomes -1,
            // not 65535.
            words.push_back(w);
        } else {
            int32_t w = 0;
            std::memcpy(&w, bytes.data() + at, 4);
            words.push_back(w);
        }
    }
    return Decode(filter, words);
}

// ---- accessors ----

std::optional<bool> MeaAmplifierFunctions::Transformer(uint32_t index) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_transformers.find(index);
    // nullopt means the host never switched this transformer, which is different from switched
    // off.
    return it == m_transformers.end() ? std::nullopt : std::optional<bool>(it->second);
}
void MeaAmplifierFunctions::SetAudioChannelCount(uint32_t count)
{
    std::lock_guard lock(m_mutex);
    m_audioCount = count;
}
uint32_t MeaAmplifierFunctions::DigitalWord() const
{
    std::lock_guard lock(m_mutex);
    return m_digitalWord;
}
// Replaces the whole word with no mask, unlike the host's write of property 59.
void MeaAmplifierFunctions::SetDigitalWord(uint32_t word)
{
    std::lock_guard lock(m_mutex);
    m_digitalWord = word;
}
MeaAmplifierFunctions::PulseGenerator MeaAmplifierFunctions::Pulse(uint16_t generator) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_pulse.find(generator);
    return it == m_pulse.end() ? PulseGenerator{} : it->second;
}
uint32_t MeaAmplifierFunctions::BoardDacqRate() const
{
    std::lock_guard lock(m_mutex);
    return m_boardDacqRate;
}
uint32_t MeaAmplifierFunctions::BoardPvgRate() const
{
    std::lock_guard lock(m_mutex);
    return m_boardPvgRate;
}
uint32_t MeaAmplifierFunctions::IoVoltage() const
{
    std::lock_guard lock(m_mutex);
    return m_ioVoltage;
}
uint32_t MeaAmplifierFunctions::Layout() const
{
    std::lock_guard lock(m_mutex);
    return m_layout;
}
int32_t MeaAmplifierFunctions::DacOffset(uint16_t channel) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_dacOffsets.find(channel);
    return it == m_dacOffsets.end() ? 0 : it->second;
}
// The offset last burned by value 17, which can differ from DacOffset; nullopt if the channel was
// never burned.
std::optional<int32_t> MeaAmplifierFunctions::BurnedOffset(uint16_t channel) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_burned.find(channel);
    return it == m_burned.end() ? std::nullopt : std::optional<int32_t>(it->second);
}
MeaAmplifierFunctions::Voltammetry MeaAmplifierFunctions::CyclicVoltammetry() const
{
    std::lock_guard lock(m_mutex);
    // Returned as a copy, so the ramps, cycles and state belong to the same moment.
    return m_cv;
}
std::optional<uint16_t> MeaAmplifierFunctions::ConfiguredProductId() const
{
    std::lock_guard lock(m_mutex);
    return m_productId;
}
std::optional<std::string> MeaAmplifierFunctions::ConfiguredName() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}
void MeaAmplifierFunctions::SetClimate(int32_t milliDegreeCelsius, uint32_t humidity)
{
    std::lock_guard lock(m_mutex);
    m_temperature = milliDegreeCelsius;
    m_humidity = humidity;
}
// The bytes as the host sent them. An empty result can mean no record or a record without data.
std::vector<uint8_t> MeaAmplifierFunctions::FeedbackRecord(uint16_t wValue) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_feedback.find(wValue);
    return it == m_feedback.end() ? std::vector<uint8_t>{} : it->second;
}
// The three values change under one lock, so an answer to feedback block 0x001 never mixes old and
// new ones.
void MeaAmplifierFunctions::SetSampleTimer(uint32_t current, uint32_t lastKnown, uint8_t on)
{
    std::lock_guard lock(m_mutex);
    m_timerCurrent = current;
    m_timerLast = lastKnown;
    m_timerOn = on;
}

}  // namespace vek::emulator::mea
