// The harness's hostile-server mode: a second port whose connections are
// relayed, message by message, to the harness's own server, except that the
// next reply to a scripted command is replaced by a scripted raw reply. So
// the client's receive paths meet what no sound server sends, over a real
// socket, while every other message comes from the real server.
//
// Forms of a script (one-shot, per command):
//   status            a non-zero status (0xE0000001) with a 4-byte payload
//   longer <n>        the real reply with n more bytes
//   length <n>        the reply's payload replaced by n bytes 0x41
//   other             the real reply under another command number
//   unterminated      the real reply with its last byte (a text's NUL) 'X'
//   poke <off> <u32>  the real reply with a u32 written at a payload offset
//   keepalive         a keep-alive header in place of the reply
//   stream <cmd> <n>  after the real reply, a message <cmd> of n payload bytes
//                     (0x42), length field as given (a stream message above
//                     its limit), with a u32 n-field of `poke` applied when
//                     given as "stream <cmd> <n> <off> <u32>"
// Contract: Script() from the control thread; relays on threads of their own,
// ended (joined) by the destructor.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "remote/harness/RelayAccept.h"

namespace vek::remote::test {

class HostileRelay {
public:
    explicit HostileRelay(uint16_t target) : m_target(target)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 64) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n) != 0 || pipe2(m_wake, O_CLOEXEC) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_accept = std::thread([this] { Accept(); });
    }
    ~HostileRelay()
    {
        m_stop = true;
        if (m_wake[1] >= 0)
            [[maybe_unused]] auto w = write(m_wake[1], "x", 1);
        if (m_accept.joinable())
            m_accept.join();
        for (auto& t : m_relays)
            t.join();
        for (int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0)
                close(fd);
    }
    HostileRelay(const HostileRelay&) = delete;
    HostileRelay& operator=(const HostileRelay&) = delete;

    uint16_t Port() const { return m_port; }

    // "<command> <form> [args]": true when understood.
    bool Script(const std::string& text)
    {
        std::istringstream in(text);
        unsigned long command = 0;
        std::string form;
        if (!(in >> command >> form))
            return false;
        Form f;
        f.kind = form;
        in >> f.a >> f.b >> f.c >> f.d;
        static const char* known[] = {"status", "longer", "length", "other", "unterminated", "poke", "keepalive", "stream"};
        if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return form == k; }))
            return false;
        std::lock_guard lock(m_mutex);
        m_scripts[uint32_t(command)] = f;
        return true;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_scripts.clear();
    }

private:
    struct Form {
        std::string kind;
        uint32_t a = 0, b = 0, c = 0, d = 0;
    };

    static uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
    static void Put32(uint8_t* p, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = uint8_t(v >> (8 * i));
    }
    static std::vector<uint8_t> Message(uint32_t command, uint32_t length, uint32_t status, const std::vector<uint8_t>& payload)
    {
        std::vector<uint8_t> m(16, 0);
        Put32(m.data(), command);
        Put32(m.data() + 4, length);
        Put32(m.data() + 8, status);
        m.insert(m.end(), payload.begin(), payload.end());
        return m;
    }

    void Accept()
    {
        int client = -1;
        int server = -1;
        while (AcceptRelayPair(m_listen, m_wake[0], m_stop, m_target, client, server)) {
            // Ended relays are joined as new ones come.
            for (auto it = m_relays.begin(); it != m_relays.end();) {
                bool ended = false;
                {
                    std::lock_guard lock(m_mutex);
                    ended = m_ended.erase(it->get_id()) > 0;
                }
                if (ended) {
                    it->join();
                    it = m_relays.erase(it);
                } else {
                    ++it;
                }
            }
            m_relays.emplace_back([this, client, server] { Relay(client, server); });
        }
    }

    // One whole message from fd into m (header and payload); false at the end.
    bool ReadMessage(int fd, std::vector<uint8_t>& m)
    {
        m.assign(16, 0);
        if (!ReadAll(fd, m.data(), 16))
            return false;
        const uint32_t length = Get32(m.data() + 4);
        if (length > 1 << 20)
            return false;
        m.resize(16 + length);
        return length == 0 || ReadAll(fd, m.data() + 16, length);
    }
    bool ReadAll(int fd, uint8_t* p, size_t n)
    {
        while (n > 0) {
            pollfd q[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(q, 2, -1) < 0)
                continue;
            if (q[1].revents)
                return false;
            const ssize_t got = recv(fd, p, n, 0);
            if (got <= 0)
                return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }
    static bool WriteAll(int fd, const std::vector<uint8_t>& m)
    {
        size_t done = 0;
        while (done < m.size()) {
            const ssize_t w = send(fd, m.data() + done, m.size() - done, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            done += size_t(w);
        }
        return true;
    }

    // The reply as the script makes it (and what follows it).
    std::vector<uint8_t> Apply(const Form& f, std::vector<uint8_t> m)
    {
        const uint32_t command = Get32(m.data());
        std::vector<uint8_t> payload(m.begin() + 16, m.end());
        if (f.kind == "status")
            return Message(command, 4, 0xE0000001, {1, 2, 3, 4});
        if (f.kind == "longer") {
            payload.resize(payload.size() + f.a, 0x41);
            return Message(command, uint32_t(payload.size()), 0, payload);
        }
        if (f.kind == "length")
            return Message(command, f.a, 0, std::vector<uint8_t>(f.a, 0x41));
        if (f.kind == "other")
            return Message(command == 25 ? 35 : 25, uint32_t(payload.size()), 0, payload);
        if (f.kind == "unterminated") {
            if (!payload.empty())
                payload.back() = 'X';
            return Message(command, uint32_t(payload.size()), 0, payload);
        }
        if (f.kind == "poke") {
            if (f.a + 4 <= payload.size())
                Put32(payload.data() + f.a, f.b);
            return Message(command, uint32_t(payload.size()), 0, payload);
        }
        if (f.kind == "keepalive")
            return Message(command, 0, 0x7FFFFFFE, {});
        if (f.kind == "stream") {
            std::vector<uint8_t> data(f.b, 0x42);
            if (f.c + 4 <= data.size() && f.d != 0)
                Put32(data.data() + f.c, f.d);
            std::vector<uint8_t> both = m;
            const std::vector<uint8_t> extra = Message(f.a, f.b, 0, data);
            both.insert(both.end(), extra.begin(), extra.end());
            return both;
        }
        return m;
    }

    void Relay(int client, int server)
    {
        std::atomic<uint32_t> lastRequest{0xFFFFFFFF};
        std::thread up([&] {
            std::vector<uint8_t> m;
            while (ReadMessage(client, m)) {
                lastRequest = Get32(m.data());
                if (!WriteAll(server, m))
                    break;
            }
            shutdown(server, SHUT_WR);
        });
        std::vector<uint8_t> m;
        while (ReadMessage(server, m)) {
            const uint32_t command = Get32(m.data());
            const uint32_t status = Get32(m.data() + 8);
            Form f;
            bool scripted = false;
            if (command == lastRequest.load() && status != 0x7FFFFFFE) {
                std::lock_guard lock(m_mutex);
                auto it = m_scripts.find(command);
                if (it != m_scripts.end()) {
                    f = it->second;
                    m_scripts.erase(it);
                    scripted = true;
                }
            }
            if (!WriteAll(client, scripted ? Apply(f, m) : m))
                break;
        }
        shutdown(client, SHUT_RDWR);
        shutdown(server, SHUT_RDWR);
        up.join();
        close(client);
        close(server);
        std::lock_guard lock(m_mutex);
        m_ended.insert(std::this_thread::get_id());
    }

    uint16_t m_target;
    uint16_t m_port = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_accept;
    std::vector<std::thread> m_relays;  // accept thread only
    std::mutex m_mutex;
    std::map<uint32_t, Form> m_scripts;
    std::set<std::thread::id> m_ended;
};

}  // namespace vek::remote::test
