/// @file
/// CVekUsbListNet: a device list of the object API over a native CVekUsbList:
/// the present devices of a family or of a DeviceIdNet filter, of the kernel
/// driver (no provider), of WinUSB ("WINUSB") or of a device server (its host
/// name), with arrival and removal events.
///
/// Events: DeviceArrival and DeviceRemoval are raised with a new entry object
/// copied from the native entry (carrying the list's template when one is
/// set). They come on the thread that delivers the hot-plug notification
/// (kernel driver and WinUSB: the thread that created the provider's first
/// list, while it pumps its messages); a handler's exception is traced and
/// never leaves that thread.
///
/// After Dispose every method throws CUsbExceptionNet (0xE0100013).
///
/// Contract: as the native list's: not internally locked (but the template,
/// which the notifying thread reads); its hot-plug updates run on the
/// notifying thread and callers that read it elsewhere synchronise with them.
/// Dispose (and the destructor) may block while a callback of this list runs
/// on another thread; never call it from inside this list's own handler.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/core/DeviceIdNet.h"
#include "api/core/Event.h"
#include "api/core/NativeCallback.h"
#include "api/core/VekUsbEnumsNet.h"
#include "api/core/VekUsbListEntryNet.h"
#include "core/list/VekUsbList.h"

namespace Vek::Usb {

/// The native form of the list callbacks (context, entry); the context stays null.
using OnDeviceArrivalRemovalCallback = void (*)(void* context, CVekUsbListEntry* entry);
/// Handlers of the arrival and removal events.
using OnDeviceArrivalRemoval = std::function<void(const CVekUsbListEntryNet& entry)>;

/// A list of the present devices of a family or of an id filter, kept up to
/// date by hot-plug (see the file comment for its threads and events).
class CVekUsbListNet {
public:
    /// The family's devices of the kernel driver. Blocks for the enumeration.
    explicit CVekUsbListNet(DeviceEnumNet family);
    /// The family's devices of the provider: "WINUSB" for WinUSB, any other
    /// text the host name of a device server (empty: the kernel driver).
    CVekUsbListNet(DeviceEnumNet family, const std::string& provider);
    /// The kernel driver's devices whose ids match one of ids (vendor,
    /// product and bcdDevice; -1 matches any value; the bus type is not
    /// compared).
    explicit CVekUsbListNet(const std::vector<DeviceIdNet>& ids);
    /// The provider's devices matching one of ids.
    CVekUsbListNet(const std::vector<DeviceIdNet>& ids, const std::string& provider);
    /// Disposes (see Dispose).
    virtual ~CVekUsbListNet();
    CVekUsbListNet(const CVekUsbListNet&) = delete;
    CVekUsbListNet& operator=(const CVekUsbListNet&) = delete;

    /// Deletes the native list (ending its hot-plug subscription), then the
    /// filter copy; a second call does nothing.
    void Dispose();

    /// The template handed to the entries this list returns and raises (empty:
    /// entries keep their default).
    void SetStringFormat(const std::string& formatTemplate);

    /// The number of devices listed now.
    uint32_t GetNumberOfDevices() const;
    /// The same, as the Count property.
    uint32_t Count() const { return GetNumberOfDevices(); }
    /// A copy of entry `index`; an index at or beyond the count throws
    /// CUsbExceptionNet (0xA010000D).
    CVekUsbListEntryNet GetUsbListEntry(uint32_t index) const;
    /// Copies of all entries in list order.
    std::vector<CVekUsbListEntryNet> GetUsbListEntries() const;

    /// Whether the entry's DeviceId is one of the family's (all four fields,
    /// -1 on either side matching); false for a disposed entry.
    static bool IsDeviceTypeOf(const CVekUsbListEntryNet& entry, DeviceEnumNet family);

    /// Delivers the hot-plug notifications waiting for the calling thread,
    /// raising DeviceArrival and DeviceRemoval of its lists. The kernel-driver
    /// and WinUSB backends notify the thread that created the provider's
    /// first list, and only inside this call (it stands for that thread's
    /// window-message loop): call it from that thread's main loop. Waits at
    /// most timeoutMs ms on the library clock for the first notification (0:
    /// does not wait; negative: waits without limit), then delivers every one
    /// waiting. Returns whether any came (false after a time-out).
    static bool DispatchMessages(int32_t timeoutMs);

    /// Raised when a device of the list arrives (after it joined the list),
    /// with a new entry object; on the notifying thread (kernel driver and
    /// WinUSB: inside DispatchMessages on the thread of the provider's first
    /// list; a device server: the remote client's notification thread).
    Event<const CVekUsbListEntryNet&> DeviceArrival;
    /// Raised when a device of the list is removed (after it left the list),
    /// with a copy of its entry; on the notifying thread, as DeviceArrival.
    Event<const CVekUsbListEntryNet&> DeviceRemoval;

private:
    CVekUsbListNet(std::optional<DeviceEnumNet> family, const std::vector<DeviceIdNet>* ids,
                   std::optional<std::string> provider);
    CVekUsbListEntryNet MakeEntry(const CVekUsbListEntry& native) const;
    void Raise(const Event<const CVekUsbListEntryNet&>& event, const CVekUsbListEntry* entry) const;
    CVekUsbList& Native() const;

    mutable std::mutex m_formatLock;
    std::string FormatTemplate;
    std::vector<DeviceId> m_DeviceIds;
    std::optional<std::string> m_provider;
    NativeCallback<void(void*, CVekUsbListEntry*)> DeviceArrivalCallbackDelegate;
    NativeCallback<void(void*, CVekUsbListEntry*)> DeviceRemovalCallbackDelegate;
    std::unique_ptr<CVekUsbList> m_pVekUsbList;
};

}  // namespace Vek::Usb
