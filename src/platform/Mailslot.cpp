/*
 * Carries mailslot records over Unix sockets in the abstract namespace, one connection per writer.
 * Both ends turn the slot name into the same address and check the other's user id before any
 * record passes. The client sends each record as one packet behind a marker byte; the server
 * accepts waiting writers whenever it looks for a record and takes records from its connections in
 * turn. The server's mutex guards the connection list, the turn cursor and the counters, and is
 * released while a read sleeps in poll.
 */
#include "platform/Mailslot.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include "platform/ObjectNames.h"
#include "platform/SystemErrorText.h"

namespace vek::platform {
namespace {

// Every record goes on the wire behind one marker byte, so that a record of
// zero bytes is never mistaken for the writer's end of stream.
constexpr unsigned char kRecordMarker = 0x01;
constexpr std::string_view kPrefix = "\\\\.\\mailslot\\";

// Lets callers pass null when they do not want the error code.
void Set(uint32_t* error, uint32_t value)
{
    if (error)
        *error = value;
}

// The socket address of a mailslot name, or an error.
uint32_t AddressOf(std::string_view name, sockaddr_un* addr, socklen_t* len)
{
    if (name.size() > kMaxMailslotName)
        return kErrorFilenameExcedRange;
    // Lower-cased first, so that server and client reach the same address whatever the case of
    // their spelling, and the prefix matches in any case too.
    std::string lower(name);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The prefix alone is refused as well: at least one character must follow it.
    if (lower.size() <= kPrefix.size() || lower.compare(0, kPrefix.size(), kPrefix) != 0)
        return kErrorInvalidName;
    const std::string sys = SystemObjectName("slot", lower);
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // An abstract name is compared by its exact length, so the length set below counts the leading
    // zero byte and the name but no terminator. Both ends must compute it alike.
    std::memcpy(addr->sun_path + 1, sys.data(), sys.size());  // sun_path[0] = 0: abstract
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sys.size());
    return kErrorSuccess;
}

// Reads the credentials the kernel recorded for the other end when the connection was set up, not
// anything the peer sent. False means that the user is unknown, which callers treat as a refusal.
bool PeerUid(int fd, uid_t* uid)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    *uid = cred.uid;
    return true;
}

int PollTimeout(Millis slice)
{
    if (slice < 0)
        return -1;
    return slice > INT_MAX ? INT_MAX : static_cast<int>(slice);
}

}  // namespace

// ---- server ----

MailslotServer::MailslotServer(int listenFd, uint32_t maxMessageSize, Millis readTimeoutMs)
    : m_listenFd(listenFd),
      m_maxMessageSize(maxMessageSize == 0 || maxMessageSize > kMaxMailslotRecord
                           ? static_cast<uint32_t>(kMaxMailslotRecord)
                           : maxMessageSize),
      m_readTimeoutMs(readTimeoutMs),
      m_trustedUid(geteuid())
{
}

std::unique_ptr<MailslotServer> MailslotServer::Create(std::string_view name, uint32_t maxMessageSize,
                                                       Millis readTimeoutMs, uint32_t* error)
{
    sockaddr_un addr;
    socklen_t len;
    if (const uint32_t e = AddressOf(name, &addr, &len); e != kErrorSuccess) {
        Set(error, e);
        return nullptr;
    }
    // SOCK_SEQPACKET keeps record boundaries and still gives each writer its own connection, with
    // its own credentials and end of stream. Non-blocking, so that accepting stops when nobody is
    // waiting.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        Set(error, kErrorNoSystemResources);
        return nullptr;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, SOMAXCONN) != 0) {
        // errno is read before close(), which could overwrite it. An address in use means that the
        // slot name already has a server.
        Set(error, errno == EADDRINUSE ? kErrorAlreadyExists : kErrorNoSystemResources);
        close(fd);
        return nullptr;
    }
    Set(error, kErrorSuccess);
    return std::make_unique<MailslotServer>(fd, maxMessageSize, readTimeoutMs);
}

MailslotServer::~MailslotServer()
{
    for (int c : m_connections)
        close(c);
    close(m_listenFd);
}

// Takes in all writers waiting to connect; m_mutex must be held. There is no accepting thread, so
// this runs at the start of each search for a record.
void MailslotServer::AcceptLocked()
{
    for (;;) {
        const int c = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;  // EAGAIN: none waiting; anything else: try again on the next look
        }
        uid_t uid;
        // Checked before the connection joins the list, so nothing a refused writer sent is ever
        // read.
        if (!PeerUid(c, &uid) || uid != m_trustedUid) {
            ++m_refused;
            close(c);
            continue;
        }
        m_connections.push_back(c);
    }
}

// Erasing moves later connections down by one, so a cursor beyond the closed one moves too: with
// the cursor at 3, closing 1 leaves it at 2, on the same connection. Closing the one at the cursor
// leaves the cursor on its successor.
void MailslotServer::CloseConnectionLocked(size_t index)
{
    close(m_connections[index]);
    m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(index));
    if (m_nextConnection > index)
        --m_nextConnection;
}

// Finds the next connection with a deliverable record and returns its index, or -1, with the
// payload length in size. The record is only peeked at and the cursor stays on it, so the caller
// decides whether to consume it. Needs m_mutex held.
int MailslotServer::FindRecordLocked(size_t* size)
{
    AcceptLocked();
    // Counts connections found empty. Closing a connection or dropping a record does not count,
    // because the cursor then has something new to examine.
    size_t looked = 0;
    while (looked < m_connections.size()) {
        if (m_nextConnection >= m_connections.size())
            m_nextConnection = 0;
        const size_t i = m_nextConnection;
        unsigned char marker = 0;
        // MSG_TRUNC makes recv return the full record length though one byte is copied, and
        // MSG_PEEK leaves the record queued. A 5-byte payload gives 6, an empty one gives 1, and 0
        // means end of stream.
        const ssize_t n = recv(m_connections[i], &marker, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            ++looked;
            m_nextConnection = i + 1;
            continue;
        }
        if (n <= 0 || marker != kRecordMarker) {  // writer gone, or not one of ours
            CloseConnectionLocked(i);
            continue;
        }
        const size_t length = static_cast<size_t>(n) - 1;
        // Dropped here so that an oversized record does not hold up the smaller ones behind it.
        if (length > m_maxMessageSize) {
            unsigned char sink;
            recv(m_connections[i], &sink, 1, MSG_TRUNC | MSG_DONTWAIT);  // discards the whole record
            ++m_dropped;
            continue;
        }
        *size = length;
        return static_cast<int>(i);
    }
    return -1;
}

uint32_t MailslotServer::Read(void* buffer, size_t size, size_t* bytesRead)
{
    Millis timeout;
    {
        // Only the copy is made under the lock; the overload called below takes m_mutex itself.
        std::lock_guard lock(m_mutex);
        timeout = m_readTimeoutMs;
    }
    return Read(buffer, size, bytesRead, timeout);
}

uint32_t MailslotServer::Read(void* buffer, size_t size, size_t* bytesRead, Millis timeoutMs)
{
    if (bytesRead)
        *bytesRead = 0;
    if (!buffer && size != 0)
        return kErrorInvalidParameter;
    const Deadline deadline(timeoutMs);
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            size_t length = 0;
            // The search and the receive share one lock, so another reader cannot take the record
            // or shift the index in between.
            const int i = FindRecordLocked(&length);
            if (i >= 0) {
                if (length > size)
                    return kErrorInsufficientBuffer;  // the record stays for a larger buffer
                unsigned char marker;
                // Splits the marker from the payload, so the caller's buffer gets only the
                // payload.
                iovec iov[2] = {{&marker, 1}, {buffer, length}};
                msghdr msg{};
                msg.msg_iov = iov;
                msg.msg_iovlen = 2;
                const ssize_t n = recvmsg(m_connections[static_cast<size_t>(i)], &msg, MSG_DONTWAIT);
                m_nextConnection = static_cast<size_t>(i) + 1;  // let the other writers in
                if (n == static_cast<ssize_t>(length + 1) && !(msg.msg_flags & MSG_TRUNC)) {
                    if (bytesRead)
                        *bytesRead = length;
                    return kErrorSuccess;
                }
                continue;  // changed under us (the writer went): look again
            }
            // Reached only after a look that found nothing, so a time-out of 0 still delivers a
            // record that is already waiting.
            if (deadline.Expired())
                return kErrorSemTimeout;
            fds.clear();
            // The listening socket is watched too, so a writer that connects during the wait wakes
            // the reader.
            fds.push_back(pollfd{m_listenFd, POLLIN, 0});
            for (int c : m_connections)
                fds.push_back(pollfd{c, POLLIN, 0});
        }
        // Polls without the lock, so other calls can proceed meanwhile. Which descriptor woke it
        // does not matter, as the next round searches them all.
        if (poll(fds.data(), fds.size(), PollTimeout(deadline.RealSlice())) < 0 && errno != EINTR)
            return kErrorNoSystemResources;
    }
}

// Runs the same search as a read, so it too accepts writers, drops oversized records and closes
// finished connections. The record found stays queued; 0 means that an empty record is waiting.
uint32_t MailslotServer::NextMessageSize()
{
    std::lock_guard lock(m_mutex);
    size_t length = 0;
    return FindRecordLocked(&length) >= 0 ? static_cast<uint32_t>(length) : kMailslotNoMessage;
}

void MailslotServer::SetReadTimeout(Millis timeoutMs)
{
    // A read already under way keeps the time-out it copied at its start.
    std::lock_guard lock(m_mutex);
    m_readTimeoutMs = timeoutMs;
}

uint64_t MailslotServer::DroppedRecords() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

// Grows only when a read or a size query accepts connections, so a writer still waiting to be
// accepted is not counted yet.
uint64_t MailslotServer::RefusedWriters() const
{
    std::lock_guard lock(m_mutex);
    return m_refused;
}

void MailslotServer::SetTrustedUidForTesting(uid_t uid)
{
    // Applies to writers accepted from now on; connections already in the list are not checked
    // again.
    std::lock_guard lock(m_mutex);
    m_trustedUid = uid;
}

// ---- client ----

std::unique_ptr<MailslotClient> MailslotClient::Open(std::string_view name, uint32_t* error)
{
    sockaddr_un addr;
    socklen_t len;
    if (const uint32_t e = AddressOf(name, &addr, &len); e != kErrorSuccess) {
        Set(error, e);
        return nullptr;
    }
    // Left blocking, so connect() waits while the server's backlog is full. Writes ask for
    // non-blocking behaviour on each call instead.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Set(error, kErrorNoSystemResources);
        return nullptr;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        // Nobody listening at the address is reported as a slot that does not exist.
        Set(error, errno == ECONNREFUSED || errno == ENOENT ? kErrorFileNotFound : kErrorNoSystemResources);
        close(fd);
        return nullptr;
    }
    uid_t uid;
    // The server must run as the same effective user; otherwise the client gives up before it
    // sends a record.
    if (!PeerUid(fd, &uid) || uid != geteuid()) {
        Set(error, kErrorAccessDenied);
        close(fd);
        return nullptr;
    }
    Set(error, kErrorSuccess);
    return std::make_unique<MailslotClient>(fd);
}

MailslotClient::~MailslotClient() { close(m_fd); }

// Success means that the record is queued on the connection, not that the server has read it.
uint32_t MailslotClient::Write(const void* data, size_t size, Millis timeoutMs)
{
    if (size > kMaxMailslotRecord || (!data && size != 0))
        return kErrorInvalidParameter;
    unsigned char marker = kRecordMarker;
    iovec iov[2] = {{&marker, 1}, {const_cast<void*>(data), size}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    std::lock_guard lock(m_mutex);
    const Deadline deadline(timeoutMs);
    for (;;) {
        // MSG_NOSIGNAL turns a vanished server into an error return instead of SIGPIPE.
        // MSG_DONTWAIT leaves the waiting to the poll below, where the deadline applies.
        const ssize_t n = sendmsg(m_fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(size + 1))
            return kErrorSuccess;
        if (n >= 0)
            return kErrorBrokenPipe;  // a record is sent whole or not at all
        // The socket cannot take a packet of this size at all, so waiting would not help.
        if (errno == EMSGSIZE)
            return kErrorInvalidParameter;
        if (errno != EAGAIN && errno != EINTR)
            return kErrorBrokenPipe;
        if (deadline.Expired())
            return kErrorSemTimeout;
        pollfd p{m_fd, POLLOUT, 0};
        // The result is not needed: the next sendmsg shows whether there is room, and the deadline
        // ends the loop if there is none.
        poll(&p, 1, PollTimeout(deadline.RealSlice()));
    }
}

}  // namespace vek::platform
