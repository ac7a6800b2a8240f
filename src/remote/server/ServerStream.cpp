/*
 * Moves a streaming session's messages from the callbacks that produce them to the network through
 * a ring buffer with one sender thread. A start command creates the stream, hands it to the
 * acquisition loop or status poll as callback context (or lets the hot-plug fan-out find it),
 * sends the reply directly and then starts the sender. Callbacks copy whole messages in under the
 * queue's mutex, and the sender takes bytes out in batches without holding it during the send.
 * Failures travel back as flags, which the session thread reads in VekUsb_server_TendStream to
 * stop the source and end the session.
 */
#include "remote/server/ServerStream.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "core/Status.h"
#include "core/Trace.h"
#include "core/hal/Hal.h"
#include "core/hal/LittleEndian.h"
#include "core/hotplug/HotPlug.h"
#include "core/statuspoll/StatusPollLoop.h"
#include "platform/Event.h"
#include "platform/MessageQueue.h"
#include "remote/server/Server.h"

namespace le = vek::le;
namespace platform = vek::platform;
using Session = vekusb_server_session_t;
using SessionPtr = vekusb_server_session_ptr;
using Stream = vekusb_server_stream_t;

namespace {

// The four 32-bit fields (command, length, status, zero) are written at offsets 0, 4, 8 and 12, so
// this size must cover 16 bytes.
constexpr uint32_t kHeader = kVekUsbRemoteHeaderSize;
// The kernel loop's own limits.
constexpr uint32_t kMaxBuffers = 4096;
constexpr uint32_t kMaxPackets = 1024;
// The largest packet of an isochronous endpoint (SuperSpeed: 1024 bytes x
// 16 bursts x 3), the bound of what one packet of the server's loop holds.
constexpr uint64_t kLargestIsochPacket = 49152;
constexpr const char* kOverflowText = "Send Queue Overflow!";
constexpr uint32_t kCodeAcquisitionStopped = 512;

// Flushed at once, so that the line is seen immediately even when stdout is a pipe and therefore
// buffered.
void Print(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Valid only for callbacks registered with a stream as context; VekUsb_server_OnDeviceChange gets
// the server instead and casts for itself.
Stream* StreamOf(void* context) { return static_cast<Stream*>(context); }

}  // namespace

// ---- the queue ----

vekusb_server_stream_t::vekusb_server_stream_t(std::shared_ptr<vekusb_remote_connection_t> connection, uint32_t kind,
                                               uint32_t capacity)
    : m_connection(std::move(connection)),
      m_kind(kind),
      m_capacity(capacity),
      m_total(capacity + kReserve),
      m_ring(new uint8_t[capacity + kReserve])
{
}

// Gives a sender that still runs no time to drain: the connection is broken to make its send fail.
// Whoever wants queued messages delivered calls Finish with a real time-out first.
vekusb_server_stream_t::~vekusb_server_stream_t() { Finish(0); }

// Copies bytes to the ring's write position, in two parts when they pass its end. With m_total
// 100, a position of 90 and n 16, 10 bytes go to offset 90 and 6 to offset 0. The head itself
// keeps counting and is reduced modulo m_total only here.
bool vekusb_server_stream_t::Put(const uint8_t* bytes, uint32_t n)
{
    // m_mutex held; room checked.
    const uint32_t at = uint32_t(m_head % m_total);
    const uint32_t first = std::min(n, m_total - at);
    std::memcpy(m_ring.get() + at, bytes, first);
    if (first < n)
        std::memcpy(m_ring.get(), bytes + first, n - first);
    m_head += n;
    return true;
}

// Header and payload are stored under one hold of the mutex, so messages from several threads
// never interleave. A message is queued whole or not at all.
bool vekusb_server_stream_t::Enqueue(uint32_t command, uint32_t status, const uint8_t* payload, uint32_t length,
                                     bool control)
{
    uint8_t head[kHeader];
    le::Put32(head, command);
    le::Put32(head + 4, length);
    le::Put32(head + 8, status);
    le::Put32(head + 12, 0);
    std::lock_guard lock(m_mutex);
    // A refusal here counts neither as a drop nor as an overflow, since the stream is ending
    // anyway.
    if (m_dead || m_closing)
        return false;
    const uint64_t fill = m_head - m_tail;
    // After the first overflow the bound for data is 0, so even a small message that would fit is
    // refused and the client gets no data with a gap in it. Control messages may still fill the
    // ring to m_total, which is 65536 bytes beyond the capacity.
    const uint64_t bound = control ? m_total : (m_overflowed.load() ? 0 : m_capacity);
    if (fill + kHeader + length > bound) {
        ++m_dropped;
        // A control message that finds no room is dropped without setting the flag, which stands
        // for lost stream data only.
        if (!control)
            m_overflowed.store(true);
        return false;
    }
    Put(head, kHeader);
    if (length > 0)
        Put(payload, length);
    ++m_messages;
    m_peak = std::max(m_peak, m_head - m_tail);
    m_changed.notify_all();
    return true;
}

// Room for all pieces and their headers is checked before the first is stored. For 10000 bytes and
// pieces of 4096, pieces is 14095 / 4096 = 3, and need is three headers plus 10000.
bool vekusb_server_stream_t::EnqueueChunked(uint32_t command, const uint8_t* data, uint32_t length)
{
    if (length == 0)
        return true;
    const uint32_t pieces = (length + kVekUsbRemoteMaxPiece - 1) / kVekUsbRemoteMaxPiece;
    std::lock_guard lock(m_mutex);
    if (m_dead || m_closing)
        return false;
    const uint64_t need = uint64_t(pieces) * kHeader + length;
    // Measured against the capacity, not m_total, so that data leaves the reserve to control
    // messages.
    if (m_overflowed.load() || m_head - m_tail + need > m_capacity) {
        ++m_dropped;
        m_overflowed.store(true);
        return false;
    }
    // 10000 bytes go out as 4096, 4096 and 1808. The mutex is held throughout, so no other message
    // lands between the pieces.
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min(length - done, kVekUsbRemoteMaxPiece);
        uint8_t head[kHeader];
        le::Put32(head, command);
        le::Put32(head + 4, piece);
        le::Put32(head + 8, 0);
        le::Put32(head + 12, 0);
        Put(head, kHeader);
        Put(data + done, piece);
        ++m_messages;
        done += piece;
    }
    m_peak = std::max(m_peak, m_head - m_tail);
    m_changed.notify_all();
    return true;
}

// The thread works on this object through a bare pointer and ignores its stop token; it ends
// through m_closing or m_dead, which is why the destructor must call Finish. Messages queued
// before the start wait in the ring.
bool vekusb_server_stream_t::StartSender()
{
    return m_sender.Start("VekUsb_server_Sender", platform::kThreadPriorityAboveNormal,
                          [this](std::stop_token) { Sender(); });
}

// The ring's only consumer: nothing else moves m_tail, so the position read under the first lock
// still holds when the send is done.
void vekusb_server_stream_t::Sender()
{
    for (;;) {
        std::span<const uint8_t> pieces[2];
        uint32_t n = 0;
        {
            std::unique_lock lock(m_mutex);
            // Closing alone does not end the loop while bytes remain; they are sent first.
            while (!m_dead && m_head == m_tail && !m_closing)
                m_changed.wait_for(lock, std::chrono::milliseconds(100));
            if (m_dead || m_head == m_tail)
                return;  // dead, or closing with everything sent
            // The batch is cut by bytes, not messages, so it may end inside a message that the
            // next batch completes. Anything sent past the queue while the sender runs could land
            // in the middle of a message.
            n = uint32_t(std::min<uint64_t>(m_head - m_tail, kSendBatch));
            const uint32_t at = uint32_t(m_tail % m_total);
            const uint32_t first = std::min(n, m_total - at);
            // The second piece is empty unless the batch wraps. With m_total 100, a tail position
            // of 90 and n 30, the pieces are 10 bytes from offset 90 and 20 from offset 0.
            pieces[0] = {m_ring.get() + at, first};
            pieces[1] = {m_ring.get(), n - first};
            // The stall clock starts before sendLock is taken, so waiting behind another sender on
            // the connection counts too.
            m_sendSince = platform::NowMs();
        }
        // The bytes between tail and tail + n stay put until the tail moves.
        uint32_t status = 0;
        {
            // m_mutex is not held here, so callbacks can go on queueing while a slow client holds
            // up the send.
            std::lock_guard send(m_connection->sendLock);
            status = m_connection->broken.load() ? platform::kWsaShutdown
                                                 : m_connection->transport->Send(std::span(pieces, 2));
        }
        std::lock_guard lock(m_mutex);
        m_sendSince = -1;
        // The tail stays where it was and the remaining bytes are given up. Breaking the
        // connection tells its other users as well.
        if (status != 0) {
            m_dead = true;
            m_connection->Break();
            m_changed.notify_all();
            return;
        }
        // Only now is the space free for reuse; moving the tail before the send would let Put
        // overwrite bytes still being read.
        m_tail += n;
        m_changed.notify_all();
    }
}

// New messages are refused first, so the queue can only shrink while the sender drains it. If
// timeoutMs runs out, the connection is broken and the sender gets another 5000 ms, so the longest
// wait is the sum of both.
void vekusb_server_stream_t::Finish(platform::Millis timeoutMs)
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        m_changed.notify_all();
    }
    if (!m_sender.Join(timeoutMs)) {
        m_connection->Break();  // a send that waits: it fails now
        if (!m_sender.Join(5000))
            VekUsb_Trace("VekUsb_server: a sender did not end\n");
    }
}

// The connection is checked too because others can break it while the sender is idle, and an idle
// sender does not notice.
bool vekusb_server_stream_t::Dead() const
{
    std::lock_guard lock(m_mutex);
    return m_dead || m_connection->broken.load();
}

// Counts headers as well as payloads, and a batch being sent until it has succeeded. The
// difference never exceeds m_total, so it fits 32 bits.
uint32_t vekusb_server_stream_t::Pending() const
{
    std::lock_guard lock(m_mutex);
    return uint32_t(m_head - m_tail);
}

platform::Millis vekusb_server_stream_t::SendStalledFor() const
{
    std::lock_guard lock(m_mutex);
    return m_sendSince < 0 ? 0 : platform::NowMs() - m_sendSince;
}

// Taken under one lock, so the figures agree: fill is queued minus sent, both in bytes including
// headers.
vekusb_server_stream_stats_t vekusb_server_stream_t::Stats() const
{
    std::lock_guard lock(m_mutex);
    vekusb_server_stream_stats_t s;
    s.kind = m_kind;
    s.fill = m_head - m_tail;
    s.peak = m_peak;
    s.capacity = m_capacity;
    s.queued = m_head;
    s.sent = m_tail;
    s.messages = m_messages;
    s.dropped = m_dropped;
    s.overflowed = m_overflowed.load();
    return s;
}

// Null data with a non-zero length gives the same failure as a full queue, but does not mark an
// overflow.
uint32_t VekUsb_server_SendChunked(Stream& stream, uint32_t command, const uint8_t* data, uint32_t length)
{
    if (length == 0)
        return 0;
    return data && stream.EnqueueChunked(command, data, length) ? 0 : Status_RemoteSocketFailure;
}

// ---- forwarding callbacks ----

void VekUsb_server_OnRawData(void* context, const uint8_t* data, uint32_t length)
{
    // The result can be ignored: a lack of room stays recorded in the overflow flag, which the
    // session thread picks up.
    if (Stream* s = StreamOf(context))
        VekUsb_server_SendChunked(*s, VekUsbRemote_RawData, data, length);
}

uint32_t VekUsb_server_OnChannelData(void* context, const uint8_t* data, uint32_t length)
{
    // Queued or not, the piece is the queue's now: the loop never offers it
    // again (an overflow ends the stream with its own message).
    if (Stream* s = StreamOf(context))
        VekUsb_server_SendChunked(*s, VekUsbRemote_ChannelData, data, length);
    return 0;
}

// The payload is the code, the text and four zero bytes: "abc" makes 4 + 3 + 4 = 11 bytes. Longer
// texts are cut so that the whole stays within kVekUsbRemoteMaxPayload.
void VekUsb_server_OnDacqError(void* context, const char* text, uint32_t code)
{
    Stream* s = StreamOf(context);
    if (!s || !text)
        return;
    uint8_t payload[kVekUsbRemoteMaxPayload];
    const size_t n = strnlen(text, kVekUsbRemoteMaxPayload - 8 - 1);
    le::Put32(payload, code);
    std::memcpy(payload + 4, text, n);
    std::memset(payload + 4 + n, 0, 4);  // the terminator and 3 pad bytes
    s->Enqueue(VekUsbRemote_ErrorMessage, 0, payload, uint32_t(n + 8), false);
}

void VekUsb_server_OnDacqNotify(void* context, bool final)
{
    if (Stream* s = StreamOf(context)) {
        const uint8_t flag = final ? 1 : 0;
        s->Enqueue(VekUsbRemote_NotifyEvent, 0, &flag, 1, false);
    }
}

void VekUsb_server_OnStatusData(void* context, const uint8_t* data, uint32_t length)
{
    Stream* s = StreamOf(context);
    // An empty or oversized packet is skipped without marking an overflow, so the stream goes on.
    if (s && length > 0 && length <= kVekUsbRemoteMaxStatusPacket)
        s->Enqueue(VekUsbRemote_StatusData, 0, data, length, false);
}

void VekUsb_server_OnStatusIdle(void* context)
{
    if (Stream* s = StreamOf(context))
        s->Enqueue(VekUsbRemote_StatusIdle, 0, nullptr, 0, false);
}

// Builds one payload and queues it on every Notify session. The known lists are read under
// knownMutex, which is released before the server mutex is taken.
void VekUsb_server_OnDeviceChange(void* context, uint32_t event, vekusb_hal_devinfo_t* info)
{
    auto* server = static_cast<vekusb_server_t*>(context);
    if (!server || !info)
        return;
    // The record as the server's list gives it (the path's case included),
    // so that a client finds the entry it listed.
    char path[vek::hal::kMaxDevicePathLength + 1] = {};
    VekUsb_hal_GetDeviceInfoName(info, path, sizeof path);
    std::vector<uint8_t> record;
    {
        std::lock_guard lock(server->knownMutex);
        // For this event the lists are read anew before the lookup; other events use them as last
        // read.
        if (event == 0x8000)
            VekUsb_server_RefreshKnown(*server);
        for (size_t i = 0; i < server->knownPaths.size() && i < server->knownRecords.size(); ++i)
            if (strcasecmp(server->knownPaths[i].c_str(), path) == 0)
                record = server->knownRecords[i];
    }
    // A path the lists do not hold is sent with the record made from the event's own info.
    if (record.empty()) {
        record.assign(VekUsb_hal_GetDeviceInfoSize(info), 0);
        if (!record.empty())
            VekUsb_hal_DeviceInfoToBuffer(info, record.data());
    }
    if (record.empty() || record.size() + 11 > kVekUsbRemoteMaxNotification)
        return;
    // The 11 extra bytes are the event (4), the record size (4) and three zero bytes at the end. A
    // record of 100 bytes gives a payload of 111 with 100 in the size field.
    std::vector<uint8_t> payload(record.size() + 11, 0);
    le::Put32(payload.data(), event);
    le::Put32(payload.data() + 4, uint32_t(record.size()));
    std::memcpy(payload.data() + 8, record.data(), record.size());
    // The sessions are picked under the server mutex, the messages queued
    // outside it: a stuck client holds up nobody.
    std::vector<std::shared_ptr<Stream>> streams;
    {
        // The copied shared pointers keep each stream alive after the mutex is released, even if
        // its session ends meanwhile.
        std::lock_guard lock(server->mutex);
        for (const auto& [id, s] : server->table)
            if (s->kind.load() == VekUsbRemoteSession_Notify && s->stream)
                streams.push_back(s->stream);
    }
    for (const auto& s : streams)
        s->Enqueue(VekUsbRemote_DeviceNotification, 0, payload.data(), uint32_t(payload.size()), false);
}

// ---- the gui thread ----

void VekUsb_server_GuiThread(vekusb_server_t& server)
{
    vek::hotplug::SubscribeCallback(VekUsb_server_OnDeviceChange, &server, nullptr);
    Print("gui\n");
    // Set only after the subscription, so a start that waits for it can rely on hot-plug being
    // forwarded.
    if (server.guiReady)
        server.guiReady->Set();
    const std::shared_ptr<platform::Event> queue = platform::ThreadQueueEvent();
    std::vector<std::shared_ptr<platform::Event>> waits = {server.wake};
    if (queue)
        waits.push_back(queue);
    while (server.running.load()) {
        // The hot-plug window's notifications are delivered in these calls
        // (when this thread made the window: the process's first subscriber).
        platform::Msg msg;
        while (platform::PeekMessage(&msg, 0, 0, 0, platform::kPmRemove)) {
        }
        // The 50 ms limit bounds how late a cleared running flag is noticed, and keeps the
        // messages pumped when there is no queue event to wait for.
        platform::WaitForMultiple(waits, false, 50);
    }
    // Must name the same callback and context as the subscription. The context is a bare pointer
    // to the server, so this comes before the thread ends.
    vek::hotplug::UnsubscribeCallback(VekUsb_server_OnDeviceChange, &server, nullptr);
    Print("gui stop\n");
    std::lock_guard lock(server.mutex);
    server.table.erase(0);
}

// ---- starts and stops ----

namespace {

// The device of a child session's parent, held shared while it is used.
struct Parent {
    SessionPtr session;
    // Declared after session so that it is destroyed first: the lock is released while the session
    // that owns the mutex is certainly still alive.
    std::shared_lock<std::shared_mutex> lock;
    bool ok = false;
};

// Callers must check ok before using the device; it is false when the parent is gone, closing, or
// has unlinked this child. The lock lasts as long as the returned object.
Parent LockParent(Session& s)
{
    Parent p;
    p.session = s.parent.lock();
    if (!p.session)
        return p;
    p.lock = std::shared_lock(p.session->deviceLock);
    // Read only once the lock is held; checked earlier, the parent could close the device between
    // the check and its use.
    p.ok = !s.unlinked && !p.session->closing.load();
    return p;
}

// The reply to a start goes out before the stream's first message; then
// everything goes through the queue.
uint32_t BeginStream(Session& s, const std::shared_ptr<Stream>& stream, uint32_t command)
{
    // Sent directly, which is sound only because the sender has not started; messages the
    // callbacks have already queued stay behind it.
    const vekusb_remote_header_t h{command, 0, 0, 0};
    if (VekUsb_remote_SendMessage(s.connection.get(), &h, nullptr) != 0)
        return Status_RemoteSocketFailure;
    // The client has already been told of success, so a failure now can only be shown by breaking
    // the connection.
    if (!stream->StartSender()) {
        s.connection->Break();
        return Status_RemoteSocketFailure;
    }
    return VEKUSB_REMOTE_STREAMING;
}

// The limits are tested before the product, which needs 64 bits: 4096 buffers of 1024 packets
// would be about 206 billion bytes. 64 buffers of 8 packets count as 64 * 8 * 49152 = 25165824
// bytes against the cap. As requests must be below buffers, at least 2 buffers are needed.
bool AcquisitionFits(const vekusb_server_settings_t& settings, uint32_t requests, uint32_t buffers, uint32_t packets)
{
    return requests >= 1 && requests < buffers && buffers <= kMaxBuffers && packets >= 1 && packets <= kMaxPackets &&
           uint64_t(buffers) * packets * kLargestIsochPacket <= settings.acquisitionBytesCap;
}

// Whether the session's loop or poll is gone (stopped by 47 or 53, or with
// its device session); the session's own thread.
bool ChildHandleGone(Session& s)
{
    const SessionPtr parent = s.parent.lock();
    if (!parent)
        return true;
    std::shared_lock lock(parent->deviceLock);
    // A session has a loop or a poll according to its kind, so only both being null means that its
    // source has stopped.
    return s.unlinked || (!s.dacqLoop && !s.statusPoll);
}

void StopChild(const SessionPtr& sp) { VekUsb_server_StopChildStream(sp); }

}  // namespace

void VekUsb_server_StopChildStream(const SessionPtr& sp)
{
    Session& s = *sp;
    const SessionPtr parent = s.parent.lock();
    if (!parent)
        return;  // its device session closed it already
    {
        // Shared: the device cannot close under the stop, and the stop does
        // not wait for the device's other children (a pipe read under way).
        std::shared_lock lock(parent->deviceLock);
        vekusb_hal_isoch_loop_t* loop = nullptr;
        CBaseStatusPollLoop* poll = nullptr;
        {
            // The handles are taken out under childrenMutex, so an abort running in another thread
            // cannot pick up one that is being stopped. The stop itself runs on the local copies
            // after the mutex is released. A repeated call finds null and stops nothing.
            std::lock_guard children(parent->childrenMutex);
            loop = std::exchange(s.dacqLoop, nullptr);
            poll = std::exchange(s.statusPoll, nullptr);
        }
        if (loop)
            VekUsb_hal_StopIsochReadPipe(&loop);
        if (poll)
            StopStatusPollLoop(&poll);
    }
    // Comes after the block so that the shared hold has ended: a thread must not lock a
    // std::shared_mutex it already holds.
    VekUsb_server_UnlinkFromParent(sp);
}

uint32_t VekUsb_server_DispatchStream(vekusb_server_t& server, const SessionPtr& sp, uint32_t command,
                                      const uint8_t* p)
{
    Session& s = *sp;
    const vekusb_server_settings_t& settings = server.settings;
    switch (command) {
    case VekUsbRemote_OpenNotifySession: {
        auto stream = std::make_shared<Stream>(s.connection, VekUsbRemoteSession_Notify, settings.streamQueueBytes);
        {
            std::lock_guard lock(server.mutex);  // the fan-out finds it from now on
            s.stream = stream;
            s.kind.store(VekUsbRemoteSession_Notify);
        }
        // Notifications that came meanwhile wait behind the reply.
        return BeginStream(s, stream, command);
    }
    case VekUsbRemote_StartIsochReadPipe: {
        if (s.streamStarted)
            return VekUsb_server_SendReply(s, command, Status_RemoteBadArgument);
        // The fields are not in the order of the hal call's arguments: buffers come before
        // requests here. The single byte at 16 is passed on as it is, and 17 to 19 are not read.
        const uint32_t timeout = le::Get32(p), buffers = le::Get32(p + 4), requests = le::Get32(p + 8),
                       packets = le::Get32(p + 12), channelMode = le::Get32(p + 20), raw = le::Get32(p + 24);
        if (!AcquisitionFits(settings, requests, buffers, packets))
            return VekUsb_server_SendReply(s, command, Status_RemoteBadArgument);
        // Created before the loop because the callbacks get it as a bare pointer and may queue
        // messages before the start call returns.
        auto stream = std::make_shared<Stream>(s.connection, VekUsbRemoteSession_Dacq, settings.streamQueueBytes);
        uint32_t status = 0;
        {
            Parent parent = LockParent(s);
            if (!parent.ok)
                return VekUsb_server_SendReply(s, command, Status_RemoteUnknownSession);
            // Set before the result is known, so a start that fails also uses up the session's
            // only one.
            s.streamStarted = true;
            status = VekUsb_hal_StartIsochReadPipe(parent.session->device, p[16], &s.dacqLoop, requests, buffers,
                                                   packets, timeout, channelMode ? 1 : 0,
                                                   raw ? VekUsb_server_OnRawData : nullptr, VekUsb_server_OnChannelData,
                                                   VekUsb_server_OnDacqError, VekUsb_server_OnDacqNotify, stream.get());
            if (status == 0) {
                std::lock_guard lock(server.mutex);
                s.stream = stream;
            }
        }
        if (status != 0)
            return VekUsb_server_SendReply(s, command, status);
        // The device lock is released by now, so a client slow to take the reply does not hold up
        // closing the device.
        return BeginStream(s, stream, command);
    }
    case VekUsbRemote_StartStatusPoll: {
        if (s.streamStarted)
            return VekUsb_server_SendReply(s, command, Status_RemoteBadArgument);
        auto stream =
            std::make_shared<Stream>(s.connection, VekUsbRemoteSession_StatusPoll, settings.streamQueueBytes);
        uint32_t status = 0;
        {
            Parent parent = LockParent(s);
            if (!parent.ok)
                return VekUsb_server_SendReply(s, command, Status_RemoteUnknownSession);
            s.streamStarted = true;
            CBaseStatusPollLoop* poll = nullptr;
            status = StartStatusPollLoop(&poll, parent.session->device, p[0], VekUsb_server_OnStatusData,
                                         le::Get32(p + 4) ? VekUsb_server_OnStatusIdle : nullptr, stream.get());
            // A failed start may still hand back a poll; it is stopped here while the stream it
            // has as context exists.
            if (status != 0 && poll)
                StopStatusPollLoop(&poll);
            if (status == 0) {
                {
                    // The handle is published under the same mutex that StopChildStream takes it
                    // out with.
                    std::lock_guard children(parent.session->childrenMutex);
                    s.statusPoll = poll;
                }
                std::lock_guard lock(server.mutex);
                s.stream = stream;
            }
        }
        if (status != 0)
            return VekUsb_server_SendReply(s, command, status);
        return BeginStream(s, stream, command);
    }
    // Both commands share one path, since the stop ends whichever of the two handles the session
    // has.
    case VekUsbRemote_StopIsochReadPipe:
    case VekUsbRemote_StopStatusPoll: {
        // The loop's last messages are queued before the reply, which ends
        // the client's stream.
        StopChild(sp);
        return VekUsb_server_SendReply(s, command, 0);
    }
    default: return VekUsb_server_SendReply(s, command, Status_RemoteBadArgument);
    }
}

// Checks in order: a dead connection, a stalled send, an overflow, then a source that is gone. A
// session without a stream has nothing to tend and goes on.
bool VekUsb_server_TendStream(vekusb_server_t& server, const SessionPtr& sp)
{
    Session& s = *sp;
    const std::shared_ptr<Stream> stream = s.stream;
    if (!stream)
        return true;
    if (stream->Dead())
        return false;
    if (stream->SendStalledFor() > server.settings.sendTimeoutMs) {
        // Breaking makes the blocked send fail, so ending the session need not wait for it.
        s.connection->Break();  // a client that takes nothing
        return false;
    }
    // The exchange lets this run once only; for an acquisition ended also turns off the last check
    // below, which would otherwise end the session now that its loop is gone.
    if (stream->Overflowed() && !stream->ended.exchange(true)) {
        if (stream->Kind() != VekUsbRemoteSession_Dacq) {
            // Does nothing for a Notify session, which has no parent.
            StopChild(sp);
            return false;  // the session ends once its queue went out
        }
        // The loop stops; what it queued goes out, then its end.
        StopChild(sp);
        uint8_t payload[64] = {};
        const uint32_t n = uint32_t(std::strlen(kOverflowText));
        le::Put32(payload, kCodeAcquisitionStopped);
        std::memcpy(payload + 4, kOverflowText, n);
        // Queued as control because data is refused after an overflow. The loop has stopped, so no
        // data can follow it. The text has 20 characters, so the length is 4 + 20 + 4 = 28.
        stream->Enqueue(VekUsbRemote_ErrorMessage, 0, payload, n + 8, true);
    }
    // A loop or poll that is gone (stopped by the client, or with its device
    // session) has ended the stream: the session ends once its queue went
    // out. An acquisition that overflowed waits for its client's stop.
    if (stream->Kind() != VekUsbRemoteSession_Notify && !stream->ended.load() && ChildHandleGone(s))
        return false;
    return true;
}
