// The temperature controller through CJolDeviceNet against its emulated
// model: every operation is its request (0x28, the thermocouples 0x31) with
// the device's value; the two failure styles; channels that would alias
// refused unsent; the unit and name blocks; the multiwell heater power in
// watts; a heater settling at its set point on virtual time.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/ThrownStatus.h"
#include "api/instruments/InstrumentMachine.h"
#include "api/instruments/JolDeviceNet.h"
#include "core/Status.h"
#include "emulator/instruments/TemperatureControllerModel.h"
#include "platform/Clock.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::instruments::TemperatureControllerModel;
using emulator::instruments::WordBytes;

// A RequestWatch follows one request number, so a test that uses both kinds of operation needs to
// know which of these two it is watching.
constexpr uint8_t kPid = 0x28;
constexpr uint8_t kFluid = 0x31;

// A test starts with one controller connected through its family's list, on a virtual clock that
// moves when the test advances it. Destruction runs backwards: the wrapper goes first, then the
// machine with the model, then the clock.
class JolNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Not the first product number of the family; the list test at the end takes that one, so
        // both must be recognised.
        model = &machine.Add<TemperatureControllerModel>(Identity(products::kJolFirst + 2, "JOL"));
        // ConnectTo asserts inside its own function, which by itself would end that function
        // alone. The macro passes the failure on, so SetUp stops too.
        ASSERT_NO_FATAL_FAILURE(ConnectTo(jol, DeviceEnumNet::VEK_JOL_DEVICE, *model));
    }
    // The log from an index on, whatever the request number. It shows that nothing at all was
    // sent, which a RequestWatch on one number cannot. from must not be past the end of the log.
    std::vector<LoggedRequest> Logged(size_t from) const
    {
        const auto all = model->GetFirmware().Log().Entries();
        return {all.begin() + std::ptrdiff_t(from), all.end()};
    }

    platform::ScopedTestClock clock;  // first in, last out
    InstrumentMachine machine;
    TemperatureControllerModel* model = nullptr;
    CJolDeviceNet jol;
};

// Channel 3 is a measuring channel without a heater: its values are what
// the model holds.
constexpr uint32_t kCh = 3;

// The table holds member function pointers, so one body checks all the plain getters: put a value
// into the model, call, and compare both the result and the request.
TEST_F(JolNet, EveryChannelReadIsItsRequestWithTheDevicesValue)
{
    using Get = int32_t (CJolDeviceNet::*)(uint32_t);
    struct Row {
        const char* name;
        uint16_t wValue;
        Get get;
    };
    // The wValues follow a pattern that helps when adding a row: GetP is 0x98, its minimum 0xA8,
    // its maximum 0xB8 and its Decp 0xC8, so the high digit tells which of the four is read.
    const std::vector<Row> rows = {
        {"GetValue", 0x83, &CJolDeviceNet::GetValue},
        {"GetValueHires", 0x88, &CJolDeviceNet::GetValueHires},
        {"GetHeaterTemp", 0x89, &CJolDeviceNet::GetHeaterTemp},
        {"GetSetpoint", 0x90, &CJolDeviceNet::GetSetpoint},
        {"GetDevice", 0x91, &CJolDeviceNet::GetDevice},
        {"GetOnOff", 0x92, &CJolDeviceNet::GetOnOff},
        {"GetCalibration", 0x93, &CJolDeviceNet::GetCalibration},
        {"GetP", 0x98, &CJolDeviceNet::GetP},
        {"GetI", 0x99, &CJolDeviceNet::GetI},
        {"GetD", 0x9A, &CJolDeviceNet::GetD},
        {"GetMaxP", 0x9B, &CJolDeviceNet::GetMaxP},
        {"GetSetpointMin", 0xA0, &CJolDeviceNet::GetSetpointMin},
        {"GetCalibrationMin", 0xA3, &CJolDeviceNet::GetCalibrationMin},
        {"GetPMin", 0xA8, &CJolDeviceNet::GetPMin},
        {"GetIMin", 0xA9, &CJolDeviceNet::GetIMin},
        {"GetDMin", 0xAA, &CJolDeviceNet::GetDMin},
        {"GetMaxpMin", 0xAB, &CJolDeviceNet::GetMaxpMin},
        {"GetSetpointMax", 0xB0, &CJolDeviceNet::GetSetpointMax},
        {"GetCalibrationMax", 0xB3, &CJolDeviceNet::GetCalibrationMax},
        {"GetPMax", 0xB8, &CJolDeviceNet::GetPMax},
        {"GetIMax", 0xB9, &CJolDeviceNet::GetIMax},
        {"GetDMax", 0xBA, &CJolDeviceNet::GetDMax},
        {"GetMaxpMax", 0xBB, &CJolDeviceNet::GetMaxpMax},
        {"GetSetpointDecp", 0xC0, &CJolDeviceNet::GetSetpointDecp},
        {"GetCalibrationDecp", 0xC3, &CJolDeviceNet::GetCalibrationDecp},
        {"GetPDecp", 0xC8, &CJolDeviceNet::GetPDecp},
        {"GetIDecp", 0xC9, &CJolDeviceNet::GetIDecp},
        {"GetDDecp", 0xCA, &CJolDeviceNet::GetDDecp},
        {"GetMaxpDecp", 0xCB, &CJolDeviceNet::GetMaxpDecp},
        {"GetHeaterLimit", 0xD0, &CJolDeviceNet::GetHeaterLimit},
        {"GetResX", 0xF0, &CJolDeviceNet::GetResX},
        {"GetResS", 0xF1, &CJolDeviceNet::GetResS},
        {"GetRes1", 0xF2, &CJolDeviceNet::GetRes1},
        {"GetRes2", 0xF3, &CJolDeviceNet::GetRes2},
        {"GetPwrSet", 0xF4, &CJolDeviceNet::GetPwrSet},
        {"GetPwrOut", 0xF5, &CJolDeviceNet::GetPwrOut},
        {"GetDuty", 0xF6, &CJolDeviceNet::GetDuty},
        {"GetUOut", 0xF7, &CJolDeviceNet::GetUOut},
        {"GetIOut", 0xF8, &CJolDeviceNet::GetIOut},
        {"GetROut", 0xF9, &CJolDeviceNet::GetROut},
        {"GetPOut", 0xFA, &CJolDeviceNet::GetPOut},
        {"GetCurrent", 0xFB, &CJolDeviceNet::GetCurrent},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Different for each row, for example -131007 for 0x83, so a getter that asks for a
        // neighbour's wValue returns the wrong number.
        const int32_t value = -int32_t(row.wValue) * 1000 - 7;  // negative: the sign comes through
        model->SetWord(row.wValue, kCh, value);
        RequestWatch watch(model->GetFirmware(), kPid);
        // The inner parentheses are needed because a call binds tighter than the member pointer
        // operator.
        EXPECT_EQ((jol.*row.get)(kCh), value);
        // Comparing the whole list also catches an extra request. The channel travels in wIndex,
        // and the answer is one 4-byte little-endian word.
        EXPECT_EQ(watch.Requests(), std::vector<LoggedRequest>{In(kPid, row.wValue, kCh, 4, WordBytes(uint32_t(value)))});
    }

    // Unsigned and boolean reads of a channel.
    model->SetWord(0x86, kCh, -2);
    // The same 32 bits read as unsigned: -2 becomes 0xFFFFFFFE.
    EXPECT_EQ(jol.GetVolti(kCh), 0xFFFFFFFEu);
    for (auto [wValue, get] : {std::pair{uint16_t(0xD1), &CJolDeviceNet::GetEnableHeaterLimit},
                               std::pair{uint16_t(0xD2), &CJolDeviceNet::GetEnableThermocouple}}) {
        SCOPED_TRACE(wValue);
        // 2 and not 1, so that a getter testing the lowest bit or comparing with 1 would fail: a
        // non-zero word counts as true.
        model->SetWord(wValue, kCh, 2);
        EXPECT_TRUE((jol.*get)(kCh));
        model->SetWord(wValue, kCh, 0);
        EXPECT_FALSE((jol.*get)(kCh));
    }
    model->SetWord(0xD3, kCh, 6);
    EXPECT_EQ(jol.GetSensorType(kCh), JolSensorTypeEnumNet::PT1000);
}

// Each setter is checked twice, by the request it sends and by what the model then holds. The
// model is asked directly, so a wrong getter cannot hide a wrong setter.
TEST_F(JolNet, EveryWriteIsItsRequestAndReadsBack)
{
    using Set = void (CJolDeviceNet::*)(uint32_t, int32_t);
    struct Row {
        const char* name;
        uint16_t wValue;  // written here, read at wValue + 0x80
        Set set;
    };
    const std::vector<Row> rows = {
        {"SetSetpoint", 0x10, &CJolDeviceNet::SetSetpoint},       {"SetDevice", 0x11, &CJolDeviceNet::SetDevice},
        {"SetCalibration", 0x13, &CJolDeviceNet::SetCalibration}, {"SetP", 0x18, &CJolDeviceNet::SetP},
        {"SetI", 0x19, &CJolDeviceNet::SetI},                     {"SetD", 0x1A, &CJolDeviceNet::SetD},
        {"SetMaxP", 0x1B, &CJolDeviceNet::SetMaxP},               {"SetHeaterLimit", 0x50, &CJolDeviceNet::SetHeaterLimit},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // For 0x10 this is -116. It differs between rows and is negative, so the sign must survive
        // the way out.
        const int32_t value = -int32_t(row.wValue) - 100;
        RequestWatch watch(model->GetFirmware(), kPid);
        (jol.*row.set)(kCh, value);
        EXPECT_EQ(watch.Requests(), std::vector<LoggedRequest>{Out(kPid, row.wValue, kCh, WordBytes(uint32_t(value)))});
        // The write at 0x10 shows up at 0x90, the wValue GetSetpoint reads.
        EXPECT_EQ(model->Word(uint16_t(row.wValue + 0x80), kCh), value);
    }
    using SetBool = void (CJolDeviceNet::*)(uint32_t, bool);
    for (auto [wValue, set] : {std::pair{uint16_t(0x12), SetBool(&CJolDeviceNet::SetOnOff)},
                               std::pair{uint16_t(0x51), SetBool(&CJolDeviceNet::SetEnableHeaterLimit)},
                               std::pair{uint16_t(0x52), SetBool(&CJolDeviceNet::SetEnableThermocouple)}}) {
        SCOPED_TRACE(wValue);
        RequestWatch watch(model->GetFirmware(), kPid);
        (jol.*set)(kCh, true);
        (jol.*set)(kCh, false);
        // A bool goes out as a full 4-byte word of 1 or 0, not as a single byte.
        EXPECT_EQ(watch.Requests(), (std::vector<LoggedRequest>{Out(kPid, wValue, kCh, {1, 0, 0, 0}),
                                                                Out(kPid, wValue, kCh, {0, 0, 0, 0})}));
    }
    RequestWatch watch(model->GetFirmware(), kPid);
    jol.SetSensorType(kCh, JolSensorTypeEnumNet::NTC10K);
    jol.SetDeviceType(JolDeviceTypeEnumNet::Gorvath);
    EXPECT_EQ(jol.GetDeviceType(), JolDeviceTypeEnumNet::Gorvath);
    // The sensor type belongs to a channel and carries it in wIndex; the device type belongs to
    // the whole controller and uses wIndex 0. The enum values on the wire are 5 for NTC10K and 3
    // for Gorvath.
    EXPECT_EQ(watch.Requests(), (std::vector<LoggedRequest>{Out(kPid, 0x53, kCh, WordBytes(5)),
                                                            Out(kPid, 0x1D, 0, WordBytes(3)),
                                                            In(kPid, 0x9D, 0, 4, WordBytes(3))}));
}

TEST_F(JolNet, DeviceReadsTextsAndTheFactoryReset)
{
    // Values of the whole device are kept under index 0, which is what their getters send.
    model->SetWord(0x80, 0, 2);
    model->SetWord(0x81, 0, 6);
    model->SetWord(0x85, 0, -1);
    model->SetWord(0x87, 0, 3);
    model->SetWord(0x8A, 0, 1);
    RequestWatch watch(model->GetFirmware(), kPid);
    EXPECT_EQ(jol.GetNumControlChannels(), 2u);
    EXPECT_EQ(jol.GetNumMeasureChannels(), 6u);
    // GetBoardTemp returns an unsigned number, so the stored -1 comes back as 0xFFFFFFFF.
    EXPECT_EQ(jol.GetBoardTemp(), 0xFFFFFFFFu);
    EXPECT_EQ(jol.GetNumDevices(), 3u);
    EXPECT_TRUE(jol.GetHasThermocouple());
    EXPECT_EQ(watch.Requests(),
              (std::vector<LoggedRequest>{In(kPid, 0x80, 0, 4, WordBytes(2)), In(kPid, 0x81, 0, 4, WordBytes(6)),
                                          In(kPid, 0x85, 0, 4, WordBytes(0xFFFFFFFF)), In(kPid, 0x87, 0, 4, WordBytes(3)),
                                          In(kPid, 0x8A, 0, 4, WordBytes(1))}));

    // block is what the device holds, wLength what the read asks for, and text what the caller
    // gets. The three can differ in length.
    struct TextRow {
        const char* name;
        uint16_t wValue;
        std::vector<uint8_t> block;
        std::function<std::string(CJolDeviceNet&)> call;
        uint16_t wLength;
        std::string text;
    };
    // Both texts end at the first zero or at the end of the received bytes. A unit gives at most
    // three characters of its four bytes, so degC becomes deg, while a name may fill all 24.
    const std::vector<TextRow> texts = {
        {"a unit of four non-zero bytes: three characters", 0x84, {'d', 'e', 'g', 'C'},
         [](auto& j) { return j.GetUnit(kCh); }, 4, "deg"},
        {"a unit with its zero", 0x84, {'C', 0, 'x', 'y'}, [](auto& j) { return j.GetUnit(kCh); }, 4, "C"},
        {"a unit of two bytes", 0x84, {'m', 'V'}, [](auto& j) { return j.GetUnit(kCh); }, 4, "mV"},
        {"a name of 24 bytes without a zero", 0x9C, std::vector<uint8_t>(24, 'N'),
         [](auto& j) { return j.GetDevname(kCh); }, 24, std::string(24, 'N')},
        {"a name cut at its zero", 0x9C, {'H', 'o', 't', 0, 'x'}, [](auto& j) { return j.GetDevname(kCh); }, 24, "Hot"},
    };
    for (const TextRow& row : texts) {
        SCOPED_TRACE(row.name);
        model->SetBlock(row.wValue, kCh, row.block);
        watch.Restart();
        EXPECT_EQ(row.call(jol), row.text);
        // The read asks for the block alone; the device cannot answer more.
        EXPECT_EQ(watch.Requests(), std::vector<LoggedRequest>{In(kPid, row.wValue, kCh, row.wLength, row.block)});
    }

    watch.Restart();
    // An empty name is still sent, as the terminating zero alone.
    jol.SetDevname(kCh, "");
    jol.SetDevname(kCh, "Bath");
    EXPECT_EQ(jol.GetDevname(kCh), "Bath");
    // The wrapper does not cut: 30 characters and the zero go out as 31 bytes, and the model keeps
    // 24.
    jol.SetDevname(kCh, std::string(30, 'L'));  // the device keeps what fits
    EXPECT_EQ(jol.GetDevname(kCh), std::string(24, 'L'));
    const auto requests = watch.Requests();
    // Three writes and two reads. In call order, the writes are entries 0, 1 and 3. Fatal, because
    // entries are indexed below.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0], Out(kPid, 0x1C, kCh, {0}));
    EXPECT_EQ(requests[1], Out(kPid, 0x1C, kCh, {'B', 'a', 't', 'h', 0}));
    EXPECT_EQ(requests[3].data.size(), 31u);

    // The factory reset restores what the device came with.
    jol.SetP(0, 999);
    // Drops the SetP before it, so the reset must stand alone in the log.
    watch.Restart();
    jol.FactoryReset();
    EXPECT_EQ(watch.Requests(), std::vector<LoggedRequest>{Out(kPid, 0x23, 0, {})});
    EXPECT_EQ(model->FactoryResets(), 1u);
    // 100 replaces the 999 just written, so the reset reached the control values.
    EXPECT_EQ(jol.GetP(0), 100);
    // The default name counts from one, so channel index 3 is called Channel 4. It also shows the
    // long name is gone.
    EXPECT_EQ(jol.GetDevname(kCh), "Channel 4");
}

TEST_F(JolNet, ThermocouplesGoOverTheFluidControlRequest)
{
    // The part of the model that answers request 0x31. It stores unsigned words, hence the casts
    // of the negative values.
    auto& fluid = model->Fluid();
    fluid.SetValue(0x93, 2, uint32_t(-15));
    fluid.SetValue(0x94, 2, 3105);
    fluid.SetValue(0x92, 2, 230);
    // Placed in the model beforehand; the test reads it after the calibration command has been
    // sent.
    fluid.SetCalibrationResult(2, uint32_t(-4));
    RequestWatch watch(model->GetFirmware(), kFluid);
    EXPECT_EQ(jol.GetThermocoupleTemp(2), -15);
    EXPECT_EQ(jol.GetThermocoupleTempAbs(2), 3105);
    EXPECT_EQ(jol.GetThermocoupleReferenceTemp(2), 230);
    jol.CalibrateThermocouple(2);
    EXPECT_EQ(jol.GetThermocoupleCalibration(2), -4);
    jol.SetThermocoupleNanovoltPerKelvin(2, 40700);
    EXPECT_EQ(jol.GetThermocoupleNanovoltPerKelvin(2), 40700u);
    // The list fixes the order as well. Calibrating is a write without data at 0x21 with its
    // result at 0xA1, and the value written at 0x22 is read at 0xA2: the distance of 0x80 holds
    // here too.
    EXPECT_EQ(watch.Requests(),
              (std::vector<LoggedRequest>{
                  In(kFluid, 0x93, 2, 4, WordBytes(uint32_t(-15))), In(kFluid, 0x94, 2, 4, WordBytes(3105)),
                  In(kFluid, 0x92, 2, 4, WordBytes(230)), Out(kFluid, 0x21, 2, {}),
                  In(kFluid, 0xA1, 2, 4, WordBytes(uint32_t(-4))), Out(kFluid, 0x22, 2, WordBytes(40700)),
                  In(kFluid, 0xA2, 2, 4, WordBytes(40700))}));
    EXPECT_EQ(fluid.Calibrations(2), 1u);
}

// There are two styles. Recording operations store their status and throw when exceptions are on;
// the others throw in either setting and leave the stored status alone. Each listed operation runs
// with both settings and both failures, 24 cases in all.
TEST_F(JolNet, EachOperationFailsInItsStyle)
{
    // A non-zero marker, so that an untouched status can be told from one overwritten with 0.
    constexpr uint32_t kEarlier = vek::Status_Unimplemented;  // a status recorded before
    struct Op {
        const char* name;
        bool records;
        RequestKey key;
        // 64 bits take the signed, unsigned and bool results alike without changing their value.
        std::function<int64_t(CJolDeviceNet&)> call;  // the value returned
    };
    const std::vector<Op> ops = {
        {"GetValue", true, RequestKey::In(kPid, 0x83), [](auto& j) { return j.GetValue(kCh); }},
        {"GetHasThermocouple", true, RequestKey::In(kPid, 0x8A), [](auto& j) { return j.GetHasThermocouple(); }},
        {"GetThermocoupleTemp", true, RequestKey::In(kFluid, 0x93), [](auto& j) { return j.GetThermocoupleTemp(1); }},
        {"GetSetpoint", false, RequestKey::In(kPid, 0x90), [](auto& j) { return j.GetSetpoint(kCh); }},
        {"GetBoardTemp", false, RequestKey::In(kPid, 0x85), [](auto& j) { return j.GetBoardTemp(); }},
        {"GetResX", false, RequestKey::In(kPid, 0xF0), [](auto& j) { return j.GetResX(kCh); }},
    };
    struct Failure {
        const char* name;
        Answer answer;
        uint32_t status;
    };
    // A stall must come through with its own code. An answer of 2 bytes where 4 were asked must be
    // an error, not a number made from half a word.
    const std::vector<Failure> failures = {
        {"stall", Answer::Stall(0xA0110004), 0xA0110004},
        {"short answer", Answer::Value(0x01020304).Short(2), vek::Status_ErrorShortTransfer},
    };
    for (const Op& op : ops)
        for (bool exceptions : {true, false})
            for (const Failure& f : failures) {
                SCOPED_TRACE(std::string(op.name) + ", " + f.name + (exceptions ? ", exceptions on" : ", exceptions off"));
                // The order matters: with exceptions on, planting the earlier status would throw.
                // The setting under test is chosen after that.
                jol.EnableExceptions(false);
                jol.ThrowCUsbExceptionNetOnError(kEarlier);
                jol.EnableExceptions(exceptions);
                // Good for one request, so the failure does not reach into the next case.
                model->GetFirmware().Script(op.key, {Answer(f.answer).Times(1)});
                // Stays -1 when the call throws, because the assignment is then not reached.
                int64_t value = -1;
                const uint32_t thrown = StatusOf([&] { value = op.call(jol); });
                // One combination returns normally: a recording operation with exceptions off.
                const bool throws = exceptions || !op.records;
                EXPECT_EQ(thrown, throws ? f.status : 0u);
                EXPECT_EQ(jol.GetStatusOfLastCommand(), op.records ? f.status : kEarlier);
                EXPECT_EQ(value, throws ? -1 : 0);  // a recorded failure without exceptions answers 0
            }
    // Setters and commands of each style, stalled.
    jol.EnableExceptions(false);
    // The loop left some other status behind, so the marker is planted again for the setters.
    jol.ThrowCUsbExceptionNetOnError(kEarlier);
    model->GetFirmware().Script(RequestKey::Out(kPid, 0x18), {Answer::Stall(0xA0110004).Times(1)});
    // SetP throws although exceptions are off, and the marker stays.
    EXPECT_EQ(StatusOf([&] { jol.SetP(kCh, 1); }), 0xA0110004u);
    EXPECT_EQ(jol.GetStatusOfLastCommand(), kEarlier);
    model->GetFirmware().Script(RequestKey::Out(kFluid, 0x21), {Answer::Stall(0xA0110004).Times(1)});
    // The calibration command is of the recording style: nothing is thrown, and the stall's code
    // is found in the status.
    EXPECT_EQ(StatusOf([&] { jol.CalibrateThermocouple(0); }), 0u);
    EXPECT_EQ(jol.GetStatusOfLastCommand(), 0xA0110004u);
    // A success of a recording operation records 0.
    jol.GetValue(kCh);
    EXPECT_EQ(jol.GetStatusOfLastCommand(), 0u);
}

TEST_F(JolNet, ChannelsThatWouldAliasAreRefusedUnsentInTheirStyle)
{
    // With exceptions off the two styles look different: one records the refusal, the other throws
    // it.
    jol.EnableExceptions(false);
    struct Case {
        const char* name;
        bool records;
        std::function<void(CJolDeviceNet&)> call;
    };
    // The channel goes into the 16-bit wIndex. Cut to 16 bits, 65536 would become channel 0,
    // 0x10001 channel 1 and 70000 channel 4464, so a call would act on a channel the caller did
    // not name.
    const std::vector<Case> cases = {
        {"GetValue(65536)", true, [](auto& j) { j.GetValue(65536); }},
        {"GetHeaterLimit(0x10001)", true, [](auto& j) { j.GetHeaterLimit(0x10001); }},
        {"GetThermocoupleTempAbs(65536)", true, [](auto& j) { j.GetThermocoupleTempAbs(65536); }},
        {"CalibrateThermocouple(65536)", true, [](auto& j) { j.CalibrateThermocouple(65536); }},
        {"SetHeaterLimit(70000, v)", false, [](auto& j) { j.SetHeaterLimit(70000, 5); }},
        {"GetSetpoint(0xFFFFFFFF)", false, [](auto& j) { j.GetSetpoint(0xFFFFFFFF); }},
        {"GetUnit(65536)", false, [](auto& j) { j.GetUnit(65536); }},
        {"SetDevname(65536)", false, [](auto& j) { j.SetDevname(65536, "x"); }},
        {"SetOnOff(65536)", false, [](auto& j) { j.SetOnOff(65536, true); }},
    };
    // An index into the whole log, because the cases use both request numbers.
    const size_t start = model->GetFirmware().Log().Size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the status back to 0, so a value recorded by the case before cannot pass for this
        // one's.
        jol.ThrowCUsbExceptionNetOnError(0);
        const uint32_t thrown = StatusOf([&] { c.call(jol); });
        EXPECT_EQ(thrown, c.records ? 0u : vek::Status_ParameterOutOfRange);
        EXPECT_EQ(jol.GetStatusOfLastCommand(), c.records ? vek::Status_ParameterOutOfRange : 0u);
    }
    EXPECT_TRUE(Logged(start).empty());
    // 65535 is a channel like any other.
    model->SetWord(0x83, 65535, 42);
    // The largest number that fits into wIndex must still be sent, which fixes the limit exactly.
    EXPECT_EQ(jol.GetValue(65535), 42);
}

// Watts become the MaxP word of channel 0 as watts * 79.6394 + 467.455, cut to an integer. The
// request is the one of SetMaxP and GetMaxP, 0x1B and 0x9B.
TEST_F(JolNet, TheMultiwellHeaterPowerInWatts)
{
    RequestWatch watch(model->GetFirmware(), kPid);
    jol.SetMaxHeaterPowerMultiwell(0);
    EXPECT_EQ(model->Word(0x9B, 0), 467);
    // The way back does not give 0: (467 - 467.455) / 79.6394 is about -0.0057, the fraction lost
    // when the word was cut.
    EXPECT_NEAR(jol.GetMaxHeaterPowerMultiwell(), -0.0057, 1e-4);
    jol.SetMaxHeaterPowerMultiwell(10.0);  // 796.394 + 467.455 = 1263.849
    EXPECT_EQ(model->Word(0x9B, 0), 1263);
    jol.SetMaxHeaterPowerMultiwell(-10.0);  // -328.939, truncated toward zero
    EXPECT_EQ(model->Word(0x9B, 0), -328);
    EXPECT_EQ(watch.Requests(),
              (std::vector<LoggedRequest>{Out(kPid, 0x1B, 0, WordBytes(467)), In(kPid, 0x9B, 0, 4, WordBytes(467)),
                                          Out(kPid, 0x1B, 0, WordBytes(1263)),
                                          Out(kPid, 0x1B, 0, WordBytes(uint32_t(-328)))}));

    // Watts that give no 32-bit MaxP: refused unsent, thrown whatever the setting.
    jol.EnableExceptions(false);
    watch.Restart();
    // 3e7 W would give about 2389182467, above the 32-bit maximum of 2147483647, and -3e7 falls
    // below the minimum in the same way. NaN has its own row because it compares false with any
    // limit.
    for (double w : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     3e7, -3e7}) {
        SCOPED_TRACE(w);
        EXPECT_EQ(StatusOf([&] { jol.SetMaxHeaterPowerMultiwell(w); }), vek::Status_ParameterOutOfRange);
    }
    EXPECT_TRUE(watch.Requests().empty());
    // This setter is of the throwing style, so the refusals leave the status at 0.
    EXPECT_EQ(jol.GetStatusOfLastCommand(), 0u);
    // The largest watts that still fit.
    jol.SetMaxHeaterPowerMultiwell((2147483647.0 - 467.455) / 79.6394);
    // Not an exact comparison: the watts are worked out backwards in floating point and may land
    // slightly under the maximum. A wrapped value would be negative and fail.
    EXPECT_GE(model->Word(0x9B, 0), 2147483600);
}

// The value moves towards its target as an exponential curve over virtual time, so the test needs
// no waiting and its numbers repeat. The target is the set point while the heater is on and the
// ambient value when it is off.
TEST_F(JolNet, AHeaterSettlesAtItsSetPointAndCoolsWhenOff)
{
    model->SetTimeConstant(1000);
    model->SetAmbient(220);
    // Starts the channel at the ambient value, so the curve below begins at 220.
    model->SetMeasured(0, 220);
    jol.SetSetpoint(0, 370);
    jol.SetOnOff(0, true);
    // No virtual time has passed since the heater went on, so the value has not moved.
    EXPECT_EQ(jol.GetValue(0), 220);
    EXPECT_EQ(jol.GetPwrOut(0), 1000);  // MaxP while far from the set point
    clock->Advance(1000);  // one time constant: 63 % of the way
    // 220 + 150 * 0.632 is about 314.8; the tolerance of 1 leaves room for the integer the device
    // reports.
    EXPECT_NEAR(jol.GetValue(0), 220 + 150 * (1 - std::exp(-1.0)), 1);
    // The high resolution value is ten times the plain one, about 3148, and so is the tolerance.
    EXPECT_NEAR(jol.GetValueHires(0), 10 * (220 + 150 * (1 - std::exp(-1.0))), 10);
    // While warming up, the heater runs ahead of the measured value; once settled both read 370.
    EXPECT_GT(jol.GetHeaterTemp(0), jol.GetValue(0));
    // Ten time constants in all. The gap left is 150 * exp(-10), about 0.007, too small to show in
    // an integer.
    clock->Advance(9000);
    EXPECT_EQ(jol.GetValue(0), 370);
    EXPECT_EQ(jol.GetHeaterTemp(0), 370);
    EXPECT_EQ(jol.GetPwrOut(0), 0);
    // A new set point starts from where the value is.
    jol.SetSetpoint(0, 300);
    EXPECT_EQ(jol.GetValue(0), 370);
    clock->Advance(10000);
    EXPECT_EQ(jol.GetValue(0), 300);
    jol.SetOnOff(0, false);
    // With the heater off the target is the ambient 220, and ten more time constants bring the
    // value there.
    clock->Advance(10000);
    EXPECT_EQ(jol.GetValue(0), 220);
    EXPECT_EQ(jol.GetPwrOut(0), 0);
    // The other heater stayed where it was.
    EXPECT_EQ(jol.GetValue(1), 220);
}

// Without the fixture, because this test makes the connection itself: it looks the controller up
// in the list, then connects without naming an entry.
TEST(JolListNet, TheControllerIsListedInItsFamilyAndConnectsByItself)
{
    InstrumentMachine machine;
    auto& model = machine.Add<TemperatureControllerModel>(Identity(products::kJolFirst, "JLS"));
    const auto serial = SerialOf(model);
    EXPECT_EQ(InstrumentMachine::EntryOf(DeviceEnumNet::VEK_JOL_DEVICE, serial).SerialNumber(), serial);
    CJolDeviceNet jol;
    EXPECT_EQ(jol.GetDeviceEnum(), DeviceEnumNet::VEK_JOL_DEVICE);
    ASSERT_EQ(jol.Connect(), 0u);
    // Connect was given no entry, so the serial number shows which device it picked.
    EXPECT_EQ(jol.GetSerialNumber(), serial);
    // Both accessors give the same underlying device object.
    EXPECT_EQ(jol.pJolDevice(), jol.GetUnManagedPointer());
    EXPECT_EQ(jol.GetNumControlChannels(), TemperatureControllerModel::kDefaultControlChannels);
    jol.Dispose();
    EXPECT_EQ(jol.pJolDevice(), nullptr);
    // GetValue on a disposed wrapper fails with a status instead of using the null pointer. It
    // throws because exceptions are on by default.
    EXPECT_EQ(StatusOf([&] { jol.GetValue(0); }), vek::Status_InvalidDeviceHandle);
}

}  // namespace
}  // namespace vek::testing
