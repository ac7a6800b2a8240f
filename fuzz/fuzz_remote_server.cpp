// The device server's dispatcher fed an arbitrary byte stream through the
// transport seam, in a session of a kind the input chooses, against the
// in-process emulated machine (RemoteServerRun.h). Invariants: nothing is
// read or written past a buffer (the sanitizers); every message the server
// sends is whole, a failure carries no payload, a stream message keeps its
// command's bound, and every reply answers a request that came, within its
// row's size or the bound the request stated; when the stream ends the
// session is gone from the table, no pipe file of the kernel driver is open
// and no lock-mask bit held, and every hal object it held is released
// (LeakSanitizer at the end of the run).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "RemoteServerRun.h"
#include "remote/Protocol.h"

namespace {

using vek::fuzz::Get32;

[[noreturn]] void Fail(const char* what, uint32_t command, uint32_t length)
{
    std::fprintf(stderr, "fuzz_remote_server: %s (command %u, length %u)\n", what, command, length);
    std::abort();
}

struct Request {
    uint32_t command;
    uint32_t length;
    const uint8_t* payload;
};

// The requests as the server frames them, up to the first it cannot read.
std::vector<Request> Requests(const std::vector<uint8_t>& stream)
{
    std::vector<Request> out;
    for (size_t at = 0; at + kVekUsbRemoteHeaderSize <= stream.size();) {
        const uint32_t command = Get32(&stream[at]), length = Get32(&stream[at + 4]);
        if (length > kVekUsbRemoteMaxPayload || at + kVekUsbRemoteHeaderSize + length > stream.size())
            break;
        out.push_back({command, length, stream.data() + at + kVekUsbRemoteHeaderSize});
        at += kVekUsbRemoteHeaderSize + length;
    }
    return out;
}

bool StreamMessage(uint32_t command)
{
    return command == VekUsbRemote_DeviceNotification ||
           (command >= VekUsbRemote_RawData && command <= VekUsbRemote_NotifyEvent) ||
           command == VekUsbRemote_StatusData || command == VekUsbRemote_StatusIdle;
}

// The most a successful reply to the request may carry.
uint32_t ReplyBound(const Request& r)
{
    const auto word = [&r](uint32_t offset) { return r.length >= offset + 4 ? Get32(r.payload + offset) : 0u; };
    switch (r.command) {
    case VekUsbRemote_GetDeviceIdentifier: return 1000;
    case VekUsbRemote_EnumerateDeviceList: return kVekUsbRemoteMaxPayload;
    case VekUsbRemote_GetEndpoints: return std::min<uint32_t>(word(4), 255);
    case VekUsbRemote_ReadPipe: return word(0);
    case VekUsbRemote_GetStringDescriptor: return word(4);
    case VekUsbRemote_VendorRequestIn: return word(8);
    default: return VekUsb_remote_LookupCommand(r.command).replyBytes;
    }
}

void CheckReplies(const vek::fuzz::ServerRun& run)
{
    const std::vector<Request> requests = Requests(run.requests);
    size_t next = 0;
    const std::vector<uint8_t>& out = run.replies;
    for (size_t at = 0; at < out.size();) {
        if (at + kVekUsbRemoteHeaderSize > out.size())
            Fail("a header sent cut short", 0, 0);
        const uint32_t command = Get32(&out[at]), length = Get32(&out[at + 4]), status = Get32(&out[at + 8]);
        if (at + kVekUsbRemoteHeaderSize + length > out.size())
            Fail("a message sent cut short", command, length);
        const uint8_t* payload = out.data() + at + kVekUsbRemoteHeaderSize;
        at += kVekUsbRemoteHeaderSize + length;
        if (status != 0 && length != 0)
            Fail("a failure sent with a payload", command, length);
        if (status == VEKUSB_REMOTE_STATUS_KEEPALIVE)
            continue;
        if (StreamMessage(command)) {
            if (length > VekUsb_remote_MaxPayload(command) ||
                (command == VekUsbRemote_NotifyEvent && length != 1) ||
                (command == VekUsbRemote_StatusIdle && length != 0))
                Fail("a stream message above its bound", command, length);
            continue;
        }
        // A reply: to the next request of its command.
        while (next < requests.size() && requests[next].command != command)
            ++next;
        if (next == requests.size())
            Fail("a reply to no request", command, length);
        const Request& r = requests[next++];
        if (status == 0 && length > ReplyBound(r))
            Fail("a reply above its bound", command, length);
        if (status == 0 && command == VekUsbRemote_OpenDeviceSession && length != 4)
            Fail("a session id of another size", command, length);
        if (status == 0 && command == VekUsbRemote_GetDeviceIdentifier && (length == 0 || payload[length - 1] != 0))
            Fail("an identifier text without its terminator", command, length);
        if (status == 0 && command == VekUsbRemote_EnumerateDeviceList &&
            (length < 8 || Get32(payload) != length - 7))
            Fail("an enumeration record unlike its length", command, length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const vek::fuzz::ServerRun run = vek::fuzz::RunServerInput(data, size);
    if (run.kind == 0)
        return 0;
    CheckReplies(run);
    if (run.tableAfter != 1)
        Fail("a session left in the table after its stream ended", 0, uint32_t(run.tableAfter));
    if (run.pipesAfter != 0)
        Fail("a pipe left open after its session ended", 0, run.pipesAfter);
    if (run.masksAfter != 0)
        Fail("lock-mask bits left held after the session ended", 0, run.masksAfter);
    return 0;
}
