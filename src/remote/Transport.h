// The byte stream under one remote connection. The message functions
// (Protocol.h) frame messages over a Transport, so the same framing runs over
// TCP sockets and, in tests and fuzzers, over an in-memory pair without any
// socket.
//
// Contract of every Transport:
// - Send() and Receive() may run on two threads at once (one sender, one
//   receiver at a time; Protocol.h serialises the senders). Send() hands over
//   every byte of its pieces in order, or fails; 0 or a socket error number.
// - Receive() blocks until bytes arrived (> 0), the peer closed or the
//   transport was shut down (0), or it failed (-1).
// - WaitReadable() waits on the library clock; true when a Receive() would
//   not block (data, close or failure).
// - Shutdown() may be called from any thread at any time: blocked calls
//   return, later sends fail and receives answer 0. Close() belongs to the
//   owner once no other thread uses the transport; it answers 0, or an error
//   when the system's close failed or the transport was closed before.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "platform/Clock.h"
#include "platform/Socket.h"

namespace vek::remote {

class Transport {
public:
    virtual ~Transport() = default;
    virtual uint32_t Send(std::span<const std::span<const uint8_t>> pieces) = 0;
    virtual int64_t Receive(void* buffer, uint32_t length) = 0;
    virtual bool WaitReadable(platform::Millis timeoutMs) = 0;
    virtual void Shutdown() = 0;
    virtual uint32_t Close() = 0;
    // Not closed yet (a shut-down transport is still open until closed).
    virtual bool IsOpen() const = 0;
    // The socket under the transport, kInvalidSocket for other kinds.
    virtual platform::SocketHandle Handle() const { return platform::kInvalidSocket; }
};

// Takes ownership of a connected socket; the destructor closes it when the
// owner did not.
std::unique_ptr<Transport> MakeSocketTransport(platform::SocketHandle socket);

// Two connected in-memory ends. maxReceiveChunk > 0 makes every Receive()
// deliver at most that many bytes (1: one byte per call), as a slow network
// would. Destroying or shutting down one end closes the stream for the other.
struct MemoryTransportOptions {
    uint32_t maxReceiveChunk = 0;
};
std::pair<std::unique_ptr<Transport>, std::unique_ptr<Transport>> MakeMemoryTransportPair(
    MemoryTransportOptions options = {});

}  // namespace vek::remote
