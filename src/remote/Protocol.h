// The remote message protocol, shared by the remote backend and the device
// server. Every connection is one session: its first message opens a session
// of one kind, every later message must belong to that kind. A message is a
// 16-byte header (four little-endian u32: command, payload length, status,
// reserved) followed by the payload; a reply repeats its request's command;
// a message with a non-zero status carries no payload.
//
// Framing is strict on both ends: a header whose length exceeds what the
// receiver can hold (the buffer it gave, and the command's maximum), a
// non-zero status with a payload, a reply to another command, or a message
// cut short is a protocol error (0xA0100103): the connection is shut down at
// once, so nothing after it is read out of step, and nothing is written past
// a buffer. A message goes out whole in one gather send under the
// connection's send lock, or the connection is shut down.
//
// Contract: any thread may call any function. Sends on one connection are
// serialised by its send lock (replies, keep-alives and stream data come from
// different threads); receives belong to one thread at a time; clients hold
// the connection's exchange lock around a request and its reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Socket.h"
#include "remote/Transport.h"

// ---- message types ----

enum VekUsbRemoteCommand : uint32_t {
    VekUsbRemote_OpenListSession = 0,
    VekUsbRemote_OpenDeviceSession = 1,
    VekUsbRemote_OpenNotifySession = 2,
    VekUsbRemote_OpenIdentifierSession = 3,
    VekUsbRemote_OpenVersionSession = 4,
    VekUsbRemote_OpenPipeSession = 5,
    VekUsbRemote_OpenDacqSession = 6,
    VekUsbRemote_OpenStatusPollSession = 7,
    VekUsbRemote_DeviceNotification = 8,
    VekUsbRemote_GetDeviceIdentifier = 11,
    VekUsbRemote_CreateDeviceListIterator = 12,
    VekUsbRemote_EnumerateDeviceList = 13,
    VekUsbRemote_OpenDevice = 14,
    VekUsbRemote_SetLockMask = 15,
    VekUsbRemote_AcquireLockMask = 16,
    VekUsbRemote_ReleaseLockMask = 17,
    VekUsbRemote_GetInterfaceOfEndpoint = 18,
    VekUsbRemote_GetEndpoints = 19,
    VekUsbRemote_OpenPipe = 20,
    VekUsbRemote_ReadPipe = 22,
    VekUsbRemote_WritePipe = 23,
    VekUsbRemote_ResetPipe = 24,
    VekUsbRemote_GetDeviceDescriptor = 25,
    VekUsbRemote_GetStringDescriptor = 27,
    VekUsbRemote_SetConfiguration = 28,
    VekUsbRemote_GetConfiguration = 29,
    VekUsbRemote_ResetDevice = 30,
    VekUsbRemote_SetAlternateSetting = 31,
    VekUsbRemote_GetAlternateSetting = 32,
    VekUsbRemote_VendorRequestIn = 33,
    VekUsbRemote_VendorRequestOut = 34,
    VekUsbRemote_GetStatus = 35,
    VekUsbRemote_CyclePort = 36,
    VekUsbRemote_GetDeviceSpeed = 38,
    VekUsbRemote_GetRootHubVendorId = 39,
    VekUsbRemote_GetDLLVersion = 40,
    VekUsbRemote_GetDriverVersion = 41,
    VekUsbRemote_LockRequestMutex = 42,
    VekUsbRemote_UnlockRequestMutex = 43,
    VekUsbRemote_StartIsochReadPipe = 46,
    VekUsbRemote_StopIsochReadPipe = 47,
    VekUsbRemote_RawData = 48,
    VekUsbRemote_ChannelData = 49,
    VekUsbRemote_ErrorMessage = 50,
    VekUsbRemote_NotifyEvent = 51,
    VekUsbRemote_StartStatusPoll = 52,
    VekUsbRemote_StopStatusPoll = 53,
    VekUsbRemote_StatusData = 54,
    VekUsbRemote_StatusIdle = 55,
};

enum VekUsbRemoteSessionKind : uint32_t {
    VekUsbRemoteSession_None = 0,
    VekUsbRemoteSession_Device = 1,
    VekUsbRemoteSession_List = 2,
    VekUsbRemoteSession_Identifier = 3,
    VekUsbRemoteSession_Notify = 4,
    VekUsbRemoteSession_Gui = 5,  // the server's own hot-plug registration; never on the wire
    VekUsbRemoteSession_Version = 6,
    VekUsbRemoteSession_Pipe = 7,
    VekUsbRemoteSession_Dacq = 8,
    VekUsbRemoteSession_StatusPoll = 9,
};

struct vekusb_remote_header_t {
    uint32_t command = 0;
    uint32_t length = 0;
    uint32_t status = 0;
    uint32_t reserved = 0;
};
inline constexpr uint32_t kVekUsbRemoteHeaderSize = 16;

// One row of the command table: payload bytes of a fixed-size request and
// reply, and the session kind the command belongs to (0: session-open
// commands, valid only as a connection's first message).
struct vekusb_remote_cmd_t {
    uint32_t command = 0;
    uint32_t requestBytes = 0;
    uint32_t replyBytes = 0;
    uint32_t kind = 0;
};
inline constexpr uint32_t kVekUsbRemoteCommandCount = 49;
extern const vekusb_remote_cmd_t vekusb_remote_cmd_table[kVekUsbRemoteCommandCount];

// Where a received payload goes: the buffer and how many bytes it holds.
struct vekusb_remote_reply_t {
    vekusb_remote_header_t header;
    void* buffer = nullptr;
    uint32_t capacity = 0;
};

// ---- statuses and limits ----

inline constexpr uint32_t VEKUSB_REMOTE_STATUS_KEEPALIVE = 0x7FFFFFFE;
// A dispatch result: the session now streams.
inline constexpr uint32_t VEKUSB_REMOTE_STREAMING = 0x1111;

inline constexpr uint32_t Status_RemoteSocketFailure = 0xA0100100;
inline constexpr uint32_t Status_RemoteBadArgument = 0xA0100101;
inline constexpr uint32_t Status_RemoteNoMemory = 0xA0100102;
inline constexpr uint32_t Status_RemoteShortReceive = 0xA0100103;
inline constexpr uint32_t Status_RemoteServerFailed = 0xA0100107;
inline constexpr uint32_t Status_RemoteUnknownSession = 0xA0100108;
inline constexpr uint32_t Status_RemoteLengthTooLarge = 0xA0100109;
inline constexpr uint32_t Status_RemoteNotifyActive = 0xA010010A;
inline constexpr uint32_t Status_RemoteStopTimeout = 0xA010010B;

// Every request payload, and every reply the server builds, fits 4096 bytes;
// a vendor OUT request carries at most 4084 data bytes; a length a request
// asks for is below 4096; notifications carry at most 4108 bytes and status
// packets at most 1000.
inline constexpr uint32_t kVekUsbRemoteMaxPayload = 4096;
inline constexpr uint32_t kVekUsbRemoteMaxVendorOutData = 4084;
inline constexpr uint32_t kVekUsbRemoteMaxNotification = 4108;
inline constexpr uint32_t kVekUsbRemoteMaxStatusPacket = 1000;
inline constexpr uint32_t kVekUsbRemoteMaxPiece = 4096;

// ---- a connection ----

// One connected session: the transport, the send lock that keeps messages
// whole, the exchange lock a client holds from request to reply, and the
// receive time limits (library clock, -1 none): `idleTimeoutMs` for the
// first byte of a message, `insideTimeoutMs` for the rest of it. A protocol
// error or a failed send marks it broken and shuts it down.
struct vekusb_remote_connection_t {
    explicit vekusb_remote_connection_t(std::unique_ptr<vek::remote::Transport> t) : transport(std::move(t)) {}
    ~vekusb_remote_connection_t();
    vekusb_remote_connection_t(const vekusb_remote_connection_t&) = delete;
    vekusb_remote_connection_t& operator=(const vekusb_remote_connection_t&) = delete;

    std::unique_ptr<vek::remote::Transport> transport;
    std::mutex sendLock;
    std::recursive_mutex exchangeLock;
    std::atomic<vek::platform::Millis> idleTimeoutMs{-1};
    std::atomic<vek::platform::Millis> insideTimeoutMs{-1};
    std::atomic<bool> broken{false};

    // Shuts the transport down (any thread) and marks the connection broken.
    void Break();
};
using vekusb_remote_socket_t = vekusb_remote_connection_t*;

// ---- message functions ----

// The row of the command (linear search in table order), all zero when absent.
vekusb_remote_cmd_t VekUsb_remote_LookupCommand(uint32_t command);
// The most payload bytes a message of the command may carry.
uint32_t VekUsb_remote_MaxPayload(uint32_t command);
// command, length = the row's request bytes (or the given length), status 0.
void VekUsb_remote_InitMessage(vekusb_remote_header_t* header, uint32_t command);
void VekUsb_remote_InitMessageLength(vekusb_remote_header_t* header, uint32_t command, uint32_t length);
void VekUsb_remote_SetReplyBuffer(vekusb_remote_reply_t* reply, void* buffer, uint32_t capacity);

// Sends the header and header->length payload bytes as one message: 0 when
// all went out; 0xA0100101 for a null message, a broken or closed connection,
// a payload missing for its length, a non-zero status with a payload or a
// payload above 4108 bytes (nothing sent); 0xA0100100 when the send failed
// (the connection is broken then: no half message is followed by another).
uint32_t VekUsb_remote_SendMessage(vekusb_remote_socket_t connection, const vekusb_remote_header_t* message,
                                   const void* payload);
// Receives until count bytes arrived, the peer closed, a receive failed or a
// time limit passed (first byte: idleTimeoutMs; later bytes:
// insideTimeoutMs); the number of bytes received.
uint32_t VekUsb_remote_ReceiveAll(vekusb_remote_socket_t connection, void* buffer, uint32_t count);
// One message: the header into reply->header; a non-zero header status is the
// result (a keep-alive answers 0x7FFFFFFE); else the payload into
// reply->buffer. 0xA0100103 for a short receive or a protocol error (the
// connection is broken then); 0xA0100101 for null arguments.
uint32_t VekUsb_remote_ReceiveMessage(vekusb_remote_socket_t connection, vekusb_remote_reply_t* reply);
// Under the exchange lock: sends the request, then receives one message,
// which must answer the same command. 0xA0100101 for null arguments.
uint32_t VekUsb_remote_Transact(vekusb_remote_socket_t connection, const vekusb_remote_header_t* request,
                                const void* payload, vekusb_remote_reply_t* reply);
// Waits at most the given time (library clock) until a receive would not block.
bool VekUsb_remote_WaitReadable(vekusb_remote_socket_t connection, uint32_t milliseconds);

// Socket options of every connected socket (client after connect, server at
// the start of each session): TCP_NODELAY and keep-alive probes that fail a
// silent peer after about 10 s. The listening socket's hook sets nothing.
void VekUsb_remote_ConfigureSocket(vek::platform::SocketHandle socket);
void VekUsb_remote_ConfigureListenSocket(vek::platform::SocketHandle socket);

// ---- streams ----

namespace vek::remote {

// The receiving end of a streaming session: reads the connection in large
// blocks into a buffer of its own and hands out one message at a time from
// it, its payload in place (no copy, no allocation per message). The framing
// is VekUsb_remote_ReceiveMessage's, as strict: a payload above the
// command's maximum or the given bound, a failure with a payload or a message
// cut short breaks the connection (0xA0100103). The connection's time
// limits hold: `idleTimeoutMs` while nothing of a message has arrived,
// `insideTimeoutMs` within one (library clock).
//
// Contract: one thread reads (Next); Break() of the connection from any
// thread ends a blocked Next with 0xA0100103.
class MessageReader {
public:
    static constexpr uint32_t kDefaultCapacity = 256 * 1024;

    explicit MessageReader(vekusb_remote_connection_t* connection, uint32_t capacity = kDefaultCapacity);

    // The next message: 0 with its header and payload (valid until the next
    // call); a non-zero header status (0x7FFFFFFE keep-alive, a failure
    // reply) with header and no payload; 0xA0100103 for a short receive, a
    // silence past the time limits or a protocol error.
    uint32_t Next(vekusb_remote_header_t& header, const uint8_t*& payload,
                  uint32_t maxPayload = kVekUsbRemoteMaxNotification);

private:
    // At least n bytes from m_start on (n at most the capacity).
    bool Fill(uint32_t n, bool boundary);

    vekusb_remote_connection_t* m_connection;
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_capacity;
    uint32_t m_start = 0, m_end = 0;
};

}  // namespace vek::remote

// Keep-alive parameters (seconds) set by VekUsb_remote_ConfigureSocket.
inline constexpr int kVekUsbRemoteKeepAliveIdle = 4;
inline constexpr int kVekUsbRemoteKeepAliveInterval = 2;
inline constexpr int kVekUsbRemoteKeepAliveCount = 3;
