// The chaos proxy: a TCP relay in the test process between remote clients
// and a server. Every connection made to it is relayed to the server, and
// one direction of the traffic may be split into 1-byte segments, coalesced
// (what arrives within a short while goes out as one segment), delayed
// (each segment, on the library clock) or cut at byte offset k (counted over
// all connections since the mode was set: the connection that carries byte
// k is closed on both sides once the bytes before it went through; later
// connections are relayed whole; a cut may count only the connections a
// given command opened). It records what went through, per connection and
// direction.
//
// Contract: Set() between calls of the clients (not while they run);
// WaitIdle() bounds in real time how long relays may take to end after their
// ends closed; the destructor shuts every relay down and joins it.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "remote/harness/RelayAccept.h"

namespace vek::remote::test {

enum class ChaosKind { Pass, Split, Coalesce, Delay, Cut };
enum class ChaosDirection { ToServer = 0, ToClient = 1 };

struct ChaosMode {
    ChaosKind kind = ChaosKind::Pass;
    ChaosDirection direction = ChaosDirection::ToServer;
    uint64_t k = 0;                  // Cut: the offset of the first byte not relayed
    platform::Millis delayMs = 0;    // Delay: per segment
    // Cut: only the connections whose first message is this command count
    // (and are cut), e.g. 6 for acquisition streams; kAnyConnection: all.
    uint32_t onlyOpenedBy = kAnyConnection;
    static constexpr uint32_t kAnyConnection = 0xFFFFFFFF;
};

inline const char* ChaosKindName(ChaosKind k)
{
    switch (k) {
    case ChaosKind::Pass: return "pass";
    case ChaosKind::Split: return "split";
    case ChaosKind::Coalesce: return "coalesce";
    case ChaosKind::Delay: return "delay";
    case ChaosKind::Cut: return "cut";
    }
    return "?";
}

// One relayed connection's bytes, per direction.
struct ChaosRecord {
    std::vector<uint8_t> bytes[2];
};

class ChaosProxy {
public:
    explicit ChaosProxy(uint16_t target) : m_target(target)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 256) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        m_port = ntohs(a.sin_port);
        if (pipe2(m_wake, O_CLOEXEC) != 0)
            return;
        m_accept = std::thread([this] { Accept(); });
    }
    ~ChaosProxy()
    {
        m_stop = true;
        if (m_wake[1] >= 0)
            [[maybe_unused]] auto w = write(m_wake[1], "x", 1);
        if (m_accept.joinable())
            m_accept.join();
        std::vector<std::thread> relays;
        {
            std::lock_guard lock(m_mutex);
            relays.swap(m_relays);
        }
        for (auto& t : relays)
            t.join();
        for (int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0)
                close(fd);
    }
    ChaosProxy(const ChaosProxy&) = delete;
    ChaosProxy& operator=(const ChaosProxy&) = delete;

    uint16_t Port() const { return m_port; }

    // The mode for what comes next; the byte counts and records start anew.
    void Set(const ChaosMode& mode)
    {
        std::lock_guard lock(m_mutex);
        m_mode = mode;
        m_cutDone = false;
        m_count[0] = m_count[1] = 0;
        m_records.clear();
    }
    // Bytes relayed in a direction since Set().
    uint64_t Bytes(ChaosDirection d)
    {
        std::lock_guard lock(m_mutex);
        return m_count[int(d)];
    }
    bool CutDone()
    {
        std::lock_guard lock(m_mutex);
        return m_cutDone;
    }
    std::vector<ChaosRecord> Records()
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }
    // Waits (real time, bounded) until no relay runs; false when one still does.
    bool WaitIdle(int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_active.load() != 0) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        std::vector<std::thread> relays;
        {
            std::lock_guard lock(m_mutex);
            relays.swap(m_relays);
        }
        for (auto& t : relays)
            t.join();
        return true;
    }

private:
    void Accept()
    {
        int client = -1;
        int server = -1;
        while (AcceptRelayPair(m_listen, m_wake[0], m_stop, m_target, client, server)) {
            size_t index = 0;
            ChaosMode mode;
            {
                std::lock_guard lock(m_mutex);
                index = m_records.size();
                m_records.emplace_back();
                mode = m_mode;
                ++m_active;
                m_relays.emplace_back([this, client, server, index, mode] { Relay(client, server, index, mode); });
            }
        }
    }

    // How many of n bytes in direction d may go on (n, or fewer at the cut),
    // and whether the connection is cut after them; counted and recorded.
    size_t Admit(int d, const uint8_t* data, size_t n, size_t index, const ChaosMode& mode, bool counts, bool& cut)
    {
        std::lock_guard lock(m_mutex);
        cut = false;
        size_t pass = n;
        if (!counts) {
            if (index < m_records.size())
                m_records[index].bytes[d].insert(m_records[index].bytes[d].end(), data, data + n);
            return n;
        }
        if (mode.kind == ChaosKind::Cut && int(mode.direction) == d && !m_cutDone && m_count[d] + n >= mode.k + 1) {
            pass = size_t(mode.k - std::min(mode.k, m_count[d]));
            cut = true;
            m_cutDone = true;
        }
        m_count[d] += pass;
        if (index < m_records.size())
            m_records[index].bytes[d].insert(m_records[index].bytes[d].end(), data, data + pass);
        return pass;
    }

    static bool WriteAll(int fd, const uint8_t* data, size_t n)
    {
        while (n > 0) {
            const ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            data += w;
            n -= size_t(w);
        }
        return true;
    }

    void Relay(int client, int server, size_t index, ChaosMode mode)
    {
        const int fds[2] = {client, server};  // direction d reads fds[d], writes fds[1 - d]
        bool open[2] = {true, true};
        std::vector<uint8_t> buffer(64 * 1024);
        // The connection's first command, once its first 4 bytes went up.
        std::vector<uint8_t> first;
        auto counts = [&] {
            if (mode.onlyOpenedBy == ChaosMode::kAnyConnection)
                return true;
            return first.size() >= 4 && (uint32_t(first[0]) | uint32_t(first[1]) << 8 | uint32_t(first[2]) << 16 |
                                         uint32_t(first[3]) << 24) == mode.onlyOpenedBy;
        };
        while ((open[0] || open[1]) && !m_stop.load()) {
            pollfd p[3] = {{open[0] ? client : -1, POLLIN, 0}, {open[1] ? server : -1, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(p, 3, 100) < 0)
                continue;
            if (p[2].revents)
                break;
            bool cutNow = false;
            for (int d = 0; d < 2 && !cutNow; ++d) {
                if (!open[d] || !(p[d].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = recv(fds[d], buffer.data(), buffer.size(), 0);
                if (n > 0 && mode.kind == ChaosKind::Coalesce && int(mode.direction) == d) {
                    // What follows within 5 ms joins this segment.
                    for (;;) {
                        pollfd more{fds[d], POLLIN, 0};
                        if (size_t(n) >= buffer.size() || poll(&more, 1, 5) != 1)
                            break;
                        const ssize_t m = recv(fds[d], buffer.data() + n, buffer.size() - size_t(n), 0);
                        if (m <= 0)
                            break;
                        n += m;
                    }
                }
                if (n <= 0) {
                    // Its end closed: so does the other side's sending half.
                    open[d] = false;
                    shutdown(fds[1 - d], SHUT_WR);
                    continue;
                }
                if (d == 0 && first.size() < 4)
                    first.insert(first.end(), buffer.data(), buffer.data() + std::min<size_t>(size_t(n), 4 - first.size()));
                bool cut = false;
                const size_t pass = Admit(d, buffer.data(), size_t(n), index, mode, counts(), cut);
                const bool mine = int(mode.direction) == d;
                bool ok = true;
                if (mine && mode.kind == ChaosKind::Split) {
                    for (size_t i = 0; i < pass && ok; ++i)
                        ok = WriteAll(fds[1 - d], buffer.data() + i, 1);
                } else {
                    if (mine && mode.kind == ChaosKind::Delay)
                        platform::SleepMs(mode.delayMs);
                    ok = WriteAll(fds[1 - d], buffer.data(), pass);
                }
                if (cut || !ok)
                    cutNow = true;
            }
            if (cutNow)
                break;
        }
        shutdown(client, SHUT_RDWR);
        shutdown(server, SHUT_RDWR);
        close(client);
        close(server);
        --m_active;
    }

    uint16_t m_target = 0;
    uint16_t m_port = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_active{0};
    std::thread m_accept;
    std::mutex m_mutex;
    std::vector<std::thread> m_relays;
    ChaosMode m_mode;
    bool m_cutDone = false;
    uint64_t m_count[2] = {0, 0};
    std::vector<ChaosRecord> m_records;
};

}  // namespace vek::remote::test
