// CTavricBasicNet on an emulated stimulus generator: what each method sends
// (the request log) and reads back, the defaults a stalled query answers,
// the range records, the program record, and the arguments refused before
// anything is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/acquisition/DigitalSourceNet.h"
#include "api/stimulation/TavricBasicNet.h"
#include "api/stimulation/TavricNetRig.h"
#include "core/Status.h"
#include "emulator/Firmware.h"
#include "platform/Clock.h"

namespace Vek::Usb {
namespace {

using vek::emulator::Answer;
using vek::emulator::RequestKey;
using vek::emulator::stimgen::StallMode;
using vek::testing::InText;
using vek::testing::Le32;
using vek::testing::Out32Text;
using vek::testing::OutText;
using vek::testing::StimMachine;
using vek::testing::StimRequests;
using Log = std::vector<std::string>;

// Each test gets a fresh machine with one generator and a connected device, then compares the text
// of the logged requests with the list it expects. Values the model should answer are set first,
// and failures are scripted per request.
class TavricNet : public ::testing::Test {
protected:
    // The log is cleared last, so what the connect itself sent never shows up in a test's expected
    // requests.
    void SetUp() override
    {
        model = &machine.Plug(vek::products::kStimGenBulkFirst, "TAV");
        device = testing::ConnectTavric("TAV");
        ASSERT_NE(device, nullptr);
        model->Fw().Log().Clear();
    }
    Log Requests() const { return StimRequests(model->Fw()); }

    // Must outlive the device, which is declared later and therefore destroyed first; the model
    // pointer also refers into what was plugged here.
    StimMachine machine;
    StimMachine::Model* model = nullptr;
    std::unique_ptr<CTavricBasicNet> device;
};

// One table row: the name labels a failure, the call runs on the connected device, and expected is
// the complete log afterwards, so a surplus request fails as well as a missing one.
struct SendRow {
    const char* name;
    std::function<void(CTavricBasicNet&)> call;
    Log expected;
};

// Runs every row against the same device. A setting's command number, its index and its 32-bit
// payload words are compared together, so a value that lands in the wrong field is caught.
TEST_F(TavricNet, EachSettingSendsItsCommandIndexAndPayload)
{
    using E = ElectrodeModeEnumNet;
    using M = ElectrodeDacMuxEnumNet;
    using T = TriggerSourceEnumNet;
    // A headstage address is headstage * 4096 + electrode: 2 and 5 give 0x2005, 15 and 4095 give
    // 0xFFFF. A list-mode index is added to the command number instead: 0xA00 + 255 is 0xAFF. DAC
    // factors are sent times 65536, so 1.5 becomes 98304 and -1.5 its two's complement. A trigger
    // source's offset is added to its code: tsDigitalIn2 with 4 sends 6. Of the stop options
    // 0x10005 only the low 16 bits, 5, reach the index.
    const SendRow rows[] = {
        {"electrode 5 on headstage 2", [](auto& d) { d.SetElectrodeModeHsOnKyu(2, 5, E::emManual); },
         {Out32Text(169, 0x2005, {3})}},
        {"last electrode of the last headstage", [](auto& d) { d.SetElectrodeDacMuxHsOnKyu(15, 4095, 0, M::Pvg2); },
         {Out32Text(0xA00, 0xFFFF, {2})}},
        {"list-mode index 3 of electrode enable", [](auto& d) { d.SetElectrodeEnableHsOnIfb(7, 3, true); },
         {Out32Text(0x303, 7, {1})}},
        {"electrode enable array", [](auto& d) { d.SetElectrodeEnableHsOnIfb(7, 3, std::vector<bool>{true, false, true}); },
         {Out32Text(0x303, 7, {1, 0, 1})}},
        {"mode array on the board", [](auto& d) { d.SetElectrodeModeHsOnIfb(40, std::vector<E>{E::emManual, E::emAutomatic}); },
         {Out32Text(164, 40, {3, 0})}},
        {"dac mux array on a headstage",
         [](auto& d) { d.SetElectrodeDacMuxHsOnKyu(1, 10, 255, std::vector<M>{M::Pvg1, M::Pvg3}); },
         {Out32Text(0xAFF, 0x100A, {1, 3})}},
        {"headstage electrode enable", [](auto& d) { d.SetElectrodeEnableHsOnKyu(3, 1, 2, false); },
         {Out32Text(0xE02, 0x3001, {0})}},
        {"external electrode enable", [](auto& d) { d.SetExternalElectrodeEnable(3, 255, std::vector<bool>{false, true}); },
         {Out32Text(0x7FF, 3, {0, 1})}},
        {"blanking on a headstage", [](auto& d) { d.SetBlankingEnableHsOnKyu(15, 0, std::vector<bool>{true, true}); },
         {Out32Text(170, 0xF000, {1, 1})}},
        {"blanking on the board", [](auto& d) { d.SetBlankingEnableHsOnIfb(2, true); }, {Out32Text(165, 2, {1})}},
        {"protection switch", [](auto& d) { d.SetEnableAmplifierProtectionSwitchHsOnIfb(9, true); },
         {Out32Text(167, 9, {1})}},
        {"protection switch on a headstage", [](auto& d) { d.SetEnableAmplifierProtectionSwitchHsOnKyu(1, 2, false); },
         {Out32Text(171, 0x1002, {0})}},
        {"DAC factor 1.5", [](auto& d) { d.SetDacAmplificationFactor(1, 1.5); }, {Out32Text(240, 1, {98304})}},
        {"DAC factor 0.99999", [](auto& d) { d.SetDacAmplificationFactor(1, 0.99999); }, {Out32Text(240, 1, {65535})}},
        {"DAC factor -1.5", [](auto& d) { d.SetDacAmplificationFactor(0, -1.5); },
         {Out32Text(240, 0, {uint32_t(-98304)})}},
        {"trigger source with offset", [](auto& d) { d.SetTriggerSource(3, T::tsDigitalIn2, 4); },
         {Out32Text(166, 3, {6})}},
        {"trigger source", [](auto& d) { d.SetTriggerSource(1, T::tsAuxIn2); }, {Out32Text(166, 1, {66})}},
        {"trigger source of a digital source",
         [](auto& d) {
             // A digital source object takes the place of the enum value here, yet command 166
             // carries a single word just as for the enum.
             d.SetTriggerSource(2, DigitalSource<KestanDigitalSourceEnumNet>(KestanDigitalSourceEnumNet::DigitalIn), 1);
         },
         {Out32Text(166, 2, {0x11})}},
        {"list-mode trigger source", [](auto& d) { d.SetListmodeTriggerSource(1, T::tsAuxIn1); },
         {Out32Text(225, 1, {65})}},
        {"list-mode trigger source with offset", [](auto& d) { d.SetListmodeTriggerSource(0, T::tsFeedback1, 2); },
         {Out32Text(225, 0, {35})}},
        {"list-mode range", [](auto& d) { d.SetListmodeIndexRange(2, 10, 20, 1); },
         {Out32Text(224, 2, {10, 20, 1})}},
        {"list-mode start and stop",
         [](auto& d) {
             // Two calls in one row: their requests must appear in call order, with the argument
             // in the payload and index 0.
             d.ListModeSendStart(5);
             d.ListModeSendStop(3);
         },
         {Out32Text(226, 0, {5}), Out32Text(227, 0, {3})}},
        {"trigger start", [](auto& d) { d.SendStart(3); }, {Out32Text(1, 0, {3}, 0x18)}},
        {"trigger stop with options", [](auto& d) { d.SendStop(2, 0x10005); }, {Out32Text(1, 5, {2}, 0x19)}},
        {"trigger stop", [](auto& d) { d.SendStop(8); }, {Out32Text(1, 0, {8}, 0x19)}},
        {"voltage mode of a channel", [](auto& d) { d.SetVoltageMode(2); }, {OutText(103, 2, {})}},
        {"measurement mode", [](auto& d) { d.SetMeasurementMode(1); }, {OutText(105, 1, {})}},
        {"digital-out mode", [](auto& d) { d.SetDigoutMode(TavricDigoutModeEnumNet::SYNCOUT3); },
         {Out32Text(137, 0, {4})}},
        {"digital-out value", [](auto& d) { d.SetDigoutValue(0x81); }, {Out32Text(138, 0, {0x81})}},
        {"sync-out map", [](auto& d) { d.SetSyncoutMap(2, 0xF0); }, {Out32Text(140, 2, {0xF0})}},
        {"filter amplifier", [](auto& d) { d.SetFAAmplification(DunvarFilterAmpAmplificationEnumNet::Gain200); },
         {Out32Text(162, 0, {2})}},
        {"autocalibration", [](auto& d) { d.SetAutocalibrationDisabled(4, true); }, {Out32Text(163, 4, {1})}},
        {"dark mode", [](auto& d) { d.SetDarkmode(true); }, {Out32Text(304, 0, {1})}},
        {"overcurrent reset", [](auto& d) { d.ResetOvercurrent(); }, {OutText(305, 0, {})}},
        {"output rate", [](auto& d) { d.SetOutputRate(25000); }, {Out32Text(35, 0, {25000})}},
        {"headstage", [](auto& d) { d.SetHeadstage(2); }, {Out32Text(208, 0, {2})}},
        {"selected voltage range", [](auto& d) { d.SetVoltageRangeSelectedIndex(1, 3); }, {Out32Text(291, 1, {3})}},
        {"selected current range", [](auto& d) { d.SetCurrentRangeSelectedIndex(6, 0); }, {Out32Text(291, 6, {0})}},
        {"empty array sends nothing", [](auto& d) { d.SetBlankingEnableHsOnIfb(2, std::vector<bool>{}); }, {}},
    };
    for (const SendRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the requests of the rows before would be compared again.
        model->Fw().Log().Clear();
        row.call(*device);
        EXPECT_EQ(Requests(), row.expected);
        // Holds for the empty array too: sending nothing counts as success, not as a bad argument.
        EXPECT_EQ(device->GetStatusOfLastCommand(), 0u);
    }
}

TEST_F(TavricNet, AllChannelModesSendOneRequestPerChannelTheDeviceReports)
{
    // Request 72 answers the number of analog channels. The call without a channel asks it first
    // and then sends one mode request for each index below it.
    model->SetValue(72, 0, 4);
    device->SetCurrentMode();
    EXPECT_EQ(Requests(), (Log{InText(72, 0, 4), OutText(104, 0, {}), OutText(104, 1, {}), OutText(104, 2, {}),
                               OutText(104, 3, {})}));

    // A failing channel ends the walk with its status recorded.
    model->Fw().Log().Clear();
    // Only channel 1 stalls. The walk sends 0 and 1 and stops, so 2 and 3 are missing from the
    // log, while channel 0 keeps the mode it was given.
    model->Fw().Script(RequestKey::Out(0x29, 103, 1), {Answer::Stall(0xE0100030)});
    // With exceptions on the stall would be thrown; off, the call returns and the status can be
    // read afterwards.
    device->EnableExceptions(false);
    device->SetVoltageMode();
    EXPECT_EQ(Requests(), (Log{InText(72, 0, 4), OutText(103, 0, {}), OutText(103, 1, {}) + " stall"}));
    EXPECT_EQ(device->GetStatusOfLastCommand(), 0xE0100030u);

    // A count beyond what wIndex addresses drives no request.
    model->Fw().Log().Clear();
    // 0x10001 is 65537 channels, one more than a 16-bit index can address. Cut to 16 bits it would
    // read as 1 and set a single channel, so the whole count has to be refused.
    model->SetValue(72, 0, 0x10001);
    device->SetVoltageMode();
    EXPECT_EQ(Requests(), (Log{InText(72, 0, 4)}));
    EXPECT_EQ(device->GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
}

TEST_F(TavricNet, QueriesReadTheirCommandAndConvertTheAnswer)
{
    // The reverse of the setting: the word is read as a signed number and divided by 65536, which
    // gives -1.5. Read as unsigned it would come out near 65534.5.
    model->SetValue(240, 1, uint32_t(-98304));
    model->SetValue(169, 0x2005, 3);
    // The list-mode index is part of the command number for reads as well: 0x300 + 1 here, 0xA00 +
    // 2 in the next line.
    model->SetValue(0x301, 9, 1);
    model->SetValue(0xA02, 0x1004, 2);
    model->SetValue(166, 3, 6);
    model->SetValue(225, 1, 65);
    model->SetValue(76, 0, 3);
    model->SetValue(77, 0, 2);
    // Range queries pack two bytes into the index, channel high and range index low: channel 1
    // with range 2 is 0x0102.
    model->SetValue(289, 0x0102, 500);
    model->SetValue(273, 0x0205, 20000);
    // SYNCOUT codes are one above their number: 9 is SYNCOUT8 here, as 4 was SYNCOUT3 in the send
    // table.
    model->SetValue(137, 0, 9);
    // The codes do not follow the gain: 3 is Gain100, while Gain200 was sent as 2.
    model->SetValue(162, 0, 3);
    model->SetValue(193, 4, 1);
    model->SetRecord(224, 2, Le32({10, 20, 1}));

    EXPECT_DOUBLE_EQ(device->GetDacAmplificationFactor(1), -1.5);
    EXPECT_EQ(device->GetElectrodeModeHsOnKyu(2, 5), ElectrodeModeEnumNet::emManual);
    EXPECT_TRUE(device->GetElectrodeEnableHsOnIfb(9, 1));
    EXPECT_EQ(device->GetElectrodeDacMuxHsOnKyu(1, 4, 2), ElectrodeDacMuxEnumNet::Pvg2);
    EXPECT_EQ(device->GetTriggerSource(3), TriggerSourceEnumNet::tsDigitalIn6);
    EXPECT_EQ(device->GetListmodeTriggerSource(1), TriggerSourceEnumNet::tsAuxIn1);
    EXPECT_EQ(device->GetNumberOfHWDACPaths(), 3u);
    EXPECT_EQ(device->GetNumberOfStimulationSourcesPerElectrode(), 2u);
    EXPECT_EQ(device->GetCurrentRangeInNanoAmpByIndex(1, 2), 500u);
    EXPECT_EQ(device->GetVoltageRangeInMicroVoltByIndex(2, 5), 20000u);
    EXPECT_EQ(device->GetDigoutMode(), TavricDigoutModeEnumNet::SYNCOUT8);
    EXPECT_EQ(device->GetFAAmplification(), DunvarFilterAmpAmplificationEnumNet::Gain100);
    EXPECT_TRUE(device->GetHasLowCurrentswitchLatency(4));
    // Request 192 was given no value for channel 4, and the query answers false.
    EXPECT_FALSE(device->GetCanDisableCalibration(4));
    // The three results come from a single 12-byte record, so one request has to fill them all.
    uint32_t start = 0, end = 0, mode = 0;
    device->GetListmodeIndexRange(2, start, end, mode);
    EXPECT_EQ(std::vector<uint32_t>({start, end, mode}), std::vector<uint32_t>({10, 20, 1}));
    // One read per query, in call order. The lengths count too: 76 and 77 ask for 8 bytes although
    // their result is one number.
    EXPECT_EQ(Requests(), (Log{InText(240, 1, 4), InText(169, 0x2005, 4), InText(0x301, 9, 4),
                               InText(0xA02, 0x1004, 4), InText(166, 3, 4), InText(225, 1, 4), InText(76, 0, 8),
                               InText(77, 0, 8), InText(289, 0x0102, 4), InText(273, 0x0205, 4), InText(137, 0, 4),
                               InText(162, 0, 4), InText(193, 4, 4), InText(192, 4, 4), InText(224, 2, 12)}));
}

TEST_F(TavricNet, RangeListsAskTheCountThenEachIndexAndStopAtAFailure)
{
    // The count request has index 0, whatever the channel; the values then come from indexes
    // 0x0100 to 0x0102, channel 1 in the high byte.
    model->SetValue(272, 0, 3);
    for (uint16_t i = 0; i < 3; ++i)
        model->SetValue(273, uint16_t(0x0100 | i), 1000u * (i + 1));
    EXPECT_EQ(device->GetVoltageRangeListInMicroVolt(1), (std::vector<int32_t>{1000, 2000, 3000}));
    EXPECT_EQ(Requests(), (Log{InText(272, 0, 4), InText(273, 0x0100, 4), InText(273, 0x0101, 4),
                               InText(273, 0x0102, 4)}));

    device->EnableExceptions(false);
    // Index 1 does not answer. The list keeps the 1000 read before it and ends there, so a caller
    // has to look at the status to tell a short list from a complete one.
    model->Fw().Script(RequestKey::In(0x29, 273, 0x0101), {Answer::NoResponse()});
    EXPECT_EQ(device->GetVoltageRangeListInMicroVolt(1), (std::vector<int32_t>{1000}));
    EXPECT_NE(device->GetStatusOfLastCommand(), 0u);

    // More indexes than one index byte addresses: only the count is asked.
    model->Fw().Log().Clear();
    // An index byte holds 0 to 255, 256 ranges. With 257 the last index would spill into the
    // channel byte, so the list comes back empty.
    model->SetValue(288, 0, 257);
    EXPECT_TRUE(device->GetCurrentRangeListInNanoAmp(0).empty());
    EXPECT_EQ(Requests(), (Log{InText(288, 0, 4)}));
    EXPECT_EQ(device->GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
}

// A query with a default answers it for a stalled request, however the
// device reports the refusal, and reports success.
TEST_F(TavricNet, StalledQueriesAnswerTheirDefaults)
{
    // One way for the device to refuse a request: how it stalls, and the error code it reports for
    // the stall, where 0 means none.
    struct Mode {
        const char* name;
        StallMode mode;
        uint32_t lastError;
    };
    const Mode modes[] = {{"legacy", StallMode::Legacy, 0},
                          {"modern, no last error", StallMode::Modern, 0},
                          {"modern with a code", StallMode::Modern, 0xE0100030}};
    // A second generator on the same machine, of a product whose default for request 55 is
    // unipolar. The same stall must therefore answer true here and false on the fixture's device.
    StimMachine::Params unipolar;
    unipolar.productId = vek::products::kStimGenReportedPortFirst + 3;  // 0xC547
    unipolar.serialNumber = "UNI";
    auto& uniModel = machine.Plug(unipolar);
    auto uni = testing::ConnectTavric("UNI");
    ASSERT_NE(uni, nullptr);

    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        for (auto* s : {model, &uniModel}) {
            s->SetStallMode(m.mode);
            // Clears what the pass before may have left, so that each mode starts without a
            // recorded error.
            s->Fw().SetLastUsbError(0);
            // Each stall is used up by one request, so every pass scripts its own.
            for (uint16_t c : {55, 70, 272, 288})
                s->Fw().Script(RequestKey::In(0x29, c), {Answer::Stall(m.lastError).Times(1)});
        }
        EXPECT_FALSE(device->GetOutputIsUnipolar(2));
        // The default rate of 50000 Hz gives 1000000000 / 50000 = 20000 ns.
        EXPECT_EQ(device->GetTimeResolutionInNanoSeconds(), 20000u);  // 50 kHz
        EXPECT_EQ(device->GetNumberOfVoltageRangeIndexes(), 0u);
        EXPECT_EQ(device->GetNumberOfCurrentRangeIndexes(), 0u);
        // A default counts as an answer, so the stalls leave no error status behind.
        EXPECT_EQ(device->GetStatusOfLastCommand(), 0u);
        EXPECT_TRUE(uni->GetOutputIsUnipolar(2));
        EXPECT_EQ(uni->GetStatusOfLastCommand(), 0u);
    }

    // The unknown-answer word stands for the default of 55 as well.
    model->Fw().Script(RequestKey::In(0x29, 55), {Answer::Value(0xDEADBEEF).Times(1)});
    // Scripted on both devices because the word must lead to each product's own default, false on
    // one and true on the other, rather than to true for being nonzero.
    uniModel.Fw().Script(RequestKey::In(0x29, 55), {Answer::Value(0xDEADBEEF).Times(1)});
    EXPECT_FALSE(device->GetOutputIsUnipolar(0));
    EXPECT_TRUE(uni->GetOutputIsUnipolar(0));
    // The scripted answers are used up, so the stored value is read again: a real 1 overrides the
    // default of false.
    model->SetValue(55, 0, 1);
    EXPECT_TRUE(device->GetOutputIsUnipolar(0));
}

TEST_F(TavricNet, TimeResolutionFailsForARateOfZeroAndForEveryOtherFailure)
{
    vek::platform::ScopedTestClock clock;  // the slow answer below takes virtual time
    // The resolution is 1000000000 divided by the rate, so a rate of 0 has to be caught before the
    // division. It gets a status of its own.
    model->SetValue(70, 0, 0);
    try {
        device->GetTimeResolutionInNanoSeconds();
        ADD_FAILURE() << "rate 0 must fail";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), 0xA0230008u);
    }
    device->EnableExceptions(false);
    // Only a stall stands for the default. A request without any answer gives 0 and an error,
    // which must also differ from the rate-zero status.
    model->Fw().Script(RequestKey::In(0x29, 70), {Answer::NoResponse().Times(1)});
    EXPECT_EQ(device->GetTimeResolutionInNanoSeconds(), 0u);
    EXPECT_NE(device->GetStatusOfLastCommand(), 0u);
    EXPECT_NE(device->GetStatusOfLastCommand(), 0xA0230008u);
    // A late answer is still an answer: the query has to wait longer than this delay, and the test
    // clock makes that wait virtual.
    model->Fw().Script(RequestKey::In(0x29, 70), {Answer::Value(50000).Delay(2000).Times(1)});
    EXPECT_EQ(device->GetTimeResolutionInNanoSeconds(), 20000u);
}

// The range record gives voltage in millivolts and current in microamperes, and the getters scale
// them up. In picoamperes even 16 mA is 16000000000, more than 32 bits hold, hence the 64-bit
// intermediate values.
TEST_F(TavricNet, RangesFromTheRecordsIn64BitArithmetic)
{
    // 10 mV reads back as 10000 microvolts. The resolution word has its top bit set, which must
    // not show in the result, 1.
    model->SetVoltageRange(0, 10, 0x80000001);
    model->SetCurrentRange(0, 0, 0);  // a voltage-only channel
    model->SetVoltageRange(1, 0, 0);  // a current-only channel
    model->SetCurrentRange(1, 16000, 1000);
    // The fourth value is the highest step, so the divisor is one more: 16000000000 pA / 65536 =
    // 244140.625, cut to 244140.
    model->SetCurrentRange(2, 16000, 244, 65535);
    // A highest step of 0 makes the divisor 1, and 3000000000000 pA does not fit the 32-bit
    // result. It must be refused, not cut.
    model->SetCurrentRange(3, 3000000, 1000000, 0);  // 3 A in one step: 3e12 pA

    EXPECT_EQ(device->GetVoltageRangeInMicroVolt(0), 10000);
    EXPECT_EQ(device->GetVoltageResolutionInMicroVolt(0), 1);
    // A mode exists where its range is not zero; channels 0 and 1 each have just one of the two.
    EXPECT_TRUE(device->HasVoltageMode(0));
    EXPECT_FALSE(device->HasCurrentMode(0));
    EXPECT_EQ(device->GetCurrentResolutionInPicoAmp(0), 0);  // no step, no division by zero
    EXPECT_FALSE(device->HasVoltageMode(1));
    EXPECT_TRUE(device->HasCurrentMode(1));
    EXPECT_EQ(device->GetCurrentRangeInNanoAmp(1), 16000000);
    EXPECT_EQ(device->GetCurrentResolutionInNanoAmp(1), 1000);
    EXPECT_EQ(device->GetCurrentResolutionInPicoAmp(1), 1000000);  // 16 mA in 16000 steps
    EXPECT_EQ(device->GetCurrentResolutionInPicoAmp(2), 244140);   // 16e9 pA / 65536
    EXPECT_EQ(Requests().front(), InText(48, 0, 16));

    device->EnableExceptions(false);
    EXPECT_EQ(device->GetCurrentResolutionInPicoAmp(3), 0);
    EXPECT_EQ(device->GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
    // 4 bytes where 16 are asked for. The range word itself is there, yet the short record is
    // refused as a whole and the range comes back as 0.
    model->SetRecord(48, 4, Le32({10}));
    EXPECT_EQ(device->GetVoltageRangeInMicroVolt(4), 0);
    EXPECT_EQ(device->GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);
}

TEST_F(TavricNet, ProgramInfoRoundTripsAfter2038WithLongNamesAndTheIdentifier)
{
    using namespace std::chrono;
    // Past the limit of a signed 32-bit second count, with a fraction that the record, which holds
    // whole seconds, drops.
    const auto when = system_clock::time_point(seconds(4102444800)) + milliseconds(750);  // 2100-01-01 + 0.75 s
    // Longer than the name field of 260 bytes, which keeps 259 characters and a terminator.
    const std::string name(300, 'n');
    // Sixteen different bytes, 0xA0 to 0xAF, so that a swapped byte order in the record would be
    // seen.
    GuidNet guid;
    for (size_t i = 0; i < guid.size(); ++i)
        guid[i] = uint8_t(0xA0 + i);
    device->SetPvgProgramInfo(when, name, guid);

    const std::vector<uint8_t> record = model->ProgramInfo();
    // The layout checked below: 8 identity bytes, 8 of timestamp, 260 of name, 16 of identifier
    // and 220 zeros, 512 in all.
    ASSERT_EQ(record.size(), 512u);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 8), std::string("VEKPVG\0\0", 8));
    // 4102444800 is 0xF4865700, lowest byte first in a 64-bit field.
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 8, record.begin() + 16),
              (std::vector<uint8_t>{0x00, 0x57, 0x86, 0xF4, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(record.begin() + 16, record.begin() + 16 + 259), std::string(259, 'n'));
    EXPECT_EQ(record[16 + 259], 0);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 276, record.begin() + 292),
              std::vector<uint8_t>(guid.begin(), guid.end()));
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 292, record.end()), std::vector<uint8_t>(220, 0));

    // Starts as false, so that the true below has to come from the call.
    bool programmed = false;
    system_clock::time_point read;
    std::string readName;
    GuidNet readGuid{};
    device->GetPvgProgramInfo(programmed, read, readName, readGuid);
    EXPECT_TRUE(programmed);
    EXPECT_EQ(read, system_clock::time_point(seconds(4102444800)));
    EXPECT_EQ(readName, std::string(259, 'n'));
    EXPECT_EQ(readGuid, guid);
    uint64_t fileTime = 0;
    device->GetPvgProgramInfo(programmed, fileTime, readName, readGuid);
    // The other overload counts 100 ns units from 1601. 11644473600 is the number of seconds from
    // there to 1970, and 10000000 units make a second.
    EXPECT_EQ(fileTime, (4102444800ull + 11644473600ull) * 10000000ull);
}

TEST_F(TavricNet, ProgramInfoWithoutTimestampOrTerminatorIsReadSafely)
{
    // Timestamp 0 is not programmed, whatever the identity bytes hold; a
    // name without a terminator comes back cut at 259 characters.
    std::vector<uint8_t> record(512, 0);
    // Identity bytes other than those SetPvgProgramInfo writes, to show that the timestamp alone
    // decides.
    for (size_t i = 0; i < 8; ++i)
        record[i] = 'X';
    // Fills all 260 bytes of the name field. The reader must stop at its end instead of running on
    // into the identifier behind it.
    for (size_t i = 16; i < 276; ++i)
        record[i] = 'A';
    model->SetRecord(65, 0, record);
    // Starts as true, the opposite of the expected result, so a call that leaves it untouched
    // fails.
    bool programmed = true;
    std::chrono::system_clock::time_point when;
    std::string name;
    GuidNet guid;
    device->GetPvgProgramInfo(programmed, when, name, guid);
    EXPECT_FALSE(programmed);
    EXPECT_EQ(when.time_since_epoch().count(), 0);
    EXPECT_EQ(name, std::string(259, 'A'));

    // A timestamp that no system_clock time holds is refused, not wrapped.
    record[15] = 0x40;
    // Byte 15 is the highest of the timestamp, so the field now holds 2 to the power of 62
    // seconds. The exception is std::out_of_range, not the device's own type, because the transfer
    // itself succeeded.
    model->SetRecord(65, 0, record);
    EXPECT_THROW(device->GetPvgProgramInfo(programmed, when, name, guid), std::out_of_range);
}

TEST_F(TavricNet, VersionsAndCountsReadTheirRequests)
{
    // Every request gets a different value, so a getter that reads a neighbour's command cannot
    // pass by chance.
    model->SetValue(23, 0, 1000);
    model->SetValue(132, 0, 4096);
    model->SetValue(72, 0, 8);
    model->SetValue(73, 0, 4);
    model->SetValue(74, 0, 3);
    model->SetValue(168, 0, 60);
    model->SetValue(306, 0, 125);
    model->SetValue(208, 0, 1);
    model->SetValue(139, 0, 0x5A);
    model->SetValue(50, 0, 16);
    EXPECT_EQ(device->GetAvailableMemory(), 1000u);
    EXPECT_EQ(device->GetTotalMemory(), 4096u);
    EXPECT_EQ(device->GetNumberOfAnalogChannels(), 8u);
    EXPECT_EQ(device->GetNumberOfSyncoutChannels(), 4u);
    EXPECT_EQ(device->GetNumberOfTriggerInputs(), 3u);
    EXPECT_EQ(device->GetNumberOfStimulationElectrodes(), 60u);
    EXPECT_EQ(device->GetSupplyCurrent(), 125u);
    EXPECT_EQ(device->GetHeadstage(), 1u);
    EXPECT_EQ(device->GetDiginValue(), 0x5Au);
    EXPECT_EQ(device->GetDACResolution(), 16u);

    vek::emulator::generic::Destination fpga;
    fpga.code = 0;
    fpga.name = "FPGA";
    // The major version is in the upper 16 bits and the minor in the lower; the text pads the
    // minor to two digits, hence 3.07.
    fpga.version = (3 << 16) | 7;
    model->Generic().AddDestination(fpga);
    model->Generic().SetHardwareRevision({'B', '2'});
    std::string sw, hw;
    device->GetPvgVersionInfo(sw, hw);
    EXPECT_EQ(sw, "3.07");
    EXPECT_EQ(hw, "B2");
}

// Arguments that do not fit their request field fail before anything is sent.
TEST_F(TavricNet, ArgumentsThatDoNotFitAreRefusedUnsent)
{
    using E = ElectrodeModeEnumNet;
    using M = ElectrodeDacMuxEnumNet;
    // Fields and their limits: list-mode index, range index and range channel 8 bits, headstage 4,
    // electrode on a headstage 12, plain index 16. Arrays are checked to their last element: two
    // values from 4095 would run into headstage 1, two from 0xFFFF would wrap to 0. The factors
    // must lie strictly between -32768 and 32768, as 32768 * 65536 overflows a signed word; NaN
    // needs care because every ordered comparison with it is false.
    const std::pair<const char*, std::function<void(CTavricBasicNet&)>> rows[] = {
        {"list-mode index 256", [](auto& d) { d.SetElectrodeDacMuxHsOnIfb(1, 256, M::Pvg1); }},
        {"list-mode index 256 read", [](auto& d) { d.GetElectrodeEnableHsOnKyu(0, 1, 256); }},
        {"electrode 4096 on a headstage", [](auto& d) { d.SetElectrodeModeHsOnKyu(2, 4096, E::emManual); }},
        {"headstage 16", [](auto& d) { d.SetElectrodeModeHsOnKyu(16, 5, E::emManual); }},
        {"array past the last headstage electrode",
         [](auto& d) { d.SetBlankingEnableHsOnKyu(0, 4095, std::vector<bool>{true, true}); }},
        {"array past the last electrode",
         [](auto& d) { d.SetBlankingEnableHsOnIfb(0xFFFF, std::vector<bool>{true, true}); }},
        {"range index 256", [](auto& d) { d.GetVoltageRangeInMicroVoltByIndex(0, 256); }},
        {"range channel 256", [](auto& d) { d.GetCurrentRangeInNanoAmpByIndex(256, 0); }},
        {"channel 0x10000", [](auto& d) { d.SetSyncoutMap(0x10000, 1); }},
        {"electrode 0x10000", [](auto& d) { d.GetElectrodeModeHsOnIfb(0x10000); }},
        {"range record of channel 0x10000", [](auto& d) { d.GetVoltageRangeInMicroVolt(0x10000); }},
        {"DAC 0x10000", [](auto& d) { d.SetDacAmplificationFactor(0x10000, 1.0); }},
        {"factor NaN", [](auto& d) { d.SetDacAmplificationFactor(0, std::nan("")); }},
        {"factor 32768", [](auto& d) { d.SetDacAmplificationFactor(0, 32768.0); }},
        {"factor -32768", [](auto& d) { d.SetDacAmplificationFactor(0, -32768.0); }},
        {"factor infinite", [](auto& d) { d.SetDacAmplificationFactor(0, -std::numeric_limits<double>::infinity()); }},
    };
    for (const auto& [name, call] : rows) {
        SCOPED_TRACE(name);
        // Cleared per row, so that the empty log checked at the end speaks for this call alone.
        model->Fw().Log().Clear();
        try {
            call(*device);
            ADD_FAILURE() << "not refused";
        } catch (const CUsbExceptionNet& e) {
            EXPECT_EQ(e.Status(), vek::Status_ParameterOutOfRange);
            // The message has to be the library's text for the status, so callers may show it as
            // it is.
            EXPECT_EQ(e.Message(), CVekUsbNet::GetErrorText(vek::Status_ParameterOutOfRange));
        }
        EXPECT_TRUE(Requests().empty());
    }
}

TEST_F(TavricNet, FailuresThrowWithExceptionsAndAreRecordedWithout)
{
    // Scripted without a repeat limit, so the stall still holds for the second query below.
    model->Fw().Script(RequestKey::In(0x29, 306), {Answer::Stall(0xE0100030)});
    EXPECT_THROW(device->GetSupplyCurrent(), CUsbExceptionNet);
    device->EnableExceptions(false);
    // A value the device would answer if it were asked normally. The result must still be 0, since
    // a failed query may not hand out a number that looks real.
    model->SetValue(306, 0, 7);
    EXPECT_EQ(device->GetSupplyCurrent(), 0u);
    EXPECT_EQ(device->GetStatusOfLastCommand(), 0xE0100030u);

    device->Dispose();
    // Exceptions are still off here: a disposed device throws regardless of that setting.
    EXPECT_THROW(device->GetSupplyCurrent(), CUsbExceptionNet);
    // A plain CVekUsb in the container is not the device class these calls need. The wrapper has
    // to notice this at the call and report an invalid handle.
    CTavricBasicNet plain(CVekUsbPointerContainer{new CVekUsb});
    try {
        plain.GetDACResolution();
        ADD_FAILURE() << "a device that is no stimulus generator";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), vek::Status_InvalidDeviceHandle);
    }
}

}  // namespace
}  // namespace Vek::Usb
