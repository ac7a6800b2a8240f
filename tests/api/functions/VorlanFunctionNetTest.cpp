// The wireless receiver through its object API against emulated receivers:
// the type and ID texts, the headstage objects, battery texts, the
// process-wide caches of names and stimulus parameters (misses, hits,
// clears, the defaults of a stalled record, failures that cache nothing),
// many threads over two receivers, the outputs and sensors, and the
// refusals that send nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ReceiverRig.h"

namespace {

using namespace vek::testing::wireless;
using Vek::Usb::BatteryState;
using Vek::Usb::CVorlan_FunctionNet;
using Vek::Usb::HeadStageIDType;
using Vek::Usb::HeadstageIDTypeObject;
using Vek::Usb::HeadStageIDTypeState;
using Vek::Usb::HeadstageTypeEnum;
using Vek::Usb::Vorlan_StimulusParametersNet;
using vek::emulator::Answer;
using vek::emulator::RequestKey;

// Request code shared by the receiver's property reads and writes. The number that follows it in
// In, Out and RequestKey::In picks the property: 92 is a stimulus record by identifier, 82 the
// content of a slot, 89 the multi-headstage mode.
constexpr uint8_t kProperty = 0x2E;

// The record a headstage sends and what the library makes of it.
const std::vector<uint32_t> kSent = {16, 1000, 2000, 0x80000019, 1500, 20};
// kSent after conversion. The two range words are multiplied by 1000, so 2000 becomes 2000000 and
// 1500 becomes 1500000. In the voltage step the top bit marks microvolts, so 0x80000019 is 0x19 =
// 25 as it stands.
const Vorlan_StimulusParametersNet kConverted = [] {
    Vorlan_StimulusParametersNet p;
    p.DACResolution = 16;
    p.TimeResolutionInNanoSeconds = 1000;
    p.VoltageRangeInMicroVolt = 2000000;
    p.VoltageResolutionInMicroVolt = 25;
    p.CurrentRangeInNanoAmp = 1500000;
    p.CurrentResolutionInNanoAmp = 20;
    return p;
}();

// Takes the six values in the order of the record's words but already in the library's units, so a
// range sent as 1 is passed here as 1000.
Vorlan_StimulusParametersNet Params(int32_t dac, int32_t ns, int32_t uv, int32_t uvStep, int32_t na, int32_t naStep)
{
    Vorlan_StimulusParametersNet p;
    p.DACResolution = dac;
    p.TimeResolutionInNanoSeconds = ns;
    p.VoltageRangeInMicroVolt = uv;
    p.VoltageResolutionInMicroVolt = uvStep;
    p.CurrentRangeInNanoAmp = na;
    p.CurrentResolutionInNanoAmp = naStep;
    return p;
}

// Charge 25600 and voltage 48000 read back as 100% and 3.75V, which the slot test relies on. The
// stall setting is left alone, so the record is answered normally unless a test sets it.
WirelessHeadstage Headstage(uint32_t entry, const std::string& name, std::vector<uint32_t> stimulus = kSent)
{
    WirelessHeadstage h;
    h.entry = entry;
    h.name = name;
    h.stimulus = std::move(stimulus);
    h.charge = 25600;
    h.voltage = 48000;
    return h;
}

// A scripted answer for the next matching request alone.
Answer Once(Answer answer)
{
    // The answer is taken by value, so a row in a const table stays unchanged and can be scripted
    // a second time. Once it is used up, the emulated receiver answers by itself again.
    answer.Times(1);
    return answer;
}

// ---- texts ----

TEST(VorlanTexts, TypeTextsByChannelCodeVariantAndKind)
{
    struct Row {
        uint32_t type;
        const char* text;
    };
    // The value is the upper half of an entry. The low four bits are the channel code, bits 8 to
    // 11 the kind, bit 12 the IMU, and bits 6 and 7 the variant that separates 0x0904 (Compact)
    // from 0x0944. Traced for 0x1403: code 3 gives Vorlan 8, kind 4 gives Optical Stim., and
    // 0x1000 adds IMU.
    const Row rows[] = {
        {0x1403, "Vorlan 8 (IMU, Optical Stim.)"},
        {0x0003, "Vorlan 8"},
        {0x0A03, "Vorlan 8 (Unknown Type A)"},
        {0x0002, "Vorlan 4"},
        {0x0503, "Vorlan 8 (Optical Stim.)"},
        {0x0805, "Vorlan 32 (Electrical Stim.)"},
        {0x0904, "Vorlan 16 Compact (Electrical Stim.)"},  // electrical, variant bits 0: the reduced model
        {0x0944, "Vorlan 16 (Electrical Stim.)"},
        {0x08C4, "Vorlan 16 (Electrical Stim.)"},
        {0x0404, "Vorlan 16 (Optical Stim.)"},
        {0x0004, "Vorlan 16"},
        {0x000B, "Unknown Headstage Model B"},
        {0x0F03, "Vorlan 8 (Unknown Type F)"},
        {0x4003, "Vorlan 8 (Implant)"},
        {0x6002, "Vorlan 4 (Micro Probe)"},  // variant 96 with channel code 2
        {0x6003, "Vorlan 8 (Probe)"},        // variant 96, any other code
        {0x6103, "Vorlan 8 (Probe Optical)"},
        {0x6203, "Vorlan 8 (Probe Electrical)"},
        {0x6503, "Vorlan 8 (Custom HS 65)"},
        {0xE903, "Vorlan 8 (Custom HS E9)"},
        {0x7003, "Vorlan 8 (IMU, Probe)"},  // bit 12 is the sensor, not part of the variant
        {0x1003, "Vorlan 8 (IMU)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(CVorlan_FunctionNet::CreateTypeStringFromTypeValue(row.type), row.text);
    }
    // Serial numbers keep four characters: 42 is padded to 0042, and from 10000 on a letter stands
    // for the thousands, so 10999 is A999 and 11000 is B000.
    EXPECT_EQ(CVorlan_FunctionNet::CreateIDTypeStringFromEntry(Entry(42, 3, 4, 1, true)),
              "SN:0042 / Type: Vorlan 8 (IMU, Optical Stim.)");
    EXPECT_EQ(CVorlan_FunctionNet::CreateIDTypeStringFromEntry(Entry(10999, 2)), "SN:A999 / Type: Vorlan 4");
    EXPECT_EQ(CVorlan_FunctionNet::CreateIDTypeStringFromEntry(Entry(11000, 5, 9)),
              "SN:B000 / Type: Vorlan 32 (Electrical Stim.)");
}

TEST(VorlanTexts, BatteryTextsRoundAndCapTheCharge)
{
    struct Row {
        uint32_t charge;
        uint32_t voltage;
        const char* charged;
        const char* region;
        const char* volts;
    };
    // Charge counts 1/256 percent and voltage 1/12800 volt: 6400 / 256 = 25 percent, 40960 / 12800
    // = 3.20 V. The region is chosen from the unrounded charge, which is why 6399 shows 25% yet
    // stays in 0 - 25%.
    const Row rows[] = {
        {25600, 48000, "100%", "75 - 100%", "3.75V"},
        {26000, 0, "100%", "75 - 100%", "0.00V"},  // 101.6 percent shows 100
        {0, 51200, "0%", "0 - 25%", "4.00V"},
        {128, 1, "1%", "0 - 25%", "0.00V"},         // half a percent rounds up
        {6399, 47999, "25%", "0 - 25%", "3.75V"},   // 24.996 percent, still the first quarter
        {6400, 40960, "25%", "25 - 50%", "3.20V"},
        {12800, 44032, "50%", "50 - 75%", "3.44V"},  // 3.44 V exactly
        {19200, 44096, "75%", "75 - 100%", "3.45V"},  // 3.445 V rounds half away from zero
        {0xFFFFFFFF, 0xFFFFFFFF, "100%", "75 - 100%", "335544.32V"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.charge);
        const BatteryState b(row.charge, row.voltage);
        // The numeric getters return the raw words. Rounding and the cap at 100 percent belong to
        // the texts, so 26000 comes back as 26000 although its text says 100%.
        EXPECT_EQ(b.Charge(), row.charge);
        EXPECT_EQ(b.Voltage(), row.voltage);
        EXPECT_EQ(b.ChargeString(), row.charged);
        EXPECT_EQ(b.ChargeRegionString(), row.region);
        EXPECT_EQ(b.VoltageString(), row.volts);
    }
}

// ---- headstage objects ----

TEST(VorlanHeadstages, AvailableHeadstagesBecomeObjectsWithTheirFields)
{
    struct Row {
        uint32_t entry;
        HeadstageTypeEnum type;
        int32_t analog;
        int32_t stimulation;
        bool imu;
        bool reduced;
        bool optoCurrent;
    };
    // Analog channels are two to the power of the channel code: code 3 gives 8, code 5 gives 32.
    // Stimulation channels are two to the power of the fourth argument, but just for optical and
    // electrical kinds: 3 gives 8 with kind 8 and 0 with kind 3. Of the optical kinds, 5 measures
    // the opto current and 4 does not. The reduced variant needs an electrical kind, channel code
    // 4 and variant bits 0, so entry 105 with code 5 is not reduced.
    const Row rows[] = {
        {Entry(100, 3), HeadstageTypeEnum::MeasuringOnly, 8, 0, false, false, false},
        {Entry(101, 4, 4, 1, true), HeadstageTypeEnum::OpticalStimulation, 16, 0 + 2, true, false, false},
        {Entry(102, 3, 5, 2), HeadstageTypeEnum::OpticalStimulation, 8, 4, false, false, true},
        {Entry(103, 4, 8, 3), HeadstageTypeEnum::ElectricalStimulation, 16, 8, false, true, false},
        {Entry(104, 4, 9, 0, false, 1), HeadstageTypeEnum::ElectricalStimulation, 16, 1, false, false, false},
        {Entry(105, 5, 9, 1), HeadstageTypeEnum::ElectricalStimulation, 32, 2, false, false, false},
        {Entry(106, 2, 3, 3), HeadstageTypeEnum::Unknown, 4, 0, false, false, false},
        {Entry(10000, 2, 0, 3), HeadstageTypeEnum::MeasuringOnly, 4, 0, false, false, false},
    };
    ReceiverRig rig;
    std::vector<WirelessHeadstage> hs;
    for (const Row& row : rows)
        hs.push_back(Headstage(row.entry, Name21("hs" + std::to_string(uint16_t(row.entry)))));
    Receiver& r = rig.Add(hs);

    // The limit of 16 is above the eight headstages present. The loop pairs results with rows by
    // position, so the receiver's order has to survive.
    const std::vector<HeadStageIDType> list = r.Vorlan().GetAvailableHeadstages(16);
    // Must be an ASSERT: the loop indexes rows by the list's size and the checks after it use
    // list[7], so a wrong size has to stop the test here.
    ASSERT_EQ(list.size(), std::size(rows));
    for (size_t i = 0; i < list.size(); ++i) {
        const Row& row = rows[i];
        const HeadStageIDType& h = list[i];
        SCOPED_TRACE(h.ToString());
        EXPECT_TRUE(h.Valid());
        EXPECT_EQ(h.Entry(), row.entry);
        // An entry packs the identifier in its low 16 bits and the type value in the high 16.
        EXPECT_EQ(h.ID(), uint16_t(row.entry));
        EXPECT_EQ(h.TypeValue(), row.entry >> 16);
        EXPECT_EQ(h.SN(), CVorlan_FunctionNet::CreateWirelessHeadstageSerialNumberString(h.ID()));
        EXPECT_EQ(h.Type(), CVorlan_FunctionNet::CreateTypeStringFromTypeValue(row.entry >> 16));
        EXPECT_EQ(h.ToString(), CVorlan_FunctionNet::CreateIDTypeStringFromEntry(row.entry));
        EXPECT_EQ(h.HeadstageType(), row.type);
        EXPECT_EQ(h.NumberOfAnalogChannels(), row.analog);
        EXPECT_EQ(h.NumberOfStimulationChannels(), row.stimulation);
        EXPECT_EQ(h.HasIMU(), row.imu);
        EXPECT_EQ(h.IsReducedChannelVariant(), row.reduced);
        EXPECT_EQ(h.HasOptoCurrentMessurement(), row.optoCurrent);
        EXPECT_EQ(h.UserDefinedName(), "hs" + std::to_string(h.ID()));
        EXPECT_EQ(h.StimulusParameters(), kConverted);
    }
    EXPECT_EQ(list[7].SN(), "A000");

    // Comparisons go by identifier, equality by the whole entry.
    EXPECT_LT(list[0].CompareTo(&list[1]), 0);
    EXPECT_EQ(list[7].CompareTo(&list[0]), 10000 - 100);
    // A null pointer and an empty std::any both rank below an object, so the result is 1 and not
    // an exception.
    EXPECT_EQ(list[0].CompareTo(static_cast<const HeadStageIDType*>(nullptr)), 1);
    EXPECT_EQ(list[0].CompareTo(std::any{}), 1);
    EXPECT_EQ(list[1].CompareTo(std::any{list[1]}), 0);
    // Caught by hand because the message text is checked too. Without the ADD_FAILURE a call that
    // throws nothing would pass unnoticed.
    try {
        (void)list[0].CompareTo(std::any{std::string("100")});
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "object is not a HeadStageIDType");
    }
    // Same identifier 100 with channel code 4 in place of 3. CompareTo gives 0 while Equals is
    // false, so a zero from CompareTo must not be taken for equality.
    const HeadStageIDType sameIdOtherType(Entry(100, 4), true, "hs100", kConverted);
    EXPECT_EQ(list[0].CompareTo(&sameIdOtherType), 0);
    EXPECT_FALSE(list[0].Equals(sameIdOtherType));
    EXPECT_TRUE(list[0].Equals(list[0]));

    HeadstageIDTypeObject object(list[2]);
    EXPECT_EQ(object.AdditionalText(), "");
    // The text is the headstage's own text, a space, the user-defined name, a space and the
    // additional text. With no additional text the last space remains.
    EXPECT_EQ(object.ToString(), list[2].ToString() + " hs102 ");
    object.AdditionalText("in slot 1");
    EXPECT_EQ(object.ToString(), list[2].ToString() + " hs102 in slot 1");
    EXPECT_TRUE(object.Equals(HeadstageIDTypeObject(list[2])));
    EXPECT_FALSE(object.Equals(HeadstageIDTypeObject(list[3])));
}

TEST(VorlanHeadstages, NoHeadstageIsInvalidWithoutARequest)
{
    ReceiverRig rig;
    Receiver& r = rig.Add({Headstage(Entry(7, 3), "seven")});
    RequestWatch watch(r.Firmware());
    // Identifier 0xFFFF stands for no headstage, whatever the type bits say; here they hold a
    // valid code 3 and kind 9. The constructor has to notice this before it asks the receiver for
    // a name or record.
    const HeadStageIDType none(Entry(0xFFFF, 3, 9), r.Vorlan());
    EXPECT_FALSE(none.Valid());
    EXPECT_EQ(none.UserDefinedName(), "");
    EXPECT_EQ(none.StimulusParameters(), Vorlan_StimulusParametersNet{});
    EXPECT_TRUE(Sent(watch.Requests(), {}));
}

TEST(VorlanHeadstages, AHeadstageWhoseNameOrRecordFailsIsInvalidAndLeftOutOfTheList)
{
    ReceiverRig rig;
    // Headstage 2 gets three words, 12 bytes, where a record has six words and 24 bytes.
    Receiver& r = rig.Add({Headstage(Entry(1, 3), "one"), Headstage(Entry(2, 3), "two", {1, 2, 3}),
                           Headstage(Entry(3, 3), "three")});
    // Headstage 2's record comes back short; a fourth entry names a headstage
    // the receiver does not know (its name read stalls).
    r.Firmware().Script(RequestKey::In(kProperty, 80), {Answer::Bytes(Le<uint32_t>({Entry(1, 3), Entry(2, 3),
                                                                                 Entry(4, 3), Entry(3, 3)})).Times(1)});
    // Of the scripted entries 1, 2, 4 and 3, the second falls out for its record and the third for
    // its name. The remaining two keep their order, and the failures do not end the walk through
    // the list.
    const auto list = r.Vorlan().GetAvailableHeadstages(8);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ID(), 1);
    EXPECT_EQ(list[1].ID(), 3);
    // Built directly, the same headstage does not vanish but becomes an invalid object. Its name
    // is readable on the receiver, yet it is dropped together with the failed record.
    const HeadStageIDType two(Entry(2, 3), r.Vorlan());
    EXPECT_FALSE(two.Valid());
    EXPECT_EQ(two.UserDefinedName(), "") << "an invalid object keeps no name";
}

TEST(VorlanHeadstages, SlotStateAndBatteryOfASlot)
{
    ReceiverRig rig;
    Receiver& r = rig.Add({Headstage(Entry(300, 4, 8, 2), Name21("slot zero"))});
    r.Vorlan().SelectHeadstage(Entry(300, 4, 8, 2), 0);
    EXPECT_EQ(r.receiver->SlotEntry(0), Entry(300, 4, 8, 2));
    // State 2 has just bit 1 set, which the checks below read as data present and control absent.
    r.receiver->SetSlotState(0, 2);
    const HeadStageIDTypeState state = r.Vorlan().GetSelectedHeadstageState(0);
    EXPECT_EQ(state.IdType().Entry(), Entry(300, 4, 8, 2));
    EXPECT_EQ(state.IdType().UserDefinedName(), "slot zero");
    EXPECT_EQ(state.State(), 2u);
    EXPECT_FALSE(state.ControlState());
    EXPECT_TRUE(state.DataState());

    // These are the charge and voltage that Headstage() gives to the headstage now in slot 0.
    const BatteryState battery = r.Vorlan().GetBatteryState(0);
    EXPECT_EQ(battery.ChargeString(), "100%");
    EXPECT_EQ(battery.VoltageString(), "3.75V");

    // An empty slot: an invalid headstage, no name asked for.
    RequestWatch watch(r.Firmware());
    // A slot read returns 8 bytes, the entry and the state word. The empty slot's identifier is
    // 0xFFFF, so the single read of property 82 at index 1 is the whole exchange.
    const HeadStageIDTypeState empty = r.Vorlan().GetSelectedHeadstageState(1);
    EXPECT_FALSE(empty.IdType().Valid());
    EXPECT_EQ(empty.IdType().ID(), 0xFFFF);
    EXPECT_TRUE(Sent(watch.Requests(), {In(kProperty, 82, 1, 8)}));
}

// ---- the caches ----

class VorlanCaches : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The three records differ, so parameters taken from the wrong headstage show up as a
        // mismatch. Headstage 11's record of ones also gives away a read by identifier where the
        // stimulator should have answered.
        r = &rig.Add({Headstage(Entry(10, 3), Name21("not in a slot")),
                      Headstage(Entry(11, 3, 8), Name21("in slot 2"), {1, 1, 1, 1, 1, 1}),
                      Headstage(Entry(12, 3), Name21("twelve"), {8, 8, 8, 0x19, 8, 8})});
    }
    CVorlan_FunctionNet& Vorlan() { return r->Vorlan(); }

    ReceiverRig rig;
    // Points to a receiver owned by rig, so it is valid as long as the fixture is. SetUp fills it
    // before a test body runs.
    Receiver* r = nullptr;
};

TEST_F(VorlanCaches, AMissAsksTheSlotsThenTheIdentifierAndAHitAsksNothing)
{
    RequestWatch watch(r->Firmware());
    Vorlan_StimulusParametersNet p;
    // Needs a cache with nothing stored for identifier 10: the caches belong to the process and
    // not to the rig, so an entry left behind would turn this miss into a hit.
    EXPECT_EQ(Vorlan().GetStimulusParametersCache(Entry(10, 3), p), 0u);
    EXPECT_EQ(p, kConverted);
    // Multi-headstage mode off: slot 0 alone, empty, so property 92 of the identifier.
    EXPECT_TRUE(Sent(watch.Requests(), {In(kProperty, 89, 0, 4), In(kProperty, 82, 0, 8), In(kProperty, 92, 10, 24)}));

    // Restart drops what was recorded so far, so the next check sees just the requests of the two
    // hits.
    watch.Restart();
    EXPECT_EQ(Vorlan().GetStimulusParametersCache(Entry(10, 3)), kConverted);
    EXPECT_EQ(Vorlan().GetStimulusParametersCache(Entry(10, 9)), kConverted) << "keyed by the identifier alone";
    EXPECT_TRUE(Sent(watch.Requests(), {}));

    std::string name;
    // Names and stimulus parameters are cached apart. Although the parameters of 10 are already
    // stored, its name is a miss and repeats the mode and slot reads before property 87.
    EXPECT_EQ(Vorlan().GetUserDefinedNameCache(10, name), 0u);
    EXPECT_EQ(name, "not in a slot");
    EXPECT_TRUE(Sent(watch.Requests(), {In(kProperty, 89, 0, 4), In(kProperty, 82, 0, 8), In(kProperty, 87, 10, 21)}));
    watch.Restart();
    EXPECT_EQ(Vorlan().GetUserDefinedNameCache(10), "not in a slot");
    EXPECT_TRUE(Sent(watch.Requests(), {}));
}

TEST_F(VorlanCaches, AHeadstageInASlotAnswersThroughItsStimulatorAndItsSlotsName)
{
    // The mode has to be on before the lookup: with it off the search looks at slot 0 alone and
    // would never find the headstage in slot 2.
    Vorlan().SetMultiHeadstageMode(true);
    Vorlan().SelectHeadstage(Entry(11, 3, 8), 2);
    // Values that differ from the record of ones headstage 11 reports itself, so the source of the
    // result can be told. 1000 mV becomes 1000000 uV and 100 uA becomes 100000 nA. The step word
    // 0x19 lacks the top bit and so counts as millivolts.
    SlotStimulator::Answers answers;
    answers.dacBits = 12;
    answers.timeNs = 20000;
    answers.voltageMv = 1000;
    answers.voltageStepUv = 0x19;  // in mV: 25000 uV
    answers.currentUa = 100;
    answers.currentStepNa = 7;
    r->stimulator->Set(2, answers);

    RequestWatch watch(r->Firmware());
    const Vorlan_StimulusParametersNet p = Vorlan().GetStimulusParametersCache(Entry(11, 3, 8));
    EXPECT_EQ(p, Params(12, 20000, 1000000, 25000, 100000, 7));
    const auto requests = watch.Requests();
    // Guards the iterator arithmetic below, which would run past the end of a shorter list.
    ASSERT_GE(requests.size(), 5u);
    EXPECT_TRUE(Sent({requests.begin(), requests.begin() + 5},
                     {In(kProperty, 89, 0, 4), In(kProperty, 82, 0, 8), In(kProperty, 82, 1, 8), In(kProperty, 82, 2, 8),
                      Out(0x29, 208, 0, Le<uint32_t>({2}))}))
        << "the slot search stops at the slot holding it, then selects it on the stimulator";
    for (size_t i = 5; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].request, 0x29) << "the rest are stimulator queries";
    // The four are the mode read and the reads of slots 0, 1 and 2.
    EXPECT_TRUE(watch.Requests(kProperty).size() == 4u) << "property 92 is not asked";

    watch.Restart();
    // A headstage found in a slot has its name read by slot, property 88 with index 2, in place of
    // property 87 with the identifier. The slot search runs again, as its result is not kept from
    // the parameter lookup.
    EXPECT_EQ(Vorlan().GetUserDefinedNameCache(11), "in slot 2");
    EXPECT_TRUE(Sent(watch.Requests(), {In(kProperty, 89, 0, 4), In(kProperty, 82, 0, 8), In(kProperty, 82, 1, 8),
                                        In(kProperty, 82, 2, 8), In(kProperty, 88, 2, 21)}));
}

TEST_F(VorlanCaches, ClearingOneIdentifierAsksForItAloneAndClearingAllAsksForAll)
{
    // Fills both caches for both identifiers, so that the requests after the clears below come
    // from the clears alone.
    for (uint16_t id : {10, 12}) {
        (void)Vorlan().GetStimulusParametersCache(Entry(id, 3));
        (void)Vorlan().GetUserDefinedNameCache(id);
    }
    RequestWatch watch(r->Firmware());
    // Different identifiers on purpose of the check: the parameters of 10 and the name of 12 go,
    // so in the second loop the name of 10 and the parameters of 12 must still be hits. Two misses
    // of three requests each remain.
    CVorlan_FunctionNet::ClearStimulusParametersCache(10);
    CVorlan_FunctionNet::ClearUserDefinedNameCache(12);
    for (uint16_t id : {10, 12}) {
        (void)Vorlan().GetStimulusParametersCache(Entry(id, 3));
        (void)Vorlan().GetUserDefinedNameCache(id);
    }
    EXPECT_TRUE(Sent(watch.Requests(), {In(kProperty, 89, 0, 4), In(kProperty, 82, 0, 8), In(kProperty, 92, 10, 24),
                                        In(kProperty, 89, 0, 4), In(kProperty, 82, 0, 8), In(kProperty, 87, 12, 21)}));

    watch.Restart();
    CVorlan_FunctionNet::ClearStimulusParametersCache();
    CVorlan_FunctionNet::ClearUserDefinedNameCache();
    EXPECT_EQ(Vorlan().GetStimulusParametersCache(Entry(12, 3)), Params(8, 8, 8000, 25000, 8000, 8));
    EXPECT_EQ(Vorlan().GetStimulusParametersCache(Entry(10, 3)), kConverted);
    EXPECT_EQ(Vorlan().GetUserDefinedNameCache(10), "not in a slot");
    EXPECT_EQ(Vorlan().GetUserDefinedNameCache(12), "twelve");
    // Four misses at three requests each: mode, slot 0, and the property by identifier.
    EXPECT_EQ(watch.Requests(kProperty).size(), 12u) << "each of the four asked again";
}

TEST(VorlanCachesStall, AStalledRecordGivesTheKindsDefaultsCachedInBothStallModes)
{
    struct Row {
        uint32_t entry;
        uint32_t lastError;  // what the stall leaves as the device's last USB error
        Vorlan_StimulusParametersNet expected;
    };
    // Kinds 8 and 9 share one set of defaults and kinds 4 and 5 another, while kinds 3 and 0 give
    // zeros. The last USB error does not influence the choice: entries 20 and 21 differ in it and
    // expect the same.
    const Row rows[] = {
        {Entry(20, 3, 9), 0, Params(16, 40000, 0, 0, 2500000, 85)},
        {Entry(21, 3, 9), 0xE0100004, Params(16, 40000, 0, 0, 2500000, 85)},
        {Entry(22, 4, 8), 0xE0100300, Params(16, 40000, 0, 0, 2500000, 85)},
        {Entry(23, 3, 4), 0, Params(16, 1000000, 0, 0, 1000000000, 25000)},
        {Entry(24, 3, 5), 0xE0100004, Params(16, 1000000, 0, 0, 1000000000, 25000)},
        {Entry(25, 3, 3), 0, Vorlan_StimulusParametersNet{}},
        {Entry(26, 3, 0), 0xE0100004, Vorlan_StimulusParametersNet{}},
    };
    ReceiverRig rig;
    std::vector<WirelessHeadstage> hs;
    for (const Row& row : rows) {
        WirelessHeadstage h = Headstage(row.entry, "x");
        // Setting this makes the record read stall even when the value is 0. Zero is then the last
        // USB error the receiver reports after the stall, not the absence of a stall.
        h.stimulusStall = row.lastError;
        hs.push_back(h);
    }
    Receiver& r = rig.Add(hs);
    for (const Row& row : rows) {
        SCOPED_TRACE(uint16_t(row.entry));
        RequestWatch watch(r.Firmware());
        Vorlan_StimulusParametersNet p;
        // A stalled record counts as success: the status is 0 and the defaults are a normal
        // result, not a failure the caller must handle.
        EXPECT_EQ(r.Vorlan().GetStimulusParametersCache(row.entry, p), 0u);
        EXPECT_EQ(p, row.expected);
        EXPECT_TRUE(Sent(watch.Requests(), {In(kProperty, 89, 0, 4), In(kProperty, 82, 0, 8),
                                            Stalled(In(kProperty, 92, uint16_t(row.entry), 24)),
                                            In(0x4E, 0x301, 0, 4)}))
            << "the stall, then the request layer's question for the last USB error";
        watch.Restart();
        EXPECT_EQ(r.Vorlan().GetStimulusParametersCache(row.entry), row.expected);
        EXPECT_TRUE(Sent(watch.Requests(), {})) << "the defaults are cached";
    }
    // Read directly, the stall is a failure.
    r.device->EnableExceptions(true);
    // Identifier 20 has its defaults in the cache by now, yet this call still fails: it goes to
    // the receiver and neither uses the cache nor substitutes defaults.
    EXPECT_NE(Thrown([&] { (void)r.Vorlan().GetStiumlusParameters(20); }), 0u);
}

TEST_F(VorlanCaches, OtherFailuresCacheNothing)
{
    struct Row {
        const char* what;
        RequestKey key;
        Answer answer;
        uint32_t status;
    };
    // The short answers are 20 bytes of 24 and 4 bytes of 8, and both end in 0xE0100900. A stall
    // of the mode or slot read is passed on as its status; the stall that yields defaults is that
    // of property 92 alone.
    const Row rows[] = {
        {"a short record", RequestKey::In(kProperty, 92), Answer::Bytes(Le<uint32_t>({1, 2, 3, 4, 5})), 0xE0100900},
        {"the mode read stalls", RequestKey::In(kProperty, 89), Answer::Stall(0xE0100300), 0xE0100300},
        {"the slot read stalls", RequestKey::In(kProperty, 82), Answer::Stall(0xE0100300), 0xE0100300},
        {"the slot answer is short", RequestKey::In(kProperty, 82), Answer::Bytes(Le<uint32_t>({10})), 0xE0100900},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        r->Firmware().Script(row.key, {Once(row.answer)});
        // Starts with a filled value so that the check below proves the failed call resets its
        // output.
        Vorlan_StimulusParametersNet p = kConverted;
        EXPECT_EQ(Vorlan().GetStimulusParametersCache(Entry(10, 9), p), row.status);
        EXPECT_EQ(p, Vorlan_StimulusParametersNet{}) << "no defaults for a failure other than the stall";
        RequestWatch watch(r->Firmware());
        EXPECT_EQ(Vorlan().GetStimulusParametersCache(Entry(10, 9), p), 0u) << "nothing was cached";
        EXPECT_EQ(p, kConverted);
        // Three requests are one complete miss: mode, slot and record. Fewer would mean that the
        // failed call had left something in the cache.
        EXPECT_EQ(watch.Requests().size(), 3u);
        // The successful repeat has just stored identifier 10. Without this clear the next row
        // would be a hit and would never reach its scripted failure.
        CVorlan_FunctionNet::ClearStimulusParametersCache();

        // A name lookup never reads property 92, so for that row the scripted answer would stay
        // waiting and spoil a later record read.
        if (row.key.value != 92) {
            r->Firmware().Script(row.key, {Once(row.answer)});
            std::string name = "old";
            EXPECT_EQ(Vorlan().GetUserDefinedNameCache(10, name), row.status);
            EXPECT_EQ(name, "");
            EXPECT_EQ(Vorlan().GetUserDefinedNameCache(10), "not in a slot");
            CVorlan_FunctionNet::ClearUserDefinedNameCache();
        }
    }
    // The one-argument forms throw (exceptions on) what the status forms return.
    r->Firmware().Script(RequestKey::In(kProperty, 89), {Answer::Stall(0xE0100300).Times(2)});
    // Both lookups miss because the loop ended with both caches cleared. Each uses up one of the
    // two scripted stalls.
    EXPECT_EQ(Thrown([&] { (void)Vorlan().GetStimulusParametersCache(Entry(10, 3)); }), 0xE0100300u);
    EXPECT_EQ(Thrown([&] { (void)Vorlan().GetUserDefinedNameCache(10); }), 0xE0100300u);
}

TEST_F(VorlanCaches, VoltageStepsInMicroOrMillivoltsAndNamesUpToTheirFirstZero)
{
    struct Row {
        uint32_t word;
        int32_t microvolts;
    };
    // With the top bit set the rest counts microvolts, without it millivolts: 0x80000019 gives 25,
    // 0x19 gives 25 * 1000 = 25000. Zero is zero in both units.
    for (const Row& row : {Row{0x80000019, 25}, Row{0x19, 25000}, Row{0x80000000, 0}, Row{0, 0}}) {
        SCOPED_TRACE(row.word);
        r->Firmware().Script(RequestKey::In(kProperty, 92), {Answer::Bytes(Le<uint32_t>({1, 2, 3, row.word, 5, 6})).Times(1)});
        // This form asks the receiver on each call, so the rows need no cache clear between them.
        // Words 3 and 5 are the ranges and come back as 3000 and 5000.
        EXPECT_EQ(Vorlan().GetStiumlusParameters(10), Params(1, 2, 3000, row.microvolts, 5000, 6));
    }

    struct NameRow {
        std::string bytes;
        std::string name;
    };
    // The names with an inner zero are built with an explicit length, since a string made from the
    // bare literal would end at that zero and leave nothing to test.
    const NameRow names[] = {
        {"abcdefghijklmnopqrstu", "abcdefghijklmnopqrstu"},  // 21 bytes without a zero: 21 characters
        {"short", "short"},                                   // what came
        {std::string("ab\0cd", 5), "ab"},
        {std::string("\0xyz", 4), ""},
        {"", ""},
    };
    for (const NameRow& row : names) {
        SCOPED_TRACE(row.name);
        // The three ways to a name: form 0 by identifier and form 2 through the cache both end at
        // property 87, as slot 0 is empty, and form 1 reads property 88 of slot 0.
        for (int form = 0; form < 3; ++form) {
            r->Firmware().Script(RequestKey::In(kProperty, form == 1 ? 88 : 87), {Answer::Bytes(
                                                                                  std::vector<uint8_t>(row.bytes.begin(), row.bytes.end())).Times(1)});
            if (form == 0)
                EXPECT_EQ(Vorlan().GetUserDefinedName(10), row.name);
            else if (form == 1)
                EXPECT_EQ(Vorlan().GetUserDefinedNameFromSelectedHS(0), row.name);
            else
                EXPECT_EQ(Vorlan().GetUserDefinedNameCache(10), row.name);
        }
        // Form 2 has stored this row's name under identifier 10. If it stayed, the next row would
        // get the old name and its scripted answer would be left over.
        CVorlan_FunctionNet::ClearUserDefinedNameCache();
    }
}

// Eight threads read, fill and clear both caches for many identifiers of two
// receivers at once; every answer is its own receiver's.
TEST(VorlanCachesConcurrency, ManyThreadsOverTwoReceiversGetTheirDevicesRecords)
{
    constexpr uint16_t kPerReceiver = 24;
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    ReceiverRig rig;
    struct Known {
        uint32_t entry;
        std::string name;
        Vorlan_StimulusParametersNet parameters;
    };
    std::vector<Known> known[2];
    for (int k = 0; k < 2; ++k) {
        std::vector<WirelessHeadstage> hs;
        for (uint16_t i = 0; i < kPerReceiver; ++i) {
            // The receivers get separate ranges, 1000 to 1023 and 2000 to 2023. They must not
            // overlap, because the shared caches are keyed by identifier alone and could not tell
            // two receivers' headstages apart.
            const auto id = uint16_t(1000 * (k + 1) + i);
            // Every fifth headstage is of kind 9, whose defaults are not zero, so a defaulted
            // record can be told from an empty one.
            const uint32_t kind = i % 5 == 0 ? 9 : 3;
            WirelessHeadstage h = Headstage(Entry(id, 3, kind), "hs " + std::to_string(id),
                                            {uint32_t(id), uint32_t(k), 1, 0x80000000u | i, 2, uint32_t(id % 7)});
            // What the record above converts to. For k = 1 and i = 3 the words 2003, 1, 1,
            // 0x80000003, 2 and 1 give 2003, 1, 1000, 3, 2000 and 1.
            Vorlan_StimulusParametersNet p = Params(id, k, 1000, i, 2000, id % 7);
            if (i % 5 == 0) {
                // Indices 0, 10 and 20 stall with no last USB error, 5 and 15 with 0xE0100004.
                // Both must lead to the same defaults.
                h.stimulusStall = i % 2 == 0 ? 0 : 0xE0100004;
                p = Params(16, 40000, 0, 0, 2500000, 85);
            }
            hs.push_back(h);
            known[k].push_back({h.entry, h.name, p});
        }
        Receiver& r = rig.Add(hs);
        // Slot 0 holds one of them: its record comes from the stimulator.
        r.Vorlan().SelectHeadstage(known[k][3].entry, 0);
        SlotStimulator::Answers a;
        // Differs between the receivers, 10 and 11, so parameters read from the wrong stimulator
        // would be counted as wrong.
        a.dacBits = 10u + uint32_t(k);
        r.stimulator->Set(0, a);
        known[k][3].parameters = Params(int32_t(a.dacBits), int32_t(a.timeNs), int32_t(a.voltageMv * 1000), 100,
                                        int32_t(a.currentUa * 1000), int32_t(a.currentStepNa));
        // The workers count returned statuses. An exception that left a thread's function would
        // end the process through std::terminate.
        r.device->EnableExceptions(false);
    }

    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed per thread gives each its own sequence, the same in each run, though
            // the interleaving of the threads still varies.
            uint32_t seed = 0x9E3779B9u * uint32_t(t + 1);
            const auto next = [&] {
                // A linear congruential generator whose unsigned product wraps at 32 bits. Its
                // lowest bits repeat after a few steps, so they are shifted out before the small
                // remainders are taken.
                seed = seed * 1664525u + 1013904223u;
                return seed >> 8;
            };
            for (int round = 0; round < kRounds; ++round) {
                const int k = int(next() % 2);
                // The tables are complete before the first thread starts and are just read from
                // then on, so they need no lock.
                const Known& h = known[k][next() % kPerReceiver];
                CVorlan_FunctionNet& vorlan = rig.receivers[size_t(k)]->Vorlan();
                // Of eight draws, three read parameters, two read a name, one clears one parameter
                // record and one clears one name. The last clears both caches completely, but just
                // one time in four, so hits stay possible.
                switch (next() % 8) {
                case 0:
                    CVorlan_FunctionNet::ClearStimulusParametersCache(uint16_t(h.entry));
                    break;
                case 1:
                    CVorlan_FunctionNet::ClearUserDefinedNameCache(uint16_t(h.entry));
                    break;
                case 2:
                    if (next() % 4 == 0) {
                        CVorlan_FunctionNet::ClearStimulusParametersCache();
                        CVorlan_FunctionNet::ClearUserDefinedNameCache();
                    }
                    break;
                case 3:
                case 4: {
                    std::string name;
                    if (vorlan.GetUserDefinedNameCache(uint16_t(h.entry), name) != 0)
                        ++failed;
                    else if (name != h.name)
                        ++wrong;
                    break;
                }
                default: {
                    Vorlan_StimulusParametersNet p;
                    if (vorlan.GetStimulusParametersCache(h.entry, p) != 0)
                        ++failed;
                    else if (!(p == h.parameters))
                        ++wrong;
                    break;
                }
                }
            }
        });
    }
    // The threads use the counters, the tables and the rig by reference, so they have to finish
    // before the results are read and before those locals go away.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

// ---- outputs, sensors and slots ----

TEST(VorlanOutputs, SettersReachTheReceiverAndGettersReadItBack)
{
    ReceiverRig rig;
    Receiver& r = rig.Add({Headstage(Entry(5, 3), "five"), Headstage(Entry(6, 3), "six")});
    CVorlan_FunctionNet& v = r.Vorlan();

    v.SetMultiHeadstageMode(true);
    EXPECT_TRUE(v.GetMultiHeadstageMode());
    v.SetHeadstageSamplingActive(true, 3);
    EXPECT_TRUE(v.GetHeadstageSamplingActive(3));
    EXPECT_FALSE(v.GetHeadstageSamplingActive(2));
    v.SetHeadstageToSleep(125, 1);
    EXPECT_EQ(r.receiver->Word(91, 1), 125u);

    v.SetAnalogOutChannel(0, 1, 17);
    // Starts at a value the receiver does not report, so a getter that failed to write its output
    // would be noticed.
    int32_t automatic = -1;
    EXPECT_EQ(v.GetAnalogOutChannel(automatic, 1), 17u);
    EXPECT_EQ(automatic, 0);
    // The first argument switches to automatic, and the 99 passed along is ignored: the readback
    // still gives 17.
    v.SetAnalogOutChannel(1, 1, 99);
    EXPECT_EQ(v.GetAnalogOutChannel(automatic, 1), 17u) << "automatic keeps the channel";
    EXPECT_EQ(automatic, 1);

    // With automatic off the array must hold exactly five values; RefusalsSendNothing covers other
    // sizes.
    v.SetAnalogOutFilter(0, {1, 2, 3, 4, 5});
    EXPECT_EQ(v.GetAnalogOutFilter(automatic), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(automatic, 0);
    RequestWatch watch(r.Firmware());
    // Automatic is sent as a write of property 94 without data, so the array's size and content do
    // not matter. Reading back gives five zeros and automatic 1.
    v.SetAnalogOutFilter(1, {9, 9, 9});  // any array with automatic
    v.SetAnalogOutFilter(1, {});
    EXPECT_TRUE(Sent(watch.Requests(), {Out(kProperty, 94, 0, {}), Out(kProperty, 94, 0, {})}));
    EXPECT_EQ(v.GetAnalogOutFilter(automatic), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(automatic, 1);

    v.SetDacRange(Vek::Usb::AnalogOut_DAC_Range_EnumNet::PlusMinus10Volts);
    EXPECT_EQ(v.GetDacRange(), Vek::Usb::AnalogOut_DAC_Range_EnumNet::PlusMinus10Volts);

    v.SetAccelGyroEnabled(Vek::Usb::Vorlan_Accel_Gyro_Select_EnumNet::AccelOnly, 2);
    EXPECT_EQ(v.GetAccelGyroEnabled(2), Vek::Usb::Vorlan_Accel_Gyro_Select_EnumNet::AccelOnly);
    v.SetAccelGyroDesiredRate(200, 2);
    EXPECT_EQ(v.GetAccelGyroDesiredRate(2), 200u);
    EXPECT_EQ(v.GetAccelGyroCurrentRate(2), 200u);
    v.SetAccelRange(4, 2);
    EXPECT_EQ(v.GetAccelRange(2), 4u);
    v.SetGyroRange(2000, 2);
    EXPECT_EQ(v.GetGyroRange(2), 2000u);
    // Checked after the gyro range was set, so it also shows that the 2000 did not land on the
    // accelerometer's word.
    EXPECT_EQ(r.receiver->Word(123, 2), 4u);

    r.receiver->SetFirmwareTypes(0, 0x11, 0x22);
    r.receiver->SetFirmwareTypes(1, 0x33, 0x44);
    // Index 5 answers from the first pair set above and index 9 from the second.
    EXPECT_EQ(v.GetPicFirmwareType(5), 0x11u);
    EXPECT_EQ(v.GetFPGAFirmwareType(9), 0x44u);

    const std::vector<Vek::Usb::AudioChannelsNet> audio = {
        {Vek::Usb::VorlanDacqGroupChannelEnumNet::WirelessHeadStageAnalogRE1HS2, 5, 3},
        {Vek::Usb::VorlanDacqGroupChannelEnumNet::InterfaceADCGroup, 1, 0}};
    watch.Restart();
    v.SetAudioChannels(audio);
    // Each channel takes two words: the group shifted left by eight plus the channel number, then
    // the third field. Group 66 with channel 5 gives 66 * 256 + 5 = 16901, group 16 with channel 1
    // gives 4097.
    EXPECT_TRUE(Sent(watch.Requests(), {Out(kProperty, 6, 0, Le<uint32_t>({(66u << 8) + 5, 3, (16u << 8) + 1, 0}))}));
    EXPECT_EQ(v.GetAudioChannels(), audio);

    v.SetSelectedChannels({1, 0, 1, 1}, 0);
    EXPECT_EQ(v.GetSelectedChannels(0), (std::vector<uint8_t>{1, 0, 1, 1}));
    v.SetHeadstageOnOff(0x0003, 0);
    EXPECT_EQ(v.GetHeadstageOnOff(0), 0x0003);
}

TEST(VorlanOutputs, SelectAndDeselectSlotsByMultiHeadstageMode)
{
    ReceiverRig rig;
    Receiver& r = rig.Add({Headstage(Entry(5, 3), "five"), Headstage(Entry(6, 3), "six")});
    CVorlan_FunctionNet& v = r.Vorlan();
    v.SetMultiHeadstageMode(true);
    v.SelectHeadstage(Entry(5, 3), 0);
    // The overload for objects. Building the object reads the name and record from the receiver,
    // so this must happen before the watch below starts.
    v.SelectHeadstage(HeadStageIDType(Entry(6, 3), v), 3);
    EXPECT_EQ(r.receiver->SlotEntry(3), Entry(6, 3));
    v.DeselectHeadstage(0);
    // Deselecting writes identifier 0xFFFF. Just the low 16 bits are compared, because the type
    // bits mean nothing for an empty slot.
    EXPECT_EQ(r.receiver->SlotEntry(0) & 0xFFFF, 0xFFFFu);

    const auto none = Le<uint32_t>({0xFFFF});
    RequestWatch watch(r.Firmware());
    v.DeselectAllHeadstages();
    // The mode is read first because it decides how many slots are written: four with it on, slot
    // 0 alone with it off. Slots that are already empty, such as slot 0 here, are written too.
    EXPECT_TRUE(Sent(watch.Requests(), {In(kProperty, 89, 0, 4), Out(kProperty, 81, 0, none), Out(kProperty, 81, 1, none),
                                        Out(kProperty, 81, 2, none), Out(kProperty, 81, 3, none)}));
    EXPECT_EQ(r.receiver->SlotEntry(3) & 0xFFFF, 0xFFFFu);
    v.SetMultiHeadstageMode(false);
    watch.Restart();
    v.DeselectAllHeadstages();
    EXPECT_TRUE(Sent(watch.Requests(), {In(kProperty, 89, 0, 4), Out(kProperty, 81, 0, none)}));

    // A mode that cannot be read deselects nothing; the failure is recorded.
    r.Firmware().Script(RequestKey::In(kProperty, 89), {Once(Answer::Stall(0xE0100300))});
    watch.Restart();
    EXPECT_EQ(Thrown([&] { v.DeselectAllHeadstages(); }), 0xE0100300u);
    // Filtered by kProperty because the request layer may follow a stall with its own question for
    // the last USB error, which is not a property request.
    EXPECT_TRUE(watch.Requests(kProperty).size() == 1u && watch.Requests(kProperty)[0].value == 89);
}

TEST(VorlanOutputs, FilterPropertiesOfAGroupUpToTheFirstEmptyOrFailingRecordOrTen)
{
    ReceiverRig rig;
    Receiver& r = rig.Add({});
    CVorlan_FunctionNet& v = r.Vorlan();
    const auto group = Vek::Usb::VorlanDacqGroupChannelEnumNet::WirelessHeadStageAnalogRE1HS2;  // 66
    // Every index: a second-order Butterworth high-pass at 300 Hz, active.
    r.Firmware().Script(RequestKey::In(kProperty, 99), {Answer::Bytes(Le<uint32_t>({300000, 2u << 24 | 2u << 16 | 2u << 8 | 1}))});
    RequestWatch watch(r.Firmware());
    // The scripted answer has no limit and matches any index, so no empty record ever ends the
    // list and just the bound of ten does.
    const auto ten = v.GetFilterProperties(group);
    ASSERT_EQ(ten.size(), 10u) << "at most ten";
    std::vector<Expected> asked;
    // The index holds the group in its high byte and the filter number in the low one, here 66 *
    // 256 = 16896 up to 16905.
    for (uint16_t i = 0; i < 10; ++i)
        asked.push_back(In(kProperty, 99, uint16_t(66 << 8 | i), 8));
    EXPECT_TRUE(Sent(watch.Requests(), asked));
    EXPECT_EQ(ten[9].CornerFrequencymHz(), 300000u);
    EXPECT_EQ(ten[9].Order(), 2u);
    EXPECT_EQ(ten[9].FilterBand(), Vek::Usb::FilterBandEnumNet::Highpass);
    EXPECT_EQ(ten[9].FilterFamily(), Vek::Usb::FilterFamilyEnumNet::Butterworth);
    EXPECT_EQ(v.GetFilterProperty(group, 4).CornerFrequencymHz(), 300000u);

    // An answer scripted for one index goes before the one for any index. Filters 0, 1 and 2 still
    // answer, and the empty record at 3 is not part of the result.
    r.Firmware().Script(RequestKey::In(kProperty, 99, uint16_t(66 << 8 | 3)), {Answer::Bytes(std::vector<uint8_t>(8, 0))});
    EXPECT_EQ(v.GetFilterProperties(group).size(), 3u) << "an empty record ends the list";
    r.Firmware().Script(RequestKey::In(kProperty, 99, uint16_t(66 << 8 | 1)), {Answer::Stall(0xE0100300)});
    EXPECT_EQ(v.GetFilterProperties(group).size(), 1u) << "so does a failure, thrown by nobody";
    // The single read does report the stall that merely ended the list above, so callers who need
    // the reason must ask for the filter by itself.
    EXPECT_EQ(Thrown([&] { (void)v.GetFilterProperty(group, 1); }), 0xE0100300u);
}

TEST(VorlanOutputs, RefusalsSendNothing)
{
    ReceiverRig rig;
    Receiver& r = rig.Add({Headstage(Entry(5, 3), "five")});
    CVorlan_FunctionNet& v = r.Vorlan();
    RequestWatch watch(r.Firmware());
    try {
        v.SetAnalogOutFilter(0, {1, 2, 3});
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Array size must be 5");
    }
    // An empty array is refused with automatic off, although the same array is accepted with
    // automatic on.
    EXPECT_THROW(v.SetAnalogOutFilter(0, {}), std::invalid_argument);
    const Vek::Usb::AudioChannelsNet one{Vek::Usb::VorlanDacqGroupChannelEnumNet::InterfaceADCGroup, 1, 1};
    // Three channels are one too many; two are accepted in the test of the setters.
    EXPECT_EQ(Thrown([&] { v.SetAudioChannels({one, one, one}); }), 0xA010000Du);
    // At four bytes an entry, 0x40000000 entries make 2 to the power of 32 bytes, which no longer
    // fits a 32-bit length.
    EXPECT_EQ(Thrown([&] { (void)v.GetAvailableHeadstages(0x40000000); }), 0xA010000Du);
    // A USB control request carries a 16-bit index, so 0x10000 would be cut to 0 and address the
    // first slot if it were let through.
    EXPECT_EQ(Thrown([&] { v.SelectHeadstage(Entry(5, 3), 0x10000); }), 0xA010000Du);
    EXPECT_EQ(Thrown([&] { (void)v.GetHeadstageOnOff(0x10000); }), 0xA010000Du);
    EXPECT_EQ(Thrown([&] { (void)v.GetFPGAFirmwareType(12); }), 0xA010000Du);
    // The filter number has eight bits in the request's index. 256 would spill into the group's
    // byte, so it is refused.
    EXPECT_EQ(Thrown([&] { (void)v.GetFilterProperty(Vek::Usb::VorlanDacqGroupChannelEnumNet::DSPDataGroup, 256); }),
              0xA010000Du);
    EXPECT_TRUE(Sent(watch.Requests(), {}));

    // With exceptions off the status is recorded and nothing comes back.
    r.device->EnableExceptions(false);
    // The same refusal as above now shows as an empty list. Callers with exceptions off must read
    // the device's last status to tell it from a receiver without headstages.
    EXPECT_TRUE(v.GetAvailableHeadstages(0x40000000).empty());
    EXPECT_EQ(r.device->GetStatusOfLastCommand(), 0xA010000Du);
    EXPECT_TRUE(Sent(watch.Requests(), {}));
}

TEST(VorlanOutputs, AWrapperWithoutItsFunctionAnswersDeviceHandleInvalid)
{
    ReceiverRig rig;
    Receiver& r = rig.Add({Headstage(Entry(5, 3), "five")});
    // A second wrapper on the same device, separate from the one the rig uses, so that disposing
    // it leaves the device itself open.
    CVorlan_FunctionNet own(*r.device);
    EXPECT_EQ(own.GetMultiHeadstageMode(), false);
    own.Dispose();
    EXPECT_EQ(own.Stimulator().GetUnManagedPointer(), nullptr) << "its stimulator went with it";
    EXPECT_EQ(own.PulseGenerator().GetUnManagedPointer(), nullptr);
    EXPECT_EQ(Thrown([&] { (void)own.GetMultiHeadstageMode(); }), 0xE0100013u);
    std::string name = "x";
    // The status forms return the code and do not throw, and even without a function they clear
    // the name they were given.
    EXPECT_EQ(own.GetUserDefinedNameCache(5, name), 0xE0100013u);
    EXPECT_EQ(name, "");
    Vorlan_StimulusParametersNet p;
    EXPECT_EQ(own.GetStimulusParametersCache(Entry(5, 3), p), 0xE0100013u);

    // The reference is taken before the device is disposed. The wrapper object stays usable after
    // that, but it has lost its function and answers with the same status as one disposed by
    // itself.
    CVorlan_FunctionNet& published = r.Vorlan();
    r.device->Dispose();
    EXPECT_EQ(published.GetUnManagedPointer(), nullptr);
    EXPECT_EQ(Thrown([&] { (void)published.GetMultiHeadstageMode(); }), 0xE0100013u);
}

}  // namespace
