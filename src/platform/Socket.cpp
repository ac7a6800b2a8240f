/*
 * Wraps the system's IPv4 TCP calls so that callers see one set of error numbers and need not
 * retry a connect, accept, send or receive that a signal interrupts. Recorded failures are
 * translated and kept per thread; a success leaves the earlier number in place, so it means
 * something only after a failure. A client goes from SocketResolve() to SocketOpen() and
 * SocketConnect(), a server through SocketBind(), SocketListen() and SocketAccept(). Each handle
 * obtained must go to SocketClose() once.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vek::platform {
namespace {

std::atomic<int> g_startups{0};
thread_local uint32_t t_lastError = 0;

uint32_t Fail(int error)
{
    t_lastError = SocketErrorFromErrno(error);
    return t_lastError;
}

// Must run straight after getaddrinfo(): EAI_SYSTEM leaves the real cause in errno, which another
// call could overwrite.
uint32_t FromResolver(int code)
{
    switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
    case EAI_SERVICE:
        return kWsaHostNotFound;
    case EAI_AGAIN:
        return kWsaTryAgain;
    case EAI_FAIL:
        return kWsaNoRecovery;
    case EAI_FAMILY:
    case EAI_SOCKTYPE:
    case EAI_BADFLAGS:
        return kWsaInvalidArgument;
    case EAI_MEMORY:
        return kWsaNoBuffers;
    case EAI_SYSTEM:
        return SocketErrorFromErrno(errno);
    default:
        return kWsaNoRecovery;
    }
}

}  // namespace

uint32_t SocketStartup()
{
    g_startups.fetch_add(1);
    return 0;
}

void SocketCleanup()
{
    int n = g_startups.load();
    // A failed exchange reloads n, so n > 0 is tested afresh each round, and a clean-up without a
    // start-up leaves the count at 0.
    while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
    }
}

int SocketStartupCount() { return g_startups.load(); }

uint32_t SocketLastError() { return t_lastError; }

uint32_t SocketErrorFromErrno(int error)
{
    switch (error) {
    case 0: return 0;
    case EINTR: return kWsaInterrupted;
    case EBADF: return kWsaBadHandle;
    case EACCES:
    case EPERM: return kWsaAccessDenied;
    case EINVAL: return kWsaInvalidArgument;
    case EMFILE:
    case ENFILE: return kWsaTooManySockets;
    // EWOULDBLOCK has the same value on Linux and would be a duplicate case. SocketSend() does not
    // get here with it, as it passes ETIMEDOUT instead.
    case EAGAIN: return kWsaWouldBlock;
    case ENOTSOCK: return kWsaNotSocket;
    case EADDRINUSE: return kWsaAddressInUse;
    case EADDRNOTAVAIL: return kWsaAddressNotAvailable;
    case ENETDOWN: return kWsaNetworkDown;
    case ENETUNREACH: return kWsaNetworkUnreachable;
    case ECONNABORTED: return kWsaConnectionAborted;
    case ECONNRESET:
    case EPIPE: return kWsaConnectionReset;
    case ENOBUFS:
    case ENOMEM: return kWsaNoBuffers;
    case ENOTCONN: return kWsaNotConnected;
    case ESHUTDOWN: return kWsaShutdown;
    case ETIMEDOUT: return kWsaTimedOut;
    case ECONNREFUSED: return kWsaConnectionRefused;
    case EHOSTUNREACH: return kWsaHostUnreachable;
    default: return kWsaNetworkDown;
    }
}

uint32_t SocketResolve(const char* host, const char* service, bool passive, std::vector<sockaddr_in>& out)
{
    out.clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Fixing the type gives one entry per address instead of one for each socket type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host, service, &hints, &list);
    if (rc != 0) {
        t_lastError = FromResolver(rc);
        return t_lastError;
    }
    for (const addrinfo* a = list; a; a = a->ai_next)
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in address{};
            std::memcpy(&address, a->ai_addr, sizeof address);
            out.push_back(address);
        }
    freeaddrinfo(list);
    if (out.empty()) {
        t_lastError = kWsaHostNotFound;
        return t_lastError;
    }
    return 0;
}

SocketHandle SocketOpen()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        Fail(errno);
        return kInvalidSocket;
    }
    return s;
}

uint32_t SocketConnect(SocketHandle s, const sockaddr_in& address)
{
    int rc;
    // A signal does not cancel the attempt, so calling again can answer EALREADY, which the wait
    // below takes up.
    do
        rc = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return 0;
    if (errno == EAGAIN)
        return Fail(ETIMEDOUT);  // the send time-out ran out before an answer
    if (errno == EINPROGRESS || errno == EALREADY) {
        // An interrupted connect goes on in the background: wait for its end.
        pollfd p{s, POLLOUT, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        // Writable means only that the attempt is over; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size);
        return error == 0 ? 0 : Fail(error);
    }
    return Fail(errno);
}

uint32_t SocketBind(SocketHandle s, const sockaddr_in& address)
{
    // Has to be set before bind() to take effect: it lets a restarted server have its port while
    // old connections linger in TIME_WAIT.
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Fail(errno);
    return 0;
}

uint32_t SocketListen(SocketHandle s, int backlog)
{
    if (listen(s, backlog) != 0)
        return Fail(errno);
    return 0;
}

uint32_t SocketAccept(SocketHandle listening, SocketHandle& out, sockaddr_in* peer)
{
    // Set first, so that a failure never leaves a stale handle in out.
    out = kInvalidSocket;
    sockaddr_in address{};
    socklen_t size = sizeof address;
    int s;
    do
        s = accept4(listening, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
    while (s < 0 && errno == EINTR);
    if (s < 0)
        return Fail(errno);
    out = s;
    if (peer)
        *peer = address;
    return 0;
}

uint32_t SocketSend(SocketHandle s, std::span<const std::span<const uint8_t>> pieces)
{
    constexpr size_t kMaxPieces = 8;
    // Empty pieces count towards the limit of 8 too, as they are dropped only below.
    if (s == kInvalidSocket || pieces.size() > kMaxPieces)
        return Fail(EINVAL);
    iovec vec[kMaxPieces];
    size_t count = 0;
    for (const auto& p : pieces)
        if (!p.empty())
            vec[count++] = {const_cast<uint8_t*>(p.data()), p.size()};
    size_t first = 0;
    while (first < count) {
        msghdr message{};
        message.msg_iov = vec + first;
        message.msg_iovlen = count - first;
        const ssize_t n = sendmsg(s, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // On a blocking socket EAGAIN means that the send time-out ran out, hence 10060.
            // Earlier rounds may have sent part of the data, and the caller does not learn how
            // much.
            return Fail(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
        }
        // Skip what went out and go on with the rest.
        size_t sent = size_t(n);
        // With pieces of 4 and 10 bytes and 6 sent, the first is passed over and sent drops to 2;
        // the second then starts 2 bytes on with 8 left. With exactly 4 sent, the second stays
        // whole.
        while (first < count && sent >= vec[first].iov_len) {
            sent -= vec[first].iov_len;
            ++first;
        }
        if (first < count && sent > 0) {
            vec[first].iov_base = static_cast<uint8_t*>(vec[first].iov_base) + sent;
            vec[first].iov_len -= sent;
        }
    }
    return 0;
}

int64_t SocketReceive(SocketHandle s, void* buffer, uint32_t length)
{
    // This 0 looks just like a closed peer, so a caller that may ask for 0 bytes must not take it
    // as the end.
    if (length == 0)
        return 0;
    for (;;) {
        const ssize_t n = recv(s, buffer, length, 0);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        Fail(errno);
        return -1;
    }
}

bool SocketWaitReadable(SocketHandle s, Millis timeoutMs) { return SocketWaitReadable(s, timeoutMs, -1); }

bool SocketWaitReadable(SocketHandle s, Millis timeoutMs, int wakeFd)
{
    if (s == kInvalidSocket)
        return false;
    const Deadline deadline(timeoutMs);
    // One poll is made before the deadline is tested, so a time-out of 0 still finds data already
    // there. A negative slice lets poll() wait without limit.
    for (;;) {
        const Millis slice = deadline.RealSlice();
        pollfd p[2] = {{s, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int rc = poll(p, wakeFd >= 0 ? 2 : 1, slice < 0 ? -1 : int(slice));
        // Tested before the socket, so a wake-up wins when both are ready; an error on wakeFd
        // counts as a wake-up too.
        if (rc > 0 && wakeFd >= 0 && p[1].revents != 0)
            return false;
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR) {
            Fail(errno);
            return true;  // the failure is for the receive to report
        }
        if (deadline.Expired())
            return false;
    }
}

// The descriptor stays open, so a thread still blocked on it cannot meet a reused number;
// SocketClose() has to follow.
void SocketShutdown(SocketHandle s)
{
    if (s != kInvalidSocket)
        shutdown(s, SHUT_RDWR);
}

// Must not be repeated after an error: the number may already belong to a descriptor another
// thread has just opened.
uint32_t SocketClose(SocketHandle s)
{
    if (s == kInvalidSocket)
        return Fail(EBADF);
    // close() releases the descriptor even when it reports an error.
    if (close(s) != 0 && errno != EINTR)
        return Fail(errno);
    return 0;
}

// The limit applies to each system call, so a SocketSend() that advances in parts can take longer
// in all. 0 seconds means no limit.
uint32_t SocketSetSendTimeout(SocketHandle s, int seconds)
{
    timeval limit{};
    limit.tv_sec = seconds;
    if (setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        return Fail(errno);
    return 0;
}

uint32_t SocketSetNoDelay(SocketHandle s)
{
    const int on = 1;
    if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        return Fail(errno);
    return 0;
}

uint32_t SocketSetKeepAlive(SocketHandle s, int idleSeconds, int intervalSeconds, int count)
{
    const int on = 1;
    // In milliseconds, matching the moment the probes give up: with 30, 10 and 3, probes go out
    // after 30, 40 and 50 seconds and the connection fails at 60, which gives 60000.
    const unsigned userTimeout = unsigned(idleSeconds + intervalSeconds * count) * 1000u;
    if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) != 0 ||
        setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) != 0 ||
        setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0 ||
        setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) != 0)
        return Fail(errno);
    return 0;
}

uint16_t SocketLocalPort(SocketHandle s)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET)
        return 0;
    return ntohs(address.sin_port);
}

std::string SocketAddressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
        return {};
    return text;
}

bool SocketParseAddress(const std::string& text, in_addr& out) { return inet_pton(AF_INET, text.c_str(), &out) == 1; }

}  // namespace vek::platform
