/*
 * Wraps one heap-allocated native version list and forwards the lookups to it, translating
 * destination codes with ToNet and ToNative. The getters dereference the pointer without a test,
 * relying on the constructors and SetCppVersion to keep it set. A move empties the source, which
 * needs a new list by assignment or SetCppVersion before it is read or copied again.
 */
#include "api/core/DriverVersionNet.h"

namespace Vek::Usb {

DriverVersionNet::DriverVersionNet() : m_version(std::make_unique<DriverVersion_t>()) {}

DriverVersionNet::DriverVersionNet(const DriverVersionNet& other)
    : m_version(std::make_unique<DriverVersion_t>(*other.m_version))
{
}

DriverVersionNet& DriverVersionNet::operator=(const DriverVersionNet& other)
{
    // The copy is complete before the old list is freed, so a failed allocation leaves this object
    // unchanged.
    if (this != &other)
        m_version = std::make_unique<DriverVersion_t>(*other.m_version);
    return *this;
}

DriverVersionNet::~DriverVersionNet() = default;

void DriverVersionNet::SetCppVersion(DriverVersion_t* version)
{
    // The list must come from new and must not be the one already owned, which reset would delete
    // while keeping its pointer.
    m_version.reset(version ? version : new DriverVersion_t);
}

uint32_t DriverVersionNet::GetNumEntries() const { return m_version->GetNumEntries(); }

CFirmwareDestinationNet DriverVersionNet::GetDestinationCode(uint32_t index) const
{
    return ToNet(m_version->GetDestinationCode(index));
}

// Each getter by index and by destination forwards to the native list.
#define VEK_VERSION_GETTER(type, name)                                                                            \
    type DriverVersionNet::name(uint32_t index) const { return m_version->name(index); }                          \
    type DriverVersionNet::name(CFirmwareDestinationNet destination) const                                        \
    {                                                                                                             \
        return m_version->name(ToNative(destination));                                                            \
    }
// Each use defines two overloads, by index and by destination. A version word of 0x0001000A gives
// major 1 and minor 10.
VEK_VERSION_GETTER(std::string, GetDestinationName)
VEK_VERSION_GETTER(std::string, GetSerialNumber)
VEK_VERSION_GETTER(uint32_t, GetStatus)
VEK_VERSION_GETTER(uint32_t, GetVersionInt)
VEK_VERSION_GETTER(uint32_t, GetMajor)
VEK_VERSION_GETTER(uint32_t, GetMinor)
VEK_VERSION_GETTER(std::string, GetVersionString)
#undef VEK_VERSION_GETTER

std::string DriverVersionNet::FormatVersion(uint32_t version) { return DriverVersion_t::FormatVersion(version); }

}  // namespace Vek::Usb
