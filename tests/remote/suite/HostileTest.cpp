// The remote backend against a hostile server: the harness's hostile-server
// port relays to its real server, but the next reply to a scripted command
// is one no sound server sends. One table; each row a defined status
// (0xA0100103 for protocol errors, or the documented fallback), nothing
// written past a caller's buffer (guard bytes) nor into it on failure, and
// the next connection to the sound server works.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/Status.h"
#include "core/hal/Hal.h"
#include "core/statuspoll/StatusPollLoop.h"
#include "TimeScale.h"
#include "remote/Protocol.h"
#include "remote/RemoteHal.h"
#include "remote/RemoteStream.h"
#include "remote/suite/RawClient.h"

namespace vek::remote::test {
namespace {

// A write of this same value would go unnoticed, so the checks rely on replies that carry other
// bytes.
constexpr uint8_t kUntouched = 0xEE;
constexpr size_t kGuard = 16;

// A caller's buffer with a guard behind it. The call under test is told only n, so with n = 8 the
// vector holds 24 bytes and bytes 8 to 23 must keep the fill value whatever the reply claims.
struct Guarded {
    explicit Guarded(size_t n) : size(n), bytes(n + kGuard, kUntouched) {}
    uint8_t* data() { return bytes.data(); }
    // Looks only behind the caller's part, so it also holds after a successful call that filled
    // the buffer.
    bool GuardIntact() const
    {
        return std::all_of(bytes.begin() + long(size), bytes.end(), [](uint8_t b) { return b == kUntouched; });
    }
    // Covers the caller's part and the guard together; when this holds, GuardIntact() holds too.
    bool Untouched() const
    {
        return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kUntouched; });
    }
    size_t size;
    std::vector<uint8_t> bytes;
};

// The device of a serial through the remote backend at the current port.
vekusb_hal_device_t* OpenRemote(const std::string& serial, uint32_t* status)
{
    // The listed names are searched for the serial in lower case. The cast to unsigned char is
    // needed because tolower is undefined for negative values other than EOF.
    std::string lower;
    for (char c : serial)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    vekusb_hal_devinfo_t* info = nullptr;
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(kHost);
    // The loop runs to the end of the list even after a match, so that every record but the one
    // kept is freed here.
    while (vekusb_hal_devinfo_t* i = VekUsb_hal_GetNextDeviceInfo(it)) {
        char name[1100] = {};
        VekUsb_hal_GetDeviceInfoName(i, name, sizeof name);
        // The first match wins; a later record that also holds the serial is freed like the
        // others.
        if (!info && std::string(name).find(lower) != std::string::npos)
            info = i;
        else
            VekUsb_hal_FreeDeviceInfo(i);
    }
    VekUsb_hal_FreeDeviceListIterator(it);
    *status = Status_RemoteShortReceive;
    // Without a match the caller gets null and the failure status set just before, so it never
    // reads a stale value.
    if (!info)
        return nullptr;
    vekusb_hal_device_t* device = nullptr;
    *status = VekUsb_hal_OpenDevice(info, &device, 1);
    // The record is needed only for the open and is freed whether or not that succeeded.
    VekUsb_hal_FreeDeviceInfo(info);
    return device;
}

// What a row's check works with. Both members are borrowed: the test closes the device after the
// check, so a row must leave it open and close only what it opened itself.
struct Context {
    HarnessProcess& h;
    vekusb_hal_device_t* device;  // gen0 through the hostile port, configured
};

// One case of the table. The script is sent once the device is open and configured, so that set-up
// runs unscripted; it is "" where the check sends its own script or needs none.
struct HostileRow {
    const char* name;
    const char* script;  // "hostile <script>" before the call
    // The check: "" when the row holds, else what is wrong.
    std::function<std::string(Context&)> call;
};

// Turns a status comparison into the rows' convention of "" for success. Expect(0, 0xA0100103,
// "vendor in") gives "vendor in: 0x00000000, not 0xA0100103".
std::string Expect(uint32_t got, uint32_t want, const char* what)
{
    if (got == want)
        return "";
    char text[96];
    std::snprintf(text, sizeof text, "%s: 0x%08X, not 0x%08X", what, got, want);
    return text;
}

// For calls that must fail: any changed byte is an error. The guard is examined only to tell a
// write inside the caller's part from the graver one behind it.
std::string Buffer(const Guarded& b)
{
    return b.Untouched() ? "" : b.GuardIntact() ? "the buffer was written" : "written past the buffer";
}

// The count starts at a marker value, so that even a 0 stored on failure shows. The checks run
// from status to buffer to count, and the first one that fails is the one reported.
std::string VendorIn(Context& c, uint32_t asked)
{
    Guarded b(asked);
    uint32_t got = 0xCCCCCCCC;
    const uint32_t status = VekUsb_hal_VendorRequestIn(c.device, 0xA0, 0x0400, 0, b.data(), asked, &got);
    std::string wrong = Expect(status, Status_RemoteShortReceive, "vendor in");
    if (wrong.empty())
        wrong = Buffer(b);
    if (wrong.empty() && got != 0xCCCCCCCC)
        wrong = "the count was written";
    return wrong;
}

// A USB device descriptor is exactly 18 bytes and the call takes no size, so a reply of 17 must be
// refused just as one of 19.
std::string Descriptor(Context& c)
{
    Guarded b(18);
    std::string wrong = Expect(VekUsb_hal_ReadDeviceDescriptor(c.device, b.data()), Status_RemoteShortReceive, "descriptor");
    return wrong.empty() ? Buffer(b) : wrong;
}

// Asks for 32 bytes of string 1 in language 0x409 (US English); the row's reply of 33 is one byte
// more than the buffer has.
std::string StringDescriptor(Context& c)
{
    Guarded b(32);
    uint32_t got = 0xCCCCCCCC;
    std::string wrong =
        Expect(VekUsb_hal_GetStringDescriptor(c.device, 1, 0x409, b.data(), 32, &got), Status_RemoteShortReceive, "string");
    if (wrong.empty())
        wrong = Buffer(b);
    return wrong.empty() && got != 0xCCCCCCCC ? "the count was written" : wrong;
}

// Room for 4 endpoints against a reply of 5. Unlike the byte counts of the other calls, this count
// must be set to 0 on failure, so its marker 0xCC has to be gone afterwards.
std::string Endpoints(Context& c)
{
    Guarded b(4);
    uint8_t count = 0xCC;
    const uint32_t status = VekUsb_hal_GetEndpointList(c.device, 2, 0x80, &count, b.data(), 4);
    std::string wrong = Expect(status, Status_RemoteShortReceive, "endpoints");
    if (wrong.empty())
        wrong = Buffer(b);
    return wrong.empty() && count != 0 ? "a count on failure" : wrong;
}

std::string PipeRead(Context& c)
{
    vekusb_hal_pipe_t* pipe = nullptr;
    if (VekUsb_hal_OpenPipe(c.device, 0x86, &pipe) != 0)
        return "no pipe";
    // Sixteen bytes are queued for the endpoint and the read asks for just as many, so the
    // scripted length of 17 is one too many.
    c.h.Ask("push gen0 0x86 00112233445566778899aabbccddeeff", "ok");
    Guarded b(16);
    uint32_t got = 0xCCCCCCCC;
    std::string wrong = Expect(VekUsb_hal_ReadPipe(pipe, b.data(), 16, &got), Status_RemoteShortReceive, "pipe read");
    // Closed before the results are judged, so that no outcome of the checks leaves the pipe open.
    VekUsb_hal_ClosePipe(&pipe);
    if (wrong.empty())
        wrong = Buffer(b);
    return wrong.empty() && got != 0xCCCCCCCC ? "the count was written" : wrong;
}

// The identifier of the first record through the hostile port, in a buffer
// of n, the script set once the record is listed.
std::string Identifier(Context& c, const char* script, size_t n, std::string* text)
{
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(kHost);
    vekusb_hal_devinfo_t* info = it ? VekUsb_hal_GetNextDeviceInfo(it) : nullptr;
    // The record is used after its iterator is gone; it has to be freed on its own below.
    VekUsb_hal_FreeDeviceListIterator(it);
    if (!info)
        return "no device listed";
    // Set only now, so that the listing above is answered soundly and the name request meets the
    // script. The empty prefix accepts whatever line comes next, so a refusal is seen at once
    // instead of after Expect's timeout.
    if (*script && c.h.Ask(std::string("hostile ") + script, "") != "ok")
        return "script refused";
    Guarded b(n);
    VekUsb_hal_GetDeviceInfoName(info, reinterpret_cast<char*>(b.data()), uint32_t(n));
    VekUsb_hal_FreeDeviceInfo(info);
    if (!b.GuardIntact())
        return "written past the buffer";
    // Must come before the text is built: making a string from the pointer reads up to a zero byte
    // and would run out of the buffer if there were none. Only the caller's n bytes count, not the
    // guard.
    if (!std::memchr(b.data(), 0, n))
        return "no terminator";
    *text = reinterpret_cast<const char*>(b.data());
    return "";
}

// The rows share no state and can be reordered or extended freely: the test opens a new device and
// clears the script for each. A check with the plain signature stands directly in the table; the
// others are wrapped in a lambda.
const HostileRow kRows[] = {
    {"a failure with a payload", "33 status", [](Context& c) { return VendorIn(c, 8); }},
    {"a reply longer than asked", "33 longer 1", [](Context& c) { return VendorIn(c, 8); }},
    {"a reply far longer than asked", "33 length 4000", [](Context& c) { return VendorIn(c, 8); }},
    {"a reply above any buffer", "33 length 5000", [](Context& c) { return VendorIn(c, 8); }},
    {"another command's reply", "33 other", [](Context& c) { return VendorIn(c, 8); }},
    {"a keep-alive for a reply", "33 keepalive", [](Context& c) { return VendorIn(c, 8); }},
    {"a descriptor of 19 bytes", "25 longer 1", Descriptor},
    {"a descriptor of 17 bytes", "25 length 17", Descriptor},
    {"a descriptor under another command", "25 other", Descriptor},
    {"a descriptor failure with a payload", "25 status", Descriptor},
    {"a string descriptor longer than asked", "27 length 33", StringDescriptor},
    {"more endpoints than the maximum", "19 length 5", Endpoints},
    {"a pipe read longer than asked", "22 length 17", PipeRead},
    {"a speed of two bytes", "38 longer 1",
     [](Context& c) {
         // This call returns the speed itself and has no status, so 255 is the only sign of
         // failure to test for.
         const uint8_t speed = VekUsb_hal_GetDeviceSpeed(c.device);
         return speed == 255 ? std::string() : "speed " + std::to_string(speed);
     }},
    {"a status word of three bytes", "35 longer 1",
     [](Context& c) {
         // The reply is one byte longer than the word; the marker shows whether any part of it was
         // stored.
         uint16_t word = 0xCCCC;
         std::string wrong = Expect(VekUsb_hal_GetStatus(c.device, &word), Status_RemoteShortReceive, "status");
         return wrong.empty() && word != 0xCCCC ? "the word was written" : wrong;
     }},
    {"an unterminated identifier", "",
     [](Context& c) {
         std::string text;
         // The fallback for a name that cannot be used is the host's own text, so the check wants
         // kHost and not an empty string.
         std::string wrong = Identifier(c, "11 unterminated", 1100, &text);
         return wrong.empty() && text != kHost ? "identifier '" + text + "'" : wrong;
     }},
    {"an identifier longer than its buffer", "",
     [](Context& c) {
         std::string text;
         // The buffer of 1100 bytes would have room for the 1001 of the script, so this row tests
         // the refusal of the length and not a cut to the caller's size.
         std::string wrong = Identifier(c, "11 length 1001", 1100, &text);
         return wrong.empty() && text != kHost ? "identifier '" + text + "'" : wrong;
     }},
    {"an identifier cut to a small buffer", "",
     [](Context& c) {
         std::string text;
         // No script here: a sound name is cut. Five bytes leave four characters and the
         // terminator, and the name begins as kHost does, so its first four characters are
         // expected.
         std::string wrong = Identifier(c, "", 5, &text);
         return wrong.empty() && text != std::string(kHost).substr(0, 4) ? "identifier '" + text + "'" : wrong;
     }},
    {"an enumeration record whose n exceeds its length", "13 poke 0 4000",
     [](Context&) {
         vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(kHost);
         if (!it)
             return std::string("no iterator");
         vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it);
         // Asks once more after a null, so that an iterator which skips the broken record and then
         // yields a device also fails the row.
         vekusb_hal_devinfo_t* next = info ? nullptr : VekUsb_hal_GetNextDeviceInfo(it);
         VekUsb_hal_FreeDeviceListIterator(it);
         // Decided before the records are freed, as the pointers are of no use afterwards.
         const bool none = !info && !next;
         VekUsb_hal_FreeDeviceInfo(info);
         VekUsb_hal_FreeDeviceInfo(next);
         return none ? std::string() : "a device from a broken record";
     }},
    {"a status poll packet above 1000 bytes", "52 stream 54 1001",
     [](Context& c) {
         c.h.Ask("push gen0 0x81 0102", "ok");
         struct Sink {
             std::atomic<int> n{0};
             static void Data(void* s, const uint8_t*, uint32_t) { ++static_cast<Sink*>(s)->n; }
         } sink;
         CBaseStatusPollLoop* loop = nullptr;
         if (StartStatusPollLoop(&loop, c.device, 0x81, Sink::Data, nullptr, &sink) != 0)
             return std::string("no poll");
         CRemoteStatusPollLoop* remote = CRemoteStatusPollLoop::FromStatusPollLoop(loop);
         uint32_t end = 0;
         // EndStatus() is 0 while the poll runs. The rounds of 2 ms add up to the scaled 10 s
         // (5000 rounds at a scale of 1); if they run out, end stays 0 and the comparison below
         // reports it.
         for (int i = 0; i < vek::test::ScaledMs(10000) / 2 && (end = remote->EndStatus()) == 0; ++i)
             std::this_thread::sleep_for(std::chrono::milliseconds(2));
         // The end status has been copied by now; remote refers to this same loop and must not be
         // used past this call.
         StopStatusPollLoop(&loop);
         return Expect(end, Status_RemoteShortReceive, "the poll's end");
     }},
    {"a notification whose n exceeds its length", "2 stream 8 20 4 4000",
     [](Context& c) {
         // The callback is a static member, which converts to a plain function pointer, and finds
         // its counter through the context pointer. The counter is atomic because the callback may
         // run on another thread.
         struct Seen {
             std::atomic<int> n{0};
             static void Callback(void* s, uint32_t, vekusb_hal_devinfo_t*) { ++static_cast<Seen*>(s)->n; }
         } seen;
         if (VekUsb_hal_SetNotifyCallback(Seen::Callback, &seen, kHost) != 0)
             return std::string("no subscription");
         // The stream closes: only the row's device session stays.
         const bool closed = SessionsBecome(c.h, 2);
         // Unsubscribes before either return: seen lives on this stack frame, and a later callback
         // would write to a dead object.
         VekUsb_hal_SetNotifyCallback(nullptr, nullptr, kHost);
         if (!closed)
             return std::string("the stream stays");
         return seen.n.load() == 0 ? std::string() : "a callback for a broken notification";
     }},
    {"acquisition data above 4096 bytes", "46 stream 49 5000",
     [](Context&) {
         uint32_t status = 0;
         // A second device, opened while the port is still the hostile one, so its acquisition
         // stream passes through the script too. The row's own device stays open beside it.
         vekusb_hal_device_t* mea = OpenRemote(MeaSerial(), &status);
         if (!mea || VekUsb_hal_SetConfiguration(mea, 0) != 0 || VekUsb_hal_SetAlternateSetting(mea, 1, 1, 0) != 0) {
             if (mea)
                 VekUsb_hal_CloseDevice(&mea);
             return std::string("no MEA");
         }
         // Filled by the loop's callbacks and read by the waiting code below, so every access to
         // its fields takes the mutex.
         struct Sink {
             std::mutex mutex;
             size_t largest = 0;
             std::vector<uint32_t> codes;
             static uint32_t Channel(void* c, const uint8_t*, uint32_t n)
             {
                 auto* s = static_cast<Sink*>(c);
                 std::lock_guard lock(s->mutex);
                 s->largest = std::max<size_t>(s->largest, n);
                 return 0;
             }
             static void Error(void* c, const char*, uint32_t code)
             {
                 auto* s = static_cast<Sink*>(c);
                 std::lock_guard lock(s->mutex);
                 s->codes.push_back(code);
             }
             static void Notify(void*, bool) {}
         } sink;
         vekusb_hal_isoch_loop_t* loop = nullptr;
         std::string wrong;
         if (VekUsb_hal_StartIsochReadPipe(mea, 0x82, &loop, 4, 8, 8, 150, 1, nullptr, Sink::Channel, Sink::Error,
                                           Sink::Notify, &sink) != 0) {
             wrong = "no acquisition";
         } else {
             bool ended = false;
             for (int i = 0; i < vek::test::ScaledMs(10000) / 2 && !ended; ++i) {
                 // The sleep comes before the lock, which is held only for the look at the codes;
                 // sleeping with it held would keep the callbacks from recording the end.
                 std::this_thread::sleep_for(std::chrono::milliseconds(2));
                 std::lock_guard lock(sink.mutex);
                 ended = !sink.codes.empty();
             }
             // Called without the mutex: a callback could be waiting for it, and a stop that waits
             // for that callback would then never return.
             VekUsb_hal_StopIsochReadPipe(&loop);
             std::lock_guard lock(sink.mutex);
             if (!ended)
                 wrong = "the acquisition does not end";
             else if (sink.codes != std::vector<uint32_t>{512})
                 wrong = "errors other than the end (512)";
             else if (sink.largest > 4096)
                 wrong = "a piece above 4096 bytes";
         }
         // Reached from both branches, after the loop has been stopped, so the device is never
         // closed under a running acquisition.
         VekUsb_hal_CloseDevice(&mea);
         return wrong;
     }},
};

// Failures are collected by row name instead of asserted, so one run shows every broken row. Only
// the set-up asserts, since no row can run without the two ports.
TEST(RemoteHostile, EveryRowGivesADefinedStatusWritesNothingPastABufferAndTheNextConnectionWorks)
{
    HarnessProcess h;
    ASSERT_NE(h.Port(), 0);
    const std::string port = h.Ask("hostile port", "hostile ");
    // "hostile " has 8 characters, so a longer line carries a port: "hostile 4711" gives "4711".
    // The empty answer of a timeout fails here, before substr could throw on it.
    ASSERT_GT(port.size(), 8u);
    const std::string hostilePort = port.substr(8);
    const std::string serial = GenericSerial(0);
    std::vector<std::string> failures;
    for (const HostileRow& row : kRows) {
        // Set anew for each row because the previous round ended on the sound server's port.
        VekUsb_remote_SetPort(hostilePort.c_str());
        // Drops whatever an earlier row left behind, so that listing and opening the device are
        // relayed unchanged.
        h.Ask("hostile clear", "ok");
        uint32_t status = 0;
        vekusb_hal_device_t* device = OpenRemote(serial, &status);
        if (!device) {
            failures.push_back(std::string(row.name) + ": no device through the hostile port");
            continue;
        }
        VekUsb_hal_SetConfiguration(device, 0);
        // A refusal is recorded but the check still runs, so such a row can add a second failure.
        if (*row.script && h.Ask(std::string("hostile ") + row.script, "") != "ok")
            failures.push_back(std::string(row.name) + ": script refused");
        Context c{h, device};
        const std::string wrong = row.call(c);
        if (!wrong.empty())
            failures.push_back(std::string(row.name) + ": " + wrong);
        VekUsb_hal_CloseDevice(&device);
        // A script the check did not use up must not stay for the connections that follow.
        h.Ask("hostile clear", "ok");
        // The next connection, to the sound server.
        VekUsb_remote_SetPort(std::to_string(h.Port()).c_str());
        vekusb_hal_device_t* sound = OpenRemote(serial, &status);
        uint8_t b[8];
        uint32_t got = 0;
        // The same request as in VendorIn, now answered soundly: status 0 and all 8 bytes show
        // that the backend carried nothing over from the broken reply.
        if (!sound || VekUsb_hal_VendorRequestIn(sound, 0xA0, 0x0400, 0, b, sizeof b, &got) != 0 || got != 8)
            failures.push_back(std::string(row.name) + ": the next connection is not served");
        if (sound)
            VekUsb_hal_CloseDevice(&sound);
        // Both devices are closed by now and the count must fall to 1; the notification row waits
        // for 2 because its device is still open. A session left behind would also upset the
        // counts of later rows.
        if (!SessionsBecome(h, 1))
            failures.push_back(std::string(row.name) + ": the server keeps sessions");
    }
    std::string all;
    for (const auto& f : failures)
        all += f + "\n";
    EXPECT_TRUE(failures.empty()) << all;
}

}  // namespace
}  // namespace vek::remote::test
