/*
 * Builds a list of the attached devices and keeps it current. The constructors store the callbacks
 * and the filter, then enumerate: they subscribe to hot-plug events, take the update lock and hand
 * each device info to the probe, which opens the device, matches it and adds an entry. An arrival
 * takes the same probe path under the same lock, and its callback runs after the lock is released.
 * The entry vector is shared by the enumerating and the notifying thread, so filter and callbacks
 * must be set before the subscription starts.
 */
#include "core/list/VekUsbList.h"

#include <atomic>
#include <set>

#include "core/hotplug/HotPlug.h"
#include "core/request/VendorId.h"
#include "core/request/VendorRequest.h"

namespace {

std::vector<CVekUsbListEntry> NoPciCards() { return {}; }

std::atomic<CVekUsbList::PciCardEnumerator> g_pciCards{NoPciCards};

}  // namespace

void CVekUsbList::SetPciCardEnumerator(PciCardEnumerator enumerator)
{
    // A null argument puts NoPciCards back, so AddPciCards can call the stored pointer without a
    // check.
    g_pciCards.store(enumerator ? enumerator : NoPciCards);
}

CVekUsbList::CVekUsbList(DeviceEnum family, VekUsbListCallback arrival, VekUsbListCallback removal, void* context,
                         const char* provider)
    : m_arrival(arrival), m_removal(removal), m_context(context), m_deviceEnum(family)
{
    if (provider)
        m_provider = std::string(provider);
    // Cards are added before Enumerate subscribes: no hot-plug update can touch m_entries yet, so
    // the update lock is not needed.
    if (vek::list::FamilyListsPciCards(family))
        AddPciCards();
    const DeviceId* rows = nullptr;
    const int count = VekUsb_GetDeviceIdsOfDeviceEnum(family, &rows);
    if (rows && count > 0)
        m_filter.assign(rows, rows + count);
    Enumerate();
}

CVekUsbList::CVekUsbList(const DeviceId* ids, int count, VekUsbListCallback arrival, VekUsbListCallback removal,
                         void* context, const char* provider)
    : m_arrival(arrival), m_removal(removal), m_context(context), m_deviceEnum(VEK_DEVICE_NONE)
{
    if (provider)
        m_provider = std::string(provider);
    if (ids && count > 0)
        m_filter.assign(ids, ids + count);
    Enumerate();
}

CVekUsbList::~CVekUsbList()
{
    // Leave the subscriber set first: an update coming in on the notifying thread would otherwise
    // use m_entries while it is being destroyed.
    Unsubscribe(this, GetProvider());
    m_entries.clear();
}

CVekUsbListEntry& CVekUsbList::GetUsbListEntry(uint32_t index)
{
    if (index >= m_entries.size()) {
        // The caller gets a non-const reference and may have written to m_empty, so it is reset on
        // each out-of-range call.
        m_empty = CVekUsbListEntry();
        return m_empty;
    }
    return m_entries[index];
}

void CVekUsbList::Enumerate()
{
    // Subscribing before the walk closes the gap in which a device could arrive unseen. A device
    // reported by both the event and the iterator is probed twice, and AddEntry drops the second.
    Subscribe(this, GetProvider());
    std::lock_guard lock(m_updates);
    vekusb_hal_iterator_t* iterator = VekUsb_provider_CreateDeviceListIterator(GetProvider());
    if (!iterator)
        return;
    while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(iterator)) {
        ProbeDevice(info);
        VekUsb_hal_FreeDeviceInfo(info);
    }
    VekUsb_hal_FreeDeviceListIterator(iterator);
}

void CVekUsbList::AddPciCards()
{
    for (CVekUsbListEntry& card : g_pciCards.load()())
        if (!card.GetPciDevicePath().empty())
            m_entries.push_back(std::move(card));
}

void CVekUsbList::ProbeDevice(const vekusb_hal_devinfo_t* info)
{
    vekusb_hal_device_t* device = nullptr;
    if (VekUsb_hal_OpenDevice(info, &device, 0) != 0 || !device)
        return;
    AddIfMatching(info, device);
    VekUsb_hal_CloseDevice(&device);
}

void CVekUsbList::AddIfMatching(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t* device)
{
    VekUsb_DeviceId_t raw;
    if (VekUsb_GetDeviceId(device, &raw) != 0)
        return;
    const DeviceId id(raw.vendorId, raw.productId, raw.bcdDevice, VEK_USB_BUS);
    for (const DeviceId& filter : m_filter) {
        if (vek::list::FilterMatches(filter, id)) {
            AddEntry(info, device);
            return;
        }
    }
    // The function-id scan comes last because it sends requests to the device; a descriptor match
    // has already returned. Lists built from explicit ids hold VEK_DEVICE_NONE and skip it.
    if (m_deviceEnum != VEK_DEVICE_NONE && id.IdVendor == vek::kMakerVendorId && HostsFamilyFunction(device))
        AddEntry(info, device);
}

bool CVekUsbList::HostsFamilyFunction(vekusb_hal_device_t* device) const
{
    std::set<uint32_t> seen;
    for (uint32_t index = 0; index <= kMaxFunctionIdIndex; ++index) {
        uint32_t id = 0;
        if (VekUsb_GetFunctionId(device, index, &id) != 0 || id == 0 || id > 65535)
            return false;
        if (id == static_cast<uint32_t>(m_deviceEnum))
            return true;
        // A device that repeats an id has told all it knows.
        if (!seen.insert(id).second)
            return false;
    }
    return false;
}

void CVekUsbList::AddEntry(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t* device)
{
    for (const CVekUsbListEntry& entry : m_entries)
        if (entry.SameDevice(info))
            return;
    m_entries.push_back(CVekUsbListEntry::CreateFromDevice(info, device));
}

bool CVekUsbList::IsDeviceTypeOf(const CVekUsbListEntry& entry, DeviceEnum family)
{
    const DeviceId* rows = nullptr;
    const int count = VekUsb_GetDeviceIdsOfDeviceEnum(family, &rows);
    const DeviceId id = entry.GetDeviceId();
    for (int i = 0; i < count; ++i)
        if (vek::list::TypeMatches(rows[i], id))
            return true;
    return false;
}

// Takes no lock: UpdateForDeviceChange calls it with m_updates held, and locking this
// non-recursive mutex again on the same thread would deadlock.
bool CVekUsbList::FindEntry(const vekusb_hal_devinfo_t* info, CVekUsbListEntry& entry) const
{
    for (const CVekUsbListEntry& e : m_entries) {
        if (e.SameDevice(info)) {
            entry = e;
            return true;
        }
    }
    return false;
}

void CVekUsbList::RemoveEntry(const vekusb_hal_devinfo_t* info)
{
    std::erase_if(m_entries, [info](const CVekUsbListEntry& e) { return e.SameDevice(info); });
}

void CVekUsbList::Subscribe(CVekUsbList* list, const char* provider) { vek::hotplug::Subscribe(list, provider); }

void CVekUsbList::Unsubscribe(CVekUsbList* list, const char* provider) { vek::hotplug::Unsubscribe(list, provider); }

void CVekUsbList::OnDeviceChange(void* context, uint32_t event, vekusb_hal_devinfo_t* info)
{
    vek::hotplug::OnDeviceChange(context, event, info);
}

void CVekUsbList::HandleDeviceChange(uint32_t event, const vekusb_hal_devinfo_t* info)
{
    // The temporary result lives until Run returns, so the entry pointer is valid during the
    // callback alone; a callback that needs it longer must copy the entry.
    UpdateForDeviceChange(event, info).Run();
}

CVekUsbList::PendingCallback CVekUsbList::UpdateForDeviceChange(uint32_t event, const vekusb_hal_devinfo_t* info)
{
    PendingCallback pending;
    std::lock_guard lock(m_updates);
    if (event == kHotPlugArrival) {
        ProbeDevice(info);
        // What counts is that the device is listed, not that it was just added, so a device the
        // enumeration had already found is still reported here.
        if (FindEntry(info, pending.entry))
            pending.callback = m_arrival;
    } else if (event == kHotPlugRemoval && FindEntry(info, pending.entry)) {
        RemoveEntry(info);
        pending.callback = m_removal;
    }
    pending.context = m_context;
    return pending;
}
