// The graphene ASIC device through the object API on an emulated CMOS MEA
// amplifier whose chip has the ASIC's eight groups of 1024 channels: the
// base rate is the interface board's (a board that stalls reads 50000),
// another rate is refused, and regions enable whole groups in order, their
// geometry unused, each checked in the device's request log.
#include "api/functions/graphene/GrapheneASICDeviceNet.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/functions/AmplifierRig.h"
#include "core/Status.h"
#include "emulator/mea/CmosChipModel.h"

namespace vek::testing::amp {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::mea::CmosChipModel;
using Rect = CCMOSMeaDeviceNet::CRegionOfInterestRect;

// Runs the ASIC device against an emulated amplifier and checks two rules in the request log. The
// base rate is read from the board and cannot be changed, so setting it amounts to comparing the
// argument with a fresh read. A region selection uses just the number of regions: the first so
// many groups get a full mask and the rest an empty one. The fixture connects by serial number
// before it starts its log, so the connect's own requests stay out of the expectations.
constexpr uint8_t kProperty = 0x2E;
constexpr uint8_t kGroups = 0x2D;
// The ids jump from 3 to 8, so a region's position is looked up here and not used as the id: the
// fifth region enables group 8.
const std::vector<uint16_t> kRegionGroups = {0, 1, 2, 3, 8, 9, 10, 11};

class GrapheneAsicNet : public ::testing::Test {
protected:
    GrapheneAsicNet()
        : serial(UniqueSerial("ASIC")),
          model(std::make_unique<emulator::mea::MeaDeviceModel>(serial, emulator::mea::MeaLayout{16, 1, 2, 25000},
                                                                emulator::isoch::Pacing::Stepped)),
          chip(std::make_unique<CmosChipModel>(*model))
    {
        std::vector<CmosChipModel::Group> groups;
        for (uint16_t id : kRegionGroups)
            groups.push_back({id, 1024, 1, 258, 0, 0, 16, 1});
        // Group 255 is present but takes no part in region selection; the exact log comparison
        // below would show a request for it.
        groups.push_back({255, 2, 3, 2, 0, 0, 16, 1});
        // The groups are set before the plug, so the device finds this layout when it connects.
        chip->SetGroups(groups);
        model->Plug(machine);
    }
    void SetUp() override
    {
        CVekUsbListNet list(DeviceEnumNet::VEK_MEA_DEVICE);
        bool found = false;
        for (const auto& entry : list.GetUsbListEntries())
            if (entry.SerialNumber() == serial) {
                ASSERT_EQ(device.Connect(entry), 0u);
                found = true;
            }
        ASSERT_TRUE(found);
        watch = std::make_unique<RequestWatch>(model->Device().GetFirmware());
    }
    void TearDown() override
    {
        // The device goes first, while the emulated hardware still exists, and then the chip,
        // which was built on the model.
        device.Dispose();
        chip.reset();
    }
    emulator::Firmware& Firmware() { return model->Device().GetFirmware(); }

    emulator::kdriver::KernelDriverMachine machine;
    std::string serial;
    std::unique_ptr<emulator::mea::MeaDeviceModel> model;
    std::unique_ptr<CmosChipModel> chip;
    CGrapheneASICDeviceNet device;
    std::unique_ptr<RequestWatch> watch;
};

TEST_F(GrapheneAsicNet, TheBaseRateIsTheInterfaceBoards)
{
    EXPECT_EQ(CGrapheneASICDeviceNet::kBlockChannels, 1024);
    // A board that stalls the read: 50000.
    Firmware().Script(RequestKey::In(kProperty, 208), {Answer::Stall(0xE0100004).Times(1)});
    EXPECT_EQ(device.GetBaseSamplerate(), 50000);
    EXPECT_TRUE(Sent(watch->Requests(kProperty), {Stalled(In(kProperty, 208, 0, 4))}));

    // Scripted without a count, this answer serves the reads of the calls that follow, not just
    // the first.
    Firmware().Script(RequestKey::In(kProperty, 208), {Answer::Value(20000)});
    EXPECT_EQ(device.GetBaseSamplerate(), 20000);
    EXPECT_EQ(device.GetAvailableBaseSamplerates(), std::vector<int32_t>{20000});
    EXPECT_NO_THROW(device.SetBaseSamplerate(20000));
    watch->Restart();
    EXPECT_EQ(Thrown([&] { device.SetBaseSamplerate(25000); }), Status_ParameterOutOfRange);
    // The refusal costs exactly one read: the rate is asked for again, found to be 20000, and
    // nothing is written.
    EXPECT_TRUE(Sent(watch->Requests(), {In(kProperty, 208, 0, 4)}));
    // Refused whatever the exceptions setting.
    device.EnableExceptions(false);
    EXPECT_EQ(Thrown([&] { device.SetBaseSamplerate(50000); }), Status_ParameterOutOfRange);
}

TEST_F(GrapheneAsicNet, RegionsEnableWholeGroupsInOrderWhateverTheirGeometry)
{
    const std::vector<uint8_t> all(128, 0xFF), none(128, 0);
    struct Case {
        const char* name;
        std::map<int32_t, Rect> regions;
        size_t enabled;
    };
    // The order of the cases matters: "none" follows three enabled groups and so proves that an
    // empty selection clears them. The keys 5, 7 and 9 are not group ids; these regions enable
    // groups 0, 1 and 2.
    const std::vector<Case> cases = {
        {"three regions", {{5, Rect(1, 1, 2, 2)}, {7, Rect(60, 60, 65, 65)}, {9, Rect(0, 0, 0, 0)}}, 3},
        {"none", {}, 0},
        {"one outside the chip", {{1, Rect(-5, 100, 200, -7)}}, 1},
        {"eight", {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {6, {}}, {7, {}}}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        watch->Restart();
        EXPECT_EQ(Thrown([&] { device.SetRegionOfInterests(c.regions); }), 0u);
        std::vector<Expected> sent;
        // Each of the eight groups gets its request, a disabled one with 128 zero bytes. A full
        // mask is 1024 / 8 = 128 bytes, which the chip reports as 32 words.
        for (size_t k = 0; k < kRegionGroups.size(); ++k)
            sent.push_back(Out(kGroups, 5, kRegionGroups[k], k < c.enabled ? all : none));
        EXPECT_TRUE(Sent(watch->Requests(), sent));
        for (size_t k = 0; k < kRegionGroups.size(); ++k)
            EXPECT_EQ(chip->Enabled(kRegionGroups[k]), std::vector<uint32_t>(32, k < c.enabled ? 0xFFFFFFFF : 0));
    }
}

TEST_F(GrapheneAsicNet, DisposingReleasesTheInterfaceBoardFunctionBeforeTheDevice)
{
    // Read once while connected, so the failures below can be put down to the disposal.
    EXPECT_EQ(device.GetBaseSamplerate(), 50000);
    device.Dispose();
    EXPECT_EQ(Thrown([&] { device.GetBaseSamplerate(); }), Status_InvalidDeviceHandle);
    EXPECT_EQ(Thrown([&] { device.SetBaseSamplerate(50000); }), Status_InvalidDeviceHandle);
    // A repeated Dispose has to be harmless, since TearDown calls it once more.
    device.Dispose();
}

}  // namespace
}  // namespace vek::testing::amp
