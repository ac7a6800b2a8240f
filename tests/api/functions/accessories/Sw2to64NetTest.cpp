// The two-to-64 switch through the object API against its emulated model:
// channels packed two to a byte both ways, single channels, counts the
// 16-bit field cannot carry refused unsent, short answers, and every
// failure thrown whatever the exceptions setting.
#include "api/functions/accessories/Sw2to64DeviceNet.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "api/functions/accessories/AccessoryRig.h"
#include "emulator/accessories/Sw2to64Model.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::accessories::Sw2to64Model;

// The request code shared by the accessory's commands here. The value beside it picks the command:
// 0x0301 reads the number of channels, 0x0303 and 0x0304 read and write the packed block, 0x0305
// and 0x0306 read and write one channel.
constexpr uint8_t kRequest = 0x4A;

class Sw2to64Net : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The machine owns the model; the fixture keeps a plain pointer to it, which stays valid
        // for as long as the machine lives.
        model = &machine.Add<Sw2to64Model>(Identity(products::kTwoTo64Switch, "S64"));
        // A fatal failure inside a helper ends just that helper, so the macro passes it on and
        // stops the setup before the watch is made.
        ASSERT_NO_FATAL_FAILURE(ConnectBySerial(device, DeviceEnumNet::VEK_SW2TO64_DEVICE, SerialOf(model->Device())));
        // Made once the device is connected. SingleChannelsAndTheLargestCount reads the log
        // without a Restart first, so nothing from before the test body may be in it.
        watch = std::make_unique<RequestWatch>(model->GetFirmware(), kRequest);
    }
    // Members are destroyed in reverse order: the watch goes first, then the device, and the
    // machine with its model and firmware last, since both of the others work on it.
    InstrumentMachine machine;
    Sw2to64Model* model = nullptr;
    CSw2to64DeviceNet device;
    std::unique_ptr<RequestWatch> watch;
};

TEST_F(Sw2to64Net, ChannelsArePackedTwoToAByte)
{
    EXPECT_EQ(device.m_pSW2TO64Device(), device.GetUnManagedPointer());
    struct Row {
        const char* name;
        std::vector<uint8_t> values;
        std::vector<uint8_t> sent;
        std::vector<uint8_t> kept;  // the device's channels afterwards (5 of them)
    };
    // The first channel of a pair goes in the low nibble and the second in the high one: 1 and 2
    // become 0x21, and the lone fifth value becomes 0x05. Each value is cut before packing, so
    // 0xF0 and 0x0A give nibbles 0 and 0xA, which is the byte 0xA0.
    const Row rows[] = {
        {"1-5", {1, 2, 3, 4, 5}, {0x21, 0x43, 0x05}, {1, 2, 3, 4, 5}},
        {"0x1F cut to 4 bits", {0x1F}, {0x0F}, {0x0F, 0, 0, 0, 0}},
        {"an even count", {0xF0, 0x0A}, {0xA0}, {0, 0x0A, 0, 0, 0}},
        {"none: no data stage", {}, {}, {0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows must not see each other's values: the second row expects zeros where the first one
        // left 2 to 5.
        model->SetChannelCount(5);
        watch->Restart();
        device.SetChannels(row.values);
        EXPECT_EQ(watch->Requests(), std::vector<LoggedRequest>{Out(kRequest, 0x0304, 0, row.sent)});
        EXPECT_EQ(model->Channels(), row.kept);
    }

    model->SetChannels({1, 2, 3, 4, 5});
    watch->Restart();
    // Two requests in this order: the count as two bytes, then a block whose length follows from
    // it, (5 + 1) / 2 = 3 bytes.
    EXPECT_EQ(device.GetChannels(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(watch->Requests(), (std::vector<LoggedRequest>{In(kRequest, 0x0301, 0, 2, Le16(5)),
                                                             In(kRequest, 0x0303, 0, 3, {0x21, 0x43, 0x05})}));
    // The last high nibble of an odd count is ignored.
    model->GetFirmware().Script(RequestKey::In(kRequest, 0x0303), {Answer::Bytes({0x21, 0x43, 0xF5}).Times(1)});
    EXPECT_EQ(device.GetChannels(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    // No channels: a read of 0 bytes and an empty array.
    model->SetChannelCount(0);
    watch->Restart();
    EXPECT_TRUE(device.GetChannels().empty());
    EXPECT_EQ(watch->Requests(), (std::vector<LoggedRequest>{In(kRequest, 0x0301, 0, 2, Le16(0)),
                                                             In(kRequest, 0x0303, 0, 0, {})}));
}

TEST_F(Sw2to64Net, SingleChannelsAndTheLargestCount)
{
    model->SetChannelCount(64);
    // 63 is the last index of 64 channels. A single channel travels unpacked, with the channel
    // number as the request's index and the value as one whole byte.
    device.SetChannel(63, 9);
    EXPECT_EQ(device.GetChannel(63), 9);
    EXPECT_EQ(model->Channels()[63], 9);
    EXPECT_EQ(watch->Requests(), (std::vector<LoggedRequest>{Out(kRequest, 0x0306, 63, {9}),
                                                             In(kRequest, 0x0305, 63, 1, {9})}));
    // Asked after the log is compared, because this call sends a request of its own.
    EXPECT_EQ(device.GetNumber(), 64);

    // 65535 values still fit the count; 65536 would be sent as 0 values.
    model->SetChannelCount(0xFFFF);
    watch->Restart();
    device.SetChannels(std::vector<uint8_t>(0xFFFF, 3));
    ASSERT_EQ(watch->Requests().size(), 1u);
    // 65535 values round up to (65535 + 1) / 2 = 32768 bytes, the last of them half used.
    EXPECT_EQ(watch->Requests()[0].data.size(), 0x8000u);
    EXPECT_EQ(device.GetChannels(), std::vector<uint8_t>(0xFFFF, 3));
    watch->Restart();
    // The status alone would not show where the refusal came from; the empty log below shows that
    // it was decided before sending.
    EXPECT_EQ(StatusOf([&] { device.SetChannels(std::vector<uint8_t>(0x10000, 1)); }), Status_ParameterOutOfRange);
    EXPECT_TRUE(watch->Requests().empty());
}

TEST_F(Sw2to64Net, EveryFailureIsThrownWhateverTheSettingAndNothingIsRecorded)
{
    // With three channels, channel 0 is valid for the table below and channel 3 is the first that
    // does not exist.
    model->SetChannelCount(3);
    struct Op {
        const char* name;
        // The request the fault is scripted on. GetChannels sends two, so it has a row for each:
        // one fails at the count, the other at the block after a good count.
        RequestKey key;
        std::function<void()> call;
    };
    const Op ops[] = {
        {"GetNumber", RequestKey::In(kRequest, 0x0301), [&] { device.GetNumber(); }},
        {"GetChannels (the number)", RequestKey::In(kRequest, 0x0301), [&] { device.GetChannels(); }},
        {"GetChannels (the block)", RequestKey::In(kRequest, 0x0303), [&] { device.GetChannels(); }},
        {"SetChannels", RequestKey::Out(kRequest, 0x0304), [&] { device.SetChannels({1}); }},
        {"GetChannel", RequestKey::In(kRequest, 0x0305), [&] { device.GetChannel(0); }},
        {"SetChannel", RequestKey::Out(kRequest, 0x0306), [&] { device.SetChannel(0, 1); }},
    };
    for (const bool exceptions : {true, false}) {
        device.EnableExceptions(exceptions);
        for (const Op& op : ops) {
            for (const Fault& fault : RequestFaults()) {
                SCOPED_TRACE(std::string(op.name) + ", " + fault.name + (exceptions ? ", exceptions on" : ", off"));
                fault.script(model->GetFirmware(), op.key);
                EXPECT_EQ(StatusOf(op.call), fault.status);
                // The failure reaches the caller by the exception alone; the stored status stays 0
                // in both settings.
                EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
            }
        }
    }
    // Short answers: the block, the number and a channel.
    model->GetFirmware().Script(RequestKey::In(kRequest, 0x0303), {Answer::Pass().Short(1).Times(1)});
    // Three channels take two bytes and one arrives. The next two cases lack one byte of the
    // two-byte count and the single byte of a channel.
    EXPECT_EQ(StatusOf([&] { device.GetChannels(); }), Status_ErrorShortTransfer);
    model->GetFirmware().Script(RequestKey::In(kRequest, 0x0301), {Answer::Bytes({3}).Times(1)});
    EXPECT_EQ(StatusOf([&] { device.GetChannels(); }), Status_ErrorShortTransfer);
    model->GetFirmware().Script(RequestKey::In(kRequest, 0x0305), {Answer::Bytes({}).Times(1)});
    EXPECT_EQ(StatusOf([&] { device.GetChannel(1); }), Status_ErrorShortTransfer);
    // A channel the device does not have: its stall.
    EXPECT_NE(StatusOf([&] { device.SetChannel(3, 1); }), 0u);
    // Comes last, because the wrapper has no device afterwards and a call then throws the invalid
    // handle status.
    device.Dispose();
    EXPECT_EQ(StatusOf([&] { device.GetNumber(); }), Status_InvalidDeviceHandle);
}

}  // namespace
}  // namespace vek::testing
