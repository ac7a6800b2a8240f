// The state push on an emulated device: records of the packets on endpoint
// 0x81 reach the callback on the poll thread, in order; the device and
// function classes start the push when connected with a callback set and stop
// it on disconnect; TriggerStatus sends its request.
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <thread>

#include "core/Status.h"
#include "core/hal/EmulatedMachine.h"
#include "core/device/DeviceFixture.h"
#include "core/statepush/VekUsbDeviceStatePush.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/Scenario.h"

namespace vek::testing {
namespace {

using Record = std::array<uint8_t, 8>;
constexpr uint8_t kEndpoint = emulator::kStatusEndpoint;
// The two records differ, so comparing whole vectors checks the order of delivery as well as the
// count.
const Record kA = {0xC0, 0x41, 0x22, 0x00, 0x01, 0x00, 0x04, 0x00};
const Record kB = {0x40, 0x10, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01};

// Passed as the callback's context. The poll thread appends while the test thread looks on, so the
// mutex guards both vectors.
struct Records {
    std::mutex mutex;
    std::vector<Record> records;
    std::vector<std::thread::id> threads;
    static void Callback(void* context, uint32_t length, const uint8_t* record)
    {
        auto* self = static_cast<Records*>(context);
        std::lock_guard lock(self->mutex);
        // A record of another length is dropped before the copy of eight bytes, so a wrong length
        // shows in the tests as a record that never arrives.
        if (length != 8)
            return;
        Record r{};
        std::copy(record, record + 8, r.begin());
        self->records.push_back(r);
        self->threads.push_back(std::this_thread::get_id());
    }
    // Returns a copy made under the lock, so a test can poll the size while the callback is still
    // appending.
    std::vector<Record> Get()
    {
        std::lock_guard lock(mutex);
        return records;
    }
};

std::vector<uint8_t> Packet8(const Record& r) { return {r.begin(), r.end()}; }
// Builds four leading bytes and two entries of length 10 and type 6. The length counts its own two
// header bytes, so the entries start at offsets 4 and 14 and the packet is 4 + 10 + 10 = 24 bytes.
std::vector<uint8_t> Packet24(const Record& a, const Record& b)
{
    std::vector<uint8_t> p{0, 0, 0, 0, 10, 6};
    p.insert(p.end(), a.begin(), a.end());
    p.insert(p.end(), {10, 6});
    p.insert(p.end(), b.begin(), b.end());
    return p;
}

// Waits until exactly one read is pending on the endpoint. That shows the loop has reached its
// read, and a second reader would keep the count from settling at one.
bool Reading(emulator::EmulatedDevice& device)
{
    return WaitUntil([&] { return device.PendingReads(kEndpoint) == 1; });
}

TEST(DeviceStatePush, PacketsOfTheDeviceReachTheCallbackOnThePollThread)
{
    EmulatedMachine machine;
    const std::string serial = UniqueSerial("STP");
    auto& model = machine.PlugGeneric(serial);
    vekusb_hal_device_t* device = machine.Open(serial);
    ASSERT_EQ(VekUsb_hal_SetConfiguration(device, 0), 0u);

    Records got;
    CDeviceStatePush* push = DeviceStatePush_Create();
    // The callback has to be in place before Start, because Start without one reports 0 but runs
    // no loop.
    DeviceStatePush_Init(push, &Records::Callback, &got);
    ASSERT_EQ(DeviceStatePush_Start(push, device), 0u);
    ASSERT_TRUE(Reading(model.Device()));
    ASSERT_TRUE(model.Device().PushPacket(kEndpoint, Packet8(kA)));
    ASSERT_TRUE(model.Device().PushPacket(kEndpoint, Packet24(kB, kA)));
    // Three bytes do not even fill the four leading ones, so this packet adds no record. The
    // expected total is 1 + 2 + 0 = 3.
    ASSERT_TRUE(model.Device().PushPacket(kEndpoint, {1, 2, 3}));
    ASSERT_TRUE(WaitUntil([&] { return got.Get().size() == 3; }));
    EXPECT_EQ(got.Get(), (std::vector<Record>{kA, kB, kA}));
    for (const auto& id : got.threads)
        EXPECT_NE(id, std::this_thread::get_id());

    // A second start replaces the running loop: still one reader.
    ASSERT_EQ(DeviceStatePush_Start(push, device), 0u);
    ASSERT_TRUE(Reading(model.Device()));
    // Stop reports 0 only for a loop that runs. The read is already gone when it returns, so the
    // count is compared without a wait, and a second Stop finds no loop and reports an invalid
    // handle.
    EXPECT_EQ(DeviceStatePush_Stop(push), 0u);
    EXPECT_EQ(model.Device().PendingReads(kEndpoint), 0u);
    EXPECT_EQ(DeviceStatePush_Stop(push), Status_InvalidHandle);
    DeviceStatePush_Destroy(push);
    VekUsb_hal_CloseDevice(&device);
}

class StatePushDeviceTest : public DeviceTest {
protected:
    StatePushDeviceTest() : pushing(machine.PlugProduct(0x1341, serial))
    {
        // Configured, as the driver leaves a device it has bound.
        EXPECT_TRUE(pushing.Device().SetConfigurationValue(1));
        // Acknowledges the out request 0x4A with value 0x1F00, the same one that TriggerRequests
        // looks for in the log.
        pushing.Device().GetFirmware().On(emulator::RequestKey::Out(0x4A, 0x1F00),
                                          [](const emulator::SetupPacket&, std::span<const uint8_t>) {
                                              return emulator::ControlReply::Ack();
                                          });
    }
    // A serial of its own: loops of tests in other processes must not share it.
    CVekUsbListEntry Entry() { return DeviceTest::Entry(serial); }
    // Counts log entries that match in every field, including index 0 and no data. A trigger sent
    // with another index or a payload is not counted, so expecting 1 checks its form too.
    size_t TriggerRequests()
    {
        size_t n = 0;
        for (const auto& e : pushing.Device().GetFirmware().Log().Entries())
            if (e.direction == emulator::Direction::Out && e.request == 0x4A && e.value == 0x1F00 && e.index == 0 &&
                e.length == 0 && e.data.empty())
                ++n;
        return n;
    }
    emulator::EmulatedDevice& Device() { return pushing.Device(); }

    // Must stay declared above pushing: members are initialised in declaration order, and the
    // constructor passes serial to PlugProduct while initialising pushing.
    std::string serial = UniqueSerial("SPD");
    emulator::generic::GenericDevice& pushing;
    Records got;
};

TEST_F(StatePushDeviceTest, DeviceStartsThePushWhenConnectedWithACallback)
{
    CVekUsbDeviceStatePush device;
    // The callback is only kept here, since there is no device to read from; the later Connect
    // starts the loop with it.
    device.AddStatusCallback(&Records::Callback, &got);
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u) << "disconnected: nothing starts, no failure";
    EXPECT_FALSE(device.StatePush().Running());

    ASSERT_EQ(device.Connect(Entry()), 0u);
    EXPECT_TRUE(device.StatePush().Running());
    ASSERT_TRUE(Reading(Device()));
    ASSERT_TRUE(Device().PushPacket(kEndpoint, Packet8(kB)));
    ASSERT_TRUE(WaitUntil([&] { return got.Get().size() == 1; }));
    EXPECT_EQ(got.Get()[0], kB);

    device.TriggerStatus();
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
    EXPECT_EQ(TriggerRequests(), 1u);

    // Disconnect has to stop the loop before it returns: both checks below follow at once, without
    // a wait.
    device.Disconnect();
    EXPECT_FALSE(device.StatePush().Running());
    EXPECT_EQ(Device().PendingReads(kEndpoint), 0u);
}

TEST_F(StatePushDeviceTest, AddStatusCallbackOnAConnectedDeviceStartsAtOnce)
{
    // The reverse order of the test above: here the connection comes first and AddStatusCallback
    // starts the loop. As a local, device is destroyed before the fixture's got, which the
    // callback writes to.
    CVekUsbDeviceStatePush device;
    ASSERT_EQ(device.Connect(Entry()), 0u);
    EXPECT_FALSE(device.StatePush().Running()) << "no callback yet";
    device.AddStatusCallback(&Records::Callback, &got);
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
    ASSERT_TRUE(Reading(Device()));
    ASSERT_TRUE(Device().PushPacket(kEndpoint, Packet24(kA, kB)));
    ASSERT_TRUE(WaitUntil([&] { return got.Get().size() == 2; }));
    EXPECT_EQ(got.Get(), (std::vector<Record>{kA, kB}));
}

TEST_F(StatePushDeviceTest, FunctionPushesThroughItsParentsHandle)
{
    CVekUsb parent;
    parent.EnableExceptions(false);
    // The function keeps no connection of its own and works through the parent it is given.
    // Declared after the parent, it is also destroyed before it.
    CVekUsbDeviceStatePushFunction function(&parent);
    function.AddStatusCallback(&Records::Callback, &got);
    EXPECT_FALSE(function.StatePush().Running());
    function.TriggerStatus();  // no handle: recorded through the parent
    EXPECT_EQ(parent.GetStatusOfLastCommand(), Status_InvalidDeviceHandle);

    // Connecting the parent starts the function's push, because its callback was set beforehand.
    ASSERT_EQ(parent.Connect(Entry()), 0u);
    EXPECT_TRUE(function.StatePush().Running());
    ASSERT_TRUE(Reading(Device()));
    ASSERT_TRUE(Device().PushPacket(kEndpoint, Packet8(kA)));
    ASSERT_TRUE(WaitUntil([&] { return got.Get().size() == 1; }));
    function.TriggerStatus();
    // The successful trigger replaces the invalid-handle status that the earlier one left in the
    // parent.
    EXPECT_EQ(parent.GetStatusOfLastCommand(), 0u);
    // One request, not two: the trigger made before the connection never reached the device.
    EXPECT_EQ(TriggerRequests(), 1u);

    parent.Disconnect();
    EXPECT_FALSE(function.StatePush().Running());
}

}  // namespace
}  // namespace vek::testing
