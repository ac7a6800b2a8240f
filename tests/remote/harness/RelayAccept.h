// The first step of the test relays between a client and a server on this
// machine (the harness's hostile port, the chaos proxy): accept the next
// client and connect it to the server on 127.0.0.1, both ends without
// Nagle's delay.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace vek::remote::test {

// Waits for the next client on `listen` and connects it to port `target`;
// a client whose server cannot be reached is closed and the next one
// awaited. false once `stop` is set or `wake` is readable (the relay ends).
inline bool AcceptRelayPair(int listen, int wake, const std::atomic<bool>& stop, uint16_t target, int& client,
                            int& server)
{
    for (;;) {
        pollfd p[2] = {{listen, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        if (stop.load() || p[1].revents)
            return false;
        client = accept4(listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(target);
        if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(client);
            if (server >= 0)
                close(server);
            continue;
        }
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }
}

}  // namespace vek::remote::test
