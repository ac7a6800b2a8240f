// The signal collector function and the multiwell device through the object
// API against the emulated amplifier: what each command sends (one request-log
// table for both), what comes back and what the device keeps, the serial
// number text, failures with exceptions on and off, arguments refused before
// anything is sent, and the filter descriptors.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/functions/PushRig.h"
#include "api/functions/kyu/KYUFunctionNet.h"
#include "api/functions/multiwell/MultiwellDeviceNet.h"
#include "core/Status.h"

namespace vek::testing::amppush {
namespace {

using namespace Vek::Usb;
using amp::Le;
using emulator::Answer;
using emulator::RequestKey;

// Drives the collector functions, the clamp callback function and the multiwell device against one
// emulated amplifier and compares both ends: the requests in the firmware's log and the values the
// emulated units store or answer. The fixture connects the rig first and then builds both function
// objects on that device, so they share its exception setting and its last status. The larger
// cases are tables of stored calls; a watch is restarted before each call so that the log holds
// that call's requests alone. Scripted answers for one property and wIndex produce the stalls,
// short answers and filter records.
constexpr uint8_t kProperty = 0x2E;

// The payload of the 32-bit writes, low byte first: U32(20000) gives 20 4E 00 00.
std::vector<uint8_t> U32(uint32_t v) { return Le<uint32_t>({v}); }

// Both function objects are built on rig.device, so the rig has to be connected before they exist
// and has to outlive them.
class CollectorMultiwellNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, which would otherwise
        // dereference kyu and clamp while they are still null.
        ASSERT_TRUE(rig.Connect());
        kyu = std::make_unique<CKYUFunctionNet>(rig.device);
        clamp = std::make_unique<CMultiwellCallbackFunctionNet>(rig.device);
    }
    void TearDown() override
    {
        // Released in the reverse order of creation, while the device they were built on still
        // exists.
        clamp.reset();
        kyu.reset();
    }

    // Declared before the pointers because members are destroyed in reverse order: the device
    // inside the rig goes last even if TearDown has not reset them.
    PushRig<CMultiwellDeviceNet> rig{RigParts{true, true, 4, 4, 10}};
    std::unique_ptr<CKYUFunctionNet> kyu;
    std::unique_ptr<CMultiwellCallbackFunctionNet> clamp;
};

// One command with the complete list of requests it may cause. The call is stored rather than
// made, so the loop can restart the watch before running it.
struct EncodingRow {
    const char* name;
    std::function<void()> call;
    std::vector<Expected> sent;
};

// Runs each command once and compares the log with the row. A command that sends a second request,
// or the right property with a wrong wIndex, length or payload, fails its row. Values that come
// back are ignored here; the next test looks at them.
TEST_F(CollectorMultiwellNet, EveryCommandSendsItsRequest)
{
    // Collector commands with two numbers pack both into wIndex, the plate in the high byte and
    // the dock in the low one: dock 2, plate 3 gives 0x0302. The power state keeps the low four
    // bits of each, so dock 17 and plate 18 become 1 and 2, hence 0x0201. Filters put the group in
    // the high byte, so group 9 and filter 2 give 0x0902. Flags travel as 32-bit words except the
    // power state at start, which is one byte in both directions.
    auto& k = *kyu;
    // Clamp movement and locking carry their choice in wIndex with an empty payload: 1 opens, 0
    // closes and 2 stops, while 0 locks and 1 unlocks. Reading property 96 uses wIndex for the
    // headstage instead, so a 0 there means headstage 0 and not close. The lock state is read with
    // wIndex 97. The overloads without a headstage number address headstage 0.
    auto& d = rig.device;
    // In takes the request, wValue, wIndex and the number of bytes asked for; Out takes the
    // payload in place of that number. The property number goes in wValue. The lambdas capture by
    // reference, so the table must not outlive k, d and the fixture.
    const std::vector<EncodingRow> rows = {
        // ---- signal collector ----
        {"available headstages", [&] { k.GetAvailableHeadstages(); }, {In(kProperty, 144, 0, 4)}},
        {"most headstages", [&] { k.GetMaxNumberOfHeadstages(); }, {In(kProperty, 146, 0, 4)}},
        {"headstage id", [&] { k.GetHeadstageID(3); }, {In(kProperty, 147, 3, 4)}},
        {"most stimulation channels", [&] { k.GetMaxStimulusChannelsPerHeadstage(); }, {In(kProperty, 148, 0, 4)}},
        {"legacy mode read", [&] { k.IsInDacqLegacyMode(); }, {In(kProperty, 149, 0, 4)}},
        {"legacy mode on", [&] { k.SetDacqLegacyMode(true); }, {Out(kProperty, 149, 0, U32(1))}},
        {"legacy mode off", [&] { k.SetDacqLegacyMode(false); }, {Out(kProperty, 149, 0, U32(0))}},
        {"power read", [&] { k.IsHSPowered(2); }, {In(kProperty, 150, 2, 4)}},
        {"power on", [&] { k.PowerHS(2, true); }, {Out(kProperty, 150, 2, U32(1))}},
        {"power switch", [&] { k.HasHSPowerSwitch(); }, {In(kProperty, 151, 0, 4)}},
        {"headstage available", [&] { k.IsHeadstageAvailable(65535); }, {In(kProperty, 152, 65535, 4)}},
        {"serial number, 9 bytes", [&] { k.GetHeadstageSerialNumber(1); }, {In(kProperty, 153, 1, 9)}},
        {"analog channels", [&] { k.GetHeadstageNumberOfAnalogChannels(1); }, {In(kProperty, 154, 1, 4)}},
        {"analog channels kept", [&] { k.SetHeadstageNumberOfAnalogChannelsPermanent(1, 32); },
         {Out(kProperty, 154, 1, U32(32))}},
        {"stimulation channels", [&] { k.GetHeadstageNumberOfStimulationChannels(0); }, {In(kProperty, 155, 0, 4)}},
        {"switch read", [&] { k.GetReferenceElectrodeSwitchState(1); }, {In(kProperty, 156, 1, 4)}},
        {"switch", [&] { k.SetReferenceElectrodeSwitchState(1, ReferenceElectrodeSwitchPositionEnumNet::Ref24); },
         {Out(kProperty, 156, 1, U32(3))}},
        {"reference mode read", [&] { k.GetReferenceElectrodeMode(0); }, {In(kProperty, 157, 0, 4)}},
        {"reference mode",
         [&] { k.SetReferenceElectrodeMode(0, ReferenceElectrodeModeEnumNet::SubtractFromReferenceElectrodeOnly); },
         {Out(kProperty, 157, 0, U32(2))}},
        {"gain", [&] { k.GetHeadstageGainInPermille(1); }, {In(kProperty, 160, 1, 4)}},
        {"ADC range", [&] { k.GetHeadstageAdcRangeInMicroVolt(1); }, {In(kProperty, 161, 1, 4)}},
        {"ADC bits", [&] { k.GetHeadstageAdcBits(1); }, {In(kProperty, 162, 1, 4)}},
        {"DAC voltage range", [&] { k.GetHeadstageDacVoltageRangeInMilliVolt(1); }, {In(kProperty, 163, 1, 4)}},
        {"DAC voltage step", [&] { k.GetHeadstageDacVoltageResolutionInMicroVolt(1); }, {In(kProperty, 164, 1, 4)}},
        {"DAC current range", [&] { k.GetHeadstageDacCurrentRangeInMicroAmpere(1); }, {In(kProperty, 165, 1, 4)}},
        {"DAC current step", [&] { k.GetHeadstageDacCurrentResolutionInNanoAmpere(1); }, {In(kProperty, 166, 1, 4)}},
        {"DAC bits", [&] { k.GetHeadstageDacBits(1); }, {In(kProperty, 167, 1, 4)}},
        {"sample rate", [&] { k.GetHeadstageSamplerate(2); }, {In(kProperty, 168, 2, 4)}},
        {"sample rate kept", [&] { k.SetHeadstageSampleratePermanent(2, 20000); },
         {Out(kProperty, 168, 2, U32(20000))}},
        {"link speed", [&] { k.GetHeadstageLinkSpeed(2); }, {In(kProperty, 169, 2, 4)}},
        {"link speed kept", [&] { k.SetHeadstageLinkSpeedPermanent(2, 3); }, {Out(kProperty, 169, 2, U32(3))}},
        {"frame cycles", [&] { k.GetHeadstageFrameCyclesToCompare(2); }, {In(kProperty, 170, 2, 4)}},
        {"frame cycles kept", [&] { k.SetHeadstageFrameCyclesToComparePermanent(2, 9); },
         {Out(kProperty, 170, 2, U32(9))}},
        {"power at start, one byte", [&] { k.GetHeadstagePowerStateAtStart(3); }, {In(kProperty, 175, 3, 1)}},
        {"power at start on, one byte", [&] { k.SetHeadstagePowerStateAtStart(3, true); },
         {Out(kProperty, 175, 3, {1})}},
        {"power at start off, one byte", [&] { k.SetHeadstagePowerStateAtStart(3, false); },
         {Out(kProperty, 175, 3, {0})}},
        {"analog out read", [&] { k.IsAnalogOutEnabled(); }, {In(kProperty, 176, 0, 4)}},
        {"analog out on", [&] { k.EnableAnalogOut(true); }, {Out(kProperty, 176, 0, U32(1))}},
        {"DAC range read", [&] { k.GetAnalogOutDACRange(); }, {In(kProperty, 177, 0, 4)}},
        {"DAC range", [&] { k.SetAnalogOutDACRange(AnalogOut_DAC_Range_EnumNet::PlusMinus10Volts); },
         {Out(kProperty, 177, 0, U32(2))}},
        {"ADC range read", [&] { k.GetAnalogOutADCRange(); }, {In(kProperty, 178, 0, 4)}},
        {"ADC range set", [&] { k.SetAnalogOutADCRange(7); }, {Out(kProperty, 178, 0, U32(7))}},
        {"automatic read", [&] { k.IsAutomaticAnalogOut(); }, {In(kProperty, 179, 0, 4)}},
        {"automatic off", [&] { k.AutomaticAnalogOut(false); }, {Out(kProperty, 179, 0, U32(0))}},
        {"output channels read", [&] { k.GetAnalogOutChannels(1); }, {In(kProperty, 180, 1, 4)}},
        {"output channels", [&] { k.SetAnalogOutChannels(1, 0x0F0F); }, {Out(kProperty, 180, 1, U32(0x0F0F))}},
        {"has analog out", [&] { k.HasAnalogOut(); }, {In(kProperty, 181, 0, 4)}},
        {"galvanic isolation", [&] { k.HasGalvanicIsolation(); }, {In(kProperty, 192, 0, 4)}},
        {"plate 3 of dock 2", [&] { k.GetSlotwiseMultiwellPlatePowerstate(2, 3); }, {In(kProperty, 232, 0x0302, 4)}},
        {"dock 17 plate 18: low four bits", [&] { k.SetSlotwiseMultiwellPlatePowerstate(17, 18, true); },
         {Out(kProperty, 232, 0x0201, U32(1))}},
        {"plates of dock 5", [&] { k.GetAvailableSlotwiseMultiwellPlates(5); }, {In(kProperty, 233, 5, 4)}},
        {"well mux read", [&] { k.GetSlotwiseMultiwellPlateWellMux(1, 15); }, {In(kProperty, 234, 0x0F01, 4)}},
        {"well mux", [&] { k.SetSlotwiseMultiwellPlateWellMux(0, 1, -2); },
         {Out(kProperty, 234, 0x0100, Le<int32_t>({-2}))}},
        {"filter 2 of group 9", [&] { k.GetFilterProperty(KYUDacqGroupChannelEnumNet::KYU2ElectrodeGroupHS2, 2); },
         {In(kProperty, 99, 0x0902, 8)}},
        // ---- multiwell ----
        {"open clamp", [&] { d.OpenPlateClamp(); }, {Out(kProperty, 96, 1, {})}},
        {"close clamp", [&] { d.ClosePlateClamp(); }, {Out(kProperty, 96, 0, {})}},
        {"stop clamp", [&] { d.StopPlateClamp(); }, {Out(kProperty, 96, 2, {})}},
        {"clamp state", [&] { d.GetPlateClampState(); }, {In(kProperty, 96, 0, 4)}},
        {"clamp state of headstage 3", [&] { d.GetPlateClampState(3); }, {In(kProperty, 96, 3, 4)}},
        {"clamp state by headstage", [&] { clamp->GetPlateClampStateByHeadstage(2); }, {In(kProperty, 96, 2, 4)}},
        {"lock state, wIndex 97", [&] { d.GetPlateClampLockState(); }, {In(kProperty, 97, 97, 4)}},
        {"lock", [&] { d.LockPlateClamp(); }, {Out(kProperty, 97, 0, {})}},
        {"unlock", [&] { d.UnlockPlateClamp(); }, {Out(kProperty, 97, 1, {})}},
        {"plate type", [&] { d.GetPlateType(); }, {In(kProperty, 98, 0, 4)}},
        {"plate type of headstage", [&] { d.GetPlateType(2); }, {In(kProperty, 98, 2, 4)}},
        {"plate type set", [&] { d.SetPlateType(24); }, {Out(kProperty, 98, 0, U32(24))}},
        {"plate type set at headstage", [&] { d.SetPlateType(1, 96); }, {Out(kProperty, 98, 1, U32(96))}},
        {"plate mux", [&] { d.GetPlateMux(); }, {In(kProperty, 100, 0, 4)}},
        {"plate mux of headstage", [&] { d.GetPlateMux(3); }, {In(kProperty, 100, 3, 4)}},
        {"plate mux set", [&] { d.SetPlateMux(5); }, {Out(kProperty, 100, 0, U32(5))}},
        {"plate mux set at headstage", [&] { d.SetPlateMux(3, 6); }, {Out(kProperty, 100, 3, U32(6))}},
        {"plate type valid", [&] { d.IsPlateTypeValid(); }, {In(kProperty, 101, 0, 4)}},
        {"plate type valid at headstage", [&] { d.IsPlateTypeValid(1); }, {In(kProperty, 101, 1, 4)}},
        {"power mux on", [&] { d.SetPowerMuxPlate(2, true); }, {Out(kProperty, 105, 2, U32(1))}},
        {"power mux read", [&] { d.GetPowerMuxPlate(2); }, {In(kProperty, 105, 2, 4)}},
        {"touch pad off", [&] { d.SetTouchPadEnable(1, false); }, {Out(kProperty, 107, 1, U32(0))}},
        {"touch pad read", [&] { d.GetTouchPadEnable(1); }, {In(kProperty, 107, 1, 4)}},
        {"clamp offset", [&] { d.SetVolatileClampOffset(0, -150); }, {Out(kProperty, 108, 0, Le<int32_t>({-150}))}},
        {"clamp offset read", [&] { d.GetVolatileClampOffset(0); }, {In(kProperty, 108, 0, 4)}},
        {"adapter", [&] { d.SetAdapterType(3, NimbraAdapterEnumNet::EnableAutodetect); },
         {Out(kProperty, 109, 3, U32(256))}},
        {"adapter read", [&] { d.GetAdapterType(3); }, {In(kProperty, 109, 3, 4)}},
        // ---- the state push ----
        {"trigger status", [&] { kyu->TriggerStatus(); }, {Out(0x4A, 0x1F00, 0, {})}},
    };
    // The watch reads the firmware's log, so it sees requests made through kyu, clamp and the
    // device alike.
    RequestWatch watch(rig.Firmware());
    for (const EncodingRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Without the restart a row would also be charged with the requests of the rows before it.
        watch.Restart();
        // A throw is fatal and ends the table at this row, while a wrong request only marks its
        // row and lets the next ones run.
        ASSERT_NO_THROW(row.call());
        EXPECT_TRUE(Sent(watch.Requests(), row.sent));
    }
}

// Checks both directions: words planted in the emulated units must come back through the getters
// in the right type, and values set through the API must be found in the units and read back the
// same.
TEST_F(CollectorMultiwellNet, ValuesComeBackConvertedAndTheDeviceKeepsWhatWasSent)
{
    auto& unit = *rig.collector;
    // One bit per headstage, counted from 0: 0b1010 makes headstages 1 and 3 available, so the
    // query for 3 is true and the one for 2 false.
    unit.SetAvailable(0b1010);
    EXPECT_EQ(kyu->GetAvailableHeadstages(), 0b1010u);
    EXPECT_TRUE(kyu->IsHeadstageAvailable(3));
    EXPECT_FALSE(kyu->IsHeadstageAvailable(2));
    EXPECT_EQ(kyu->GetMaxNumberOfHeadstages(), 4u);
    // SetWord takes the property, the wIndex and the value, so this gives headstage 1 the id 2,
    // which is Headstage64.
    unit.SetWord(147, 1, 2);
    unit.SetWord(147, 2, 0x1234);
    EXPECT_EQ(kyu->GetHeadstageID(1), KYU_HeadstageIdEnumNet::Headstage64);
    EXPECT_EQ(int32_t(kyu->GetHeadstageID(2)), 0x1234) << "an unnamed model passes through";
    // A 7 rather than a 1, so that a getter comparing with 1 or testing a single high bit would
    // fail.
    unit.SetWord(151, 0, 7);
    EXPECT_TRUE(kyu->HasHSPowerSwitch()) << "any non-zero value";
    unit.SetWord(177, 0, 1);
    EXPECT_EQ(kyu->GetAnalogOutDACRange(), AnalogOut_DAC_Range_EnumNet::PlusMinus5Volts);
    // Stored as 0xFFFFFFF9. The getter has to read the word as signed, or -7 would come back as a
    // number above four billion.
    unit.SetWord(234, 0x0302, uint32_t(-7));
    EXPECT_EQ(kyu->GetSlotwiseMultiwellPlateWellMux(2, 3), -7);

    kyu->SetReferenceElectrodeSwitchState(2, ReferenceElectrodeSwitchPositionEnumNet::Ref32);
    EXPECT_EQ(kyu->GetReferenceElectrodeSwitchState(2), ReferenceElectrodeSwitchPositionEnumNet::Ref32);
    kyu->SetReferenceElectrodeMode(1, ReferenceElectrodeModeEnumNet::SubtractFromAllOther);
    EXPECT_EQ(kyu->GetReferenceElectrodeMode(1), ReferenceElectrodeModeEnumNet::SubtractFromAllOther);
    // This property is a single byte, so the unit is asked for its raw bytes instead of a 32-bit
    // word.
    kyu->SetHeadstagePowerStateAtStart(1, true);
    EXPECT_EQ(unit.Value(175, 1), std::vector<uint8_t>{1});
    EXPECT_TRUE(kyu->GetHeadstagePowerStateAtStart(1));
    // The low four bits of 18 and 19 are 2 and 3, so the unit stores the state under 0x0302, and
    // reading dock 2, plate 3 finds it.
    kyu->SetSlotwiseMultiwellPlatePowerstate(18, 19, true);
    EXPECT_EQ(unit.Word(232, 0x0302), 1u) << "dock 18 plate 19 is dock 2 plate 3";
    EXPECT_TRUE(kyu->GetSlotwiseMultiwellPlatePowerstate(2, 3));

    auto& d = rig.device;
    auto& wells = *rig.multiwell;
    d.SetVolatileClampOffset(2, -120);
    // The offset is signed in the API and kept as its two's complement word, 0xFFFFFF88 for -120.
    EXPECT_EQ(wells.Word(108, 2), uint32_t(-120));
    EXPECT_EQ(d.GetVolatileClampOffset(2), -120);
    EXPECT_EQ(d.GetAdapterType(0), NimbraAdapterEnumNet::None) << "the device's default";
    d.SetAdapterType(0, NimbraAdapterEnumNet::Multiwell);
    EXPECT_EQ(d.GetAdapterType(0), NimbraAdapterEnumNet::Multiwell);
    EXPECT_TRUE(d.IsPlateTypeValid());
    d.SetTouchPadEnable(3, true);
    EXPECT_TRUE(d.GetTouchPadEnable(3));
    // Headstage 2 was not touched, which shows that the setting is kept per headstage and not for
    // the whole device.
    EXPECT_FALSE(d.GetTouchPadEnable(2));
    // The wIndex of the command and the state read back run opposite ways: locking sends 0 and
    // then reads 1, unlocking sends 1 and then reads 0.
    d.LockPlateClamp();
    EXPECT_TRUE(wells.Locked());
    EXPECT_EQ(d.GetPlateClampLockState(), 1u);
    d.UnlockPlateClamp();
    EXPECT_EQ(d.GetPlateClampLockState(), 0u);
    // No clamp command has been sent in this test, so this is the state the emulated unit starts
    // with.
    EXPECT_EQ(d.GetPlateClampState(1), PlateClampEnumNet::Close);
}

// The text ends at the first zero byte or at the end of the bytes received, whichever comes first.
// Nine non-zero bytes leave no room for an end mark, so the length received has to bound the text.
TEST_F(CollectorMultiwellNet, SerialNumberIsTheTextOfTheBytesReceived)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> stored;
        // The number of bytes the unit sends of the nine asked for; without a value the answer is
        // not shortened. Zero is a real setting here and means an empty answer.
        std::optional<uint32_t> shortTo;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"nine non-zero bytes, no end", {'K', 'Y', 'U', '1', '2', '3', '4', '5', '6'}, std::nullopt, "KYU123456"},
        {"ended by a zero byte", {'H', 'S', '7', 0, 'X', 'X', 'X', 'X', 'X'}, std::nullopt, "HS7"},
        {"a 5-byte answer", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'}, 5u, "ABCDE"},
        {"nothing sent", {'A', 'B', 'C'}, 0u, ""},
        {"all zeros", {0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.collector->SetValue(153, 2, row.stored);
        // Tests whether a length is present, not whether it is non-zero, so the row with 0 is
        // scripted too. Times(1) uses the script up in this row's read and leaves the next row its
        // full answer.
        if (row.shortTo)
            rig.Firmware().Script(RequestKey::In(kProperty, 153, 2),
                                  {Answer::Pass().Short(*row.shortTo).Times(1)});
        EXPECT_EQ(kyu->GetHeadstageSerialNumber(2), row.expected);
        // A short answer counts as success for this text, unlike the fixed-size reads of the next
        // test, which report a short transfer.
        EXPECT_EQ(rig.device.GetStatusOfLastCommand(), 0u);
    }
}

// Five reads, each stalled and cut short, with exceptions on and off: twenty failures in all. The
// status is recorded in every combination; the setting decides only whether it is thrown as well
// or the read returns zero.
TEST_F(CollectorMultiwellNet, FailedReadsReturnZeroAndRecordOrThrowByTheSetting)
{
    // Non-zero values are stored first, so a read that slipped past its failure would show up. The
    // 25000 is also what the last read of the test expects.
    rig.collector->SetWord(168, 1, 25000);
    rig.multiwell->SetWord(98, 0, 96);
    struct Read {
        const char* name;
        uint16_t property;
        uint16_t wIndex;
        // The full answer length, from which the short answer takes one byte. For the one-byte
        // power state at start that leaves nothing at all.
        uint32_t size;
        std::function<uint32_t()> call;  // the value as u32
    };
    const std::vector<Read> reads = {
        {"sample rate", 168, 1, 4, [&] { return kyu->GetHeadstageSamplerate(1); }},
        {"power switch", 151, 0, 4, [&] { return uint32_t(kyu->HasHSPowerSwitch()); }},
        {"power at start", 175, 1, 1, [&] { return uint32_t(kyu->GetHeadstagePowerStateAtStart(1)); }},
        {"plate type", 98, 0, 4, [&] { return rig.device.GetPlateType(); }},
        {"clamp state by headstage", 96, 1, 4, [&] { return uint32_t(clamp->GetPlateClampStateByHeadstage(1)); }},
    };
    for (const bool exceptions : {true, false}) {
        rig.device.EnableExceptions(exceptions);
        for (const bool stall : {true, false}) {
            for (const Read& r : reads) {
                SCOPED_TRACE(std::string(r.name) + (stall ? ", stall" : ", short answer") +
                             (exceptions ? ", exceptions on" : ", off"));
                // The stall's code is passed on unchanged, while a short answer gets a status of
                // the library's own.
                const uint32_t status = stall ? 0xE0100030 : vek::Status_ErrorShortTransfer;
                // Each byte of the short answer is 01, so a value put together from the three
                // bytes that arrive would be non-zero and could not pass for the expected zero.
                // Times(1) limits the script to this one read.
                rig.Firmware().Script(RequestKey::In(kProperty, r.property, r.wIndex),
                                      {stall ? Answer::Stall(0xE0100030).Times(1)
                                             : Answer::Value(0x01010101).Short(r.size - 1).Times(1)});
                // Starts with all bits set, so the zero checked below must have been returned by
                // the call.
                uint32_t value = 0xFFFFFFFF;
                const uint32_t thrown = Thrown([&] { value = r.call(); });
                EXPECT_EQ(thrown, exceptions ? status : 0u);
                // With exceptions on the call never returns, so value still holds its starting
                // pattern and says nothing.
                if (!exceptions) {
                    EXPECT_EQ(value, 0u);
                }
                // Asked of the device although the reads go through three objects: kyu and clamp
                // record their status there.
                EXPECT_EQ(rig.device.GetStatusOfLastCommand(), status);
            }
        }
    }
    rig.device.EnableExceptions(true);
    // The scripts are used up, so the stored value is read again and the success replaces the
    // recorded failure with 0.
    EXPECT_EQ(kyu->GetHeadstageSamplerate(1), 25000u) << "the next read answers";
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), 0u);
}

// wIndex has 16 bits. A number cut down to them would quietly address another headstage, 65537
// becoming 1 and 70000 becoming 4464, so the call is refused before anything is sent. The first
// test shows that 65535 still goes through.
TEST_F(CollectorMultiwellNet, NumbersThatDoNotFitWIndexAreRefusedUnsent)
{
    // For filters the limit is one byte each, as group and filter share wIndex: filter 256 would
    // spill into the group byte, and group 300 needs more than eight bits.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"headstage id", [&] { kyu->GetHeadstageID(65536); }},
        {"headstage 65537 is not headstage 1", [&] { kyu->IsHeadstageAvailable(65537); }},
        {"power", [&] { kyu->PowerHS(0x10000, true); }},
        {"serial number", [&] { kyu->GetHeadstageSerialNumber(0x10001); }},
        {"power at start", [&] { kyu->SetHeadstagePowerStateAtStart(0x20000, true); }},
        {"sample rate", [&] { kyu->SetHeadstageSampleratePermanent(0xFFFFFFFF, 1); }},
        {"switch index", [&] { kyu->GetReferenceElectrodeSwitchState(65536); }},
        {"output", [&] { kyu->SetAnalogOutChannels(65536, 1); }},
        {"dock", [&] { kyu->GetAvailableSlotwiseMultiwellPlates(65536); }},
        {"filter 256", [&] { kyu->GetFilterProperty(KYUDacqGroupChannelEnumNet::KYU1ElectrodeGroupHS1, 256); }},
        {"filter group 300", [&] { kyu->GetFilterProperty(static_cast<KYUDacqGroupChannelEnumNet>(300), 0); }},
        {"clamp state", [&] { rig.device.GetPlateClampState(65536); }},
        {"plate type", [&] { rig.device.SetPlateType(65536, 1); }},
        {"power mux", [&] { rig.device.GetPowerMuxPlate(0x10002); }},
        {"adapter", [&] { rig.device.SetAdapterType(70000, NimbraAdapterEnumNet::None); }},
        {"clamp by headstage", [&] { clamp->GetPlateClampStateByHeadstage(65536); }},
    };
    RequestWatch watch(rig.Firmware());
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        watch.Restart();
        // The refusal is both thrown and recorded on the device, so a caller who only looks at the
        // last status sees it too.
        EXPECT_EQ(Thrown(call), vek::Status_ParameterOutOfRange);
        EXPECT_EQ(rig.device.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
        EXPECT_TRUE(watch.Requests().empty());
    }
}

// A filter record of property 99: the corner frequency, then (order << 24) |
// (band << 16) | (family << 8) | (type << 1) | active.
std::vector<uint8_t> FilterRecord(uint32_t cornermHz, uint32_t order, uint32_t band, uint32_t family, uint32_t type,
                                  uint32_t active)
{
    // Order 2, band 2, family 2, type 0 and active 1 make the word 0x02020201, sent as 01 02 02 02
    // after the four bytes of the frequency.
    return Le<uint32_t>({cornermHz, (order << 24) | (band << 16) | (family << 8) | (type << 1) | active});
}

// Reads one descriptor first, then lists of them. A list asks for filters 0, 1, 2 and so on until
// the count is reached, a request fails or a record has no corner frequency; what was read before
// that is returned.
TEST_F(CollectorMultiwellNet, FilterDescriptorsEndAtTheFirstFailureOrEmptyRecord)
{
    const auto group = KYUDacqGroupChannelEnumNet::KYU1ElectrodeGroupHS3;  // 2
    // Scripts the answer for one filter of this group. The group number 2 sits in the high byte of
    // wIndex, so filter 1 is asked for under 0x0201.
    auto answer = [&](uint16_t filter, Answer a) {
        rig.Firmware().Script(RequestKey::In(kProperty, 99, uint16_t(0x0200 | filter)), {std::move(a)});
    };
    answer(0, Answer::Bytes(FilterRecord(300000, 2, 2, 2, 0, 1)));
    answer(1, Answer::Bytes(FilterRecord(8000000, 4, 1, 1, 1, 0)));

    const CFilterPropertyNet one = kyu->GetFilterProperty(group, 0);
    EXPECT_EQ(one.CornerFrequencymHz(), 300000u);
    EXPECT_EQ(one.Order(), 2u);
    EXPECT_EQ(one.FilterBand(), FilterBandEnumNet::Highpass);
    EXPECT_EQ(one.FilterFamily(), FilterFamilyEnumNet::Butterworth);
    EXPECT_EQ(one.FilterType(), FilterTypeEnumNet::Hardware);
    EXPECT_TRUE(one.FilterActive());

    // Created after the single read above, so its request does not count against the empty lists.
    RequestWatch watch(rig.Firmware());
    EXPECT_TRUE(kyu->GetFilterProperties(group, 0).empty());
    EXPECT_TRUE(kyu->GetFilterProperties(group, -3).empty());
    EXPECT_TRUE(watch.Requests().empty()) << "a count of 0 or below sends nothing";

    struct Row {
        const char* name;
        // The answer for filter 2, the third one asked for. The first row needs none, because its
        // count of 2 ends the list before that.
        std::optional<Answer> third;
        int32_t count;
        // The descriptors expected back and the requests expected in the log. They differ by one
        // when the third record ends the list: it has been asked for but is not returned.
        size_t read;
        size_t sent;
    };
    const std::vector<Row> rows = {
        {"the count ends it", std::nullopt, 2, 2, 2},
        {"a stall ends it", Answer::Stall(0xE0100004), 5, 2, 3},
        {"a record without a corner frequency ends it", Answer::Bytes(FilterRecord(0, 3, 1, 1, 0, 1)), 5, 2, 3},
    };
    // Exceptions have to be on for the check below to mean anything: the stall must end the list
    // without being thrown.
    rig.device.EnableExceptions(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the previous row's answer for filter 2 along with the others, so the two good
        // records are scripted again.
        rig.Firmware().ClearScripts();
        answer(0, Answer::Bytes(FilterRecord(300000, 2, 2, 2, 0, 1)));
        answer(1, Answer::Bytes(FilterRecord(8000000, 4, 1, 1, 1, 0)));
        if (row.third)
            answer(2, *row.third);
        watch.Restart();
        // Taken after the scripts are set and just before the call, so that the comparison at the
        // end covers the list read alone.
        const uint32_t before = rig.device.GetStatusOfLastCommand();
        std::vector<CFilterPropertyNet> read;
        EXPECT_EQ(Thrown([&] { read = kyu->GetFilterProperties(group, row.count); }), 0u);
        // Fatal on a mismatch, because the lines below index the second element.
        ASSERT_EQ(read.size(), row.read);
        EXPECT_EQ(read[1].CornerFrequencymHz(), 8000000u);
        EXPECT_EQ(read[1].FilterType(), FilterTypeEnumNet::Software);
        EXPECT_EQ(watch.Requests(kProperty).size(), row.sent) << "the property requests";
        EXPECT_EQ(rig.device.GetStatusOfLastCommand(), before) << "read without recording";
    }
}

}  // namespace
}  // namespace vek::testing::amppush
