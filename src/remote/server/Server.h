// The device server: serves this computer's devices (the kernel-driver
// backend of the handle API) to remote clients, one session per accepted
// connection, each carried out on a thread of its own as calls of the handle
// API. A table of the sessions lets pipe connections name the device session
// they belong to. The table holds the gui entry (id 0, kind Gui) for the
// server's own hot-plug registration beside the client sessions.
//
// Safe by default:
// - It binds 127.0.0.1 unless another address is configured, and may be
//   limited to an allowlist of peer addresses; it has no authentication of
//   its own (reach it from elsewhere through a tunnel).
// - Session ids are random non-zero 31-bit numbers; a pipe session is
//   attached to a device session only from that session's peer address.
// - Device records (commands 11, 14) are accepted only when they are records
//   of the kernel-driver backend naming a device the server's own
//   enumeration lists (looked up again once when they are not found).
// - Every length is checked against the header before use; a request whose
//   payload does not fit its command is not carried out (0xA0100101); a
//   handle is never overwritten (12, 14, 20, 46, 52 on a session that holds
//   or held one: 0xA0100101). An acquisition start is held to the kernel
//   loop's limits (requests 1 .. buffers - 1, buffers up to 4096, packets 1
//   .. 1024) and to `acquisitionBytesCap` (0xA0100101).
// - Streaming sessions (hot-plug notification, acquisition, status poll)
//   send through a bounded queue of their own (ServerStream.h): a client
//   that stops reading costs the others nothing; its stream ends when its
//   queue overflows, and its session when a send makes no progress for
//   `sendTimeoutMs`.
// - At most `sessionCap` client sessions: at the cap the oldest connection
//   that has not opened its session yet is closed to make room (it leaves the
//   table at once, so the cap holds however fast connections come), else the
//   new one is. Ended sessions' threads are joined at least twice a second.
//   The listen backlog is as deep as the system allows. A connection silent for `silenceTimeoutMs` before its first
//   message, inside a message, or while it holds the device's request lock
//   is closed.
// - A session's end releases what it holds: request lock, lock-mask bits,
//   pipes (children first), device, iterator.
//
// Contract:
// - VekUsb_server_* may be called from any thread; Start binds and listens
//   before it returns (its status tells a busy port: 10048). Stop shuts every
//   connection down, aborts pending pipe transfers and joins every thread,
//   waiting at most `stopTimeoutMs` (library clock) in all: 0xA010010B when a
//   thread is still busy (the server stays allocated, not running; Stop may
//   be called again).
// - Threads: the accept thread, the gui thread (the server's hot-plug
//   subscription: it joins the kernel driver's subscriber set beside the
//   process's device lists), one per connection and a sender per streaming
//   session; each catches its own failures. Sends on one connection never
//   interleave.
// - Traces of the accept thread and sessions go to standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"

struct vekusb_server_t;
struct vekusb_server_session_t;

struct vekusb_server_settings_t {
    // IPv4 address to listen on ("0.0.0.0" for every interface).
    std::string address = "127.0.0.1";
    // Decimal port; "0" picks a free one (VekUsb_server_GetPort tells it).
    std::string port = "7760";
    // Client sessions at once (the gui entry not counted); at least 1.
    uint32_t sessionCap = 64;
    // Peer addresses ("a.b.c.d") allowed to connect; empty: any peer that
    // can reach the address.
    std::vector<std::string> allowedPeers;
    vek::platform::Millis silenceTimeoutMs = 10000;
    vek::platform::Millis stopTimeoutMs = 5000;
    // Bytes of stream data one streaming session queues at most (replies,
    // keep-alives and its closing message have room beyond it); at least
    // 64 KiB. A client that reads slower than its stream comes loses the
    // stream (acquisition: error 512) once this is full.
    uint32_t streamQueueBytes = 8 * 1024 * 1024;
    // The most an acquisition start may ask of the server's loop: buffers x
    // packets per buffer x 49152 bytes (the largest isochronous packet).
    uint64_t acquisitionBytesCap = 512ull * 1024 * 1024;
    // A streaming send that makes no progress this long ends its session.
    vek::platform::Millis sendTimeoutMs = 5000;
};

// One streaming session's send queue (VekUsb_server_GetStreamStats).
struct vekusb_server_stream_stats_t {
    int32_t id = 0;
    uint32_t kind = 0;         // 4 Notify, 8 Dacq, 9 StatusPoll
    uint64_t fill = 0;         // bytes queued and not yet sent
    uint64_t peak = 0;         // the largest fill so far
    uint64_t capacity = 0;     // the stream data bound
    uint64_t queued = 0;       // bytes ever queued
    uint64_t sent = 0;         // bytes ever sent
    uint64_t messages = 0;     // messages ever queued
    uint64_t dropped = 0;      // messages that found no room
    bool overflowed = false;
};

// Whether the settings are usable: a dotted IPv4 address, a port 0-65535,
// a cap of at least 1, positive time-outs, dotted peer addresses, a stream
// queue of at least 64 KiB and an acquisition cap of at least 1 MiB.
bool VekUsb_server_CheckSettings(const vekusb_server_settings_t& settings);

// Allocates and starts a server with the default settings, or with the
// given ones. 0; 0xA0100102 when allocation fails; 0xA0100101 for null
// arguments or invalid settings; the socket error of bind or listen.
uint32_t VekUsb_server_Start(vekusb_server_t** out);
uint32_t VekUsb_server_StartWith(const vekusb_server_settings_t& settings, vekusb_server_t** out);
// Stops and frees it, nulling *handle; 0xA0100101 for a null handle,
// 0xA010010B when threads did not end in time (*handle stays).
uint32_t VekUsb_server_Stop(vekusb_server_t** handle);
// The listening socket's handle value.
uint32_t VekUsb_server_GetSocket(const vekusb_server_t* server, uint64_t* socket);
// The port it listens on.
uint32_t VekUsb_server_GetPort(const vekusb_server_t* server, uint16_t* port);
// Sessions in the table, the gui entry included.
uint32_t VekUsb_server_GetSessionCount(const vekusb_server_t* server, uint32_t* count);
// Kind of the index-th session in id order (index 0: the gui entry, kind 5);
// 0 without writing for a null kind; 0xA010000D past the end.
uint32_t VekUsb_server_GetSessionKind(const vekusb_server_t* server, int32_t index, uint32_t* kind);
// Id of the index-th session in id order (index 0: the gui entry, id 0);
// 0 without writing for a null id; 0xA010000D past the end.
uint32_t VekUsb_server_GetSessionId(const vekusb_server_t* server, int32_t index, int32_t* id);
// The send queues of the streaming sessions, in id order.
uint32_t VekUsb_server_GetStreamStats(const vekusb_server_t* server, std::vector<vekusb_server_stream_stats_t>* out);
