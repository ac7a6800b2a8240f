/*
 * Answers stimulus commands from two maps, one of single words and one of byte records, and builds
 * the emulated generator that carries them. An OUT request writes a map or is just acknowledged;
 * an IN request looks for a record, then a built-in default, then a stored word, and stalls when
 * none applies. The model's constructor creates the device, installs the store's handlers and then
 * lays download and streaming mode over them. Handlers hold their state through a shared_ptr, and
 * the mutex inside it guards against threads that set values while requests run.
 */
#include "emulator/stimgen/StimGenModel.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "emulator/Descriptors.h"
#include "emulator/Scenario.h"
#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::stimgen {

using namespace vek::emulator::le;
using Data = std::span<const uint8_t>;

namespace {

constexpr uint16_t kProgramInfoGet = 65, kProgramInfoSet = 66, kProgramInfoSize = 512;
constexpr uint16_t kSetCapacity = 22, kCapacity = 71;
constexpr uint16_t kRateSet = 35, kRateGet = 70;
constexpr uint16_t kSweepCount = 68;
constexpr uint16_t kIndexRange = 224;
constexpr uint16_t kColorText = 247;
constexpr uint32_t kColorTextSize = 21;

// Commands served from the store both ways (u32 values).
bool IsValueCommand(uint16_t c)
{
    static const uint16_t values[] = {23,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  70,  72,  73,  74,
                                      79,  80,  81,  132, 133, 135, 136, 137, 138, 139, 140, 162, 163, 164, 165,
                                      166, 167, 168, 169, 170, 171, 192, 193, 194, 208, 225, 226, 227, 240, 241,
                                      242, 243, 244, 245, 246, 272, 273, 288, 289, 291, 304, 306, 161};
    if (std::find(std::begin(values), std::end(values), c) != std::end(values))
        return true;
    // Whole blocks of 256 commands count as values: 0x0312 masks to 0x0300 and is accepted, 0x0412
    // masks to 0x0400 and is not.
    const uint16_t block = c & 0xFF00;
    return block == 0x200 || block == 0x300 || block == 0x700 || block == 0xA00 || block == 0xE00;
}

// Commands of 8-byte answers {value, 0}.
bool IsPairAnswer(uint16_t c) { return c == 76 || c == 77 || c == 176 || c == 177; }

// Commands without data or with a payload the store only records.
bool IsPlainOut(uint16_t c)
{
    // Out acknowledges these whatever the payload and keeps nothing, so an IN of the same number
    // stalls unless a record was set for it.
    static const uint16_t plain[] = {18, 20, 32, 33, 37, 38, 39, 40, 60, 97, 98, 99, 100, 101, 102, 103, 104, 105, 305};
    return std::find(std::begin(plain), std::end(plain), c) != std::end(plain);
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words)
        Put32(out.data() + 4 * i++, w);
    return out;
}

}  // namespace

// In, Out and Value take no lock themselves. The caller must hold the mutex; it is not recursive,
// so locking again inside them would hang the handler.
struct StimulusStore::State {
    mutable std::mutex mutex;
    // Keyed by (command, wIndex). A missing entry differs from a stored 0: IN answers 0 for both,
    // but StimulusStore::Value returns nullopt and Layout uses its defaults for the missing one.
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> values;
    // In looks here before anything else, so a record set for a value command hides the word
    // stored under the same key, and one set for an unknown command turns its stall into an
    // answer.
    std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> records;  // IN answers
    uint32_t refusalError = kRefusalError;

    ControlReply In(const SetupPacket& p)
    {
        const auto key = std::make_pair(p.value, p.index);
        if (auto it = records.find(key); it != records.end())
            return ControlReply::Ack(it->second);
        switch (p.value) {
        case 48:
        case 49:
            return ControlReply::Ack(std::vector<uint8_t>(8, 0));
        case kProgramInfoGet:
            return ControlReply::Ack(std::vector<uint8_t>(kProgramInfoSize, 0));
        case kSweepCount:
            return ControlReply::Ack({});
        case kCapacity:
            return ControlReply::Ack(Words({0}));
        case kIndexRange:
            return ControlReply::Ack(std::vector<uint8_t>(12, 0));
        case kColorText:
            return ControlReply::Ack(std::vector<uint8_t>(kColorTextSize, 0));
        default:
            break;
        }
        if (IsPairAnswer(p.value))
            return ControlReply::Ack(Words({Value(p.value, p.index), 0}));
        if (IsValueCommand(p.value))
            return ControlReply::Value(Value(p.value, p.index));
        return ControlReply::Stall(refusalError);
    }

    ControlReply Out(const SetupPacket& p, Data data)
    {
        switch (p.value) {
        case kProgramInfoSet:
            if (data.size() != kProgramInfoSize)
                return ControlReply::Stall(refusalError);
            // Filed under index 0 whatever wIndex the OUT carried; an IN of 65 at another index
            // does not see it.
            records[{kProgramInfoGet, 0}].assign(data.begin(), data.end());
            return ControlReply::Ack();
        case kSetCapacity:
            records[{kCapacity, 0}].assign(data.begin(), data.end());
            return ControlReply::Ack();
        case kIndexRange:
            if (data.size() != 12)
                return ControlReply::Stall(refusalError);
            records[{kIndexRange, p.index}].assign(data.begin(), data.end());
            return ControlReply::Ack();
        case kColorText: {
            std::vector<uint8_t> text(data.begin(), data.end());
            // Padding comes first, cutting second: a 5-byte text gets 16 zeros, a 30-byte one
            // loses its last 9 bytes. A text of 21 bytes or more may end without a zero, which
            // ColorText allows for.
            text.resize(std::max<size_t>(text.size(), kColorTextSize), 0);
            text.resize(kColorTextSize);
            records[{kColorText, p.index}] = text;
            return ControlReply::Ack();
        }
        case kRateSet:
            if (data.size() != 4)
                return ControlReply::Stall(refusalError);
            // Stored at index 0 whatever wIndex the request had, because Layout reads the rate for
            // the tick length there.
            values[{kRateGet, 0}] = Get32(data.data());
            return ControlReply::Ack();
        default:
            break;
        }
        if (IsPlainOut(p.value))
            return ControlReply::Ack();
        if (IsValueCommand(p.value) || IsPairAnswer(p.value)) {
            // Checked before the loop writes anything, so a bad length leaves the store as it was.
            if (data.empty() || data.size() % 4 != 0)
                return ControlReply::Stall(refusalError);
            // The index is cut to 16 bits: 12 bytes sent at wIndex 0xFFFE fill 0xFFFE, 0xFFFF and
            // 0.
            for (size_t k = 0; k < data.size() / 4; ++k)
                values[{p.value, uint16_t(p.index + k)}] = Get32(data.data() + 4 * k);
            return ControlReply::Ack();
        }
        return ControlReply::Stall(refusalError);
    }

    uint32_t Value(uint16_t command, uint16_t wIndex) const
    {
        auto it = values.find({command, wIndex});
        return it == values.end() ? 0 : it->second;
    }
};

struct StimGenModel::State {
    mutable std::mutex mutex;
    StallMode mode = StallMode::Modern;
};

StimulusStore::StimulusStore() : m_state(std::make_shared<State>()) {}

void StimulusStore::Install(Firmware& fw, std::vector<uint16_t> handedOn)
{
    // The handlers copy this pointer, so the store's contents live on after the StimulusStore
    // object is gone.
    auto s = m_state;
    // Fetched before the On calls below, so these are the handlers that served the request until
    // now; fetched later, a handed-on command could come back to the new handler itself.
    const Firmware::Handler previousIn = fw.HandlerOf(RequestKey::In(kStimRequest));
    const Firmware::Handler previousOut = fw.HandlerOf(RequestKey::Out(kStimRequest));
    const auto passes = [handedOn](uint16_t command) {
        return std::find(handedOn.begin(), handedOn.end(), command) != handedOn.end();
    };
    fw.On(RequestKey::In(kStimRequest), [s, passes, previousIn](const SetupPacket& p, Data data) {
        // Decided before the lock is taken: the previous handler may belong to the same store,
        // installed earlier, and would then lock the same mutex a second time.
        if (passes(p.value))
            return previousIn ? previousIn(p, data) : ControlReply::Stall();
        std::lock_guard lock(s->mutex);
        return s->In(p);
    });
    fw.On(RequestKey::Out(kStimRequest), [s, passes, previousOut](const SetupPacket& p, Data data) {
        if (passes(p.value))
            return previousOut ? previousOut(p, data) : ControlReply::Stall();
        std::lock_guard lock(s->mutex);
        return s->Out(p, data);
    });
}

void StimulusStore::SetRefusalError(uint32_t error)
{
    std::lock_guard lock(m_state->mutex);
    m_state->refusalError = error;
}

void StimulusStore::SetValue(uint16_t command, uint16_t wIndex, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    m_state->values[{command, wIndex}] = value;
}

std::optional<uint32_t> StimulusStore::Value(uint16_t command, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->values.find({command, wIndex});
    if (it == m_state->values.end())
        return std::nullopt;
    return it->second;
}

void StimulusStore::SetRecord(uint16_t command, uint16_t wIndex, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->records[{command, wIndex}] = std::move(bytes);
}

// Returns what was stored, not what the device would answer: before any write, record 65 is empty
// here while an IN request gets 512 zeros.
std::vector<uint8_t> StimulusStore::Record(uint16_t command, uint16_t wIndex) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->records.find({command, wIndex});
    return it == m_state->records.end() ? std::vector<uint8_t>{} : it->second;
}

DownloadLayout StimulusStore::Layout(uint16_t vendorId, uint16_t productId, uint16_t bcdDevice) const
{
    DownloadLayout layout = LayoutOf(vendorId, productId, bcdDevice);
    // Weak, so the layout's callbacks do not keep the store alive; once it is gone they fall back
    // to the defaults below.
    std::weak_ptr<State> weak = m_state;
    // Takes the store's mutex and reads index 0, so the callbacks must not be called by code that
    // already holds that mutex.
    const auto value = [weak](uint16_t command) -> std::optional<uint32_t> {
        auto s = weak.lock();
        if (!s)
            return std::nullopt;
        std::lock_guard lock(s->mutex);
        auto it = s->values.find({command, 0});
        return it == s->values.end() ? std::nullopt : std::optional<uint32_t>(it->second);
    };
    const PlayerKind player = layout.player;
    // Evaluated at each call, so a rate or tick written later takes effect without a new layout.
    // The player is copied, since a reference to the local layout could dangle after the return.
    layout.tickNs = [value, player]() -> uint64_t {
        switch (player) {
        case PlayerKind::ListWords:
            return 10000;
        case PlayerKind::SegmentRecords:
            return value(51).value_or(1000);
        case PlayerKind::BlockWords: {
            const uint32_t rate = value(70).value_or(0);
            // A rate of 50000 gives 20000 ns and 30000 gives 33333, rounded down. A rate of 0,
            // stored or missing, takes the 20000 default, which also avoids a division by zero.
            return rate ? 1000000000ull / rate : 20000;
        }
        case PlayerKind::ClassicWords:
            break;
        }
        return 1000;
    };
    layout.dacBits = [value] { return value(50).value_or(15); };
    layout.timeSlot = [value] { return value(208).value_or(0); };
    return layout;
}

StimGenModel::StimGenModel(StimGenParams params) : m_params(std::move(params)), m_state(std::make_shared<State>())
{
    DescriptorBuilder b(m_params.vendorId, m_params.productId, m_params.bcdDevice);
    b.Usb(m_params.bcdUsb).Strings("Vek", m_params.product, m_params.serialNumber);
    b.Configuration(1)
        .Interface(0)
        .Alternate(0)
        .Endpoint(kStatusEndpoint, TransferType::Interrupt, 64, 1)
        .Endpoint(kBulkOutEndpoint, TransferType::Bulk, 512);
    auto& streaming = b.Configuration(2).Interface(0).Alternate(0).Endpoint(kStatusEndpoint, TransferType::Interrupt,
                                                                              64, 1);
    if (m_params.hasIsochOut)
        streaming.Endpoint(kIsochOutEndpoint, TransferType::Isochronous, m_params.isochOutPacket,
                           m_params.isochOutInterval);
    if (m_params.hasIsochIn)
        streaming.Endpoint(kIsochInEndpoint, TransferType::Isochronous, m_params.isochInPacket, m_params.isochInInterval);
    m_generic = std::make_unique<generic::GenericDevice>(std::make_shared<EmulatedDevice>(b.Build()));
    if (m_params.analogChannels)
        m_store.SetValue(72, 0, *m_params.analogChannels);
    Install();
    // Built after Install, because the store was installed with no handed-on list and answers
    // request 0x29 entirely by itself; installed last, it would shut download mode out.
    m_download = std::make_unique<DownloadModel>(m_generic->DevicePtr(),
                                                 m_store.Layout(m_params.vendorId, m_params.productId, m_params.bcdDevice));
    // After download mode: it takes over the start, the stop and the trigger
    // records and hands them on.
    StreamingPipes pipes;
    pipes.outAddress = kIsochOutEndpoint;
    pipes.inAddress = kIsochInEndpoint;
    pipes.outPacket = m_params.isochOutPacket;
    pipes.outInterval = m_params.isochOutInterval;
    pipes.inPacket = m_params.isochInPacket;
    pipes.inInterval = m_params.isochInInterval;
    pipes.hasOut = m_params.hasIsochOut;
    pipes.hasIn = m_params.hasIsochIn;
    m_streaming = std::make_unique<StreamingModel>(m_generic->DevicePtr(), pipes);
}

void StimGenModel::Install()
{
    Firmware& fw = Fw();
    m_store.Install(fw);
    auto s = m_state;
    Firmware* firmware = &fw;
    fw.On(RequestKey::In(0x4E, 0x301), [s, firmware](const SetupPacket&, Data) {
        std::lock_guard lock(s->mutex);
        // The mode is read at each request, so SetStallMode takes effect without installing the
        // handler again.
        if (s->mode == StallMode::Legacy)
            return ControlReply::Stall();
        return ControlReply::Value(firmware->LastUsbError());
    });
}

void StimGenModel::SetStallMode(StallMode mode)
{
    std::lock_guard lock(m_state->mutex);
    m_state->mode = mode;
}

void StimGenModel::SetRefusalError(uint32_t error) { m_store.SetRefusalError(error); }

void StimGenModel::SetValue(uint16_t command, uint16_t wIndex, uint32_t value)
{
    m_store.SetValue(command, wIndex, value);
}

std::optional<uint32_t> StimGenModel::Value(uint16_t command, uint16_t wIndex) const
{
    return m_store.Value(command, wIndex);
}

void StimGenModel::SetVoltageRange(uint16_t channel, uint32_t rangeMilliVolt, uint32_t resolutionWord,
                                   std::optional<uint32_t> steps)
{
    // Presence decides the length, not the value: steps of 0 still makes a 12-byte record.
    SetRecord(48, channel,
              steps ? Words({rangeMilliVolt, resolutionWord, *steps}) : Words({rangeMilliVolt, resolutionWord}));
}

void StimGenModel::SetCurrentRange(uint16_t channel, uint32_t rangeMicroAmp, uint32_t resolutionNanoAmp,
                                   std::optional<uint32_t> steps)
{
    SetRecord(49, channel,
              steps ? Words({rangeMicroAmp, resolutionNanoAmp, *steps}) : Words({rangeMicroAmp, resolutionNanoAmp}));
}

void StimGenModel::SetRecord(uint16_t command, uint16_t wIndex, std::vector<uint8_t> bytes)
{
    m_store.SetRecord(command, wIndex, std::move(bytes));
}

std::vector<uint8_t> StimGenModel::Record(uint16_t command, uint16_t wIndex) const
{
    return m_store.Record(command, wIndex);
}

// Each pair becomes two little-endian words, so two pairs make 16 bytes and an empty list makes an
// empty record.
void StimGenModel::SetSweepCounts(const std::vector<std::pair<uint32_t, uint32_t>>& records)
{
    std::vector<uint8_t> bytes(records.size() * 8);
    for (size_t k = 0; k < records.size(); ++k) {
        Put32(bytes.data() + 8 * k, records[k].first);
        Put32(bytes.data() + 8 * k + 4, records[k].second);
    }
    // The store gets its copy before the bytes are moved on to download mode, which is the one
    // that serves command 68; in the other order the record would be built from a moved-from
    // vector.
    SetRecord(kSweepCount, 0, bytes);
    m_download->SetSweepAnswer(std::move(bytes));
}

std::string StimGenModel::ColorText(uint16_t channel) const
{
    const std::vector<uint8_t> text = Record(kColorText, channel);
    // Stops at the first zero of the padding; a text that fills all 21 bytes has none and is
    // returned whole. Without a record the result is empty.
    return std::string(text.begin(), std::find(text.begin(), text.end(), uint8_t(0)));
}

std::vector<StimGenParams> IdentityRowParams()
{
    const auto params = [](uint16_t product, uint16_t bcd = 0x0100, uint16_t vendor = kEmulatedMakerVendorId) {
        StimGenParams s;
        s.vendorId = vendor;
        s.productId = product;
        s.bcdDevice = bcd;
        char serial[16];
        // The "F" keeps serials apart where one product id occurs under two vendors: 0xC5A0 gives
        // STGC5A0 and STGC5A0F.
        std::snprintf(serial, sizeof serial, "STG%04X%s", product, vendor == kEmulatedMakerVendorId ? "" : "F");
        s.serialNumber = serial;
        return s;
    };
    constexpr uint16_t kForeign = 0x0BDA;
    StimGenParams digitalPort = params(0xC243);
    digitalPort.analogChannels = 8;
    return {params(0xC5A0), params(0xC588), params(0xC541), params(0xC544),         params(0xC54F),
            params(0xB123), params(0xC260), params(0xC261), params(0xC248, 0x8001),       params(0xC240),
            digitalPort,  params(0xC24B), params(0xC204, 0x0800), params(0xC502), params(0xC300),
            params(0xC5A0, 0x0100, kForeign), params(0xC262, 0x0100, kForeign)};
}

}  // namespace vek::emulator::stimgen
