// The remote backend through the chaos proxy: one table of rows {mode,
// direction, k} over two recorded sessions, split, coalesced, delayed and
// cut: a request/reply session (list, open, descriptor, vendor out and in,
// pipe write and read) at every byte offset of either direction, and an
// acquisition with a status poll, each stream's connection cut at every
// offset up to its second stream message (within acquisition data pieces,
// every 61st byte and the last). One test walks
// the table and names a failing row. After each row: every call ended with
// its clean result or 0xA0100103, a failed call left its outputs as they
// were, nothing is left open on either side and a fresh client is served.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/hal/Hal.h"
#include "core/statuspoll/StatusPollLoop.h"
#include "core/hal/LittleEndian.h"
#include "TimeScale.h"
#include "remote/Protocol.h"
#include "remote/RemoteHal.h"
#include "remote/RemoteStream.h"
#include "remote/harness/ProcessResources.h"
#include "remote/suite/ChaosProxy.h"
#include "remote/suite/RawClient.h"

namespace vek::remote::test {
namespace {

namespace le = vek::le;

constexpr uint8_t kUntouched = 0xEE;
constexpr size_t kGuard = 8;

// A caller's buffer with guard bytes behind it, filled with kUntouched.
struct Output {
    explicit Output(size_t n) : size(n), bytes(n + kGuard, kUntouched) {}
    uint8_t* data() { return bytes.data(); }
    bool GuardIntact() const
    {
        return std::all_of(bytes.begin() + long(size), bytes.end(), [](uint8_t b) { return b == kUntouched; });
    }
    bool Untouched() const
    {
        return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kUntouched; });
    }
    size_t size;
    std::vector<uint8_t> bytes;
};

// One call of the session: its status, and whether its outputs obey the
// rules (on failure untouched, on success nothing past the caller's size).
struct Step {
    uint32_t status = 0;
    bool outputsKept = true;
    std::vector<uint8_t> result;  // what it gave on success
};

Step Of(uint32_t status, bool kept = true, std::vector<uint8_t> result = {})
{
    Step s;
    s.status = status;
    s.outputsKept = kept;
    s.result = std::move(result);
    return s;
}

constexpr const char* kPushed = "00112233445566778899aabbccddeeff";

// The recorded request/reply session: stops at its first failing call,
// then lets go of what it holds.
std::vector<Step> RunRequestReply(HarnessProcess& h, const std::string& serial)
{
    std::vector<Step> steps;
    auto failed = [&] { return !steps.empty() && steps.back().status != 0; };
    std::string lower;
    for (char c : serial)
        lower += char(std::tolower(static_cast<unsigned char>(c)));

    vekusb_hal_devinfo_t* info = nullptr;
    vekusb_hal_device_t* device = nullptr;
    vekusb_hal_pipe_t* pipe = nullptr;
    {
        vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(kHost);
        steps.push_back(Of(it ? 0u : Status_RemoteShortReceive));
        if (it) {
            // The list up to the device: each record's identifier fills a buffer.
            for (;;) {
                vekusb_hal_devinfo_t* next = VekUsb_hal_GetNextDeviceInfo(it);
                if (!next)
                    break;
                Output name(1100);
                VekUsb_hal_GetDeviceInfoName(next, reinterpret_cast<char*>(name.data()), uint32_t(name.size));
                const bool terminated = std::memchr(name.data(), 0, name.size) != nullptr;
                if (terminated && std::strstr(reinterpret_cast<const char*>(name.data()), lower.c_str())) {
                    info = next;
                    break;
                }
                VekUsb_hal_FreeDeviceInfo(next);
            }
            steps.push_back(Of(info ? 0u : Status_RemoteShortReceive));
            VekUsb_hal_FreeDeviceListIterator(it);
        }
    }
    if (!failed()) {
        device = reinterpret_cast<vekusb_hal_device_t*>(1);
        const uint32_t status = VekUsb_hal_OpenDevice(info, &device, 1);
        steps.push_back(Of(status, status == 0 ? device != nullptr : device == nullptr));
        if (status != 0)
            device = nullptr;
    }
    if (!failed()) {
        Output descriptor(18);
        const uint32_t status = VekUsb_hal_ReadDeviceDescriptor(device, descriptor.data());
        steps.push_back(Of(status, status == 0 ? descriptor.GuardIntact() : descriptor.Untouched(),
                         std::vector<uint8_t>(descriptor.bytes.begin(), descriptor.bytes.begin() + 18)));
    }
    if (!failed())
        steps.push_back(Of(VekUsb_hal_SetConfiguration(device, 0)));
    if (!failed()) {
        const uint8_t data[8] = {0xC0, 0xFF, 0xEE, 1, 2, 3, 4, 5};
        steps.push_back(Of(VekUsb_hal_VendorRequestOut(device, 0xA0, 0x0300, 0, data, sizeof data)));
    }
    if (!failed()) {
        Output back(8);
        uint32_t got = 0xCCCCCCCC;
        const uint32_t status = VekUsb_hal_VendorRequestIn(device, 0xA0, 0x0300, 0, back.data(), 8, &got);
        steps.push_back(Of(status, status == 0 ? back.GuardIntact() && got == 8 : back.Untouched() && got == 0xCCCCCCCC,
                         std::vector<uint8_t>(back.bytes.begin(), back.bytes.begin() + 8)));
    }
    if (!failed()) {
        uint32_t status = VekUsb_hal_OpenPipe(device, 0x02, &pipe);
        std::vector<uint8_t> data(300);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 3);
        if (status == 0)
            status = VekUsb_hal_WritePipe(pipe, data.data(), uint32_t(data.size()));
        VekUsb_hal_ClosePipe(&pipe);
        steps.push_back(Of(status));
    }
    if (!failed()) {
        uint32_t status = VekUsb_hal_OpenPipe(device, 0x86, &pipe);
        Output in(64);
        uint32_t got = 0xCCCCCCCC;
        if (status == 0) {
            h.Ask(std::string("push gen0 0x86 ") + kPushed, "ok");
            status = VekUsb_hal_ReadPipe(pipe, in.data(), 64, &got);
        }
        const bool kept = status == 0 ? in.GuardIntact() && got == 16 : in.Untouched() && got == 0xCCCCCCCC;
        VekUsb_hal_ClosePipe(&pipe);
        steps.push_back(Of(status, kept, std::vector<uint8_t>(in.bytes.begin(), in.bytes.begin() + 16)));
    }
    if (device)
        VekUsb_hal_CloseDevice(&device);
    if (info)
        VekUsb_hal_FreeDeviceInfo(info);
    return steps;
}

// Waits (real time, bounded) until the harness reports `count` sessions.
bool SessionsBecomeSoon(HarnessProcess& h, uint32_t count)
{
    const std::string want = "sessions " + std::to_string(count);
    for (int i = 0; i < vek::test::ScaledMs(5000) * 2; ++i) {
        const std::string line = h.Ask("sessions", "sessions ");
        if (line.rfind(want, 0) == 0 && (line.size() == want.size() || line[want.size()] == ' '))
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

struct ChaosRow {
    ChaosMode mode;
    int session = 0;  // 0 request/reply, 1 acquisition with a status poll
    std::string Name() const
    {
        std::ostringstream text;
        text << (session == 0 ? "request/reply: " : "acquisition: ") << ChaosKindName(mode.kind)
             << (mode.direction == ChaosDirection::ToServer ? " to server" : " to client");
        if (mode.onlyOpenedBy == VekUsbRemote_OpenDacqSession)
            text << " on the acquisition stream";
        if (mode.onlyOpenedBy == VekUsbRemote_OpenStatusPollSession)
            text << " on the status poll stream";
        if (mode.kind == ChaosKind::Cut)
            text << " at " << mode.k;
        if (mode.kind == ChaosKind::Delay)
            text << " " << mode.delayMs << " ms";
        return text.str();
    }
};

// What is wrong with a row's steps against the clean run ("" when nothing).
std::string Judge(const std::vector<Step>& clean, const std::vector<Step>& got, bool mayFail)
{
    if (got.empty() || got.size() > clean.size())
        return "steps " + std::to_string(got.size()) + " of " + std::to_string(clean.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Step& g = got[i];
        const Step& c = clean[i];
        if (!g.outputsKept)
            return "step " + std::to_string(i) + ": outputs written on failure or past the buffer";
        if (g.status == c.status) {
            if (g.status == 0 && g.result != c.result)
                return "step " + std::to_string(i) + ": another result";
            continue;
        }
        if (!mayFail || g.status != Status_RemoteShortReceive)
            return "step " + std::to_string(i) + ": status " + std::to_string(g.status);
        return i + 1 == got.size() ? "" : "steps after a failure";
    }
    if (got.size() != clean.size())
        return "stopped early without a failure";
    return "";
}

// ---- the acquisition session ----

// What the recorded acquisition session gave: the MEA amplifier opened and
// set up, an acquisition and a status poll of its 0x81 started, the unit
// started, two status packets pushed, both streams read until each has
// brought what it should (or ended), then both stopped.
struct Acquisition {
    uint32_t open = 0, setup = 0, start = 0, pollStart = 0;
    bool loopKept = true, pollKept = true;  // a failed start leaves its handle null
    uint64_t pieces = 0;
    std::vector<std::pair<uint32_t, std::string>> errors;
    int packets = 0;
    bool packetsRight = true;
    uint32_t pollEnd = 0;
};

const std::string kLost = "Dacq thread stoped with status: 0xA0100103";

Acquisition RunAcquisition(HarnessProcess& h)
{
    Acquisition a;
    vekusb_hal_device_t* device = nullptr;
    {
        std::string lower;
        for (char c : MeaSerial())
            lower += char(std::tolower(static_cast<unsigned char>(c)));
        vekusb_hal_devinfo_t* info = nullptr;
        vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(kHost);
        while (vekusb_hal_devinfo_t* i = it ? VekUsb_hal_GetNextDeviceInfo(it) : nullptr) {
            char name[1100] = {};
            VekUsb_hal_GetDeviceInfoName(i, name, sizeof name);
            if (!info && std::strstr(name, lower.c_str()))
                info = i;
            else
                VekUsb_hal_FreeDeviceInfo(i);
        }
        VekUsb_hal_FreeDeviceListIterator(it);
        a.open = info ? VekUsb_hal_OpenDevice(info, &device, 1) : Status_RemoteShortReceive;
        VekUsb_hal_FreeDeviceInfo(info);
    }
    if (a.open != 0)
        return a;
    uint8_t unit[4] = {};
    a.setup = VekUsb_hal_SetConfiguration(device, 0);
    if (a.setup == 0)
        a.setup = VekUsb_hal_VendorRequestOut(device, 0x19, 2, 0, unit, sizeof unit);  // a unit left running stops
    if (a.setup == 0)
        a.setup = VekUsb_hal_SetAlternateSetting(device, 1, 1, 0);
    struct Sink {
        std::mutex mutex;
        uint64_t pieces = 0;
        std::vector<std::pair<uint32_t, std::string>> errors;
        int packets = 0;
        bool packetsRight = true;
        static uint32_t Channel(void* c, const uint8_t*, uint32_t)
        {
            auto* s = static_cast<Sink*>(c);
            std::lock_guard lock(s->mutex);
            ++s->pieces;
            return 0;
        }
        static void Error(void* c, const char* text, uint32_t code)
        {
            auto* s = static_cast<Sink*>(c);
            std::lock_guard lock(s->mutex);
            s->errors.emplace_back(code, text ? text : "");
        }
        static void Notify(void*, bool) {}
        static void Packet(void* c, const uint8_t* data, uint32_t n)
        {
            auto* s = static_cast<Sink*>(c);
            std::lock_guard lock(s->mutex);
            ++s->packets;
            s->packetsRight = s->packetsRight && n == 2 && data[0] == 1 && data[1] == 2;
        }
    } sink;
    vekusb_hal_isoch_loop_t* loop = nullptr;
    CBaseStatusPollLoop* poll = nullptr;
    if (a.setup == 0) {
        a.start = VekUsb_hal_StartIsochReadPipe(device, 0x82, &loop, 8, 64, 8, 150, 1, nullptr, Sink::Channel,
                                                Sink::Error, Sink::Notify, &sink);
        a.loopKept = a.start == 0 ? loop != nullptr : loop == nullptr;
        a.pollStart = StartStatusPollLoop(&poll, device, 0x81, Sink::Packet, nullptr, &sink);
        a.pollKept = a.pollStart != 0 || poll != nullptr;  // a poll whose start failed stays for its stop
        VekUsb_hal_VendorRequestOut(device, 0x18, 2, 0, unit, sizeof unit);
        for (int i = 0; i < 2; ++i)
            h.Ask("push mea 0x81 0102", "ok");
        CRemoteStatusPollLoop* remote = poll ? CRemoteStatusPollLoop::FromStatusPollLoop(poll) : nullptr;
        const auto end = std::chrono::steady_clock::now() + vek::test::Scaled(std::chrono::seconds(10));
        for (;;) {
            bool done = false;
            {
                std::lock_guard lock(sink.mutex);
                const bool dacqDone = a.start != 0 || sink.pieces >= 2 || !sink.errors.empty();
                const bool pollDone = a.pollStart != 0 || sink.packets >= 2 || (remote && remote->EndStatus() != 0);
                done = dacqDone && pollDone;
            }
            if (done || std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        a.pollEnd = remote ? remote->EndStatus() : 0;
        VekUsb_hal_VendorRequestOut(device, 0x19, 2, 0, unit, sizeof unit);
        if (loop)
            VekUsb_hal_StopIsochReadPipe(&loop);
        if (poll)
            StopStatusPollLoop(&poll);
    }
    VekUsb_hal_CloseDevice(&device);
    std::lock_guard lock(sink.mutex);
    a.pieces = sink.pieces;
    a.errors = sink.errors;
    a.packets = sink.packets;
    a.packetsRight = sink.packetsRight;
    return a;
}

// What is wrong with an acquisition row ("" when nothing): the stream the
// row cuts ends with its start's 0xA0100103 or, once started, with the
// code-512 message (the status poll: its end 0xA0100103); the other runs.
std::string JudgeAcquisition(const Acquisition& a, const ChaosMode& mode)
{
    if (a.open != 0 || a.setup != 0)
        return "open " + std::to_string(a.open) + ", set-up " + std::to_string(a.setup);
    if (!a.loopKept || !a.pollKept)
        return "a failed start left a handle";
    const bool cut = mode.kind == ChaosKind::Cut;
    const bool dacqCut = cut && mode.onlyOpenedBy == VekUsbRemote_OpenDacqSession;
    const bool pollCut = cut && mode.onlyOpenedBy == VekUsbRemote_OpenStatusPollSession;
    const bool lost = a.errors.size() == 1 && a.errors[0].first == 512 && a.errors[0].second.size() >= kLost.size() &&
                      a.errors[0].second.compare(a.errors[0].second.size() - kLost.size(), kLost.size(), kLost) == 0;
    if (dacqCut) {
        if (a.start != 0 && a.start != Status_RemoteShortReceive)
            return "acquisition start " + std::to_string(a.start);
        if (a.start == 0 && !lost && !(a.errors.empty() && a.pieces >= 2))
            return "acquisition ended without its 512 message (" + std::to_string(a.errors.size()) + " errors, first " +
                   (a.errors.empty() ? std::string("none")
                                     : std::to_string(a.errors[0].first) + " '" + a.errors[0].second + "'") + ")";
    } else if (a.start != 0 || a.pieces < 2 || !a.errors.empty()) {
        return "acquisition: start " + std::to_string(a.start) + ", " + std::to_string(a.pieces) + " pieces, " +
               std::to_string(a.errors.size()) + " errors";
    }
    if (pollCut) {
        if (a.pollStart != 0 && a.pollStart != Status_RemoteShortReceive)
            return "poll start " + std::to_string(a.pollStart);
        if (a.pollStart == 0 && a.pollEnd != Status_RemoteShortReceive && a.packets < 2)
            return "poll ended with " + std::to_string(a.pollEnd) + " after " + std::to_string(a.packets) + " packets";
    } else if (a.pollStart != 0 || a.packets < 2 || a.pollEnd != 0) {
        return "poll: start " + std::to_string(a.pollStart) + ", " + std::to_string(a.packets) + " packets, end " +
               std::to_string(a.pollEnd);
    }
    return a.packetsRight ? "" : "a packet other than pushed";
}

// The cut offsets of one connection's recorded bytes: every byte up to the
// end of its second stream message after the start's reply, within stream
// payloads every 61st byte and the last (all when every is set).
std::vector<uint64_t> StreamOffsets(const std::vector<uint8_t>& bytes, uint32_t startCommand, bool every)
{
    std::vector<uint64_t> offsets;
    size_t at = 0;
    bool started = false;
    int streamed = 0;
    while (at + 16 <= bytes.size() && streamed < 2) {
        const uint32_t command = le::Get32(bytes.data() + at);
        const uint32_t length = le::Get32(bytes.data() + at + 4);
        const uint32_t status = le::Get32(bytes.data() + at + 8);
        for (uint64_t k = at; k < at + 16; ++k)
            offsets.push_back(k);
        const size_t payload = at + 16;
        for (uint64_t k = payload; k < payload + length; ++k)
            if (every || !started || (k - payload) % 61 == 0 || k + 1 == payload + length)
                offsets.push_back(k);
        if (started && status != VEKUSB_REMOTE_STATUS_KEEPALIVE)
            ++streamed;
        if (command == startCommand && status == 0)
            started = true;
        at = payload + length;
    }
    return offsets;
}

// The table is walked in shards (each its own process under CTest, so they
// run side by side); a shard takes every kShards-th row.
constexpr int kShards = 12;

class RemoteChaos : public ::testing::TestWithParam<int> {};

TEST_P(RemoteChaos, EveryRowEndsWithTheCleanResultOrAShortReceiveAndLeavesNothingBehind)
{
    const int shard = GetParam();
    HarnessProcess h;
    ASSERT_NE(h.Port(), 0);
    const std::string serial = GenericSerial(0);
    ChaosProxy proxy(h.Port());
    ASSERT_NE(proxy.Port(), 0);
    VekUsb_remote_SetPort(std::to_string(proxy.Port()).c_str());

    // The recording: the clean run, and its bytes in each direction.
    proxy.Set({});
    const std::vector<Step> clean = RunRequestReply(h, serial);
    ASSERT_TRUE(proxy.WaitIdle(vek::test::ScaledMs(10000)));
    ASSERT_EQ(clean.size(), 9u);
    for (size_t i = 0; i < clean.size(); ++i)
        ASSERT_EQ(clean[i].status, 0u) << i;
    const uint64_t toServer = proxy.Bytes(ChaosDirection::ToServer);
    const uint64_t toClient = proxy.Bytes(ChaosDirection::ToClient);
    ASSERT_GT(toServer, 0u);
    ASSERT_GT(toClient, 0u);
    ASSERT_TRUE(SessionsBecome(h, 1));
    // The server joins ended sessions' threads within half a second: the
    // baseline is what stays the same for longer.
    ProcessResources harnessBase = h.Resources();
    for (int i = 0, same = 0; i < 200 && same < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const ProcessResources now = h.Resources();
        same = now.fds == harnessBase.fds && now.threads == harnessBase.threads ? same + 1 : 0;
        harnessBase = now;
    }
    const int64_t ownFds = OwnResources().fds;

    const std::vector<uint8_t> record = RecordOf(h.Port(), serial);
    ASSERT_FALSE(record.empty());

    std::vector<ChaosRow> rows;
    for (ChaosDirection d : {ChaosDirection::ToServer, ChaosDirection::ToClient}) {
        rows.push_back({{ChaosKind::Split, d}});
        rows.push_back({{ChaosKind::Coalesce, d}});
        rows.push_back({{ChaosKind::Delay, d, 0, 2}});
        const uint64_t total = d == ChaosDirection::ToServer ? toServer : toClient;
        for (uint64_t k = 0; k < total; ++k)
            rows.push_back({{ChaosKind::Cut, d, k}});
    }

    // The second recording: acquisition with a status poll, its stream
    // connections' bytes.
    proxy.Set({});
    const Acquisition acquired = RunAcquisition(h);
    ASSERT_TRUE(proxy.WaitIdle(vek::test::ScaledMs(10000)));
    ASSERT_EQ(JudgeAcquisition(acquired, {}), "");
    ASSERT_TRUE(SessionsBecome(h, 1));
    for (const ChaosRecord& r : proxy.Records()) {
        if (r.bytes[0].size() < 4)
            continue;
        const uint32_t opened = le::Get32(r.bytes[0].data());
        if (opened != VekUsbRemote_OpenDacqSession && opened != VekUsbRemote_OpenStatusPollSession)
            continue;
        for (uint64_t k = 0; k < r.bytes[0].size(); ++k)
            rows.push_back({{ChaosKind::Cut, ChaosDirection::ToServer, k, 0, opened}, 1});
        const uint32_t start =
            opened == VekUsbRemote_OpenDacqSession ? VekUsbRemote_StartIsochReadPipe : VekUsbRemote_StartStatusPoll;
        for (uint64_t k : StreamOffsets(r.bytes[1], start, opened == VekUsbRemote_OpenStatusPollSession))
            rows.push_back({{ChaosKind::Cut, ChaosDirection::ToClient, k, 0, opened}, 1});
    }
    for (ChaosDirection d : {ChaosDirection::ToServer, ChaosDirection::ToClient}) {
        rows.push_back({{ChaosKind::Split, d}, 1});
        rows.push_back({{ChaosKind::Coalesce, d}, 1});
        rows.push_back({{ChaosKind::Delay, d, 0, 2}, 1});
    }
    ASSERT_GT(rows.size(), size_t(toServer + toClient + 6 + 100));

    std::vector<std::string> failures;
    size_t walked = 0;
    for (size_t index = size_t(shard); index < rows.size(); index += kShards) {
        const ChaosRow& row = rows[index];
        ++walked;
        proxy.Set(row.mode);
        std::string wrong;
        if (row.session == 0)
            wrong = Judge(clean, RunRequestReply(h, serial), row.mode.kind == ChaosKind::Cut);
        else
            wrong = JudgeAcquisition(RunAcquisition(h), row.mode);
        if (wrong.empty() && row.mode.kind == ChaosKind::Cut && !proxy.CutDone())
            wrong = "the cut never came";
        if (wrong.empty() && !proxy.WaitIdle(vek::test::ScaledMs(10000)))
            wrong = "a connection stays open";
        if (wrong.empty() && !SessionsBecomeSoon(h, 1))
            wrong = "the server keeps sessions";
        if (wrong.empty()) {
            int64_t fds = OwnResources().fds;
            for (int i = 0; i < vek::test::ScaledMs(1000) * 5 && fds != ownFds; ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                fds = OwnResources().fds;
            }
            if (fds != ownFds)
                wrong = "descriptors of the test: " + std::to_string(fds) + " against " + std::to_string(ownFds);
        }
        if (wrong.empty()) {
            ProcessResources r = h.Resources();
            for (int i = 0; i < vek::test::ScaledMs(5000) * 2 && (r.fds != harnessBase.fds || r.threads != harnessBase.threads); ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                r = h.Resources();
            }
            if (r.fds != harnessBase.fds || r.threads != harnessBase.threads)
                wrong = "harness holds " + r.Text() + " against " + harnessBase.Text();
        }
        if (wrong.empty()) {
            // A fresh client, straight to the server.
            RawClient fresh(h.Port());
            std::vector<uint8_t> id;
            if (fresh.Ask(VekUsbRemote_OpenDeviceSession, {}, &id) != 0 ||
                fresh.Ask(VekUsbRemote_OpenDevice, OpenPayload(record)) != 0 ||
                fresh.Ask(VekUsbRemote_GetStatus, {}) != 0)
                wrong = "a fresh client is not served";
        }
        if (!wrong.empty()) {
            failures.push_back(row.Name() + ": " + wrong);
            if (failures.size() >= 10)
                break;
        }
        SessionsBecomeSoon(h, 1);
    }
    std::string all;
    for (const auto& f : failures)
        all += f + "\n";
    EXPECT_TRUE(failures.empty()) << walked << " of " << rows.size() << " rows; failing:\n" << all;
    VekUsb_remote_SetPort(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Shards, RemoteChaos, ::testing::Range(0, kShards));

}  // namespace
}  // namespace vek::remote::test
