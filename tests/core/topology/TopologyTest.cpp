// Speed and host-controller vendor of a device, found in the emulated USB
// tree by its descriptor and serial string through the handle API.
#include <gtest/gtest.h>

#include <string>

#include "core/hal/EmulatedMachine.h"
#include "core/request/VendorRequest.h"
#include "core/topology/UsbTopology.h"
#include "emulator/Scenario.h"
#include "emulator/kdriver/UsbTree.h"

namespace {

using namespace vek;
using emulator::kdriver::PortSpeed;
using emulator::kdriver::UsbTree;

// The hexadecimal digits after VEN_ are the vendor the tests expect back: 0x8086 for this
// controller, 0x1022 for the next.
constexpr const char* kIntel = "PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10\\3&11583659&0&A0";
constexpr const char* kAmd = "PCI\\VEN_1022&DEV_149C&SUBSYS_7C371462&REV_00\\4&2E2E2E2E&0&0341";

// A device must be in two places to be found: in the machine, so that it can be opened, and on a
// port of the tree, which gives its speed and vendor. Plug does only the first; each test attaches
// the device itself.
class Topology : public ::testing::Test {
protected:
    std::shared_ptr<emulator::EmulatedDevice> Plug(const std::string& serial)
    {
        return machine.PlugGeneric(serial).DevicePtr();
    }
    // Speed and vendor as the handle API reports them for the device of that serial.
    std::pair<uint8_t, uint32_t> Query(const std::string& serial)
    {
        // Each query opens a handle of its own, so a test can change a port's answers between two
        // queries.
        vekusb_hal_device_t* device = machine.Open(serial);
        // EXPECT, because an ASSERT needs a function that returns void.
        EXPECT_NE(device, nullptr);
        const uint8_t speed = VekUsb_hal_GetDeviceSpeed(device);
        const uint32_t vendor = VekUsb_hal_GetRootHubVendorId(device);
        VekUsb_hal_CloseDevice(&device);
        return {speed, vendor};
    }

    vek::testing::EmulatedMachine machine;
    // The handle API is never passed this tree; constructing it is enough for lookups to see it.
    UsbTree tree;
};

TEST_F(Topology, SpeedOfThePortTheDeviceSitsOn)
{
    const int root = tree.AddController(kIntel, 0, 4);
    const std::pair<const char*, PortSpeed> devices[] = {
        {"SPD-LOW", PortSpeed::Low}, {"SPD-FULL", PortSpeed::Full}, {"SPD-HIGH", PortSpeed::High},
        {"SPD-SUPER", PortSpeed::Super}};
    // Ports count from 1, so the four devices fill ports 1 to 4 of the root hub.
    uint8_t port = 1;
    for (const auto& [serial, speed] : devices)
        tree.Attach(root, port++, Plug(serial), speed);
    // The casts give both sides the same pair type, uint8_t and uint32_t.
    EXPECT_EQ(Query("SPD-LOW"), std::make_pair(uint8_t(0), 0x8086u));
    EXPECT_EQ(Query("SPD-FULL"), std::make_pair(uint8_t(1), 0x8086u));
    EXPECT_EQ(Query("SPD-HIGH"), std::make_pair(uint8_t(2), 0x8086u));
    EXPECT_EQ(Query("SPD-SUPER"), std::make_pair(uint8_t(3), 0x8086u));

    vekusb_hal_device_t* device = machine.Open("SPD-HIGH");
    // Starts at a value that is neither 0 nor 1, so the check below shows that the call wrote its
    // answer.
    uint8_t high = 9;
    EXPECT_EQ(VekUsb_IsDeviceHighSpeed(device, &high), 0u);
    EXPECT_EQ(high, 1);
    VekUsb_hal_CloseDevice(&device);
}

TEST_F(Topology, OlderHubDriversAnswerLess)
{
    const int root = tree.AddController(kIntel, 0, 2);
    tree.Attach(root, 1, Plug("OLD-SUPER"), PortSpeed::Super);
    tree.Attach(root, 2, Plug("OLD-HIGH"), PortSpeed::High);
    tree.SetPortAnswers(root, 1, false, true, true);  // no version-2 query: SuperSpeed unknown
    tree.SetPortAnswers(root, 2, true, false, true);  // plain query only: not low speed means full
    // Each device reads one step below its real speed: Super gives 2 instead of 3, High gives 1
    // instead of 2.
    EXPECT_EQ(Query("OLD-SUPER").first, 2);
    EXPECT_EQ(Query("OLD-HIGH").first, 1);
    // The first flag is still true, but that answer alone does not make the port count.
    tree.SetPortAnswers(root, 2, true, false, false);  // a port that answers nothing is skipped
    EXPECT_EQ(Query("OLD-HIGH"), std::make_pair(uint8_t(255), 0u));
}

TEST_F(Topology, IdenticalDevicesAreToldApartBySerial)
{
    // The speeds differ so that they tell which port was matched: a search by descriptor alone
    // would give both twins the same answer.
    const int root = tree.AddController(kIntel, 0, 2);
    tree.Attach(root, 1, Plug("TWIN-A"), PortSpeed::Full);
    tree.Attach(root, 2, Plug("TWIN-B"), PortSpeed::High);
    EXPECT_EQ(Query("TWIN-A").first, 1);
    EXPECT_EQ(Query("TWIN-B").first, 2);
}

TEST_F(Topology, DeviceBehindTwoHubsAndOnASecondController)
{
    const int first = tree.AddController(kIntel, 0, 2);
    const int second = tree.AddController(kAmd, 3, 4);
    const int hub = tree.AddHub(second, 2, 4);
    // DEEP sits on second controller port 2, hub port 3, inner hub port 4. The search must descend
    // twice and still report the vendor of the controller at the top.
    const int inner = tree.AddHub(hub, 3, 4);
    tree.Attach(first, 1, Plug("NEAR"), PortSpeed::High);
    tree.Attach(inner, 4, Plug("DEEP"), PortSpeed::High);
    EXPECT_EQ(Query("DEEP"), std::make_pair(uint8_t(2), 0x1022u));
    EXPECT_EQ(Query("NEAR"), std::make_pair(uint8_t(2), 0x8086u));
}

TEST_F(Topology, ControllerFoundOnlyThroughTheInterfaceClass)
{
    // The second argument is -1 where other tests pass 0 or 3; speed and vendor must come out
    // complete all the same.
    const int root = tree.AddController(kAmd, -1, 2);
    tree.Attach(root, 2, Plug("IFACE"), PortSpeed::Super);
    EXPECT_EQ(Query("IFACE"), std::make_pair(uint8_t(3), 0x1022u));
}

TEST_F(Topology, NotFoundIsSpeed255AndVendor0)
{
    const int root = tree.AddController("ACPI\\PNP0D10\\0", 0, 2);
    tree.Attach(root, 1, Plug("NOPCI"), PortSpeed::High);
    EXPECT_EQ(Query("NOPCI"), std::make_pair(uint8_t(2), 0u));  // found, but no PCI identity
    Plug("NOWHERE");                                              // plugged, but on no port of the tree
    // Vendor 0 also occurs for a device that was found, as above; only speed 255 tells that the
    // search failed.
    EXPECT_EQ(Query("NOWHERE"), std::make_pair(uint8_t(255), 0u));

    // A device without a serial string is never found.
    emulator::DescriptorBuilder b(emulator::kEmulatedMakerVendorId, 0x0303, 0x0100);
    b.Strings("Vek", "No serial", "");
    b.Configuration(1).Interface(0).Alternate(0).Endpoint(0x81, emulator::TransferType::Bulk, 512);
    auto anonymous = std::make_shared<emulator::EmulatedDevice>(b.Build());
    ASSERT_TRUE(machine.Plug(anonymous));
    // It sits on a working port, so the 255 below cannot come from a missing attachment.
    tree.Attach(root, 2, anonymous, PortSpeed::High);
    auto infos = vek::testing::ListKernelDevices();
    vekusb_hal_device_t* device = nullptr;
    // The device cannot be opened by serial, so it is picked by the product id 0x0303 in its name.
    for (auto* info : infos) {
        char name[256];
        VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
        if (std::string(name).find("pid_0303") != std::string::npos) {
            ASSERT_EQ(VekUsb_hal_OpenDevice(info, &device, 1), 0u);
        }
    }
    vek::testing::FreeInfos(infos);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(VekUsb_hal_GetDeviceSpeed(device), 255);
    EXPECT_EQ(VekUsb_hal_GetRootHubVendorId(device), 0u);
    VekUsb_hal_CloseDevice(&device);
}

TEST(TopologyParse, PciInstanceIds)
{
    struct Case {
        const char* id;
        bool ok;
        uint32_t vendor;
    };
    // The part before the second backslash needs exactly four fields joined by &: three or five
    // are refused. The tail after that backslash is optional and may hold & itself, as in the
    // second case.
    const Case cases[] = {
        {"PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10", true, 0x8086},
        {"PCI\\VEN_1022&DEV_149C&SUBSYS_7C371462&REV_00\\4&2E2E&0&0341", true, 0x1022},
        {"PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000", false, 0},
        {"PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10&EXTRA", false, 0},
        {"ACPI\\PNP0D10\\0", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        const auto id = topology::ParsePciInstanceId(c.id);
        EXPECT_EQ(id.has_value(), c.ok) << c.id;
        // Refused ids hold no value to read, so their vendor column is not compared.
        if (id) {
            EXPECT_EQ(id->vendor, c.vendor) << c.id;
        }
    }
}

}  // namespace
