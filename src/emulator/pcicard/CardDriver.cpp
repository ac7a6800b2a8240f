/*
 * Serves opens and I/O controls for emulated acquisition cards held in numbered slots. An open
 * turns a path into a slot number and returns a file that shares ownership of the card; a control
 * on that file runs through Control under the card's mutex and is completed after the lock is
 * released. Samples do not travel through controls: the client takes segment addresses from the
 * memory description, registers an event and starts sampling, after which Step fills the segments
 * in ring order and sets the event. Step is called directly or by the pacing thread, and writes
 * nothing unless sampling has been started.
 */
#include "emulator/pcicard/CardDriver.h"

#include <algorithm>
#include <charconv>

#include "emulator/kdriver/LittleEndian.h"
#include "platform/DebugOutput.h"
#include "platform/EventHandles.h"
#include "platform/SystemErrorText.h"

namespace vek::emulator::pcicard {

using platform::IoRequest;

namespace {

// Both the stream time that fills one segment and the wait between two steps of the pacer, so
// paced sampling writes one segment per wait.
constexpr platform::Millis kSegmentTimeMs = 100;
// One byte for each value of a 16-bit address, so indexing with a uint16_t cannot run past the
// end.
constexpr uint32_t kUserMemoryBytes = 0x10000;

// Reads low byte first and has no length to check against; callers test the input size beforehand.
uint16_t Get16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

void Put64(uint8_t* p, uint64_t v)
{
    le::Put32(p, uint32_t(v));
    le::Put32(p + 4, uint32_t(v >> 32));
}

uint64_t Get64(const uint8_t* p)
{
    return uint64_t(le::Get32(p)) | (uint64_t(le::Get32(p + 4)) << 32);
}

}  // namespace

// Segments get their full size here and are not resized afterwards. Clients hold the raw addresses
// from the memory description, so a later reallocation would leave them pointing at freed memory.
EmulatedCard::EmulatedCard(const CardConfig& config)
    : m_config(config), m_userMemory(kUserMemoryBytes, 0xFF), m_pacerStop(std::make_shared<platform::Event>(true, false))
{
    // The description block has room for kMaxSegments addresses; a larger configured count would
    // write past it.
    const uint32_t count = std::min(config.segmentCount, kMaxSegments);
    m_segments.assign(count, std::vector<uint16_t>(config.segmentDepth, 0));
}

EmulatedCard::~EmulatedCard()
{
    // The pacer's body captures this, so it must have ended before the members are destroyed.
    StopPacing();
}

// The value wraps at 16 bits, e.g. frame 2, word 3 gives 262 + 6 = 268. In the last word of a
// frame bit 0 carries the trigger instead: frame 1, word 7 of 8 gives 145, sent as 144 without a
// trigger and 145 with one.
uint16_t EmulatedCard::PatternWord(const CardConfig& config, uint64_t frame, uint32_t word, uint32_t channels)
{
    const auto value = uint16_t(frame * 131 + word * 2);
    if (word + 1 != channels) {
        return value;
    }
    // The zero test comes first because it guards the modulo against division by zero. A phase not
    // below triggerEvery yields no trigger frames.
    const bool trigger = config.triggerEvery != 0 && frame % config.triggerEvery == config.triggerPhase;
    return uint16_t((value & ~1u) | (trigger ? 1u : 0u));
}

// The caller holds m_mutex. Returns the number of segments written, 0 or 1, which Step adds up to
// know how often to signal.
uint32_t EmulatedCard::WriteSegmentLocked()
{
    if (m_segments.empty() || m_settings.channelCode < 1 || m_settings.channelCode > 7) {
        return 0;
    }
    // The index is advanced after use and may equal the ring size here, so it wraps before the
    // next access.
    if (m_nextSegment >= m_segments.size()) {
        m_nextSegment = 0;
    }
    std::vector<uint16_t>& segment = m_segments[m_nextSegment++];
    const uint32_t channels = 1u << m_settings.channelCode;
    // With the defaults, 50000 / 10 = 5000 frames of 64 words fill half of a 640000-word segment;
    // the rest keeps its old content. At 128 channels the same 5000 frames fill it exactly.
    const uint32_t frames = std::min<uint32_t>(m_settings.sampleRate / 10, uint32_t(segment.size()) / channels);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t w = 0; w < channels; ++w) {
            segment[size_t(f) * channels + w] = PatternWord(m_config, m_frame + f, w, channels);
        }
    }
    // The frame number runs on across segments, so the pattern is continuous from one segment to
    // the next.
    m_frame += frames;
    ++m_segmentsWritten;
    return 1;
}

// Time that does not complete a segment is carried over: Step(250) writes two segments and keeps
// 50 ms, and a following Step(50) writes the third.
uint32_t EmulatedCard::Step(platform::Millis ms)
{
    uint32_t written = 0;
    std::shared_ptr<platform::Event> event;
    {
        std::lock_guard lock(m_mutex);
        // Time that passes while sampling is off is dropped, not saved up for the next start.
        if (!m_sampling || ms <= 0) {
            return 0;
        }
        m_streamTime += ms;
        while (m_streamTime >= kSegmentTimeMs) {
            m_streamTime -= kSegmentTimeMs;
            written += WriteSegmentLocked();
        }
        // The copy keeps the event alive once the lock is gone, even if a release control drops
        // the registration meanwhile.
        event = m_dataEvent;
    }
    // One signal per segment; the auto-reset event keeps no count, so a
    // reader that falls behind loses segments as it would on the card.
    for (uint32_t i = 0; event && i < written; ++i) {
        event->Set();
    }
    return written;
}

bool EmulatedCard::StartPacing()
{
    // StopPacing leaves this event set; without the reset a restarted pacer could leave its loop
    // at the first wait.
    m_pacerStop->Reset();
    return m_pacer.Start("QX_CardPacer", platform::kThreadPriorityNormal, [this](std::stop_token stop) {
        // The stop event ends the wait at once; a time-out is 100 ms of stream time.
        while (!stop.stop_requested() && m_pacerStop->Wait(kSegmentTimeMs) == platform::kWaitTimeout) {
            Step(kSegmentTimeMs);
        }
    });
}

void EmulatedCard::StopPacing()
{
    // The stop request is tested before each wait, while the event cuts short a wait already under
    // way.
    m_pacer.RequestStop();
    m_pacerStop->Set();
    // The body returns as soon as it sees the event; only a Step blocked on
    // the card's lock delays it. It uses the card to its last step: wait
    // until it has truly ended.
    for (int waits = 1; !m_pacer.Join(100); ++waits)
        if (waits % 50 == 0)
            platform::OutputDebugText("emulated card: pacer still running at its stop; waiting for it");
}

void EmulatedCard::RaiseHardwareError(uint32_t code)
{
    std::shared_ptr<platform::Event> event;
    {
        std::lock_guard lock(m_mutex);
        // The code is stored before the event is set, so a client woken by it reads the new code.
        // It is stored even when no event is registered.
        m_pendingError = code;
        event = m_errorEvent;
    }
    if (event) {
        event->Set();
    }
}

// Control looks here before doing any work, so an injected failure leaves the card's state alone
// apart from the log entry.
void EmulatedCard::FailIoControl(uint32_t code, uint32_t status)
{
    std::lock_guard lock(m_mutex);
    if (status == 0) {
        m_failures.erase(code);
    } else {
        m_failures[code] = status;
    }
}

// Changes only the three numbers reported. The real segments and their addresses stay as they are,
// so a count above the real one is followed by zero addresses.
void EmulatedCard::OverrideMemoryDescription(uint32_t segmentCount, uint32_t segmentDepth, uint32_t eventRate)
{
    std::lock_guard lock(m_mutex);
    m_overrideDescription = true;
    m_description = {segmentCount, segmentDepth, eventRate};
}

CardSettings EmulatedCard::Settings() const
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

bool EmulatedCard::Sampling() const
{
    std::lock_guard lock(m_mutex);
    return m_sampling;
}

uint64_t EmulatedCard::FramesWritten() const
{
    std::lock_guard lock(m_mutex);
    return m_frame;
}

uint32_t EmulatedCard::SegmentsWritten() const
{
    std::lock_guard lock(m_mutex);
    return m_segmentsWritten;
}

std::vector<uint32_t> EmulatedCard::IoControlLog() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

uint8_t EmulatedCard::UserMemory(uint16_t address) const
{
    std::lock_guard lock(m_mutex);
    return m_userMemory[address];
}

void EmulatedCard::SetUserMemory(uint16_t address, uint8_t value)
{
    std::lock_guard lock(m_mutex);
    m_userMemory[address] = value;
}

uint16_t EmulatedCard::DigitalOutValue() const
{
    std::lock_guard lock(m_mutex);
    return m_digitalOut;
}

uint32_t EmulatedCard::DigitalOutPulse() const
{
    std::lock_guard lock(m_mutex);
    return m_digitalPulse;
}

bool EmulatedCard::DataEventRegistered() const
{
    std::lock_guard lock(m_mutex);
    return m_dataEvent != nullptr;
}

// The caller holds m_mutex. Count is at byte 0, depth at 4, 64-bit addresses from 8 on, and the
// rate at 8 + 8 * 200 = 1608; unused address entries stay zero.
std::vector<uint8_t> EmulatedCard::MemoryDescription() const
{
    std::vector<uint8_t> out(kMemoryDescriptionBytes, 0);
    uint32_t count = uint32_t(m_segments.size());
    uint32_t depth = m_config.segmentDepth;
    uint32_t rate = m_config.eventRate;
    if (m_overrideDescription) {
        count = m_description[0];
        depth = m_description[1];
        rate = m_description[2];
    }
    le::Put32(out.data(), count);
    le::Put32(out.data() + 4, depth);
    for (size_t i = 0; i < m_segments.size(); ++i) {
        Put64(out.data() + 8 + 8 * i, reinterpret_cast<uintptr_t>(m_segments[i].data()));
    }
    le::Put32(out.data() + 8 + 8 * kMaxSegments, rate);
    return out;
}

std::vector<uint8_t> EmulatedCard::CardInfo() const
{
    std::vector<uint8_t> out(kCardInfoBytes, 0);
    le::Put16(out.data(), m_config.vendorId);
    le::Put16(out.data() + 2, m_config.productId);
    // Without the signature only the fourth byte differs, so a client must compare all four to
    // notice.
    const char signature[4] = {'V', 'E', 'K', m_config.signature ? '*' : '?'};
    std::copy(signature, signature + 4, out.begin() + 4);
    le::Put16(out.data() + 8, m_config.revision);
    le::Put16(out.data() + 10, m_config.hardwareRevision);
    le::Put16(out.data() + 12, m_config.serialNumber);
    out[14] = m_config.channels;
    return out;
}

// The caller holds m_mutex. Returns 0 with the reply in out, or an error code.
uint32_t EmulatedCard::Control(bool listFile, uint32_t code, const std::vector<uint8_t>& in,
                               std::vector<uint8_t>& out)
{
    // Logged before any check, so refused and failed codes appear in the log too.
    m_log.push_back(code);
    if (const auto failure = m_failures.find(code); failure != m_failures.end()) {
        return failure->second;
    }
    // An injected failure has already been returned by now, so it takes precedence over the limits
    // of a list file.
    if (listFile && code != kIoctlCardInfo && code != kIoctlDriverVersion) {
        return platform::kErrorInvalidFunction;
    }
    // The byte readers work on bare pointers, so each control with input must pass this test
    // before it decodes.
    const auto needIn = [&](uint32_t bytes) { return in.size() >= bytes; };
    switch (code) {
    case kIoctlGetMemoryDescription:
        out = MemoryDescription();
        return 0;
    case kIoctlCardInfo:
        out = CardInfo();
        return 0;
    case kIoctlDriverVersion:
        out.assign(kVersionBytes, 0);
        le::Put16(out.data(), m_config.driverMajor);
        le::Put16(out.data() + 2, m_config.driverMinor);
        return 0;
    case kIoctlRegisterDataEvent:
    case kIoctlRegisterErrorEvent: {
        if (!needIn(kEventHandleBytes)) {
            return platform::kErrorInvalidParameter;
        }
        auto event = platform::ReferenceEventHandle(Get64(in.data()));
        // A handle that cannot be resolved returns before the assignment, leaving the earlier
        // registration in place.
        if (!event) {
            return platform::kErrorInvalidHandle;
        }
        (code == kIoctlRegisterDataEvent ? m_dataEvent : m_errorEvent) = std::move(event);
        return 0;
    }
    // Rewinds to the first segment with a full 100 ms to go, also when sampling is already on.
    // m_frame is kept, so frame numbers continue across restarts.
    case kIoctlStartSampling:
        m_sampling = true;
        m_streamTime = 0;
        m_nextSegment = 0;
        return 0;
    case kIoctlStopSampling:
        m_sampling = false;
        return 0;
    // Reading does not clear the code; it stays until another error is raised.
    case kIoctlGetErrorCode:
        out.assign(4, 0);
        le::Put32(out.data(), m_pendingError);
        return 0;
    case kIoctlDigitalOut:
        if (!needIn(kDigitalOutBytes)) {
            return platform::kErrorInvalidParameter;
        }
        m_digitalOut = Get16(in.data());
        m_digitalPulse = le::Get32(in.data() + 4);
        return 0;
    // Stops sampling and drops both events, but settings, user memory and counters survive for the
    // next client.
    case kIoctlRelease:
        m_sampling = false;
        m_dataEvent.reset();
        m_errorEvent.reset();
        return 0;
    case kIoctlSettings: {
        if (!needIn(kSettingsBytes)) {
            return platform::kErrorInvalidParameter;
        }
        CardSettings s{le::Get32(in.data()), le::Get32(in.data() + 4), le::Get32(in.data() + 8),
                       le::Get32(in.data() + 12), le::Get32(in.data() + 16)};
        // The whole block is checked before it is stored, so a refused one leaves the previous
        // settings in force. The channel code range gives 2 to 128 words per frame.
        if (s.sampleRate == 0 || s.sampleRate > 50000 || s.channelCode < 1 || s.channelCode > 7 ||
            s.attenuation > 3 || s.digitalIn > 1 || s.fixedOne != 1) {
            return platform::kErrorInvalidParameter;
        }
        m_settings = s;
        return 0;
    }
    case kIoctlReadUserMemory:
        if (!needIn(kUserMemoryRequestBytes)) {
            return platform::kErrorInvalidParameter;
        }
        out.assign(kUserMemoryRequestBytes, 0);
        // The reply echoes the address in bytes 0-1 and carries the data in byte 2.
        std::copy(in.begin(), in.begin() + 2, out.begin());
        out[2] = m_userMemory[Get16(in.data())];
        return 0;
    case kIoctlWriteUserMemory: {
        if (!needIn(kUserMemoryRequestBytes)) {
            return platform::kErrorInvalidParameter;
        }
        const uint16_t address = Get16(in.data());
        const uint8_t data = in[2];
        // For address 0x0010 and data 0x01 the guard must be 0xA5D3 and 0x5B. A mismatch returns
        // before memory is touched.
        if (Get16(in.data() + 4) != uint16_t(address ^ kUserMemoryAddressGuard) ||
            in[6] != uint8_t(data ^ kUserMemoryDataGuard)) {
            return platform::kErrorInvalidParameter;
        }
        m_userMemory[address] = data;
        out.assign(kUserMemoryRequestBytes, 0);
        return 0;
    }
    default:
        return platform::kErrorInvalidFunction;
    }
}

void EmulatedCard::IoControl(bool listFile, const std::shared_ptr<IoRequest>& request)
{
    std::vector<uint8_t> out;
    uint32_t status;
    {
        std::lock_guard lock(m_mutex);
        const std::vector<uint8_t> in(request->Input().begin(), request->Input().end());
        status = Control(listFile, request->Code(), in, out);
    }
    // The reply size is known only after Control has run, so a control whose reply does not fit
    // has already taken effect.
    if (status == 0 && out.size() > request->OutputCapacity()) {
        request->Complete(platform::kErrorInsufficientBuffer);
        return;
    }
    // Completed without the card's lock, so code run by the completion can call the card again
    // without deadlocking.
    request->Complete(status, status == 0 ? std::span<const uint8_t>(out) : std::span<const uint8_t>{});
}

namespace {

class CardFile : public platform::DriverFile {
public:
    CardFile(std::shared_ptr<EmulatedCard> card, bool list) : m_card(std::move(card)), m_list(list) {}
    void IoControl(const std::shared_ptr<IoRequest>& request) override { m_card->IoControl(m_list, request); }
    void Read(const std::shared_ptr<IoRequest>& request) override
    {
        request->Complete(platform::kErrorInvalidFunction);
    }
    void Write(const std::shared_ptr<IoRequest>& request) override
    {
        request->Complete(platform::kErrorInvalidFunction);
    }
    // Closing does not stop sampling or drop events; that takes the stop or release control.
    void Close() override {}

private:
    std::shared_ptr<EmulatedCard> m_card;  // keeps the segment memory mapped
    bool m_list;
};

// Kept in lower case because Open compares it with a lower-cased path.
constexpr std::string_view kPrefix = "\\\\.\\qx_carddevice";

}  // namespace

struct CardDriver::State : platform::DeviceFileDriver {
    // Guards the slots only; each card has its own lock.
    mutable std::mutex mutex;
    std::array<std::shared_ptr<EmulatedCard>, kMaxCards> cards;

    // For card 3 opened with \List, the rest after the prefix is "3\list": the number parses as 3
    // and the suffix selects the restricted file.
    uint32_t Open(std::string_view path, uint32_t, std::shared_ptr<platform::DriverFile>& out) override
    {
        const std::string lower = platform::LowerCasePath(path);
        if (lower.size() <= kPrefix.size() || lower.compare(0, kPrefix.size(), kPrefix) != 0) {
            return platform::kErrorFileNotFound;
        }
        std::string_view rest = std::string_view(lower).substr(kPrefix.size());
        uint32_t number = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
        // Parsing stops at the first non-digit. No digits, a number too large for 32 bits, or one
        // from 10 up all count as no such card.
        if (error != std::errc() || end == rest.data() || number >= kMaxCards) {
            return platform::kErrorFileNotFound;
        }
        const std::string_view suffix(end, size_t(rest.data() + rest.size() - end));
        if (!suffix.empty() && suffix != "\\list") {
            return platform::kErrorFileNotFound;
        }
        std::lock_guard lock(mutex);
        if (!cards[number]) {
            return platform::kErrorFileNotFound;
        }
        out = std::make_shared<CardFile>(cards[number], !suffix.empty());
        return 0;
    }
    std::vector<platform::DeviceInterface> Interfaces(std::string_view) override { return {}; }
};

std::shared_ptr<CardDriver> CardDriver::Install()
{
    // The constructor is private, which rules out make_shared here.
    std::shared_ptr<CardDriver> driver(new CardDriver);
    driver->m_state = std::make_shared<State>();
    driver->m_registration = platform::RegisterDeviceFileDriver("\\\\.\\QX_CardDevice", driver->m_state);
    return driver;
}

CardDriver::~CardDriver()
{
    m_registration.Reset();
}

// AddCardAt takes the lock for each try, so it must not be held here; a slot filled by another
// thread in between is simply passed over.
std::shared_ptr<EmulatedCard> CardDriver::AddCard(const CardConfig& config)
{
    for (uint32_t n = 0; n < kMaxCards; ++n) {
        if (auto card = AddCardAt(n, config)) {
            return card;
        }
    }
    return nullptr;
}

std::shared_ptr<EmulatedCard> CardDriver::AddCardAt(uint32_t number, const CardConfig& config)
{
    std::lock_guard lock(m_state->mutex);
    if (number >= kMaxCards || m_state->cards[number]) {
        return nullptr;
    }
    m_state->cards[number] = std::make_shared<EmulatedCard>(config);
    return m_state->cards[number];
}

// Drops only the slot's reference: open files keep the card working. If this was the last one, the
// card's destructor waits for its pacer while the slot lock is held.
void CardDriver::RemoveCard(uint32_t number)
{
    std::lock_guard lock(m_state->mutex);
    if (number < kMaxCards) {
        m_state->cards[number].reset();
    }
}

std::shared_ptr<EmulatedCard> CardDriver::Card(uint32_t number) const
{
    std::lock_guard lock(m_state->mutex);
    return number < kMaxCards ? m_state->cards[number] : nullptr;
}

}  // namespace vek::emulator::pcicard
