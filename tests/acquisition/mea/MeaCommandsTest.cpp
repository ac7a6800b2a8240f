// The MEA command library against the emulated MEA device: the encodings as
// the device's request log saw them, and the defaults for stalled, unknown
// and unanswered queries.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "acquisition/mea/MeaCommands.h"
#include "acquisition/usb/MeaRig.h"

namespace {

using vek::emulator::Answer;
using vek::emulator::Direction;
using vek::emulator::LoggedRequest;
using vek::testing::MeaRig;

// The codes given to Answer::Stall become the device's last USB error. The on/off test gets this
// one back as the command's status, so the request layer passes it on.
constexpr uint32_t kStall = 0xE0100004;
// An unanswered query is also played through Answer::Stall, with this code as the last error, so
// the tests do not have to sit out a real timeout.
constexpr uint32_t kNoAnswer = 0xA0220000;

// Writes each word low byte first by shifting, so the expected payload does not depend on the byte
// order of the host. Le({20000, 2}) gives 20 4E 00 00 02 00 00 00, as 20000 is 0x4E20.
std::vector<uint8_t> Le(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

// GoogleTest builds a new fixture for each TEST_F, so every test starts with a rig of its own.
// Within one test, scripts stay set until they are cleared, which is why the table loops call
// ClearScripts themselves.
class MeaCommands : public ::testing::Test {
protected:
    // The requests a call sent, without the request layer's own queries of
    // the last USB error.
    std::vector<LoggedRequest> Sent(const std::function<uint32_t(MeaDevice*)>& call, uint32_t* status = nullptr)
    {
        // Drops the requests of the rig's setup and of earlier calls; otherwise front() in the
        // encoding test could be a request of the row before.
        rig.Fw().Log().Clear();
        const uint32_t s = call(rig.device);
        if (status)
            *status = s;
        std::vector<LoggedRequest> out;
        for (auto& e : rig.Fw().Log().Entries())
            if (!(e.request == 0x4E && e.value == 0x301))
                out.push_back(e);
        return out;
    }
    MeaRig rig;
};

struct Encoding {
    const char* name;
    std::function<uint32_t(MeaDevice*)> call;
    Direction direction;
    uint8_t request;
    uint16_t wValue;
    uint16_t wIndex;
    std::vector<uint8_t> data;  // OUT payload (IN: not compared)
};

// Each row runs a command through Sent and compares the request as the device logged it. An
// argument in the wrong setup field or in the wrong byte order shows up here, even where a set and
// its matching get would agree with each other.
TEST_F(MeaCommands, EncodingsAsTheDeviceSeesThem)
{
    uint32_t u = 0;
    int32_t i = 0;
    int32_t a = 0, b = 0, c = 0;
    // The count of 2 passed with these masks counts 32-bit words. The payload is the 8 bytes of
    // the masks with no count in front of them.
    const uint32_t masks[2] = {0x11, 0x2};
    // Properties read into this variable take two bytes on the wire, low byte first: the frequency
    // 2405 is 0x0965 and is sent as 65 09.
    uint16_t u16 = 0;
    uint8_t u8 = 0;
    // Each entry goes out as two 32-bit words, groupAndChannel and then amplification, so two
    // entries make 16 bytes. The get row uses the same array as its output buffer. It has to stay
    // after the set row, or the device's answer would replace the values the set row expects; the
    // same goes for selection and filter.
    vek::mea::AudioChannel audio[2] = {{0x1003, 20}, {0x0007, 5}};
    uint8_t selection[3] = {1, 0, 1};
    // The negative value tests the sign: -3 travels as 0xFFFFFFFD, in bytes FD FF FF FF.
    int32_t filter[2] = {-3, 300};
    // Some commands pack two arguments into one field. Digital source 0x2E0018 splits into request
    // 0x2E and wValue 0x18. Group commands put the virtual device in the high byte of wValue:
    // group 16 on device 2 gives 0x0203 with wIndex 16, while the filter info has the group in the
    // high byte of wIndex, 0x1002. For receiver frequencies wIndex is twice the third argument
    // plus the second, plus 8 for the running set form: 1 and 2 give 2 * 2 + 1 + 8 = 13. The
    // EEPROM form of 0 and 2 gives 4.
    const Encoding cases[] = {
        {"set sample rate", [](MeaDevice* d) { return Mea_SetSamplerate(d, 20000, 2, 1); }, Direction::Out, 0x23, 0, 1,
         Le({20000, 2})},
        {"get sample rate", [&](MeaDevice* d) { return Mea_GetSamplerate(d, 3, &i); }, Direction::In, 0x46, 0, 3, {}},
        {"trigger period", [](MeaDevice* d) { return Mea_SetTriggerPeriod(d, 500, 2); }, Direction::Out, 0x25, 0, 2,
         Le({500})},
        {"trigger mask", [](MeaDevice* d) { return Mea_SetTriggerMaskValue(d, 0xF0, 0x30, 1); }, Direction::Out, 0x25,
         1, 1, Le({0xF0, 0x30})},
        {"send string", [](MeaDevice* d) { return Mea_SendString(d, "abc", 3); }, Direction::Out, 0x25, 16, 0,
         {'a', 'b', 'c'}},
        {"set poti", [](MeaDevice* d) { return Mea_SetPoti(d, 5, 77, true); }, Direction::Out, 0x25, 32, 5,
         Le({77, 1})},
        {"get poti", [&](MeaDevice* d) { return Mea_GetPoti(d, 5, &u); }, Direction::In, 0x25, 33, 5, {}},
        {"digital source Digout", [](MeaDevice* d) { return Mea_SetDigitalSource(d, 0x2E0018, 3, 9); }, Direction::Out,
         0x2E, 0x18, 3, Le({9})},
        {"digital source PvgTrigger", [&](MeaDevice* d) { return Mea_GetDigitalSource(d, 0x2900A6, 1, &u); },
         Direction::In, 0x29, 0xA6, 1, {}},
        {"group id", [&](MeaDevice* d) { return Mea_GetGroupID(d, 3, 1, &u); }, Direction::In, 0x2D, 0x0102, 0x0300,
         {}},
        {"group channels", [&](MeaDevice* d) { return Mea_GetGroupNumberOfChannels(d, 16, 2, &u); }, Direction::In,
         0x2D, 0x0203, 16, {}},
        {"enable channels", [&](MeaDevice* d) { return Mea_EnableChannelsInGroup(d, 0, masks, 2, 0); },
         Direction::Out, 0x2D, 0x0005, 0, Le({0x11, 0x2})},
        {"digital in", [](MeaDevice* d) { return Mea_EnableDigitalIn(d, 3, 1); }, Direction::Out, 0x2E, 1, 1, Le({3})},
        {"digital out", [](MeaDevice* d) { return Mea_SetDigitalOut(d, 0xA5, 10); }, Direction::Out, 0x2E, 2, 0,
         Le({0xA5, 10})},
        {"channel counts", [](MeaDevice* d) { return Mea_SetNumberOfAnalogChannels(d, 60, 60, 0, 8, 0); },
         Direction::Out, 0x2E, 3, 0, Le({60, 60, 0, 8})},
        {"checksum", [](MeaDevice* d) { return Mea_EnableChecksum(d, true, 2); }, Direction::Out, 0x2E, 5, 2, Le({1})},
        {"voltage range", [](MeaDevice* d) { return Mea_SetVoltageRangeByIndex(d, 1, 2); }, Direction::Out, 0x2E, 13,
         1, Le({2})},
        {"data mode", [](MeaDevice* d) { return Mea_SetDataMode(d, 0, 2); }, Direction::Out, 0x2E, 23, 0, Le({2})},
        {"internal reference", [](MeaDevice* d) { return Mea_DisableInternalReference(d, 1, true); }, Direction::Out,
         0x2E, 71, 1, Le({1})},
        {"filter info", [&](MeaDevice* d) { return Mea_GetFilterInfo(d, 16, 2, &u, &u); }, Direction::In, 0x2E, 99,
         0x1002, {}},
        {"range for index", [](MeaDevice* d) { return Mea_SetVoltageRangeForIndex(d, 4, 1234); }, Direction::Out,
         0x2E, 216, 4, Le({1234})},
        {"range list", [&](MeaDevice* d) { return Mea_GetVoltageRangeInMicroVoltForIndex(d, 2, &i); }, Direction::In,
         0x4E, 0x130, 2, {}},
        {"rate list", [&](MeaDevice* d) { return Mea_GetSamplerateForIndex(d, 4, &i); }, Direction::In, 0x4E, 0x131,
         4, {}},
        {"words per frame", [&](MeaDevice* d) { return Mea_GetNumberOfChannelsInBlock(d, 3, &u); }, Direction::In,
         0x4E, 0x10F, 3, {}},
        {"hardware word 6", [&](MeaDevice* d) { return Mea_GetHardwareInfoWord(d, 6, &u); }, Direction::In, 0x4E,
         0xF006, 0, {}},
        {"range infos", [&](MeaDevice* d) { return Mea_GetGroupAnalogRangeInfos(d, 16, 1, &a, &b, &c); },
         Direction::In, 0x2D, 0x0108, 16, {}},
        // properties of request 0x2E: audio, channel map, wireless headstages
        {"set audio", [&](MeaDevice* d) { return Mea_SetAudioChannels(d, audio, 2, 1); }, Direction::Out, 0x2E, 6,
         1, Le({0x1003, 20, 0x0007, 5})},
        {"get audio", [&](MeaDevice* d) { return Mea_GetAudioChannels(d, 1, audio, 2, &u); }, Direction::In, 0x2E, 9,
         1, {}},
        {"reset channel map", [](MeaDevice* d) { return Mea_ResetChannelmap(d, 2); }, Direction::Out, 0x2E, 7, 2, {}},
        {"channel map", [](MeaDevice* d) { return Mea_SetChannelmap(d, 4, 33, 1); }, Direction::Out, 0x2E, 8, 1,
         {4, 33}},
        {"set selected", [&](MeaDevice* d) { return Mea_SetHWSelectedChannels(d, selection, 3, 2); }, Direction::Out,
         0x2E, 10, 2, {1, 0, 1}},
        {"get selected", [&](MeaDevice* d) { return Mea_GetHWSelectedChannels(d, 1, selection, 3, &u); },
         Direction::In, 0x2E, 10, 1, {}},
        {"RF lost", [](MeaDevice* d) { return Mea_SetRFLostBehaviour(d, 1, 3); }, Direction::Out, 0x2E, 11, 3, {1}},
        {"get on/off", [&](MeaDevice* d) { return Mea_GetHeadstageOnOff(d, 2, &u16); }, Direction::In, 0x2E, 12, 2,
         {}},
        {"set on/off", [](MeaDevice* d) { return Mea_SetHeadstageOnOff(d, 0x0102, 1); }, Direction::Out, 0x2E, 12, 1,
         {0x02, 0x01}},
        {"get headstage RF", [&](MeaDevice* d) { return Mea_GetRFFrequencyHeadstage(d, 1, &u16); }, Direction::In,
         0x2E, 14, 1, {}},
        {"set headstage RF", [](MeaDevice* d) { return Mea_SetRFFrequencyHeadstage(d, 1, 2405); }, Direction::Out,
         0x2E, 14, 1, {0x65, 0x09}},
        {"get receiver RF", [&](MeaDevice* d) { return Mea_GetRFFrequencyReceiver(d, 1, 3, &u16); }, Direction::In,
         0x2E, 15, 7, {}},
        {"set receiver RF", [](MeaDevice* d) { return Mea_SetRFFrequencyReceiver(d, 1, 2, 2410); }, Direction::Out,
         0x2E, 15, 13, {0x6A, 0x09}},
        {"set receiver RF EEPROM", [](MeaDevice* d) { return Mea_SetRFFrequencyReceiverEeprom(d, 0, 2, 2410); },
         Direction::Out, 0x2E, 15, 4, {0x6A, 0x09}},
        {"get headstage serial", [&](MeaDevice* d) { return Mea_GetSerialNumberHeadstage(d, &u16); }, Direction::In,
         0x2E, 16, 0, {}},
        {"set headstage serial", [](MeaDevice* d) { return Mea_SetSerialNumberHeadstage(d, 10999); }, Direction::Out,
         0x2E, 16, 0, {0xF7, 0x2A}},
        {"get selected headstage", [&](MeaDevice* d) { return Mea_GetSelectedHeadstage(d, &u8); }, Direction::In,
         0x2E, 17, 0, {}},
        {"set selected headstage", [](MeaDevice* d) { return Mea_SetSelectedHeadstage(d, 3); }, Direction::Out, 0x2E,
         17, 0, {3}},
        {"scan", [](MeaDevice* d) { return Mea_ScanForHeadstages(d); }, Direction::Out, 0x2E, 18, 0, {}},
        {"scan result", [&](MeaDevice* d) { return Mea_GetScanHeadstagesResult(d, &u8); }, Direction::In, 0x2E, 19,
         0, {}},
        {"set filter parameters", [&](MeaDevice* d) { return Mea_SetFilterParametersHeadstage(d, 2, filter, 2); },
         Direction::Out, 0x2E, 20, 2, Le({uint32_t(-3), 300})},
        {"get filter parameters", [&](MeaDevice* d) { return Mea_GetFilterParametersHeadstage(d, 2, filter, 2); },
         Direction::In, 0x2E, 20, 2, {}},
        {"get has checksum", [&](MeaDevice* d) { return Mea_GetHasChecksum(d, 1, &u); }, Direction::In, 0x2E, 21, 1,
         {}},
        {"set has checksum", [](MeaDevice* d) { return Mea_SetHasChecksum(d, 1, 2); }, Direction::Out, 0x2E, 21, 2,
         Le({1})},
        {"get reset filter", [&](MeaDevice* d) { return Mea_GetResetFilter(d, 1, &u); }, Direction::In, 0x2E, 22, 1,
         {}},
        {"set reset filter", [](MeaDevice* d) { return Mea_SetResetFilter(d, 7, 0); }, Direction::Out, 0x2E, 22, 0,
         Le({7})},
        {"get amplifier type", [&](MeaDevice* d) { return Mea_GetWirelessAmplifierType(d, 1, &u16); },
         Direction::In, 0x2E, 28, 1, {}},
        {"set amplifier type", [](MeaDevice* d) { return Mea_SetWirelessAmplifierType(d, 0x0A0B, 1); },
         Direction::Out, 0x2E, 28, 1, {0x0B, 0x0A}},
        {"get debug mode", [&](MeaDevice* d) { return Mea_GetWirelessAmplifierDebugMode(d, 3, &u); }, Direction::In,
         0x2E, 29, 3, {}},
        {"set debug mode", [](MeaDevice* d) { return Mea_SetWirelessAmplifierDebugMode(d, 0x11223344, 3); },
         Direction::Out, 0x2E, 29, 3, Le({0x11223344})},
        {"get RF power", [&](MeaDevice* d) { return Mea_GetRFPower(d, 0, &u16); }, Direction::In, 0x2E, 30, 0, {}},
        {"set RF power", [](MeaDevice* d) { return Mea_SetRFPower(d, 12, 0); }, Direction::Out, 0x2E, 30, 0,
         {12, 0}},
        {"get digital data", [&](MeaDevice* d) { return Mea_GetDigitalData(d, &u, &u); }, Direction::In, 0x2E, 59, 0,
         {}},
        {"set digital data", [](MeaDevice* d) { return Mea_SetDigitalData(d, 0x5, 0xF); }, Direction::Out, 0x2E, 59,
         0, Le({0x5, 0xF})},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        uint32_t status = 1;
        const auto sent = Sent(k.call, &status);
        EXPECT_EQ(status, 0u);
        // ASSERT guards front(), which is undefined on an empty vector. It also leaves the whole
        // test, so the rows after one that sends nothing are not run.
        ASSERT_FALSE(sent.empty());
        const LoggedRequest& r = sent.front();
        EXPECT_EQ(r.direction, k.direction);
        EXPECT_EQ(r.request, k.request);
        EXPECT_EQ(r.value, k.wValue);
        EXPECT_EQ(r.index, k.wIndex);
        if (k.direction == Direction::Out) {
            EXPECT_EQ(r.data, k.data);
        }
    }
}

// The ids tried are 256, the first that needs more than one byte, 1000 and -1. The check has to
// come before the transfer: an id cut to its low byte would turn 256 into 0 and act on group 0.
TEST_F(MeaCommands, GroupIdsAboveTwoFiftyFiveAreRefusedWithoutARequest)
{
    uint32_t u = 0;
    int32_t a = 0, b = 0, c = 0;
    const std::function<uint32_t(MeaDevice*)> calls[] = {
        [&](MeaDevice* d) { return Mea_GetGroupNumberOfChannels(d, 256, 0, &u); },
        [&](MeaDevice* d) { return Mea_GetGroupType(d, 1000, 0, &u); },
        [&](MeaDevice* d) { return Mea_EnableChannelsInGroup(d, 256, &u, 1, 0); },
        [&](MeaDevice* d) { return Mea_GetGroupAnalogRangeInfos(d, 256, 0, &a, &b, &c); },
        [&](MeaDevice* d) { return Mea_GetGroupAnalogResolutionInfos(d, -1, 0, &a, &b); },
    };
    for (const auto& call : calls) {
        uint32_t status = 0;
        // The empty list shows that the library itself refused the id; the status alone could not
        // tell this from a refusal by the device.
        EXPECT_TRUE(Sent(call, &status).empty());
        EXPECT_EQ(status, vek::Status_ParameterOutOfRange);
    }
}

// One row of the defaults table: the answer scripted for one wValue and wIndex, and the status and
// output the command must make of it. Both are listed because a failing status can still come with
// a default, as for the stalled default rate.
struct Default {
    const char* name;
    uint16_t wValue;
    uint16_t wIndex;
    Answer answer;
    std::function<uint32_t(MeaDevice*, int64_t*)> call;
    uint32_t status;
    int64_t value;
};

TEST_F(MeaCommands, DefaultsForStalledUnknownAndUnansweredQueries)
{
    auto u32 = [](auto f) {
        return [f](MeaDevice* d, int64_t* out) {
            // No row expects this start value. A command that returns without writing its output
            // leaves 0xBAD, which is 2989, and the row fails even where 0 is expected.
            uint32_t v = 0xBAD;
            const uint32_t s = f(d, &v);
            *out = v;
            return s;
        };
    };
    auto i32 = [](auto f) {
        return [f](MeaDevice* d, int64_t* out) {
            int32_t v = 0xBAD;
            const uint32_t s = f(d, &v);
            *out = v;
            return s;
        };
    };
    const Answer stall = Answer::Stall(kStall), unknown = Answer::Value(0xDEADBEEF),
                 none = Answer::Stall(kNoAnswer);
    // Bit 31 of a gain or range answer marks a value already in the small unit: 0x80000064 is 100,
    // while a plain gain of 5 is multiplied to 5000. A range of 1500 uV reads as 2 in mV, as 1.5
    // is rounded up. In the indexed lists a missing entry 0 gives a default, 4096000 for ranges
    // and 0 for rates, but a missing later entry gives -1, so a caller can tell where the list
    // ends. Two rows keep a failing status: the unknown gain and the stalled default rate.
    const Default cases[] = {
        {"gain 0x80000064", 17, 0, Answer::Value(0x80000064), u32([](MeaDevice* d, uint32_t* v) { return Mea_GetGain(d, v); }), 0, 100},
        {"gain 5", 17, 0, Answer::Value(5), u32([](MeaDevice* d, uint32_t* v) { return Mea_GetGain(d, v); }), 0, 5000},
        {"gain unknown", 17, 0, unknown, u32([](MeaDevice* d, uint32_t* v) { return Mea_GetGain(d, v); }), kStall, 0},
        {"data mode stalled", 23, 0, stall, u32([](MeaDevice* d, uint32_t* v) { return Mea_GetDataMode(d, 0, v); }), 0, 0},
        {"data mode unanswered", 23, 0, none, u32([](MeaDevice* d, uint32_t* v) { return Mea_GetDataMode(d, 0, v); }), 0, 0},
        {"adc format 0", 26, 0, Answer::Value(0), u32([](MeaDevice* d, uint32_t* v) { return Mea_GetAdcDataFormat(d, 0, v); }), 0, 16},
        {"adc format stalled", 26, 0, stall, u32([](MeaDevice* d, uint32_t* v) { return Mea_GetAdcDataFormat(d, 0, v); }), 0, 16},
        {"analog gain unanswered", 27, 0, none, u32([](MeaDevice* d, uint32_t* v) { return Mea_GetAnalogGain(d, v); }), 0, 1000},
        {"max rate unknown", 32, 0, unknown, u32([](MeaDevice* d, uint32_t* v) { return Mea_GetMaxSamplingFrequency(d, 0, v); }), 0, 50000},
        {"default rate stalled", 33, 0, stall, u32([](MeaDevice* d, uint32_t* v) { return Mea_GetDefaultSamplingFrequency(d, v); }), kStall, 50000},
        {"default rate unknown", 33, 0, unknown, u32([](MeaDevice* d, uint32_t* v) { return Mea_GetDefaultSamplingFrequency(d, v); }), 0, 0},
        {"step size stalled", 35, 0, stall, u32([](MeaDevice* d, uint32_t* v) { return Mea_GetMinSamplingFrequencyStepsize(d, v); }), 0, 1000},
        {"timestamps unknown", 0x104, 0, unknown, u32([](MeaDevice* d, uint32_t* v) { return Mea_GetNumberOfTimestampChannels(d, 0, v); }), 0, 0},
        {"range 0 stalled", 0x130, 0, stall, i32([](MeaDevice* d, int32_t* v) { return Mea_GetVoltageRangeInMicroVoltForIndex(d, 0, v); }), 0, 4096000},
        {"range 1 stalled", 0x130, 1, stall, i32([](MeaDevice* d, int32_t* v) { return Mea_GetVoltageRangeInMicroVoltForIndex(d, 1, v); }), 0, -1},
        {"range in uV", 0x130, 0, Answer::Value(0x80000000u | 1500), i32([](MeaDevice* d, int32_t* v) { return Mea_GetVoltageRangeInMicroVoltForIndex(d, 0, v); }), 0, 1500},
        {"range mV rounded", 0x130, 0, Answer::Value(0x80000000u | 1500), i32([](MeaDevice* d, int32_t* v) { return Mea_GetVoltageRangeInMilliVoltForIndex(d, 0, v); }), 0, 2},
        {"rate 0 unanswered", 0x131, 0, none, i32([](MeaDevice* d, int32_t* v) { return Mea_GetSamplerateForIndex(d, 0, v); }), 0, 0},
        {"rate 3 unknown", 0x131, 3, unknown, i32([](MeaDevice* d, int32_t* v) { return Mea_GetSamplerateForIndex(d, 3, v); }), 0, -1},
        {"range index stalled", 22, 0, stall, i32([](MeaDevice* d, int32_t* v) { return Mea_GetVoltageRangeInMicroVolt(d, 0, v); }), 0, 4096000},
        {"range index unknown, mV", 22, 0, unknown, i32([](MeaDevice* d, int32_t* v) { return Mea_GetVoltageRangeInMilliVolt(d, 0, v); }), 0, 4096},
        // A stall is a stall whatever the device's last USB error says.
        {"max rate stalled, no last error", 32, 0, Answer::Stall(), u32([](MeaDevice* d, uint32_t* v) { return Mea_GetMaxSamplingFrequency(d, 0, v); }), 0, 50000},
        {"rate 2 stalled, other last error", 0x131, 2, Answer::Stall(0xE0100003), i32([](MeaDevice* d, int32_t* v) { return Mea_GetSamplerateForIndex(d, 2, v); }), 0, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Several rows script the same wValue and wIndex, such as 0x130 with 0, so the answer of
        // the row before has to go before the new one is set.
        rig.Fw().ClearScripts();
        // Puts the last error back to 0 between rows, so that the row named for having no last
        // error does not inherit the code of an earlier stall.
        rig.Fw().SetLastUsbError(0);
        rig.Mea().Answer(k.wValue, k.wIndex, k.answer);
        int64_t value = 0;
        EXPECT_EQ(k.call(rig.device, &value), k.status);
        EXPECT_EQ(value, k.value);
    }
}

// The getters derive their results from the data mode set on the device just before, so the set
// has to come first in each pass. The mode stays in force until the next pass replaces it.
TEST_F(MeaCommands, DerivedValuesOfTheDataMode)
{
    const struct {
        // In modes 0, 2 and 3 zero is half the code range: 32768 of 65536 at 16 bits and 0x800000
        // of 0x1000000 at 24 bits. In modes 1 and 11 it is 0. The bit count and the format differ
        // for the 24-bit modes, where 24 data bits go with a format of 32.
        uint32_t mode, bits, format, zero;
    } cases[] = {{0, 16, 16, 32768}, {1, 16, 16, 0}, {2, 24, 32, 0x800000}, {3, 24, 32, 0x800000}, {11, 24, 32, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(Mea_SetDataMode(rig.device, 0, c.mode), 0u);
        uint32_t bits = 0, format = 0, zero = 0;
        EXPECT_EQ(Mea_GetNumberOfDataBits(rig.device, 0, 0, &bits), 0u);
        EXPECT_EQ(Mea_GetDataFormat(rig.device, 0, 0, &format), 0u);
        EXPECT_EQ(Mea_GetAdcZero(rig.device, 0, 0, &zero), 0u);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(zero, c.zero);
    }
}

TEST_F(MeaCommands, ResolutionPerDigitAndHardwareRanges)
{
    // 4096 mV (index 0), 16 bits, gain 1: 125 uV per step.
    uint32_t value = 0;
    int32_t exponent = 0;
    ASSERT_EQ(Mea_GetResolutionPerDigit(rig.device, 0, 0, &value, &exponent), 0u);
    // Full scale is twice 4096000 uV, and divided by 65536 steps this gives 125 uV, or 1250000000
    // times 10 to the power -13 V. The exponent comes back here without its sign, whereas
    // Mea_GetGroupAnalogResolutionInfos returns -13.
    EXPECT_EQ(value, 1250000000u);
    EXPECT_EQ(exponent, 13);
    int32_t range = 0;
    ASSERT_EQ(Mea_GetHardwareMaxRange(rig.device, 0, 0, &range, &exponent), 0u);
    EXPECT_EQ(range, 4096000);
    EXPECT_EQ(exponent, 6);
    ASSERT_EQ(Mea_GetHardwareMinRange(rig.device, 0, 16, &range, &exponent), 0u);
    // The product with 1000 is -4096000000, below the int32_t minimum of -2147483648, so 32-bit
    // arithmetic would overflow before the result is scaled back to -4096000.
    EXPECT_EQ(range, -4096000) << "range x 1000 formed in 64 bits";
    // A range of 0 or below would never leave the scaling: refused.
    for (const uint32_t answer : {0x80000000u, 0xFFFFFFFFu}) {
        rig.Fw().ClearScripts();
        // With std::nullopt in place of a wIndex the script answers whichever list index is asked
        // for, so the test does not depend on the range index the device has selected.
        rig.Mea().Answer(0x130, std::nullopt, Answer::Value(answer));
        EXPECT_NE(Mea_GetResolutionPerDigit(rig.device, 0, 0, &value, &exponent), 0u);
    }
    // A group without a gain.
    EXPECT_EQ(Mea_GetHardwareMaxRange(rig.device, 0, 32, &range, &exponent), vek::Status_RequestFailed);
}

// Where the group sub-commands are missing, the commands build their results from the group id and
// the device-wide values. Group 0 gets unit 1 and real ranges. For group 200 the call succeeds
// with zeros, so a status of 0 does not by itself mean that the group has a range.
TEST_F(MeaCommands, GroupFallbacksWhenTheDeviceLacksTheSubCommands)
{
    uint32_t unit = 9;
    EXPECT_EQ(Mea_GetGroupPhysicalAnalogUnit(rig.device, 0, 0, &unit), 0u);
    EXPECT_EQ(unit, 1u);
    EXPECT_EQ(Mea_GetGroupPhysicalAnalogUnit(rig.device, 128, 0, &unit), 0u);
    EXPECT_EQ(unit, 0u);
    int32_t max = 0, min = 0, exponent = 0;
    EXPECT_EQ(Mea_GetGroupAnalogRangeInfos(rig.device, 0, 0, &max, &min, &exponent), 0u);
    EXPECT_EQ(max, 4096000);
    EXPECT_EQ(min, -4096000);
    // This exponent carries its sign: 4096000 times 10 to the power -6 is 4.096 V.
    // Mea_GetHardwareMaxRange gives 6 for the same range, so code that scales one result cannot be
    // used unchanged for the other.
    EXPECT_EQ(exponent, -6);
    EXPECT_EQ(Mea_GetGroupAnalogRangeInfos(rig.device, 200, 0, &max, &min, &exponent), 0u);
    EXPECT_EQ(max | min | exponent, 0);
    int32_t resolution = 0;
    EXPECT_EQ(Mea_GetGroupAnalogResolutionInfos(rig.device, 3, 0, &resolution, &exponent), 0u);
    EXPECT_EQ(resolution, 1250000000);
    EXPECT_EQ(exponent, -13);
    uint32_t bits = 0;
    EXPECT_EQ(Mea_GetGroupAnalogBitWidth(rig.device, 16, 0, &bits), 0u);
    EXPECT_EQ(bits, 16u);
    // Masks: 40 channels would be two words; the model's electrode group has 256.
    uint32_t masks[8] = {};
    uint32_t words = 0;
    // Bit 0 of the first word and bit 31 of the last are the two ends of the 256-bit mask, as 7 *
    // 32 + 31 is 255. A lost, shortened or reordered word would therefore be noticed on reading
    // back.
    const uint32_t enable[8] = {0x1, 0, 0, 0, 0, 0, 0, 0x80000000u};
    ASSERT_EQ(Mea_EnableChannelsInGroup(rig.device, 0, enable, 8, 0), 0u);
    ASSERT_EQ(Mea_GetEnabledChannelsInGroup(rig.device, 0, masks, 8, &words, 0), 0u);
    EXPECT_EQ(words, 8u);
    EXPECT_EQ(masks[0], 1u);
    EXPECT_EQ(masks[7], 0x80000000u);
}

TEST_F(MeaCommands, AdapterTypeAndFilterProperty)
{
    uint32_t type = 0;
    EXPECT_EQ(Mea_GetAdapterType(rig.device, &type), 0u);
    EXPECT_EQ(type, 0u) << "the model answers property 26";
    EXPECT_FALSE(Mea_IsFixedAdapterDevice(rig.device));
    vek::mea::FilterInfo f;
    ASSERT_EQ(Mea_GetFilterProperty(rig.device, 0, 0, &f), 0u);
    EXPECT_EQ(f.cornerFrequencymHz, 3000000u);
    EXPECT_EQ(f.order, 2u);
    EXPECT_EQ(f.filterBand, 1u);
    EXPECT_EQ(f.filterFamily, 1u);
    EXPECT_EQ(f.filterType, 1u);
    EXPECT_EQ(f.filterActive, 1u);
}


// Each part writes with a set command and reads back with the matching get. The model's store is
// consulted where a get could not show the difference, as for the EEPROM and the channel map.
// Within a part the order of the calls matters, since later checks build on what was stored
// before.
TEST_F(MeaCommands, StoredPropertiesReadBackWhatWasWritten)
{
    MeaDevice* d = rig.device;
    const auto& store = rig.Mea().Properties();
    // Values of one wIndex stay apart from the others'.
    uint16_t onOff = 0xFFFF;
    ASSERT_EQ(Mea_SetHeadstageOnOff(d, 0x0102, 1), 0u);
    ASSERT_EQ(Mea_GetHeadstageOnOff(d, 1, &onOff), 0u);
    EXPECT_EQ(onOff, 0x0102);
    // The variable still holds 0x0102 from the read of wIndex 1, so the 0 expected next must have
    // been written by this call.
    ASSERT_EQ(Mea_GetHeadstageOnOff(d, 2, &onOff), 0u);
    EXPECT_EQ(onOff, 0u);
    // Audio entries: as many come back as were written and asked for.
    const vek::mea::AudioChannel written[2] = {{0x1003, 20}, {0x0007, 5}};
    ASSERT_EQ(Mea_SetAudioChannels(d, written, 2, 0), 0u);
    vek::mea::AudioChannel read[4] = {};
    uint32_t received = 9;
    ASSERT_EQ(Mea_GetAudioChannels(d, 0, read, 4, &received), 0u);
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(read[1].groupAndChannel, 0x0007u);
    EXPECT_EQ(read[1].amplification, 5u);
    ASSERT_EQ(Mea_GetAudioChannels(d, 0, read, 1, &received), 0u);
    EXPECT_EQ(received, 1u);
    // Selected channels: the byte count that came.
    const uint8_t selection[5] = {1, 1, 0, 1, 0};
    ASSERT_EQ(Mea_SetHWSelectedChannels(d, selection, 5, 0), 0u);
    uint8_t back[8] = {};
    ASSERT_EQ(Mea_GetHWSelectedChannels(d, 0, back, 8, &received), 0u);
    EXPECT_EQ(received, 5u);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 5), std::vector<uint8_t>(selection, selection + 5));
    // Receiver frequencies: the running form and the EEPROM form.
    uint16_t frequency = 0;
    // This goes to wIndex 13, slot 2 * 2 + 1 = 5 plus the 8 of the running form, and the get reads
    // slot 5. The EEPROM entry of the same slot has to stay 0.
    ASSERT_EQ(Mea_SetRFFrequencyReceiver(d, 1, 2, 2410), 0u);
    ASSERT_EQ(Mea_GetRFFrequencyReceiver(d, 1, 2, &frequency), 0u);
    EXPECT_EQ(frequency, 2410);
    EXPECT_EQ(store.RfEeprom(5), 0u) << "the running form leaves the EEPROM";
    // Without the 8 the write lands in EEPROM slot 2 * 1 + 0 = 2. The get that follows shows that
    // the running value takes the new frequency as well.
    ASSERT_EQ(Mea_SetRFFrequencyReceiverEeprom(d, 0, 1, 2420), 0u);
    EXPECT_EQ(store.RfEeprom(2), 2420u);
    ASSERT_EQ(Mea_GetRFFrequencyReceiver(d, 0, 1, &frequency), 0u);
    EXPECT_EQ(frequency, 2420);
    // The scan result, the channel map, the digital data.
    uint8_t result = 9;
    // Reading before the scan pins the idle result 0. After the scan command the model gives 1 at
    // once, so no wait is needed between the calls.
    ASSERT_EQ(Mea_GetScanHeadstagesResult(d, &result), 0u);
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(Mea_ScanForHeadstages(d), 0u);
    ASSERT_EQ(Mea_GetScanHeadstagesResult(d, &result), 0u);
    EXPECT_EQ(result, 1u);
    ASSERT_EQ(Mea_SetChannelmap(d, 4, 33, 1), 0u);
    ASSERT_EQ(Mea_SetChannelmap(d, 5, 34, 1), 0u);
    EXPECT_EQ(store.ChannelMap(1).size(), 2u);
    ASSERT_EQ(Mea_ResetChannelmap(d, 1), 0u);
    EXPECT_TRUE(store.ChannelMap(1).empty());
    uint32_t value = 0, mask = 0;
    ASSERT_EQ(Mea_SetDigitalData(d, 0x5, 0xF), 0u);
    ASSERT_EQ(Mea_GetDigitalData(d, &value, &mask), 0u);
    EXPECT_EQ(value, 0x5u);
    EXPECT_EQ(mask, 0u) << "the device answers its word and no mask";
    int32_t filter[2] = {-3, 300}, filterBack[2] = {};
    ASSERT_EQ(Mea_SetFilterParametersHeadstage(d, 1, filter, 2), 0u);
    ASSERT_EQ(Mea_GetFilterParametersHeadstage(d, 1, filterBack, 2), 0u);
    EXPECT_EQ(filterBack[0], -3);
    EXPECT_EQ(filterBack[1], 300);
}

// Three outcomes are kept apart: a stall, whose code is passed on; an answer with an incomplete
// tail, which still counts as success; and arguments the library refuses itself, with a status of
// its own.
TEST_F(MeaCommands, StoredPropertiesReportTheDevicesRefusals)
{
    MeaDevice* d = rig.device;
    // No default stands in for these properties: a stall is returned, the
    // output cleared.
    rig.Mea().AnswerProperty(Direction::In, 12, std::nullopt, Answer::Stall(kStall));
    uint16_t onOff = 0xFFFF;
    EXPECT_EQ(Mea_GetHeadstageOnOff(d, 0, &onOff), kStall);
    EXPECT_EQ(onOff, 0u);
    // A scan that is still running reaches the caller as a stall code. The status has to be looked
    // at first, because the result is then 0, the same as before any scan.
    rig.Mea().AnswerProperty(Direction::In, 19, std::nullopt, Answer::Stall(vek::XIRError_ScanningIsPending));
    uint8_t result = 9;
    EXPECT_EQ(Mea_GetScanHeadstagesResult(d, &result), vek::XIRError_ScanningIsPending);
    EXPECT_EQ(result, 0u);
    // Three words are 12 bytes and an entry takes 8, so one entry is complete and 4 bytes are left
    // over.
    rig.Mea().AnswerProperty(Direction::In, 9, std::nullopt, Answer::Bytes(Le({1, 2, 3})));
    vek::mea::AudioChannel read[2] = {{7, 7}, {7, 7}};
    uint32_t received = 9;
    EXPECT_EQ(Mea_GetAudioChannels(d, 0, read, 2, &received), 0u);
    EXPECT_EQ(received, 1u) << "only whole entries count";
    // A receiver or configuration that would address another one.
    uint16_t frequency = 7;
    // Out-of-range arguments would alias in the slot number. Receiver 2 with configuration 0 gives
    // slot 2, which belongs to receiver 0 with configuration 1, and configuration 4 gives 8, the
    // amount that marks the running form. That leaves 0 to 1 for the receiver and 0 to 3 for the
    // configuration.
    const std::function<uint32_t(MeaDevice*)> refused[] = {
        [&](MeaDevice* dev) { return Mea_GetRFFrequencyReceiver(dev, 2, 0, &frequency); },
        [](MeaDevice* dev) { return Mea_SetRFFrequencyReceiver(dev, 0, 4, 2400); },
        [](MeaDevice* dev) { return Mea_SetRFFrequencyReceiverEeprom(dev, 0, 4, 2400); },
    };
    for (const auto& call : refused) {
        uint32_t status = 0;
        EXPECT_TRUE(Sent(call, &status).empty());
        EXPECT_EQ(status, vek::Status_ParameterOutOfRange);
    }
    // Counts a control transfer cannot carry.
    std::vector<int32_t> many(0x4000);
    EXPECT_EQ(Mea_SetFilterParametersHeadstage(d, 0, many.data(), uint32_t(many.size())), vek::Status_InvalidParameter);
    EXPECT_EQ(Mea_GetAudioChannels(d, 0, nullptr, 2, &received), vek::Status_InvalidParameter);
}

}  // namespace
