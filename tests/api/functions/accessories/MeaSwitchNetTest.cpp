// The MEA switch and the channel tester through the object API against
// their emulated models: listed in their families, patterns both ways in
// bytes and in switches, the test-signal commands, and the failure style of
// both (every failure thrown whatever the exceptions setting, nothing
// recorded).
#include "api/functions/accessories/MeaSwitchDeviceNet.h"

#include <gtest/gtest.h>

#include <vector>

#include "api/functions/accessories/AccessoryRig.h"
#include "emulator/accessories/SwitchModel.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::accessories::ChannelTesterModel;
using emulator::accessories::SwitchModel;

// Both devices in these tests answer under this number. wValue 0x0101 reads the number, 0x0103
// reads the pattern and 0x0104 writes it; the channel tester adds 0x0130 to 0x0133 for its test
// signal.
constexpr uint8_t kRequest = 0x4A;

// Gives each test a connected switch and a request log. The machine owns the model and is declared
// first, so it outlives the device and the watch that use it.
class MeaSwitchNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = &machine.Add<SwitchModel>(Identity(products::kMeaSwitchFirst + 1, "MSW"));
        ASSERT_NO_FATAL_FAILURE(ConnectBySerial(device, DeviceEnumNet::VEK_MEA_SWITCH_DEVICE, SerialOf(model->Device())));
        // Set up after the connection, so a test's log starts empty without a restart.
        watch = std::make_unique<RequestWatch>(model->GetFirmware(), kRequest);
    }
    InstrumentMachine machine;
    SwitchModel* model = nullptr;
    CMeaSwitchDeviceNet device;
    std::unique_ptr<RequestWatch> watch;
};

// A pattern is 16 bytes for 128 switches, lowest bit first: switch n is bit n % 8 of byte n / 8.
TEST_F(MeaSwitchNet, ReadsTheNumberAndThePatternInBytesAndInSwitches)
{
    EXPECT_EQ(device.m_pMeaSwitchDevice(), device.GetUnManagedPointer());
    model->SetNumber(0x1234);
    SwitchModel::Pattern pattern{};
    pattern[1] = 0x81;
    pattern[15] = 0x80;
    model->SetPattern(pattern);

    EXPECT_EQ(device.GetNumber(), 0x1234);
    EXPECT_EQ(device.GetPattern(), std::vector<uint8_t>(pattern.begin(), pattern.end()));
    const std::vector<bool> switches = device.GetPatternBool();
    ASSERT_EQ(switches.size(), 128u);
    std::vector<int> on;
    for (int n = 0; n < 128; ++n)
        if (switches[size_t(n)])
            on.push_back(n);
    // Byte 1 = 0x81: switches 8 and 15; bit 7 of byte 15: the last switch.
    EXPECT_EQ(on, (std::vector<int>{8, 15, 127}));
    const std::vector<uint8_t> bytes(pattern.begin(), pattern.end());
    // The pattern is read twice, once per call: GetPatternBool keeps nothing from GetPattern, and
    // it unpacks the same 16 bytes on the host.
    EXPECT_EQ(watch->Requests(), (std::vector<LoggedRequest>{In(kRequest, 0x0101, 0, 2, Le16(0x1234)),
                                                             In(kRequest, 0x0103, 0, 16, bytes),
                                                             In(kRequest, 0x0103, 0, 16, bytes)}));
}

// Switches are packed into as many bytes as they need, rounded up, and not filled to 16. A shorter
// pattern therefore leaves the remaining bytes of the device as they were.
TEST_F(MeaSwitchNet, PatternsAreSentAsGivenAndSwitchesPackedWithoutPadding)
{
    struct Row {
        const char* name;
        std::vector<bool> switches;
        std::vector<uint8_t> sent;
    };
    std::vector<bool> ten(10, false);
    // Switch 9 is bit 1 of byte 1, which gives 00 02.
    ten[9] = true;
    std::vector<bool> all(128, true);
    std::vector<bool> seventeen(17, false);
    // Switch 16 is the first bit of a third byte, so 17 switches take three bytes.
    seventeen[0] = seventeen[16] = true;
    const Row rows[] = {
        {"ten, the last on", ten, {0x00, 0x02}},
        {"none: no data stage", {}, {}},
        {"seventeen: three bytes", seventeen, {0x01, 0x00, 0x01}},
        {"all 128", all, std::vector<uint8_t>(16, 0xFF)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so the comparison of all 16 bytes also shows a byte written beyond
        // those sent.
        model->SetPattern(SwitchModel::Pattern{});
        watch->Restart();
        device.SetPatternBool(row.switches);
        EXPECT_EQ(watch->Requests(), std::vector<LoggedRequest>{Out(kRequest, 0x0104, 0, row.sent)});
        // The device changed exactly the bytes sent.
        SwitchModel::Pattern expected{};
        // No row sends more than 16 bytes, so the copy stays within the pattern.
        std::copy(row.sent.begin(), row.sent.end(), expected.begin());
        EXPECT_EQ(model->GetPattern(), expected);
    }

    // Bytes go unchanged, of any length; the device keeps the bytes it has room for.
    model->SetPattern(SwitchModel::Pattern{});
    watch->Restart();
    std::vector<uint8_t> long_pattern(20, 0);
    // The bytes count from 1 to 20, so each tells its position: the last one kept, at index 15, is
    // 16.
    for (size_t i = 0; i < long_pattern.size(); ++i)
        long_pattern[i] = uint8_t(i + 1);
    device.SetPattern({0xAA, 0x55, 0x0F});
    device.SetPattern(long_pattern);
    EXPECT_EQ(watch->Requests(), (std::vector<LoggedRequest>{Out(kRequest, 0x0104, 0, {0xAA, 0x55, 0x0F}),
                                                             Out(kRequest, 0x0104, 0, long_pattern)}));
    // The second write replaced the three bytes of the first, so byte 0 is 1 and no longer 0xAA.
    EXPECT_EQ(model->GetPattern()[0], 1);
    EXPECT_EQ(model->GetPattern()[15], 16);
    // Four rows and two byte patterns. The empty pattern counts as a write, while setting the
    // pattern on the model directly does not.
    EXPECT_EQ(model->PatternWrites(), 6u);
}

// Checks each call against scripted faults, short answers, oversized patterns, and a device that
// is disconnected and then disposed. All of them must throw, also with exceptions switched off.
TEST_F(MeaSwitchNet, EveryFailureIsThrownWhateverTheSettingAndNothingIsRecorded)
{
    struct Op {
        const char* name;
        RequestKey key;
        std::function<void()> call;
    };
    // The two pattern readers share one key, as do the two writers, since they differ only in the
    // conversion on the host.
    const Op ops[] = {
        {"GetNumber", RequestKey::In(kRequest, 0x0101), [&] { device.GetNumber(); }},
        {"GetPattern", RequestKey::In(kRequest, 0x0103), [&] { device.GetPattern(); }},
        {"GetPatternBool", RequestKey::In(kRequest, 0x0103), [&] { device.GetPatternBool(); }},
        {"SetPattern", RequestKey::Out(kRequest, 0x0104), [&] { device.SetPattern({1}); }},
        {"SetPatternBool", RequestKey::Out(kRequest, 0x0104), [&] { device.SetPatternBool({true}); }},
    };
    for (const bool exceptions : {true, false}) {
        device.EnableExceptions(exceptions);
        for (const Op& op : ops) {
            for (const Fault& fault : RequestFaults()) {
                SCOPED_TRACE(std::string(op.name) + ", " + fault.name + (exceptions ? ", exceptions on" : ", off"));
                fault.script(model->GetFirmware(), op.key);
                EXPECT_EQ(StatusOf(op.call), fault.status);
                EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
            }
        }
    }
    // Short answers fail as fixed-size answers do; the caller gets nothing.
    for (const uint32_t bytes : {0u, 15u}) {
        // Valid for two answers, one for each of the readers below.
        model->GetFirmware().Script(RequestKey::In(kRequest, 0x0103), {Answer::Pass().Short(bytes).Times(2)});
        EXPECT_EQ(StatusOf([&] { device.GetPatternBool(); }), Status_ErrorShortTransfer);
        EXPECT_EQ(StatusOf([&] { device.GetPattern(); }), Status_ErrorShortTransfer);
    }
    // One byte where the number takes two.
    model->GetFirmware().Script(RequestKey::In(kRequest, 0x0101), {Answer::Bytes({7}).Times(1)});
    EXPECT_EQ(StatusOf([&] { device.GetNumber(); }), Status_ErrorShortTransfer);

    // More pattern bytes than a request carries: refused, unsent.
    watch->Restart();
    // One byte above 65535, the largest length a control request can carry.
    EXPECT_EQ(StatusOf([&] { device.SetPattern(std::vector<uint8_t>(65536, 1)); }), Status_InvalidParameter);
    // These switches pack into 65537 bytes; the check has to apply to the packed length, not to
    // the number of switches.
    EXPECT_EQ(StatusOf([&] { device.SetPatternBool(std::vector<bool>(65536 * 8 + 1, true)); }),
              Status_InvalidParameter);
    EXPECT_TRUE(watch->Requests().empty());

    // Disconnecting and disposing lead to the same status. After Dispose even an empty pattern is
    // refused, and the native pointer is null.
    device.Disconnect();
    EXPECT_EQ(StatusOf([&] { device.GetNumber(); }), Status_InvalidDeviceHandle);
    device.Dispose();
    EXPECT_EQ(StatusOf([&] { device.SetPattern({}); }), Status_InvalidDeviceHandle);
    EXPECT_EQ(device.m_pMeaSwitchDevice(), nullptr);
}

// The tester takes the pattern calls of the switch and adds four signal commands. The test covers
// the form of each on the wire, the values that reach the model, and one failure.
TEST(ChannelTestNet, TestSignalCommandsAndTheInheritedPattern)
{
    InstrumentMachine machine;
    auto& model = machine.Add<ChannelTesterModel>(Identity(products::kChannelTester, "CHT"));
    CChannelTestDeviceNet tester;
    ASSERT_NO_FATAL_FAILURE(ConnectBySerial(tester, DeviceEnumNet::VEK_CHANNELTEST_DEVICE, SerialOf(model.Device())));
    // Both accessors give the same native object, seen once as tester and once as switch.
    EXPECT_EQ(tester.m_pChannelTestDevice(), tester.m_pMeaSwitchDevice());
    // The switch family does not list the tester, nor the tester family a switch.
    EXPECT_TRUE(InstrumentMachine::EntryOf(DeviceEnumNet::VEK_MEA_SWITCH_DEVICE, SerialOf(model.Device()))
                    .SerialNumber()
                    .empty());

    RequestWatch watch(model.GetFirmware(), kRequest);
    // Waveform, amplitude and attenuation travel in wIndex without a data stage, so only the low
    // 16 bits arrive: 0x10003 becomes 3. The frequency can be larger than that and is sent as four
    // data bytes.
    tester.SetWaveform(0x10003);
    tester.SetFrequency(123456789);
    tester.SetAmplitude(0xFFFF);
    tester.SetAttenuation(7);
    tester.SetPatternBool({false, true});
    EXPECT_EQ(watch.Requests(),
              (std::vector<LoggedRequest>{OutNoData(kRequest, 0x0130, 3), Out(kRequest, 0x0131, 0, Le32(123456789)),
                                          OutNoData(kRequest, 0x0132, 0xFFFF), OutNoData(kRequest, 0x0133, 7),
                                          Out(kRequest, 0x0104, 0, {0x02})}));
    EXPECT_EQ(model.Value(0x0130), 3u);
    EXPECT_EQ(model.Value(0x0131), 123456789u);
    EXPECT_EQ(model.Value(0x0132), 0xFFFFu);
    EXPECT_EQ(model.Value(0x0133), 7u);
    EXPECT_EQ(model.GetPattern()[0], 0x02);

    tester.EnableExceptions(false);
    // Fails one request only. The status given to the stall must reach the caller unchanged,
    // although exceptions are off.
    model.GetFirmware().Script(RequestKey::Out(kRequest, 0x0131), {Answer::Stall(0xE0100004).Times(1)});
    EXPECT_EQ(StatusOf([&] { tester.SetFrequency(1); }), 0xE0100004u);
    EXPECT_EQ(tester.GetStatusOfLastCommand(), 0u);
}

}  // namespace
}  // namespace vek::testing
