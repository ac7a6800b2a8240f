// The device server's streaming sessions (Notify, Dacq, StatusPoll): a
// bounded send queue and a sender thread per session, the forwarding
// callbacks that fill it, the hot-plug forwarding of the gui thread, and the
// handlers of commands 2, 46, 47, 52 and 53. Internal to the server.
//
// Once a session streams, everything it sends goes through its queue, in
// order: stream messages, keep-alives and replies. The forwarding callbacks
// (kernel acquisition threads, status poll workers, the hot-plug fan-out)
// only copy their message into the queue and return; they never wait for
// the network. The sender thread writes as many queued messages as it holds
// in one system call. Stream data may fill the queue up to its capacity (a
// server setting); replies, keep-alives and the closing error message have a
// reserve beyond it. A message that does not fit marks the queue overflowed:
// the session thread then ends the stream (an acquisition with 50 {512,
// "Send Queue Overflow!"} after what was queued; a notification or status
// stream by closing once the queue drained). A send that makes no progress
// for the send time-out (library clock) ends the session.
//
// Contract: the queue's operations may be called from any thread and never
// block beyond the queue's short lock; Finish() (the session thread) waits
// for the sender, at most its bound.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Thread.h"
#include "remote/Protocol.h"
#include "remote/server/ServerSession.h"

struct vekusb_server_stream_t {
    // capacity: bytes of stream data the queue holds at most.
    vekusb_server_stream_t(std::shared_ptr<vekusb_remote_connection_t> connection, uint32_t kind, uint32_t capacity);
    ~vekusb_server_stream_t();
    vekusb_server_stream_t(const vekusb_server_stream_t&) = delete;
    vekusb_server_stream_t& operator=(const vekusb_server_stream_t&) = delete;

    // Room a control message (reply, keep-alive, the closing message) may
    // use beyond the capacity.
    static constexpr uint32_t kReserve = 64 * 1024;
    // The most bytes of queued messages one send takes.
    static constexpr uint32_t kSendBatch = 256 * 1024;

    // Queues one message (data: within the capacity, else the queue is
    // marked overflowed and the message dropped; control: within the
    // reserve). False when dropped or the stream is dead.
    bool Enqueue(uint32_t command, uint32_t status, const uint8_t* payload, uint32_t length, bool control);
    // Queues data in messages of at most 4096 bytes: all of them or none.
    bool EnqueueChunked(uint32_t command, const uint8_t* data, uint32_t length);

    bool StartSender();
    // Lets the sender write out what is queued (at most timeoutMs), then ends it.
    void Finish(vek::platform::Millis timeoutMs);

    uint32_t Kind() const { return m_kind; }
    bool Overflowed() const { return m_overflowed.load(); }
    // The sender failed or the connection broke.
    bool Dead() const;
    uint32_t Pending() const;
    // How long the send under way has made no progress (0 when none waits).
    vek::platform::Millis SendStalledFor() const;
    vekusb_server_stream_stats_t Stats() const;

    // Set once the session thread ended the stream after an overflow.
    std::atomic<bool> ended{false};

private:
    bool Put(const uint8_t* bytes, uint32_t n);
    void Sender();

    const std::shared_ptr<vekusb_remote_connection_t> m_connection;
    const uint32_t m_kind;
    const uint32_t m_capacity;
    const uint32_t m_total;
    std::unique_ptr<uint8_t[]> m_ring;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_head = 0;  // bytes ever queued
    uint64_t m_tail = 0;  // bytes ever sent
    uint64_t m_peak = 0;
    uint64_t m_messages = 0;
    uint64_t m_dropped = 0;
    bool m_closing = false;
    bool m_dead = false;
    vek::platform::Millis m_sendSince = -1;
    std::atomic<bool> m_overflowed{false};
    vek::platform::Thread m_sender;
};

// ---- what the session thread and the dispatch call ----

// Commands 2, 46, 47, 52, 53 on a session (the dispatch has checked the
// kind and the payload length).
uint32_t VekUsb_server_DispatchStream(vekusb_server_t& server, const vekusb_server_session_ptr& session,
                                      uint32_t command, const uint8_t* payload);
// Stops a Dacq or StatusPoll session's own loop or poll (under its device
// session's lock, shared) and unlinks it from that session.
void VekUsb_server_StopChildStream(const vekusb_server_session_ptr& session);
// The session thread's look at its stream once per cycle: overflow, stalled
// sends. False when the session is to end.
bool VekUsb_server_TendStream(vekusb_server_t& server, const vekusb_server_session_ptr& session);

// Data cut into messages of the command of at most 4096 bytes each, queued
// on the stream all or none: 0 (nothing for length 0), or 0xA0100100 when
// the queue lacks room (it is marked overflowed) or the stream is dead.
uint32_t VekUsb_server_SendChunked(vekusb_server_stream_t& stream, uint32_t command, const uint8_t* data,
                                   uint32_t length);

// ---- forwarding callbacks (context: the session's stream) ----
void VekUsb_server_OnRawData(void* context, const uint8_t* data, uint32_t length);
uint32_t VekUsb_server_OnChannelData(void* context, const uint8_t* data, uint32_t length);
void VekUsb_server_OnDacqError(void* context, const char* text, uint32_t code);
void VekUsb_server_OnDacqNotify(void* context, bool final);
void VekUsb_server_OnStatusData(void* context, const uint8_t* data, uint32_t length);
void VekUsb_server_OnStatusIdle(void* context);
// Hot-plug of this computer (context: the server): message 8 to every
// Notify session.
void VekUsb_server_OnDeviceChange(void* context, uint32_t event, vekusb_hal_devinfo_t* info);

// The gui thread: the server's hot-plug subscription, pumping its messages
// until the server stops.
void VekUsb_server_GuiThread(vekusb_server_t& server);
