/*
 * Runs continuous isochronous reads over a ring of buffers and passes the packets to callbacks on
 * up to four threads. The data thread submits and completes reads in ring order, moving req and
 * ack; the channel thread follows with dat1 and signals the buffer thread, which calls notify.
 * Their messages pass through one queue, emptied by the error thread or by PopError. A start
 * creates the data thread last; after a stop sets terminating, the buffer thread waits for the
 * channel thread and that one for the data thread. Each thread shares ownership of the Loop
 * record, whose destructor closes the pipe.
 */
#include "core/hal/zun/isoch/IsochLoop.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <map>
#include <vector>

#include "core/ErrorText.h"
#include "core/Status.h"
#include "core/Trace.h"
#include "core/hal/zun/ZunHal.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace vek::zun::isoch {

struct Loop;

namespace {

// With 49 ordinary messages this is 51 slots: equal indexes mean empty, so at most 50 can be
// filled, and the 50th is open to code 512 alone.
constexpr uint32_t kRing = kQueueMessages + 2;  // one slot free, one kept for code 512
constexpr uint32_t kUsbdXactError = 0xC0000011;
constexpr uint32_t kUsbdIsoTdError = 0xC0030000;
constexpr uint32_t kMaxBuffers = 4096;
constexpr uint32_t kMaxPackets = 1024;
constexpr uint32_t kIsoFlags = 0x8000;
constexpr uint32_t kMinDriverVersion = 0x312;

// Goes through memcpy because the fields need not be aligned; CheckPackets reads one at byte 6 of
// a buffer.
uint32_t Get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

struct ErrorEntry {
    char text[kQueueTextChars];
    uint32_t code;
};

// The values index thread, hasThread, threadId, raised and kThreadNames, so the names must stay in
// this order.
enum Role : uint32_t { kData, kChannel, kBuffer, kError, kRoles };
constexpr const char* kThreadNames[kRoles] = {"_VekUsb_hal_DacqThread", "_VekUsb_hal_ChannelThread",
                                              "_VekUsb_hal_BufferThread", "_VekUsb_hal_ErrorThread"};

std::atomic<uint32_t> g_liveLoops{0};
std::mutex g_contextsMutex;
std::multimap<const void*, Loop*> g_contexts;           // every live loop record by its context
std::map<const void*, void (*)(void*)> g_releaseAfter;  // contexts their loops free as they go

// The address of this table also serves as the type mark of a handle: LoopOf accepts only handles
// whose ops point here.
const vekusb_hal_isoch_loop_ops_t kLoopOps = {VekUsb_zun_hal_StopIsochReadPipe, VekUsb_zun_hal_PushError,
                                              VekUsb_zun_hal_PopError};

}  // namespace

struct Loop : vekusb_hal_isoch_loop_t {
    Loop()
    {
        ops = &kLoopOps;
        ++g_liveLoops;
    }
    ~Loop();

    uint32_t timeout = 0, buffers = 0, requests = 0, packets = 0, packetSize = 0, channelMode = 0;
    std::mutex queueLock;
    ErrorEntry queue[kRing] = {};
    // Empty when equal. Push alone moves writeIndex, under queueLock; readIndex belongs to the one
    // consumer, which is the error thread if there is one and PopError otherwise.
    std::atomic<uint32_t> readIndex{0}, writeIndex{0};
    vekusb_hal_raw_callback_t raw = nullptr;
    vekusb_hal_channel_callback_t channel = nullptr;
    vekusb_hal_error_callback_t error = nullptr;
    vekusb_hal_notify_callback_t notify = nullptr;
    void* context = nullptr;
    bool registered = false;  // counted in LiveLoopsOf(context)
    // The caller's variable given to the start as out. The stop reads and clears it, so it must
    // stay valid until then.
    vekusb_hal_isoch_loop_t** loopField = nullptr;

    std::vector<uint8_t*> buffer;
    std::vector<uint32_t> bufferSize;
    // One per buffer, each with its own auto-reset event, so that a read is waited for by its ring
    // index.
    std::vector<std::unique_ptr<platform::Overlapped>> overlapped;
    usb_pipe_ctx_t* pipe = nullptr;

    std::atomic<uint32_t> running{0}, terminating{0}, stoppedFromOutside{0};
    // Ring positions, in the order dat1, ack, req. Buffers from ack up to req are in flight; in
    // channel mode those from dat1 up to ack are complete and wait for the channel thread. With 8
    // buffers and dat1 1, ack 3, req 7, buffers 1 and 2 wait and 3 to 6 are in flight. Once
    // running is set, only the data thread moves ack and req, and only the channel thread moves
    // dat1.
    std::atomic<uint32_t> req{0}, ack{0}, dat1{0};
    uint32_t resumePacket = 0;  // channel thread only
    std::atomic<uint32_t> dataExit{0};

    std::shared_ptr<platform::Event> channelEvent, bufferEvent, errorEvent;
    // Set (manual reset) with running: the channel and buffer threads start
    // at once instead of polling.
    std::shared_ptr<platform::Event> runningEvent = platform::Event::Create(true, false);
    platform::Thread thread[kRoles];
    bool hasThread[kRoles] = {};
    std::atomic<uint32_t> threadId[kRoles] = {};
    // The priority raise of the channel and data threads: 0 not tried yet, 1
    // done, 2 refused (each thread raises itself; the start reports a refusal).
    std::atomic<uint32_t> raised[kRoles] = {};

    // The start's reference; the threads hold their own.
    std::shared_ptr<Loop> self;

    void Push(const char* text, uint32_t code);
    void PushStatus(uint32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int RoleOfCaller() const;
    bool WaitFor(Role role);
    void WaitRunning();

    void Raise(Role role, int priority);
    void DataThread();
    void ChannelThread();
    void BufferThread();
    void ErrorThread();
    bool CheckPackets(uint32_t index);
    void HandOver();
    void Drain();
    uint32_t WaitBuffer(uint32_t index, uint32_t* bytes);
};

Loop::~Loop()
{
    void (*release)(void*) = nullptr;
    if (registered) {
        std::lock_guard lock(g_contextsMutex);
        // Several loops may share a context, so the entry is found by its record and not by the
        // key alone.
        for (auto [it, end] = g_contexts.equal_range(context); it != end; ++it) {
            if (it->second == this) {
                g_contexts.erase(it);
                break;
            }
        }
        // Only the last loop of a context takes the release function. It is called further down,
        // after the lock is dropped, so release may itself use functions that take
        // g_contextsMutex.
        if (g_contexts.count(context) == 0) {
            if (auto it = g_releaseAfter.find(context); it != g_releaseAfter.end()) {
                release = it->second;
                g_releaseAfter.erase(it);
            }
        }
    }
    if (pipe)
        USBClosePipe(&pipe);
    for (uint8_t*& b : buffer)
        USBFreeIsoBuffer(&b);
    // The owner went away on one of this loop's threads: the last one frees
    // the context (no thread of the loop runs its code any more).
    if (release)
        release(context);
    // Counted down last, so LiveLoops includes this record until its pipe, buffers and any
    // handed-over context have been dealt with. LiveLoopsOf stops counting it earlier, at the
    // erase above.
    --g_liveLoops;
}

uint32_t LiveLoops() { return g_liveLoops.load(); }

uint32_t LiveLoopsOf(const void* context)
{
    std::lock_guard lock(g_contextsMutex);
    return static_cast<uint32_t>(g_contexts.count(context));
}

bool OnLoopThreadOf(const void* context)
{
    // By the threads' ids alone (each thread writes its own first thing):
    // the starter's note of which threads it made may not be seen yet.
    const uint32_t me = platform::CurrentThreadId();
    // The lock keeps the records found here alive: a destructor must take it to remove its entry
    // before the members go.
    std::lock_guard lock(g_contextsMutex);
    for (auto [it, end] = g_contexts.equal_range(context); it != end; ++it)
        for (uint32_t r = 0; r < kRoles; ++r)
            if (it->second->threadId[r].load() == me)
                return true;
    return false;
}

void ReleaseContextAfterLoops(void* context, void (*release)(void*))
{
    {
        // The count and the note are made under one lock, so the last loop cannot leave between
        // them and miss the release. A second call for the same context replaces the function
        // noted before.
        std::lock_guard lock(g_contextsMutex);
        if (g_contexts.count(context) != 0) {
            g_releaseAfter[context] = release;
            return;
        }
    }
    release(context);
}

// Drops the message without a report when the queue is at its limit. The lock lets any thread call
// it, including a callback on the error thread, which does not hold the lock while it runs the
// callback.
void Loop::Push(const char* text, uint32_t code)
{
    std::lock_guard lock(queueLock);
    const uint32_t read = readIndex.load(std::memory_order_acquire);
    const uint32_t write = writeIndex.load(std::memory_order_relaxed);
    // Adding kRing keeps the unsigned difference from wrapping: read 50 and write 2 give (2 + 51 -
    // 50) % 51 = 3 messages.
    const uint32_t count = (write + kRing - read) % kRing;
    const uint32_t limit = code == kCodeAcquisitionStopped ? kQueueMessages + 1 : kQueueMessages;
    if (count >= limit)
        return;
    ErrorEntry& e = queue[write];
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%F %T ", &local);
    std::snprintf(e.text, kQueueMessageChars + 1, "%s%s", stamp, text ? text : "");
    e.code = code;
    // True for the 49th message only. The code is added to, not replaced, so an ordinary code 1
    // becomes 257 and a 512 in this place becomes 768. The text was cut to 280 characters above,
    // which leaves room for the 19 of the note.
    if (count + 1 == kQueueMessages) {
        const size_t used = std::strlen(e.text);
        std::snprintf(e.text + used, kQueueTextChars - used, "%s", " / Error Queue Full");
        e.code = code + kCodeQueueFull;
    }
    // Published after the entry is filled; the release store pairs with the acquire load in
    // ErrorThread, which reads the entry without the lock.
    writeIndex.store((write + 1) % kRing, std::memory_order_release);
    if (errorEvent)
        errorEvent->Set();
}

void Loop::PushStatus(uint32_t code, const char* format, ...)
{
    char text[kQueueTextChars];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Push(text, code);
}

// Gives the role of the calling thread, or -1 for a thread outside the loop. The stop uses it so
// that no thread waits for its own end.
int Loop::RoleOfCaller() const
{
    const uint32_t me = platform::CurrentThreadId();
    for (uint32_t r = 0; r < kRoles; ++r)
        if (hasThread[r] && threadId[r].load() == me)
            return static_cast<int>(r);
    return -1;
}

// Waits for a thread's end within the stop bound; a thread that misses it is
// reported and left to end on its own (it keeps the loop alive).
bool Loop::WaitFor(Role role)
{
    if (!hasThread[role] || thread[role].Join(kThreadStopBoundMs))
        return true;
    char text[128];
    std::snprintf(text, sizeof text, "%s did not end within %lld ms; left to end on its own", kThreadNames[role],
                  static_cast<long long>(kThreadStopBoundMs));
    VekUsb_Trace("%s\n", text);
    // Called directly and not through Push, because the error thread takes nothing more from the
    // queue once terminating is set. The callback therefore runs on whichever thread is waiting.
    if (error)
        error(context, text, kCodeAcquisitionStopped);
    return false;
}

// Also returns on terminating, so that a start abandoned before the data thread ran does not leave
// the other threads waiting. Without an event it polls every 10 ms.
void Loop::WaitRunning()
{
    while (running.load() == 0 && terminating.load() == 0) {
        if (runningEvent)
            runningEvent->Wait(10);
        else
            platform::SleepMs(10);
    }
}

// Judges each packet of a completed buffer, gives the good ones to the raw callback and queues a
// message for each bad one. It must run before ack moves past the buffer, because HandOver uses
// the offsets and lengths without checking them again.
bool Loop::CheckPackets(uint32_t index)
{
    uint8_t* b = buffer[index];
    const uint32_t size = bufferSize[index];
    const uint32_t errors = Get32(b + 6);
    for (uint32_t p = 0; p < packets; ++p) {
        uint8_t* record = b + kIsoHeaderSize + kIsoPacketRecordSize * p;
        const uint32_t offset = Get32(record);
        const uint32_t length = Get32(record + 4);
        uint32_t status = Get32(record + 8);
        // The driver's record is checked like any outside input.
        const bool fits = length <= packetSize && uint64_t(offset) + length <= size &&
                          offset >= kIsoHeaderSize + kIsoPacketRecordSize * packets;
        if (status == kUsbdXactError || status == kUsbdIsoTdError) {
            VekUsb_Trace("isoch packet %u of buffer %u: status 0x%08x counted as good\n", p, index, status);
            // Only the status is forgiven; the bounds test below still applies to such a packet.
            status = 0;
        }
        if (status == 0 && !fits)
            status = Status_InvalidParameter;
        if (status != 0) {
            char text[256];
            VekUsb_GetErrorText(status, text, sizeof text);
            PushStatus(kCodePacketError, "usbACK: %d iPacket: %d ErrorCount: %d Status: 0x%08x Length: %d Text: %s",
                       int(index), int(p), int(errors), status, int(length), text);
            // A zero length is the mark by which HandOver skips the packet. The length is reset
            // before the buffer is submitted again.
            Put32(record + 4, 0);
            continue;
        }
        if (raw && length != 0)
            raw(context, b + offset, length);
    }
    return true;
}

// Waits for a buffer up to the time-out, in slices of at most 100 ms so that
// a stop is seen soon; 0xE01F0007 when the time-out passed, 0xE0110000 when
// the stop came first.
uint32_t Loop::WaitBuffer(uint32_t index, uint32_t* bytes)
{
    platform::Deadline deadline(timeout);
    for (;;) {
        // With a time-out of 250 ms the slices are 100 ms each, so the time-out is reported after
        // the third, at about 300 ms. A time-out below 100 ms is waited for in slices of its own
        // length.
        const platform::Millis slice = timeout < 100 ? platform::Millis(timeout) : 100;
        const uint32_t s = USBWaitIO(pipe, bytes, slice, overlapped[index].get());
        if (s != Status_IoTimeout)
            return s;
        // Tested before the deadline, so a stop that falls together with the time-out is not
        // reported as one.
        if (terminating.load() != 0)
            return Status_Canceled;
        if (deadline.Expired())
            return Status_IoTimeout;
    }
}

void Loop::Drain()
{
    // Cancel what is still submitted and collect it; none of it is handed on.
    USBCancelIo(pipe);
    uint32_t index = ack.load();
    const uint32_t end = req.load();
    // Covers exactly the reads in flight, from ack up to req, across the end of the ring. Waiting
    // for each one, even after the cancel, gives the driver time to finish with buffers that the
    // destructor will free.
    while (index != end) {
        uint32_t bytes = 0;
        USBWaitIO(pipe, &bytes, timeout, overlapped[index].get());
        index = (index + 1) % buffers;
    }
}

void Loop::Raise(Role role, int priority)
{
    // Each outcome is non-zero, which is how the start sees that the attempt has been made.
    raised[role] = platform::SetCurrentThreadPriority(priority) ? 1 : 2;
}

void Loop::DataThread()
{
    // Stored before anything that can run a callback, since RoleOfCaller and OnLoopThreadOf
    // recognise the thread by it.
    threadId[kData] = platform::CurrentThreadId();
    Raise(kData, platform::kThreadPriorityTimeCritical);
    char text[256];
    uint32_t exitStatus = 0;
    dat1 = 0;
    ack = 0;
    req = 0;
    for (uint32_t i = 0; i < requests; ++i) {
        uint32_t length = bufferSize[i];
        const uint32_t s = USBReadPipe(pipe, buffer[i], &length, overlapped[i].get());
        if (s != 0 && s != Status_IoPending) {
            VekUsb_GetErrorText(s, text, sizeof text);
            PushStatus(kCodeAcquisitionStopped, "ReadPipe: %s (Status: 0x%08x Index: %d)", text, s, int(i));
            exitStatus = s;
            break;
        }
        // Needs no wrap, because the start requires fewer requests than buffers. The count moves
        // only after a successful submission, so Drain never waits for a read that was not
        // submitted.
        req = i + 1;
    }
    // Set even when a submission failed: the start then returns 0 and the failure reaches the
    // caller through the error queue. The raise above is settled by now, so the start can read its
    // result as soon as it sees running.
    running = 1;
    if (runningEvent)
        runningEvent->Set();
    if (exitStatus != 0) {
        Drain();
        dataExit = exitStatus;
        return;
    }
    while (terminating.load() == 0) {
        const uint32_t a = ack.load();
        uint32_t bytes = 0;
        const uint32_t s = WaitBuffer(a, &bytes);
        // A buffer that completes together with a stop is not handed on; ack stays in front of it
        // and Drain collects it.
        if (terminating.load() != 0)
            break;
        if (s != 0) {
            VekUsb_GetErrorText(s, text, sizeof text);
            PushStatus(kCodeAcquisitionStopped, "WaitIO: %s (Status: 0x%08x Index: %d Bytes: %d)", text, s, int(a),
                       int(bytes));
            exitStatus = s;
            break;
        }
        CheckPackets(a);
        // The buffer to submit next was handed over before (else the
        // overflow test below had stopped): ready its records again.
        const uint32_t r = req.load();
        // Each record must ask for a full packet again, as the buffer's previous use may have left
        // other lengths, such as the zeros from CheckPackets.
        for (uint32_t p = 0; p < packets; ++p)
            Put32(buffer[r] + kIsoHeaderSize + kIsoPacketRecordSize * p + 4, packetSize);
        // Moved only after the packet checks, since from here on the channel thread may read
        // buffer a. With 8 buffers and 4 requests, the first pass completes buffer 0, sets ack to
        // 1, submits buffer 4 and sets req to 5.
        ack.exchange((a + 1) % buffers);
        if (channelEvent)
            channelEvent->Set();
        // Sees a stop made by the raw callback before another read is submitted.
        if (terminating.load() != 0)
            break;
        uint32_t length = bufferSize[r];
        const uint32_t submitted = USBReadPipe(pipe, buffer[r], &length, overlapped[r].get());
        if (submitted != 0 && submitted != Status_IoPending) {
            VekUsb_GetErrorText(submitted, text, sizeof text);
            PushStatus(kCodeAcquisitionStopped, "ReadPipe: %s (Status: 0x%08x Index: %d)", text, submitted, int(r));
            exitStatus = submitted;
            break;
        }
        req.exchange((r + 1) % buffers);
        // If req reaches dat1, the next buffer to submit is one not yet handed over. With 8
        // buffers, 4 requests and dat1 stuck at 0, the fourth completion submits buffer 7, req
        // wraps to 0 and acquisition ends. Without channel mode dat1 stays 0, so the test would
        // mean nothing.
        if (channelMode && req.load() == dat1.load()) {
            Push("Channel Buffer Overflow!", kCodeAcquisitionStopped);
            exitStatus = Status_BufferOverrun;
            break;
        }
    }
    Drain();
    dataExit = exitStatus;
}

// Offers completed buffers in ring order until it catches up with ack or a packet is refused. Runs
// on the channel thread only, which is why resumePacket needs no lock.
void Loop::HandOver()
{
    for (;;) {
        const uint32_t d = dat1.load();
        if (d == ack.load())
            return;
        const uint8_t* b = buffer[d];
        for (uint32_t p = resumePacket; p < packets; ++p) {
            const uint8_t* record = b + kIsoHeaderSize + kIsoPacketRecordSize * p;
            const uint32_t length = Get32(record + 4);
            if (length == 0)
                continue;
            if (channel(context, b + Get32(record), length) != 0) {
                // If packet 5 is refused, dat1 stays on this buffer and the next call starts at
                // packet 5. The buffer cannot be submitted again meanwhile, because the overflow
                // test ends acquisition first.
                resumePacket = p;
                // Signalled on a refusal too, so that notify also runs for packets accepted before
                // it.
                if (bufferEvent)
                    bufferEvent->Set();
                return;
            }
        }
        resumePacket = 0;
        // Gives the buffer back to the ring, so it comes after the last channel call that reads
        // from it.
        dat1.exchange((d + 1) % buffers);
        // One signal per handed-over buffer: the event is auto-reset, so a
        // signal per packet would only cost a system call each.
        if (bufferEvent)
            bufferEvent->Set();
    }
}

void Loop::ChannelThread()
{
    threadId[kChannel] = platform::CurrentThreadId();
    Raise(kChannel, platform::kThreadPriorityHighest);
    WaitRunning();
    while (terminating.load() == 0) {
        channelEvent->Wait(100);
        if (terminating.load() != 0)
            break;
        HandOver();  // on the event, and every 100 ms for a refused packet
    }
    // Once the data thread has ended, ack no longer moves, so this last pass offers the buffers
    // completed before the stop. It is a single pass: if a packet is refused here, it and those
    // after it are not offered again.
    WaitFor(kData);
    HandOver();
}

void Loop::BufferThread()
{
    threadId[kBuffer] = platform::CurrentThreadId();
    WaitRunning();
    while (terminating.load() == 0) {
        if (bufferEvent->Wait(100) == platform::kWaitObject0 && notify && terminating.load() == 0) {
            const platform::Millis start = platform::NowMs();
            notify(context, false);
            if (platform::NowMs() - start > 500)
                VekUsb_Trace("notify took %lld ms\n", static_cast<long long>(platform::NowMs() - start));
        }
    }
    // Puts the final notification after the channel thread's last pass. It also means that whoever
    // waits for the buffer thread waits for the channel and data threads as well.
    WaitFor(kChannel);
    if (stoppedFromOutside.load() != 0 && notify)
        notify(context, true);
}

void Loop::ErrorThread()
{
    threadId[kError] = platform::CurrentThreadId();
    while (terminating.load() == 0) {
        errorEvent->Wait(100);
        // Empties the queue on each wake-up, since one signal may stand for several messages.
        // Messages still queued when terminating is set are not delivered.
        while (terminating.load() == 0) {
            const uint32_t read = readIndex.load(std::memory_order_relaxed);
            if (read == writeIndex.load(std::memory_order_acquire))
                break;
            error(context, queue[read].text, queue[read].code);
            // Moved only after the callback returns, so Push cannot reuse the slot while its text
            // is being read.
            readIndex.store((read + 1) % kRing, std::memory_order_release);
        }
    }
}

namespace {

Loop* LoopOf(vekusb_hal_isoch_loop_t* handle)
{
    return handle && handle->ops == &kLoopOps ? static_cast<Loop*>(handle) : nullptr;
}

// Stops and releases a loop whose start failed after its threads began.
void Abandon(const std::shared_ptr<Loop>& loop, vekusb_hal_isoch_loop_t** out)
{
    // stoppedFromOutside stays 0 here, so the buffer thread gives no final notification for a
    // start that failed.
    loop->terminating = 1;
    for (uint32_t r = 0; r < kRoles; ++r)
        loop->WaitFor(static_cast<Role>(r));
    loop->self.reset();
    *out = nullptr;
}

}  // namespace

}  // namespace vek::zun::isoch

using vek::zun::isoch::Loop;
namespace iso = vek::zun::isoch;

uint32_t vek::zun::isoch::StartIsochReadPipe(vekusb_hal_device_t* device, uint8_t endpoint,
                                           vekusb_hal_isoch_loop_t** out, uint32_t requestsInFlight,
                                           uint32_t buffers, uint32_t packetsPerBuffer, uint32_t timeoutMs,
                                           uint32_t channelMode, vekusb_hal_raw_callback_t raw,
                                           vekusb_hal_channel_callback_t channel, vekusb_hal_error_callback_t error,
                                           vekusb_hal_notify_callback_t notify, void* context)
{
    using namespace vek;
    if (!out)
        return Status_InvalidParameter;
    *out = nullptr;
    vek::zun::usb_device_ctx_t* dev = vek::zun::DeviceContextOf(device);
    if (!dev)
        return Status_InvalidDeviceHandle;
    // At least one buffer must stay outside the reads in flight: with as many requests as buffers,
    // req would wrap onto ack and look like an empty range.
    if (!channel || requestsInFlight < 1 || buffers > iso::kMaxBuffers || requestsInFlight >= buffers ||
        packetsPerBuffer < 1 || packetsPerBuffer > iso::kMaxPackets)
        return Status_InvalidParameter;

    auto loop = std::shared_ptr<Loop>(new (std::nothrow) Loop);
    if (!loop)
        return Status_NoMemory;
    // The record owns itself until a stop, a failure or Abandon resets this, so it outlives the
    // local pointer.
    loop->self = loop;
    loop->timeout = timeoutMs;
    loop->buffers = buffers;
    loop->requests = requestsInFlight;
    loop->packets = packetsPerBuffer;
    loop->channelMode = channelMode;
    loop->raw = raw;
    loop->channel = channel;
    loop->error = error;
    loop->notify = notify;
    loop->context = context;
    try {
        std::lock_guard lock(iso::g_contextsMutex);
        iso::g_contexts.emplace(context, loop.get());
        loop->registered = true;
    } catch (...) {
        // registered is still false here, so the destructor does not search the map for an entry.
        loop->self.reset();
        return Status_NoMemory;
    }
    loop->loopField = out;
    *out = loop.get();
    // For failures before any thread runs: dropping self leaves the local pointer as the last
    // owner, and the destructor undoes whatever was set up. Once a thread has been started,
    // Abandon is needed instead.
    auto fail = [&](uint32_t status) {
        loop->self.reset();
        *out = nullptr;
        return status;
    };

    uint8_t version[4] = {};
    uint32_t s = vek::zun::USBGetDriverVersion(dev, version);
    if (s != 0)
        return fail(s);
    // Major and minor are joined into one number: 3 and 18 give 3 * 256 + 18 = 786, which is 0x312
    // and accepted, while 3 and 17 give 785 and are refused.
    if (uint32_t(version[0]) * 256 + version[1] < iso::kMinDriverVersion)
        return fail(Status_NotSupported);
    s = vek::zun::USBOpenPipe(dev, endpoint, &loop->pipe, true);
    if (s != 0)
        return fail(s);
    vek::zun::USBResetPipe(loop->pipe);

    try {
        loop->buffer.assign(buffers, nullptr);
        loop->bufferSize.assign(buffers, 0);
        loop->overlapped.resize(buffers);
    } catch (...) {
        return fail(Status_NoMemory);
    }
    for (uint32_t i = 0; i < buffers; ++i) {
        auto event = platform::Event::Create(false, false);
        if (!event)
            return fail(Status_NoMemory);
        loop->overlapped[i] = std::make_unique<platform::Overlapped>(std::move(event));
        s = vek::zun::USBAllocIsoBuffer(loop->pipe, packetsPerBuffer, 0, iso::kIsoFlags, &loop->buffer[i],
                                        &loop->bufferSize[i], &loop->packetSize);
        if (s != 0)
            return fail(s);
    }
    if (loop->packetSize == 0)
        return fail(Status_PacketSizeZero);

    auto startThread = [&](iso::Role role, int priority, void (Loop::*body)()) {
        // The copy inside the thread's function keeps the record alive for as long as the thread
        // runs, even after a stop has reset self.
        std::shared_ptr<Loop> keep = loop;
        loop->hasThread[role] = loop->thread[role].Start(iso::kThreadNames[role], priority,
                                                         [keep, body](std::stop_token) { ((*keep).*body)(); });
        return loop->hasThread[role];
    };
    // The error thread comes first and the data thread last, so the events and consumers exist
    // before the first read can complete or fail.
    if (error) {
        loop->errorEvent = platform::Event::Create(false, false);
        if (!loop->errorEvent || !startThread(iso::kError, platform::kThreadPriorityNormal, &Loop::ErrorThread)) {
            iso::Abandon(loop, out);
            return Status_NoMemory;
        }
    }
    if (channelMode) {
        loop->channelEvent = platform::Event::Create(false, false);
        loop->bufferEvent = platform::Event::Create(false, false);
        if (!loop->channelEvent || !loop->bufferEvent ||
            !startThread(iso::kBuffer, platform::kThreadPriorityNormal, &Loop::BufferThread) ||
            !startThread(iso::kChannel, platform::kThreadPriorityNormal, &Loop::ChannelThread)) {
            iso::Abandon(loop, out);
            return Status_NoMemory;
        }
    }
    if (!startThread(iso::kData, platform::kThreadPriorityNormal, &Loop::DataThread)) {
        iso::Abandon(loop, out);
        return Status_NoMemory;
    }
    platform::Deadline deadline(iso::kStartWaitMs);
    // Also waits for the channel thread's raise, whose result is read below; the data thread
    // settles its own before it sets running.
    while (loop->running.load() == 0 || (channelMode && loop->raised[iso::kChannel].load() == 0)) {
        if (deadline.Expired()) {
            iso::Abandon(loop, out);
            return Status_IoTimeout;
        }
        platform::SleepMs(loop->running.load() == 0 ? 10 : 1);
    }
    // The threads run on at normal priority when a raise was refused; the
    // caller hears of it (directly, on this thread) and acquisition goes on.
    if (error && channelMode && loop->raised[iso::kChannel].load() == 2)
        error(context, "ChannelThread: SetThreadPriority failed", iso::kCodePacketError);
    if (error && loop->raised[iso::kData].load() == 2)
        error(context, "SetThreadPriority failed", iso::kCodePacketError);
    return 0;
}

uint32_t VekUsb_zun_hal_StopIsochReadPipe(vekusb_hal_isoch_loop_t** handle)
{
    if (!handle || !*handle)
        return 0;
    Loop* raw = iso::LoopOf(*handle);
    if (!raw)
        return vek::Status_InvalidHandle;
    const int role = raw->RoleOfCaller();
    // Returns before stoppedFromOutside is touched, so a later stop from outside does not bring a
    // final notification to a loop already stopped by a callback.
    if (raw->terminating.load() != 0)
        return 0;
    // Must be set before terminating: the buffer thread reads it after it has seen terminating.
    if (role < 0)
        raw->stoppedFromOutside = 1;
    // The exchange picks a single winner among stops that arrive together; the others return
    // without waiting for the threads.
    if (raw->terminating.exchange(1) != 0)
        return 0;
    std::shared_ptr<Loop> loop = raw->self;  // kept until this stop is done
    if (!loop)
        return 0;

    switch (role) {
    case iso::kData:
        // The data thread waits for neither itself nor the channel and buffer threads, which wait
        // for it in turn. The cancel ends its pending reads, and its loop leaves once the callback
        // returns.
        vek::zun::USBCancelIo(loop->pipe);
        break;
    case iso::kBuffer:
        loop->WaitFor(iso::kChannel);
        break;
    case iso::kChannel:
        loop->WaitFor(iso::kData);
        break;
    default:  // the error thread and any thread outside the loop
        // Waiting for the buffer thread covers the channel and data threads too, through the waits
        // at the end of each. Without channel mode only the data thread is left to wait for.
        loop->WaitFor(loop->hasThread[iso::kBuffer] ? iso::kBuffer : iso::kData);
        break;
    }
    if (loop->hasThread[iso::kError] && role != iso::kError) {
        // Wakes the error thread at once; otherwise it could sleep out its 100 ms wait.
        loop->errorEvent->Set();
        loop->WaitFor(iso::kError);
    }
    if (role < 0) {
        // From outside every thread was waited for; make sure of those not
        // waited for on the way (a channel thread whose buffer thread is absent).
        for (uint32_t r = 0; r < iso::kRoles; ++r)
            loop->WaitFor(static_cast<iso::Role>(r));
    }
    // Cleared only if it still holds this loop, as handle may be another variable and the caller
    // may have stored something else there since.
    if (loop->loopField && *loop->loopField == loop.get())
        *loop->loopField = nullptr;
    *handle = nullptr;
    loop->self.reset();  // the last thread to leave (or this stop) frees the record
    return 0;
}

void VekUsb_zun_hal_PushError(vekusb_hal_isoch_loop_t* handle, const char* text, int32_t code)
{
    if (Loop* loop = iso::LoopOf(handle))
        loop->Push(text, static_cast<uint32_t>(code));
}

uint32_t VekUsb_zun_hal_PopError(vekusb_hal_isoch_loop_t* handle, char* text, int32_t size, uint32_t* code)
{
    Loop* loop = iso::LoopOf(handle);
    if (!loop)
        return vek::Status_InvalidHandle;
    // The queue has one consumer at a time: the error thread moves readIndex without the lock, so
    // a second reader could take the same entry or skip one.
    if (loop->hasThread[iso::kError])
        return vek::Status_FunctionCallNotAllowed;
    if (!text || !code || size < 1)
        return vek::Status_InvalidParameter;
    std::lock_guard lock(loop->queueLock);
    const uint32_t read = loop->readIndex.load();
    if (read == loop->writeIndex.load())
        return vek::Status_NoMoreItems;
    // The limit includes the NUL: a size of 100 gives up to 99 characters, and a size of 1000 is
    // held to 332. The cast is sound because sizes below 1 were refused above.
    const uint32_t limit = static_cast<uint32_t>(size) < iso::kQueueTextChars ? uint32_t(size) : iso::kQueueTextChars;
    std::snprintf(text, limit, "%s", loop->queue[read].text);
    *code = loop->queue[read].code;
    loop->readIndex.store((read + 1) % iso::kRing, std::memory_order_release);
    return 0;
}
