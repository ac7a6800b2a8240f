// The vendor-request layer: every command the library sends to a device is
// one USB vendor control transfer, sent through the two primitives here.
//
// Primitives (VekUsb_VendorRequestIn / Out), in this lock order and nothing
// else in between: take the device's request lock (handle API slot 22, at
// most 5000 ms: 0xE01F0020 and nothing sent), send the transfer with bRequest
// = request & 0xFF (slot 15 or 16), map the status while still holding the
// lock (VekUsb_MapRequestStatus, which may read the device's last USB error
// unlocked), release the lock (slot 23).
//
// Status mapping: a stall (0xE0100004), or a successful OUT request on a
// device whose firmware cannot stall OUT requests, reads the device's last
// USB error: a non-zero error is the result; a zero error gives 0xE01F0022
// after a stall and 0 after a success; a failing read gives the transfer's
// status when it was non-zero, else the read's status. Other statuses pass.
//
// Threads: any thread, any number at once; requests to one device from every
// thread and process are serialised by the request lock. Composite functions
// (register read repetitions, RAM and memory uploads, destination name scans,
// stimulus downloads) take the lock per request, so other requests may come
// in between their pieces: a thread that releases the lock while other
// threads of the process wait for it lets one of them take it before it
// returns (a bounded hand-over; the lock itself does not queue its waiters),
// so a request from another thread waits for at most the request in progress
// and the next. The "unlocked" functions bypass the lock and the mapping.
//
// Statuses besides the mapped device statuses: 0xE0100013 null device,
// 0xE0100300 a missing buffer or a length that does not fit (a control
// transfer carries at most 65535 bytes; a memory block at most 256),
// 0xA010000D an argument outside its range, 0xE0100900 an answer shorter
// than the fixed size the request asks for (nothing written then).
//
// Texts the device returns (names, serial texts, the hardware revision) are
// always NUL-terminated within the caller's buffer, whatever the device sent.
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

// ---- primitives ----
uint32_t VekUsb_VendorRequestIn(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue, uint16_t wIndex,
                                void* buffer, uint32_t length, uint32_t* transferred);
uint32_t VekUsb_VendorRequestOut(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue, uint16_t wIndex,
                                 const void* data, uint32_t length);
// The same primitives, also handing back the transfer's own status before
// the mapping (through transferStatus, which may be null; 0 when nothing was
// sent). A query that knows a default answers it when the device stalled the
// request, whatever the device's last USB error says:
// VekUsb_RequestStalled(*transferStatus).
uint32_t VekUsb_VendorRequestInEx(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue, uint16_t wIndex,
                                  void* buffer, uint32_t length, uint32_t* transferred, uint32_t* transferStatus);
uint32_t VekUsb_VendorRequestOutEx(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue, uint16_t wIndex,
                                   const void* data, uint32_t length, uint32_t* transferStatus);
bool VekUsb_RequestStalled(uint32_t transferStatus);
// Straight through the handle API: no lock, no mapping.
uint32_t VekUsb_VendorRequestInUnlocked(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue,
                                        uint16_t wIndex, void* buffer, uint32_t length, uint32_t* transferred);
uint32_t VekUsb_VendorRequestOutUnlocked(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue,
                                         uint16_t wIndex, const void* data, uint32_t length);
uint32_t VekUsb_MapRequestStatus(vekusb_hal_device_t* device, uint32_t status, bool isIn);

// ---- open, close, stall capability ----
// Opens (connect 1), claims lockMask when non-zero, probes the stall
// capability; the first failure closes the handle and returns null with its
// status stored through `status` (which may be null).
vekusb_hal_device_t* VekUsb_OpenDevice(const vekusb_hal_devinfo_t* info, uint32_t* status, uint32_t lockMask);
// Releases every lock-mask bit and closes; null -> 0.
uint32_t VekUsb_CloseDevice(vekusb_hal_device_t* device);
// Clears the cannot-stall flag; on a device of the maker reads item 0x304
// under the request lock and sets the flag when it answers 1. A failing read
// is ignored; a lock failure is returned.
uint32_t VekUsb_ProbeCannotStallOutRequests(vekusb_hal_device_t* device);
bool VekUsb_GetCannotStallOutRequests(const vekusb_hal_device_t* device);

// ---- forwarders to the handle API ----
uint32_t VekUsb_GetEndpointList(vekusb_hal_device_t* device, uint8_t transferType, uint8_t direction, uint8_t* count,
                                uint8_t* endpoints, uint32_t maxCount);
uint32_t VekUsb_GetInterfaceOfEndpoint(vekusb_hal_device_t* device, uint8_t endpointAddress, uint8_t* interfaceIndex);
uint32_t VekUsb_GetDllVersion(uint32_t* versionMS, uint32_t* versionLS, const char* provider);
uint32_t VekUsb_GetDriverVersion(vekusb_hal_device_t* device, uint8_t* major, uint8_t* minor);
uint8_t VekUsb_GetDeviceSpeed(vekusb_hal_device_t* device);
uint32_t VekUsb_GetRootHubVendorId(vekusb_hal_device_t* device);
uint32_t VekUsb_ExcludeEfficiencyCores(vekusb_hal_device_t* device);

// ---- request functions (device first; 4-byte answers are one uint32, little-endian) ----
// 0x41: destinations, multiboot, headstages, functions.
uint32_t VekUsb_GetNumDestinationsRequest(vekusb_hal_device_t* device, uint32_t* count);
uint32_t VekUsb_GetDestinationCodeByIndex(vekusb_hal_device_t* device, uint32_t index, uint32_t* code);
uint32_t VekUsb_GetDestinationNameByIndexRequest(vekusb_hal_device_t* device, uint32_t index, char* buffer,
                                                 uint32_t size);
uint32_t VekUsb_GetDestinationNameByCodeRequest(vekusb_hal_device_t* device, uint32_t code, char* buffer,
                                                uint32_t size);
uint32_t VekUsb_GetDestinationTargetAddressRequest(vekusb_hal_device_t* device, uint32_t destination,
                                                   uint32_t* address);
uint32_t VekUsb_GetDestinationUniqIdRequest(vekusb_hal_device_t* device, uint32_t destination, uint32_t* id);
uint32_t VekUsb_GetDestinationUniqId(vekusb_hal_device_t* device, uint32_t destination, uint32_t* id);
uint32_t VekUsb_GetDestinationSerialNumber(vekusb_hal_device_t* device, uint32_t destination, char* buffer,
                                           uint32_t size);
uint32_t VekUsb_SetDestinationSerialNumber(vekusb_hal_device_t* device, uint32_t destination, const char* text,
                                           uint32_t length);
uint32_t VekUsb_GetDestinationSerialNumberMinLength(vekusb_hal_device_t* device, uint32_t destination, uint32_t* n);
uint32_t VekUsb_GetDestinationSerialNumberMaxLength(vekusb_hal_device_t* device, uint32_t destination, uint32_t* n);
uint32_t VekUsb_MultibootGetImageId(vekusb_hal_device_t* device, uint32_t image, void* buffer, uint32_t length);
uint32_t VekUsb_MultibootGetSelectedImage(vekusb_hal_device_t* device, uint32_t* image);
// Unlocked, no mapping: the device restarts.
uint32_t VekUsb_MultibootSelectImage(vekusb_hal_device_t* device, uint32_t image);
uint32_t VekUsb_MultibootGetCypressImageId(vekusb_hal_device_t* device, uint32_t image, uint32_t* id);
// Request 33; when it fails for headstage 0 or 1, the id comes from the
// registers (16, then (headstage + 2) << 14) and the result is 0; for
// headstage 2 or more the failure is returned.
uint32_t VekUsb_GetHeadstageId(vekusb_hal_device_t* device, uint32_t headstage, uint32_t* id);
uint32_t VekUsb_GetHeadstagePresent(vekusb_hal_device_t* device, uint32_t headstage, uint32_t* value);
uint32_t VekUsb_GetHeadstageActive(vekusb_hal_device_t* device, uint32_t headstage, uint32_t* value);
uint32_t VekUsb_RescanHeadstage(vekusb_hal_device_t* device, uint32_t headstage);
uint32_t VekUsb_GetFunctionId(vekusb_hal_device_t* device, uint32_t index, uint32_t* id);
// 0x43: version preset to 0xFFFFFFFF; major << 16 | minor.
uint32_t VekUsb_GetFirmwareVersion(vekusb_hal_device_t* device, uint32_t destination, uint32_t* version);
// 0x44: the revision text.
uint32_t VekUsb_GetHardwareRevision(vekusb_hal_device_t* device, char* buffer, uint32_t length);
// 0x47.
uint32_t VekUsb_ReadGeneric(vekusb_hal_device_t* device, uint32_t destination, void* buffer, uint32_t length);
uint32_t VekUsb_WriteGeneric(vekusb_hal_device_t* device, uint32_t destination, const void* data, uint32_t length);
// 0x4E: the generic 32-bit query.
uint32_t VekUsb_QueryValue(vekusb_hal_device_t* device, uint16_t item, uint16_t wIndex, uint32_t* value);
// A stall gives offset 0xFFFFFFFF and status 0.
uint32_t VekUsb_GetXilinxFlashOffset(vekusb_hal_device_t* device, uint32_t destination, uint32_t* offset);
uint32_t VekUsb_GetXilinxFlashReadCommand(vekusb_hal_device_t* device, uint32_t destination, uint32_t* command);
uint32_t VekUsb_GetLastUsbError(vekusb_hal_device_t* device, uint32_t* error);
uint32_t VekUsb_GetLastUsbErrorUnlocked(vekusb_hal_device_t* device, uint32_t* error);
uint32_t VekUsb_GetPreferredAlternateSetting(vekusb_hal_device_t* device, uint32_t* alternate, uint32_t index);
// 0x50-0x56.
uint32_t VekUsb_WriteMemoryBlock(vekusb_hal_device_t* device, uint32_t destination, uint32_t address,
                                 const void* data, uint32_t length);
uint32_t VekUsb_WriteToFlash(vekusb_hal_device_t* device, uint32_t destination, uint32_t address, uint32_t length);
// Unlocked, no mapping.
uint32_t VekUsb_Coldstart(vekusb_hal_device_t* device, uint32_t destination);
uint32_t VekUsb_CommitMemory(vekusb_hal_device_t* device, uint32_t address, uint32_t length);
uint32_t VekUsb_ChangeSerialNumber(vekusb_hal_device_t* device, const uint16_t* text, uint32_t count);
uint32_t VekUsb_SendRequest56(vekusb_hal_device_t* device);
// 0x58, 0x59 + index (index 0..6: the transformer requests end before 0x60).
uint32_t VekUsb_ResetEndpointFifo(vekusb_hal_device_t* device, uint32_t endpoint);
uint32_t VekUsb_SetTransformer(vekusb_hal_device_t* device, uint32_t index, bool on);
// 0x60-0x64.
uint32_t VekUsb_ReadFirmwareData(vekusb_hal_device_t* device, uint32_t destination, void* buffer, uint32_t length);
uint32_t VekUsb_SetFirmwareReadLength(vekusb_hal_device_t* device, uint32_t destination, uint32_t length);
// Addresses of 16 MiB and more do not fit the request: 0xA010000D.
uint32_t VekUsb_ReadFirmwareBlock(vekusb_hal_device_t* device, uint32_t destination, uint32_t address, void* buffer,
                                  uint32_t length);
uint32_t VekUsb_PrepareDestinationUpload(vekusb_hal_device_t* device, uint32_t destination);
uint32_t VekUsb_GetDestinationMemorySize(vekusb_hal_device_t* device, uint32_t destination, uint32_t* size);
uint32_t VekUsb_TestMemoryWrite(vekusb_hal_device_t* device, uint16_t wIndex, uint32_t* result);
uint32_t VekUsb_TestMemoryReadAndCheck(vekusb_hal_device_t* device, uint16_t wIndex, uint32_t* result);
uint32_t VekUsb_SetSerialNumber(vekusb_hal_device_t* device, uint32_t serial);
// serial = the first word when the second is its complement, else 0 (with
// the request's status).
uint32_t VekUsb_GetSerialNumber(vekusb_hal_device_t* device, uint32_t* serial);
// Registers: 0x64 for addresses below 0x10000, else the 32-bit form 0x6A.
uint32_t VekUsb_WriteRegister(vekusb_hal_device_t* device, uint32_t address, const uint32_t* values, uint32_t count);
// Below 0x10000 the read is repeated at the same wIndex for the words still
// missing until all arrived; a request that brings no whole word ends it with
// 0xE0100900. Count 0 sends nothing.
uint32_t VekUsb_ReadRegister(vekusb_hal_device_t* device, uint32_t address, uint32_t* values, uint32_t count);
// Time slots 0-3 (slot & 3); addresses below 0x10000 only (0xA010000D).
uint32_t VekUsb_WriteRegisterTimeSlot(vekusb_hal_device_t* device, uint32_t address, const uint32_t* values,
                                      uint32_t count, uint32_t slot);
uint32_t VekUsb_ReadRegisterTimeSlot(vekusb_hal_device_t* device, uint32_t address, uint32_t* values, uint32_t count,
                                     uint32_t slot);
uint32_t VekUsb_WriteRegister32(vekusb_hal_device_t* device, uint32_t address, const uint32_t* values,
                                uint32_t count);
uint32_t VekUsb_ReadRegister32(vekusb_hal_device_t* device, uint32_t address, uint32_t* values, uint32_t count);
// 0x75: copied out only when all 512 bytes arrived.
uint32_t VekUsb_Read512ByteBlock(vekusb_hal_device_t* device, uint8_t* out);
// 0xA0: Cypress RAM.
uint32_t VekUsb_CypressRamRead(vekusb_hal_device_t* device, uint32_t address, void* buffer, uint32_t length);
// Pieces of at most 4096 bytes, address advancing; the first failure ends it.
uint32_t VekUsb_CypressRamWrite(vekusb_hal_device_t* device, uint32_t address, const void* data, uint32_t length);
uint32_t VekUsb_CypressRamExecute(vekusb_hal_device_t* device, uint32_t address);
// 0x18 / 0x19: wValue ((dacqSelect & 0xF) << 1) | start/stop, the trigger mask as data.
uint32_t VekUsb_SendStart(vekusb_hal_device_t* device, uint32_t dacqSelect, bool startStimulation,
                          uint32_t triggerMask);
uint32_t VekUsb_SendStop(vekusb_hal_device_t* device, uint32_t dacqSelect, bool stopStimulation, uint32_t triggerMask,
                         uint16_t wIndex);

// ---- derived functions ----
// {idVendor, idProduct, bcdDevice, bus type 1 USB}; no device: all zero and 0xFFFFFFFF.
struct VekUsb_DeviceId_t {
    int32_t vendorId = 0;
    int32_t productId = 0;
    int32_t bcdDevice = 0;
    int32_t busType = 0;
};
uint32_t VekUsb_GetDeviceId(const vekusb_hal_device_t* device, VekUsb_DeviceId_t* id);
uint32_t VekUsb_GetBcdUsb(const vekusb_hal_device_t* device, uint16_t* bcdUsb);
// From bcdUSB: 255 for major 0 or no device; 0 or 1 for USB 1; 2 or 3 for
// USB 2 (minor byte from 0x10 counts as 3); 3 for USB 3 and later.
uint8_t VekUsb_GetDeviceCapableSpeed(const vekusb_hal_device_t* device);
uint32_t VekUsb_IsDeviceHighSpeed(vekusb_hal_device_t* device, uint8_t* value);
uint32_t VekUsb_IsDeviceHighSpeedCapable(const vekusb_hal_device_t* device, uint8_t* value);
// String descriptor iSerialNumber as text; a device without one gives an
// empty text and 0xA010000D.
uint32_t VekUsb_GetSerialNumberString(vekusb_hal_device_t* device, char* buffer, uint32_t size);
uint32_t VekUsb_GetStringDescriptorAscii(vekusb_hal_device_t* device, uint8_t index, char* buffer, uint32_t size);
uint32_t VekUsb_GetUsbPortIndex(vekusb_hal_device_t* device, uint32_t* port);
int VekUsb_FindKnownDevice(const uint8_t* descriptor);
uint32_t VekUsb_GetNumDestinations(vekusb_hal_device_t* device);
uint32_t VekUsb_GetDestinationCode(vekusb_hal_device_t* device, uint32_t index);
uint32_t VekUsb_GetDestinationNameByIndex(vekusb_hal_device_t* device, uint32_t index, char* buffer, uint32_t size);
uint32_t VekUsb_GetDestinationNameByCode(vekusb_hal_device_t* device, uint32_t code, char* buffer, uint32_t size);
uint32_t VekUsb_GetDestinationByName(vekusb_hal_device_t* device, const char* name);
uint32_t VekUsb_GetDestinationTargetAddress(vekusb_hal_device_t* device, uint32_t destination, uint32_t* address);
uint32_t VekUsb_WriteMemoryPage512(vekusb_hal_device_t* device, const uint8_t* data);
using VekUsb_ProgressCallback = void (*)(void* context, int percent);
uint32_t VekUsb_UploadMemory(vekusb_hal_device_t* device, uint32_t destination, const void* data, uint32_t length,
                             uint32_t startAddress, VekUsb_ProgressCallback progress, void* context);

namespace vek::request {

// Destination scans of the maker's devices look at no more than this many
// entries, whatever count the device reports.
inline constexpr uint32_t kMaxDestinations = 100;

// One row of the known-device table.
struct KnownDevice {
    int32_t vendorId;   // -1: any vendor
    int32_t productId;
    int32_t bcdDevice;  // -1: any
    uint32_t count;
    uint32_t codes[kMaxDestinations];
    const char* names[kMaxDestinations];
};
inline constexpr int kKnownDeviceRows = 16;
const KnownDevice& KnownDeviceRow(int row);

}  // namespace vek::request
