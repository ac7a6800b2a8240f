// The acquisition object API on the emulated MEA device and the emulated PCI
// card: channel-data events with frame reads, error events, the bridges
// installed only for the events that have handlers, the group queue setup.
#include "api/acquisition/MeaDeviceNet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/pcicard/PciCardList.h"
#include "acquisition/pcicard/QX_CardDevice.h"
#include "api/core/VekUsbListNet.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/pcicard/CardDriver.h"
#include "TimeScale.h"

namespace Vek::Usb {
namespace {

using vek::emulator::Answer;
using vek::emulator::RequestKey;
using vek::emulator::mea::MeaDeviceModel;
using vek::emulator::mea::MeaLayout;
using vek::emulator::mea::MeaScenario;

// Waits for what the library's threads do (the loop, buffer, error and card
// threads). The bound is real time, never the library clock: under a virtual
// clock each sleep of the wait would only move virtual time on, so a wait of
// seconds would run out within a few real milliseconds, before threads of a
// busy machine have been scheduled at all.
template <class F>
bool WaitUntil(F condition, std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + vek::test::Scaled(bound);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the events brought, filled on library threads.
struct Received {
    std::mutex mutex;
    std::vector<int16_t> samples;  // rows of 64 channels
    std::vector<std::pair<std::string, int32_t>> errors;
    size_t Frames(size_t channels)
    {
        std::lock_guard lock(mutex);
        return samples.size() / channels;
    }
    size_t ErrorCount()
    {
        std::lock_guard lock(mutex);
        return errors.size();
    }
    // A code without the mark of the entry that filled the error queue.
    static int32_t Plain(int32_t code) { return code & ~CVekUsbDacqNet::Error_Callback_ErrorQueue_Full; }
    bool Has(int32_t code)
    {
        std::lock_guard lock(mutex);
        return std::any_of(errors.begin(), errors.end(), [&](const auto& e) { return Plain(e.second) == code; });
    }
};

class MeaUsbNet : public ::testing::Test {
protected:
    MeaUsbNet() : scenario(std::make_unique<MeaScenario>(layout, vek::emulator::isoch::Pacing::Stepped)) {}
    ~MeaUsbNet() override
    {
        device.reset();
        scenario.reset();
    }
    void Connect()
    {
        CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
        bool connected = false;
        for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries()) {
            if (entry.SerialNumber() == "MEA0001") {
                ASSERT_EQ(device->Connect(entry), 0u);
                connected = true;
            }
        }
        ASSERT_TRUE(connected);
        if (device->GetConfiguration() == 0) {
            device->SetConfiguration(0);
        }
    }
    // One 64-channel queue over frames of 64 + 1 digital + 2 trailer words.
    int32_t LayoutBlock(int32_t queueSize, int32_t threshold)
    {
        auto& block = device->ChannelBlock();
        block.Init(int32_t(layout.analog + layout.digital + layout.trailerWords));
        const int32_t handle = block.AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleOneQueue, int32_t(layout.analog),
                                                          queueSize, threshold, SampleSizeNet::SampleSize16Unsigned,
                                                          SampleDstSizeNet::SampleDstSize16, 0, 0);
        block.SetCheckChecksum(2, 0);
        return handle;
    }
    void StepEngine(int times)
    {
        auto& engine = scenario->mea->Engine(0);
        for (int i = 0; i < times; ++i) {
            ASSERT_TRUE(WaitUntil([&] { return engine.PendingReads() >= 4; }));
            engine.Step(1);
        }
    }

    MeaLayout layout{64, 1, 2, 25000};
    std::unique_ptr<MeaScenario> scenario;
    std::unique_ptr<CMeaUSBDeviceNet> device;
    Received received;
};

TEST_F(MeaUsbNet, ChannelDataEventReadsTheEmulatedFrames)
{
    device = std::make_unique<CMeaUSBDeviceNet>(
        [this](CVekUsbDacqNet* dacq, int32_t handle, int32_t frames) {
            int32_t got = 0;
            const auto data = dacq->ChannelBlock().ReadFramesI16(handle, 0, frames, got);
            std::lock_guard lock(received.mutex);
            received.samples.insert(received.samples.end(), data.begin(), data.end());
        },
        [this](const std::string& text, int32_t code) {
            std::lock_guard lock(received.mutex);
            received.errors.emplace_back(text, code);
        });
    Connect();
    const int32_t handle = LayoutBlock(8192, 10);
    ASSERT_GE(handle, 0);
    EXPECT_NE(device->GetDacq()->GetContext()->channelCallback, nullptr);
    EXPECT_NE(device->GetDacq()->GetContext()->errorCallback, nullptr);
    ASSERT_EQ(device->StartDacq(3000, 4, 8, 8), 0u);
    StepEngine(4);
    ASSERT_TRUE(WaitUntil([&] { return received.Frames(64) >= 40; }));
    ASSERT_EQ(device->StopDacq(), 0u);

    std::lock_guard lock(received.mutex);
    for (size_t n = 0; n < received.samples.size() / 64; ++n) {
        for (uint32_t ch = 0; ch < 64; ++ch) {
            ASSERT_EQ(uint16_t(received.samples[n * 64 + ch]), MeaDeviceModel::Sample(ch, n)) << n << " " << ch;
        }
    }
}

// With only an error handler no channel-data bridge is installed: due blocks
// are not notified to nobody; the full ring reports its code and the
// acquisition still stops.
TEST_F(MeaUsbNet, ErrorHandlerAloneGetsTheRingFullCodeAndNoChannelBridge)
{
    device = std::make_unique<CMeaUSBDeviceNet>();
    const auto token = device->AddErrorHandler([this](const std::string& text, int32_t code) {
        std::lock_guard lock(received.mutex);
        received.errors.emplace_back(text, code);
    });
    Connect();
    ASSERT_GE(LayoutBlock(16, 4), 0);
    EXPECT_EQ(device->GetDacq()->GetContext()->channelCallback, nullptr);
    EXPECT_NE(device->GetDacq()->GetContext()->errorCallback, nullptr);
    ASSERT_EQ(device->StartDacq(3000, 4, 8, 8), 0u);
    // Once the ring is full the loop holds the refused packet and submits no
    // more reads: step what is pending until the ring's code arrives. The
    // data thread's stop (its whole ring of buffers waiting) may be queued
    // before or after it: the two come from different threads.
    auto& engine = scenario->mea->Engine(0);
    ASSERT_TRUE(WaitUntil([&] {
        engine.Step(engine.PendingReads());
        return received.Has(CVekUsbDacqNet::Error_Callback_RingQueue_Full);
    }));
    EXPECT_EQ(device->StopDacq(), 0u);
    {
        std::lock_guard lock(received.mutex);
        for (const auto& [text, code] : received.errors) {
            const int32_t plain = Received::Plain(code);
            EXPECT_TRUE(plain == CVekUsbDacqNet::Error_Callback_RingQueue_Full ||
                        plain == CVekUsbDacqNet::Error_Callback_Aquisition_Stopped)
                << code << " " << text;
        }
    }
    // Removing the last handler takes its bridge away again.
    EXPECT_TRUE(device->RemoveErrorHandler(token));
    EXPECT_EQ(device->GetDacq()->GetContext()->errorCallback, nullptr);
}

TEST_F(MeaUsbNet, GroupQueueSetup)
{
    device = std::make_unique<CMeaUSBDeviceNet>();
    Connect();
    CDacqGroupChannelSelectionNet groups(*device);
    std::vector<bool> enabled(64, false);
    for (size_t i = 0; i < 40; ++i) {
        enabled[i * 3 / 2] = true;
    }
    groups.EnableChannelsInGroup(DacqGroupChannelEnumNet::HeadstageElectrodeGroup, enabled);
    EXPECT_EQ(groups.GetEnabledChannelsInGroup(DacqGroupChannelEnumNet::HeadstageElectrodeGroup), enabled);
    EXPECT_EQ(scenario->mea->EnabledChannels(0, 0).size(), 2u);

    auto& block = device->ChannelBlock();
    block.SetupGroupDacqQueue(1000, 100);
    const auto& handles = block.GroupHandles();
    ASSERT_TRUE(handles.count(DacqGroupChannelEnumNet::HeadstageElectrodeGroup));
    EXPECT_FALSE(handles.count(DacqGroupChannelEnumNet::PacketFrameContextGroup));
    const int32_t electrodes = handles.at(DacqGroupChannelEnumNet::HeadstageElectrodeGroup);
    EXPECT_EQ(block.GetNumberOfQueues(electrodes), 40);
    int32_t got = -1;
    const auto idle = block.GetGroupChannelDataI32(DacqGroupChannelEnumNet::HeadstageElectrodeGroup, 10, got);
    EXPECT_EQ(idle.size(), 40u);  // one queue per enabled channel, nothing acquired yet
    EXPECT_EQ(got, 0);
    EXPECT_THROW(block.GetGroupChannelDataI32(DacqGroupChannelEnumNet::DSPDataGroup, 10, got), std::out_of_range);

    // A group whose sample size reads 0 cannot be laid out.
    scenario->mea->Device().GetFirmware().Script(RequestKey::In(0x2D, 7, 0), {Answer::Value(0)});
    try {
        block.SetupGroupDacqQueue(1000, 100);
        FAIL() << "no exception";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), 0xA010000Eu);
    }
}

TEST_F(MeaUsbNet, GroupInfosListTheGroupsWithChannelsInIndexOrder)
{
    device = std::make_unique<CMeaUSBDeviceNet>();
    Connect();
    CDacqGroupChannelSelectionNet groups(*device);
    const auto infos = groups.GetDeviceGroupChannelInfos();
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos[0].GroupID, DacqGroupChannelEnumNet::HeadstageElectrodeGroup);
    EXPECT_EQ(infos[0].NumberOfChannels, 64);
    for (const auto& info : infos) {
        EXPECT_GT(info.NumberOfChannels, 0);
    }
    const uint32_t count = groups.GetNumberOfSupportedGroups();
    EXPECT_LE(infos.size(), count);
}

TEST_F(MeaUsbNet, FilterPropertiesUpToTheFirstEmptyOrRefusedRecord)
{
    device = std::make_unique<CMeaUSBDeviceNet>();
    Connect();
    auto& firmware = scenario->mea->Device().GetFirmware();
    // Two filters: the third record is empty.
    firmware.Script(RequestKey::In(0x2E, 99, 2), {Answer::Bytes(std::vector<uint8_t>(8, 0))});
    const auto two = device->GetFilterProperties(DacqGroupChannelEnumNet::HeadstageElectrodeGroup);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(device->GetFilterProperty(DacqGroupChannelEnumNet::HeadstageElectrodeGroup, 1).CornerFrequencymHz(),
              3000000u);
    // A device that refuses the request has none.
    firmware.Script(RequestKey::In(0x2E, 99, 0), {Answer::Stall(0xE0100005)});
    EXPECT_TRUE(device->GetFilterProperties(DacqGroupChannelEnumNet::HeadstageElectrodeGroup).empty());
}

TEST_F(MeaUsbNet, LayoutsRoutingAndRateThroughTheWrapper)
{
    device = std::make_unique<CMeaUSBDeviceNet>();
    Connect();
    device->Samplerate(10000);
    EXPECT_EQ(device->Samplerate(), 10000);
    EXPECT_EQ(scenario->mea->Samplerate(0), 10000u);

    // Routing round trip: the family's table goes to the device with the source.
    device->SetDigitalSource(DigitalTargetEnumNet::Digout, 0,
                             DigitalSource<KestanDigitalSourceEnumNet>(KestanDigitalSourceEnumNet::DigitalIn), 3);
    DigitalSource<KestanDigitalSourceEnumNet> source;
    int32_t offset = -1;
    device->GetDigitalSource(DigitalTargetEnumNet::Digout, 0, source, offset);
    EXPECT_EQ(source.Source(), KestanDigitalSourceEnumNet::DigitalIn);
    EXPECT_EQ(offset, 3);

    auto& block = device->ChannelBlock();
    std::vector<bool> selection(8, false);
    selection[1] = selection[4] = selection[6] = true;
    block.SetSelectedChannels(selection, 100, 10, SampleSizeNet::SampleSize16Unsigned,
                              SampleDstSizeNet::SampleDstSize16, 8);
    // One handle per selected channel, each with its channel from the frame.
    int32_t total = 0, byteOffset = 0, channelOffset = 0, channels = 0;
    block.GetChannel(2, 0, 0, total, byteOffset, channelOffset, channels);
    EXPECT_EQ(channelOffset, 6);
    EXPECT_EQ(channels, 1);
    const int32_t added = block.AddSelectedChannelsQueue(0, 2, 2, 100, 10, SampleSizeNet::SampleSize16Unsigned,
                                                         SampleDstSizeNet::SampleDstSize32);
    EXPECT_EQ(added, 3);
    EXPECT_EQ(block.GetNumberOfQueues(added), 2);
    block.GetChannel(added, 1, 0, total, byteOffset, channelOffset, channels);
    EXPECT_EQ(channelOffset, 3);

    block.SetSelectedChannelsQueue(4, 100, 10, SampleSizeNet::SampleSize16Unsigned, SampleDstSizeNet::SampleDstSize16,
                                   8);
    EXPECT_EQ(block.GetNumberOfQueues(0), 4);
    EXPECT_EQ(block.GetNumberOfQueues(1), 0);  // Init dropped the earlier blocks
}

TEST(VekUsbDacqNetFrame, ConstantsAndAWrapperWithoutDevice)
{
    EXPECT_EQ(CVekUsbDacqNet::Error_Callback_Packet_Error, 1);
    EXPECT_EQ(CVekUsbDacqNet::Error_Callback_RingQueue_Full, 3);
    EXPECT_EQ(CVekUsbDacqNet::Error_Callback_Frames_Lost, 4);
    EXPECT_EQ(CVekUsbDacqNet::Error_Callback_Data_lost, 5);
    EXPECT_EQ(CVekUsbDacqNet::Error_Callback_ErrorQueue_Full, 256);
    EXPECT_EQ(CVekUsbDacqNet::Error_Callback_Aquisition_Stopped, 512);

    CMeaDeviceNet none(static_cast<VekBusTypeEnumNet>(99));
    EXPECT_EQ(none.GetMea(), nullptr);
    try {
        none.GetSamplerate(0);
        FAIL() << "no exception";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), 0xE0100013u);
    }
    int32_t got = -1;
    EXPECT_THROW(none.ChannelBlock().ReadFramesI16(0, 0, 10, got), CUsbExceptionNet);
    // Handlers on a wrapper without a device install nothing and do not fail.
    none.AddErrorHandler([](const std::string&, int32_t) {});

    CVekUsbDacqNet plain;
    EXPECT_NE(plain.GetDacq(), nullptr);
    EXPECT_EQ(plain.GetDacq()->GetContext()->channelCallback, nullptr);
}

TEST(QX_CardDeviceNet, AcquiresThePatternAndReportsHardwareErrors)
{
    QX_Card_InstallFactories();
    vek::acquisition::pcicard::PciCard_InstallListEnumerator();
    auto driver = vek::emulator::pcicard::CardDriver::Install();
    vek::emulator::pcicard::CardConfig config;
    config.serialNumber = 42;
    auto emulated = driver->AddCardAt(0, config);

    Received received;
    CQX_CardDeviceNet card(
        [&](CVekUsbDacqNet* dacq, int32_t handle, int32_t frames) {
            int32_t got = 0;
            const auto data = dacq->ChannelBlock().ReadFramesI16(handle, 0, frames, got);
            std::lock_guard lock(received.mutex);
            received.samples.insert(received.samples.end(), data.begin(), data.end());
        },
        [&](const std::string& text, int32_t code) {
            std::lock_guard lock(received.mutex);
            received.errors.emplace_back(text, code);
        });
    CVekUsbListNet list(DeviceEnumNet::VEK_MEA_DEVICE);
    ASSERT_GE(list.GetNumberOfDevices(), 1u);
    EXPECT_EQ(list.GetUsbListEntry(0).SerialNumber(), "42");
    ASSERT_EQ(card.Connect(list.GetUsbListEntry(0)), 0u);
    EXPECT_TRUE(card.IsConnected());

    // The card's hardware lists through the nested CHWInfo.
    std::vector<int32_t> rates;
    EXPECT_EQ(card.HWInfo().GetAvailableSampleRates(rates), 0u);
    EXPECT_EQ(rates, (std::vector<int32_t>{50000, 40000, 32000, 25000, 20000, 10000, 5000, 4000, 2000, 1000}));
    EXPECT_EQ(card.HWInfo().GetAvailableVoltageRangesInMicroVolt(1000),
              (std::vector<int32_t>{4096000, 2048000, 819200, 409600}));
    const auto ranges = card.HWInfo().GetAvailableVoltageRangesInMicroVoltAndStringsInMilliVolt(1000);
    ASSERT_EQ(ranges.size(), 4u);
    EXPECT_EQ(ranges[0].VoltageRangeInMicroVolt, 4096000);
    EXPECT_FALSE(ranges[0].VoltageRangeDisplayStringMilliVolt.empty());
    int32_t adc = 0;
    EXPECT_EQ(card.HWInfo().GetNumberOfHWADCChannels(adc), 0u);
    EXPECT_EQ(adc, 64);
    EXPECT_FALSE(card.HWInfo().IsDigitalChannelDedicated());

    card.Samplerate(10000);
    EXPECT_EQ(card.Samplerate(), 10000);
    card.ChannelBlock().SetSelectedData(64, 4000, 500, SampleSizeNet::SampleSize16Unsigned,
                                        SampleDstSizeNet::SampleDstSize16, 64);
    ASSERT_EQ(card.StartDacq(), 0u);
    ASSERT_EQ(emulated->Step(100), 1u);
    ASSERT_TRUE(WaitUntil([&] { return received.Frames(64) >= 1000; }));
    {
        std::lock_guard lock(received.mutex);
        for (size_t i = 0; i < 1000 * 64; i += 331) {
            ASSERT_EQ(uint16_t(received.samples[i]),
                      vek::emulator::pcicard::EmulatedCard::PatternWord(config, i / 64, uint32_t(i % 64), 64));
        }
    }
    EXPECT_EQ(card.StopDacq(), 0u);

    emulated->RaiseHardwareError(7);
    ASSERT_TRUE(WaitUntil([&] { return received.ErrorCount() > 0; }));
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.errors[0], std::make_pair(std::string("Hardware Error #7 occured."), 107));
}

}  // namespace
}  // namespace Vek::Usb
