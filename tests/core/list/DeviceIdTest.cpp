/*
 * Checks how device ids are assigned to families and compared. The family lookup hands out a table
 * of DeviceId rows, and two different comparisons use such rows: FilterMatches, which works on 16
 * bits and ignores the bus, and IsDeviceTypeOf, which also takes the bus into account. In both, -1
 * is a wildcard. No device is plugged; entries are made from bare ids.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/list/DeviceId.h"
#include "core/list/VekUsbList.h"
#include "core/request/VendorId.h"

namespace {

using namespace vek::products;
constexpr int32_t kMaker = vek::kMakerVendorId;

TEST(DeviceIdTest, FamilyTablesHaveTheirRowCounts)
{
    // Includes families that have no table and numbers such as 12345 that name no family; both
    // must give 0 rows.
    const struct {
        DeviceEnum family;
        int rows;
    } cases[] = {
        {VEK_DEVICE_ANY, 1},          {VEK_GENERIC_DEVELOPMENT_DEVICE, 1}, {VEK_DEVICE_USB, 1},
        {VEK_QXCARD_DEVICE, 0},       {VEK_PVG_DEVICE, 41},                {VEK_QX_STIMULUS_DEVICE, 14},
        {VEK_MEAUSB_DEVICE, 53},      {VEK_MEA_DEVICE, 53},                {VEK_FERREL_DEVICE, 2},
        {VEK_JOL_DEVICE, 3},          {VEK_DRUV_DEVICE, 2},                {VEK_MEA_SWITCH_DEVICE, 2},
        {VEK_MEA_IMPEDANCE_DEVICE, 4}, {VEK_ZARVO_DEVICE, 3},              {VEK_GLK_DEVICE, 3},
        {VEK_GLK5_DEVICE, 2},         {VEK_MEA_CLEAN_DEVICE, 3},           {VEK_MEA_COAT_DEVICE, 3},
        {VEK_SOVRIN_DEVICE, 1},       {QUARNEL_VALVE_CONTROL_DEVICE, 1},   {QUARNEL_USSING_DEVICE, 1},
        {IVREL_SERDO_DEVICE, 14},     {PEMDO_DEVICE, 1},                   {VEK_DEVICE_USB_CYPRESS, 4},
        {VEK_DEVICE_NONE, 0},         {static_cast<DeviceEnum>(38), 0},    {static_cast<DeviceEnum>(12345), 0},
    };
    for (const auto& c : cases) {
        // Starts as a non-null dummy that is never read through, so the null check below proves
        // that the lookup overwrote it.
        const DeviceId* rows = reinterpret_cast<const DeviceId*>(1);
        EXPECT_EQ(VekUsb_GetDeviceIdsOfDeviceEnum(c.family, &rows), c.rows) << c.family;
        if (c.rows == 0) {
            EXPECT_EQ(rows, nullptr) << c.family;
        }
    }
}

TEST(DeviceIdTest, EveryFamilyRowIsAUsbRowOfTheMakerSaveThePartnerAndCypress)
{
    const DeviceId* mea = nullptr;
    const DeviceId* meaUsb = nullptr;
    VekUsb_GetDeviceIdsOfDeviceEnum(VEK_MEA_DEVICE, &mea);
    VekUsb_GetDeviceIdsOfDeviceEnum(VEK_MEAUSB_DEVICE, &meaUsb);
    EXPECT_EQ(mea, meaUsb);  // one table

    // Numbers without a table give n = 0 and check nothing. The partner and Cypress families have
    // other vendors, so their numbers must lie outside this range.
    for (int family = 0; family <= 45; ++family) {
        const DeviceId* rows = nullptr;
        const int n = VekUsb_GetDeviceIdsOfDeviceEnum(static_cast<DeviceEnum>(family), &rows);
        std::set<int32_t> products;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(rows[i].IdVendor, kMaker) << family;
            EXPECT_EQ(rows[i].BcdDevice, -1) << family;
            EXPECT_EQ(rows[i].BusType, VEK_USB_BUS) << family;
            // insert() reports false for a product already in the set, which catches a duplicate
            // row. The set is new for each family, so families may share products.
            EXPECT_TRUE(products.insert(rows[i].IdProduct).second) << family;
        }
    }
    const DeviceId* partner = nullptr;
    ASSERT_EQ(VekUsb_GetDeviceIdsOfDeviceEnum(PEMDO_DEVICE, &partner), 1);
    EXPECT_EQ(partner[0], DeviceId(0x1234, 2, -1, VEK_USB_BUS));
}

TEST(DeviceIdTest, FilterComparesSixteenBitsWithWildcardsAndIgnoresTheBus)
{
    using vek::list::FilterMatches;
    // The device side is fully specified; the wildcards below are all on the filter side.
    const DeviceId device(kMaker, 0x1201, 0x0100, VEK_USB_BUS);
    EXPECT_TRUE(FilterMatches(DeviceId(kMaker, 0x1201, 0x0100, VEK_PCI_BUS), device));
    EXPECT_TRUE(FilterMatches(DeviceId(-1, -1, -1, 0), device));
    EXPECT_TRUE(FilterMatches(DeviceId(kMaker, -1, -1, 0), device));
    // Adding 0x10000 leaves the low 16 bits as they were, so the vendor still matches.
    EXPECT_TRUE(FilterMatches(DeviceId(kMaker + 0x10000, 0x1201, -1, 0), device));  // compared on 16 bits
    EXPECT_FALSE(FilterMatches(DeviceId(kMaker, 0x1202, -1, 0), device));
    // One differing field is enough to refuse: the vendor is right and the product is a wildcard,
    // but 0x0101 is not 0x0100.
    EXPECT_FALSE(FilterMatches(DeviceId(kMaker, -1, 0x0101, 0), device));
    EXPECT_FALSE(FilterMatches(DeviceId(0x04B4, -1, -1, 0), device));
}

TEST(DeviceIdTest, IsDeviceTypeOfComparesAllFourFields)
{
    // An entry with nothing but its id set is enough, because the family check reads no other part
    // of it here.
    auto entry = [](DeviceId id) {
        CVekUsbListEntry e;
        e.SetDeviceId(id);
        return e;
    };
    // A product from inside the amplifier block, not its first. Its release 0x0200 matches because
    // the rows leave that field at -1.
    const CVekUsbListEntry mea = entry(DeviceId(kMaker, kMeaAmplifierFirst + 3, 0x0200, VEK_USB_BUS));
    EXPECT_TRUE(CVekUsbList::IsDeviceTypeOf(mea, VEK_MEAUSB_DEVICE));
    EXPECT_TRUE(CVekUsbList::IsDeviceTypeOf(mea, VEK_MEA_DEVICE));
    EXPECT_TRUE(CVekUsbList::IsDeviceTypeOf(mea, VEK_DEVICE_ANY));
    EXPECT_FALSE(CVekUsbList::IsDeviceTypeOf(mea, VEK_PVG_DEVICE));
    EXPECT_FALSE(CVekUsbList::IsDeviceTypeOf(mea, VEK_QXCARD_DEVICE));

    // The bus type takes part: a PCI entry never matches the USB rows.
    const CVekUsbListEntry card = entry(DeviceId(kMaker, kMeaAmplifierFirst, 0, VEK_PCI_BUS));
    EXPECT_FALSE(CVekUsbList::IsDeviceTypeOf(card, VEK_MEA_DEVICE));
    // -1 in the entry matches too.
    EXPECT_TRUE(CVekUsbList::IsDeviceTypeOf(entry(DeviceId(kMaker, kRetinaLed, -1, -1)), VEK_RETINA_LED_DEVICE));
    // The vendor is the partner's, but the family's one row asks for product 2.
    EXPECT_FALSE(CVekUsbList::IsDeviceTypeOf(entry(DeviceId(0x1234, 3, 0, 1)), PEMDO_DEVICE));
    EXPECT_TRUE(CVekUsbList::IsDeviceTypeOf(entry(DeviceId(0x04B4, kCypressFx2Lp, 0, 1)), VEK_DEVICE_USB_CYPRESS));
}

}  // namespace
