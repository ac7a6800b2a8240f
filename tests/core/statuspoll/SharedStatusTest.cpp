// Status sharing across processes on one device of the emulator daemon: every
// loop gets every packet exactly once and in order, a slave takes over from a
// killed or stopping master without losing a later packet, a killed slave is
// dropped at the next packet, and the request lock serialises the vendor
// requests of several processes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "core/hal/EmulatedMachine.h"
#include "core/request/VendorRequest.h"
#include "core/statuspoll/PollTestSupport.h"
#include "core/hal/zun/ZunHal.h"
#include "core/statuspoll/UsbStatusPollLoop.h"
#include "emulator/Scenario.h"
#include "emulator/daemon/DaemonProcess.h"
#include "platform/NamedMutex.h"

namespace vek::testing {
namespace {

using emulator::daemon::DaemonControl;
constexpr uint8_t kEndpoint = emulator::kStatusEndpoint;

// Opens the daemon's only device through the kernel-driver backend.
vekusb_hal_device_t* OpenSharedDevice()
{
    auto infos = ListKernelDevices();
    vekusb_hal_device_t* device = nullptr;
    if (infos.size() == 1 && VekUsb_hal_OpenDevice(infos[0], &device, 1) != 0)
        device = nullptr;
    FreeInfos(infos);
    uint8_t configuration = 0;
    if (device && VekUsb_hal_GetConfiguration(device, &configuration) == 0 && configuration == 0)
        VekUsb_hal_SetConfiguration(device, 0);
    return device;
}

// Reports of a loop process: {kind, 16-bit value}.
enum Report : uint8_t { kReady = 'R', kPacket = 'P', kMaster = 'M', kSlaves = 'S', kStopped = 'X' };

struct ChildReports {
    int fd;
    static void Data(void* context, const uint8_t* data, uint32_t length)
    {
        const int fd = *static_cast<int*>(context);
        const uint8_t r[3] = {kPacket, length > 0 ? data[0] : uint8_t(0), length > 1 ? data[1] : uint8_t(0)};
        [[maybe_unused]] auto n = write(fd, r, sizeof r);
    }
    void Send(Report kind, uint16_t value) const
    {
        const uint8_t r[3] = {kind, uint8_t(value), uint8_t(value >> 8)};
        [[maybe_unused]] auto n = write(fd, r, sizeof r);
    }
};

// A process that runs one status poll loop on the daemon's device and
// reports what it gets; it stops its loop when told ('s' on its command pipe).
class LoopProcess {
public:
    explicit LoopProcess(const std::string& address)
    {
        int reports[2], commands[2];
        EXPECT_EQ(pipe(reports), 0);
        EXPECT_EQ(pipe(commands), 0);
        m_pid = platform::test::Spawn("StatusLoopProgram",
                                      {address, std::to_string(reports[1]), std::to_string(commands[0])},
                                      {reports[1], commands[0]});
        close(reports[1]);
        close(commands[0]);
        m_reports = reports[0];
        m_commands = commands[1];
    }
    ~LoopProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            platform::test::Reap(m_pid);
        }
        close(m_reports);
        close(m_commands);
    }

    // Reads the reports that come within timeoutMs (real time).
    void Pump(int timeoutMs = 0)
    {
        pollfd p{m_reports, POLLIN, 0};
        while (poll(&p, 1, timeoutMs) == 1) {
            uint8_t r[3];
            if (read(m_reports, r, 3) != 3)
                return;
            const uint16_t v = uint16_t(r[1] | (r[2] << 8));
            switch (r[0]) {
            case kReady: ready = true; master = v != 0; break;
            case kPacket: packets.push_back(v); break;
            case kMaster: master = true; break;
            case kSlaves: slaves = v; break;
            case kStopped: stopped = true; break;
            }
            timeoutMs = 0;
        }
    }
    bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        for (int i = 0; i < timeoutMs && !condition(); ++i)
            Pump(1);
        Pump();
        return condition();
    }
    void StopLoop() { [[maybe_unused]] auto n = write(m_commands, "s", 1); }
    void Kill()
    {
        kill(m_pid, SIGKILL);
        EXPECT_EQ(platform::test::Reap(m_pid), -SIGKILL);
        m_pid = -1;
    }

    bool ready = false, master = false, stopped = false;
    uint16_t slaves = 0;
    std::vector<uint16_t> packets;

    // The child program's body.
    static int Run(const std::string& address, int reportFd, int commandFd)
    {
        platform::SetClock(nullptr);
        auto registration = emulator::daemon::RegisterDaemonDriver(address);
        vekusb_hal_device_t* device = OpenSharedDevice();
        if (!device)
            return 3;
        ChildReports reports{reportFd};
        CBaseStatusPollLoop* loop = CUsbStatusPollLoop::Create(device);
        loop->SetCallbacks(&ChildReports::Data, nullptr, &reports.fd);
        if (loop->Start(device, kEndpoint) != 0)
            return 4;
        CIpcMessagePipe& pipe = *CIpcMessagePipe::FromStatusPollLoop(loop);
        platform::SleepMs(20);  // the election is the worker's first step
        bool master = pipe.IsMaster();
        uint32_t slaves = pipe.SlaveCount();
        reports.Send(kReady, master ? 1 : 0);
        reports.Send(kSlaves, static_cast<uint16_t>(slaves));
        for (;;) {
            pollfd p{commandFd, POLLIN, 0};
            if (poll(&p, 1, 2) == 1)
                break;  // told to stop (or the test went away)
            if (!master && pipe.IsMaster())
                reports.Send(kMaster, 1);
            master = pipe.IsMaster();
            if (pipe.SlaveCount() != slaves)
                reports.Send(kSlaves, static_cast<uint16_t>(slaves = pipe.SlaveCount()));
        }
        StopStatusPollLoop(&loop);
        reports.Send(kStopped, 0);
        VekUsb_hal_CloseDevice(&device);
        return 0;
    }

private:
    pid_t m_pid = -1;
    int m_reports = -1;
    int m_commands = -1;
};

// args: the daemon's address, the report pipe's write end, the command pipe's
// read end.
VEK_CHILD_PROGRAM(StatusLoopProgram)
{
    if (args.size() != 3)
        return 2;
    return LoopProcess::Run(args[0], std::stoi(args[1]), std::stoi(args[2]));
}

// Sends 40 vendor requests to the daemon's device once told to go, through
// the locked or the unlocked primitive. args: the daemon's address, the go
// pipe's read end, "locked" or "unlocked".
VEK_CHILD_PROGRAM(VendorRequestProgram)
{
    if (args.size() != 3)
        return 2;
    platform::SetClock(nullptr);
    const bool locked = args[2] == "locked";
    auto registration = emulator::daemon::RegisterDaemonDriver(args[0]);
    vekusb_hal_device_t* device = OpenSharedDevice();
    if (!device)
        return 3;
    if (!platform::test::Pipe::AwaitFd(std::stoi(args[1])))
        return 4;
    const uint8_t data[4] = {1, 0, 0, 0};
    for (int i = 0; i < 40; ++i) {
        const uint32_t status = locked ? VekUsb_VendorRequestOut(device, 0x18, 0, 0, data, 4)
                                       : VekUsb_VendorRequestOutUnlocked(device, 0x18, 0, 0, data, 4);
        if (status != 0)
            return 5;
    }
    VekUsb_hal_CloseDevice(&device);
    return 0;
}

std::vector<uint16_t> Numbers(uint16_t first, uint16_t count)
{
    std::vector<uint16_t> v;
    for (uint16_t i = first; i < first + count; ++i)
        v.push_back(i);
    return v;
}

class SharedStatusTest : public ::testing::Test {
protected:
    // The loop processes are killed, not stopped: the sharing locks of the
    // device (each process's own, never closed) are removed here.
    void TearDown() override
    {
        m_loops.clear();
        auto registration = emulator::daemon::RegisterDaemonDriver(m_daemon.Address());
        vekusb_hal_device_t* device = OpenSharedDevice();
        ASSERT_NE(device, nullptr);
        const std::string id = zun::USBGetDeviceFileName(zun::DeviceContextOf(device));
        VekUsb_hal_CloseDevice(&device);
        for (const char* prefix : {"Global\\MASTER_", "Global\\MUTEX_", "Global\\VEK_USB_Request_"})
            platform::RemoveNamedMutex(prefix + id);
    }
    void Push(uint16_t first, uint16_t count)
    {
        for (uint16_t i = first; i < first + count; ++i)
            ASSERT_EQ(m_control.Push(m_serial, kEndpoint, NumberedPacket(i)), 0u);
    }
    // Starts loop processes one after the other (the first becomes master).
    void StartLoops(size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            m_loops.push_back(std::make_unique<LoopProcess>(m_daemon.Address()));
            ASSERT_TRUE(m_loops.back()->WaitFor([&] { return m_loops.back()->ready; }));
            EXPECT_EQ(m_loops.back()->master, i == 0);
        }
        LoopProcess& master = *m_loops[0];
        ASSERT_TRUE(master.WaitFor([&] { return master.slaves == n - 1; }));
        for (size_t i = 1; i < n; ++i)
            ASSERT_TRUE(m_loops[i]->WaitFor([&] { return m_loops[i]->slaves == n - 2; }))
                << "every slave knows every other slave";
    }
    uint32_t DaemonFiles()
    {
        auto c = m_control.Query(m_serial, kEndpoint);
        return c ? c->openFiles : 0xFFFFFFFF;
    }
    // True as soon as one evaluation of the condition holds.
    bool Eventually(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 10000; ++i) {
            if (condition())
                return true;
            usleep(1000);
        }
        return condition();
    }

    std::string m_serial = UniqueSerial("SH");
    DaemonProcess m_daemon{{m_serial}};
    DaemonControl m_control{m_daemon.Address()};
    std::vector<std::unique_ptr<LoopProcess>> m_loops;
};

TEST_F(SharedStatusTest, ThreeProcessesEachGetEveryPacketOnceAndInOrder)
{
    ASSERT_NO_FATAL_FAILURE(StartLoops(3));
    ASSERT_NO_FATAL_FAILURE(Push(0, 150));
    for (auto& loop : m_loops) {
        ASSERT_TRUE(loop->WaitFor([&] { return loop->packets.size() >= 150; }));
        EXPECT_EQ(loop->packets, Numbers(0, 150));
    }
    EXPECT_EQ(SettledCount([&] {
                  const auto counters = m_control.Query(m_serial, kEndpoint);
                  return counters ? size_t{counters->pendingReads} : size_t{0};
              }),
              1u)
        << "one reader of the endpoint";
}

TEST_F(SharedStatusTest, KilledMasterIsSucceededByASlaveWithoutLosingLaterPackets)
{
    ASSERT_NO_FATAL_FAILURE(StartLoops(3));
    ASSERT_NO_FATAL_FAILURE(Push(0, 20));
    for (auto& loop : m_loops)
        ASSERT_TRUE(loop->WaitFor([&] { return loop->packets.size() == 20; }));
    const uint32_t files = DaemonFiles();
    m_loops[0]->Kill();
    ASSERT_TRUE(Eventually([&] {
        m_loops[1]->Pump();
        m_loops[2]->Pump();
        return m_loops[1]->master || m_loops[2]->master;
    }));
    EXPECT_FALSE(m_loops[1]->master && m_loops[2]->master);
    // The dead master's files are gone from the daemon (its read took nothing).
    ASSERT_TRUE(Eventually([&] { return DaemonFiles() == files - 1; }));
    ASSERT_NO_FATAL_FAILURE(Push(20, 30));
    for (size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(m_loops[i]->WaitFor([&] { return m_loops[i]->packets.size() >= 50; }));
        EXPECT_EQ(m_loops[i]->packets, Numbers(0, 50)) << "loop " << i;
    }
}

TEST_F(SharedStatusTest, KilledSlaveIsDroppedAtTheNextPacket)
{
    ASSERT_NO_FATAL_FAILURE(StartLoops(2));
    LoopProcess& master = *m_loops[0];
    m_loops[1]->Kill();
    ASSERT_NO_FATAL_FAILURE(Push(0, 3));
    ASSERT_TRUE(master.WaitFor([&] { return master.packets.size() == 3 && master.slaves == 0; }));
    ASSERT_NO_FATAL_FAILURE(Push(3, 3));
    ASSERT_TRUE(master.WaitFor([&] { return master.packets.size() == 6; }));
    EXPECT_EQ(master.packets, Numbers(0, 6));
}

TEST_F(SharedStatusTest, AStoppingMasterHandsTheRoleOver)
{
    ASSERT_NO_FATAL_FAILURE(StartLoops(2));
    ASSERT_NO_FATAL_FAILURE(Push(0, 5));
    ASSERT_TRUE(m_loops[1]->WaitFor([&] { return m_loops[1]->packets.size() == 5; }));
    m_loops[0]->StopLoop();
    ASSERT_TRUE(m_loops[0]->WaitFor([&] { return m_loops[0]->stopped; }));
    ASSERT_TRUE(m_loops[1]->WaitFor([&] { return m_loops[1]->master; }));
    ASSERT_TRUE(Eventually([&] { return m_control.Query(m_serial, kEndpoint)->pendingReads == 1; }));
    ASSERT_NO_FATAL_FAILURE(Push(5, 5));
    ASSERT_TRUE(m_loops[1]->WaitFor([&] { return m_loops[1]->packets.size() == 10; }));
    EXPECT_EQ(m_loops[1]->packets, Numbers(0, 10));
    EXPECT_EQ(m_loops[0]->packets, Numbers(0, 5));
}

// Two processes send vendor requests at once to a device whose requests take
// 2 ms each: through the locked primitive they never overlap, unlocked they do.
TEST_F(SharedStatusTest, RequestLockSerialisesVendorRequestsOfSeveralProcesses)
{
    ASSERT_EQ(m_control.SetServiceTime(m_serial, 2), 0u);
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        ASSERT_EQ(m_control.ResetOverlaps(m_serial), 0u);
        platform::test::Pipe go;
        std::vector<pid_t> children;
        for (int c = 0; c < 2; ++c)
            children.push_back(platform::test::Spawn(
                "VendorRequestProgram", {m_daemon.Address(), go.Args()[0], locked ? "locked" : "unlocked"},
                go.Fds()));
        go.Signal();
        go.Signal();
        for (pid_t child : children)
            EXPECT_EQ(platform::test::Reap(child, 20000), 0);
        const auto counters = m_control.Query(m_serial, kEndpoint);
        ASSERT_TRUE(counters.has_value());
        if (locked)
            EXPECT_EQ(counters->overlaps, 0u);
        else
            EXPECT_GT(counters->overlaps, 0u);
    }
}

}  // namespace
}  // namespace vek::testing
