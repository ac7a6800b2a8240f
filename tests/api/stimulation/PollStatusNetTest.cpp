// The stimulus status events of the object API on an emulated generator:
// handlers added before and after connect, the device's and Stimulus's
// polls sharing the one status endpoint, the multiwell values, a forced
// event, disconnect and reconnect, hostile packets, and a handler that
// disposes its device from the poll thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "api/stimulation/DownloadNetRig.h"
#include "core/statuspoll/PollTestSupport.h"

namespace Vek::Usb {
namespace {

using testing::ConnectDownload;
using testing::DrivenClock;
using testing::PollEvents;
using vek::testing::GenSetup;
using vek::testing::RealWaitUntil;
using vek::testing::StimMachine;
using T = TavricTriggerStatusEnumNet;

class PollStatusNet : public ::testing::Test {
protected:
    StimMachine::Model& Plug()
    {
        GenSetup setup;
        setup.product = 0xC5A0;
        setup.serial = vek::testing::UniqueSerial("PSN");
        serial = setup.serial;
        model = &testing::PlugGenerator(machine, setup, 0x3A7D, 0x0100);
        return *model;
    }
    // Pushes a packet once the device's status read is waiting.
    void Push(std::vector<uint8_t> packet)
    {
        ASSERT_TRUE(RealWaitUntil([&] { return model->Device().PendingReads(0x81) > 0; }));
        ASSERT_TRUE(model->Download().PushStatusPacket(std::move(packet)));
    }

    DrivenClock clock;
    StimMachine machine;
    StimMachine::Model* model = nullptr;
    std::string serial;
};

TEST_F(PollStatusNet, HandlersAddedBeforeOrAfterConnectBothHearTheDevice)
{
    Plug();
    PollEvents before, after;
    auto device = ConnectDownload(serial, std::make_unique<CTavricDownloadNet>(before.Handler()));
    ASSERT_NE(device, nullptr);
    ASSERT_NO_FATAL_FAILURE(Push({0x01, 0, 0, 0}));
    ASSERT_TRUE(before.WaitFor(1));
    EXPECT_EQ(before.Events()[0].status, 0x01000001u);
    EXPECT_EQ(before.Events()[0].record.ListOfChangedTriggers, (std::vector<uint32_t>{0}));

    device->TavricPollStatusEvent += after.Handler();
    ASSERT_NO_FATAL_FAILURE(Push({0x01, 0x02, 0, 0}));
    ASSERT_TRUE(after.WaitFor(1));
    ASSERT_TRUE(before.WaitFor(2));
    EXPECT_EQ(after.Events()[0].record.TiggerStatus[1], T::Finished);

    // A wrapper whose first handler comes after connect starts the poll then.
    PollEvents late;
    auto other = std::make_unique<CTavricDownloadNet>();
    device.reset();
    auto second = ConnectDownload(serial, std::move(other));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(vek::testing::SettledCount([&] { return model->Device().PendingReads(0x81); }), 0u)
        << "no handler, no poll";
    second->TavricPollStatusEvent += late.Handler();
    ASSERT_NO_FATAL_FAILURE(Push({0, 0, 0x01, 0}));
    ASSERT_TRUE(late.WaitFor(1));
    EXPECT_EQ(late.Events()[0].record.TiggerStatus[0], T::Armed);
}

TEST_F(PollStatusNet, TheDevicesAndStimulussPollsShareTheEndpoint)
{
    Plug();
    PollEvents device, stimulus;
    auto d = ConnectDownload(serial, std::make_unique<CTavricDownloadNet>(device.Handler()));
    ASSERT_NE(d, nullptr);
    d->Stimulus().PollStatusEvent += stimulus.Handler();
    d->Stimulus().StartPoll();
    // Whichever loop reads the endpoint, the other attaches to it through
    // the status sharing; a packet that comes before it attached reaches the
    // reader alone. Packets go out until both have heard the same one.
    const auto word = [](uint8_t running) {
        uint32_t w = 0;
        for (uint32_t n = 0; n < 8; ++n)
            if (running >> n & 1)
                w |= 1u << (2 * n);
        return w;
    };
    const auto heard = [&](const PollEvents& e, uint32_t w) {
        const auto events = e.Events();
        return !events.empty() && (events.back().status & 0xFFFF) == w;
    };
    std::vector<uint8_t> last;
    bool both = false;
    for (uint8_t i = 1; i < 100 && !both; ++i) {
        last = {i, 0, 0, 0};
        ASSERT_NO_FATAL_FAILURE(Push(last));
        both = RealWaitUntil([&] { return heard(device, word(i)) && heard(stimulus, word(i)); }, 100);
    }
    ASSERT_TRUE(both);
    EXPECT_EQ(vek::testing::SettledCount([&] { return model->Device().PendingReads(0x81); }), 1u)
        << "one reader of the endpoint";

    // The forced event comes from the next packet even when nothing changed.
    const size_t seen = device.Count();
    const uint32_t same = device.Events().back().status & 0xFFFF;
    ASSERT_NO_FATAL_FAILURE(Push(last));  // the same packet: no event
    d->ForceStatusEvent();
    ASSERT_NO_FATAL_FAILURE(Push(last));
    ASSERT_TRUE(device.WaitFor(seen + 1));
    EXPECT_EQ(device.Count(), seen + 1);
    EXPECT_EQ(device.Events().back().status, same) << "forced: the same word, nothing changed";
    d->Stimulus().StopPoll();
}

TEST_F(PollStatusNet, MultiwellValuesAndValueRecords)
{
    Plug();
    auto d = ConnectDownload(serial);
    ASSERT_NE(d, nullptr);
    std::mutex mutex;
    std::vector<std::vector<uint32_t>> multiwell;
    d->MwPollStatusEvent += [&](uint32_t t, uint32_t p, uint32_t s) {
        std::lock_guard lock(mutex);
        multiwell.push_back({t, p, s});
    };
    PollEvents events;
    d->TavricPollStatusEvent += events.Handler();
    model->Download().SetMultiwell(300, std::nullopt, 4);
    model->Download().SetValues({9, 8});
    ASSERT_TRUE(RealWaitUntil([&] { return model->Device().PendingReads(0x81) > 0; }));
    ASSERT_TRUE(model->Download().PushStatus());
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_EQ(events.Events()[0].values, (std::vector<int32_t>{9, 8}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(multiwell, (std::vector<std::vector<uint32_t>>{{300, 0, 4}}));
}

TEST_F(PollStatusNet, DisconnectStopsThePollAndConnectStartsItAgain)
{
    Plug();
    PollEvents events, stimulus;
    auto d = ConnectDownload(serial, std::make_unique<CTavricDownloadNet>(events.Handler()));
    ASSERT_NE(d, nullptr);
    d->Stimulus().PollStatusEvent += stimulus.Handler();
    d->Stimulus().StartPoll();
    ASSERT_TRUE(RealWaitUntil([&] { return model->Device().PendingReads(0x81) > 0; }));
    d->Disconnect();
    EXPECT_EQ(model->Device().PendingReads(0x81), 0u) << "neither poll reads a closed device";
    ASSERT_TRUE(model->Download().PushStatusPacket({0x01, 0, 0, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(events.Count(), 0u);
    CVekUsbListNet list(std::vector<DeviceIdNet>{DeviceIdNet()});
    for (const auto& entry : list.GetUsbListEntries()) {
        if (entry.SerialNumber() == serial) {
            ASSERT_EQ(d->Connect(entry), 0u);
        }
    }
    // Both polls read the endpoint again (Stimulus's, started before the
    // disconnect, too); each packet goes to one of them: the one that waited
    // reaches either, further packets reach both.
    ASSERT_TRUE(RealWaitUntil([&] { return events.Count() + stimulus.Count() > 0; }))
        << "the packet waiting on the endpoint";
    for (uint8_t i = 2; i < 100 && (events.Count() == 0 || stimulus.Count() == 0); ++i) {
        ASSERT_NO_FATAL_FAILURE(Push({i, 0, 0, 0}));
        RealWaitUntil([&] { return events.Count() > 0 && stimulus.Count() > 0; }, 100);
    }
    EXPECT_GT(events.Count(), 0u);
    EXPECT_GT(stimulus.Count(), 0u);
    d->Stimulus().StopPoll();
}

TEST_F(PollStatusNet, HostilePacketsRaiseBoundedRecords)
{
    Plug();
    PollEvents events;
    auto d = ConnectDownload(serial, std::make_unique<CTavricDownloadNet>(events.Handler()));
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> longest(64, 0xFF);
    longest[4] = 60;
    longest[5] = 5;
    const std::vector<std::vector<uint8_t>> packets = {
        {0x01},                          // too short
        {0x01, 0x02, 0x03},              // too short
        {0, 0, 0, 0, 0xFF, 5, 0x11},     // a record far past the end
        {0, 0, 0, 0, 1, 1, 1, 1},        // a record shorter than its header
        longest,                         // every trigger bit, a record of 58 data bytes
        {0, 0, 0, 0, 2, 7, 2, 2, 3, 4},  // records without their data
    };
    for (const auto& p : packets)
        ASSERT_NO_FATAL_FAILURE(Push(p));
    ASSERT_TRUE(RealWaitUntil([&] { return model->Device().QueuedPackets(0x81) == 0; }));
    ASSERT_TRUE(events.WaitFor(3));
    for (const auto& e : events.Events()) {
        EXPECT_LE(e.record.TiggerStatus.size(), 32u);
        EXPECT_LE(e.record.ListOfChangedTriggers.size(), 32u);
    }
    EXPECT_TRUE(events.Saw(31, T::Finished)) << "the longest packet fills all 32 states";
}

TEST_F(PollStatusNet, AHandlerMayDisposeItsDevice)
{
    Plug();
    std::atomic<int> calls{0};
    std::atomic<bool> disposed{false};
    std::unique_ptr<CTavricDownloadNet> d;
    auto wrapper = std::make_unique<CTavricDownloadNet>([&](uint32_t, PvgStatusNet, std::vector<int32_t>) {
        ++calls;
        d->Dispose();
        disposed = true;
    });
    d = ConnectDownload(serial, std::move(wrapper));
    ASSERT_NE(d, nullptr);
    ASSERT_NO_FATAL_FAILURE(Push({0x01, 0, 0, 0}));
    // The wrapper is touched again only once the handler's Dispose returned.
    ASSERT_TRUE(RealWaitUntil([&] { return disposed.load(); }));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(d->IsConnected());
    EXPECT_TRUE(RealWaitUntil([&] { return model->Device().PendingReads(0x81) == 0; }));
    ASSERT_TRUE(model->Download().PushStatusPacket({0x02, 0, 0, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(calls.load(), 1);
}

TEST(PvgStatusNetRecord, TakesAtMost32OfEachList)
{
    _pvgstatus_t record;
    record.TriggerCount = 40;
    record.ChangedCount = 33;
    record.TiggerStatus[31] = 2;
    record.ListOfChangedTriggers[0] = 5;
    record.OvercurrentStatus = 1;
    const PvgStatusNet status = PvgStatusNet::FromIntPtr(&record);
    EXPECT_EQ(status.TiggerStatus.size(), 32u);
    EXPECT_EQ(status.TiggerStatus[31], T::Finished);
    EXPECT_EQ(status.ListOfChangedTriggers.size(), 32u);
    EXPECT_EQ(status.OvercurrentStatus, OrmelOvercurrentStatusEnumNet::Shutdown);
    EXPECT_TRUE(PvgStatusNet::FromPtr(nullptr).TiggerStatus.empty());
}

}  // namespace
}  // namespace Vek::Usb
