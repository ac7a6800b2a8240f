// The fuzz targets' transport under a remote connection: the peer's bytes are
// a fixed script handed out on receive (at most `chunk` bytes per call when
// chunk > 0), then the peer closes; what the local end sends is kept. It
// never blocks, so an input runs in no real time. A hook may run on every
// WaitReadable (the server target steps the emulated device there).
//
// Contract: Send, Receive, WaitReadable and Shutdown may run on several
// threads at once; Sent() and Drained() may be called from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Socket.h"
#include "remote/Transport.h"

namespace vek::fuzz {

inline uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

class ScriptedTransport final : public remote::Transport {
public:
    // lingerMs > 0: at the end of the script the peer stays a while before it
    // closes (real time, the hook running every millisecond), until the local
    // end has sent nothing for 3 ms or lingerMs passed, so what a stream
    // queued goes out before the close ends it.
    explicit ScriptedTransport(std::vector<uint8_t> script, uint32_t chunk = 0, std::function<void()> onWait = {},
                               int lingerMs = 0)
        : m_script(std::move(script)), m_chunk(chunk), m_onWait(std::move(onWait)), m_lingerMs(lingerMs)
    {
    }

    uint32_t Send(std::span<const std::span<const uint8_t>> pieces) override
    {
        std::lock_guard lock(m_mutex);
        if (m_shut)
            return platform::kWsaConnectionReset;
        for (const auto& p : pieces)
            m_sent.insert(m_sent.end(), p.begin(), p.end());
        return 0;
    }
    int64_t Receive(void* buffer, uint32_t length) override
    {
        if (length == 0)
            return 0;
        if (m_lingerMs > 0 && AtEnd() && !m_lingered.exchange(true))
            Linger();
        std::lock_guard lock(m_mutex);
        const size_t left = m_script.size() - m_position;
        if (m_shut || left == 0) {
            m_drained.store(true);
            return 0;
        }
        size_t n = std::min<size_t>(length, left);
        if (m_chunk > 0)
            n = std::min<size_t>(n, m_chunk);
        std::memcpy(buffer, m_script.data() + m_position, n);
        m_position += n;
        return int64_t(n);
    }
    bool WaitReadable(platform::Millis) override
    {
        if (m_onWait)
            m_onWait();
        return true;
    }
    void Shutdown() override
    {
        std::lock_guard lock(m_mutex);
        m_shut = true;
    }
    uint32_t Close() override
    {
        if (!m_open.exchange(false))
            return platform::kWsaNotSocket;
        Shutdown();
        return 0;
    }
    bool IsOpen() const override { return m_open.load(); }

    std::vector<uint8_t> Sent() const
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    // A receive has met the end of the script (or the shutdown).
    bool Drained() const { return m_drained.load(); }
    // Shut down (by either end).
    bool Shut() const
    {
        std::lock_guard lock(m_mutex);
        return m_shut;
    }
    // The command and length of the next header in the script, unread; false
    // when fewer than 8 bytes are left or the transport is shut.
    bool Peek(uint32_t& command, uint32_t& length) const
    {
        std::lock_guard lock(m_mutex);
        if (m_shut || m_script.size() - m_position < 8)
            return false;
        command = Get32(m_script.data() + m_position);
        length = Get32(m_script.data() + m_position + 4);
        return true;
    }

private:
    bool AtEnd() const
    {
        std::lock_guard lock(m_mutex);
        return m_position == m_script.size();
    }
    void Linger()
    {
        size_t sent = 0;
        int quiet = 0;
        for (int ms = 0; ms < m_lingerMs && quiet < 3; ++ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (m_onWait)
                m_onWait();
            std::lock_guard lock(m_mutex);
            if (m_shut)
                return;
            quiet = m_sent.size() == sent ? quiet + 1 : 0;
            sent = m_sent.size();
        }
    }

    mutable std::mutex m_mutex;
    const std::vector<uint8_t> m_script;
    size_t m_position = 0;
    const uint32_t m_chunk;
    const std::function<void()> m_onWait;
    std::vector<uint8_t> m_sent;
    bool m_shut = false;
    std::atomic<bool> m_open{true};
    std::atomic<bool> m_drained{false};
    const int m_lingerMs;
    std::atomic<bool> m_lingered{false};
};

// A message as bytes: the 16-byte header {command, length, status, 0} and the payload.
inline std::vector<uint8_t> Message(uint32_t command, std::span<const uint8_t> payload = {}, uint32_t status = 0)
{
    std::vector<uint8_t> out(16 + payload.size());
    const uint32_t words[4] = {command, uint32_t(payload.size()), status, 0};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            out[size_t(i) * 4 + size_t(b)] = uint8_t(words[i] >> (8 * b));
    if (!payload.empty())
        std::memcpy(out.data() + 16, payload.data(), payload.size());
    return out;
}


}  // namespace vek::fuzz
