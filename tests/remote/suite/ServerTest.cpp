// The device server as clients meet it: the remote backend and raw protocol
// clients against the server harness (its own process) or against a server in
// this process when the test must stop it or run it on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/Status.h"
#include "core/hal/Hal.h"
#include "core/hal/LittleEndian.h"
#include "core/hal/zun/ZunHal.h"
#include "core/request/VendorRequest.h"
#include "platform/Socket.h"
#include "remote/Protocol.h"
#include "remote/RemoteHal.h"
#include "remote/server/Server.h"
#include "remote/server/VekUsbServer.h"
#include "remote/suite/RawClient.h"
#include "remote/suite/Sides.h"
#include "platform/VirtualTime.h"

namespace vek::remote::test {
namespace {

namespace le = vek::le;

// Each block drives its own raw connection and drops it at the closing brace, so the final session
// count of 1 (the gui entry) shows that no refused or aborted connection stays in the server's
// table.
TEST(RemoteServer, RequestsOutsideTheirSessionOrShapeAreRefused)
{
    HarnessProcess h;
    ASSERT_NE(h.Port(), 0);
    {
        // One connection carries the whole block, so a refusal must leave it usable for the next
        // request. The order matters: the checks before the open come first, and RawData comes
        // last because it ends the connection.
        RawClient fresh(h.Port());
        ASSERT_TRUE(fresh.Connected());
        // Before the open message only session-open commands belong.
        EXPECT_EQ(fresh.Ask(VekUsbRemote_GetDeviceSpeed, {}), Status_RemoteBadArgument);
        // A session-open command of the wrong size.
        EXPECT_EQ(fresh.Ask(VekUsbRemote_OpenPipeSession, {1, 2}), Status_RemoteBadArgument);
        // An id that names no device session, a random one, the gui entry.
        for (uint32_t id : {0u, 1u, 0x12345u})
            EXPECT_EQ(fresh.Ask(VekUsbRemote_OpenPipeSession, U32(id)), Status_RemoteUnknownSession) << id;
        // The open's reply carries the new session's id as four little-endian bytes. It must
        // differ from 0, which was refused above as an unknown session.
        std::vector<uint8_t> id;
        ASSERT_EQ(fresh.Ask(VekUsbRemote_OpenDeviceSession, {}, &id), 0u);
        ASSERT_EQ(id.size(), 4u);
        EXPECT_NE(le::Get32(id.data()), 0u);
        // The connection is now a device session. A second open command and a list command are
        // refused for its kind, the next two for the payloads they carry.
        EXPECT_EQ(fresh.Ask(VekUsbRemote_OpenListSession, {}), Status_RemoteBadArgument);
        EXPECT_EQ(fresh.Ask(VekUsbRemote_CreateDeviceListIterator, {}), Status_RemoteBadArgument);
        EXPECT_EQ(fresh.Ask(VekUsbRemote_SetLockMask, {1, 2}), Status_RemoteBadArgument);
        EXPECT_EQ(fresh.Ask(VekUsbRemote_GetConfiguration, {0}), Status_RemoteBadArgument);
        // A vendor OUT whose data length disagrees with its header.
        std::vector<uint8_t> out(12 + 5, 0);
        // The header takes 12 bytes and holds the data length at offset 8. It announces 6 bytes
        // while 17 - 12 = 5 follow.
        le::Put32(out.data() + 8, 6);
        EXPECT_EQ(fresh.Ask(VekUsbRemote_VendorRequestOut, out), Status_RemoteBadArgument);
        // No device open yet: the handle API's answer.
        EXPECT_EQ(fresh.Ask(VekUsbRemote_GetStatus, {}), Status_InvalidDeviceHandle);
        // A command without a handler ends the connection without a reply.
        EXPECT_EQ(fresh.Ask(VekUsbRemote_RawData, {}), Status_RemoteShortReceive);
    }
    {
        // Records the server does not list, or of another backend, open nothing.
        RawClient device(h.Port());
        // The failed opens below leave the session without a device but still alive, which is why
        // the genuine record can be opened later on the same connection.
        ASSERT_EQ(device.Ask(VekUsbRemote_OpenDeviceSession, {}), 0u);
        EXPECT_EQ(device.Ask(VekUsbRemote_OpenDevice, OpenPayload(KernelRecord("\\\\?\\usb#vid_ffff#other"))),
                  Status_RemoteServerFailed);
        // Overwriting the first eight bytes turns a kernel-driver record into one tagged for
        // another backend, and the server must refuse to open that on a client's behalf.
        std::vector<uint8_t> remoteTag = KernelRecord("\\\\?\\usb#x");
        std::memcpy(remoteTag.data(), "VEKHALR1", 8);
        EXPECT_EQ(device.Ask(VekUsbRemote_OpenDevice, OpenPayload(remoteTag)), Status_RemoteServerFailed);
        // The record itself is a listed one, so only the false length at offset 4 can cause the
        // refusal.
        std::vector<uint8_t> lying = OpenPayload(FirstRecord(h.Port()));
        le::Put32(lying.data() + 4, 9999);  // n disagrees with the header
        EXPECT_EQ(device.Ask(VekUsbRemote_OpenDevice, lying), Status_RemoteBadArgument);
        ASSERT_EQ(device.Ask(VekUsbRemote_OpenDevice, OpenPayload(FirstRecord(h.Port()))), 0u);
        // A held handle is never overwritten.
        EXPECT_EQ(device.Ask(VekUsbRemote_OpenDevice, OpenPayload(FirstRecord(h.Port()))), Status_RemoteBadArgument);
        // This request was answered with an invalid handle in the first block. Success here shows
        // that the refused second open left the first device in place.
        EXPECT_EQ(device.Ask(VekUsbRemote_GetStatus, {}), 0u);
    }
    {
        RawClient id(h.Port());
        ASSERT_EQ(id.Ask(VekUsbRemote_OpenIdentifierSession, {}), 0u);
        // A record the server does not list is no error for an identifier: the status is 0 and the
        // text a single zero byte, an empty string. The payload is the record's length in four
        // bytes, then the record.
        std::vector<uint8_t> forged = KernelRecord("\\\\?\\not#listed");
        std::vector<uint8_t> payload = U32(uint32_t(forged.size()));
        payload.insert(payload.end(), forged.begin(), forged.end());
        std::vector<uint8_t> text;
        ASSERT_EQ(id.Ask(VekUsbRemote_GetDeviceIdentifier, payload, &text), 0u);
        EXPECT_EQ(text, std::vector<uint8_t>{0});
    }
    {
        // A header longer than any request closes the connection.
        RawClient big(h.Port());
        ASSERT_EQ(big.Ask(VekUsbRemote_OpenDeviceSession, {}), 0u);
        // A bare 16-byte header with the command at offset 0 and the length at offset 4. No
        // payload follows, so the server has to close on the announced 5000 alone instead of
        // waiting for the bytes.
        std::vector<uint8_t> head(16, 0);
        le::Put32(head.data(), VekUsbRemote_VendorRequestOut);
        le::Put32(head.data() + 4, 5000);
        big.SendRaw(head);
        EXPECT_TRUE(big.ClosedByServer());
    }
    {
        // The list ends by closing the connection; a second iterator is refused.
        RawClient list(h.Port());
        ASSERT_EQ(list.Ask(VekUsbRemote_OpenListSession, {}), 0u);
        // The refused second iterator must not disturb the first: three enumerations still answer,
        // one for each device of the scenario. The fourth finds the end and gets no reply, which
        // the client sees as a short receive.
        ASSERT_EQ(list.Ask(VekUsbRemote_CreateDeviceListIterator, {}), 0u);
        EXPECT_EQ(list.Ask(VekUsbRemote_CreateDeviceListIterator, {}), Status_RemoteBadArgument);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(list.Ask(VekUsbRemote_EnumerateDeviceList, {}), 0u);
        EXPECT_EQ(list.Ask(VekUsbRemote_EnumerateDeviceList, {}), Status_RemoteShortReceive);
    }
    // The server notices closed connections in its own time, so the count is awaited and not read
    // once.
    EXPECT_TRUE(SessionsBecome(h, 1));
}

// The device session stays open for the whole test, so its id is valid throughout and only the
// peer's address can decide whether a pipe attaches.
TEST(RemoteServer, APipeAttachesOnlyFromItsDeviceSessionsPeerAddress)
{
    HarnessProcess h;
    ASSERT_NE(h.Port(), 0);
    RawClient device(h.Port());
    std::vector<uint8_t> id;
    ASSERT_EQ(device.Ask(VekUsbRemote_OpenDeviceSession, {}, &id), 0u);
    // The second argument gives the client another source address. Its refusal is the same status
    // an id without a session gets, so the answer does not reveal that the id exists.
    RawClient stranger(h.Port(), "127.0.0.2");
    ASSERT_TRUE(stranger.Connected());
    EXPECT_EQ(stranger.Ask(VekUsbRemote_OpenPipeSession, id), Status_RemoteUnknownSession);
    RawClient same(h.Port());
    EXPECT_EQ(same.Ask(VekUsbRemote_OpenPipeSession, id), 0u);
    // Session ids are not handed out in order.
    RawClient second(h.Port());
    std::vector<uint8_t> other;
    ASSERT_EQ(second.Ask(VekUsbRemote_OpenDeviceSession, {}, &other), 0u);
    // This rules out a plain counter only: the second id must not be the first plus one.
    EXPECT_NE(le::Get32(other.data()), le::Get32(id.data()) + 1);
}

// Covers both ways to name the port: the call, which must refuse anything but a whole number from
// 1 to 65535, and the environment variable.
TEST(RemoteServer, ThePortIsAProcessSettingOrTheEnvironments)
{
    // The values stand for zero, one above the 16-bit range, trailing text, no text and too many
    // digits.
    for (const char* bad : {"0", "65536", "77a", "", "123456"})
        EXPECT_EQ(VekUsb_remote_SetPort(bad), Status_ParameterOutOfRange) << bad;
    // Started with false, the harness does not set this process's port, so the first list attempt
    // below goes to the default 7760 and finds no server.
    HarnessProcess h(std::vector<std::string>{VEK_REMOTE_HARNESS, "--tag", ScenarioTag()}, false);
    ASSERT_NE(h.Port(), 0);
    EXPECT_EQ(VekUsb_hal_CreateDeviceListIterator(kHost), nullptr);  // 7760 serves nothing here
    // The variable takes effect without a call to SetPort, even though the same list request has
    // just failed on the default port.
    setenv("VEKUSB_REMOTE_PORT", std::to_string(h.Port()).c_str(), 1);
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(kHost);
    EXPECT_NE(it, nullptr);
    VekUsb_hal_FreeDeviceListIterator(it);
    // Left set, the variable would send later tests in this process to a port whose harness is
    // gone.
    unsetenv("VEKUSB_REMOTE_PORT");
}

// Closing the device first is allowed: the pipe handle stays valid as an object, every transfer on
// it fails with a status, and the caller still has to close it.
TEST(RemoteServer, ADeviceClosedUnderItsPipeLeavesAnOrphanThatTouchesNothing)
{
    HarnessProcess h;
    ASSERT_NE(h.Port(), 0);
    vekusb_hal_devinfo_t* info = nullptr;
    {
        vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(kHost);
        info = VekUsb_hal_GetNextDeviceInfo(it);
        VekUsb_hal_FreeDeviceListIterator(it);
    }
    ASSERT_NE(info, nullptr);
    vekusb_hal_device_t* device = nullptr;
    ASSERT_EQ(VekUsb_hal_OpenDevice(info, &device, 1), 0u);
    VekUsb_hal_FreeDeviceInfo(info);
    ASSERT_EQ(VekUsb_hal_SetConfiguration(device, 0), 0u);
    vekusb_hal_pipe_t* pipe = nullptr;
    ASSERT_EQ(VekUsb_hal_OpenPipe(device, 0x86, &pipe), 0u);
    // A read waits on the server for a packet that never comes ...
    std::atomic<uint32_t> readStatus{0x7FFFFFFF};
    // The read blocks until the server ends it, so it needs a thread of its own. That thread uses
    // the pipe handle, which therefore must not be closed before the join.
    std::thread reader([&] {
        uint8_t buffer[64];
        uint32_t got = 0;
        readStatus = VekUsb_hal_ReadPipe(pipe, buffer, sizeof buffer, &got);
    });
    // Waits until the harness reports one transfer pending on endpoint 0x86. Closing the device
    // sooner would race with the read, which might then fail without having reached the device at
    // all.
    bool pending = false;
    for (int i = 0; i < 1000 && !pending; ++i) {
        pending = h.Ask("pending gen0 0x86", "pending ") == "pending 1";
        if (!pending)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(pending);
    // ... until the device's connection closes: the pipe is closed first.
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
    reader.join();
    // 995 is the Windows code ERROR_OPERATION_ABORTED. It differs from both success and the start
    // value 0x7FFFFFFF, so it can only come from the finished read.
    EXPECT_EQ(readStatus.load(), 995u);  // the server aborted the transfer
    // With its session gone the pipe answers each call with the same status, even a read with a
    // null buffer and no length.
    EXPECT_EQ(VekUsb_hal_ReadPipe(pipe, nullptr, 0, nullptr), Status_RemoteUnknownSession);
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(VekUsb_hal_WritePipe(pipe, data, sizeof data), Status_RemoteUnknownSession);
    EXPECT_EQ(VekUsb_hal_ResetPipe(pipe), Status_RemoteUnknownSession);
    EXPECT_EQ(VekUsb_hal_ClosePipe(&pipe), 0u);
    EXPECT_TRUE(SessionsBecome(h, 1));
}

// The threads share one device handle and so compete for its requests. Each has its own error
// code, address and fill byte, so an answer delivered to the wrong thread is noticed.
TEST(RemoteServer, EightThreadsOnOneDeviceGetTheirOwnAnswersAndErrors)
{
    HarnessProcess h;
    ASSERT_NE(h.Port(), 0);
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(kHost);
    vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it);
    VekUsb_hal_FreeDeviceListIterator(it);
    ASSERT_NE(info, nullptr);
    uint32_t status = 1;
    vekusb_hal_device_t* device = VekUsb_OpenDevice(info, &status, 0);
    VekUsb_hal_FreeDeviceInfo(info);
    ASSERT_EQ(status, 0u);
    constexpr int kThreads = 8, kStalls = 3, kReads = 20;
    // All stalls are scripted before any thread starts. Thread 3, for example, owns address 0x2003
    // and error 0xE0100043, scripted three times to match its three failing reads.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kStalls; ++i)
            h.Ask("script gen0 in 0xA0 " + std::to_string(0x2000 + t) + " stall " +
                      std::to_string(0xE0100040 + t),
                  "ok");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<uint8_t> mine(32, uint8_t(0x10 + t));
            // Areas lie 64 bytes apart and are 32 bytes long, so they cannot overlap: thread 0
            // uses 0x400 to 0x41F, thread 1 starts at 0x440. A foreign byte in a read is therefore
            // a mixed-up answer and not another thread's write.
            const uint16_t address = uint16_t(0x400 + 64 * t);
            if (VekUsb_VendorRequestOut(device, 0xA0, address, 0, mine.data(), uint32_t(mine.size())) != 0)
                ++wrong;
            for (int i = 0; i < kStalls; ++i) {
                uint8_t b[4];
                // The request must return this thread's own code. Success, or a neighbour's code,
                // counts as wrong.
                if (VekUsb_VendorRequestIn(device, 0xA0, uint16_t(0x2000 + t), 0, b, sizeof b, nullptr) !=
                    uint32_t(0xE0100040 + t))
                    ++wrong;
            }
            // The area was written once above and is read 20 times while the other threads work,
            // checking status, length and content each time.
            for (int i = 0; i < kReads; ++i) {
                std::vector<uint8_t> back(32, 0);
                uint32_t got = 0;
                if (VekUsb_VendorRequestIn(device, 0xA0, address, 0, back.data(), 32, &got) != 0 || got != 32 ||
                    back != mine)
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    // The count is judged after the joins, when no thread can still add to it.
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(VekUsb_CloseDevice(device), 0u);
}

// The client holds state on the server that it gets no chance to give back, so the release has to
// come from the server when the connection ends.
TEST(RemoteServer, AClientKilledWhileHoldingTheRequestLockAndAMaskFreesThem)
{
    HarnessProcess h;
    ASSERT_NE(h.Port(), 0);
    const std::string serial = GenericSerial(0);
    // The helper is ready once it reports "holding", so the lock and the mask are in place before
    // the two checks that follow.
    HarnessProcess client({VEK_REMOTE_HARNESS, "--client", std::to_string(h.Port()), serial}, false, "holding");
    ASSERT_TRUE(client.Ready());
    EXPECT_EQ(h.Ask("mask gen0", "mask "), "mask 0x1");
    EXPECT_EQ(h.Ask("lockfree gen0", "lockfree "), "lockfree 0");
    // SIGKILL cannot be caught, so no cleanup code runs in the client. Wait reports a death by
    // signal as the negated signal number.
    client.Kill(SIGKILL);
    EXPECT_EQ(client.Wait(10000), -SIGKILL);
    // The session has to be gone before the mask and the lock are read again; right after the kill
    // the server may not have noticed the closed connection yet.
    ASSERT_TRUE(SessionsBecome(h, 1));
    EXPECT_EQ(h.Ask("mask gen0", "mask "), "mask 0x0");
    EXPECT_EQ(h.Ask("lockfree gen0", "lockfree "), "lockfree 1");
    // Another client's request goes through at once.
    vekusb_hal_devinfo_t* info = nullptr;
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(kHost);
    // Identifiers are compared in lower case. The first match is kept and every other info freed
    // at once, so the loop leaves exactly one to free.
    while (vekusb_hal_devinfo_t* i = VekUsb_hal_GetNextDeviceInfo(it)) {
        char name[1100] = {};
        VekUsb_hal_GetDeviceInfoName(i, name, sizeof name);
        std::string lower = serial;
        for (char& ch : lower)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (!info && std::string(name).find(lower) != std::string::npos)
            info = i;
        else
            VekUsb_hal_FreeDeviceInfo(i);
    }
    VekUsb_hal_FreeDeviceListIterator(it);
    ASSERT_NE(info, nullptr);
    uint32_t status = 1;
    vekusb_hal_device_t* device = VekUsb_OpenDevice(info, &status, 1);
    VekUsb_hal_FreeDeviceInfo(info);
    ASSERT_EQ(status, 0u);
    uint8_t b[8];
    // The request needs the lock the dead client held, so it would hang or fail if the lock were
    // still taken.
    EXPECT_EQ(VekUsb_VendorRequestIn(device, 0xA0, 0, 0, b, sizeof b, nullptr), 0u);
    EXPECT_EQ(VekUsb_CloseDevice(device), 0u);
}

// The device info outlives the server it came from, and each call that needs the server must
// report the refused connection instead of waiting.
TEST(RemoteServer, AClosedPortGivesNoListAndAConnectErrorOnOpen)
{
    vekusb_hal_devinfo_t* info = nullptr;
    uint16_t port = 0;
    {
        // The harness ends with this scope and gives up its port, while the info and the port
        // number are kept for the calls below.
        HarnessProcess h;
        ASSERT_NE(h.Port(), 0);
        port = h.Port();
        vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(kHost);
        info = VekUsb_hal_GetNextDeviceInfo(it);
        VekUsb_hal_FreeDeviceListIterator(it);
    }
    ASSERT_NE(info, nullptr);
    // Points this process at the port that has just closed, so the calls meet a refused connection
    // and not some other server on the default port.
    VekUsb_remote_SetPort(std::to_string(port).c_str());
    EXPECT_EQ(VekUsb_hal_CreateDeviceListIterator(kHost), nullptr);
    // The pointer starts as a non-null dummy so that the check for null proves a failed open
    // clears it.
    vekusb_hal_device_t* device = reinterpret_cast<vekusb_hal_device_t*>(1);
    EXPECT_EQ(VekUsb_hal_OpenDevice(info, &device, 1), platform::kWsaConnectionRefused);
    EXPECT_EQ(device, nullptr);
    uint32_t ms = 0, ls = 0;
    EXPECT_EQ(VekUsb_hal_GetDllVersion(&ms, &ls, kHost), platform::kWsaConnectionRefused);
    // The identifier falls back to the host alone.
    char name[64];
    VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
    EXPECT_STREQ(name, kHost);
    VekUsb_hal_FreeDeviceInfo(info);
    // Drops the port set here, so that later tests do not inherit a dead one.
    VekUsb_remote_SetPort(nullptr);
}

// Servers in this process: the test stops them and runs them on virtual time.
class LocalServer : public ::testing::Test {
protected:
    // quiet: a machine of one generic device only, with no thread of its own
    // (the MEA model's streams sleep on the library clock).
    void Start(vekusb_server_settings_t settings = {}, bool quiet = false)
    {
        // The quiet machine is for tests on virtual time, where another thread sleeping on the
        // library clock would disturb the measured durations.
        if (quiet) {
            m_quiet = std::make_unique<emulator::kdriver::KernelDriverMachine>();
            m_generic = std::make_unique<emulator::generic::GenericDevice>(
                emulator::generic::GenericDevice::MakeDevice("QUIET01"));
            m_quiet->Plug(m_generic->DevicePtr());
        } else {
            m_machine = std::make_unique<RemoteScenario>();
        }
        // Port "0" lets the system pick a free one, so the number is known only after the start.
        // It is then read back and given to the remote backend, which itself refuses "0".
        settings.port = "0";
        // A failed ASSERT here returns from Start only and not from the test, which is why callers
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(VekUsb_server_StartWith(settings, &m_server), 0u);
        ASSERT_EQ(VekUsb_server_GetPort(m_server, &m_port), 0u);
        VekUsb_remote_SetPort(std::to_string(m_port).c_str());
    }
    void TearDown() override
    {
        // Stop sets the pointer to null, so a test that stopped its server itself is not stopped
        // again here. Running in TearDown also ends the server before the members holding its
        // machine are destroyed.
        if (m_server) {
            EXPECT_EQ(VekUsb_server_Stop(&m_server), 0u);
        }
        VekUsb_remote_SetPort(nullptr);
    }
    // The count includes the gui entry, so a server without clients reports 1.
    uint32_t Count()
    {
        uint32_t n = 0;
        VekUsb_server_GetSessionCount(m_server, &n);
        return n;
    }
    // Polls for up to about 5 seconds. The sleep is a real one even in the tests on virtual time,
    // so waiting here does not advance the virtual clock.
    bool CountBecomes(uint32_t n)
    {
        for (int i = 0; i < 1000 && Count() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Count() == n;
    }

    std::unique_ptr<RemoteScenario> m_machine;
    std::unique_ptr<emulator::kdriver::KernelDriverMachine> m_quiet;
    std::unique_ptr<emulator::generic::GenericDevice> m_generic;
    vekusb_server_t* m_server = nullptr;
    uint16_t m_port = 0;
};

// Stop has to end a session in each state a connection can be caught in here: opened and idle,
// connected without a word, inside a header, and inside a device transfer.
TEST_F(LocalServer, StopEndsIdleHalfOpenedAndBusySessions)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    uint32_t kind = 0;
    ASSERT_EQ(VekUsb_server_GetSessionKind(m_server, 0, &kind), 0u);
    EXPECT_EQ(kind, uint32_t(VekUsbRemoteSession_Gui));
    EXPECT_EQ(VekUsb_server_GetSessionKind(m_server, 1, &kind), Status_ParameterOutOfRange);
    RawClient idle(m_port), halfOpened(m_port), midMessage(m_port);
    ASSERT_EQ(idle.Ask(VekUsbRemote_OpenDeviceSession, {}), 0u);
    // Ten bytes of a 16-byte header leave the server waiting for the other six.
    midMessage.SendRaw({1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // A busy pipe: a read waiting on the device.
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(kHost);
    vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it);
    VekUsb_hal_FreeDeviceListIterator(it);
    ASSERT_NE(info, nullptr);
    vekusb_hal_device_t* device = nullptr;
    ASSERT_EQ(VekUsb_hal_OpenDevice(info, &device, 1), 0u);
    VekUsb_hal_FreeDeviceInfo(info);
    ASSERT_EQ(VekUsb_hal_SetConfiguration(device, 0), 0u);
    vekusb_hal_pipe_t* pipe = nullptr;
    ASSERT_EQ(VekUsb_hal_OpenPipe(device, 0x86, &pipe), 0u);
    std::atomic<uint32_t> readStatus{0x7FFFFFFF};
    std::thread reader([&] {
        uint8_t buffer[64];
        readStatus = VekUsb_hal_ReadPipe(pipe, buffer, sizeof buffer, nullptr);
    });
    ASSERT_TRUE(CountBecomes(6));  // gui, idle, half-opened, mid-message, device, pipe
    EXPECT_EQ(VekUsb_server_Stop(&m_server), 0u);
    EXPECT_EQ(m_server, nullptr);
    // The join returns only because Stop ended the waiting read; no packet is ever pushed for it.
    // The exact error depends on how the connection goes down, so anything but 0 will do.
    reader.join();
    EXPECT_NE(readStatus.load(), 0u);
    EXPECT_TRUE(idle.ClosedByServer());
    EXPECT_TRUE(halfOpened.ClosedByServer());
    EXPECT_TRUE(midMessage.ClosedByServer());
    // The handles survive the server: calls on them fail, and both still have to be closed to
    // release the client's side.
    EXPECT_NE(VekUsb_hal_GetStatus(device, nullptr), 0u);
    VekUsb_hal_ClosePipe(&pipe);
    VekUsb_hal_CloseDevice(&device);
}

// Uses its own server object and not the fixture's Start, so m_server stays null and TearDown only
// resets the port.
TEST_F(LocalServer, TheNativeClassViewsTheSessionTable)
{
    // Before the first start the object answers with empty values: no socket, no threads, and a
    // bad-argument status.
    CVekUsb_Server native;
    native.EnableExceptions(false);
    EXPECT_EQ(native.GetSocket(), 0u);
    EXPECT_EQ(native.GetStatusOfLastCommand(), Status_RemoteBadArgument);
    EXPECT_EQ(native.GetThreads().GetCount(), 0u);
    vekusb_server_settings_t settings;
    settings.port = "0";
    ASSERT_EQ(native.SetSettings(settings), 0u);
    // The machine is a member of the fixture and so outlives the local server object, which needs
    // it for as long as it runs.
    m_machine = std::make_unique<RemoteScenario>();
    ASSERT_EQ(native.Start(), 0u);
    EXPECT_EQ(native.Start(), Status_RemoteBadArgument);
    VekUsb_remote_SetPort(std::to_string(native.GetPort()).c_str());
    RawClient device(native.GetPort()), list(native.GetPort());
    ASSERT_EQ(device.Ask(VekUsbRemote_OpenDeviceSession, {}), 0u);
    ASSERT_EQ(list.Ask(VekUsbRemote_OpenListSession, {}), 0u);
    // The view is taken after both opens were answered, so both sessions have their kinds: with
    // the gui entry that makes 3.
    const CVekUsb_Server::CThreads view = native.GetThreads();
    ASSERT_EQ(view.GetCount(), 3u);
    EXPECT_EQ(view.GetThread(0).GetKind(), uint32_t(VekUsbRemoteSession_Gui));
    // The order in which the two connections enter the table is not fixed, so their kinds are
    // sorted before the comparison.
    std::vector<uint32_t> kinds = {view.GetThread(1).GetKind(), view.GetThread(2).GetKind()};
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<uint32_t>{VekUsbRemoteSession_Device, VekUsbRemoteSession_List}));
    EXPECT_EQ(view.GetThread(3).GetKind(), 0u);  // past the end
    EXPECT_EQ(native.Stop(), 0u);
    EXPECT_FALSE(native.IsRunning());
}

TEST_F(LocalServer, AtTheCapTheOldestUnopenedConnectionMakesRoom)
{
    vekusb_server_settings_t settings;
    // The gui entry does not count towards the cap: with a cap of 2 the table reaches 3 entries
    // below before anyone has to leave.
    settings.sessionCap = 2;
    ASSERT_NO_FATAL_FAILURE(Start(settings));
    RawClient opened(m_port);
    ASSERT_EQ(opened.Ask(VekUsbRemote_OpenVersionSession, {}), 0u);
    RawClient waiting(m_port);
    // The waiting connection must be in the table before the newcomer connects; otherwise the
    // newcomer might be taken in first and be the one replaced.
    ASSERT_TRUE(CountBecomes(3));
    RawClient newcomer(m_port);
    EXPECT_TRUE(waiting.ClosedByServer());
    EXPECT_EQ(newcomer.Ask(VekUsbRemote_OpenVersionSession, {}), 0u);
    std::vector<uint8_t> version;
    // The opened session was the oldest of all, yet it still answers: only connections without an
    // open message give way.
    EXPECT_EQ(opened.Ask(VekUsbRemote_GetDLLVersion, {}, &version), 0u);
    EXPECT_EQ(version.size(), 8u);
    // Both opened: a further connection has nobody to replace and is closed.
    RawClient extra(m_port);
    EXPECT_TRUE(extra.ClosedByServer());
}

TEST_F(LocalServer, ASilentConnectionIsClosedAfterTenSeconds)
{
    // The clock must be in place before the server starts and must outlast it, hence the explicit
    // Stop at the end instead of leaving it to TearDown.
    platform::ScopedTestClock clock;
    ASSERT_NO_FATAL_FAILURE(Start({}, true));
    RawClient silent(m_port);
    ASSERT_TRUE(CountBecomes(2));
    // The client's own limit of 20 s lies above the upper bound, so a server that does not close
    // the connection fails the check instead of passing by the client's timeout.
    const platform::Millis took = platform::test::VirtualDuration(*clock, [&] { silent.ClosedByServer(20000); });
    EXPECT_GE(took, 9000);  // about 10 s (the wait starts before the measurement)
    EXPECT_LT(took, 12000);
    EXPECT_EQ(VekUsb_server_Stop(&m_server), 0u);  // before the clock goes
}

TEST_F(LocalServer, ARequestLockHeldInSilenceIsReleasedAfterTenSeconds)
{
    platform::ScopedTestClock clock;
    ASSERT_NO_FATAL_FAILURE(Start({}, true));
    // This connection has sent its open message, so the limit for unopened ones does not apply to
    // it; it is the held lock that makes its silence end the session.
    RawClient holder(m_port);
    ASSERT_EQ(holder.Ask(VekUsbRemote_OpenDeviceSession, {}), 0u);
    ASSERT_EQ(holder.Ask(VekUsbRemote_OpenDevice, OpenPayload(FirstRecord(m_port))), 0u);
    ASSERT_EQ(holder.Ask(VekUsbRemote_LockRequestMutex, {}), 0u);
    const platform::Millis took = platform::test::VirtualDuration(*clock, [&] { holder.ClosedByServer(20000); });
    EXPECT_GE(took, 9000);  // about 10 s (the wait starts before the measurement)
    EXPECT_LT(took, 12000);
    // The session must have left the table, and with it the lock, before the next client asks for
    // it.
    ASSERT_TRUE(CountBecomes(1));
    // The lock is free for the next one.
    RawClient next(m_port);
    ASSERT_EQ(next.Ask(VekUsbRemote_OpenDeviceSession, {}), 0u);
    ASSERT_EQ(next.Ask(VekUsbRemote_OpenDevice, OpenPayload(FirstRecord(m_port))), 0u);
    EXPECT_EQ(next.Ask(VekUsbRemote_LockRequestMutex, {}), 0u);
    EXPECT_EQ(next.Ask(VekUsbRemote_UnlockRequestMutex, {}), 0u);
    EXPECT_EQ(VekUsb_server_Stop(&m_server), 0u);  // before the clock goes
}

}  // namespace
}  // namespace vek::remote::test
