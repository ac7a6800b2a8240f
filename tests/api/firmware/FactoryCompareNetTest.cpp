// Reading firmware back through CVekUsbFactoryNet: the compare of an image
// file with a device (byte by byte and record by record, with its texts),
// DownloadFirmware, user codes in configuration flash, and the flash and
// EEPROM blocks of the register windows.
#include <gtest/gtest.h>

#include <cstring>

#include "api/ThrownStatus.h"
#include "api/firmware/FactoryMachine.h"
#include "core/Status.h"
#include "emulator/Firmware.h"
#include "firmware/VekUsbFactory.h"

namespace {

using namespace Vek::Usb;
using vek::emulator::Answer;
using vek::emulator::Direction;
using vek::emulator::RequestKey;
using vek::testing::Destination;
using vek::testing::FactoryMachine;
using vek::testing::FlashDevice;
using vek::testing::HexText;
using vek::testing::Pattern;
using vek::testing::Reports;
using vek::testing::Requests;
using vek::testing::StatusOf;

// An image of n bytes whose version marker says 1.02.
std::vector<uint8_t> VersionedImage(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> image = Pattern(n, seed);
    const char marker[] = "(>)1.02(";
    // Copies the eight characters without the terminating zero to offset 16, so an image needs at
    // least 24 bytes.
    std::memcpy(image.data() + 16, marker, sizeof marker - 1);
    return image;
}

struct Compared {
    bool equal = false;
    std::string errors, protocol;
    Reports reports;
};

// Runs one compare with both callbacks recorded and gathers the result, the two texts and the
// reports, so that a test can check them together.
Compared Compare(CVekUsbFactoryNet& factory, const std::string& path, CFirmwareDestinationNet dest = CFirmwareDestinationNet::DSP)
{
    Compared c;
    c.equal = factory.CompareFirmware(path, FactoryMachine::FlashEntry(), dest, c.reports.Texts(),
                                      c.reports.Percents(), "ignored: ", 0xFFFFFFFF, c.errors, c.protocol);
    return c;
}

class FactoryCompare : public ::testing::Test {
protected:
    // The device reports 0x00010002, which is read as 1.02 and equals the marker in
    // VersionedImage. The version check therefore passes and the bytes get compared.
    void SetUp() override { flash = &m.PlugFlash({Destination(0, "DSP", 0x00010002)}); }
    // Writes the image file and, unless told otherwise, puts the same bytes into the flash, so a
    // compare finds them equal until a test changes one.
    std::string Image(const std::vector<uint8_t>& bytes, bool onDevice = true)
    {
        if (onDevice)
            flash->SetFlash(0, 0, bytes);
        return m.Files().Write("image.bin", bytes);
    }

    // Declared before the factory, so it is destroyed after it and the plugged device outlives the
    // factory.
    FactoryMachine m;
    FlashDevice* flash = nullptr;
    CVekUsbFactoryNet factory;
};

TEST_F(FactoryCompare, AnEqualImageIsReadBackInPiecesOfTheFilesBytes)
{
    struct Case {
        size_t size;
        std::vector<uint16_t> lengths;  // of the read-back requests
    };
    // Pieces are 256 bytes and the last one takes the rest: 1000 is 3 * 256 + 232.
    const Case cases[] = {{512, {256, 256}}, {1000, {256, 256, 256, 232}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Both cases use the same device, so the requests of the first must not be counted for the
        // second.
        flash->Device().GetFirmware().Log().Clear();
        const std::string path = Image(VersionedImage(c.size));
        Compared r = Compare(factory, path);
        EXPECT_TRUE(r.equal);
        EXPECT_EQ(r.errors, "");
        char length[64];
        std::snprintf(length, sizeof length, "Firmware is equal, length = 0x%08X\n", unsigned(c.size));
        EXPECT_EQ(r.protocol, std::string("Same firmware version in device and file: 1.02\n") + length);
        EXPECT_EQ(r.reports.texts, std::vector<std::string>{"Firmwares are equal between file and device"});
        const auto starts = Requests(flash->Device(), Direction::Out, 0x60);
        const auto reads = Requests(flash->Device(), Direction::In, 0x60);
        ASSERT_EQ(reads.size(), c.lengths.size());
        for (size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(reads[i].length, c.lengths[i]);
            // Piece i starts at i * 256, which puts i in the second byte of the address and leaves
            // the others zero.
            EXPECT_EQ(starts[i].data, (std::vector<uint8_t>{0, uint8_t(i), 0, 0}));  // the start address, LE
        }
        // The progress is reported ahead of each piece: 0 and 50 for two pieces, 0, 25, 50 and 75
        // for four. A value of 100 is not reported.
        std::vector<int32_t> percents;
        for (size_t i = 0; i < c.lengths.size(); ++i)
            percents.push_back(int32_t(i * 100 / c.lengths.size()));
        EXPECT_EQ(r.reports.percents, percents);
        EXPECT_FALSE(factory.IsConnected());
    }
}

TEST_F(FactoryCompare, DifferencesAreListedUpToTheTenthWhichStopsTheCompare)
{
    const auto image = VersionedImage(1024);
    const std::string path = Image(image);
    // The byte is inverted, so the device value in the expected text is the complement of the
    // file's.
    flash->FlipFlashByte(0, 0x1F4);
    Compared one = Compare(factory, path);
    EXPECT_FALSE(one.equal);
    char line[96];
    // The complement is computed as an int; without the cast the upper bits would be set and %02X
    // would print eight digits.
    std::snprintf(line, sizeof line, "Memory differs: Address: 0x000001F4 File: 0x%02X Device: 0x%02X\n",
                  image[0x1F4], uint8_t(~image[0x1F4]));
    EXPECT_EQ(one.errors, line);
    // The protocol keeps the version line and the difference, but the closing line about equal
    // firmware is absent.
    EXPECT_EQ(one.protocol, std::string("Same firmware version in device and file: 1.02\n") + line);
    EXPECT_EQ(one.reports.texts, std::vector<std::string>{line});

    // Eleven more in the first piece: the tenth difference ends it all.
    for (uint32_t a = 0x40; a < 0x40 + 11; ++a)
        flash->FlipFlashByte(0, a);
    // The difference at 0x1F4 is still in the flash, but it lies in the second piece. Clearing the
    // log lets the last check count the reads of this compare alone.
    flash->Device().GetFirmware().Log().Clear();
    Compared many = Compare(factory, path);
    EXPECT_FALSE(many.equal);
    std::string listed;
    for (uint32_t a = 0x40; a < 0x40 + 10; ++a) {
        std::snprintf(line, sizeof line, "Memory differs: Address: 0x%08X File: 0x%02X Device: 0x%02X\n", a, image[a],
                      uint8_t(~image[a]));
        listed += line;
    }
    // Ten differences are listed. The eleventh, at 0x4A, is replaced by the stop text.
    listed += "...\nToo many differences: stopped\n";
    EXPECT_EQ(many.errors, listed);
    EXPECT_EQ(many.protocol, "Same firmware version in device and file: 1.02\n" + listed);
    // The callback gets the stop text in place of the list, which goes to the two output strings.
    EXPECT_EQ(many.reports.texts, std::vector<std::string>{"Too many differences: stopped\n"});
    // One read means that the second piece was not fetched after the stop.
    EXPECT_EQ(Requests(flash->Device(), Direction::In, 0x60).size(), 1u);
}

TEST_F(FactoryCompare, EachFailureEndsTheCompareWithItsText)
{
    // The steps of a compare in which a failure is provoked; each case selects one and expects the
    // text belonging to it.
    enum class Fault { Connect, FileVersion, DeviceVersion, VersionsDiffer, ReadBack };
    struct Case {
        const char* name;
        Fault fault;
        std::string errors;
    };
    const Case cases[] = {
        {"connection", Fault::Connect, "Could not connect to device\n"},
        {"file version", Fault::FileVersion, "Could not read firmware version from file\n"},
        {"device version", Fault::DeviceVersion, "Could not get firmware version from device\n"},
        {"versions differ", Fault::VersionsDiffer,
         "Firmware versions differ between file (1.02) and device (1.03)\n"},
        {"both read-backs", Fault::ReadBack, "DownloadFirmware failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactoryMachine machine;
        FlashDevice& f = machine.PlugFlash({Destination(0, "DSP", c.fault == Fault::VersionsDiffer ? 0x00010003 : 0x00010002)});
        auto& fw = f.Device().GetFirmware();
        std::string path = machine.Files().Write("image.bin", VersionedImage(300));
        // Declared outside the switch so that its connection lasts until the compare has run.
        CVekUsbNet holder;
        switch (c.fault) {
        case Fault::Connect:
            // This connection occupies the device, so the factory's own attempt to connect fails.
            ASSERT_EQ(holder.Connect(FactoryMachine::FlashEntry(), 0x1), 0u);
            break;
        case Fault::FileVersion:
            path = machine.Files().Write("empty.bin", std::vector<uint8_t>{});
            break;
        case Fault::DeviceVersion:
            fw.Script(RequestKey::In(0x43, 0), {Answer::NoResponse()});
            break;
        case Fault::VersionsDiffer:
            break;
        case Fault::ReadBack:
            // Both read requests have to fail here: with 0x60 alone refused, the compare would go
            // on through 0x61.
            fw.Script(RequestKey::In(0x60, 0), {Answer::Stall(0xA0100001)});
            fw.Script(RequestKey::In(0x61), {Answer::Stall(0xA0100001)});
            break;
        }
        CVekUsbFactoryNet fac;
        Compared r = Compare(fac, path);
        EXPECT_FALSE(r.equal);
        EXPECT_EQ(r.errors, c.errors);
        // The version difference goes to the protocol as well as to the errors.
        if (c.fault == Fault::VersionsDiffer) {
            EXPECT_EQ(r.protocol, c.errors);
        }
        EXPECT_EQ(r.reports.texts, std::vector<std::string>{c.errors});
        EXPECT_FALSE(fac.IsConnected());
    }
}

TEST_F(FactoryCompare, AFailingReadBackFallsBackToTheOlderRequest)
{
    const auto image = VersionedImage(300);
    const std::string path = Image(image);
    // The read part of the newer request stalls and 0x61 has to deliver the bytes instead.
    flash->Device().GetFirmware().Script(RequestKey::In(0x60, 0), {Answer::Stall(0xA0100001)});
    Compared r = Compare(factory, path);
    EXPECT_TRUE(r.equal);
    const auto old = Requests(flash->Device(), Direction::In, 0x61);
    // 300 bytes need two pieces, 256 and 44. The second starts at 0x100, which fits the value
    // field and leaves the index zero.
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(old[1].value, 0x0100);  // address & 0xFFFF
    EXPECT_EQ(old[1].index, 0x0000);  // (address bits 16-23) << 8 | destination 0
    EXPECT_EQ(old[1].length, 300 - 256);
}

TEST_F(FactoryCompare, IntelHexIsComparedRecordByRecordSkippingTheVersionAndListingEqualRuns)
{
    FactoryMachine machine;
    FlashDevice& f = machine.PlugFlash({Destination(0x82, "PIC", 0x00020005)});
    const auto a = Pattern(16, 1), b = Pattern(16, 2), c = Pattern(8, 3);
    HexText hex;
    // The record at 0x200000 holds the words 0x0002 and 0x0005, version 2.05, which matches the
    // 0x00020005 reported by the device.
    hex.Data(0x0000, a).Data(0x0010, b).Data(0x200000, {0, 2, 0, 5}).Data(0x0100, c);
    const std::string path = machine.Files().Write("pic.hex", hex.Text());
    // The flash is not given the version record, so the compare can succeed only if that record is
    // skipped.
    f.SetFlash(0x82, 0x0000, a);
    f.SetFlash(0x82, 0x0010, b);
    f.SetFlash(0x82, 0x0100, c);

    CVekUsbFactoryNet fac;
    Compared equal;
    equal.equal = fac.CompareFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::PIC,
                                      equal.reports.Texts(), equal.reports.Percents(), "", 0xFFFFFFFF, equal.errors,
                                      equal.protocol);
    EXPECT_TRUE(equal.equal);
    // The records at 0x00 and 0x10 adjoin and are listed as one run. The version record and the
    // gap up to 0x100 start a new one.
    EXPECT_EQ(equal.protocol,
              "Same firmware version in device and file: 2.05\n"
              "Address: 0x00000000 - 0x0000001F are equal\n"
              "Skipped address 0x00200000 in file, it contains the version: 2.05\n"
              "Address: 0x00000100 - 0x00000107 are equal\n");
    // Progress counts records here, not bytes: four records give steps of 25, the skipped one
    // included.
    EXPECT_EQ(equal.reports.percents, (std::vector<int32_t>{0, 25, 50, 75}));
    EXPECT_EQ(equal.reports.texts, std::vector<std::string>{"Firmwares are equal between file and device"});

    f.FlipFlashByte(0x82, 0x0105);
    Compared differ;
    // Both callbacks may be null; the texts still arrive in the two strings.
    differ.equal = fac.CompareFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::PIC, nullptr,
                                       nullptr, "", 0xFFFFFFFF, differ.errors, differ.protocol);
    EXPECT_FALSE(differ.equal);
    char line[96];
    std::snprintf(line, sizeof line, "Memory differs: Address: 0x00000105 File: 0x%02X Device: 0x%02X\n", c[5],
                  uint8_t(~c[5]));
    EXPECT_EQ(differ.errors, line);
    // The run from 0x100 is split around the differing byte: it ends at 0x104 and a new one begins
    // at 0x106.
    EXPECT_EQ(differ.protocol, std::string("Same firmware version in device and file: 2.05\n"
                                           "Address: 0x00000000 - 0x0000001F are equal\n"
                                           "Skipped address 0x00200000 in file, it contains the version: 2.05\n"
                                           "Address: 0x00000100 - 0x00000104 are equal\n") +
                                   line + "Address: 0x00000106 - 0x00000107 are equal\n");
    // Each data record but the version was read back at its own address.
    const auto starts = Requests(f.Device(), Direction::Out, 0x60);
    // Two compares with three records each, since the log was not cleared in between. Entry 2 is
    // the record at 0x100 from the first compare.
    ASSERT_EQ(starts.size(), 6u);
    EXPECT_EQ(starts[2].data, (std::vector<uint8_t>{0x00, 0x01, 0, 0}));
}

TEST_F(FactoryCompare, AnUpdatedPic32ImageComparesEqualRecordByRecord)
{
    FactoryMachine machine;
    // The device starts at version 1.00 and must report 3.07 once the update has gone through.
    auto d = Destination(0x83, "PIC2", 0x00010000, 0x00030007, 0x4000);
    d.checksumCoversAll = true;
    FlashDevice& f = machine.PlugFlash({d});
    HexText hex;
    // The version record has its parts four bytes apart: 3 in the first byte and 7 in the fifth,
    // read as 3.07.
    hex.Data(0x1FC00010, Pattern(16, 3)).Data(0x1D000000, Pattern(32, 4)).Data(0x1FC02FE0, {3, 0, 0, 0, 7, 0});
    const std::string path = machine.Files().Write("pic32.hex", hex.Text());
    CVekUsbFactoryNet fac;
    // The flash is filled by the update and not set by the test, so the compare also checks that
    // every record landed at the address it is read back from.
    ASSERT_TRUE(fac.UpdateFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::PIC2, false));
    std::string errors, protocol;
    EXPECT_TRUE(fac.CompareFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::PIC2, nullptr,
                                    nullptr, "", 0xFFFFFFFF, errors, protocol));
    EXPECT_EQ(f.Version(0x83), 0x00030007u);
    EXPECT_EQ(errors, "");
    // The lines follow the order of the records in the file, so 0x1FC00010 comes before the lower
    // 0x1D000000.
    EXPECT_EQ(protocol,
              "Same firmware version in device and file: 3.07\n"
              "Address: 0x1FC00010 - 0x1FC0001F are equal\n"
              "Address: 0x1D000000 - 0x1D00001F are equal\n"
              "Skipped address 0x1FC02FE0 in file, it contains the version: 3.07\n");
}

TEST_F(FactoryCompare, DownloadFirmwareReturnsTheBytesAndThrowsEveryFailure)
{
    const auto image = Pattern(0x10000, 4);
    flash->SetFlash(0, 0, image);
    ASSERT_EQ(factory.Connect(FactoryMachine::FlashEntry()), 0u);
    EXPECT_EQ(factory.DownloadFirmware(CFirmwareDestinationNet::DSP, 0x1234, 100),
              std::vector<uint8_t>(image.begin() + 0x1234, image.begin() + 0x1234 + 100));
    // Switching exceptions off does not apply to DownloadFirmware: the failures below still throw,
    // and the status is stored as well.
    factory.EnableExceptions(false);
    // Past the flash's end the device answers fewer bytes.
    EXPECT_EQ(StatusOf([&] { factory.DownloadFirmware(CFirmwareDestinationNet::DSP, 0xFFF0, 32); }),
              vek::Status_ErrorShortTransfer);
    EXPECT_EQ(factory.GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);
    // Setting the start address fails once, and the device's own status comes through unchanged.
    flash->Device().GetFirmware().FailTimes(RequestKey::Out(0x60, 0), 1, 0xA0100001);
    EXPECT_EQ(StatusOf([&] { factory.DownloadFirmware(CFirmwareDestinationNet::DSP, 0, 16); }), 0xA0100001u);
    // 0x10000 is one more than the 16-bit length field of a control request can express.
    EXPECT_EQ(StatusOf([&] { factory.DownloadFirmware(CFirmwareDestinationNet::DSP, 0, 0x10000); }),
              vek::Status_InvalidParameter);
}

TEST_F(FactoryCompare, DownloadFirmwareWithoutADeviceThrowsInvalidHandle)
{
    // A device is plugged, but the factory was not connected to it, and that is what decides.
    EXPECT_EQ(StatusOf([&] { factory.DownloadFirmware(CFirmwareDestinationNet::DSP, 0, 16); }),
              vek::Status_InvalidDeviceHandle);
}

// ---- configuration flash and the register windows ----

class FactoryFlashReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One destination, number 64, with 2 MiB of flash; the offset 0x4000 is what the offset
        // query returns in the last test.
        auto d = Destination(64, "Altera", 0x00010000, 0x00010000, 0x200000);
        d.flashOffset = 0x4000;
        flash = &m.PlugFlash({d});
        ASSERT_EQ(factory.Connect(FactoryMachine::FlashEntry()), 0u);
    }
    // The addresses written to the flash window's address register.
    std::vector<uint32_t> WindowAddresses() const
    {
        std::vector<uint32_t> out;
        for (const auto& e : Requests(flash->Device(), Direction::Out, 0x64))
            if (e.index == 0x34)
                out.push_back(e.data[0] | (e.data[1] << 8) | (e.data[2] << 16) | (uint32_t(e.data[3]) << 24));
        return out;
    }

    FactoryMachine m;
    FlashDevice* flash = nullptr;
    CVekUsbFactoryNet factory;
};

TEST_F(FactoryFlashReads, TheUserCodeIsFoundAcrossReadsOrByItsTag)
{
    // A bitstream at 0x100 whose frame data runs past the first 512 bytes.
    std::vector<uint8_t> bits = {0xFF, 0xFF, 0xBD, 0xB3, 0xFF, 0xFF, 0xFF, 0xFF};
    bits.insert(bits.end(), {0xE2, 0, 0, 0, 0, 0, 0x20, 0});  // device id: 848-bit frames
    bits.insert(bits.end(), {0x82, 0, 0, 10});                 // ten frames of 106 + 3 bytes
    // The frames take 10 * (106 + 3) = 1090 bytes, which the walk has to skip by calculation
    // rather than search.
    bits.insert(bits.end(), 1090, 0x5A);
    // The user code follows its command with the high byte first, giving 0x00000205.
    bits.insert(bits.end(), {0xC2, 0, 0, 0, 0x00, 0x00, 0x02, 0x05});
    flash->SetFlash(64, 0x100, bits);
    uint32_t code = 0;
    EXPECT_TRUE(factory.GetUsercodeFromFlash(0, 0x100, code));
    EXPECT_EQ(code, 0x00000205u);
    // Two neighbouring blocks are read, then the walk jumps straight to the command after the
    // frames: 0x100 + 1110 = 0x556.
    EXPECT_EQ(WindowAddresses(), (std::vector<uint32_t>{0x100, 0x200, 0x100 + 8 + 8 + 4 + 1090}));

    // Zeros at the start offer no bitstream to walk. The tag begins 300 bytes further on, beyond
    // the first block of 256.
    flash->SetFlash(64, 0x8000, std::vector<uint8_t>(64, 0));
    const std::string tag = "UserID=0x00000310";
    flash->SetFlash(64, 0x8000 + 300, std::vector<uint8_t>(tag.begin(), tag.end()));
    EXPECT_TRUE(factory.GetUsercodeFromFlash(0, 0x8000, code));
    EXPECT_EQ(code, 0x310u);
}

TEST_F(FactoryFlashReads, TheUserCodeWalkEndsOnEndlessCommandsAndOnAFailingRead)
{
    // Four-byte commands all over the 2 MiB flash: the walk gives up after
    // its bound of reads.
    std::vector<uint8_t> endless = {0xFF, 0xFF, 0xBD, 0xB3, 0xFF, 0xFF, 0xFF, 0xFF};
    endless.resize(0x200000, 0x3B);
    flash->SetFlash(64, 0, endless);
    uint32_t code = 0;
    EXPECT_FALSE(factory.GetUsercodeFromFlash(0, 0, code));
    // A failed search overwrites the caller's 0 with 0xFFFFFF, so the return value alone tells
    // whether a code was found.
    EXPECT_EQ(code, 0xFFFFFFu);
    const auto addresses = WindowAddresses();
    EXPECT_EQ(addresses.size(), CVekUsbFactory::kMaxUsercodeFlashReads);
    // The reads advance by one block of 256 bytes each, so the last address is the bound minus
    // one, times 256.
    EXPECT_EQ(addresses.back(), (CVekUsbFactory::kMaxUsercodeFlashReads - 1) * 256);

    // The third block read fails: the walk ends there.
    flash->Device().GetFirmware().Log().Clear();
    flash->Device().GetFirmware().Script(RequestKey::In(0x64, 34, 0x38),
                                         {Answer::Pass().Times(2), Answer::Stall(0xA0100001).Times(1)});
    EXPECT_FALSE(factory.GetUsercodeFromFlash(0, 0, code));
    EXPECT_EQ(code, 0xFFFFFFu);
    // The third address is still written before its data read fails, and no fourth follows.
    EXPECT_EQ(WindowAddresses(), (std::vector<uint32_t>{0, 0x100, 0x200}));
}

TEST_F(FactoryFlashReads, BlocksComeThroughTheWindowsAndAStuckWindowGivesAZeroBlockAndATimeOut)
{
    const auto bytes = Pattern(0x1000, 6);
    flash->SetFlash(64, 0x800, bytes);
    EXPECT_EQ(factory.ReadBlockFromFlash(0, 0x800), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 256));
    EXPECT_EQ(factory.GetStatusOfLastCommand(), 0u);
    const auto nvmem = factory.ReadBlockFromNVMEM(0, 0x30, 0x900);
    // 0x900 lies 0x100 beyond the start of the pattern at 0x800, so the second 256 bytes are
    // expected.
    EXPECT_EQ(nvmem, std::vector<uint8_t>(bytes.begin() + 0x100, bytes.begin() + 0x200));

    // A block of 256 at offset 44 ends exactly at 300. Offset 45 would end at 301 and is refused.
    std::vector<uint8_t> buffer(300, 0xEE);
    factory.ReadBlockFromFlash(0, 0x800, buffer, 44);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 44, buffer.end()),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 256));
    // The byte just before the offset keeps its filler, so the copy does not start early.
    EXPECT_EQ(buffer[43], 0xEE);
    const auto requests = flash->Device().GetFirmware().Log().Size();
    EXPECT_EQ(StatusOf([&] { factory.ReadBlockFromFlash(0, 0x800, buffer, 45); }),
              vek::Status_ParameterOutOfRange);
    EXPECT_EQ(StatusOf([&] { factory.ReadBlockFromFlash(0, 0x800, buffer, -1); }),
              vek::Status_ParameterOutOfRange);
    EXPECT_EQ(flash->Device().GetFirmware().Log().Size(), requests);  // nothing read

    // Above 16 MiB the read command is the four-byte-address one.
    factory.ReadBlockFromFlash(0, 0x1000000);
    EXPECT_EQ(flash->WindowCommands().back(), 0x13u);

    flash->SetStuckBusy(true);
    // A block of zeros could also be real data, so a caller has to look at the status to tell a
    // time-out from a read.
    EXPECT_EQ(factory.ReadBlockFromFlash(0, 0x800), std::vector<uint8_t>(256, 0));  // no throw
    EXPECT_EQ(factory.GetStatusOfLastCommand(), vek::Status_IoTimeout);
}

TEST_F(FactoryFlashReads, TheInterfaceBoardEepromIsReadWithItsSelectRegisterZeroedAndRestored)
{
    const auto eeprom = Pattern(0x400, 9);
    flash->SetIfbEeprom(eeprom);
    flash->SetIfbSelect(0x77);
    EXPECT_EQ(factory.ReadBlockFromIFBGlobalEEprom(0x20),
              std::vector<uint8_t>(eeprom.begin() + 0x20, eeprom.begin() + 0x120));
    EXPECT_EQ(flash->IfbSelect(), 0x77u);
    // Collects the writes to the select register in their order: zero for the read, then the old
    // value put back.
    std::vector<uint32_t> selects;
    for (const auto& e : Requests(flash->Device(), Direction::Out, 0x64))
        if (e.index == 0xF10)
            selects.push_back(e.data[0]);
    EXPECT_EQ(selects, (std::vector<uint32_t>{0x00, 0x77}));

    // When the select register cannot be read, nothing is changed.
    flash->Device().GetFirmware().Log().Clear();
    // Without the old value there would be nothing to restore, so the read is given up before the
    // register is written.
    flash->Device().GetFirmware().FailTimes(RequestKey::In(0x64, 34, 0xF10), 1, 0xA0100001);
    EXPECT_EQ(factory.ReadBlockFromIFBGlobalEEprom(0x20), std::vector<uint8_t>(256, 0));
    EXPECT_EQ(factory.GetStatusOfLastCommand(), 0xA0100001u);
    // Not even a window address goes out once the select register could not be read.
    EXPECT_TRUE(Requests(flash->Device(), Direction::Out, 0x64).empty());
}

TEST_F(FactoryFlashReads, FlashOffsetAndReadCommandQueries)
{
    EXPECT_EQ(factory.GetXilinxFlashOffset(CFirmwareDestinationNet::ALTERA), 0x4000u);
    // A device without the offset query answers "none" and succeeds.
    EXPECT_EQ(factory.GetXilinxFlashOffset(CFirmwareDestinationNet::FPGA2), 0xFFFFFFFFu);
    EXPECT_EQ(factory.GetStatusOfLastCommand(), 0u);
    // The read command has no such "none" answer: while the device does not know the item, the
    // query throws.
    EXPECT_EQ(StatusOf([&] { factory.GetXilinxFlashReadCommand(CFirmwareDestinationNet::ALTERA); }),
              vek::Status_LastUsbErrorMismatch);
    // Once item 0x202 exists for destination 64, the same query returns its value.
    flash->Generic().SetItem(0x202, 64, 0x0B);
    EXPECT_EQ(factory.GetXilinxFlashReadCommand(CFirmwareDestinationNet::ALTERA), 0x0Bu);
}

}  // namespace
