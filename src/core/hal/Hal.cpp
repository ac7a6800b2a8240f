/*
 * Routes the flat handle API to whichever backend made the object it is given. The provider text
 * matters when a device list iterator is created; from there infos, devices, pipes and isochronous
 * loops carry their own ops table, and calls dispatch through it. Calls that have no object to
 * dispatch on, such as the notify callback and the DLL version, select by provider text again.
 * Parts implemented elsewhere are installed at run time into three process-wide atomics, and until
 * then the calls that need them give a fixed answer.
 */
#include "core/hal/Hal.h"

#include <atomic>
#include <cstring>

#include "core/Status.h"
#include "core/hal/Backends.h"
#include "platform/Clock.h"
#include "platform/FileVersion.h"
#include "platform/MessageQueue.h"

namespace vek::hal {

// A null provider means the local kernel driver, so callers that never name a provider stay on
// this machine's driver.
Provider SelectProvider(const char* provider)
{
    if (!provider)
        return Provider::KernelDriver;
    // Only the exact text, terminator included: "winusb" or "WINUSB " name a host.
    if (std::strcmp(provider, "WINUSB") == 0)
        return Provider::WinUsb;
    // The text is not checked here. It is handed on unchanged to the installed remote backend,
    // which has to make sense of it.
    return Provider::DeviceServer;
}

}  // namespace vek::hal

namespace {

using namespace vek;
using namespace vek::hal;

// These three start null and may be replaced at any time. Readers load the pointer once into a
// local and then test and call that copy, so a concurrent store cannot slip in between the test
// and the call.
std::atomic<uint32_t (*)()> g_excludeEfficiencyCores{nullptr};
std::atomic<vekusb_hal_notify_routine_t> g_notifyRoutine{nullptr};
// Only the pointer is kept, so the installed object must stay alive as long as any call might
// still use it.
std::atomic<const RemoteBackend*> g_remoteBackend{nullptr};

// Calls device slot `Slot` with the fixed answers for a null device and for a
// backend without that operation.
template <auto Slot, typename... Args>
uint32_t CallDevice(vekusb_hal_device_t* device, Args... args)
{
    if (!device)
        return Status_InvalidDeviceHandle;
    // Slot is a pointer to a member of the ops table, so
    // CallDevice<&vekusb_hal_device_ops_t::SetConfiguration>(device, 2) becomes
    // device->ops->SetConfiguration(device, 2). A missing table is treated like an empty slot.
    const auto fn = device->ops ? device->ops->*Slot : nullptr;
    // On both early returns the output arguments stay unwritten, so callers must look at the
    // status before they read a count, a buffer or a transferred length.
    if (!fn)
        return Status_NotSupported;
    return fn(device, args...);
}

// The pipe counterpart of CallDevice. It differs in the ops table it reads and in answering a null
// pipe with Status_InvalidPipeHandle, so callers can tell which handle was missing.
template <auto Slot, typename... Args>
uint32_t CallPipe(vekusb_hal_pipe_t* pipe, Args... args)
{
    if (!pipe)
        return Status_InvalidPipeHandle;
    const auto fn = pipe->ops ? pipe->ops->*Slot : nullptr;
    if (!fn)
        return Status_NotSupported;
    return fn(pipe, args...);
}

// Finds the backend that serialised a record by its leading tag. The buffer must have at least 8
// readable bytes; the caller checks that. An unknown tag gives null.
const vekusb_hal_devinfo_ops_t* FindTable(const void* buffer)
{
    // Filled on the first call and kept, which works because the built-in tables are constants.
    // The remote backend is looked up on each call instead, since it can be installed later.
    static const DevinfoTable tables[] = {zun::GetDevinfoTable(), winusb::GetDevinfoTable()};
    for (const auto& t : tables)
        if (std::memcmp(buffer, t.tag, 8) == 0)
            return t.ops;
    const RemoteBackend* remote = InstalledRemoteBackend();
    // Checked after the built-in tables, so a built-in tag wins if two are equal. A remote backend
    // may leave its tag or table null and then takes no part in the search.
    if (remote && remote->tag && remote->devinfoOps && std::memcmp(buffer, remote->tag, 8) == 0)
        return remote->devinfoOps;
    return nullptr;
}

}  // namespace

const RemoteBackend* vek::hal::InstalledRemoteBackend() { return g_remoteBackend.load(); }

// Storing null removes the backend: device-server providers then get a null iterator or
// Status_NotSupported again.
void VekUsb_hal_InstallRemoteBackend(const RemoteBackend* backend) { g_remoteBackend.store(backend); }

vekusb_hal_iterator_t* VekUsb_provider_CreateDeviceListIterator(const char* provider)
{
    switch (SelectProvider(provider)) {
    case Provider::KernelDriver:
        return zun::CreateDeviceListIterator();
    case Provider::WinUsb:
        return winusb::CreateDeviceListIterator();
    case Provider::DeviceServer:
        // Leaves the switch for the remote lookup below, the only path that needs the provider
        // text itself.
        break;
    }
    const RemoteBackend* remote = InstalledRemoteBackend();
    return remote && remote->createIterator ? remote->createIterator(provider) : nullptr;
}

vekusb_hal_iterator_t* VekUsb_hal_CreateDeviceListIterator(const char* provider)
{
    return VekUsb_provider_CreateDeviceListIterator(provider);
}

vekusb_hal_devinfo_t* VekUsb_hal_GetNextDeviceInfo(vekusb_hal_iterator_t* iterator)
{
    // Null means the end of the list as well as an unusable iterator, so a loop that runs until
    // null needs no separate check.
    if (!iterator || !iterator->ops || !iterator->ops->EnumerateDeviceList)
        return nullptr;
    return iterator->ops->EnumerateDeviceList(iterator);
}

void VekUsb_hal_FreeDeviceListIterator(vekusb_hal_iterator_t* iterator)
{
    if (iterator && iterator->ops && iterator->ops->FreeDeviceListIterator)
        iterator->ops->FreeDeviceListIterator(iterator);
}

// Returns 0 for the same device. Two nulls compare equal (0), while one null against a valid info
// gives 1.
int VekUsb_hal_CompareDeviceInfo(const vekusb_hal_devinfo_t* a, const vekusb_hal_devinfo_t* b)
{
    // Both must be valid; infos of different backends never name the same device.
    if (!a || !b)
        return a == b ? 0 : 1;
    // The table pointer identifies the backend. This test also ensures that a backend's compare
    // function is handed only infos that use its own table.
    if (a->ops != b->ops)
        return 1;
    return a->ops->CompareDeviceInfo(a, b);
}

vekusb_hal_devinfo_t* VekUsb_hal_DuplicateDeviceInfo(const vekusb_hal_devinfo_t* info)
{
    // Info slots are called without a check, unlike device and pipe slots: a backend must set ops
    // and fill the whole info table in each info it creates.
    return info ? info->ops->CloneDeviceInfo(info) : nullptr;
}

void VekUsb_hal_FreeDeviceInfo(vekusb_hal_devinfo_t* info)
{
    if (info)
        info->ops->FreeDeviceInfo(info);
}

uint32_t VekUsb_hal_GetDeviceInfoSize(const vekusb_hal_devinfo_t* info)
{
    return info ? info->ops->GetDeviceInfoSize(info) : 0;
}

// No size is passed along, so the buffer must have room for what VekUsb_hal_GetDeviceInfoSize
// reports for the same info.
void VekUsb_hal_DeviceInfoToBuffer(const vekusb_hal_devinfo_t* info, void* buffer)
{
    if (info && buffer)
        info->ops->SerializeDeviceInfo(info, buffer);
}

vekusb_hal_devinfo_t* VekUsb_hal_DeviceInfoFromBufferSized(const void* buffer, uint32_t size)
{
    // The tag takes 8 bytes, so a shorter buffer cannot be matched to a backend. The full size
    // goes on to the backend for the rest of the record.
    if (!buffer || size < 8)
        return nullptr;
    const vekusb_hal_devinfo_ops_t* ops = FindTable(buffer);
    return ops ? ops->DeserializeDeviceInfo(buffer, size) : nullptr;
}

vekusb_hal_devinfo_t* VekUsb_hal_DeviceInfoFromBuffer(const void* buffer)
{
    return VekUsb_hal_DeviceInfoFromBufferSized(buffer, kMaxSerializedDeviceInfo);
}

void VekUsb_hal_GetDeviceInfoName(const vekusb_hal_devinfo_t* info, char* buffer, uint32_t size)
{
    if (info && buffer && size > 0)
        info->ops->GetDeviceIdentifier(info, buffer, size);
}

// Opens the device and reads its descriptor into the handle before returning it. On any failure
// *out is null, so the caller has nothing to close.
uint32_t VekUsb_hal_OpenDevice(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t** out, uint8_t connect)
{
    if (!out)
        return Status_InvalidParameter;
    *out = nullptr;
    if (!info)
        return Status_InvalidDeviceHandle;
    const uint32_t status = info->ops->OpenDevice(info, out, connect);
    // A backend that reports success without delivering a handle is turned into Status_NoMemory,
    // so a 0 from here guarantees a usable pointer.
    if (status != 0 || !*out) {
        *out = nullptr;
        return status != 0 ? status : Status_NoMemory;
    }
    vekusb_hal_device_t* device = *out;
    // Set before the descriptor read, the first request made here on the new handle, so the flag
    // has a defined value from the start.
    device->cannotStallOutRequests = false;
    // Fills the copy that VekUsb_hal_GetDeviceDescriptor and VekUsb_hal_GetNumConfigurations later
    // answer from without a transfer. A backend without this operation yields Status_NotSupported
    // here, so its devices cannot be opened.
    const uint32_t read = VekUsb_hal_ReadDeviceDescriptor(device, device->descriptor);
    if (read != 0) {
        // The close status is dropped, because the caller needs to know why the read failed.
        // Clearing *out afterwards does not depend on the backend doing so.
        VekUsb_hal_CloseDevice(out);
        *out = nullptr;
        return read;
    }
    return 0;
}

uint32_t VekUsb_hal_CloseDevice(vekusb_hal_device_t** handle)
{
    if (!handle || !*handle)
        return Status_InvalidDeviceHandle;
    const auto fn = (*handle)->ops ? (*handle)->ops->CloseDevice : nullptr;
    // The backend receives the address of the caller's handle, not just the handle, so it can
    // clear the variable. Without a close operation the handle stays as it was.
    return fn ? fn(handle) : Status_NotSupported;
}

// Goes to the SetLockMask slot, whereas VekUsb_hal_LockMask goes to AcquireLockMask; the two are
// separate backend operations.
uint32_t VekUsb_hal_CheckLockMask(vekusb_hal_device_t* device, uint32_t mask)
{
    return CallDevice<&vekusb_hal_device_ops_t::SetLockMask>(device, mask);
}

uint32_t VekUsb_hal_LockMask(vekusb_hal_device_t* device, uint32_t mask)
{
    return CallDevice<&vekusb_hal_device_ops_t::AcquireLockMask>(device, mask);
}

uint32_t VekUsb_hal_UnlockMask(vekusb_hal_device_t* device, uint32_t mask)
{
    return CallDevice<&vekusb_hal_device_ops_t::ReleaseLockMask>(device, mask);
}

uint32_t VekUsb_hal_GetInterfaceOfEndpoint(vekusb_hal_device_t* device, uint8_t endpointAddress,
                                           uint8_t* interfaceIndex)
{
    return CallDevice<&vekusb_hal_device_ops_t::GetInterfaceOfEndpoint>(device, endpointAddress, interfaceIndex);
}

uint32_t VekUsb_hal_GetEndpointList(vekusb_hal_device_t* device, uint8_t transferType, uint8_t direction,
                                    uint8_t* count, uint8_t* endpoints, uint32_t maxCount)
{
    return CallDevice<&vekusb_hal_device_ops_t::GetEndpoints>(device, transferType, direction, count, endpoints,
                                                              maxCount);
}

uint32_t VekUsb_hal_OpenPipe(vekusb_hal_device_t* device, uint8_t endpointAddress, vekusb_hal_pipe_t** out)
{
    return CallDevice<&vekusb_hal_device_ops_t::OpenPipe>(device, endpointAddress, out);
}

// Asks the backend each time and writes to the caller's buffer. VekUsb_hal_GetDeviceDescriptor
// returns the copy cached at open instead.
uint32_t VekUsb_hal_ReadDeviceDescriptor(vekusb_hal_device_t* device, uint8_t* buffer)
{
    return CallDevice<&vekusb_hal_device_ops_t::GetDeviceDescriptor>(device, buffer);
}

uint32_t VekUsb_hal_GetConfigurationDescriptor(vekusb_hal_device_t* device, uint8_t index, void* buffer)
{
    return CallDevice<&vekusb_hal_device_ops_t::GetConfigurationDescriptor>(device, index, buffer);
}

uint32_t VekUsb_hal_GetStringDescriptor(vekusb_hal_device_t* device, uint8_t index, uint16_t langId, void* buffer,
                                        uint32_t length, uint32_t* transferred)
{
    return CallDevice<&vekusb_hal_device_ops_t::GetStringDescriptor>(device, index, langId, buffer, length,
                                                                     transferred);
}

uint32_t VekUsb_hal_SetConfiguration(vekusb_hal_device_t* device, uint8_t index)
{
    return CallDevice<&vekusb_hal_device_ops_t::SetConfiguration>(device, index);
}

uint32_t VekUsb_hal_GetConfiguration(vekusb_hal_device_t* device, uint8_t* value)
{
    return CallDevice<&vekusb_hal_device_ops_t::GetConfiguration>(device, value);
}

// Dispatches to the backend's ResetDevice slot; there is no slot under the name used here.
uint32_t VekUsb_hal_UnconfigureDevice(vekusb_hal_device_t* device)
{
    return CallDevice<&vekusb_hal_device_ops_t::ResetDevice>(device);
}

uint32_t VekUsb_hal_SetAlternateSetting(vekusb_hal_device_t* device, uint8_t interfaceIndex, uint8_t alternate,
                                        uint32_t force)
{
    return CallDevice<&vekusb_hal_device_ops_t::SetAlternateSetting>(device, interfaceIndex, alternate, force);
}

uint32_t VekUsb_hal_GetAlternateSetting(vekusb_hal_device_t* device, uint8_t interfaceIndex, uint8_t* alternate)
{
    return CallDevice<&vekusb_hal_device_ops_t::GetAlternateSetting>(device, interfaceIndex, alternate);
}

uint32_t VekUsb_hal_VendorRequestIn(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                    void* buffer, uint32_t length, uint32_t* transferred)
{
    return CallDevice<&vekusb_hal_device_ops_t::VendorRequestIn>(device, bRequest, wValue, wIndex, buffer, length,
                                                                 transferred);
}

uint32_t VekUsb_hal_VendorRequestOut(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue,
                                     uint16_t wIndex, const void* data, uint32_t length)
{
    return CallDevice<&vekusb_hal_device_ops_t::VendorRequestOut>(device, bRequest, wValue, wIndex, data, length);
}

uint32_t VekUsb_hal_GetStatus(vekusb_hal_device_t* device, uint16_t* status)
{
    return CallDevice<&vekusb_hal_device_ops_t::GetStatus>(device, status);
}

uint32_t VekUsb_hal_CyclePort(vekusb_hal_device_t* device)
{
    return CallDevice<&vekusb_hal_device_ops_t::CyclePort>(device);
}

uint8_t VekUsb_hal_GetDeviceSpeed(vekusb_hal_device_t* device)
{
    // The result is a speed and not a status, so CallDevice's error codes would not fit in the 8
    // bits. 255 stands for a null device or a backend that cannot tell.
    if (!device || !device->ops || !device->ops->GetDeviceSpeed)
        return 255;
    return device->ops->GetDeviceSpeed(device);
}

uint32_t VekUsb_hal_GetRootHubVendorId(vekusb_hal_device_t* device)
{
    // The id and the error codes share one return value, so callers must rule out the status
    // values before using it as an id.
    if (!device)
        return Status_InvalidDeviceHandle;
    if (!device->ops || !device->ops->GetRootHubVendorId)
        return Status_NotSupported;
    return device->ops->GetRootHubVendorId(device);
}

uint32_t VekUsb_hal_GetDriverVersion(vekusb_hal_device_t* device, uint8_t* major, uint8_t* minor)
{
    return CallDevice<&vekusb_hal_device_ops_t::GetDriverVersion>(device, major, minor);
}

uint32_t VekUsb_hal_LockRequest(vekusb_hal_device_t* device, uint32_t request)
{
    return CallDevice<&vekusb_hal_device_ops_t::LockRequestMutex>(device, request);
}

void VekUsb_hal_UnlockRequest(vekusb_hal_device_t* device)
{
    // The status is discarded: a null device or a backend without request locking makes this a
    // no-op.
    CallDevice<&vekusb_hal_device_ops_t::UnlockRequestMutex>(device);
}

uint32_t VekUsb_hal_StartIsochReadPipe(vekusb_hal_device_t* device, uint8_t endpoint, vekusb_hal_isoch_loop_t** out,
                                       uint32_t requestsInFlight, uint32_t buffers, uint32_t packetsPerBuffer,
                                       uint32_t timeoutMs, uint32_t channelMode, vekusb_hal_raw_callback_t raw,
                                       vekusb_hal_channel_callback_t channel, vekusb_hal_error_callback_t error,
                                       vekusb_hal_notify_callback_t notify, void* context)
{
    // The loop handle delivered through out is what the stop, push-error and pop-error functions
    // below take.
    return CallDevice<&vekusb_hal_device_ops_t::StartIsochReadPipe>(device, endpoint, out, requestsInFlight, buffers,
                                                                    packetsPerBuffer, timeoutMs, channelMode, raw,
                                                                    channel, error, notify, context);
}

CBaseStatusPollLoop* VekUsb_hal_CreateStatusPollLoop(vekusb_hal_device_t* device)
{
    if (!device || !device->ops || !device->ops->CreateStatusPollLoop)
        return nullptr;
    return device->ops->CreateStatusPollLoop(device);
}

void VekUsb_hal_SetExcludeEfficiencyCoresRoutine(uint32_t (*routine)()) { g_excludeEfficiencyCores.store(routine); }

uint32_t VekUsb_hal_ExcludeEfficiencyCores(vekusb_hal_device_t* device)
{
    if (!device)
        return Status_InvalidDeviceHandle;
    // The routine takes no device; the handle only has to be non-null. With no routine installed
    // the call does nothing and returns 0.
    const auto routine = g_excludeEfficiencyCores.load();
    return routine ? routine() : 0;
}

const uint8_t* VekUsb_hal_GetDeviceDescriptor(const vekusb_hal_device_t* device)
{
    // Points into the device object, so it must not be used after the device is closed.
    return device ? device->descriptor : nullptr;
}

uint8_t VekUsb_hal_GetNumConfigurations(const vekusb_hal_device_t* device)
{
    // Byte 17, the last of the 18-byte standard USB device descriptor, is bNumConfigurations.
    return device ? device->descriptor[17] : 0;
}

bool VekUsb_hal_GetCannotStallOutRequests(const vekusb_hal_device_t* device)
{
    // A null device answers true, the restrictive case, so a caller without a device does not
    // count on stalled OUT requests.
    return device ? device->cannotStallOutRequests : true;
}

void VekUsb_hal_SetCannotStallOutRequests(vekusb_hal_device_t* device, bool value)
{
    if (device)
        device->cannotStallOutRequests = value;
}

uint32_t VekUsb_hal_ClosePipe(vekusb_hal_pipe_t** handle)
{
    if (!handle || !*handle)
        return Status_InvalidPipeHandle;
    const auto fn = (*handle)->ops ? (*handle)->ops->ClosePipe : nullptr;
    return fn ? fn(handle) : Status_NotSupported;
}

uint32_t VekUsb_hal_ReadPipe(vekusb_hal_pipe_t* pipe, void* buffer, uint32_t length, uint32_t* transferred)
{
    return CallPipe<&vekusb_hal_pipe_ops_t::ReadPipe>(pipe, buffer, length, transferred);
}

uint32_t VekUsb_hal_WritePipe(vekusb_hal_pipe_t* pipe, const void* data, uint32_t length)
{
    return CallPipe<&vekusb_hal_pipe_ops_t::WritePipe>(pipe, data, length);
}

uint32_t VekUsb_hal_ResetPipe(vekusb_hal_pipe_t* pipe) { return CallPipe<&vekusb_hal_pipe_ops_t::ResetPipe>(pipe); }

uint32_t VekUsb_hal_StopIsochReadPipe(vekusb_hal_isoch_loop_t** handle)
{
    // Nothing to stop counts as success here, unlike closing a null device or pipe, so cleanup
    // code can call this without knowing whether a loop was started.
    if (!handle || !*handle)
        return 0;
    const auto fn = (*handle)->ops ? (*handle)->ops->StopIsochReadPipe : nullptr;
    return fn ? fn(handle) : Status_NotSupported;
}

void VekUsb_hal_PushIsochError(vekusb_hal_isoch_loop_t* loop, const char* text, int32_t code)
{
    if (loop && loop->ops && loop->ops->PushError)
        loop->ops->PushError(loop, text, code);
}

uint32_t VekUsb_hal_PopIsochError(vekusb_hal_isoch_loop_t* loop, char* buffer, int32_t size, uint32_t* code)
{
    if (!loop)
        return Status_InvalidHandle;
    if (!loop->ops || !loop->ops->PopError)
        return Status_NotSupported;
    return loop->ops->PopError(loop, buffer, size, code);
}

void VekUsb_hal_SetNotifyRoutine(vekusb_hal_notify_routine_t routine) { g_notifyRoutine.store(routine); }

uint32_t VekUsb_provider_SetNotifyCallback(vekusb_hal_notify_t callback, void* context, const char* provider)
{
    // Device-server providers register with the remote backend. The kernel driver and WinUSB share
    // one installed routine, which gets the provider text to tell them apart.
    if (SelectProvider(provider) == Provider::DeviceServer) {
        const RemoteBackend* remote = InstalledRemoteBackend();
        return remote && remote->setNotifyCallback ? remote->setNotifyCallback(callback, context, provider)
                                                   : Status_NotSupported;
    }
    const auto routine = g_notifyRoutine.load();
    return routine ? routine(callback, context, provider) : Status_NotSupported;
}

uint32_t VekUsb_hal_SetNotifyCallback(vekusb_hal_notify_t callback, void* context, const char* provider)
{
    return VekUsb_provider_SetNotifyCallback(callback, context, provider);
}

uint32_t VekUsb_provider_GetDllVersion(uint32_t* versionMS, uint32_t* versionLS, const char* provider)
{
    if (SelectProvider(provider) == Provider::DeviceServer) {
        const RemoteBackend* remote = InstalledRemoteBackend();
        return remote && remote->getDllVersion ? remote->getDllVersion(versionMS, versionLS, provider)
                                               : Status_NotSupported;
    }
    // Both local providers live in this library, so its own file version answers for them. Either
    // output may be null when the caller wants only one half.
    const platform::FileVersion version = platform::GetLibraryFileVersion();
    if (versionMS)
        *versionMS = version.MostSignificant();
    if (versionLS)
        *versionLS = version.LeastSignificant();
    return 0;
}

uint32_t VekUsb_hal_GetDllVersion(uint32_t* versionMS, uint32_t* versionLS, const char* provider)
{
    return VekUsb_provider_GetDllVersion(versionMS, versionLS, provider);
}

uint64_t VekUsb_provider_GetTickCount()
{
    const auto now = platform::NowMs();
    // A negative clock value becomes 0; cast directly, -1 would turn into 18446744073709551615 and
    // wreck any elapsed-time calculation.
    return now < 0 ? 0 : uint64_t(now);
}

uint64_t VekUsb_hal_GetTickCount() { return VekUsb_provider_GetTickCount(); }

void VekUsb_provider_Sleep(uint32_t milliseconds) { platform::SleepMs(milliseconds); }

void VekUsb_hal_Sleep(uint32_t milliseconds) { VekUsb_provider_Sleep(milliseconds); }

bool VekUsb_provider_PostMessage(uintptr_t window, uint32_t messageOffset, uintptr_t wParam, intptr_t lParam)
{
    // The offset counts from kWmUser, so 5 posts kWmUser + 5. The platform call returns 0 on
    // success, which the comparison turns into true.
    return platform::PostMessage(window, platform::kWmUser + messageOffset, wParam, lParam) == 0;
}

bool VekUsb_hal_PostMessage(uintptr_t window, uint32_t messageOffset, uintptr_t wParam, intptr_t lParam)
{
    return VekUsb_provider_PostMessage(window, messageOffset, wParam, lParam);
}
