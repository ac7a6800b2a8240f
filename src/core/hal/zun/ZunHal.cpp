/*
 * Implements one USB backend behind tables of function pointers. An iterator yields device infos,
 * an info opens a device, and a device opens pipes; each object carries the address of its table,
 * which doubles as its type mark. Most operations turn the handle into its I/O context and pass
 * the call to the USB I/O functions, adding output checks and status mapping. Endpoint queries
 * instead walk the descriptors of the current configuration. Objects are allocated here and must
 * be released through the matching free or close function, pipes and devices by way of a pointer
 * that is then cleared.
 */
#include "core/hal/zun/ZunHal.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <new>
#include <strings.h>

#include "core/ErrorText.h"
#include "core/Status.h"
#include "core/hal/Backends.h"
#include "core/request/VendorRequest.h"
#include "core/topology/UsbTopology.h"
#include "platform/SystemErrorText.h"

namespace vek::zun {
namespace {

// The device list is taken once, when the iterator is created, so devices that arrive later do not
// appear in a running enumeration.
struct ZunIterator : vekusb_hal_iterator_t {
    std::vector<platform::DeviceInterface> set;
    // Index of the entry to hand out next; it moves only after a path was read.
    uint32_t next = 0;
};

// Holds its own path record, so it stays usable after the iterator that produced it is freed.
struct ZunDevinfo : vekusb_hal_devinfo_t {
    UsbPathRecord path;
};

// Exactly eight characters with no terminating NUL, so it must be handled as bytes, not as a
// string. Writing and reading a serialised info both pass this array and have to agree on it.
constexpr uint8_t kTag[8] = {'V', 'E', 'K', 'H', 'A', 'L', 'K', '1'};

// Declared ahead because the functions compare handles with these addresses while the tables,
// defined at the end, need the functions. Without extern, a const object would need its
// initialiser here.
extern const vekusb_hal_iterator_ops_t kIteratorOps;
extern const vekusb_hal_devinfo_ops_t kDevinfoOps;
extern const vekusb_hal_device_ops_t kDeviceOps;
extern const vekusb_hal_pipe_ops_t kPipeOps;

// The table address serves as the type check before the downcast: null or an info of another
// backend gives null. The handle must still point to live memory, since its ops field is read.
const ZunDevinfo* AsInfo(const vekusb_hal_devinfo_t* info)
{
    return info && info->ops == &kDevinfoOps ? static_cast<const ZunDevinfo*>(info) : nullptr;
}

// Sets the table before anyone sees the object, as AsInfo would otherwise refuse it. The caller
// owns the result and releases it with VekUsb_zun_hal_FreeDeviceInfo; null means the allocation
// failed.
ZunDevinfo* NewInfo(const UsbPathRecord& path)
{
    auto* info = new (std::nothrow) ZunDevinfo;
    if (!info)
        return nullptr;
    info->ops = &kDevinfoOps;
    info->path = path;
    return info;
}

// Several operations below pass this result on untested, so for a foreign handle the I/O call
// receives null and its status is what the caller gets.
usb_device_ctx_t* Ctx(vekusb_hal_device_t* device) { return DeviceContextOf(device); }

// Configuration index and interface count of the current configuration.
uint32_t GetInterfaceCount(usb_device_ctx_t* ctx, uint8_t& configurationIndex, uint8_t& interfaces)
{
    uint8_t value = 0;
    uint32_t status = USBGetConfiguration(ctx, &value);
    if (status != 0)
        return status;
    if (value == 0)
        return Status_Unconfigured;  // no configuration, no interfaces
    // Descriptors are fetched by zero-based index, while the device reports a value: value 1
    // becomes index 0. The zero test above also keeps this from wrapping to 255.
    configurationIndex = uint8_t(value - 1);
    // The head of the descriptor is enough here, because the interface count is its byte 4; the
    // interface and endpoint descriptors that follow it are not needed.
    uint8_t head[10] = {};
    uint32_t length = sizeof head;
    status = USBGetConfigurationDescriptor(ctx, configurationIndex, head, &length);
    if (status != 0)
        return status;
    // An answer too short to hold byte 4 counts as no interfaces, so a walk then visits nothing
    // and still succeeds.
    interfaces = length >= 5 ? head[4] : 0;
    return 0;
}

// Current alternate setting and endpoint count of one interface.
uint32_t GetEndpointCount(usb_device_ctx_t* ctx, uint8_t configurationIndex, uint8_t interfaceIndex,
                          uint8_t& alternate, uint8_t& endpoints)
{
    // The alternate setting has to be known first, since it selects which interface descriptor is
    // read next. If that second read fails, alternate has already been written.
    uint32_t status = USBGetAlternateSetting(ctx, interfaceIndex, &alternate);
    if (status != 0)
        return status;
    uint8_t descriptor[9] = {};
    status = USBGetInterfaceDescriptor(ctx, configurationIndex, interfaceIndex, alternate, descriptor);
    if (status != 0)
        return status;
    // Byte 4 of an interface descriptor is its endpoint count, which leaves out the control
    // endpoint zero; a walk therefore never visits that one.
    endpoints = descriptor[4];
    return 0;
}

// Calls visit(interface, address, attributes) for every endpoint of the
// current alternate settings until it returns true; the walk's status.
template <typename Visit>
uint32_t WalkEndpoints(usb_device_ctx_t* ctx, Visit visit)
{
    // The result is 0 both when visit stopped the walk and when it ran to the end, so a caller
    // that searches must keep its own found flag. A failed interface read ends the walk with that
    // status, after earlier endpoints may already have been visited.
    uint8_t configurationIndex = 0, interfaces = 0;
    uint32_t status = GetInterfaceCount(ctx, configurationIndex, interfaces);
    if (status != 0)
        return status;
    for (uint8_t i = 0; i < interfaces; ++i) {
        uint8_t alternate = 0, endpoints = 0;
        status = GetEndpointCount(ctx, configurationIndex, i, alternate, endpoints);
        if (status != 0)
            return status;
        // Here e is the position within the interface, not the endpoint address; the address comes
        // from the descriptor.
        for (uint8_t e = 0; e < endpoints; ++e) {
            uint8_t descriptor[7] = {};
            if (USBGetEndpointDescriptor(ctx, configurationIndex, i, alternate, e, descriptor) != 0)
                continue;  // an unreadable endpoint is skipped
            // Byte 2 is the endpoint address with the direction in bit 7, byte 3 the attributes
            // with the transfer type in the low two bits.
            if (visit(i, descriptor[2], descriptor[3]))
                return 0;
        }
    }
    return 0;
}

}  // namespace

hal::DevinfoTable DevinfoTableOfBackend() { return {kTag, &kDevinfoOps}; }

usb_device_ctx_t* DeviceContextOf(vekusb_hal_device_t* device)
{
    // Comparing the table address first keeps the downcast from being applied to a device of
    // another backend, whose layout differs.
    return device && device->ops == &kDeviceOps ? static_cast<ZunDevice*>(device)->context : nullptr;
}

usb_pipe_ctx_t* PipeContextOf(vekusb_hal_pipe_t* pipe)
{
    return pipe && pipe->ops == &kPipeOps ? static_cast<ZunPipe*>(pipe)->context : nullptr;
}

}  // namespace vek::zun

namespace vek::hal::zun {
vekusb_hal_iterator_t* CreateDeviceListIterator() { return VekUsb_zun_hal_CreateDeviceListIterator(); }
DevinfoTable GetDevinfoTable() { return vek::zun::DevinfoTableOfBackend(); }
}  // namespace vek::hal::zun

using namespace vek;
using namespace vek::zun;

vekusb_hal_iterator_t* VekUsb_zun_hal_CreateDeviceListIterator()
{
    auto* iterator = new (std::nothrow) ZunIterator;
    if (!iterator)
        return nullptr;
    iterator->ops = &kIteratorOps;
    // The snapshot is stored in the iterator and each enumeration step indexes into it. An empty
    // one makes the first step return null.
    iterator->set = USBGetClassDevs();
    return iterator;
}

uint32_t VekUsb_zun_hal_GetDLLVersion(uint32_t* ms, uint32_t* ls) { return VekUsb_provider_GetDllVersion(ms, ls, nullptr); }

uint64_t VekUsb_zun_hal_GetTickCount() { return VekUsb_hal_GetTickCount(); }

void VekUsb_zun_hal_Sleep(uint32_t milliseconds) { VekUsb_hal_Sleep(milliseconds); }

bool VekUsb_zun_hal_PostMessage(uintptr_t window, uint32_t messageOffset, uintptr_t wParam, intptr_t lParam)
{
    return VekUsb_hal_PostMessage(window, messageOffset, wParam, lParam);
}

void VekUsb_zun_hal_GetErrorText(uint32_t status, char* buffer, uint32_t size)
{
    VekUsb_hal_GetErrorText(status, buffer, size);
}

uint32_t VekUsb_zun_hal_GetInterfaceCount(vekusb_hal_device_t* device, uint8_t* configurationIndex,
                                          uint8_t* interfaces)
{
    usb_device_ctx_t* ctx = Ctx(device);
    if (!ctx)
        return Status_InvalidDeviceHandle;
    if (!configurationIndex || !interfaces)
        return Status_InvalidParameter;
    // The outputs are bound by reference, so on failure they may be left as the caller had them;
    // read them only after status 0.
    return GetInterfaceCount(ctx, *configurationIndex, *interfaces);
}

uint32_t VekUsb_zun_hal_GetEndpointCount(vekusb_hal_device_t* device, uint8_t configurationIndex,
                                         uint8_t interfaceIndex, uint8_t* alternate, uint8_t* endpoints)
{
    usb_device_ctx_t* ctx = Ctx(device);
    if (!ctx)
        return Status_InvalidDeviceHandle;
    if (!alternate || !endpoints)
        return Status_InvalidParameter;
    return GetEndpointCount(ctx, configurationIndex, interfaceIndex, *alternate, *endpoints);
}

uint32_t VekUsb_zun_hal_GetModulePath(char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return Status_InvalidParameter;
    // Done before any lookup, so every later failure leaves an empty text rather than old content.
    buffer[0] = '\0';
    Dl_info info{};
    // Looking up the address of this very function finds the module that contains it, which is the
    // shared library when built as one, not the program that loaded it.
    if (dladdr(reinterpret_cast<void*>(&VekUsb_zun_hal_GetModulePath), &info) == 0 || !info.dli_fname)
        return platform::kErrorFileNotFound;
    // The loader may name the module relative to the start directory: make it full.
    char* full = realpath(info.dli_fname, nullptr);
    // If the path cannot be resolved, the loader's own name is used. The text is copied into the
    // string because the resolved buffer is freed next.
    const std::string path = full ? full : info.dli_fname;
    // realpath allocated this buffer with malloc, hence free; a null pointer is allowed here.
    std::free(full);
    // Equality is refused too, as the NUL needs a byte: a path of 10 characters needs a size of at
    // least 11.
    if (path.size() >= size)
        return platform::kErrorInsufficientBuffer;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 0;
}

vekusb_hal_devinfo_t* VekUsb_zun_hal_EnumerateDeviceList(vekusb_hal_iterator_t* iterator)
{
    // The iterator's table is not compared here, so the caller must pass one created by this
    // backend.
    auto* it = static_cast<ZunIterator*>(iterator);
    UsbPathRecord path;
    if (!it || USBGetDeviceInterfacePath(it->set, it->next, path) != 0)
        return nullptr;
    // Advanced only after success, so calling again at the end of the list asks for the same
    // index.
    ++it->next;
    return NewInfo(path);
}

void VekUsb_zun_hal_FreeDeviceListIterator(vekusb_hal_iterator_t* iterator)
{
    delete static_cast<ZunIterator*>(iterator);
}

int VekUsb_zun_hal_CompareDeviceInfo(const vekusb_hal_devinfo_t* a, const vekusb_hal_devinfo_t* b)
{
    const ZunDevinfo* x = AsInfo(a);
    const ZunDevinfo* y = AsInfo(b);
    // An info that is null or foreign counts as different, even from itself. The 1 then says only
    // "not equal" and gives no order.
    if (!x || !y)
        return 1;
    return strcasecmp(x->path.path.c_str(), y->path.path.c_str());
}

vekusb_hal_devinfo_t* VekUsb_zun_hal_CloneDeviceInfo(const vekusb_hal_devinfo_t* info)
{
    const ZunDevinfo* x = AsInfo(info);
    return x ? NewInfo(x->path) : nullptr;
}

void VekUsb_zun_hal_FreeDeviceInfo(vekusb_hal_devinfo_t* info)
{
    // An info of another backend is left alone, not freed. The delete goes through the derived
    // type so that the path record is destroyed with it.
    if (AsInfo(info))
        delete static_cast<ZunDevinfo*>(info);
}

uint32_t VekUsb_zun_hal_GetDeviceInfoSize(const vekusb_hal_devinfo_t* info)
{
    const ZunDevinfo* x = AsInfo(info);
    return x ? PathRecordSize(x->path) : 0;
}

void VekUsb_zun_hal_SerializeDeviceInfo(const vekusb_hal_devinfo_t* info, void* buffer)
{
    const ZunDevinfo* x = AsInfo(info);
    // The buffer's size is not passed in, so it must hold at least what
    // VekUsb_zun_hal_GetDeviceInfoSize returns for the same info.
    if (x && buffer)
        WritePathRecord(kTag, x->path, buffer);
}

vekusb_hal_devinfo_t* VekUsb_zun_hal_DeserializeDeviceInfo(const void* buffer, uint32_t size)
{
    UsbPathRecord path;
    // The reader decides from tag, size and content whether the bytes form a record; a refusal
    // gives null, as does a failed allocation.
    return ReadPathRecord(kTag, buffer, size, path) ? NewInfo(path) : nullptr;
}

void VekUsb_zun_hal_GetDeviceIdentifier(const vekusb_hal_devinfo_t* info, char* buffer, uint32_t size)
{
    const ZunDevinfo* x = AsInfo(info);
    if (!x || !buffer || size == 0)
        return;
    // Longer paths are cut to fit: with size 8, a path of 20 characters gives its first 7 and a
    // NUL. The size test above keeps size - 1 from wrapping.
    const size_t n = std::min<size_t>(x->path.path.size(), size - 1);
    std::memcpy(buffer, x->path.path.data(), n);
    buffer[n] = '\0';
}

uint32_t VekUsb_zun_hal_OpenDevice(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t** out, uint8_t)
{
    if (!out)
        return Status_InvalidParameter;
    *out = nullptr;
    const ZunDevinfo* x = AsInfo(info);
    if (!x)
        return Status_InvalidDeviceHandle;
    auto* device = new (std::nothrow) ZunDevice;
    if (!device)
        return Status_NoMemory;
    device->ops = &kDeviceOps;
    // Starts the descriptor copy as all zeros, so it never holds stray memory before it is filled.
    std::memset(device->descriptor, 0, sizeof device->descriptor);
    device->cannotStallOutRequests = false;
    const uint32_t status = USBOpenDevice(x->path, &device->context);
    if (status != 0) {
        // The handle was not published yet, so this is the only place that can release it; the
        // caller's pointer stays null.
        delete device;
        return status;
    }
    // Links the context back to its handle, so code that holds just the context can reach the
    // device. It is set before the caller receives the handle.
    device->context->halDevice = device;
    *out = device;
    return 0;
}

uint32_t VekUsb_zun_hal_CloseDevice(vekusb_hal_device_t** handle)
{
    if (!handle || !*handle)
        return Status_InvalidDeviceHandle;
    usb_device_ctx_t* ctx = Ctx(*handle);
    if (!ctx)
        return Status_InvalidDeviceHandle;
    // Close works on a local copy of the context pointer. The handle is deleted whatever the
    // status, so a failed close must not be tried again with it.
    const uint32_t status = USBCloseDevice(&ctx);
    delete static_cast<ZunDevice*>(*handle);
    *handle = nullptr;
    return status;
}

uint32_t VekUsb_zun_hal_SetLockMask(vekusb_hal_device_t* device, uint32_t mask)
{
    return USBLockMaskControl(Ctx(device), kLockMaskSet, mask);
}

uint32_t VekUsb_zun_hal_AcquireLockMask(vekusb_hal_device_t* device, uint32_t mask)
{
    return USBLockMaskControl(Ctx(device), kLockMaskAcquire, mask);
}

uint32_t VekUsb_zun_hal_ReleaseLockMask(vekusb_hal_device_t* device, uint32_t mask)
{
    return USBLockMaskControl(Ctx(device), kLockMaskRelease, mask);
}

uint32_t VekUsb_zun_hal_GetInterfaceOfEndpoint(vekusb_hal_device_t* device, uint8_t endpointAddress,
                                               uint8_t* interfaceIndex)
{
    usb_device_ctx_t* ctx = Ctx(device);
    if (!ctx)
        return Status_InvalidDeviceHandle;
    if (!interfaceIndex)
        return Status_InvalidParameter;
    bool found = false;
    // Only the current alternate settings are searched, so an endpoint that exists solely in
    // another setting is reported as out of range and the output stays untouched.
    const uint32_t status = WalkEndpoints(ctx, [&](uint8_t i, uint8_t address, uint8_t) {
        if (address != endpointAddress)
            return false;
        *interfaceIndex = i;
        found = true;
        return true;
    });
    if (status != 0)
        return status;
    return found ? 0 : Status_ParameterOutOfRange;
}

uint32_t VekUsb_zun_hal_GetEndpoints(vekusb_hal_device_t* device, uint8_t transferType, uint8_t direction,
                                     uint8_t* count, uint8_t* endpoints, uint32_t maxCount)
{
    usb_device_ctx_t* ctx = Ctx(device);
    if (!ctx)
        return Status_InvalidDeviceHandle;
    if (!count || (!endpoints && maxCount > 0))
        return Status_InvalidParameter;
    *count = 0;
    return WalkEndpoints(ctx, [&](uint8_t, uint8_t address, uint8_t attributes) {
        // Direction must be given as the address bit itself, 0x80 for in or 0 for out. For
        // example, attributes 0x0D and address 0x81 match type 1, isochronous, with direction
        // 0x80.
        if ((attributes & 3) == transferType && (address & 0x80) == direction) {
            // The count is one byte, so it stops at 255 rather than wrap to 0. A full list ends
            // the walk with status 0; the caller is not told that further endpoints matched.
            if (*count >= maxCount || *count == 255)
                return true;
            endpoints[(*count)++] = address;
        }
        return false;
    });
}

uint32_t VekUsb_zun_hal_OpenPipe(vekusb_hal_device_t* device, uint8_t endpointAddress, vekusb_hal_pipe_t** out)
{
    if (!out)
        return Status_InvalidParameter;
    *out = nullptr;
    usb_device_ctx_t* ctx = Ctx(device);
    if (!ctx)
        return Status_InvalidDeviceHandle;
    auto* pipe = new (std::nothrow) ZunPipe;
    if (!pipe)
        return Status_NoMemory;
    // The table must be in place before the pipe is handed out, since PipeContextOf and ClosePipe
    // identify the pipe by it.
    pipe->ops = &kPipeOps;
    const uint32_t status = USBOpenPipe(ctx, endpointAddress, &pipe->context, false);
    if (status != 0) {
        delete pipe;
        return status;
    }
    *out = pipe;
    return 0;
}

uint32_t VekUsb_zun_hal_GetDeviceDescriptor(vekusb_hal_device_t* device, uint8_t* buffer)
{
    return USBGetDeviceDescriptor(Ctx(device), buffer);
}

uint32_t VekUsb_zun_hal_GetConfigurationDescriptor(vekusb_hal_device_t* device, uint8_t index, void* buffer)
{
    // Only the first 10 bytes are requested, so the buffer must have room for them. The length
    // received is not passed back.
    uint32_t length = 10;
    return USBGetConfigurationDescriptor(Ctx(device), index, buffer, &length);
}

uint32_t VekUsb_zun_hal_GetStringDescriptor(vekusb_hal_device_t* device, uint8_t index, uint16_t langId,
                                            void* buffer, uint32_t length, uint32_t* transferred)
{
    // Goes in as the buffer's capacity and comes back as the byte count. On failure it may still
    // hold the capacity, so the caller is given 0 instead.
    uint32_t n = length;
    const uint32_t status = USBGetStringDescriptor(Ctx(device), index, langId, buffer, &n);
    if (transferred)
        *transferred = status == 0 ? n : 0;
    return status;
}

uint32_t VekUsb_zun_hal_SetConfiguration(vekusb_hal_device_t* device, uint8_t index)
{
    return USBSetConfiguration(Ctx(device), index, -1, nullptr);
}

uint32_t VekUsb_zun_hal_GetConfiguration(vekusb_hal_device_t* device, uint8_t* value)
{
    return USBGetConfiguration(Ctx(device), value);
}

uint32_t VekUsb_zun_hal_ResetDevice(vekusb_hal_device_t* device) { return USBResetDevice(Ctx(device)); }

uint32_t VekUsb_zun_hal_SetAlternateSetting(vekusb_hal_device_t* device, uint8_t interfaceIndex, uint8_t alternate,
                                            uint32_t force)
{
    const UsbInterfaceSetting setting{interfaceIndex, alternate, 0x7FFFFFFF};
    // Two driver failures are reported as missing bandwidth, so callers need to test for one
    // status only; any other status passes through.
    const uint32_t status = USBSetAlternateSetting(Ctx(device), setting, force);
    if (status == platform::kErrorNoSystemResources)
        return Status_NoBandwidth;
    if (status == platform::kErrorGenFailure) {
        // The device stopped functioning: start it over in its first configuration.
        VekUsb_zun_hal_ResetDevice(device);
        // The argument is a zero-based index, so 0 selects the first configuration rather than
        // unconfiguring the device. The results of both recovery calls are dropped, and alternate
        // settings chosen earlier must be selected again.
        VekUsb_zun_hal_SetConfiguration(device, 0);
        return Status_NoBandwidth;
    }
    return status;
}

uint32_t VekUsb_zun_hal_GetAlternateSetting(vekusb_hal_device_t* device, uint8_t interfaceIndex, uint8_t* alternate)
{
    return USBGetAlternateSetting(Ctx(device), interfaceIndex, alternate);
}

namespace {
uint32_t Vendor(vekusb_hal_device_t* device, uint8_t direction, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                void* buffer, uint32_t length, uint32_t* transferred)
{
    // The 16-bit fields are split low byte first, whatever the host's byte order: wValue 0x1234
    // puts 0x34 in byte 5 and 0x12 in byte 6; wIndex fills bytes 7 and 8 likewise.
    const uint8_t block[9] = {0,
                              0,
                              direction,
                              0,
                              bRequest,
                              uint8_t(wValue),
                              uint8_t(wValue >> 8),
                              uint8_t(wIndex),
                              uint8_t(wIndex >> 8)};
    return USBVendorRequest(Ctx(device), block, buffer, length, transferred);
}
}  // namespace

uint32_t VekUsb_zun_hal_VendorRequestIn(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue,
                                        uint16_t wIndex, void* buffer, uint32_t length, uint32_t* transferred)
{
    // Preset so that the caller reads 0 if the request fails before storing a count. A count
    // stored by a failing request is passed on.
    uint32_t n = 0;
    const uint32_t status = Vendor(device, kDirectionIn, bRequest, wValue, wIndex, buffer, length, &n);
    if (transferred)
        *transferred = n;
    return status;
}

uint32_t VekUsb_zun_hal_VendorRequestOut(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue,
                                         uint16_t wIndex, const void* data, uint32_t length)
{
    // The direct-out control reads the buffer; nothing is written into it.
    return Vendor(device, kDirectionOut, bRequest, wValue, wIndex, const_cast<void*>(data), length, nullptr);
}

uint32_t VekUsb_zun_hal_GetStatus(vekusb_hal_device_t* device, uint16_t* status)
{
    return USBGetStatus(Ctx(device), status);
}

uint32_t VekUsb_zun_hal_CyclePort(vekusb_hal_device_t* device) { return USBCyclePort(Ctx(device)); }

uint8_t VekUsb_zun_hal_GetDeviceSpeed(vekusb_hal_device_t* device)
{
    // 255 stands for an unknown speed, here for a foreign handle and below for an unreadable
    // serial number. The serial is needed because the topology search takes it together with the
    // device descriptor.
    if (!Ctx(device))
        return 255;
    char serial[256] = {};
    if (VekUsb_GetSerialNumberString(device, serial, sizeof serial) != 0)
        return 255;
    return vek::topology::GetDeviceSpeed(device->descriptor, serial);
}

uint32_t VekUsb_zun_hal_GetRootHubVendorId(vekusb_hal_device_t* device)
{
    // Same search inputs as for the speed, but here 0 is the result when the device cannot be
    // looked up.
    if (!Ctx(device))
        return 0;
    char serial[256] = {};
    if (VekUsb_GetSerialNumberString(device, serial, sizeof serial) != 0)
        return 0;
    return vek::topology::GetRootHubVendorId(device->descriptor, serial);
}

uint32_t VekUsb_zun_hal_GetDriverVersion(vekusb_hal_device_t* device, uint8_t* major, uint8_t* minor)
{
    uint8_t version[4] = {};
    const uint32_t status = USBGetDriverVersion(Ctx(device), version);
    // Both outputs are optional and keep their old content on failure. The last two version bytes
    // are not reported.
    if (status == 0) {
        if (major)
            *major = version[0];
        if (minor)
            *minor = version[1];
    }
    return status;
}

uint32_t VekUsb_zun_hal_LockRequestMutex(vekusb_hal_device_t* device, uint32_t)
{
    // The request number is ignored and no time limit is passed on. Each successful lock needs its
    // unlock, or other users of the mutex stay blocked.
    return USBWaitRequestMutex(Ctx(device));
}

uint32_t VekUsb_zun_hal_UnlockRequestMutex(vekusb_hal_device_t* device) { return USBReleaseRequestMutex(Ctx(device)); }

uint32_t VekUsb_zun_hal_ClosePipe(vekusb_hal_pipe_t** handle)
{
    // The table test comes before the cast, so a pipe of another backend is refused and neither
    // closed nor deleted.
    if (!handle || !*handle || (*handle)->ops != &kPipeOps)
        return Status_InvalidPipeHandle;
    auto* pipe = static_cast<ZunPipe*>(*handle);
    const uint32_t status = USBClosePipe(&pipe->context);
    // Freed even when closing reports an error; the status is information, not an invitation to
    // close again.
    delete pipe;
    *handle = nullptr;
    return status;
}

uint32_t VekUsb_zun_hal_ReadPipe(vekusb_hal_pipe_t* pipe, void* buffer, uint32_t length, uint32_t* transferred)
{
    // Carries the capacity in and the received count out. After a failed read the caller sees 0,
    // even if some bytes reached the buffer.
    uint32_t n = length;
    const uint32_t status = USBReadPipe(PipeContextOf(pipe), buffer, &n, nullptr);
    if (transferred)
        *transferred = status == 0 ? n : 0;
    return status;
}

uint32_t VekUsb_zun_hal_WritePipe(vekusb_hal_pipe_t* pipe, const void* data, uint32_t length)
{
    return USBWritePipe(PipeContextOf(pipe), data, length, nullptr, false);
}

uint32_t VekUsb_zun_hal_ResetPipe(vekusb_hal_pipe_t* pipe) { return USBResetPipe(PipeContextOf(pipe)); }

uint32_t VekUsb_zun_hal_AbortPipe(vekusb_hal_pipe_t* pipe)
{
    usb_pipe_ctx_t* ctx = PipeContextOf(pipe);
    if (!ctx || !ctx->list)
        return Status_InvalidPipeHandle;
    // Under the list lock, so the device's close does not cut it loose meanwhile.
    std::lock_guard lock(ctx->list->lock);
    // Tested only under the lock, since a closing device may change these fields. A pipe that is
    // already detached or closed needs no work and gives 0, so aborting twice does no harm.
    if (ctx->device && USBIsPipe(ctx))
        USBClose(*ctx);
    return 0;
}

namespace vek::zun {
namespace {

// The entries are plain function addresses, so the tables are ready before any constructor of a
// static object runs.
const vekusb_hal_iterator_ops_t kIteratorOps = {VekUsb_zun_hal_EnumerateDeviceList,
                                                    VekUsb_zun_hal_FreeDeviceListIterator};

const vekusb_hal_devinfo_ops_t kDevinfoOps = {
    VekUsb_zun_hal_CompareDeviceInfo,   VekUsb_zun_hal_CloneDeviceInfo,         VekUsb_zun_hal_FreeDeviceInfo,
    VekUsb_zun_hal_GetDeviceInfoSize,   VekUsb_zun_hal_SerializeDeviceInfo,     VekUsb_zun_hal_DeserializeDeviceInfo,
    VekUsb_zun_hal_GetDeviceIdentifier, VekUsb_zun_hal_OpenDevice,
};

// Entries are matched by position alone. The three lock-mask functions share one signature, so
// swapping them would compile and silently call the wrong one; keep the order of the table type.
const vekusb_hal_device_ops_t kDeviceOps = {
    VekUsb_zun_hal_CloseDevice,
    VekUsb_zun_hal_SetLockMask,
    VekUsb_zun_hal_AcquireLockMask,
    VekUsb_zun_hal_ReleaseLockMask,
    VekUsb_zun_hal_GetInterfaceOfEndpoint,
    VekUsb_zun_hal_GetEndpoints,
    VekUsb_zun_hal_OpenPipe,
    VekUsb_zun_hal_GetDeviceDescriptor,
    VekUsb_zun_hal_GetConfigurationDescriptor,
    VekUsb_zun_hal_GetStringDescriptor,
    VekUsb_zun_hal_SetConfiguration,
    VekUsb_zun_hal_GetConfiguration,
    VekUsb_zun_hal_ResetDevice,
    VekUsb_zun_hal_SetAlternateSetting,
    VekUsb_zun_hal_GetAlternateSetting,
    VekUsb_zun_hal_VendorRequestIn,
    VekUsb_zun_hal_VendorRequestOut,
    VekUsb_zun_hal_GetStatus,
    VekUsb_zun_hal_CyclePort,
    VekUsb_zun_hal_GetDeviceSpeed,
    VekUsb_zun_hal_GetRootHubVendorId,
    VekUsb_zun_hal_GetDriverVersion,
    VekUsb_zun_hal_LockRequestMutex,
    VekUsb_zun_hal_UnlockRequestMutex,
    VekUsb_zun_hal_StartIsochReadPipe,
    VekUsb_zun_hal_CreateStatusPollLoop,
};

// VekUsb_zun_hal_AbortPipe has no entry here and must be called by name.
const vekusb_hal_pipe_ops_t kPipeOps = {VekUsb_zun_hal_ClosePipe, VekUsb_zun_hal_ReadPipe,
                                            VekUsb_zun_hal_WritePipe, VekUsb_zun_hal_ResetPipe};

}  // namespace
}  // namespace vek::zun
