// Channel masks as lists of bools, and the group queries of one virtual
// device against the emulated MEA device.
#include "api/acquisition/GroupChannelSelectionNet.h"

#include <gtest/gtest.h>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/core/VekUsbListNet.h"
#include "emulator/mea/MeaDeviceModel.h"

namespace Vek::Usb {
namespace {

TEST(GroupChannelMasks, FortyChannelsUseTwoWords)
{
    std::vector<bool> enabled(40, false);
    enabled[0] = enabled[31] = enabled[33] = enabled[39] = true;
    const auto words = ChannelMaskWords(enabled);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], 0x80000001u);
    EXPECT_EQ(words[1], (1u << 1) | (1u << 7));  // channel 33 is bit 1 of the second word
    EXPECT_EQ(ChannelMaskBools(words, 40), enabled);
    EXPECT_EQ(GetNListTrue(enabled), 4);
    EXPECT_TRUE(ChannelMaskWords({}).empty());
    // Fewer words than channels: the missing ones read as disabled.
    EXPECT_EQ(ChannelMaskBools({0xFFFFFFFF}, 34), [] {
        std::vector<bool> v(34, true);
        v[32] = v[33] = false;
        return v;
    }());
}

TEST(GroupChannelSelection, QueriesOfVirtualDeviceOneGoToItAndEmptyGroupsAskNoMask)
{
    vek::emulator::mea::MeaScenario scenario({64, 1, 2, 25000}, vek::emulator::isoch::Pacing::Stepped);
    CMeaUSBDeviceNet device;
    CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
    for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries()) {
        if (entry.SerialNumber() == "MEA0001") {
            ASSERT_EQ(device.Connect(entry), 0u);
        }
    }
    ASSERT_TRUE(device.IsConnected());
    auto& firmware = scenario.mea->Device().GetFirmware();
    CDacqGroupChannelSelectionNet groups(device);

    firmware.Log().Clear();
    (void)groups.GetDeviceGroupChannelInfos(1);
    const auto entries = firmware.Log().Entries();
    size_t groupRequests = 0;
    for (const auto& e : entries) {
        if (e.request == 0x2D) {
            ++groupRequests;
            EXPECT_EQ(e.value >> 8, 1) << "wValue " << e.value;
        }
    }
    EXPECT_GT(groupRequests, 0u);

    // A group of 0 channels: an empty list and no mask request (sub-command 5).
    firmware.Script(vek::emulator::RequestKey::In(0x2D, 3, 16), {vek::emulator::Answer::Value(0)});
    firmware.Log().Clear();
    EXPECT_TRUE(groups.GetEnabledChannelsInGroup(DacqGroupChannelEnumNet::InterfaceADCGroup).empty());
    for (const auto& e : firmware.Log().Entries()) {
        EXPECT_NE(e.value & 0xFF, 5) << "mask request sent";
    }
}

}  // namespace
}  // namespace Vek::Usb
