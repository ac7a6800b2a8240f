/*
 * Owns a copy of a native list entry and answers the property getters from it. They go through
 * Native(), which turns a disposed entry into an exception, while copying, Equals and Dispose
 * handle the null pointer themselves. ToString calls getters only for placeholders it meets, so on
 * a disposed entry it throws only if the template holds "%N" or "%S".
 */
#include "api/core/VekUsbListEntryNet.h"

#include "api/core/UsbExceptionNet.h"
#include "core/Status.h"

namespace Vek::Usb {

CVekUsbListEntryNet::CVekUsbListEntryNet() : m_pListEntry(std::make_unique<CVekUsbListEntry>()) {}

CVekUsbListEntryNet::CVekUsbListEntryNet(const CVekUsbListEntry& native)
    : m_pListEntry(std::make_unique<CVekUsbListEntry>(native))
{
}

// A disposed source gives a disposed copy that still carries the template.
CVekUsbListEntryNet::CVekUsbListEntryNet(const CVekUsbListEntryNet& other)
    : m_pListEntry(other.m_pListEntry ? std::make_unique<CVekUsbListEntry>(*other.m_pListEntry) : nullptr),
      m_formatTemplate(other.m_formatTemplate)
{
}

CVekUsbListEntryNet& CVekUsbListEntryNet::operator=(const CVekUsbListEntryNet& other)
{
    if (this != &other) {
        // The new entry is built before the old one is freed, so a failed allocation here leaves
        // both members as they were.
        m_pListEntry = other.m_pListEntry ? std::make_unique<CVekUsbListEntry>(*other.m_pListEntry) : nullptr;
        m_formatTemplate = other.m_formatTemplate;
    }
    return *this;
}

CVekUsbListEntryNet::~CVekUsbListEntryNet() = default;

void CVekUsbListEntryNet::Dispose() { m_pListEntry.reset(); }

const CVekUsbListEntry& CVekUsbListEntryNet::Native() const
{
    if (!m_pListEntry)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    return *m_pListEntry;
}

std::string CVekUsbListEntryNet::Manufacturer() const { return Native().GetManufacturer(); }
std::string CVekUsbListEntryNet::Product() const { return Native().GetProduct(); }
std::string CVekUsbListEntryNet::DeviceName() const { return Native().GetDeviceName(); }
std::string CVekUsbListEntryNet::SerialNumber() const { return Native().GetSerialNumber(); }
std::string CVekUsbListEntryNet::HwVersion() const { return Native().GetHwVersion(); }
DeviceIdNet CVekUsbListEntryNet::DeviceId() const { return DeviceIdNet(Native().GetDeviceId()); }

bool CVekUsbListEntryNet::Equals(const CVekUsbListEntryNet* other) const
{
    if (!other)
        return false;
    // Settles the cases with a null pointer first, so the comparison below dereferences two live
    // entries. The templates play no part in equality.
    if (!m_pListEntry || !other->m_pListEntry)
        return !m_pListEntry && !other->m_pListEntry;
    return *m_pListEntry == *other->m_pListEntry;
}

std::string CVekUsbListEntryNet::ToString() const
{
    std::string text;
    for (size_t i = 0; i < m_formatTemplate.size(); ++i) {
        const char c = m_formatTemplate[i];
        if (c != '%') {
            text += c;
            continue;
        }
        // Steps onto the character after "%", and the loop's own increment then passes it, so it
        // is never copied as plain text. With name "X" and serial "7", "%N (%S)" gives "X (7)";
        // "100%%" gives "100", since the second "%" is dropped too.
        if (++i == m_formatTemplate.size())
            break;  // a "%" at the end
        if (m_formatTemplate[i] == 'N')
            text += DeviceName();
        else if (m_formatTemplate[i] == 'S')
            text += SerialNumber();
    }
    return text;
}

CVekUsbListEntryNet CVekUsbListEntryNet::GetEntry(DeviceEnumNet family, uint32_t index)
{
    // The cast keeps the number, so both family enums must use the same values; the same holds for
    // GetEntryCount.
    return CVekUsbListEntryNet(CVekUsbListEntry::GetEntry(static_cast<DeviceEnum>(family), index));
}

uint32_t CVekUsbListEntryNet::GetEntryCount(DeviceEnumNet family)
{
    return CVekUsbListEntry::GetEntryCount(static_cast<DeviceEnum>(family));
}

}  // namespace Vek::Usb
