/*
 * Receives what a device server pushes: acquisition data, status-poll reports and hot-plug events.
 * Each stream has its own connection and its own thread, which reads the messages and runs the
 * caller's callbacks. A start connects and, for the two data streams, exchanges the start request
 * before the thread runs, so that replies have one reader at a time. Stopping a data stream from
 * outside sends a stop request whose reply the thread takes, and breaks the connection when that
 * takes too long; hot-plug breaks it at once. The state is reference-counted and shared with the
 * thread, so it outlives a stop that could not join.
 */
#include "remote/RemoteStream.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/Status.h"
#include "core/Trace.h"
#include "core/hal/LittleEndian.h"
#include "platform/Thread.h"
#include "remote/Protocol.h"
#include "remote/RemoteHal.h"
#include "remote/RemoteInternal.h"

namespace vek::remote {
namespace {

using Connection = std::unique_ptr<vekusb_remote_connection_t>;

// Counts stream objects, not running threads: a stream leaves the count in its destructor, once
// the last reference, possibly the thread's, is gone.
std::atomic<uint32_t> g_liveStreams{0};

// Called by the receive threads as their first step, so the connect and the start exchange still
// run under the connection's earlier bounds.
void SetSilenceBound(vekusb_remote_connection_t& c)
{
    c.idleTimeoutMs.store(kStreamSilenceMs);
    c.insideTimeoutMs.store(kStreamSilenceMs);
}

// Sends a request whose reply the stream's thread takes (47, 53).
void SendStop(vekusb_remote_connection_t* c, uint32_t command)
{
    // The result of the send is dropped: if the request does not go out, the caller's bounded join
    // runs out and it breaks the connection instead.
    vekusb_remote_header_t h;
    VekUsb_remote_InitMessageLength(&h, command, 0);
    VekUsb_remote_SendMessage(c, &h, nullptr);
}

// Waits on the library clock, at most timeoutMs, until done() holds (lock held).
template <class Done>
bool WaitBounded(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, platform::Millis timeoutMs,
                 Done done)
{
    const platform::Deadline deadline(timeoutMs);
    while (!done()) {
        if (deadline.Expired())
            return false;
        // Waits in slices because the deadline runs on the library clock and the condition
        // variable on real time; the minimum of 1 ms keeps a zero slice from spinning.
        cv.wait_for(lock, std::chrono::milliseconds(std::max<platform::Millis>(1, deadline.RealSlice())));
    }
    return true;
}

// ---- acquisition ----

struct RemoteLoop final : vekusb_hal_isoch_loop_t {
    RemoteLoop() { ++g_liveStreams; }
    // Closes a connection that a failed start, a stop from a callback or a stop that missed its
    // join bound left open.
    ~RemoteLoop()
    {
        if (connection)
            CloseConnection(connection);
        --g_liveStreams;
    }

    // The callbacks and the context are set before the thread starts and not changed afterwards,
    // so they are read without a lock.
    vekusb_hal_raw_callback_t raw = nullptr;
    vekusb_hal_channel_callback_t channel = nullptr;
    vekusb_hal_error_callback_t error = nullptr;
    vekusb_hal_notify_callback_t notify = nullptr;
    void* context = nullptr;
    // The caller's variable that received the handle at the start. The stop writes null through
    // it, so it must stay valid until then.
    vekusb_hal_isoch_loop_t** loopField = nullptr;

    Connection connection;
    // Serialises the error callback; recursive, so that a callback may push.
    std::recursive_mutex errorMutex;
    // Set by exchange, so that of several concurrent stops one does the teardown.
    std::atomic<bool> stopCalled{false};
    // Stop from outside: the thread reads on until the reply to 47.
    std::atomic<bool> outsideStop{false};
    // Leave now (a stop from a callback, or one that gave up waiting).
    std::atomic<bool> leave{false};
    // No callback any more (a stop that missed its bound returned).
    std::atomic<bool> silenced{false};
    // Set by the thread after a final notification; the stop reads it after the join so as not to
    // give a second one.
    std::atomic<bool> finalDelivered{false};
    platform::Thread thread;
    bool threadStarted = false;
    std::shared_ptr<RemoteLoop> self;  // the start's reference; the thread holds its own

    // Messages the data path pushes while the channel callback runs (the
    // receive thread only): handed to the error callback as soon as that
    // returns, so that an error callback which stops acquisition never runs
    // inside the data path it would tear down.
    bool inChannel = false;
    // Holds copies of the texts, as a pushed pointer need not outlive the push.
    std::vector<std::pair<std::string, uint32_t>> deferred;
    // The 50th message pushed during one channel callback, and those after it, are dropped.
    static constexpr size_t kDeferredMax = 49;

    void Thread();
    uint32_t Channel(const uint8_t* data, uint32_t length);
    void DeliverDeferred();
    // Offers a channel piece until it is taken or the loop stops.
    void Offer(const uint8_t* data, uint32_t length);
    void Error(const uint8_t* payload, uint32_t length);
};

// Declared ahead of its definition because AsLoop recognises this backend's loops by the table's
// address.
extern const vekusb_hal_isoch_loop_ops_t kLoopOps;

// Null for a null handle or for a loop with another table. It reads the loop to decide, so the
// handle must still point to a live object.
RemoteLoop* AsLoop(vekusb_hal_isoch_loop_t* loop)
{
    return loop && loop->ops == &kLoopOps ? static_cast<RemoteLoop*>(loop) : nullptr;
}

// The flag is cleared before the deferred messages go out; otherwise PushError would put them back
// into the list. They are delivered whether the piece was taken or refused.
uint32_t RemoteLoop::Channel(const uint8_t* data, uint32_t length)
{
    inChannel = true;
    const uint32_t result = channel(context, data, length);
    inChannel = false;
    DeliverDeferred();
    return result;
}

void RemoteLoop::DeliverDeferred()
{
    // An error callback may stop the loop; leave then ends the walk, and the remaining messages
    // are discarded.
    for (size_t i = 0; i < deferred.size() && !leave.load(); ++i)
        VekUsb_remote_hal_PushError(this, deferred[i].first.c_str(), int32_t(deferred[i].second));
    deferred.clear();
}

// Retries on the receive thread itself. A piece refused twice goes: offer, sleep, notify, offer,
// sleep, notify, offer. Without a channel callback the piece is dropped.
void RemoteLoop::Offer(const uint8_t* data, uint32_t length)
{
    if (!channel)
        return;
    for (;;) {
        if (leave.load() || silenced.load())
            return;
        if (Channel(data, length) == 0)
            return;
        // Refused (a ring queue lacks room): held, and offered again; while
        // it waits nothing more is read, so the server's queue feels it. The
        // consumer is notified before each new offer, so that one reading in
        // its channel-data handler makes room on this same thread.
        if (leave.load() || outsideStop.load())
            return;  // the consumer is stopping: the rest of the stream goes too
        platform::SleepMs(kRefusedRetryMs);
        // Checked again because a stop that gave up waiting may have set leave during the sleep.
        if (notify && !leave.load())
            notify(context, false);
    }
}

// The payload is a u32 code followed by the text: of 9 bytes, 4 are the code, 5 are copied and
// text[5] is the terminator. A payload too short for the code is ignored.
void RemoteLoop::Error(const uint8_t* payload, uint32_t length)
{
    if (length < 4 || !error)
        return;
    const uint32_t code = le::Get32(payload);
    // The text ends within the message, terminated or not.
    char text[kVekUsbRemoteMaxPayload + 1];
    const uint32_t n = length - 4;
    std::memcpy(text, payload + 4, n);
    text[n] = '\0';
    VekUsb_remote_hal_PushError(this, text, int32_t(code));
}

// Reads until the stop's reply arrives, the connection fails or a stop tells it to leave. A final
// notification does not end it.
void RemoteLoop::Thread()
{
    vekusb_remote_connection_t& c = *connection;
    SetSilenceBound(c);
    MessageReader reader(&c);
    for (;;) {
        if (leave.load() || silenced.load())
            break;
        vekusb_remote_header_t h;
        const uint8_t* p = nullptr;
        const uint32_t status = reader.Next(h, p, kVekUsbRemoteMaxPayload);
        // Tested again after the read: a stop may have broken the connection while Next was
        // waiting, and that must not be reported as a failed acquisition.
        if (leave.load() || silenced.load())
            break;
        if (status == VEKUSB_REMOTE_STATUS_KEEPALIVE)
            continue;
        if (status == Status_RemoteShortReceive || status == Status_RemoteBadArgument) {
            char text[256];
            std::snprintf(text, sizeof text, "Dacq thread stoped with status: 0x%08X", status);
            VekUsb_remote_hal_PushError(this, text, int32_t(kCodeAcquisitionStopped));
            break;
        }
        // Tested before the status, so that a failure reply to the stop ends the thread too,
        // instead of leaving the stop to run into its bound.
        if (h.command == VekUsbRemote_StopIsochReadPipe)
            break;  // the reply to the stop: the stream has ended
        if (status != 0)
            continue;  // another failure reply carries nothing for the stream
        switch (h.command) {
        case VekUsbRemote_RawData:
            if (raw && h.length > 0)
                raw(context, p, h.length);
            break;
        case VekUsbRemote_ChannelData:
            if (h.length > 0)
                Offer(p, h.length);
            break;
        case VekUsbRemote_ErrorMessage: Error(p, h.length); break;
        case VekUsbRemote_NotifyEvent:
            if (h.length >= 1 && notify) {
                // A non-zero first byte marks the final notification.
                const bool final = p[0] != 0;
                notify(context, final);
                if (final)
                    finalDelivered.store(true);
            }
            break;
        default: break;
        }
    }
}

}  // namespace

uint32_t LiveStreams() { return g_liveStreams.load(); }

}  // namespace vek::remote

using namespace vek;
using namespace vek::remote;

// Returns 0 with the thread running and *out set; every failure after the check of out leaves *out
// null and no loop behind.
uint32_t VekUsb_remote_hal_StartIsochReadPipe(vekusb_hal_device_t* device, uint8_t endpoint,
                                              vekusb_hal_isoch_loop_t** out, uint32_t requestsInFlight,
                                              uint32_t buffers, uint32_t packetsPerBuffer, uint32_t timeoutMs,
                                              uint32_t channelMode, vekusb_hal_raw_callback_t raw,
                                              vekusb_hal_channel_callback_t channel,
                                              vekusb_hal_error_callback_t error, vekusb_hal_notify_callback_t notify,
                                              void* context)
{
    if (!out)
        return Status_RemoteBadArgument;
    *out = nullptr;
    std::string host;
    uint32_t sessionId = 0;
    if (!RemoteDeviceSession(device, &host, &sessionId))
        return Status_RemoteBadArgument;
    std::shared_ptr<RemoteLoop> loop(new (std::nothrow) RemoteLoop);
    if (!loop)
        return Status_NoMemory;
    loop->ops = &kLoopOps;
    loop->raw = raw;
    loop->channel = channel;
    loop->error = error;
    loop->notify = notify;
    loop->context = context;
    loop->loopField = out;
    uint32_t status = VekUsb_remote_hal_Connect(host.c_str(), &loop->connection, VekUsbRemoteSession_Dacq, sessionId,
                                                nullptr);
    if (status == 0) {
        // The request's layout differs from the parameter order: timeout at 0, buffers at 4,
        // requests at 8, packets at 12, endpoint at 16 with three zero bytes after it, channel
        // mode at 20, and at 24 whether raw data is wanted.
        uint8_t p[28] = {};
        le::Put32(p, timeoutMs);
        le::Put32(p + 4, buffers);
        le::Put32(p + 8, requestsInFlight);
        le::Put32(p + 12, packetsPerBuffer);
        p[16] = endpoint;
        le::Put32(p + 20, channelMode);
        le::Put32(p + 24, raw ? 1 : 0);
        status = RemoteExchange(loop->connection.get(), VekUsbRemote_StartIsochReadPipe, p, sizeof p);
    }
    if (status != 0)
        return status;  // the loop goes with its connection; *out stays null
    // The caller holds a plain pointer. Without this reference the loop would be destroyed when
    // its thread ended by itself, and a later stop would use a dangling handle.
    loop->self = loop;
    *out = loop.get();  // before the thread runs: its messages find the loop
    std::shared_ptr<RemoteLoop> keep = loop;
    loop->threadStarted = loop->thread.Start("VekUsb_remote_hal_DacqThread", platform::kThreadPriorityHighest,
                                             [keep](std::stop_token) { keep->Thread(); });
    if (!loop->threadStarted) {
        *out = nullptr;
        // The loop refers to itself; dropping that reference lets it be destroyed on return, which
        // closes the connection.
        loop->self.reset();
        return Status_NoMemory;
    }
    return 0;
}

// A null handle or an already cleared one counts as stopped. A second stop can return 0 while the
// first is still waiting for the thread.
uint32_t VekUsb_remote_hal_StopIsochReadPipe(vekusb_hal_isoch_loop_t** handle)
{
    if (!handle || !*handle)
        return 0;
    RemoteLoop* raw = AsLoop(*handle);
    if (!raw)
        return Status_RemoteBadArgument;
    if (raw->stopCalled.exchange(true))
        return 0;  // a second stop does nothing
    // Without this copy, resetting self at the end could destroy the loop while it is still in use
    // here.
    std::shared_ptr<RemoteLoop> loop = raw->self;  // kept until this stop is done
    uint32_t status = 0;
    if (loop->thread.OnItsOwnThread()) {
        // From a callback: no reply is awaited, the thread leaves after the
        // callback and releases the loop.
        loop->leave.store(true);
        // Makes the thread's next read fail. The connection object is closed later, by the
        // destructor, since the thread is still working with it.
        loop->connection->Break();
    } else {
        // Set before the request goes out: a thread retrying a refused piece gives up on it and
        // reads on to the reply.
        loop->outsideStop.store(true);
        SendStop(loop->connection.get(), VekUsbRemote_StopIsochReadPipe);
        bool joined = loop->thread.Join(kStopReplyWaitMs);
        if (!joined) {
            loop->leave.store(true);
            loop->connection->Break();
            joined = loop->thread.Join(kStreamJoinBoundMs);
        }
        if (joined) {
            // The final notification, when the server's loop did not give it
            // (a stream that ended before the stop).
            if (loop->notify && !loop->finalDelivered.load())
                loop->notify(loop->context, true);
            // A socket failure is the one close result passed on; others count as success.
            status = CloseConnection(loop->connection) == Status_RemoteSocketFailure ? Status_RemoteSocketFailure : 0;
        } else {
            // The thread still holds its own reference, so the loop and its connection stay until
            // it ends; from here on it starts no new callbacks.
            loop->silenced.store(true);
            VekUsb_Trace("VekUsb_remote_hal_StopIsochReadPipe: the receive thread did not end\n");
        }
    }
    // The caller may stop through another variable than the one given to the start, so both are
    // cleared, the start's only if it still holds this loop.
    if (loop->loopField && *loop->loopField == loop.get())
        *loop->loopField = nullptr;
    *handle = nullptr;
    loop->self.reset();
    return status;
}

// Calls the error callback directly, or defers the message when the receive thread pushes it from
// within the channel callback. Pushes from other threads are not deferred.
void VekUsb_remote_hal_PushError(vekusb_hal_isoch_loop_t* handle, const char* text, int32_t code)
{
    RemoteLoop* loop = AsLoop(handle);
    if (!loop || !text)
        return;
    if (loop->inChannel && loop->thread.OnItsOwnThread()) {
        if (loop->deferred.size() < RemoteLoop::kDeferredMax)
            loop->deferred.emplace_back(text, uint32_t(code));
        return;
    }
    // Held during the callback, so callbacks from different threads do not overlap.
    std::lock_guard lock(loop->errorMutex);
    if (loop->error && !loop->silenced.load())
        loop->error(loop->context, text, uint32_t(code));
}

// Takes and releases the error lock to wait for an error callback running on another thread; from
// within that callback the recursive lock passes. The output arguments are left as they were.
uint32_t VekUsb_remote_hal_PopError(vekusb_hal_isoch_loop_t* handle, char*, int32_t, uint32_t*)
{
    RemoteLoop* loop = AsLoop(handle);
    if (!loop)
        return Status_RemoteBadArgument;
    { std::lock_guard lock(loop->errorMutex); }
    return Status_NoMoreItems;  // errors are never queued: they went to the callback
}

namespace vek::remote {
namespace {
const vekusb_hal_isoch_loop_ops_t kLoopOps = {VekUsb_remote_hal_StopIsochReadPipe, VekUsb_remote_hal_PushError,
                                              VekUsb_remote_hal_PopError};
}  // namespace
}  // namespace vek::remote

// ---- status poll ----

struct CRemoteStatusPollLoop::State {
    // The part of a poll shared by its owner and the receive thread. The flags are set once and
    // not cleared, so each further run gets a new state.
    State() { ++g_liveStreams; }
    ~State()
    {
        if (connection)
            CloseConnection(connection);
        --g_liveStreams;
    }
    DataCallback data = nullptr;
    IdleCallback idle = nullptr;
    void* context = nullptr;
    Connection connection;
    platform::Thread thread;
    bool threadStarted = false;
    std::atomic<bool> stopCalled{false};
    std::atomic<bool> outsideStop{false};
    std::atomic<bool> leave{false};
    std::atomic<bool> silenced{false};
    // Set however the receive loop ends; endStatus becomes non-zero only when the connection
    // failed without a stop from outside.
    std::atomic<bool> ended{false};
    std::atomic<uint32_t> endStatus{0};
};

CRemoteStatusPollLoop::CRemoteStatusPollLoop() : m_state(std::make_shared<State>()) {}

CRemoteStatusPollLoop::~CRemoteStatusPollLoop() { Stop(); }

// Call it before Start: the receive thread reads these fields without a lock, and Start tells the
// server whether an idle callback exists.
void CRemoteStatusPollLoop::SetCallbacks(DataCallback data, IdleCallback idle, void* context)
{
    m_state->data = data;
    m_state->idle = idle;
    m_state->context = context;
}

// Returns 1 when the poll is already running. After a failed start the object can be started
// again.
uint32_t CRemoteStatusPollLoop::Start(vekusb_hal_device_t* device, uint8_t endpoint)
{
    if (m_state->threadStarted && !m_state->ended.load() && !m_state->stopCalled.load())
        return 1;
    if (m_state->threadStarted || m_state->stopCalled.load()) {
        // A poll that ran before: a fresh state with the same callbacks.
        auto fresh = std::make_shared<State>();
        fresh->data = m_state->data;
        fresh->idle = m_state->idle;
        fresh->context = m_state->context;
        // Must come before the new state is installed, because Stop works on m_state: it joins the
        // old thread and closes its connection.
        Stop();
        m_state = fresh;
    }
    std::string host;
    uint32_t sessionId = 0;
    if (!RemoteDeviceSession(device, &host, &sessionId))
        return Status_InvalidDeviceHandle;
    State& s = *m_state;
    uint32_t status =
        VekUsb_remote_hal_Connect(host.c_str(), &s.connection, VekUsbRemoteSession_StatusPoll, sessionId, nullptr);
    if (status == 0) {
        // Endpoint 0x81 with an idle callback gives the bytes 81 00 00 00 01 00 00 00.
        uint8_t p[8] = {endpoint};
        le::Put32(p + 4, s.idle ? 1 : 0);
        status = RemoteExchange(s.connection.get(), VekUsbRemote_StartStatusPoll, p, sizeof p);
    }
    if (status != 0) {
        // Closed here rather than by the destructor, because the state survives and the next Start
        // connects into the same field.
        if (s.connection)
            CloseConnection(s.connection);
        return status;
    }
    // The thread holds the state and not the poll object, which may be deleted while the thread
    // still runs.
    std::shared_ptr<State> keep = m_state;
    s.threadStarted = s.thread.Start("CRemoteStatusPollLoop::ReceiveThread", platform::kThreadPriorityAboveNormal,
                                     [keep](std::stop_token) { ReceiveThread(keep); });
    if (!s.threadStarted) {
        CloseConnection(s.connection);
        return Status_NoMemory;
    }
    return 0;
}

void CRemoteStatusPollLoop::ReceiveThread(const std::shared_ptr<State>& state)
{
    State& s = *state;
    vekusb_remote_connection_t& c = *s.connection;
    SetSilenceBound(c);
    MessageReader reader(&c, 64 * 1024);
    uint32_t ended = 0;
    for (;;) {
        if (s.leave.load() || s.silenced.load())
            break;
        vekusb_remote_header_t h;
        const uint8_t* p = nullptr;
        const uint32_t status = reader.Next(h, p);
        if (s.leave.load() || s.silenced.load())
            break;
        if (status == VEKUSB_REMOTE_STATUS_KEEPALIVE)
            continue;
        if (status == Status_RemoteShortReceive || status == Status_RemoteBadArgument) {
            ended = status;
            break;
        }
        // Ahead of the status test, so that a refused stop ends the thread as well.
        if (h.command == VekUsbRemote_StopStatusPoll)
            break;  // the reply to the stop
        if (status != 0)
            continue;
        if (h.command == VekUsbRemote_StatusData) {
            if (s.data)
                s.data(s.context, p, h.length);
        } else if (h.command == VekUsbRemote_StatusIdle) {
            if (s.idle)
                s.idle(s.context);
        }
    }
    s.ended.store(true);  // before the status: an owner that sees the status sees the end
    // A connection lost while an outside stop is under way is not recorded as a failure.
    if (ended != 0 && !s.outsideStop.load()) {
        s.endStatus.store(ended);
        VekUsb_Trace("CRemoteStatusPollLoop: the status stream ended with 0x%08X\n", ended);
    }
}

void CRemoteStatusPollLoop::Stop()
{
    // Keeps the state alive to the end of this call.
    const std::shared_ptr<State> state = m_state;
    State& s = *state;
    // The order matters: a Stop before any successful Start returns without setting stopCalled.
    if (!s.threadStarted || s.stopCalled.exchange(true))
        return;
    // A callback cannot join its own thread, so the thread leaves after the callback and the
    // state's destructor closes the connection.
    if (s.thread.OnItsOwnThread()) {
        s.leave.store(true);
        s.connection->Break();
        return;
    }
    s.outsideStop.store(true);
    // A thread that has ended takes no reply, so no stop request is sent. If it is still on its
    // way out, the zero wait fails and the normal path follows.
    bool joined = s.ended.load() && s.thread.Join(0);
    if (!joined) {
        SendStop(s.connection.get(), VekUsbRemote_StopStatusPoll);
        joined = s.thread.Join(kStopReplyWaitMs);
    }
    if (!joined) {
        s.leave.store(true);
        s.connection->Break();
        joined = s.thread.Join(kStreamJoinBoundMs);
    }
    if (joined) {
        CloseConnection(s.connection);
    } else {
        s.silenced.store(true);
        VekUsb_Trace("CRemoteStatusPollLoop::Stop: the receive thread did not end\n");
    }
}

// Frees the object, so the caller must not use it afterwards. It may be called from a callback,
// where Stop returns without a join.
void CRemoteStatusPollLoop::Release()
{
    Stop();
    delete this;  // the thread works on the shared state only
}

uint32_t CRemoteStatusPollLoop::EndStatus() const { return m_state->endStatus.load(); }

bool CRemoteStatusPollLoop::Running() const
{
    return m_state->threadStarted && !m_state->ended.load() && !m_state->stopCalled.load();
}

// The device is only checked here, not remembered; Start takes it again.
CBaseStatusPollLoop* VekUsb_remote_hal_CreateStatusPollLoop(vekusb_hal_device_t* device)
{
    if (!RemoteDeviceSession(device, nullptr, nullptr))
        return nullptr;
    auto* loop = new (std::nothrow) CRemoteStatusPollLoop;
    return loop ? loop->AsStatusPollLoop() : nullptr;
}

// ---- hot-plug notification ----

namespace vek::remote {
namespace {

struct Subscription {
    Subscription() { ++g_liveStreams; }
    ~Subscription()
    {
        if (connection)
            CloseConnection(connection);
        --g_liveStreams;
    }
    std::string host;
    vekusb_hal_notify_t callback = nullptr;
    void* context = nullptr;
    Connection connection;
    platform::Thread thread;
    // Guards stopped and inCallback: a stop returns once no callback runs.
    std::mutex mutex;
    std::condition_variable idle;
    bool stopped = false;
    bool inCallback = false;
};

// Guards g_subscription, the process's single hot-plug registration. A stream that ended by itself
// stays registered until a null callback removes it.
std::mutex g_notifyMutex;
std::shared_ptr<Subscription> g_subscription;

void NotifyThread(const std::shared_ptr<Subscription>& sub)
{
    vekusb_remote_connection_t& c = *sub->connection;
    SetSilenceBound(c);
    MessageReader reader(&c, 64 * 1024);
    for (;;) {
        vekusb_remote_header_t h;
        const uint8_t* p = nullptr;
        const uint32_t status = reader.Next(h, p, kVekUsbRemoteMaxNotification);
        if (status == VEKUSB_REMOTE_STATUS_KEEPALIVE)
            continue;
        if (status == Status_RemoteShortReceive || status == Status_RemoteBadArgument)
            break;
        if (status != 0 || h.command != VekUsbRemote_DeviceNotification)
            continue;
        // {event, n, n record bytes, pad}: a record that is not within the
        // message ends the stream.
        if (h.length < 8)
            break;
        const uint32_t event = le::Get32(p);
        const uint32_t n = le::Get32(p + 4);
        // Added in 64 bits: in 32 bits, n = 0xFFFFFFFC plus 8 would wrap to 4 and pass. With a
        // length of 20, n = 12 fits and 13 ends the stream.
        if (n == 0 || 8ull + n > h.length)
            break;
        // Belongs to this thread and is freed after the callback, so a callback that wants to keep
        // it must clone it.
        vekusb_hal_devinfo_t* info = NewRemoteDeviceInfo(sub->host, p + 8, n);
        if (!info)
            break;
        {
            std::lock_guard lock(sub->mutex);
            // Testing stopped and setting inCallback under one lock means that a stop either
            // prevents the callback or sees it running and waits.
            if (sub->stopped) {
                VekUsb_hal_FreeDeviceInfo(info);
                break;
            }
            sub->inCallback = true;
        }
        // Runs without the lock, so the callback may itself unregister.
        sub->callback(sub->context, event, info);
        {
            std::lock_guard lock(sub->mutex);
            sub->inCallback = false;
        }
        sub->idle.notify_all();
        VekUsb_hal_FreeDeviceInfo(info);
    }
    c.Break();
}

// From the callback's own thread it neither waits nor joins, as both would wait for itself; the
// thread ends after the callback returns.
void StopSubscription(const std::shared_ptr<Subscription>& sub)
{
    const bool own = sub->thread.OnItsOwnThread();
    {
        std::unique_lock lock(sub->mutex);
        sub->stopped = true;
        sub->connection->Break();
        // The wait releases the mutex, which the thread needs to clear inCallback.
        if (!own && !WaitBounded(lock, sub->idle, kStreamJoinBoundMs, [&] { return !sub->inCallback; }))
            VekUsb_Trace("VekUsb_remote_hal_SetNotifyCallback: a callback did not return\n");
    }
    if (!own)
        sub->thread.Join(kStreamJoinBoundMs);
}

}  // namespace
}  // namespace vek::remote

// A null callback unregisters and returns 0 even when nothing was registered; host is then not
// used.
uint32_t VekUsb_remote_hal_SetNotifyCallback(vekusb_hal_notify_t callback, void* context, const char* host)
{
    std::printf("VekUsb_remote_hal_SetNotifyCallback: %p\n", reinterpret_cast<void*>(callback));
    std::fflush(stdout);
    if (!callback) {
        std::shared_ptr<Subscription> sub;
        {
            std::lock_guard lock(g_notifyMutex);
            // Taken out under the lock but stopped outside it, so that a running callback which
            // calls this function is not blocked while the stop waits for it.
            sub = std::move(g_subscription);
        }
        if (sub)
            StopSubscription(sub);
        return 0;
    }
    if (!host)
        return Status_RemoteBadArgument;
    // Held through the connect and the thread start: a second registration waits and is then
    // refused, and an early callback that unregisters finds the subscription stored.
    std::lock_guard lock(g_notifyMutex);
    if (g_subscription)
        return Status_RemoteNotifyActive;
    auto sub = std::make_shared<Subscription>();
    sub->host = host;
    sub->callback = callback;
    sub->context = context;
    const uint32_t status =
        VekUsb_remote_hal_Connect(host, &sub->connection, VekUsbRemoteSession_Notify, 0, nullptr);
    if (status != 0)
        return status;
    // On failure the last reference goes on return, and the destructor closes the connection.
    if (!sub->thread.Start("VekUsb_remote_hal_NotifyThread", platform::kThreadPriorityNormal,
                           [sub](std::stop_token) { NotifyThread(sub); }))
        return Status_NoMemory;
    g_subscription = sub;
    return 0;
}
