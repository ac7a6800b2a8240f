/*
 * Drives one acquisition card through its device file, from opening and setup to delivery of
 * sample data. PciCard_Open runs PciCard_Init, which reads where the driver keeps its segments,
 * registers two events and starts three threads. A data signal leads the data thread through
 * PciCard_ReadSegment and DeliverFrames into the context, then wakes the buffer thread to notify
 * the user. The threads and the owner's calls share the PciCardRecord, with atomics for the stop
 * flag, settings and trigger state. PciCard_Close must see the threads end before it frees what
 * they use.
 */
#include "acquisition/pcicard/PciCard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/Trace.h"
#include "platform/Clock.h"

namespace vek::acquisition::pcicard {

namespace {

constexpr uint32_t kCodeSampling = 1;
constexpr uint32_t kCodeInit = 2;
constexpr uint32_t kCodeSettings = 3;
constexpr uint32_t kCodeChannels = 4;
// Added to the driver's error number so that hardware errors stay apart from the codes 1 to 4
// above.
constexpr uint32_t kHardwareCodeBase = 100;
constexpr uint32_t kHardwareInitFailed = 2;
constexpr platform::Millis kBufferWaitMs = 100;
// The data and hardware error threads wait without a time-out of their own;
// they look at the stop flag between steps (the close also sets their event).
constexpr platform::Millis kWaitStepMs = 100;
constexpr platform::Millis kJoinStepMs = 100;
constexpr int kJoinSteps = 100;  // 10 s
constexpr const char* kDefaultDeviceName = "\\\\.\\QX_CardDevice0";

// Assembles the value byte by byte, low byte first, so the buffer needs no alignment: bytes 34 12
// (hex) give 0x1234.
uint16_t Get16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p)
{
    // Each byte is widened before its shift; without that, a top byte of 0x80 or more would be
    // shifted into the sign bit of an int.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

// The callback runs on the calling thread, which may be the hardware error thread. The text can be
// a local buffer of the caller, so it is valid only during the callback. Without a context or
// callback the message is dropped.
void Report(PciCardRecord* card, const char* text, uint32_t code)
{
    DacqContext* ctx = card->context;
    if (ctx && ctx->errorCallback) {
        ctx->errorCallback(ctx->user, text, code);
    }
}

uint32_t Control(platform::FileHandle file, uint32_t code, const void* in, uint32_t inLength, void* out,
                 uint32_t outLength, uint32_t* returned = nullptr)
{
    // Starts at zero so that a caller asking for the length has a defined value if the request
    // fails without setting it.
    uint32_t got = 0;
    const uint32_t status = platform::DeviceIoControl(file, code, in, inLength, out, outLength, &got, nullptr);
    if (returned) {
        *returned = got;
    }
    return status;
}

// An answer that must fill its whole record.
bool ControlFull(platform::FileHandle file, uint32_t code, void* out, uint32_t outLength)
{
    // A short answer counts as a failure, so callers can read fixed offsets without checking the
    // length again.
    uint32_t got = 0;
    return Control(file, code, nullptr, 0, out, outLength, &got) == 0 && got == outLength;
}

bool ParseCardInfo(const uint8_t* raw, PciCardInfo* info)
{
    // Fields are collected in a local copy and handed over after the signature check, so a
    // rejected block leaves the caller's record untouched. A null info just tests the signature.
    PciCardInfo parsed;
    parsed.vendorId = Get16(raw);
    parsed.productId = Get16(raw + 2);
    std::memcpy(parsed.signature, raw + 4, 4);
    parsed.revision = Get16(raw + 8);
    parsed.hardwareRevision = Get16(raw + 10);
    parsed.serialNumber = Get16(raw + 12);
    parsed.channels = raw[14];
    if (std::memcmp(parsed.signature, "VEK*", 4) != 0) {
        return false;
    }
    if (info) {
        *info = parsed;
    }
    return true;
}

bool ReadCardInfoFrom(platform::FileHandle file, PciCardInfo* info)
{
    uint8_t raw[kCardInfoBytes] = {};
    // The order of the tests matters: an invalid file sends no request, and the bytes are parsed
    // only after a full answer. Failures are not reported here, which lets the enumeration probe
    // devices quietly.
    return file != platform::kInvalidFile && ControlFull(file, kIoctlCardInfo, raw, sizeof raw) &&
           ParseCardInfo(raw, info);
}

uint32_t ChannelsOfCode(uint32_t code)
{
    // Codes 1 to 7 stand for 2 to 128 channels, so code 6 gives 1 << 6 = 64. Zero marks an invalid
    // code, and callers must test for it before dividing by the result.
    return code >= 1 && code <= 7 ? 1u << code : 0;
}

void DeliverFrames(PciCardRecord* card, const uint16_t* data, uint32_t frames, uint32_t channels)
{
    if (frames == 0) {
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // Two bytes per sample: 5000 frames of 64 channels make 640000 bytes.
    const uint32_t length = frames * channels * 2;
    DacqContext* ctx = card->context;
    if (ctx->blockCount > 0) {
        // A refusal (a ring queue without room) drops the data: the card's
        // segments are not held back.
        (void)VekUsb_dacq_ChannelCallback(ctx, bytes, length);
    }
    if (ctx->rawCallback) {
        ctx->rawCallback(ctx->user, bytes, length);
    }
    // Set after the data has been handed over, so that the buffer thread's notification comes
    // after the frames it announces.
    if (card->bufferEvent) {
        card->bufferEvent->Set();
    }
}

bool StartThread(PciCardRecord* card, platform::Thread& thread, std::atomic<uint32_t>& id, const char* name,
                 void (*body)(PciCardRecord*))
{
    // The lambda keeps a reference to the id inside the record, so the record must outlive the
    // thread. The stop token is ignored; the bodies end on card->stop. The thread stores its own
    // id, which means the id may still be zero just after a start.
    return thread.Start(name, platform::kThreadPriorityNormal, [card, &id, name, body](std::stop_token) {
        id = platform::CurrentThreadId();
        VekUsb_dacq_SetThreadName(id, name);
        body(card);
    });
}

void DataThread(PciCardRecord* card)
{
    // A local copy of the shared pointer keeps the event alive for the whole loop, independently
    // of the record's member.
    const auto event = card->dataAvailableEvent;
    while (!card->stop) {
        // The flag is tested again after the wait because PciCard_Close sets this same event to
        // wake the thread; without the second test a close would read one more segment.
        if (event->Wait(kWaitStepMs) == platform::kWaitObject0 && !card->stop) {
            PciCard_ReadSegment(card);
        }
    }
}

void BufferThread(PciCardRecord* card)
{
    const auto event = card->bufferEvent;
    while (!card->stop) {
        if (event->Wait(kBufferWaitMs) == platform::kWaitObject0 && !card->stop) {
            VekUsb_dacq_NotifyCallback(card->context, false);
        }
    }
}

void HardwareErrorThread(PciCardRecord* card)
{
    const auto event = card->hardwareErrorEvent;
    while (!card->stop) {
        // A time-out just leads back to the loop condition, so the stop flag is noticed within
        // about one wait step even without a signal.
        if (event->Wait(kWaitStepMs) != platform::kWaitObject0 || card->stop) {
            continue;
        }
        uint8_t raw[4] = {};
        if (!ControlFull(card->device, kIoctlGetErrorCode, raw, sizeof raw)) {
            Report(card, "Failed to get Error Code on Hardware Error.", kHardwareCodeBase);
            continue;
        }
        // Driver code 2 is reported as 102 with its own text; code 5 becomes "Hardware Error #5
        // occured." with 105. An unreadable code was reported above as plain 100.
        const uint32_t code = Get32(raw);
        if (code == kHardwareInitFailed) {
            Report(card, "Hardware initialization failed.", code + kHardwareCodeBase);
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "Hardware Error #%lu occured.", static_cast<unsigned long>(code));
            Report(card, text, code + kHardwareCodeBase);
        }
    }
}

// Sets one settings word and sends the block; a refusal restores the word.
uint32_t SetWord(PciCardRecord* card, uint32_t word, uint32_t value, const char* failure)
{
    // The word is stored before the send because PciCard_SendSettings builds its block from
    // card->settings. The exchange also yields the old value needed if the driver refuses.
    const uint32_t old = card->settings[word].exchange(value);
    if (PciCard_SendSettings(card, failure) != 0) {
        card->settings[word] = old;
        return 1;
    }
    return 0;
}

bool JoinThread(platform::Thread& thread, const std::atomic<uint32_t>& id)
{
    if (!thread.Running()) {
        return true;
    }
    // A thread cannot wait for its own end. Id zero means that the thread has not recorded its id
    // yet, so it is never taken for the caller.
    if (id != 0 && id == platform::CurrentThreadId()) {
        return false;  // the card's own thread closing it: it ends after the close
    }
    // The limit applies to this one thread; a close that waits for three in turn can take up to
    // three times as long.
    for (int step = 0; step < kJoinSteps; ++step) {
        if (thread.Join(kJoinStepMs)) {
            return true;
        }
    }
    VekUsb_Trace("QX_Card: thread %s did not end\n", thread.Name().c_str());
    return false;
}

void CloseEvent(std::shared_ptr<platform::Event>& event, platform::EventHandle& handle)
{
    // Zero means no handle was registered, so this also works for an event that was never created
    // and for a second close.
    if (handle != 0) {
        platform::CloseEventHandle(handle);
        handle = 0;
    }
    event.reset();
}

}  // namespace

PciCardRecord* PciCard_Create(DacqContext* context)
{
    auto* card = new (std::nothrow) PciCardRecord;
    if (!card) {
        return nullptr;
    }
    if (!context) {
        context = VekUsb_dacq_Create();
        if (!context) {
            delete card;
            return nullptr;
        }
        // Marks the context as the record's own, so that PciCard_Destroy frees it; a context
        // passed in stays with the caller.
        card->ownsContext = 1;
    }
    card->context = context;
    // The defaults are only stored here. PciCard_Init does not send them either; the first
    // settings call passes all five words to the driver.
    card->settings[kSettingSampleRate] = 50000;
    card->settings[kSettingChannelCode] = 6;
    card->settings[kSettingAttenuation] = 0;
    card->settings[kSettingDigitalIn] = 0;
    card->settings[kSettingFixedOne] = 1;
    // Must agree with channel code 6 above, which also means 64 channels.
    card->channelCount = kDefaultCardChannels;
    std::snprintf(card->deviceName, sizeof card->deviceName, "%s", kDefaultDeviceName);
    return card;
}

void PciCard_Destroy(PciCardRecord* card)
{
    if (!card) {
        return;
    }
    // The close comes first because running threads use both the context and the record. If one
    // does not end, an owned context is kept along with the record.
    if (!PciCard_Close(card)) {
        VekUsb_Trace("QX_Card: record kept, its threads still run\n");
        return;
    }
    if (card->ownsContext) {
        VekUsb_dacq_Destroy(card->context);
    }
    delete card;
}

bool PciCard_IsOpen(const PciCardRecord* card)
{
    // The data event doubles as the open mark: PciCard_Init creates it and a completed close
    // resets it. A record can hold a device file and still not count as open, which is why
    // PciCard_Open tests both.
    return card && card->dataAvailableEvent != nullptr;
}

uint32_t PciCard_OpenBySerialNumber(PciCardRecord* card, const char* serial)
{
    if (!serial || !*serial) {
        // Copied first because PciCard_Open writes into card->deviceName; passing that array
        // directly would make snprintf read and write the same memory.
        const std::string name = card->deviceName;
        return PciCard_Open(card, name.c_str());
    }
    PciCardEntry entries[kMaxCards];
    const uint32_t count = PciCard_EnumerateCards(entries, kMaxCards);
    for (uint32_t i = 0; i < count; ++i) {
        // Compares text, not numbers: the entry holds plain decimal digits, so "0123" does not
        // match a card with serial 123. The first match wins.
        if (std::strcmp(entries[i].serialNumber, serial) == 0) {
            return PciCard_Open(card, entries[i].devicePath);
        }
    }
    return 1;
}

uint32_t PciCard_Open(PciCardRecord* card, const char* path)
{
    if (card->device != platform::kInvalidFile || PciCard_IsOpen(card)) {
        PciCard_Close(card);
    }
    std::snprintf(card->deviceName, sizeof card->deviceName, "%s", path ? path : "");
    platform::FileHandle file = platform::kInvalidFile;
    if (platform::OpenDeviceFile(card->deviceName, 0, file) != 0) {
        // A failed open still goes on to PciCard_Init, which reports the missing driver and
        // returns 7.
        file = platform::kInvalidFile;
    }
    card->device = file;
    const uint32_t code = PciCard_Init(card);
    if (code != 0) {
        // A half-initialised card is not left open: no threads, events or
        // file outlive a failed open.
        PciCard_Close(card);
    }
    return code;
}

uint32_t PciCard_Init(PciCardRecord* card)
{
    if (card->device == platform::kInvalidFile) {
        Report(card, "Could not load driver.", kCodeInit);
        return 7;
    }
    (void)Control(card->device, kIoctlStopSampling, nullptr, 0, nullptr, 0);

    if (!card->memory) {
        card->memory.reset(new (std::nothrow) PciCardMemoryDescription);
    }
    // Layout: count at byte 0, depth at 4, then 200 addresses of 8 bytes from byte 8, and the
    // event rate at 1608. The last four of the 1616 bytes are not read.
    uint8_t raw[kMemoryDescriptionBytes] = {};
    if (!card->memory || !ControlFull(card->device, kIoctlGetMemoryDescription, raw, sizeof raw)) {
        Report(card, "Failed to get MemInit structure.", kCodeInit);
        return 1;
    }
    PciCardMemoryDescription& m = *card->memory;
    m.segmentCount = Get32(raw);
    m.segmentDepth = Get32(raw + 4);
    for (uint32_t i = 0; i < kMaxSegments; ++i) {
        // Joins two 32-bit halves, low half first; segment 1 comes from bytes 16 to 19 and 20 to
        // 23.
        m.segments[i] = uint64_t(Get32(raw + 8 + 8 * i)) | (uint64_t(Get32(raw + 12 + 8 * i)) << 32);
    }
    m.eventRate = Get32(raw + 8 + 8 * kMaxSegments);
    VekUsb_Trace("CMVxdDriver: SegmentCount: %i, SegmentDepth: %i, EventRate: %i\n Pointer1: %x Pointer2: %x\n",
                 int(m.segmentCount), int(m.segmentDepth), int(m.eventRate), unsigned(m.segments[0]),
                 unsigned(m.segments[1]));
    // Beyond the three non-zero fields: a count the address table holds and
    // an address for every segment, or reading a segment would leave the
    // driver's memory.
    bool valid = m.segmentCount != 0 && m.segmentDepth != 0 && m.eventRate != 0 && m.segmentCount <= kMaxSegments;
    // The test of valid in the loop condition keeps the index inside the table: with a count of
    // 500, valid is already false and no address is read.
    for (uint32_t i = 0; valid && i < m.segmentCount; ++i) {
        valid = m.segments[i] != 0;
    }
    if (!valid) {
        Report(card, "Error in MemInit structure. Was another driver already installed?", kCodeInit);
        return 2;
    }

    uint8_t version[8] = {};
    // An unreadable version does not stop the initialisation: it is reported, and the card carries
    // on as version 1.0.
    if (ControlFull(card->device, kIoctlDriverVersion, version, sizeof version)) {
        card->driverMajor = Get16(version);
        card->driverMinor = Get16(version + 2);
    } else {
        Report(card, "Unsupported driver version, contact VEK.", kCodeInit);
        card->driverMajor = 1;
        card->driverMinor = 0;
    }

    PciCardInfo info;
    // Hardware revision 4 and above means 16 bits; a lower revision or unreadable card information
    // means 12.
    card->adcBits = PciCard_ReadCardInfo(card, &info) && info.hardwareRevision >= 4 ? 16 : 12;

    card->dataAvailableEvent = platform::Event::Create(false, false);
    card->dataAvailableHandle = platform::RegisterEventHandle(card->dataAvailableEvent);
    if (!card->dataAvailableEvent) {
        Report(card, "Cannot create DataAvailable event.", kCodeInit);
        return 3;
    }
    uint8_t handle[8];
    // The driver receives the handle as eight bytes, low half first.
    Put32(handle, uint32_t(card->dataAvailableHandle));
    Put32(handle + 4, uint32_t(card->dataAvailableHandle >> 32));
    if (Control(card->device, kIoctlRegisterDataEvent, handle, sizeof handle, nullptr, 0) != 0) {
        Report(card, "Failed to register DataAvailable event.", kCodeInit);
        return 4;
    }

    // Must be cleared before any thread starts: a previous close leaves it at 1, and a new thread
    // would leave its loop at once.
    card->stop = 0;
    // Created before the data thread starts, because DeliverFrames reads this member on that
    // thread.
    card->bufferEvent = platform::Event::Create(false, false);
    // A thread that cannot start is reported but does not end the initialisation, which can still
    // return 0.
    if (!card->bufferEvent || !StartThread(card, card->dataThread, card->dataThreadId, "DataAvailableThread", DataThread)) {
        Report(card, "Cannot create DataAvailableThread", kCodeInit);
    }
    if (!card->bufferEvent || !StartThread(card, card->bufferThread, card->bufferThreadId, "BufferThread", BufferThread)) {
        Report(card, "Cannot create BufferThread", kCodeInit);
    }

    card->hardwareErrorEvent = platform::Event::Create(false, false);
    card->hardwareErrorHandle = platform::RegisterEventHandle(card->hardwareErrorEvent);
    if (!card->hardwareErrorEvent) {
        Report(card, "Cannot create HardwareError event.", kCodeInit);
        return 5;
    }
    Put32(handle, uint32_t(card->hardwareErrorHandle));
    Put32(handle + 4, uint32_t(card->hardwareErrorHandle >> 32));
    if (Control(card->device, kIoctlRegisterErrorEvent, handle, sizeof handle, nullptr, 0) != 0) {
        Report(card, "Failed to register HardwareError event.", kCodeInit);
        return 6;
    }
    if (!StartThread(card, card->hardwareErrorThread, card->hardwareErrorThreadId, "HardwareErrorThread",
                     HardwareErrorThread)) {
        Report(card, "Cannot create HardwareErrorThread", kCodeInit);
    }
    return 0;
}

bool PciCard_Close(PciCardRecord* card)
{
    // Set before the events below, so that a woken thread finds the flag and leaves instead of
    // handling the signal as data.
    card->stop = 1;
    struct Member {
        platform::Thread& thread;
        std::atomic<uint32_t>& id;
        std::shared_ptr<platform::Event>& event;
    };
    // The data thread is ended first because it signals the buffer thread's event, which must stay
    // in place until then.
    const Member members[] = {{card->dataThread, card->dataThreadId, card->dataAvailableEvent},
                              {card->hardwareErrorThread, card->hardwareErrorThreadId, card->hardwareErrorEvent},
                              {card->bufferThread, card->bufferThreadId, card->bufferEvent}};
    bool ended = true;
    for (const Member& m : members) {
        if (m.thread.Running() && m.event) {
            m.event->Set();
        }
        // The join stands left of && so that it is still attempted for the remaining threads after
        // one has failed to end.
        ended = JoinThread(m.thread, m.id) && ended;
    }
    if (!ended) {
        // A thread still uses the events and the file: leave them to it.
        return false;
    }
    CloseEvent(card->dataAvailableEvent, card->dataAvailableHandle);
    CloseEvent(card->hardwareErrorEvent, card->hardwareErrorHandle);
    card->bufferEvent.reset();
    // The driver is told to release before the file closes, since the request needs the open file.
    // On a record that was never opened this part is skipped.
    if (card->device != platform::kInvalidFile) {
        (void)Control(card->device, kIoctlRelease, nullptr, 0, nullptr, 0);
        platform::CloseDeviceFile(card->device);
        card->device = platform::kInvalidFile;
    }
    // Freed after the joins because PciCard_ReadSegment takes its addresses from this description.
    card->memory.reset();
    return true;
}

uint32_t PciCard_EnumerateCards(PciCardEntry* entries, uint32_t capacity)
{
    uint32_t found = 0;
    // Gaps in the device numbers are skipped, so an entry's position can differ from its card
    // number: with devices 0 and 2 present, entries[1].cardNumber is 2. The array must have room
    // for capacity entries.
    for (uint32_t n = 0; n < kMaxCards && found < capacity; ++n) {
        char path[64];
        std::snprintf(path, sizeof path, "\\\\.\\QX_CardDevice%u\\List", n);
        platform::FileHandle file = platform::kInvalidFile;
        if (platform::OpenDeviceFile(path, 0, file) != 0) {
            continue;
        }
        PciCardInfo info;
        if (ReadCardInfoFrom(file, &info)) {
            PciCardEntry& e = entries[found++];
            e = PciCardEntry{};
            e.vendorId = info.vendorId;
            e.productId = info.productId;
            e.revisionLetter = char((info.revision & 0xFF) + 'A');
            e.hardwareRevisionLetter = char(info.hardwareRevision + 'A');
            // The revision in this text is the hardware revision letter, not revisionLetter;
            // hardware revision 2 shows as C.
            std::snprintf(e.description, sizeof e.description, "Serial Number: %hu, Revision: %c",
                          info.serialNumber, e.hardwareRevisionLetter);
            std::snprintf(e.serialNumber, sizeof e.serialNumber, "%d", int(info.serialNumber));
            // Without the \List suffix used for probing, so the path can be passed straight to
            // PciCard_Open.
            std::snprintf(e.devicePath, sizeof e.devicePath, "\\\\.\\QX_CardDevice%u", n);
            e.cardNumber = n;
            e.serial = info.serialNumber;
            e.hardwareRevision = info.hardwareRevision;
        }
        platform::CloseDeviceFile(file);
    }
    return found;
}

bool PciCard_ReadCardInfo(PciCardRecord* card, PciCardInfo* info)
{
    return ReadCardInfoFrom(card->device, info);
}

uint32_t PciCard_CardChannels(PciCardRecord* card)
{
    PciCardInfo info;
    // Asks the driver anew on each call; nothing is cached in the record.
    return PciCard_ReadCardInfo(card, &info) ? info.channels : kDefaultCardChannels;
}

uint32_t PciCard_StartSampling(PciCardRecord* card)
{
    // Drops the rest of an unfinished trigger period and restarts reading at segment 0, so the new
    // run does not continue the old one's position.
    card->framesRemaining = 0;
    card->segmentIndex = 0;
    (void)Control(card->device, kIoctlStopSampling, nullptr, 0, nullptr, 0);
    platform::SleepMs(50);
    // A signal left from before the stop would make the data thread read a
    // segment of the old run as the first of the new one.
    if (card->dataAvailableEvent) {
        card->dataAvailableEvent->Reset();
    }
    VekUsb_dacq_ClearBuffers(card->context);
    if (Control(card->device, kIoctlStartSampling, nullptr, 0, nullptr, 0) != 0) {
        Report(card, "Failed to start sampling.", kCodeSampling);
        return 1;
    }
    if (card->triggerMask != 0) {
        platform::SleepMs(50);
    }
    return 0;
}

uint32_t PciCard_StopSampling(PciCardRecord* card)
{
    // Only the driver stops; the three threads stay in their wait loops until PciCard_Close, ready
    // for another start.
    if (Control(card->device, kIoctlStopSampling, nullptr, 0, nullptr, 0) != 0) {
        Report(card, "Failed to stop sampling.", kCodeSampling);
        return 1;
    }
    return 0;
}

uint32_t PciCard_SendSettings(PciCardRecord* card, const char* failure)
{
    // All five words go out as one 20-byte block, so changing one setting sends the others again
    // with their stored values.
    uint8_t block[kSettingWords * 4];
    for (uint32_t i = 0; i < kSettingWords; ++i) {
        Put32(block + 4 * i, card->settings[i]);
    }
    if (Control(card->device, kIoctlSettings, block, sizeof block, nullptr, 0) != 0) {
        Report(card, failure, kCodeSettings);
        return 1;
    }
    return 0;
}

uint32_t PciCard_SetSampleRate(PciCardRecord* card, uint32_t rate)
{
    // The rate is in Hz and is not checked against the table of rates. It also sets the frames per
    // segment, a tenth of the rate, so a value below 10 would deliver nothing.
    return SetWord(card, kSettingSampleRate, rate, "Failed to set sampling rate.");
}

uint32_t PciCard_SetAttenuation(PciCardRecord* card, uint32_t index)
{
    return SetWord(card, kSettingAttenuation, index, "Failed to set Attenuation");
}

uint32_t PciCard_EnableDigitalIn(PciCardRecord* card, bool enable)
{
    return SetWord(card, kSettingDigitalIn, enable ? 1 : 0, "Failed to set DigIf");
}

uint32_t PciCard_SetChannelCount(PciCardRecord* card, uint32_t count)
{
    if (count > PciCard_CardChannels(card)) {
        return 1;
    }
    // Searches for the code whose channel count matches: 32 ends at code 5. Counts such as 0, 1 or
    // 48 match none and leave the loop with code 8.
    uint32_t code = 1;
    while (code <= 7 && ChannelsOfCode(code) != count) {
        ++code;
    }
    if (code > 7) {
        Report(card, "Requested channel number is not supported.", kCodeChannels);
        return 1;
    }
    if (SetWord(card, kSettingChannelCode, code, "Failed to set channel number.") != 0) {
        return 1;
    }
    // Updated after the driver has accepted the code, so it keeps matching the channel code in the
    // settings.
    card->channelCount = count;
    return 0;
}

uint32_t PciCard_SetDigitalOut(PciCardRecord* card, uint16_t value, uint32_t pulseLength)
{
    // Value in bytes 0 and 1, pulse length in bytes 4 to 7; the two bytes between stay zero.
    uint8_t request[8] = {};
    Put16(request, value);
    Put32(request + 4, pulseLength);
    if (Control(card->device, kIoctlDigitalOut, request, sizeof request, nullptr, 0) != 0) {
        Report(card, "Failed to set digital output value.", kCodeInit);
        return 1;
    }
    return 0;
}

uint32_t PciCard_SetTriggerMaskValue(PciCardRecord* card, uint32_t mask, uint32_t value)
{
    card->triggerMask = mask;
    card->triggerValue = value;
    // The trigger tests a digital word, so a non-zero mask also switches the digital input on.
    // Mask 0 turns triggering off but leaves the input as it is. The value must lie within the
    // mask's bits: mask 1 with value 2 can never match.
    return mask != 0 ? PciCard_EnableDigitalIn(card, true) : 0;
}

void PciCard_SetTriggerPeriod(PciCardRecord* card, uint32_t frames)
{
    // Counts frames, including the one that triggers. While a mask is set, a period of 0 delivers
    // nothing.
    card->triggerPeriod = frames;
}

uint32_t PciCard_ReadMemory(PciCardRecord* card, uint32_t block, uint8_t* bytes, uint32_t count)
{
    // The last valid block is 8171, whose final address is (8171 + 20) * 8 + 7 = 65535. A null
    // buffer is accepted when count is 0, and then no request is sent.
    if (block >= kUserMemoryBlocks || (!bytes && count != 0)) {
        return 1;
    }
    count = std::min(count, kUserMemoryBytesPerCall);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t request[8] = {};
        uint8_t answer[8] = {};
        // One request per byte; block 0 covers addresses 160 to 167.
        Put16(request, uint16_t((block + 20) * 8 + i));
        uint32_t got = 0;
        if (Control(card->device, kIoctlReadUserMemory, request, sizeof request, answer, sizeof answer, &got) != 0 ||
            got < 3) {
            return 1;
        }
        // The data byte is the third of the answer, hence the minimum length of 3 above. If a
        // later byte fails, those already read stay in the caller's buffer.
        bytes[i] = answer[2];
    }
    return 0;
}

uint32_t PciCard_WriteMemory(PciCardRecord* card, uint32_t block, const uint8_t* bytes, uint32_t count)
{
    if (block >= kUserMemoryBlocks || (!bytes && count != 0)) {
        return 1;
    }
    count = std::min(count, kUserMemoryBytesPerCall);
    for (uint32_t i = 0; i < count; ++i) {
        const auto address = uint16_t((block + 20) * 8 + i);
        uint8_t request[8] = {};
        uint8_t answer[8] = {};
        Put16(request, address);
        request[2] = bytes[i];
        // Address and data are sent a second time, combined with the guards: address 0x00A0 gives
        // 0xA563 and data 0x01 gives 0x5B. Bytes written before a failed request stay written.
        Put16(request + 4, uint16_t(address ^ kUserMemoryAddressGuard));
        request[6] = uint8_t(bytes[i] ^ kUserMemoryDataGuard);
        if (Control(card->device, kIoctlWriteUserMemory, request, sizeof request, answer, sizeof answer) != 0) {
            return 1;
        }
    }
    return 0;
}

int32_t PciCard_InputRangeMicroVolt(uint32_t index)
{
    static constexpr int32_t kRanges[] = {4096000, 2048000, 819200, 409600};
    // Takes the index given to PciCard_SetAttenuation; index 2 gives 819200 microvolts, or 0.8192
    // V.
    return index < std::size(kRanges) ? kRanges[index] : -1;
}

int32_t PciCard_SampleRateForIndex(uint32_t index)
{
    static constexpr int32_t kRates[] = {50000, 40000, 32000, 25000, 20000, 10000, 5000, 4000, 2000, 1000};
    // Returns Hz, the unit PciCard_SetSampleRate takes. Test for -1 first, since as an unsigned
    // rate it would become 4294967295.
    return index < std::size(kRates) ? kRates[index] : -1;
}

void PciCard_ReadSegment(PciCardRecord* card)
{
    const PciCardMemoryDescription* m = card->memory.get();
    if (!m || m->segmentCount == 0) {
        return;
    }
    uint32_t index = card->segmentIndex;
    // The stored index may equal the count after the last segment: with 4 segments the reads go 0,
    // 1, 2, 3 and then 0 again.
    if (index >= m->segmentCount) {
        index = 0;
    }
    // Advanced before any later return, so a segment that delivers nothing still counts and the
    // position keeps pace with the signals.
    card->segmentIndex = index + 1;
    const auto* data = reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(m->segments[index]));

    // Read once, so the frame count and all offsets below use the same channel count even if the
    // setting changes meanwhile.
    const uint32_t channels = ChannelsOfCode(card->settings[kSettingChannelCode]);
    if (channels == 0) {
        return;
    }
    // 100 ms of frames, but never more than the driver's segment holds.
    const uint32_t frames = std::min(card->settings[kSettingSampleRate].load() / 10, m->segmentDepth / channels);
    const uint32_t mask = card->triggerMask;
    if (mask == 0) {
        DeliverFrames(card, data, frames, channels);
        return;
    }
    if (card->framesRemaining > 0) {
        const auto remaining = uint32_t(card->framesRemaining);
        // Continues a period begun in an earlier segment: with 5000 frames per segment, 12000
        // remaining frames go out as 5000, 5000 and 2000. The rest of the last segment is not
        // searched for a new trigger.
        if (remaining > frames) {
            DeliverFrames(card, data, frames, channels);
            card->framesRemaining -= int32_t(frames);
        } else {
            DeliverFrames(card, data, remaining, channels);
            card->framesRemaining = 0;
        }
        return;
    }
    const uint32_t value = card->triggerValue;
    for (uint32_t f = 0; f < frames; ++f) {
        // Tests the last channel's word of each frame; with 64 channels, frame 2 is checked at
        // word 191. It compares a level, not a change, so a signal that still matches when the
        // search resumes triggers again.
        if ((data[size_t(f) * channels + channels - 1] & mask) == value) {
            const uint32_t period = card->triggerPeriod;
            // A period of 8000 found at frame 1000 of 5000 delivers 4000 frames now and leaves
            // 4000 for the next segment.
            const uint32_t n = std::min(period, frames - f);
            DeliverFrames(card, data + size_t(f) * channels, n, channels);
            // The counter is signed, so a longer remainder is capped; otherwise it could turn
            // negative and end the delivery early.
            card->framesRemaining = int32_t(std::min<uint32_t>(period - n, INT32_MAX));
            return;
        }
    }
}

}  // namespace vek::acquisition::pcicard
