// The emulator daemon and its seam driver across processes: a client process
// lists and opens the daemon's devices, each packet of an IN endpoint goes to
// exactly one reader, a cancelled or closed read takes no packet, and the
// failures of a missing or vanished daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "emulator/Scenario.h"
#include "emulator/daemon/DaemonProcess.h"
#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "platform/SystemErrorText.h"

namespace vek::testing {
namespace {

using emulator::daemon::DaemonControl;
using platform::FileHandle;
using platform::Overlapped;

constexpr uint8_t kEndpoint = emulator::kStatusEndpoint;

// Polls in real time, up to 5000 tries with a 1 ms sleep between them, so a condition that never
// holds costs at least five seconds before the test fails.
bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 5000; ++i) {
        if (condition())
            return true;
        usleep(1000);
    }
    // One more look, since the condition may have come true during the last sleep.
    return condition();
}

// One pending overlapped read of a pipe file.
struct PipeRead {
    // Declared before the overlapped record because members are initialised in declaration order
    // and the record is built from this event.
    std::shared_ptr<platform::Event> event = platform::Event::Create(false, false);
    Overlapped overlapped{event};
    uint8_t buffer[64] = {};
    // Returns the status of the issue only, kErrorIoPending when the read is waiting; the byte
    // count is dropped here and fetched by Result.
    uint32_t Start(FileHandle file)
    {
        uint32_t n = 0;
        return platform::ReadFile(file, buffer, sizeof buffer, &n, &overlapped);
    }
    // The completed read's status and bytes.
    std::pair<uint32_t, std::vector<uint8_t>> Result(FileHandle file)
    {
        uint32_t n = 0;
        // The final true makes this wait for completion, so call it only for a read that has
        // finished or is bound to finish.
        const uint32_t status = platform::GetOverlappedResult(file, overlapped, &n, true);
        // A failed read yields an empty vector, whatever the buffer holds.
        return {status, std::vector<uint8_t>(buffer, buffer + (status == 0 ? n : 0))};
    }
};

// Each test gets its own daemon process with one device, and a driver registration that makes the
// device visible to this process. TearDown closes the pipe files first; the members then go in
// reverse order, so the registration ends before the daemon does.
class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_daemon.Reachable());
        m_registration = emulator::daemon::RegisterDaemonDriver(m_daemon.Address());
        const auto list = platform::EnumerateDeviceInterfaces(platform::kKernelDriverInterfaceClass);
        ASSERT_EQ(list.size(), 1u);
        m_path = list[0].path;
    }
    void TearDown() override
    {
        for (FileHandle f : m_files)
            platform::CloseDeviceFile(f);
    }
    // Handles are kept in m_files for TearDown to close; a test that closes one itself must also
    // take it out of the list.
    FileHandle OpenPipe()
    {
        FileHandle f = platform::kInvalidFile;
        EXPECT_EQ(platform::OpenDeviceFile(m_path + "\\129", platform::kOpenOverlapped, f), 0u);
        m_files.push_back(f);
        return f;
    }
    // Asks the daemon itself, so the numbers are its view and not the client's. A failed query
    // fails the test but still returns default counters, which lets polling loops go on.
    emulator::daemon::DeviceCounters Counters()
    {
        auto c = m_control.Query(m_serial, kEndpoint);
        EXPECT_TRUE(c.has_value());
        return c.value_or(emulator::daemon::DeviceCounters{});
    }

    // The process id keeps test processes running side by side from sharing a serial. It must stay
    // above m_daemon, which is started with it, as m_daemon must stay above m_control, which takes
    // its address.
    std::string m_serial = "DMN" + std::to_string(getpid());
    DaemonProcess m_daemon{{m_serial}};
    DaemonControl m_control{m_daemon.Address()};
    platform::DriverRegistration m_registration;
    std::string m_path;
    std::vector<FileHandle> m_files;
};

TEST_F(DaemonTest, ClientListsOpensAndReadsTheDaemonsDevice)
{
    EXPECT_NE(m_path.find(platform::LowerCasePath(m_serial)), std::string::npos);
    FileHandle pipe = OpenPipe();
    PipeRead read;
    ASSERT_EQ(read.Start(pipe), platform::kErrorIoPending);
    // A pending status only tells that the client issued the read; this waits until the daemon
    // counts it too, so the push meets a waiting reader.
    ASSERT_TRUE(Eventually([&] { return Counters().pendingReads == 1; }));
    ASSERT_EQ(m_control.Push(m_serial, kEndpoint, {1, 2, 3, 4}), 0u);
    EXPECT_EQ(read.Result(pipe), std::make_pair(0u, std::vector<uint8_t>{1, 2, 3, 4}));

    // A packet longer than the endpoint's 64 bytes is refused by the device.
    EXPECT_NE(m_control.Push(m_serial, kEndpoint, std::vector<uint8_t>(65, 0)), 0u);
    EXPECT_EQ(m_control.Push("NOSUCHDEVICE", kEndpoint, {1}), platform::kErrorFileNotFound);

    // A stop with a client's read pending ends the daemon cooperatively.
    PipeRead pending;
    ASSERT_EQ(pending.Start(pipe), platform::kErrorIoPending);
    ASSERT_TRUE(Eventually([&] { return Counters().pendingReads == 1; }));
    // End clears the process id, so the fixture's destructor does not signal or reap a second
    // time.
    EXPECT_EQ(m_daemon.End(SIGTERM), 0);
    EXPECT_EQ(pending.Result(pipe).first, platform::kErrorDeviceNotConnected);
}

TEST_F(DaemonTest, EachPacketGoesToExactlyOneReader)
{
    FileHandle a = OpenPipe();
    FileHandle b = OpenPipe();
    PipeRead ra, rb;
    ASSERT_EQ(ra.Start(a), platform::kErrorIoPending);
    ASSERT_EQ(rb.Start(b), platform::kErrorIoPending);
    ASSERT_TRUE(Eventually([&] { return Counters().pendingReads == 2; }));
    std::multiset<uint8_t> got, sent;
    // Pointers, because the loop below copies each pair while the reads must stay where they are.
    const std::pair<FileHandle, PipeRead*> readers[] = {{a, &ra}, {b, &rb}};
    // Every packet carries its own number, 0 to 39, so a duplicate or a loss shows when the two
    // multisets are compared.
    for (uint8_t i = 0; i < 40; ++i) {
        ASSERT_EQ(m_control.Push(m_serial, kEndpoint, {i}), 0u);
        sent.insert(i);
        ASSERT_TRUE(Eventually([&] { return !ra.overlapped.Pending() || !rb.overlapped.Pending(); }));
        // Whichever reader took it reads again.
        for (auto [file, read] : readers) {
            // Result would block on the reader that did not get this packet.
            if (read->overlapped.Pending())
                continue;
            auto [status, bytes] = read->Result(file);
            ASSERT_EQ(status, 0u);
            ASSERT_EQ(bytes.size(), 1u);
            got.insert(bytes[0]);
            ASSERT_EQ(read->Start(file), platform::kErrorIoPending);
        }
    }
    EXPECT_EQ(Counters().queuedPackets, 0u);
    EXPECT_EQ(got, sent) << "no packet twice, none lost";
}

TEST_F(DaemonTest, CancelledOrClosedReadsTakeNoPacket)
{
    FileHandle pipe = OpenPipe();
    PipeRead read;
    ASSERT_EQ(read.Start(pipe), platform::kErrorIoPending);
    ASSERT_TRUE(Eventually([&] { return Counters().pendingReads == 1; }));
    ASSERT_EQ(platform::CancelIo(pipe), 0u);
    EXPECT_EQ(read.Result(pipe).first, platform::kErrorOperationAborted);
    // The client's read can end before the daemon has dropped its own. Without this wait the old
    // read could be counted among the two expected below.
    ASSERT_TRUE(Eventually([&] { return Counters().pendingReads == 0; })) << "the cancel reached the daemon";

    PipeRead second;
    ASSERT_EQ(second.Start(pipe), platform::kErrorIoPending);
    FileHandle other = OpenPipe();
    PipeRead closing;
    ASSERT_EQ(closing.Start(other), platform::kErrorIoPending);
    ASSERT_TRUE(Eventually([&] { return Counters().pendingReads == 2; }));
    const uint32_t filesBefore = Counters().openFiles;
    platform::CloseDeviceFile(other);
    // The file just closed was the last one opened, so this removes its handle and TearDown does
    // not close it twice.
    m_files.pop_back();
    ASSERT_TRUE(Eventually([&] { return Counters().pendingReads == 1 && Counters().openFiles == filesBefore - 1; }));

    ASSERT_EQ(m_control.Push(m_serial, kEndpoint, {9}), 0u);
    EXPECT_EQ(second.Result(pipe), std::make_pair(0u, std::vector<uint8_t>{9}));
}

TEST_F(DaemonTest, RequestsFailWithNotConnectedWhenTheDaemonGoes)
{
    FileHandle pipe = OpenPipe();
    PipeRead read;
    ASSERT_EQ(read.Start(pipe), platform::kErrorIoPending);
    ASSERT_TRUE(Eventually([&] { return Counters().pendingReads == 1; }));
    // A daemon killed by a signal is reported as the negative signal number, unlike the exit code
    // 0 of a cooperative stop.
    EXPECT_EQ(m_daemon.End(SIGKILL), -SIGKILL);
    EXPECT_EQ(read.Result(pipe).first, platform::kErrorDeviceNotConnected);
    PipeRead later;
    EXPECT_EQ(later.Start(pipe), platform::kErrorDeviceNotConnected);
    // The driver is still registered here, yet with no daemon to ask it lists nothing, and a new
    // open reports a missing file, not a lost connection.
    EXPECT_TRUE(platform::EnumerateDeviceInterfaces(platform::kKernelDriverInterfaceClass).empty());
    FileHandle f = platform::kInvalidFile;
    EXPECT_EQ(platform::OpenDeviceFile(m_path, 0, f), platform::kErrorFileNotFound);
}

TEST(DaemonStart, ItsDevicesAreThereWhenItFirstAnswers)
{
    // DaemonProcess returns at the first connection the daemon accepts.
    const std::string stem = "FIRST" + std::to_string(getpid()) + "_";
    std::vector<std::string> serials;
    for (int i = 0; i < 6; ++i)
        serials.push_back(stem + std::to_string(i));
    DaemonProcess daemon(serials);
    ASSERT_TRUE(daemon.Reachable());
    auto registration = emulator::daemon::RegisterDaemonDriver(daemon.Address());
    // Enumerated once, without polling, so a daemon that accepted connections before adding all
    // six devices could fall short here.
    EXPECT_EQ(platform::EnumerateDeviceInterfaces(platform::kKernelDriverInterfaceClass).size(), serials.size());
}

TEST(DaemonAddress, APathSocketIsTheUsersOwnAndALiveDaemonKeepsIt)
{
    const std::string path = "/tmp/vekusb-emud-test-" + std::to_string(getpid());
    {
        DaemonProcess daemon({"PATH1"}, path);
        ASSERT_TRUE(daemon.Reachable());
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask drops the file type bits; 0600 leaves read and write to the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid());
        // This second daemon runs inside the test process, and its Start must fail without
        // disturbing the child's socket.
        emulator::daemon::EmulatorDaemon second;
        EXPECT_EQ(second.Start(path), platform::kErrorAlreadyExists);
        EXPECT_TRUE(daemon.Reachable()) << "the live daemon keeps its address";
        EXPECT_EQ(daemon.End(SIGKILL), -SIGKILL);  // leaves a stale socket file
    }
    emulator::daemon::EmulatorDaemon next;
    EXPECT_EQ(next.Start(path), 0u) << "a stale socket is replaced";
    next.Stop();
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0) << "the socket file goes with the daemon";
}

}  // namespace
}  // namespace vek::testing
