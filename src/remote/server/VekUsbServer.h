// CVekUsb_Server: the native class over the device server (Server.h). Each
// operation records its status through CUsbExceptionHandlingBase and throws
// CUsbException for a failure while exceptions are enabled.
//
// Contract: one thread at a time per object (the status of the last command
// is not synchronised). Start() on a running object answers 0xA0100101 and
// changes nothing; Stop() and GetSocket() before Start() answer 0xA0100101.
// The destructor stops a running server (its status is dropped).
#pragma once

#include <cstdint>

#include "core/UsbException.h"
#include "remote/server/Server.h"

class CVekUsb_Server : public CUsbExceptionHandlingBase {
public:
    CVekUsb_Server() = default;
    ~CVekUsb_Server();
    CVekUsb_Server(const CVekUsb_Server&) = delete;
    CVekUsb_Server& operator=(const CVekUsb_Server&) = delete;

    // Settings used by the next Start(); 0xA0100101 while running or for
    // invalid settings (Server.h).
    uint32_t SetSettings(const vekusb_server_settings_t& settings);
    const vekusb_server_settings_t& GetSettings() const { return m_settings; }

    uint32_t Start();
    // 0xA010010B when threads did not end in time: the server stays and
    // Stop() may be called again.
    uint32_t Stop();
    // The listening socket's handle value; 0 on failure with exceptions off.
    uint64_t GetSocket();
    // The port listened on; 0 when not running.
    uint16_t GetPort() const;
    bool IsRunning() const { return m_server != nullptr; }

    // A read-only view of the session table (sessions in id order, the gui
    // entry first); both answer 0 when the server function fails.
    class CThreads {
    public:
        class CThread {
        public:
            CThread(const vekusb_server_t* server, uint32_t index) : m_server(server), m_index(index) {}
            uint32_t GetKind() const;

        private:
            const vekusb_server_t* m_server;
            uint32_t m_index;
        };
        explicit CThreads(const vekusb_server_t* server) : m_server(server) {}
        uint32_t GetCount() const;
        CThread GetThread(uint32_t index) const { return CThread(m_server, index); }

    private:
        const vekusb_server_t* m_server;
    };
    CThreads GetThreads() const { return CThreads(m_server); }

private:
    vekusb_server_t* m_server = nullptr;
    vekusb_server_settings_t m_settings;
};
