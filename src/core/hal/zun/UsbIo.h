// The kernel driver's I/O library: file records, I/O controls, the device
// context with its request mutex and pipe ring, pipes and isochronous
// transfer buffers. The kernel-driver backend's tables (ZunHal.h) are built
// on it; the acquisition loop and the stimulus streaming engine drive its
// pipes and isochronous buffers directly.
//
// Statuses: 0, a system error number passed up from the device file, the
// driver's own status, or one of: 0xE0100012 bad file record, 0xE0100013 bad
// or missing device context or request block, 0xE0100100 allocation or event
// failure, 0xE0100300 bad lengths or missing output pointers, 0xE0100600 not
// a pipe (also a pipe whose device was closed), 0xE0110002 pipe on an
// unconfigured device, 0xE01F0006 pending with a caller Overlapped, 0xE01F0007
// wait not signalled, 0xE01F0020 request-mutex timeout, 0xE01F0021 mutex not
// created, 0xA0100002 device file not opened.
//
// Threads and locks:
// - Each file record's I/O lock serialises the I/O controls on that file; a
//   pending control is waited for inside the lock (the driver completes every
//   request, and closing the file aborts it).
// - Each device's pipe-list lock (recursive) guards its ring and count; pipe
//   close takes it, device close holds it while it closes the pipes.
// - The request mutex (a machine-wide named mutex, platform/NamedMutex.h)
//   serialises the vendor requests of every handle of the device in every
//   process; abandoned ownership is taken over silently.
// - Pipe reads and writes take no lock; one thread at a time per pipe. Both
//   leave the status they return as the calling thread's last error
//   (platform/LastError.h), whatever it is. A pipe
//   context stays allocated until USBClosePipe, whatever happens to its
//   device: after the device closed, every pipe operation answers 0xE0100600
//   and USBClosePipe frees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DeviceFile.h"
#include "platform/NamedMutex.h"

struct vekusb_hal_device_t;

namespace vek::zun {

// I/O control codes of the driver: device type 0x70DD, access 0, buffered
// except the vendor request (direct out).
constexpr uint32_t IoctlCode(uint32_t function, uint32_t method) { return (0x70DDu << 16) | (function << 2) | method; }
inline constexpr uint32_t kIoctlGetDescriptor = IoctlCode(0x801, 0);        // 0x70DD2004
inline constexpr uint32_t kIoctlGetConfiguration = IoctlCode(0x802, 0);     // 0x70DD2008
inline constexpr uint32_t kIoctlSetConfiguration = IoctlCode(0x803, 0);     // 0x70DD200C
inline constexpr uint32_t kIoctlGetStatus = IoctlCode(0x807, 0);            // 0x70DD201C
inline constexpr uint32_t kIoctlSetAlternate = IoctlCode(0x808, 0);         // 0x70DD2020
inline constexpr uint32_t kIoctlVendorRequest = IoctlCode(0x809, 2);        // 0x70DD2026
inline constexpr uint32_t kIoctlCyclePort = IoctlCode(0x80A, 0);            // 0x70DD2028
inline constexpr uint32_t kIoctlResetDevice = IoctlCode(0x80B, 0);          // 0x70DD202C
inline constexpr uint32_t kIoctlLockMask = IoctlCode(0x80D, 0);             // 0x70DD2034
inline constexpr uint32_t kIoctlResetPipe = IoctlCode(0x810, 0);            // 0x70DD2040
inline constexpr uint32_t kIoctlLinkPipe = IoctlCode(0x811, 0);             // 0x70DD2044
inline constexpr uint32_t kIoctlGetPipeHandle = IoctlCode(0x812, 0);        // 0x70DD2048
inline constexpr uint32_t kIoctlGetDriverVersion = IoctlCode(0x815, 0);     // 0x70DD2054
inline constexpr uint32_t kIoctlGetInformation = IoctlCode(0x816, 0);       // 0x70DD2058

// Vendor request direction codes of the request block.
inline constexpr uint8_t kDirectionIn = 0x82;
inline constexpr uint8_t kDirectionOut = 0x02;

// Lock-mask operations.
inline constexpr uint32_t kLockMaskSet = 1;
inline constexpr uint32_t kLockMaskRelease = 2;
inline constexpr uint32_t kLockMaskAcquire = 8;

// Sizes of the information records (kind 1 interface, kind 2 pipe).
inline constexpr uint32_t kInterfaceInformationSize = 48;
inline constexpr uint32_t kPipeInformationSize = 24;
inline constexpr uint32_t kConfigurationBlockSize = 768;
inline constexpr uint32_t kMaxInterfaceSettings = 127;

// The request mutex's name: this prefix and the device's object name.
inline constexpr const char* kRequestMutexPrefix = "Global\\VEK_USB_Request_";
inline constexpr platform::Millis kRequestMutexTimeoutMs = 5000;

enum : uint8_t { kRecordNone = 0, kRecordDevice = 1, kRecordPipe = 2 };

// The common head of device and pipe contexts.
struct UsbFileRecord {
    std::atomic<uint8_t> kind{kRecordNone};
    std::atomic<platform::FileHandle> file{platform::kInvalidFile};
    std::unique_ptr<platform::Overlapped> overlapped;  // own, auto-reset event
    std::mutex ioLock;
};

// {uint32 8; lower-cased device-interface path}.
struct UsbPathRecord {
    uint32_t word = 8;
    std::string path;
};

// The serialised form of a path record, shared by the backends whose device
// infos are path records: the backend's 8-byte tag, the framing word
// (little-endian) and the path with its terminating NUL. Any thread.
inline constexpr uint32_t kPathRecordHeader = 12;
uint32_t PathRecordSize(const UsbPathRecord& path);
// Writes PathRecordSize(path) bytes at buffer.
void WritePathRecord(const uint8_t (&tag)[8], const UsbPathRecord& path, void* buffer);
// Reads a record of size bytes; false (out untouched) when the tag or the
// framing word differ, the path does not end within the record and within
// the longest device path, or the record is shorter than PathRecordSize() of
// its path or holds anything but zeros in the three bytes after the
// terminator.
bool ReadPathRecord(const uint8_t (&tag)[8], const void* buffer, uint32_t size, UsbPathRecord& out);

struct usb_pipe_ctx_t;

// A device's open pipes: a circular doubly linked ring.
struct UsbPipeList {
    std::recursive_mutex lock;
    usb_pipe_ctx_t* head = nullptr;  // the last element is head->prev
    uint32_t count = 0;
    bool deviceClosed = false;
};

struct usb_device_ctx_t : UsbFileRecord {
    UsbPathRecord path;
    std::shared_ptr<platform::NamedMutex> requestMutex;
    std::shared_ptr<UsbPipeList> pipes;
    vekusb_hal_device_t* halDevice = nullptr;
};

struct usb_pipe_ctx_t : UsbFileRecord {
    usb_pipe_ctx_t* next = nullptr;
    usb_pipe_ctx_t* prev = nullptr;
    std::shared_ptr<UsbPipeList> list;  // the owner's ring, kept alive by the pipe
    usb_device_ctx_t* device = nullptr;  // null once the device closed (guarded by list->lock)
    uint8_t endpointDescriptor[7] = {};
    uint16_t maxPacketSize = 0;
    uint8_t endpointAddress = 0;
    uint8_t interval = 0;
    uint8_t pipeType = 0;
    uint32_t maxTransferSize = 0;
    uint32_t pipeFlags = 0;
};

// ---- file records ----
uint32_t USBOpen(UsbFileRecord& record, const std::string& path, bool overlapped);
void USBClose(UsbFileRecord& record);
uint32_t USBIoControl(UsbFileRecord* record, uint32_t code, const void* input, uint32_t inputLength, void* output,
                      uint32_t outputLength, uint32_t* returned);
uint32_t USBWaitIO(UsbFileRecord* record, uint32_t* transferred, platform::Millis timeoutMs,
                   platform::Overlapped* overlapped);
uint32_t USBGetOverlappedResult(UsbFileRecord* record, platform::Overlapped* overlapped, uint32_t* transferred);
uint32_t USBCancelIo(UsbFileRecord* record);

// ---- enumeration ----
// The device-interface paths of the driver's class (a snapshot).
std::vector<platform::DeviceInterface> USBGetClassDevs();
// The path at `index` of the snapshot, lower-cased; 0xA0100002 past the end
// (the walk's "no more items").
uint32_t USBGetDeviceInterfacePath(const std::vector<platform::DeviceInterface>& set, uint32_t index,
                                   UsbPathRecord& out);

// ---- devices ----
uint32_t USBOpenDevice(const UsbPathRecord& path, usb_device_ctx_t** out);
uint32_t USBCloseDevice(usb_device_ctx_t** context);
bool USBIsDevice(const usb_device_ctx_t* context);
uint32_t USBVendorRequest(usb_device_ctx_t* context, const uint8_t* requestBlock, void* buffer, uint32_t length,
                          uint32_t* transferred);
uint32_t USBGetDeviceDescriptor(usb_device_ctx_t* context, uint8_t* buffer);
uint32_t USBGetConfigurationDescriptor(usb_device_ctx_t* context, uint8_t index, void* buffer, uint32_t* length);
uint32_t USBGetStringDescriptor(usb_device_ctx_t* context, uint8_t index, uint16_t langId, void* buffer,
                                uint32_t* length);
uint32_t USBGetInterfaceDescriptor(usb_device_ctx_t* context, uint8_t configurationIndex, uint8_t interfaceIndex,
                                   uint8_t alternate, uint8_t* buffer);
uint32_t USBGetEndpointDescriptor(usb_device_ctx_t* context, uint8_t configurationIndex, uint8_t interfaceIndex,
                                  uint8_t alternate, uint8_t endpointIndex, uint8_t* buffer);
uint32_t USBGetConfiguration(usb_device_ctx_t* context, uint8_t* value);
// One 6-byte interface setting of a configuration selection.
struct UsbInterfaceSetting {
    uint8_t interfaceNumber = 0;
    uint8_t alternate = 0;
    uint32_t maxTransferSize = 0;
};
uint32_t USBSetConfiguration(usb_device_ctx_t* context, uint8_t index, int32_t count,
                             const UsbInterfaceSetting* settings);
uint32_t USBGetStatus(usb_device_ctx_t* context, uint16_t* status);
uint32_t USBSetAlternateSetting(usb_device_ctx_t* context, const UsbInterfaceSetting& setting, uint32_t force);
uint32_t USBGetAlternateSetting(usb_device_ctx_t* context, uint8_t interfaceIndex, uint8_t* alternate);
uint32_t USBGetInterfaceInformation(usb_device_ctx_t* context, uint8_t interfaceIndex,
                                    uint8_t (&info)[kInterfaceInformationSize]);
uint32_t USBGetPipeInformation(usb_device_ctx_t* context, uint8_t endpointAddress,
                               uint8_t (&info)[kPipeInformationSize]);
uint32_t USBCyclePort(usb_device_ctx_t* context);
uint32_t USBResetDevice(usb_device_ctx_t* context);
uint32_t USBLockMaskControl(usb_device_ctx_t* context, uint32_t operation, uint32_t mask);
uint32_t USBLinkPipe(usb_device_ctx_t* device, uint8_t endpointAddress, usb_pipe_ctx_t* pipe);
uint32_t USBWaitRequestMutex(usb_device_ctx_t* context);
uint32_t USBReleaseRequestMutex(usb_device_ctx_t* context);
const char* USBGetDevicePath(const usb_device_ctx_t* context);
// The last component of the path ("" for none).
std::string USBGetDeviceFileName(const usb_device_ctx_t* context);
// The name the device's named objects (the request mutex, the status-sharing
// mutexes and mailslots) are made from: the device file name, which every
// process that opens the device shares; for a device that exists in this
// process alone (an emulated machine of the process) it is followed by
// "@" and the process id, so that the same path in another process, another
// device, never meets them.
std::string USBGetDeviceObjectName(const usb_device_ctx_t* context);
uint32_t USBGetDriverVersion(usb_device_ctx_t* context, uint8_t (&version)[4]);

// ---- pipes ----
uint32_t USBOpenPipe(usb_device_ctx_t* device, uint8_t endpointAddress, usb_pipe_ctx_t** out, bool overlapped);
uint32_t USBClosePipe(usb_pipe_ctx_t** pipe);
bool USBIsPipe(const usb_pipe_ctx_t* pipe);
// *length: in the buffer's size, out the bytes read.
uint32_t USBReadPipe(usb_pipe_ctx_t* pipe, void* buffer, uint32_t* length, platform::Overlapped* overlapped);
uint32_t USBWritePipe(usb_pipe_ctx_t* pipe, const void* data, uint32_t length, platform::Overlapped* overlapped,
                      bool overlappedMode);
uint32_t USBResetPipe(usb_pipe_ctx_t* pipe);
uint16_t USBGetPipeMaxPacketSize(const usb_pipe_ctx_t* pipe);
uint8_t USBGetPipeInterval(const usb_pipe_ctx_t* pipe);

// Bytes per service interval from wMaxPacketSize when the driver gives no
// pipe information: w itself when bits 11-12 are clear, else
// ((1 + (w >> 11)) * w) & 0xFFF.
uint16_t MaxPacketSizeFromDescriptor(uint16_t wMaxPacketSize);

// ---- isochronous transfer buffers ----
// Layout for n packets of p bytes: u16 w0 at 0, u32 flags at 2, u32 error
// count at 6, u32 n at 10, then n records {u32 offset, u32 length, u32
// status} from 14, then the packet data from 14 + 12n; total (p + 12) n + 14.
inline constexpr uint32_t kIsoHeaderSize = 14;
inline constexpr uint32_t kIsoPacketRecordSize = 12;
// The size for n packets of p bytes; 0 when it does not fit in 32 bits.
uint32_t IsoBufferSize(uint32_t packets, uint32_t packetSize);
uint32_t USBAllocIsoBuffer(const usb_pipe_ctx_t* pipe, uint32_t packets, uint16_t w0, uint32_t flags,
                           uint8_t** buffer, uint32_t* size, uint32_t* packetSize);
// The same for a packet size of the caller's.
uint32_t USBBuildIsoBuffer(uint32_t packets, uint32_t packetSize, uint16_t w0, uint32_t flags, uint8_t** buffer,
                           uint32_t* size);
void USBFreeIsoBuffer(uint8_t** buffer);

}  // namespace vek::zun
