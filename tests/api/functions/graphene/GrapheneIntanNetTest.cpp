// The graphene and Intan headstage functions through the object API on an
// emulated MEA amplifier with the graphene and Intan commands: voltages from
// and to DAC codes (the rounding, the limits, 64-bit arithmetic at the edges
// of the 32-bit range), the pair read that fails, a device without a
// resolution, the packed wIndex forms and their bounds, and the Intan
// records and queries, each checked in the device's request log.
#include "api/functions/graphene/GrapheneFunctionsNet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "api/functions/AmplifierRig.h"
#include "core/Status.h"
#include "emulator/mea/GrapheneIntanModel.h"

namespace vek::testing::amp {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::mea::GrapheneIntanModel;

// Checks how voltages, DAC codes and packed indexes turn into requests. A voltage call first reads
// the resolution of its headstage and then reads or writes the DAC pair, so a failed or zero
// resolution ends the call after one request. Plain settings are single requests whose wIndex
// carries the headstage, or headstage and channel packed together, and arguments too large for
// their field are refused unsent. The emulated model is seeded or written first, then read back,
// with the log restarted between steps so that each comparison sees one call's traffic.
constexpr uint8_t kProperty = 0x2E;
constexpr uint8_t kQuery = 0x4E;
constexpr uint32_t kNoResolution = 0xA0230009;
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Two signed 16-bit codes in little-endian order, so a pair travels as four bytes.
std::vector<uint8_t> PairBytes(int16_t a, int16_t b) { return Le<int16_t>({a, b}); }

class GrapheneIntanNet : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.Connect()); }
    std::vector<LoggedRequest> Logged(uint8_t request = kProperty) const { return watch.Requests(request); }

    // The model and the watch are built from the rig, so the rig has to be declared first; it is
    // then also destroyed last.
    AmplifierRig rig;
    GrapheneIntanModel model{*rig.model};
    RequestWatch watch{rig.Firmware()};
};

enum class Op { GetVdVs, GetVdsVgs, SetVdVs, SetVdsVgs };

struct VoltageCase {
    const char* name;
    Op op;
    int32_t resolution;
    std::pair<int16_t, int16_t> pair;  // the DAC pair the device holds
    // For a Set, a is Vd or Vds and b is Vs or Vgs.
    int32_t a, b;                      // inputs of a Set, expected outputs of a Get
    std::optional<std::pair<int16_t, int16_t>> written;  // a Set's codes (none: unsent)
    uint32_t status = 0;
    // Without a value the overload that takes no headstage is called, and its requests must carry
    // wIndex 0.
    std::optional<uint32_t> headstage;
};

// Lets most rows leave out the status and the headstage, which default to success and the overload
// without a headstage.
VoltageCase Row(const char* name, Op op, int32_t resolution, std::pair<int16_t, int16_t> pair, int32_t a, int32_t b,
                std::optional<std::pair<int16_t, int16_t>> written, uint32_t status = 0,
                std::optional<uint32_t> headstage = std::nullopt)
{
    return {name, op, resolution, pair, a, b, written, status, headstage};
}
using Codes = std::pair<int16_t, int16_t>;

TEST_F(GrapheneIntanNet, VoltagesAndDacCodesConvertThroughTheResolution)
{
    // Vds is Vd - Vs and Vgs is -Vs. Codes 100 and -20 at resolution 10 give Vds = 120 * 10 = 1200
    // and Vgs = 200; backwards, Vds 1000 and Vgs 200 give Vs = -200 and Vd = 1000 - 200 = 800, so
    // codes 80 and -20. Written codes are limited to 32767 on both sides, so -32768 is not sent.
    // Voltages read are limited to the 32-bit range.
    const std::vector<VoltageCase> cases = {
        Row("Vd Vs from codes", Op::GetVdVs, 10, {100, -20}, 1000, -200, std::nullopt),
        Row("Vds Vgs from codes", Op::GetVdsVgs, 10, {100, -20}, 1200, 200, std::nullopt),
        Row("Vd Vs of a headstage", Op::GetVdVs, 3, {7, 8}, 21, 24, std::nullopt, 0, 3u),
        Row("codes rounded half away from zero", Op::SetVdVs, 10, {}, 15, -15, Codes{2, -2}),
        Row("codes below half", Op::SetVdVs, 10, {}, 14, -14, Codes{1, -1}),
        Row("negative resolution", Op::SetVdVs, -10, {}, 15, -15, Codes{-2, 2}),
        Row("codes limited", Op::SetVdVs, 1, {}, 10000000, -10000000, Codes{32767, -32767}),
        Row("Vds Vgs to codes", Op::SetVdsVgs, 10, {}, 1000, 200, Codes{80, -20}),
        Row("Vds Vgs of a headstage", Op::SetVdsVgs, 10, {}, 1000, 200, Codes{80, -20}, 0, 9u),
        Row("no resolution", Op::SetVdVs, 0, {}, 15, -15, std::nullopt, kNoResolution),
        Row("no resolution for Vds Vgs", Op::SetVdsVgs, 0, {}, 15, -15, std::nullopt, kNoResolution),
        // At the edges of the 32-bit range nothing wraps.
        Row("v + r / 2 past 32 bits", Op::SetVdVs, 2, {}, kMax, kMin, Codes{32767, -32767}),
        Row("d - g past 32 bits", Op::SetVdsVgs, 1, {}, kMax, kMin, Codes{32767, 32767}),
        Row("resolution -1 with the most negative voltage", Op::SetVdVs, -1, {}, kMin, 0, Codes{32767, 0}),
        Row("Vd x r past 32 bits", Op::GetVdVs, kMax, {32767, -32768}, kMax, kMin, std::nullopt),
        Row("(Vd - Vs) x r past 32 bits", Op::GetVdsVgs, kMax, {32767, -32768}, kMax, kMax, std::nullopt),
        Row("Vs x r past 32 bits before its negation", Op::GetVdsVgs, kMin, {0, -1}, kMin, kMin, std::nullopt),
        Row("(Vd - Vs) x r below 32 bits", Op::GetVdsVgs, kMin, {0, -32768}, kMin, kMin, std::nullopt),
    };
    CGrapheneFunctionNet graphene(rig.device);
    for (const VoltageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t hs = uint16_t(c.headstage.value_or(0));
        // The cast keeps the bit pattern, so a negative resolution reaches the device as its two's
        // complement.
        model.SetProperty(203, hs, uint32_t(c.resolution));
        model.SetPair(200, hs, c.pair.first, c.pair.second);
        watch.Restart();
        // Start values that no row expects, so an output left untouched by a Get is noticed.
        int32_t x = 12345, y = 12345;
        const uint32_t thrown = Thrown([&] {
            switch (c.op) {
            case Op::GetVdVs: c.headstage ? graphene.GetVdVs(*c.headstage, x, y) : graphene.GetVdVs(x, y); break;
            case Op::GetVdsVgs: c.headstage ? graphene.GetVdsVgs(*c.headstage, x, y) : graphene.GetVdsVgs(x, y); break;
            case Op::SetVdVs: c.headstage ? graphene.SetVdVs(*c.headstage, c.a, c.b) : graphene.SetVdVs(c.a, c.b); break;
            case Op::SetVdsVgs:
                c.headstage ? graphene.SetVdsVgs(*c.headstage, c.a, c.b) : graphene.SetVdsVgs(c.a, c.b);
                break;
            }
        });
        EXPECT_EQ(thrown, c.status);
        // The resolution read comes first in each of the four operations. In the rows with
        // resolution 0 it is also the last request, since there is nothing to divide by.
        std::vector<Expected> sent = {In(kProperty, 203, hs, 4)};
        if (c.op == Op::GetVdVs || c.op == Op::GetVdsVgs) {
            sent.push_back(In(kProperty, 200, hs, 4));
            EXPECT_EQ(x, c.a);
            EXPECT_EQ(y, c.b);
        } else if (c.written) {
            // A Set writes both codes in one request and does not read the pair first; rows
            // without codes expect no write.
            sent.push_back(Out(kProperty, 200, hs, PairBytes(c.written->first, c.written->second)));
        }
        EXPECT_TRUE(Sent(Logged(), sent));
    }
}

TEST_F(GrapheneIntanNet, AFailedPairReadGivesTheVoltagesOfZeroWithItsStatus)
{
    CGrapheneFunctionNet graphene(rig.device);
    model.SetProperty(203, 0, 10);
    model.SetPair(200, 0, 100, -20);
    // Scripted without a count, so the stall meets the Vd/Vs read and the Vds/Vgs read further
    // down.
    rig.Firmware().Script(RequestKey::In(kProperty, 200), {Answer::Stall(0xE0100004)});
    int32_t vd = 5, vs = 5;
    EXPECT_EQ(Thrown([&] { graphene.GetVdVs(vd, vs); }), 0xE0100004u);
    // The outputs are overwritten with 0 although the call throws; the 5 put in beforehand must
    // not survive.
    EXPECT_EQ(vd, 0);
    EXPECT_EQ(vs, 0);
    rig.device.EnableExceptions(false);
    // Set to 5 again, because the first call already left zeros that would hide an output not
    // written.
    vd = vs = 5;
    graphene.GetVdsVgs(vd, vs);
    // With exceptions off the call returns normally, and the status is the one sign that the zeros
    // are not a measurement.
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), 0xE0100004u);
    EXPECT_EQ(vd, 0);
    EXPECT_EQ(vs, 0);

    // A failed resolution read: its status, and no pair read.
    rig.device.EnableExceptions(true);
    rig.Firmware().Script(RequestKey::In(kProperty, 203), {Answer::Stall(0xE0100004)});
    watch.Restart();
    EXPECT_EQ(Thrown([&] { graphene.GetVdVs(vd, vs); }), 0xE0100004u);
    EXPECT_EQ(Thrown([&] { graphene.SetVdVs(1, 1); }), 0xE0100004u);
    // One stalled read for the Get and one for the Set. The Set stops there too, so no code worked
    // out from an unknown resolution reaches the device.
    EXPECT_TRUE(Sent(Logged(), {Stalled(In(kProperty, 203, 0, 4)), Stalled(In(kProperty, 203, 0, 4))}));
}

TEST_F(GrapheneIntanNet, SettingsTravelWithTheirHeadstageOrPackedChannel)
{
    CGrapheneFunctionNet graphene(rig.device);
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<Expected> sent;
    };
    // A packed wIndex is the headstage shifted left by 12 plus the channel: headstage 2 and
    // channel 5 give 0x2000 + 5 = 0x2005, and 15 with 0xFFF fills it to 0xFFFF. The form with one
    // argument sends its index as it stands, so 0x1234 arrives unchanged.
    const std::vector<Case> cases = {
        {"DAC pair", [&] { graphene.SetVdVsDAC(-1, 2); }, {Out(kProperty, 200, 0, PairBytes(-1, 2))}},
        {"DAC pair of a headstage", [&] { graphene.SetVdVsDAC(4, 3, -4); }, {Out(kProperty, 200, 4, PairBytes(3, -4))}},
        {"range", [&] { graphene.SetVoltageRange(2, 500); }, {Out(kProperty, 202, 2, Le<int32_t>({500}))}},
        {"resolution", [&] { graphene.SetVoltageResolution(-3); }, {Out(kProperty, 203, 0, Le<int32_t>({-3}))}},
        {"DAC offset", [&] { graphene.SetDACOffset(1, -7, 8); }, {Out(kProperty, 204, 1, PairBytes(-7, 8))}},
        {"ADC offset", [&] { graphene.SetADCOffset(0x1234, -9); }, {Out(kProperty, 206, 0x1234, Le<int32_t>({-9}))}},
        {"ADC gain of channel 5 on headstage 2", [&] { graphene.SetADCGain(2, 5, 77); },
         {Out(kProperty, 207, 0x2005, Le<uint32_t>({77}))}},
        {"ADC offset at the packed limits", [&] { graphene.SetADCOffset(15, 0xFFF, 1); },
         {Out(kProperty, 206, 0xFFFF, Le<int32_t>({1}))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        watch.Restart();
        EXPECT_EQ(Thrown(c.call), 0u);
        EXPECT_TRUE(Sent(Logged(), c.sent));
    }

    // What was written reads back from the same wIndex.
    int16_t a = 0, b = 0;
    // These reads rely on the values the cases above left in the model, so changing a case there
    // changes the expectations here.
    graphene.GetVdVsDAC(4, a, b);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, -4);
    graphene.GetDACOffset(1, a, b);
    EXPECT_EQ(a, -7);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(graphene.GetVoltageRange(2), 500);
    // The range was written for headstage 2, and the call without a headstage reads index 0, which
    // still holds 0.
    EXPECT_EQ(graphene.GetVoltageRange(), 0);
    EXPECT_EQ(graphene.GetVoltageResolution(), -3);
    EXPECT_EQ(graphene.GetADCGain(2, 5), 77u);
    EXPECT_EQ(graphene.GetADCOffset(0x1234), -9);
    // Seeded directly, since none of the cases above writes properties 201 and 205. Headstage 6 is
    // set and index 0 is not, which tells the two overloads apart.
    model.SetProperty(201, 6, 1);
    model.SetProperty(205, 0, 470000);
    EXPECT_TRUE(graphene.GetVoltageReached(6));
    EXPECT_FALSE(graphene.GetVoltageReached());
    EXPECT_EQ(graphene.GetCur2VolResistance(), 470000u);

    // Fields that do not fit would reach another channel: refused unsent.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"headstage 16", [&] { graphene.GetADCGain(16, 5); }},
        {"channel 0x1000", [&] { graphene.SetADCOffset(1, 0x1000, 1); }},
        {"channel past wIndex", [&] { graphene.GetADCOffset(0x10000); }},
        {"headstage past wIndex", [&] { graphene.SetVoltageRange(0x10000, 1); }},
        {"voltages of a headstage past wIndex", [&] { graphene.SetVdVs(0x10000, 1, 1); }},
    };
    // Headstage 16 shows the danger: (16 << 12) + 5 is 0x10005, which cut to 16 bits would be
    // channel 5 of headstage 0.
    for (const auto& [name, call] : refused) {
        SCOPED_TRACE(name);
        watch.Restart();
        EXPECT_EQ(Thrown(call), Status_ParameterOutOfRange);
        // The unfiltered log is checked, so the voltage call must refuse its headstage even before
        // it reads the resolution.
        EXPECT_TRUE(watch.Requests().empty());
    }
}

TEST_F(GrapheneIntanNet, IntanRecordsAndQueries)
{
    CIntanMea_FunctionNet intan(rig.device);
    // The signed arguments keep their sign on the wire: -1 travels as four 0xFF bytes.
    intan.SetBandwidthByIndex(3, -1);
    intan.SetDSPHighPassByIndex(7);
    intan.AmplifierSettle();
    intan.SetIntanRegister(0x1F, -2);
    intan.SetDiagnosticMode(1);
    // The channel list goes out as 32-bit values, so 0x10000 is not cut, and an empty list is
    // still sent, as a request without data.
    intan.BeginImpedanceCheck({1, -1, 0x10000});
    intan.BeginImpedanceCheck({});
    EXPECT_TRUE(Sent(Logged(), {Out(kProperty, 64, 0, Le<int32_t>({3, -1})), Out(kProperty, 65, 0, Le<uint32_t>({7})),
                                Out(kProperty, 66, 0, {}), Out(kProperty, 67, 0x1F, Le<int32_t>({-2})),
                                Out(kProperty, 68, 0, {1}), Out(kProperty, 69, 0, Le<int32_t>({1, -1, 0x10000})),
                                Out(kProperty, 69, 0, {})}));
    // One record for each of the seven calls above, the two without data included.
    EXPECT_EQ(model.Records().size(), 7u);

    model.SetQuery(0x140, 2, 7500);
    model.SetQuery(0x141, 2, 1);
    model.SetQuery(0x142, 0, 0xFFFFFFFF);
    // Together with the all-ones value before it, this pins the conversion: 0xFFFFFFFF reads as
    // -1, while 0x80000000 stays 2147483648, which a signed 32-bit result could not hold.
    model.SetQuery(0x142, 1, 0x80000000);
    // Chip and register share the index as (chip << 8) + register: chip 3 and register 40 give 768
    // + 40 = 0x328.
    model.SetQuery(0x143, (3 << 8) + 40, 0xAB);
    model.SetQuery(0x144, 17, 123456);
    watch.Restart();
    EXPECT_EQ(intan.GetUpperFrequencyByIndex(2), 7500u);
    EXPECT_EQ(intan.GetLowerFrequencyByIndex(2), 1u);
    EXPECT_EQ(intan.GetDSPHighPassByIndex(0), -1);
    EXPECT_EQ(intan.GetDSPHighPassByIndex(1), 2147483648LL);
    EXPECT_EQ(intan.GetIntanRegister(3, 40), 0xABu);
    // The largest chip and register are still accepted and fill the index to 0xFFFF; nothing was
    // seeded there, so the value is 0.
    EXPECT_EQ(intan.GetIntanRegister(255, 255), 0u);
    EXPECT_EQ(intan.GetImpedanceResult(17), 123456u);
    EXPECT_TRUE(Sent(Logged(kQuery), {In(kQuery, 0x140, 2, 4), In(kQuery, 0x141, 2, 4), In(kQuery, 0x142, 0, 4),
                                      In(kQuery, 0x142, 1, 4), In(kQuery, 0x143, 0x328, 4),
                                      In(kQuery, 0x143, 0xFFFF, 4), In(kQuery, 0x144, 17, 4)}));

    // A chip or register past 8 bits would name another one: refused unsent.
    watch.Restart();
    // Chip 256 shifted left by 8 is 0x10000, which cut to 16 bits would name chip 0. Register 256
    // would run over into the chip field and name chip 1, register 0.
    EXPECT_EQ(Thrown([&] { intan.GetIntanRegister(256, 0); }), Status_ParameterOutOfRange);
    EXPECT_EQ(Thrown([&] { intan.GetIntanRegister(0, 256); }), Status_ParameterOutOfRange);
    // 0x4000 entries of four bytes are 0x10000 bytes, one more than the 16-bit length of a control
    // transfer can state.
    EXPECT_EQ(Thrown([&] { intan.BeginImpedanceCheck(std::vector<int32_t>(0x4000, 1)); }), Status_InvalidParameter);
    EXPECT_TRUE(watch.Requests().empty());

    // A failed query reads 0 with its status.
    rig.Firmware().Script(RequestKey::In(kQuery, 0x142), {Answer::Stall(0xE0100004)});
    rig.device.EnableExceptions(false);
    // A failure gives 0 and not -1, because -1 is a value the device can really return. The status
    // has to be read to tell this 0 from a real one.
    EXPECT_EQ(intan.GetDSPHighPassByIndex(0), 0);
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), 0xE0100004u);
}

}  // namespace
}  // namespace vek::testing::amp
