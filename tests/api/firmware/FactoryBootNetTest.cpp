// Boot images into Cypress controllers waiting in their boot loaders,
// through CVekUsbFactoryNet: the FX2 load (held CPU, merged blocks, odd
// starts read back, release by the last record) and the FX3 load (records
// into RAM, the start at the entry), both re-enumerating as the image's
// device; and boot images that must not be started.
#include <gtest/gtest.h>

#include "api/firmware/FactoryMachine.h"
#include "emulator/devices/LabDevices.h"

namespace {

using namespace Vek::Usb;
using vek::emulator::Direction;
using vek::emulator::Reenumeration;
using vek::emulator::flash::Fx2BootDevice;
using vek::emulator::flash::Fx3BootDevice;
using vek::testing::FactoryMachine;
using vek::testing::Pattern;
using vek::testing::Reports;
using vek::testing::Requests;

// An FX2 boot image: the 8-byte header, then records {BE length (bit 15 on
// the last), BE address, data}.
class Fx2Image {
public:
    // Parentheses matter: this makes eight bytes of 0xC2, while braces would make the two bytes 8
    // and 0xC2.
    Fx2Image() : m_bytes(8, 0xC2) {}
    // Appends one record and returns the image, so calls can be chained in file order. Bit 15
    // marks the last record, which leaves 15 bits for the length: one byte in a last record is
    // written as 0x8001.
    Fx2Image& Record(uint16_t address, const std::vector<uint8_t>& data, bool last = false)
    {
        const uint16_t field = uint16_t(data.size() | (last ? 0x8000 : 0));
        m_bytes.insert(m_bytes.end(), {uint8_t(field >> 8), uint8_t(field), uint8_t(address >> 8), uint8_t(address)});
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return *this;
    }
    // Appends bytes without computing a length field, which lets a test write a record whose
    // length disagrees with its data.
    Fx2Image& Raw(const std::vector<uint8_t>& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// An FX3 boot image: "CY", two bytes, records {LE words, LE address, data}.
class Fx3Image {
public:
    Fx3Image() : m_bytes{'C', 'Y', 0x1C, 0xB0} {}
    // The length is counted in 32-bit words, so the data must be a multiple of four bytes; a
    // remainder would be left out of the count and shift the records after it.
    Fx3Image& Record(uint32_t address, const std::vector<uint8_t>& data)
    {
        Word(uint32_t(data.size() / 4));
        Word(address);
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return *this;
    }
    Fx3Image& Word(uint32_t w)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(uint8_t(w >> (8 * i)));
        return *this;
    }
    // A length of zero words ends the records and turns the address field into the entry point.
    // The closing word is a constant not derived from the data, and the load below succeeds with
    // it.
    Fx3Image& End(uint32_t entry) { return Word(0).Word(entry).Word(0x12345678); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

TEST(FactoryBoot, Fx2LoadHoldsTheCpuMergesRecordsReadsBackOddStartsAndOnlyTheLastRecordReleasesIt)
{
    FactoryMachine m;
    Fx2BootDevice& fx2 = m.PlugFx2();
    // A known byte just below the odd record at 0x101. It must survive the load, although the
    // write that covers it starts at 0x100.
    fx2.SetRam(0x100, {0x5A});
    vek::emulator::devices::DeviceIdentity app;
    app.productId = 0x0102;
    app.serialNumber = "FX2APP";
    auto successor = vek::emulator::devices::MakeLabDevice(app);
    // When the controller restarts it is replaced by this device, which stands for the firmware
    // that the image would run.
    fx2.Device().SetReenumeration({Reenumeration::When::Now, 0, successor->DevicePtr()});

    const auto a = Pattern(16, 1), b = Pattern(16, 2), c = Pattern(5, 3);
    Fx2Image image;
    // The second record continues where the first ends, at 0x10, so the two can go out as one
    // block. The third starts at an odd address and the last one writes 0 to 0xE600.
    image.Record(0x0000, a).Record(0x0010, b).Record(0x0101, c).Record(0xE600, {0x00}, true);
    const std::string path = m.Files().Write("fx2.iic", image.Bytes());
    // The entry is taken while the boot loader is still plugged; after the load a lookup by these
    // ids finds nothing.
    const CVekUsbListEntryNet entry = FactoryMachine::Entry(0x04B4, 0x8613);

    CVekUsbFactoryNet factory;
    Reports r;
    const auto start = vek::platform::NowMs();
    EXPECT_TRUE(factory.UpdateFirmware(path, entry, CFirmwareDestinationNet::USB, r.Texts(), r.Percents(), false));

    using Write = std::pair<uint32_t, uint32_t>;
    // In order: the loader's own hold, both 16-byte records as 32 bytes, the odd record widened
    // from 5 to 6 bytes, and the release that the image itself carries.
    EXPECT_EQ(fx2.Writes(), (std::vector<Write>{{0xE600, 1}, {0x0000, 32}, {0x0100, 6}, {0xE600, 1}}));
    EXPECT_EQ(fx2.CpucsWrites(), (std::vector<uint8_t>{1, 0}));
    EXPECT_FALSE(fx2.CpuHeld());
    // One single-byte read at 0x100 fetches the neighbour of the odd start; the records at even
    // addresses need none.
    const auto reads = Requests(fx2.Device(), Direction::In, 0xA0);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].value, 0x100);
    EXPECT_EQ(reads[0].length, 1);
    std::vector<uint8_t> ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(fx2.Ram(0, 32), ab);
    std::vector<uint8_t> odd = {0x5A};
    odd.insert(odd.end(), c.begin(), c.end());
    EXPECT_EQ(fx2.Ram(0x100, 6), odd);

    // The controller came back as the device its image makes of it; the wait
    // looks for the boot loader's entry, which is gone, for 20 ticks.
    EXPECT_TRUE(FactoryMachine::Entry(0x04B4, 0x8613).DeviceName().empty());
    EXPECT_EQ(FactoryMachine::Entry(0x3A7D, 0x0102).SerialNumber(), "FX2APP");
    EXPECT_EQ(r.texts.front(), "Uploading.. please wait...");
    // The upload text is followed by one text for each of the 19 waits.
    EXPECT_EQ(r.texts.size(), 1u + 19u);
    EXPECT_FALSE(r.Has("Upgrade finished"));
    // 19 waits of 100 ms and a pause of 500 ms make 2400 ms. Exact equality needs a clock that
    // moves by the waits alone.
    EXPECT_EQ(vek::platform::NowMs() - start, 19 * 100 + 500);
    EXPECT_TRUE(r.percents.empty());
}

TEST(FactoryBoot, BrokenFx2ImagesFailWithTheCpuStillHeld)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"under 8 bytes", std::vector<uint8_t>(5, 0xC2)});
    Fx2Image pastEnd;
    // The length field 0x8010 announces a last record of 16 bytes, but three follow.
    pastEnd.Record(0x0000, Pattern(8)).Raw({0x80, 0x10, 0x00, 0x20, 1, 2, 3});
    cases.push_back({"record past the end", pastEnd.Bytes()});
    Fx2Image noLast;
    noLast.Record(0x0000, Pattern(8)).Record(0x0008, Pattern(8));
    cases.push_back({"no last record", noLast.Bytes()});
    Fx2Image beyondRam;
    // The record starts at 0xFFF8 and would end at 0x10008, past a 16-bit address space.
    beyondRam.Record(0xFFF8, Pattern(16)).Record(0xE600, {0}, true);
    cases.push_back({"past 64 KiB", beyondRam.Bytes()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactoryMachine m;
        Fx2BootDevice& fx2 = m.PlugFx2(0x6473);
        const std::string path = m.Files().Write("fx2.iic", c.bytes);
        CVekUsbFactoryNet factory;
        EXPECT_FALSE(factory.UpdateFirmware(path, FactoryMachine::Entry(0x04B4, 0x6473), CFirmwareDestinationNet::USB,
                                            true));
        using Write = std::pair<uint32_t, uint32_t>;
        // Even the sound first record of an image that breaks later is not written, so the
        // controller is left without half a program.
        EXPECT_EQ(fx2.Writes(), (std::vector<Write>{{0xE600, 1}}));  // the hold, nothing else
        // The hold is not undone on failure: a CPU released here would run whatever the RAM
        // contains.
        EXPECT_TRUE(fx2.CpuHeld());
        EXPECT_TRUE(fx2.Device().Plugged());
        EXPECT_FALSE(factory.IsConnected());
    }
}

TEST(FactoryBoot, Fx3LoadWritesEveryRecordInPiecesStartsTheEntryAndTheControllerBecomesItsDataBlocksDevice)
{
    FactoryMachine m;
    Fx3BootDevice& fx3 = m.PlugFx3();
    const auto code = Pattern(8000, 5);  // two RAM requests: 4096 + 3904 bytes
    // The data block carries the device id in bytes 4 to 7 and the version in bytes 8 to 11, low
    // byte first.
    std::vector<uint8_t> block(48, 0);
    const uint32_t id = 0x3A7D0155, version = 0x00020003;
    for (int i = 0; i < 4; ++i) {
        block[4 + i] = uint8_t(id >> (8 * i));
        block[8 + i] = uint8_t(version >> (8 * i));
    }
    Fx3Image image;
    image.Record(0x40000000, code).Record(0x40037E00, block).End(0x40000100);
    const std::string path = m.Files().Write("fx3.img", image.Bytes());
    // The id is found in the file before anything is loaded. Its upper half is the vendor 0x3A7D
    // and its lower half the product 0x0155, the pair looked up at the end.
    EXPECT_EQ(CVekUsbFactoryNet::GetUSBDeviceIDFromFX3Image(path), id);

    CVekUsbFactoryNet factory;
    Reports r;
    EXPECT_TRUE(factory.UpdateFirmware(path, FactoryMachine::Entry(0x04B4, 0x00F3), CFirmwareDestinationNet::USB,
                                       r.Texts(), r.Percents(), true));
    EXPECT_EQ(r.texts, std::vector<std::string>{"Uploading.. please wait..."});
    EXPECT_EQ(fx3.Ram(0x40000000, 8000), code);
    EXPECT_EQ(fx3.Ram(0x40037E00, 48), block);
    EXPECT_EQ(fx3.StartedAt(), 0x40000100u);
    const auto out = Requests(fx3.Device(), Direction::Out, 0xA0);
    // Two requests for the code, one for the 48-byte block and one without data for the start.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].data.size(), 4096u);
    EXPECT_EQ(out[1].data.size(), 3904u);
    // The address is split over the setup fields: 0x40000000 + 4096 = 0x40001000 puts 0x1000 in
    // value and 0x4000 in index.
    EXPECT_EQ(out[1].value, 0x1000);
    EXPECT_EQ(out[1].index, 0x4000);
    EXPECT_TRUE(out[3].data.empty());  // the start
    EXPECT_EQ(out[3].value, 0x0100);

    // The data block's device answers with the data block's version.
    const CVekUsbListEntryNet app = FactoryMachine::Entry(0x3A7D, 0x0155);
    CVekUsbNet device;
    ASSERT_EQ(device.Connect(app), 0u);
    EXPECT_EQ(device.GetFirmwareVersion(CFirmwareDestinationNet::USB), version);
    EXPECT_TRUE(FactoryMachine::Entry(0x04B4, 0x00F3).DeviceName().empty());
}

TEST(FactoryBoot, Fx3ImagesWhoseRecordsDoNotAddUpAreNeverStarted)
{
    struct Case {
        const char* name;
        Fx3Image image;
    };
    std::vector<Case> cases;
    Fx3Image wraps;  // 0x40000001 words would be 4 bytes in 32 bits
    // Times four, the length is 0x100000004. Cut to 32 bits it is 4, which would match the one
    // data word present, so the size must be computed in a wider type.
    wraps.Word(0x40000001).Word(0x40000000).Word(0xAABBCCDD).End(0x40000000);
    cases.push_back({"length wraps in 32 bits", wraps});
    Fx3Image pastEnd;
    // The second record announces 8 words, 32 bytes, but a single word follows.
    pastEnd.Record(0x40000000, Pattern(16)).Word(8).Word(0x40001000).Word(1);
    cases.push_back({"record past the end", pastEnd});
    Fx3Image pastAddressSpace;
    // 0xFFFFFFF0 + 32 is 0x100000010. The data is complete in the file, and it is the target range
    // that leaves the 32-bit address space.
    pastAddressSpace.Record(0xFFFFFFF0, Pattern(32)).End(0x40000000);
    cases.push_back({"record past the address space", pastAddressSpace});
    Fx3Image noEnd;
    noEnd.Record(0x40000000, Pattern(16));
    cases.push_back({"no terminating record", noEnd});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactoryMachine m;
        Fx3BootDevice& fx3 = m.PlugFx3();
        const std::string path = m.Files().Write("fx3.img", c.image.Bytes());
        CVekUsbFactoryNet factory;
        EXPECT_FALSE(factory.UpdateFirmware(path, FactoryMachine::Entry(0x04B4, 0x00F3), CFirmwareDestinationNet::USB,
                                            true));
        EXPECT_FALSE(fx3.StartedAt().has_value());
        // No write goes out at all, so the records are checked before the first request. The FX2
        // load differs: its hold is sent even for a broken image.
        EXPECT_TRUE(Requests(fx3.Device(), Direction::Out, 0xA0).empty());
        EXPECT_TRUE(fx3.Device().Plugged());
    }
}

TEST(FactoryBoot, LoadUserFirmwareSucceedsOnABootDeviceAndDoesNotWait)
{
    FactoryMachine m;
    Fx2BootDevice& fx2 = m.PlugFx2();
    Fx2Image image;
    image.Record(0x0000, Pattern(64)).Record(0xE600, {0x00}, true);
    const std::string path = m.Files().Write("fx2.iic", image.Bytes());
    CVekUsbFactoryNet factory;
    const auto start = vek::platform::NowMs();
    EXPECT_TRUE(factory.LoadUserFirmware(path, FactoryMachine::Entry(0x04B4, 0x8613)));
    // The clock has not moved, so the call returns without the waits that UpdateFirmware makes.
    EXPECT_EQ(vek::platform::NowMs(), start);
    EXPECT_EQ(fx2.Ram(0, 64), Pattern(64));
    EXPECT_EQ(fx2.CpucsWrites(), (std::vector<uint8_t>{1, 0}));
    // Without a successor the controller comes back as itself, on the same path.
    EXPECT_EQ(fx2.Device().PlugGeneration(), 2u);
    EXPECT_FALSE(FactoryMachine::Entry(0x04B4, 0x8613).DeviceName().empty());
}

}  // namespace
