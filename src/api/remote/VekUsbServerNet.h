/// @file
/// CVekUsb_ServerNet: the device server in the object API. It serves this
/// computer's devices to remote clients (CVekUsbListNet with the server's host
/// name as provider); see remote/server/Server.h for what it accepts.
///
/// Contract: one thread at a time per object. Failures leave as
/// CUsbExceptionNet with the status and its text. A disposed object answers
/// every call with CUsbExceptionNet 0xE0100013.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CVekUsb_Server;

namespace Vek::Usb {

/// The device server: serves this computer's devices to remote clients
/// until Stop or Dispose. One thread at a time per object; its own threads
/// (accept and one per connection) catch their failures. See the file
/// comment for its failures.
class CVekUsb_ServerNet {
public:
    /// Creates a stopped server with the default settings (127.0.0.1, port
    /// 7760, 64 sessions, every peer that can reach the address).
    CVekUsb_ServerNet();
    /// Disposes: a running server is stopped first.
    ~CVekUsb_ServerNet();
    CVekUsb_ServerNet(const CVekUsb_ServerNet&) = delete;
    CVekUsb_ServerNet& operator=(const CVekUsb_ServerNet&) = delete;

    // Settings for the next Start(); a refused one leaves them as they were.

    /// Sets the IPv4 address to listen on, dotted ("0.0.0.0" for every
    /// interface; the server has no authentication of its own, so reach it
    /// from other computers through a tunnel). Default "127.0.0.1".
    /// @throws CUsbExceptionNet 0xA0100101 while running or for an address
    /// that is not dotted IPv4.
    void SetAddress(const std::string& address);
    /// Sets the port, 1 to 5 decimal digits, 0-65535 ("0": a free one, told
    /// by GetPort once started). Default "7760".
    /// @throws CUsbExceptionNet 0xA0100101 while running or for another text.
    void SetPort(const std::string& port);
    /// Sets the most client sessions at once, 1 or more; at the cap a new
    /// connection closes the oldest one that has not opened its session yet,
    /// else it is closed itself. Default 64.
    /// @throws CUsbExceptionNet 0xA0100101 while running or for 0.
    void SetSessionCap(uint32_t sessions);
    /// Sets the peer addresses allowed to connect, dotted IPv4 each (empty:
    /// every peer that can reach the address, the default).
    /// @throws CUsbExceptionNet 0xA0100101 while running or when one is not
    /// dotted IPv4.
    void SetAllowedPeers(const std::vector<std::string>& peers);
    /// Bytes of stream data each streaming session (hot-plug notification,
    /// remote acquisition, remote status poll) may queue for its client, at
    /// least 65536 (default 8 MiB). A client that reads slower than its
    /// stream comes loses the stream once its queue is full (acquisition:
    /// error 512 "Send Queue Overflow!"); other clients are not held up.
    /// Throws CUsbExceptionNet 0xA0100101 while running or below 65536.
    void SetStreamQueueBytes(uint32_t bytes);

    /// Binds, listens and starts serving; returns once it listens.
    /// Throws CUsbExceptionNet: 0xA0100101 when already running, the socket
    /// error of bind or listen (10048: the port is in use).
    void Start();
    /// Stops serving: every connection is closed, every thread joined
    /// (within about 5 s). Throws CUsbExceptionNet 0xA0100101 when not
    /// started, 0xA010010B when a session did not end in time (call again).
    void Stop();
    /// The listening socket's handle value. Throws CUsbExceptionNet
    /// 0xA0100101 when not started.
    uint64_t GetSocket();
    /// The port it listens on (the chosen one for port "0"); 0 when stopped.
    uint16_t GetPort() const;
    /// Stops a running server (its status is dropped) and deletes the native
    /// object; a second call does nothing.
    void Dispose();

private:
    CVekUsb_Server& Native() const;
    std::unique_ptr<CVekUsb_Server> m_pServer;
};

}  // namespace Vek::Usb
