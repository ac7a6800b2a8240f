/*
 * Serves several client processes from one set of emulated devices. An accept thread checks each
 * new peer and gives its connection a thread, on which a Session turns messages into overlapped
 * calls on one device file. Calls that stay pending are parked in the session and answered once
 * they complete, so a slow device call does not hold up the next message. The device map and the
 * connection list share m_mutex, while the counters are atomics. Stopping goes in a fixed order:
 * the accept thread, the sessions, the listening socket, then the devices.
 */
#include "emulator/daemon/EmulatorDaemon.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "emulator/daemon/DaemonProtocol.h"
#include "platform/DebugOutput.h"
#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "platform/SystemErrorText.h"

namespace vek::emulator::daemon {

using platform::Event;
using platform::FileHandle;
using platform::Overlapped;

namespace {

constexpr platform::Millis kJoinMs = 5000;
constexpr int kPollMs = 50;
// Upper bound for the capacity a client may ask for. An I/O control with 64 KiB of input and a 64
// KiB caller buffer makes 20 + 4 + 131072 = 131096 bytes, which still fits kMaxMessage (131136).
constexpr uint32_t kMaxBuffer = 65536;

// One request of a client that the device keeps for later.
struct PendingOp {
    RequestHeader header;
    std::vector<uint8_t> payload;  // the request as it came (re-issued after a foreign cancel)
    // The device call writes here while the operation is pending, so the buffer must be neither
    // resized nor freed before completion.
    std::vector<uint8_t> buffer;   // the output (read, control) buffer
    std::shared_ptr<Event> event;
    std::unique_ptr<Overlapped> overlapped;
    // Set by Cancel(). It tells an abort the client asked for from one that merely hit every
    // request of the file.
    bool cancelled = false;
};

}  // namespace

// Held by unique_ptr so that its address stays the same when Reap() moves it between lists; the
// session thread keeps a reference to it. The descriptor is closed by Reap() alone, after the
// thread has been joined.
struct EmulatorDaemon::Connection {
    int fd = -1;
    platform::Thread thread;
    // The last thing the session thread writes; Reap(false) takes it as leave to join and free the
    // connection.
    std::atomic<bool> done{false};
};

// The per-connection state of Serve().
namespace {

// Lives on the stack of Serve() and is used by that one thread, so its members need no lock. A
// false result from any request handler travels up through Dispatch() and Step() and ends the
// connection.
class Session {
public:
    Session(EmulatorDaemon& daemon, int fd, std::atomic<uint32_t>& openFiles)
        : m_daemon(daemon), m_fd(fd), m_openFiles(openFiles)
    {
    }
    ~Session()
    {
        // The destructor body runs before m_pending is destroyed, so the buffers and Overlapped
        // objects of pending operations still exist while the close aborts them.
        if (m_file != platform::kInvalidFile) {
            platform::CloseDeviceFile(m_file);  // aborts what is pending: no packet is taken for us
            --m_openFiles;
        }
    }

    // Returns false when the client went away.
    bool Step()
    {
        // Entry 0 is the client's socket and the rest are the events of the pending operations, so
        // either a message or a completion ends the wait. The time-out brings control back to
        // Serve(), which looks at its stop token.
        std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
        for (const auto& op : m_pending)
            fds.push_back({op->event->Fd(), POLLIN, 0});
        if (poll(fds.data(), fds.size(), kPollMs) < 0 && errno != EINTR)
            return false;
        // Completions go first, so a cancel read later in this step does not touch operations that
        // had already finished.
        FinishCompleted();
        // A hang-up or socket error also sets revents, and the receive below then reports the end
        // of the connection.
        if (fds[0].revents == 0)
            return true;
        bool closed = false;
        // Poll has already waited, so the time-out is zero. Getting no message while the socket is
        // still open just means another turn.
        auto message = ReceiveMessage(m_fd, 0, &closed);
        if (!message)
            return !closed;
        return Dispatch(*message);
    }

private:
    bool Reply(uint32_t op, uint32_t tag, uint32_t status, uint32_t transferred, const uint8_t* data = nullptr,
               size_t size = 0)
    {
        const ReplyHeader h{op, tag, status, transferred};
        return SendMessage(m_fd, &h, sizeof h, data, size);
    }
    // For answers that carry a whole payload and belong to no tagged request: the tag is 0 and
    // transferred is the payload's size.
    bool Reply(uint32_t op, uint32_t status, const std::vector<uint8_t>& payload)
    {
        return Reply(op, 0, status, static_cast<uint32_t>(payload.size()), payload.data(), payload.size());
    }

    bool Dispatch(const std::vector<uint8_t>& message)
    {
        if (message.size() < sizeof(RequestHeader))
            return false;  // not a client of ours
        RequestHeader h;
        // Copied out rather than cast, because the bytes of the vector need not be aligned for the
        // header's fields.
        std::memcpy(&h, message.data(), sizeof h);
        std::vector<uint8_t> payload(message.begin() + sizeof h, message.end());
        switch (h.op) {
        case kOpen:
            return Open(h, payload);
        case kInterfaces:
            return Interfaces(payload);
        case kIoControl:
        case kRead:
        case kWrite:
            return Issue(h, std::move(payload));
        case kCancel:
            return Cancel(h.tag);
        // Unknown op numbers end up here too; Control() answers them with an error and the
        // connection goes on.
        default:
            return Control(h, payload);
        }
    }

    bool Open(const RequestHeader& h, const std::vector<uint8_t>& payload)
    {
        // One connection stands for one file. A second open is refused and leaves the first file
        // as it was, whereas after a failed open the client may try again.
        if (m_file != platform::kInvalidFile)
            return Reply(kOpen, 0, platform::kErrorInvalidParameter, 0);
        const std::string path(payload.begin(), payload.end());
        // Always overlapped here, so that no client request blocks the session.
        const uint32_t status = platform::OpenDeviceFile(path, h.flags | platform::kOpenOverlapped, m_file);
        if (status == 0)
            ++m_openFiles;
        else
            m_file = platform::kInvalidFile;
        return Reply(kOpen, 0, status, 0);
    }

    bool Interfaces(const std::vector<uint8_t>& payload)
    {
        const std::string interfaceClass(payload.begin(), payload.end());
        std::vector<uint8_t> out;
        // Entries are a path followed by an instance id, with no count in front: the reader goes
        // on until the payload ends. No match gives an empty payload with status 0.
        for (const auto& i : platform::EnumerateDeviceInterfaces(interfaceClass)) {
            AppendBytes(out, i.path);
            AppendBytes(out, i.instanceId);
        }
        return Reply(kInterfaces, 0, out);
    }

    // Starts one read, write or I/O control. If the device keeps it, no reply is sent now and
    // FinishCompleted() answers later under the same tag; every other outcome is answered here at
    // once.
    bool Issue(const RequestHeader& h, std::vector<uint8_t> payload)
    {
        if (m_file == platform::kInvalidFile)
            return Reply(h.op, h.tag, platform::kErrorInvalidHandle, 0);
        auto op = std::make_unique<PendingOp>();
        op->header = h;
        op->payload = std::move(payload);
        op->event = Event::Create(false, false);
        if (!op->event)
            return Reply(h.op, h.tag, platform::kErrorNoSystemResources, 0);
        op->overlapped = std::make_unique<Overlapped>(op->event);
        // Stands when the capacity is too large or the payload is badly framed: the device is then
        // not called and the client gets this status.
        uint32_t status = platform::kErrorInvalidParameter;
        uint32_t transferred = 0;
        const std::vector<uint8_t>& p = op->payload;
        if (h.op == kWrite) {
            status = platform::WriteFile(m_file, p.data(), static_cast<uint32_t>(p.size()), &transferred,
                                         op->overlapped.get());
        } else if (h.capacity <= kMaxBuffer) {
            size_t offset = 0;
            uint32_t inputLength = 0;
            const bool control = h.op == kIoControl;
            // Example with capacity 64 and a 76-byte payload: the length word moves offset to 4
            // and says 8, 72 bytes remain, so the input is bytes 4 to 11 and the caller's buffer
            // starts at 12 with 64 bytes. For a read the whole payload is the caller's buffer.
            const bool framed = !control || (ReadU32(p, offset, inputLength) && p.size() - offset >= inputLength);
            const size_t callerStart = control ? offset + inputLength : 0;
            // The test of framed must come first: with a false length callerStart may lie past the
            // end and the subtraction would wrap.
            if (framed && p.size() - callerStart <= h.capacity) {
                // Sized to the full capacity, with zeros behind whatever the caller sent, so the
                // device call may fill all of it even when the client sent fewer bytes.
                op->buffer.assign(h.capacity, 0);
                std::copy(p.begin() + static_cast<std::ptrdiff_t>(callerStart), p.end(), op->buffer.begin());
                uint8_t* out = op->buffer.empty() ? nullptr : op->buffer.data();
                if (control)
                    status = platform::DeviceIoControl(m_file, h.code, inputLength ? p.data() + offset : nullptr,
                                                       inputLength, out, h.capacity, &transferred,
                                                       op->overlapped.get());
                else
                    status = platform::ReadFile(m_file, out, h.capacity, &transferred, op->overlapped.get());
            }
        }
        if (status == platform::kErrorIoPending) {
            // Only the pointer moves into the list. The payload, buffer and Overlapped the device
            // call was given keep their addresses.
            m_pending.push_back(std::move(op));
            return true;
        }
        return Answer(*op, status, transferred);
    }

    bool Answer(const PendingOp& op, uint32_t status, uint32_t transferred)
    {
        // Writes return no data. The size check keeps the reply from reading past the buffer if
        // the reported count exceeds it; the client then gets the count without bytes.
        if (op.header.op == kWrite || transferred > op.buffer.size())
            return Reply(op.header.op, op.header.tag, status, transferred);
        return Reply(op.header.op, op.header.tag, status, transferred, op.buffer.data(), transferred);
    }

    // Answers every parked operation that is no longer pending. Called on each Step() and directly
    // after a cancel.
    void FinishCompleted()
    {
        // Collected first and issued after the loop, because Issue() may append to m_pending and
        // so invalidate the iterator.
        std::vector<std::unique_ptr<PendingOp>> reissue;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            PendingOp& op = **it;
            op.event->TryAcquire();
            // This state decides, not the event; the event serves to wake the poll.
            if (op.overlapped->Pending()) {
                ++it;
                continue;
            }
            uint32_t transferred = 0;
            const uint32_t status = platform::GetOverlappedResult(m_file, *op.overlapped, &transferred, false);
            if (status == platform::kErrorOperationAborted && !op.cancelled) {
                // Aborted by a cancel meant for another request of the file:
                // it took nothing, so it is started again.
                reissue.push_back(std::move(*it));
            } else {
                Answer(op, status, transferred);
            }
            it = m_pending.erase(it);
        }
        // The saved header and payload give the new attempt the same tag and the same caller
        // bytes, so the client sees a single answer and nothing of the restart.
        for (auto& op : reissue)
            Issue(op->header, std::move(op->payload));
    }

    // Example: reads 7 and 8 are pending and 7 is cancelled. CancelIo works on the whole file and
    // may abort both; 7 is marked and answered as aborted, 8 is not and is issued again. A tag
    // that is not pending is ignored without a reply, since its request may have been answered
    // already.
    bool Cancel(uint32_t tag)
    {
        bool any = false;
        for (auto& op : m_pending)
            if (op->header.tag == tag) {
                // Must be set before CancelIo, or the aborted request would be taken for a
                // bystander and restarted. If it completed with data instead, that result is still
                // delivered.
                op->cancelled = true;
                any = true;
            }
        if (any) {
            platform::CancelIo(m_file);
            FinishCompleted();
        }
        return true;
    }

    bool Control(const RequestHeader& h, const std::vector<uint8_t>& payload)
    {
        std::string serial;
        std::vector<uint8_t> rest;
        if (!ParseSerialPayload(payload.data(), payload.size(), serial, rest))
            return Reply(h.op, 0, platform::kErrorInvalidParameter, 0);
        // The shared pointer keeps the device alive for this request even if another session
        // unplugs it meanwhile.
        const auto device = m_daemon.Device(serial);
        const uint32_t missing = platform::kErrorFileNotFound;
        switch (h.op) {
        case kPlug:
            return Reply(h.op, 0, m_daemon.PlugGeneric(serial) ? 0u : uint32_t(platform::kErrorAlreadyExists), 0);
        case kUnplug:
            return Reply(h.op, 0, m_daemon.Unplug(serial) ? 0 : missing, 0);
        case kPush:
            if (!device)
                return Reply(h.op, 0, missing, 0);
            return Reply(h.op, 0,
                         device->PushPacket(static_cast<uint8_t>(h.code), rest) ? 0u : uint32_t(platform::kErrorInvalidParameter),
                         0);
        case kQuery: {
            if (!device)
                return Reply(h.op, 0, missing, 0);
            DeviceCounters c;
            c.overlaps = device->GetFirmware().Overlaps();
            c.maxInService = device->GetFirmware().MaxInService();
            c.queuedPackets = static_cast<uint32_t>(device->QueuedPackets(static_cast<uint8_t>(h.code)));
            c.pendingReads = static_cast<uint32_t>(device->PendingReads(static_cast<uint8_t>(h.code)));
            c.openFiles = m_openFiles.load();
            c.requests = static_cast<uint32_t>(device->GetFirmware().Log().Size());
            // The struct is sent as it lies in memory, so both ends must be built with the same
            // layout of DeviceCounters.
            const auto* b = reinterpret_cast<const uint8_t*>(&c);
            return Reply(h.op, 0, std::vector<uint8_t>(b, b + sizeof c));
        }
        case kSetServiceTime:
            if (!device)
                return Reply(h.op, 0, missing, 0);
            device->GetFirmware().SetServiceTime(h.code);
            return Reply(h.op, 0, 0, 0);
        case kResetOverlaps:
            if (!device)
                return Reply(h.op, 0, missing, 0);
            device->GetFirmware().ResetOverlapCounter();
            return Reply(h.op, 0, 0, 0);
        default:
            return Reply(h.op, 0, platform::kErrorInvalidFunction, 0);
        }
    }

    EmulatorDaemon& m_daemon;
    const int m_fd;
    std::atomic<uint32_t>& m_openFiles;
    FileHandle m_file = platform::kInvalidFile;
    std::vector<std::unique_ptr<PendingOp>> m_pending;
};

}  // namespace

EmulatorDaemon::EmulatorDaemon() = default;

// Stops while all members still exist, since the threads use them to the end.
EmulatorDaemon::~EmulatorDaemon() { Stop(); }

uint32_t EmulatorDaemon::Start(const std::string& address)
{
    if (m_listenFd >= 0)
        return platform::kErrorAlreadyExists;
    // A negative result leaves the reason in errno, which is read before any other call can change
    // it.
    m_listenFd = ListenAt(address);
    if (m_listenFd < 0) {
        if (errno == EADDRINUSE)
            return platform::kErrorAlreadyExists;
        return errno == EACCES ? platform::kErrorAccessDenied : platform::kErrorNoSystemResources;
    }
    m_address = address;
    if (!m_acceptThread.Start("VekUsb emulator daemon", platform::kThreadPriorityNormal,
                              [this](std::stop_token t) { AcceptLoop(t); })) {
        close(m_listenFd);
        // Back to the not-started state, so that Stop() does nothing and Start() may be tried
        // again.
        m_listenFd = -1;
        return platform::kErrorNoSystemResources;
    }
    return 0;
}

void EmulatorDaemon::Stop()
{
    if (m_listenFd < 0)
        return;
    // The accept thread has to end first: it is the one that adds connections, so after its join
    // Reap(true) sees the complete list.
    m_acceptThread.RequestStop();
    // The accept thread uses the daemon to its last step: wait until it has
    // truly ended (it looks at its stop every 50 ms, or reaps sessions).
    while (!m_acceptThread.Join(kJoinMs))
        platform::OutputDebugText("emulator daemon: the accept thread did not end in time; waiting for it");
    Reap(true);
    close(m_listenFd);
    m_listenFd = -1;
    // An abstract name has no file to remove; a path would otherwise stay behind.
    if (!m_address.empty() && m_address[0] != '@')
        unlink(m_address.c_str());
    m_machine.Manager().UnplugAll();
}

// Ends the finished connections, or all of them. They are moved out under the lock and joined
// without it, because a session may be waiting for m_mutex in a control request and a join under
// the lock would then deadlock.
void EmulatorDaemon::Reap(bool all)
{
    std::list<std::unique_ptr<Connection>> ending;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (all || (*it)->done.load()) {
                ending.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : ending) {
        c->thread.RequestStop();
        // Wakes a session waiting in poll and ends its stream. The descriptor itself is closed
        // after the join, so its number cannot be reused while the session still holds it.
        shutdown(c->fd, SHUT_RDWR);
        // A session uses its connection and the daemon to its last step:
        // wait until it has truly ended.
        while (!c->thread.Join(kJoinMs))
            platform::OutputDebugText("emulator daemon: a session did not end in time; waiting for it");
        close(c->fd);
    }
}

void EmulatorDaemon::AcceptLoop(const std::stop_token& token)
{
    while (!token.stop_requested()) {
        // Runs on every turn, so when no client comes, ended sessions are collected about every 50
        // ms.
        Reap(false);
        pollfd p{m_listenFd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0)
            continue;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (!PeerIsOwnUser(fd)) {
            ++m_refused;
            close(fd);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        Connection* raw = c.get();
        std::lock_guard lock(m_mutex);
        m_connections.push_back(std::move(c));
        // If the thread does not start, done is set here in its place, and the next Reap() closes
        // the descriptor.
        if (!raw->thread.Start("VekUsb emulator session", platform::kThreadPriorityNormal,
                               [this, raw](std::stop_token t) { Serve(*raw, t); }))
            raw->done = true;
    }
}

void EmulatorDaemon::Serve(Connection& c, const std::stop_token& token)
{
    {
        // The inner scope destroys the session before done is set, so a finished connection has
        // already closed its file and lowered the open-file count.
        Session session(*this, c.fd, m_openFiles);
        while (!token.stop_requested() && session.Step()) {
        }
    }
    c.done = true;
}

bool EmulatorDaemon::PlugGeneric(const std::string& serial)
{
    // Held from the check to the insertion, so two sessions plugging the same serial cannot both
    // pass. The model enters the map only after the machine has accepted it.
    std::lock_guard lock(m_mutex);
    if (serial.empty() || m_devices.count(serial))
        return false;
    auto model = std::make_unique<generic::GenericDevice>(generic::GenericDevice::MakeDevice(serial));
    if (!m_machine.Plug(model->DevicePtr()))
        return false;
    m_devices.emplace(serial, std::move(model));
    return true;
}

bool EmulatorDaemon::Unplug(const std::string& serial)
{
    // Taken out of the map under the lock, unplugged without it. From the removal on, Device() no
    // longer finds the serial and a second Unplug() returns false; the model lives until the
    // machine is done with it.
    std::unique_ptr<generic::GenericDevice> model;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_devices.find(serial);
        if (it == m_devices.end())
            return false;
        model = std::move(it->second);
        m_devices.erase(it);
    }
    return m_machine.Unplug(model->DevicePtr());
}

std::shared_ptr<EmulatedDevice> EmulatorDaemon::Device(const std::string& serial) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_devices.find(serial);
    return it == m_devices.end() ? nullptr : it->second->DevicePtr();
}

uint32_t RunEmulatorDaemon(const std::string& address, const std::vector<std::string>& serials,
                           bool (*stopRequested)())
{
    EmulatorDaemon daemon;
    // The devices first: a client that connects as soon as the daemon
    // listens finds all of them.
    for (const std::string& s : serials)
        daemon.PlugGeneric(s);
    const uint32_t status = daemon.Start(address);
    if (status != 0) {
        // Needed here because Stop() returns early when nothing is listening and so would not
        // unplug the devices.
        daemon.Machine().Manager().UnplugAll();
        return status;
    }
    while (!stopRequested())
        platform::SleepMs(kPollMs);
    daemon.Stop();
    return 0;
}

}  // namespace vek::emulator::daemon
