// The kernel-driver backend: the five tables of the handle API (Hal.h) filled
// over the driver I/O library (UsbIo.h). The slot contracts are the tables'
// (Hal.h); below, what this backend adds to them.
//
// Objects: iterator {table; snapshot of the driver's device interfaces; next
// index}; device info {table; uint32 8; lower-cased path}; device {common
// head; device context}; pipe {table; pipe context}.
//
// Threads: every operation runs on the caller's thread and blocks only for
// the driver's answer (I/O controls complete or are aborted when the file is
// closed). Locks: the file record's I/O lock around each I/O control; the
// pipe-list lock in OpenPipe, ClosePipe and CloseDevice; the request mutex
// only in slots 22 and 23.
//
// Serialised device info: bytes 0-7 the table's identity tag, 8-11 the word 8,
// from 12 the NUL-terminated path, then zero bytes up to path length + 16.
#pragma once

#include <cstdint>

#include "core/hal/Backends.h"
#include "core/hal/Hal.h"
#include "core/hal/zun/UsbIo.h"

namespace vek::zun {

struct ZunDevice : vekusb_hal_device_t {
    usb_device_ctx_t* context = nullptr;
};

struct ZunPipe : vekusb_hal_pipe_t {
    usb_pipe_ctx_t* context = nullptr;
};

// The device context of a device handle of this backend, or null for a null
// handle or one of another backend (the acquisition loop and the streaming
// engine reach the pipes through it).
usb_device_ctx_t* DeviceContextOf(vekusb_hal_device_t* device);
usb_pipe_ctx_t* PipeContextOf(vekusb_hal_pipe_t* pipe);

// This backend's device-info table and its identity tag.
hal::DevinfoTable DevinfoTableOfBackend();

}  // namespace vek::zun

// Backend-wide entry points.
vekusb_hal_iterator_t* VekUsb_zun_hal_CreateDeviceListIterator();
uint32_t VekUsb_zun_hal_GetDLLVersion(uint32_t* ms, uint32_t* ls);
// The full path of the module holding the library (NUL-terminated); 122 when
// it does not fit the buffer (nothing but an empty text written then).
uint32_t VekUsb_zun_hal_GetModulePath(char* buffer, uint32_t size);
// The platform routines under this backend's names (the handle API's own,
// Hal.h and ErrorText.h).
uint64_t VekUsb_zun_hal_GetTickCount();
void VekUsb_zun_hal_Sleep(uint32_t milliseconds);
bool VekUsb_zun_hal_PostMessage(uintptr_t window, uint32_t messageOffset, uintptr_t wParam, intptr_t lParam);
void VekUsb_zun_hal_GetErrorText(uint32_t status, char* buffer, uint32_t size);
// The counts the endpoint walks of slots 4 and 5 read: the current
// configuration's index (its value - 1) and interface count (the first 10
// bytes of its descriptor); one interface's current alternate setting and
// endpoint count (its interface descriptor). 0xE0100013 for a handle of
// another backend, 0xE0100300 for a missing output, else the driver's status.
uint32_t VekUsb_zun_hal_GetInterfaceCount(vekusb_hal_device_t* device, uint8_t* configurationIndex,
                                          uint8_t* interfaces);
uint32_t VekUsb_zun_hal_GetEndpointCount(vekusb_hal_device_t* device, uint8_t configurationIndex,
                                         uint8_t interfaceIndex, uint8_t* alternate, uint8_t* endpoints);

// iterator 0-1
vekusb_hal_devinfo_t* VekUsb_zun_hal_EnumerateDeviceList(vekusb_hal_iterator_t* iterator);
void VekUsb_zun_hal_FreeDeviceListIterator(vekusb_hal_iterator_t* iterator);
// devinfo 0-7
int VekUsb_zun_hal_CompareDeviceInfo(const vekusb_hal_devinfo_t* a, const vekusb_hal_devinfo_t* b);
vekusb_hal_devinfo_t* VekUsb_zun_hal_CloneDeviceInfo(const vekusb_hal_devinfo_t* info);
void VekUsb_zun_hal_FreeDeviceInfo(vekusb_hal_devinfo_t* info);
uint32_t VekUsb_zun_hal_GetDeviceInfoSize(const vekusb_hal_devinfo_t* info);
void VekUsb_zun_hal_SerializeDeviceInfo(const vekusb_hal_devinfo_t* info, void* buffer);
vekusb_hal_devinfo_t* VekUsb_zun_hal_DeserializeDeviceInfo(const void* buffer, uint32_t size);
void VekUsb_zun_hal_GetDeviceIdentifier(const vekusb_hal_devinfo_t* info, char* buffer, uint32_t size);
uint32_t VekUsb_zun_hal_OpenDevice(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t** out, uint8_t connect);
// device 0-25
uint32_t VekUsb_zun_hal_CloseDevice(vekusb_hal_device_t** handle);
uint32_t VekUsb_zun_hal_SetLockMask(vekusb_hal_device_t* device, uint32_t mask);
uint32_t VekUsb_zun_hal_AcquireLockMask(vekusb_hal_device_t* device, uint32_t mask);
uint32_t VekUsb_zun_hal_ReleaseLockMask(vekusb_hal_device_t* device, uint32_t mask);
uint32_t VekUsb_zun_hal_GetInterfaceOfEndpoint(vekusb_hal_device_t* device, uint8_t endpointAddress,
                                               uint8_t* interfaceIndex);
uint32_t VekUsb_zun_hal_GetEndpoints(vekusb_hal_device_t* device, uint8_t transferType, uint8_t direction,
                                     uint8_t* count, uint8_t* endpoints, uint32_t maxCount);
uint32_t VekUsb_zun_hal_OpenPipe(vekusb_hal_device_t* device, uint8_t endpointAddress, vekusb_hal_pipe_t** out);
uint32_t VekUsb_zun_hal_GetDeviceDescriptor(vekusb_hal_device_t* device, uint8_t* buffer);
uint32_t VekUsb_zun_hal_GetConfigurationDescriptor(vekusb_hal_device_t* device, uint8_t index, void* buffer);
uint32_t VekUsb_zun_hal_GetStringDescriptor(vekusb_hal_device_t* device, uint8_t index, uint16_t langId,
                                            void* buffer, uint32_t length, uint32_t* transferred);
uint32_t VekUsb_zun_hal_SetConfiguration(vekusb_hal_device_t* device, uint8_t index);
uint32_t VekUsb_zun_hal_GetConfiguration(vekusb_hal_device_t* device, uint8_t* value);
uint32_t VekUsb_zun_hal_ResetDevice(vekusb_hal_device_t* device);
// Win32 1450 -> 0xE0100700; Win32 31 -> reset, configuration 0, 0xE0100700.
uint32_t VekUsb_zun_hal_SetAlternateSetting(vekusb_hal_device_t* device, uint8_t interfaceIndex, uint8_t alternate,
                                            uint32_t force);
uint32_t VekUsb_zun_hal_GetAlternateSetting(vekusb_hal_device_t* device, uint8_t interfaceIndex, uint8_t* alternate);
uint32_t VekUsb_zun_hal_VendorRequestIn(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue,
                                        uint16_t wIndex, void* buffer, uint32_t length, uint32_t* transferred);
uint32_t VekUsb_zun_hal_VendorRequestOut(vekusb_hal_device_t* device, uint8_t bRequest, uint16_t wValue,
                                         uint16_t wIndex, const void* data, uint32_t length);
uint32_t VekUsb_zun_hal_GetStatus(vekusb_hal_device_t* device, uint16_t* status);
uint32_t VekUsb_zun_hal_CyclePort(vekusb_hal_device_t* device);
uint8_t VekUsb_zun_hal_GetDeviceSpeed(vekusb_hal_device_t* device);
uint32_t VekUsb_zun_hal_GetRootHubVendorId(vekusb_hal_device_t* device);
uint32_t VekUsb_zun_hal_GetDriverVersion(vekusb_hal_device_t* device, uint8_t* major, uint8_t* minor);
uint32_t VekUsb_zun_hal_LockRequestMutex(vekusb_hal_device_t* device, uint32_t request);
uint32_t VekUsb_zun_hal_UnlockRequestMutex(vekusb_hal_device_t* device);
// Slots 24 and 25: the acquisition loop (isoch/IsochLoop.h) and the status
// poll loop (statuspoll/UsbStatusPollLoop.h), ZunAcquisitionSlots.cpp.
uint32_t VekUsb_zun_hal_StartIsochReadPipe(vekusb_hal_device_t* device, uint8_t endpoint,
                                           vekusb_hal_isoch_loop_t** out, uint32_t requestsInFlight,
                                           uint32_t buffers, uint32_t packetsPerBuffer, uint32_t timeoutMs,
                                           uint32_t channelMode, vekusb_hal_raw_callback_t raw,
                                           vekusb_hal_channel_callback_t channel, vekusb_hal_error_callback_t error,
                                           vekusb_hal_notify_callback_t notify, void* context);
CBaseStatusPollLoop* VekUsb_zun_hal_CreateStatusPollLoop(vekusb_hal_device_t* device);
// pipe 0-3
uint32_t VekUsb_zun_hal_ClosePipe(vekusb_hal_pipe_t** handle);
uint32_t VekUsb_zun_hal_ReadPipe(vekusb_hal_pipe_t* pipe, void* buffer, uint32_t length, uint32_t* transferred);
uint32_t VekUsb_zun_hal_WritePipe(vekusb_hal_pipe_t* pipe, const void* data, uint32_t length);
uint32_t VekUsb_zun_hal_ResetPipe(vekusb_hal_pipe_t* pipe);
// Aborts the pipe's pending read or write from any thread (it returns 995)
// by closing the pipe's file, as closing its device does; every later
// transfer fails (0xE0100600 or 6) and the handle stays to be closed by its
// owner. Not part of the table: for owners that must end a blocked transfer
// (the device server's stop). 0xE0100600 for a handle of another backend;
// the caller keeps the handle from being closed meanwhile.
uint32_t VekUsb_zun_hal_AbortPipe(vekusb_hal_pipe_t* pipe);
