// The remote backend's receive paths fed a server's bytes through the
// transport seam (vek::remote::SetTransportSourceForTests): each connection
// the client opens gets a script, the one under test ends in the input.
//
// An input: byte 0 chooses the path, byte 1 its parameters (buffer sizes,
// channel mode, refusals); the rest is what the server sends on the path's
// connection after the replies that open it:
//   0 device replies (descriptor, strings, vendor in and out, endpoints,
//     interface, configuration, alternate setting, status, speed, root hub,
//     driver version, masks, request lock): the call made is the one whose
//     reply comes next in the input
//   1 pipe replies (read, write, reset), likewise
//   2 enumeration records (12, then 13 until the end of the list)
//   3 the identifier text behind the host name (11)
//   4 the version (40)
//   5 the open of a device (1 and 14 themselves)
//   6 notify messages (8)
//   7 the acquisition stream (48-51 and the reply to 47)
//   8 the status poll stream (54, 55 and the reply to 53)
// Invariants: nothing is written past a caller's buffer (guard bytes around
// each), outputs are written only on success, counts stay within what was
// asked, texts are terminated within their buffer, records handed out
// serialise within their size, and no callback comes once its stream was
// stopped.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedTransport.h"
#include "core/hal/Hal.h"
#include "core/statuspoll/StatusPollLoop.h"
#include "remote/Protocol.h"
#include "remote/RemoteHal.h"
#include "remote/RemoteInternal.h"
#include "remote/RemoteStream.h"

namespace {

using vek::fuzz::Message;
using vek::fuzz::ScriptedTransport;

// The entry point empties the script table, sets the chunk size and runs one path on the input. A
// path queues a script per session kind, most putting fixed opening replies before the input, and
// then calls the client. Connections the client opens come from Source, which takes the queued
// script, so a script must be queued before the call that connects. Paths find the transport again
// through Made, read ahead with Peek to pick the next call, and check results with Guarded and
// Fail. Streams add callbacks that share a StreamContext, whose stopped flag may be set only after
// the stop call has returned.
constexpr const char* kHost = "fuzzhost";

// The abort is what makes the fuzzer keep the input. As this never returns, callers go on after a
// check without an else branch.
[[noreturn]] void Fail(const char* what, uint32_t value = 0)
{
    std::fprintf(stderr, "fuzz_remote_client: %s (%u)\n", what, value);
    std::abort();
}

// ---- the connections the client opens ----

struct Scripts {
    // Taken by Source, Script and Made, and by the entry point when it resets the table for the
    // next input.
    std::mutex mutex;
    std::map<int32_t, std::vector<uint8_t>> byKind;  // each handed out once
    // Not owned: the client holds the transport. An entry stays here after its transport is gone,
    // so it may be followed only while the client keeps that connection open.
    std::map<int32_t, ScriptedTransport*> made;
    uint32_t chunk = 0;
};
Scripts g_scripts;

// Hands the queued script of this kind to a new transport whose ownership goes to the client.
// Kinds that a path did not script are refused, and so is a second connection of a kind unless it
// was scripted again.
std::unique_ptr<vek::remote::Transport> Source(const char*, int32_t kind, void*)
{
    std::lock_guard lock(g_scripts.mutex);
    auto it = g_scripts.byKind.find(kind);
    if (it == g_scripts.byKind.end())
        return nullptr;  // as a refused connect
    auto t = std::make_unique<ScriptedTransport>(std::move(it->second), g_scripts.chunk);
    // The entry now holds a moved-from vector. Left in the map, it would let another connect of
    // this kind succeed instead of being refused.
    g_scripts.byKind.erase(it);
    g_scripts.made[kind] = t.get();
    return t;
}

// Replaces a script of the same kind that no connection has taken yet.
void Script(int32_t kind, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(g_scripts.mutex);
    g_scripts.byKind[kind] = std::move(bytes);
}

// Nothing is put between the parts: each message's header carries its payload length, so the
// reader finds the next one by itself.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Null when the client has opened no connection of this kind in this input. The lock covers the
// lookup only, not the later use of the pointer.
ScriptedTransport* Made(int32_t kind)
{
    std::lock_guard lock(g_scripts.mutex);
    auto it = g_scripts.made.find(kind);
    return it == g_scripts.made.end() ? nullptr : it->second;
}

// ---- caller buffers with guard bytes ----

class Guarded {
public:
    // Lays out 32 guard bytes, n bytes of fill and 32 more guard bytes. With n = 2 the caller's
    // bytes are at 32 and 33, and a write one past them hits the guard at 34. With n = 0 data()
    // points straight at the rear guard, so even a single byte written there shows.
    explicit Guarded(size_t n) : m_bytes(n + 2 * kGuard, kGuardByte), m_n(n)
    {
        std::fill(m_bytes.begin() + kGuard, m_bytes.begin() + long(kGuard + n), kFill);
    }
    uint8_t* data() { return m_bytes.data() + kGuard; }
    size_t size() const { return m_n; }
    // Guards intact; on failure the caller's bytes untouched.
    void Check(bool success, const char* call) const
    {
        // One index covers both sides: i in the front guard and kGuard + m_n + i in the rear one.
        for (size_t i = 0; i < kGuard; ++i)
            if (m_bytes[i] != kGuardByte || m_bytes[kGuard + m_n + i] != kGuardByte) {
                std::fprintf(stderr, "%s: ", call);
                Fail("written past the caller's buffer", uint32_t(m_n));
            }
        // On success the contents are free. On failure each byte must still be the fill, which
        // differs from the guard value.
        if (!success)
            for (size_t i = 0; i < m_n; ++i)
                if (m_bytes[kGuard + i] != kFill) {
                    std::fprintf(stderr, "%s: ", call);
                    Fail("an output written on failure", uint32_t(i));
                }
    }

private:
    static constexpr size_t kGuard = 32;
    static constexpr uint8_t kGuardByte = 0xA5, kFill = 0x3C;
    std::vector<uint8_t> m_bytes;
    size_t m_n;
};

// The next reply's command and length in the connection's script; false at its end.
bool Peek(int32_t kind, uint32_t& command, uint32_t& length)
{
    // Looks at the live transport without consuming anything, so the connection must still be open
    // on the client's side. No connection of the kind also gives false.
    ScriptedTransport* t = Made(kind);
    return t && t->Peek(command, length);
}

// A request size close to the length the next reply announces, so buffers come out just short,
// exact or a little large. For length 10 the low two bits of parameter give 9, 10, 11 or 12;
// length 0 with bits 0 gives -1, clamped to 0. The 64-bit sum keeps a length of 0xFFFFFFFF from
// wrapping. The upper limit leaves room for the one byte PipePath adds for writes.
uint32_t Want(uint32_t length, uint8_t parameter)
{
    const int64_t want = int64_t(length) + int64_t(parameter & 3) - 1;
    return uint32_t(std::clamp<int64_t>(want, 0, kVekUsbRemoteMaxPayload - 1));
}

vekusb_hal_devinfo_t* RemoteInfo()
{
    // Eleven bytes with no terminator; sizeof gives the exact record length. The caller frees the
    // info made from it.
    static const uint8_t record[] = {'V', 'E', 'K', 'H', 'A', 'L', 'K', '1', 'r', 'e', 'c'};
    return vek::remote::NewRemoteDeviceInfo(kHost, record, sizeof record);
}

std::vector<uint8_t> SessionId()
{
    // A reply with a four-byte payload, 42 with the low byte first, the order Message uses for its
    // header words.
    return Message(VekUsbRemote_OpenDeviceSession, std::vector<uint8_t>{0x2A, 0, 0, 0});
}

vekusb_hal_device_t* OpenDevice(std::vector<uint8_t> tail)
{
    // Two fixed replies carry the open, and tail stays unread behind them for the calls made on
    // the device later. As those replies do not depend on the input, a failed open is fatal here.
    // The caller owns the device and must close it.
    Script(VekUsbRemoteSession_Device, Join({SessionId(), Message(VekUsbRemote_OpenDevice), tail}));
    vekusb_hal_devinfo_t* info = RemoteInfo();
    vekusb_hal_device_t* device = nullptr;
    const uint32_t status = VekUsb_remote_hal_OpenDevice(info, &device, 1);
    VekUsb_hal_FreeDeviceInfo(info);
    if (status != 0 || !device)
        Fail("the scripted open failed", status);
    return device;
}

// ---- 0: device replies ----

void DeviceCall(vekusb_hal_device_t* d, uint32_t command, uint32_t length, uint8_t parameter)
{
    const uint32_t want = Want(length, parameter);
    // The reply's own command chooses the call, so that request and reply match and the input gets
    // as far as the handling of the payload.
    switch (command) {
    case VekUsbRemote_GetStringDescriptor: {
        Guarded b(want);
        // A marker no successful call can be mistaken for here: after a failure it must still be
        // there, which shows the count was not written.
        uint32_t transferred = 0xDEAD;
        const uint32_t s = VekUsb_remote_hal_GetStringDescriptor(d, 3, 0x409, b.data(), want, &transferred);
        b.Check(s == 0, "GetStringDescriptor");
        if ((s == 0 && transferred > want) || (s != 0 && transferred != 0xDEAD))
            Fail("a string length beyond the request, or written on failure", transferred);
        break;
    }
    case VekUsbRemote_VendorRequestIn: {
        Guarded b(want);
        uint32_t transferred = 0xDEAD;
        // A request for zero bytes goes with a null buffer, so that form of the call is run too.
        const uint32_t s = VekUsb_remote_hal_VendorRequestIn(d, 0x80, 1, 2, want ? b.data() : nullptr, want, &transferred);
        b.Check(s == 0, "VendorRequestIn");
        if ((s == 0 && transferred > want) || (s != 0 && transferred != 0xDEAD))
            Fail("a vendor reply beyond the request, or written on failure", transferred);
        break;
    }
    case VekUsbRemote_VendorRequestOut: {
        // The data sent is capped at the protocol's limit for vendor output. The status is
        // ignored, since both outcomes are allowed and there is no output to check.
        const std::vector<uint8_t> data(std::min<uint32_t>(want, kVekUsbRemoteMaxVendorOutData), 0x11);
        VekUsb_remote_hal_VendorRequestOut(d, 0x81, 1, 2, data.empty() ? nullptr : data.data(), uint32_t(data.size()));
        break;
    }
    case VekUsbRemote_GetEndpoints: {
        // Gives 0 to 299, on both sides of the 255 that the one-byte count can hold. With max 299
        // the count may reach 255; with max 10 it may not pass 10.
        const uint32_t max = want % 300;
        Guarded b(max);
        uint8_t count = 0xEE;
        const uint32_t s = VekUsb_remote_hal_GetEndpoints(d, 1, 1, &count, max ? b.data() : nullptr, max);
        b.Check(s == 0, "GetEndpoints");
        if (s == 0 && count > std::min<uint32_t>(max, 255))
            Fail("more endpoints than asked for", count);
        break;
    }
    case VekUsbRemote_GetInterfaceOfEndpoint: {
        Guarded b(1);
        b.Check(VekUsb_remote_hal_GetInterfaceOfEndpoint(d, 0x81, b.data()) == 0, "GetInterfaceOfEndpoint");
        break;
    }
    case VekUsbRemote_GetConfiguration: {
        Guarded b(1);
        b.Check(VekUsb_remote_hal_GetConfiguration(d, b.data()) == 0, "GetConfiguration");
        break;
    }
    case VekUsbRemote_GetAlternateSetting: {
        Guarded b(1);
        b.Check(VekUsb_remote_hal_GetAlternateSetting(d, 0, b.data()) == 0, "GetAlternateSetting");
        break;
    }
    case VekUsbRemote_GetStatus: {
        Guarded b(2);
        // The call writes into word, not into b. Starting with both bytes at the fill value lets
        // Check tell, after the copy, whether a failed call changed either of them.
        uint16_t word = 0x3C3C;
        const uint32_t s = VekUsb_remote_hal_GetStatus(d, &word);
        std::memcpy(b.data(), &word, 2);
        b.Check(s == 0, "GetStatus");
        break;
    }
    case VekUsbRemote_GetDriverVersion: {
        Guarded major(1), minor(1);
        const uint32_t s = VekUsb_remote_hal_GetDriverVersion(d, major.data(), minor.data());
        major.Check(s == 0, "GetDriverVersion");
        minor.Check(s == 0, "GetDriverVersion");
        break;
    }
    // From here on the calls give no output through a pointer, so they are made only to have the
    // reply read, and their results are dropped.
    case VekUsbRemote_GetDeviceSpeed: VekUsb_remote_hal_GetDeviceSpeed(d); break;
    case VekUsbRemote_GetRootHubVendorId: VekUsb_remote_hal_GetRootHubVendorId(d); break;
    case VekUsbRemote_SetLockMask: VekUsb_remote_hal_SetLockMask(d, 1); break;
    case VekUsbRemote_AcquireLockMask: VekUsb_remote_hal_AcquireLockMask(d, 1); break;
    case VekUsbRemote_ReleaseLockMask: VekUsb_remote_hal_ReleaseLockMask(d, 1); break;
    case VekUsbRemote_SetConfiguration: VekUsb_remote_hal_SetConfiguration(d, 1); break;
    case VekUsbRemote_ResetDevice: VekUsb_remote_hal_ResetDevice(d); break;
    case VekUsbRemote_SetAlternateSetting: VekUsb_remote_hal_SetAlternateSetting(d, 0, 1, 0); break;
    case VekUsbRemote_CyclePort: VekUsb_remote_hal_CyclePort(d); break;
    case VekUsbRemote_LockRequestMutex: VekUsb_remote_hal_LockRequestMutex(d, 0); break;
    case VekUsbRemote_UnlockRequestMutex: VekUsb_remote_hal_UnlockRequestMutex(d); break;
    // Takes the descriptor command and also commands no case names, so an input with an unknown
    // command still reaches a receive.
    default: {
        Guarded b(18);
        b.Check(VekUsb_remote_hal_GetDeviceDescriptor(d, b.data()) == 0, "GetDeviceDescriptor");
        break;
    }
    }
}

void DevicePath(const uint8_t* data, size_t size, uint8_t parameter)
{
    vekusb_hal_device_t* d = OpenDevice(std::vector<uint8_t>(data, data + size));
    uint32_t command = 0, length = 0;
    // The limit ends the loop even when a call leaves the script where it is and Peek keeps
    // showing the same header.
    for (int i = 0; i < 64 && Peek(VekUsbRemoteSession_Device, command, length); ++i)
        DeviceCall(d, command, length, parameter);
    DeviceCall(d, VekUsbRemote_GetDeviceDescriptor, 18, parameter);  // past the end
    // The loop above makes at most 64 calls, so at most 64 locks were taken and 66 releases cover
    // them all.
    for (int i = 0; i < 66; ++i)  // every request lock this thread took (none left answers at once)
        VekUsb_remote_hal_UnlockRequestMutex(d);
    VekUsb_remote_hal_CloseDevice(&d);
}

// ---- 1: pipe replies ----

void PipePath(const uint8_t* data, size_t size, uint8_t parameter)
{
    // The device's connection gets no replies beyond its open; the input goes to the pipe's own
    // connection.
    vekusb_hal_device_t* d = OpenDevice({});
    Script(VekUsbRemoteSession_Pipe,
           Join({Message(VekUsbRemote_OpenPipeSession), Message(VekUsbRemote_OpenPipe),
                 std::vector<uint8_t>(data, data + size)}));
    vekusb_hal_pipe_t* pipe = nullptr;
    if (VekUsb_remote_hal_OpenPipe(d, 0x81, &pipe) != 0 || !pipe)
        Fail("the scripted pipe open failed");
    uint32_t command = 0, length = 0;
    for (int i = 0; i < 64 && Peek(VekUsbRemoteSession_Pipe, command, length); ++i) {
        const uint32_t want = Want(length, parameter);
        if (command == VekUsbRemote_WritePipe) {
            // One byte more than want, so a write is never empty: it is 1 byte up to the payload
            // limit.
            const std::vector<uint8_t> bytes(want + 1, 0x22);
            VekUsb_remote_hal_WritePipe(pipe, bytes.data(), uint32_t(bytes.size()));
        } else if (command == VekUsbRemote_ResetPipe) {
            VekUsb_remote_hal_ResetPipe(pipe);
        } else {
            Guarded b(want);
            uint32_t transferred = 0xDEAD;
            const uint32_t s = VekUsb_remote_hal_ReadPipe(pipe, want ? b.data() : nullptr, want, &transferred);
            b.Check(s == 0, "ReadPipe");
            if ((s == 0 && transferred > want) || (s != 0 && transferred != 0xDEAD))
                Fail("a pipe read beyond the request, or written on failure", transferred);
        }
    }
    // The pipe was opened on the device, so it is closed first.
    VekUsb_remote_hal_ClosePipe(&pipe);
    VekUsb_remote_hal_CloseDevice(&d);
}

// ---- 2: enumeration records ----

void EnumerationPath(const uint8_t* data, size_t size)
{
    Script(VekUsbRemoteSession_List, Join({Message(VekUsbRemote_OpenListSession),
                                           Message(VekUsbRemote_CreateDeviceListIterator),
                                           std::vector<uint8_t>(data, data + size)}));
    vekusb_hal_iterator_t* it = VekUsb_remote_hal_CreateDeviceListIterator(kHost);
    if (!it)
        Fail("the scripted list did not open");
    // Ends at the first null from the iterator, or after 32 records to keep a long list short.
    for (int i = 0; i < 32; ++i) {
        vekusb_hal_devinfo_t* info = VekUsb_remote_hal_EnumerateDeviceList(it);
        if (!info)
            break;
        const uint32_t n = VekUsb_hal_GetDeviceInfoSize(info);
        // Exactly the size the info reports, so a serialiser that writes more than it announced
        // runs into the guard.
        Guarded b(n);
        VekUsb_hal_DeviceInfoToBuffer(info, b.data());
        b.Check(true, "DeviceInfoToBuffer");
        // Reads the bytes back and compares; the null test comes first because the comparison
        // needs both infos.
        vekusb_hal_devinfo_t* back = VekUsb_hal_DeviceInfoFromBufferSized(b.data(), n);
        if (!back || VekUsb_hal_CompareDeviceInfo(info, back) != 0)
            Fail("an enumerated record does not read back", n);
        VekUsb_hal_FreeDeviceInfo(back);
        VekUsb_hal_FreeDeviceInfo(info);
    }
    VekUsb_remote_hal_FreeDeviceListIterator(it);
}

// ---- 3: identifier text; 4: version; 5: the open itself ----

void IdentifierPath(const uint8_t* data, size_t size, uint8_t parameter)
{
    // Chosen around the eight letters of the host name: 1 has room for the terminator only, 8 cuts
    // the name to seven letters, and 9 holds it exactly.
    static const uint32_t sizes[8] = {1, 2, 8, 9, 40, 1000, 1001, 4097};
    const uint32_t n = sizes[parameter & 7];
    Script(VekUsbRemoteSession_Identifier,
           Join({Message(VekUsbRemote_OpenIdentifierSession), std::vector<uint8_t>(data, data + size)}));
    vekusb_hal_devinfo_t* info = RemoteInfo();
    Guarded b(n);
    VekUsb_remote_hal_GetDeviceIdentifier(info, reinterpret_cast<char*>(b.data()), n);
    // No status is looked at, so only the guards are checked here; the text itself is checked
    // below.
    b.Check(true, "GetDeviceIdentifier");
    const void* end = std::memchr(b.data(), 0, n);
    if (!end)
        Fail("an identifier text without its terminator", n);
    const size_t host = std::strlen(kHost);
    // Compares only what fits before the terminator: 7 letters for n = 8, and nothing for n = 1,
    // which then passes.
    if (std::memcmp(b.data(), kHost, std::min<size_t>(host, n - 1)) != 0)
        Fail("an identifier text that does not begin with the host", n);
    VekUsb_hal_FreeDeviceInfo(info);
}

void VersionPath(const uint8_t* data, size_t size)
{
    Script(VekUsbRemoteSession_Version,
           Join({Message(VekUsbRemote_OpenVersionSession), std::vector<uint8_t>(data, data + size)}));
    // Both words start with a marker that a failed call must leave in both. On success their
    // values are not checked.
    uint32_t ms = 0x3C3C3C3C, ls = 0x3C3C3C3C;
    if (VekUsb_remote_hal_GetDLLVersion(&ms, &ls, kHost) != 0 && (ms != 0x3C3C3C3C || ls != 0x3C3C3C3C))
        Fail("a version written on failure");
}

void OpenPath(const uint8_t* data, size_t size)
{
    // No fixed replies come first: the input itself has to answer the open, so failure is a normal
    // outcome here.
    Script(VekUsbRemoteSession_Device, std::vector<uint8_t>(data, data + size));
    vekusb_hal_devinfo_t* info = RemoteInfo();
    // Starts as a non-null dummy, so a failed open passes the check below only if it set the
    // pointer to null. The dummy is never used as a device.
    vekusb_hal_device_t* device = reinterpret_cast<vekusb_hal_device_t*>(uintptr_t(1));
    const uint32_t status = VekUsb_remote_hal_OpenDevice(info, &device, 1);
    VekUsb_hal_FreeDeviceInfo(info);
    if ((status == 0) != (device != nullptr))
        Fail("an open whose device and status disagree", status);
    if (device) {
        Guarded b(18);
        b.Check(VekUsb_remote_hal_GetDeviceDescriptor(device, b.data()) == 0, "GetDeviceDescriptor");
        VekUsb_remote_hal_CloseDevice(&device);
    }
}

// ---- 6-8: streams ----

struct StreamContext {
    // Set by a path once its stop call has returned. Callbacks that run while the stop is still
    // under way are therefore allowed.
    std::atomic<bool> stopped{false};
    // Set by OnError and OnDacqNotify, and polled by WaitForTheEnd.
    std::atomic<bool> ended{false};
    // How many more times OnChannel is to refuse its data.
    std::atomic<int> refusals{0};
    void Called()
    {
        if (stopped.load())
            Fail("a callback after its stream was stopped");
    }
};

// Waits (bounded, real time) until the stream's thread has read its script
// to the end, or its connection was shut, or the context saw the end, or
// `over` tells the stream ended otherwise.
template <class Over>
void WaitForTheEnd(int32_t kind, const StreamContext& context, Over over)
{
    // Fetched once and used throughout the wait, so the caller must not stop the stream before
    // this returns. If there was no connection, the wait ends at once.
    ScriptedTransport* t = Made(kind);
    // 20000 sleeps of 100 microseconds make about two seconds at the least before it gives up.
    // Running out of time is not an error; the path just goes on to its stop.
    for (int i = 0; i < 20000 && t && !t->Drained() && !t->Shut() && !context.ended.load() && !over(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}
// For streams that have no further sign of their end.
void WaitForTheEnd(int32_t kind, const StreamContext& context)
{
    WaitForTheEnd(kind, context, [] { return false; });
}

void OnNotify(void* context, uint32_t event, vekusb_hal_devinfo_t* info)
{
    auto* c = static_cast<StreamContext*>(context);
    c->Called();
    const uint32_t n = VekUsb_hal_GetDeviceInfoSize(info);
    // Sized by the info itself, as in EnumerationPath; the info is only read here and not freed.
    Guarded b(n);
    VekUsb_hal_DeviceInfoToBuffer(info, b.data());
    b.Check(true, "a notified device info");
    (void)event;
}

void NotifyPath(const uint8_t* data, size_t size)
{
    Script(VekUsbRemoteSession_Notify,
           Join({Message(VekUsbRemote_OpenNotifySession), std::vector<uint8_t>(data, data + size)}));
    StreamContext context;
    if (VekUsb_remote_hal_SetNotifyCallback(OnNotify, &context, kHost) != 0)
        Fail("the scripted subscription failed");
    WaitForTheEnd(VekUsbRemoteSession_Notify, context);
    // A null callback ends the subscription. It has to come before context goes out of scope, as
    // the stream holds a pointer to it.
    VekUsb_remote_hal_SetNotifyCallback(nullptr, nullptr, nullptr);
    context.stopped = true;
}

void OnRaw(void* context, const uint8_t*, uint32_t length)
{
    static_cast<StreamContext*>(context)->Called();
    if (length > kVekUsbRemoteMaxPayload)
        Fail("raw data above a message's bound", length);
}

uint32_t OnChannel(void* context, const uint8_t*, uint32_t length)
{
    auto* c = static_cast<StreamContext*>(context);
    c->Called();
    if (length > kVekUsbRemoteMaxPayload)
        Fail("channel data above a message's bound", length);
    // fetch_sub gives the value before the decrement: starting from 2, the results are 1, 1, then
    // 0 for the calls after that.
    return c->refusals.fetch_sub(1) > 0 ? 1 : 0;
}

void OnError(void* context, const char* text, uint32_t code)
{
    auto* c = static_cast<StreamContext*>(context);
    c->Called();
    // The longest text fills a whole payload, and the extra byte is for its terminator.
    if (!text || !std::memchr(text, 0, kVekUsbRemoteMaxPayload + 1))
        Fail("an error text without its terminator", code);
    // Only this code ends the wait; after other errors the wait goes on.
    if (code == vek::remote::kCodeAcquisitionStopped)
        c->ended = true;
}

void OnDacqNotify(void* context, bool final)
{
    auto* c = static_cast<StreamContext*>(context);
    c->Called();
    if (final)
        c->ended = true;
}

void DacqPath(const uint8_t* data, size_t size, uint8_t parameter)
{
    vekusb_hal_device_t* d = OpenDevice({});
    Script(VekUsbRemoteSession_Dacq, Join({Message(VekUsbRemote_OpenDacqSession),
                                           Message(VekUsbRemote_StartIsochReadPipe),
                                           std::vector<uint8_t>(data, data + size)}));
    StreamContext context;
    // Set before the start, since callbacks may come as soon as the stream runs. For parameter
    // 0x0D, bit 0 passes 1 to the start call, bits 1 and 2 give two refusals, and bit 3 installs
    // OnRaw.
    context.refusals = (parameter >> 1) & 3;
    vekusb_hal_isoch_loop_t* loop = nullptr;
    const uint32_t status = VekUsb_remote_hal_StartIsochReadPipe(d, 0x82, &loop, 4, 8, 16, 1000, parameter & 1,
                                                                 (parameter & 8) ? OnRaw : nullptr, OnChannel,
                                                                 OnError, OnDacqNotify, &context);
    if (status != 0 || !loop)
        Fail("the scripted acquisition start failed", status);
    WaitForTheEnd(VekUsbRemoteSession_Dacq, context);
    // The stream is stopped before the flag is set and before its device is closed.
    VekUsb_remote_hal_StopIsochReadPipe(&loop);
    context.stopped = true;
    VekUsb_remote_hal_CloseDevice(&d);
}

void OnStatusData(void* context, const uint8_t*, uint32_t length)
{
    static_cast<StreamContext*>(context)->Called();
    if (length > kVekUsbRemoteMaxStatusPacket)
        Fail("a status packet above its bound", length);
}

void OnStatusIdle(void* context) { static_cast<StreamContext*>(context)->Called(); }

void StatusPollPath(const uint8_t* data, size_t size, uint8_t parameter)
{
    vekusb_hal_device_t* d = OpenDevice({});
    Script(VekUsbRemoteSession_StatusPoll, Join({Message(VekUsbRemote_OpenStatusPollSession),
                                                 Message(VekUsbRemote_StartStatusPoll),
                                                 std::vector<uint8_t>(data, data + size)}));
    StreamContext context;
    CBaseStatusPollLoop* poll = VekUsb_remote_hal_CreateStatusPollLoop(d);
    if (!poll)
        Fail("no status poll loop");
    // Installed before Start, so the first packet already finds its callback and context. An even
    // parameter leaves the idle callback out.
    poll->SetCallbacks(OnStatusData, (parameter & 1) ? OnStatusIdle : nullptr, &context);
    const uint32_t status = poll->Start(d, 0x81);
    if (status != 0)
        Fail("the scripted status poll start failed", status);
    // No status callback sets ended, so the loop is asked whether it still runs. The lambda uses
    // poll, which is why Release has to wait until after this.
    WaitForTheEnd(VekUsbRemoteSession_StatusPoll, context,
                  [poll] { return !CRemoteStatusPollLoop::FromStatusPollLoop(poll)->Running(); });
    // Stop comes first so that no callback is due once the flag is set; the loop is then released
    // before the device it was made for is closed.
    poll->Stop();
    context.stopped = true;
    poll->Release();
    VekUsb_remote_hal_CloseDevice(&d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Done once per process. The source reads g_scripts at each connect, so later inputs need only
    // new scripts.
    static const bool installed = [] {
        vek::remote::InstallRemoteBackend();
        vek::remote::SetTransportSourceForTests(Source, nullptr);
        return true;
    }();
    (void)installed;
    // Both control bytes must be there before data[1] is read; the upper limit keeps a single
    // input short.
    if (size < 2 || size > 64 * 1024)
        return 0;
    {
        std::lock_guard lock(g_scripts.mutex);
        // Drops scripts the last input never used, and pointers to transports that its client has
        // since released.
        g_scripts.byKind.clear();
        g_scripts.made.clear();
        static const uint32_t chunks[4] = {0, 1, 5, 64};
        // Bits 4 and 5 choose the limit, apart from the low bits the paths use. With 5, a reader
        // that asks for 16 bytes and then for the rest gets 5, 5, 5 and 1, so headers arrive in
        // parts.
        g_scripts.chunk = chunks[(data[1] >> 4) & 3];
    }
    const uint8_t parameter = data[1];
    const uint8_t* rest = data + 2;
    const size_t n = size - 2;
    // Spreads all byte values over the nine paths: 250 gives 7, the acquisition stream, and 8
    // falls to the default. The rest may be empty, which leaves just the fixed replies, if the
    // path has them.
    switch (data[0] % 9) {
    case 0: DevicePath(rest, n, parameter); break;
    case 1: PipePath(rest, n, parameter); break;
    case 2: EnumerationPath(rest, n); break;
    case 3: IdentifierPath(rest, n, parameter); break;
    case 4: VersionPath(rest, n); break;
    case 5: OpenPath(rest, n); break;
    case 6: NotifyPath(rest, n); break;
    case 7: DacqPath(rest, n, parameter); break;
    default: StatusPollPath(rest, n, parameter); break;
    }
    return 0;
}
