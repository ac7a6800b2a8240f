// The emulated kernel driver as the device-file seam sees it: every I/O
// control with its sizes, lock masks per file, pipe handles and links; and
// the generic device model's answers straight at its firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulator/Scenario.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/kdriver/KernelDriver.h"
#include "platform/DeviceFile.h"
#include "platform/SystemErrorText.h"

namespace {

using namespace vek;
using namespace vek::emulator;
using kdriver::kStatusDeviceLocked;
using kdriver::kStatusInvalidParameter;

// Sends I/O controls through the platform device-file calls to an emulated driver and checks the
// status, the returned bytes and the state the device or driver reports. The fixture plugs a
// device, then opens its interface path, and its tests talk through that file. The later tests
// without the fixture call a generic device's firmware directly, or plug and replug a device to
// see its configuration. Code puts the function number above a two-bit method, so Code(0x809, 2)
// is 0x70DD2026.
constexpr uint32_t Code(uint32_t function, uint32_t method = 0) { return (0x70DDu << 16) | (function << 2) | method; }

class KernelDriverFiles : public ::testing::Test {
protected:
    // The device has to be plugged before the path lookup, whose result is dereferenced unchecked.
    // A failed assertion here makes gtest skip the test body.
    void SetUp() override
    {
        device = MakeDefaultDevice("KDRV001");
        ASSERT_TRUE(machine.Plug(device));
        path = *machine.Manager().InterfacePath(*device, platform::kKernelDriverInterfaceClass);
        ASSERT_EQ(platform::OpenDeviceFile(path, 0, file), 0u);
    }
    // Closes whatever handle file holds at the end, so a test that closes it early must store
    // another open one there.
    void TearDown() override { platform::CloseDeviceFile(file); }

    // Sends one control and returns its status. Leaving on at kInvalidFile selects the fixture's
    // own file; out receives the buffer cut to the byte count the call reported, on failure too.
    uint32_t Control(uint32_t code, std::vector<uint8_t> in, uint32_t outLength, std::vector<uint8_t>* out = nullptr,
                     platform::FileHandle on = platform::kInvalidFile)
    {
        std::vector<uint8_t> buffer(outLength);
        uint32_t returned = 0;
        const uint32_t status = platform::DeviceIoControl(on == platform::kInvalidFile ? file : on, code, in.data(),
                                                          uint32_t(in.size()), buffer.data(), outLength, &returned,
                                                          nullptr);
        buffer.resize(returned);
        if (out)
            *out = buffer;
        return status;
    }

    kdriver::KernelDriverMachine machine;
    std::shared_ptr<EmulatedDevice> device;
    std::string path;
    platform::FileHandle file = platform::kInvalidFile;
};

TEST_F(KernelDriverFiles, WrongSizesAreRefused)
{
    // in and out are byte counts, not contents.
    struct Case {
        const char* name;
        uint32_t code;
        size_t in;
        uint32_t out;
    };
    // Sizes sit just off ones accepted elsewhere: a descriptor request takes 5 bytes in and 18 out
    // for the device descriptor, so the first two cases are short by one byte on one side.
    const Case cases[] = {
        {"descriptor input", Code(0x801), 4, 18},
        {"device descriptor output", Code(0x801), 5, 17},
        {"configuration value", Code(0x802), 0, 2},
        {"select configuration", Code(0x803), 767, 0},
        {"status", Code(0x807), 2, 1},
        {"alternate", Code(0x808), 5, 0},
        {"vendor block", Code(0x809, 2), 8, 4},
        {"cycle", Code(0x80A), 1, 0},
        {"reset", Code(0x80B), 0, 1},
        {"lock mask", Code(0x80D), 4, 0},
        {"link", Code(0x811), 4, 0},
        {"version", Code(0x815), 0, 2},
        {"interface information", Code(0x816), 5, 47},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> in(c.in, 0);
        // A first byte of 1 makes the 17-byte case ask for the device descriptor, as the 18-byte
        // request in the next test does. Empty inputs have no byte to set.
        if (!in.empty())
            in[0] = 1;
        EXPECT_EQ(Control(c.code, in, c.out), kStatusInvalidParameter) << c.name;
    }
    // An unknown function has its own status, distinct from that of a wrong size.
    EXPECT_EQ(Control(Code(0x899), {}, 0), platform::kErrorInvalidFunction);
    // Nine bytes is the right block size, so this is refused for its contents: the third byte is
    // 0x81 where the accepted requests carry 0x82.
    EXPECT_EQ(Control(Code(0x809, 2), {0, 0, 0x81, 0, 0x41, 0, 0, 0, 0}, 4), kStatusInvalidParameter);
    // None of the refused controls got as far as the firmware.
    EXPECT_EQ(device->GetFirmware().Log().Size(), 0u);
}

TEST_F(KernelDriverFiles, DescriptorsConfigurationAndInformation)
{
    std::vector<uint8_t> out;
    EXPECT_EQ(Control(Code(0x801), {1, 0, 0, 0, 0}, 18, &out), 0u);
    EXPECT_EQ(out, device->Descriptors().Device());
    // Nine bytes fetch just the header of the configuration descriptor; a short output length is
    // allowed here.
    EXPECT_EQ(Control(Code(0x801), {2, 0, 0, 0, 0}, 9, &out), 0u);
    EXPECT_EQ(out.size(), 9u);
    // The second byte is the descriptor index. The device has no configuration at index 1, so the
    // request stalls.
    EXPECT_EQ(Control(Code(0x801), {2, 1, 0, 0, 0}, 9, &out), kdriver::kStatusStall);
    EXPECT_EQ(Control(Code(0x801), {5, 255, 255, 255, 0x82}, 7, &out), 0u);
    EXPECT_EQ(out[2], 0x82);
    // In a USB packet size field 0x1400 means 1024 bytes (low 11 bits) with 2 extra transactions
    // (bits 11 and 12), which gives the 3 * 1024 = 3072 bytes expected further down.
    EXPECT_EQ(out[4] | (out[5] << 8), 0x1400);

    // The driver configured the device when it started it; a reset unconfigures it.
    EXPECT_EQ(device->ConfigurationValue(), 1);
    EXPECT_EQ(Control(Code(0x80B), {}, 0), 0u);
    EXPECT_EQ(device->ConfigurationValue(), 0);
    EXPECT_EQ(Control(Code(0x816), {1, 0, 0, 0, 0}, 48), kStatusInvalidParameter);  // unconfigured
    std::vector<uint8_t> block(768, 0);
    block[2] = block[3] = block[4] = block[5] = 0xFF;  // count -1
    EXPECT_EQ(Control(Code(0x803), block, 0), 0u);
    EXPECT_EQ(device->ConfigurationValue(), 1);
    // Selects alternate 1 of interface 0. This has to precede the query, which names no alternate
    // and reports the one in force.
    EXPECT_EQ(Control(Code(0x808), {0, 1, 0xFF, 0xFF, 0xFF, 0x7F}, 0), 0u);
    EXPECT_EQ(Control(Code(0x816), {1, 0, 0, 0, 0}, 48, &out), 0u);
    EXPECT_EQ(out[3], 1);
    EXPECT_EQ(out[16], 4);  // endpoints of alternate 1
    // A first byte of 2 asks the same control for an endpoint's record, 24 bytes instead of 48.
    EXPECT_EQ(Control(Code(0x816), {2, 255, 255, 255, 0x82}, 24, &out), 0u);
    EXPECT_EQ(out[0] | (out[1] << 8), 3072);
    EXPECT_EQ(out[4], 1);  // isochronous

    // The injected failure is used up by one call: the same block succeeds the second time.
    machine.Driver().FailConfiguration(1450);
    EXPECT_EQ(Control(Code(0x803), block, 0), 1450u);
    EXPECT_EQ(Control(Code(0x803), block, 0), 0u);
    block[2] = 128;  // more settings than the block holds
    // These bytes still hold 0xFF from the count of -1; left alone, the count would read as -128
    // rather than 128.
    block[3] = block[4] = block[5] = 0;
    EXPECT_EQ(Control(Code(0x803), block, 0), kStatusInvalidParameter);
}

TEST_F(KernelDriverFiles, LockMasksBelongToTheFileThatClaimedThem)
{
    platform::FileHandle other = platform::kInvalidFile;
    ASSERT_EQ(platform::OpenDeviceFile(path, 0, other), 0u);
    // Packs the operation and the mask as two 32-bit words. As the results below show, 8 claims
    // bits, 1 checks them and 2 releases them.
    auto op = [](uint32_t operation, uint32_t mask) {
        std::vector<uint8_t> in(8);
        std::memcpy(in.data(), &operation, 4);
        std::memcpy(in.data() + 4, &mask, 4);
        return in;
    };
    EXPECT_EQ(Control(Code(0x80D), op(8, 0x10), 0), 0u);
    // 0x30 overlaps the held 0x10, so the whole claim fails. Bit 0x20 is not taken either, as the
    // held mask of 0x10 confirms below.
    EXPECT_EQ(Control(Code(0x80D), op(8, 0x30), 0, nullptr, other), kStatusDeviceLocked);
    EXPECT_EQ(Control(Code(0x80D), op(1, 0x10), 0, nullptr, other), kStatusDeviceLocked);
    EXPECT_EQ(Control(Code(0x80D), op(1, 0x20), 0, nullptr, other), 0u);
    EXPECT_EQ(machine.Driver().HeldLockMask(*device), 0x10u);  // the check claims nothing
    // Releasing bits that another file holds succeeds but changes nothing.
    EXPECT_EQ(Control(Code(0x80D), op(2, 0x10), 0, nullptr, other), 0u);  // not its bits
    EXPECT_EQ(machine.Driver().HeldLockMask(*device), 0x10u);
    EXPECT_EQ(Control(Code(0x80D), op(5, 0x10), 0), kStatusInvalidParameter);
    // Closing a file drops its claims. The other handle then takes its place, so later controls
    // and TearDown use an open file.
    platform::CloseDeviceFile(file);
    file = other;
    EXPECT_EQ(machine.Driver().HeldLockMask(*device), 0u);
    // In this mode the block is the operation alone: eight bytes are refused, and a four-byte
    // claim takes all 32 bits.
    machine.Driver().SetFourByteLockMaskOnly(true);
    EXPECT_EQ(Control(Code(0x80D), op(8, 1), 0), kStatusInvalidParameter);
    EXPECT_EQ(Control(Code(0x80D), {8, 0, 0, 0}, 0), 0u);
    EXPECT_EQ(machine.Driver().HeldLockMask(*device), 0xFFFFFFFFu);
}

TEST_F(KernelDriverFiles, PipeHandlesLinkToTheDevice)
{
    platform::FileHandle pipe = platform::kInvalidFile;
    EXPECT_EQ(platform::OpenDeviceFile(path + "\\5", 0, pipe), platform::kErrorFileNotFound);
    // 134 is 0x86, in USB terms the address of IN endpoint 6.
    ASSERT_EQ(platform::OpenDeviceFile(path + "\\134", 0, pipe), 0u);
    std::vector<uint8_t> handle;
    // The pipe file reports its own 8-byte handle, which is then passed to the device file to link
    // the two.
    EXPECT_EQ(Control(Code(0x812), {}, 8, &handle, pipe), 0u);
    ASSERT_EQ(handle.size(), 8u);
    EXPECT_EQ(Control(Code(0x810), {}, 0, nullptr, pipe), 0u);
    EXPECT_EQ(Control(Code(0x811), handle, 0), 0u);
    EXPECT_EQ(machine.Driver().LinkedPipes(), 1u);
    // The size is right, but no open pipe has this handle value.
    EXPECT_EQ(Control(Code(0x811), std::vector<uint8_t>(8, 0xAB), 0), kStatusInvalidParameter);
    EXPECT_EQ(machine.Driver().OpenPipeFiles(), 1u);
    // TearDown closes only the device file, so the pipe is closed here.
    platform::CloseDeviceFile(pipe);
    EXPECT_EQ(machine.Driver().OpenPipeFiles(), 0u);
}

TEST_F(KernelDriverFiles, VendorRequestsReachTheFirmware)
{
    // Attaches to the device already plugged in, so its answers come back through the driver.
    generic::GenericDevice model(device);
    generic::Destination d;
    d.code = 1;
    d.name = "USB";
    model.AddDestination(d);
    std::vector<uint8_t> out;
    // Byte 4 is the request, bytes 5 and 6 the value and bytes 7 and 8 the index, low byte first.
    // The reply counts the destinations: one.
    EXPECT_EQ(Control(Code(0x809, 2), {0, 0, 0x82, 0, 0x41, 0, 0, 0, 0}, 4, &out), 0u);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 0, 0}));
    // Index 9 names no destination, so the firmware stalls. The request is logged all the same,
    // hence two entries.
    EXPECT_EQ(Control(Code(0x809, 2), {0, 0, 0x82, 0, 0x41, 3, 0, 9, 0}, 8), kdriver::kStatusStall);
    const auto log = device->GetFirmware().Log().Entries();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].value, 3);
    EXPECT_EQ(log[1].index, 9);
}

TEST(GenericDeviceModel, AnswersAtTheFirmware)
{
    // No machine or driver is involved; requests go straight to the firmware object.
    auto device = generic::GenericDevice::MakeDevice("GEN-FW");
    generic::GenericDevice model(device);
    Firmware& fw = device->GetFirmware();
    generic::Destination d;
    d.code = 0x40;
    d.name = "FPGA";
    d.image = {1, 2, 3, 4, 5, 6};
    model.AddDestination(d);

    auto in = [&](uint8_t r, uint16_t v, uint16_t i, uint16_t n) {
        return fw.Control(SetupPacket::VendorIn(r, v, i, n));
    };
    auto out = [&](uint8_t r, uint16_t v, uint16_t i, std::vector<uint8_t> data) {
        return fw.Control(SetupPacket::VendorOut(r, v, i, uint16_t(data.size())), data);
    };
    EXPECT_EQ(in(0x41, 0, 0, 4).data, (std::vector<uint8_t>{1, 0, 0, 0}));
    // Sixteen bytes are asked for, but the reply ends after the name and its terminating zero.
    EXPECT_EQ(in(0x41, 3, 0x40, 16).data, (std::vector<uint8_t>{'F', 'P', 'G', 'A', 0}));
    EXPECT_EQ(in(0x41, 4, 0x40, 4).handshake, Handshake::Stall);  // no target address
    // Sets the length that reads through 0x60 return: 64 bytes asked for below yield 4 of the
    // image's 6.
    EXPECT_TRUE(out(0x60, 0, 0x40, {4, 0, 0, 0}).Ok());
    EXPECT_EQ(in(0x60, 0, 0x40, 64).data, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(model.FirmwareReadLength(0x40), 4u);
    // The value is an offset into the image, so 3 bytes from offset 2 are 3, 4, 5. The last lies
    // beyond the length of 4 set above, which does not limit this request.
    EXPECT_EQ(in(0x61, 2, 0x0040, 3).data, (std::vector<uint8_t>{3, 4, 5}));
    EXPECT_TRUE(out(0x18, 7, 0, {1, 0, 0, 0}).Ok());
    ASSERT_EQ(model.StartsAndStops().size(), 1u);
    EXPECT_EQ(model.StartsAndStops()[0].wValue, 7);
    fw.SetLastUsbError(0xA0110015);
    // The error code comes back low byte first.
    EXPECT_EQ(in(0x4E, 0x301, 0, 4).data, (std::vector<uint8_t>{0x15, 0, 0x11, 0xA0}));
    model.SetCannotStallOut(true);
    EXPECT_EQ(in(0x4E, 0x304, 0, 4).data, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(in(0x4E, 0x999, 0, 4).handshake, Handshake::Stall);
    EXPECT_EQ(in(0x59, 48, 0, 0).handshake, Handshake::Stall);  // OUT only
    EXPECT_TRUE(out(0x51, 0, 0x40, std::vector<uint8_t>(10, 0)).Ok());
    EXPECT_EQ(model.FlashWrites().size(), 1u);
}

}  // namespace

namespace {

using namespace vek;
using namespace vek::emulator;

// The driver starts a device it is bound to in its first configuration, at
// plug and again after a port cycle; a driver set not to leaves it to the host.
TEST(KernelDriverStart, ConfiguresTheDevicesItStarts)
{
    for (const bool configure : {true, false}) {
        SCOPED_TRACE(configure);
        kdriver::KernelDriverMachine machine;
        // Has to be set before Plug, which is when the driver configures the device.
        machine.Driver().SetConfigureOnStart(configure);
        auto device = MakeDefaultDevice("KSTART1");
        ASSERT_TRUE(machine.Plug(device));
        EXPECT_EQ(device->ConfigurationValue(), configure ? 1 : 0);
        ASSERT_TRUE(machine.Manager().Replug(device));
        EXPECT_EQ(device->ConfigurationValue(), configure ? 1 : 0);
    }
}

}  // namespace
