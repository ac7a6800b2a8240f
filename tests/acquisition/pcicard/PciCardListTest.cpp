// The cards in the device lists: families 0, 3 and 7 begin with the cards
// the emulated card driver lists (signed cards only), other families hold
// none; the entries carry the card's path, serial and identity.
#include "acquisition/pcicard/PciCardList.h"

#include <gtest/gtest.h>

#include "core/list/LabMachine.h"
#include "core/list/VekUsbList.h"
#include "emulator/pcicard/CardDriver.h"

namespace vek::acquisition::pcicard {
namespace {

namespace emu = vek::emulator::pcicard;

// Builds a machine with one USB amplifier and three emulated PCI cards, then checks which serials
// come out of the device list of several families and in what order. The card driver must be
// installed and filled, and the list enumerator registered, before a list is constructed. Serials
// flattens a list into its serial numbers in list order, so one comparison covers membership,
// order and count together.
std::vector<std::string> Serials(CVekUsbList& list)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list.GetNumberOfDevices(); ++i) {
        out.push_back(list.GetUsbListEntry(i).GetSerialNumber());
    }
    return out;
}

TEST(PciCardList, CardsComeFirstInFamiliesZeroThreeAndSeven)
{
    vek::testing::LabMachine machine;
    machine.PlugProduct(vek::products::kMeaAmplifierFirst, "MEA1");
    auto driver = emu::CardDriver::Install();
    emu::CardConfig first;
    first.serialNumber = 300;
    first.hardwareRevision = 4;
    emu::CardConfig hidden;
    // Without a signature this card must be missing from the lists below, although it sits between
    // the two listed cards.
    hidden.signature = false;
    emu::CardConfig second;
    second.serialNumber = 301;
    driver->AddCardAt(0, first);
    driver->AddCardAt(1, hidden);
    // Slot 4 leaves a gap on purpose: the device path must end in the slot number 4, not in the
    // list position 1.
    driver->AddCardAt(4, second);
    PciCard_InstallListEnumerator();

    for (DeviceEnum family : {VEK_DEVICE_ANY, VEK_MEA_DEVICE}) {
        CVekUsbList list(family, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(Serials(list), (std::vector<std::string>{"300", "301", "MEA1"})) << family;
    }
    CVekUsbList cards(VEK_QXCARD_DEVICE, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(Serials(cards), (std::vector<std::string>{"300", "301"}));
    const CVekUsbListEntry& entry = cards.GetUsbListEntry(0);
    EXPECT_EQ(entry.GetPciDevicePath(), "\\\\.\\QX_CardDevice0");
    EXPECT_EQ(entry.GetDeviceId().BusType, VEK_PCI_BUS);
    EXPECT_EQ(entry.GetDeviceId().IdVendor, first.vendorId);
    EXPECT_EQ(entry.GetDeviceId().IdProduct, first.productId);
    // The hardware revision is shown as a letter counted from A, so 4 gives E.
    EXPECT_EQ(entry.GetHwVersion(), "E");
    EXPECT_EQ(cards.GetUsbListEntry(1).GetPciDevicePath(), "\\\\.\\QX_CardDevice4");

    // The amplifier still appears here while the cards do not, so the enumerator adds nothing to
    // this family.
    CVekUsbList usbOnly(VEK_MEAUSB_DEVICE, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Serials(usbOnly), (std::vector<std::string>{"MEA1"}));
}

}  // namespace
}  // namespace vek::acquisition::pcicard
