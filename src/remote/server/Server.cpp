/*
 * Serves local devices to clients: each admitted connection gets a session and a thread that turns
 * request messages into hal calls and sends the replies. A session starts without a kind, and its
 * opening request sets one. Pipe, acquisition and status poll sessions are children of a device
 * session; pipe calls use its device under a shared hold of its lock, and closing the device takes
 * that lock exclusively. Starting listens first, then runs the gui thread and the accept thread,
 * which also joins ended sessions. Stopping clears the running flag, wakes those two, breaks the
 * connections and joins everything before the server is freed.
 */
#include "remote/server/Server.h"
#include "remote/server/ServerSession.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/Status.h"
#include "core/hal/Hal.h"
#include "core/hal/LittleEndian.h"
#include "core/hal/zun/ZunHal.h"
#include "core/statuspoll/StatusPollLoop.h"
#include "platform/Event.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "remote/Protocol.h"
#include "remote/server/ServerStream.h"

using vek::platform::Millis;
using vek::Status_NotSupported;
using vek::Status_ParameterOutOfRange;
namespace le = vek::le;
namespace platform = vek::platform;

using Session = vekusb_server_session_t;
using SessionPtr = vekusb_server_session_ptr;

namespace {

constexpr uint32_t kBuffer = kVekUsbRemoteMaxPayload;
constexpr uint32_t kIdentifierLength = 1000;
// Upper bound on the accept thread's wait, so ended session threads are looked for even when
// nothing wakes it.
constexpr Millis kReapIntervalMs = 500;
// Least time given to join a thread that has already set its ended flag, even when the caller's
// own bound is 0.
constexpr Millis kEndingJoinMs = 1000;

void Print(const char* text)
{
    // Flushed at once because stdout is fully buffered when it is a pipe or a file, and a reader
    // waiting for the line would not see it.
    std::fputs(text, stdout);
    std::fflush(stdout);
}


// ---- the record check ----

struct Known {
    // paths[i] and records[i] belong to the same device, so an entry must be added to both or to
    // neither.
    std::vector<std::string> paths;
    std::vector<std::vector<uint8_t>> records;
};

Known EnumerateKernel()
{
    Known known;
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(nullptr);
    while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it)) {
        // One byte longer than the longest path and zeroed, so the text starts out empty and
        // terminated.
        char path[vek::hal::kMaxDevicePathLength + 1] = {};
        VekUsb_hal_GetDeviceInfoName(info, path, sizeof path);
        std::vector<uint8_t> record(VekUsb_hal_GetDeviceInfoSize(info), 0);
        // A record of size 0 is still kept, as an empty vector, so the two lists stay in step.
        if (!record.empty())
            VekUsb_hal_DeviceInfoToBuffer(info, record.data());
        known.paths.emplace_back(path);
        known.records.push_back(std::move(record));
        VekUsb_hal_FreeDeviceInfo(info);
    }
    VekUsb_hal_FreeDeviceListIterator(it);
    return known;
}

bool Listed(const std::vector<std::string>& paths, const char* path)
{
    // Letter case is ignored, so a client may spell a path differently from the kernel's list and
    // still match.
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return strcasecmp(p.c_str(), path) == 0; });
}

// A device info for a client's record when it is a kernel-driver record of
// a device this server lists; null otherwise.
vekusb_hal_devinfo_t* AcceptRecord(vekusb_server_t& server, const uint8_t* record, uint32_t n)
{
    const vek::hal::DevinfoTable kernel = vek::zun::DevinfoTableOfBackend();
    // The length is tested first, so the comparison of the 8 tag bytes cannot read past a shorter
    // record.
    if (n < 8 || std::memcmp(record, kernel.tag, 8) != 0)
        return nullptr;
    vekusb_hal_devinfo_t* info = VekUsb_hal_DeviceInfoFromBufferSized(record, n);
    if (!info)
        return nullptr;
    char path[vek::hal::kMaxDevicePathLength + 1] = {};
    VekUsb_hal_GetDeviceInfoName(info, path, sizeof path);
    // The lock covers the search, the refresh and the second search, so another session cannot
    // replace the list between them. Enumerating is the costly step and runs only after a miss.
    std::lock_guard lock(server.knownMutex);
    if (!Listed(server.knownPaths, path)) {
        VekUsb_server_RefreshKnown(server);  // a device that came since the last look
        if (!Listed(server.knownPaths, path)) {
            // A refused record's info is freed here; an accepted one belongs to the caller, who
            // must free it.
            VekUsb_hal_FreeDeviceInfo(info);
            return nullptr;
        }
    }
    return info;
}

}  // namespace

void VekUsb_server_RefreshKnown(vekusb_server_t& server)
{
    // Takes no lock itself: the caller must hold knownMutex, because both lists are replaced
    // below. The enumeration is complete before the old lists are touched.
    Known known = EnumerateKernel();
    server.knownPaths = std::move(known.paths);
    server.knownRecords = std::move(known.records);
}

// ---- closing ----

void VekUsb_server_AbortChildren(Session& device)
{
    // Takes only the children's mutex. Waiting for deviceLock here would wait for the very
    // transfers that the abort is meant to end, since a child holds that lock shared during its
    // hal call. The handles stay open until CloseChildren.
    std::lock_guard lock(device.childrenMutex);
    for (const SessionPtr& child : device.children)
        if (child->pipe)
            VekUsb_zun_hal_AbortPipe(child->pipe);
}

void VekUsb_server_CloseChildHandle(Session& child)
{
    // Handles that are not set are skipped, so the same function fits a pipe, an acquisition or a
    // status poll child, and one that never opened anything.
    if (child.pipe)
        VekUsb_hal_ClosePipe(&child.pipe);
    if (child.dacqLoop)
        VekUsb_hal_StopIsochReadPipe(&child.dacqLoop);
    if (child.statusPoll)
        StopStatusPollLoop(&child.statusPoll);
}

void VekUsb_server_CloseChildren(Session& device)
{
    // CloseSessionHandle calls this with deviceLock held exclusively, so no child is inside a call
    // guarded by AccessParent. The child's own thread may still be running: it keeps its session
    // alive, and the unlinked flag makes its next pipe request fail instead of using the closed
    // handle.
    std::lock_guard children(device.childrenMutex);
    for (const SessionPtr& child : device.children) {
        VekUsb_server_CloseChildHandle(*child);
        child->unlinked = true;
    }
    device.children.clear();
}

void VekUsb_server_UnlinkFromParent(const SessionPtr& child)
{
    // The parent reference is weak, so the parent may be gone and nothing is left to unlink.
    // Otherwise the mutex is taken here, and the caller must not hold it already.
    SessionPtr parent = child->parent.lock();
    if (!parent)
        return;
    std::lock_guard children(parent->childrenMutex);
    auto& list = parent->children;
    // Erasing drops only the list's reference; the caller's pointer keeps the session alive for
    // the two lines that follow.
    list.erase(std::remove(list.begin(), list.end(), child), list.end());
    child->unlinked = true;
    child->parent.reset();
}

void VekUsb_server_CloseSessionHandle(const SessionPtr& sp)
{
    Session& s = *sp;
    switch (s.kind.load()) {
    case VekUsbRemoteSession_Device: {
        // Children first (their transfers aborted so their calls return),
        // then the device's own locks, then the device.
        s.closing.store(true);
        // The closing flag is already set, so a child that takes the shared lock from here on is
        // turned away by AccessParent rather than starting a new transfer.
        VekUsb_server_AbortChildren(s);
        // Waits until every child has given up its shared hold, which the abort above brings about
        // for blocked transfers.
        std::unique_lock lock(s.deviceLock);
        VekUsb_server_CloseChildren(s);
        if (s.device) {
            // Request locks are given back one by one: a client that locked three times and
            // vanished leaves a depth of 3 and gets three unlocks. This and the mask must come
            // before the device closes, as both need its handle.
            for (; s.requestLockDepth > 0; --s.requestLockDepth)
                VekUsb_hal_UnlockRequest(s.device);
            if (s.heldMask != 0)
                VekUsb_hal_UnlockMask(s.device, s.heldMask);
            s.heldMask = 0;
            VekUsb_hal_CloseDevice(&s.device);
        }
        break;
    }
    case VekUsbRemoteSession_List:
        VekUsb_hal_FreeDeviceListIterator(s.iterator);
        s.iterator = nullptr;
        break;
    case VekUsbRemoteSession_Dacq:
    case VekUsbRemoteSession_StatusPoll:
        VekUsb_server_StopChildStream(sp);
        break;
    case VekUsbRemoteSession_Pipe: {
        SessionPtr parent = s.parent.lock();
        if (parent) {
            // Held exclusively, so no child of this device is in a guarded hal call while the pipe
            // goes away. The order is deviceLock first, then childrenMutex, as in the device case.
            std::unique_lock lock(parent->deviceLock);
            {
                // The inner scope releases the mutex before UnlinkFromParent, which takes it
                // again.
                std::lock_guard children(parent->childrenMutex);
                VekUsb_server_CloseChildHandle(s);
            }
            VekUsb_server_UnlinkFromParent(sp);
        } else if (!s.unlinked.load()) {
            // Its parent went without closing it (it never does: a parent
            // closes its children first, and then the handles are gone).
            VekUsb_server_CloseChildHandle(s);
        }
        break;
    }
    default: break;
    }
}

void VekUsb_server_DestroySession(vekusb_server_t& server, const SessionPtr& s)
{
    // The loop or poll stops first (its callbacks queue no more), then the
    // session leaves the table, then what it queued goes out (bounded) and
    // the connection closes.
    VekUsb_server_CloseSessionHandle(s);
    {
        // An evicted session left the table already, and its id may name
        // another session by now.
        std::lock_guard lock(server.mutex);
        auto it = server.table.find(s->id);
        if (it != server.table.end() && it->second == s)
            server.table.erase(it);
    }
    // When the server is stopping, the bound is 0, so a slow client cannot hold the stop up with
    // what is still queued.
    if (s->stream)
        s->stream->Finish(server.running.load() ? server.settings.sendTimeoutMs : 0);
    s->kind.store(VekUsbRemoteSession_None);
    if (s->connection) {
        s->connection->Break();
        s->connection->transport->Close();
    }
}

namespace {

// ---- dispatch ----

// The device a child session works on, under its parent's lock.
struct ChildAccess {
    // Declared before the lock on purpose. Members are destroyed in reverse order, so the lock is
    // released before this reference goes, which may be the last one to the session that contains
    // the mutex.
    SessionPtr parent;
    std::shared_lock<std::shared_mutex> lock;
    bool ok = false;
};

ChildAccess AccessParent(Session& s)
{
    // Guards a pipe request. The shared hold lets several children of one device transfer at the
    // same time, and keeps the device from being closed until it is released. When ok is false the
    // caller answers Status_RemoteUnknownSession and touches no handle.
    ChildAccess a;
    a.parent = s.parent.lock();
    if (!a.parent)
        return a;
    a.lock = std::shared_lock(a.parent->deviceLock);
    // Read under the lock, because CloseChildren sets unlinked while the lock is held exclusively.
    a.ok = !s.unlinked && !a.parent->closing.load();
    return a;
}

bool VariableLength(uint32_t command)
{
    // Commands exempt from the dispatcher's exact length check. Three of them compare a count
    // inside the payload with the length in their own case; WritePipe takes the whole payload as
    // data.
    return command == VekUsbRemote_GetDeviceIdentifier || command == VekUsbRemote_OpenDevice ||
           command == VekUsbRemote_WritePipe || command == VekUsbRemote_VendorRequestOut;
}

}  // namespace

int32_t VekUsb_server_RegisterSession(vekusb_server_t& server, const SessionPtr& session)
{
    // The caller holds server.mutex, as the table is searched and changed here. Ids start at 1
    // because 0 is the gui session's key, and a number already in use is drawn again.
    std::uniform_int_distribution<int32_t> pick(1, 0x7FFFFFFF);
    int32_t id = 0;
    do
        id = pick(server.random);
    while (server.table.count(id));
    session->id = id;
    server.table[id] = session;
    return id;
}

namespace {

uint32_t OpenChild(vekusb_server_t& server, const SessionPtr& s, uint32_t kind, const uint8_t* p)
{
    const int32_t id = int32_t(le::Get32(p));
    SessionPtr parent;
    {
        std::lock_guard lock(server.mutex);
        auto it = server.table.find(id);
        // The id must name a device session opened from the same address. Ports are not compared,
        // since each session has its own connection and so its own port.
        if (it != server.table.end() && it->first != 0 && it->second->kind.load() == VekUsbRemoteSession_Device &&
            it->second->peer.s_addr == s->peer.s_addr)
            parent = it->second;
    }
    if (!parent)
        return Status_RemoteUnknownSession;
    // The server's mutex is released by now; the local pointer keeps the parent alive even if it
    // leaves the table meanwhile.
    std::lock_guard children(parent->childrenMutex);
    // The child refers to its parent weakly while the parent's list holds the child strongly, so
    // the two do not keep each other alive.
    s->parent = parent;
    s->kind.store(kind);
    parent->children.push_back(s);
    return 0;
}

}  // namespace

// Sends a payload only with status 0, so the cases below may pass their reply buffer whatever the
// hal answered, and unset bytes do not go out. The result is about the sending, not the request: a
// refused request whose reply went out returns 0 and the connection goes on.
uint32_t VekUsb_server_SendReply(Session& s, uint32_t command, uint32_t status, const void* payload, uint32_t length)
{
    if (const std::shared_ptr<vekusb_server_stream_t> stream = s.stream)  // a streaming session: in its order
        return stream->Enqueue(command, status, status == 0 ? static_cast<const uint8_t*>(payload) : nullptr,
                               status == 0 ? length : 0, true)
                   ? 0
                   : Status_RemoteSocketFailure;
    vekusb_remote_header_t h{command, status == 0 ? length : 0, status, 0};
    return VekUsb_remote_SendMessage(s.connection.get(), &h, status == 0 ? payload : nullptr);
}

uint32_t VekUsb_server_Dispatch(vekusb_server_t& server, const SessionPtr& sp, const vekusb_remote_header_t& h,
                                const uint8_t* p)
{
    // The return value steers the session thread: 0 reads the next request,
    // VEKUSB_REMOTE_STREAMING moves on to the stream rounds, and another value ends the first
    // loop. The payload lies in the caller's receive buffer and is overwritten by the next
    // request.
    Session& s = *sp;
    const uint32_t command = h.command;
    const uint32_t length = h.length;
    const vekusb_remote_cmd_t row = VekUsb_remote_LookupCommand(command);
    const bool known = row.command == command && (command == 0 || row.command != 0);
    // Besides unknown numbers this catches the messages that only travel from server to client,
    // such as notifications and stream data.
    if (!known || command == VekUsbRemote_DeviceNotification ||
        (command >= VekUsbRemote_RawData && command <= VekUsbRemote_NotifyEvent) ||
        command == VekUsbRemote_StatusData || command == VekUsbRemote_StatusIdle)
        return Status_RemoteBadArgument;  // no handler: no reply, the connection ends
    // Each command belongs to the session kind in its table row. A mismatch is answered and the
    // connection stays usable, unlike the case above.
    if (row.kind != s.kind.load())
        return VekUsb_server_SendReply(s, command, Status_RemoteBadArgument);
    // An exact match is required here, which is why the cases with a fixed size read p[0] or
    // le::Get32(p + 4) without checking the length themselves.
    if (!VariableLength(command) && length != row.requestBytes)
        return VekUsb_server_SendReply(s, command, Status_RemoteBadArgument);

    uint8_t reply[kBuffer];
    vekusb_hal_device_t* dev = s.device;
    switch (command) {
    case VekUsbRemote_OpenListSession: s.kind.store(VekUsbRemoteSession_List); return VekUsb_server_SendReply(s, command, 0);
    case VekUsbRemote_OpenDeviceSession:
        s.kind.store(VekUsbRemoteSession_Device);
        // The client sends this id back when it opens a pipe, acquisition or status poll session
        // for the device; see OpenChild.
        le::Put32(reply, uint32_t(s.id));
        return VekUsb_server_SendReply(s, command, 0, reply, 4);
    case VekUsbRemote_OpenIdentifierSession: s.kind.store(VekUsbRemoteSession_Identifier); return VekUsb_server_SendReply(s, command, 0);
    case VekUsbRemote_OpenVersionSession: s.kind.store(VekUsbRemoteSession_Version); return VekUsb_server_SendReply(s, command, 0);
    case VekUsbRemote_OpenNotifySession:
    case VekUsbRemote_StartIsochReadPipe:
    case VekUsbRemote_StopIsochReadPipe:
    case VekUsbRemote_StartStatusPoll:
    case VekUsbRemote_StopStatusPoll: return VekUsb_server_DispatchStream(server, sp, command, p);
    case VekUsbRemote_OpenPipeSession:
        // OpenChild sets the kind only when it succeeds. After a refusal the session is still
        // without a kind, so the client may try again on the same connection, within the silence
        // bound.
        return VekUsb_server_SendReply(s, command, OpenChild(server, sp, VekUsbRemoteSession_Pipe, p));
    case VekUsbRemote_OpenDacqSession:
        return VekUsb_server_SendReply(s, command, OpenChild(server, sp, VekUsbRemoteSession_Dacq, p));
    case VekUsbRemote_OpenStatusPollSession:
        return VekUsb_server_SendReply(s, command, OpenChild(server, sp, VekUsbRemoteSession_StatusPoll, p));

    case VekUsbRemote_GetDeviceIdentifier: {
        // The payload is a 4-byte record length and the record: 20 record bytes make a length of
        // 24. Testing for less than 4 first keeps the subtraction from wrapping round.
        if (length < 4 || le::Get32(p) != length - 4)
            return VekUsb_server_SendReply(s, command, Status_RemoteBadArgument);
        // A record that is not accepted is still answered with status 0, with a single zero byte
        // as an empty name.
        uint32_t n = 1;
        reply[0] = '\0';
        if (vekusb_hal_devinfo_t* info = AcceptRecord(server, p + 4, length - 4)) {
            VekUsb_hal_GetDeviceInfoName(info, reinterpret_cast<char*>(reply), kIdentifierLength);
            VekUsb_hal_FreeDeviceInfo(info);
            n = uint32_t(std::strlen(reinterpret_cast<char*>(reply))) + 1;
        }
        return VekUsb_server_SendReply(s, command, 0, reply, n);
    }
    case VekUsbRemote_CreateDeviceListIterator:
        // One iterator per session; replacing it would lose the first, which is freed when the
        // session closes.
        if (s.iterator)
            return VekUsb_server_SendReply(s, command, Status_RemoteBadArgument);
        s.iterator = VekUsb_hal_CreateDeviceListIterator(nullptr);
        return VekUsb_server_SendReply(s, command, s.iterator ? 0 : Status_RemoteServerFailed);
    case VekUsbRemote_EnumerateDeviceList: {
        for (;;) {
            // Each request advances the iterator by one device; the loop only repeats to pass over
            // records that do not fit.
            vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(s.iterator);
            if (!info)
                return Status_RemoteServerFailed;  // the end of the list: no reply, the connection closes
            const uint32_t size = VekUsb_hal_GetDeviceInfoSize(info);
            // The reply adds 4 length bytes before the image and 3 zero bytes after it, so a
            // record of 100 bytes is sent as 107.
            if (size == 0 || size + 7 > kBuffer) {
                VekUsb_hal_FreeDeviceInfo(info);
                continue;  // a record the protocol cannot carry
            }
            std::vector<uint8_t> image(size, 0);
            VekUsb_hal_DeviceInfoToBuffer(info, image.data());
            VekUsb_hal_FreeDeviceInfo(info);
            le::Put32(reply, size);
            std::memcpy(reply + 4, image.data(), size);
            std::memset(reply + 4 + size, 0, 3);
            return VekUsb_server_SendReply(s, command, 0, reply, size + 7);
        }
    }
    case VekUsbRemote_OpenDevice: {
        if (s.device)
            return VekUsb_server_SendReply(s, command, Status_RemoteBadArgument);
        // 8 bytes come before the record and 3 after it, which makes 11: a record of 100 bytes
        // needs a length of 111 and a count of 100. Shorter payloads are refused before the
        // subtraction could wrap.
        if (length < 11 || le::Get32(p + 4) != length - 11)
            return VekUsb_server_SendReply(s, command, Status_RemoteBadArgument);
        vekusb_hal_devinfo_t* info = AcceptRecord(server, p + 8, length - 11);
        if (!info)
            return VekUsb_server_SendReply(s, command, Status_RemoteServerFailed);
        vekusb_hal_device_t* opened = nullptr;
        const uint32_t status = VekUsb_hal_OpenDevice(info, &opened, p[0]);
        VekUsb_hal_FreeDeviceInfo(info);
        if (status != 0 || !opened)
            return VekUsb_server_SendReply(s, command, Status_RemoteServerFailed);
        {
            // Child sessions read this pointer from their own threads under the shared lock, so it
            // is stored under the exclusive one. The open itself runs before the lock is taken and
            // does not hold them up.
            std::unique_lock lock(s.deviceLock);
            s.device = opened;
        }
        return VekUsb_server_SendReply(s, command, 0);
    }
    // Only asks the hal to check the mask; heldMask does not change, so nothing is released for it
    // at the close.
    case VekUsbRemote_SetLockMask: return VekUsb_server_SendReply(s, command, VekUsb_hal_CheckLockMask(dev, le::Get32(p)));
    case VekUsbRemote_AcquireLockMask: {
        const uint32_t status = VekUsb_hal_LockMask(dev, le::Get32(p));
        // Remembers what must be unlocked if the client leaves without doing so. Holding 0x3 and
        // acquiring 0x4 gives 0x7; releasing 0x1 then leaves 0x6 for the close.
        if (status == 0)
            s.heldMask |= le::Get32(p);
        return VekUsb_server_SendReply(s, command, status);
    }
    case VekUsbRemote_ReleaseLockMask: {
        const uint32_t status = VekUsb_hal_UnlockMask(dev, le::Get32(p));
        if (status == 0)
            s.heldMask &= ~le::Get32(p);
        return VekUsb_server_SendReply(s, command, status);
    }
    case VekUsbRemote_GetInterfaceOfEndpoint: {
        const uint32_t status = VekUsb_hal_GetInterfaceOfEndpoint(dev, p[0], reply);
        return VekUsb_server_SendReply(s, command, status, reply, 1);
    }
    case VekUsbRemote_GetEndpoints: {
        uint8_t count = 0;
        // The hal reports the count in one byte, so a client asking for 1000 endpoints gets at
        // most 255.
        const uint32_t max = std::min<uint32_t>(le::Get32(p + 4), 255);
        const uint32_t status = VekUsb_hal_GetEndpointList(dev, p[0], p[1], &count, reply, max);
        return VekUsb_server_SendReply(s, command, status, reply, std::min<uint32_t>(count, max));
    }
    case VekUsbRemote_OpenPipe: {
        ChildAccess a = AccessParent(s);
        if (!a.ok)
            return VekUsb_server_SendReply(s, command, Status_RemoteUnknownSession);
        if (s.pipe)
            return VekUsb_server_SendReply(s, command, Status_RemoteBadArgument);
        vekusb_hal_pipe_t* opened = nullptr;
        // Opened into a local first, so a failure leaves the session without a pipe and the client
        // may try again.
        const uint32_t status = VekUsb_hal_OpenPipe(a.parent->device, p[0], &opened);
        if (status == 0) {
            // AbortChildren reads the pipe of each child under this mutex alone, from another
            // thread, so storing it under the shared device lock would not be enough.
            std::lock_guard children(a.parent->childrenMutex);
            s.pipe = opened;
        }
        return VekUsb_server_SendReply(s, command, status);
    }
    case VekUsbRemote_ReadPipe: {
        const uint32_t want = le::Get32(p);
        // The bound itself is refused too, so the longest read is kBuffer - 1 bytes.
        if (want >= kBuffer)
            return VekUsb_server_SendReply(s, command, Status_RemoteLengthTooLarge);
        ChildAccess a = AccessParent(s);
        if (!a.ok)
            return VekUsb_server_SendReply(s, command, Status_RemoteUnknownSession);
        uint32_t transferred = 0;
        const uint32_t status = VekUsb_hal_ReadPipe(s.pipe, reply, want, &transferred);
        // Released before the reply is sent: a client that is slow to take its data would
        // otherwise keep the device from closing. The data is already in the local buffer, so the
        // pipe is no longer needed.
        a.lock.unlock();
        return VekUsb_server_SendReply(s, command, status, reply, std::min(transferred, want));
    }
    case VekUsbRemote_WritePipe: {
        ChildAccess a = AccessParent(s);
        if (!a.ok)
            return VekUsb_server_SendReply(s, command, Status_RemoteUnknownSession);
        const uint32_t status = VekUsb_hal_WritePipe(s.pipe, p, length);
        a.lock.unlock();
        return VekUsb_server_SendReply(s, command, status);
    }
    case VekUsbRemote_ResetPipe: {
        ChildAccess a = AccessParent(s);
        if (!a.ok)
            return VekUsb_server_SendReply(s, command, Status_RemoteUnknownSession);
        const uint32_t status = VekUsb_hal_ResetPipe(s.pipe);
        a.lock.unlock();
        return VekUsb_server_SendReply(s, command, status);
    }
    case VekUsbRemote_GetDeviceDescriptor: {
        const uint32_t status = VekUsb_hal_ReadDeviceDescriptor(dev, reply);
        // Whatever the hal's failure was, the client sees Status_RemoteServerFailed. A USB device
        // descriptor has a fixed size of 18 bytes.
        return VekUsb_server_SendReply(s, command, status == 0 ? 0 : Status_RemoteServerFailed, reply, 18);
    }
    case VekUsbRemote_GetStringDescriptor: {
        const uint32_t size = le::Get32(p + 4);
        if (size >= kBuffer)
            return VekUsb_server_SendReply(s, command, Status_RemoteLengthTooLarge);
        uint32_t transferred = 0;
        const uint32_t status = VekUsb_hal_GetStringDescriptor(dev, p[0], le::Get16(p + 2), reply, size, &transferred);
        return VekUsb_server_SendReply(s, command, status, reply, std::min(transferred, size));
    }
    case VekUsbRemote_SetConfiguration: return VekUsb_server_SendReply(s, command, VekUsb_hal_SetConfiguration(dev, p[0]));
    case VekUsbRemote_GetConfiguration: {
        const uint32_t status = VekUsb_hal_GetConfiguration(dev, reply);
        return VekUsb_server_SendReply(s, command, status, reply, 1);
    }
    case VekUsbRemote_ResetDevice: return VekUsb_server_SendReply(s, command, VekUsb_hal_UnconfigureDevice(dev));
    case VekUsbRemote_SetAlternateSetting:
        return VekUsb_server_SendReply(s, command, VekUsb_hal_SetAlternateSetting(dev, p[0], p[1], le::Get32(p + 4)));
    case VekUsbRemote_GetAlternateSetting: {
        const uint32_t status = VekUsb_hal_GetAlternateSetting(dev, p[0], reply);
        return VekUsb_server_SendReply(s, command, status, reply, 1);
    }
    case VekUsbRemote_VendorRequestIn: {
        const uint32_t want = le::Get32(p + 8);
        if (want >= kBuffer)
            return VekUsb_server_SendReply(s, command, Status_RemoteLengthTooLarge);
        uint32_t transferred = 0;
        // A request without a data stage passes a null buffer along with the length 0.
        const uint32_t status =
            VekUsb_hal_VendorRequestIn(dev, p[1], le::Get16(p + 2), le::Get16(p + 4), want ? reply : nullptr, want,
                                       &transferred);
        return VekUsb_server_SendReply(s, command, status, reply, std::min(transferred, want));
    }
    case VekUsbRemote_VendorRequestOut: {
        // The data follows a 12-byte head whose last four bytes repeat its size: 8 data bytes make
        // a length of 20. No data at all is allowed and is passed on as null.
        if (length < 12 || le::Get32(p + 8) != length - 12)
            return VekUsb_server_SendReply(s, command, Status_RemoteBadArgument);
        const uint32_t n = length - 12;
        return VekUsb_server_SendReply(s, command,
                     VekUsb_hal_VendorRequestOut(dev, p[1], le::Get16(p + 2), le::Get16(p + 4), n ? p + 12 : nullptr, n));
    }
    case VekUsbRemote_GetStatus: {
        uint16_t word = 0;
        const uint32_t status = VekUsb_hal_GetStatus(dev, &word);
        le::Put16(reply, word);
        return VekUsb_server_SendReply(s, command, status, reply, 2);
    }
    case VekUsbRemote_CyclePort: return VekUsb_server_SendReply(s, command, VekUsb_hal_CyclePort(dev));
    case VekUsbRemote_GetDeviceSpeed:
        reply[0] = VekUsb_hal_GetDeviceSpeed(dev);
        return VekUsb_server_SendReply(s, command, 0, reply, 1);
    case VekUsbRemote_GetRootHubVendorId:
        le::Put32(reply, VekUsb_hal_GetRootHubVendorId(dev));
        return VekUsb_server_SendReply(s, command, 0, reply, 4);
    case VekUsbRemote_GetDLLVersion: {
        uint32_t ms = 0, ls = 0;
        const uint32_t status = VekUsb_hal_GetDllVersion(&ms, &ls, nullptr);
        // The low part travels first, at offset 0, and the high part at offset 4, the reverse of
        // the order in the hal call.
        le::Put32(reply, ls);
        le::Put32(reply + 4, ms);
        return VekUsb_server_SendReply(s, command, status, reply, 8);
    }
    case VekUsbRemote_GetDriverVersion: {
        uint8_t major = 0, minor = 0;
        const uint32_t status = VekUsb_hal_GetDriverVersion(dev, &major, &minor);
        // The minor number travels first, although the hal call returns the major one first.
        reply[0] = minor;
        reply[1] = major;
        return VekUsb_server_SendReply(s, command, status, reply, 2);
    }
    case VekUsbRemote_LockRequestMutex: {
        const uint32_t status = VekUsb_hal_LockRequest(dev, 0);
        // The depth counts granted locks only. It lets the close give back what is left, and while
        // it is above 0 the session thread limits how long the client may stay silent.
        if (status == 0)
            ++s.requestLockDepth;
        return VekUsb_server_SendReply(s, command, status);
    }
    case VekUsbRemote_UnlockRequestMutex:
        // An unlock without a matching lock is answered with 0 and does not reach the hal, so a
        // client cannot release a lock that its session does not hold.
        if (s.requestLockDepth > 0) {
            VekUsb_hal_UnlockRequest(dev);
            --s.requestLockDepth;
        }
        return VekUsb_server_SendReply(s, command, 0);
    default:
        // Every command of the table has its case above.
        return VekUsb_server_SendReply(s, command, Status_NotSupported);
    }
}

void VekUsb_server_SessionThread(vekusb_server_t& server, const SessionPtr& s)
{
    vekusb_remote_connection_t& c = *s->connection;
    const Millis silence = server.settings.silenceTimeoutMs;
    c.insideTimeoutMs.store(silence);
    // One buffer serves all requests of the first loop, so a handler must copy what it wants to
    // keep.
    std::vector<uint8_t> buffer(kBuffer, 0);
    uint32_t result = 0;
    while (server.running.load()) {
        // Silence is bounded before the session opens and while it holds the
        // device's request lock; an open idle session may wait for its client.
        const bool bounded = s->kind.load() == VekUsbRemoteSession_None || s->requestLockDepth > 0;
        // Set again before every message, because the previous request may have opened the session
        // or changed the lock depth. The value -1 lifts the bound.
        c.idleTimeoutMs.store(bounded ? silence : -1);
        vekusb_remote_reply_t request;
        VekUsb_remote_SetReplyBuffer(&request, buffer.data(), kBuffer);
        if (VekUsb_remote_ReceiveMessage(&c, &request) != 0)
            break;  // closed, failed, silent, or a request with a status: the end
        result = VekUsb_server_Dispatch(server, s, request.header, buffer.data());
        if (result != 0)
            break;
    }
    // The first loop ends for several reasons, but only this result means that a stream is
    // running. Each stream round returns true to ask for another.
    if (result == VEKUSB_REMOTE_STREAMING)
        while (server.running.load() && VekUsb_server_StreamPoll(server, s)) {
        }
    // Every way out of the loops comes here, so the thread that served a session is also the one
    // that takes it down.
    VekUsb_server_DestroySession(server, s);
}

bool VekUsb_server_StreamPoll(vekusb_server_t& server, const SessionPtr& s)
{
    vekusb_remote_connection_t* c = s->connection.get();
    // One round tends the stream, sends a keep-alive if needed and then serves requests for up to
    // about half a second. False ends the session.
    if (!VekUsb_server_TendStream(server, s))
        return false;
    uint32_t keepAliveCommand = VekUsbRemote_OpenVersionSession;
    switch (s->kind.load()) {
    case VekUsbRemoteSession_Notify: keepAliveCommand = VekUsbRemote_DeviceNotification; break;
    case VekUsbRemoteSession_Dacq: keepAliveCommand = VekUsbRemote_NotifyEvent; break;
    case VekUsbRemoteSession_StatusPoll: keepAliveCommand = VekUsbRemote_StatusData; break;
    default: break;
    }
    if (const std::shared_ptr<vekusb_server_stream_t> stream = s->stream) {
        // Through the queue, after what it holds; a queue that still sends
        // tells the client enough.
        if (stream->Pending() == 0 && !stream->Enqueue(keepAliveCommand, VEKUSB_REMOTE_STATUS_KEEPALIVE, nullptr, 0, true))
            return false;
    } else {
        const vekusb_remote_header_t keepAlive{keepAliveCommand, 0, VEKUSB_REMOTE_STATUS_KEEPALIVE, 0};
        if (VekUsb_remote_SendMessage(c, &keepAlive, nullptr) != 0)
            return false;
    }
    c->idleTimeoutMs.store(-1);
    // Five waits of 100 ms make about 500 ms between keep-alives, against the 5000 ms of silence
    // after which a client's stream gives up. The running flag is read between the waits, so an
    // idle stream notices a stop within about 100 ms.
    for (int i = 0; i < 5 && server.running.load(); ++i) {
        if (!VekUsb_remote_WaitReadable(c, 100)) {
            // Tended after each quiet 100 ms as well, so the stream need not wait for the next
            // round.
            if (!VekUsb_server_TendStream(server, s))
                return false;
            continue;
        }
        std::vector<uint8_t> buffer(kBuffer, 0);
        vekusb_remote_reply_t request;
        VekUsb_remote_SetReplyBuffer(&request, buffer.data(), kBuffer);
        if (VekUsb_remote_ReceiveMessage(c, &request) != 0)
            return false;
        const uint32_t result = VekUsb_server_Dispatch(server, s, request.header, buffer.data());
        if (result != 0 && result != VEKUSB_REMOTE_STREAMING)
            break;
    }
    return !c->broken.load();
}

bool VekUsb_server_WaitForSessions(vekusb_server_t& server, bool all, Millis timeoutMs)
{
    // Threads to be joined are moved out of the shared list first and joined without its mutex, so
    // a long join does not block others who need the list. Without `all` only those that have
    // ended are taken.
    std::list<vekusb_server_t::SessionThread> done;
    {
        std::lock_guard lock(server.threadsMutex);
        for (auto it = server.threads.begin(); it != server.threads.end();) {
            if (all || !it->thread->Running() || it->ended->load()) {
                done.push_back(std::move(*it));
                it = server.threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    // One deadline covers all the joins: with 1000 ms and a first join that takes 700, the next
    // busy thread gets 300. Threads whose body has ended get at least kEndingJoinMs, so a bound of
    // 0 still collects them.
    const platform::Deadline deadline(timeoutMs);
    bool joined = true;
    for (auto& t : done) {
        // A body that ended leaves its thread at once.
        const Millis bound = t.ended->load() ? std::max<Millis>(deadline.Remaining(), kEndingJoinMs) : deadline.Remaining();
        if (!t.thread->Join(bound)) {
            joined = false;
            std::lock_guard lock(server.threadsMutex);
            server.threads.push_back(std::move(t));  // still busy: joined later
        }
    }
    return joined;
}

namespace {

void Admit(vekusb_server_t& server, platform::SocketHandle socket, const sockaddr_in& peer)
{
    const std::string peerText = platform::SocketAddressText(peer);
    const auto& allowed = server.settings.allowedPeers;
    // An empty list admits everyone. Otherwise the peer's address text must equal an entry
    // exactly, and the socket is closed before any session exists.
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), peerText) == allowed.end()) {
        platform::SocketClose(socket);
        return;
    }
    VekUsb_remote_ConfigureSocket(socket);
    auto s = std::make_shared<Session>();
    s->server = &server;
    s->peer = peer.sin_addr;
    // The connection owns the socket from here on, so the early return below needs no close of its
    // own.
    s->connection = std::make_shared<vekusb_remote_connection_t>(vek::remote::MakeSocketTransport(socket));
    {
        std::lock_guard lock(server.mutex);
        // The gui session in slot 0 does not count against the cap: with a cap of 4 the table may
        // hold 5 entries.
        const size_t clients = server.table.size() - (server.table.count(0) ? 1 : 0);
        if (clients >= server.settings.sessionCap) {
            // The oldest connection that has not opened its session yet makes room.
            SessionPtr oldest;
            // The order number grows with each admitted connection, so the smallest is the oldest.
            // Sessions that have opened are passed over, which keeps working clients from being
            // pushed out by new connections.
            for (const auto& [id, other] : server.table)
                if (id != 0 && other->kind.load() == VekUsbRemoteSession_None && (!oldest || other->order < oldest->order))
                    oldest = other;
            if (!oldest)
                return;  // the new connection closes with its last reference
            // It leaves the table at once, so the cap holds however fast
            // connections come; its thread ends it as any other.
            oldest->connection->Break();
            // The local pointer keeps the evicted session alive here, and its own thread holds
            // another reference until it has finished.
            server.table.erase(oldest->id);
        }
        s->order = ++server.accepted;
        VekUsb_server_RegisterSession(server, s);
    }
    // The flag is shared between this entry and the thread's body, because the entry moves between
    // lists while the body still has to set it.
    vekusb_server_t::SessionThread entry{std::make_unique<platform::Thread>(), std::make_shared<std::atomic<bool>>(false)};
    vekusb_server_t* sp = &server;
    std::shared_ptr<std::atomic<bool>> ended = entry.ended;
    const bool started = entry.thread->Start("VekUsb_server_Session", platform::kThreadPriorityNormal,
                                             [sp, s, ended](std::stop_token) {
                                                 VekUsb_server_SessionThread(*sp, s);
                                                 // Set after the session is destroyed and before the
                                                 // wake, so the accept thread finds the flag set when
                                                 // it comes to look.
                                                 ended->store(true);
                                                 sp->wake->Set();  // the accept thread joins it
                                             });
    // No thread will take the session down in this case, so it is done here, which also removes it
    // from the table.
    if (!started) {
        VekUsb_server_DestroySession(server, s);
        return;
    }
    // The session may have ended already, but its entry is not missed: the accept thread is the
    // one running this function and looks for ended threads only after it returns.
    std::lock_guard lock(server.threadsMutex);
    server.threads.push_back(std::move(entry));
}

}  // namespace

void VekUsb_server_AcceptThread(vekusb_server_t& server)
{
    while (server.running.load()) {
        // Sessions that ended are joined at once (and every half second in
        // any case), so what their threads held goes even when no
        // connection comes.
        if (!platform::SocketWaitReadable(server.listenSocket, kReapIntervalMs, server.wake->Fd())) {
            // Reset before `running` is read, so a stop's wake is never lost;
            // at a stop it is set again for the gui thread, which waits on it
            // too.
            server.wake->Reset();
            if (!server.running.load()) {
                server.wake->Set();
                break;
            }
            // With a bound of 0 this does not wait for busy sessions; it collects those that have
            // ended.
            VekUsb_server_WaitForSessions(server, false, 0);
            continue;
        }
        // The flag may have been cleared during the wait, and a connection that came in then is no
        // longer taken.
        if (!server.running.load())
            break;
        platform::SocketHandle accepted = platform::kInvalidSocket;
        sockaddr_in peer{};
        if (platform::SocketAccept(server.listenSocket, accepted, &peer) != 0)
            continue;  // a connection that went before it was taken
        Admit(server, accepted, peer);
        // Done after each connection too, since under a steady flow of them the branch above might
        // not be reached and ended threads would pile up.
        VekUsb_server_WaitForSessions(server, false, 0);
    }
}

namespace {

uint32_t Listen(vekusb_server_t& server)
{
    // The parsed value is not used further; the call only refuses an address text that does not
    // parse, before the resolver sees it.
    in_addr address{};
    if (!platform::SocketParseAddress(server.settings.address, address))
        return Status_RemoteBadArgument;
    std::vector<sockaddr_in> resolved;
    uint32_t status = platform::SocketResolve(server.settings.address.c_str(), server.settings.port.c_str(), true, resolved);
    if (status != 0)
        return status;
    Print("getaddreinfo\n");
    const platform::SocketHandle s = platform::SocketOpen();
    if (s == platform::kInvalidSocket)
        return Status_RemoteSocketFailure;
    VekUsb_remote_ConfigureListenSocket(s);
    // Only the first resolved address is bound. Failures of the resolver, the bind and the listen
    // are returned as the platform reported them.
    status = platform::SocketBind(s, resolved.front());
    if (status != 0) {
        Print("bind failed\n");
        platform::SocketClose(s);
        return status;
    }
    status = platform::SocketListen(s, 0x7FFFFFFF);  // as deep as the system allows: a burst waits, not retries
    if (status != 0) {
        Print("listen failed\n");
        platform::SocketClose(s);
        return status;
    }
    Print("bind\n");
    Print("listen\n");
    // Stored only once the socket listens; on the failure paths above the socket is closed and the
    // server keeps no handle to it.
    server.listenSocket = s;
    // Read back from the socket because the setting may be port 0, for which the system picks a
    // free port.
    server.port = platform::SocketLocalPort(s);
    return 0;
}

bool ValidSettings(const vekusb_server_settings_t& settings)
{
    in_addr a{};
    // Zero is allowed for the stop time-out, which then does not wait, but not for the silence and
    // send time-outs.
    if (!platform::SocketParseAddress(settings.address, a) || settings.sessionCap == 0 || settings.port.empty() ||
        settings.port.size() > 5 || settings.silenceTimeoutMs <= 0 || settings.stopTimeoutMs < 0 ||
        settings.streamQueueBytes < 64 * 1024 || settings.acquisitionBytesCap < 1024 * 1024 ||
        settings.sendTimeoutMs <= 0)
        return false;
    // The length and the digits are checked before the conversion, so it can neither throw nor
    // overflow: "65535" passes, while "99999" converts and is then refused as too large.
    if (!std::all_of(settings.port.begin(), settings.port.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) ||
        std::stoul(settings.port) > 65535)
        return false;
    // An empty list passes, which Admit takes as no restriction.
    return std::all_of(settings.allowedPeers.begin(), settings.allowedPeers.end(),
                       [](const std::string& p) { in_addr x{}; return platform::SocketParseAddress(p, x); });
}

}  // namespace

bool VekUsb_server_CheckSettings(const vekusb_server_settings_t& settings) { return ValidSettings(settings); }

uint32_t VekUsb_server_Start(vekusb_server_t** out) { return VekUsb_server_StartWith(vekusb_server_settings_t{}, out); }

uint32_t VekUsb_server_StartWith(const vekusb_server_settings_t& settings, vekusb_server_t** out)
{
    // Bad arguments leave the caller's pointer as it was; past this check it is null until the
    // start has fully succeeded.
    if (!out || !ValidSettings(settings))
        return Status_RemoteBadArgument;
    *out = nullptr;
    auto* server = new (std::nothrow) vekusb_server_t;
    if (!server)
        return Status_RemoteNoMemory;
    server->settings = settings;
    server->wake = platform::Event::Create(true, false);
    // The socket layer is started only when the event exists. Every failure from here on must undo
    // it with SocketCleanup before the server is deleted.
    if (!server->wake || platform::SocketStartup() != 0) {
        delete server;
        return Status_RemoteNoMemory;
    }
    // Done before any thread exists, so a port that is in use is reported straight to the caller
    // and there is nothing to join.
    uint32_t status = Listen(*server);
    if (status != 0) {
        platform::SocketCleanup();
        delete server;
        return status;
    }
    {
        // No other thread runs yet, but RefreshKnown expects its caller to hold this lock.
        std::lock_guard lock(server->knownMutex);
        VekUsb_server_RefreshKnown(*server);
    }
    // The gui session stands for the server itself: it takes id 0, has no connection, and is
    // entered without the server's mutex because no thread has been started.
    auto gui = std::make_shared<Session>();
    gui->server = server;
    gui->id = 0;
    gui->kind.store(VekUsbRemoteSession_Gui);
    server->table[0] = gui;
    // Must be true before the threads start, since the accept loop tests it first and would leave
    // at once.
    server->running.store(true);
    server->guiReady = platform::Event::Create(true, false);
    if (!server->guiReady || !server->guiThread.Start("VekUsb_server_Gui", platform::kThreadPriorityNormal,
                                 [server](std::stop_token) { VekUsb_server_GuiThread(*server); })) {
        server->running.store(false);
        platform::SocketClose(server->listenSocket);
        platform::SocketCleanup();
        delete server;
        return Status_RemoteNoMemory;
    }
    // The result is not looked at: if the gui thread is not ready after 5 s, the start goes on
    // without it.
    server->guiReady->Wait(5000);  // hot-plug reaches the clients from the start on
    if (!server->acceptThread.Start("VekUsb_server_Accept", platform::kThreadPriorityNormal,
                                    [server](std::stop_token) { VekUsb_server_AcceptThread(*server); })) {
        server->running.store(false);
        // The gui thread waits on this event, so clearing the flag alone would not end it. The
        // join has no time limit because the thread uses the server, which is deleted right after.
        server->wake->Set();
        server->guiThread.Join(-1);
        platform::SocketClose(server->listenSocket);
        platform::SocketCleanup();
        delete server;
        return Status_RemoteNoMemory;
    }
    *out = server;
    return 0;
}

uint32_t VekUsb_server_Stop(vekusb_server_t** handle)
{
    if (!handle || !*handle)
        return Status_RemoteBadArgument;
    vekusb_server_t& server = **handle;
    // Cleared before the wake is set: the accept thread resets the event and then reads the flag,
    // so in this order it cannot go back to waiting without seeing the stop.
    server.running.store(false);
    server.wake->Set();
    const platform::Deadline deadline(server.settings.stopTimeoutMs);
    // All joins of the stop share one deadline. On a time-out nothing is freed and the handle
    // stays set, as a thread may still be using the server.
    if (!server.acceptThread.Join(deadline.Remaining()) || !server.guiThread.Join(deadline.Remaining()))
        return Status_RemoteStopTimeout;
    {
        // The accept thread has gone, so no new session can enter the table behind this pass.
        std::lock_guard lock(server.mutex);
        for (const auto& [id, s] : server.table) {
            if (s->connection)
                s->connection->Break();
            // Breaking the connection does not end a transfer inside the hal, so the pipes of each
            // device are aborted as well; otherwise their session threads could outlast the
            // deadline.
            if (s->kind.load() == VekUsbRemoteSession_Device)
                VekUsb_server_AbortChildren(*s);
        }
    }
    // Runs without server.mutex, because each session thread takes it in DestroySession on its way
    // out and would block for good.
    if (!VekUsb_server_WaitForSessions(server, true, deadline.Remaining()))
        return Status_RemoteStopTimeout;
    {
        std::lock_guard lock(server.mutex);
        // The session threads have removed their own entries; the gui session, which has no such
        // thread, goes here.
        server.table.clear();
        if (server.listenSocket != platform::kInvalidSocket)
            platform::SocketClose(server.listenSocket);
        server.listenSocket = platform::kInvalidSocket;
    }
    platform::SocketCleanup();
    delete *handle;
    *handle = nullptr;
    return 0;
}

uint32_t VekUsb_server_GetSocket(const vekusb_server_t* server, uint64_t* socket)
{
    if (!server)
        return Status_RemoteBadArgument;
    std::lock_guard lock(server->mutex);
    // A null pointer is accepted and the call still answers 0, as in the port and count queries
    // below.
    if (socket)
        *socket = uint64_t(server->listenSocket);
    return 0;
}

uint32_t VekUsb_server_GetPort(const vekusb_server_t* server, uint16_t* port)
{
    if (!server)
        return Status_RemoteBadArgument;
    // Needs no lock: the port is stored while the start is still listening, before another thread
    // or the caller has the server.
    if (port)
        *port = server->port;
    return 0;
}

uint32_t VekUsb_server_GetSessionCount(const vekusb_server_t* server, uint32_t* count)
{
    if (!server)
        return Status_RemoteBadArgument;
    std::lock_guard lock(server->mutex);
    // Includes the gui session, so a server without clients answers 1.
    if (count)
        *count = uint32_t(server->table.size());
    return 0;
}

uint32_t VekUsb_server_GetStreamStats(const vekusb_server_t* server, std::vector<vekusb_server_stream_stats_t>* out)
{
    if (!server || !out)
        return Status_RemoteBadArgument;
    out->clear();
    std::lock_guard lock(server->mutex);
    for (const auto& [id, s] : server->table) {
        // Sessions without a stream are left out, so the list may be shorter than the table. The
        // copied pointer keeps the stream alive while its figures are read.
        if (const std::shared_ptr<vekusb_server_stream_t> stream = s->stream) {
            vekusb_server_stream_stats_t stats = stream->Stats();
            stats.id = id;
            out->push_back(stats);
        }
    }
    return 0;
}

uint32_t VekUsb_server_GetSessionKind(const vekusb_server_t* server, int32_t index, uint32_t* kind)
{
    if (!server)
        return Status_RemoteBadArgument;
    if (!kind)
        return 0;
    std::lock_guard lock(server->mutex);
    // The index is a position in the table at this moment. Sessions that come or go shift it, so
    // the kind and the id asked for in two calls with the same index may belong to different
    // sessions.
    if (index < 0 || size_t(index) >= server->table.size())
        return Status_ParameterOutOfRange;
    auto it = server->table.begin();
    std::advance(it, index);
    *kind = it->second->kind.load();
    return 0;
}

uint32_t VekUsb_server_GetSessionId(const vekusb_server_t* server, int32_t index, int32_t* id)
{
    if (!server)
        return Status_RemoteBadArgument;
    // With a null id the call answers 0 before the index is checked, so it does not tell whether
    // the index exists.
    if (!id)
        return 0;
    std::lock_guard lock(server->mutex);
    if (index < 0 || size_t(index) >= server->table.size())
        return Status_ParameterOutOfRange;
    auto it = server->table.begin();
    std::advance(it, index);
    *id = it->first;
    return 0;
}
