// Device lists, entries and ids of the object API: lists of the kernel
// driver and of WinUSB, filters, arrival and removal events with entry
// objects, index checks, entry texts and templates, DeviceIdNet conversions.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/core/DeviceIdNet.h"
#include "api/core/VekUsbListEntryNet.h"
#include "api/core/VekUsbListNet.h"
#include "core/Status.h"
#include "core/request/VendorId.h"
#include "api/core/NetMachine.h"

namespace {

using namespace Vek::Usb;
using vek::testing::NetMachine;

// Comparing the result with a vector also checks the order in which the list returns its entries.
std::vector<std::string> Serials(const CVekUsbListNet& list)
{
    std::vector<std::string> serials;
    for (const auto& entry : list.GetUsbListEntries())
        serials.push_back(entry.SerialNumber());
    return serials;
}

// Catches the CUsbExceptionNet a call throws; its status (0 when none).
template <typename F>
uint32_t StatusThrownBy(F&& f)
{
    // Only the library's exception is turned into a status; anything else passes through and fails
    // the test. The result of f is dropped, so plain getters can be tried as well.
    try {
        f();
    } catch (const CUsbExceptionNet& e) {
        return e.Status();
    }
    return 0;
}

// Both drivers run on one device manager, so what separates the lists is the provider alone and
// not which machine a device sits on.
TEST(ListNet, ProviderSelectsTheDevicesOfItsDriver)
{
    NetMachine machine;
    machine.Plug("KRN0001");
    machine.Plug("KRN0002");
    machine.Plug("WUB0001", NetMachine::Driver::WinUsb);

    // Without a provider the list covers the kernel driver, so WUB0001 is missing although it is
    // plugged.
    CVekUsbListNet kernel(DeviceEnumNet::VEK_DEVICE_ANY);
    EXPECT_EQ(Serials(kernel), (std::vector<std::string>{"KRN0001", "KRN0002"}));
    CVekUsbListNet winusb(DeviceEnumNet::VEK_DEVICE_ANY, "WINUSB");
    ASSERT_EQ(winusb.Count(), 1u);
    const CVekUsbListEntryNet entry = winusb.GetUsbListEntry(0);
    EXPECT_EQ(entry.SerialNumber(), "WUB0001");
    EXPECT_EQ(entry.DeviceId().IdVendor, VendorIdEnumNet::VEK);
    EXPECT_EQ(entry.DeviceId().BusType, VekBusTypeEnumNet::VEK_USB_BUS);
    // Spelled otherwise, the provider names a device server that serves nothing.
    CVekUsbListNet host(DeviceEnumNet::VEK_DEVICE_ANY, "winusb");
    EXPECT_EQ(host.Count(), 0u);
}

// Products 0x0101 and 0x0102 on the kernel driver and another 0x0102 on WinUSB let each list show
// that the id and the driver both have to match.
TEST(ListNet, FilterListsMatchVendorProductAndRevision)
{
    NetMachine machine;
    machine.Plug("PRD0001", NetMachine::Driver::Kernel, 0x0101);
    machine.Plug("PRD0002", NetMachine::Driver::Kernel, 0x0102);
    machine.Plug("PRD0003", NetMachine::Driver::WinUsb, 0x0102);
    // A revision of -1 matches any revision, so only vendor and product decide here.
    const DeviceIdNet second(VendorIdEnumNet::VEK, static_cast<ProductIdEnumNet>(0x0102), -1,
                             VekBusTypeEnumNet::VEK_PCI_BUS);  // the bus type is not compared
    CVekUsbListNet list(std::vector<DeviceIdNet>{second});
    EXPECT_EQ(Serials(list), (std::vector<std::string>{"PRD0002"}));
    CVekUsbListNet winusb(std::vector<DeviceIdNet>{second}, "WINUSB");
    EXPECT_EQ(Serials(winusb), (std::vector<std::string>{"PRD0003"}));
    // A default id has -1 in every field and matches everything the provider offers: the two
    // kernel devices, not the WinUSB one.
    CVekUsbListNet any(std::vector<DeviceIdNet>{DeviceIdNet()});
    EXPECT_EQ(any.Count(), 2u);
    // No filters at all means no matches, the opposite of one filter that accepts anything.
    CVekUsbListNet none(std::vector<DeviceIdNet>{});
    EXPECT_EQ(none.Count(), 0u);
}

TEST(ListNet, IndexAtOrBeyondTheCountThrowsParameterOutOfRange)
{
    NetMachine machine;
    machine.Plug("IDX0001");
    CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
    ASSERT_EQ(list.GetNumberOfDevices(), 1u);
    // With one device, index 1 is the first invalid one, so this checks the exact boundary. The
    // largest unsigned value follows because it would read as -1 in a signed comparison and slip
    // under the count.
    EXPECT_EQ(StatusThrownBy([&] { list.GetUsbListEntry(list.Count()); }), vek::Status_ParameterOutOfRange);
    EXPECT_EQ(StatusThrownBy([&] { list.GetUsbListEntry(0xFFFFFFFF); }), vek::Status_ParameterOutOfRange);
    // Disposing twice is allowed. After that Count() throws for the invalid handle instead of
    // reporting 0, so a disposed list cannot be mistaken for an empty one.
    list.Dispose();
    list.Dispose();
    EXPECT_EQ(StatusThrownBy([&] { list.Count(); }), vek::Status_InvalidDeviceHandle);
}

TEST(ListNet, TemplateOfTheListGoesToTheEntriesItReturns)
{
    NetMachine machine;
    machine.Plug("TPL0001");
    CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
    EXPECT_EQ(list.GetUsbListEntry(0).GetStringFormat(), CVekUsbListEntryNet::kDefaultFormat);
    // The template reaches entries fetched from now on, by index or as a whole vector. With "%S!"
    // the serial TPL0001 is printed as "TPL0001!".
    list.SetStringFormat("%S!");
    EXPECT_EQ(list.GetUsbListEntry(0).ToString(), "TPL0001!");
    EXPECT_EQ(list.GetUsbListEntries().at(0).ToString(), "TPL0001!");
}

// Hot-plug events reach the list's handlers while the creating thread pumps
// its messages, each with an entry object of its own.
TEST(ListNet, ArrivalAndRemovalRaiseEventsWithEntryObjects)
{
    // Each driver gets a fresh machine and list, so the counts start from zero in both rounds.
    for (const auto driver : {NetMachine::Driver::Kernel, NetMachine::Driver::WinUsb}) {
        SCOPED_TRACE(driver == NetMachine::Driver::Kernel ? "kernel" : "winusb");
        NetMachine machine;
        // The two lists differ only in the provider argument; holding either through the same
        // pointer type lets one test body serve both drivers.
        auto made = driver == NetMachine::Driver::WinUsb
                        ? std::make_unique<CVekUsbListNet>(DeviceEnumNet::VEK_DEVICE_ANY, "WINUSB")
                        : std::make_unique<CVekUsbListNet>(DeviceEnumNet::VEK_DEVICE_ANY);
        CVekUsbListNet& list = *made;
        std::vector<std::string> arrived, removed;
        list.SetStringFormat("[%S]");
        // The value returned by += identifies this handler and is needed to remove it later.
        const auto a = list.DeviceArrival += [&](const CVekUsbListEntryNet& e) { arrived.push_back(e.ToString()); };
        list.DeviceRemoval += [&](const CVekUsbListEntryNet& e) { removed.push_back(e.SerialNumber()); };
        // A handler that throws does not keep the others from running.
        list.DeviceArrival += [](const CVekUsbListEntryNet&) { throw CUsbExceptionNet(1); };

        // The reference stays valid when more devices are plugged: the machine keeps its models
        // behind unique_ptr, so growing its vector moves the pointers and not the models.
        auto& model = machine.Plug("HOT0001", driver);
        // The events wait in this thread's message queue, so the handlers run inside Pump() and
        // the expectations have to come after it.
        NetMachine::Pump();
        EXPECT_EQ(arrived, (std::vector<std::string>{"[HOT0001]"}));
        EXPECT_EQ(list.Count(), 1u);
        ASSERT_TRUE(machine.Unplug(model));
        NetMachine::Pump();
        EXPECT_EQ(removed, (std::vector<std::string>{"HOT0001"}));
        EXPECT_EQ(list.Count(), 0u);

        // Only the recording handler goes; the throwing one stays registered. HOT0002 therefore
        // leaves arrived at one text, while the list still counts the new device: following the
        // machine depends neither on a handler being there nor on it succeeding.
        EXPECT_TRUE(list.DeviceArrival.Remove(a));
        machine.Plug("HOT0002", driver);
        NetMachine::Pump();
        EXPECT_EQ(arrived.size(), 1u);
        EXPECT_EQ(list.Count(), 1u);
    }
}

TEST(ListNet, DeviceTypeOfComparesTheFamilyTable)
{
    NetMachine machine;
    machine.Plug("TYP0001");
    CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
    const CVekUsbListEntryNet entry = list.GetUsbListEntry(0);
    EXPECT_TRUE(CVekUsbListNet::IsDeviceTypeOf(entry, DeviceEnumNet::VEK_DEVICE_ANY));
    EXPECT_FALSE(CVekUsbListNet::IsDeviceTypeOf(entry, DeviceEnumNet::VEK_QXCARD_DEVICE));
    // A copy is disposed and entry stays usable. For the disposed one the answer is false even for
    // the family that takes any device, and no exception is thrown.
    CVekUsbListEntryNet disposed = entry;
    disposed.Dispose();
    EXPECT_FALSE(CVekUsbListNet::IsDeviceTypeOf(disposed, DeviceEnumNet::VEK_DEVICE_ANY));
}

// An entry that carries only a device id.
CVekUsbListEntryNet EntryOf(VendorIdEnumNet vendor, ProductIdEnumNet product)
{
    // Built by hand, with no machine or device behind it, so a family check on it can rest on
    // nothing but the id.
    CVekUsbListEntry native;
    native.SetDeviceId(DeviceId(static_cast<int32_t>(vendor), static_cast<int32_t>(product), 0x0100, VEK_USB_BUS));
    return CVekUsbListEntryNet(native);
}

// Every family number, and -1.
std::vector<DeviceEnumNet> AllFamilies()
{
    std::vector<DeviceEnumNet> families;
    // -1 to 45 without 38 makes 46 values, and the five large numbers below bring it to 51. A
    // family missing here is not covered by the product test that loops over this list.
    for (int32_t f = -1; f <= 45; ++f) {
        if (f != 38)
            families.push_back(static_cast<DeviceEnumNet>(f));
    }
    for (int32_t f : {7000, 7001, 8000, 9990, 9991})
        families.push_back(static_cast<DeviceEnumNet>(f));
    return families;
}

// Each of the 11 products is held against each of the 51 families twice: once through a list of
// plugged devices, once through IsDeviceTypeOf on an entry with only an id. A product that turns
// up in a family not named for it fails just like one that is missing.
TEST(ListNet, ProductsKnownByTheirIdsAreListedInTheirFamiliesAndNoOthers)
{
    using F = DeviceEnumNet;
    // The maker's families of any product, and the boot-loader family that
    // takes any product of the maker besides the Cypress controllers.
    const std::set<F> anyOfMaker{F::VEK_DEVICE_ANY, F::VEK_GENERIC_DEVELOPMENT_DEVICE, F::VEK_DEVICE_USB,
                                 F::VEK_DEVICE_USB_CYPRESS};
    // The set is taken by value, so the caller's own families are merged with the four common ones
    // without changing either source.
    auto with = [&](std::set<F> families) {
        families.insert(anyOfMaker.begin(), anyOfMaker.end());
        return families;
    };
    // Two MEA families and the four common ones: each MEA product is expected in exactly six.
    const std::set<F> mea = with({F::VEK_MEAUSB_DEVICE, F::VEK_MEA_DEVICE});
    // The cypress flag decides both how a row's device is plugged and which vendor id it is looked
    // up under.
    const struct {
        ProductIdEnumNet product;
        bool cypress;
        std::set<F> families;
    } cases[] = {
        {ProductIdEnumNet::MeaAmplifier01, false, mea},  // the emulated MEA model's default
        {ProductIdEnumNet::MeaFixedAdapter01, false, mea},
        {ProductIdEnumNet::MeaFixedAdapter02, false, mea},
        {ProductIdEnumNet::MeaFixedAdapter03, false, mea},
        {ProductIdEnumNet::MeaFixedAdapter04, false, mea},
        {ProductIdEnumNet::MeaFixedAdapter05, false, mea},
        {ProductIdEnumNet::MeaFixedAdapterSystem, false, mea},
        {ProductIdEnumNet::SelvicRedLedReceiver, false, mea},
        {ProductIdEnumNet::CypressFx1, true, {F::VEK_DEVICE_USB_CYPRESS}},
        {ProductIdEnumNet::CypressFx2Lp, true, {F::VEK_DEVICE_USB_CYPRESS}},
        {ProductIdEnumNet::CypressFx3, true, {F::VEK_DEVICE_USB_CYPRESS}},
    };
    // The loops below use the same enumerators for plugging and for looking up, so a wrong number
    // would cancel out there. These lines pin the numbers themselves.
    EXPECT_EQ(static_cast<int32_t>(ProductIdEnumNet::MeaFixedAdapter01), 0xC504);
    EXPECT_EQ(static_cast<int32_t>(ProductIdEnumNet::MeaFixedAdapter05), 0xC508);
    EXPECT_EQ(static_cast<int32_t>(ProductIdEnumNet::MeaFixedAdapterSystem), 0xC540);
    EXPECT_EQ(static_cast<int32_t>(ProductIdEnumNet::SelvicRedLedReceiver), 0xC583);

    NetMachine machine;
    for (const auto& c : cases) {
        const auto product = static_cast<uint16_t>(c.product);
        if (c.cypress) {
            // This overload of Plug takes a finished device and returns whether it worked, so it
            // is asserted here; the overload in the other branch makes the device and checks the
            // result itself.
            ASSERT_TRUE(machine.Plug(vek::emulator::devices::MakeCypressBootDevice(product)));
        } else {
            // The product number makes the serial unique: 0xC504 becomes "P50436".
            machine.Plug("P" + std::to_string(product), NetMachine::Driver::Kernel, product);
        }
    }
    for (const F family : AllFamilies()) {
        // All products are plugged at once, so each list has to pick its own from among the
        // others.
        CVekUsbListNet list(family);
        // Keyed by vendor and product together, since the Cypress rows belong to another vendor.
        std::set<std::pair<VendorIdEnumNet, ProductIdEnumNet>> listed;
        for (const auto& entry : list.GetUsbListEntries())
            listed.insert({entry.DeviceId().IdVendor, entry.DeviceId().IdProduct});
        for (const auto& c : cases) {
            const VendorIdEnumNet vendor = c.cypress ? VendorIdEnumNet::Cypress : VendorIdEnumNet::VEK;
            // Comparing two truth values catches both directions. MeaAmplifier01 in VEK_MEA_DEVICE
            // is true on both sides, CypressFx1 in that family is false on both; listed but not
            // expected, or the reverse, fails.
            EXPECT_EQ(listed.count({vendor, c.product}) == 1, c.families.count(family) == 1)
                << "product 0x" << std::hex << static_cast<int32_t>(c.product) << " in family " << std::dec
                << static_cast<int32_t>(family);
            EXPECT_EQ(CVekUsbListNet::IsDeviceTypeOf(EntryOf(vendor, c.product), family),
                      c.families.count(family) == 1)
                << "type of 0x" << std::hex << static_cast<int32_t>(c.product) << " for family " << std::dec
                << static_cast<int32_t>(family);
        }
    }
}

CVekUsbListEntryNet NamedEntry(const std::string& name, const std::string& serial)
{
    CVekUsbListEntry native;
    // Name and serial are the third and fourth texts. The others are fixed, because the templates
    // tried below use only %N and %S.
    native.SetTexts("Maker", "Product", name, serial, "B");
    return CVekUsbListEntryNet(native);
}

TEST(ListEntryNet, ToStringReplacesNameAndSerialAndDropsOtherEscapes)
{
    struct Case {
        const char* format;
        const char* text;
    };
    // A percent sign swallows the character after it unless that is N or S. So "%X-%N" leaves
    // "-A", and in "%%N" the first sign takes the second with it and the N stays as plain text. A
    // sign at the very end is dropped, as in "%N/%S%".
    const Case cases[] = {
        {"%N/%S%", "A/12"}, {"%X-%N", "-A"}, {"%N (%S)", "A (12)"}, {"%%N", "N"}, {"", ""}, {"plain", "plain"},
        {"%", ""},          {"%S%S", "1212"},
    };
    CVekUsbListEntryNet entry = NamedEntry("A", "12");
    // Checked before the loop, because each SetStringFormat replaces the template on this same
    // entry.
    EXPECT_EQ(entry.ToString(), "A (12)");  // the default template
    for (const Case& c : cases) {
        entry.SetStringFormat(c.format);
        EXPECT_EQ(entry.ToString(), c.text) << c.format;
    }
}

TEST(ListEntryNet, CopiesOwnTheirEntryAndCompareByDevice)
{
    NetMachine machine;
    machine.Plug("EQU0001");
    machine.Plug("EQU0002");
    CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
    CVekUsbListEntryNet first = list.GetUsbListEntry(0);
    // A second object for the same index, so that equality has to come from the device and not
    // from the object's address.
    const CVekUsbListEntryNet again = list.GetUsbListEntry(0);
    const CVekUsbListEntryNet second = list.GetUsbListEntry(1);
    EXPECT_TRUE(first.Equals(&again));
    EXPECT_FALSE(first.Equals(&second));
    EXPECT_FALSE(first.Equals(nullptr));
    EXPECT_EQ(first.Manufacturer(), "Vek");
    EXPECT_EQ(first.Product(), "Emulated device");

    // Taken before first is disposed, to show that the copy still works and compares equal
    // afterwards.
    CVekUsbListEntryNet copy = first;
    first.Dispose();
    first.Dispose();
    EXPECT_TRUE(copy.Equals(&again));
    // On a disposed entry Equals answers false and the pointer is null, but reading a text throws.
    EXPECT_FALSE(first.Equals(&again));
    EXPECT_EQ(first.GetUnManagedPointer(), nullptr);
    EXPECT_EQ(StatusThrownBy([&] { first.SerialNumber(); }), vek::Status_InvalidDeviceHandle);
}

TEST(ListEntryNet, StaticLookupsListTheKernelDevicesOfAFamily)
{
    NetMachine machine;
    machine.Plug("STA0001");
    machine.Plug("STA0002", NetMachine::Driver::WinUsb);
    // Of the two plugged devices only the kernel one counts; the static lookups take no provider
    // here.
    EXPECT_EQ(CVekUsbListEntryNet::GetEntryCount(), 1u);
    EXPECT_EQ(CVekUsbListEntryNet::GetEntry().SerialNumber(), "STA0001");
    // Index 1 is one past the only kernel device. The static lookup still returns an entry, where
    // GetUsbListEntry of a list would throw.
    EXPECT_EQ(CVekUsbListEntryNet::GetEntry(DeviceEnumNet::VEK_DEVICE_ANY, 1).SerialNumber(), "");
}

TEST(DeviceIdNet, ConvertsBothWaysAndDefaultsToAny)
{
    const DeviceIdNet any;
    // All four fields, the bus type included, default to -1.
    EXPECT_EQ(any.GetUnManaged(), DeviceId(-1, -1, -1, -1));
    const DeviceId native(vek::kMakerVendorId, 0x1201, 0x0304, VEK_USB_BUS);
    DeviceIdNet id(native);
    EXPECT_EQ(id.IdVendor, VendorIdEnumNet::VEK);
    EXPECT_EQ(id.IdProduct, ProductIdEnumNet::MeaAmplifier01);
    EXPECT_EQ(id.BcdDevice, 0x0304);
    EXPECT_EQ(id.BusType, VekBusTypeEnumNet::VEK_USB_BUS);
    DeviceId back;
    // This form fills an existing object, the one used above returns a new one. Getting the native
    // id back unchanged shows that no field is lost on the way.
    id.GetUnManaged(back);
    EXPECT_EQ(back, native);
    // Starts with -1 in every field, so being equal to id afterwards can only come from the
    // assignment.
    DeviceIdNet assigned;
    assigned = id;
    EXPECT_EQ(assigned, id);
}

}  // namespace
