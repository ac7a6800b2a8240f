// The handle API used on its own, by a caller that never makes a device list
// or a device object (each case runs in a process of its own under ctest):
// hot-plug notification reaches its callback, and the efficiency-core
// exclusion keeps every thread of the process, and the library threads
// started after it, on the performance cores.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/hal/EmulatedMachine.h"
#include "core/hotplug/HotPlug.h"
#include "platform/CpuSets.h"
#include "platform/Event.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

namespace vek::testing {
namespace {

int PumpMessages()
{
    int n = 0;
    platform::Msg msg;
    while (platform::PeekMessage(&msg)) {
        platform::DispatchMessage(msg);
        ++n;
    }
    return n;
}

struct Notifications {
    std::vector<std::pair<uint32_t, std::string>> calls;
    static void Callback(void* context, uint32_t event, vekusb_hal_devinfo_t* info)
    {
        char name[512];
        VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
        static_cast<Notifications*>(context)->calls.emplace_back(event, name);
    }
};

TEST(HandleApiAlone, HotPlugNotificationReachesTheCallback)
{
    ASSERT_EQ(hotplug::SubscriberCount(nullptr), 0u) << "no device list in this process";
    EmulatedMachine machine;
    Notifications got;
    ASSERT_EQ(VekUsb_hal_SetNotifyCallback(&Notifications::Callback, &got, nullptr), 0u);
    auto& model = machine.PlugGeneric("ALONE01");
    PumpMessages();
    ASSERT_EQ(got.calls.size(), 1u);
    EXPECT_EQ(got.calls[0].first, kHotPlugArrival);
    EXPECT_NE(got.calls[0].second.find("alone01"), std::string::npos) << got.calls[0].second;
    ASSERT_TRUE(machine.Manager().Unplug(model.DevicePtr()));
    PumpMessages();
    ASSERT_EQ(got.calls.size(), 2u);
    EXPECT_EQ(got.calls[1].first, kHotPlugRemoval);
    EXPECT_EQ(got.calls[1].second, got.calls[0].second);
    EXPECT_EQ(VekUsb_hal_SetNotifyCallback(nullptr, nullptr, nullptr), 0u);
    machine.PlugGeneric("ALONE02");
    PumpMessages();
    EXPECT_EQ(got.calls.size(), 2u) << "nothing after the stop";
}

// Restores the process's affinity and CPU-set table when the test ends.
class AffinityGuard {
public:
    AffinityGuard() : m_mask(platform::GetThreadAffinityMask(platform::CurrentThreadId())) {}
    ~AffinityGuard()
    {
        platform::SetCpuSetsForTesting(std::nullopt);
        if (m_mask != 0)
            platform::SetProcessAffinityMask(m_mask);
    }
    uint64_t Original() const { return m_mask; }

private:
    uint64_t m_mask;
};

TEST(HandleApiAlone, EfficiencyCoreExclusionCoversEveryThreadOfTheProcess)
{
    AffinityGuard guard;
    const uint64_t allowed = guard.Original();
    ASSERT_NE(allowed, 0u);
    // A hybrid machine made of the processors this process may use: the
    // lowest one is the performance core, the others efficiency cores.
    std::vector<platform::CpuSetInfo> table;
    uint64_t performance = 0;
    for (uint32_t cpu = 0; cpu < 64; ++cpu) {
        if (!(allowed & (uint64_t{1} << cpu)))
            continue;
        const bool fast = performance == 0;
        if (fast)
            performance = uint64_t{1} << cpu;
        table.push_back({0x100 + cpu, cpu, static_cast<uint8_t>(fast ? 1 : 0)});
    }
    platform::SetCpuSetsForTesting(table);

    // Threads that run before the exclusion: a library thread and a plain one.
    auto release = platform::Event::Create(true, false);
    platform::Thread library;
    ASSERT_TRUE(library.Start("affinity probe", platform::kThreadPriorityNormal,
                              [release](std::stop_token) { release->Wait(10000); }));
    std::atomic<uint32_t> plainId{0};
    std::thread plain([&] {
        plainId = platform::CurrentThreadId();
        release->Wait(10000);
    });
    for (int i = 0; i < 5000 && plainId.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    EmulatedMachine machine;
    machine.PlugGeneric("ALONE03");
    vekusb_hal_device_t* device = machine.Open("ALONE03");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(VekUsb_hal_ExcludeEfficiencyCores(device), 0u);
    EXPECT_EQ(platform::ProcessAffinityMask(), performance);
    for (const uint32_t id : platform::ProcessThreadIds())
        EXPECT_EQ(platform::GetThreadAffinityMask(id), performance) << "thread " << id;

    // A library thread started afterwards, by a thread that still may use
    // every processor, takes the process's mask as it starts.
    std::atomic<uint64_t> later{0};
    std::thread starter([&] {
        platform::SetCpuSetsForTesting(table);
        cpu_set_t all;
        CPU_ZERO(&all);
        for (uint32_t cpu = 0; cpu < 64; ++cpu)
            if (allowed & (uint64_t{1} << cpu))
                CPU_SET(cpu, &all);
        sched_setaffinity(0, sizeof all, &all);
        platform::Thread late;
        if (late.Start("affinity late", platform::kThreadPriorityNormal, [&](std::stop_token) {
                later = platform::GetThreadAffinityMask(platform::CurrentThreadId());
            }))
            late.Join(10000);
    });
    starter.join();
    EXPECT_EQ(later.load(), performance);

    release->Set();
    plain.join();
    EXPECT_TRUE(library.Join(10000));
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
}

}  // namespace
}  // namespace vek::testing
