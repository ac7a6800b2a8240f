// Firmware updates of the maker's devices through CVekUsbFactoryNet against
// the emulated flash device: the path a file takes, raw and Intel-HEX
// uploads, the erase check, the wait for the device in virtual time, and a
// failure at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "api/firmware/FactoryMachine.h"
#include "core/Status.h"
#include "emulator/Firmware.h"

namespace {

using namespace Vek::Usb;
using vek::emulator::Answer;
using vek::emulator::Direction;
using vek::emulator::Reenumeration;
using vek::emulator::RequestKey;
using vek::testing::Destination;
using vek::testing::FactoryMachine;
using vek::testing::FlashDestination;
using vek::testing::FlashDevice;
using vek::testing::HexText;
using vek::testing::Pattern;
using vek::testing::Reports;
using vek::testing::Requests;

// Texts are compared whole, so the two dots after "Uploading" matter as much as the three after
// "Flashing".
const std::string kUploading = "Uploading.. please wait...";
const std::string kFlashing = "Flashing... please wait...";
const std::string kErasing = "Erasing Flash... please wait...";
const std::string kUploadFailed = "Upload failed.";
const std::string kFinished = "Upgrade finished";

// `n` is not the tick itself but the group of ten ticks it falls in, so the same text is reported
// ten times in a row.
std::string PleaseWait(int n) { return "Please Wait ... " + std::to_string(n) + " ..."; }

// Reads four bytes, low byte first; the caller makes sure that `at + 3` is inside the vector. Each
// byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// The address a 0x50 block carried.
uint32_t BlockAddress(const vek::emulator::LoggedRequest& r)
{
    // The upper half travels in the request's value and the lower half in the first two data
    // bytes. Value 0x20 with data 00 00 gives 0x200000, and value 0xFFFF with FF FF gives the end
    // marker's 0xFFFFFFFF. The block needs at least those two bytes.
    return (uint32_t(r.value) << 16) | r.data[0] | (uint32_t(r.data[1]) << 8);
}

// A PIC18 image: 16 data bytes at 0 and at 0x100, the version record 2.05.
HexText Pic18Image()
{
    HexText hex;
    // Each `Data` call makes one data record, so the HEX path sends three blocks for this image.
    // The last one's bytes 00 02 00 05 read as version 0x00020005.
    hex.Data(0x0000, Pattern(16, 7)).Data(0x0100, Pattern(16, 8)).Data(0x200000, {0x00, 0x02, 0x00, 0x05});
    return hex;
}

// Writes the same HEX text under four names, so a difference in the requests can come from the
// name alone. "image.hex.bak" shows that the last extension decides.
TEST(FactoryUpdate, TheLowerCasedExtensionChoosesTheIntelHexPathEverythingElseIsRaw)
{
    struct Case {
        const char* name;
        bool hex;
    };
    const Case cases[] = {{"image.hex", true}, {"IMAGE.HEX", true}, {"image.hex.bak", false}, {"image", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactoryMachine m;
        FlashDevice& flash = m.PlugFlash({Destination(0, "DSP")});
        const std::string text = Pic18Image().Text();
        const std::string path = m.Files().Write(c.name, text);
        CVekUsbFactoryNet factory;
        Reports r;
        EXPECT_TRUE(factory.UpdateFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::DSP, r.Texts(),
                                           r.Percents(), true));
        EXPECT_EQ(r.texts, (std::vector<std::string>{kUploading, kFlashing}));
        const auto blocks = Requests(flash.Device(), Direction::Out, 0x50);
        if (c.hex) {
            EXPECT_EQ(Requests(flash.Device(), Direction::In, 0x63).size(), 1u);
            EXPECT_EQ(Requests(flash.Device(), Direction::Out, 0x62).size(), 1u);
            EXPECT_EQ(blocks.size(), 3u + 2u);  // the records, the checksum, the end marker
            EXPECT_TRUE(Requests(flash.Device(), Direction::Out, 0x51).empty());
            // The wait is skipped here, so this port cycle belongs to the HEX upload itself. A raw
            // upload leaves the port alone.
            EXPECT_EQ(m.Driver().CyclePorts(), 1u);
        } else {
            EXPECT_TRUE(Requests(flash.Device(), Direction::In, 0x63).empty());
            // Raw files go out in pieces of up to 256 bytes, rounded up. This text has 152
            // characters, so (152 + 255) / 256 gives one piece.
            EXPECT_EQ(blocks.size(), (text.size() + 255) / 256);
            ASSERT_EQ(Requests(flash.Device(), Direction::Out, 0x51).size(), 1u);
            EXPECT_EQ(m.Driver().CyclePorts(), 0u);
            // On the raw path the HEX text is not parsed: its characters land in the flash as they
            // are.
            EXPECT_EQ(flash.Flash(0, 0, uint32_t(text.size())), std::vector<uint8_t>(text.begin(), text.end()));
        }
        EXPECT_FALSE(factory.IsConnected());
    }
}

TEST(FactoryUpdate, OtherCypressProductsAndFx3ImagesWithoutTheirMagicAreRefusedWithoutOpening)
{
    FactoryMachine m;
    auto other = vek::emulator::devices::MakeCypressBootDevice(0x1004);
    ASSERT_TRUE(m.Plug(other));
    auto& fx3 = m.PlugFx3();
    // The image starts with the letters X and Y, where an FX3 boot image starts with C and Y.
    std::vector<uint8_t> image = {'X', 'Y', 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0x40};
    const std::string path = m.Files().Write("boot.img", image);
    // Opening a device adds a lock-mask entry, so an unchanged count shows that no handle was
    // opened. The count is taken before `Entry` lists the devices, so listing must not add one
    // either.
    const auto locksBefore = m.Driver().LockMaskSizes().size();

    CVekUsbFactoryNet factory;
    Reports r;
    EXPECT_FALSE(factory.UpdateFirmware(path, FactoryMachine::Entry(0x04B4, 0x1004), CFirmwareDestinationNet::USB,
                                        r.Texts(), r.Percents(), false));
    EXPECT_FALSE(factory.UpdateFirmware(path, FactoryMachine::Entry(0x04B4, 0x00F3), CFirmwareDestinationNet::USB,
                                        r.Texts(), r.Percents(), false));
    // A refusal is silent: the caller gets false and no text, not even the one for a failed
    // upload.
    EXPECT_TRUE(r.texts.empty());
    EXPECT_EQ(m.Driver().LockMaskSizes().size(), locksBefore);  // nothing was opened
    EXPECT_EQ(other->GetFirmware().Log().Size(), 0u);
    EXPECT_EQ(fx3.Device().GetFirmware().Log().Size(), 0u);
}

TEST(FactoryUpdate, RawUploadProgramsTheFileAndWaitsForTheRestartedVersion)
{
    FactoryMachine m;
    // The device answers version 1.2 until it takes the new image and 1.4 afterwards, so the two
    // can be told apart after the restart.
    FlashDevice& flash = m.PlugFlash({Destination(0, "DSP", 0x00010002, 0x00010004)});
    const auto image = Pattern(1000);
    const std::string path = m.Files().Write("image.bin", image);
    CVekUsbFactoryNet factory;
    Reports r;
    EXPECT_TRUE(factory.UpdateFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::DSP, r.Texts(),
                                       r.Percents(), false));

    std::vector<std::string> texts = {kUploading, kFlashing};
    // The device answers at the tenth tick, and ticks 1 to 10 share the number 1, so the same text
    // is expected ten times.
    for (int i = 0; i < 10; ++i)
        texts.push_back(PleaseWait(1));
    texts.push_back(kFinished);
    EXPECT_EQ(r.texts, texts);
    ASSERT_FALSE(r.percents.empty());
    // Progress must start at 0, end at 100 and never fall back; how many steps lie between is left
    // open.
    EXPECT_EQ(r.percents.front(), 0);
    EXPECT_EQ(r.percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(r.percents.begin(), r.percents.end()));

    EXPECT_EQ(flash.Flash(0, 0, 1000), image);
    const auto writes = Requests(flash.Device(), Direction::Out, 0x51);
    ASSERT_EQ(writes.size(), 1u);
    // The flash write carries ten bytes. The first two words are checked, low byte first; the
    // second is the file's length, 1000, which tells the device how much of the uploaded data to
    // program.
    EXPECT_EQ(Le32(writes[0].data, 0), 0xFFF00000u);
    EXPECT_EQ(Le32(writes[0].data, 4), 1000u);
    EXPECT_EQ(writes[0].data.size(), 10u);
    EXPECT_EQ(flash.Version(0), 0x00010004u);
    EXPECT_EQ(flash.Restarts(), 1u);
    EXPECT_FALSE(factory.IsConnected());
}

TEST(FactoryUpdate, RawUploadToTheUsbControllerColdStartsItAndSkipWaitReturnsRightAfterTheTransfer)
{
    FactoryMachine m;
    FlashDevice& flash = m.PlugFlash({Destination(1, "USB", 0x00010000, 0x00010001)});
    const auto image = Pattern(300);
    const std::string path = m.Files().Write("usb.img", image);
    CVekUsbFactoryNet factory;
    Reports r;
    // `NowMs` reads the machine's virtual clock, which moves when code waits. An equal time after
    // the update therefore proves that it did not wait at all, and not just that it was quick.
    const auto start = vek::platform::NowMs();
    EXPECT_TRUE(factory.UpdateFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::USB, r.Texts(),
                                       r.Percents(), true));
    EXPECT_EQ(vek::platform::NowMs(), start);  // no wait at all
    EXPECT_EQ(r.texts, (std::vector<std::string>{kUploading, kFlashing}));
    // For the USB controller a cold start takes the place of the separate flash write, with the
    // destination's code, 1, as its index.
    EXPECT_TRUE(Requests(flash.Device(), Direction::Out, 0x51).empty());
    const auto cold = Requests(flash.Device(), Direction::Out, 0x53);
    ASSERT_EQ(cold.size(), 1u);
    EXPECT_EQ(cold[0].index, 1);
    EXPECT_EQ(flash.Flash(1, 0, 300), image);
    EXPECT_EQ(flash.Version(1), 0x00010001u);
}

TEST(FactoryUpdate, AFailingFlashWriteIsReportedAndTheResultIsFalse)
{
    FactoryMachine m;
    FlashDevice& flash = m.PlugFlash({Destination(0, "DSP")});
    // The fault strikes once, so a second flash write would succeed. The untouched flash below
    // therefore also shows that the update does not try again.
    flash.Device().GetFirmware().FailTimes(RequestKey::Out(0x51, 0), 1, 0xA0100001);
    const std::string path = m.Files().Write("image.bin", Pattern(512));
    CVekUsbFactoryNet factory;
    Reports r;
    EXPECT_FALSE(factory.UpdateFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::DSP, r.Texts(),
                                        r.Percents(), true));
    EXPECT_EQ(r.texts, (std::vector<std::string>{kUploading, kFlashing, "Write to Flash failed."}));
    // The emulated flash reads 0xFF where nothing was written, so 512 such bytes mean that none of
    // the image arrived.
    EXPECT_EQ(flash.Flash(0, 0, 512), std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(flash.Programs(0), 0u);
}

TEST(FactoryUpdate, IntelHexUploadFillsChecksumsAndMarksTheEndThenTheDeviceRestartsWithTheFileVersion)
{
    FactoryMachine m;
    // A PIC18 destination: its memory holds 24-bit words in 32-bit slots.
    FlashDestination d = Destination(0x82, "PIC", 0x00020004, 0x00020005);
    // The fourth byte of each slot is 0 because it lies outside the 24-bit word. Both sides must
    // fill gaps with the same pattern, or their checksums would differ.
    d.fillWord = {0xFF, 0xFF, 0xFF, 0x00};
    FlashDevice& flash = m.PlugFlash({d});
    const std::string path = m.Files().Write("pic.hex", Pic18Image().Text());
    // Reads the version from the file alone, with no device involved, so that it can be compared
    // with what the device answers after the update.
    uint32_t fileVersion = 0;
    ASSERT_TRUE(CVekUsbFactoryNet::GetFirmwareVersionFromHexFile(path, fileVersion));
    ASSERT_EQ(fileVersion, 0x00020005u);

    CVekUsbFactoryNet factory;
    Reports r;
    EXPECT_TRUE(factory.UpdateFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::PIC, r.Texts(),
                                       r.Percents(), false));
    // Progress counts the three records in whole percent: 100 / 3 is 33 and 200 / 3 is 66. The
    // checksum and the end marker add no steps of their own.
    EXPECT_EQ(r.percents, (std::vector<int32_t>{0, 33, 66, 100}));

    // The image the library built: fill FF FF FF 00, the two records.
    std::vector<uint8_t> image(0x10000);
    // Rebuilds the expected image independently of the library: every fourth byte is 0 and the
    // others 0xFF, then the two records go on top. The version record at 0x200000 lies beyond the
    // 0x10000 bytes and so takes no part in the sum.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = i % 4 == 3 ? 0x00 : 0xFF;
    const auto a = Pattern(16, 7), b = Pattern(16, 8);
    std::copy(a.begin(), a.end(), image.begin());
    std::copy(b.begin(), b.end(), image.begin() + 0x100);
    // Adds up the bytes as 32-bit values and leaves out the last four, because the checksum itself
    // is stored there: 0x10000 - 4 is 0xFFFC, the address of the fourth block.
    const uint32_t sum = std::accumulate(image.begin(), image.begin() + 0xFFFC, 0u);

    const auto blocks = Requests(flash.Device(), Direction::Out, 0x50);
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(BlockAddress(blocks[0]), 0u);
    EXPECT_EQ(BlockAddress(blocks[1]), 0x100u);
    EXPECT_EQ(BlockAddress(blocks[2]), 0x200000u);  // the version record goes at its own address
    EXPECT_EQ(BlockAddress(blocks[3]), 0xFFFCu);
    // Two address bytes come first, so the checksum's four bytes begin at offset 2.
    ASSERT_EQ(blocks[3].data.size(), 2u + 4u);
    EXPECT_EQ(Le32(blocks[3].data, 2), sum);
    EXPECT_EQ(BlockAddress(blocks[4]), 0xFFFFFFFFu);
    // The end marker consists of the low address half, FF FF, and a single zero byte.
    EXPECT_EQ(blocks[4].data, (std::vector<uint8_t>{0xFF, 0xFF, 0x00}));
    EXPECT_EQ(m.Driver().CyclePorts(), 1u);

    EXPECT_EQ(flash.CheckedImages(0x82), 1u);
    // The last four bytes are left out of the comparison, since they hold the checksum and not the
    // fill pattern.
    EXPECT_EQ(flash.Flash(0x82, 0, 0x10000 - 4), std::vector<uint8_t>(image.begin(), image.end() - 4));
    EXPECT_EQ(flash.Version(0x82), fileVersion);
    ASSERT_FALSE(r.texts.empty());
    EXPECT_EQ(r.texts.back(), kFinished);
    EXPECT_EQ(r.texts[0], kUploading);
    EXPECT_EQ(r.texts[1], kFlashing);
}

TEST(FactoryUpdate, Pic32RecordsInBootFlashLandAtTheEndOfTheImageAndTheChecksumCoversAllOfIt)
{
    FactoryMachine m;
    FlashDestination d = Destination(0x83, "PIC2", 0x00010000, 0x00030007, 0x4000);
    // Makes the emulated device check the sum over the whole memory, so `CheckedImages` counts
    // this upload only if the library used the same range.
    d.checksumCoversAll = true;
    FlashDevice& flash = m.PlugFlash({d});
    HexText hex;
    const auto boot = Pattern(16, 3);
    // The boot record comes first in the file, so placement must depend on the address and not on
    // the order. Bytes 0 and 4 of the record at 0x1FC02FE0 hold the version: 3 and 7 make
    // 0x00030007.
    hex.Data(0x1FC00010, boot).Data(0x1D000000, Pattern(32, 4)).Data(0x1FC02FE0, {3, 0, 0, 0, 7, 0});
    const std::string path = m.Files().Write("pic32.hex", hex.Text());
    CVekUsbFactoryNet factory;
    EXPECT_TRUE(factory.UpdateFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::PIC2, true));
    EXPECT_EQ(flash.CheckedImages(0x83), 1u);
    // Boot flash is placed back from the end of the image: size 0x4000 less the offset 0x10 less
    // the record's 16 bytes is 0x3FE0. The bytes inside the record keep their order.
    EXPECT_EQ(flash.Flash(0x83, 0x4000 - 0x10 - 16, 16), boot);  // 0x3FE0
    EXPECT_EQ(flash.Flash(0x83, 0, 32), Pattern(32, 4));
    EXPECT_EQ(flash.Version(0x83), 0x00030007u);
}

TEST(FactoryUpdate, Pic32BytesOutsideTheMemoryFailTheUploadOtherKindsSkipThem)
{
    struct Case {
        const char* name;
        uint32_t address;
        bool pic32;
        bool ok;
    };
    // The memory has 0x4000 bytes, so offset 0x4000 is the first one past it. A 32-byte record at
    // boot offset 0x3FF0 would start at 0x4000 - 0x3FF0 - 32, which is 16 bytes before the start.
    const Case cases[] = {
        {"PIC32 past the end", 0x1D004000, true, false},
        {"PIC32 before the start", 0x1FC03FF0, true, false},
        {"PIC18 past the end", 0x00004000, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactoryMachine m;
        FlashDestination d = Destination(0x83, "PIC2", 0x00010000, 0x00010001, 0x4000);
        d.checksumCoversAll = c.pic32;
        if (!c.pic32)
            d.fillWord = {0xFF, 0xFF, 0xFF, 0x00};
        FlashDevice& flash = m.PlugFlash({d});
        HexText hex;
        // The first record fits in every case, so a failing upload has already sent one block when
        // it meets the second.
        hex.Data(0x0000, Pattern(8)).Data(c.address, Pattern(32, 9));
        if (c.pic32)
            hex.Data(0x1FC02FE0, {1, 0, 0, 0, 1, 0});
        else
            hex.Data(0x200000, {0, 1, 0, 1});
        const std::string path = m.Files().Write("image.hex", hex.Text());
        CVekUsbFactoryNet factory;
        Reports r;
        EXPECT_EQ(factory.UpdateFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::PIC2, r.Texts(),
                                         r.Percents(), true),
                  c.ok);
        const auto blocks = Requests(flash.Device(), Direction::Out, 0x50);
        if (c.ok) {
            // All three PIC18 records still go to the device. The one past the end is left out of
            // the library's image, so the checksum still matches and the device programs the flash
            // once.
            EXPECT_EQ(blocks.size(), 3u + 2u);
            EXPECT_EQ(flash.Programs(0x83), 1u);
        } else {
            ASSERT_EQ(blocks.size(), 1u);  // the record before; the one outside was not sent
            EXPECT_EQ(r.texts.back(), kUploadFailed);
            // The port cycle comes after a complete upload, so a failed one must not restart the
            // device.
            EXPECT_EQ(m.Driver().CyclePorts(), 0u);
            EXPECT_EQ(flash.Programs(0x83), 0u);
        }
        EXPECT_FALSE(factory.IsConnected());
    }
}

TEST(FactoryUpdate, WithoutAUsableMemorySizeNoChecksumIsSentAndTheDeviceKeepsItsVersion)
{
    struct Case {
        const char* name;
        std::optional<uint32_t> size;
        uint32_t answerBytes;
    };
    // The size is unusable in four ways: no answer, two bytes where four are needed, a size below
    // the checksum's own four bytes, and zero. Subtracting 4 from sizes 3 or 0 would wrap around.
    const Case cases[] = {
        {"stalled", std::nullopt, 4}, {"short answer", 0x10000, 2}, {"size 3", 3, 4}, {"size 0", 0, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactoryMachine m;
        FlashDestination d = Destination(0x82, "PIC", 0x00020004, 0x00020005);
        d.fillWord = {0xFF, 0xFF, 0xFF, 0x00};
        FlashDevice& flash = m.PlugFlash({d});
        flash.SetMemorySize(0x82, c.size, c.answerBytes);
        const std::string path = m.Files().Write("pic.hex", Pic18Image().Text());
        CVekUsbFactoryNet factory;
        Reports r;
        // The upload still counts as successful: a missing memory size drops the checksum block
        // but does not stop the transfer.
        EXPECT_TRUE(factory.UpdateFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::PIC,
                                           r.Texts(), r.Percents(), false));
        const auto blocks = Requests(flash.Device(), Direction::Out, 0x50);
        ASSERT_EQ(blocks.size(), 3u + 1u);  // the records and the end marker
        EXPECT_EQ(BlockAddress(blocks.back()), 0xFFFFFFFFu);
        EXPECT_EQ(flash.RejectedImages(0x82), 1u);
        EXPECT_EQ(flash.Programs(0x82), 0u);
        EXPECT_EQ(flash.Version(0x82), 0x00020004u);  // rejected: unchanged
        // Neither the true result nor this text proves that the new image was taken; the version
        // has to be compared for that.
        EXPECT_EQ(r.texts.back(), kFinished);          // yet the device answers a version
    }
}

TEST(FactoryUpdate, TheEraseCheckRunsForItsProductDestinationsAndVersionsAndStopsAnUploadOnUnerasedFlash)
{
    enum class Fault { None, NotErased, RegisterStall, StuckBusy, OffsetStall };
    struct Case {
        const char* name;
        uint16_t product;
        uint32_t dest;
        uint32_t version;
        Fault fault;
        bool erasing;  // the check ran far enough to say so
        bool ok;
    };
    // Rows where the check must not run or has no window use `NotErased` on purpose: a check that
    // ran there by mistake would find the leftover bytes and fail the upload. Versions 8 and 21
    // are checked, while 6 and 22 are not. FPGA8 gets the erasing text but no window, so its
    // unerased flash goes unnoticed.
    const Case cases[] = {
        {"checked, erased", 0xC541, 64, 8, Fault::None, true, true},
        {"second FPGA, erased", 0xC541, 65, 21, Fault::None, true, true},
        {"other product", 0x0101, 64, 8, Fault::NotErased, false, true},
        {"version too new", 0xC541, 64, 22, Fault::NotErased, false, true},
        {"version too old", 0xC541, 64, 6, Fault::NotErased, false, true},
        {"no window for FPGA8", 0xC541, 71, 8, Fault::NotErased, true, true},
        {"not erased", 0xC541, 64, 8, Fault::NotErased, true, false},
        {"register stalls", 0xC541, 64, 8, Fault::RegisterStall, true, false},
        {"busy for ever", 0xC541, 64, 8, Fault::StuckBusy, true, false},
        {"offset query fails", 0xC541, 64, 8, Fault::OffsetStall, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactoryMachine m;
        FlashDestination d = Destination(c.dest, "FPGA", c.version, c.version);
        d.flashOffset = 0x1000;
        FlashDevice& flash = m.PlugFlash({d}, c.product);
        auto& fw = flash.Device().GetFirmware();
        // The second FPGA's registers start at 0x8000, so its register 0x38 is reached at index
        // 0x8038. The other rows that use a window have base 0.
        const uint16_t base = c.dest == 65 ? 0x8000 : 0;
        switch (c.fault) {
        case Fault::None:
            break;
        case Fault::NotErased:
            // Both steps are needed: bytes other than 0xFF at the destination's flash offset, and
            // an erase that does not remove them.
            flash.SetEraseWorks(false);
            flash.SetFlash(c.dest, 0x1000, {0x12, 0x34, 0x56, 0x78});
            break;
        case Fault::RegisterStall:
            fw.FailTimes(RequestKey::Out(0x64, 33, uint16_t(base + 0x34)), 1, 0xA0100001);
            break;
        case Fault::StuckBusy:
            flash.SetStuckBusy(true);
            break;
        case Fault::OffsetStall:
            fw.Script(RequestKey::In(0x4E, 0x201), {Answer::NoResponse()});
            break;
        }
        const auto image = Pattern(600);
        const std::string path = m.Files().Write("fpga.bin", image);
        CVekUsbFactoryNet factory;
        Reports r;
        EXPECT_EQ(factory.UpdateFirmware(path, FactoryMachine::FlashEntry(c.product),
                                         static_cast<CFirmwareDestinationNet>(c.dest), r.Texts(), r.Percents(), true),
                  c.ok);
        EXPECT_EQ(r.Has(kErasing), c.erasing);
        const auto blocks = Requests(flash.Device(), Direction::Out, 0x50);
        // Code 70 is the last one with a window here, so FPGA8, code 71, reports erasing but sends
        // no erase block.
        const bool ranWindow = c.erasing && c.dest <= 70;
        if (c.ok) {
            EXPECT_EQ(r.texts.back(), kFlashing);
            // 600 bytes make three pieces of 256, 256 and 88 bytes. A check that used the window
            // sent one block before them.
            EXPECT_EQ(blocks.size(), (ranWindow ? 1u : 0u) + 3u);
            EXPECT_EQ(flash.Flash(c.dest, 0, 600), image);
            if (ranWindow) {
                // The erase block comes first: address bytes 0 and 0, then four bytes of 0xFF. It
                // must not be mistaken for a piece of the image.
                EXPECT_EQ(blocks[0].data, (std::vector<uint8_t>{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
                EXPECT_EQ(flash.WindowCommands(), std::vector<uint32_t>{3});
                EXPECT_EQ(Requests(flash.Device(), Direction::In, 0x64).back().index, base + 0x38);
            }
        } else {
            EXPECT_EQ(r.texts.back(), kUploadFailed);
            EXPECT_LE(blocks.size(), 1u);  // at most the erasing block: no upload
            EXPECT_TRUE(Requests(flash.Device(), Direction::Out, 0x51).empty());
        }
        if (c.fault == Fault::StuckBusy) {
            size_t controlReads = 0;
            for (const auto& e : Requests(flash.Device(), Direction::In, 0x64))
                controlReads += e.index == 0x30;
            // The busy poll is bounded: after 1000 reads of register 0x30 it gives up and the
            // upload fails, where a loop without a limit would hang.
            EXPECT_EQ(controlReads, 1000u);
        }
        EXPECT_FALSE(factory.IsConnected());
    }
}

TEST(FactoryUpdate, TheWaitPollsEveryTenthTickAndCyclesThePortOnceAtTheEndInVirtualTime)
{
    using When = Reenumeration::When;
    struct Case {
        const char* name;
        When when;
        vek::platform::Millis delay;
        int ticks;                      // "Please Wait" texts
        vek::platform::Millis took;     // virtual time of the wait
        size_t connects;                // opens during the wait
        bool finished;
    };
    // A tick lasts 100 ms. A device that returns after 4500 ms is found at tick 50, since the
    // check runs at each tenth tick. A device that does not answer costs 99 ticks, 9900 ms, and
    // another 500 ms after them. The 11 opens outnumber the nine checks at ticks 10 to 90, so
    // opening goes on after the last tick.
    const Case cases[] = {
        {"back at tick 10", When::Now, 0, 10, 1000, 1, true},
        {"back at tick 50", When::AfterDelay, 4500, 50, 5000, 1, true},
        {"back after the final cycle", When::AtPortCycle, 0, 99, 10400, 11, true},
        {"never back", When::Never, 0, 99, 10400, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactoryMachine m;
        FlashDevice& flash = m.PlugFlash({Destination(0, "DSP", 0x00010002, 0x00010009)});
        flash.Device().SetReenumeration({c.when, c.delay, nullptr});
        const std::string path = m.Files().Write("image.bin", Pattern(256));
        CVekUsbFactoryNet factory;
        Reports r;
        const auto start = vek::platform::NowMs();
        // The result tells whether the upload succeeded, so it is true even when the device never
        // comes back. The missing "Upgrade finished" is what shows that case.
        EXPECT_TRUE(factory.UpdateFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::DSP,
                                           r.Texts(), r.Percents(), false));
        // The whole update is timed, not just the wait. That works because the transfer itself
        // uses no virtual time.
        EXPECT_EQ(vek::platform::NowMs() - start, c.took);
        std::vector<std::string> texts = {kUploading, kFlashing};
        for (int t = 1; t <= c.ticks; ++t)
            texts.push_back(PleaseWait((t + 9) / 10));
        if (c.finished)
            texts.push_back(kFinished);
        EXPECT_EQ(r.texts, texts);
        // Every open of the maker's device probes its stall capability first:
        // one for the update itself, then those of the wait.
        size_t probes = 0;
        for (const auto& e : Requests(flash.Device(), Direction::In, 0x4E))
            probes += e.value == 0x304;
        EXPECT_EQ(probes, 1u + c.connects);
        // "Upgrade finished" only after a version was read.
        const auto versions = Requests(flash.Device(), Direction::In, 0x43);
        // A device that is gone may leave no version request in the log or one without an
        // acknowledgement, and both count as unanswered.
        const bool answered = !versions.empty() && versions.back().handshake == vek::emulator::Handshake::Ack;
        EXPECT_EQ(answered, c.finished);
        EXPECT_EQ(flash.Version(0), c.finished ? 0x00010009u : 0x00010002u);
        EXPECT_FALSE(factory.IsConnected());
    }
}

TEST(FactoryUpdate, AFailureAtAnyStepStopsTheUploadWithItsTextAndLeavesTheFlashAsItWas)
{
    enum class Path { Raw, Hex };
    struct Case {
        const char* name;
        Path path;
        RequestKey key;
        std::vector<Answer> script;
        std::string text;
        size_t blocks;  // 0x50 requests that reached the device, the failing one included
    };
    const uint32_t err = 0xA0100001;
    // `Pass` lets a number of blocks through before the fault. The raw file of 600 bytes has three
    // pieces; the HEX file sends three records, then the checksum as block 4 and the end marker as
    // block 5. The marker's row is keyed by value 0xFFFF, so the blocks before it do not meet the
    // fault.
    const std::vector<Case> cases = {
        {"raw: first piece", Path::Raw, RequestKey::Out(0x50), {Answer::Stall(err)}, kUploadFailed, 1},
        {"raw: third piece", Path::Raw, RequestKey::Out(0x50), {Answer::Pass().Times(2), Answer::Stall(err)},
         kUploadFailed, 3},
        {"raw: piece not answered", Path::Raw, RequestKey::Out(0x50), {Answer::Pass().Times(1), Answer::NoResponse()},
         kUploadFailed, 2},
        {"raw: flash write", Path::Raw, RequestKey::Out(0x51, 0), {Answer::Stall(err)}, "Write to Flash failed.", 3},
        {"raw: flash write not answered", Path::Raw, RequestKey::Out(0x51, 0), {Answer::NoResponse()},
         "Write to Flash failed.", 3},
        {"hex: second record", Path::Hex, RequestKey::Out(0x50), {Answer::Pass().Times(1), Answer::Stall(err)},
         kUploadFailed, 2},
        {"hex: checksum", Path::Hex, RequestKey::Out(0x50), {Answer::Pass().Times(3), Answer::Stall(err)},
         kUploadFailed, 4},
        {"hex: end marker", Path::Hex, RequestKey::Out(0x50, 0xFFFF), {Answer::Stall(err)}, kUploadFailed, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactoryMachine m;
        FlashDestination d = Destination(0x82, "PIC");
        d.fillWord = {0xFF, 0xFF, 0xFF, 0x00};
        FlashDevice& flash = m.PlugFlash({d});
        // Taken before the fault is scripted, so the comparison at the end covers the whole memory
        // and not just the range the file would fill.
        const std::vector<uint8_t> before = flash.Flash(0x82, 0, 0x10000);
        flash.Device().GetFirmware().Script(c.key, c.script);
        const std::string path = c.path == Path::Raw ? m.Files().Write("image.bin", Pattern(600))
                                                     : m.Files().Write("image.hex", Pic18Image().Text());
        CVekUsbFactoryNet factory;
        Reports r;
        EXPECT_FALSE(factory.UpdateFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::PIC,
                                            r.Texts(), r.Percents(), true));
        ASSERT_FALSE(r.texts.empty());
        EXPECT_EQ(r.texts.back(), c.text);
        EXPECT_EQ(Requests(flash.Device(), Direction::Out, 0x50).size(), c.blocks);
        // A failed upload must end before the flash write, or the device would program an
        // incomplete image. The flash-write rows are left out because there the request itself was
        // sent.
        if (c.text == kUploadFailed) {
            EXPECT_TRUE(Requests(flash.Device(), Direction::Out, 0x51).empty());
        }
        EXPECT_EQ(m.Driver().CyclePorts(), 0u);
        EXPECT_EQ(flash.Programs(0x82), 0u);
        EXPECT_EQ(flash.Flash(0x82, 0, 0x10000), before);
        EXPECT_FALSE(factory.IsConnected());
    }
}

TEST(FactoryUpdate, AFailedConnectionReportsItsStatusTextAndSendsNothing)
{
    FactoryMachine m;
    FlashDevice& flash = m.PlugFlash({Destination(0, "DSP")});
    const std::string raw = m.Files().Write("image.bin", Pattern(100));
    const std::string hex = m.Files().Write("image.hex", Pic18Image().Text());
    const CVekUsbListEntryNet entry = FactoryMachine::FlashEntry();
    // Another handle holds a lock-mask bit that the update asks for.
    CVekUsbNet holder;
    // The holder stays connected to the end of the test, so each update below that opens the
    // device meets the lock.
    ASSERT_EQ(holder.Connect(entry, 0x1), 0u);
    // Counted after the holder has connected, because opening the device sends requests of its
    // own.
    const size_t before = flash.Device().GetFirmware().Log().Size();

    CVekUsbFactoryNet factory;
    Reports r;
    EXPECT_FALSE(factory.UpdateFirmware(raw, entry, CFirmwareDestinationNet::DSP, r.Texts(), r.Percents(), true));
    EXPECT_FALSE(factory.UpdateFirmware(hex, entry, CFirmwareDestinationNet::DSP, r.Texts(), r.Percents(), true));
    // The two paths report differently: the raw one gives the text of the lock status, the HEX one
    // the general upload failure. Neither says "Uploading" first, since that comes after a
    // successful open.
    EXPECT_EQ(r.texts, (std::vector<std::string>{CVekUsbNet::GetErrorText(vek::Status_DeviceLocked), kUploadFailed}));
    EXPECT_EQ(flash.Device().GetFirmware().Log().Size(), before);
    // A file that cannot be read says so, with its path.
    Reports missing;
    const std::string gone = m.Files().Path("missing.bin");
    EXPECT_FALSE(factory.UpdateFirmware(gone, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::DSP,
                                        missing.Texts(), missing.Percents(), true));
    // The holder still has its lock, so getting this text and not the lock's shows that the file
    // is read before the device is opened.
    EXPECT_EQ(missing.texts, std::vector<std::string>{"Could not open file: " + gone});
}

TEST(FactoryUpdate, ACorruptIntelHexFileIsNeverSent)
{
    FactoryMachine m;
    FlashDevice& flash = m.PlugFlash({Destination(0, "DSP")});
    std::string text = Pic18Image().Text();
    // The first line is the address record, so its line end leads to the first data record.
    // Counting on from there, the colon, length, address and type take 9 characters and the first
    // byte 2 more, so 12 is the first digit of the second byte.
    text[text.find('\n') + 12] ^= 1;  // a digit of the first data record: its checksum fails
    const std::string path = m.Files().Write("bad.hex", text);
    const CVekUsbListEntryNet entry = FactoryMachine::FlashEntry();
    const size_t before = flash.Device().GetFirmware().Log().Size();
    CVekUsbFactoryNet factory;
    Reports r;
    EXPECT_FALSE(factory.UpdateFirmware(path, entry, CFirmwareDestinationNet::DSP, r.Texts(), r.Percents(), true));
    EXPECT_EQ(r.texts, std::vector<std::string>{kUploadFailed});
    // Not even the request that goes with opening a device was logged, so the whole file is
    // checked before the connection is made.
    EXPECT_EQ(flash.Device().GetFirmware().Log().Size(), before);
}

}  // namespace
