// Version lists: per firmware destination of a device, the answer of its
// version query (status, version word major << 16 | minor), its name and its
// serial text. Filled by CVekUsb::GetVersion, by the PCI card device from its
// driver, and compared by the firmware updater.
//
// Contract: a plain value (copyable); not synchronised, one thread at a time
// per object. Nothing blocks or throws (but std::bad_alloc). Lookups never
// fail: an index at or beyond the count, or a destination never added,
// answers the neutral value of each getter (code and status 0xFFFFFFFF,
// version words 0, empty texts, "N/A" for the version text).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "firmware/FirmwareDestination.h"

struct VersionListEntry {
    uint32_t destination = 0;
    std::string name;
    uint32_t status = 0;         // status of the version query, 0 = answered
    uint32_t version = 0;        // major << 16 | minor; 0xFFFFFFFF when unanswered
    std::string serialNumber;
};

class DriverVersion_t {
public:
    DriverVersion_t() = default;

    // Appends an entry; the destination maps to its latest entry.
    void AddEntry(uint32_t version, uint32_t status, CFirmwareDestination destination, const std::string& name,
                  const std::string& serial);
    void Clear();

    uint32_t GetNumEntries() const { return static_cast<uint32_t>(m_entries.size()); }
    CFirmwareDestination GetDestinationCode(uint32_t index) const;

    std::string GetDestinationName(uint32_t index) const;
    std::string GetDestinationName(CFirmwareDestination destination) const;
    std::string GetSerialNumber(uint32_t index) const;
    std::string GetSerialNumber(CFirmwareDestination destination) const;
    uint32_t GetStatus(uint32_t index) const;
    uint32_t GetStatus(CFirmwareDestination destination) const;
    uint32_t GetVersionInt(uint32_t index) const;
    uint32_t GetVersionInt(CFirmwareDestination destination) const;
    uint32_t GetMajor(uint32_t index) const;
    uint32_t GetMajor(CFirmwareDestination destination) const;
    uint32_t GetMinor(uint32_t index) const;
    uint32_t GetMinor(CFirmwareDestination destination) const;
    // The formatted version when the query answered (status 0), else "N/A".
    std::string GetVersionString(uint32_t index) const;
    std::string GetVersionString(CFirmwareDestination destination) const;

    // "%d.%02d" of major and minor when major < 100, else an empty text
    // (so an unanswered 0xFFFFFFFF prints empty).
    static std::string FormatVersion(uint32_t version);

    // The entry at index, or null.
    const VersionListEntry* EntryAt(uint32_t index) const;
    // The latest entry of the destination, or null.
    const VersionListEntry* EntryOf(CFirmwareDestination destination) const;

private:
    std::map<uint32_t, uint32_t> m_index;  // destination code -> index of its latest entry
    std::vector<VersionListEntry> m_entries;
};
