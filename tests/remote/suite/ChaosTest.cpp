// The remote backend through the chaos proxy: one table of rows {mode,
// direction, k} over a recorded request/reply session (list, open,
// descriptor, vendor out and in, pipe write and read), cut at every byte
// offset of either direction, split, coalesced and delayed. One test walks
// the table and names a failing row. After each row: every call ended with
// its clean result or 0xA0100103, a failed call left its outputs as they
// were, nothing is left open on either side and a fresh client is served.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/hal/Hal.h"
#include "core/hal/LittleEndian.h"
#include "TimeScale.h"
#include "remote/Protocol.h"
#include "remote/RemoteHal.h"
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
    std::string Name() const
    {
        std::ostringstream text;
        text << ChaosKindName(mode.kind) << (mode.direction == ChaosDirection::ToServer ? " to server" : " to client");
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

    std::vector<std::string> failures;
    size_t walked = 0;
    for (size_t index = size_t(shard); index < rows.size(); index += kShards) {
        const ChaosRow& row = rows[index];
        ++walked;
        proxy.Set(row.mode);
        const std::vector<Step> got = RunRequestReply(h, serial);
        std::string wrong = Judge(clean, got, row.mode.kind == ChaosKind::Cut);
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
