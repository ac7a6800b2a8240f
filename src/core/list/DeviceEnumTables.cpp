/*
 * Builds, at compile time, the tables of device ids that belong to each device family and looks
 * them up by family value. Small constexpr builders turn a product id or a run of ids into rows,
 * and kFamilies pairs each family with a pointer to its rows and their count. The single public
 * function scans that list and hands out the pointer. The tables are constants with static
 * storage, so callers on different threads can read them without a lock and must not free them.
 */
#include <array>
#include <cstddef>

#include "core/list/DeviceId.h"
#include "core/request/VendorId.h"

using namespace vek::products;

namespace {

constexpr int32_t kMaker = vek::kMakerVendorId;

// The -1 leaves bcdDevice open, so a row covers every hardware revision of the product.
constexpr DeviceId Row(uint16_t product) { return DeviceId(kMaker, product, -1, VEK_USB_BUS); }

// A block of `count` consecutive product ids of the maker.
template <size_t N>
constexpr std::array<DeviceId, N> Block(uint16_t first)
{
    std::array<DeviceId, N> rows{};
    // Block<3>(0x1321) gives 0x1321, 0x1322 and 0x1323. The ids must be consecutive, since a gap
    // would be listed as a product too.
    for (size_t i = 0; i < N; ++i)
        rows[i] = Row(static_cast<uint16_t>(first + i));
    return rows;
}

// With product -1 this one row matches every product id under the maker's vendor id.
constexpr std::array<DeviceId, 1> kAnyOfMaker{DeviceId(kMaker, -1, -1, VEK_USB_BUS)};
// The stimulus generators: the products whose ids select a transport, and
// the capability products among them.
constexpr std::array<DeviceId, kStimulusGeneratorCount> StimulusGenerators()
{
    std::array<DeviceId, kStimulusGeneratorCount> rows{};
    size_t n = 0;
    // Appends the inclusive range first to last; passing the same id twice adds one row. The
    // 32-bit counter lets the loop end even for a last of 0xFFFF, where a 16-bit one would wrap to
    // 0.
    const auto add = [&](uint16_t first, uint16_t last) {
        for (uint32_t p = first; p <= last; ++p)
            rows[n++] = Row(static_cast<uint16_t>(p));
    };
    add(kStimGenListWord, kStimGenListWord);
    add(kStimGenSegment, kStimGenSegment);
    // Runs across two adjacent blocks, 0xC541-0xC543 and 0xC544-0xC548, giving eight rows. It
    // relies on those blocks staying contiguous.
    add(kStimGenFixedPortFirst, kStimGenReportedPortLast);
    add(kStimGenReportedPortA, kStimGenReportedPortA);
    add(kStimGenReportedPortF, kStimGenReportedPortF);
    // Lists only the first id of the 0xB100-0xB1FF block.
    add(kStimGenReportedPortBlock, kStimGenReportedPortBlock);
    // 0xC260 plus 9 ends at 0xC269, so this adds ten rows and leaves out 0xC26A-0xC26F.
    add(kStimGenBlockControl, kStimGenBlockControl + kStimGenClassicControlListed);
    // Sixteen rows, which already include the raw-bulk, digital-port and filter-amplifier ids;
    // adding those separately would duplicate them.
    add(kStimGenBulkFirst, kStimGenBulkLast);
    add(kStimGenLegacyOutputMap, kStimGenLegacyOutputMap);
    add(kStimGenOutputMap, kStimGenOutputMap);
    return rows;
}
constexpr auto kStimulusGenerators = StimulusGenerators();
// The rows sum to 1+1+8+1+1+1+10+16+1+1 = 41. With too few, the last row would stay all zero and
// fail here; with too many, the write past the array already stops constant evaluation. Keep the
// output-map product last, or change this check with it.
static_assert(kStimulusGenerators.back() == Row(kStimGenOutputMap), "family 4 holds exactly its 41 rows");
constexpr auto kCardStimulators = Block<kCardStimulatorCount>(kCardStimulatorFirst);
// The named MEA systems, then the block of further systems.
constexpr std::array<DeviceId, kMeaAmplifierCount> MeaAmplifiers()
{
    std::array<DeviceId, kMeaAmplifierCount> rows{};
    size_t n = 0;
    rows[n++] = Row(kMeaAmplifierFirst);
    for (uint16_t p = kMeaFixedAdapterFirst; p <= kMeaFixedAdapterLast; ++p)
        rows[n++] = Row(p);
    rows[n++] = Row(kMeaFixedAdapterSystem);
    rows[n++] = Row(kSelvicRedLedReceiver);
    // Starts at 1 because the block's first id, 0x1201, is already the table's first row; the loop
    // adds 0x1202 to 0x122E.
    for (uint16_t i = 1; i < kMeaAmplifierBlockCount; ++i)
        rows[n++] = Row(static_cast<uint16_t>(kMeaAmplifierFirst + i));
    return rows;
}
// 1 + 5 + 2 + 45 = 53. A smaller sum would leave zero-filled rows at the end of the table.
static_assert(1 + (kMeaFixedAdapterLast - kMeaFixedAdapterFirst + 1) + 2 + (kMeaAmplifierBlockCount - 1) ==
              kMeaAmplifierCount);
constexpr auto kMeaAmplifiers = MeaAmplifiers();
constexpr auto kFerrel = Block<2>(kFerrelFirst);
constexpr auto kDolmit = Block<1>(kDolmitAmplifier);
constexpr auto kGain = Block<1>(kGainAmplifier);
constexpr auto kKrav = Block<1>(kKravDevice);
constexpr auto kJol = Block<3>(kJolFirst);
constexpr auto kDruv = Block<2>(kDruvFirst);
constexpr auto kRetina = Block<1>(kRetinaLed);
constexpr auto kSwitch = Block<2>(kMeaSwitchFirst);
constexpr auto kImpedance = Block<4>(kImpedanceTesterFirst);
constexpr auto kChannelTest = Block<1>(kChannelTester);
constexpr auto kSw2To64 = Block<1>(kTwoTo64Switch);
constexpr auto kDongle = Block<1>(kRetinaDongle);
constexpr auto kPathIdent = Block<1>(kPathIdentifier);
constexpr auto kRobots = Block<3>(kRobotFirst);
constexpr auto kCendrix = Block<1>(kCendrixDevice);
constexpr auto kInject = Block<1>(kInjectionRobot);
constexpr auto kTremac = Block<1>(kTremacDevice);
constexpr auto kRudi = Block<1>(kRudiziveder);
constexpr auto kEncaps = Block<1>(kEncapsulator);
constexpr auto kTable = Block<1>(kMeasureTable);
constexpr auto kZom = Block<1>(kZomDevice);
constexpr auto kWep = Block<1>(kWepDevice);
constexpr auto kGlk = Block<3>(kGlkFirst);
constexpr auto kGlk5 = Block<2>(kGlk5First);
constexpr auto kSaltrev = Block<1>(kSaltrevStimulator);
constexpr auto kWq = Block<1>(kWqGenerator);
constexpr auto kSelvane = Block<1>(kSelvaneDevice);
constexpr auto kPump = Block<1>(kPeristalticPump);
constexpr auto kBc = Block<1>(kBcTester);
constexpr auto kD = Block<1>(kDTester);
constexpr auto kClean = Block<3>(kMeaCleanerFirst);
constexpr auto kCoat = Block<3>(kMeaCoaterFirst);
constexpr auto kImplantRows = Block<1>(kImplant);
constexpr auto kRask = Block<1>(kRask08);
constexpr auto kLumbrelRows = Block<1>(kLumbrel);
constexpr auto kBvt = Block<1>(kBvtDevice);
constexpr auto kSovrin = Block<1>(kSovrinStimulator);
constexpr auto kValve = Block<1>(kValveController);
constexpr auto kUssing = Block<1>(kUssingAmplifier);
constexpr auto kSerdo = Block<kSerdoInterfaceCount>(kSerdoInterfaceFirst);
// Written out in full because Row always fills in the maker's vendor id.
constexpr std::array<DeviceId, 1> kPartner{DeviceId(kPartnerVendorId, kPartnerInterface, -1, VEK_USB_BUS)};
// Besides the boot-loader ids, the first row takes in every product of the maker.
constexpr std::array<DeviceId, 4> kCypress{
    DeviceId(kMaker, -1, -1, VEK_USB_BUS),
    DeviceId(kCypressVendorId, kCypressFx1, -1, VEK_USB_BUS),
    DeviceId(kCypressVendorId, kCypressFx2Lp, -1, VEK_USB_BUS),
    DeviceId(kCypressVendorId, kCypressFx3, -1, VEK_USB_BUS),
};

// Refers to a table without owning it.
struct Family {
    DeviceEnum family;
    const DeviceId* rows;
    int count;
};

// Takes the count from the array's type, so it cannot drift from the table. The array must have
// static storage, as the constexpr list below keeps its address.
template <size_t N>
constexpr Family F(DeviceEnum family, const std::array<DeviceId, N>& rows)
{
    return {family, rows.data(), static_cast<int>(N)};
}

// Several families may share one table, as the first three and the two MEA families do. The PCI
// card family has no USB rows, so it gives null and 0, the same answer as an unknown value. A new
// family needs an entry here to be found.
constexpr Family kFamilies[] = {
    F(VEK_DEVICE_ANY, kAnyOfMaker),
    F(VEK_GENERIC_DEVELOPMENT_DEVICE, kAnyOfMaker),
    F(VEK_DEVICE_USB, kAnyOfMaker),
    {VEK_QXCARD_DEVICE, nullptr, 0},
    F(VEK_PVG_DEVICE, kStimulusGenerators),
    F(VEK_QX_STIMULUS_DEVICE, kCardStimulators),
    F(VEK_MEAUSB_DEVICE, kMeaAmplifiers),
    F(VEK_MEA_DEVICE, kMeaAmplifiers),
    F(VEK_FERREL_DEVICE, kFerrel),
    F(VEK_DOLMIT_DEVICE, kDolmit),
    F(VEK_PGA_DEVICE, kGain),
    F(VEK_KRAV_DEVICE, kKrav),
    F(VEK_JOL_DEVICE, kJol),
    F(VEK_DRUV_DEVICE, kDruv),
    F(VEK_RETINA_LED_DEVICE, kRetina),
    F(VEK_MEA_SWITCH_DEVICE, kSwitch),
    F(VEK_MEA_IMPEDANCE_DEVICE, kImpedance),
    F(VEK_CHANNELTEST_DEVICE, kChannelTest),
    F(VEK_SW2TO64_DEVICE, kSw2To64),
    F(VEK_RETINA_XAV_DONGLE, kDongle),
    F(VEK_PATHIDENT_DEVICE, kPathIdent),
    F(VEK_ZARVO_DEVICE, kRobots),
    F(VEK_CENDRIX_DEVICE, kCendrix),
    F(VEK_ZARVOINJECT_DEVICE, kInject),
    F(VEK_TREMAC_DEVICE, kTremac),
    F(VEK_RUDIZIVEDER_DEVICE, kRudi),
    F(VEK_ENCAPSULATOR_DEVICE, kEncaps),
    F(VEK_MEASURETABLE_DEVICE, kTable),
    F(VEK_ZOM_DEVICE, kZom),
    F(VEK_WEP_DEVICE, kWep),
    F(VEK_GLK_DEVICE, kGlk),
    F(VEK_GLK5_DEVICE, kGlk5),
    F(VEK_SALTREV_STIMULATOR_DEVICE, kSaltrev),
    F(VEK_WQ_GEN_DEVICE, kWq),
    F(VEK_SELVANE_DEVICE, kSelvane),
    F(VEK_PERISTALTIC_PUMP_DEVICE, kPump),
    F(VEK_EXTERN_BC_TESTER_DEVICE, kBc),
    F(VEK_EXTERN_D_TESTER_DEVICE, kD),
    F(VEK_MEA_CLEAN_DEVICE, kClean),
    F(VEK_MEA_COAT_DEVICE, kCoat),
    F(VEK_SMARTIMPLANT_DEVICE, kImplantRows),
    F(VEK_RASK08_DEVICE, kRask),
    F(VEK_LUMBREL_DEVICE, kLumbrelRows),
    F(VEK_BVT_DEVICE, kBvt),
    F(VEK_SOVRIN_DEVICE, kSovrin),
    F(QUARNEL_VALVE_CONTROL_DEVICE, kValve),
    F(QUARNEL_USSING_DEVICE, kUssing),
    F(IVREL_SERDO_DEVICE, kSerdo),
    F(PEMDO_DEVICE, kPartner),
    F(VEK_DEVICE_USB_CYPRESS, kCypress),
    {VEK_DEVICE_NONE, nullptr, 0},
};

}  // namespace

// The first matching entry wins. Passing null for ids is allowed and returns just the count.
int VekUsb_GetDeviceIdsOfDeviceEnum(DeviceEnum family, const DeviceId** ids)
{
    for (const Family& f : kFamilies) {
        if (f.family == family) {
            if (ids)
                *ids = f.rows;
            return f.count;
        }
    }
    // Clears the caller's pointer so that no earlier table is left behind with a count of 0.
    if (ids)
        *ids = nullptr;
    return 0;
}
