// The kernel-driver status poll in one process: packets of endpoint 0x81
// reach the data callback once and in order, idle callbacks come after every
// wait of at most 10 ms, several loops on one device share it (one master
// reads, the others get every packet through their mailslots), a stopping
// master hands over, and the start and stop functions answer their statuses.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/Status.h"
#include "core/hal/EmulatedMachine.h"
#include "core/statuspoll/PollTestSupport.h"
#include "core/statuspoll/UsbStatusPollLoop.h"
#include "emulator/Scenario.h"
#include "platform/Clock.h"
#include "TimeScale.h"

namespace vek::testing {
namespace {

constexpr uint8_t kEndpoint = emulator::kStatusEndpoint;

class UsbStatusPollTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_serial = UniqueSerial("SP");
        m_model = &m_machine.PlugGeneric(m_serial);
        m_device = m_machine.Open(m_serial);
        ASSERT_NE(m_device, nullptr);
        ASSERT_EQ(VekUsb_hal_SetConfiguration(m_device, 0), 0u);
    }
    void TearDown() override
    {
        for (auto& loop : m_loops)
            if (loop)
                StopStatusPollLoop(&loop);
        if (m_device)
            VekUsb_hal_CloseDevice(&m_device);
    }

    // A started loop of the backend on the device, recording into recorder.
    CBaseStatusPollLoop* StartLoop(PollRecorder& recorder)
    {
        CBaseStatusPollLoop* loop = CUsbStatusPollLoop::Create(m_device);
        loop->SetCallbacks(&PollRecorder::Data, &PollRecorder::Idle, &recorder);
        EXPECT_EQ(loop->Start(m_device, kEndpoint), 0u);
        m_loops.push_back(loop);
        return loop;
    }
    CIpcMessagePipe& Pipe(CBaseStatusPollLoop* loop) { return *CIpcMessagePipe::FromStatusPollLoop(loop); }
    void Push(const std::vector<Packet>& packets)
    {
        for (const Packet& p : packets)
            ASSERT_TRUE(m_model->Device().PushPacket(kEndpoint, p));
    }
    bool Reading() { return WaitUntil([&] { return m_model->Device().PendingReads(kEndpoint) == 1; }); }
    void Stop(CBaseStatusPollLoop* loop)
    {
        for (auto& l : m_loops)
            if (l == loop)
                StopStatusPollLoop(&l);
    }

    // The recorders outlive the loops (TearDown stops what a test left running).
    PollRecorder r, a, b, c;
    EmulatedMachine m_machine;
    std::string m_serial;
    emulator::generic::GenericDevice* m_model = nullptr;
    vekusb_hal_device_t* m_device = nullptr;
    std::vector<CBaseStatusPollLoop*> m_loops;
};

TEST_F(UsbStatusPollTest, OneLoopGetsEveryPacketOnceAndInOrder)
{
    CBaseStatusPollLoop* loop = StartLoop(r);
    ASSERT_TRUE(Reading());
    EXPECT_TRUE(Pipe(loop).IsMaster());
    // Sizes from one byte to the endpoint's 64.
    std::vector<Packet> sent;
    for (uint32_t i = 0; i < 64; ++i)
        sent.push_back(NumberedPacket(i, 1 + i));
    ASSERT_NO_FATAL_FAILURE(Push(sent));
    ASSERT_TRUE(WaitUntil([&] { return r.PacketCount() >= sent.size(); }));
    Stop(loop);
    EXPECT_EQ(r.Packets(), sent);
    EXPECT_EQ(m_model->Device().QueuedPackets(kEndpoint), 0u);
    EXPECT_EQ(m_model->Device().PendingReads(kEndpoint), 0u) << "the stop cancels the read";
}

// Virtual time moved by hand that tells when the loop's worker has begun a
// wait of its period: a wait on the clock asks it how long to block
// (RealSliceFor) right after it set its deadline, with the whole period
// remaining while time stands. Other waits of the worker between two periods
// (a read's completion or submission) do not count.
class WorkerWatchingClock final : public platform::Clock {
public:
    explicit WorkerWatchingClock(PollRecorder& recorder) : m_recorder(recorder) {}
    platform::Millis Now() const override { return m_clock.Now(); }
    void Sleep(platform::Millis ms) override { m_clock.Sleep(ms); }
    platform::Millis RealSliceFor(platform::Millis remaining) const override
    {
        if (remaining == kPeriodMs && OnWorker())
            m_idlesAtLastWait = int64_t(m_recorder.IdleCount());
        return m_clock.RealSliceFor(remaining);
    }
    void Advance(platform::Millis ms) { m_clock.Advance(ms); }
    static constexpr platform::Millis kPeriodMs = 10;
    // The worker waits for its period again since its last idle callback (it
    // makes them itself, so the counts are in its own order).
    bool WorkerWaitsSinceLastIdle() const { return m_idlesAtLastWait.load() == int64_t(m_recorder.IdleCount()); }

private:
    static bool OnWorker()
    {
        char name[16] = {};
        return pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name == kStatusPipeThread;
    }
    platform::TestClock m_clock{1000, false};
    PollRecorder& m_recorder;
    mutable std::atomic<int64_t> m_idlesAtLastWait{-1};
};

// Installs a clock for its lifetime.
struct InstalledClock {
    explicit InstalledClock(platform::Clock& clock) { platform::SetClock(&clock); }
    ~InstalledClock() { platform::SetClock(nullptr); }
    InstalledClock(const InstalledClock&) = delete;
    InstalledClock& operator=(const InstalledClock&) = delete;
};

TEST_F(UsbStatusPollTest, IdleCallbackAfterEveryWaitOfAtMostTenMilliseconds)
{
    WorkerWatchingClock clock(r);
    const InstalledClock installed(clock);
    CBaseStatusPollLoop* loop = StartLoop(r);
    ASSERT_TRUE(RealWaitUntil([&] { return m_model->Device().PendingReads(kEndpoint) == 1; }));
    // Virtual time moves 1 ms at a time, and only while the worker waits on
    // the clock: after each idle callback it is held until the worker has
    // begun its next wait, so the worker's own work between two waits takes
    // no virtual time, however slow the machine. A step that completes 10 ms
    // since the last idle callback is held until the worker has called it.
    // A loop that misses its bound is given 2 real seconds (scaled under the
    // sanitizers), then time moves on and the gap shows; a worker that
    // begins no wait of 10 ms within that time fails at once.
    const int holdMs = vek::test::ScaledMs(2000);
    ASSERT_TRUE(RealWaitUntil([&] { return clock.WorkerWaitsSinceLastIdle(); }, holdMs)) << "the first wait";
    const platform::Millis start = clock.Now();
    for (int ms = 0; ms < 300; ++ms) {
        if (ms == 150) {
            ASSERT_NO_FATAL_FAILURE(Push(NumberedPackets(0, 3)));
        }
        clock.Advance(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const platform::Millis now = clock.Now();
        RealWaitUntil(
            [&] {
                std::lock_guard lock(r.mutex);
                const platform::Millis last = r.idles.empty() ? start : r.idles.back();
                return now - last < 10;
            },
            holdMs);
        ASSERT_TRUE(RealWaitUntil([&] { return clock.WorkerWaitsSinceLastIdle(); }, holdMs))
            << "no wait of " << WorkerWatchingClock::kPeriodMs << " ms began after idle callback " << r.IdleCount();
    }
    const std::vector<platform::Millis> idles = [&] {
        std::lock_guard lock(r.mutex);
        return r.idles;
    }();
    ASSERT_GE(idles.size(), 25u);
    for (size_t i = 1; i < idles.size(); ++i)
        EXPECT_LE(idles[i] - idles[i - 1], 10) << "idle " << i;
    EXPECT_EQ(r.Packets(), NumberedPackets(0, 3));
    // The stop waits on virtual time too.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        Stop(loop);
        stopped = true;
    });
    for (int i = 0; i < 5000 && !stopped.load(); ++i) {
        clock.Advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stopper.join();
}

TEST_F(UsbStatusPollTest, StartPipeOnARunningLoopAnswersOneAndChangesNothing)
{
    CBaseStatusPollLoop* loop = StartLoop(r);
    ASSERT_TRUE(Reading());
    EXPECT_EQ(Pipe(loop).StartPipe("another id"), 1u);
    EXPECT_EQ(loop->Start(m_device, kEndpoint), 1u);
    ASSERT_NO_FATAL_FAILURE(Push(NumberedPackets(0, 2)));
    ASSERT_TRUE(WaitUntil([&] { return r.PacketCount() == 2; }));
    EXPECT_EQ(SettledCount([&] { return m_model->Device().PendingReads(kEndpoint); }), 1u) << "still one reader";
}

TEST_F(UsbStatusPollTest, ThreeLoopsOnOneDeviceEachGetEveryPacketOnce)
{
    CBaseStatusPollLoop* master = StartLoop(a);
    ASSERT_TRUE(Reading());
    CBaseStatusPollLoop* s1 = StartLoop(b);
    CBaseStatusPollLoop* s2 = StartLoop(c);
    EXPECT_TRUE(Pipe(master).IsMaster());
    EXPECT_FALSE(Pipe(s1).IsMaster());
    EXPECT_FALSE(Pipe(s2).IsMaster());
    ASSERT_TRUE(WaitUntil([&] { return Pipe(master).SlaveCount() == 2 && Pipe(s1).SlaveCount() == 1 &&
                                       Pipe(s2).SlaveCount() == 1; }));
    const auto sent = NumberedPackets(0, 200);
    ASSERT_NO_FATAL_FAILURE(Push(sent));
    ASSERT_TRUE(WaitUntil([&] { return a.PacketCount() == 200 && b.PacketCount() == 200 && c.PacketCount() == 200; }));
    EXPECT_EQ(a.Packets(), sent);
    EXPECT_EQ(b.Packets(), sent);
    EXPECT_EQ(c.Packets(), sent);
    EXPECT_EQ(SettledCount([&] { return m_model->Device().PendingReads(kEndpoint); }), 1u)
        << "only the master reads the endpoint";
}

TEST_F(UsbStatusPollTest, AStoppingMasterHandsOverAndTheOtherSlaveKeepsReceiving)
{
    CBaseStatusPollLoop* master = StartLoop(a);
    ASSERT_TRUE(Reading());
    CBaseStatusPollLoop* s1 = StartLoop(b);
    CBaseStatusPollLoop* s2 = StartLoop(c);
    ASSERT_TRUE(WaitUntil([&] { return Pipe(master).SlaveCount() == 2 && Pipe(s1).SlaveCount() == 1 &&
                                       Pipe(s2).SlaveCount() == 1; }));
    ASSERT_NO_FATAL_FAILURE(Push(NumberedPackets(0, 10)));
    ASSERT_TRUE(WaitUntil([&] { return b.PacketCount() == 10 && c.PacketCount() == 10; }));

    Stop(master);
    ASSERT_TRUE(WaitUntil([&] { return Pipe(s1).IsMaster() || Pipe(s2).IsMaster(); }));
    CBaseStatusPollLoop* next = Pipe(s1).IsMaster() ? s1 : s2;
    CBaseStatusPollLoop* other = next == s1 ? s2 : s1;
    EXPECT_FALSE(Pipe(other).IsMaster());
    ASSERT_TRUE(WaitUntil([&] { return Pipe(next).SlaveCount() == 1 && Pipe(other).SlaveCount() == 1; }))
        << "the new master knows the other slave, which dropped the new master";
    ASSERT_TRUE(Reading());
    ASSERT_NO_FATAL_FAILURE(Push(NumberedPackets(10, 10)));
    ASSERT_TRUE(WaitUntil([&] { return b.PacketCount() == 20 && c.PacketCount() == 20; }));
    EXPECT_EQ(b.Packets(), NumberedPackets(0, 20));
    EXPECT_EQ(c.Packets(), NumberedPackets(0, 20));
    EXPECT_EQ(a.Packets(), NumberedPackets(0, 10));
}

TEST_F(UsbStatusPollTest, AStoppedSlaveDetachesAndTheMasterGoesOn)
{
    CBaseStatusPollLoop* master = StartLoop(a);
    ASSERT_TRUE(Reading());
    CBaseStatusPollLoop* slave = StartLoop(b);
    ASSERT_TRUE(WaitUntil([&] { return Pipe(master).SlaveCount() == 1; }));
    Stop(slave);
    ASSERT_TRUE(WaitUntil([&] { return Pipe(master).SlaveCount() == 0; }));
    ASSERT_NO_FATAL_FAILURE(Push(NumberedPackets(0, 5)));
    ASSERT_TRUE(WaitUntil([&] { return a.PacketCount() == 5; }));
    EXPECT_EQ(b.PacketCount(), 0u);
}

TEST_F(UsbStatusPollTest, StartStatusPollLoopMakesAndStartsTheBackendsLoop)
{
    CBaseStatusPollLoop* holder = nullptr;
    ASSERT_EQ(StartStatusPollLoop(&holder, m_device, kEndpoint, &PollRecorder::Data, &PollRecorder::Idle, &r), 0u);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(Reading());
    ASSERT_NO_FATAL_FAILURE(Push(NumberedPackets(0, 4)));
    ASSERT_TRUE(WaitUntil([&] { return r.PacketCount() == 4 && r.IdleCount() > 0; }));
    EXPECT_EQ(StopStatusPollLoop(&holder), 0u);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(r.Packets(), NumberedPackets(0, 4));
    EXPECT_EQ(m_model->Device().PendingReads(kEndpoint), 0u);
}

TEST_F(UsbStatusPollTest, StopOfALoopThatNeverStartedReturns)
{
    CBaseStatusPollLoop* loop = CUsbStatusPollLoop::Create(m_device);
    loop->Stop();
    CBaseStatusPollLoop* holder = loop;
    EXPECT_EQ(StopStatusPollLoop(&holder), 0u);
    EXPECT_EQ(holder, nullptr);
}

TEST_F(UsbStatusPollTest, StartOnAHandleOfAnotherBackendIsRefused)
{
    vekusb_hal_device_t foreign{};
    CBaseStatusPollLoop* loop = CUsbStatusPollLoop::Create(m_device);
    EXPECT_EQ(loop->Start(&foreign, kEndpoint), Status_InvalidDeviceHandle);
    StopStatusPollLoop(&loop);
}

// ---- the start and stop functions ----

CBaseStatusPollLoop* NoLoop(vekusb_hal_device_t*) { return nullptr; }

// A loop without a worker that counts its stops and deletions.
class CountingLoop : public CBaseStatusPollLoop {
public:
    CountingLoop(int& stops, int& deletes) : m_stops(stops), m_deletes(deletes) {}
    ~CountingLoop() override { ++m_deletes; }
    void SetCallbacks(DataCallback, IdleCallback, void*) override {}
    uint32_t Start(vekusb_hal_device_t*, uint8_t) override { return 0; }
    void Stop() override { ++m_stops; }

private:
    int& m_stops;
    int& m_deletes;
};

TEST(StatusPollFunctions, StatusesOfStartAndStop)
{
    vekusb_hal_device_ops_t withoutSlot{};
    vekusb_hal_device_ops_t failing{};
    failing.CreateStatusPollLoop = &NoLoop;
    vekusb_hal_device_t noFactory{};
    noFactory.ops = &withoutSlot;
    vekusb_hal_device_t noMemory{};
    noMemory.ops = &failing;

    EXPECT_EQ(StartStatusPollLoop(nullptr, &noFactory, 0x81, nullptr, nullptr, nullptr), Status_InvalidHandle);
    // A failing start stops and frees the loop the slot held: none is left.
    const struct {
        vekusb_hal_device_t* device;
        uint32_t status;
    } failures[] = {
        {nullptr, Status_InvalidDeviceHandle}, {&noFactory, Status_NotSupported}, {&noMemory, Status_NoMemory}};
    for (const auto& f : failures) {
        int stops = 0, deletes = 0;
        CBaseStatusPollLoop* holder = new CountingLoop(stops, deletes);
        EXPECT_EQ(StartStatusPollLoop(&holder, f.device, 0x81, nullptr, nullptr, nullptr), f.status);
        EXPECT_EQ(holder, nullptr);
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(deletes, 1);
    }

    EXPECT_EQ(StopStatusPollLoop(nullptr), Status_InvalidHandle);
    CBaseStatusPollLoop* empty = nullptr;
    EXPECT_EQ(StopStatusPollLoop(&empty), Status_InvalidHandle);
}

}  // namespace
}  // namespace vek::testing
