// The wire of the emulator daemon: one Unix SOCK_SEQPACKET connection per
// opened device file (or per control or enumeration exchange), each message
// a header and its payload. Both ends are processes of one user: the daemon
// refuses peers of other users (SO_PEERCRED) and a client refuses a daemon of
// another user. Every length on the wire is checked against the message size
// before use.
//
// Requests {u32 op, u32 tag, u32 code, u32 capacity, u32 flags} + payload:
//   kOpen        payload path; flags the open flags. The connection is that
//                file from then on.
//   kInterfaces  payload interface class -> payload {u32 n, bytes}x2 per entry
//   kIoControl   tag, code, capacity; payload {u32 input length, input,
//                caller buffer}
//   kRead        tag, capacity; payload the caller buffer (may be empty)
//   kWrite       tag; payload the data
//   kCancel      tag: the request was cancelled by its caller
//   control (no file): kPlug, kUnplug, kPush (code endpoint), kQuery (code
//   endpoint), kSetServiceTime (code ms), kResetOverlaps; payload
//   {u8 serial length, serial, rest}.
// Replies {u32 op, u32 tag, u32 status, u32 transferred} + payload; kIoControl
// and kRead answers carry the transferred output bytes.
//
// Contract: the helpers below may be called from any thread on a socket that
// one thread at a time sends on; they never block longer than their time-out
// on the library clock.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace vek::emulator::daemon {

// The environment variable that names the daemon's socket ("@name": an
// abstract socket name; anything else: a file-system path).
inline constexpr const char* kSocketEnvironmentVariable = "VEKUSB_EMULATOR_SOCKET";

enum Op : uint32_t {
    kOpen = 1,
    kInterfaces = 2,
    kIoControl = 3,
    kRead = 4,
    kWrite = 5,
    kCancel = 6,
    kPlug = 16,
    kUnplug = 17,
    kPush = 18,
    kQuery = 19,
    kSetServiceTime = 20,
    kResetOverlaps = 21,
};

struct RequestHeader {
    uint32_t op = 0;
    uint32_t tag = 0;
    uint32_t code = 0;
    uint32_t capacity = 0;
    uint32_t flags = 0;
};

struct ReplyHeader {
    uint32_t op = 0;
    uint32_t tag = 0;
    uint32_t status = 0;
    uint32_t transferred = 0;
};

// The longest message either side sends or takes: two 64 KiB buffers and
// their headers.
inline constexpr size_t kMaxMessage = 2 * 65536 + 64;

// What kQuery answers about a device and one of its endpoints.
struct DeviceCounters {
    uint64_t overlaps = 0;
    uint32_t maxInService = 0;
    uint32_t queuedPackets = 0;
    uint32_t pendingReads = 0;
    uint32_t openFiles = 0;  // device files the daemon has open, all devices
    uint32_t requests = 0;   // control requests in the device's log
};

struct Message {
    std::vector<uint8_t> bytes;
};

// A listening socket at the address (0600 for a path); -1 with errno on
// failure. A stale socket file nobody listens on is replaced.
int ListenAt(const std::string& address);
// A connected socket to the address whose peer is of this user; -1 on
// failure (kErrorFileNotFound when nothing listens, kErrorAccessDenied for a
// peer of another user) with *error set.
int ConnectTo(const std::string& address, uint32_t* error);
// Whether the connected peer runs as this process's effective user.
bool PeerIsOwnUser(int fd);

bool SendMessage(int fd, const void* header, size_t headerSize, const void* payload, size_t payloadSize);
// Waits at most timeoutMs on the library clock (negative: without limit, but
// looking at `stop` every slice) for one message. nullopt on time-out, error
// or end of stream; *closed tells the last two apart from a time-out.
std::optional<std::vector<uint8_t>> ReceiveMessage(int fd, platform::Millis timeoutMs, bool* closed,
                                                   const std::stop_token* stop = nullptr);

// Payload builders and readers; readers return false for a short or
// inconsistent payload (nothing is read past its end).
void AppendU32(std::vector<uint8_t>& out, uint32_t v);
void AppendBytes(std::vector<uint8_t>& out, std::string_view bytes);
bool ReadU32(const std::vector<uint8_t>& in, size_t& offset, uint32_t& v);
bool ReadBytes(const std::vector<uint8_t>& in, size_t& offset, size_t n, std::string& out);
std::vector<uint8_t> SerialPayload(std::string_view serial, std::string_view rest = {});
bool ParseSerialPayload(const uint8_t* data, size_t size, std::string& serial, std::vector<uint8_t>& rest);

}  // namespace vek::emulator::daemon
