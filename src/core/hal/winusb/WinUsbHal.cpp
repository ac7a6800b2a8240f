/*
 * Drives USB devices through WinUSB behind the tables of the handle API. Creating an iterator
 * takes a snapshot of the device interfaces, enumeration turns its paths one by one into device
 * infos, and opening an info yields a device with two resources: a file context from the zun layer
 * and a WinUSB interface made on that file. Descriptor reads and vendor transfers go through the
 * interface, while the request mutex and the driver version go through the context. Operations
 * that have no counterpart here check the handle and answer success. Apart from the iterator
 * functions, handles are recognised by their table pointer before they are cast.
 */
#include "core/hal/winusb/WinUsbHal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <strings.h>

#include "core/Status.h"
#include "core/hal/winusb/WinUsbInterface.h"
#include "core/hal/zun/UsbIo.h"
#include "core/hal/zun/ZunHal.h"
#include "core/request/VendorRequest.h"
#include "core/topology/UsbTopology.h"
#include "platform/SystemErrorText.h"

namespace vek::winusb {
namespace {

using zun::UsbPathRecord;
using zun::usb_device_ctx_t;

struct WinUsbIterator : vekusb_hal_iterator_t {
    // Filled once when the iterator is created and not refreshed, so a device plugged in later
    // needs a new iterator.
    std::vector<platform::DeviceInterface> set;
    uint32_t next = 0;
};

struct WinUsbDevinfo : vekusb_hal_devinfo_t {
    UsbPathRecord path;
};

struct WinUsbDevice : vekusb_hal_device_t {
    // Owned. Opened before the WinUSB interface and closed after it, because the interface is
    // built on this context's file.
    usb_device_ctx_t* context = nullptr;
    WinUsbHandle winusb = nullptr;
};

// Marks the serialised records of this backend, so that the handle API can find the table to
// deserialise them with. It has to differ from the tag of every other backend.
constexpr uint8_t kTag[8] = {'V', 'E', 'K', 'H', 'A', 'L', 'W', '1'};

// Descriptor types and the lengths the tables read.
constexpr uint8_t kDeviceDescriptor = 1;
constexpr uint8_t kConfigurationDescriptor = 2;
constexpr uint8_t kStringDescriptor = 3;
constexpr uint32_t kDeviceDescriptorLength = 18;
// The configuration descriptor proper is 9 bytes long in the USB standard, so a read of 10 also
// takes the first byte of the descriptor behind it. Callers must provide room for all 10.
constexpr uint32_t kConfigurationHeadLength = 10;

// Declared ahead because the helpers below store and compare the addresses of the tables, which
// are defined at the end. Without extern these would be definitions of constants lacking an
// initialiser.
extern const vekusb_hal_iterator_ops_t kIteratorOps;
extern const vekusb_hal_devinfo_ops_t kDevinfoOps;
extern const vekusb_hal_device_ops_t kDeviceOps;

// The table pointer serves as the type check: an info of another backend gives null just as a null
// info does, so the cast is only made on objects that NewInfo built.
const WinUsbDevinfo* AsInfo(const vekusb_hal_devinfo_t* info)
{
    return info && info->ops == &kDevinfoOps ? static_cast<const WinUsbDevinfo*>(info) : nullptr;
}

WinUsbDevinfo* NewInfo(const UsbPathRecord& path)
{
    auto* info = new (std::nothrow) WinUsbDevinfo;
    if (!info)
        return nullptr;
    info->ops = &kDevinfoOps;
    info->path = path;
    return info;
}

WinUsbDevice* AsDevice(vekusb_hal_device_t* device)
{
    return device && device->ops == &kDeviceOps ? static_cast<WinUsbDevice*>(device) : nullptr;
}

// Gives null for a null or foreign handle. Some callers test for that, others hand the null on to
// the zun function, whose status then goes to the caller.
usb_device_ctx_t* Ctx(vekusb_hal_device_t* device)
{
    WinUsbDevice* d = AsDevice(device);
    return d ? d->context : nullptr;
}

WinUsbHandle Interface(vekusb_hal_device_t* device)
{
    WinUsbDevice* d = AsDevice(device);
    return d ? d->winusb : nullptr;
}

// A descriptor of exactly `length` bytes (the head of a longer one).
uint32_t ReadDescriptor(vekusb_hal_device_t* device, uint8_t type, uint8_t index, void* buffer, uint32_t length)
{
    const WinUsbHandle winusb = Interface(device);
    if (!winusb)
        return Status_InvalidDeviceHandle;
    if (!buffer)
        return Status_InvalidParameter;
    return WinUsb_GetDescriptor(winusb, type, index, 0, buffer, length, nullptr);
}

uint32_t Vendor(vekusb_hal_device_t* device, uint8_t requestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                void* buffer, uint32_t length, uint32_t* transferred)
{
    // Cleared before any check, so a refused call leaves a count of 0 and not the caller's old
    // value.
    if (transferred)
        *transferred = 0;
    const WinUsbHandle winusb = Interface(device);
    if (!winusb)
        return Status_InvalidDeviceHandle;
    // Length and buffer must be both present or both absent: 8 bytes with a null buffer is
    // refused, and so is length 0 with a buffer. The setup packet holds the length in 16 bits, so
    // 0x10000 would be cut to 0 there; hence the upper limit.
    if ((length != 0) != (buffer != nullptr) || length > 0xFFFF)
        return Status_InvalidParameter;
    const WinUsbSetupPacket setup{requestType, bRequest, wValue, wIndex, uint16_t(length)};
    const uint32_t status = WinUsb_ControlTransfer(winusb, setup, buffer, length, transferred);
    // "Device not functioning" is how WinUSB reports the stall.
    return status == platform::kErrorGenFailure ? Status_Stall : status;
}

// The value WinUSB leaves to its driver: reported as 0.
template <typename T>
uint32_t ZeroOutput(vekusb_hal_device_t* device, T* out)
{
    // The handle is judged before the output pointer, so a call with both invalid answers the
    // handle status. The device itself is not asked.
    if (!AsDevice(device))
        return Status_InvalidDeviceHandle;
    if (!out)
        return Status_InvalidParameter;
    *out = 0;
    return 0;
}

// Success here only says that the handle is an open device of this backend; nothing is sent or
// stored.
uint32_t NoEffect(vekusb_hal_device_t* device) { return AsDevice(device) ? 0 : Status_InvalidDeviceHandle; }

}  // namespace

hal::DevinfoTable DevinfoTableOfBackend() { return {kTag, &kDevinfoOps}; }

}  // namespace vek::winusb

namespace vek::hal::winusb {
vekusb_hal_iterator_t* CreateDeviceListIterator() { return VekUsb_winusb_hal_CreateDeviceListIterator(); }
DevinfoTable GetDevinfoTable() { return vek::winusb::DevinfoTableOfBackend(); }
}  // namespace vek::hal::winusb

using namespace vek;
using namespace vek::winusb;

vekusb_hal_iterator_t* VekUsb_winusb_hal_CreateDeviceListIterator()
{
    auto* iterator = new (std::nothrow) WinUsbIterator;
    if (!iterator)
        return nullptr;
    // Plain new leaves the inherited table pointer unset, and the handle API calls through it, so
    // it must be filled before the iterator is handed out.
    iterator->ops = &kIteratorOps;
    iterator->set = platform::EnumerateDeviceInterfaces(platform::kUsbDeviceInterfaceClass);
    return iterator;
}

uint32_t VekUsb_winusb_hal_GetDLLVersion(uint32_t* ms, uint32_t* ls) { return VekUsb_zun_hal_GetDLLVersion(ms, ls); }

uint32_t VekUsb_winusb_hal_GetModulePath(char* buffer, uint32_t size)
{
    return VekUsb_zun_hal_GetModulePath(buffer, size);
}

// Goes back up to the handle API with the provider fixed, since the hot-plug routine is installed
// there and not in this backend.
uint32_t VekUsb_winusb_hal_SetNotifyCallback(vekusb_hal_notify_t callback, void* context)
{
    return VekUsb_hal_SetNotifyCallback(callback, context, "WINUSB");
}

vekusb_hal_devinfo_t* VekUsb_winusb_hal_EnumerateDeviceList(vekusb_hal_iterator_t* iterator)
{
    // Cast without a look at the table, so the iterator must come from this backend's own create
    // function.
    auto* it = static_cast<WinUsbIterator*>(iterator);
    UsbPathRecord path;
    if (!it || zun::USBGetDeviceInterfacePath(it->set, it->next, path) != 0)
        return nullptr;
    // Moves on only after a path was obtained. Once the end is reached the index stays put, and
    // further calls ask for the same position again.
    ++it->next;
    return NewInfo(path);
}

void VekUsb_winusb_hal_FreeDeviceListIterator(vekusb_hal_iterator_t* iterator)
{
    delete static_cast<WinUsbIterator*>(iterator);
}

int VekUsb_winusb_hal_CompareDeviceInfo(const vekusb_hal_devinfo_t* a, const vekusb_hal_devinfo_t* b)
{
    const WinUsbDevinfo* x = AsInfo(a);
    const WinUsbDevinfo* y = AsInfo(b);
    // An unusable info equals nothing, not even itself: two null pointers compare as 1. That 1
    // carries no order, so callers should test for zero or non-zero only.
    if (!x || !y)
        return 1;
    return strcasecmp(x->path.path.c_str(), y->path.path.c_str());
}

vekusb_hal_devinfo_t* VekUsb_winusb_hal_CloneDeviceInfo(const vekusb_hal_devinfo_t* info)
{
    const WinUsbDevinfo* x = AsInfo(info);
    return x ? NewInfo(x->path) : nullptr;
}

void VekUsb_winusb_hal_FreeDeviceInfo(vekusb_hal_devinfo_t* info)
{
    // An info of another backend is left alone. The cast to the derived type is needed because the
    // base has no virtual destructor, and the path must be destroyed as well.
    if (AsInfo(info))
        delete static_cast<WinUsbDevinfo*>(info);
}

uint32_t VekUsb_winusb_hal_GetDeviceInfoSize(const vekusb_hal_devinfo_t* info)
{
    const WinUsbDevinfo* x = AsInfo(info);
    return x ? PathRecordSize(x->path) : 0;
}

// No size is passed, so the buffer must hold at least what GetDeviceInfoSize answers for the same
// info. When that size is 0 because the info is null or foreign, nothing is written.
void VekUsb_winusb_hal_SerializeDeviceInfo(const vekusb_hal_devinfo_t* info, void* buffer)
{
    const WinUsbDevinfo* x = AsInfo(info);
    if (x && buffer)
        WritePathRecord(kTag, x->path, buffer);
}

vekusb_hal_devinfo_t* VekUsb_winusb_hal_DeserializeDeviceInfo(const void* buffer, uint32_t size)
{
    UsbPathRecord path;
    return ReadPathRecord(kTag, buffer, size, path) ? NewInfo(path) : nullptr;
}

void VekUsb_winusb_hal_GetDeviceIdentifier(const vekusb_hal_devinfo_t* info, char* buffer, uint32_t size)
{
    const WinUsbDevinfo* x = AsInfo(info);
    if (!x || !buffer || size == 0)
        return;
    // A path of 10 characters and a size of 8 give n = 7, and the terminator lands in buffer[7],
    // the last byte. Size 0 has to be turned away above, because size - 1 would wrap to a huge
    // limit.
    const size_t n = std::min<size_t>(x->path.path.size(), size - 1);
    std::memcpy(buffer, x->path.path.data(), n);
    buffer[n] = '\0';
}

// Builds up in three steps, device object, file context, WinUSB interface, and a failing step
// undoes the earlier ones, so *out is either a complete device or null. The connect argument makes
// no difference here.
uint32_t VekUsb_winusb_hal_OpenDevice(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t** out, uint8_t)
{
    if (!out)
        return Status_InvalidParameter;
    *out = nullptr;
    const WinUsbDevinfo* x = AsInfo(info);
    if (!x)
        return Status_InvalidDeviceHandle;
    auto* device = new (std::nothrow) WinUsbDevice;
    if (!device)
        return Status_NoMemory;
    device->ops = &kDeviceOps;
    // The descriptor is all zeros until the handle API reads the real one through the finished
    // device.
    std::memset(device->descriptor, 0, sizeof device->descriptor);
    device->cannotStallOutRequests = false;
    uint32_t status = zun::USBOpenDevice(x->path, &device->context);
    if (status != 0) {
        delete device;
        return status;
    }
    status = WinUsb_Initialize(device->context->file.load(), &device->winusb);
    if (status != 0) {
        // No interface exists at this point, so only the context has to be closed before the
        // object goes.
        zun::USBCloseDevice(&device->context);
        delete device;
        return status;
    }
    // Back pointer from the context to its device, set once nothing can fail any more. CloseDevice
    // closes the context before deleting the device.
    device->context->halDevice = device;
    *out = device;
    return 0;
}

uint32_t VekUsb_winusb_hal_CloseDevice(vekusb_hal_device_t** handle)
{
    if (!handle)
        return Status_InvalidDeviceHandle;
    WinUsbDevice* device = AsDevice(*handle);
    if (!device)
        return Status_InvalidDeviceHandle;
    // The interface goes first, whatever its driver answers (a gone device
    // answers 1167); the file and the mutex follow.
    WinUsb_Free(device->winusb);
    // The status is that of the file close. The device is deleted and the handle cleared whatever
    // it says, so a failed close cannot be repeated; a second call finds null and answers the
    // invalid handle status.
    const uint32_t status = zun::USBCloseDevice(&device->context);
    delete device;
    *handle = nullptr;
    return status;
}

// The mask is not recorded, so on this backend handles do not exclude one another through lock
// masks.
uint32_t VekUsb_winusb_hal_SetLockMask(vekusb_hal_device_t* device, uint32_t) { return NoEffect(device); }
uint32_t VekUsb_winusb_hal_AcquireLockMask(vekusb_hal_device_t* device, uint32_t) { return NoEffect(device); }
uint32_t VekUsb_winusb_hal_ReleaseLockMask(vekusb_hal_device_t* device, uint32_t) { return NoEffect(device); }

uint32_t VekUsb_winusb_hal_GetDeviceDescriptor(vekusb_hal_device_t* device, uint8_t* buffer)
{
    return ReadDescriptor(device, kDeviceDescriptor, 0, buffer, kDeviceDescriptorLength);
}

uint32_t VekUsb_winusb_hal_GetConfigurationDescriptor(vekusb_hal_device_t* device, uint8_t, void* buffer)
{
    // WinUSB serves the first configuration; the index is not looked at.
    return ReadDescriptor(device, kConfigurationDescriptor, 0, buffer, kConfigurationHeadLength);
}

uint32_t VekUsb_winusb_hal_GetStringDescriptor(vekusb_hal_device_t* device, uint8_t index, uint16_t langId,
                                               void* buffer, uint32_t length, uint32_t* transferred)
{
    if (transferred)
        *transferred = 0;
    const WinUsbHandle winusb = Interface(device);
    if (!winusb)
        return Status_InvalidDeviceHandle;
    // A string read needs room for at least one byte; unlike the fixed-length reads it passes the
    // language on and reports the count, as the length of a string is not known beforehand.
    if (!buffer || length == 0)
        return Status_InvalidParameter;
    return WinUsb_GetDescriptor(winusb, kStringDescriptor, index, langId, buffer, length, transferred);
}

uint32_t VekUsb_winusb_hal_SetConfiguration(vekusb_hal_device_t* device, uint8_t) { return NoEffect(device); }

uint32_t VekUsb_winusb_hal_GetConfiguration(vekusb_hal_device_t* device, uint8_t* value)
{
    return ZeroOutput(device, value);
}

uint32_t VekUsb_winusb_hal_ResetDevice(vekusb_hal_device_t* device) { return NoEffect(device); }

uint32_t VekUsb_winusb_hal_SetAlternateSetting(vekusb_hal_device_t* device, uint8_t, uint8_t, uint32_t)
{
    return NoEffect(device);
}

uint32_t VekUsb_winusb_hal_GetAlternateSetting(vekusb_hal_device_t* device, uint8_t, uint8_t* alternate)
{
    return ZeroOutput(device, alternate);
}

uint32_t VekUsb_winusb_hal_VendorRequestIn(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue,
                                           uint16_t wIndex, void* buffer, uint32_t length, uint32_t* transferred)
{
    // 0xC0 is 0x80, device to host, plus 0x40, vendor type, with the device as recipient; the OUT
    // request below drops the direction bit and keeps 0x40.
    return Vendor(device, 0xC0, bRequest, wValue, wIndex, buffer, length, transferred);
}

uint32_t VekUsb_winusb_hal_VendorRequestOut(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue,
                                            uint16_t wIndex, const void* data, uint32_t length)
{
    // Host to device: the transfer only reads the buffer.
    return Vendor(device, 0x40, bRequest, wValue, wIndex, const_cast<void*>(data), length, nullptr);
}

uint32_t VekUsb_winusb_hal_GetStatus(vekusb_hal_device_t* device, uint16_t* status)
{
    return ZeroOutput(device, status);
}

uint32_t VekUsb_winusb_hal_CyclePort(vekusb_hal_device_t* device) { return NoEffect(device); }

uint8_t VekUsb_winusb_hal_GetDeviceSpeed(vekusb_hal_device_t* device)
{
    if (!Ctx(device))
        return 255;
    char serial[256] = {};
    // The topology lookup takes the serial number together with the cached descriptor. Without a
    // serial the speed stays unknown and no lookup is made.
    if (VekUsb_GetSerialNumberString(device, serial, sizeof serial) != 0)
        return 255;
    return topology::GetDeviceSpeed(device->descriptor, serial);
}

uint32_t VekUsb_winusb_hal_GetRootHubVendorId(vekusb_hal_device_t* device)
{
    if (!Ctx(device))
        return 0;
    char serial[256] = {};
    // Same condition as for the speed, but here 0 is the answer for unknown.
    if (VekUsb_GetSerialNumberString(device, serial, sizeof serial) != 0)
        return 0;
    return topology::GetRootHubVendorId(device->descriptor, serial);
}

uint32_t VekUsb_winusb_hal_GetDriverVersion(vekusb_hal_device_t* device, uint8_t* major, uint8_t* minor)
{
    uint8_t version[4] = {};
    const uint32_t status = zun::USBGetDriverVersion(Ctx(device), version);
    // The outputs are written only on success and either may be null; the last two bytes of the
    // version are not passed on.
    if (status == 0) {
        if (major)
            *major = version[0];
        if (minor)
            *minor = version[1];
    }
    return status;
}

uint32_t VekUsb_winusb_hal_LockRequestMutex(vekusb_hal_device_t* device, uint32_t)
{
    // The mutex belongs to the device's context, which is why the context outlives the WinUSB
    // interface on close. The request value is ignored.
    return zun::USBWaitRequestMutex(Ctx(device));
}

uint32_t VekUsb_winusb_hal_UnlockRequestMutex(vekusb_hal_device_t* device)
{
    return zun::USBReleaseRequestMutex(Ctx(device));
}

namespace vek::winusb {
namespace {

// Entries are matched to slots by position alone. Several neighbours share a signature, such as
// the three lock-mask operations of the device table, so a swap there would compile and call the
// wrong function.
const vekusb_hal_iterator_ops_t kIteratorOps = {VekUsb_winusb_hal_EnumerateDeviceList,
                                                VekUsb_winusb_hal_FreeDeviceListIterator};

const vekusb_hal_devinfo_ops_t kDevinfoOps = {
    VekUsb_winusb_hal_CompareDeviceInfo,   VekUsb_winusb_hal_CloneDeviceInfo,
    VekUsb_winusb_hal_FreeDeviceInfo,      VekUsb_winusb_hal_GetDeviceInfoSize,
    VekUsb_winusb_hal_SerializeDeviceInfo, VekUsb_winusb_hal_DeserializeDeviceInfo,
    VekUsb_winusb_hal_GetDeviceIdentifier, VekUsb_winusb_hal_OpenDevice,
};

// Slots 4-6 (endpoint walk and pipes), 24 and 25 (acquisition, status poll)
// stay empty: WinUSB-bound devices offer none of them here.
const vekusb_hal_device_ops_t kDeviceOps = {
    VekUsb_winusb_hal_CloseDevice,
    VekUsb_winusb_hal_SetLockMask,
    VekUsb_winusb_hal_AcquireLockMask,
    VekUsb_winusb_hal_ReleaseLockMask,
    nullptr,
    nullptr,
    nullptr,
    VekUsb_winusb_hal_GetDeviceDescriptor,
    VekUsb_winusb_hal_GetConfigurationDescriptor,
    VekUsb_winusb_hal_GetStringDescriptor,
    VekUsb_winusb_hal_SetConfiguration,
    VekUsb_winusb_hal_GetConfiguration,
    VekUsb_winusb_hal_ResetDevice,
    VekUsb_winusb_hal_SetAlternateSetting,
    VekUsb_winusb_hal_GetAlternateSetting,
    VekUsb_winusb_hal_VendorRequestIn,
    VekUsb_winusb_hal_VendorRequestOut,
    VekUsb_winusb_hal_GetStatus,
    VekUsb_winusb_hal_CyclePort,
    VekUsb_winusb_hal_GetDeviceSpeed,
    VekUsb_winusb_hal_GetRootHubVendorId,
    VekUsb_winusb_hal_GetDriverVersion,
    VekUsb_winusb_hal_LockRequestMutex,
    VekUsb_winusb_hal_UnlockRequestMutex,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace vek::winusb
