/*
 * Implements the value semantics of a list entry and builds entries from PCI cards and from open
 * USB devices. An entry identifies its device by an owned device info or by a card path; copying
 * duplicates the info, moving hands the pointer over, and Release frees it. CreateFromDevice looks
 * at the descriptor ids first and asks the device for its texts when it is not a Cypress one. The
 * static lookups build a temporary list, whose USB entries come from CreateFromDevice, and return
 * a count or a copy.
 */
#include "core/list/VekUsbListEntry.h"

#include <cstring>
#include <strings.h>
#include <utility>

#include "core/list/VekUsbList.h"
#include "core/request/VendorRequest.h"

using namespace vek::list;

CVekUsbListEntry::CVekUsbListEntry(const CVekUsbListEntry& other)
    : m_manufacturer(other.m_manufacturer),
      m_product(other.m_product),
      m_deviceName(other.m_deviceName),
      m_serialNumber(other.m_serialNumber),
      m_hwVersion(other.m_hwVersion),
      m_deviceInfo(VekUsb_hal_DuplicateDeviceInfo(other.m_deviceInfo)),
      m_pciPath(other.m_pciPath),
      m_deviceId(other.m_deviceId)
{
}

CVekUsbListEntry& CVekUsbListEntry::operator=(const CVekUsbListEntry& other)
{
    if (this != &other) {
        // The copy is complete before this entry changes, so a std::bad_alloc while copying leaves
        // it as it was. The move then frees the old device info.
        CVekUsbListEntry copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CVekUsbListEntry::CVekUsbListEntry(CVekUsbListEntry&& other) noexcept
    : m_manufacturer(std::move(other.m_manufacturer)),
      m_product(std::move(other.m_product)),
      m_deviceName(std::move(other.m_deviceName)),
      m_serialNumber(std::move(other.m_serialNumber)),
      m_hwVersion(std::move(other.m_hwVersion)),
      m_deviceInfo(std::exchange(other.m_deviceInfo, nullptr)),
      m_pciPath(std::move(other.m_pciPath)),
      m_deviceId(other.m_deviceId)
{
}

CVekUsbListEntry& CVekUsbListEntry::operator=(CVekUsbListEntry&& other) noexcept
{
    if (this != &other) {
        // The old info is freed before its pointer is overwritten. The exchange below leaves null
        // in the source, so its destructor does not free the info this entry now owns.
        Release();
        m_manufacturer = std::move(other.m_manufacturer);
        m_product = std::move(other.m_product);
        m_deviceName = std::move(other.m_deviceName);
        m_serialNumber = std::move(other.m_serialNumber);
        m_hwVersion = std::move(other.m_hwVersion);
        m_deviceInfo = std::exchange(other.m_deviceInfo, nullptr);
        m_pciPath = std::move(other.m_pciPath);
        m_deviceId = other.m_deviceId;
    }
    return *this;
}

CVekUsbListEntry::~CVekUsbListEntry() { Release(); }

void CVekUsbListEntry::Release()
{
    VekUsb_hal_FreeDeviceInfo(m_deviceInfo);
    m_deviceInfo = nullptr;
}

bool CVekUsbListEntry::operator==(const CVekUsbListEntry& other) const
{
    // As soon as one side has a card path, the paths decide: a card against a USB entry compares a
    // path with an empty string and is unequal. Upper and lower case count as the same.
    if (!m_pciPath.empty() || !other.m_pciPath.empty())
        return strcasecmp(m_pciPath.c_str(), other.m_pciPath.c_str()) == 0;
    return VekUsb_hal_CompareDeviceInfo(m_deviceInfo, other.m_deviceInfo) == 0;
}

bool CVekUsbListEntry::SameDevice(const vekusb_hal_devinfo_t* info) const
{
    return info && m_deviceInfo && VekUsb_hal_CompareDeviceInfo(m_deviceInfo, info) == 0;
}

void CVekUsbListEntry::SetDeviceInfo(const vekusb_hal_devinfo_t* info)
{
    // Duplicate before Release: info may be this entry's own pointer from GetDeviceInfo, which
    // Release frees.
    vekusb_hal_devinfo_t* copy = VekUsb_hal_DuplicateDeviceInfo(info);
    Release();
    m_deviceInfo = copy;
    // A device info replaces a card path, so the entry does not name two devices; a null info
    // leaves the path alone.
    if (info)
        m_pciPath.clear();
}

void CVekUsbListEntry::SetTexts(std::string manufacturer, std::string product, std::string deviceName,
                                std::string serialNumber, std::string hwVersion)
{
    m_manufacturer = std::move(manufacturer);
    m_product = std::move(product);
    m_deviceName = std::move(deviceName);
    m_serialNumber = std::move(serialNumber);
    m_hwVersion = std::move(hwVersion);
}

CVekUsbListEntry CVekUsbListEntry::CreatePciCard(const std::string& devicePath, int32_t vendorId, int32_t productId,
                                                 uint32_t serialNumber, uint32_t revision)
{
    CVekUsbListEntry entry;
    entry.m_deviceId = DeviceId(vendorId, productId, 0, VEK_PCI_BUS);
    // The revision letter wraps after 26: 0 gives "A", 2 gives "C" and 27 gives "B".
    entry.SetTexts(kMakerCompanyName, kPciCardProduct, kPciCardProduct, std::to_string(serialNumber),
                   std::string(1, static_cast<char>('A' + (revision % 26))));
    entry.m_pciPath = devicePath;
    return entry;
}

namespace {

// A string descriptor of the device as text; "N/A" for index 0 (none) or a
// failing read.
std::string StringOf(vekusb_hal_device_t* device, uint8_t index)
{
    if (index == 0)
        return kNotAvailable;
    char text[256] = {};
    if (VekUsb_GetStringDescriptorAscii(device, index, text, sizeof text) != 0)
        return kNotAvailable;
    return text;
}

struct CypressName {
    uint16_t product;
    const char* productText;
    const char* deviceName;
};
constexpr CypressName kCypressNames[] = {
    {vek::products::kCypressFx3, "FX3", "Cypress FX3"},
    {vek::products::kCypressFx1, "FX1", "Cypress FX1"},
    {vek::products::kCypressFx2Lp, "FX2LP", "Cypress FX2LP"},
};

}  // namespace

CVekUsbListEntry CVekUsbListEntry::CreateFromDevice(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t* device)
{
    CVekUsbListEntry entry;
    VekUsb_DeviceId_t id;
    // The status is not checked: VekUsb_GetDeviceId zeroes id before it looks at the device, so
    // the fields read below are defined in any case.
    VekUsb_GetDeviceId(device, &id);
    entry.m_deviceId = DeviceId(id.vendorId, id.productId, id.bcdDevice, VEK_USB_BUS);
    entry.m_deviceInfo = VekUsb_hal_DuplicateDeviceInfo(info);

    if (id.vendorId == vek::products::kCypressVendorId) {
        // A product id outside the table keeps "unknown" and an empty device name. This branch
        // sends no string or revision request.
        std::string product = "unknown", name;
        for (const CypressName& c : kCypressNames) {
            if (c.product == id.productId) {
                product = c.productText;
                name = c.deviceName;
            }
        }
        entry.SetTexts("Cypress", product, name, "", "");
        return entry;
    }

    const uint8_t* d = VekUsb_hal_GetDeviceDescriptor(device);
    // Bytes 14, 15 and 16 of a USB device descriptor are the string indices of manufacturer,
    // product and serial number. Without a descriptor they become 0, which StringOf turns into
    // "N/A" without a request.
    const uint8_t iManufacturer = d ? d[14] : 0, iProduct = d ? d[15] : 0, iSerial = d ? d[16] : 0;
    std::string product = StringOf(device, iProduct);
    char revision[33] = {};
    std::string hw = VekUsb_GetHardwareRevision(device, revision, 32) == 0 ? std::string(revision) : kNotAvailable;
    entry.SetTexts(StringOf(device, iManufacturer), product, product, StringOf(device, iSerial), hw);
    return entry;
}

uint32_t CVekUsbListEntry::GetEntryCount(DeviceEnum family)
{
    // Each call runs its own enumeration, so the devices can change between GetEntryCount and
    // GetEntry: an index below the count may later name another device or give an empty entry.
    CVekUsbList list(family, nullptr, nullptr, nullptr, nullptr);
    return list.GetNumberOfDevices();
}

CVekUsbListEntry CVekUsbListEntry::GetEntry(DeviceEnum family, uint32_t index)
{
    CVekUsbList list(family, nullptr, nullptr, nullptr, nullptr);
    if (index >= list.GetNumberOfDevices())
        return {};
    return list.GetUsbListEntry(index);
}
