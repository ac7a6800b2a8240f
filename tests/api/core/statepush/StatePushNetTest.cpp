// The object API of the state push: the first handler of
// VekUsbDeviceStateEvent installs the native callback and the event carries
// each pushed record as a usbSetupPacket_t; TriggerStatus sends its request
// and failures leave as CUsbExceptionNet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "api/core/NetMachine.h"
#include "api/core/VekUsbListNet.h"
#include "api/core/statepush/VekUsbDeviceStatePushNet.h"
#include "core/Status.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/Firmware.h"

namespace {

using namespace Vek::Usb;
using vek::emulator::RequestKey;

class PushDeviceNet : public CVekUsbDeviceStatePushNet {
public:
    PushDeviceNet() : CVekUsbDeviceStatePushNet(CVekUsbPointerContainer{new CVekUsbDeviceStatePush}) {}
};

class PushFunctionNet : public CVekUsbDeviceStatePushFunctionNet {
public:
    explicit PushFunctionNet(CVekUsbNet& device)
        : CVekUsbDeviceStatePushFunctionNet(
              device, CVekUsbFunctionPointerContainer{new CVekUsbDeviceStatePushFunction(device.GetUnManagedPointer()),
                                                      false})
    {
    }
};

// A wrapper over a function that belongs to someone else (the device): it
// never deletes it.
class OwnedElsewhereFunctionNet : public CVekUsbDeviceStatePushFunctionNet {
public:
    OwnedElsewhereFunctionNet(CVekUsbNet& device, CVekUsbDeviceStatePushFunction* function)
        : CVekUsbDeviceStatePushFunctionNet(device, CVekUsbFunctionPointerContainer{function, true})
    {
    }
};

struct Received {
    std::mutex mutex;
    std::vector<usbSetupPacket_t> packets;
    void Add(const usbSetupPacket_t& p)
    {
        std::lock_guard lock(mutex);
        packets.push_back(p);
    }
    size_t Size()
    {
        std::lock_guard lock(mutex);
        return packets.size();
    }
    bool WaitFor(size_t n)
    {
        for (int i = 0; i < 5000 && Size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Size() == n;
    }
};

const std::vector<uint8_t> kRecord = {0xC0, 0x41, 0x22, 0x00, 0x01, 0x00, 0x04, 0x00};
const usbSetupPacket_t kPacket{0xC0, 0x41, 0x0022, 1, 4};

class StatePushNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = &machine.Plug("SPN" + std::to_string(getpid()));
        ASSERT_TRUE(model->Device().SetConfigurationValue(1));
        model->Device().GetFirmware().On(RequestKey::Out(0x4A, 0x1F00),
                                         [](const auto&, auto) { return vek::emulator::ControlReply::Ack(); });
        list = std::make_unique<CVekUsbListNet>(DeviceEnumNet::VEK_DEVICE_ANY);
        ASSERT_EQ(list->Count(), 1u);
    }
    // Pushes the record once the push reads, and expects it as the event's packet.
    void ExpectPushedRecord()
    {
        ASSERT_TRUE(Reading());
        const size_t before = received.Size();
        ASSERT_TRUE(model->Device().PushPacket(0x81, kRecord));
        ASSERT_TRUE(received.WaitFor(before + 1));
        EXPECT_EQ(received.packets.back(), kPacket);
    }
    bool Reading()
    {
        for (int i = 0; i < 5000 && model->Device().PendingReads(0x81) != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return model->Device().PendingReads(0x81) == 1;
    }

    vek::testing::NetMachine machine;
    vek::emulator::generic::GenericDevice* model = nullptr;
    std::unique_ptr<CVekUsbListNet> list;
    Received received;
};

TEST_F(StatePushNet, EventCarriesEachRecordFromTheFirstHandlerOn)
{
    PushDeviceNet device;
    ASSERT_EQ(device.Connect(list->GetUsbListEntry(0)), 0u);
    EXPECT_EQ(model->Device().PendingReads(0x81), 0u) << "no handler: no push";

    Received second;
    device.VekUsbDeviceStateEvent += [&](usbSetupPacket_t p) { received.Add(p); };
    ASSERT_TRUE(Reading());
    device.VekUsbDeviceStateEvent += [&](usbSetupPacket_t p) { second.Add(p); };
    EXPECT_EQ(model->Device().PendingReads(0x81), 1u) << "a later handler only joins";

    ASSERT_TRUE(model->Device().PushPacket(0x81, kRecord));
    ASSERT_TRUE(model->Device().PushPacket(0x81, {1, 2, 3}));  // carries nothing
    ASSERT_TRUE(received.WaitFor(1));
    ASSERT_TRUE(second.WaitFor(1));
    EXPECT_EQ(received.packets[0], kPacket);
    EXPECT_EQ(second.packets[0], kPacket);

    device.TriggerStatus();
    EXPECT_EQ(model->Device().GetFirmware().Log().Count(RequestKey::Out(0x4A, 0x1F00, 0)), 1u);
    device.Disconnect();
    EXPECT_EQ(model->Device().PendingReads(0x81), 0u);
}

TEST_F(StatePushNet, AHandlerAddedBeforeConnectStartsThePushOnConnect)
{
    PushDeviceNet device;
    device.VekUsbDeviceStateEvent += [&](usbSetupPacket_t p) { received.Add(p); };
    ASSERT_EQ(device.Connect(list->GetUsbListEntry(0)), 0u);
    ASSERT_NO_FATAL_FAILURE(ExpectPushedRecord());
}

// A handler of the event that disconnects or disposes its device, on the
// poll thread: the call returns, no event follows (not even for the rest of
// the packet), the poll thread leaves on its own and the handle is free.
void ExpectTheHandlersStopHolds(CVekUsbListNet& list, vek::emulator::generic::GenericDevice& model, bool dispose)
{
    std::vector<uint8_t> twoRecords{0, 0, 0, 0, 10, 6};
    twoRecords.insert(twoRecords.end(), kRecord.begin(), kRecord.end());
    twoRecords.insert(twoRecords.end(), {10, 6});
    twoRecords.insert(twoRecords.end(), kRecord.begin(), kRecord.end());
    PushDeviceNet device;
    std::atomic<int> events{0};
    std::atomic<bool> returned{false};
    device.VekUsbDeviceStateEvent += [&](usbSetupPacket_t) {
        if (++events != 1)
            return;
        if (dispose)
            device.Dispose();
        else
            device.Disconnect();
        returned = true;
    };
    ASSERT_EQ(device.Connect(list.GetUsbListEntry(0)), 0u);
    ASSERT_TRUE(vek::testing::RealWaitUntil([&] { return model.Device().PendingReads(0x81) == 1; }));
    ASSERT_TRUE(model.Device().PushPacket(0x81, twoRecords));  // the handler acts on its first record
    ASSERT_TRUE(model.Device().PushPacket(0x81, kRecord));
    ASSERT_TRUE(vek::testing::RealWaitUntil([&] { return returned.load(); }, 10000)) << "the call returned";
    EXPECT_EQ(vek::testing::SettledCount([&] { return model.Device().PendingReads(0x81); }), 0u);
    ASSERT_TRUE(model.Device().PushPacket(0x81, kRecord));
    EXPECT_EQ(vek::testing::SettledCount([&] { return size_t(events.load()); }), 1u) << "no event after it";
    EXPECT_FALSE(device.IsConnected());
    CVekUsbNet other;
    EXPECT_EQ(other.Connect(list.GetUsbListEntry(0)), 0u) << "the handle is free";
}

TEST_F(StatePushNet, AHandlerThatDisconnectsItsDeviceGetsNoFurtherEvent)
{
    ASSERT_NO_FATAL_FAILURE(ExpectTheHandlersStopHolds(*list, *model, false));
}

TEST_F(StatePushNet, AHandlerThatDisposesItsDeviceGetsNoFurtherEvent)
{
    ASSERT_NO_FATAL_FAILURE(ExpectTheHandlersStopHolds(*list, *model, true));
}

TEST_F(StatePushNet, FunctionEventAndFailuresAsExceptions)
{
    CVekUsbNet device;
    PushFunctionNet function(device);
    try {
        function.TriggerStatus();
        ADD_FAILURE() << "no handle: must throw";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), vek::Status_InvalidDeviceHandle);
    }
    function.VekUsbDeviceStateEvent += [&](usbSetupPacket_t p) { received.Add(p); };
    ASSERT_EQ(device.Connect(list->GetUsbListEntry(0)), 0u);
    ASSERT_NO_FATAL_FAILURE(ExpectPushedRecord());
    function.TriggerStatus();
    EXPECT_EQ(model->Device().GetFirmware().Log().Count(RequestKey::Out(0x4A, 0x1F00, 0)), 1u);
}

// A function that outlives its wrapper keeps pushing; the wrapper, however
// it was disposed (here through its base class, before its destructor),
// gets nothing more, and neither does a later wrapper of another function
// (which may be handed the same native callback entry point).
TEST_F(StatePushNet, AFunctionThatOutlivesItsDisposedWrapperNoLongerCallsIt)
{
    CVekUsbNet device;
    auto native = std::make_unique<CVekUsbDeviceStatePushFunction>(device.GetUnManagedPointer());
    Received first;
    auto wrapper = std::make_unique<OwnedElsewhereFunctionNet>(device, native.get());
    wrapper->VekUsbDeviceStateEvent += [&](usbSetupPacket_t p) { first.Add(p); };
    ASSERT_EQ(device.Connect(list->GetUsbListEntry(0)), 0u);
    ASSERT_TRUE(Reading());
    ASSERT_TRUE(model->Device().PushPacket(0x81, kRecord));
    ASSERT_TRUE(first.WaitFor(1));

    static_cast<CVekUsbFunctionNet&>(*wrapper).Dispose();
    wrapper.reset();
    CVekUsbNet other;
    PushFunctionNet unrelated(other);
    unrelated.VekUsbDeviceStateEvent += [&](usbSetupPacket_t p) { received.Add(p); };

    ASSERT_TRUE(Reading());
    ASSERT_TRUE(model->Device().PushPacket(0x81, kRecord));
    // The record is read and dropped: the push reads again.
    for (int i = 0; i < 5000 && model->Device().QueuedPackets(0x81) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(Reading());
    EXPECT_EQ(received.Size(), 0u) << "another wrapper got the record";
    EXPECT_EQ(first.Size(), 1u);
    device.Disconnect();
}

}  // namespace
