// The device server's objects and its own functions, for the server's
// sources (Server.cpp and the streaming sessions built on it). Callers use
// Server.h.
//
// Locks, in this order: the server mutex (the table, the listening socket),
// then a Device session's deviceLock (children calls hold it shared; closing
// any hal object of the device holds it exclusively), then that session's
// childrenMutex (the children list and the children's handles, against the
// abort of a stop). The server mutex is released before a handle is closed.
// Sends on one connection go through its send lock (Protocol.h).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/hal/Hal.h"
#include "platform/Event.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "remote/Protocol.h"
#include "remote/server/Server.h"

class CBaseStatusPollLoop;
struct vekusb_server_stream_t;

using vekusb_server_session_ptr = std::shared_ptr<vekusb_server_session_t>;

struct vekusb_server_session_t {
    vekusb_server_t* server = nullptr;
    // Shared with whatever sends on it (stream callbacks): the socket closes
    // with the last holder, so a reused descriptor never gets this session's data.
    std::shared_ptr<vekusb_remote_connection_t> connection;
    int32_t id = 0;
    std::atomic<uint32_t> kind{VekUsbRemoteSession_None};
    in_addr peer{};
    uint64_t order = 0;  // accept sequence

    // The hal object this session owns, by kind (List, Device, Pipe, Dacq,
    // StatusPoll). Children's handles are guarded by the parent's deviceLock.
    vekusb_hal_iterator_t* iterator = nullptr;
    vekusb_hal_device_t* device = nullptr;
    vekusb_hal_pipe_t* pipe = nullptr;
    vekusb_hal_isoch_loop_t* dacqLoop = nullptr;
    CBaseStatusPollLoop* statusPoll = nullptr;
    // A streaming session's send queue (everything it sends goes through it
    // once set); the forwarding callbacks' context.
    std::shared_ptr<vekusb_server_stream_t> stream;
    // 46 or 52 came once (a second is refused).
    bool streamStarted = false;

    // A Device session.
    std::shared_mutex deviceLock;
    std::mutex childrenMutex;
    std::vector<vekusb_server_session_ptr> children;
    uint32_t heldMask = 0;          // lock-mask bits claimed through 16
    uint32_t requestLockDepth = 0;  // 42s not yet balanced by 43
    // Set before its hal objects close: children calls from then on are refused.
    std::atomic<bool> closing{false};

    // A child session (Pipe, Dacq, StatusPoll): its Device session; unlinked
    // once that closed the child's handle.
    std::weak_ptr<vekusb_server_session_t> parent;
    // Set (after the handles closed) under the parent's deviceLock; atomic, so
    // that a child whose parent is gone sees its handles closed without it.
    std::atomic<bool> unlinked{false};
};

struct vekusb_server_t {
    vekusb_server_settings_t settings;
    std::atomic<bool> running{false};
    mutable std::mutex mutex;  // the table and the listening socket
    std::map<int32_t, vekusb_server_session_ptr> table;
    vek::platform::SocketHandle listenSocket = vek::platform::kInvalidSocket;
    uint16_t port = 0;
    // Set by the stop, and by each session thread as it ends (the accept
    // thread resets it, then looks at `running`).
    std::shared_ptr<vek::platform::Event> wake;
    vek::platform::Thread acceptThread;
    vek::platform::Thread guiThread;
    // Set once the gui thread has subscribed to hot-plug (the start waits for it).
    std::shared_ptr<vek::platform::Event> guiReady;
    std::mutex threadsMutex;
    // The session threads, each with the flag its body sets as it ends (the
    // thread is about to finish then: a join waits for it briefly).
    struct SessionThread {
        std::unique_ptr<vek::platform::Thread> thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::list<SessionThread> threads;
    std::mt19937 random{std::random_device{}()};
    uint64_t accepted = 0;
    // Paths the server's own enumeration lists (the record check), and the
    // record of each as that enumeration serialised it.
    std::mutex knownMutex;
    std::vector<std::string> knownPaths;
    std::vector<std::vector<uint8_t>> knownRecords;
};

// Enumerates the kernel driver's devices into knownPaths and knownRecords
// (knownMutex held by the caller).
void VekUsb_server_RefreshKnown(vekusb_server_t& server);

// The accept thread: admits connections (allowlist, cap) into the table.
void VekUsb_server_AcceptThread(vekusb_server_t& server);
// Enters a session into the table under a new random non-zero 31-bit id
// (server mutex held by the caller).
int32_t VekUsb_server_RegisterSession(vekusb_server_t& server, const vekusb_server_session_ptr& session);
// A connection's thread: receives and dispatches requests until the end, then
// streams while the server runs when a dispatch started a stream, then
// destroys the session.
void VekUsb_server_SessionThread(vekusb_server_t& server, const vekusb_server_session_ptr& session);
// One streaming cycle: a keep-alive, then up to five waits of 100 ms for a
// request, each dispatched. False when the connection is gone.
bool VekUsb_server_StreamPoll(vekusb_server_t& server, const vekusb_server_session_ptr& session);
// Carries out one request (payload of header.length bytes, checked against
// the command); 0, VEKUSB_REMOTE_STREAMING, or a result that ends the connection.
uint32_t VekUsb_server_Dispatch(vekusb_server_t& server, const vekusb_server_session_ptr& session,
                                const vekusb_remote_header_t& header, const uint8_t* payload);
// A reply: the status, and the payload only on success.
uint32_t VekUsb_server_SendReply(vekusb_server_session_t& session, uint32_t command, uint32_t status,
                                 const void* payload = nullptr, uint32_t length = 0);
// Ends the pending transfers of a device session's pipes (any thread).
void VekUsb_server_AbortChildren(vekusb_server_session_t& device);
// Closes the session's hal objects by kind: a Device session its children
// first (CloseChildren), then its request lock, lock-mask bits and device.
void VekUsb_server_CloseSessionHandle(const vekusb_server_session_ptr& session);
// Closes every child's handle (deviceLock held exclusively) and unlinks them.
void VekUsb_server_CloseChildren(vekusb_server_session_t& device);
// Closes one child's own handle (pipe, acquisition loop, status poll).
void VekUsb_server_CloseChildHandle(vekusb_server_session_t& child);
// Removes a child from its parent's children and clears its parent.
void VekUsb_server_UnlinkFromParent(const vekusb_server_session_ptr& child);
// The end of a session: hal objects, the table, shutdown, close.
void VekUsb_server_DestroySession(vekusb_server_t& server, const vekusb_server_session_ptr& session);
// Joins the session threads within timeoutMs (library clock); false when
// some are still busy (all=false: only those that finished).
bool VekUsb_server_WaitForSessions(vekusb_server_t& server, bool all, vek::platform::Millis timeoutMs);
