/*
 * Wraps a native CVekUsbList as an object that hands out copies of its entries and turns native
 * callbacks into events. The public constructors all lead to one private constructor, which gives
 * the native list two callbacks. A callback goes through Raise, which has MakeEntry copy the entry
 * and apply the template, and then reaches the handlers. Queries reach the list through Native,
 * which throws once Dispose has run. DispatchMessages serves the calling thread's message queue,
 * from which window-based notifications arrive.
 */
#include "api/core/VekUsbListNet.h"

#include "api/core/UsbExceptionNet.h"
#include "core/Status.h"
#include "platform/MessageQueue.h"

namespace Vek::Usb {

CVekUsbListNet::CVekUsbListNet(DeviceEnumNet family) : CVekUsbListNet(family, nullptr, std::nullopt) {}

CVekUsbListNet::CVekUsbListNet(DeviceEnumNet family, const std::string& provider)
    : CVekUsbListNet(family, nullptr, provider)
{
}

CVekUsbListNet::CVekUsbListNet(const std::vector<DeviceIdNet>& ids) : CVekUsbListNet(std::nullopt, &ids, std::nullopt)
{
}

CVekUsbListNet::CVekUsbListNet(const std::vector<DeviceIdNet>& ids, const std::string& provider)
    : CVekUsbListNet(std::nullopt, &ids, provider)
{
}

CVekUsbListNet::CVekUsbListNet(std::optional<DeviceEnumNet> family, const std::vector<DeviceIdNet>* ids,
                               std::optional<std::string> provider)
    : m_provider(std::move(provider)),
      DeviceArrivalCallbackDelegate([this](void*, CVekUsbListEntry* e) { Raise(DeviceArrival, e); }),
      DeviceRemovalCallbackDelegate([this](void*, CVekUsbListEntry* e) { Raise(DeviceRemoval, e); })
{
    // The provider text stays with this object for the list's life.
    const char* text = m_provider ? m_provider->c_str() : nullptr;
    // Each public constructor supplies either a family or ids, so ids is null here exactly when
    // family is set; the return keeps the code below from dereferencing it.
    if (family) {
        m_pVekUsbList = std::make_unique<CVekUsbList>(static_cast<DeviceEnum>(*family),
                                                      DeviceArrivalCallbackDelegate.Get(),
                                                      DeviceRemovalCallbackDelegate.Get(), nullptr, text);
        return;
    }
    m_DeviceIds.reserve(ids->size());
    // The filter is copied into a member, so the caller's vector is not needed after construction.
    for (const DeviceIdNet& id : *ids)
        m_DeviceIds.push_back(id.GetUnManaged());
    m_pVekUsbList = std::make_unique<CVekUsbList>(m_DeviceIds.data(), static_cast<int>(m_DeviceIds.size()),
                                                  DeviceArrivalCallbackDelegate.Get(),
                                                  DeviceRemovalCallbackDelegate.Get(), nullptr, text);
}

CVekUsbListNet::~CVekUsbListNet() { Dispose(); }

void CVekUsbListNet::Dispose()
{
    // The native list was given a pointer into m_DeviceIds, so it has to go before that storage is
    // released.
    m_pVekUsbList.reset();
    m_DeviceIds.clear();
    m_DeviceIds.shrink_to_fit();
}

CVekUsbList& CVekUsbListNet::Native() const
{
    if (!m_pVekUsbList)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    return *m_pVekUsbList;
}

void CVekUsbListNet::SetStringFormat(const std::string& formatTemplate)
{
    // MakeEntry reads the template under the same lock, possibly on the notifying thread.
    std::lock_guard lock(m_formatLock);
    FormatTemplate = formatTemplate;
}

CVekUsbListEntryNet CVekUsbListNet::MakeEntry(const CVekUsbListEntry& native) const
{
    CVekUsbListEntryNet entry(native);
    std::lock_guard lock(m_formatLock);
    if (!FormatTemplate.empty())
        entry.SetStringFormat(FormatTemplate);
    return entry;
}

void CVekUsbListNet::Raise(const Event<const CVekUsbListEntryNet&>& event, const CVekUsbListEntry* entry) const
{
    // Without a handler the entry is not copied at all.
    if (!entry || event.Empty())
        return;
    // MakeEntry has released the format lock by the time the handlers run, so a handler may call
    // SetStringFormat on this list.
    event.Raise(MakeEntry(*entry));
}

uint32_t CVekUsbListNet::GetNumberOfDevices() const { return Native().GetNumberOfDevices(); }

CVekUsbListEntryNet CVekUsbListNet::GetUsbListEntry(uint32_t index) const
{
    CVekUsbList& list = Native();
    // With three devices, indexes 0 to 2 pass and 3 throws; an empty list refuses every index.
    if (index >= list.GetNumberOfDevices())
        throw CUsbExceptionNet(vek::Status_ParameterOutOfRange);
    return MakeEntry(list.GetUsbListEntry(index));
}

std::vector<CVekUsbListEntryNet> CVekUsbListNet::GetUsbListEntries() const
{
    CVekUsbList& list = Native();
    std::vector<CVekUsbListEntryNet> entries;
    entries.reserve(list.GetNumberOfDevices());
    // The count is read again on each pass, and the reserved size is only a capacity hint.
    for (uint32_t i = 0; i < list.GetNumberOfDevices(); ++i)
        entries.push_back(MakeEntry(list.GetUsbListEntry(i)));
    return entries;
}

bool CVekUsbListNet::IsDeviceTypeOf(const CVekUsbListEntryNet& entry, DeviceEnumNet family)
{
    const CVekUsbListEntry* native = entry.GetUnManagedPointer();
    return native && CVekUsbList::IsDeviceTypeOf(*native, static_cast<DeviceEnum>(family));
}

bool CVekUsbListNet::DispatchMessages(int32_t timeoutMs)
{
    if (!vek::platform::WaitMessage(timeoutMs))
        return false;
    // Device-change notifications reach their windows inside PeekMessage;
    // posted messages are dispatched here.
    vek::platform::Msg msg;
    // The time limit covers only the wait above; this loop runs until the queue is empty.
    while (vek::platform::PeekMessage(&msg))
        vek::platform::DispatchMessage(msg);
    return true;
}

}  // namespace Vek::Usb
