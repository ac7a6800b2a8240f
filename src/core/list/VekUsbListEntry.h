// One found device: its identity texts, its DeviceId and the backend's
// device info that a device object connects through.
//
// An entry is a value: copies own their own device info (duplicated through
// the handle API), so a copy stays valid whatever happens to the list it came
// from. PCI card entries carry the card's device path in place of a device
// info: GetDeviceInfo() is null for them (the card connects through its own
// layer, never through the handle API), and copies, comparison and
// destruction treat the path as they treat a device info.
//
// Contract: not synchronised; one thread at a time per object (distinct
// copies may be used on distinct threads). Nothing blocks but CreateFromDevice
// (string-descriptor and revision requests to the open device) and the
// statics GetEntryCount / GetEntry (a whole enumeration). Nothing throws but
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>

#include "core/hal/Hal.h"
#include "core/list/DeviceId.h"

class CVekUsbListEntry {
public:
    CVekUsbListEntry() = default;
    CVekUsbListEntry(const CVekUsbListEntry& other);
    CVekUsbListEntry& operator=(const CVekUsbListEntry& other);
    CVekUsbListEntry(CVekUsbListEntry&& other) noexcept;
    CVekUsbListEntry& operator=(CVekUsbListEntry&& other) noexcept;
    ~CVekUsbListEntry();

    // Same device: both device infos compare equal (VekUsb_hal_CompareDeviceInfo),
    // or both are PCI entries with the same card path. Two empty entries are
    // equal; an empty entry equals no device.
    bool operator==(const CVekUsbListEntry& other) const;
    // Whether this entry names the device of `info`.
    bool SameDevice(const vekusb_hal_devinfo_t* info) const;

    std::string GetManufacturer() const { return m_manufacturer; }
    std::string GetProduct() const { return m_product; }
    std::string GetDeviceName() const { return m_deviceName; }
    std::string GetSerialNumber() const { return m_serialNumber; }
    std::string GetHwVersion() const { return m_hwVersion; }
    DeviceId GetDeviceId() const { return m_deviceId; }
    // The owned device info (null for empty and PCI entries); valid while the
    // entry lives and is not assigned to.
    const vekusb_hal_devinfo_t* GetDeviceInfo() const { return m_deviceInfo; }
    // The card's device path of a PCI entry, empty otherwise.
    const std::string& GetPciDevicePath() const { return m_pciPath; }
    bool IsEmpty() const { return m_deviceInfo == nullptr && m_pciPath.empty(); }

    void SetDeviceId(const DeviceId& id) { m_deviceId = id; }
    // Stores a duplicate of info (null clears it); the old one is freed.
    void SetDeviceInfo(const vekusb_hal_devinfo_t* info);
    void SetTexts(std::string manufacturer, std::string product, std::string deviceName, std::string serialNumber,
                  std::string hwVersion);

    // A PCI card entry: DeviceId {card vendor, card product, 0, PCI}, the
    // maker's name, product and device name "QX_Card", the serial in
    // decimal, hardware version 'A' + revision.
    static CVekUsbListEntry CreatePciCard(const std::string& devicePath, int32_t vendorId, int32_t productId,
                                          uint32_t serialNumber, uint32_t revision);
    // An entry of an open USB device (see the list's enumeration): DeviceId
    // from the cached descriptor (bus type USB), a duplicate of info, texts
    // from the string descriptors ("N/A" where they fail) and the hardware
    // revision; Cypress boot devices get their fixed names.
    static CVekUsbListEntry CreateFromDevice(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t* device);

    // Count of / copy of entry `index` of a temporary kernel-driver list of
    // the family (no callbacks); an empty entry beyond the count.
    static uint32_t GetEntryCount(DeviceEnum family);
    static CVekUsbListEntry GetEntry(DeviceEnum family, uint32_t index);

private:
    void Release();

    std::string m_manufacturer;
    std::string m_product;
    std::string m_deviceName;
    std::string m_serialNumber;
    std::string m_hwVersion;
    vekusb_hal_devinfo_t* m_deviceInfo = nullptr;
    std::string m_pciPath;
    DeviceId m_deviceId;
};

namespace vek::list {

// The manufacturer text of PCI card entries.
inline constexpr const char* kMakerCompanyName = "Vek Laboratory Systems";
inline constexpr const char* kPciCardProduct = "QX_Card";
// What an entry shows for a text the device did not give.
inline constexpr const char* kNotAvailable = "N/A";

}  // namespace vek::list
