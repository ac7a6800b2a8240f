/*
 * Keeps the results of version queries in the order they were added and answers lookups by
 * position or by firmware destination. AddEntry appends to m_entries and notes the position in
 * m_index; EntryAt and EntryOf turn either key into an entry or null, and Field puts a neutral
 * value in place of null. Positions hold until Clear, since entries are not removed singly.
 */
#include "core/version/DriverVersion.h"

#include <cstdio>

namespace {

// Not 0, because a status of 0 means the query was answered.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// get runs only for an existing entry, so the getters' lambdas need no null check.
template <typename T, typename F>
T Field(const VersionListEntry* entry, T fallback, F get)
{
    return entry ? get(*entry) : fallback;
}

std::string VersionText(const VersionListEntry* entry)
{
    if (!entry || entry->status != 0)
        return "N/A";
    return DriverVersion_t::FormatVersion(entry->version);
}

}  // namespace

void DriverVersion_t::AddEntry(uint32_t version, uint32_t status, CFirmwareDestination destination,
                               const std::string& name, const std::string& serial)
{
    m_entries.push_back({static_cast<uint32_t>(destination), name, status, version, serial});
    // Must follow the append. Adding destination 5 twice to an empty list leaves both entries
    // reachable by index and m_index[5] at 1.
    m_index[static_cast<uint32_t>(destination)] = static_cast<uint32_t>(m_entries.size() - 1);
}

void DriverVersion_t::Clear()
{
    m_entries.clear();
    m_index.clear();
}

// The pointer is into the vector, so a later AddEntry or Clear can invalidate it.
const VersionListEntry* DriverVersion_t::EntryAt(uint32_t index) const
{
    return index < m_entries.size() ? &m_entries[index] : nullptr;
}

const VersionListEntry* DriverVersion_t::EntryOf(CFirmwareDestination destination) const
{
    auto it = m_index.find(static_cast<uint32_t>(destination));
    // Needs no range check, since both containers grow and are cleared together.
    return it == m_index.end() ? nullptr : &m_entries[it->second];
}

CFirmwareDestination DriverVersion_t::GetDestinationCode(uint32_t index) const
{
    return static_cast<CFirmwareDestination>(
        Field(EntryAt(index), kNone, [](const VersionListEntry& e) { return e.destination; }));
}

// Defines the index and destination overloads from one expression over e, so the two cannot drift
// apart.
#define VEK_VERSION_GETTERS(Type, Name, fallback, expr)                                                         \
    Type DriverVersion_t::Name(uint32_t index) const                                                            \
    {                                                                                                           \
        return Field(EntryAt(index), Type(fallback), [](const VersionListEntry& e) { return Type(expr); });     \
    }                                                                                                           \
    Type DriverVersion_t::Name(CFirmwareDestination destination) const                                          \
    {                                                                                                           \
        return Field(EntryOf(destination), Type(fallback), [](const VersionListEntry& e) { return Type(expr); }); \
    }

// The fallbacks apply to missing entries only: a stored 0xFFFFFFFF gives 65535 for major and
// minor.
VEK_VERSION_GETTERS(std::string, GetDestinationName, "", e.name)
VEK_VERSION_GETTERS(std::string, GetSerialNumber, "", e.serialNumber)
VEK_VERSION_GETTERS(uint32_t, GetStatus, kNone, e.status)
VEK_VERSION_GETTERS(uint32_t, GetVersionInt, 0, e.version)
VEK_VERSION_GETTERS(uint32_t, GetMajor, 0, e.version >> 16)
VEK_VERSION_GETTERS(uint32_t, GetMinor, 0, e.version & 0xFFFFu)
#undef VEK_VERSION_GETTERS

std::string DriverVersion_t::GetVersionString(uint32_t index) const { return VersionText(EntryAt(index)); }

std::string DriverVersion_t::GetVersionString(CFirmwareDestination destination) const
{
    return VersionText(EntryOf(destination));
}

std::string DriverVersion_t::FormatVersion(uint32_t version)
{
    const uint32_t major = version >> 16;
    if (major >= 100)
        return {};
    // The longest text is "99.65535". The minor is padded to two digits but not cut: 0x00020005
    // gives "2.05", minor 123 gives "2.123".
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", major, version & 0xFFFFu);
    return text;
}
