// The streaming device through the object API on the emulated generator of
// the stimulation tests: the connect and disconnect hooks, the trigger
// records with their argument check, capacities, continuous mode, the
// queue and report calls' checks, and the start failures that come before
// any pipe.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/stimulation/TavricStreamingNet.h"
#include "core/Status.h"
#include "core/statuspoll/PollTestSupport.h"
#include "stimulation/StimMachine.h"

namespace Vek::Usb {
namespace {

using vek::testing::InText;
using vek::testing::Le32;
using vek::testing::OutText;
using vek::testing::StimMachine;
using vek::testing::StimRequests;

// Walks the public device list as a caller would and returns the device only when the entry's
// serial number matches and Connect answers 0. No match, or a refused connect, ends in null, so
// callers test the pointer.
std::unique_ptr<CTavricStreamingNet> ConnectStreaming(const std::string& serial)
{
    // Queues of 4096 entries. An empty one reports 4095 free, the figure the queue test below
    // counts down from.
    auto device = std::make_unique<CTavricStreamingNet>(4096);
    CVekUsbListNet list(std::vector<DeviceIdNet>{DeviceIdNet()});
    for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries())
        if (entry.SerialNumber() == serial && device->Connect(entry) == 0)
            return device;
    return nullptr;
}

// Holds an emulated machine and one device opened on demand. Tests that need a refused connect or
// several products skip Open and plug their own generator.
class StreamingNet : public ::testing::Test {
protected:
    // Plugs a generator under a fresh serial number, connects to it and clears the request log, so
    // that a test's expected list holds its own requests and not the mode request sent by Connect.
    CTavricStreamingNet& Open(uint16_t product = 0xC240)
    {
        serial = vek::testing::UniqueSerial("STN");
        model = &machine.Plug(product, serial);
        // Request 74 answers the number of trigger inputs. The 4 set here fixes the length of what
        // GetTrigger and GetCapacity return.
        model->SetValue(74, 0, 4);
        device = ConnectStreaming(serial);
        EXPECT_NE(device, nullptr);
        model->Fw().Log().Clear();
        return *device;
    }

    // Declared before the device so that it is destroyed after it: destroying a connected device
    // still sends request 97 to the model on this machine.
    StimMachine machine;
    StimMachine::Model* model = nullptr;
    std::string serial;
    std::unique_ptr<CTavricStreamingNet> device;
};

TEST_F(StreamingNet, ConnectSelectsStreamingModeAndDisconnectLeavesTheDeviceInDownloadMode)
{
    for (uint16_t product : {uint16_t(0xC240), uint16_t(0xC5A0)}) {
        SCOPED_TRACE(product);
        StimMachine m;
        const std::string s = vek::testing::UniqueSerial("STC");
        auto& gen = m.Plug(product, s);
        // Starts from configuration 1, so that finding 2 after the connect shows that Connect
        // switched it.
        ASSERT_TRUE(gen.Device().SetConfigurationValue(1));
        auto d = ConnectStreaming(s);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(gen.Device().ConfigurationValue(), 2u);
        EXPECT_EQ(StimRequests(gen.Fw()), (std::vector<std::string>{OutText(98, 0, {})}));
        gen.Fw().Log().Clear();
        // The log was cleared just before, so request 97 must be the only one that Disconnect
        // sends.
        d->Disconnect();
        EXPECT_EQ(StimRequests(gen.Fw()), (std::vector<std::string>{OutText(97, 0, {})}));
        // Configuration 1 again below product 0xC280; the others keep theirs.
        EXPECT_EQ(gen.Device().ConfigurationValue(), product < 0xC280 ? 1u : 2u);

        // Destroying a connected device runs the same hook.
        auto again = ConnectStreaming(s);
        ASSERT_NE(again, nullptr);
        gen.Fw().Log().Clear();
        // No Disconnect call here: request 97 has to come from the destructor.
        again.reset();
        EXPECT_EQ(StimRequests(gen.Fw()), (std::vector<std::string>{OutText(97, 0, {})}));
    }
}

TEST_F(StreamingNet, ConnectWithExceptionsThrowsARefusedModeAndLeavesTheDeviceClosed)
{
    serial = vek::testing::UniqueSerial("STR");
    model = &machine.Plug(0xC240, serial);
    // Refuses request 98, the mode selection that Connect sends. The code given to the stall is
    // the status the exception must carry.
    model->Fw().Script(vek::emulator::RequestKey::Out(0x29, 98), {vek::emulator::Answer::Stall(0xE0100030)});
    CTavricStreamingNet d(64);
    d.EnableExceptions(true);
    CVekUsbListNet list(std::vector<DeviceIdNet>{DeviceIdNet()});
    for (const auto& e : list.GetUsbListEntries()) {
        if (e.SerialNumber() != serial)
            continue;
        try {
            d.Connect(e);
            ADD_FAILURE() << "no exception";
        } catch (const CUsbExceptionNet& x) {
            EXPECT_EQ(x.Status(), 0xE0100030u);
        }
    }
    // The stall comes in the middle of connecting, so the device must have been closed again
    // before the exception left Connect.
    EXPECT_FALSE(d.IsConnected());
}

TEST_F(StreamingNet, TriggerArraysAreCheckedBeforeAnyRequestAndGoOutAsRecords)
{
    CTavricStreamingNet& d = Open();
    try {
        // The fourth array has one element where the others have two. The next call leaves only
        // the last one short, an array that never goes to the device but is checked all the same.
        d.SetupTrigger({1, 2}, {0, 0}, {0, 0}, {1}, {50, 50});
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unequal array sizes");
    }
    EXPECT_THROW(d.SetupTrigger({1}, {0}, {0}, {1}, {}), std::invalid_argument);
    EXPECT_TRUE(model->Fw().Log().Entries().empty());

    d.SetupTrigger({0x3, 0x4}, {0x1, 0x2}, {0, 0x10}, {1, 0}, {50, 25});
    // Five words per trigger: channel map, sync-out map, a zero, digital-out map, autostart. The
    // thresholds 50 and 25 are not among them; they stay in the host's engine, checked below.
    std::vector<uint8_t> records = Le32({0x3, 0x1, 0, 0, 1, 0x4, 0x2, 0, 0x10, 0});
    EXPECT_EQ(StimRequests(model->Fw()), (std::vector<std::string>{OutText(17, 0, records)}));
    const TavricStreamingEngine* e = d.GetStreaming()->GetEngine();
    // The maps are turned round into an owner per channel: mask 0x3 gives channels 0 and 1 to
    // trigger 0, mask 0x4 gives channel 2 to trigger 1.
    EXPECT_EQ(e->channelTrigger[1], 0);
    EXPECT_EQ(e->channelTrigger[2], 1);
    EXPECT_EQ(e->callbackThreshold[1], 25u);

    // Read back, one record per trigger input (4 here).
    std::vector<uint32_t> channels, syncs, digouts, autostart;
    d.GetTrigger(channels, syncs, digouts, autostart);
    EXPECT_EQ(channels, (std::vector<uint32_t>{0x3, 0x4, 0, 0}));
    EXPECT_EQ(syncs, (std::vector<uint32_t>{0x1, 0x2, 0, 0}));
    EXPECT_EQ(digouts, (std::vector<uint32_t>{0, 0x10, 0, 0}));
    EXPECT_EQ(autostart, (std::vector<uint32_t>{1, 0, 0, 0}));
    // 4 trigger inputs of five 32-bit words each make 80 bytes.
    EXPECT_EQ(StimRequests(model->Fw()).back(), InText(69, 0, 80));
}

TEST_F(StreamingNet, CapacitiesAndContinuousModeAreTheirCommands)
{
    CTavricStreamingNet& d = Open();
    d.SetCapacity({1000, 2000});
    std::vector<uint32_t> capacities;
    d.GetCapacity(capacities);
    // Two capacities were set, but the answer has one per trigger input, the rest zero.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{1000, 2000, 0, 0}));
    d.EnableContinousMode();
    d.DisableContinousMode();
    // The capacities go out behind their count. The read asks for 36 bytes, nine words: room for a
    // count and eight capacities, which is why nine are refused below.
    EXPECT_EQ(StimRequests(model->Fw()),
              (std::vector<std::string>{OutText(22, 0, Le32({2, 1000, 2000})), InText(74, 0, 4), InText(71, 0, 36),
                                        OutText(100, 0, {}), OutText(99, 0, {})}));
    // Nine capacities do not fit the record: refused unsent.
    d.EnableExceptions(false);
    model->Fw().Log().Clear();
    d.SetCapacity(std::vector<uint32_t>(9, 1));
    EXPECT_EQ(d.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
    EXPECT_TRUE(StimRequests(model->Fw()).empty());
}

TEST_F(StreamingNet, QueuesAndReportsAnswerZeroForChannelsAndTriggersOfEightOrMore)
{
    CTavricStreamingNet& d = Open();
    // 8 is the first number past the end, as channels and triggers run from 0 to 7.
    for (uint32_t n : {8u, 31u}) {
        EXPECT_EQ(d.EnqueueData(n, {1, 2, 3}), 0u);
        EXPECT_EQ(d.EnqueueSyncout(n, {1}), 0u);
        EXPECT_EQ(d.GetDataQueueSpace(n), 0u);
        EXPECT_EQ(d.GetSyncoutQueueSpace(n), 0u);
        EXPECT_EQ(d.GetCurrentRate(n), 0u);
        EXPECT_EQ(d.GetFramesBuffered(n), 0u);
    }
    EXPECT_EQ(d.GetDataQueueSpace(0), 4095u);
    // The enqueue calls answer bytes, the space calls samples: three 16-bit samples give 6 and
    // take the space from 4095 to 4092.
    EXPECT_EQ(d.EnqueueData(0, {1, 2, 3}), 6u);
    EXPECT_EQ(d.GetDataQueueSpace(0), 4092u);
    EXPECT_EQ(d.EnqueueSyncout(7, {1, 0}), 4u);
    EXPECT_EQ(d.GetSyncoutQueueSpace(7), 4093u);
    EXPECT_EQ(d.GetFramesDone(), 0u);
    EXPECT_EQ(d.StopLoop(), 0u);
    // Queue and report calls work on the host side alone, and StopLoop without a running loop
    // sends nothing either.
    EXPECT_TRUE(StimRequests(model->Fw()).empty());
}

TEST_F(StreamingNet, StartFailsWithoutIsochronousEndpointsAndLeavesNothingBehind)
{
    CTavricStreamingNet& d = Open();
    // Taken back to configuration 1 behind the device's back: no
    // isochronous endpoints.
    ASSERT_TRUE(model->Device().SetConfigurationValue(1));
    EXPECT_EQ(d.StartLoop(), 0u);
    // The second start must fail just like the first; a loop left half started would show here or
    // in StopLoop.
    EXPECT_EQ(d.StartLoop(), 0u);
    EXPECT_EQ(d.StopLoop(), 0u);
    EXPECT_TRUE(StimRequests(model->Fw()).empty());
    // Triggers can still be set: no loop holds them.
    d.SetupTrigger({1}, {0}, {0}, {0}, {50});
}

TEST_F(StreamingNet, ADisposedWrapperAnswersInvalidHandle)
{
    CTavricStreamingNet& d = Open();
    d.Dispose();
    EXPECT_FALSE(d.IsConnected());
    try {
        d.StartLoop();
        ADD_FAILURE() << "no exception";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), vek::Status_InvalidDeviceHandle);
    }
    // Queue calls, which send no request, check the handle too. The second Dispose below must pass
    // without an exception.
    EXPECT_THROW(d.EnqueueData(0, {1}), CUsbExceptionNet);
    d.Dispose();
}

}  // namespace
}  // namespace Vek::Usb
