// The handle API: the one seam between everything above the hardware
// abstraction layer and its backends (kernel driver, WinUSB, device server).
//
// Callers hold opaque handles of five kinds. Every handle object begins with a
// pointer to its backend's table of operations; the handle API checks the
// handle for null, answers a fixed status when it is, and otherwise calls the
// operation of the handle's own table. The backend is chosen once, when an
// iterator is created from a provider string; every handle made from it
// inherits the backend through its table pointer.
//
// Contract of the handle API itself:
// - Any thread; it holds no state and takes no lock. Each forwarder blocks as
//   long as the backend operation does (see the table comments below).
// - Null handles give fixed statuses and call nothing: device operations
//   0xE0100013, pipe operations 0xE0100600, the isochronous error pop
//   0xE0100012; queries answer neutral values (speed 255, 0 configurations,
//   cannot-stall true, null descriptor, null infos, size 0).
// - A slot the backend leaves empty (null entry, or no table at all) answers
//   0xE01F0005 "Operation not supported" without calling anything.
// - Every other status of a backend passes up unchanged; the handle API adds
//   no mapping (the vendor-request status mapping is request/VendorRequest.h's).
#pragma once

#include <cstdint>

class CBaseStatusPollLoop;

struct vekusb_hal_iterator_ops_t;
struct vekusb_hal_devinfo_ops_t;
struct vekusb_hal_device_ops_t;
struct vekusb_hal_pipe_ops_t;
struct vekusb_hal_isoch_loop_ops_t;

// ---- handle objects: each begins with its table; the backend's state follows ----

struct vekusb_hal_iterator_t {
    const vekusb_hal_iterator_ops_t* ops;
};

struct vekusb_hal_devinfo_t {
    const vekusb_hal_devinfo_ops_t* ops;
};

// The common head of every device object of every backend.
struct vekusb_hal_device_t {
    const vekusb_hal_device_ops_t* ops;
    // The standard 18-byte device descriptor, read once at open.
    uint8_t descriptor[18];
    // Set by the request layer's stall probe: the firmware cannot stall OUT
    // requests and reports their failure through its last USB error instead.
    bool cannotStallOutRequests;
};

struct vekusb_hal_pipe_t {
    const vekusb_hal_pipe_ops_t* ops;
};

struct vekusb_hal_isoch_loop_t {
    const vekusb_hal_isoch_loop_ops_t* ops;
};

// Callbacks of a running acquisition loop; the first argument is the context
// handed to the start.
using vekusb_hal_raw_callback_t = void (*)(void* context, const uint8_t* data, uint32_t length);
// 0 consumed, non-zero refused (offered again later).
using vekusb_hal_channel_callback_t = uint32_t (*)(void* context, const uint8_t* data, uint32_t length);
using vekusb_hal_error_callback_t = void (*)(void* context, const char* text, uint32_t code);
using vekusb_hal_notify_callback_t = void (*)(void* context, bool final);

// Hot-plug callback: event 0x8000 arrival or 0x8004 removal, info a device
// info of the notifying backend that the callback must not keep.
using vekusb_hal_notify_t = void (*)(void* context, uint32_t event, vekusb_hal_devinfo_t* info);

// ---- tables of operations, in slot order ----
//
// Each slot comment states what the operation does and the statuses a caller
// has to expect besides the ones every backend may pass up (driver statuses,
// system error numbers, 1167 once the device is gone), and its thread, locks
// and blocking where they differ from the rule for all slots:
// - any thread, on the caller's thread (no slot starts a thread but 24);
// - blocks only for the driver's (or the server's) answer, which always comes
//   or is aborted when the file closes;
// - takes only the backend's own short locks (a file's I/O lock, the pipe
//   list); never the request lock, which only slots 22 and 23 touch;
// - a handle may be used by several threads at once, except that no
//   operation may run on it while it is being closed, and a pipe is read
//   or written by one thread at a time.

struct vekusb_hal_iterator_ops_t {
    // 0: the next present device of the backend as a newly allocated device
    //    info (the caller frees it through its own table), null when there
    //    are no more. One thread at a time per iterator; may block on the
    //    operating system's device enumeration (or, remote, on the server).
    vekusb_hal_devinfo_t* (*EnumerateDeviceList)(vekusb_hal_iterator_t* iterator);
    // 1: releases the iterator and its enumeration state. Once, by the owner;
    //    the device infos it returned stay valid.
    void (*FreeDeviceListIterator)(vekusb_hal_iterator_t* iterator);
};

struct vekusb_hal_devinfo_ops_t {
    // 0: 0 when both infos name the same device, non-zero otherwise (kernel
    //    and WinUSB: case-insensitive comparison of the paths). Any thread;
    //    never blocks; both infos must be valid and of this table.
    int (*CompareDeviceInfo)(const vekusb_hal_devinfo_t* a, const vekusb_hal_devinfo_t* b);
    // 1: an independent heap copy; null for null or when memory runs out.
    vekusb_hal_devinfo_t* (*CloneDeviceInfo)(const vekusb_hal_devinfo_t* info);
    // 2: frees the info; null is ignored. The info must not be in use.
    void (*FreeDeviceInfo)(vekusb_hal_devinfo_t* info);
    // 3: byte size of the serialised form.
    uint32_t (*GetDeviceInfoSize)(const vekusb_hal_devinfo_t* info);
    // 4: writes the serialised form (size from slot 3) into buffer. Its
    //    first 8 bytes are this table's identity tag.
    void (*SerializeDeviceInfo)(const vekusb_hal_devinfo_t* info, void* buffer);
    // 5: a new device info from a serialised form of this table, or null when
    //    the image is malformed (bad framing word, unterminated or oversized
    //    path) or memory runs out. `size` bounds every read of the buffer.
    vekusb_hal_devinfo_t* (*DeserializeDeviceInfo)(const void* buffer, uint32_t size);
    // 6: copies the identifier text (kernel and WinUSB: the device path), cut
    //    to size-1 characters and NUL-terminated.
    void (*GetDeviceIdentifier)(const vekusb_hal_devinfo_t* info, char* buffer, uint32_t size);
    // 7: opens the device and allocates the device object; connect is 1 for
    //    a real connection and 0 for the short probe of an enumeration. On
    //    failure *out stays null. Caller's thread; blocks for the driver's
    //    open. 0xE0100100 out of memory, 0xA0100002 device file not opened,
    //    0xE01F0021 request mutex not created.
    uint32_t (*OpenDevice)(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t** out, uint8_t connect);
};

struct vekusb_hal_device_ops_t {
    // 0: closes every pipe of the device (their handles stay safe to use and
    //    answer 0xE0100600), releases the device and sets *handle to null.
    //    Any thread, but no other operation of the device may be running.
    uint32_t (*CloseDevice)(vekusb_hal_device_t** handle);
    // 1: lock-mask command "set" of the driver.
    uint32_t (*SetLockMask)(vekusb_hal_device_t* device, uint32_t mask);
    // 2: claims the mask bits for this handle; bits held by another handle ->
    //    0xE01F0010 "Device is locked".
    uint32_t (*AcquireLockMask)(vekusb_hal_device_t* device, uint32_t mask);
    // 3: releases the mask bits of this handle.
    uint32_t (*ReleaseLockMask)(vekusb_hal_device_t* device, uint32_t mask);
    // 4: index of the interface of the current configuration whose current
    //    alternate setting holds the endpoint; none -> 0xA010000D.
    uint32_t (*GetInterfaceOfEndpoint)(vekusb_hal_device_t* device, uint8_t endpointAddress, uint8_t* interfaceIndex);
    // 5: addresses of the endpoints of the current alternate settings whose
    //    transfer type (bmAttributes & 3) and direction (address & 0x80)
    //    match, at most maxCount, interface then endpoint order; *count = 0
    //    first. 0xE0100300 for missing output pointers.
    uint32_t (*GetEndpoints)(vekusb_hal_device_t* device, uint8_t transferType, uint8_t direction, uint8_t* count,
                             uint8_t* endpoints, uint32_t maxCount);
    // 6: opens one endpoint for transfers. 0xE0110002 on an unconfigured
    //    device, 0xE0100100 out of memory, the file open's status otherwise.
    uint32_t (*OpenPipe)(vekusb_hal_device_t* device, uint8_t endpointAddress, vekusb_hal_pipe_t** out);
    // 7: reads the 18-byte device descriptor from the device.
    uint32_t (*GetDeviceDescriptor)(vekusb_hal_device_t* device, uint8_t* buffer);
    // 8: reads the first 10 bytes of configuration descriptor `index`.
    uint32_t (*GetConfigurationDescriptor)(vekusb_hal_device_t* device, uint8_t index, void* buffer);
    // 9: reads a string descriptor into buffer (length bytes at most),
    //    reporting the bytes transferred.
    uint32_t (*GetStringDescriptor)(vekusb_hal_device_t* device, uint8_t index, uint16_t langId, void* buffer,
                                    uint32_t length, uint32_t* transferred);
    // 10: selects configuration `index` with the driver's default settings.
    uint32_t (*SetConfiguration)(vekusb_hal_device_t* device, uint8_t index);
    // 11: current bConfigurationValue (0 = unconfigured); 0xE0100300 for a
    //     null output.
    uint32_t (*GetConfiguration)(vekusb_hal_device_t* device, uint8_t* value);
    // 12: driver reset of the device, issued before a configuration is
    //     selected again.
    uint32_t (*ResetDevice)(vekusb_hal_device_t* device);
    // 13: selects an alternate setting; skipped when already current and
    //     force is 0. 0xE0100700 when refused for bandwidth or device failure.
    uint32_t (*SetAlternateSetting)(vekusb_hal_device_t* device, uint8_t interfaceIndex, uint8_t alternate,
                                    uint32_t force);
    // 14: current alternate setting of the interface; 0xE0100300 for a null
    //     output.
    uint32_t (*GetAlternateSetting)(vekusb_hal_device_t* device, uint8_t interfaceIndex, uint8_t* alternate);
    // 15: one vendor control transfer device-to-host (bmRequestType 0xC0).
    //     Takes no request lock (the request layer does). 0xE0100004 when the
    //     device stalls, 0xE0100300 for a length without buffer or the reverse.
    uint32_t (*VendorRequestIn)(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                void* buffer, uint32_t length, uint32_t* transferred);
    // 16: one vendor control transfer host-to-device (bmRequestType 0x40);
    //     as slot 15.
    uint32_t (*VendorRequestOut)(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                 const void* data, uint32_t length);
    // 17: USB GET_STATUS of the device.
    uint32_t (*GetStatus)(vekusb_hal_device_t* device, uint16_t* status);
    // 18: power-cycles the hub port; the device leaves and comes back, so
    //     this handle is of no further use but to be closed.
    uint32_t (*CyclePort)(vekusb_hal_device_t* device);
    // 19: 0 low, 1 full, 2 high, 3 super speed, 255 unknown. Walks the USB
    //     tree: for occasional calls, not loops.
    uint8_t (*GetDeviceSpeed)(vekusb_hal_device_t* device);
    // 20: PCI vendor id of the host controller the device hangs on, 0 when
    //     unknown. Walks the USB tree like slot 19.
    uint32_t (*GetRootHubVendorId)(vekusb_hal_device_t* device);
    // 21: version of the USB driver in use.
    uint32_t (*GetDriverVersion)(vekusb_hal_device_t* device, uint8_t* major, uint8_t* minor);
    // 22: takes the device's vendor-request lock, shared by every handle and
    //     every process that opened the device (the request value is not used
    //     by any backend). Blocks at most 5000 ms on the library clock, then
    //     0xE01F0020. Recursive for the thread that holds it.
    uint32_t (*LockRequestMutex)(vekusb_hal_device_t* device, uint32_t request);
    // 23: releases it; only the thread that took it.
    uint32_t (*UnlockRequestMutex)(vekusb_hal_device_t* device);
    // 24: starts continuous isochronous acquisition on the endpoint: requests
    //     in flight, buffers, packets per buffer, time-out ms, channel mode,
    //     then the loop's callbacks and their context. *out receives the loop
    //     before any of its threads runs and stays null on failure.
    uint32_t (*StartIsochReadPipe)(vekusb_hal_device_t* device, uint8_t endpoint, vekusb_hal_isoch_loop_t** out,
                                   uint32_t requestsInFlight, uint32_t buffers, uint32_t packetsPerBuffer,
                                   uint32_t timeoutMs, uint32_t channelMode, vekusb_hal_raw_callback_t raw,
                                   vekusb_hal_channel_callback_t channel, vekusb_hal_error_callback_t error,
                                   vekusb_hal_notify_callback_t notify, void* context);
    // 25: a new, not yet started status poll loop of this backend; null when
    //     the backend has none or memory runs out.
    CBaseStatusPollLoop* (*CreateStatusPollLoop)(vekusb_hal_device_t* device);
};

struct vekusb_hal_pipe_ops_t {
    // 0: closes the pipe, frees its handle and sets *handle to null. A pipe
    //    whose device was closed before is freed too and answers 0xE0100600.
    uint32_t (*ClosePipe)(vekusb_hal_pipe_t** handle);
    // 1: one synchronous read, blocking until the driver completes it;
    //    *transferred receives the bytes read. 0xE0100600 once the device
    //    closed. One thread at a time per pipe.
    uint32_t (*ReadPipe)(vekusb_hal_pipe_t* pipe, void* buffer, uint32_t length, uint32_t* transferred);
    // 2: one synchronous write (remote: in pieces of at most 4096 bytes).
    uint32_t (*WritePipe)(vekusb_hal_pipe_t* pipe, const void* data, uint32_t length);
    // 3: resets the endpoint.
    uint32_t (*ResetPipe)(vekusb_hal_pipe_t* pipe);
};

struct vekusb_hal_isoch_loop_ops_t {
    // 0: stops the acquisition threads (bounded waits), frees the loop, sets
    //    *handle to null; a null *handle -> 0.
    uint32_t (*StopIsochReadPipe)(vekusb_hal_isoch_loop_t** handle);
    // 1: appends an entry to the loop's error queue; never blocks for long.
    void (*PushError)(vekusb_hal_isoch_loop_t* loop, const char* text, int32_t code);
    // 2: takes the oldest entry of the error queue.
    uint32_t (*PopError)(vekusb_hal_isoch_loop_t* loop, char* buffer, int32_t size, uint32_t* code);
};

// ---- handle API ----

// Backend selection: null provider -> kernel driver, exactly "WINUSB" (case-
// sensitive, nothing after it) -> WinUSB, any other text -> device server on
// that host. Null only when memory runs out.
vekusb_hal_iterator_t* VekUsb_hal_CreateDeviceListIterator(const char* provider);
vekusb_hal_iterator_t* VekUsb_provider_CreateDeviceListIterator(const char* provider);
vekusb_hal_devinfo_t* VekUsb_hal_GetNextDeviceInfo(vekusb_hal_iterator_t* iterator);
void VekUsb_hal_FreeDeviceListIterator(vekusb_hal_iterator_t* iterator);

int VekUsb_hal_CompareDeviceInfo(const vekusb_hal_devinfo_t* a, const vekusb_hal_devinfo_t* b);
vekusb_hal_devinfo_t* VekUsb_hal_DuplicateDeviceInfo(const vekusb_hal_devinfo_t* info);
void VekUsb_hal_FreeDeviceInfo(vekusb_hal_devinfo_t* info);
uint32_t VekUsb_hal_GetDeviceInfoSize(const vekusb_hal_devinfo_t* info);
void VekUsb_hal_DeviceInfoToBuffer(const vekusb_hal_devinfo_t* info, void* buffer);
// The first 8 bytes must be the identity tag of one of this process's device-
// info tables; that table deserialises the rest. Null for an unknown tag or a
// malformed image. Without a size, the image is read at most up to the
// longest record a backend writes (kMaxSerializedDeviceInfo bytes); callers
// that know the buffer's size pass it to the sized form.
vekusb_hal_devinfo_t* VekUsb_hal_DeviceInfoFromBuffer(const void* buffer);
vekusb_hal_devinfo_t* VekUsb_hal_DeviceInfoFromBufferSized(const void* buffer, uint32_t size);
// Cut to size-1 characters and NUL-terminated; nothing for a null info,
// a null buffer or size 0.
void VekUsb_hal_GetDeviceInfoName(const vekusb_hal_devinfo_t* info, char* buffer, uint32_t size);
// Opens through the info's table, clears the cannot-stall flag and caches the
// device descriptor; a failing descriptor read closes the device again and
// returns that status with *out null.
uint32_t VekUsb_hal_OpenDevice(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t** out, uint8_t connect);

uint32_t VekUsb_hal_CloseDevice(vekusb_hal_device_t** handle);
uint32_t VekUsb_hal_CheckLockMask(vekusb_hal_device_t* device, uint32_t mask);
uint32_t VekUsb_hal_LockMask(vekusb_hal_device_t* device, uint32_t mask);
uint32_t VekUsb_hal_UnlockMask(vekusb_hal_device_t* device, uint32_t mask);
uint32_t VekUsb_hal_GetInterfaceOfEndpoint(vekusb_hal_device_t* device, uint8_t endpointAddress,
                                           uint8_t* interfaceIndex);
uint32_t VekUsb_hal_GetEndpointList(vekusb_hal_device_t* device, uint8_t transferType, uint8_t direction,
                                    uint8_t* count, uint8_t* endpoints, uint32_t maxCount);
uint32_t VekUsb_hal_OpenPipe(vekusb_hal_device_t* device, uint8_t endpointAddress, vekusb_hal_pipe_t** out);
uint32_t VekUsb_hal_ReadDeviceDescriptor(vekusb_hal_device_t* device, uint8_t* buffer);
uint32_t VekUsb_hal_GetConfigurationDescriptor(vekusb_hal_device_t* device, uint8_t index, void* buffer);
uint32_t VekUsb_hal_GetStringDescriptor(vekusb_hal_device_t* device, uint8_t index, uint16_t langId, void* buffer,
                                        uint32_t length, uint32_t* transferred);
uint32_t VekUsb_hal_SetConfiguration(vekusb_hal_device_t* device, uint8_t index);
uint32_t VekUsb_hal_GetConfiguration(vekusb_hal_device_t* device, uint8_t* value);
uint32_t VekUsb_hal_UnconfigureDevice(vekusb_hal_device_t* device);
uint32_t VekUsb_hal_SetAlternateSetting(vekusb_hal_device_t* device, uint8_t interfaceIndex, uint8_t alternate,
                                        uint32_t force);
uint32_t VekUsb_hal_GetAlternateSetting(vekusb_hal_device_t* device, uint8_t interfaceIndex, uint8_t* alternate);
uint32_t VekUsb_hal_VendorRequestIn(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                    void* buffer, uint32_t length, uint32_t* transferred);
uint32_t VekUsb_hal_VendorRequestOut(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue,
                                     uint16_t wIndex, const void* data, uint32_t length);
uint32_t VekUsb_hal_GetStatus(vekusb_hal_device_t* device, uint16_t* status);
uint32_t VekUsb_hal_CyclePort(vekusb_hal_device_t* device);
// A backend without the query: the speed is unknown (255, a speed code
// cannot carry a status), the vendor query answers 0xE01F0005.
uint8_t VekUsb_hal_GetDeviceSpeed(vekusb_hal_device_t* device);
uint32_t VekUsb_hal_GetRootHubVendorId(vekusb_hal_device_t* device);
uint32_t VekUsb_hal_GetDriverVersion(vekusb_hal_device_t* device, uint8_t* major, uint8_t* minor);
uint32_t VekUsb_hal_LockRequest(vekusb_hal_device_t* device, uint32_t request);
void VekUsb_hal_UnlockRequest(vekusb_hal_device_t* device);
uint32_t VekUsb_hal_StartIsochReadPipe(vekusb_hal_device_t* device, uint8_t endpoint, vekusb_hal_isoch_loop_t** out,
                                       uint32_t requestsInFlight, uint32_t buffers, uint32_t packetsPerBuffer,
                                       uint32_t timeoutMs, uint32_t channelMode, vekusb_hal_raw_callback_t raw,
                                       vekusb_hal_channel_callback_t channel, vekusb_hal_error_callback_t error,
                                       vekusb_hal_notify_callback_t notify, void* context);
// The backend's status poll loop for the device (not started); null for a
// null device or a backend without one.
CBaseStatusPollLoop* VekUsb_hal_CreateStatusPollLoop(vekusb_hal_device_t* device);
// Keeps the process off its efficiency cores (every thread, and the library
// threads started later); the routine is installed by the device layer as
// the library loads (VekUsb_hal_SetExcludeEfficiencyCoresRoutine). Without a
// routine: 0.
uint32_t VekUsb_hal_ExcludeEfficiencyCores(vekusb_hal_device_t* device);
void VekUsb_hal_SetExcludeEfficiencyCoresRoutine(uint32_t (*routine)());
const uint8_t* VekUsb_hal_GetDeviceDescriptor(const vekusb_hal_device_t* device);
uint8_t VekUsb_hal_GetNumConfigurations(const vekusb_hal_device_t* device);
bool VekUsb_hal_GetCannotStallOutRequests(const vekusb_hal_device_t* device);
void VekUsb_hal_SetCannotStallOutRequests(vekusb_hal_device_t* device, bool value);

uint32_t VekUsb_hal_ClosePipe(vekusb_hal_pipe_t** handle);
uint32_t VekUsb_hal_ReadPipe(vekusb_hal_pipe_t* pipe, void* buffer, uint32_t length, uint32_t* transferred);
uint32_t VekUsb_hal_WritePipe(vekusb_hal_pipe_t* pipe, const void* data, uint32_t length);
uint32_t VekUsb_hal_ResetPipe(vekusb_hal_pipe_t* pipe);

uint32_t VekUsb_hal_StopIsochReadPipe(vekusb_hal_isoch_loop_t** handle);
void VekUsb_hal_PushIsochError(vekusb_hal_isoch_loop_t* loop, const char* text, int32_t code);
uint32_t VekUsb_hal_PopIsochError(vekusb_hal_isoch_loop_t* loop, char* buffer, int32_t size, uint32_t* code);

// Hot-plug subscription and the library version by provider. The hot-plug
// windows come with the notification component, which installs its routine
// (VekUsb_hal_SetNotifyRoutine) as the library loads; without it the kernel
// and WinUSB providers answer 0xE01F0005. A device server answers through the
// remote backend (VekUsb_hal_InstallRemoteBackend); without one, or without
// its hot-plug entry, 0xE01F0005.
using vekusb_hal_notify_routine_t = uint32_t (*)(vekusb_hal_notify_t callback, void* context, const char* provider);
uint32_t VekUsb_hal_SetNotifyCallback(vekusb_hal_notify_t callback, void* context, const char* provider);
uint32_t VekUsb_provider_SetNotifyCallback(vekusb_hal_notify_t callback, void* context, const char* provider);
void VekUsb_hal_SetNotifyRoutine(vekusb_hal_notify_routine_t routine);
// Kernel and WinUSB: the library's own file version (ms = major << 16 |
// minor, ls = build << 16 | revision); a device server: the version that
// server reports (0xE01F0005 without a remote backend). Null outputs are
// skipped.
uint32_t VekUsb_hal_GetDllVersion(uint32_t* versionMS, uint32_t* versionLS, const char* provider);
uint32_t VekUsb_provider_GetDllVersion(uint32_t* versionMS, uint32_t* versionLS, const char* provider);

// Platform routines: they do not look at a provider.
uint64_t VekUsb_hal_GetTickCount();
uint64_t VekUsb_provider_GetTickCount();
void VekUsb_hal_Sleep(uint32_t milliseconds);
void VekUsb_provider_Sleep(uint32_t milliseconds);
// Posts message WM_USER + messageOffset to the window (a platform Hwnd);
// true on success.
bool VekUsb_hal_PostMessage(uintptr_t window, uint32_t messageOffset, uintptr_t wParam, intptr_t lParam);
bool VekUsb_provider_PostMessage(uintptr_t window, uint32_t messageOffset, uintptr_t wParam, intptr_t lParam);

namespace vek::hal {

// The device-server client, a component above the core: it installs its
// entry points here at library load. Until then (or in a program without it)
// a device-server provider lists nothing and supports nothing.
struct RemoteBackend {
    vekusb_hal_iterator_t* (*createIterator)(const char* host);
    uint32_t (*getDllVersion)(uint32_t* versionMS, uint32_t* versionLS, const char* host);
    // May be null: no hot-plug notification from servers.
    uint32_t (*setNotifyCallback)(vekusb_hal_notify_t callback, void* context, const char* host);
    const uint8_t* tag;  // 8 bytes, the identity of its device-info table
    const vekusb_hal_devinfo_ops_t* devinfoOps;
};

// Which backend a provider string selects.
enum class Provider { KernelDriver, WinUsb, DeviceServer };
Provider SelectProvider(const char* provider);

// Serialised device infos are at most this long (identity, framing word,
// path and its terminator).
inline constexpr uint32_t kMaxDevicePathLength = 1024;
inline constexpr uint32_t kMaxSerializedDeviceInfo = kMaxDevicePathLength + 16;

// The 8-byte identity tag of a device-info table: a constant per table, never
// an address, so a record tells nothing about the layout of the process.
using IdentityTag = uint8_t[8];

}  // namespace vek::hal

// Installs (or, with null, removes) the remote backend; any thread,
// idempotent. The backend object must live as long as the process.
void VekUsb_hal_InstallRemoteBackend(const vek::hal::RemoteBackend* backend);
