// The small amplifier functions through the object API against the emulated
// MEA amplifier: what each command sends (one request-log table), what comes
// back and what the device keeps, the three failure styles, the audio
// routing, the interface board's rate defaults and the rate ratio of the
// acquisition device, and the arguments refused before anything is sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/functions/AmplifierRig.h"
#include "api/functions/MeaFunctionsNet.h"
#include "api/functions/SmallFunctionsNet.h"
#include "core/Status.h"

namespace vek::testing::amp {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using Audio = CMeaAudioFunctionNet::s_setaudionet;

constexpr uint8_t kProperty = 0x2E;
// Shared by two functions: DAC calibration uses values 16 and 17 of this request, cyclic
// voltammetry 32 to 41.
constexpr uint8_t kDac = 0x2A;

class SmallFunctionsNet : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.Connect()); }

    // Must stay the first member: the wrappers below are built from rig.device, and members are
    // destroyed in reverse order, so the device outlives them. They are also built before SetUp
    // connects, so construction has to work on a device that is not yet connected.
    AmplifierRig rig;
    CDacCalibrationFunctionNet dac{rig.device};
    CPulseGeneratorFunctionNet pulse{rig.device};
    CKestanx256FunctionNet kestan{rig.device};
    CInterfaceboard2FunctionNet board{rig.device};
    CUsbDeviceConfigurationFunctionNet usb{rig.device};
    CCyclicVoltammetryFunctionNet cv{rig.device};
    CCrossDeviceFunctionNet cross{rig.device};
};

// What a read returns is ignored here; a row is only about the bytes sent. The values are checked
// in the test after this table.
struct EncodingRow {
    const char* name;
    std::function<void()> call;
    std::vector<Expected> sent;
};

// Index 65535 appears where the highest wIndex has to pass; the refusals at the end try 65536.
// Product id 0x1C506 loses its bit 16 and leaves as 0x06, 0xC5. A device name goes out without a
// terminating zero, so an empty one has no payload at all.
TEST_F(SmallFunctionsNet, EveryCommandSendsItsRequest)
{
    auto& me = rig.device.MeFunctionNet();
    auto& audio = rig.device.MeaAudioFunctionNet();
    auto& digital = rig.device.MeaDigitalDataFunctionNet();
    // The audio read sizes its second request from this count: 2 entries of 8 bytes give the 16
    // asked for at unit 3.
    rig.Functions().SetAudioChannelCount(2);
    // A transformer is chosen by the request number, 0x59 plus 0 to 6, and its state goes in
    // wIndex with no payload. A digital command carries the value first and the mask second: bit 3
    // is 8 under mask 8 when on and 0 under mask 8 when off, and bit 35 wraps to 35 - 32 = 3. The
    // second argument's type picks the overload: a bool switches one bit, an integer is a mask.
    // The value 0x12 is sent whole, not cut down by its mask 0xF0.
    const std::vector<EncodingRow> rows = {
        {"transformer 2 on", [&] { me.SetTransformer(2, true); }, {Out(0x5B, 48, 1, {})}},
        {"transformer 0 off", [&] { me.SetTransformer(0, false); }, {Out(0x59, 48, 0, {})}},
        {"transformer 6 on", [&] { me.SetTransformer(6, true); }, {Out(0x5F, 48, 1, {})}},
        {"audio count", [&] { audio.GetNumberOfAudioChannels(); }, {In(0x4E, 0x120, 0, 4)}},
        {"audio entries", [&] { audio.SetAudioChannels({{5, 100}, {0x103, -1}}, 2); },
         {Out(kProperty, 6, 2, Le<int32_t>({5, 100, 0x103, -1}))}},
        {"audio read of 2 at unit 3", [&] { std::vector<Audio> a; audio.GetAudioChannels(a, 3); },
         {In(0x4E, 0x120, 0, 4), In(kProperty, 9, 3, 16)}},
        {"digital bit 3 on", [&] { digital.SetDigitalData(3u, true); }, {Out(kProperty, 59, 0, Le<uint32_t>({8, 8}))}},
        {"digital bit 3 off", [&] { digital.SetDigitalData(3u, false); }, {Out(kProperty, 59, 0, Le<uint32_t>({0, 8}))}},
        {"digital bit 35 is bit 3", [&] { digital.SetDigitalData(35u, true); },
         {Out(kProperty, 59, 0, Le<uint32_t>({8, 8}))}},
        {"digital word under a mask", [&] { digital.SetDigitalData(0x12u, 0xF0u); },
         {Out(kProperty, 59, 0, Le<uint32_t>({0x12, 0xF0}))}},
        {"digital read", [&] { digital.GetDigitalData(); }, {In(kProperty, 59, 0, 8)}},
        {"DAC offset read", [&] { dac.GetDacOffset(3); }, {In(kDac, 16, 3, 4)}},
        {"DAC offset", [&] { dac.SetDacOffset(3, -5); }, {Out(kDac, 16, 3, Le<int32_t>({-5}))}},
        {"DAC offset burned", [&] { dac.BurnDacOffset(65535); }, {Out(kDac, 17, 65535, {})}},
        {"pulse period read", [&] { pulse.GetPeriod(2); }, {In(kProperty, 112, 2, 4)}},
        {"pulse period", [&] { pulse.SetPeriod(2, 1000); }, {Out(kProperty, 112, 2, Le<uint32_t>({1000}))}},
        {"pulse length read", [&] { pulse.GetPulseLength(65535); }, {In(kProperty, 113, 65535, 4)}},
        {"pulse length", [&] { pulse.SetPulseLength(1, 7); }, {Out(kProperty, 113, 1, Le<uint32_t>({7}))}},
        {"pulse mode read", [&] { PulseGenerator_Mode_EnumNet m{}; int32_t c = 0; pulse.GetModeSelect(1, m, c); },
         {In(kProperty, 114, 1, 8)}},
        {"pulse mode", [&] { pulse.SetModeSelect(1, PulseGenerator_Mode_EnumNet::Gated_High_Active, 5); },
         {Out(kProperty, 114, 1, Le<uint32_t>({3, 5}))}},
        {"layout read", [&] { kestan.GetLayoutConfiguration(); }, {In(0x29, 78, 0, 4)}},
        {"layout", [&] { kestan.SetLayoutConfiguration(StimulationLayoutConfigurationEnumNet::SixWell); },
         {Out(0x29, 78, 0, Le<uint32_t>({2}))}},
        {"board rate read", [&] { board.GetWrenfelDacqSamplerate(); }, {In(kProperty, 208, 0, 4)}},
        {"board rate", [&] { board.SetWrenfelDacqSamplerate(40000); }, {Out(kProperty, 208, 0, Le<uint32_t>({40000}))}},
        {"output rate read", [&] { board.GetWrenfelPvgOutputrate(); }, {In(kProperty, 209, 0, 4)}},
        {"output rate", [&] { board.SetWrenfelPvgOutputrate(10000); }, {Out(kProperty, 209, 0, Le<uint32_t>({10000}))}},
        {"I/O voltage read", [&] { board.GetIoVoltage(); }, {In(kProperty, 224, 0, 4)}},
        {"I/O voltage", [&] { board.SetIoVoltage(IoVoltageEnumNet::Voltage_3V3); },
         {Out(kProperty, 224, 0, Le<uint32_t>({1}))}},
        {"product id, low 16 bits", [&] { usb.SetDeviceId(static_cast<ProductIdEnumNet>(0x1C506)); },
         {Out(0x58, 160, 0, {0x06, 0xC5})}},
        {"name of two characters", [&] { usb.SetDeviceName("AB"); }, {Out(0x58, 161, 0, {'A', 'B'})}},
        {"empty name", [&] { usb.SetDeviceName(""); }, {Out(0x58, 161, 0, {})}},
        {"potential", [&] { cv.SetPotential(-7); }, {Out(kDac, 32, 0, Le<int32_t>({-7}))}},
        {"clear ramps", [&] { cv.ClearRamps(); }, {Out(kDac, 33, 0, {})}},
        {"ramp", [&] { cv.AddRamp(-100, 20); }, {Out(kDac, 34, 0, Le<int32_t>({-100, 20}))}},
        {"cycles", [&] { cv.DefineNumberCycles(3); }, {Out(kDac, 35, 0, Le<uint32_t>({3}))}},
        {"pre-ramp", [&] { cv.DefinePreRamp(50, 4); }, {Out(kDac, 36, 0, Le<int32_t>({50, 4}))}},
        {"post-ramp", [&] { cv.DefinePostRamp(0, 0xFFFFFFFF); }, {Out(kDac, 37, 0, Le<uint32_t>({0, 0xFFFFFFFF}))}},
        {"start", [&] { cv.CyclesStart(); }, {Out(kDac, 38, 0, {})}},
        {"break", [&] { cv.CyclesBreak(); }, {Out(kDac, 39, 0, {})}},
        {"stop", [&] { cv.CyclesStop(); }, {Out(kDac, 40, 0, {})}},
        {"state", [&] { cv.GetCurrentState(); }, {In(kDac, 41, 0, 4)}},
        {"temperature", [&] { cross.GetTemperatureInMilliDegreeCelsius(); }, {In(0x4A, 0xF001, 0, 4)}},
        {"humidity", [&] { cross.GetRealtiveHumidity(); }, {In(0x4A, 0xF002, 0, 4)}},
    };
    RequestWatch watch(rig.Firmware());
    for (const EncodingRow& row : rows) {
        SCOPED_TRACE(row.name);
        // One watch serves the whole table, so the log is emptied before each row.
        watch.Restart();
        // Fatal, unlike the comparison after it: an exception ends the table, while a wrong
        // request lets the remaining rows run.
        ASSERT_NO_THROW(row.call());
        EXPECT_TRUE(Sent(watch.Requests(), row.sent));
    }
}

// Writes are checked in the emulator's model and, where a read exists, by reading back. Two
// mistakes that cancel out between a write and its read would still show in the model.
TEST_F(SmallFunctionsNet, ValuesComeBackAndTheDeviceKeepsWhatWasSent)
{
    auto& me = rig.device.MeFunctionNet();
    auto& digital = rig.device.MeaDigitalDataFunctionNet();
    auto& model = rig.Functions();

    // Transformer 1 goes back off while 4 stays on, so the states are kept apart. One that was
    // never commanded has no state, which differs from off.
    me.SetTransformer(1, true);
    me.SetTransformer(4, true);
    me.SetTransformer(1, false);
    EXPECT_EQ(model.Transformer(1), false);
    EXPECT_EQ(model.Transformer(4), true);
    EXPECT_EQ(model.Transformer(0), std::nullopt);

    // Bits merge into the device's word; the read gives its first word only.
    digital.SetDigitalData(0xFFu, 0xFFu);
    // Only the masked bit may change: 0xFF without bit 2, value 4, leaves 0xFB.
    digital.SetDigitalData(2u, false);
    digital.SetDigitalData(40u, false);  // bit 8: already 0
    EXPECT_EQ(model.DigitalWord(), 0xFBu);
    EXPECT_EQ(digital.GetDigitalData(), 0xFBu);
    // The second word, 0xFFFF, must not end up in the result. Times(1) hands later reads back to
    // the model.
    rig.Firmware().Script(RequestKey::In(kProperty, 59), {Answer::Bytes(Le<uint32_t>({0x1234, 0xFFFF})).Times(1)});
    EXPECT_EQ(digital.GetDigitalData(), 0x1234u);

    // Setting and burning are separate steps. The offset reads back at once, but the burned copy
    // stays empty until BurnDacOffset, which sends no value and so burns the offset the device
    // holds at that moment. Burning before setting would keep the older one.
    dac.SetDacOffset(3, -5);
    EXPECT_EQ(dac.GetDacOffset(3), -5);
    EXPECT_EQ(model.BurnedOffset(3), std::nullopt);
    dac.BurnDacOffset(3);
    EXPECT_EQ(model.BurnedOffset(3), -5);
    EXPECT_EQ(dac.GetDacOffset(4), 0);

    pulse.SetPeriod(2, 1000);
    pulse.SetPulseLength(2, 30);
    pulse.SetModeSelect(2, PulseGenerator_Mode_EnumNet::AlwaysOn, 9);
    // The order in the model is period, length, mode and digital channel; AlwaysOn is kept as 1.
    EXPECT_EQ(model.Pulse(2), (emulator::mea::MeaAmplifierFunctions::PulseGenerator{1000, 30, 1, 9}));
    EXPECT_EQ(pulse.GetPeriod(2), 1000);
    EXPECT_EQ(pulse.GetPulseLength(2), 30);
    // Generator 1's record: mode first, digital channel second.
    rig.Firmware().Script(RequestKey::In(kProperty, 114, 1), {Answer::Bytes(Le<uint32_t>({2, 7})).Times(1)});
    // Both start values differ from the expected ones, so an output left unwritten fails the
    // check.
    PulseGenerator_Mode_EnumNet mode = PulseGenerator_Mode_EnumNet::Off;
    int32_t channel = -1;
    pulse.GetModeSelect(1, mode, channel);
    EXPECT_EQ(mode, PulseGenerator_Mode_EnumNet::Gated_Low_Active);
    EXPECT_EQ(channel, 7);

    EXPECT_EQ(kestan.GetLayoutConfiguration(), StimulationLayoutConfigurationEnumNet::SingleWell);
    kestan.SetLayoutConfiguration(StimulationLayoutConfigurationEnumNet::NineWell);
    EXPECT_EQ(kestan.GetLayoutConfiguration(), StimulationLayoutConfigurationEnumNet::NineWell);

    // All three are written before the first is read, so two settings that shared one place in the
    // device would show: the board rate would no longer read 40000.
    board.SetWrenfelDacqSamplerate(40000);
    board.SetWrenfelPvgOutputrate(10000);
    board.SetIoVoltage(IoVoltageEnumNet::Voltage_3V3);
    EXPECT_EQ(board.GetWrenfelDacqSamplerate(), 40000u);
    EXPECT_EQ(board.GetWrenfelPvgOutputrate(), 10000u);
    EXPECT_EQ(board.GetIoVoltage(), IoVoltageEnumNet::Voltage_3V3);

    usb.SetDeviceId(ProductIdEnumNet::MeaFixedAdapterSystem);
    usb.SetDeviceName("Rig 7");
    EXPECT_EQ(model.ConfiguredProductId(), 0xC540);
    EXPECT_EQ(model.ConfiguredName(), "Rig 7");

    // The ramp of 400 is there to be cleared. ClearRamps may remove ramps only: the potential and
    // the pre-ramp set before it must survive, and the ramps added after it keep their order.
    cv.SetPotential(-200);
    cv.DefinePreRamp(-100, 5);
    cv.AddRamp(400, 10);
    cv.ClearRamps();
    cv.AddRamp(300, 10);
    cv.AddRamp(-300, 20);
    cv.DefinePostRamp(-200, 5);
    cv.DefineNumberCycles(4);
    cv.CyclesStart();
    using Ramp = emulator::mea::MeaAmplifierFunctions::Ramp;
    // In order: potential, ramps, cycles, pre-ramp, post-ramp, and the state, which CyclesStart
    // has set to 1.
    EXPECT_EQ(model.CyclicVoltammetry(), (emulator::mea::MeaAmplifierFunctions::Voltammetry{
                                             -200, {Ramp{300, 10}, Ramp{-300, 20}}, 4, Ramp{-100, 5}, Ramp{-200, 5}, 1}));
    EXPECT_EQ(cv.GetCurrentState(), 1);
    // Break and stop lead to different states, 2 and 0, so a caller can tell them apart by reading
    // the state.
    cv.CyclesBreak();
    EXPECT_EQ(cv.GetCurrentState(), 2);
    cv.CyclesStop();
    EXPECT_EQ(cv.GetCurrentState(), 0);

    // The negative temperature shows that its four bytes are read as signed.
    model.SetClimate(-1250, 61);
    EXPECT_EQ(cross.GetTemperatureInMilliDegreeCelsius(), -1250);
    EXPECT_EQ(cross.GetRealtiveHumidity(), 61u);
}

// ---- failure styles ----

struct StyleRow {
    const char* name;
    // The request made to fail. It has to be one that call really sends, or the row would see no
    // failure.
    RequestKey failing;
    std::function<uint32_t()> call;  // the value read (0 for a command)
};

// Each row runs twice under the same failure. With exceptions on, the status must be both thrown
// and recorded; with exceptions off, it must be recorded and the value read must be 0.
TEST_F(SmallFunctionsNet, RecordingMethodsThrowOrRecordTheFailureAndReadZero)
{
    constexpr uint32_t kFailure = Status_DevNotResponding;  // what a device that never answers gives
    // Non-zero values in the device, so that a 0 read from these two functions comes from the
    // failure.
    rig.Functions().SetDigitalWord(0x55);
    rig.Functions().SetClimate(22000, 40);
    const std::vector<StyleRow> rows = {
        {"digital data read", RequestKey::In(kProperty, 59), [&] { return rig.device.MeaDigitalDataFunctionNet().GetDigitalData(); }},
        {"digital data bit", RequestKey::Out(kProperty, 59),
         [&] { rig.device.MeaDigitalDataFunctionNet().SetDigitalData(1u, true); return 0u; }},
        {"DAC offset read", RequestKey::In(kDac, 16), [&] { return uint32_t(dac.GetDacOffset(0)); }},
        {"DAC burn", RequestKey::Out(kDac, 17), [&] { dac.BurnDacOffset(0); return 0u; }},
        {"pulse period read", RequestKey::In(kProperty, 112), [&] { return uint32_t(pulse.GetPeriod(0)); }},
        {"pulse mode read", RequestKey::In(kProperty, 114),
         [&] {
             // The outputs start as 1 and 9 and their sum is returned, so a 0 means that the
             // failed read cleared both.
             PulseGenerator_Mode_EnumNet m = PulseGenerator_Mode_EnumNet::AlwaysOn;
             int32_t c = 9;
             pulse.GetModeSelect(0, m, c);
             return uint32_t(m) + uint32_t(c);
         }},
        {"layout read", RequestKey::In(0x29, 78), [&] { return uint32_t(kestan.GetLayoutConfiguration()); }},
        {"board rate read", RequestKey::In(kProperty, 208), [&] { return board.GetWrenfelDacqSamplerate(); }},
        {"output rate read", RequestKey::In(kProperty, 209), [&] { return board.GetWrenfelPvgOutputrate(); }},
        {"I/O voltage", RequestKey::Out(kProperty, 224), [&] { board.SetIoVoltage(IoVoltageEnumNet::Voltage_5V0); return 0u; }},
        {"device name", RequestKey::Out(0x58, 161), [&] { usb.SetDeviceName("x"); return 0u; }},
        {"voltammetry state", RequestKey::In(kDac, 41), [&] { return uint32_t(cv.GetCurrentState()); }},
        {"temperature", RequestKey::In(0x4A, 0xF001), [&] { return uint32_t(cross.GetTemperatureInMilliDegreeCelsius()); }},
    };
    for (const StyleRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the previous row's script, so that this row can fail only by its own request.
        rig.Firmware().ClearScripts();
        // No Times limit: the pass with exceptions and the one without must both meet the silence.
        rig.Firmware().Script(row.failing, {Answer::NoResponse()});
        rig.device.EnableExceptions(true);
        EXPECT_EQ(Thrown([&] { row.call(); }), kFailure);
        EXPECT_EQ(rig.device.GetStatusOfLastCommand(), kFailure);

        rig.device.EnableExceptions(false);
        // A start value that is not the expected one, so the 0 must have been assigned by the
        // call.
        uint32_t value = 0xFFFFFFFF;
        ASSERT_NO_THROW(value = row.call());
        EXPECT_EQ(value, 0u) << "a failed read answers 0";
        EXPECT_EQ(rig.device.GetStatusOfLastCommand(), kFailure);
    }
}

TEST_F(SmallFunctionsNet, ReadsAnsweredShortFailAndReadZero)
{
    rig.Functions().SetClimate(22000, 40);
    // What the device would answer in full. A cut answer still holds part of it: the period 99
    // fits into its lowest byte, so the 2 bytes that arrive would read as 99 if the rest were
    // taken for zeros. The test demands 0.
    pulse.SetPeriod(0, 99);
    pulse.SetModeSelect(0, PulseGenerator_Mode_EnumNet::AlwaysOn, 3);
    dac.SetDacOffset(0, 5);
    // The number beside each row is how many bytes arrive. For the pulse mode the first 4 of 8
    // hold the complete mode, and still both outputs must come back as 0: a record is taken whole
    // or not at all.
    const std::vector<std::pair<StyleRow, uint32_t>> rows = {
        {{"DAC offset, 3 of 4 bytes", RequestKey::In(kDac, 16), [&] { return uint32_t(dac.GetDacOffset(0)); }}, 3},
        {{"pulse period, 2 of 4", RequestKey::In(kProperty, 112), [&] { return uint32_t(pulse.GetPeriod(0)); }}, 2},
        {{"pulse mode, 4 of 8", RequestKey::In(kProperty, 114),
          [&] {
              PulseGenerator_Mode_EnumNet m = PulseGenerator_Mode_EnumNet::Gated_High_Active;
              int32_t c = 9;
              pulse.GetModeSelect(0, m, c);
              return uint32_t(m) + uint32_t(c);
          }},
         4},
        {{"layout, none", RequestKey::In(0x29, 78), [&] { return uint32_t(kestan.GetLayoutConfiguration()); }}, 0},
        {{"board rate, 1 of 4", RequestKey::In(kProperty, 208), [&] { return board.GetWrenfelDacqSamplerate(); }}, 1},
        {{"I/O voltage, 3 of 4", RequestKey::In(kProperty, 224), [&] { return uint32_t(board.GetIoVoltage()); }}, 3},
        {{"state, 2 of 4", RequestKey::In(kDac, 41), [&] { return uint32_t(cv.GetCurrentState()); }}, 2},
        {{"humidity, 3 of 4", RequestKey::In(0x4A, 0xF002), [&] { return cross.GetRealtiveHumidity(); }}, 3},
    };
    for (const auto& [row, length] : rows) {
        SCOPED_TRACE(row.name);
        rig.Firmware().ClearScripts();
        // Pass lets the model answer and Short cuts that answer, so the transfer itself succeeds
        // and only its length is wrong.
        rig.Firmware().Script(row.failing, {Answer::Pass().Short(length)});
        rig.device.EnableExceptions(true);
        EXPECT_EQ(Thrown([&] { row.call(); }), Status_ErrorShortTransfer);
        rig.device.EnableExceptions(false);
        EXPECT_EQ(row.call(), 0u);
        EXPECT_EQ(rig.device.GetStatusOfLastCommand(), Status_ErrorShortTransfer);
    }
}

TEST_F(SmallFunctionsNet, TransformersAndAudioReturnTheirStatusAndSetAudioChannelsNeverThrows)
{
    auto& me = rig.device.MeFunctionNet();
    auto& audio = rig.device.MeaAudioFunctionNet();
    // 0x5A is transformer 1, 0x59 plus 1. The stall's last error 0xE0100005 is checked below as
    // Status_DevNotResponding, the same status that silence gives, so one expected value serves
    // for all three requests.
    rig.Firmware().Script(RequestKey::Out(0x5A), {Answer::NoResponse()});
    rig.Firmware().Script(RequestKey::In(0x4E, 0x120), {Answer::NoResponse()});
    rig.Firmware().Script(RequestKey::Out(kProperty, 6), {Answer::Stall(0xE0100005)});

    // Through ThrowCUsbExceptionNetOnError: thrown while exceptions are on.
    EXPECT_EQ(Thrown([&] { me.SetTransformer(1, true); }), Status_DevNotResponding);
    EXPECT_EQ(Thrown([&] { audio.GetNumberOfAudioChannels(); }), Status_DevNotResponding);
    std::vector<Audio> read = {{1, 1}};
    EXPECT_EQ(Thrown([&] { audio.GetAudioChannels(read); }), Status_DevNotResponding);
    EXPECT_EQ(read.size(), 1u) << "the caller's array is left as it was";
    uint32_t status = 0;
    ASSERT_NO_THROW(status = audio.SetAudioChannels({{1, 2}}));
    EXPECT_EQ(status, Status_DevNotResponding);

    // With exceptions off the status is recorded (and, for the reads, returned).
    rig.device.EnableExceptions(false);
    EXPECT_NO_THROW(me.SetTransformer(1, true));
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), Status_DevNotResponding);
    EXPECT_EQ(audio.GetNumberOfAudioChannels(), 0u);
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), Status_DevNotResponding);
    // The audio read hands its status back as well as recording it; the count read above can only
    // answer 0, which looks like a device without channels.
    EXPECT_EQ(audio.GetAudioChannels(read), Status_DevNotResponding);

    // SetAudioChannels records nothing, whatever it returns.
    rig.device.EnableExceptions(true);
    // A command that succeeds, needed to bring the recorded status back to 0. The calls above left
    // Status_DevNotResponding there, and the check below could not tell whether SetAudioChannels
    // had recorded something.
    board.SetWrenfelDacqSamplerate(1);
    // The unit is checked before the request goes out: the stall still scripted for it would have
    // given Status_DevNotResponding.
    EXPECT_EQ(audio.SetAudioChannels({{1, 2}}, 0x10000), Status_ParameterOutOfRange);
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), 0u);

    // A wrapper without its native function: SetAudioChannels returns the
    // status, the others throw it.
    CMeaAudioFunctionNet own(rig.device);
    own.Dispose();
    EXPECT_EQ(own.SetAudioChannels({}), Status_InvalidDeviceHandle);
    EXPECT_EQ(Thrown([&] { own.GetNumberOfAudioChannels(); }), Status_InvalidDeviceHandle);
    // Disposes the fixture's own wrapper; the next test builds a new fixture and is not affected.
    cross.Dispose();
    EXPECT_EQ(Thrown([&] { cross.GetRealtiveHumidity(); }), Status_InvalidDeviceHandle);
}

// ---- audio ----

TEST_F(SmallFunctionsNet, AudioChannelsComeBackAsManyAsTheDeviceSent)
{
    auto& audio = rig.device.MeaAudioFunctionNet();
    // Stores two entries at unit 1, each a channel and an amplification of 4 bytes. The rows below
    // read the same two back, whatever count the device reports.
    ASSERT_EQ(audio.SetAudioChannels({{0x105, 3}, {0x001, -2}}, 1), 0u);
    EXPECT_EQ(rig.model->Properties().Value(6, 1), Le<int32_t>({0x105, 3, 1, -2}));

    // entries is what the caller must get, asked is what the API must request, 8 bytes for each
    // reported entry. They part when the device reports more than it has.
    struct Row {
        const char* name;
        uint32_t reported;
        size_t entries;
        uint16_t asked;  // wLength of the entries' read
    };
    // With 4 reported, 32 bytes are asked for, 16 arrive and 2 entries result, so the received
    // length decides. With 1 reported, the request itself limits the answer to the first entry.
    // The count 0xDEADBEEF is taken as 0 and not multiplied.
    const std::vector<Row> rows = {
        {"reports 4, sends 2", 4, 2, 32},
        {"reports 2", 2, 2, 16},
        {"reports 1: the first", 1, 1, 8},
        {"reports 0", 0, 0, 0},
        {"does not know", 0xDEADBEEF, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.Functions().SetAudioChannelCount(row.reported);
        RequestWatch watch(rig.Firmware());
        // Three old entries, more than the rows ever return, so the array has to shrink and be
        // overwritten, down to empty when nothing came.
        std::vector<Audio> read = {{9, 9}, {9, 9}, {9, 9}};
        EXPECT_EQ(audio.GetAudioChannels(read, 1), 0u);
        ASSERT_EQ(read.size(), row.entries);
        if (row.entries > 0) {
            EXPECT_EQ(read[0].channel, 0x105);
            EXPECT_EQ(read[0].amplification, 3);
        }
        if (row.entries > 1) {
            EXPECT_EQ(read[1].channel, 1);
            EXPECT_EQ(read[1].amplification, -2);
        }
        // The count is asked for on each call and comes first; the entries' request follows even
        // when its length is 0.
        EXPECT_TRUE(Sent(watch.Requests(), {In(0x4E, 0x120, 0, 4), In(kProperty, 9, 1, row.asked)}));
    }
    rig.Functions().SetAudioChannelCount(0xDEADBEEF);
    EXPECT_EQ(audio.GetNumberOfAudioChannels(), 0u);
}

TEST_F(SmallFunctionsNet, AnAudioCountBeyondOneRequestIsRefusedBeforeAnythingIsRead)
{
    auto& audio = rig.device.MeaAudioFunctionNet();
    // An entry takes 8 bytes and a request's length has 16 bits. 8192 entries need 65536, one byte
    // too many. 0x20000001 times 8 is 0x100000008, which wraps to 8 in 32 bits and would pass for
    // a request of one entry, so the count has to be limited before it is multiplied. 0xFFFFFFFE
    // wraps to 0xFFFFFFF0.
    for (const uint32_t count : {8192u, 0x20000001u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(count);
        rig.Functions().SetAudioChannelCount(count);
        RequestWatch watch(rig.Firmware());
        std::vector<Audio> read = {{1, 1}};
        EXPECT_EQ(Thrown([&] { audio.GetAudioChannels(read); }), Status_ParameterOutOfRange);
        EXPECT_EQ(read.size(), 1u);
        EXPECT_TRUE(Sent(watch.Requests(), {In(0x4E, 0x120, 0, 4)}));
    }
    // 8191 times 8 is 65528, within the 65535 that a length can hold.
    rig.Functions().SetAudioChannelCount(8191);  // the most that fits
    RequestWatch watch(rig.Firmware());
    std::vector<Audio> read;
    EXPECT_EQ(audio.GetAudioChannels(read), 0u);
    EXPECT_TRUE(Sent(watch.Requests(), {In(0x4E, 0x120, 0, 4), In(kProperty, 9, 0, 65528)}));
}

// ---- interface board ----

TEST_F(SmallFunctionsNet, ABoardThatStallsTheRateQueriesReports50000Hz)
{
    // For the queries the last error behind the stall must not matter: none and two different ones
    // give the same default. For the setter it decides the status.
    for (const uint32_t lastError : {0u, 0xE0100004u, 0xA0220000u}) {
        SCOPED_TRACE(lastError);
        rig.Firmware().ClearScripts();
        // Each round starts with a last error of 0, so what the calls find comes from this round's
        // stalls.
        rig.Firmware().SetLastUsbError(0);
        rig.Firmware().Script(RequestKey::In(kProperty, 208), {Answer::Stall(lastError)});
        rig.Firmware().Script(RequestKey::In(kProperty, 209), {Answer::Stall(lastError)});
        rig.Firmware().Script(RequestKey::Out(kProperty, 208), {Answer::Stall(lastError)});
        rig.device.EnableExceptions(true);
        // The default counts as a success: nothing is thrown although exceptions are on, and the
        // recorded status is 0. A caller cannot tell it from a board that really reports 50000.
        EXPECT_EQ(board.GetWrenfelDacqSamplerate(), 50000u);
        EXPECT_EQ(rig.device.GetStatusOfLastCommand(), 0u);
        EXPECT_EQ(board.GetWrenfelPvgOutputrate(), 50000u);
        EXPECT_EQ(rig.device.GetStatusOfLastCommand(), 0u);

        // Setting the rate on the same board fails, and says so.
        const uint32_t expected = lastError ? lastError : Status_LastUsbErrorMismatch;
        // A stall that leaves a last error fails with that error, one that leaves none with
        // Status_LastUsbErrorMismatch.
        EXPECT_EQ(Thrown([&] { board.SetWrenfelDacqSamplerate(25000); }), expected);
        rig.device.EnableExceptions(false);
        board.SetWrenfelDacqSamplerate(25000);
        EXPECT_EQ(rig.device.GetStatusOfLastCommand(), expected);
    }

    // Other failures are the query's own.
    rig.Firmware().ClearScripts();
    rig.device.EnableExceptions(true);
    // The first call meets silence, the second gets 2 of 4 bytes. Neither is a stall, so no
    // default steps in and both throw.
    rig.Firmware().Script(RequestKey::In(kProperty, 208), {Answer::NoResponse().Times(1), Answer::Pass().Short(2)});
    EXPECT_EQ(Thrown([&] { board.GetWrenfelDacqSamplerate(); }), Status_DevNotResponding);
    EXPECT_EQ(Thrown([&] { board.GetWrenfelDacqSamplerate(); }), Status_ErrorShortTransfer);
}

TEST_F(SmallFunctionsNet, SampleratePerFramerateDividesByTheBoardsRate)
{
    struct Row {
        const char* name;
        uint32_t rate;
        // Held as a whole answer and not as a number, so that a row can also make the board stall
        // or stay silent.
        Answer board;
        uint32_t expected;
    };
    // Integer division with a least result of 1: 25000 / 50000 is 0 and becomes 1, 120000 / 50000
    // is 2 with the rest dropped. A stall goes through the 50000 default, so 200000 gives 4. A
    // board rate of 0 must not be divided by and gives 1, as a silent board does.
    const std::vector<Row> rows = {
        {"below the board's rate", 25000, Answer::Value(50000), 1},
        {"four times", 200000, Answer::Value(50000), 4},
        {"not a whole multiple", 120000, Answer::Value(50000), 2},
        {"a board rate of 0", 200000, Answer::Value(0), 1},
        {"a stalled board counts as 50000", 200000, Answer::Stall(0), 4},
        {"a stalled board with a last error", 100000, Answer::Stall(0xE0100004), 2},
        {"a board that does not answer", 200000, Answer::NoResponse(), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.Firmware().ClearScripts();
        // The acquisition device's own rate is the first of the two words answered to request
        // 0x46.
        rig.Firmware().Script(RequestKey::In(0x46), {Answer::Bytes(Le<uint32_t>({row.rate, 0}))});
        rig.Firmware().Script(RequestKey::In(kProperty, 208), {row.board});
        // The board's failure must not reach the caller: an exception here would fail the row.
        EXPECT_EQ(rig.device.GetSampleratePerFramerate(0), row.expected);
    }
}

// ---- refusals ----

TEST_F(SmallFunctionsNet, ArgumentsThatDoNotFitTheRequestAreRefusedUnsent)
{
    // More than the 65535 bytes that a 16-bit length can give.
    const std::string longName(70000, 'n');
    // Cut to 16 bits, these numbers would reach other targets: generator 65536 would be 0 and -5
    // would be 65531. Transformer 6 is the highest, at request 0x5F; 7 would land on request 0x60.
    const std::vector<std::pair<const char*, std::function<void()>>> rows = {
        {"transformer 7", [&] { rig.device.MeFunctionNet().SetTransformer(7, true); }},
        {"generator -1", [&] { pulse.GetPeriod(-1); }},
        {"generator 65536", [&] { pulse.SetPeriod(65536, 1); }},
        {"generator mode -5", [&] { pulse.SetModeSelect(-5, PulseGenerator_Mode_EnumNet::Off, 0); }},
        {"audio read at unit 65536", [&] { std::vector<Audio> a; rig.device.MeaAudioFunctionNet().GetAudioChannels(a, 0x10000); }},
    };
    for (const auto& [name, call] : rows) {
        SCOPED_TRACE(name);
        RequestWatch watch(rig.Firmware());
        EXPECT_EQ(Thrown(call), Status_ParameterOutOfRange);
        // The audio read asks for the count before its unit is refused, so that query is taken out
        // of the log and the rest has to be empty.
        std::vector<LoggedRequest> sent = watch.Requests();
        std::erase_if(sent, [](const LoggedRequest& r) { return r.request == 0x4E; });  // the audio count
        EXPECT_TRUE(Sent(sent, {}));
    }
    RequestWatch watch(rig.Firmware());
    EXPECT_EQ(Thrown([&] { usb.SetDeviceName(longName); }), Status_InvalidParameter);
    // A payload that is too long gives Status_InvalidParameter, where a bad index gives
    // Status_ParameterOutOfRange. 8192 entries are 65536 bytes, one over the limit. The name's
    // status is thrown, the audio's returned.
    EXPECT_EQ(rig.device.MeaAudioFunctionNet().SetAudioChannels(std::vector<Audio>(8192)), Status_InvalidParameter);
    EXPECT_TRUE(Sent(watch.Requests(), {}));
}

}  // namespace
}  // namespace vek::testing::amp
