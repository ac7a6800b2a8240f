// The acquisition unit's own commands through CZarvoDacqNet on the emulated
// robot: what each sends (request, wValue, wIndex, bytes), what comes back
// from the device's store, the display text's 257-byte answer, and the
// refusals that send nothing (16-bit fields, coefficient arrays beyond a
// control transfer) or report a short answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/robotics/RobotDacqFixture.h"

namespace Vek::Usb::test {
namespace {

using vek::emulator::Answer;
using vek::emulator::RequestKey;
using Bytes = std::vector<uint8_t>;

// Calls on an acquisition unit are checked against the emulated robot from both ends: the requests
// in the unit's log and the values kept in the device model. The send table expects exactly one
// request per call, while the round-trip test writes through the unit and reads back through the
// unit or the model. Display texts and failures have tables of their own. Scripted answers replace
// the model's for a limited number of requests, so they are set up right before the call they are
// meant for. The last test ends with exceptions disabled, where the recorded status is what tells
// a failure from a real zero.
struct SendCase {
    std::string name;
    std::function<void(CZarvoDacqNet&)> call;
    Direction direction;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    // For reads, the number of bytes asked for, which may be more than the device returns.
    uint16_t length;
    Bytes data;  // OUT only
};

class RobotDacqCommandsNet : public RobotDacqFixture {};

TEST_F(RobotDacqCommandsNet, TheUnitsReportTheirFamilies)
{
    EXPECT_EQ(unit.GetDeviceEnum(), DeviceEnumNet::VEK_ZARVO_DEVICE);
    // A unit built without a robot must report the same family as the fixture's unit.
    EXPECT_EQ(CZarvoDacqNet().GetDeviceEnum(), DeviceEnumNet::VEK_ZARVO_DEVICE);
    CWEPDacqNet wep;
    EXPECT_EQ(wep.GetDeviceEnum(), DeviceEnumNet::VEK_MEAUSB_DEVICE) << "an MEA USB device's";
    // Looks behind the wrapper: the native object it holds must be of the derived type, not just
    // some acquisition device.
    EXPECT_NE(dynamic_cast<CWEPDacq*>(wep.GetUnManagedPointer()), nullptr);
}

TEST_F(RobotDacqCommandsNet, EachCommandSendsItsRequest)
{
    // The robot's own device takes the acquisition trigger (an acquisition model answers it itself).
    robot.Device().GetFirmware().Script(RequestKey::Out(0x25, 1), {Answer::Ack()});
    const auto out = Direction::Out;
    const auto in = Direction::In;
    // Configuration bits share wValue 0x0176, with the bit number in wIndex and one data byte; the
    // other values travel as 32-bit words, low byte first, so -70 is BA FF FF FF. Reads fix the
    // length: seven coefficients are 28 bytes, and a display text asks for 256 characters plus a
    // closing zero.
    const std::vector<SendCase> cases = {
        {"SetConfigurationBitRed_Led(true)", [](auto& u) { u.SetConfigurationBitRed_Led(true); }, out, 0x69, 0x0176, 9,
         1, {1}},
        {"SetConfigurationBitSupply(false)", [](auto& u) { u.SetConfigurationBitSupply(false); }, out, 0x69, 0x0176, 0,
         1, {0}},
        {"GetConfigurationBitRed_LedSaturation", [](auto& u) { u.GetConfigurationBitRed_LedSaturation(); }, in, 0x69,
         0x0176, 14, 1, {}},
        {"SetCommand(5, -1)", [](auto& u) { u.SetCommand(5, -1); }, out, 0x69, 0xF005, 0, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"GetAllDigout", [](auto& u) { u.GetAllDigout(); }, in, 0x69, 0xF020, 0, 4, {}},
        {"SetAllDigout(0x81)", [](auto& u) { u.SetAllDigout(0x81); }, out, 0x69, 0xF020, 0, 4, {0x81, 0, 0, 0}},
        {"SetFilterCoeffs(3, {1, 2})", [](auto& u) { u.SetFilterCoeffs(3, {1, 2}); }, out, 0x69, 0x0401, 3, 8,
         {1, 0, 0, 0, 2, 0, 0, 0}},
        {"SetFilterCoeffs(3, {})", [](auto& u) { u.SetFilterCoeffs(3, {}); }, out, 0x69, 0x0401, 3, 0, {}},
        {"SetNoFilterCoeffs(3)", [](auto& u) { u.SetNoFilterCoeffs(3); }, out, 0x69, 0x0401, 3, 0, {}},
        {"GetFilterCoeffs(3) reads 7", [](auto& u) { u.GetFilterCoeffs(3); }, in, 0x69, 0x0401, 3, 28, {}},
        {"DoRamp(1, -2, 3, 4)", [](auto& u) { u.DoRamp(1, -2, 3, 4); }, out, 0x69, 0x0011, 0, 16,
         {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 4, 0, 0, 0}},
        {"SetTriggerMaskValue(default mask, start queue, table run)",
         [](auto& u) {
             // Mask and value fill the eight data bytes, 0xFF00 and then 0x0500, while the virtual
             // device goes into wIndex.
             u.SetTriggerMaskValue(CZarvoDacqNet::TriggerMask_Default, CZarvoDacqNet::TriggerValue_StartQueue,
                                   CZarvoDacqNet::VirtualDevice_TableRun);
         },
         out, 0x25, 1, 1, 8, {0x00, 0xFF, 0, 0, 0x00, 0x05, 0, 0}},
        {"Emu_SetCellPotential(-70)", [](auto& u) { u.Emu_SetCellPotential(-70); }, out, 0x69, 0x4005, 0, 4,
         {0xBA, 0xFF, 0xFF, 0xFF}},
        {"GetNIC_MS", [](auto& u) { u.GetNIC_MS(); }, in, 0x69, 0x018E, 0, 4, {}},
        {"GetClampAmpSerialNumber", [](auto& u) { u.GetClampAmpSerialNumber(); }, in, 0x69, 0x0141, 0, 4, {}},
        {"SetDigout(2, true)", [](auto& u) { u.SetDigout(2, true); }, out, 0x69, 0x0800, 2, 4, {1, 0, 0, 0}},
        {"SetDownsampleFactor(4, 10)", [](auto& u) { u.SetDownsampleFactor(4, 10); }, out, 0x69, 0x0400, 4, 4,
         {10, 0, 0, 0}},
        {"SetDisplayText(1, \"Hi\")", [](auto& u) { u.SetDisplayText(1, "Hi"); }, out, 0x69, 0x5001, 1, 2, {'H', 'i'}},
        {"GetDisplayText(1) asks 257", [](auto& u) { u.GetDisplayText(1); }, in, 0x69, 0x5001, 1, 257, {}},
        {"UpdateDisplay", [](auto& u) { u.UpdateDisplay(); }, out, 0x69, 0x5003, 0, 0, {}},
        {"GetUpdateDisplay", [](auto& u) { u.GetUpdateDisplay(); }, in, 0x69, 0x5003, 0, 4, {}},
        {"ClampAmpRestart", [](auto& u) { u.ClampAmpRestart(); }, out, 0x69, 0x0160, 0, 0, {}},
        {"TableDefBegin", [](auto& u) { u.TableDefBegin(); }, out, 0x69, 0x0200, 0, 0, {}},
        {"TableDefEnd", [](auto& u) { u.TableDefEnd(); }, out, 0x69, 0x0201, 0, 0, {}},
        {"Table_Wait(500)", [](auto& u) { u.Table_Wait(500); }, out, 0x69, 0x0202, 0, 4, {0xF4, 0x01, 0, 0}},
        {"StopTable()", [](auto& u) { u.StopTable(); }, out, 0x69, 0x0211, 0, 0, {}},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        Log().Clear();
        ASSERT_EQ(StatusOf([&] { c.call(unit); }), 0u);
        const std::vector<LoggedRequest> log = UnitLog();
        // Fatal, because the checks below index the first entry.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].direction, c.direction);
        EXPECT_EQ(log[0].request, c.request);
        EXPECT_EQ(log[0].value, c.value);
        EXPECT_EQ(log[0].index, c.index);
        EXPECT_EQ(log[0].length, c.length);
        // The read rows leave their data empty, so there is nothing to compare for them.
        if (c.direction == Direction::Out) {
            EXPECT_EQ(log[0].data, c.data);
        }
    }
    Settle();
}

TEST_F(RobotDacqCommandsNet, ValuesComeBackAsTheDeviceKeepsThem)
{
    // -60000 does not fit into 16 bits, so it comes back intact only if the full word and its sign
    // are kept.
    unit.SetUClamp(-60000);
    unit.Emu_SetNoise(17);
    unit.SetSimulation(0x80000001u);
    unit.SetDownsampleFactor(4, 10);
    unit.SetDigout(2, true);
    unit.SetConfigurationBitBlu_LedToggleFast(true);
    unit.SetConfigurationBit(3, true);
    unit.SetFilterCoeffs(5, {-1, 2, -3, 4, -5, 6, -7});
    unit.SetDisplayText(0, "Zarvo");
    // Put straight into the model, under the code that GetIC reads further down.
    model.SetValue(0x015E, 0, static_cast<uint32_t>(-1234));

    EXPECT_EQ(unit.GetUClamp(), -60000);
    EXPECT_EQ(unit.Emu_GetNoise(), 17);
    EXPECT_EQ(unit.GetSimulation(), 0x80000001u);
    EXPECT_EQ(unit.GetDownsampleFactor(4), 10);
    // Factor 3 was not written: the 10 stored for index 4 must not show up under another index.
    EXPECT_EQ(unit.GetDownsampleFactor(3), 0);
    EXPECT_TRUE(unit.GetDigout(2));
    EXPECT_FALSE(unit.GetDigout(1));
    EXPECT_TRUE(unit.GetConfigurationBitBlu_LedToggleFast());
    EXPECT_FALSE(unit.GetConfigurationBitBlu_LedToggleSlow());
    // Bit 12 comes from the named blue LED setter and bit 3 from the generic one; both end up in
    // the same word, 0x1008.
    EXPECT_EQ(unit.GetConfigurationBits(), (1u << 12) | (1u << 3));
    EXPECT_EQ(unit.GetFilterCoeffs(5), (std::vector<int32_t>{-1, 2, -3, 4, -5, 6, -7}));
    EXPECT_EQ(unit.GetDisplayText(0), "Zarvo");
    EXPECT_EQ(unit.GetIC(), -1234);
    EXPECT_EQ(model.ConfigurationBit(12), true);
    // Empty until a ramp has been sent, so the four values checked next come from the DoRamp call
    // between the two checks.
    EXPECT_EQ(model.LastRamp(), std::vector<int32_t>{});
    unit.DoRamp(-100, 100, 2000, 1);
    EXPECT_EQ(model.LastRamp(), (std::vector<int32_t>{-100, 100, 2000, 1}));
    unit.SetNoFilterCoeffs(5);
    EXPECT_TRUE(model.Coefficients(5).empty());
    // The empty write of SetNoFilterCoeffs counts as a write too: it clears the seven values
    // stored earlier and brings the count to two.
    EXPECT_EQ(model.CoefficientWrites(5), 2u);
}

TEST_F(RobotDacqCommandsNet, DisplayTextEndsAtTheFirstZeroOrAfter256Characters)
{
    struct TextCase {
        std::string name;
        Bytes answer;
        std::string text;
    };
    // One byte more than a text may have: with no zero in it, the 257th character is dropped.
    const Bytes full(257, 'x');
    Bytes withZero = {'a', 'b', 0, 'c'};
    // The longest text that still has its closing zero: 256 characters must all come back.
    Bytes lastIsZero(256, 'y');
    lastIsZero.push_back(0);
    const std::vector<TextCase> cases = {
        {"257 bytes without a zero", full, std::string(256, 'x')},
        {"a zero in the middle", withZero, "ab"},
        {"256 characters and a zero", lastIsZero, std::string(256, 'y')},
        {"a short answer without a zero", {'o', 'k'}, "ok"},
        {"nothing", {}, ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        model.SetDisplayAnswer(7, c.answer);
        // Short and even empty answers are valid here, unlike for the getters of fixed size; a
        // thrown status would fail the test.
        EXPECT_EQ(unit.GetDisplayText(7), c.text);
    }
}

TEST_F(RobotDacqCommandsNet, RefusalsSendNothingAndShortAnswersFail)
{
    struct RefusalCase {
        std::string name;
        std::function<void(CZarvoDacqNet&)> call;
        uint32_t status;
        // 0 for calls refused before sending, 1 where the request went out and its answer was too
        // short.
        size_t sent;  // unit requests logged
    };
    auto& fw = robot.Device().GetFirmware();
    // Cut to 16 bits, index 0x10000 would address entry 0 and 0x10001 entry 1, so such values are
    // refused instead. The size limit is that of a control transfer, whose length field ends at
    // 65535: 16384 coefficients of 4 bytes make 65536, one too many.
    const std::vector<RefusalCase> cases = {
        {"an output index above 65535", [](auto& u) { u.SetDigout(0x10000, true); }, 0xA010000D, 0},
        {"a filter index above 65535", [](auto& u) { u.GetFilterCoeffs(0x10000); }, 0xA010000D, 0},
        {"a configuration bit above 65535", [](auto& u) { u.SetConfigurationBit(0x10000, true); }, 0xA010000D, 0},
        {"a display index above 65535", [](auto& u) { u.SetDisplayText(0x12345, "x"); }, 0xA010000D, 0},
        {"a virtual device above 65535", [](auto& u) { u.SetTriggerMaskValue(1, 1, 0x10001); }, 0xA010000D, 0},
        {"16384 coefficients (65536 bytes)",
         [](auto& u) { u.SetFilterCoeffs(1, std::vector<int32_t>(16384, 1)); }, 0xE0100300, 0},
        {"a display text of 65536 bytes", [](auto& u) { u.SetDisplayText(1, std::string(65536, 'a')); }, 0xE0100300,
         0},
        {"a value answered in 2 bytes",
         [&](auto& u) {
             // Scripted inside the call, so that the one shortened answer is used up by the read
             // that follows.
             fw.Script(RequestKey::In(0x69, 0x0171), {Answer::Pass().Short(2).Times(1)});
             u.GetUClamp();
         },
         0xE0100900, 1},
        {"coefficients answered in 8 bytes",
         [&](auto& u) {
             fw.Script(RequestKey::In(0x69, 0x0401), {Answer::Pass().Short(8).Times(1)});
             u.GetFilterCoeffs(2);
         },
         0xE0100900, 1},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Log().Clear();
        EXPECT_EQ(StatusOf([&] { c.call(unit); }), c.status);
        EXPECT_EQ(UnitLog().size(), c.sent);
    }

    // With exceptions disabled the getters answer 0 and the status stays recorded.
    unit.EnableExceptions(false);
    // Non-zero coefficients are stored first, so the zeros expected below cannot be the device's
    // own values.
    unit.SetFilterCoeffs(6, {9, 9, 9, 9, 9, 9, 9});
    fw.Script(RequestKey::In(0x69, 0x0401), {Answer::Pass().Short(27).Times(1)});
    // 27 of 28 bytes would hold six whole coefficients, yet none is used; the result keeps its
    // seven entries, all 0.
    EXPECT_EQ(unit.GetFilterCoeffs(6), std::vector<int32_t>(7, 0));
    EXPECT_EQ(unit.GetStatusOfLastCommand(), 0xE0100900u);
    fw.Script(RequestKey::In(0x69, 0x5001), {Answer::Stall(0xA0110000).Times(1)});
    // A stalled read gives an empty text, the same as a display without text, so the status has to
    // be asked.
    EXPECT_EQ(unit.GetDisplayText(0), "");
    EXPECT_EQ(unit.GetStatusOfLastCommand(), 0xA0110000u);
    // Here 0 is a real answer: the read succeeds and replaces the stall's status with 0.
    EXPECT_EQ(unit.GetUClamp(), 0);
    EXPECT_EQ(unit.GetStatusOfLastCommand(), 0u);
}

}  // namespace
}  // namespace Vek::Usb::test
