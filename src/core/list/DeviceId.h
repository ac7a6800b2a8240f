// Device identity and device families.
//
// DeviceId is {vendor id, product id, bcdDevice, bus type}, four signed 32-bit
// fields where -1 means "any". Two matching rules exist:
// - a device-list filter (FilterMatches) compares vendor, product and
//   bcdDevice on 16 bits, -1 in the filter matching anything, and ignores the
//   bus type;
// - the family test (TypeMatches) compares all four fields, -1 on either side
//   matching anything.
//
// DeviceEnum names the device families; each maps to a fixed table of
// DeviceId rows (VekUsb_GetDeviceIdsOfDeviceEnum). Products that the library
// tells apart by id (fixed-adapter MEA systems, the red-LED wireless receiver,
// the Cypress boot loaders, ...) carry their own ids; the other rows are this
// library's own settings (vek::products below).
//
// Contract: plain values and constant tables; any thread, never blocks,
// never fails.
#pragma once

#include <cstdint>

enum VekBusTypeEnum : int32_t {
    VEK_ANY_BUS = -1,
    VEK_UNDEFINED_BUS = 0,
    VEK_USB_BUS = 1,
    VEK_PCI_BUS = 2,
};

struct DeviceId {
    int32_t IdVendor = 0;
    int32_t IdProduct = 0;
    int32_t BcdDevice = 0;
    int32_t BusType = 0;

    constexpr DeviceId() = default;
    constexpr DeviceId(int32_t vendor, int32_t product, int32_t bcdDevice, int32_t busType)
        : IdVendor(vendor), IdProduct(product), BcdDevice(bcdDevice), BusType(busType)
    {
    }
    constexpr bool operator==(const DeviceId&) const = default;
};

enum DeviceEnum : int32_t {
    VEK_DEVICE_NONE = -1,
    VEK_DEVICE_ANY = 0,
    VEK_GENERIC_DEVELOPMENT_DEVICE = 1,
    VEK_DEVICE_USB = 2,
    VEK_QXCARD_DEVICE = 3,
    VEK_PVG_DEVICE = 4,
    VEK_QX_STIMULUS_DEVICE = 5,
    VEK_MEAUSB_DEVICE = 6,
    VEK_MEA_DEVICE = 7,
    VEK_FERREL_DEVICE = 8,
    VEK_DOLMIT_DEVICE = 9,
    VEK_PGA_DEVICE = 10,
    VEK_KRAV_DEVICE = 11,
    VEK_JOL_DEVICE = 12,
    VEK_DRUV_DEVICE = 13,
    VEK_RETINA_LED_DEVICE = 14,
    VEK_MEA_SWITCH_DEVICE = 15,
    VEK_MEA_IMPEDANCE_DEVICE = 16,
    VEK_CHANNELTEST_DEVICE = 17,
    VEK_SW2TO64_DEVICE = 18,
    VEK_RETINA_XAV_DONGLE = 19,
    VEK_PATHIDENT_DEVICE = 20,
    VEK_ZARVO_DEVICE = 21,
    VEK_CENDRIX_DEVICE = 22,
    VEK_ZARVOINJECT_DEVICE = 23,
    VEK_TREMAC_DEVICE = 24,
    VEK_RUDIZIVEDER_DEVICE = 25,
    VEK_ENCAPSULATOR_DEVICE = 26,
    VEK_MEASURETABLE_DEVICE = 27,
    VEK_ZOM_DEVICE = 28,
    VEK_WEP_DEVICE = 29,
    VEK_GLK_DEVICE = 30,
    VEK_GLK5_DEVICE = 31,
    VEK_SALTREV_STIMULATOR_DEVICE = 32,
    VEK_WQ_GEN_DEVICE = 33,
    VEK_SELVANE_DEVICE = 34,
    VEK_PERISTALTIC_PUMP_DEVICE = 35,
    VEK_EXTERN_BC_TESTER_DEVICE = 36,
    VEK_EXTERN_D_TESTER_DEVICE = 37,
    VEK_MEA_CLEAN_DEVICE = 39,
    VEK_MEA_COAT_DEVICE = 40,
    VEK_SMARTIMPLANT_DEVICE = 41,
    VEK_RASK08_DEVICE = 42,
    VEK_LUMBREL_DEVICE = 43,
    VEK_BVT_DEVICE = 44,
    VEK_SOVRIN_DEVICE = 45,
    QUARNEL_VALVE_CONTROL_DEVICE = 7000,
    QUARNEL_USSING_DEVICE = 7001,
    IVREL_SERDO_DEVICE = 8000,
    PEMDO_DEVICE = 9990,
    VEK_DEVICE_USB_CYPRESS = 9991,
};

// The family table: its rows through *ids and their count; an unknown value
// gives null and 0.
int VekUsb_GetDeviceIdsOfDeviceEnum(DeviceEnum family, const DeviceId** ids);

namespace vek::products {

// Vendor ids besides the maker's (vek::kMakerVendorId, request/VendorId.h).
inline constexpr uint16_t kCypressVendorId = 0x04B4;
inline constexpr uint16_t kPartnerVendorId = 0x1234;  // the partner's interface device
inline constexpr uint16_t kPciCardVendorId = 0x10E8;

// Cypress USB controllers waiting in their boot loader.
inline constexpr uint16_t kCypressFx1 = 0x6473;
inline constexpr uint16_t kCypressFx2Lp = 0x8613;
inline constexpr uint16_t kCypressFx3 = 0x00F3;

inline constexpr uint16_t kPartnerInterface = 0x0002;

// The maker's product ids, by family. A family of several products takes a
// block of consecutive ids starting at its First id; single products have
// their own id. Names tell the kind of device, not a model.
// The stimulus generators (family 4): their product ids select the encoding
// of stimulus data and the download transport (stimulation/transport).
inline constexpr uint16_t kStimGenListWord = 0xC5A0;
inline constexpr uint16_t kStimGenSegment = 0xC588;
inline constexpr uint16_t kStimGenFixedPortFirst = 0xC541;     // 0xC541-0xC543
inline constexpr uint16_t kStimGenFixedPortLast = 0xC543;
inline constexpr uint16_t kStimGenReportedPortFirst = 0xC544;  // 0xC544-0xC548, 0xC54A, 0xC54F
inline constexpr uint16_t kStimGenReportedPortLast = 0xC548;
inline constexpr uint16_t kStimGenReportedPortA = 0xC54A;
inline constexpr uint16_t kStimGenReportedPortF = 0xC54F;
inline constexpr uint16_t kStimGenReportedPortBlock = 0xB100;  // 0xB100-0xB1FF
inline constexpr uint16_t kStimGenBlockControl = 0xC260;
inline constexpr uint16_t kStimGenClassicControlFirst = 0xC261;  // 0xC261-0xC26F
inline constexpr uint16_t kStimGenClassicControlLast = 0xC26F;
inline constexpr uint16_t kStimGenBulkFirst = 0xC240;  // 0xC240-0xC24F
inline constexpr uint16_t kStimGenBulkLast = 0xC24F;
inline constexpr uint16_t kStimGenRawBulkFirst = 0xC248;  // 0xC248-0xC24A
inline constexpr uint16_t kStimGenRawBulkLast = 0xC24A;
inline constexpr uint16_t kStimGenDigitalPort = 0xC243;
inline constexpr uint16_t kStimGenFilterAmp = 0xC24B;
inline constexpr uint16_t kStimGenLegacyOutputMap = 0xC204;  // with bcdDevice 0x0800
inline constexpr uint16_t kStimGenOutputMap = 0xC502;
// How many of each block the family table lists.
inline constexpr uint16_t kStimGenClassicControlListed = 9;  // 0xC261-0xC269
inline constexpr uint16_t kStimulusGeneratorCount = 41;
inline constexpr uint16_t kCardStimulatorFirst = 0x1101;         // 14 stimulators beside the PCI card
inline constexpr uint16_t kCardStimulatorCount = 14;
// The MEA amplifier systems (53 rows): the products the library tells apart
// by id, then a block of further systems from kMeaAmplifierFirst.
inline constexpr uint16_t kMeaAmplifierFirst = 0x1201;           // the emulated MEA model's default
inline constexpr uint16_t kMeaAmplifierBlockCount = 46;          // 0x1201 .. 0x122E
inline constexpr uint16_t kMeaFixedAdapterFirst = 0xC504;        // 0xC504 .. 0xC508: fixed adapter,
inline constexpr uint16_t kMeaFixedAdapterLast = 0xC508;         //   u16 spike-detector thresholds
inline constexpr uint16_t kMeaFixedAdapterSystem = 0xC540;       // fixed adapter, adapter type 9999
inline constexpr uint16_t kSelvicRedLedReceiver = 0xC583;        // wireless receiver, red-LED headstages
inline constexpr uint16_t kMeaAmplifierCount = 53;
inline constexpr uint16_t kFerrelFirst = 0x1301;                 // 2 eight-channel potentiostats
inline constexpr uint16_t kDolmitAmplifier = 0x1311;
inline constexpr uint16_t kGainAmplifier = 0x1312;
inline constexpr uint16_t kKravDevice = 0x1313;
inline constexpr uint16_t kJolFirst = 0x1321;                    // 3
inline constexpr uint16_t kDruvFirst = 0x1331;                   // 2
inline constexpr uint16_t kRetinaLed = 0x1341;
inline constexpr uint16_t kMeaSwitchFirst = 0x1351;              // 2
inline constexpr uint16_t kImpedanceTesterFirst = 0x1361;        // 4
inline constexpr uint16_t kChannelTester = 0x1371;
inline constexpr uint16_t kTwoTo64Switch = 0x1372;
inline constexpr uint16_t kRetinaDongle = 0x1373;
inline constexpr uint16_t kPathIdentifier = 0x1374;
inline constexpr uint16_t kRobotFirst = 0x1381;                  // 3 robots
inline constexpr uint16_t kCendrixDevice = 0x1391;
inline constexpr uint16_t kInjectionRobot = 0x1392;
inline constexpr uint16_t kTremacDevice = 0x1393;
inline constexpr uint16_t kRudiziveder = 0x1394;
inline constexpr uint16_t kEncapsulator = 0x1395;
inline constexpr uint16_t kMeasureTable = 0x1396;
inline constexpr uint16_t kZomDevice = 0x1397;
inline constexpr uint16_t kWepDevice = 0x1398;
inline constexpr uint16_t kGlkFirst = 0x13A1;                    // 3 pumps and pressure controllers
inline constexpr uint16_t kGlk5First = 0x13B1;                   // 2
inline constexpr uint16_t kSaltrevStimulator = 0x13C1;
inline constexpr uint16_t kWqGenerator = 0x13C2;
inline constexpr uint16_t kSelvaneDevice = 0x13C3;
inline constexpr uint16_t kPeristalticPump = 0x13C4;
inline constexpr uint16_t kBcTester = 0x13C5;
inline constexpr uint16_t kDTester = 0x13C6;
inline constexpr uint16_t kMeaCleanerFirst = 0x13D1;             // 3
inline constexpr uint16_t kMeaCoaterFirst = 0x13E1;              // 3
inline constexpr uint16_t kImplant = 0x13F1;
inline constexpr uint16_t kRask08 = 0x13F2;
inline constexpr uint16_t kLumbrel = 0x13F3;
inline constexpr uint16_t kBvtDevice = 0x13F4;
inline constexpr uint16_t kSovrinStimulator = 0x13F5;
inline constexpr uint16_t kValveController = 0x1401;
inline constexpr uint16_t kUssingAmplifier = 0x1402;
inline constexpr uint16_t kSerdoInterfaceFirst = 0x1501;         // 14 interface devices
inline constexpr uint16_t kSerdoInterfaceCount = 14;

}  // namespace vek::products

namespace vek::list {

// Device-list filter rule (bus type ignored).
constexpr bool Matches16(int32_t filter, int32_t value)
{
    return filter == -1 || static_cast<uint16_t>(filter) == static_cast<uint16_t>(value);
}
constexpr bool FilterMatches(const DeviceId& filter, const DeviceId& device)
{
    return Matches16(filter.IdVendor, device.IdVendor) && Matches16(filter.IdProduct, device.IdProduct) &&
           Matches16(filter.BcdDevice, device.BcdDevice);
}

// Family rule: all four fields, -1 on either side matching.
constexpr bool FieldMatches(int32_t a, int32_t b) { return a == -1 || b == -1 || a == b; }
constexpr bool TypeMatches(const DeviceId& row, const DeviceId& id)
{
    return FieldMatches(row.IdVendor, id.IdVendor) && FieldMatches(row.IdProduct, id.IdProduct) &&
           FieldMatches(row.BcdDevice, id.BcdDevice) && FieldMatches(row.BusType, id.BusType);
}

// Families whose lists begin with the PCI cards.
constexpr bool FamilyListsPciCards(DeviceEnum family)
{
    return family == VEK_DEVICE_ANY || family == VEK_QXCARD_DEVICE || family == VEK_MEA_DEVICE;
}

}  // namespace vek::list
