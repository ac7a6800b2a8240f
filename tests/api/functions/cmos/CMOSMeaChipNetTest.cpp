// The chip's function through CCMOSMeaDeviceNet's CMosMea against the
// emulated CMOS chip: every command's request (one table, checked in the log)
// and what comes back, values the chip keeps, the refusals sent nowhere, the
// group bitmask by select, and a function wrapper without its device.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "api/functions/cmos/CmosRig.h"
#include "core/Status.h"

namespace vek::testing::cmos {
namespace {

using namespace Vek::Usb;
using emulator::mea::CmosChipModel;

// For this code the request's value is the number of the property, and the index carries a further
// selector where there is one, such as the chip to power or the memory address.
constexpr uint8_t kProperty = 0x2E;
constexpr uint8_t kStimulus = 0x29;
constexpr uint8_t kGroup = 0x2D;

std::vector<uint8_t> U32(uint32_t v) { return Le<uint32_t>({v}); }

// One line of the command table: the call, the requests it must put on the bus, and the status it
// must end with.
struct CommandRow {
    const char* name;
    std::function<void()> call;
    // The requests in the order they are sent. Reading the enabled channels of a group lists two,
    // because the channel count decides how many mask bytes to ask for: 8 channels fit one 32-bit
    // word, so 4 bytes. An empty list means that the call must send nothing.
    std::vector<Expected> sent;
    // Stays 0 for commands that succeed. A refused row names its status instead, for limits such
    // as 1023 sites where 1024 are needed, chip 0x10000, which does not fit a 16-bit index, or
    // 16384 memory words, whose 65536 bytes do not fit a 16-bit length.
    uint32_t status = 0;
};

class CmosChipNet : public ::testing::Test {
protected:
    // A failed connection is fatal here, so the test body does not run against an unconnected
    // device.
    void SetUp() override { ASSERT_TRUE(rig.Connect()); }
    CmosRig rig;
};

TEST_F(CmosChipNet, EveryCommandSendsItsRequest)
{
    auto& f = rig.device.CMosMea();
    // Passed by address from a lambda that captures by reference, so it has to live until the loop
    // below has run.
    const s_3uint32 readout{3, 50, 0};
    // Some expected values are derived. A mask given as four words goes out as three, or 12 bytes.
    // The flags {false, true} set bit 1, so the word is 2. The index for the column query matches
    // 2,400,000 divided by the rate and rounded down: 25000 Hz gives 96 and 37 Hz gives 64864,
    // while 36 Hz would give 66666, beyond 16 bits, and is refused. Three memory words are read as
    // 12 bytes from the address in the index.
    const std::vector<CommandRow> rows = {
        {"source drain", [&] { f.SetSourceDrain(1800); }, {Out(kProperty, 34, 0, U32(1800))}},
        {"source drain read", [&] { f.GetSourceDrain(); }, {In(kProperty, 34, 0, 4)}},
        {"source gate", [&] { f.SetSourceGate(7); }, {Out(kProperty, 35, 0, U32(7))}},
        {"source bulk", [&] { f.SetSourceBulk(8); }, {Out(kProperty, 36, 0, U32(8))}},
        {"bath", [&] { f.SetBath(9); }, {Out(kProperty, 37, 0, U32(9))}},
        {"gate read", [&] { f.GetGate(); }, {In(kProperty, 38, 0, 4)}},
        {"ground current", [&] { f.GetGNDI(); }, {In(kProperty, 39, 0, 4)}},
        {"VDD current", [&] { f.GetVDDI(); }, {In(kProperty, 40, 0, 4)}},
        {"VDD3 current", [&] { f.GetVDD3I(); }, {In(kProperty, 41, 0, 4)}},
        {"voltages applied", [&] { f.UpdateTransistorVoltages(); }, {Out(kProperty, 47, 0, U32(1))}},
        {"ADC input offset", [&] { f.SetADCInputOffset(0x1234); }, {Out(kProperty, 48, 0, U32(0x1234))}},
        {"column mask", [&] { f.SetColumnBitMask({1, 2, 3, 4}); }, {Out(kProperty, 49, 0, Le<uint32_t>({1, 2, 3}))}},
        {"row mask read", [&] { f.GetRowBitMask(); }, {In(kProperty, 50, 0, 12)}},
        {"power chip 2", [&] { f.PowerChip(2, true); }, {Out(kProperty, 51, 2, U32(1))}},
        {"chip powered", [&] { f.IsChipPowered(); }, {In(kProperty, 51, 0, 4)}},
        {"chip type", [&] { f.DetectChipType(); }, {In(kProperty, 52, 0, 4)}},
        {"gate floating", [&] { f.SetGateFloating(); }, {Out(kProperty, 53, 0, U32(1))}},
        {"gate to VOP", [&] { f.SetGateToVOP(); }, {Out(kProperty, 53, 0, U32(0))}},
        {"bath mode", [&] { f.SetBathMode(CMOSMeaBathModeEnumNet::Ground); }, {Out(kProperty, 54, 0, U32(2))}},
        {"memory words", [&] { f.SetSynaptaMemoryData(0x100, std::vector<uint32_t>{5, 6}); },
         {Out(kProperty, 57, 0x100, Le<uint32_t>({5, 6}))}},
        {"memory word", [&] { f.SetSynaptaMemoryData(0xFFFF, 9u); }, {Out(kProperty, 57, 0xFFFF, U32(9))}},
        {"memory read", [&] { f.GetSynaptaMemoryData(0x100, 3); }, {In(kProperty, 57, 0x100, 12)}},
        {"memory size", [&] { f.GetSynaptaMemorySize(); }, {In(kProperty, 58, 0, 4)}},
        {"columns at 25 kHz", [&] { f.GetMaxNumOfColumns(25000); }, {In(kProperty, 60, 96, 4)}},
        {"columns at 37 Hz", [&] { f.GetMaxNumOfColumns(37); }, {In(kProperty, 60, 64864, 4)}},
        {"readout", [&] { f.SetPCSCParameters(&readout); }, {Out(kProperty, 61, 0, Le<uint32_t>({3, 50, 0}))}},
        {"VOPS timer, two times", [&] { f.VOPSTimerSetResetTimes(10, 20); },
         {Out(kProperty, 63, 0, Le<uint32_t>({10, 20, 0}))}},
        {"VOPS timer, three times", [&] { f.VOPSTimerSetResetTimes(10, 20, 30); },
         {Out(kProperty, 63, 0, Le<uint32_t>({10, 20, 30}))}},
        {"generator output 3", [&] { f.SetPVGOutput(0, 3, 77); }, {Out(kStimulus, 24, 3, U32(77))}},
        {"clear output 1", [&] { f.ClearPVGOutput(1); }, {Out(kStimulus, 24, 1, U32(0))}},
        {"sites read", [&] { f.GetStimulusSites(); }, {In(kStimulus, 0x400, 0, 1024)}},
        {"group count", [&] { f.GetNumberOfSupportedGroups(); }, {In(kGroup, 1, 0, 4)}},
        {"group id of index 2, unit 1", [&] { f.GetGroupID(2, 1); }, {In(kGroup, 0x102, 0x200, 4)}},
        {"group sample size", [&] { f.GetGroupSampleSize(DacqGroupChannelEnumNet::InterfaceADCGroup); },
         {In(kGroup, 7, 16, 4)}},
        {"group resolution", [&] { f.GetGroupResolutionPerDigit(DacqGroupChannelEnumNet::InterfaceADCGroup); },
         {In(kGroup, 10, 16, 4)}},
        {"group unit", [&] { f.GetGroupUnit(DacqGroupChannelEnumNet::InterfaceADCGroup); }, {In(kGroup, 11, 16, 4)}},
        {"group DC offset", [&] { f.GetGroupDCOffset(DacqGroupChannelEnumNet::InterfaceADCGroup); },
         {In(kGroup, 13, 16, 4)}},
        {"group ADC bits", [&] { f.GetGroupADCBits(DacqGroupChannelEnumNet::InterfaceADCGroup); },
         {In(kGroup, 14, 16, 4)}},
        {"enable in group", [&] { f.EnableChannelsInGroup(DacqGroupChannelEnumNet::InterfaceADCGroup, {false, true}); },
         {Out(kGroup, 5, 16, U32(2))}},
        {"enabled in group, count first",
         [&] { f.GetEnabledChannelsInGroup(DacqGroupChannelEnumNet::InterfaceADCGroup); },
         {In(kGroup, 3, 16, 4), In(kGroup, 5, 16, 4)}},
        {"bitmask by select", [&] { f.GetGroupChannelBitmaskInterfaceADC(2); }, {In(kGroup, 3, 16, 4)}},
        // Refused before anything is sent.
        {"generator 1", [&] { f.SetPVGOutput(1, 0, 5); }, {}, vek::Status_InvalidParameter},
        {"output 4", [&] { f.SetPVGOutput(0, 4, 5); }, {}, vek::Status_InvalidParameter},
        {"clear output 4", [&] { f.ClearPVGOutput(4); }, {}, vek::Status_InvalidParameter},
        {"columns at 0 Hz", [&] { f.GetMaxNumOfColumns(0); }, {}, vek::Status_ParameterOutOfRange},
        {"columns at 36 Hz", [&] { f.GetMaxNumOfColumns(36); }, {}, vek::Status_ParameterOutOfRange},
        {"column mask of 2 words", [&] { f.SetColumnBitMask({1, 2}); }, {}, vek::Status_ParameterOutOfRange},
        {"row mask of none", [&] { f.SetRowBitMask({}); }, {}, vek::Status_ParameterOutOfRange},
        {"1023 sites", [&] { f.SetStimulusSites(std::vector<int16_t>(1023, 1)); }, {}, vek::Status_ParameterOutOfRange},
        {"readout missing", [&] { f.SetPCSCParameters(nullptr); }, {}, vek::Status_InvalidParameter},
        {"chip 0x10000", [&] { f.PowerChip(0x10000, true); }, {}, vek::Status_ParameterOutOfRange},
        {"memory of 16384 words", [&] { f.GetSynaptaMemoryData(0, 16384); }, {}, vek::Status_InvalidParameter},
    };
    for (const CommandRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new watch for each row, so the log compared below holds the requests of that row
        // alone.
        RequestWatch watch(rig.Firmware());
        EXPECT_EQ(Thrown(row.call), row.status);
        EXPECT_TRUE(Sent(watch.Requests(), row.sent));
        // The stored status is checked as well as the thrown one: a refusal is recorded too, and a
        // command that succeeds leaves 0.
        EXPECT_EQ(rig.device.GetStatusOfLastCommand(), row.status);
    }
}

TEST_F(CmosChipNet, WhatTheChipKeepsComesBack)
{
    auto& f = rig.device.CMosMea();
    // The chip has 65 columns, one more than two words can hold, so the mask needs a third word;
    // its bit 0 is bit 64 of the whole mask.
    f.SetColumnBitMask({0x12345678, 0x9ABCDEF0, 1});
    EXPECT_EQ(f.GetColumnBitMask(), (std::vector<uint32_t>{0x12345678, 0x9ABCDEF0, 1}));
    f.SetRowBitMask({5, 0, 0});
    EXPECT_EQ(f.GetRowBitMask(), (std::vector<uint32_t>{5, 0, 0}));

    // The flag is read before both calls and again after them, so this shows the result of the
    // pair and not which of the two sets it.
    EXPECT_FALSE(f.AreTransistorVoltagesSet());
    f.SetSourceDrain(1800);
    f.UpdateTransistorVoltages();
    EXPECT_TRUE(f.AreTransistorVoltagesSet());
    EXPECT_EQ(f.GetSourceDrain(), 1800u);
    // Puts a reading straight into the emulated chip: property 39 is the one GetGNDI asks for.
    rig.chip->SetProperty(39, 4242);
    EXPECT_EQ(f.GetGNDI(), 4242u);
    EXPECT_EQ(f.DetectChipType(), enCMosMeaChipType::nMos64LN);
    // The chip type is read from property 52 on each call, so a changed value shows at once and is
    // not hidden by the type detected just before.
    rig.chip->SetProperty(52, 3);
    EXPECT_EQ(f.DetectChipType(), enCMosMeaChipType::nMos32LV);
    // Floating and VOP are the two values of one property, 53: 1 and 0. Setting one therefore ends
    // the other.
    f.SetGateFloating();
    EXPECT_TRUE(f.IsGateFloating());
    f.SetGateToVOP();
    EXPECT_FALSE(f.IsGateFloating());
    f.SetBathMode(CMOSMeaBathModeEnumNet::Stimulation);
    EXPECT_EQ(f.GetBathMode(), CMOSMeaBathModeEnumNet::Stimulation);
    // Chip 0 is the one to power here, because IsChipPowered reads the power property at index 0.
    f.PowerChip(0, true);
    EXPECT_TRUE(f.IsChipPowered());
    // The answers fit the quotient described at the command table, held to the 65 columns of the
    // chip: 96 at 25000 Hz gives 65, and 24 at 100000 Hz stays 24.
    EXPECT_EQ(f.GetMaxNumOfColumns(25000), 65u);
    EXPECT_EQ(f.GetMaxNumOfColumns(100000), 24u);

    f.SetSynaptaMemoryData(10, std::vector<uint32_t>{1, 2, 3});
    // Addresses count words, not bytes: three words from 10 fill 10 to 12, so 13 is the next free
    // one and a read of four from 10 returns both writes in a row.
    f.SetSynaptaMemoryData(13, 4u);
    EXPECT_EQ(f.GetSynaptaMemoryData(10, 4), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(f.GetSynaptaMemoryData(12), 3u);
    EXPECT_EQ(f.GetSynaptaMemorySize(), 0x10000u);

    // The form with two times still sends three words and fills the last with 0.
    f.VOPSTimerSetResetTimes(1, 2);
    EXPECT_EQ(rig.chip->Record(63), (std::array<uint32_t, 3>{1, 2, 0}));

    // Each site is one signed byte: -1 goes as 0xFF and comes back as -1; a
    // value beyond a byte keeps its low byte.
    std::vector<int16_t> sites(1030, 0);
    // The entries cover the edges of a signed byte, the last site that is sent, and one value too
    // wide: 0x1FE keeps 0xFE, which reads back as -2.
    sites[0] = -1;
    sites[5] = 127;
    sites[6] = -128;
    sites[7] = 0x1FE;
    sites[1023] = 3;
    sites[1024] = 9;  // beyond the 1024 sent
    // Started just before the call, so that the one request expected in the log is the write of
    // the sites.
    RequestWatch watch(rig.Firmware());
    f.SetStimulusSites(sites);
    const auto logged = watch.Requests();
    ASSERT_EQ(logged.size(), 1u);
    // Fatal, because the lines below index into the data.
    ASSERT_EQ(logged[0].data.size(), 1024u);
    EXPECT_EQ(logged[0].data[0], 0xFF);
    EXPECT_EQ(logged[0].data[7], 0xFE);
    // The read returns the 1024 sites of the chip, whatever the length of the vector that was
    // written.
    const std::vector<int16_t> back = f.GetStimulusSites();
    ASSERT_EQ(back.size(), 1024u);
    EXPECT_EQ(back[0], -1);
    EXPECT_EQ(back[5], 127);
    EXPECT_EQ(back[6], -128);
    EXPECT_EQ(back[7], -2);
    EXPECT_EQ(back[1023], 3);

    f.SetPVGOutput(0, 2, 0xABCD);
    EXPECT_EQ(rig.chip->PvgOutputs().at(2), 0xABCDu);
}

TEST_F(CmosChipNet, FailuresByTheExceptionsSetting)
{
    using emulator::Answer;
    using emulator::RequestKey;
    auto& f = rig.device.CMosMea();
    auto& fw = rig.Firmware();
    // A value answered short: 0xE0100900, and 0 once exceptions are off.
    fw.Script(RequestKey::In(kProperty, 34), {Answer::Bytes({1, 2}), Answer::Bytes({1, 2})});
    // Uses the first of the two scripted answers, two bytes where four are due. The second one
    // waits for the same read with exceptions off.
    EXPECT_EQ(Thrown([&] { f.GetSourceDrain(); }), vek::Status_ErrorShortTransfer);
    // A stall: the device's last error.
    fw.Script(RequestKey::In(kProperty, 52), {Answer::Stall(0xE0100300), Answer::Stall(0xE0100300)});
    EXPECT_EQ(Thrown([&] { f.DetectChipType(); }), 0xE0100300u);
    // Sites and masks answered short leave nothing half read.
    fw.Script(RequestKey::In(kStimulus, 0x400), {Answer::Bytes(std::vector<uint8_t>(1000, 0xFF))});
    // 1000 of the 1024 bytes arrive, which is still a failure and not a shorter list.
    EXPECT_EQ(Thrown([&] { f.GetStimulusSites(); }), vek::Status_ErrorShortTransfer);

    // From here on failures come back as a default value, and the caller has to ask for the status
    // to tell a failed read from a real 0.
    rig.device.EnableExceptions(false);
    EXPECT_EQ(f.GetSourceDrain(), 0u);
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);
    // The second scripted stall. The default for a failed type is the enum's unknown.
    EXPECT_EQ(f.DetectChipType(), enCMosMeaChipType::unknown);
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), 0xE0100300u);
    fw.Script(RequestKey::In(kProperty, 49), {Answer::Bytes(Le<uint32_t>({7, 7}))});
    // Two of the three words did arrive, both 7, yet the result is three zeros: a short mask is
    // dropped whole and keeps its usual length.
    EXPECT_EQ(f.GetColumnBitMask(), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);
    // Refusals are recorded the same way, still unsent.
    RequestWatch watch(rig.Firmware());
    // Output 9 is beyond the four outputs, 0 to 3. The call returns normally now, so the status
    // must be read before the next command replaces it.
    f.SetPVGOutput(0, 9, 1);
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), vek::Status_InvalidParameter);
    f.SetColumnBitMask({1});
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
    EXPECT_TRUE(Sent(watch.Requests(), {}));
    EXPECT_EQ(f.GetBath(), 0u);
    // A successful read clears the status that the refusals before it left.
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), 0u);
}

TEST_F(CmosChipNet, BitmaskBySelect)
{
    auto groups = CmosChipModel::DefaultGroups();
    // Each row begins with the group's id and its number of channels: here group 48 with 40
    // channels, below group 56 with 4. The first is wider than a 32-bit mask on purpose.
    groups.push_back({48, 40, 1, 258, 34, 0, 16, 1});
    groups.push_back({56, 4, 1, 258, 17, 0, 16, 1});
    rig.chip->SetGroups(groups);
    auto& f = rig.device.CMosMea();
    // Group 16 of 8 channels: below, at and above the count.
    EXPECT_EQ(f.GetGroupChannelBitmaskInterfaceADC(0), CMOSMeaInterfaceADCEnumNet::IFChannel1);
    EXPECT_EQ(f.GetGroupChannelBitmaskInterfaceADC(7), CMOSMeaInterfaceADCEnumNet::IFChannel8);
    // A select below the count gives the one bit of that channel, a select equal to the count
    // gives all bits, and anything above it gives 0.
    EXPECT_EQ(uint32_t(f.GetGroupChannelBitmaskInterfaceADC(8)), 0xFFFFFFFFu);
    EXPECT_EQ(uint32_t(f.GetGroupChannelBitmaskInterfaceADC(9)), 0u);
    EXPECT_EQ(f.GetGroupChannelBitmaskPVG1DACSignal(3), CMOSMeaPVG1DACSignalEnumNet::DAC4Channel);
    // A group of 40 channels: select 35 has no bit of a 32-bit mask.
    EXPECT_EQ(uint32_t(f.GetGroupChannelBitmaskHS1NCBathCurrent(31)), 0x80000000u);
    // Channel 35 exists in the group, but bit 31 is the highest the result can hold, so the answer
    // is 0 and not a bit wrapped round to the low end.
    EXPECT_EQ(uint32_t(f.GetGroupChannelBitmaskHS1NCBathCurrent(35)), 0u);
    EXPECT_EQ(uint32_t(f.GetGroupChannelBitmaskHS1NCBathCurrent(40)), 0xFFFFFFFFu);
    // A group the chip lacks: its count read fails; 0 and the status.
    EXPECT_EQ(Thrown([&] { f.GetGroupChannelBitmaskHS1Sidebands(0); }), 0xE0100004u);
    // The same call again: with exceptions off, the 0 it returns looks like an out-of-range
    // select, and just the status tells them apart.
    rig.device.EnableExceptions(false);
    EXPECT_EQ(uint32_t(f.GetGroupChannelBitmaskHS1Sidebands(0)), 0u);
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), 0xE0100004u);
}

TEST_F(CmosChipNet, GroupQueriesAnswerTheChipsTable)
{
    auto groups = CmosChipModel::DefaultGroups();
    // Each field is read back by a query below: id 16, 8 channels, type 1 for analog, sample size
    // 260 for signed 32-bit, unit 35 for microampere, DC offset 0x800, 18 ADC bits and a
    // resolution of 125.
    groups[1] = {16, 8, 1, 260, 35, 0x800, 18, 125};
    rig.chip->SetGroups(groups);
    auto& f = rig.device.CMosMea();
    ASSERT_EQ(f.GetNumberOfSupportedGroups(), 4u);
    EXPECT_EQ(f.GetGroupID(0), DacqGroupChannelEnumNet::HeadstageElectrodeGroup);
    // Index 3 is the last of the four groups; the index is a place in the table, and the id it
    // returns is what the other queries take.
    EXPECT_EQ(f.GetGroupID(3), DacqGroupChannelEnumNet::PacketFrameContextGroup);
    const auto g = DacqGroupChannelEnumNet::InterfaceADCGroup;
    EXPECT_EQ(f.GetGroupNumberOfChannels(g), 8u);
    EXPECT_EQ(f.GetGroupType(g), DacqMeaGroupTypeEnumNet::AnalogGroup);
    EXPECT_EQ(f.GetGroupType(DacqGroupChannelEnumNet::IFDigChannelsGroup), DacqMeaGroupTypeEnumNet::DigitalGroup);
    EXPECT_EQ(f.GetGroupSampleSize(g), SampleSizeNet::SampleSize32Signed);
    EXPECT_EQ(f.GetGroupUnit(g), CMOSMeaValueUnitEnumNet::MicroAmpere);
    EXPECT_EQ(f.GetGroupDCOffset(g), 0x800u);
    EXPECT_EQ(f.GetGroupADCBits(g), 18u);
    EXPECT_EQ(f.GetGroupResolutionPerDigit(g), 125u);
    f.EnableChannelsInGroup(g, {false, true, false, false, true});
    // Five flags were given for eight channels. The missing ones count as off, and the answer has
    // one flag for each channel of the group.
    EXPECT_EQ(f.GetEnabledChannelsInGroup(g), (std::vector<bool>{false, true, false, false, true, false, false, false}));
    // Hardware ids count from 1, so the flags at positions 1 and 4 become 2 and 5.
    EXPECT_EQ(CCMOSMeaDeviceNet::GetHWID(f.GetEnabledChannelsInGroup(g)), (std::vector<int32_t>{2, 5}));
    // 65 x 65 is 4225 flags, far more than one mask word, so this read has to cover many words.
    EXPECT_EQ(f.GetEnabledChannelsInGroup(DacqGroupChannelEnumNet::HeadstageElectrodeGroup).size(), 65u * 65u);
}

TEST_F(CmosChipNet, FunctionWrappersOfTheirOwnAndWithoutTheDevice)
{
    // A second wrapper makes a native function of its own on the device.
    CCMOSMea_FunctionNet other(rig.device);
    // Written through one wrapper and read through the other: the value lives in the chip, not in
    // either wrapper.
    other.SetBath(3);
    EXPECT_EQ(rig.device.CMosMea().GetBath(), 3u);
    other.Dispose();
    EXPECT_EQ(Thrown([&] { other.GetBath(); }), vek::Status_InvalidDeviceHandle);
    // Disposing the second wrapper ends its own function and leaves the device and its built-in
    // wrapper working.
    EXPECT_EQ(rig.device.CMosMea().GetBath(), 3u);

    rig.device.Dispose();
    EXPECT_EQ(Thrown([&] { rig.device.CMosMea().GetBath(); }), vek::Status_InvalidDeviceHandle);
    // CMosMea() and Stimulus() can still be called after the device is disposed; the wrappers they
    // return hold no native object, and a command on them throws.
    EXPECT_EQ(rig.device.CMosMea().GetUnManagedPointer(), nullptr);
    EXPECT_EQ(rig.device.Stimulus().GetUnManagedPointer(), nullptr);
}

}  // namespace
}  // namespace vek::testing::cmos
