// DriverVersionNet: the object API's version list, owning one native
// DriverVersion_t. Lookups never fail: an index at or beyond the count or a
// destination never added answers the neutral value of each getter (code -1
// UnknownDest, status 0xFFFFFFFF, version words 0, empty texts, "N/A" for the
// version text).
//
// Contract: a value (copies own their own list); not synchronised, one thread
// at a time per object. Nothing blocks or throws (but std::bad_alloc).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/firmware/CFirmwareDestinationNet.h"
#include "core/version/DriverVersion.h"

namespace Vek::Usb {

class DriverVersionNet {
public:
    DriverVersionNet();
    DriverVersionNet(const DriverVersionNet& other);
    DriverVersionNet& operator=(const DriverVersionNet& other);
    DriverVersionNet(DriverVersionNet&&) noexcept = default;
    DriverVersionNet& operator=(DriverVersionNet&&) noexcept = default;
    ~DriverVersionNet();

    // Internal: replaces the owned list by `version` (taken over; null gives
    // an empty list), freeing the old one.
    void SetCppVersion(DriverVersion_t* version);
    const DriverVersion_t& GetCppVersion() const { return *m_version; }

    uint32_t GetNumEntries() const;
    CFirmwareDestinationNet GetDestinationCode(uint32_t index) const;
    std::string GetDestinationName(uint32_t index) const;
    std::string GetDestinationName(CFirmwareDestinationNet destination) const;
    std::string GetSerialNumber(uint32_t index) const;
    std::string GetSerialNumber(CFirmwareDestinationNet destination) const;
    uint32_t GetStatus(uint32_t index) const;
    uint32_t GetStatus(CFirmwareDestinationNet destination) const;
    uint32_t GetVersionInt(uint32_t index) const;
    uint32_t GetVersionInt(CFirmwareDestinationNet destination) const;
    uint32_t GetMajor(uint32_t index) const;
    uint32_t GetMajor(CFirmwareDestinationNet destination) const;
    uint32_t GetMinor(uint32_t index) const;
    uint32_t GetMinor(CFirmwareDestinationNet destination) const;
    std::string GetVersionString(uint32_t index) const;
    std::string GetVersionString(CFirmwareDestinationNet destination) const;

    // "%d.%02d" of major and minor when major < 100, else an empty text.
    static std::string FormatVersion(uint32_t version);

private:
    std::unique_ptr<DriverVersion_t> m_version;
};

}  // namespace Vek::Usb
