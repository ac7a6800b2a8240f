/// @file
/// DriverVersionNet: the object API's version list, owning one native
/// DriverVersion_t. Lookups never fail: an index at or beyond the count or a
/// destination never added answers the neutral value of each getter (code -1
/// UnknownDest, status 0xFFFFFFFF, version words 0, empty texts, "N/A" for the
/// version text).
///
/// Contract: a value (copies own their own list); not synchronised, one thread
/// at a time per object. Nothing blocks or throws (but std::bad_alloc).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/firmware/CFirmwareDestinationNet.h"
#include "core/version/DriverVersion.h"

namespace Vek::Usb {

/// The firmware versions of a device's destinations (CVekUsbNet::GetVersion):
/// per entry the destination's code, name, serial number, the status of its
/// version request and its version (major << 16 | minor). Entries are looked
/// up by index (0-based, list order) or by destination code.
class DriverVersionNet {
public:
    /// An empty list.
    DriverVersionNet();
    /// A copy with a list of its own.
    DriverVersionNet(const DriverVersionNet& other);
    /// Copies other's list.
    DriverVersionNet& operator=(const DriverVersionNet& other);
    /// Takes other's list.
    DriverVersionNet(DriverVersionNet&&) noexcept = default;
    /// Takes other's list.
    DriverVersionNet& operator=(DriverVersionNet&&) noexcept = default;
    ~DriverVersionNet();

    /// Internal: replaces the owned list by `version` (taken over; null gives
    /// an empty list), freeing the old one.
    void SetCppVersion(DriverVersion_t* version);
    /// Internal: the owned native list.
    const DriverVersion_t& GetCppVersion() const { return *m_version; }

    /// The number of entries.
    uint32_t GetNumEntries() const;
    /// The destination code of entry index.
    CFirmwareDestinationNet GetDestinationCode(uint32_t index) const;
    /// The name the device reports for entry index's destination.
    std::string GetDestinationName(uint32_t index) const;
    /// The name the device reports for the destination.
    std::string GetDestinationName(CFirmwareDestinationNet destination) const;
    /// The serial number of entry index's destination.
    std::string GetSerialNumber(uint32_t index) const;
    /// The serial number of the destination.
    std::string GetSerialNumber(CFirmwareDestinationNet destination) const;
    /// The status of entry index's version request (0: answered).
    uint32_t GetStatus(uint32_t index) const;
    /// The status of the destination's version request (0: answered).
    uint32_t GetStatus(CFirmwareDestinationNet destination) const;
    /// Entry index's version word, major << 16 | minor.
    uint32_t GetVersionInt(uint32_t index) const;
    /// The destination's version word, major << 16 | minor.
    uint32_t GetVersionInt(CFirmwareDestinationNet destination) const;
    /// The major part (high 16 bits) of entry index's version.
    uint32_t GetMajor(uint32_t index) const;
    /// The major part of the destination's version.
    uint32_t GetMajor(CFirmwareDestinationNet destination) const;
    /// The minor part (low 16 bits) of entry index's version.
    uint32_t GetMinor(uint32_t index) const;
    /// The minor part of the destination's version.
    uint32_t GetMinor(CFirmwareDestinationNet destination) const;
    /// Entry index's version as FormatVersion prints it.
    std::string GetVersionString(uint32_t index) const;
    /// The destination's version as FormatVersion prints it.
    std::string GetVersionString(CFirmwareDestinationNet destination) const;

    /// "%d.%02d" of major and minor when major < 100, else an empty text.
    static std::string FormatVersion(uint32_t version);

private:
    std::unique_ptr<DriverVersion_t> m_version;
};

}  // namespace Vek::Usb
