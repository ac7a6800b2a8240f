// The development board through the object API against the emulated board:
// typed buffers of request 0x70 and of any vendor request, the endpoint
// search, and pipes through the board's loopback, with the handles the
// wrapper hands out checked before use. The request methods throw on every
// failure, whatever the exception setting.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/ThrownStatus.h"
#include "api/instruments/GenericDevelopDeviceNet.h"
#include "api/instruments/InstrumentMachine.h"
#include "core/Status.h"
#include "emulator/instruments/DevelopBoardModel.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::instruments::DevelopBoardModel;
using Handle = CGenericDevelopDeviceNet::PipeHandle;

constexpr uint8_t kDevelop = 0x70;

// A test starts with one connected board. Members are destroyed in reverse order, so device goes
// before the machine whose models it talks to.
class GenericDevelopNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        serial = UniqueSerial("DEV");
        // Not owned: the model lives as long as the machine, and so does this pointer.
        board = &machine.Add<DevelopBoardModel>(serial);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use device
        // without checking the connection again.
        ASSERT_EQ(device.Connect(InstrumentMachine::EntryOf(DeviceEnumNet::VEK_GENERIC_DEVELOPMENT_DEVICE, serial)), 0u);
    }
    // Pipe files open in the emulated driver for the whole machine, so pipes of a second board
    // count too. It is checked beside OpenPipeCount(), which is the wrapper's own view.
    uint32_t OpenPipeFiles() { return machine.Kernel().Driver().OpenPipeFiles(); }

    InstrumentMachine machine;
    DevelopBoardModel* board = nullptr;
    std::string serial;
    CGenericDevelopDeviceNet device;
};

TEST_F(GenericDevelopNet, TypedBuffersGoOutLittleEndianAndComeBackCutToWholeElements)
{
    EXPECT_EQ(device.GetDeviceEnum(), DeviceEnumNet::VEK_GENERIC_DEVELOPMENT_DEVICE);
    // The watch starts at the current end of the log, so whatever Connect sent is left out.
    RequestWatch watch(board->GetFirmware(), kDevelop);
    device.SetUShortBuffer(1, 2, {0x0102, 0xA0B0, 7});
    device.SetIntBuffer(3, 4, {-2});
    device.SetBuffer<int8_t>(5, 6, {-1, 2});
    device.SetValue(7, 8);
    // 0x0102 goes out as 02 01, and the 32-bit -2 as FE FF FF FF. SetValue carries its two numbers
    // in wValue and wIndex and has no data stage, hence the empty data and length 0.
    EXPECT_EQ(watch.Requests(), (std::vector<LoggedRequest>{Out(kDevelop, 1, 2, {0x02, 0x01, 0xB0, 0xA0, 7, 0}),
                                                            Out(kDevelop, 3, 4, {0xFE, 0xFF, 0xFF, 0xFF}),
                                                            Out(kDevelop, 5, 6, {0xFF, 2}), Out(kDevelop, 7, 8, {})}));

    // An odd size, so wider elements leave a rest: 7 / 2 gives 3 elements, 7 / 4 gives 1.
    board->SetBuffer(9, 1, {1, 0, 2, 0, 3, 0, 4});  // 7 bytes
    // asked is the wLength in bytes, count times element size; elements is how many whole ones
    // come back from the bytes received.
    struct Row {
        const char* name;
        std::function<size_t()> call;
        uint16_t asked;
        size_t elements;
    };
    // A count of 0 is still sent, as a request of length 0, and a board with nothing stored gives
    // an empty vector, not an exception.
    const std::vector<Row> rows = {
        {"ushort 10 on 7 bytes", [&] { return device.GetUShortBuffer(9, 1, 10).size(); }, 20, 3},
        {"byte 10 on 7 bytes", [&] { return device.GetByteBuffer(9, 1, 10).size(); }, 10, 7},
        {"uint 10 on 7 bytes", [&] { return device.GetUIntBuffer(9, 1, 10).size(); }, 40, 1},
        {"ubyte 4 of 7 bytes", [&] { return device.GetUByteBuffer(9, 1, 4).size(); }, 4, 4},
        {"short 0", [&] { return device.GetShortBuffer(9, 1, 0).size(); }, 0, 0},
        {"int nothing stored", [&] { return device.GetIntBuffer(9, 2, 3).size(); }, 12, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        watch.Restart();
        EXPECT_EQ(row.call(), row.elements);
        // Fatal, because the next line indexes the first entry.
        ASSERT_EQ(watch.Requests().size(), 1u);
        EXPECT_EQ(watch.Requests()[0].length, row.asked);
    }
    EXPECT_EQ(device.GetUShortBuffer(9, 1, 10), (std::vector<uint16_t>{1, 2, 3}));
}

TEST_F(GenericDevelopNet, AnyVendorRequestAndEveryFailureThrowsEvenWithExceptionsOff)
{
    // Five bytes for int16_t: FF FF is -1, 01 00 is 1, and the odd 09 is dropped. The call asks
    // for 4 elements, so wLength is 8.
    board->GetFirmware().Script(RequestKey::In(0x33, 5, 6), {Answer::Bytes({0xFF, 0xFF, 0x01, 0x00, 0x09})});
    board->GetFirmware().On(RequestKey::Out(0x34, 1), [](const auto&, auto) { return emulator::ControlReply::Ack(); });
    RequestWatch in(board->GetFirmware(), 0x33), out(board->GetFirmware(), 0x34);
    EXPECT_EQ(device.VendorInRequest<int16_t>(0x33, 5, 6, 4), (std::vector<int16_t>{-1, 1}));
    EXPECT_EQ(in.Requests()[0].length, 8u);
    device.VendorOutRequest<uint32_t>(0x34, 1, 2, {0x01020304});
    EXPECT_EQ(out.Requests(), std::vector<LoggedRequest>{Out(0x34, 1, 2, {4, 3, 2, 1})});

    device.EnableExceptions(false);
    // Taken before the failing calls; the rows below must leave it as it is.
    const uint32_t before = device.GetStatusOfLastCommand();
    RequestWatch none(board->GetFirmware(), 0x35);
    struct Row {
        const char* name;
        std::function<void()> call;
        bool sent;
    };
    // The length field of a control transfer has 16 bits, so 65535 bytes is the most. 16384
    // elements of 4 bytes and 0x8000 of 2 both make 65536, one too many. The first row is well
    // formed and fails on the board instead.
    const std::vector<Row> rows = {
        {"a request the board stalls", [&] { device.VendorInRequest<uint8_t>(0x35, 0, 0, 4); }, true},
        {"negative count", [&] { device.GetUByteBuffer(1, 1, -1); }, false},
        {"count past one transfer", [&] { device.GetIntBuffer(1, 1, 16384); }, false},
        {"count past one transfer, any request", [&] { device.VendorInRequest<uint16_t>(0x35, 0, 0, 0x8000); }, false},
        {"data past one transfer", [&] { device.VendorOutRequest<uint8_t>(0x35, 0, 0, std::vector<uint8_t>(65536)); },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        none.Restart();
        // StatusOf gives the status carried by the exception, or 0 when nothing was thrown.
        const uint32_t status = StatusOf(row.call);
        EXPECT_NE(status, 0u);
        if (!row.sent) {
            EXPECT_EQ(status, vek::Status_ParameterOutOfRange);
        }
        // The stalled request reached the board, so it is in the log as well.
        EXPECT_EQ(none.Requests().size(), row.sent ? 1u : 0u);
        EXPECT_EQ(device.GetStatusOfLastCommand(), before) << "the request methods record nothing";
    }
    // Exceptions are still off here, so these two throws also show that a missing connection is
    // reported in the throwing style.
    device.Disconnect();
    EXPECT_EQ(StatusOf([&] { device.SetValue(1, 1); }), vek::Status_InvalidDeviceHandle);
    EXPECT_EQ(StatusOf([&] { device.FindEndpoints(2, 0x80); }), vek::Status_InvalidDeviceHandle);
}

TEST_F(GenericDevelopNet, FindEndpointsByTypeAndDirection)
{
    // The types are the USB transfer types (1 isochronous, 2 bulk, 3 interrupt), and 0x80 is the
    // IN bit of an endpoint address. No match gives an empty list and no error.
    const std::vector<std::tuple<uint8_t, uint8_t, std::vector<uint8_t>>> rows = {
        {2, 0x80, {0x86}}, {2, 0x00, {0x02}}, {3, 0x80, {0x81}}, {3, 0x00, {}}, {1, 0x80, {}},
    };
    for (const auto& [type, direction, expected] : rows) {
        SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(direction));
        EXPECT_EQ(device.FindEndpoints(type, direction), expected);
    }
}

TEST_F(GenericDevelopNet, PipesCarryDataThroughTheLoopback)
{
    const Handle out = device.OpenPipe(DevelopBoardModel::kLoopOut);
    const Handle in = device.OpenPipe(DevelopBoardModel::kLoopIn);
    // 0 is what a failed open returns, so a good handle must differ from it.
    EXPECT_NE(out, 0);
    EXPECT_NE(in, out);
    EXPECT_EQ(device.OpenPipeCount(), 2u);

    // More than one 512-byte packet, so the data comes back in pieces. The factor 7 is odd, so the
    // pattern repeats after 256 bytes and not sooner; a lost or swapped byte shows.
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 1);
    device.WritePipe(out, data);
    std::vector<uint8_t> back;
    while (back.size() < data.size()) {
        const auto piece = device.ReadPipe<uint8_t>(in, 1000);  // a packet of at most 512 bytes per read
        // Fatal, since a read that brings nothing would keep the loop running for ever.
        ASSERT_FALSE(piece.empty());
        back.insert(back.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(back, data);
    // One entry of 1000 bytes: WritePipe hands the buffer to the driver in a single write.
    EXPECT_EQ(machine.Kernel().Driver().Written(board->Device(), 0x02), std::vector<std::vector<uint8_t>>{data});

    device.WritePipe<uint8_t>(out, {1, 0, 2, 0, 3, 0, 4});
    EXPECT_EQ(device.ReadPipe<uint16_t>(in, 8), (std::vector<uint16_t>{1, 2, 3})) << "7 bytes: 3 whole elements";
    // This read must start at -5, which also shows that the seventh byte dropped above is not
    // carried over into it.
    device.WritePipe<int32_t>(out, {-5, 6});
    EXPECT_EQ(device.ReadPipe<int32_t>(in, 2), (std::vector<int32_t>{-5, 6}));
    device.ResetPipe(in);

    device.ClosePipe(out);
    device.ClosePipe(in);
    EXPECT_EQ(device.OpenPipeCount(), 0u);
    EXPECT_EQ(OpenPipeFiles(), 0u);
}

TEST_F(GenericDevelopNet, HandlesThatAreNotOpenHereTouchNothing)
{
    const std::string otherSerial = UniqueSerial("DEW");
    machine.Add<DevelopBoardModel>(otherSerial);
    CGenericDevelopDeviceNet other;
    ASSERT_EQ(other.Connect(InstrumentMachine::EntryOf(DeviceEnumNet::VEK_GENERIC_DEVELOPMENT_DEVICE, otherSerial)), 0u);
    // Open and valid, but in another wrapper; device must not accept it.
    const Handle others = other.OpenPipe(0x86);

    const Handle closed = device.OpenPipe(0x86);
    device.ClosePipe(closed);
    // The same endpoint is opened again after a close. With a reused number, an old copy of the
    // handle would act on the new pipe.
    const Handle live = device.OpenPipe(0x86);
    EXPECT_NE(live, closed) << "a reopened slot has a handle of its own";

    struct Row {
        const char* name;
        Handle handle;
    };
    const std::vector<Row> rows = {
        {"closed", closed}, {"zero", 0}, {"made up", 0x7FFF0003}, {"negative", -1}, {"another device's", others},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StatusOf([&] { device.ClosePipe(row.handle); }), vek::Status_InvalidPipeHandle);
        EXPECT_EQ(StatusOf([&] { device.ReadPipe<uint8_t>(row.handle, 4); }), vek::Status_InvalidPipeHandle);
        EXPECT_EQ(StatusOf([&] { device.WritePipe<uint8_t>(row.handle, {1}); }), vek::Status_InvalidPipeHandle);
        EXPECT_EQ(StatusOf([&] { device.ResetPipe(row.handle); }), vek::Status_InvalidPipeHandle);
        // The same failure in the other style: an empty result, with the status recorded.
        // Exceptions go back on afterwards because the StatusOf checks of the next row need the
        // throw.
        device.EnableExceptions(false);
        EXPECT_TRUE(device.ReadPipe<uint8_t>(row.handle, 4).empty());
        EXPECT_EQ(device.GetStatusOfLastCommand(), vek::Status_InvalidPipeHandle);
        device.EnableExceptions(true);
    }
    EXPECT_EQ(device.OpenPipeCount(), 1u) << "the live pipe is untouched";
    // The other wrapper throws on failure by default, so this empty write passing shows its pipe
    // survived the refused calls.
    other.WritePipe<uint8_t>(others, {});
    EXPECT_EQ(other.OpenPipeCount(), 1u);

    // Disconnect closes the pipes; their handles are gone, a new connect
    // opens new ones.
    device.Disconnect();
    EXPECT_EQ(device.OpenPipeCount(), 0u);
    ASSERT_EQ(device.Connect(InstrumentMachine::EntryOf(DeviceEnumNet::VEK_GENERIC_DEVELOPMENT_DEVICE, serial)), 0u);
    // Reconnecting the same wrapper to the same board does not revive a handle from before.
    EXPECT_EQ(StatusOf([&] { device.ReadPipe<uint8_t>(live, 4); }), vek::Status_InvalidPipeHandle);
    EXPECT_EQ(StatusOf([&] { device.ClosePipe(live); }), vek::Status_InvalidPipeHandle);
    const Handle again = device.OpenPipe(0x86);
    EXPECT_NE(again, live);

    // Dispose closes them too; then every pipe method answers 0xE0100013.
    device.Dispose();
    // The handle is stale as well, yet the answer is about the device: the connection is checked
    // before the handle.
    EXPECT_EQ(StatusOf([&] { device.ClosePipe(again); }), vek::Status_InvalidDeviceHandle);
    EXPECT_EQ(StatusOf([&] { device.OpenPipe(0x86); }), vek::Status_InvalidDeviceHandle);
    // Needed before the last check, which counts the pipe files of both boards.
    other.ClosePipe(others);
    EXPECT_EQ(OpenPipeFiles(), 0u);
}

// Unlike the request methods, the pipe methods follow EnableExceptions: they throw when it is on,
// and record the status and return an empty value or 0 when it is off.
TEST_F(GenericDevelopNet, PipeFailuresGoThroughTheExceptionSetting)
{
    // No endpoint 0x05 on the board.
    EXPECT_NE(StatusOf([&] { device.OpenPipe(0x05); }), 0u);
    device.EnableExceptions(false);
    EXPECT_EQ(device.OpenPipe(0x05), 0);
    EXPECT_NE(device.GetStatusOfLastCommand(), 0u);
    const Handle in = device.OpenPipe(0x86);
    // A success records 0 and so clears the failure left by the open before it.
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
    // A read of more than 4 GiB - 1 bytes is refused before anything is allocated.
    EXPECT_TRUE(device.ReadPipe<uint32_t>(in, 0x40000000u).empty());
    // 0x40000000 elements of 4 bytes are 2^32 bytes, one more than a 32-bit length can hold.
    EXPECT_EQ(device.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
    EXPECT_EQ(device.OpenPipeCount(), 1u);
}

}  // namespace
}  // namespace vek::testing
