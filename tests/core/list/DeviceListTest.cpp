/*
 * Checks what a CVekUsbList contains after it has enumerated an emulated machine: which devices it
 * picks, in what order, and which texts their entries carry. A list made for a family takes
 * devices by its id rows and can also ask a device for the functions it hosts, whereas a list made
 * from explicit filters goes by the filters alone. PCI cards come from a separate, process-wide
 * enumerator and are put in front of the USB devices. Entries are values that own their device
 * info, so copies stay usable after the list has dropped its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/list/VekUsbList.h"
#include "core/request/VendorId.h"
#include "core/list/LabMachine.h"
#include "emulator/Firmware.h"

namespace {

using namespace vek::products;
using vek::emulator::RequestKey;
using vek::testing::LabMachine;

// Keeps the list's order, so comparing the result checks the order as well as the contents.
std::vector<std::string> Serials(CVekUsbList& list)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list.GetNumberOfDevices(); ++i)
        out.push_back(list.GetUsbListEntry(i).GetSerialNumber());
    return out;
}

class DeviceListTest : public ::testing::Test {
protected:
    LabMachine machine;
};

TEST_F(DeviceListTest, FamilyListsHoldTheirProductsAndAnyListHoldsEveryDeviceOfTheMaker)
{
    machine.PlugProduct(kMeaAmplifierFirst, "MEA1");
    machine.PlugProduct(kStimGenOutputMap, "GEN1");
    // The last product of the amplifier block; together with MEA1 it covers both ends of the
    // range.
    machine.PlugProduct(kMeaAmplifierFirst + kMeaAmplifierBlockCount - 1, "MEA2");
    LabMachine::Identity foreign;
    foreign.vendorId = 0x0BDA;
    foreign.serialNumber = "OTHER";
    machine.PlugLab(foreign);

    CVekUsbList mea(VEK_MEA_DEVICE, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Serials(mea), (std::vector<std::string>{"MEA1", "MEA2"}));
    CVekUsbList generators(VEK_PVG_DEVICE, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Serials(generators), (std::vector<std::string>{"GEN1"}));
    CVekUsbList any(VEK_DEVICE_ANY, nullptr, nullptr, nullptr, nullptr);
    // Devices appear in the order they were plugged, across families, and the foreign vendor's
    // device is left out.
    EXPECT_EQ(Serials(any), (std::vector<std::string>{"MEA1", "GEN1", "MEA2"}));
    CVekUsbList cards(VEK_QXCARD_DEVICE, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(cards.GetNumberOfDevices(), 0u);
    CVekUsbList none(VEK_DEVICE_NONE, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(none.GetNumberOfDevices(), 0u);
}

TEST_F(DeviceListTest, ExplicitFiltersUseWildcardsAndNeverScanFunctionIds)
{
    auto& scanned = machine.PlugProduct(0x0777, "ODD");
    // This function id would make a scan find the device for the MEA family, so it is the bait for
    // the last check of this test.
    scanned.SetFunctionId(0, VEK_MEA_DEVICE);
    machine.PlugProduct(kRetinaLed, "LED");
    LabMachine::Identity partner;
    partner.vendorId = 0x1234;
    partner.productId = 2;
    partner.bcdDevice = 0x0305;
    partner.serialNumber = "PARTNER";
    machine.PlugLab(partner);

    // The release number must match, but the PCI bus type has no effect although the device is on
    // USB.
    const DeviceId bcdFilter[] = {DeviceId(0x1234, -1, 0x0305, VEK_PCI_BUS)};
    CVekUsbList byBcd(bcdFilter, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Serials(byBcd), (std::vector<std::string>{"PARTNER"}));
    // A list built from filters belongs to no family.
    EXPECT_EQ(byBcd.GetDeviceEnum(), VEK_DEVICE_NONE);

    const DeviceId everything[] = {DeviceId(-1, -1, -1, -1)};
    CVekUsbList all(everything, 1, nullptr, nullptr, nullptr, nullptr);
    // With wildcards in all fields even the partner's vendor passes, so all three devices are
    // listed.
    EXPECT_EQ(all.GetNumberOfDevices(), 3u);

    const DeviceId wrongBcd[] = {DeviceId(0x1234, 2, 0x0306, VEK_USB_BUS)};
    CVekUsbList none(wrongBcd, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(none.GetNumberOfDevices(), 0u);
    // A null filter array is accepted with a count of 0 and matches nothing, unlike a filter made
    // of wildcards.
    CVekUsbList empty(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(empty.GetNumberOfDevices(), 0u);
    // Counts the function id reads the device received: none, even though the list with the
    // wildcard filter included it.
    EXPECT_EQ(scanned.Device().GetFirmware().Log().Count(RequestKey::In(0x41, 48)), 0u);
}

TEST_F(DeviceListTest, FunctionIdScanListsDevicesHostingAFunctionOfTheFamily)
{
    auto& host = machine.PlugProduct(0x0777, "HOST");
    // The first function belongs to another family, so the scan has to go on to index 1 to find
    // the match.
    host.SetFunctionId(0, VEK_PGA_DEVICE);
    host.SetFunctionId(1, VEK_RETINA_LED_DEVICE);
    auto& zeroFirst = machine.PlugProduct(0x0778, "ZERO");
    zeroFirst.SetFunctionId(0, 0);
    // Sits behind an id of 0 and must therefore stay unfound.
    zeroFirst.SetFunctionId(1, VEK_RETINA_LED_DEVICE);
    auto& large = machine.PlugProduct(0x0779, "LARGE");
    // The low 16 bits of this value equal the LED family's id. Cut down to 16 bits it would match,
    // so its absence from the list shows that the full value is tested.
    large.SetFunctionId(0, 65536 + VEK_RETINA_LED_DEVICE);

    CVekUsbList led(VEK_RETINA_LED_DEVICE, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Serials(led), (std::vector<std::string>{"HOST"}));
    // The scan stops at the id of 0 and at the id above 65535.
    EXPECT_EQ(zeroFirst.Device().GetFirmware().Log().Count(RequestKey::In(0x41, 48)), 1u);
    EXPECT_EQ(large.Device().GetFirmware().Log().Count(RequestKey::In(0x41, 48)), 1u);
}

TEST_F(DeviceListTest, FunctionIdScanStopsAtARepeatedIdAndSkipsOtherVendors)
{
    auto& repeater = machine.PlugProduct(0x0777, "REPEAT");
    auto& fw = repeater.Device().GetFirmware();
    fw.Script(RequestKey::In(0x41, 48), {vek::emulator::Answer::Value(VEK_PGA_DEVICE)});  // every index
    LabMachine::Identity foreign;
    foreign.vendorId = 0x0BDA;
    foreign.serialNumber = "FOREIGN";
    auto& other = machine.PlugLab(foreign);
    other.SetFunctionId(0, VEK_RETINA_LED_DEVICE);

    CVekUsbList led(VEK_RETINA_LED_DEVICE, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(led.GetNumberOfDevices(), 0u);
    // Index 0 gives the first id, index 1 gives the same one again and ends the scan. Without that
    // stop, a device answering like this would never signal an end.
    EXPECT_EQ(fw.Log().Count(RequestKey::In(0x41, 48)), 2u);
    // The foreign device does host a matching function, but its vendor rules it out before any
    // request is sent.
    EXPECT_EQ(other.Device().GetFirmware().Log().Count(RequestKey::In(0x41, 48)), 0u);
}

TEST_F(DeviceListTest, EntriesCarryTheDescriptorTextsAndNotAvailableWhereTheyFail)
{
    auto& full = machine.PlugProduct(kRetinaLed, "LED1");
    full.SetHardwareRevision({'R', 'e', 'v', ' ', 'C'});
    LabMachine::Identity bare;
    bare.productId = kRetinaLed;
    bare.manufacturer = "";
    bare.product = "";
    bare.serialNumber = "";
    auto& silent = machine.PlugLab(bare);
    // Makes the request fail outright, while the empty identity strings above leave the descriptor
    // texts without content.
    silent.Device().GetFirmware().Script(RequestKey::In(0x44), {vek::emulator::Answer::Stall()});

    CVekUsbList list(VEK_RETINA_LED_DEVICE, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(list.GetNumberOfDevices(), 2u);
    const CVekUsbListEntry& a = list.GetUsbListEntry(0);
    EXPECT_EQ(a.GetManufacturer(), "Vek");
    EXPECT_EQ(a.GetProduct(), "Emulated device");
    EXPECT_EQ(a.GetDeviceName(), "Emulated device");
    EXPECT_EQ(a.GetSerialNumber(), "LED1");
    EXPECT_EQ(a.GetHwVersion(), "Rev C");
    EXPECT_EQ(a.GetDeviceId(), DeviceId(vek::kMakerVendorId, kRetinaLed, 0x0100, VEK_USB_BUS));
    const CVekUsbListEntry& b = list.GetUsbListEntry(1);
    // Every text falls back on its own, and the device is still listed although none of them could
    // be read.
    for (const std::string& text : {b.GetManufacturer(), b.GetProduct(), b.GetDeviceName(), b.GetSerialNumber(),
                                    b.GetHwVersion()})
        EXPECT_EQ(text, "N/A");
    // Beyond the count: an empty entry.
    EXPECT_TRUE(list.GetUsbListEntry(2).IsEmpty());
}

TEST_F(DeviceListTest, CypressBootDevicesGetTheirFixedNames)
{
    machine.Plug(vek::emulator::devices::MakeCypressBootDevice(kCypressFx2Lp));
    machine.Plug(vek::emulator::devices::MakeCypressBootDevice(kCypressFx3));
    // Carries the Cypress vendor id but a product outside the family's rows, so the family list
    // below holds two devices and not three.
    machine.Plug(vek::emulator::devices::MakeCypressBootDevice(0x1111));

    CVekUsbList list(VEK_DEVICE_USB_CYPRESS, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(list.GetNumberOfDevices(), 2u);
    const struct {
        const char* product;
        const char* name;
    } expected[] = {{"FX2LP", "Cypress FX2LP"}, {"FX3", "Cypress FX3"}};
    for (uint32_t i = 0; i < 2; ++i) {
        const CVekUsbListEntry& e = list.GetUsbListEntry(i);
        EXPECT_EQ(e.GetManufacturer(), "Cypress");
        EXPECT_EQ(e.GetProduct(), expected[i].product);
        EXPECT_EQ(e.GetDeviceName(), expected[i].name);
        // Boot devices get empty texts here, not the "N/A" that other devices show for a text that
        // couldn't be read.
        EXPECT_EQ(e.GetSerialNumber(), "");
        EXPECT_EQ(e.GetHwVersion(), "");
    }
    // A product wildcard brings in the third device as well, which shows the fallback for an
    // unlisted product: "unknown" and no device name.
    const DeviceId anyCypress[] = {DeviceId(0x04B4, -1, -1, VEK_USB_BUS)};
    CVekUsbList all(anyCypress, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(all.GetNumberOfDevices(), 3u);
    EXPECT_EQ(all.GetUsbListEntry(2).GetProduct(), "unknown");
    EXPECT_EQ(all.GetUsbListEntry(2).GetDeviceName(), "");
}

TEST_F(DeviceListTest, EntriesAreValuesThatFindAndRemoveMatchByDeviceInfo)
{
    machine.PlugProduct(kRetinaLed, "A");
    machine.PlugProduct(kRetinaLed, "B");
    machine.PlugProduct(kRetinaLed, "C");
    CVekUsbList list(VEK_RETINA_LED_DEVICE, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(list.GetNumberOfDevices(), 3u);

    const CVekUsbListEntry b = list.GetUsbListEntry(1);  // a copy
    CVekUsbListEntry assigned;
    assigned = b;
    EXPECT_TRUE(assigned == b);
    EXPECT_FALSE(assigned == list.GetUsbListEntry(0));
    // Different pointers although the entries compare equal: assignment duplicates the info, and
    // equality goes by content.
    EXPECT_NE(assigned.GetDeviceInfo(), b.GetDeviceInfo());  // its own info

    CVekUsbListEntry found;
    ASSERT_TRUE(list.FindEntry(b.GetDeviceInfo(), found));
    EXPECT_EQ(found.GetSerialNumber(), "B");
    // The argument is the copy's info, not the list's own pointer, so removal too has to match by
    // content.
    list.RemoveEntry(b.GetDeviceInfo());
    EXPECT_EQ(Serials(list), (std::vector<std::string>{"A", "C"}));
    EXPECT_FALSE(list.FindEntry(b.GetDeviceInfo(), found));
    // The copies outlive their list entry.
    EXPECT_EQ(b.GetSerialNumber(), "B");
    EXPECT_NE(b.GetDeviceInfo(), nullptr);
    // Two empty entries are equal, so comparison has to cope with entries that have no info.
    EXPECT_TRUE(CVekUsbListEntry() == CVekUsbListEntry());
}

TEST_F(DeviceListTest, ADeviceSeenTwiceIsListedOnce)
{
    machine.PlugProduct(kRetinaLed, "A");
    int arrivals = 0;
    CVekUsbList list(
        VEK_RETINA_LED_DEVICE, [](void* context, CVekUsbListEntry*) { ++*static_cast<int*>(context); }, nullptr,
        &arrivals, nullptr);
    ASSERT_EQ(list.GetNumberOfDevices(), 1u);
    // A copy, because the removals below take the list's own entry away while its info is still
    // needed for the second one.
    const CVekUsbListEntry a = list.GetUsbListEntry(0);
    // Calls the handler directly with a device the enumeration has already listed, as happens when
    // a device is plugged while a list is being built.
    list.HandleDeviceChange(0x8000, a.GetDeviceInfo());
    EXPECT_EQ(list.GetNumberOfDevices(), 1u);
    EXPECT_EQ(arrivals, 1);  // the list holds it, so the arrival is told
    list.HandleDeviceChange(0x8004, a.GetDeviceInfo());
    list.HandleDeviceChange(0x8004, a.GetDeviceInfo());  // a second removal finds nothing
    EXPECT_EQ(list.GetNumberOfDevices(), 0u);
}

TEST_F(DeviceListTest, EntryStaticsCountAndCopyOfATemporaryList)
{
    machine.PlugProduct(kRetinaLed, "A");
    machine.PlugProduct(kRetinaLed, "B");
    // Each of these calls enumerates afresh, so an index holds from one call to the next only
    // while the set of devices stays the same.
    EXPECT_EQ(CVekUsbListEntry::GetEntryCount(VEK_RETINA_LED_DEVICE), 2u);
    EXPECT_EQ(CVekUsbListEntry::GetEntry(VEK_RETINA_LED_DEVICE, 1).GetSerialNumber(), "B");
    EXPECT_TRUE(CVekUsbListEntry::GetEntry(VEK_RETINA_LED_DEVICE, 2).IsEmpty());
    EXPECT_EQ(CVekUsbListEntry::GetEntryCount(VEK_PVG_DEVICE), 0u);
}

std::vector<CVekUsbListEntry> TwoCards()
{
    // The two cards differ in path, serial number and the last argument; the 2 given for the first
    // card reads back as hardware version "C" in the test below.
    return {CVekUsbListEntry::CreatePciCard("\\\\.\\QX_CardDevice0", kPciCardVendorId, 0x0A01, 1234, 2),
            CVekUsbListEntry::CreatePciCard("\\\\.\\QX_CardDevice1", kPciCardVendorId, 0x0A01, 77, 0)};
}

TEST_F(DeviceListTest, PciCardsComeFirstInTheirFamiliesAndNeverReachTheHandleApi)
{
    // The enumerator is static and serves all lists created from here on, so the lists are built
    // between this call and the reset.
    CVekUsbList::SetPciCardEnumerator(TwoCards);
    machine.PlugProduct(kMeaAmplifierFirst, "MEA1");
    CVekUsbList any(VEK_DEVICE_ANY, nullptr, nullptr, nullptr, nullptr);
    CVekUsbList mea(VEK_MEA_DEVICE, nullptr, nullptr, nullptr, nullptr);
    CVekUsbList cards(VEK_QXCARD_DEVICE, nullptr, nullptr, nullptr, nullptr);
    CVekUsbList meaUsb(VEK_MEAUSB_DEVICE, nullptr, nullptr, nullptr, nullptr);
    const DeviceId everything[] = {DeviceId(-1, -1, -1, -1)};
    CVekUsbList filtered(everything, 1, nullptr, nullptr, nullptr, nullptr);
    // Reset before the checks, so a failing ASSERT can't leave the cards in place for later tests.
    CVekUsbList::SetPciCardEnumerator(nullptr);

    EXPECT_EQ(Serials(any), (std::vector<std::string>{"1234", "77", "MEA1"}));
    EXPECT_EQ(Serials(mea), (std::vector<std::string>{"1234", "77", "MEA1"}));
    EXPECT_EQ(Serials(cards), (std::vector<std::string>{"1234", "77"}));
    // The two MEA families share one id table but differ here: this one leaves the cards out. The
    // wildcard filter list below does so as well.
    EXPECT_EQ(Serials(meaUsb), (std::vector<std::string>{"MEA1"}));
    EXPECT_EQ(Serials(filtered), (std::vector<std::string>{"MEA1"}));

    const CVekUsbListEntry card = cards.GetUsbListEntry(0);
    EXPECT_EQ(card.GetManufacturer(), vek::list::kMakerCompanyName);
    EXPECT_EQ(card.GetProduct(), "QX_Card");
    EXPECT_EQ(card.GetDeviceName(), "QX_Card");
    EXPECT_EQ(card.GetHwVersion(), "C");
    EXPECT_EQ(card.GetDeviceId(), DeviceId(kPciCardVendorId, 0x0A01, 0, VEK_PCI_BUS));
    // A card has a path but no USB device info, so code that takes an entry's info has to expect
    // null.
    EXPECT_EQ(card.GetDeviceInfo(), nullptr);
    // The MEA list does hold this card, yet the id check denies it: the card was added by the
    // enumerator and not by the family's USB rows.
    EXPECT_FALSE(CVekUsbList::IsDeviceTypeOf(card, VEK_MEA_DEVICE));
    // Copies and comparisons work on the card path.
    CVekUsbListEntry copy = card;
    EXPECT_TRUE(copy == card);
    EXPECT_FALSE(copy == cards.GetUsbListEntry(1));
    // Index 2 of that list is MEA1, so this compares a card with a USB entry, where one side has
    // no device info.
    EXPECT_FALSE(copy == mea.GetUsbListEntry(2));
}

}  // namespace
