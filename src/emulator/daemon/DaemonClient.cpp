/*
 * Forwards device-file operations over a local socket to the emulator daemon. DaemonDriver opens a
 * connection, does the open exchange on it and hands the socket to a DaemonFile, which sends
 * requests on the callers' threads and completes them on its receiver thread. A tag ties each
 * answer to its request in a map shared by both sides under a mutex. Listing interfaces and the
 * DaemonControl calls instead use a short-lived connection per exchange. The receiver may start
 * only after the open answer has been read, as both read the same socket.
 */
#include "emulator/daemon/DaemonClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/SystemErrorText.h"
#include "platform/Thread.h"

namespace vek::emulator::daemon {

using platform::IoKind;
using platform::IoRequest;

namespace {

constexpr platform::Millis kAnswerTimeoutMs = 5000;
constexpr platform::Millis kJoinMs = 5000;

// Sends one request on a fresh connection and waits for its answer.
std::optional<std::vector<uint8_t>> ExchangeOnce(const std::string& address, const RequestHeader& h,
                                                 const std::vector<uint8_t>& payload, uint32_t* connectError)
{
    const int fd = ConnectTo(address, connectError);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::vector<uint8_t>> answer;
    // If sending or receiving fails, the connect error stays 0, which lets a caller tell this from
    // a failed connection.
    if (SendMessage(fd, &h, sizeof h, payload.data(), payload.size()))
        answer = ReceiveMessage(fd, kAnswerTimeoutMs, nullptr);
    close(fd);
    // Dropping short answers here lets callers use HeaderOf and skip the header without checking
    // the size again.
    if (answer && answer->size() < sizeof(ReplyHeader))
        answer.reset();
    return answer;
}

// The answer must hold at least a full ReplyHeader. The bytes are copied because the buffer need
// not be aligned for the struct.
ReplyHeader HeaderOf(const std::vector<uint8_t>& answer)
{
    ReplyHeader r;
    std::memcpy(&r, answer.data(), sizeof r);
    return r;
}

// A request sits in m_held from just before it is sent until someone takes it out. Whoever removes
// it decides its fate: an answer, a failed send and a lost connection complete it, while a cancel
// only forgets it. Removal happens under m_mutex, so two of them cannot both get the same request.
class DaemonFile : public platform::DriverFile, public std::enable_shared_from_this<DaemonFile> {
public:
    explicit DaemonFile(int fd) : m_fd(fd) {}
    ~DaemonFile() override
    {
        // The receiver is stopped before the descriptor is closed; otherwise it could go on
        // polling a number that the system has since given to another file.
        Shut();
        if (m_fd >= 0)
            close(m_fd);
    }

    void StartReceiver()
    {
        // weak_from_this works only once a shared_ptr owns the object, so this cannot move into
        // the constructor. A strong pointer in the thread would keep the file alive and its
        // destructor from running.
        std::weak_ptr<DaemonFile> weak = weak_from_this();
        const int fd = m_fd;
        m_receiver.Start("VekUsb emulator client", platform::kThreadPriorityNormal, [weak, fd](std::stop_token t) {
            Receive(weak, fd, t);
        });
    }

    void IoControl(const std::shared_ptr<IoRequest>& request) override
    {
        // The payload is the input length, the input, then the present contents of the caller's
        // buffer. With 3 bytes of input and an 8-byte buffer it is 4 + 3 + 8 = 15 bytes, and the
        // leading 3 tells where the input ends.
        std::vector<uint8_t> payload;
        AppendU32(payload, static_cast<uint32_t>(request->Input().size()));
        payload.insert(payload.end(), request->Input().begin(), request->Input().end());
        payload.insert(payload.end(), request->CallerBuffer().begin(), request->CallerBuffer().end());
        Send(kIoControl, request, payload);
    }
    void Read(const std::shared_ptr<IoRequest>& request) override
    {
        Send(kRead, request, std::vector<uint8_t>(request->CallerBuffer().begin(), request->CallerBuffer().end()));
    }
    void Write(const std::shared_ptr<IoRequest>& request) override
    {
        Send(kWrite, request, std::vector<uint8_t>(request->Input().begin(), request->Input().end()));
    }
    void Cancelled(const std::shared_ptr<IoRequest>& request) override
    {
        // Stays 0 when the request is no longer held, because it was answered or failed already;
        // then no cancel is sent.
        uint32_t tag = 0;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_held.begin(); it != m_held.end(); ++it)
                if (it->second == request) {
                    tag = it->first;
                    // Removed before the cancel goes out, so an answer already on its way finds no
                    // request and is dropped.
                    m_held.erase(it);
                    break;
                }
        }
        if (tag != 0) {
            const RequestHeader h{kCancel, tag, 0, 0, 0};
            // m_mutex has been released by now. The two locks are never held together, so a slow
            // send does not keep the receiver from taking answers.
            std::lock_guard lock(m_sendMutex);
            SendMessage(m_fd, &h, sizeof h, nullptr, 0);
        }
    }
    void Close() override { Shut(); }

private:
    void Send(uint32_t op, const std::shared_ptr<IoRequest>& request, const std::vector<uint8_t>& payload)
    {
        uint32_t tag = 0;
        {
            std::lock_guard lock(m_mutex);
            // Checked under the same lock in which Gone sets the flag and empties the map: a
            // request is either in the map in time to be failed there, or it fails here. Without
            // that it could wait forever.
            if (m_gone) {
                request->Complete(platform::kErrorDeviceNotConnected);
                return;
            }
            // Skips 0 when the counter wraps, so after 0xFFFFFFFF comes 1. Cancelled uses 0 for
            // "not found".
            tag = ++m_nextTag == 0 ? ++m_nextTag : m_nextTag;
            // Entered before sending, since the answer may reach the receiver thread before
            // SendMessage returns.
            m_held[tag] = request;
        }
        const RequestHeader h{op, tag, request->Code(), request->OutputCapacity(), 0};
        bool sent;
        {
            std::lock_guard lock(m_sendMutex);
            sent = SendMessage(m_fd, &h, sizeof h, payload.data(), payload.size());
        }
        if (!sent) {
            // Take returns null if an answer, a cancel or Gone got to the request first; it must
            // not be completed a second time.
            if (auto r = Take(tag))
                r->Complete(platform::kErrorDeviceNotConnected);
        }
    }

    std::shared_ptr<IoRequest> Take(uint32_t tag)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_held.find(tag);
        if (it == m_held.end())
            return nullptr;
        auto r = std::move(it->second);
        m_held.erase(it);
        return r;
    }

    void Complete(const std::vector<uint8_t>& answer)
    {
        const ReplyHeader h = HeaderOf(answer);
        const auto request = Take(h.tag);
        if (!request)
            return;  // cancelled meanwhile, or not ours
        const size_t dataSize = answer.size() - sizeof h;
        // A write brings back only a count, so the length of the answer is not compared with it.
        if (request->Kind() == IoKind::Write) {
            request->CompleteCount(h.status, h.transferred);
        } else if (dataSize != h.transferred) {
            // For reads and I/O controls the header must agree with the bytes behind it: a count
            // of 10 followed by 8 bytes fails the request.
            request->Complete(platform::kErrorGenFailure);
        } else {
            // Complete() fails the request with 122 when the bytes exceed the
            // caller's buffer.
            request->Complete(h.status, std::span<const uint8_t>(answer.data() + sizeof h, dataSize));
        }
    }

    void Gone()
    {
        std::map<uint32_t, std::shared_ptr<IoRequest>> held;
        {
            std::lock_guard lock(m_mutex);
            m_gone = true;
            // Swapped out so that the requests complete without m_mutex held, leaving it free for
            // whatever a completion sets off. A second call finds an empty map and does nothing.
            held.swap(m_held);
        }
        for (auto& [tag, r] : held)
            r->Complete(platform::kErrorDeviceNotConnected);
    }

    static void Receive(const std::weak_ptr<DaemonFile>& weak, int fd, const std::stop_token& token)
    {
        for (;;) {
            bool closed = false;
            auto message = ReceiveMessage(fd, -1, &closed, &token);
            // The strong reference lasts for one round only, so a waiting receiver does not keep
            // the file alive.
            auto self = weak.lock();
            if (!self)
                return;
            // A message too short for a header is treated like a closed connection, since no tag
            // can be read from it. A plain stop request returns without calling Gone, because Shut
            // does that itself after the join.
            if (!message || message->size() < sizeof(ReplyHeader)) {
                if (closed || message)
                    self->Gone();
                if (closed || token.stop_requested() || message)
                    return;
                continue;
            }
            self->Complete(*message);
        }
    }

    void Shut()
    {
        // Shutting down wakes the receiver with an end of stream and makes later sends fail, while
        // the descriptor number stays taken until the destructor closes it. Close and the
        // destructor may both come through here; the second pass finds nothing left to fail.
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_RDWR);
        m_receiver.RequestStop();
        m_receiver.Join(kJoinMs);  // it looks at its stop token every 50 ms
        Gone();
    }

    int m_fd;
    platform::Thread m_receiver;
    std::mutex m_mutex;      // m_held, m_nextTag, m_gone
    std::mutex m_sendMutex;  // one message at a time on the socket
    std::map<uint32_t, std::shared_ptr<IoRequest>> m_held;
    uint32_t m_nextTag = 0;
    bool m_gone = false;
};

class DaemonDriver : public platform::DeviceFileDriver {
public:
    explicit DaemonDriver(std::string address) : m_address(std::move(address)) {}

    uint32_t Open(std::string_view path, uint32_t flags, std::shared_ptr<platform::DriverFile>& out) override
    {
        uint32_t error = 0;
        const int fd = ConnectTo(m_address, &error);
        // Only a refusal is passed on; other connection errors read as a missing device.
        if (fd < 0)
            return error == platform::kErrorAccessDenied ? error : platform::kErrorFileNotFound;
        // The path follows the header without a length, since the message itself has a boundary.
        const RequestHeader h{kOpen, 0, 0, 0, flags};
        std::optional<std::vector<uint8_t>> answer;
        if (SendMessage(fd, &h, sizeof h, path.data(), path.size()))
            answer = ReceiveMessage(fd, kAnswerTimeoutMs, nullptr);
        if (!answer || answer->size() < sizeof(ReplyHeader)) {
            close(fd);
            return platform::kErrorFileNotFound;
        }
        const uint32_t status = HeaderOf(*answer).status;
        if (status != 0) {
            close(fd);
            return status;
        }
        // From here on the file owns the descriptor; the failure paths above close it themselves.
        auto file = std::make_shared<DaemonFile>(fd);
        file->StartReceiver();
        out = file;
        return 0;
    }

    std::vector<platform::DeviceInterface> Interfaces(std::string_view interfaceClass) override
    {
        std::vector<platform::DeviceInterface> list;
        const RequestHeader h{kInterfaces, 0, 0, 0, 0};
        auto answer = ExchangeOnce(m_address, h, std::vector<uint8_t>(interfaceClass.begin(), interfaceClass.end()),
                                   nullptr);
        if (!answer)
            return list;
        const std::vector<uint8_t> payload(answer->begin() + sizeof(ReplyHeader), answer->end());
        size_t offset = 0;
        uint32_t n = 0;
        // Each entry is a length and path, then a length and instance id. A path of 3 bytes and an
        // id of 2 take 4 + 3 + 4 + 2 = 13 bytes, so the next entry starts at offset 13. An empty
        // payload gives an empty list.
        while (offset < payload.size()) {
            platform::DeviceInterface i;
            if (!ReadU32(payload, offset, n) || !ReadBytes(payload, offset, n, i.path) ||
                !ReadU32(payload, offset, n) || !ReadBytes(payload, offset, n, i.instanceId))
                return {};  // malformed: nothing rather than half a list
            list.push_back(std::move(i));
        }
        return list;
    }

private:
    std::string m_address;
};

}  // namespace

std::shared_ptr<platform::DeviceFileDriver> MakeDaemonDriver(const std::string& address)
{
    return std::make_shared<DaemonDriver>(address);
}

platform::DriverRegistration RegisterDaemonDriver(const std::string& address)
{
    return platform::RegisterDeviceFileDriver("\\\\?\\", MakeDaemonDriver(address));
}

platform::DriverRegistration RegisterDaemonDriverFromEnvironment()
{
    const char* address = std::getenv(kSocketEnvironmentVariable);
    // An empty value counts as unset.
    if (!address || !*address)
        return {};
    return RegisterDaemonDriver(address);
}

// The status pointer must not be null. A returned payload does not mean success, because the
// daemon's own error comes back in the status beside it; nullopt means that no usable answer
// arrived.
std::optional<std::vector<uint8_t>> DaemonControl::Exchange(uint32_t op, uint32_t code,
                                                            const std::vector<uint8_t>& payload, uint32_t* status)
{
    const RequestHeader h{op, 0, code, 0, 0};
    uint32_t error = 0;
    auto answer = ExchangeOnce(m_address, h, payload, &error);
    if (!answer) {
        *status = error != 0 ? error : platform::kErrorFileNotFound;
        return std::nullopt;
    }
    *status = HeaderOf(*answer).status;
    return std::vector<uint8_t>(answer->begin() + sizeof(ReplyHeader), answer->end());
}

uint32_t DaemonControl::PlugGeneric(const std::string& serial)
{
    uint32_t status = 0;
    // The returned payload can be ignored, as Exchange sets the status on every path.
    Exchange(kPlug, 0, SerialPayload(serial), &status);
    return status;
}

uint32_t DaemonControl::Unplug(const std::string& serial)
{
    uint32_t status = 0;
    Exchange(kUnplug, 0, SerialPayload(serial), &status);
    return status;
}

uint32_t DaemonControl::Push(const std::string& serial, uint8_t endpoint, const std::vector<uint8_t>& packet)
{
    uint32_t status = 0;
    // The endpoint travels in the header's code field, and the packet follows the serial in the
    // payload.
    Exchange(kPush, endpoint,
             SerialPayload(serial, std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size())),
             &status);
    return status;
}

uint32_t DaemonControl::SetServiceTime(const std::string& serial, uint32_t ms)
{
    uint32_t status = 0;
    Exchange(kSetServiceTime, ms, SerialPayload(serial), &status);
    return status;
}

uint32_t DaemonControl::ResetOverlaps(const std::string& serial)
{
    uint32_t status = 0;
    Exchange(kResetOverlaps, 0, SerialPayload(serial), &status);
    return status;
}

std::optional<DeviceCounters> DaemonControl::Query(const std::string& serial, uint8_t endpoint)
{
    uint32_t status = 0;
    auto payload = Exchange(kQuery, endpoint, SerialPayload(serial), &status);
    // The size must match exactly, because the bytes are copied straight into the struct; both
    // sides need the same layout of DeviceCounters.
    if (!payload || status != 0 || payload->size() != sizeof(DeviceCounters))
        return std::nullopt;
    DeviceCounters c;
    std::memcpy(&c, payload->data(), sizeof c);
    return c;
}

}  // namespace vek::emulator::daemon
