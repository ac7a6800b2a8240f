/// @file
/// CVekUsbListEntryNet: one found device in the object API, owning a native
/// copy of its list entry, with the text template of ToString.
///
/// A disposed entry (Dispose, or moved from) has no native entry: its property
/// getters throw CUsbExceptionNet (0xE0100013); connecting a device to it
/// connects to nothing (0xA0100002).
///
/// Contract: a value (copies own their own native entry); not synchronised,
/// one thread at a time per object. Nothing blocks but the statics GetEntry
/// and GetEntryCount (a whole enumeration of the kernel-driver devices).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/core/DeviceIdNet.h"
#include "api/core/VekUsbEnumsNet.h"
#include "core/list/VekUsbListEntry.h"

namespace Vek::Usb {

/// One found device: its texts, ids and the backend's handle to open it.
class CVekUsbListEntryNet {
public:
    /// An empty entry (names no device).
    CVekUsbListEntryNet();
    /// Internal: a copy of a native entry.
    explicit CVekUsbListEntryNet(const CVekUsbListEntry& native);
    /// A copy with a native entry of its own (and the template).
    CVekUsbListEntryNet(const CVekUsbListEntryNet& other);
    /// Copies other's entry and template.
    CVekUsbListEntryNet& operator=(const CVekUsbListEntryNet& other);
    /// Takes other's entry; other is left disposed.
    CVekUsbListEntryNet(CVekUsbListEntryNet&&) noexcept = default;
    /// Takes other's entry; other is left disposed.
    CVekUsbListEntryNet& operator=(CVekUsbListEntryNet&&) noexcept = default;
    /// Disposes.
    ~CVekUsbListEntryNet();

    /// Deletes the native entry; a second call does nothing.
    void Dispose();

    /// The manufacturer text of the device's string descriptor ("N/A" when
    /// it cannot be read).
    std::string Manufacturer() const;
    /// The product text of the device's string descriptor ("N/A" when it
    /// cannot be read).
    std::string Product() const;
    /// The device's name (its product text; a boot loader's or a PCI card's
    /// name for those).
    std::string DeviceName() const;
    /// The serial number text.
    std::string SerialNumber() const;
    /// The hardware revision text the device reports ("N/A" when it does
    /// not answer).
    std::string HwVersion() const;
    /// The device's ids (vendor, product, bcdDevice, bus type 1 USB or 2 PCI).
    DeviceIdNet DeviceId() const;

    /// False for null; else whether both name the same device (two disposed
    /// entries are equal, a disposed and a live one are not).
    bool Equals(const CVekUsbListEntryNet* other) const;
    /// Equals(&other).
    bool operator==(const CVekUsbListEntryNet& other) const { return Equals(&other); }

    /// The template of ToString (default kDefaultFormat).
    void SetStringFormat(const std::string& formatTemplate) { m_formatTemplate = formatTemplate; }
    /// The template of ToString.
    const std::string& GetStringFormat() const { return m_formatTemplate; }
    /// The template with "%N" replaced by DeviceName and "%S" by SerialNumber;
    /// any other character after "%" is dropped with the "%", a "%" at the end
    /// is dropped, every other character is copied.
    std::string ToString() const;

    /// Entry `index` of the family among the kernel-driver devices (an empty
    /// entry when there is none at that index).
    static CVekUsbListEntryNet GetEntry(DeviceEnumNet family = DeviceEnumNet::VEK_DEVICE_ANY, uint32_t index = 0);
    /// The number of the family's kernel-driver devices.
    static uint32_t GetEntryCount(DeviceEnumNet family = DeviceEnumNet::VEK_DEVICE_ANY);

    /// Internal: the owned native entry (null once disposed).
    CVekUsbListEntry* GetUnManagedPointer() const { return m_pListEntry.get(); }

    /// The default template: the device name and the serial number in parentheses.
    static constexpr const char* kDefaultFormat = "%N (%S)";

private:
    const CVekUsbListEntry& Native() const;

    std::unique_ptr<CVekUsbListEntry> m_pListEntry;
    std::string m_formatTemplate = kDefaultFormat;
};

}  // namespace Vek::Usb
