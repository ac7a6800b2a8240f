// CVekUsb_ServerNet: the device server in the object API. It serves this
// computer's devices to remote clients (CVekUsbListNet with the server's host
// name as provider); see remote/server/Server.h for what it accepts.
//
// Contract: one thread at a time per object. Failures leave as
// CUsbExceptionNet with the status and its text. A disposed object answers
// every call with CUsbExceptionNet 0xE0100013.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CVekUsb_Server;

namespace Vek::Usb {

class CVekUsb_ServerNet {
public:
    /// Creates a stopped server with the default settings (127.0.0.1, port
    /// 7760, 64 sessions, every peer that can reach the address).
    CVekUsb_ServerNet();
    /// Disposes: a running server is stopped first.
    ~CVekUsb_ServerNet();
    CVekUsb_ServerNet(const CVekUsb_ServerNet&) = delete;
    CVekUsb_ServerNet& operator=(const CVekUsb_ServerNet&) = delete;

    /// Settings for the next Start(): the IPv4 address to listen on
    /// ("0.0.0.0" for every interface; the server has no authentication of
    /// its own, so reach it from other computers through a tunnel), the
    /// decimal port ("0": a free one), the most client sessions at once
    /// (1 or more) and the peer addresses allowed (empty: any).
    /// Throws CUsbExceptionNet 0xA0100101 while running or for invalid values.
    void SetAddress(const std::string& address);
    void SetPort(const std::string& port);
    void SetSessionCap(uint32_t sessions);
    void SetAllowedPeers(const std::vector<std::string>& peers);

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
