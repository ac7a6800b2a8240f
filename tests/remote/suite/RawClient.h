// A protocol client without the backend (raw messages on one connection)
// and the records and payloads the server tests send with it.
#pragma once

#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/hal/LittleEndian.h"
#include "core/hal/zun/ZunHal.h"
#include "platform/Socket.h"
#include "remote/Protocol.h"
#include "remote/suite/HarnessProcess.h"
#include "remote/suite/Sides.h"

namespace vek::remote::test {

namespace le = vek::le;

// A protocol client without the backend: raw messages on one connection.
class RawClient {
public:
    // local: the address to connect from (another address of the loopback range).
    explicit RawClient(uint16_t port, const char* local = nullptr)
    {
        std::vector<sockaddr_in> a;
        if (platform::SocketResolve(kHost, std::to_string(port).c_str(), false, a) != 0)
            return;
        const platform::SocketHandle s = platform::SocketOpen();
        std::vector<sockaddr_in> from;
        if (local && (platform::SocketResolve(local, "0", true, from) != 0 || platform::SocketBind(s, from.front()) != 0)) {
            platform::SocketClose(s);
            return;
        }
        if (platform::SocketConnect(s, a.front()) != 0) {
            platform::SocketClose(s);
            return;
        }
        m_c = std::make_unique<vekusb_remote_connection_t>(MakeSocketTransport(s));
    }
    bool Connected() const { return m_c != nullptr; }
    vekusb_remote_connection_t* Connection() { return m_c.get(); }

    // One exchange: the reply's status (0x7FFFFFFF when none came) and payload.
    uint32_t Ask(uint32_t command, const std::vector<uint8_t>& payload, std::vector<uint8_t>* reply = nullptr)
    {
        vekusb_remote_header_t h;
        VekUsb_remote_InitMessageLength(&h, command, uint32_t(payload.size()));
        std::vector<uint8_t> buffer(8192);
        vekusb_remote_reply_t r;
        VekUsb_remote_SetReplyBuffer(&r, buffer.data(), uint32_t(buffer.size()));
        const uint32_t status = VekUsb_remote_Transact(m_c.get(), &h, payload.empty() ? nullptr : payload.data(), &r);
        if (reply)
            reply->assign(buffer.begin(), buffer.begin() + (status == 0 ? r.header.length : 0));
        return status;
    }
    // Sends a request without waiting for its reply (on a streaming session).
    uint32_t Send(uint32_t command, const std::vector<uint8_t>& payload)
    {
        vekusb_remote_header_t h;
        VekUsb_remote_InitMessageLength(&h, command, uint32_t(payload.size()));
        return VekUsb_remote_SendMessage(m_c.get(), &h, payload.empty() ? nullptr : payload.data());
    }
    // The next message, whatever it is: its status (0x7FFFFFFE for a
    // keep-alive), header and payload; 0xA0100103 when none came within
    // timeoutMs (library clock) or the connection closed.
    uint32_t Next(vekusb_remote_header_t& header, std::vector<uint8_t>* payload = nullptr,
                  platform::Millis timeoutMs = 10000)
    {
        std::vector<uint8_t> buffer(8192);
        vekusb_remote_reply_t r;
        VekUsb_remote_SetReplyBuffer(&r, buffer.data(), uint32_t(buffer.size()));
        m_c->idleTimeoutMs.store(timeoutMs);
        m_c->insideTimeoutMs.store(timeoutMs);
        const uint32_t status = VekUsb_remote_ReceiveMessage(m_c.get(), &r);
        header = r.header;
        if (payload)
            payload->assign(buffer.begin(), buffer.begin() + (status == 0 ? r.header.length : 0));
        return status;
    }
    // Messages until one of the command arrives (its status, header and
    // payload); 0xA0100103 when the connection ends first or 10 s of real
    // time pass.
    uint32_t Until(uint32_t command, vekusb_remote_header_t& header, std::vector<uint8_t>* payload = nullptr,
                   std::vector<uint32_t>* seen = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const uint32_t status = Next(header, payload);
            if (status == Status_RemoteShortReceive || std::chrono::steady_clock::now() > end)
                return Status_RemoteShortReceive;
            if (header.command == command && status != VEKUSB_REMOTE_STATUS_KEEPALIVE)
                return status;
            if (seen && status != VEKUSB_REMOTE_STATUS_KEEPALIVE)
                seen->push_back(header.command);
        }
    }
    void SendRaw(const std::vector<uint8_t>& bytes)
    {
        const std::span<const uint8_t> piece(bytes);
        m_c->transport->Send(std::span(&piece, 1));
    }
    // True when the server closed the connection within timeoutMs (real time).
    bool ClosedByServer(int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        uint8_t b[64];
        while (std::chrono::steady_clock::now() < end) {
            if (!platform::SocketWaitReadable(m_c->transport->Handle(), 50))
                continue;
            if (m_c->transport->Receive(b, sizeof b) <= 0)
                return true;
        }
        return false;
    }

private:
    std::unique_ptr<vekusb_remote_connection_t> m_c;
};

inline std::vector<uint8_t> U32(uint32_t v)
{
    std::vector<uint8_t> p(4);
    le::Put32(p.data(), v);
    return p;
}

// The serialised kernel-driver record of a path (tag, the word 8, the path).
inline std::vector<uint8_t> KernelRecord(const std::string& path)
{
    const hal::DevinfoTable t = zun::DevinfoTableOfBackend();
    std::vector<uint8_t> r(12 + path.size() + 16, 0);
    std::memcpy(r.data(), t.tag, 8);
    r[8] = 8;
    std::memcpy(r.data() + 12, path.data(), path.size());
    return r;
}

inline std::vector<uint8_t> OpenPayload(const std::vector<uint8_t>& record)
{
    std::vector<uint8_t> p(8 + record.size() + 3, 0);
    p[0] = 1;
    le::Put32(p.data() + 4, uint32_t(record.size()));
    if (!record.empty())
        std::memcpy(p.data() + 8, record.data(), record.size());
    return p;
}

// The first record the server lists.
inline std::vector<uint8_t> FirstRecord(uint16_t port)
{
    RawClient list(port);
    std::vector<uint8_t> reply;
    if (!list.Connected() || list.Ask(VekUsbRemote_OpenListSession, {}) != 0 ||
        list.Ask(VekUsbRemote_CreateDeviceListIterator, {}) != 0 ||
        list.Ask(VekUsbRemote_EnumerateDeviceList, {}, &reply) != 0 || reply.size() < 7)
        return {};
    return std::vector<uint8_t>(reply.begin() + 4, reply.end() - 3);
}

// The record the server lists for the device whose path holds the serial.
inline std::vector<uint8_t> RecordOf(uint16_t port, const std::string& serial)
{
    std::string lower;
    for (char c : serial)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    RawClient list(port);
    if (!list.Connected() || list.Ask(VekUsbRemote_OpenListSession, {}) != 0 ||
        list.Ask(VekUsbRemote_CreateDeviceListIterator, {}) != 0)
        return {};
    std::vector<uint8_t> reply;
    while (list.Ask(VekUsbRemote_EnumerateDeviceList, {}, &reply) == 0 && reply.size() >= 7) {
        std::vector<uint8_t> record(reply.begin() + 4, reply.end() - 3);
        const std::string text(record.begin(), record.end());
        if (text.find(lower) != std::string::npos)
            return record;
    }
    return {};
}

// Waits (real time, bounded) until the harness reports `count` sessions.
inline bool SessionsBecome(HarnessProcess& h, uint32_t count)
{
    for (int i = 0; i < 500; ++i) {
        const std::string line = h.Ask("sessions", "sessions ");
        if (line.rfind("sessions " + std::to_string(count), 0) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A Device session with the MEA amplifier open, configured, its
// isochronous alternate setting chosen (id 0 when a step failed).
struct WireDevice {
    explicit WireDevice(uint16_t port) : session(port)
    {
        std::vector<uint8_t> reply;
        if (session.Ask(VekUsbRemote_OpenDeviceSession, {}, &reply) != 0 || reply.size() != 4)
            return;
        id = le::Get32(reply.data());
        const std::vector<uint8_t> record = RecordOf(port, MeaSerial());
        if (record.empty() || session.Ask(VekUsbRemote_OpenDevice, OpenPayload(record)) != 0 ||
            session.Ask(VekUsbRemote_SetConfiguration, {0}) != 0 ||
            session.Ask(VekUsbRemote_SetAlternateSetting, {1, 1, 0, 0, 0, 0, 0, 0}) != 0)
            id = 0;
    }
    RawClient session;
    uint32_t id = 0;
};

inline std::vector<uint8_t> StartPayload(uint32_t timeout, uint32_t buffers, uint32_t requests, uint32_t packets,
                                  uint8_t endpoint = 0x82)
{
    std::vector<uint8_t> p(28, 0);
    le::Put32(p.data(), timeout);
    le::Put32(p.data() + 4, buffers);
    le::Put32(p.data() + 8, requests);
    le::Put32(p.data() + 12, packets);
    p[16] = endpoint;
    le::Put32(p.data() + 20, 1);
    return p;
}

}  // namespace vek::remote::test
