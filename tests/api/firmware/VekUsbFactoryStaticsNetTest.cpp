/*
 * Checks the firmware side of the object API without a device: enum values and their conversion to
 * and from the native enums, the destination name texts, and the static helpers that read
 * versions, usercodes and labels. The enum and text tests only compare constants and conversions.
 * The buffer test works on bytes in memory, while the file test writes small images to a temporary
 * directory, reads them back and removes them.
 */
#include "api/firmware/VekUsbFactoryStaticsNet.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/core/UsbExceptionNet.h"
#include "api/firmware/CFirmwareDestinationNet.h"
#include "api/firmware/FirmwareDestinationNames.h"

using namespace Vek::Usb;

TEST(CFirmwareDestinationNet, SameNamesAndValuesAsNative)
{
// Must be defined before the include, which expands it once per listed destination. Streaming
// #name makes a failure say which entry differs.
#define VEK_FW_DEST(name, value)                                                            \
    EXPECT_EQ(static_cast<int32_t>(CFirmwareDestinationNet::name), static_cast<int32_t>(value)) << #name; \
    EXPECT_EQ(ToNative(CFirmwareDestinationNet::name), CFirmwareDestination::name) << #name;
#include "firmware/FirmwareDestinations.inc"
#undef VEK_FW_DEST
    EXPECT_EQ(static_cast<int32_t>(CFirmwareDestinationNet::UnknownDest), -1);
    EXPECT_EQ(ToNative(CFirmwareDestinationNet::UnknownDest), CFirmwareDestination::UnknownDest);
    EXPECT_EQ(ToNet(CFirmwareDestination::UnknownDest), CFirmwareDestinationNet::UnknownDest);
    EXPECT_EQ(ToNet(CFirmwareDestination::BUS2VEKBUS0), CFirmwareDestinationNet::BUS2VEKBUS0);
}

// Compares against literal numbers, so a renumbering is caught even if the native enum changes
// along with it.
TEST(FirmwareEnumsNet, Values)
{
    EXPECT_EQ(static_cast<int32_t>(PicTypeNet::UnknownPic), 0);
    EXPECT_EQ(static_cast<int32_t>(PicTypeNet::PIC32), 3);
    EXPECT_EQ(ToNet(PicType::PIC24), PicTypeNet::PIC24);
    EXPECT_EQ(static_cast<int32_t>(FpgaIdEnumNet::DeviceNotConnected), 0);
    EXPECT_EQ(static_cast<int32_t>(FpgaIdEnumNet::DeviceHasNoHeadstage), 4096);
}

// The texts differ from the identifiers in case and underscores, so each is spelled out:
// BUS1_VEKBUS2 reads "Bus1VekBus2".
TEST(FirmwareDestinationNames, Texts)
{
    EXPECT_EQ(FirmwareDestinationNames::DSP, "DSP");
    EXPECT_EQ(FirmwareDestinationNames::Bootstrap, "Bootstrap");
    EXPECT_EQ(FirmwareDestinationNames::VEKBUS1, "VekBus1");
    EXPECT_EQ(FirmwareDestinationNames::VEKBUS13, "VekBus13");
    EXPECT_EQ(FirmwareDestinationNames::BUS1_VEKBUS2, "Bus1VekBus2");
    EXPECT_EQ(FirmwareDestinationNames::PIC4, "PIC4");
    EXPECT_EQ(FirmwareDestinationNames::Altera, "Altera");
    EXPECT_EQ(FirmwareDestinationNames::FPGA6, "FPGA6");
}

TEST(CVekUsbFactoryStaticsNet, FindFirmwareVersionMagicInBufferChecksLength)
{
    const std::string text = "xx(>)2.05(yy";
    const std::vector<uint8_t> buffer(text.begin(), text.end());
    int32_t position = 0;
    EXPECT_EQ(CVekUsbFactoryStaticsNet::FindFirmwareVersionMagicInBuffer(buffer, 12, position), "2.05");
    // The position is where the "(>)" marker starts, after "xx", not where the version digits
    // start.
    EXPECT_EQ(position, 2);
    // Only the first length bytes are searched.
    EXPECT_EQ(CVekUsbFactoryStaticsNet::FindFirmwareVersionMagicInBuffer(buffer, 4, position), "");
    // The buffer holds 12 bytes, so 12 is the largest valid length and 13 is the first one too
    // long.
    for (int32_t bad : {-1, 13, INT32_MAX}) {
        try {
            CVekUsbFactoryStaticsNet::FindFirmwareVersionMagicInBuffer(buffer, bad, position);
            ADD_FAILURE() << "length " << bad << " accepted";
        } catch (const CUsbExceptionNet& e) {
            EXPECT_EQ(e.Status(), 0xA010000Du);
            EXPECT_EQ(e.Message(), "Parameter out of Range");
        }
    }
}

TEST(CVekUsbFactoryStaticsNet, FileStaticsAndLabels)
{
    // The process id keeps test processes running at the same time out of each other's files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vekfwnet-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string image = (dir / "image.bin").string();
    {
        std::ofstream out(image, std::ios::binary);
        // The explicit count of 13 keeps the embedded zero bytes; without it the string would end
        // after "abc".
        out << std::string("abc\0(>)1.10(\0", 13);
    }
    const std::string bit = (dir / "top.bit").string();
    {
        std::ofstream out(bit, std::ios::binary);
        out << "UserID=0x00000103";
    }
    uint32_t version = 0;
    int32_t position = 0;
    EXPECT_TRUE(CVekUsbFactoryStaticsNet::GetFirmwareVersionFromFile(image, version, position));
    // Major version in the upper 16 bits, minor in the lower: "1.10" gives 1 and decimal 10, which
    // is 0x0A.
    EXPECT_EQ(version, 0x0001000Au);
    EXPECT_EQ(position, 4);
    EXPECT_TRUE(CVekUsbFactoryStaticsNet::GetFirmwareVersionFromFile(bit, version));
    // Usercode 0x0103 splits into bytes 01 and 03, which become major 1 and minor 3.
    EXPECT_EQ(version, 0x00010003u);
    uint32_t usercode = 0;
    EXPECT_TRUE(CVekUsbFactoryStaticsNet::GetUsercodeFromBitFile(bit, usercode));
    EXPECT_EQ(usercode, 0x103u);
    EXPECT_FALSE(CVekUsbFactoryStaticsNet::GetFirmwareVersionFromHexFile(image, version));
    EXPECT_EQ(CVekUsbFactoryStaticsNet::GetChecksumFromFX3Image(image), 0u);
    EXPECT_EQ(CVekUsbFactoryStaticsNet::GetUSBDeviceIDFromFX3Image(image), 0u);
    EXPECT_EQ(CVekUsbFactoryStaticsNet::FX3VEKDataAddress, 0x40037E00u);
    EXPECT_EQ(CVekUsbFactoryStaticsNet::FX3VEKDataIFB1ImageOffset, 44u);
    std::filesystem::remove_all(dir);

    // The $(...) part is evaluated with the destination's number in place of %d, not printed as
    // text.
    EXPECT_EQ(CVekUsbFactoryStaticsNet::GetDestinationDisplayLabel("FPGA $(%d 63 -)", CFirmwareDestinationNet::FPGA2),
              "FPGA 2");
    // UnknownDest is -1 and is printed as unsigned 32-bit, hence 4294967295.
    EXPECT_EQ(CVekUsbFactoryStaticsNet::GetDestinationDisplayLabel("Dest %d", CFirmwareDestinationNet::UnknownDest),
              "Dest 4294967295");
}
