// The wireless receiver's flat commands against the emulated receiver: each
// sends its one request in the form the receiver reads (checked in the
// request log) and hands back what came; refusals send nothing; answers
// shorter than their record write nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/mea/MeaDevice.h"
#include "core/Status.h"
#include "core/list/VekUsbList.h"
#include "core/request/VendorRequest.h"
#include "core/statuspoll/PollTestSupport.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/mea/WirelessReceiverModel.h"
#include "functions/MeaFunctions.h"
#include "functions/wireless/VorlanCommands.h"

namespace {

using vek::emulator::Answer;
using vek::emulator::Direction;
using vek::emulator::LoggedRequest;
using vek::emulator::RequestKey;
using vek::emulator::mea::WirelessHeadstage;

// Fills only the upper 16 bits, so a serial number can be combined with it: with 4711 (0x1267) the
// full identifier is 0x14131267.
constexpr uint32_t kOptical = 0x04130000 | 0x1000'0000;  // 8 channels, 2 stimulation channels, optical, IMU

// Gives the bytes the receiver should see for 32-bit words, lowest byte first: 0xFFFF becomes FF
// FF 00 00.
std::vector<uint8_t> Le32(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// One request as the receiver should see it (IN: the length asked for).
struct Sent {
    Direction direction;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    // Empty by default, so the expected IN requests can leave it out; their data is not compared.
    std::vector<uint8_t> data = {};
};
// The property number goes in wValue of request 0x2E, and the slot, output or headstage number in
// wIndex.
Sent In(uint16_t property, uint16_t index, uint16_t length) { return {Direction::In, 0x2E, property, index, length}; }
Sent Out(uint16_t property, uint16_t index, std::vector<uint8_t> data)
{
    // The size has to be read before the vector is moved into the result.
    const auto n = static_cast<uint16_t>(data.size());
    return {Direction::Out, 0x2E, property, index, n, std::move(data)};
}
// Register reads use request 0x64 with the register address in wIndex and always ask for one
// 32-bit word.
Sent Register(uint16_t wValue, uint16_t address) { return {Direction::In, 0x64, wValue, address, 4}; }

// Used only for the failure text, so that a mismatch shows what was really sent.
std::string Describe(const std::vector<LoggedRequest>& log)
{
    std::string s;
    char text[80];
    for (const auto& r : log) {
        std::snprintf(text, sizeof text, "\n  %s 0x%02X wValue %u wIndex 0x%X wLength %u",
                      r.direction == Direction::In ? "IN" : "OUT", r.request, r.value, r.index, r.length);
        s += text;
    }
    return s.empty() ? " nothing" : s;
}

::testing::AssertionResult Logged(const std::vector<LoggedRequest>& log, const std::vector<Sent>& expected)
{
    // Comparing the sizes first keeps expected[i] within range, and the loop stops at the first
    // request that differs.
    bool same = log.size() == expected.size();
    for (size_t i = 0; same && i < log.size(); ++i) {
        const auto& r = log[i];
        const auto& e = expected[i];
        // Data is compared for OUT requests only. An IN request is judged by the length it asked
        // for, and its answer by each case's own check.
        same = r.direction == e.direction && r.request == e.request && r.value == e.value && r.index == e.index &&
               r.length == e.length && (e.direction == Direction::In || r.data == e.data);
    }
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the receiver saw:" << Describe(log);
}

// A receiver on an MEA amplifier of its own, connected natively.
class VorlanCommands : public ::testing::Test {
protected:
    // Gives each test two known headstages, empty slots and an empty request log. A failed ASSERT
    // here leaves SetUp, and googletest then skips the test body.
    void SetUp() override
    {
        VekUsb_functions_InstallMeaFunctions();
        serial = vek::testing::UniqueSerial("RCV");
        model = std::make_unique<vek::emulator::mea::MeaDeviceModel>(
            serial, vek::emulator::mea::MeaLayout{16, 1, 2, 25000}, vek::emulator::isoch::Pacing::Stepped);
        receiver = std::make_unique<vek::emulator::mea::WirelessReceiverModel>(*model);
        ASSERT_TRUE(model->Plug(machine));
        CVekUsbList list(VEK_MEA_DEVICE, nullptr, nullptr, nullptr, nullptr);
        // Picks the device by its own serial number, since the list may hold other MEA devices;
        // without a match the IsConnected check fails.
        for (uint32_t i = 0; i < list.GetNumberOfDevices(); ++i) {
            if (list.GetUsbListEntry(i).GetSerialNumber() == serial) {
                ASSERT_EQ(device.Connect(list.GetUsbListEntry(i)), 0u);
            }
        }
        ASSERT_TRUE(device.IsConnected());
        d = device.GetDeviceHandle();
        // The first headstage has a full six-word record and a short name. The second has five
        // words and a name of 21 characters, the most a 21-byte buffer can take. The last two
        // numbers of each are what the battery read returns.
        receiver->SetHeadstages({{0x0003'1234, "first", {16, 1000, 2000, 0x80000019, 1500, 20}, {}, 25600, 48000},
                                 {kOptical | 4711, "second headstage name", {1, 2, 3, 4, 5}, {}, 100, 200}});
        // Comes last, so that nothing sent while connecting is counted by a test.
        Firmware().Log().Clear();
    }
    // Disconnects before the members go, while the emulated machine and the models are still
    // there.
    void TearDown() override { device.Disconnect(); }

    vek::emulator::Firmware& Firmware() { return model->Device().GetFirmware(); }
    // Returns the entries by value, so a result kept by a test does not change when the log is
    // cleared or grows.
    std::vector<LoggedRequest> Log() { return Firmware().Log().Entries(); }

    // Destroyed in reverse order: the device before the receiver, the receiver before the model it
    // refers to, and the machine after them.
    vek::emulator::kdriver::KernelDriverMachine machine;
    std::string serial;
    std::unique_ptr<vek::emulator::mea::MeaDeviceModel> model;
    std::unique_ptr<vek::emulator::mea::WirelessReceiverModel> receiver;
    CMeaUSBDevice device;
    vekusb_hal_device_t* d = nullptr;
};

// Each command's request form and what it hands back, as a table.
TEST_F(VorlanCommands, EachCommandSendsItsRequestAndHandsBackWhatCame)
{
    // The cases capture these by reference: call writes them and check reads them right
    // afterwards. A value stays until a later call replaces it.
    uint32_t a = 0xAAAA, b = 0xBBBB;
    uint32_t entries[4] = {};
    char name[21] = {};
    uint32_t words[6] = {};
    uint32_t coefficients[5] = {};
    const uint32_t written[5] = {11, 22, 33, 44, 55};
    // One row holds the call, the exact requests it must cause and the check of its outputs. An
    // empty sent list means that the call must succeed without any request.
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        std::vector<Sent> sent;
        std::function<void()> check;
    };
    // The order of the rows matters, because many read back what an earlier row wrote: slot 2 is
    // selected before its state and battery are read, and multi-headstage mode is switched on
    // before it is read. The slope rows build on each other too: the first word is the value and
    // the second the mask of bits to change, so {32, 32} sets bit 5, and {0, 1} then touches bit 0
    // alone and leaves the word at 32.
    const std::vector<Case> cases = {
        {"capacity 4, 8 bytes answered: count 2",
         [&] { return Vorlan_GetAvailableHeadstages(d, 4, entries, &a); },
         {In(80, 0, 16)},
         [&] {
             // The request asks for 4 entries of 4 bytes, which is 16. With two headstages only 8
             // bytes come back, so the count is 8 / 4 = 2.
             EXPECT_EQ(a, 2u);
             EXPECT_EQ(entries[0], 0x0003'1234u);
             EXPECT_EQ(entries[1], kOptical | 4711);
         }},
        {"capacity 1 keeps to its buffer", [&] { return Vorlan_GetAvailableHeadstages(d, 1, entries, &a); },
         {In(80, 0, 4)}, [&] { EXPECT_EQ(a, 1u); }},
        {"select into slot 2", [&] { return Vorlan_SelectHeadstage(d, kOptical | 4711, 2); },
         {Out(81, 2, Le32({kOptical | 4711}))}, [&] { EXPECT_EQ(receiver->SlotEntry(2), kOptical | 4711); }},
        {"slot state", [&] { return Vorlan_GetSelectedHeadstageState(d, 2, &a, &b); }, {In(82, 2, 8)},
         [&] {
             // The whole identifier comes back as the first word and the slot's state, here 3, as
             // the second.
             EXPECT_EQ(a, kOptical | 4711);
             EXPECT_EQ(b, 3u);
         }},
        {"battery", [&] { return Vorlan_GetBatteryState(d, 2, &a, &b); }, {In(85, 2, 8)},
         [&] {
             // These are the last two numbers given for the second headstage in SetUp.
             EXPECT_EQ(a, 100u);
             EXPECT_EQ(b, 200u);
         }},
        {"deselect", [&] { return Vorlan_SelectHeadstage(d, 0xFFFF, 2); }, {Out(81, 2, Le32({0xFFFF}))},
         [&] { EXPECT_EQ(receiver->SlotEntry(2), 0xFFFFu); }},
        {"name by identifier: 21 bytes",
         [&] { return Vorlan_GetUserDefinedName(d, 4711, name, sizeof name, &a); }, {In(87, 4711, 21)},
         [&] {
             // The name fills all 21 bytes and leaves no room for a terminator, so the string has
             // to be built from the returned length.
             EXPECT_EQ(a, 21u);
             EXPECT_EQ(std::string(name, a), "second headstage name");
         }},
        {"name by slot: what came", [&] {
             // Filled directly on the receiver, without a select request, so the log holds the
             // name request alone. The low half 0x1234 is enough to name the first headstage.
             receiver->SetSlot(1, 0x1234);
             return Vorlan_GetUserDefinedNameFromSelectedHS(d, 1, name, sizeof name, &a);
         },
         {In(88, 1, 21)}, [&] {
             // 21 bytes were asked for and 5 came. The rest of the buffer may still hold the
             // longer name read before, so only the length tells where this one ends.
             EXPECT_EQ(a, 5u);
             EXPECT_EQ(std::string(name, a), "first");
         }},
        {"multi-headstage mode on", [&] { return Vorlan_SetMultiHeadstageMode(d, 1); }, {Out(89, 0, Le32({1}))},
         [] {}},
        {"multi-headstage mode read", [&] { return Vorlan_GetMultiHeadstageMode(d, &a); }, {In(89, 0, 4)},
         [&] { EXPECT_EQ(a, 1u); }},
        {"sampling active written as 1", [&] { return Vorlan_SetHeadstageSamplingActive(d, true, 3); },
         {Out(90, 3, Le32({1}))}, [] {}},
        {"sampling active read", [&] { return Vorlan_GetHeadstageSamplingActive(d, 3, &a); }, {In(90, 3, 4)},
         [&] { EXPECT_EQ(a, 1u); }},
        {"sleep", [&] { return Vorlan_SetHeadstageToSleep(d, 62, 1); }, {Out(91, 1, Le32({62}))},
         [&] { EXPECT_EQ(receiver->Word(91, 1), 62u); }},
        {"stimulus record", [&] { return Vorlan_GetStimulusParameters(d, 0x1234, words, 6, &b); }, {In(92, 0x1234, 24)},
         [&] {
             // The top bit is not taken off and nothing is scaled; this command passes the raw
             // words on, and b receives the transfer status, 0 for success.
             EXPECT_EQ(words[3], 0x80000019u) << "as the headstage sent it";
             EXPECT_EQ(words[5], 20u);
             EXPECT_EQ(b, 0u);
         }},
        {"analog out channel", [&] { return Vorlan_SetAnalogOutChannel(d, 0, 1, 17); }, {Out(93, 1, Le32({17}))},
         [] {}},
        {"analog out automatic: no data", [&] { return Vorlan_SetAnalogOutChannel(d, 1, 1, 17); }, {Out(93, 1, {})},
         [] {}},
        {"analog out channel read back", [&] { return Vorlan_GetAnalogOutChannel(d, 1, &a, &b); }, {In(93, 1, 4)},
         [&] {
             // The switch to automatic carried no data, so the 17 written before it is still read
             // back, while the second output now reports 1.
             EXPECT_EQ(a, 17u);
             EXPECT_EQ(b, 1u);
         }},
        {"filter", [&] { return Vorlan_SetAnalogOutFilter(d, 0, written); }, {Out(94, 0, Le32({11, 22, 33, 44, 55}))},
         [] {}},
        {"filter read", [&] { return Vorlan_GetAnalogOutFilter(d, coefficients, &a); }, {In(94, 0, 20)},
         [&] {
             // An answer of all 20 bytes means that the filter was set by hand: the flag is 0 and
             // the last of the five values is in place.
             EXPECT_EQ(a, 0u);
             EXPECT_EQ(coefficients[4], 55u);
         }},
        {"automatic filter with values: length 0", [&] { return Vorlan_SetAnalogOutFilter(d, 1, written); },
         {Out(94, 0, {})}, [&] { EXPECT_FALSE(receiver->AnalogOutFilter()); }},
        {"automatic filter read: empty answer", [&] { return Vorlan_GetAnalogOutFilter(d, coefficients, &a); },
         {In(94, 0, 20)},
         [&] {
             // An empty answer is a success here, not a short record: the flag becomes 1 and the
             // coefficients left by the earlier read are cleared to 0.
             EXPECT_EQ(a, 1u);
             EXPECT_EQ(coefficients[0], 0u);
         }},
        {"DAC range", [&] { return Vorlan_SetDacRange(d, 2); }, {Out(95, 0, Le32({2}))}, [] {}},
        {"DAC range read", [&] { return Vorlan_GetDacRange(d, &a); }, {In(95, 0, 4)}, [&] { EXPECT_EQ(a, 2u); }},
        {"motion sensors on", [&] { return Vorlan_SetAccelGyroEnabled(d, 3, 1); }, {Out(120, 1, Le32({3}))}, [] {}},
        {"motion sensors read", [&] { return Vorlan_GetAccelGyroEnabled(d, 1, &a); }, {In(120, 1, 4)},
         [&] { EXPECT_EQ(a, 3u); }},
        {"desired rate", [&] { return Vorlan_SetAccelGyroDesiredRate(d, 200, 1); }, {Out(121, 1, Le32({200}))},
         [] {}},
        {"desired rate read", [&] { return Vorlan_GetAccelGyroDesiredRate(d, 1, &a); }, {In(121, 1, 4)},
         [&] { EXPECT_EQ(a, 200u); }},
        {"current rate", [&] { return Vorlan_GetAccelGyroCurrentRate(d, 1, &a); }, {In(122, 1, 4)},
         [&] { EXPECT_EQ(a, 200u); }},
        {"accelerometer range", [&] { return Vorlan_SetAccelRange(d, 4, 0); }, {Out(123, 0, Le32({4}))}, [] {}},
        {"accelerometer range read", [&] { return Vorlan_GetAccelRange(d, 0, &a); }, {In(123, 0, 4)},
         [&] { EXPECT_EQ(a, 4u); }},
        {"gyroscope range", [&] { return Vorlan_SetGyroRange(d, 500, 0); }, {Out(124, 0, Le32({500}))}, [] {}},
        {"gyroscope range read", [&] { return Vorlan_GetGyroRange(d, 0, &a); }, {In(124, 0, 4)},
         [&] { EXPECT_EQ(a, 500u); }},
        {"slope bit 5 rising", [&] { return Vorlan_SetDigitalStimulatorTriggerSlope(d, 2, 1u << 5, 1u << 5); },
         {Out(133, 2, Le32({1u << 5, 1u << 5}))}, [] {}},
        {"slope bit 0 falling keeps bit 5",
         [&] { return Vorlan_SetDigitalStimulatorTriggerSlope(d, 2, 0, 1); }, {Out(133, 2, Le32({0, 1}))}, [] {}},
        {"slope word", [&] { return Vorlan_GetDigitalStimulatorTriggerSlope(d, 2, &a); }, {In(133, 2, 4)},
         [&] { EXPECT_EQ(a, 1u << 5); }},
        {"PIC type index 5: bank 0, time slot 1", [&] { return Vorlan_GetPicFirmwareType(d, 5, &a); },
         {Register(65, 0x9387)}, [&] { EXPECT_EQ(a, 0x50u); }},
        {"FPGA type index 9: bank 1, time slot 1", [&] { return Vorlan_GetFPGAFirmwareType(d, 9, &a); },
         {Register(65, 0xD388)}, [&] { EXPECT_EQ(a, 0x61u); }},
        {"FPGA type index 2: the port's bank (1), time slot 2", [&] { return Vorlan_GetFPGAFirmwareType(d, 2, &a); },
         {Register(34, 8), Register(66, 0xD388)}, [&] { EXPECT_EQ(a, 0x61u); }},
        {"register bank 3 on port 1", [&] { return Vorlan_GetRegisterBank(d, 3, &a); }, {Register(34, 8)},
         [&] { EXPECT_EQ(a, 1u); }},
        {"register bank 7 without a request", [&] { return Vorlan_GetRegisterBank(d, 7, &a); }, {},
         [&] { EXPECT_EQ(a, 0u); }},
        {"two audio outputs", [&] {
             // Each output is sent as two words, so two outputs make 16 bytes: 261, 3, 7, 1.
             const vek::mea::AudioChannel audio[2] = {{(1u << 8) + 5, 3}, {7, 1}};
             return Vorlan_SetAudioChannels(d, audio, 2);
         },
         {Out(6, 0, Le32({(1u << 8) + 5, 3, 7, 1}))}, [] {}},
        {"audio outputs read", [&] {
             // The array is local to the call and gone when check runs, so the word to be compared
             // is saved in b.
             vek::mea::AudioChannel audio[2] = {};
             const uint32_t s = Vorlan_GetAudioChannels(d, audio, &a);
             b = audio[0].groupAndChannel;
             return s;
         },
         {In(9, 0, 16)}, [&] {
             // The 16 bytes asked for hold two outputs of two words each, hence a count of 2.
             EXPECT_EQ(a, 2u);
             EXPECT_EQ(b, (1u << 8) + 5);
         }},
    };
    // Set before the loop, because the firmware cases depend on it. The index splits into a bank
    // choice (index / 4: 0 takes the port's bank, 1 is bank 0, 2 is bank 1) and a time slot (index
    // % 4), which is added to 64 for wValue. Index 9 is bank 1, slot 1, so wValue 65 and type
    // 0x61. Index 2 first reads register 8, gets bank 1 from the port, then asks with wValue 66.
    receiver->SetUsbPortIndex(1);
    receiver->SetFirmwareTypes(0, 0x50, 0x60);
    receiver->SetFirmwareTypes(1, 0x51, 0x61);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each row, so the comparison sees only what this one call sent.
        Firmware().Log().Clear();
        // The call has to run before the log and the outputs are looked at. EXPECT lets the
        // remaining rows run after a failure, though rows that read back its setting may then fail
        // as well.
        EXPECT_EQ(c.call(), 0u);
        EXPECT_TRUE(Logged(Log(), c.sent));
        c.check();
    }
}

// What cannot be sent as asked is refused before anything goes out.
TEST_F(VorlanCommands, RefusalsSendNothingAndLeaveTheOutputs)
{
    // Marker values that no call may change; they are checked after each refusal.
    uint32_t a = 0xAAAA, b = 0xBBBB;
    // Room for two entries only, although one case claims 0x4000. That is harmless as long as the
    // call is refused before anything is written.
    uint32_t entries[2] = {};
    char name[21];
    const vek::mea::AudioChannel audio[3] = {};
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t status;
    };
    // Indexes travel in 16 bits, so 0x10000 would turn into slot 0 and 0x10001 into slot 1; they
    // are refused rather than cut. A list of 0x4000 entries needs 0x4000 * 4 = 65536 bytes, one
    // more than a 16-bit transfer length can state. Missing pointers give InvalidParameter, while
    // numbers out of range give ParameterOutOfRange, apart from that list length.
    const std::vector<Case> cases = {
        {"firmware type index 12", [&] { return Vorlan_GetFPGAFirmwareType(d, 12, &a); },
         vek::Status_ParameterOutOfRange},
        {"register bank of index 0xFFFFFFFF", [&] { return Vorlan_GetRegisterBank(d, 0xFFFFFFFF, &a); },
         vek::Status_ParameterOutOfRange},
        {"slot 0x10000 would reach slot 0", [&] { return Vorlan_GetBatteryState(d, 0x10000, &a, &b); },
         vek::Status_ParameterOutOfRange},
        {"select into slot 0x10001", [&] { return Vorlan_SelectHeadstage(d, 0x1234, 0x10001); },
         vek::Status_ParameterOutOfRange},
        {"slope of slot 0x10000", [&] { return Vorlan_SetDigitalStimulatorTriggerSlope(d, 0x10000, 1, 1); },
         vek::Status_ParameterOutOfRange},
        {"output 0x10000", [&] { return Vorlan_SetAnalogOutChannel(d, 1, 0x10000, 0); },
         vek::Status_ParameterOutOfRange},
        {"three audio outputs", [&] { return Vorlan_SetAudioChannels(d, audio, 3); }, vek::Status_ParameterOutOfRange},
        {"no count", [&] { return Vorlan_GetAvailableHeadstages(d, 2, entries, nullptr); },
         vek::Status_InvalidParameter},
        {"a list past one control transfer", [&] { return Vorlan_GetAvailableHeadstages(d, 0x4000, entries, &a); },
         vek::Status_InvalidParameter},
        {"no name length output", [&] { return Vorlan_GetUserDefinedName(d, 1, name, sizeof name, nullptr); },
         vek::Status_InvalidParameter},
        {"filter without coefficients", [&] { return Vorlan_SetAnalogOutFilter(d, 0, nullptr); },
         vek::Status_InvalidParameter},
        {"no slot-state outputs", [&] { return Vorlan_GetSelectedHeadstageState(d, 0, &a, nullptr); },
         vek::Status_InvalidParameter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.status);
        EXPECT_EQ(a, 0xAAAAu);
        EXPECT_EQ(b, 0xBBBBu);
    }
    // The log is not cleared between the cases, so this one check covers all of them.
    EXPECT_TRUE(Logged(Log(), {}));

    // The index is trigger + 4 * (event + 2 * (slot + 4 * bank)). The largest values, 1, 3, 1 and
    // 3, give 3 + 4 * (1 + 2 * 7) = 63, the last entry. The function takes no device handle; it
    // only calculates.
    uint32_t index = 77;
    EXPECT_EQ(Vorlan_DigitalStimulatorTriggerIndex(1, 3, 1, 3, &index), 0u);
    EXPECT_EQ(index, 63u);
    struct Trigger {
        uint32_t bank, slot, event, trigger, index;
    };
    // Raises one field at a time to show its step: 4 for the event, 8 for the slot and 32 for the
    // bank. The last row mixes them: 1 + 4 * (1 + 2 * (2 + 4)) = 53.
    for (const Trigger t : {Trigger{0, 0, 0, 0, 0}, Trigger{0, 0, 0, 3, 3}, Trigger{0, 0, 1, 0, 4},
                            Trigger{0, 1, 0, 0, 8}, Trigger{0, 3, 1, 2, 30}, Trigger{1, 0, 0, 0, 32},
                            Trigger{1, 2, 1, 1, 53}}) {
        ASSERT_EQ(Vorlan_DigitalStimulatorTriggerIndex(t.bank, t.slot, t.event, t.trigger, &index), 0u);
        EXPECT_EQ(index, t.index);
    }
    // Back to a marker, so that a refused call which wrote an index would show.
    index = 77;
    // Each row has one field just past its range. Without a check per field, trigger 4 would
    // silently give entry 4, which belongs to event 1, and slot 4 would give entry 32, which
    // belongs to bank 1. Only bank 2 leaves the table, at 64.
    for (const Trigger t : {Trigger{0, 0, 0, 4, 0}, Trigger{0, 0, 2, 0, 0}, Trigger{0, 4, 0, 0, 0},
                            Trigger{2, 0, 0, 0, 0}}) {
        EXPECT_EQ(Vorlan_DigitalStimulatorTriggerIndex(t.bank, t.slot, t.event, t.trigger, &index),
                  vek::Status_ParameterOutOfRange)
            << "would reach entry " << t.trigger + 4 * (t.event + 2 * (t.slot + 4 * t.bank));
        EXPECT_EQ(index, 77u);
    }
}

// Records answered short leave words the device never sent: they fail and
// write nothing; an empty filter is the automatic form.
TEST_F(VorlanCommands, ShortRecordsFailAndWriteNothing)
{
    // Slot 0 needs a headstage, so that the later whole read has an identifier to return.
    receiver->SetSlot(0, 0x1234);
    // Its record has five words, so the receiver itself answers 20 of the 24 bytes asked for and
    // no script is needed.
    receiver->AddHeadstage({0x0003'0005, "five", {1, 2, 3, 4, 5}, {}, 0, 0});
    auto& fw = Firmware();
    // Pass lets the receiver answer and Short cuts that answer to 6 of 8 bytes. Times(1) limits it
    // to one request, so the same read works again at the end of the test.
    fw.Script(RequestKey::In(0x2E, 82, 0), {Answer::Pass().Short(6).Times(1)});
    // Exactly one of the two words arrives whole, and even that one must not be handed on.
    fw.Script(RequestKey::In(0x2E, 85, 0), {Answer::Pass().Short(4).Times(1)});
    // Three of five coefficients: neither a whole filter nor the empty answer that means
    // automatic.
    fw.Script(RequestKey::In(0x2E, 94, 0), {Answer::Bytes(Le32({1, 2, 3})).Times(1)});
    fw.Script(RequestKey::In(0x2E, 89, 0), {Answer::Bytes({1, 0}).Times(1)});
    // Marker values in the outputs, so that a partly copied record would show.
    uint32_t a = 0xAAAA, b = 0xBBBB;
    uint32_t words[6] = {9, 9, 9, 9, 9, 9};
    uint32_t coefficients[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(Vorlan_GetSelectedHeadstageState(d, 0, &a, &b), vek::Status_ErrorShortTransfer);
    EXPECT_EQ(Vorlan_GetBatteryState(d, 0, &a, &b), vek::Status_ErrorShortTransfer);
    EXPECT_EQ(a, 0xAAAAu);
    EXPECT_EQ(b, 0xBBBBu);
    EXPECT_EQ(Vorlan_GetStimulusParameters(d, 5, words, 6), vek::Status_ErrorShortTransfer);
    EXPECT_EQ(words[0], 9u);
    EXPECT_EQ(Vorlan_GetAnalogOutFilter(d, coefficients, &a), vek::Status_ErrorShortTransfer);
    EXPECT_EQ(coefficients[0], 9u);
    EXPECT_EQ(a, 0xAAAAu);
    EXPECT_EQ(Vorlan_GetMultiHeadstageMode(d, &a), vek::Status_ErrorShortTransfer);
    EXPECT_EQ(a, 0xAAAAu);
    // Five calls and five log entries: a short answer is not asked for again. SetUp left the log
    // empty.
    EXPECT_EQ(Log().size(), 5u) << "each request went once";

    // The same reads whole, afterwards.
    EXPECT_EQ(Vorlan_GetSelectedHeadstageState(d, 0, &a, &b), 0u);
    // The slot was filled with 0x1234 alone, but the full identifier is what comes back.
    EXPECT_EQ(a, 0x0003'1234u);
    EXPECT_EQ(Vorlan_GetAnalogOutFilter(d, coefficients, &a), 0u);
    EXPECT_EQ(a, 1u) << "nothing was written: automatic";
}

// A stalled stimulus-parameter request reports the device's status and the
// transfer's own stall, whatever the last USB error says; faults scripted on
// the firmware reach every command.
TEST_F(VorlanCommands, StallsAndFaultsReachTheCaller)
{
    uint32_t words[6] = {9, 9, 9, 9, 9, 9};
    uint32_t transfer = 0;
    // Both headstages stall the stimulus request and differ only in the last USB error that goes
    // with it: 0 for the first, 0xE0100004 for the second.
    receiver->AddHeadstage({0x0900'0042, "", {}, 0u, 0, 0});
    receiver->AddHeadstage({0x0900'0043, "", {}, 0xE0100004u, 0, 0});
    // The status depends on the last USB error: 0 does not fit a stalled request and gives the
    // mismatch status, whereas the second headstage's code gives Status_Stall. The transfer output
    // reports the stall in both cases.
    EXPECT_EQ(Vorlan_GetStimulusParameters(d, 0x42, words, 6, &transfer), vek::Status_LastUsbErrorMismatch)
        << "a stall whose last USB error is 0";
    EXPECT_TRUE(VekUsb_RequestStalled(transfer));
    EXPECT_EQ(Vorlan_GetStimulusParameters(d, 0x43, words, 6, &transfer), vek::Status_Stall);
    EXPECT_TRUE(VekUsb_RequestStalled(transfer));
    // Neither of the two stalled reads may have touched the words.
    EXPECT_EQ(words[0], 9u);

    // Each stall answers one request only. The first two match on request and property, the third
    // also on register address 8, the one that the bank lookup reads.
    Firmware().Script(RequestKey::In(0x2E, 80), {Answer::Stall(0xE0100500).Times(1)});
    Firmware().Script(RequestKey::Out(0x2E, 81), {Answer::Stall(0xE0100400).Times(1)});
    Firmware().Script(RequestKey::In(0x64, 34, 8), {Answer::Stall(0xE0100300).Times(1)});
    // Non-zero starting values show which outputs a failing call writes and which it leaves.
    uint32_t entries[4], count = 7, bank = 5, type = 5;
    // The code scripted for the stall comes back as the call's status.
    EXPECT_EQ(Vorlan_GetAvailableHeadstages(d, 4, entries, &count), 0xE0100500u);
    // Unlike a refusal before sending, a failed request sets the count from 7 to 0, so the caller
    // finds no entries to read.
    EXPECT_EQ(count, 0u);
    // The scripted 0xE0100400 is what the caller sees as Status_ErrorBusy.
    EXPECT_EQ(Vorlan_SelectHeadstage(d, 0x1234, 0), vek::Status_ErrorBusy);
    EXPECT_EQ(Vorlan_GetRegisterBank(d, 0, &bank), vek::Status_InvalidParameter) << "register 8 failed";
    EXPECT_EQ(bank, 5u);
    // Scripted again because the bank read above used up the single stall.
    Firmware().Script(RequestKey::In(0x64, 34, 8), {Answer::Stall(0xE0100300).Times(1)});
    // Type index 1 takes its bank from the port, so register 8 is read first. When that fails, the
    // call ends with the same status, leaves the output at 5 and never sends the type request with
    // wValue 65.
    EXPECT_EQ(Vorlan_GetPicFirmwareType(d, 1, &type), vek::Status_InvalidParameter);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(Firmware().Log().Count(RequestKey::In(0x64, 65)), 0u) << "no type read without a bank";
}

// The receiver's own rules: unknown headstages, slots past 3 and the trigger
// entries past 63 are refused.
TEST_F(VorlanCommands, TheReceiverRefusesWhatItDoesNotHold)
{
    char name[21];
    uint32_t n = 0, a = 0, b = 0;
    // The refused select must leave slot 0 at 0xFFFF, the value of an empty slot.
    EXPECT_EQ(Vorlan_SelectHeadstage(d, 0x0003'9999, 0), vek::Status_InvalidParameter) << "not in range";
    EXPECT_EQ(receiver->SlotEntry(0), 0xFFFFu);
    EXPECT_EQ(Vorlan_GetUserDefinedName(d, 0x9999, name, sizeof name, &n), vek::Status_InvalidParameter);
    EXPECT_EQ(Vorlan_GetUserDefinedNameFromSelectedHS(d, 0, name, sizeof name, &n), vek::Status_InvalidParameter)
        << "an empty slot";
    // Slot 4 fits the 16-bit index, so this refusal is the receiver's answer, unlike the 0x10000
    // cases that are never sent.
    EXPECT_EQ(Vorlan_GetSelectedHeadstageState(d, 4, &a, &b), vek::Status_InvalidParameter);
    // Slot 3 is the last one. Reading it while empty is no error: it gives entry 0xFFFF and state
    // 0.
    EXPECT_EQ(Vorlan_GetSelectedHeadstageState(d, 3, &a, &b), 0u);
    EXPECT_EQ(a, 0xFFFFu);
    EXPECT_EQ(b, 0u);
    // Changes the state word alone; the slot stays without a headstage, and the read has to show
    // the new state.
    receiver->SetSlotState(3, 1);
    EXPECT_EQ(Vorlan_GetSelectedHeadstageState(d, 3, &a, &b), 0u);
    EXPECT_EQ(b, 1u);
    // Entry 63 is the largest index that Vorlan_DigitalStimulatorTriggerIndex gives, so the table
    // ends exactly there. The source is written with the general MEA command and then read from
    // the model.
    EXPECT_EQ(Mea_SetDigitalSource(d, vek::vorlan::kDigitalStimulatorTriggerTarget, 63, 97), 0u);
    EXPECT_EQ(model->DigitalSource(vek::vorlan::kDigitalStimulatorTriggerTarget, 63), 97u);
    // One past the last entry is refused by the device, with the same status as an unknown
    // headstage.
    EXPECT_EQ(Mea_SetDigitalSource(d, vek::vorlan::kDigitalStimulatorTriggerTarget, 64, 97),
              vek::Status_InvalidParameter);
}

}  // namespace
