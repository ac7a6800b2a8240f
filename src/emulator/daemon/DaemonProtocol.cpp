/*
 * Carries the daemon's messages over local packet sockets and packs their payloads. ListenAt and
 * ConnectTo build the socket address in the same way, and ConnectTo also checks who is at the
 * other end. SendMessage and ReceiveMessage move one whole message per call, relying on the socket
 * to keep message boundaries. The Append and Read helpers work on a growing buffer or a moving
 * offset, so fields must be read in the order in which they were written.
 */
#include "emulator/daemon/DaemonProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/SystemErrorText.h"

namespace vek::emulator::daemon {

namespace {

// On Linux a packet socket refuses a message larger than its send buffer, hence a size set by
// hand.
constexpr int kSocketBuffer = 512 * 1024;

bool MakeAddress(const std::string& address, sockaddr_un& sa, socklen_t& length)
{
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    // The >= leaves room for the zero byte that ends a path; the memset above supplies it.
    if (address.empty() || address.size() >= sizeof sa.sun_path)
        return false;
    std::memcpy(sa.sun_path, address.data(), address.size());
    if (address[0] == '@')
        sa.sun_path[0] = '\0';  // abstract name
    // An abstract name is all the bytes the length covers, so counting the unused rest of sun_path
    // would make it a different name. "@vek" counts 4 bytes: a zero, then v, e and k.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    return true;
}

void SetBuffers(int fd)
{
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
}

int PollTimeout(platform::Millis slice)
{
    if (slice < 0)
        return 50;  // look at the stop token now and then
    return static_cast<int>(std::min<platform::Millis>(slice, 50));
}

}  // namespace

// The kernel records these credentials, so they do not depend on anything the peer sends.
bool PeerIsOwnUser(int fd)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && length == sizeof cred &&
           cred.uid == geteuid();
}

int ListenAt(const std::string& address)
{
    sockaddr_un sa;
    socklen_t length = 0;
    if (!MakeAddress(address, sa, length)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const bool path = address[0] != '@';
    if (path) {
        // Replace a stale socket of a daemon that is gone; never anything else.
        struct stat st {};
        // lstat does not follow a symbolic link, so a link at this path counts as something other
        // than a socket and is left in place.
        if (lstat(address.c_str(), &st) == 0) {
            uint32_t error = 0;
            // A successful connection means that a daemon is still serving the address, and it
            // must not be displaced.
            const int probe = S_ISSOCK(st.st_mode) && st.st_uid == geteuid() ? ConnectTo(address, &error) : -1;
            if (probe >= 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
                if (probe >= 0)
                    close(probe);
                close(fd);
                errno = EADDRINUSE;
                return -1;
            }
            unlink(address.c_str());
        }
    }
    // bind creates the socket file, so the mask keeps other users out before chmod runs. It
    // applies to the whole process and is put back at once.
    const mode_t old = umask(0077);
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&sa), length);
    umask(old);
    if (bound != 0 || (path && chmod(address.c_str(), 0600) != 0) || listen(fd, 64) != 0) {
        // close may overwrite errno, which the caller reads for the reason.
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    SetBuffers(fd);
    return fd;
}

int ConnectTo(const std::string& address, uint32_t* error)
{
    uint32_t dummy = 0;
    uint32_t& e = error ? *error : dummy;
    sockaddr_un sa;
    socklen_t length = 0;
    if (!MakeAddress(address, sa, length)) {
        e = platform::kErrorInvalidName;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        e = platform::kErrorNoSystemResources;
        return -1;
    }
    SetBuffers(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), length) != 0) {
        e = errno == EACCES || errno == EPERM ? platform::kErrorAccessDenied : platform::kErrorFileNotFound;
        close(fd);
        return -1;
    }
    if (!PeerIsOwnUser(fd)) {
        e = platform::kErrorAccessDenied;
        close(fd);
        return -1;
    }
    e = 0;
    return fd;
}

bool SendMessage(int fd, const void* header, size_t headerSize, const void* payload, size_t payloadSize)
{
    // A message of exactly kMaxMessage bytes still goes out.
    if (headerSize + payloadSize > kMaxMessage)
        return false;
    iovec iov[2] = {{const_cast<void*>(header), headerSize}, {const_cast<void*>(payload), payloadSize}};
    msghdr msg{};
    msg.msg_iov = iov;
    // Without a payload its pointer may be null, so the second entry is left out.
    msg.msg_iovlen = payloadSize != 0 ? 2 : 1;
    for (;;) {
        // With MSG_NOSIGNAL a vanished peer gives an error instead of a SIGPIPE that could end the
        // process.
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(headerSize + payloadSize))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// A timeout or a stop request returns nullopt with closed false; end of stream, an error or an
// oversized message sets it to true. Waiting goes in slices of at most 50 ms so that the stop
// token is noticed.
std::optional<std::vector<uint8_t>> ReceiveMessage(int fd, platform::Millis timeoutMs, bool* closed,
                                                   const std::stop_token* stop)
{
    if (closed)
        *closed = false;
    const platform::Deadline deadline(timeoutMs);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, PollTimeout(deadline.RealSlice()));
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0) {
            // The extra byte reveals an oversized message: the kernel cuts it to the buffer, and
            // the count then comes out as kMaxMessage + 1.
            std::vector<uint8_t> buffer(kMaxMessage + 1);
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0 && static_cast<size_t>(n) <= kMaxMessage) {
                buffer.resize(static_cast<size_t>(n));
                return buffer;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            break;  // end of stream, error or an oversized message
        }
        if (deadline.Expired() || (stop && stop->stop_requested()))
            return std::nullopt;
    }
    if (closed)
        *closed = true;
    return std::nullopt;
}

// Written in the machine's own byte order, which suits a local socket with both ends on one
// machine.
void AppendU32(std::vector<uint8_t>& out, uint32_t v)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), b, b + 4);
}

void AppendBytes(std::vector<uint8_t>& out, std::string_view bytes)
{
    AppendU32(out, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

bool ReadU32(const std::vector<uint8_t>& in, size_t& offset, uint32_t& v)
{
    // Compared by subtraction, because adding to the offset could wrap. On failure the offset and
    // the output stay as they were.
    if (offset > in.size() || in.size() - offset < 4)
        return false;
    std::memcpy(&v, in.data() + offset, 4);
    offset += 4;
    return true;
}

bool ReadBytes(const std::vector<uint8_t>& in, size_t& offset, size_t n, std::string& out)
{
    if (offset > in.size() || in.size() - offset < n)
        return false;
    out.assign(reinterpret_cast<const char*>(in.data() + offset), n);
    offset += n;
    return true;
}

std::vector<uint8_t> SerialPayload(std::string_view serial, std::string_view rest)
{
    std::vector<uint8_t> out;
    // The length has a single byte, so a longer serial is cut to 255. Serial "AB1" with 2 further
    // bytes gives 3, the three characters and the 2 bytes, 6 in all.
    out.push_back(static_cast<uint8_t>(std::min<size_t>(serial.size(), 255)));
    out.insert(out.end(), serial.begin(), serial.begin() + out[0]);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

bool ParseSerialPayload(const uint8_t* data, size_t size, std::string& serial, std::vector<uint8_t>& rest)
{
    // The size is tested first, so an empty payload is refused before its length byte is read. A
    // rest of no bytes is allowed.
    if (size < 1 || size - 1 < data[0])
        return false;
    serial.assign(reinterpret_cast<const char*>(data + 1), data[0]);
    rest.assign(data + 1 + data[0], data + size);
    return true;
}

}  // namespace vek::emulator::daemon
