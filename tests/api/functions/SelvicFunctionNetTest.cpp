// The older wireless headstage line through the object API against the
// emulated MEA amplifier: what each forwarder sends (one request-log table)
// and hands back, the native methods' returned statuses, the wrappers'
// failure styles, the serial texts, the wait for a scan on virtual time and
// the red-LED rule.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/functions/AmplifierRig.h"
#include "api/functions/MeaFunctionsNet.h"
#include "api/functions/wireless/SelvicFunctionNet.h"
#include "core/Status.h"
#include "core/list/DeviceId.h"
#include "platform/Clock.h"

namespace vek::testing::amp {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;

constexpr uint8_t kProperty = 0x2E;
// The status expected when the time-out ends with the scan still pending. The native call returns
// it and the wrapper throws it, unchanged.
constexpr uint32_t kScanPending = 0xA0220036;

// Each test gets a rig of its own, so scripts, stored properties and the recorded status do not
// carry over. A failed connection is fatal in SetUp, and gtest then skips the test body.
class SelvicFunctionNet : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.Connect()); }
    CSelvicFunctionNet& Selvic() { return rig.device.SelvicFunctionNet(); }

    AmplifierRig rig;
};

// The call checks its own return value where it has one; sent is the whole log it may leave, so an
// extra request fails the row as a missing one does.
struct Row {
    const char* name;
    std::function<void()> call;
    std::vector<Expected> sent;
};

// The rows run in table order against one device, and reads lean on the writes above them: the
// serial read expects 0x1234 because the row before stored it. Moving a write can break the reads
// after it.
TEST_F(SelvicFunctionNet, EveryForwarderSendsItsRequestAndReturnsWhatCame)
{
    auto& s = Selvic();
    // The third argument of In and Out is wIndex, which carries the virtual device, headstage or
    // receiver; the last is an Out's payload or the length an In asks for. Values travel low byte
    // first: serial 0x1234 leaves as 0x34, 0x12. For receiver 1 with configuration 2, the stored
    // frequency goes to index 5 and the running one to index 13, 8 higher, while the read at index
    // 5 gives the running 2420.
    const std::vector<Row> rows = {
        {"scan", [&] { s.ScanForHeadstages(); }, {Out(kProperty, 18, 0, {})}},
        {"scan result, asked once", [&] { EXPECT_EQ(s.GetScanHeadstagesResult(0), 1); }, {In(kProperty, 19, 0, 1)}},
        {"selected headstage", [&] { s.SetSelectedHeadstage(3); }, {Out(kProperty, 17, 0, {3})}},
        {"selected headstage read", [&] { EXPECT_EQ(s.GetSelectedHeadstage(), 3); }, {In(kProperty, 17, 0, 1)}},
        {"serial", [&] { s.SetSerialNumberHeadstage(0x1234); }, {Out(kProperty, 16, 0, {0x34, 0x12})}},
        {"serial read", [&] { EXPECT_EQ(s.GetSerialNumberHeadstage(), 0x1234); }, {In(kProperty, 16, 0, 2)}},
        {"on/off at device 0", [&] { s.SetHeadstageOnOff(0x0101); }, {Out(kProperty, 12, 0, {1, 1})}},
        {"on/off read", [&] { EXPECT_EQ(s.GetHeadstageOnOff(), 0x0101); }, {In(kProperty, 12, 0, 2)}},
        {"headstage frequency of receiver 1", [&] { s.SetRFFrequencyHeadstage(1, 2440); },
         {Out(kProperty, 14, 1, Le<uint16_t>({2440}))}},
        {"headstage frequency read", [&] { EXPECT_EQ(s.GetRFFrequencyHeadstage(1), 2440); },
         {In(kProperty, 14, 1, 2)}},
        {"receiver 1, configuration 2, stored", [&] { s.SetRFFrequencyReceiverEeprom(1, 2, 2410); },
         {Out(kProperty, 15, 5, Le<uint16_t>({2410}))}},
        {"receiver 1, configuration 2, running", [&] { s.SetRFFrequencyReceiver(1, 2, 2420); },
         {Out(kProperty, 15, 13, Le<uint16_t>({2420}))}},
        {"receiver frequency read", [&] { EXPECT_EQ(s.GetRFFrequencyReceiver(1, 2), 2420); },
         {In(kProperty, 15, 5, 2)}},
        {"power at device 0", [&] { s.SetRFPower(7); }, {Out(kProperty, 30, 0, {7, 0})}},
        {"power read", [&] { EXPECT_EQ(s.GetRFPower(), 7); }, {In(kProperty, 30, 0, 2)}},
        {"lost behaviour at device 2", [&] { s.SetRFLostBehaviour(1, 2); }, {Out(kProperty, 11, 2, {1})}},
        {"connection status", [&] { EXPECT_EQ(s.GetRFConnectionStatus(), 0u); }, {In(0x4E, 0x302, 0, 4)}},
        {"filter parameters of headstage 5", [&] { s.SetFilterParametersHeadstage(5, {300, -2}); },
         {Out(kProperty, 20, 5, Le<int32_t>({300, -2}))}},
        {"filter parameters read: always 2",
         [&] { EXPECT_EQ(s.GetFilterParametersHeadstage(5), (std::vector<int32_t>{300, -2})); },
         {In(kProperty, 20, 5, 8)}},
        {"selected channels at device 1", [&] { s.SetHWSelectedChannels({true, false, true, true}, 1); },
         {Out(kProperty, 10, 1, {1, 0, 1, 1})}},
        {"channel map entry", [&] { EXPECT_EQ(s.SetChannelmap(2, 9, 1), 0u); }, {Out(kProperty, 8, 1, {2, 9})}},
        {"channel map reset", [&] { EXPECT_EQ(s.ResetChannelmap(1), 0u); }, {Out(kProperty, 7, 1, {})}},
        {"checksum", [&] { s.SetHasChecksum(1, 3); }, {Out(kProperty, 21, 3, Le<uint32_t>({1}))}},
        {"checksum read", [&] { EXPECT_EQ(s.GetHasChecksum(3), 1u); }, {In(kProperty, 21, 3, 4)}},
        {"filter reset", [&] { s.SetResetFilter(0x55, 0); }, {Out(kProperty, 22, 0, Le<uint32_t>({0x55}))}},
        {"filter reset read", [&] { EXPECT_EQ(s.GetResetFilter(0), 0x55u); }, {In(kProperty, 22, 0, 4)}},
        {"amplifier type", [&] { s.SetXIRType(0x203, 1); }, {Out(kProperty, 28, 1, {3, 2})}},
        {"amplifier type read", [&] { EXPECT_EQ(s.GetXIRType(1), 0x203); }, {In(kProperty, 28, 1, 2)}},
        {"debug mode", [&] { s.SetXIRDebugMode(0x10002, 1); }, {Out(kProperty, 29, 1, Le<uint32_t>({0x10002}))}},
        {"debug mode read", [&] { EXPECT_EQ(s.GetXIRDebugMode(1), 0x10002u); }, {In(kProperty, 29, 1, 4)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, so the log holds this row's requests alone.
        RequestWatch watch(rig.Firmware());
        row.call();
        EXPECT_TRUE(Sent(watch.Requests(), row.sent));
    }
    EXPECT_EQ(rig.model->Properties().ChannelMap(1).size(), 0u) << "reset after the entry";
    // Index 5 keeps 2410 although 2420 went to index 13 afterwards: a running frequency must not
    // overwrite the stored one.
    EXPECT_EQ(rig.model->Properties().RfEeprom(5), 2410);
}

// The native function returns each status and records nothing; the wrapper
// records and throws it, but for the channel map's two commands (returned)
// and the red-LED rule (an answer).
TEST_F(SelvicFunctionNet, NativeStatusesReturnedWrappersThrowButForTheChannelMap)
{
    rig.device.EnableExceptions(true);
    ::CSelvicFunction* native = Selvic().GetUnManagedPointer();
    ASSERT_NE(native, nullptr);
    // These answers have no Times limit, so one script serves the native call and the wrapper
    // calls after it. The last error given with a stall becomes the status: 0xE0100300 is checked
    // as Status_InvalidParameter, 0xE0100500 as Status_RequestFailed.
    rig.Firmware().Script(RequestKey::In(kProperty, 17), {Answer::Stall(0xE0100300)});
    rig.Firmware().Script(RequestKey::Out(kProperty, 8), {Answer::Stall(0xE0100300)});
    rig.Firmware().Script(RequestKey::Out(kProperty, 7), {Answer::Stall(0xE0100300)});
    rig.Firmware().Script(RequestKey::Out(kProperty, 21), {Answer::Stall(0xE0100500)});

    uint8_t headstage = 0xAA;
    EXPECT_EQ(native->GetSelectedHeadstage(&headstage), Status_InvalidParameter);
    EXPECT_EQ(native->SetChannelmap(1, 2, 0), Status_InvalidParameter);
    EXPECT_EQ(native->SetHasChecksum(1, 0), Status_RequestFailed);
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), 0u) << "the native function records nothing";

    EXPECT_EQ(Thrown([&] { Selvic().GetSelectedHeadstage(); }), Status_InvalidParameter);
    EXPECT_EQ(Thrown([&] { Selvic().SetHasChecksum(1, 0); }), Status_RequestFailed);
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), Status_RequestFailed);
    // Exceptions are still on here, so a caller who relies on them alone does not notice a failed
    // channel map command.
    EXPECT_EQ(Selvic().SetChannelmap(1, 2, 0), Status_InvalidParameter);
    EXPECT_EQ(Selvic().ResetChannelmap(0), Status_InvalidParameter);

    // With exceptions off, the return value cannot tell a failed read from headstage 0; the
    // recorded status can.
    rig.device.EnableExceptions(false);
    EXPECT_EQ(Selvic().GetSelectedHeadstage(), 0) << "nothing read, no exception";
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), Status_InvalidParameter);

    // A virtual device that does not fit wIndex would reach device 0.
    RequestWatch watch(rig.Firmware());
    // The reset is still scripted to stall with Status_InvalidParameter, so the different status
    // shows that the range check comes before the request.
    EXPECT_EQ(native->ResetChannelmap(0x10000), Status_ParameterOutOfRange);
    EXPECT_EQ(native->SetRFLostBehaviour(1, 0x10000), Status_ParameterOutOfRange);
    EXPECT_TRUE(Sent(watch.Requests(), {}));
}

TEST_F(SelvicFunctionNet, FilterParametersOtherThanTwoAreRefusedUnsent)
{
    RequestWatch watch(rig.Firmware());
    for (const std::vector<int32_t>& values : {std::vector<int32_t>{1, 2, 3}, std::vector<int32_t>{1},
                                               std::vector<int32_t>{}}) {
        // The size error is a std::invalid_argument and carries no device status, so it is caught
        // by hand and not through Thrown. A missing throw is a non-fatal failure, and the
        // remaining sizes still run.
        try {
            Selvic().SetFilterParametersHeadstage(1, values);
            ADD_FAILURE() << values.size() << " values accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Wrong array sizes");
        }
    }
    EXPECT_TRUE(Sent(watch.Requests(), {}));
}

// Below 10000 the text is the number padded to four digits. From there the thousands, less 10,
// count up from 'A' and the last three digits follow: 35999 gives 25, 'Z', and "999". Nothing
// stops at 'Z', so 36000 gives the next character, '[', and 65535 gives 55 steps from 'A', 'x',
// and "535".
TEST(SelvicSerialText, FourDigitsThenALetterPerThousand)
{
    const std::pair<uint16_t, const char*> cases[] = {
        {0, "0000"},     {42, "0042"},    {9999, "9999"},  {10000, "A000"}, {10999, "A999"},
        {11000, "B000"}, {35999, "Z999"}, {36000, "[000"}, {65535, "x535"},
    };
    for (const auto& [serial, text] : cases) {
        EXPECT_EQ(CWirelessBaseFunctionNet::CreateWirelessHeadstageSerialNumberString(serial), text) << serial;
        EXPECT_EQ(::CWirelessBaseFunction::CreateWirelessHeadstageSerialNumberString(serial), text) << serial;
    }
}

// The scan wait sleeps 100 ms on the library clock between requests while
// the scan is pending and time is left.
TEST_F(SelvicFunctionNet, TheScanResultIsAwaitedInStepsOf100Ms)
{
    // Must exist before the first wait: the sleeps then pass on virtual time, which lets the slept
    // milliseconds be compared exactly.
    vek::platform::ScopedTestClock clock;
    auto& store = rig.model->Properties();
    // pending is the number of requests answered with the pending status before the result is
    // given; slept is the virtual time the whole call takes.
    struct Case {
        const char* what;
        uint32_t pending;
        int32_t timeout;
        uint32_t status;
        size_t requests;
        vek::platform::Millis slept;
    };
    // A sleep is a full 100 ms even when less is left, so a time-out of 250 ends after 300 ms and
    // 4 requests. After the last sleep the device is asked once more, hence 2 requests for a
    // time-out of 100. A negative time-out sets no limit: 7 pending answers cost 700 ms and the
    // eighth request succeeds.
    const Case cases[] = {
        {"pending 3 times within 250 ms: 3 sleeps (150, 50, 0 left)", 3, 250, 0, 4, 300},
        {"always pending: given up after the third sleep", 1000, 250, kScanPending, 4, 300},
        {"time-out 0: one request", 1000, 0, kScanPending, 1, 0},
        {"time-out 100: one sleep", 1000, 100, kScanPending, 2, 100},
        {"negative: as long as the scan is pending", 7, -1, 0, 8, 700},
        {"not pending", 0, 250, 0, 1, 0},
    };
    rig.device.EnableExceptions(false);
    ::CSelvicFunction* native = Selvic().GetUnManagedPointer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store.SetScanPending(c.pending);
        store.SetScanResult(2);
        // The scan starts before the watch, because its own request has the same request number
        // and would be counted with the result requests.
        Selvic().ScanForHeadstages();
        RequestWatch watch(rig.Firmware());
        const auto start = vek::platform::NowMs();
        uint8_t result = 0;
        EXPECT_EQ(native->GetScanHeadstagesResult(&result, c.timeout), c.status);
        EXPECT_EQ(vek::platform::NowMs() - start, c.slept);
        EXPECT_EQ(watch.Requests(kProperty).size(), c.requests) << "the scan result asked for";
        if (c.status == 0) {
            EXPECT_EQ(result, 2);
        }
    }

    // Through the wrapper, a scan still pending throws.
    rig.device.EnableExceptions(true);
    // The three pending answers span two calls. The first call uses two of them and gives up; the
    // second meets the third, sleeps once and gets the 2 set in the loop. Giving up does not
    // cancel the scan.
    store.SetScanPending(3);
    Selvic().ScanForHeadstages();
    EXPECT_EQ(Thrown([&] { Selvic().GetScanHeadstagesResult(100); }), kScanPending);
    EXPECT_EQ(Selvic().GetScanHeadstagesResult(100), 2) << "the fourth request answers";
}

TEST(SelvicRedLed, TheRedLedReceiverAnswersWithoutARequest)
{
    // Built outside the fixture, since the product has to be chosen before the rig connects.
    AmplifierRig rig(vek::products::kSelvicRedLedReceiver);
    ASSERT_TRUE(rig.Connect());
    RequestWatch watch(rig.Firmware());
    EXPECT_TRUE(rig.device.SelvicFunctionNet().GetHasRedLedHeadstage());
    EXPECT_TRUE(Sent(watch.Requests(), {}));
}

// The answer is the reverse of the query's success: a full answer from destination 0x84 means no
// red LED, a stall or a short answer means there is one. The second query, 0x4E with 0x301,
// follows the stall and is absent when 0x84 answers.
TEST_F(SelvicFunctionNet, OtherReceiversAnswerByTheirFirmwareQuery)
{
    rig.device.EnableExceptions(true);
    RequestWatch watch(rig.Firmware());
    EXPECT_TRUE(Selvic().GetHasRedLedHeadstage()) << "destination 0x84 stalled";
    EXPECT_TRUE(Sent(watch.Requests(), {Stalled(In(0x43, 0, 0x84, 4)), In(0x4E, 0x301, 0, 4)}));

    rig.model->Properties().SetReceiverFirmwareVersion(0x00020003);
    watch.Restart();
    EXPECT_FALSE(Selvic().GetHasRedLedHeadstage()) << "destination 0x84 answered";
    EXPECT_TRUE(Sent(watch.Requests(), {In(0x43, 0, 0x84, 4)}));

    // Two of the four bytes, and only once, so the call after it gets the device's own answer and
    // turns false again. Exceptions are on, so a query that threw would fail the test.
    rig.Firmware().Script(RequestKey::In(0x43, 0, 0x84), {Answer::Bytes({1, 2}).Times(1)});
    EXPECT_TRUE(Selvic().GetHasRedLedHeadstage()) << "a short answer";
    EXPECT_FALSE(Selvic().GetHasRedLedHeadstage());
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), 0u) << "the queries' statuses go nowhere";
}

// A wrapper made by the caller owns a function of its own on the device.
TEST_F(SelvicFunctionNet, ACallersWrapperOwnsItsFunction)
{
    CSelvicFunctionNet own(rig.device);
    ASSERT_NE(own.GetUnManagedPointer(), nullptr);
    EXPECT_NE(own.GetUnManagedPointer(), Selvic().GetUnManagedPointer());
    RequestWatch watch(rig.Firmware());
    own.SetSelectedHeadstage(1);
    EXPECT_TRUE(Sent(watch.Requests(), {Out(kProperty, 17, 0, {1})}));
    // Dispose clears the native pointer, and the failure styles stay as for a failed request: the
    // read throws, the channel map command returns its status.
    own.Dispose();
    EXPECT_EQ(own.GetUnManagedPointer(), nullptr);
    EXPECT_EQ(Thrown([&] { own.GetSelectedHeadstage(); }), Status_InvalidDeviceHandle);
    EXPECT_EQ(own.ResetChannelmap(0), Status_InvalidDeviceHandle);
}

}  // namespace
}  // namespace vek::testing::amp
