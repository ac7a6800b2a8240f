// The headstage stimulator on the emulated receiver: the stimulus-generator
// commands reach its store beside the MEA model's own routing targets, its
// parameter reads answer for the headstage in the selected slot,
// prepared data downloaded through the MEA amplifier's bulk endpoint plays
// back as the points, and a start runs its trigger and pushes a status
// packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/mea/MeaCommands.h"
#include "acquisition/mea/MeaDevice.h"
#include "core/list/VekUsbList.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/mea/HeadstageStimulatorModel.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/mea/WirelessReceiverModel.h"
#include "functions/MeaFunctions.h"
#include "stimulation/transport/StimGenCommands.h"
#include "stimulation/transport/StimGenDownload.h"
#include "stimulation/transport/StimGenEncodings.h"

namespace {

using vek::emulator::RequestKey;
using vek::emulator::stimgen::PlayedLevel;
using vek::emulator::stimgen::TriggerState;

// Splits each word lowest byte first whatever the host's own byte order: 1000 becomes E8 03 00 00.
// The playback test uses it to fill a parameter record in the store.
std::vector<uint8_t> Le32(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// Stacks a wireless receiver and a stimulator on one emulated MEA amplifier and connects a real
// device object to it, so the tests send commands through the handle and look at the far end in
// the models.
class HeadstageStimulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        VekUsb_functions_InstallMeaFunctions();
        // The list can hold other MEA devices, so the loop below needs a serial number of its own
        // to find this one.
        serial = vek::testing::UniqueSerial("HST");
        model = std::make_unique<vek::emulator::mea::MeaDeviceModel>(
            serial, vek::emulator::mea::MeaLayout{16, 1, 2, 25000}, vek::emulator::isoch::Pacing::Stepped);
        // The receiver and the stimulator are built on a reference to the model, so the model
        // comes first. Both are attached before the plug, so the emulated device is complete when
        // the list finds it.
        receiver = std::make_unique<vek::emulator::mea::WirelessReceiverModel>(*model);
        stimulator = std::make_unique<vek::emulator::mea::HeadstageStimulatorModel>(*model, receiver.get());
        ASSERT_TRUE(model->Plug(machine));
        CVekUsbList list(VEK_MEA_DEVICE, nullptr, nullptr, nullptr, nullptr);
        // Connects only to the entry with this fixture's serial number. If none matches, the loop
        // ends quietly and the IsConnected check after it stops the test.
        for (uint32_t i = 0; i < list.GetNumberOfDevices(); ++i) {
            if (list.GetUsbListEntry(i).GetSerialNumber() == serial) {
                ASSERT_EQ(device.Connect(list.GetUsbListEntry(i)), 0u);
            }
        }
        ASSERT_TRUE(device.IsConnected());
        // Taken only after the connect succeeded; the tests use it as a plain pointer and do not
        // own it.
        d = device.GetDeviceHandle();
    }
    // Disconnects while the models and the machine still exist, since members are destroyed only
    // after TearDown.
    void TearDown() override { device.Disconnect(); }

    // Declaration order matters: members are destroyed in reverse, so the device goes first, then
    // the stimulator, the receiver and the model they refer to, and the machine last.
    vek::emulator::kdriver::KernelDriverMachine machine;
    std::string serial;
    std::unique_ptr<vek::emulator::mea::MeaDeviceModel> model;
    std::unique_ptr<vek::emulator::mea::WirelessReceiverModel> receiver;
    std::unique_ptr<vek::emulator::mea::HeadstageStimulatorModel> stimulator;
    CMeaUSBDevice device;
    vekusb_hal_device_t* d = nullptr;
};

TEST_F(HeadstageStimulator, StimulusCommandsReachTheStoreAndTheRoutingTargetsStayTheModels)
{
    auto& store = stimulator->Store();
    // Seeds the DAC resolution that StimGen_GetDACResolution reads back as 16. No headstage is set
    // in this test, so the store is what answers.
    store.SetValue(50, 0, 16);
    ASSERT_EQ(StimGen_SetHeadstage(d, 2), 0u);
    // The selected slot is kept as value 208, index 0, and StimGen_GetHeadstage has to return the
    // same number.
    EXPECT_EQ(store.Value(208, 0), 2u);
    uint32_t slot = 0, bits = 0;
    ASSERT_EQ(StimGen_GetHeadstage(d, &slot), 0u);
    EXPECT_EQ(slot, 2u);
    ASSERT_EQ(StimGen_GetDACResolution(d, &bits), 0u);
    EXPECT_EQ(bits, 16u);

    // The low 16 bits of 0x2900A6 are 0xA6, an address the store could take for its own. The
    // source has to land in the MEA model, and the store must still hold nothing at 0xA6, index 1.
    ASSERT_EQ(Mea_SetDigitalSource(d, 0x2900A6, 1, 0x44), 0u);
    EXPECT_EQ(model->DigitalSource(0x2900A6, 1), 0x44u) << "the MEA model's own target";
    EXPECT_FALSE(store.Value(0xA6, 1));
    uint32_t source = 0;
    // Nothing in this test has written target 0x2900E1, and reading it still succeeds, with source
    // 0.
    ASSERT_EQ(Mea_GetDigitalSource(d, 0x2900E1, 0, &source), 0u);
    EXPECT_EQ(source, 0u);
    EXPECT_EQ(StimGen_ClearChannelData(d, 0), 0u);
}

TEST_F(HeadstageStimulator, ParameterReadsAnswerForTheSelectedSlotsHeadstage)
{
    // The six words are DAC bits, time step in ns, then range and resolution for voltage and for
    // current. Ranges come back times 1000, so 2000 reads as 2000000. A resolution with the top
    // bit set is taken as it stands, 0x80000019 giving 25, while a plain 2 reads as 2000. The
    // third record has five words, which is too few to be used.
    receiver->SetHeadstages({{0x0900'0011, "a", {16, 40000, 2000, 0x80000019, 1500, 85}, {}, 0, 0},
                             {0x0400'0022, "b", {12, 1000000, 5, 2, 1000000, 25000}, {}, 0, 0},
                             {0x0900'0033, "short", {16, 40000, 2000, 25, 1500}, {}, 0, 0}});
    // Slots are filled by the low 16 bits of the identifier, 0x11 for 0x09000011, and not in list
    // order, so a mix-up of slot and list position would show.
    receiver->SetSlot(1, 0x11);
    receiver->SetSlot(3, 0x22);
    receiver->SetSlot(2, 0x33);
    // These are the fallback answers for slots without a usable record: 14 bits, and a rate of
    // 50000 per second, which reads as 1000000000 / 50000 = 20000 ns.
    stimulator->Store().SetValue(50, 0, 14);
    stimulator->Store().SetValue(70, 0, 50000);
    // A voltageRange of 0 marks a case answered by the store; the three columns after it are then
    // not compared.
    struct Case {
        uint32_t slot;
        uint32_t bits, ns;
        int32_t voltageRange, voltageResolution, currentRange, currentResolution;
    };
    const Case cases[] = {
        {1, 16, 40000, 2000000, 25, 1500000, 85},
        {3, 12, 1000000, 5000, 2000, 1000000000, 25000},
        {2, 14, 20000, 0, 0, 0, 0},  // a short record: the store's answers
        {0, 14, 20000, 0, 0, 0, 0},  // an empty slot
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        ASSERT_EQ(StimGen_SetHeadstage(d, c.slot), 0u);
        uint32_t bits = 0, ns = 0;
        // Starting at -1 lets an answered 0 be told from an output that was left alone.
        int32_t vr = -1, vres = -1, cr = -1, cres = -1;
        EXPECT_EQ(StimGen_GetDACResolution(d, &bits), 0u);
        EXPECT_EQ(StimGen_GetTimeResolutionInNanoSeconds(d, &ns), 0u);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(ns, c.ns);
        // The store has no voltage record here, so the read succeeds with 0 and the case ends.
        if (c.voltageRange == 0) {
            EXPECT_EQ(StimGen_GetVoltageRangeInMicroVolt(d, 0, &vr), 0u);
            EXPECT_EQ(vr, 0) << "the store's empty record";
            continue;
        }
        EXPECT_EQ(StimGen_GetVoltageRangeInMicroVolt(d, 0, &vr), 0u);
        EXPECT_EQ(StimGen_GetVoltageResolutionInMicroVolt(d, 0, &vres), 0u);
        EXPECT_EQ(StimGen_GetCurrentRangeInNanoAmp(d, 0, &cr), 0u);
        EXPECT_EQ(StimGen_GetCurrentResolutionInNanoAmp(d, 0, &cres), 0u);
        EXPECT_EQ(vr, c.voltageRange);
        EXPECT_EQ(vres, c.voltageResolution);
        EXPECT_EQ(cr, c.currentRange);
        EXPECT_EQ(cres, c.currentResolution);
    }
}

TEST_F(HeadstageStimulator, PreparedDataPlaysBackAsThePointsAndAStartRunsItsTrigger)
{
    auto& store = stimulator->Store();
    // No headstage is put in a slot in this test, so parameter reads fall to the store, which has
    // to be filled before StimGen_PrepareData runs.
    store.SetRecord(48, 0, Le32({1000, 0x80000001, 1000}));  // 1 V in 1000 steps
    store.SetValue(50, 0, 15);                                // DAC bits
    const std::vector<int32_t> amplitude = {100000, -250000, 0, 5000};
    const std::vector<uint64_t> duration = {100, 60, 40, 20};
    uint8_t* data = nullptr;
    int32_t* unrolled = nullptr;
    uint32_t* sync = nullptr;
    uint64_t* durations = nullptr;
    int32_t length = 0, count = 0;
    // Hands back four buffers through the pointers, which StimGen_FreePreparedData has to release.
    // The count of 4 means that each amplitude kept its own entry.
    ASSERT_EQ(StimGen_PrepareData(d, 0, amplitude.data(), nullptr, duration.data(), int32_t(amplitude.size()),
                                  PVG_DestinationEnum::channeldata_voltage, 0, &data, &length, &unrolled, &sync,
                                  &durations, &count),
              0u);
    ASSERT_EQ(count, 4);
    model->Device().GetFirmware().Log().Clear();
    EXPECT_EQ(StimGen_SendPreparedData(d, 0, data, length, PVG_DestinationEnum::channeldata_voltage), 0u);
    // The buffers can go as soon as the send returns, because the playback below works from what
    // reached the emulated device.
    StimGen_FreePreparedData(&data, &unrolled, &sync, &durations);
    EXPECT_FALSE(stimulator->Download().BulkWrites().empty()) << "through bulk OUT 0x02";
    EXPECT_EQ(stimulator->Download().BulkFaults(), 0u);

    // Classic words: the level in 1/1000 V, the first sample 20 us, then
    // whole samples of 20 us.
    std::vector<PlayedLevel> expected;
    // Amplitudes are scaled to thousandths of a volt, so -250000 becomes -250 and 5000 becomes 5.
    // Durations are cut to whole 20 us samples: 100 gives 20 + 80 / 20 * 20 = 100. The four used
    // here are multiples of 20 and come out unchanged.
    for (size_t i = 0; i < amplitude.size(); ++i)
        expected.push_back({int64_t(amplitude[i]) * 1000 / 1000000, 0,
                            duration[i] <= 20 ? 20 : 20 + (duration[i] - 20) / 20 * 20});
    const auto played = stimulator->Download().Play(0, vek::emulator::stimgen::kControlChannelStream);
    // The fault text is checked beside the timeline, so a stream the player could not decode names
    // its reason.
    EXPECT_EQ(played.fault, "");
    EXPECT_EQ(played.timeline, expected);

    // Trigger 0 is set up before the start, which is then expected to find it and set it running.
    ASSERT_EQ(StimGen_SetupTriggerSingle(d, 0, 1, 0, 0, 0, 0), 0u);
    // Read after the trigger setup and just before the start, so the comparison counts the start's
    // packet alone.
    const uint64_t pushed = stimulator->Download().PushedPackets();
    ASSERT_EQ(StimGen_SendStart(d, 1), 0u);
    EXPECT_EQ(stimulator->Download().StateOf(0), TriggerState::Running);
    EXPECT_EQ(stimulator->Download().PushedPackets(), pushed + 1) << "a status packet on 0x81";
    EXPECT_EQ(stimulator->Download().StatusPacket().front(), 1u) << "trigger 0 running";
    const auto starts = model->StartsAndStops();
    // back() on an empty vector is undefined, so this check has to stop the test first.
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.back().first, 1u) << "the MEA model saw the start too";
    EXPECT_FALSE(model->Running(0)) << "no acquisition unit started";
    // The stop names the same trigger as the start, and its state has to return from Running to
    // Idle.
    ASSERT_EQ(StimGen_SendStop(d, 1, 0), 0u);
    EXPECT_EQ(stimulator->Download().StateOf(0), TriggerState::Idle);
}

}  // namespace
