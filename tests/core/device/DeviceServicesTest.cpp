/*
 * Puts a connected CVekUsb to work against the emulated lab device and compares its answers with
 * the state held in the model. The fixture adds three firmware destinations and then connects, so
 * the version tests start from a known list. Failures are scripted as stalled requests, while
 * register tests set or read the model's registers directly to see what reached the device. The
 * affinity tests replace the system call with a recorder and feed in made-up processor tables, so
 * the mask is checked without changing the threads of the test process.
 */
#include <gtest/gtest.h>

#include "core/Status.h"
#include "core/device/CpuAffinity.h"
#include "core/device/DeviceFixture.h"
#include "emulator/Firmware.h"
#include "core/request/VendorId.h"
#include "platform/CpuSets.h"

namespace {

using namespace vek;
using vek::emulator::Answer;
using vek::emulator::RequestKey;
using vek::emulator::generic::Destination;
using vek::testing::DeviceTest;

// Lets the tests write destinations as plain codes, matching the numbers given to Dest and to the
// scripted requests.
constexpr auto D(uint32_t code) { return static_cast<CFirmwareDestination>(code); }

// The version word holds the major number in its upper half and the minor in its lower half.
// 0x00030005 is shown as "3.05" and 0x0001000C as "1.12": the minor is decimal and padded to two
// digits.
Destination Dest(uint32_t code, const char* name, const char* serial, uint32_t version)
{
    Destination d;
    d.code = code;
    d.name = name;
    d.serial = serial;
    d.version = version;
    return d;
}

class ServicesTest : public DeviceTest {
protected:
    // The destinations are added before Connect, and the assertion ends a test early when the
    // connection fails, so the bodies can rely on an open device.
    void SetUp() override
    {
        model.AddDestination(Dest(0, "FPGA", "F-1", 0x00030005));
        model.AddDestination(Dest(1, "USB", "U-1", 0x0001000C));
        model.AddDestination(Dest(2, "MCU", "", 0x00020000));
        ASSERT_EQ(device.Connect(Entry()), 0u);
    }
    CVekUsb device;
};

// One destination that cannot answer must not shorten the list or spoil the others: it keeps its
// entry and name and carries its own non-zero status.
TEST_F(ServicesTest, GetVersionListsEveryDestinationWithNotAvailableForAFailingOne)
{
    // The last argument selects the destination, so this stalls the version request of code 2 and
    // leaves 0 and 1 answering.
    model.Device().GetFirmware().Script(RequestKey::In(0x43, std::nullopt, 2), {Answer::Stall()});
    DriverVersion_t list;
    device.GetVersion(list);
    ASSERT_EQ(list.GetNumEntries(), 3u);
    EXPECT_EQ(list.GetDestinationCode(0u), D(0));
    EXPECT_EQ(list.GetDestinationName(0u), "FPGA");
    EXPECT_EQ(list.GetSerialNumber(D(0)), "F-1");
    EXPECT_EQ(list.GetVersionString(0u), "3.05");
    EXPECT_EQ(list.GetVersionString(D(1)), "1.12");
    EXPECT_EQ(list.GetDestinationName(D(2)), "MCU");
    EXPECT_NE(list.GetStatus(D(2)), 0u);
    EXPECT_EQ(list.GetVersionString(D(2)), "N/A");
    EXPECT_EQ(list.GetVersionInt(D(2)), 0xFFFFFFFFu);

    // The list is refilled, not extended: its three entries give way to the single one asked for.
    device.GetVersion(list, D(1));
    ASSERT_EQ(list.GetNumEntries(), 1u);
    EXPECT_EQ(list.GetDestinationName(0u), "USB");
    EXPECT_EQ(list.GetMinor(D(1)), 12u);
}

// The status stays 0 as long as one of the two destinations gives a version, so a caller cannot
// tell from it which one answered.
TEST_F(ServicesTest, GetVersionInfoFallsBackToTheSecondDestination)
{
    model.SetHardwareRevision({'B', '2'});
    std::string firmware, hardware;
    EXPECT_EQ(device.GetVersionInfo(firmware, hardware), 0u);
    EXPECT_EQ(firmware, "3.05");
    EXPECT_EQ(hardware, "B2");

    auto& fw = model.Device().GetFirmware();
    fw.Script(RequestKey::In(0x43, std::nullopt, 0), {Answer::Stall()});
    EXPECT_EQ(device.GetVersionInfo(firmware, hardware), 0u);
    EXPECT_EQ(firmware, "1.12");

    // The stall of destination 0 is still in force here, so with this one both candidates fail.
    // Request 0x44 supplies the hardware revision and fails separately.
    fw.Script(RequestKey::In(0x43, std::nullopt, 1), {Answer::Stall()});
    fw.Script(RequestKey::In(0x44), {Answer::Stall()});
    EXPECT_NE(device.GetVersionInfo(firmware, hardware), 0u);
    // This is the failed version 0xFFFFFFFF split into its halves, 0xFFFF being 65535.
    EXPECT_EQ(firmware, "65535.65535");
    EXPECT_EQ(hardware, "N/A");
}

TEST_F(ServicesTest, ModifyRegisterReplacesOnlyTheFieldAndRefusesFieldsOutsideTheWord)
{
    // In the first row bits 4 to 6 become 101, so only bit 5 of the all-ones word is cleared,
    // giving 0xFFFFFFDF. The full-width row matters because shifting a 32-bit value by 32 is
    // undefined in C++. The last row is an empty field at the very end, which is accepted and
    // changes nothing.
    const struct {
        int32_t shift;
        uint32_t width, value, before, after;
    } cases[] = {
        {4, 3, 5, 0xFFFFFFFF, 0xFFFFFFDF},
        {0, 32, 0x12345678, 0xFFFFFFFF, 0x12345678},
        {31, 1, 0xFFFFFFFF, 0, 0x80000000},
        {8, 8, 0x1AB, 0x11223344, 0x1122AB44},  // value bits above the width are dropped
        {32, 0, 7, 0xCAFEBABE, 0xCAFEBABE},
    };
    for (const auto& c : cases) {
        model.SetRegister(0x40, c.before);
        device.ModifyRegister(0x40, c.shift, c.width, c.value);
        EXPECT_EQ(model.Register(0x40), c.after) << c.shift << "/" << c.width;
    }

    // With exceptions off a refused call returns, and its reason is read from the last status.
    device.EnableExceptions(false);
    auto& requests = model.Device().GetFirmware().Log();
    // The bounds are broken by a negative shift, by 30 + 3 = 33 bits, and by a width of 33. In the
    // last row 1 + 0xFFFFFFFF wraps to 0 in 32 bits, so a check of the plain sum would let it
    // through.
    const struct {
        int32_t shift;
        uint32_t width;
    } refused[] = {{-1, 4}, {30, 3}, {0, 33}, {1, 0xFFFFFFFF}};
    for (const auto& r : refused) {
        model.SetRegister(0x40, 0x55);
        // Cleared just before the call, so an empty log shows the refusal comes before even the
        // read half of the read-modify-write.
        requests.Clear();
        device.ModifyRegister(0x40, r.shift, r.width, 1);
        EXPECT_EQ(device.GetStatusOfLastCommand(), Status_ParameterOutOfRange) << r.shift << "/" << r.width;
        EXPECT_EQ(requests.Size(), 0u);
        EXPECT_EQ(model.Register(0x40), 0x55u);
    }
}

TEST_F(ServicesTest, RegistersHeadstagesAndIdentity)
{
    device.WriteRegister(0x10, 0xABCD);
    EXPECT_EQ(model.Register(0x10), 0xABCDu);
    const uint32_t block[] = {1, 2, 3};
    device.WriteRegister(0x30, block, 3);
    uint32_t back[3] = {};
    device.ReadRegister(0x30, back, 3);
    EXPECT_EQ(back[2], 3u);  // the emulated register keeps the last word
    EXPECT_EQ(device.TryReadRegister(0x10), 0xABCDu);
    EXPECT_EQ(device.TryWriteRegister(0x10, 5), 0u);
    EXPECT_EQ(model.Register(0x10), 5u);

    model.SetRegister(8, 0x100);
    EXPECT_EQ(device.GetKestanUsbPort(), 1u);
    model.SetHeadstageQueries(false);  // the register fall-back
    model.SetRegister(16, 0x1);
    model.SetRegister(0x8000, 0x77);
    EXPECT_EQ(device.GetHeadstageID(0), 0x77u);

    DeviceId id;
    EXPECT_EQ(device.GetDeviceId(id), 0u);
    EXPECT_EQ(id, DeviceId(kMakerVendorId, 0x1341, 0x0100, VEK_USB_BUS));
    EXPECT_EQ(device.GetNumConfigurations(), 1u);
}

TEST(RootHubVendorTest, KnownHostControllerMakersHaveNames)
{
    const struct {
        uint32_t id;
        const char* name;
        uint32_t enumValue;
    } cases[] = {
        {0x1912, "Renesas", 0x1912}, {0x1B21, "ASMedia", 0x1B21}, {0x1B73, "Fresco", 0x1B73},
        {0x8086, "Intel", 0x8086},   {0x1022, "Unknown", 0xFFFFFFFF}, {0, "Unknown", 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CVekUsb::RootHubVendorNameOf(c.id), c.name);
        EXPECT_EQ(CVekUsb::RootHubVendorEnumOf(c.id), c.enumValue);
    }
}

// Records each mask in place of applying it. The setter captures this fixture, so the destructor
// has to remove it before the object is gone, along with the made-up processor table.
class AffinityTest : public DeviceTest {
protected:
    AffinityTest()
    {
        device::SetAffinitySetterForTesting([this](uint64_t mask) {
            masks.push_back(mask);
            return 0u;
        });
    }
    ~AffinityTest() override
    {
        device::SetAffinitySetterForTesting(nullptr);
        platform::SetCpuSetsForTesting(std::nullopt);
    }
    std::vector<uint64_t> masks;
};

// Bits follow the processor number, not the position in the table. Counting positions would give
// 0x7C here, as the five entries of class 1 stand at places 2 to 6.
TEST_F(AffinityTest, TheMaskCoversTheProcessorsOfTheHighestClassByProcessorNumber)
{
    // A hybrid machine whose table lists the efficiency cores first.
    platform::SetCpuSetsForTesting(std::vector<platform::CpuSetInfo>{
        {0x104, 4, 0}, {0x105, 5, 0}, {0x100, 0, 1}, {0x101, 1, 1}, {0x102, 2, 1}, {0x103, 3, 1}, {0x140, 64, 1}});
    CVekUsb connected;
    ASSERT_EQ(connected.Connect(Entry()), 0u);
    EXPECT_EQ(connected.ExcludeEfficiencyCores(), 0u);
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks[0], 0x0Fu);  // processors 0-3; 64 lies beyond the mask

    // The table is handed out in its given order, with the processor beyond the mask still in it.
    const auto table = device::CpuSetTable();
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table[0].id, 0x104u);
    EXPECT_EQ(table[0].logicalProcessorIndex, 4u);
    EXPECT_EQ(table[2].efficiencyClass, 1u);

    // All processors alike: all of them.
    platform::SetCpuSetsForTesting(std::vector<platform::CpuSetInfo>{{0x100, 0, 0}, {0x101, 1, 0}, {0x102, 2, 0}});
    // The free function needs no device. Class 0 is the highest one present here, so processors 0
    // to 2 give binary 111.
    EXPECT_EQ(VekUsb_SetPerformanceCoreAffinity(), 0u);
    EXPECT_EQ(masks.back(), 0x07u);
}

}  // namespace
