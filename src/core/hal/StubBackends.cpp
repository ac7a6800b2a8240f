// Stand-in for the backend whose issue comes later: the device-server client
// (a host that serves no device). Its iterator is empty; no device info of its
// exists, so its device-info operations are never reached with a real info
// and deserialising answers null. It keeps its own identity tag, so records
// of this backend are recognised (and refused) rather than taken for another
// backend's.
#include <new>

#include "core/Status.h"
#include "core/hal/Backends.h"

namespace vek::hal {
namespace {

vekusb_hal_devinfo_t* NoDevice(vekusb_hal_iterator_t*) { return nullptr; }
void FreeIterator(vekusb_hal_iterator_t* iterator) { delete iterator; }
int Compare(const vekusb_hal_devinfo_t* a, const vekusb_hal_devinfo_t* b) { return a == b ? 0 : 1; }
vekusb_hal_devinfo_t* Clone(const vekusb_hal_devinfo_t*) { return nullptr; }
void Free(vekusb_hal_devinfo_t*) {}
uint32_t Size(const vekusb_hal_devinfo_t*) { return 0; }
void Serialize(const vekusb_hal_devinfo_t*, void*) {}
vekusb_hal_devinfo_t* Deserialize(const void*, uint32_t) { return nullptr; }
void Identifier(const vekusb_hal_devinfo_t*, char* buffer, uint32_t size)
{
    if (buffer && size > 0)
        buffer[0] = '\0';
}
uint32_t Open(const vekusb_hal_devinfo_t*, vekusb_hal_device_t** out, uint8_t)
{
    if (out)
        *out = nullptr;
    return Status_NotSupported;
}

constexpr vekusb_hal_iterator_ops_t kIteratorOps = {NoDevice, FreeIterator};
constexpr vekusb_hal_devinfo_ops_t kRemoteDevinfoOps = {Compare,   Clone,       Free,       Size,
                                                        Serialize, Deserialize, Identifier, Open};

constexpr uint8_t kRemoteTag[8] = {'V', 'E', 'K', 'H', 'A', 'L', 'R', '1'};

vekusb_hal_iterator_t* NewEmptyIterator() { return new (std::nothrow) vekusb_hal_iterator_t{&kIteratorOps}; }

}  // namespace

namespace remote {
vekusb_hal_iterator_t* CreateDeviceListIterator(const char*) { return NewEmptyIterator(); }
DevinfoTable GetDevinfoTable() { return {kRemoteTag, &kRemoteDevinfoOps}; }
}  // namespace remote

}  // namespace vek::hal
