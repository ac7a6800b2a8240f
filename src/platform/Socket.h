// TCP sockets over IPv4 with the socket library's conventions: a start-up
// that is counted and balanced by a clean-up, errors in the socket library's
// numbering (10061 connection refused, 11001 host not found, ...), and the
// safe defaults every connection of the library needs.
//
// Contract:
// - Any thread may call any function. A socket may be used by several threads
//   at once as the system allows (one sender and one receiver); the callers
//   serialise their sends.
// - SocketSend() sends every byte of its pieces or fails: partial sends are
//   continued, EINTR is retried, a peer that went away gives an error and
//   never a signal (MSG_NOSIGNAL).
// - SocketReceive() blocks until some bytes arrived, the peer closed (0) or
//   the connection failed (-1); EINTR is retried. SocketShutdown() from
//   another thread wakes a blocked receive (it returns 0) and fails later
//   sends.
// - SocketWaitReadable() waits on the library clock (virtual time in tests),
//   polling in real slices; a closed or failed connection counts as readable.
// - Failing calls set the calling thread's SocketLastError().
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace vek::platform {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

// The socket library's error numbers that the library reports.
inline constexpr uint32_t kWsaInterrupted = 10004;
inline constexpr uint32_t kWsaBadHandle = 10009;
inline constexpr uint32_t kWsaAccessDenied = 10013;
inline constexpr uint32_t kWsaInvalidArgument = 10022;
inline constexpr uint32_t kWsaTooManySockets = 10024;
inline constexpr uint32_t kWsaWouldBlock = 10035;
inline constexpr uint32_t kWsaNotSocket = 10038;
inline constexpr uint32_t kWsaAddressInUse = 10048;
inline constexpr uint32_t kWsaAddressNotAvailable = 10049;
inline constexpr uint32_t kWsaNetworkDown = 10050;
inline constexpr uint32_t kWsaNetworkUnreachable = 10051;
inline constexpr uint32_t kWsaConnectionAborted = 10053;
inline constexpr uint32_t kWsaConnectionReset = 10054;
inline constexpr uint32_t kWsaNoBuffers = 10055;
inline constexpr uint32_t kWsaNotConnected = 10057;
inline constexpr uint32_t kWsaShutdown = 10058;
inline constexpr uint32_t kWsaTimedOut = 10060;
inline constexpr uint32_t kWsaConnectionRefused = 10061;
inline constexpr uint32_t kWsaHostUnreachable = 10065;
inline constexpr uint32_t kWsaNotInitialised = 10093;
inline constexpr uint32_t kWsaHostNotFound = 11001;
inline constexpr uint32_t kWsaTryAgain = 11002;
inline constexpr uint32_t kWsaNoRecovery = 11003;
inline constexpr uint32_t kWsaNoData = 11004;

// The socket library's start-up (version 2.2) and clean-up: counted, so each
// start-up is balanced by one clean-up. Start-up answers 0.
uint32_t SocketStartup();
void SocketCleanup();
// Start-ups not yet balanced (for tests).
int SocketStartupCount();

// The calling thread's last socket error (socket library numbering).
uint32_t SocketLastError();
// An errno value in the socket library's numbering.
uint32_t SocketErrorFromErrno(int error);

// Resolves host (null: the wildcard address when passive) and a numeric or
// named service to IPv4 stream addresses. 0, or the resolver's error in the
// socket library's numbering (11001 unknown host, ...).
uint32_t SocketResolve(const char* host, const char* service, bool passive, std::vector<sockaddr_in>& out);

// A new IPv4 TCP socket (close-on-exec), or kInvalidSocket.
SocketHandle SocketOpen();
// 0 or the socket error of the call.
uint32_t SocketConnect(SocketHandle s, const sockaddr_in& address);
// Binds with address reuse for restarts (never port sharing between live
// listeners).
uint32_t SocketBind(SocketHandle s, const sockaddr_in& address);
uint32_t SocketListen(SocketHandle s, int backlog);
// One accepted connection (close-on-exec) with the peer's address.
uint32_t SocketAccept(SocketHandle listening, SocketHandle& out, sockaddr_in* peer);

// Sends all bytes of the pieces in order (one gather call, continued while it
// sends short). 0, or the socket error.
uint32_t SocketSend(SocketHandle s, std::span<const std::span<const uint8_t>> pieces);
// > 0 bytes received, 0 peer closed (or shut down), -1 failure.
int64_t SocketReceive(SocketHandle s, void* buffer, uint32_t length);
bool SocketWaitReadable(SocketHandle s, Millis timeoutMs);
// The same wait, given up early (false) when the file descriptor wakeFd
// (an event's Fd(), say) becomes readable.
bool SocketWaitReadable(SocketHandle s, Millis timeoutMs, int wakeFd);
// Ends both directions; blocked calls on the socket return.
void SocketShutdown(SocketHandle s);
// 0, or the socket error (the handle is released in either case).
uint32_t SocketClose(SocketHandle s);

// A connect, and every later send, that cannot go on for `seconds` fails
// (EAGAIN / 10060 for a connect): a peer that never answers is given up.
uint32_t SocketSetSendTimeout(SocketHandle s, int seconds);
// TCP_NODELAY on a connected socket.
uint32_t SocketSetNoDelay(SocketHandle s);
// Keep-alive probes: the first after idleSeconds of silence, then every
// intervalSeconds, the connection failing after count unanswered probes (and
// unacknowledged data failing it after the same total).
uint32_t SocketSetKeepAlive(SocketHandle s, int idleSeconds, int intervalSeconds, int count);

// The port a socket is bound to (host order), 0 when unknown.
uint16_t SocketLocalPort(SocketHandle s);
// "a.b.c.d" of an address.
std::string SocketAddressText(const sockaddr_in& address);
// Parses "a.b.c.d" (false for anything else).
bool SocketParseAddress(const std::string& text, in_addr& out);

}  // namespace vek::platform
