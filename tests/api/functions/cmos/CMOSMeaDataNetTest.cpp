// The CMOS chip's data through CCMOSMeaDeviceNet: regions and further groups
// laid out by UpdateChannelBlock, acquired on the emulated stream, each
// region's frames and each group's channels by hardware id against the
// chip's known values; no region, a group of sample size 0, and disposing
// the wrapper while it acquires with its stimulus stream open.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "api/functions/cmos/CmosRig.h"
#include "core/Status.h"

namespace vek::testing::cmos {
namespace {

using namespace Vek::Usb;
using emulator::mea::CmosChipModel;

class CmosDataNet : public ::testing::Test {
protected:
    // Fatal on failure, so no test lays out blocks or starts a stream without a connected chip.
    void SetUp() override { ASSERT_TRUE(rig.Connect()); }

    // Starts the acquisition and steps the stream until `ready` holds, then
    // stops the host loop (the frames stay in the queues).
    void Acquire(const std::function<bool()>& ready)
    {
        ASSERT_EQ(rig.device.StartDacq(3000, 4, 8, 8), 0u);
        auto& engine = rig.model->Engine(0);
        ASSERT_TRUE(WaitUntil([&] {
            // Serves as many packets as the host has reads waiting, then checks the condition. The
            // stream moves just when it is stepped, so the test sets the pace and not a clock.
            engine.Step(engine.PendingReads());
            return ready();
        }));
        // The host loop is stopped before the chip is told to stop sending.
        ASSERT_EQ(rig.device.StopLoop(), 0u);
        ASSERT_EQ(rig.device.SendStopDacq(), 0u);
    }

    CmosRig rig;
};

TEST_F(CmosDataNet, RegionsAndGroupsComeBackAsTheChipSentThem)
{
    auto& f = rig.device.CMosMea();
    // Interface inputs 2 and 5 (signed 16-bit), digital words 1, 4 and 7
    // (unsigned 16-bit: 6 bytes, padded to 8).
    f.EnableChannelsInGroup(DacqGroupChannelEnumNet::InterfaceADCGroup, {false, true, false, false, true});
    f.EnableChannelsInGroup(DacqGroupChannelEnumNet::IFDigChannelsGroup,
                            {true, false, false, true, false, false, true});
    // The corners are left, top, right, bottom, counted from 1 and inclusive: {3, 2, 4, 5} is
    // columns 3 and 4 with rows 2 to 5. The keys are out of order and the ids have gaps, so
    // results must be found by id and not by position.
    const std::map<int32_t, CCMOSMeaDeviceNet::CRegionOfInterestRect> regions = {
        {7, {3, 2, 4, 5}},       // two columns of 4 rows
        {9, {10, 20, 10, 20}},   // one site (a padded column)
        {2, {30, 60, 31, 65}},   // two columns of 6 rows, down to the last row
    };
    rig.device.SetRegionOfInterests(regions);
    // An odd column is padded to an even number of samples: 2 x 4 = 8, the single site takes 2,
    // and 2 x 6 = 12, together 22.
    EXPECT_EQ(rig.device.SensorChannels(), 8 + 2 + 12);
    const uint32_t words = rig.device.GetChannelsInBlock(0);
    // In 16-bit words: 44 bytes of sites, 4 of analog and 8 of digital data make 56 bytes or 28
    // words, and 2 more words follow, 30 in all.
    EXPECT_EQ(words, (22 * 2 + 4 + 8) / 2 + 2u);
    EXPECT_EQ(words * 2, rig.chip->BodyBytes() + 4);
    // Comes after the groups and regions are set, because the layout is taken from them.
    rig.device.UpdateChannelBlock(2000, 10, int32_t(words));
    rig.device.ChannelBlock().SetCheckChecksum(2, 0);
    // 60 frames cover what is read below, at most 50 + 5 from one queue, since nothing more
    // arrives once Acquire has stopped the stream.
    Acquire([&] { return rig.device.ChannelBlock().AvailFrames(rig.device.RegionHandle(), 0) >= 60; });
    EXPECT_EQ(rig.device.GetLostFrames(), 0u);

    int32_t frames = 0;
    const auto data = rig.device.GetCMOSDataDictionary(50, frames);
    ASSERT_EQ(frames, 50);
    ASSERT_EQ(data.size(), 3u);
    for (const auto& [id, region] : regions) {
        SCOPED_TRACE(id);
        const auto& got = data.at(id);
        ASSERT_EQ(got.size(), 50u);
        const int32_t rows = region.m_Bottom - region.m_Top + 1;
        for (uint64_t n = 0; n < got.size(); ++n) {
            // The padding is not handed out: region 9 takes two samples on the stream but gives
            // one value per frame.
            ASSERT_EQ(got[n].size(), size_t((region.m_Right - region.m_Left + 1) * rows));
            // Samples lie column by column, each from top to bottom. In region 7, column 4 and row
            // 2 is at (4 - 3) * 4 + 0 = 4. The model counts columns and rows from 0, hence the
            // subtractions of 1.
            for (int32_t c = region.m_Left; c <= region.m_Right; ++c)
                for (int32_t r = region.m_Top; r <= region.m_Bottom; ++r)
                    ASSERT_EQ(got[n][size_t((c - region.m_Left) * rows + (r - region.m_Top))],
                              int16_t(CmosChipModel::SiteSample(uint32_t(c - 1), uint32_t(r - 1), n)))
                        << "frame " << n << " column " << c << " row " << r;
        }
    }
    // The next read goes on where this one ended.
    const auto more = rig.device.GetCMOSDataDictionary(5, frames);
    ASSERT_EQ(frames, 5);
    // The first read took frames 0 to 49, so this one starts at frame 50.
    EXPECT_EQ(more.at(9).at(0).at(0), int16_t(CmosChipModel::SiteSample(9, 19, 50)));

    int32_t read = 0;
    // The group has its own read position: the 55 frames taken from the regions do not move it,
    // and it starts at frame 0.
    const auto analog = rig.device.GetChannelDataI16(DacqGroupChannelEnumNet::InterfaceADCGroup, 40, read);
    ASSERT_EQ(read, 40);
    ASSERT_EQ(analog.size(), 2u);
    for (const auto& [hwid, samples] : analog) {
        ASSERT_TRUE(hwid == 2 || hwid == 5) << hwid;
        ASSERT_EQ(samples.size(), 40u);
        for (uint64_t n = 0; n < samples.size(); ++n)
            ASSERT_EQ(samples[n], int16_t(CmosChipModel::GroupSample(16, uint32_t(hwid - 1), n))) << hwid << " " << n;
    }
    const auto wide = rig.device.GetChannelDataI32(DacqGroupChannelEnumNet::InterfaceADCGroup, 5, read);
    ASSERT_EQ(read, 5);
    // The 32-bit read continues where the 16-bit read of the same group stopped, at frame 40. The
    // samples are signed, so they are widened with their sign.
    EXPECT_EQ(wide.at(5).at(0), int32_t(int16_t(CmosChipModel::GroupSample(16, 4, 40))));
    // Digital words are unsigned and widened with zeros; a value with its top bit set must not
    // turn into a huge number.
    const auto digital = rig.device.GetChannelDataUI32(DacqGroupChannelEnumNet::IFDigChannelsGroup, 30, read);
    ASSERT_EQ(read, 30);
    ASSERT_EQ(digital.size(), 3u);
    for (int32_t hwid : {1, 4, 7})
        for (uint64_t n = 0; n < 30; ++n)
            ASSERT_EQ(digital.at(hwid).at(n), uint32_t(uint16_t(CmosChipModel::GroupSample(128, uint32_t(hwid - 1), n))))
                << hwid << " " << n;
    // A group with no block reads nothing.
    EXPECT_TRUE(rig.device.GetChannelDataUI16(DacqGroupChannelEnumNet::DSPDataGroup, 10, read).empty());
    // The count is overwritten with 0; it still held 30 from the read before.
    EXPECT_EQ(read, 0);
}

TEST_F(CmosDataNet, TheWholeChipAt25kHzInItsIntervals)
{
    rig.device.SetRegionOfInterests({{1, {1, 1, 65, 65}}});
    // 65 columns of 65 rows, each padded to 66 samples, give 4290. With 4 bytes more per frame
    // that makes 4290 * 2 + 4 = 8584 bytes.
    EXPECT_EQ(rig.device.SensorChannels(), 65 * 66);
    const uint32_t words = rig.device.GetChannelsInBlock(0);
    rig.device.UpdateChannelBlock(400, 10, int32_t(words));
    rig.device.ChannelBlock().SetCheckChecksum(2, 0);
    Acquire([&] { return rig.device.ChannelBlock().AvailFrames(rig.device.RegionHandle(), 0) >= 100; });
    EXPECT_EQ(rig.device.GetLostFrames(), 0u);
    // 25000 frames per second in packets of 125 us: 3.125 frames of
    // 8584 bytes each, beyond a high-speed endpoint's 3 x 1024.
    auto& engine = rig.model->Engine(0);
    const uint64_t packets = engine.PacketsServed();
    ASSERT_GT(packets, 0u);
    EXPECT_GT(engine.BytesServed() / packets, 3u * 1024u);
    EXPECT_LE(engine.BytesServed() / packets, uint64_t(CmosChipModel::kPacketBytes));
    // 25000 / 8000 is 3.125 frames per packet, about 26825 bytes on average. Whole packets and
    // frames do not divide evenly over a short run, so 1 percent is allowed.
    EXPECT_NEAR(double(engine.BytesServed()) / double(packets), 25000.0 * words * 2 / 8000, 25000.0 * words * 2 / 8000 / 100);
    int32_t frames = 0;
    const auto data = rig.device.GetCMOSDataDictionary(100, frames);
    // Fatal, because the loops below index 100 frames of 4225 sites.
    ASSERT_EQ(frames, 100);
    for (uint64_t n = 0; n < 100; ++n)
        for (uint32_t c = 0; c < 65; ++c)
            for (uint32_t r = 0; r < 65; ++r)
                ASSERT_EQ(data.at(1)[n][c * 65 + r], int16_t(CmosChipModel::SiteSample(c, r, n))) << n << " " << c;
}

TEST_F(CmosDataNet, NoRegionGivesNoFrames)
{
    rig.device.CMosMea().EnableChannelsInGroup(DacqGroupChannelEnumNet::InterfaceADCGroup, {true});
    rig.device.SetRegionOfInterests({});
    EXPECT_EQ(rig.device.SensorChannels(), 0);
    rig.device.UpdateChannelBlock(500, 10, int32_t(rig.device.GetChannelsInBlock(0)));
    // Waits on the analog group's handle, since without a region no site frames would ever satisfy
    // a wait on the region handle.
    Acquire([&] {
        return rig.device.ChannelBlock().AvailFrames(rig.device.GroupHandle(DacqGroupChannelEnumNet::InterfaceADCGroup),
                                                     0) >= 20;
    });
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int32_t frames = -1;
    EXPECT_TRUE(rig.device.GetCMOSDataDictionary(100, frames).empty());
    EXPECT_EQ(frames, 0);
    int32_t read = 0;
    const auto analog = rig.device.GetChannelDataI16(DacqGroupChannelEnumNet::InterfaceADCGroup, 20, read);
    ASSERT_EQ(read, 20);
    EXPECT_EQ(analog.at(1).at(19), int16_t(CmosChipModel::GroupSample(16, 0, 19)));
}

TEST_F(CmosDataNet, AGroupOfSampleSizeZeroIsAnInvalidCombination)
{
    auto groups = CmosChipModel::DefaultGroups();
    // The group's channel is enabled below as well, so that the layout has to use this size.
    groups[1].sampleSize = 0;
    rig.chip->SetGroups(groups);
    rig.device.CMosMea().EnableChannelsInGroup(DacqGroupChannelEnumNet::InterfaceADCGroup, {true});
    rig.device.SetRegionOfInterests({{1, {1, 1, 2, 2}}});
    EXPECT_EQ(Thrown([&] { rig.device.UpdateChannelBlock(100, 10, 16); }), vek::Status_InvalidParameterCombination);
    // Whatever the exceptions setting.
    rig.device.EnableExceptions(false);
    // This error is thrown even with exceptions off, unlike the recorded failures of the chip's
    // function.
    EXPECT_EQ(Thrown([&] { rig.device.UpdateChannelBlock(100, 10, 16); }), vek::Status_InvalidParameterCombination);
}

TEST_F(CmosDataNet, RegionsTheMasksDoNotHoldAreNotLaidOut)
{
    // Masks changed behind the regions.
    rig.device.SetRegionOfInterests({{1, {1, 1, 2, 2}}});
    // The region needs columns 1 and 2, and this mask keeps just bit 0, column 1.
    rig.device.CMosMea().SetColumnBitMask({1, 0, 0});
    EXPECT_EQ(Thrown([&] { rig.device.UpdateChannelBlock(100, 10, 16); }), vek::Status_InvalidParameterCombination);
    // The same column count elsewhere.
    rig.device.SetRegionOfInterests({{1, {1, 1, 2, 2}}});
    // 0x30 is bits 4 and 5, columns 5 and 6: again two columns, so comparing the number alone
    // would accept a layout whose data comes from other sites.
    rig.device.CMosMea().SetColumnBitMask({0x30, 0, 0});
    EXPECT_EQ(Thrown([&] { rig.device.UpdateChannelBlock(100, 10, 16); }), vek::Status_InvalidParameterCombination);
    // Regions whose readout the base rate refused after the masks went out.
    rig.device.SetRegionOfInterests({{1, {1, 1, 2, 2}}});
    rig.device.SetBaseSamplerate(200000);
    EXPECT_EQ(Thrown([&] { rig.device.SetRegionOfInterests({{1, {1, 1, 9, 2}}, {2, {60, 1, 60, 2}}}); }),
              vek::Status_InvalidParameterCombination);
    // After the refusal the layout must fail too, and not fall back on the regions accepted
    // before.
    EXPECT_EQ(Thrown([&] { rig.device.UpdateChannelBlock(100, 10, 16); }), vek::Status_InvalidParameterCombination);
}

TEST_F(CmosDataNet, DisposingWhileAcquiringWithTheStimulusStreamOpen)
{
    rig.device.SetRegionOfInterests({{1, {1, 1, 65, 65}}});
    rig.device.UpdateChannelBlock(200, 10, int32_t(rig.device.GetChannelsInBlock(0)));
    // Atomic, because the handler may run on another thread than the test. It is captured by
    // reference and so is declared before the acquisition starts.
    std::atomic<int32_t> seen{0};
    rig.device.AddChannelDataHandler([&](CVekUsbDacqNet*, int32_t, int32_t) { ++seen; });
    ASSERT_EQ(rig.device.Stimulus().OpenMultiplexedStream(), 0u);
    ASSERT_EQ(rig.device.StartDacq(3000, 4, 8, 8), 0u);
    auto& engine = rig.model->Engine(0);
    // Waits for 100 frames, so that the stream is really running when the wrapper is disposed;
    // nothing is stopped beforehand.
    ASSERT_TRUE(WaitUntil([&] {
        engine.Step(engine.PendingReads());
        return rig.model->FramesSent(0) >= 100;
    }));
    rig.device.Dispose();
    EXPECT_FALSE(rig.device.IsConnected());
    EXPECT_EQ(Thrown([&] { rig.device.CMosMea().GetBath(); }), vek::Status_InvalidDeviceHandle);
    // The stimulus wrapper loses its device together with the chip's function, although its stream
    // was still open.
    EXPECT_EQ(Thrown([&] { rig.device.Stimulus().GetNumberOfAnalogChannels(); }), vek::Status_InvalidDeviceHandle);
    // A wrapper destroyed while connected, without Dispose.
    auto other = std::make_unique<CCMOSMeaDeviceNet>();
    CVekUsbListNet list(DeviceEnumNet::VEK_MEA_DEVICE);
    for (const auto& entry : list.GetUsbListEntries()) {
        // Finds the same emulated device by its serial number; connecting again also shows that
        // Dispose released it.
        if (entry.SerialNumber() == rig.serial) {
            ASSERT_EQ(other->Connect(entry), 0u);
        }
    }
    ASSERT_TRUE(other->IsConnected());
    ASSERT_EQ(other->Stimulus().OpenMultiplexedStream(), 0u);
    // Runs the destructor with the stream open; it has to end cleanly without an explicit Dispose.
    other.reset();
}

}  // namespace
}  // namespace vek::testing::cmos
