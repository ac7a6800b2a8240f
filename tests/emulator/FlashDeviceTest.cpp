// The emulated flash device at its firmware: NOR programming that only
// clears bits, the flash write's checks, the read-back addressing of both
// read requests, the memory-size answers and the register window's commands.
#include <gtest/gtest.h>

#include "emulator/flash/FlashDevice.h"
#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::flash {
namespace {

// Only the low 16 bits of the address go in front of the data, low byte first.
std::vector<uint8_t> Block(uint32_t address, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out = {uint8_t(address), uint8_t(address >> 8)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> Word(uint32_t v)
{
    std::vector<uint8_t> b(4);
    le::Put32(b.data(), v);
    return b;
}

// Ten bytes: address and length as little-endian words, followed by two zero bytes.
std::vector<uint8_t> FlashWrite(uint32_t address, uint32_t length)
{
    std::vector<uint8_t> b = Word(address);
    const auto l = Word(length);
    b.insert(b.end(), l.begin(), l.end());
    b.insert(b.end(), {0, 0});
    return b;
}

class FlashDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Flash and memory are both 4 KiB, so 0x1000 is the first address past the end in the
        // tests below.
        FlashDestination d;
        d.code = 0;
        d.name = "DSP";
        d.flashSize = 0x1000;
        d.memorySize = 0x1000;
        flash.AddDestination(d);
        flash.Device().SetPlugged(true);
    }
    ControlResult Out(uint8_t request, uint16_t value, uint16_t index, const std::vector<uint8_t>& data)
    {
        return flash.Device().Control(SetupPacket::VendorOut(request, value, index, uint16_t(data.size())), data);
    }
    ControlResult In(uint8_t request, uint16_t value, uint16_t index, uint16_t length)
    {
        return flash.Device().Control(SetupPacket::VendorIn(request, value, index, length));
    }

    FlashDevice flash;
};

TEST_F(FlashDeviceTest, ProgrammingOnlyClearsBitsSoUnerasedFlashShowsThroughTheImage)
{
    // Only two bytes are set. The third stays in the erased state, 0xFF, so programming can give
    // it any value.
    flash.SetFlash(0, 0, {0xF0, 0x0F});
    // With erasing switched off the old contents are still there when the image is written.
    flash.SetEraseWorks(false);
    // This only fills the device's memory; the flash changes with request 0x51, which names the
    // flash address and the number of bytes to take over.
    ASSERT_TRUE(Out(0x50, 0, 0, Block(0, {0x3C, 0xFF, 0x55})).Ok());
    EXPECT_FALSE(Out(0x51, 0, 0, FlashWrite(0x0, 3)).Ok());        // only the updater's address
    EXPECT_FALSE(Out(0x51, 0, 0, FlashWrite(0xFFF00000, 0x1001)).Ok());  // past the flash
    ASSERT_TRUE(Out(0x51, 0, 0, FlashWrite(0xFFF00000, 3)).Ok());
    // Each result is old AND new: F0 & 3C = 30, 0F & FF = 0F, FF & 55 = 55. The two refused writes
    // changed nothing and are not counted as programs.
    EXPECT_EQ(flash.Flash(0, 0, 3), (std::vector<uint8_t>{0x30, 0x0F, 0x55}));
    EXPECT_EQ(flash.Programs(0), 1u);

    flash.SetEraseWorks(true);
    ASSERT_TRUE(Out(0x62, 0, 0, {}).Ok());
    EXPECT_EQ(flash.Flash(0, 0, 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
}

TEST_F(FlashDeviceTest, ReadBackAddressesAndSizeAnswers)
{
    // Steps of 7 make neighbouring bytes differ, so a read that is off by one shows up: 0x800
    // holds 0x00 and 0x804 holds 0x1C.
    std::vector<uint8_t> bytes(0x1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    flash.SetFlash(0, 0, bytes);
    // The OUT request sets the read address and each IN request moves it on by what it delivered,
    // so the second read starts at 0x804.
    ASSERT_TRUE(Out(0x60, 0, 0, Word(0x800)).Ok());
    EXPECT_EQ(In(0x60, 0, 0, 4).data, (std::vector<uint8_t>(bytes.begin() + 0x800, bytes.begin() + 0x804)));
    EXPECT_EQ(In(0x60, 0, 0, 2).data, (std::vector<uint8_t>(bytes.begin() + 0x804, bytes.begin() + 0x806)));
    ASSERT_TRUE(Out(0x60, 0, 0, Word(0xFFE)).Ok());
    EXPECT_EQ(In(0x60, 0, 0, 16).data.size(), 2u);  // the flash ends
    // This request carries its own address and ignores the running one: wValue holds the low 16
    // bits, and the high byte of wIndex the bits above them.
    EXPECT_EQ(In(0x61, 0x0F00, 0x0000, 3).data, (std::vector<uint8_t>(bytes.begin() + 0xF00, bytes.begin() + 0xF03)));
    EXPECT_EQ(In(0x61, 0x0000, 0x0100, 4).data.size(), 0u);  // 64 KiB lies past this flash

    EXPECT_EQ(In(0x63, 0, 0, 4).data, Word(0x1000));
    // The last argument cuts the answer to 2 bytes. Without a size, as further down, the request
    // stalls.
    flash.SetMemorySize(0, 0x1000, 2);
    EXPECT_EQ(In(0x63, 0, 0, 4).data.size(), 2u);
    flash.SetMemorySize(0, std::nullopt);
    EXPECT_EQ(In(0x63, 0, 0, 4).handshake, Handshake::Stall);
}

TEST_F(FlashDeviceTest, TheWindowReadsAtTheLow24BitsWithCommand3AndTheFullAddressWith0x13)
{
    FlashDestination fpga;
    fpga.code = 64;
    // The two patterns below lie exactly 16 MiB apart, so their addresses agree in the low 24 bits
    // and the data read shows which address width a command used.
    fpga.flashSize = 0x1000100;  // just past 16 MiB
    flash.AddDestination(fpga);
    flash.SetFlash(64, 0x000010, {1, 2, 3, 4});
    flash.SetFlash(64, 0x1000010, {5, 6, 7, 8});
    flash.SetBusyReads(2);
    auto read = [&](uint32_t command) {
        // The address register must be set first, because writing the command to 0x30 starts the
        // read. wValue is 33 for register writes and 34 for reads.
        EXPECT_TRUE(Out(0x64, 33, 0x34, Word(0x1000010)).Ok());
        EXPECT_TRUE(Out(0x64, 33, 0x30, Word(command)).Ok());
        std::vector<uint32_t> control;
        for (int i = 0; i < 3; ++i)
            control.push_back(le::Get32(In(0x64, 34, 0x30, 4).data.data()));
        // The control register reads 0x100 for the two busy reads configured above and then 0; the
        // data is fetched only after that.
        EXPECT_EQ(control, (std::vector<uint32_t>{0x100, 0x100, 0}));
        return le::Get32(In(0x64, 34, 0x38, 4).data.data());
    };
    EXPECT_EQ(read(3), 0x01020304u);  // first byte on top
    EXPECT_EQ(read(0x13), 0x05060708u);
    EXPECT_EQ(flash.WindowCommands(), (std::vector<uint32_t>{3, 0x13}));
}

}  // namespace
}  // namespace vek::emulator::flash
