/*
 * Makes USB devices attached to another host usable through the same ops tables as other handles,
 * turning each call into a request and reply on a connection to that host. An iterator yields
 * device infos, an info opens a device, and a device opens pipes; iterator, device and pipe each
 * own a connection, while an info holds just a host name and a record. VekUsb_remote_hal_Connect
 * sets up a session and Exchange carries the requests on it, so a session must be open before
 * other commands are sent. Handles are recognised by the address of their ops table, and the
 * backend registers itself when the library is loaded.
 */
#include "remote/RemoteHal.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/Status.h"
#include "core/Trace.h"
#include "core/hal/LittleEndian.h"
#include "platform/Socket.h"
#include "remote/RemoteInternal.h"
#include "remote/RemoteStream.h"

// The bytes that identify one device on its host. They are compared, copied and sent back as they
// came; nothing here parses them.
struct vekusb_remote_record_t {
    std::vector<uint8_t> bytes;
};

namespace vek::remote {
namespace {

using Connection = std::unique_ptr<vekusb_remote_connection_t>;

// Leads every serialized device info and is handed over when the backend is installed, so changing
// it makes previously serialized infos unreadable.
constexpr uint8_t kTag[8] = {'V', 'E', 'K', 'H', 'A', 'L', 'R', '1'};
// Applied when a serialized info is read back, so a damaged length field cannot stand for a huge
// host name.
constexpr uint32_t kMaxHostLength = 255;
constexpr uint32_t kMaxRecordLength = kVekUsbRemoteMaxPayload;
// Room for the identifier text and for the reply that carries it, ending NUL included.
constexpr uint32_t kIdentifierBuffer = 1000;
constexpr platform::Millis kRequestLockTimeoutMs = 5000;

// A lock on the library clock, recursive for its owner thread.
class RequestLock {
public:
    // The depth after taking it (1 = first take), or 0 on time-out.
    uint32_t Lock(platform::Millis timeoutMs)
    {
        // Started before the mutex is taken, so time spent waiting for the mutex counts against
        // the time-out too.
        const platform::Deadline deadline(timeoutMs);
        std::unique_lock lock(m_mutex);
        const auto self = std::this_thread::get_id();
        // The owner must not reach the wait loop: it would be waiting for itself to let go.
        if (m_depth > 0 && m_owner == self)
            return ++m_depth;
        // Depth is tested again after each wake-up, because a wake-up may be spurious or another
        // waiter may have taken the lock first.
        while (m_depth > 0) {
            if (deadline.Expired())
                return 0;
            // A negative slice means there is no real-time bound to sleep for, so the thread
            // sleeps until Unlock notifies it. Otherwise it sleeps for one slice and then looks at
            // the deadline again.
            const platform::Millis slice = deadline.RealSlice();
            if (slice < 0)
                m_released.wait(lock);
            else
                m_released.wait_for(lock, std::chrono::milliseconds(slice));
        }
        m_owner = self;
        m_depth = 1;
        return 1;
    }
    // The depth before letting go (1 = last), 0 when the thread holds nothing.
    uint32_t Depth()
    {
        std::lock_guard lock(m_mutex);
        return m_depth > 0 && m_owner == std::this_thread::get_id() ? m_depth : 0;
    }
    // Does nothing when the calling thread is not the owner, so a stray call cannot release
    // another thread's hold.
    void Unlock()
    {
        std::lock_guard lock(m_mutex);
        if (m_depth == 0 || m_owner != std::this_thread::get_id())
            return;
        // Only the last of the nested releases frees the lock. After two takes the depth goes 2,
        // 1, 0, and waiters are woken at 0.
        if (--m_depth == 0) {
            m_owner = {};
            m_released.notify_all();
        }
    }

private:
    // Guards the owner and depth and is held only briefly. Ownership itself is expressed by
    // m_depth, so a holder can run a slow remote request without keeping this mutex.
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::thread::id m_owner;
    uint32_t m_depth = 0;
};

// State of one device listing. The host is kept because each info found has to carry it for later
// connections.
struct RemoteIterator : vekusb_hal_iterator_t {
    Connection connection;
    std::string host;
};

// Host and record together are all that is needed to reach the device later. No connection is
// held, which is why an info can be cloned, stored and restored freely.
struct RemoteDevinfo : vekusb_hal_devinfo_t {
    std::string host;
    vekusb_remote_record_t record;
};

// An open device with the connection for its control requests. Pipes opened from it get
// connections of their own.
struct RemoteDevice : vekusb_hal_device_t {
    Connection connection;
    std::string host;
    // Number the host gave in reply to opening the device session, decoded as little-endian.
    // OpenPipe sends it back as the argument of the pipe session.
    uint32_t sessionId = 0;
    RequestLock requestLock;
};

// Keeps no pointer to the device it was opened from; the host and session number are needed only
// while it is being opened.
struct RemotePipe : vekusb_hal_pipe_t {
    Connection connection;
};

// Declared ahead of their definitions at the end, since the handle checks and constructors below
// need the addresses of these tables.
extern const vekusb_hal_iterator_ops_t kIteratorOps;
extern const vekusb_hal_devinfo_ops_t kDevinfoOps;
extern const vekusb_hal_device_ops_t kDeviceOps;
extern const vekusb_hal_pipe_ops_t kPipeOps;

// Read on every connect. While it is null, connections go through real sockets.
std::atomic<TransportSource> g_transportSource{nullptr};
std::atomic<void*> g_transportSourceContext{nullptr};

std::mutex g_portMutex;
std::string g_port;  // empty: the environment or the default

// The ops address serves as a type tag: the downcast is made only when it matches. Null and
// handles of another backend both give null, which callers turn into an error or a no-op.
const RemoteDevinfo* AsInfo(const vekusb_hal_devinfo_t* info)
{
    return info && info->ops == &kDevinfoOps ? static_cast<const RemoteDevinfo*>(info) : nullptr;
}

RemoteDevice* AsDevice(vekusb_hal_device_t* device)
{
    return device && device->ops == &kDeviceOps ? static_cast<RemoteDevice*>(device) : nullptr;
}

RemotePipe* AsPipe(vekusb_hal_pipe_t* pipe)
{
    return pipe && pipe->ops == &kPipeOps ? static_cast<RemotePipe*>(pipe) : nullptr;
}

// Accepts one to five decimal digits with a value from 1 to 65535. "7760" and "00080" pass, while
// "0", "65536", "+80" and "007760" do not.
bool ValidPort(const char* text)
{
    if (!text || !*text)
        return false;
    unsigned long value = 0;
    for (const char* p = text; *p; ++p) {
        // Refusing a sixth character caps the value at 99999, so the sum below cannot overflow
        // however long the text is.
        if (*p < '0' || *p > '9' || p - text >= 5)
            return false;
        value = value * 10 + unsigned(*p - '0');
    }
    return value >= 1 && value <= 65535;
}

// The single place where infos are built, so ops is always set. Returns null when the object
// cannot be allocated; otherwise the caller owns it and frees it with
// VekUsb_remote_hal_FreeDeviceInfo.
RemoteDevinfo* NewInfo(const std::string& host, std::vector<uint8_t> record)
{
    auto* info = new (std::nothrow) RemoteDevinfo;
    if (!info)
        return nullptr;
    info->ops = &kDevinfoOps;
    info->host = host;
    info->record.bytes = std::move(record);
    return info;
}

// One request and its reply on a connection. The reply payload lands in a
// scratch buffer and is copied to `out` only when it arrived whole and
// fits: `fixed` demands exactly `capacity` bytes, else at most `capacity`.
uint32_t Exchange(vekusb_remote_connection_t* connection, uint32_t command, const void* payload, uint32_t length,
                  void* out = nullptr, uint32_t capacity = 0, uint32_t* received = nullptr, bool fixed = false)
{
    if (!connection)
        return Status_RemoteBadArgument;
    vekusb_remote_header_t request;
    VekUsb_remote_InitMessageLength(&request, command, length);
    uint8_t scratch[kVekUsbRemoteMaxPayload + 16];
    vekusb_remote_reply_t reply;
    // The accepted length is the caller's capacity, but never more than scratch holds. With the
    // default capacity of 0 the caller expects a reply without payload.
    VekUsb_remote_SetReplyBuffer(&reply, scratch, std::min<uint32_t>(capacity, sizeof scratch));
    const uint32_t status = VekUsb_remote_Transact(connection, &request, payload, &reply);
    if (status != 0)
        return status;
    // A fixed reply of the wrong size counts as a failed exchange. If GetStatus expects 2 bytes
    // and 1 arrives, Break is called on the connection and neither out nor received is written.
    if (fixed && reply.header.length != capacity) {
        connection->Break();
        return Status_RemoteShortReceive;
    }
    if (out && reply.header.length > 0)
        std::memcpy(out, scratch, reply.header.length);
    if (received)
        *received = reply.header.length;
    return 0;
}

// Exchange for a device handle. Null, foreign or unconnected handles are turned away here, so most
// device calls below need no check of their own.
uint32_t DeviceExchange(vekusb_hal_device_t* device, uint32_t command, const void* payload, uint32_t length,
                        void* out = nullptr, uint32_t capacity = 0, uint32_t* received = nullptr,
                        bool fixed = false)
{
    RemoteDevice* d = AsDevice(device);
    if (!d || !d->connection)
        return Status_RemoteBadArgument;
    return Exchange(d->connection.get(), command, payload, length, out, capacity, received, fixed);
}

// Shared by the three lock-mask calls, which differ only in their command number. The payload is
// the mask as four little-endian bytes.
uint32_t MaskRequest(vekusb_hal_device_t* device, uint32_t command, uint32_t mask)
{
    uint8_t p[4];
    le::Put32(p, mask);
    return DeviceExchange(device, command, p, sizeof p);
}

}  // namespace

// Looks at the port set by VekUsb_remote_SetPort first, then at the environment variable, then
// falls back to the default. An invalid environment value is passed over silently.
std::string GetRemotePort()
{
    {
        // The copy is made under the lock, because another thread may be replacing the string
        // through VekUsb_remote_SetPort.
        std::lock_guard lock(g_portMutex);
        if (!g_port.empty())
            return g_port;
    }
    const char* env = std::getenv("VEKUSB_REMOTE_PORT");
    if (ValidPort(env))
        return env;
    return "7760";
}

hal::DevinfoTable RemoteDevinfoTable() { return {kTag, &kDevinfoOps}; }

// Gives other code the host and session number needed to open further sessions for this device.
// Either output may be null; on false neither is written.
bool RemoteDeviceSession(vekusb_hal_device_t* device, std::string* host, uint32_t* sessionId)
{
    RemoteDevice* d = AsDevice(device);
    if (!d || !d->connection)
        return false;
    if (host)
        *host = d->host;
    if (sessionId)
        *sessionId = d->sessionId;
    return true;
}

// Applies the same record limits as deserializing: 1 to kMaxRecordLength bytes. The bytes are
// copied, so the caller keeps its buffer.
vekusb_hal_devinfo_t* NewRemoteDeviceInfo(const std::string& host, const uint8_t* record, uint32_t n)
{
    if (!record || n == 0 || n > kMaxRecordLength)
        return nullptr;
    return NewInfo(host, std::vector<uint8_t>(record, record + n));
}

uint32_t RemoteExchange(vekusb_remote_connection_t* connection, uint32_t command, const void* payload,
                        uint32_t length)
{
    return Exchange(connection, command, payload, length);
}
bool IsRemoteDevice(const vekusb_hal_device_t* device) { return device && device->ops == &kDeviceOps; }

void SetTransportSourceForTests(TransportSource source, void* context)
{
    // The context is stored before the source. Connect loads them in the opposite order, so a
    // thread that sees a newly set source also sees the context that belongs to it.
    g_transportSourceContext.store(context);
    g_transportSource.store(source);
}

// Ends a session and leaves the pointer empty whatever the result. The status only reports how
// closing went; there is nothing left to retry on.
uint32_t CloseConnection(Connection& connection)
{
    if (!connection || !connection->transport || !connection->transport->IsOpen()) {
        connection.reset();
        return Status_RemoteBadArgument;
    }
    connection->transport->Shutdown();
    const uint32_t closed = connection->transport->Close();
    connection.reset();
    // Balances the SocketStartup of a successful Connect. It comes after the reset, so the
    // transport is gone before socket support is released.
    platform::SocketCleanup();
    return closed == 0 ? 0 : Status_RemoteSocketFailure;
}

void InstallRemoteBackend()
{
    // A function-local static is initialised once even if several threads arrive together, so
    // calling this again does not install the backend twice.
    static const bool installed = [] {
        // Static, so the pointer handed to the installer stays valid after this function returns.
        static const hal::RemoteBackend backend = {VekUsb_remote_hal_CreateDeviceListIterator,
                                                   VekUsb_remote_hal_GetDLLVersion,
                                                   VekUsb_remote_hal_SetNotifyCallback, kTag, &kDevinfoOps};
        VekUsb_hal_InstallRemoteBackend(&backend);
        return true;
    }();
    (void)installed;
}

namespace {
// At library load.
const bool g_installedAtLoad = (InstallRemoteBackend(), true);
}  // namespace

}  // namespace vek::remote

using namespace vek;
using namespace vek::remote;

// Referring to this function makes a linker take this object file out of a static library, and the
// load-time installation comes along with it.
extern "C" int VekUsbRemoteBackendAnchor() { return g_installedAtLoad ? 1 : 0; }

// Null clears the setting and brings back the environment or the default. An empty string is
// refused, as is any other invalid port. Connections already open are not affected.
uint32_t VekUsb_remote_SetPort(const char* port)
{
    if (port && !ValidPort(port))
        return Status_ParameterOutOfRange;
    std::lock_guard lock(g_portMutex);
    g_port = port ? port : "";
    return 0;
}

// Opens a session of the given kind: it starts socket support, gets a transport, wraps it in a
// connection and sends the opening command. On success the caller owns *out and must end it with
// CloseConnection; on failure after the argument check *out is empty. The argument matters only to
// kinds whose command carries one, and replyBuffer, which needs 4 bytes, only to device sessions.
uint32_t VekUsb_remote_hal_Connect(const char* host, Connection* out, int32_t kind, uint32_t argument,
                                   void* replyBuffer)
{
    if (!out || !host)
        return Status_RemoteBadArgument;
    out->reset();
    uint32_t command = 0;
    // An unknown kind is rejected before socket support is started, so there is nothing to undo.
    switch (kind) {
    case VekUsbRemoteSession_Device: command = VekUsbRemote_OpenDeviceSession; break;
    case VekUsbRemoteSession_List: command = VekUsbRemote_OpenListSession; break;
    case VekUsbRemoteSession_Identifier: command = VekUsbRemote_OpenIdentifierSession; break;
    case VekUsbRemoteSession_Notify: command = VekUsbRemote_OpenNotifySession; break;
    case VekUsbRemoteSession_Version: command = VekUsbRemote_OpenVersionSession; break;
    case VekUsbRemoteSession_Pipe: command = VekUsbRemote_OpenPipeSession; break;
    case VekUsbRemoteSession_Dacq: command = VekUsbRemote_OpenDacqSession; break;
    case VekUsbRemoteSession_StatusPoll: command = VekUsbRemote_OpenStatusPollSession; break;
    default: return Status_ParameterOutOfRange;
    }
    // From here on, every failure before the connection exists has to call SocketCleanup itself.
    // Afterwards CloseConnection does it.
    if (platform::SocketStartup() != 0)
        return Status_RemoteSocketFailure;
    std::unique_ptr<Transport> transport;
    // An installed source replaces name lookup, port and socket altogether. If it returns nothing,
    // the caller sees the same result as for a refused connection.
    if (const TransportSource source = g_transportSource.load()) {
        transport = source(host, kind, g_transportSourceContext.load());
        if (!transport) {
            platform::SocketCleanup();
            return platform::kWsaConnectionRefused;
        }
    } else {
        std::vector<sockaddr_in> addresses;
        const std::string port = GetRemotePort();
        uint32_t resolved = platform::SocketResolve(host, port.c_str(), false, addresses);
        if (resolved != 0) {
            platform::SocketCleanup();
            return resolved;
        }
        const platform::SocketHandle s = platform::SocketOpen();
        if (s == platform::kInvalidSocket) {
            platform::SocketCleanup();
            return Status_RemoteSocketFailure;
        }
        // A host that never answers is given up after the same 10 s as a silent peer.
        platform::SocketSetSendTimeout(s, kVekUsbRemoteKeepAliveIdle + kVekUsbRemoteKeepAliveInterval * kVekUsbRemoteKeepAliveCount);
        // Only the first resolved address is tried.
        const uint32_t connected = platform::SocketConnect(s, addresses.front());
        if (connected != 0) {
            platform::SocketClose(s);
            platform::SocketCleanup();
            return connected;
        }
        VekUsb_remote_ConfigureSocket(s);
        transport = MakeSocketTransport(s);
    }
    // Without the connection the transport closes its socket as it goes.
    Connection connection(new (std::nothrow) vekusb_remote_connection_t(std::move(transport)));
    if (!connection) {
        platform::SocketCleanup();
        return Status_RemoteSocketFailure;
    }
    uint8_t payload[4];
    le::Put32(payload, argument);
    // Relies on the numbering of the commands: those from OpenPipeSession upwards carry the 4-byte
    // argument, lower ones are sent without payload. A new session command must be numbered
    // accordingly.
    const bool withArgument = command >= VekUsbRemote_OpenPipeSession;
    uint8_t id[4] = {};
    // A device session must be answered with exactly 4 bytes, its session number. Other kinds pass
    // a capacity of 0 and expect no payload.
    const uint32_t status = Exchange(connection.get(), command, withArgument ? payload : nullptr, withArgument ? 4 : 0,
                      kind == VekUsbRemoteSession_Device ? id : nullptr, kind == VekUsbRemoteSession_Device ? 4 : 0,
                      nullptr, kind == VekUsbRemoteSession_Device);
    if (status != 0) {
        CloseConnection(connection);
        return status;
    }
    if (kind == VekUsbRemoteSession_Device && replyBuffer)
        std::memcpy(replyBuffer, id, 4);
    *out = std::move(connection);
    return 0;
}

vekusb_hal_iterator_t* VekUsb_remote_hal_CreateDeviceListIterator(const char* host)
{
    // Checked here as well as in Connect, because the host is copied into a std::string first and
    // that must not be given null.
    if (!host)
        return nullptr;
    auto* it = new (std::nothrow) RemoteIterator;
    if (!it)
        return nullptr;
    // Set before anything can fail, since VekUsb_remote_hal_FreeDeviceListIterator ignores an
    // iterator without this table and the error paths would leak it.
    it->ops = &kIteratorOps;
    std::printf("VekUsb_remote_hal_CreateDeviceListIterator\n");
    it->host = host;
    if (VekUsb_remote_hal_Connect(host, &it->connection, VekUsbRemoteSession_List, 0, nullptr) != 0) {
        VekUsb_remote_hal_FreeDeviceListIterator(it);
        return nullptr;
    }
    std::printf("Connect\n");
    if (Exchange(it->connection.get(), VekUsbRemote_CreateDeviceListIterator, nullptr, 0) != 0) {
        VekUsb_remote_hal_FreeDeviceListIterator(it);
        return nullptr;
    }
    std::printf("Send Server Request\n");
    std::fflush(stdout);
    return it;
}

// Uses a session of its own for one question and closes it again. Either output may be null, and
// neither is written on failure.
uint32_t VekUsb_remote_hal_GetDLLVersion(uint32_t* versionMS, uint32_t* versionLS, const char* host)
{
    Connection connection;
    uint32_t status = VekUsb_remote_hal_Connect(host, &connection, VekUsbRemoteSession_Version, 0, nullptr);
    if (status != 0)
        return status;
    uint8_t reply[8];
    status = Exchange(connection.get(), VekUsbRemote_GetDLLVersion, nullptr, 0, reply, 8, nullptr, true);
    CloseConnection(connection);
    if (status != 0)
        return status;
    // The low half comes first in the reply: bytes 0 to 3 are LS and bytes 4 to 7 are MS, the
    // reverse of the parameter order.
    if (versionLS)
        *versionLS = le::Get32(reply);
    if (versionMS)
        *versionMS = le::Get32(reply + 4);
    return 0;
}

// Returns 0 for equal and 1 for different; it gives no ordering. Two null records count as equal.
int VekUsb_remote_hal_CompareDeviceRecord(const vekusb_remote_record_t* a, const vekusb_remote_record_t* b)
{
    if (!a || !b)
        return a == b ? 0 : 1;
    return a->bytes == b->bytes ? 0 : 1;
}

void VekUsb_remote_hal_CopyDeviceRecord(const vekusb_remote_record_t* source, vekusb_remote_record_t* destination)
{
    if (source && destination)
        destination->bytes = source->bytes;
}

// Asks the host for the next device and returns a new info that the caller must free. Null covers
// a failed exchange, a malformed reply and lack of memory alike, so callers cannot tell these
// apart.
vekusb_hal_devinfo_t* VekUsb_remote_hal_EnumerateDeviceList(vekusb_hal_iterator_t* iterator)
{
    if (!iterator || iterator->ops != &kIteratorOps)
        return nullptr;
    auto* it = static_cast<RemoteIterator*>(iterator);
    std::printf("VekUsb_remote_hal_EnumerateDeviceList\n");
    uint8_t reply[kVekUsbRemoteMaxPayload];
    uint32_t length = 0;
    const uint32_t status =
        Exchange(it->connection.get(), VekUsbRemote_EnumerateDeviceList, nullptr, 0, reply, sizeof reply, &length);
    // The reply is {u32 n, n record bytes, 3 pad}.
    RemoteDevinfo* info = nullptr;
    // The inner length must agree with the outer one. A 20-byte record arrives as 4 + 20 + 3 = 27
    // bytes, and 27 - 7 matches the stored 20. Testing length >= 7 first keeps the subtraction
    // from wrapping.
    if (status == 0 && length >= 7 && le::Get32(reply) == length - 7 && length - 7 > 0)
        info = NewInfo(it->host, std::vector<uint8_t>(reply + 4, reply + 4 + (length - 7)));
    else if (status == 0 && it->connection)
        it->connection->Break();  // a reply that is no record
    if (!info) {
        std::printf("DeviceIdentifier failed\n");
        std::fflush(stdout);
        return nullptr;
    }
    char identifier[kIdentifierBuffer];
    // Opens a second, short-lived session to the host for each device found, just for the line
    // printed below.
    VekUsb_remote_hal_GetDeviceIdentifier(info, identifier, sizeof identifier);
    std::printf("DeviceIdentifier %s\n", identifier);
    std::fflush(stdout);
    return info;
}

// Also used by the error paths of the create call, when there may be no connection yet. The
// iterator is deleted even if closing the session fails.
void VekUsb_remote_hal_FreeDeviceListIterator(vekusb_hal_iterator_t* iterator)
{
    if (!iterator || iterator->ops != &kIteratorOps)
        return;
    auto* it = static_cast<RemoteIterator*>(iterator);
    if (it->connection)
        CloseConnection(it->connection);
    delete it;
}

// Returns 0 when host and record both match and 1 when either differs. Hosts are compared as text,
// so two names for the same machine count as different. A null or foreign info gives an error
// value, which is not a verdict on equality.
int VekUsb_remote_hal_CompareDeviceInfo(const vekusb_hal_devinfo_t* a, const vekusb_hal_devinfo_t* b)
{
    const RemoteDevinfo* x = AsInfo(a);
    const RemoteDevinfo* y = AsInfo(b);
    if (!x || !y)
        return int(Status_RemoteBadArgument);
    return x->host == y->host && VekUsb_remote_hal_CompareDeviceRecord(&x->record, &y->record) == 0 ? 0 : 1;
}

vekusb_hal_devinfo_t* VekUsb_remote_hal_CloneDeviceInfo(const vekusb_hal_devinfo_t* info)
{
    const RemoteDevinfo* x = AsInfo(info);
    return x ? NewInfo(x->host, x->record.bytes) : nullptr;
}

// The type check keeps infos of other backends from being deleted here. Deleting as RemoteDevinfo
// also releases the host string and the record.
void VekUsb_remote_hal_FreeDeviceInfo(vekusb_hal_devinfo_t* info)
{
    if (AsInfo(info))
        delete static_cast<RemoteDevinfo*>(info);
}

// The fixed 19 bytes are 8 for the tag, 4 for the host length, 4 for the record length and 3 zero
// bytes. Host "lab1" with a 20-byte record needs 4 + 20 + 19 = 43.
uint32_t VekUsb_remote_hal_GetDeviceInfoSize(const vekusb_hal_devinfo_t* info)
{
    const RemoteDevinfo* x = AsInfo(info);
    return x ? uint32_t(x->host.size() + x->record.bytes.size() + 19) : 0;
}

// Writes exactly as many bytes as VekUsb_remote_hal_GetDeviceInfoSize reports. No size is passed
// in, so the caller must have allocated that much. Layout: tag, host length, host, record length,
// record, three zeros, with little-endian lengths and no alignment padding.
void VekUsb_remote_hal_SerializeDeviceInfo(const vekusb_hal_devinfo_t* info, void* buffer)
{
    const RemoteDevinfo* x = AsInfo(info);
    if (!x || !buffer)
        return;
    auto* p = static_cast<uint8_t*>(buffer);
    const uint32_t h = uint32_t(x->host.size());
    const uint32_t n = uint32_t(x->record.bytes.size());
    std::memcpy(p, kTag, 8);
    le::Put32(p + 8, h);
    std::memcpy(p + 12, x->host.data(), h);
    le::Put32(p + 12 + h, n);
    if (n > 0)
        std::memcpy(p + 16 + h, x->record.bytes.data(), n);
    std::memset(p + 16 + h + n, 0, 3);
}

// Reads the layout written by VekUsb_remote_hal_SerializeDeviceInfo and returns an info the caller
// owns, or null if a check fails. Each length is checked against size before anything behind it is
// read. Bytes after the three zeros are ignored.
vekusb_hal_devinfo_t* VekUsb_remote_hal_DeserializeDeviceInfo(const void* buffer, uint32_t size)
{
    if (!buffer || size < 16 || std::memcmp(buffer, kTag, 8) != 0)
        return nullptr;
    const auto* p = static_cast<const uint8_t*>(buffer);
    const uint32_t h = le::Get32(p + 8);
    // The record length sits right behind the host, so 16 + h bytes must be present before it can
    // be read. The sums are done in 64 bits so they cannot wrap.
    if (h == 0 || h > kMaxHostLength || 16ull + h > size)
        return nullptr;
    const uint32_t n = le::Get32(p + 12 + h);
    // The record and the three zero bytes after it, as the size counts them.
    if (n == 0 || n > kMaxRecordLength || 19ull + h + n > size)
        return nullptr;
    const uint8_t* pad = p + 16 + h + n;
    if (pad[0] != 0 || pad[1] != 0 || pad[2] != 0)
        return nullptr;
    const std::string host(reinterpret_cast<const char*>(p + 12), h);
    // The host is later passed on as a C string. An embedded NUL would cut it short there and
    // connect to a different name from the one stored.
    if (host.find('\0') != std::string::npos)
        return nullptr;
    return NewInfo(host, std::vector<uint8_t>(p + 16 + h, p + 16 + h + n));
}

// Produces the host name followed by the identifier the host reports for the record. There is no
// status: if the host cannot be reached or its answer is unusable, the text is the host name
// alone. Each call opens and closes a session, so it can block on the network.
void VekUsb_remote_hal_GetDeviceIdentifier(const vekusb_hal_devinfo_t* info, char* buffer, uint32_t size)
{
    const RemoteDevinfo* x = AsInfo(info);
    if (!x || !buffer || size == 0)
        return;
    std::string text = x->host;
    Connection connection;
    if (VekUsb_remote_hal_Connect(x->host.c_str(), &connection, VekUsbRemoteSession_Identifier, 0, nullptr) == 0) {
        const uint32_t n = uint32_t(x->record.bytes.size());
        std::vector<uint8_t> payload(4 + n);
        le::Put32(payload.data(), n);
        std::memcpy(payload.data() + 4, x->record.bytes.data(), n);
        char reply[kIdentifierBuffer];
        uint32_t length = 0;
        // The last byte received must be NUL; otherwise appending the reply as a C string could
        // run past the bytes that arrived.
        if (Exchange(connection.get(), VekUsbRemote_GetDeviceIdentifier, payload.data(), uint32_t(payload.size()),
                     reply, sizeof reply, &length) == 0 &&
            length > 0 && reply[length - 1] == '\0')
            text += reply;  // up to its first NUL
        CloseConnection(connection);
    }
    // Longer text is cut to leave room for the NUL. With size 5, "lab1-A" becomes "lab1".
    const size_t count = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
}

// Opens a device session on the info's host and then asks for the device named by the record. On
// success the caller owns *out and ends it with VekUsb_remote_hal_CloseDevice; on failure after
// the argument check *out is null.
uint32_t VekUsb_remote_hal_OpenDevice(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t** out, uint8_t connect)
{
    const RemoteDevinfo* x = AsInfo(info);
    if (!x || !out)
        return Status_RemoteBadArgument;
    *out = nullptr;
    char identifier[kIdentifierBuffer];
    VekUsb_remote_hal_GetDeviceIdentifier(info, identifier, sizeof identifier);
    VekUsb_Trace("open: '%s'\n", identifier);
    auto* device = new (std::nothrow) RemoteDevice;
    if (!device)
        return Status_RemoteBadArgument;
    // VekUsb_remote_hal_CloseDevice accepts only handles with this table, and the failure path
    // below depends on it to free the device.
    device->ops = &kDeviceOps;
    std::memset(device->descriptor, 0, sizeof device->descriptor);
    device->cannotStallOutRequests = false;
    device->host = x->host;
    uint8_t id[4] = {};
    uint32_t status = VekUsb_remote_hal_Connect(x->host.c_str(), &device->connection, VekUsbRemoteSession_Device, 0, id);
    if (status == 0) {
        device->sessionId = le::Get32(id);
        const uint32_t n = uint32_t(x->record.bytes.size());
        // Byte 0 is the connect flag, 1 to 3 are zero, 4 to 7 hold the record length, then come
        // the record and three zero bytes. A 20-byte record makes a payload of 31.
        std::vector<uint8_t> payload(n + 11, 0);
        payload[0] = connect;
        le::Put32(payload.data() + 4, n);
        std::memcpy(payload.data() + 8, x->record.bytes.data(), n);
        status = Exchange(device->connection.get(), VekUsbRemote_OpenDevice, payload.data(), uint32_t(payload.size()));
    }
    if (status != 0) {
        vekusb_hal_device_t* handle = device;
        VekUsb_remote_hal_CloseDevice(&handle);
        return status;
    }
    *out = device;
    return 0;
}

// Frees the device and clears the caller's handle even when closing the connection reports an
// error, so the call must not be repeated on a copy of the handle.
uint32_t VekUsb_remote_hal_CloseDevice(vekusb_hal_device_t** handle)
{
    if (!handle || !AsDevice(*handle))
        return Status_RemoteBadArgument;
    auto* device = static_cast<RemoteDevice*>(*handle);
    const uint32_t status = CloseConnection(device->connection);
    delete device;
    *handle = nullptr;
    return status;
}

uint32_t VekUsb_remote_hal_SetLockMask(vekusb_hal_device_t* device, uint32_t mask)
{
    return MaskRequest(device, VekUsbRemote_SetLockMask, mask);
}

uint32_t VekUsb_remote_hal_AcquireLockMask(vekusb_hal_device_t* device, uint32_t mask)
{
    return MaskRequest(device, VekUsbRemote_AcquireLockMask, mask);
}

uint32_t VekUsb_remote_hal_ReleaseLockMask(vekusb_hal_device_t* device, uint32_t mask)
{
    return MaskRequest(device, VekUsbRemote_ReleaseLockMask, mask);
}

uint32_t VekUsb_remote_hal_GetInterfaceOfEndpoint(vekusb_hal_device_t* device, uint8_t endpointAddress,
                                                  uint8_t* interfaceIndex)
{
    if (!interfaceIndex)
        return Status_RemoteBadArgument;
    // The single reply byte goes straight into the caller's variable, which keeps its old value if
    // the exchange fails.
    return DeviceExchange(device, VekUsbRemote_GetInterfaceOfEndpoint, &endpointAddress, 1, interfaceIndex, 1,
                          nullptr, true);
}

uint32_t VekUsb_remote_hal_GetEndpoints(vekusb_hal_device_t* device, uint8_t transferType, uint8_t direction,
                                        uint8_t* count, uint8_t* endpoints, uint32_t maxCount)
{
    if (!count || (!endpoints && maxCount > 0))
        return Status_RemoteBadArgument;
    *count = 0;
    // Type and direction take the first two bytes, two zeros follow, and maxCount fills bytes 4 to
    // 7.
    uint8_t p[8] = {transferType, direction, 0, 0};
    le::Put32(p + 4, maxCount);
    uint32_t length = 0;
    // Each endpoint takes one reply byte, so the reply length is the count. The capacity stops at
    // 255 because the count is returned in a uint8_t: a length of 256 would come out as 0.
    const uint32_t status = DeviceExchange(device, VekUsbRemote_GetEndpoints, p, sizeof p, endpoints,
                                           std::min<uint32_t>(maxCount, 255), &length);
    if (status == 0)
        *count = uint8_t(length);
    return status;
}

// Opens a separate connection to the device's host, tied to the device by its session number, then
// names the endpoint. The caller owns the pipe and ends it with VekUsb_remote_hal_ClosePipe.
uint32_t VekUsb_remote_hal_OpenPipe(vekusb_hal_device_t* device, uint8_t endpointAddress, vekusb_hal_pipe_t** out)
{
    RemoteDevice* d = AsDevice(device);
    if (!d || !out)
        return Status_RemoteBadArgument;
    *out = nullptr;
    auto* pipe = new (std::nothrow) RemotePipe;
    if (!pipe)
        return Status_RemoteBadArgument;
    pipe->ops = &kPipeOps;
    uint32_t status =
        VekUsb_remote_hal_Connect(d->host.c_str(), &pipe->connection, VekUsbRemoteSession_Pipe, d->sessionId, nullptr);
    if (status == 0) {
        const uint8_t p[2] = {endpointAddress, 0};
        status = Exchange(pipe->connection.get(), VekUsbRemote_OpenPipe, p, sizeof p);
    }
    if (status != 0) {
        // ClosePipe clears the handle it is given, so it gets a local one. Its own result is
        // dropped in favour of the error that caused the failure.
        vekusb_hal_pipe_t* handle = pipe;
        VekUsb_remote_hal_ClosePipe(&handle);
        return status;
    }
    *out = pipe;
    return 0;
}

uint32_t VekUsb_remote_hal_GetDeviceDescriptor(vekusb_hal_device_t* device, uint8_t* buffer)
{
    if (!buffer)
        return Status_RemoteBadArgument;
    // The buffer must hold 18 bytes, the size of a USB device descriptor. A reply of any other
    // length is an error and leaves the buffer as it was.
    return DeviceExchange(device, VekUsbRemote_GetDeviceDescriptor, nullptr, 0, buffer, 18, nullptr, true);
}

uint32_t VekUsb_remote_hal_GetConfigurationDescriptor(vekusb_hal_device_t* device, uint8_t, void*)
{
    return AsDevice(device) ? 0 : Status_RemoteBadArgument;
}

uint32_t VekUsb_remote_hal_GetStringDescriptor(vekusb_hal_device_t* device, uint8_t index, uint16_t langId,
                                               void* buffer, uint32_t length, uint32_t* transferred)
{
    if (!buffer && length > 0)
        return Status_RemoteBadArgument;
    if (length >= kVekUsbRemoteMaxPayload)
        return Status_RemoteLengthTooLarge;
    // Index 2, language 0x0409 and length 255 are sent as 02 00 09 04 FF 00 00 00.
    uint8_t p[8] = {index, 0};
    le::Put16(p + 2, langId);
    le::Put32(p + 4, length);
    uint32_t got = 0;
    const uint32_t status = DeviceExchange(device, VekUsbRemote_GetStringDescriptor, p, sizeof p, buffer, length, &got);
    // The host may return less than was asked for; transferred tells how much of the buffer is
    // valid and is written only on success.
    if (status == 0 && transferred)
        *transferred = got;
    return status;
}

uint32_t VekUsb_remote_hal_SetConfiguration(vekusb_hal_device_t* device, uint8_t index)
{
    return DeviceExchange(device, VekUsbRemote_SetConfiguration, &index, 1);
}

uint32_t VekUsb_remote_hal_GetConfiguration(vekusb_hal_device_t* device, uint8_t* value)
{
    if (!value)
        return Status_RemoteBadArgument;
    return DeviceExchange(device, VekUsbRemote_GetConfiguration, nullptr, 0, value, 1, nullptr, true);
}

uint32_t VekUsb_remote_hal_ResetDevice(vekusb_hal_device_t* device)
{
    return DeviceExchange(device, VekUsbRemote_ResetDevice, nullptr, 0);
}

uint32_t VekUsb_remote_hal_SetAlternateSetting(vekusb_hal_device_t* device, uint8_t interfaceIndex, uint8_t alternate,
                                               uint32_t force)
{
    // The two numbers take bytes 0 and 1, bytes 2 and 3 stay zero, and force fills bytes 4 to 7.
    uint8_t p[8] = {interfaceIndex, alternate, 0, 0};
    le::Put32(p + 4, force);
    return DeviceExchange(device, VekUsbRemote_SetAlternateSetting, p, sizeof p);
}

uint32_t VekUsb_remote_hal_GetAlternateSetting(vekusb_hal_device_t* device, uint8_t interfaceIndex,
                                               uint8_t* alternate)
{
    if (!alternate)
        return Status_RemoteBadArgument;
    return DeviceExchange(device, VekUsbRemote_GetAlternateSetting, &interfaceIndex, 1, alternate, 1, nullptr, true);
}

uint32_t VekUsb_remote_hal_VendorRequestIn(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue,
                                           uint16_t wIndex, void* buffer, uint32_t length, uint32_t* transferred)
{
    if (!AsDevice(device) || (!buffer && length > 0))
        return Status_RemoteBadArgument;
    if (length >= kVekUsbRemoteMaxPayload)
        return Status_RemoteLengthTooLarge;
    // Byte 0 stays zero, byte 1 is the request, then wValue and wIndex follow at 2 and 4, two zero
    // bytes at 6, and the length at 8.
    uint8_t p[12] = {0, bRequest};
    le::Put16(p + 2, wValue);
    le::Put16(p + 4, wIndex);
    le::Put32(p + 8, length & 0xFFFF);
    uint32_t got = 0;
    const uint32_t status = DeviceExchange(device, VekUsbRemote_VendorRequestIn, p, sizeof p, buffer, length, &got);
    if (status == 0 && transferred)
        *transferred = got;
    return status;
}

uint32_t VekUsb_remote_hal_VendorRequestOut(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue,
                                            uint16_t wIndex, const void* data, uint32_t length)
{
    if (!AsDevice(device) || (!data && length > 0))
        return Status_RemoteBadArgument;
    // This limit is on the data alone, so a length equal to it is still accepted.
    if (length > kVekUsbRemoteMaxVendorOutData)
        return Status_RemoteLengthTooLarge;
    // Same 12-byte header as the IN request, with the data directly behind it: 4 data bytes make a
    // 16-byte payload.
    std::vector<uint8_t> p(12 + length, 0);
    p[1] = bRequest;
    le::Put16(p.data() + 2, wValue);
    le::Put16(p.data() + 4, wIndex);
    le::Put32(p.data() + 8, length);
    // With no data the pointer may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (length > 0)
        std::memcpy(p.data() + 12, data, length);
    return DeviceExchange(device, VekUsbRemote_VendorRequestOut, p.data(), uint32_t(p.size()));
}

uint32_t VekUsb_remote_hal_GetStatus(vekusb_hal_device_t* device, uint16_t* status)
{
    if (!status)
        return Status_RemoteBadArgument;
    // Received as bytes and then decoded, so the result does not depend on this machine's byte
    // order.
    uint8_t reply[2];
    const uint32_t result = DeviceExchange(device, VekUsbRemote_GetStatus, nullptr, 0, reply, 2, nullptr, true);
    if (result == 0)
        *status = le::Get16(reply);
    return result;
}

uint32_t VekUsb_remote_hal_CyclePort(vekusb_hal_device_t* device)
{
    return DeviceExchange(device, VekUsbRemote_CyclePort, nullptr, 0);
}

// There is no status to return, so 255 stands for any failure, from a bad handle to a lost
// connection.
uint8_t VekUsb_remote_hal_GetDeviceSpeed(vekusb_hal_device_t* device)
{
    uint8_t speed = 255;
    if (DeviceExchange(device, VekUsbRemote_GetDeviceSpeed, nullptr, 0, &speed, 1, nullptr, true) != 0)
        return 255;
    return speed;
}

// Reports failure as 0, which callers must not take for a vendor id.
uint32_t VekUsb_remote_hal_GetRootHubVendorId(vekusb_hal_device_t* device)
{
    uint8_t reply[4];
    if (DeviceExchange(device, VekUsbRemote_GetRootHubVendorId, nullptr, 0, reply, 4, nullptr, true) != 0)
        return 0;
    return le::Get32(reply);
}

uint32_t VekUsb_remote_hal_GetDriverVersion(vekusb_hal_device_t* device, uint8_t* major, uint8_t* minor)
{
    uint8_t reply[2];
    const uint32_t status = DeviceExchange(device, VekUsbRemote_GetDriverVersion, nullptr, 0, reply, 2, nullptr, true);
    if (status == 0) {
        // The minor number comes first: a reply of 02 05 means version 5.2. Either output may be
        // null.
        if (minor)
            *minor = reply[0];
        if (major)
            *major = reply[1];
    }
    return status;
}

// Takes two locks in order: the local one, which sorts out the threads of this process, then the
// one on the host. Only the first take of a nested series sends a request. On success each call
// needs a matching VekUsb_remote_hal_UnlockRequestMutex from the same thread.
uint32_t VekUsb_remote_hal_LockRequestMutex(vekusb_hal_device_t* device, uint32_t)
{
    RemoteDevice* d = AsDevice(device);
    if (!d)
        return Status_RemoteBadArgument;
    const uint32_t depth = d->requestLock.Lock(kRequestLockTimeoutMs);
    if (depth == 0)
        return Status_RequestMutexTimeout;
    if (depth > 1)
        return 0;
    const uint32_t status = DeviceExchange(device, VekUsbRemote_LockRequestMutex, nullptr, 0);
    // Without the host's lock the local one must not stay held, or other threads would run into
    // their time-out although nobody owns the mutex.
    if (status != 0)
        d->requestLock.Unlock();
    return status;
}

// Undoes one take. After two locks, the first unlock only lowers the depth from 2 to 1 and the
// second tells the host. A thread that holds nothing gets 0 and changes nothing.
uint32_t VekUsb_remote_hal_UnlockRequestMutex(vekusb_hal_device_t* device)
{
    RemoteDevice* d = AsDevice(device);
    if (!d)
        return Status_RemoteBadArgument;
    const uint32_t depth = d->requestLock.Depth();
    if (depth == 0)
        return 0;
    uint32_t status = 0;
    // The host is told while the local lock is still held. In the other order, another thread
    // could send its lock request before this unlock went out.
    if (depth == 1)
        status = DeviceExchange(device, VekUsbRemote_UnlockRequestMutex, nullptr, 0);
    // Done even if the host's answer was an error, so a broken connection does not leave the local
    // lock held.
    d->requestLock.Unlock();
    return status;
}

// Like closing a device: the pipe is freed and the handle cleared whatever status the connection's
// close gives.
uint32_t VekUsb_remote_hal_ClosePipe(vekusb_hal_pipe_t** handle)
{
    if (!handle || !AsPipe(*handle))
        return Status_RemoteBadArgument;
    auto* pipe = static_cast<RemotePipe*>(*handle);
    const uint32_t status = CloseConnection(pipe->connection);
    delete pipe;
    *handle = nullptr;
    return status;
}

// Sends the wanted length and takes whatever the host returns, up to that length. A short read is
// a success, so callers must look at transferred.
uint32_t VekUsb_remote_hal_ReadPipe(vekusb_hal_pipe_t* pipe, void* buffer, uint32_t length, uint32_t* transferred)
{
    RemotePipe* p = AsPipe(pipe);
    if (!p || (!buffer && length > 0))
        return Status_RemoteBadArgument;
    if (length >= kVekUsbRemoteMaxPayload)
        return Status_RemoteLengthTooLarge;
    uint8_t request[4];
    le::Put32(request, length);
    uint32_t got = 0;
    const uint32_t status =
        Exchange(p->connection.get(), VekUsbRemote_ReadPipe, request, sizeof request, buffer, length, &got);
    if (status == 0 && transferred)
        *transferred = got;
    return status;
}

// Sends the data in pieces of at most kVekUsbRemoteMaxPiece, each acknowledged before the next
// goes out. One byte more than a piece takes two requests, the second carrying that single byte.
// On an error the earlier pieces are already delivered, and the caller is not told how many. An
// empty write is refused.
uint32_t VekUsb_remote_hal_WritePipe(vekusb_hal_pipe_t* pipe, const void* data, uint32_t length)
{
    RemotePipe* p = AsPipe(pipe);
    if (!p || !data || length == 0)
        return Status_RemoteBadArgument;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min(length - done, kVekUsbRemoteMaxPiece);
        const uint32_t status = Exchange(p->connection.get(), VekUsbRemote_WritePipe, bytes + done, piece);
        if (status != 0)
            return status;
        done += piece;
    }
    return 0;
}

uint32_t VekUsb_remote_hal_ResetPipe(vekusb_hal_pipe_t* pipe)
{
    RemotePipe* p = AsPipe(pipe);
    if (!p)
        return Status_RemoteBadArgument;
    return Exchange(p->connection.get(), VekUsbRemote_ResetPipe, nullptr, 0);
}

namespace vek::remote {
namespace {

// The address of each of these tables also marks the handles made here, so there must be exactly
// one copy of each.
const vekusb_hal_iterator_ops_t kIteratorOps = {VekUsb_remote_hal_EnumerateDeviceList,
                                                VekUsb_remote_hal_FreeDeviceListIterator};

// Entries in these tables are matched by position, so their order must follow the members of the
// struct.
const vekusb_hal_devinfo_ops_t kDevinfoOps = {
    VekUsb_remote_hal_CompareDeviceInfo,   VekUsb_remote_hal_CloneDeviceInfo,
    VekUsb_remote_hal_FreeDeviceInfo,      VekUsb_remote_hal_GetDeviceInfoSize,
    VekUsb_remote_hal_SerializeDeviceInfo, VekUsb_remote_hal_DeserializeDeviceInfo,
    VekUsb_remote_hal_GetDeviceIdentifier, VekUsb_remote_hal_OpenDevice,
};

const vekusb_hal_device_ops_t kDeviceOps = {
    VekUsb_remote_hal_CloseDevice,
    VekUsb_remote_hal_SetLockMask,
    VekUsb_remote_hal_AcquireLockMask,
    VekUsb_remote_hal_ReleaseLockMask,
    VekUsb_remote_hal_GetInterfaceOfEndpoint,
    VekUsb_remote_hal_GetEndpoints,
    VekUsb_remote_hal_OpenPipe,
    VekUsb_remote_hal_GetDeviceDescriptor,
    VekUsb_remote_hal_GetConfigurationDescriptor,
    VekUsb_remote_hal_GetStringDescriptor,
    VekUsb_remote_hal_SetConfiguration,
    VekUsb_remote_hal_GetConfiguration,
    VekUsb_remote_hal_ResetDevice,
    VekUsb_remote_hal_SetAlternateSetting,
    VekUsb_remote_hal_GetAlternateSetting,
    VekUsb_remote_hal_VendorRequestIn,
    VekUsb_remote_hal_VendorRequestOut,
    VekUsb_remote_hal_GetStatus,
    VekUsb_remote_hal_CyclePort,
    VekUsb_remote_hal_GetDeviceSpeed,
    VekUsb_remote_hal_GetRootHubVendorId,
    VekUsb_remote_hal_GetDriverVersion,
    VekUsb_remote_hal_LockRequestMutex,
    VekUsb_remote_hal_UnlockRequestMutex,
    VekUsb_remote_hal_StartIsochReadPipe,
    VekUsb_remote_hal_CreateStatusPollLoop,
};

const vekusb_hal_pipe_ops_t kPipeOps = {VekUsb_remote_hal_ClosePipe, VekUsb_remote_hal_ReadPipe,
                                        VekUsb_remote_hal_WritePipe, VekUsb_remote_hal_ResetPipe};

}  // namespace
}  // namespace vek::remote
