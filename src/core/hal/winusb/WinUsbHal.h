// The WinUSB backend: the handle API's tables (Hal.h) for devices bound to
// the generic WinUSB driver, selected by the provider "WINUSB". The slot
// contracts are the tables'; below, what this backend adds to them.
//
// Objects: iterator {table; snapshot of the generic USB device interface
// class (platform::kUsbDeviceInterfaceClass); next index}; device info
// {table; uint32 8; lower-cased path}, serialised like the kernel backend's
// under this backend's identity tag "VEKHALW1"; device {common head; the
// kernel backend's device context (device file opened overlapped, named
// request mutex, back link); WinUSB interface}.
//
// What it serves: lists, identification, descriptors and vendor requests.
// - Lock masks (slots 1-3), SetConfiguration, ResetDevice,
//   SetAlternateSetting and CyclePort (10, 12, 13, 18) succeed without effect.
// - GetConfiguration, GetAlternateSetting and GetStatus (11, 14, 17) succeed
//   and write 0 (WinUSB leaves the configuration to its driver); a null
//   output -> 0xE0100300.
// - Descriptors (7-9) come through the WinUSB interface; their failures are
//   the system error numbers (31 for a missing descriptor).
// - Vendor requests (15, 16): control transfers with bmRequestType 0xC0 /
//   0x40; system error 31 (the stall) -> 0xE0100004, every other error
//   unchanged. The request lock (22, 23) is the kernel backend's named mutex.
// - GetDriverVersion (21) asks the driver-version I/O control of the kernel
//   driver, which the WinUSB driver does not answer: its error (1) passes up.
// - No endpoint walk, pipes, acquisition or status poll (slots 4-6, 24, 25
//   empty): the handle API answers 0xE01F0005 and null.
//
// Threads and locks: every operation runs on the caller's thread and blocks
// only for the driver's answer; the WinUSB interface's I/O lock serialises
// its transfers; the request mutex only in slots 22 and 23.
#pragma once

#include <cstdint>

#include "core/hal/Backends.h"
#include "core/hal/Hal.h"

namespace vek::winusb {

// This backend's device-info table and its identity tag.
hal::DevinfoTable DevinfoTableOfBackend();

}  // namespace vek::winusb

// Backend-wide entry points. The version and module path are the kernel
// backend's (the same library file).
vekusb_hal_iterator_t* VekUsb_winusb_hal_CreateDeviceListIterator();
uint32_t VekUsb_winusb_hal_GetDLLVersion(uint32_t* ms, uint32_t* ls);
uint32_t VekUsb_winusb_hal_GetModulePath(char* buffer, uint32_t size);
// The hot-plug subscription of the WinUSB provider (handle API routine).
uint32_t VekUsb_winusb_hal_SetNotifyCallback(vekusb_hal_notify_t callback, void* context);

// iterator 0-1
vekusb_hal_devinfo_t* VekUsb_winusb_hal_EnumerateDeviceList(vekusb_hal_iterator_t* iterator);
void VekUsb_winusb_hal_FreeDeviceListIterator(vekusb_hal_iterator_t* iterator);
// devinfo 0-7
int VekUsb_winusb_hal_CompareDeviceInfo(const vekusb_hal_devinfo_t* a, const vekusb_hal_devinfo_t* b);
vekusb_hal_devinfo_t* VekUsb_winusb_hal_CloneDeviceInfo(const vekusb_hal_devinfo_t* info);
void VekUsb_winusb_hal_FreeDeviceInfo(vekusb_hal_devinfo_t* info);
uint32_t VekUsb_winusb_hal_GetDeviceInfoSize(const vekusb_hal_devinfo_t* info);
void VekUsb_winusb_hal_SerializeDeviceInfo(const vekusb_hal_devinfo_t* info, void* buffer);
vekusb_hal_devinfo_t* VekUsb_winusb_hal_DeserializeDeviceInfo(const void* buffer, uint32_t size);
void VekUsb_winusb_hal_GetDeviceIdentifier(const vekusb_hal_devinfo_t* info, char* buffer, uint32_t size);
// Opens the device file and request mutex (their statuses returned), then
// the WinUSB interface: when that fails, everything is released, *out stays
// null and the system error is returned.
uint32_t VekUsb_winusb_hal_OpenDevice(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t** out, uint8_t connect);
// device 0-3, 7-23
uint32_t VekUsb_winusb_hal_CloseDevice(vekusb_hal_device_t** handle);
uint32_t VekUsb_winusb_hal_SetLockMask(vekusb_hal_device_t* device, uint32_t mask);
uint32_t VekUsb_winusb_hal_AcquireLockMask(vekusb_hal_device_t* device, uint32_t mask);
uint32_t VekUsb_winusb_hal_ReleaseLockMask(vekusb_hal_device_t* device, uint32_t mask);
uint32_t VekUsb_winusb_hal_GetDeviceDescriptor(vekusb_hal_device_t* device, uint8_t* buffer);
uint32_t VekUsb_winusb_hal_GetConfigurationDescriptor(vekusb_hal_device_t* device, uint8_t index, void* buffer);
uint32_t VekUsb_winusb_hal_GetStringDescriptor(vekusb_hal_device_t* device, uint8_t index, uint16_t langId,
                                               void* buffer, uint32_t length, uint32_t* transferred);
uint32_t VekUsb_winusb_hal_SetConfiguration(vekusb_hal_device_t* device, uint8_t index);
uint32_t VekUsb_winusb_hal_GetConfiguration(vekusb_hal_device_t* device, uint8_t* value);
uint32_t VekUsb_winusb_hal_ResetDevice(vekusb_hal_device_t* device);
uint32_t VekUsb_winusb_hal_SetAlternateSetting(vekusb_hal_device_t* device, uint8_t interfaceIndex,
                                               uint8_t alternate, uint32_t force);
uint32_t VekUsb_winusb_hal_GetAlternateSetting(vekusb_hal_device_t* device, uint8_t interfaceIndex,
                                               uint8_t* alternate);
uint32_t VekUsb_winusb_hal_VendorRequestIn(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue,
                                           uint16_t wIndex, void* buffer, uint32_t length, uint32_t* transferred);
uint32_t VekUsb_winusb_hal_VendorRequestOut(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue,
                                            uint16_t wIndex, const void* data, uint32_t length);
uint32_t VekUsb_winusb_hal_GetStatus(vekusb_hal_device_t* device, uint16_t* status);
uint32_t VekUsb_winusb_hal_CyclePort(vekusb_hal_device_t* device);
uint8_t VekUsb_winusb_hal_GetDeviceSpeed(vekusb_hal_device_t* device);
uint32_t VekUsb_winusb_hal_GetRootHubVendorId(vekusb_hal_device_t* device);
uint32_t VekUsb_winusb_hal_GetDriverVersion(vekusb_hal_device_t* device, uint8_t* major, uint8_t* minor);
uint32_t VekUsb_winusb_hal_LockRequestMutex(vekusb_hal_device_t* device, uint32_t request);
uint32_t VekUsb_winusb_hal_UnlockRequestMutex(vekusb_hal_device_t* device);
