// Device lists: the present devices of a family (DeviceEnum) or of an
// explicit DeviceId filter, kept current by hot-plug notification for the
// list's whole life.
//
// Enumeration (both constructors): subscribe to the provider's hot-plug
// notification, then probe every device info of the provider's iterator:
// open it briefly (no lock mask), add it when its descriptor matches a filter
// row (vendor, product, bcdDevice on 16 bits, -1 = any; bus type ignored),
// or, for a family list, when one of its function ids (request 0x41/48,
// asked of the maker's devices only, index 0, 1, ... until a failing
// request, an id of 0 or above 65535, an id seen before, or index 65534)
// equals the family's value. A device seen twice is listed once. Devices
// that cannot be opened or read are left out silently. Family lists of 0, 3
// and 7 begin with the PCI cards (SetPciCardEnumerator).
//
// Hot-plug: an arrival probes the device for the list and, when the list
// then holds it, calls the arrival callback with a copy of its entry; a
// removal erases every entry of the device and calls the removal callback
// with a copy. Callbacks come on the thread that delivers notifications
// (kernel driver and WinUSB: the thread that created the provider's first
// list, while it pumps its messages).
//
// Contract: readers are not locked out: the hot-plug updates run on the
// notifying thread, and callers that read a list on another thread
// synchronise with those updates themselves. The list's own writers are
// serialised: an update that arrives on the notifying thread while the list
// is still enumerating on its creator's thread waits for the enumeration.
// The destructor waits while another thread updates this list (the update's
// device requests are bounded themselves), and for at most 5 s on the
// library clock while another thread runs this list's callback (never when
// it runs inside that callback); a callback that runs longer is reported and
// left to finish: it touches nothing of the list. Nothing throws but
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/hal/Hal.h"
#include "core/list/DeviceId.h"
#include "core/list/VekUsbListEntry.h"

using VekUsbListCallback = void (*)(void* context, CVekUsbListEntry* entry);

class CVekUsbList {
public:
    CVekUsbList(DeviceEnum family, VekUsbListCallback arrival, VekUsbListCallback removal, void* context,
                const char* provider);
    // The filter array is copied; count <= 0 or null ids give an empty filter.
    CVekUsbList(const DeviceId* ids, int count, VekUsbListCallback arrival, VekUsbListCallback removal,
                void* context, const char* provider);
    virtual ~CVekUsbList();
    CVekUsbList(const CVekUsbList&) = delete;
    CVekUsbList& operator=(const CVekUsbList&) = delete;

    uint32_t GetNumberOfDevices() const { return static_cast<uint32_t>(m_entries.size()); }
    // The entry at index; valid until the list next changes. An index at or
    // beyond the count gives an empty entry.
    CVekUsbListEntry& GetUsbListEntry(uint32_t index);

    // Whether some row of the family table matches the entry's DeviceId in
    // all four fields (-1 on either side matching).
    static bool IsDeviceTypeOf(const CVekUsbListEntry& entry, DeviceEnum family);

    // A copy of the first entry of the device; false when none.
    bool FindEntry(const vekusb_hal_devinfo_t* info, CVekUsbListEntry& entry) const;
    // Erases every entry of the device, keeping the order of the others.
    void RemoveEntry(const vekusb_hal_devinfo_t* info);

    DeviceEnum GetDeviceEnum() const { return m_deviceEnum; }
    const char* GetProvider() const { return m_provider ? m_provider->c_str() : nullptr; }

    // Joins / leaves the provider's hot-plug subscriber set (the first list
    // of a provider starts its notification, the last one stops it).
    static void Subscribe(CVekUsbList* list, const char* provider);
    static void Unsubscribe(CVekUsbList* list, const char* provider);
    // The hot-plug subscriber callback (context: the provider's subscriber set).
    static void OnDeviceChange(void* context, uint32_t event, vekusb_hal_devinfo_t* info);
    // One list's share of an event (called by the fan-out): the update, then
    // the caller's callback.
    void HandleDeviceChange(uint32_t event, const vekusb_hal_devinfo_t* info);
    // The two halves of it: the update of the list (under its update lock),
    // which hands back the callback to make; making it touches nothing of
    // the list.
    struct PendingCallback {
        VekUsbListCallback callback = nullptr;
        void* context = nullptr;
        CVekUsbListEntry entry;
        void Run()
        {
            if (callback)
                callback(context, &entry);
        }
    };
    PendingCallback UpdateForDeviceChange(uint32_t event, const vekusb_hal_devinfo_t* info);

    // The PCI card seam: the entries of the cards present (up to 10). Until
    // the card layer installs its enumeration, no card is found. Install
    // before lists are made.
    using PciCardEnumerator = std::vector<CVekUsbListEntry> (*)();
    static void SetPciCardEnumerator(PciCardEnumerator enumerator);

    // The function-id scan asks at most this many indices.
    static constexpr uint32_t kMaxFunctionIdIndex = 65534;

private:
    void Enumerate();
    void AddPciCards();
    void ProbeDevice(const vekusb_hal_devinfo_t* info);
    void AddIfMatching(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t* device);
    bool HostsFamilyFunction(vekusb_hal_device_t* device) const;
    void AddEntry(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t* device);

    std::vector<CVekUsbListEntry> m_entries;
    CVekUsbListEntry m_empty;
    VekUsbListCallback m_arrival = nullptr;
    VekUsbListCallback m_removal = nullptr;
    void* m_context = nullptr;
    std::vector<DeviceId> m_filter;
    DeviceEnum m_deviceEnum = VEK_DEVICE_NONE;
    std::optional<std::string> m_provider;
    // Held by the enumeration and by each hot-plug update (not during callbacks).
    std::mutex m_updates;
};
