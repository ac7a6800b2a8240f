// CVekUsbListEntryNet: one found device in the object API, owning a native
// copy of its list entry, with the text template of ToString.
//
// A disposed entry (Dispose, or moved from) has no native entry: its property
// getters throw CUsbExceptionNet (0xE0100013); connecting a device to it
// connects to nothing (0xA0100002).
//
// Contract: a value (copies own their own native entry); not synchronised,
// one thread at a time per object. Nothing blocks but the statics GetEntry
// and GetEntryCount (a whole enumeration of the kernel-driver devices).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/core/DeviceIdNet.h"
#include "api/core/VekUsbEnumsNet.h"
#include "core/list/VekUsbListEntry.h"

namespace Vek::Usb {

class CVekUsbListEntryNet {
public:
    // An empty entry (names no device).
    CVekUsbListEntryNet();
    // Internal: a copy of a native entry.
    explicit CVekUsbListEntryNet(const CVekUsbListEntry& native);
    CVekUsbListEntryNet(const CVekUsbListEntryNet& other);
    CVekUsbListEntryNet& operator=(const CVekUsbListEntryNet& other);
    CVekUsbListEntryNet(CVekUsbListEntryNet&&) noexcept = default;
    CVekUsbListEntryNet& operator=(CVekUsbListEntryNet&&) noexcept = default;
    ~CVekUsbListEntryNet();

    // Deletes the native entry; a second call does nothing.
    void Dispose();

    std::string Manufacturer() const;
    std::string Product() const;
    std::string DeviceName() const;
    std::string SerialNumber() const;
    std::string HwVersion() const;
    DeviceIdNet DeviceId() const;

    // False for null; else whether both name the same device (two disposed
    // entries are equal, a disposed and a live one are not).
    bool Equals(const CVekUsbListEntryNet* other) const;
    bool operator==(const CVekUsbListEntryNet& other) const { return Equals(&other); }

    void SetStringFormat(const std::string& formatTemplate) { m_formatTemplate = formatTemplate; }
    const std::string& GetStringFormat() const { return m_formatTemplate; }
    // The template with "%N" replaced by DeviceName and "%S" by SerialNumber;
    // any other character after "%" is dropped with the "%", a "%" at the end
    // is dropped, every other character is copied.
    std::string ToString() const;

    // Entry `index` of the family among the kernel-driver devices (an empty
    // entry when there is none at that index), and their count.
    static CVekUsbListEntryNet GetEntry(DeviceEnumNet family = DeviceEnumNet::VEK_DEVICE_ANY, uint32_t index = 0);
    static uint32_t GetEntryCount(DeviceEnumNet family = DeviceEnumNet::VEK_DEVICE_ANY);

    // Internal: the owned native entry (null once disposed).
    CVekUsbListEntry* GetUnManagedPointer() const { return m_pListEntry.get(); }

    static constexpr const char* kDefaultFormat = "%N (%S)";

private:
    const CVekUsbListEntry& Native() const;

    std::unique_ptr<CVekUsbListEntry> m_pListEntry;
    std::string m_formatTemplate = kDefaultFormat;
};

}  // namespace Vek::Usb
