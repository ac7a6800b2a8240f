/*
 * Drives the kernel driver through device files: opens devices and their pipes, sends I/O
 * controls, moves pipe data, and lays out path records and isochronous buffers. Devices and pipes
 * are both file records, whose kind and file say whether they may be used; controls funnel through
 * USBIoControl, one at a time per record. A device and its pipes share a reference-counted ring
 * whose lock settles who closes a pipe, so either may be closed first. Open the device, give it a
 * configuration, then open pipes; USBClosePipe frees a pipe context even after its device has
 * closed.
 */
#include "core/hal/zun/UsbIo.h"
#include "core/hal/LittleEndian.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/Status.h"
#include "core/Trace.h"
#include "core/hal/Hal.h"
#include "platform/LastError.h"
#include "platform/SystemErrorText.h"

namespace vek::zun {
namespace {

using namespace vek::le;

using platform::FileHandle;
using platform::kInvalidFile;

constexpr uint32_t kPending = platform::kErrorIoPending;




// Usable means both a live kind and an open file. USBCloseDevice and USBClosePipe clear the kind
// before they close the file, so a call that starts in between is turned away here.
bool IsRecord(const UsbFileRecord* record)
{
    if (!record)
        return false;
    const uint8_t kind = record->kind.load(std::memory_order_acquire);
    return (kind == kRecordDevice || kind == kRecordPipe) && record->file.load() != kInvalidFile;
}

// Common path of the descriptor requests. The first of the five request bytes is the descriptor
// type, and the meaning of the other four depends on it. A refused context leaves *returned
// unwritten.
uint32_t Descriptor(usb_device_ctx_t* context, const uint8_t (&request)[5], void* buffer, uint32_t length,
                    uint32_t* returned)
{
    if (!USBIsDevice(context))
        return Status_InvalidDeviceHandle;
    return USBIoControl(context, kIoctlGetDescriptor, request, sizeof request, buffer, length, returned);
}

// Unlinks a pipe from its ring (list lock held).
void Unlink(UsbPipeList& list, usb_pipe_ctx_t* pipe)
{
    // A null next means the pipe is in no ring, so a second unlink does nothing.
    if (!pipe->next)
        return;
    // A ring of one points to itself. In a ring A, B, C, removing A joins C to B and makes B the
    // head.
    if (pipe->next == pipe) {
        list.head = nullptr;
    } else {
        pipe->prev->next = pipe->next;
        pipe->next->prev = pipe->prev;
        if (list.head == pipe)
            list.head = pipe->next;
    }
    pipe->next = pipe->prev = nullptr;
    if (list.count > 0)
        --list.count;
}

// Appends a pipe as the last element of the ring (list lock held).
void Append(UsbPipeList& list, usb_pipe_ctx_t* pipe)
{
    if (!list.head) {
        pipe->next = pipe->prev = pipe;
        list.head = pipe;
    } else {
        // The head's prev is the last pipe, so appending needs no walk: in a ring A, B, a new C
        // goes between B and A.
        usb_pipe_ctx_t* last = list.head->prev;
        pipe->prev = last;
        pipe->next = list.head;
        last->next = pipe;
        list.head->prev = pipe;
    }
    ++list.count;
}

// Shared by all pipes of the process: WritePipe swaps it to false, so a single write leaves the
// trace line.
std::atomic<bool> g_firstWrite{true};

}  // namespace

// ---- file records ----

uint32_t USBOpen(UsbFileRecord& record, const std::string& path, bool overlapped)
{
    FileHandle file = kInvalidFile;
    const uint32_t status = platform::OpenDeviceFile(path, overlapped ? platform::kOpenOverlapped : 0, file);
    if (status != 0)
        return status;
    auto event = platform::Event::Create(false, false);
    if (!event) {
        platform::CloseDeviceFile(file);
        return Status_NoMemory;
    }
    // The overlapped is set before the file, because IsRecord takes an open file as the sign that
    // the record is ready and USBIoControl then uses the overlapped. A failure above leaves the
    // record untouched.
    record.overlapped = std::make_unique<platform::Overlapped>(std::move(event));
    record.file.store(file);
    return 0;
}

void USBClose(UsbFileRecord& record)
{
    // The exchange hands the file to one caller only, so a second close finds kInvalidFile and
    // does nothing. The overlapped stays with the record.
    const FileHandle file = record.file.exchange(kInvalidFile);
    if (file != kInvalidFile)
        platform::CloseDeviceFile(file);
}

uint32_t USBIoControl(UsbFileRecord* record, uint32_t code, const void* input, uint32_t inputLength, void* output,
                      uint32_t outputLength, uint32_t* returned)
{
    if (!IsRecord(record))
        return Status_InvalidHandle;
    // Held across the wait as well as the start, because two controls would otherwise share the
    // record's one overlapped. A caller therefore waits for the control ahead of it.
    std::lock_guard lock(record->ioLock);
    uint32_t count = 0;
    const FileHandle file = record->file.load();
    uint32_t status =
        platform::DeviceIoControl(file, code, input, inputLength, output, outputLength, &count, record->overlapped.get());
    if (status == kPending)
        status = platform::GetOverlappedResult(file, *record->overlapped, &count, true);
    // The count is passed on for a failed control too; a refused record leaves *returned as it
    // was.
    if (returned)
        *returned = count;
    return status;
}

uint32_t USBWaitIO(UsbFileRecord* record, uint32_t* transferred, platform::Millis timeoutMs,
                   platform::Overlapped* overlapped)
{
    if (!IsRecord(record))
        return Status_InvalidHandle;
    platform::Overlapped& ov = overlapped ? *overlapped : *record->overlapped;
    // A timeout is reported only if the request is still pending after the wait, so one that
    // completes just as the time runs out counts as done. After a timeout the request is still in
    // flight, and its overlapped and buffer must stay alive. An overlapped without an event skips
    // the timed wait, and the call below then waits without a limit.
    if (ov.GetEvent() && ov.Pending() && ov.GetEvent()->Wait(timeoutMs) != platform::kWaitObject0 && ov.Pending())
        return Status_IoTimeout;
    uint32_t count = 0;
    const uint32_t status = platform::GetOverlappedResult(record->file.load(), ov, &count, true);
    if (transferred)
        *transferred = count;
    // Reads cancelled at a stop end aborted: expected, so only a detail line.
    if (status == platform::kErrorOperationAborted)
        VekUsb_TraceDebug("USBWaitIO GetOverlappedResult failed: %d, BytesRet: %lu\n", 0,
                          static_cast<unsigned long>(count));
    else if (status != 0)
        VekUsb_Trace("USBWaitIO GetOverlappedResult failed: %d, BytesRet: %lu\n", 0, static_cast<unsigned long>(count));
    return status;
}

uint32_t USBGetOverlappedResult(UsbFileRecord* record, platform::Overlapped* overlapped, uint32_t* transferred)
{
    if (!IsRecord(record) || !overlapped)
        return Status_InvalidHandle;
    uint32_t count = 0;
    // Waits without a time limit; USBWaitIO is the form with one.
    const uint32_t status = platform::GetOverlappedResult(record->file.load(), *overlapped, &count, true);
    if (transferred)
        *transferred = count;
    return status;
}

uint32_t USBCancelIo(UsbFileRecord* record)
{
    if (!IsRecord(record))
        return Status_InvalidHandle;
    // ioLock is not taken: a control in flight holds it until it completes, so taking it would
    // mean waiting for the very request to be cancelled.
    return platform::CancelIo(record->file.load());
}

// ---- enumeration ----

std::vector<platform::DeviceInterface> USBGetClassDevs()
{
    return platform::EnumerateDeviceInterfaces(platform::kKernelDriverInterfaceClass);
}

uint32_t USBGetDeviceInterfacePath(const std::vector<platform::DeviceInterface>& set, uint32_t index,
                                   UsbPathRecord& out)
{
    // The end of the list is reported as an error, so a caller can count up from 0 until this
    // status comes back.
    if (index >= set.size())
        return Status_SerialNotFound;
    // ReadPathRecord accepts no other word than 8.
    out.word = 8;
    out.path = set[index].path;
    // Gives a path one spelling whatever case the system reports. The cast to unsigned char is
    // needed because tolower is undefined for negative char values.
    for (char& c : out.path)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return 0;
}

// ---- devices ----

bool USBIsDevice(const usb_device_ctx_t* context)
{
    return context && context->kind.load(std::memory_order_acquire) == kRecordDevice;
}

// The tag takes 8 bytes and the word 4, then come the path, its terminator and three more zeros: a
// path of 20 characters takes 36 bytes.
uint32_t PathRecordSize(const UsbPathRecord& path) { return uint32_t(path.path.size()) + 16; }

// The buffer must hold PathRecordSize(path) bytes; clearing it first supplies the terminator and
// the padding. The word is written low byte first, so the record does not depend on the machine's
// byte order.
void WritePathRecord(const uint8_t (&tag)[8], const UsbPathRecord& path, void* buffer)
{
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, PathRecordSize(path));
    std::memcpy(out, tag, 8);
    for (int i = 0; i < 4; ++i)
        out[8 + i] = uint8_t(path.word >> (8 * i));
    std::memcpy(out + kPathRecordHeader, path.path.data(), path.path.size());
}

// Accepts only what WritePathRecord could have produced under the same tag, and writes out only
// once the checks have passed. With a 20-character path, a size of 36 or more is accepted and 35
// is refused.
bool ReadPathRecord(const uint8_t (&tag)[8], const void* buffer, uint32_t size, UsbPathRecord& out)
{
    // Requiring more than the header keeps the subtraction for limit below from wrapping.
    if (!buffer || size <= kPathRecordHeader)
        return false;
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (std::memcmp(in, tag, 8) != 0)
        return false;
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i)
        word |= uint32_t(in[8 + i]) << (8 * i);
    if (word != 8)
        return false;
    // The path must end within the record and within the longest path we write.
    const uint32_t limit = std::min<uint32_t>(size - kPathRecordHeader, vek::hal::kMaxDevicePathLength + 1);
    const auto* start = in + kPathRecordHeader;
    const void* nul = std::memchr(start, 0, limit);
    if (!nul)
        return false;
    // The whole record as PathRecordSize() counts it: the terminator and
    // three bytes of zeros after the path, so that a record read serialises
    // back to its own bytes and its size never exceeds what was given.
    const auto length = uint32_t(static_cast<const uint8_t*>(nul) - start);
    if (uint64_t(kPathRecordHeader) + length + 4 > size)
        return false;
    const uint8_t* pad = start + length + 1;
    if (pad[0] != 0 || pad[1] != 0 || pad[2] != 0)
        return false;
    out.word = word;
    out.path.assign(reinterpret_cast<const char*>(start), length);
    return true;
}

uint32_t USBOpenDevice(const UsbPathRecord& path, usb_device_ctx_t** out)
{
    if (!out)
        return Status_InvalidParameter;
    *out = nullptr;
    auto* context = new (std::nothrow) usb_device_ctx_t;
    if (!context)
        return Status_NoMemory;
    context->path = path;
    context->kind.store(kRecordDevice);
    const uint32_t status = USBOpen(*context, path.path, true);
    VekUsb_TraceDebug("open: %d '%s'\n", int(path.word), path.path.c_str());
    if (status != 0) {
        delete context;
        // Whatever the system error was, the caller sees the device as not found.
        return Status_SerialNotFound;
    }
    // Comes after USBOpen because the mutex name includes a suffix taken from the open file.
    context->requestMutex = platform::NamedMutex::Open(kRequestMutexPrefix + USBGetDeviceObjectName(context));
    if (!context->requestMutex) {
        USBClose(*context);
        delete context;
        return Status_RequestMutexFailed;
    }
    // Shared with each pipe, so that the list and its lock outlive the device while a pipe context
    // remains.
    context->pipes = std::make_shared<UsbPipeList>();
    *out = context;
    return 0;
}

uint32_t USBCloseDevice(usb_device_ctx_t** context)
{
    if (!context || !USBIsDevice(*context))
        return Status_InvalidDeviceHandle;
    usb_device_ctx_t* device = *context;
    {
        // Every pipe is closed and cut loose from the device, but its context
        // stays with whoever holds it, so a later use finds "not a pipe" instead
        // of freed memory; USBClosePipe frees it.
        std::lock_guard lock(device->pipes->lock);
        while (usb_pipe_ctx_t* pipe = device->pipes->head) {
            pipe->kind.store(kRecordNone, std::memory_order_release);
            USBClose(*pipe);
            pipe->device = nullptr;
            // Unlink moves the head on, so the loop ends with an empty ring.
            Unlink(*device->pipes, pipe);
        }
        device->pipes->deviceClosed = true;
    }
    // The list lock must be released by now: deleting the device drops its reference to the list,
    // and if that is the last one, the mutex goes with it.
    device->kind.store(kRecordNone);
    device->requestMutex.reset();
    USBClose(*device);
    delete device;
    *context = nullptr;
    return 0;
}

// requestBlock must point to 9 bytes, which go to the driver as they are. The data buffer is
// passed as the control's output, whatever the block asks for.
uint32_t USBVendorRequest(usb_device_ctx_t* context, const uint8_t* requestBlock, void* buffer, uint32_t length,
                          uint32_t* transferred)
{
    if (!requestBlock || !USBIsDevice(context))
        return Status_InvalidDeviceHandle;
    // Length and buffer go together: both given, or 0 and null for a request without data.
    if ((length != 0) != (buffer != nullptr))
        return Status_InvalidParameter;
    uint32_t count = 0;
    const uint32_t status = USBIoControl(context, kIoctlVendorRequest, requestBlock, 9, buffer, length, &count);
    if (transferred)
        *transferred = count;
    return status;
}

uint32_t USBGetDeviceDescriptor(usb_device_ctx_t* context, uint8_t* buffer)
{
    if (!buffer)
        return Status_InvalidParameter;
    // The caller's buffer must hold the 18 bytes of a device descriptor; how many arrived is not
    // reported.
    const uint8_t request[5] = {1, 0, 0, 0, 0};
    return Descriptor(context, request, buffer, 18, nullptr);
}

// *length is the buffer's size on entry and the number of bytes returned on exit, also when the
// driver reports an error. A refused context leaves it alone.
uint32_t USBGetConfigurationDescriptor(usb_device_ctx_t* context, uint8_t index, void* buffer, uint32_t* length)
{
    if (!buffer || !length)
        return Status_InvalidParameter;
    const uint8_t request[5] = {2, index, 0, 0, 0};
    return Descriptor(context, request, buffer, *length, length);
}

uint32_t USBGetStringDescriptor(usb_device_ctx_t* context, uint8_t index, uint16_t langId, void* buffer,
                                uint32_t* length)
{
    if (!buffer || !length)
        return Status_InvalidParameter;
    // The language comes before the index here, low byte first: language 0x0409 and index 2 give
    // the bytes 3, 0x09, 0x04, 2, 0.
    const uint8_t request[5] = {3, uint8_t(langId), uint8_t(langId >> 8), index, 0};
    return Descriptor(context, request, buffer, *length, length);
}

uint32_t USBGetInterfaceDescriptor(usb_device_ctx_t* context, uint8_t configurationIndex, uint8_t interfaceIndex,
                                   uint8_t alternate, uint8_t* buffer)
{
    if (!buffer)
        return Status_InvalidParameter;
    const uint8_t request[5] = {4, configurationIndex, interfaceIndex, alternate, 0};
    return Descriptor(context, request, buffer, 9, nullptr);
}

uint32_t USBGetEndpointDescriptor(usb_device_ctx_t* context, uint8_t configurationIndex, uint8_t interfaceIndex,
                                  uint8_t alternate, uint8_t endpointIndex, uint8_t* buffer)
{
    if (!buffer)
        return Status_InvalidParameter;
    // USBOpenPipe builds a request of this type itself, with 255 in the three middle bytes and an
    // endpoint address instead of an index in the last.
    const uint8_t request[5] = {5, configurationIndex, interfaceIndex, alternate, endpointIndex};
    return Descriptor(context, request, buffer, 7, nullptr);
}

uint32_t USBGetConfiguration(usb_device_ctx_t* context, uint8_t* value)
{
    if (!value)
        return Status_InvalidParameter;
    if (!USBIsDevice(context))
        return Status_InvalidDeviceHandle;
    // One byte comes back; USBOpenPipe takes a value of 0 to mean that the device is not
    // configured.
    return USBIoControl(context, kIoctlGetConfiguration, nullptr, 0, value, 1, nullptr);
}

uint32_t USBSetConfiguration(usb_device_ctx_t* context, uint8_t index, int32_t count,
                             const UsbInterfaceSetting* settings)
{
    if (!USBIsDevice(context))
        return Status_InvalidDeviceHandle;
    // A count of -1 is the one negative value allowed, and it needs no settings; 0 is refused. The
    // upper bound limits how many records the loop writes into the block.
    if (count == 0 || count < -1 || (count != -1 && !settings) || count > int32_t(kMaxInterfaceSettings))
        return Status_InvalidParameter;
    uint8_t block[kConfigurationBlockSize] = {};
    Put16(block, index);
    Put32(block + 2, uint32_t(count));
    // Does not run for -1. Each setting takes 6 bytes after the 6-byte head, so the third one (i =
    // 2) starts at byte 18. The whole block is sent whatever the count, with zeros in the unused
    // part.
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* s = block + 6 + 6 * i;
        s[0] = settings[i].interfaceNumber;
        s[1] = settings[i].alternate;
        Put32(s + 2, settings[i].maxTransferSize);
    }
    return USBIoControl(context, kIoctlSetConfiguration, block, sizeof block, nullptr, 0, nullptr);
}

uint32_t USBGetStatus(usb_device_ctx_t* context, uint16_t* status)
{
    if (!status)
        return Status_InvalidParameter;
    if (!USBIsDevice(context))
        return Status_InvalidDeviceHandle;
    uint8_t in[2] = {0, 0};
    uint8_t out[2] = {0, 0};
    const uint32_t result = USBIoControl(context, kIoctlGetStatus, in, sizeof in, out, sizeof out, nullptr);
    // The caller's value changes only on success.
    if (result == 0)
        *status = Get16(out);
    return result;
}

uint32_t USBGetInterfaceInformation(usb_device_ctx_t* context, uint8_t interfaceIndex,
                                    uint8_t (&info)[kInterfaceInformationSize])
{
    if (!USBIsDevice(context))
        return Status_InvalidDeviceHandle;
    const uint8_t request[5] = {1, 0, interfaceIndex, 0, 0};
    return USBIoControl(context, kIoctlGetInformation, request, sizeof request, info, sizeof info, nullptr);
}

uint32_t USBGetPipeInformation(usb_device_ctx_t* context, uint8_t endpointAddress,
                               uint8_t (&info)[kPipeInformationSize])
{
    if (!USBIsDevice(context))
        return Status_InvalidDeviceHandle;
    const uint8_t request[5] = {2, 255, 255, 255, endpointAddress};
    return USBIoControl(context, kIoctlGetInformation, request, sizeof request, info, sizeof info, nullptr);
}

uint32_t USBGetAlternateSetting(usb_device_ctx_t* context, uint8_t interfaceIndex, uint8_t* alternate)
{
    if (!alternate)
        return Status_InvalidParameter;
    uint8_t info[kInterfaceInformationSize] = {};
    const uint32_t status = USBGetInterfaceInformation(context, interfaceIndex, info);
    // Byte 3 of the interface information is the active alternate setting. The context was checked
    // by USBGetInterfaceInformation, and a failure leaves *alternate as it was.
    if (status == 0)
        *alternate = info[3];
    return status;
}

uint32_t USBSetAlternateSetting(usb_device_ctx_t* context, const UsbInterfaceSetting& setting, uint32_t force)
{
    uint8_t current = 0;
    const uint32_t status = USBGetAlternateSetting(context, setting.interfaceNumber, &current);
    if (status != 0)
        return status;
    // Without force, a setting that is already active is not sent again: current 1 and wanted 1
    // end here with success. A nonzero force sends it anyway.
    if (current == setting.alternate && force == 0)
        return 0;
    // The same 6-byte layout as one setting in USBSetConfiguration's block.
    uint8_t block[6] = {setting.interfaceNumber, setting.alternate};
    Put32(block + 2, setting.maxTransferSize);
    return USBIoControl(context, kIoctlSetAlternate, block, sizeof block, nullptr, 0, nullptr);
}

uint32_t USBCyclePort(usb_device_ctx_t* context)
{
    if (!USBIsDevice(context))
        return Status_InvalidDeviceHandle;
    return USBIoControl(context, kIoctlCyclePort, nullptr, 0, nullptr, 0, nullptr);
}

uint32_t USBResetDevice(usb_device_ctx_t* context)
{
    if (!USBIsDevice(context))
        return Status_InvalidDeviceHandle;
    return USBIoControl(context, kIoctlResetDevice, nullptr, 0, nullptr, 0, nullptr);
}

uint32_t USBLockMaskControl(usb_device_ctx_t* context, uint32_t operation, uint32_t mask)
{
    if (!USBIsDevice(context))
        return Status_InvalidDeviceHandle;
    uint8_t block[8];
    Put32(block, operation);
    Put32(block + 4, mask);
    const uint32_t status = USBIoControl(context, kIoctlLockMask, block, sizeof block, nullptr, 0, nullptr);
    // Only this status leads to the short form; any other answer, success included, is final. The
    // short form sends the first 4 bytes of the same block, so the mask does not reach the driver.
    if (status != Status_InvalidParameter)
        return status;
    // A driver that knows only the 4-byte form: the operation alone.
    return USBIoControl(context, kIoctlLockMask, block, 4, nullptr, 0, nullptr);
}

uint32_t USBLinkPipe(usb_device_ctx_t* device, uint8_t endpointAddress, usb_pipe_ctx_t* pipe)
{
    if (!USBIsDevice(device) || !pipe)
        return Status_InvalidDeviceHandle;
    uint8_t handle[8] = {};
    uint32_t returned = 0;
    // Linking takes two steps: the pipe's file gives an 8-byte handle, and the device's file then
    // receives it. An answer of another length counts as a failure, which skips the second step.
    uint32_t status = USBIoControl(pipe, kIoctlGetPipeHandle, nullptr, 0, handle, sizeof handle, &returned);
    if (status == 0 && returned != sizeof handle)
        status = Status_InvalidParameter;
    // Passes null for the count, so returned still tells the check below what the first control
    // delivered.
    if (status == 0)
        status = USBIoControl(device, kIoctlLinkPipe, handle, sizeof handle, nullptr, 0, nullptr);
    // A pipe whose driver gives it no handle (0) cannot be linked: expected
    // for such drivers, so only a detail line; any other failure is traced.
    const bool noHandle = status != 0 && returned == sizeof handle && Get32(handle) == 0 && Get32(handle + 4) == 0;
    if (noHandle)
        VekUsb_TraceDebug("USBLinkPipe: endpoint 0x%02X not linked: 0x%08X\n", endpointAddress, status);
    else if (status != 0)
        VekUsb_Trace("USBLinkPipe: endpoint 0x%02X not linked: 0x%08X\n", endpointAddress, status);
    // The pipe joins the device's ring whatever the driver said, so that the
    // device's close still closes it.
    std::lock_guard lock(device->pipes->lock);
    Append(*device->pipes, pipe);
    return status;
}

uint32_t USBWaitRequestMutex(usb_device_ctx_t* context)
{
    if (!USBIsDevice(context))
        return Status_InvalidDeviceHandle;
    const uint32_t result = context->requestMutex->Wait(kRequestMutexTimeoutMs);
    // A mutex whose last owner ended without releasing it is still acquired by this wait. Both
    // results therefore mean that the caller now holds it and must call USBReleaseRequestMutex.
    return result == platform::kWaitObject0 || result == platform::kWaitAbandoned0 ? 0 : Status_RequestMutexTimeout;
}

uint32_t USBReleaseRequestMutex(usb_device_ctx_t* context)
{
    if (!USBIsDevice(context))
        return Status_InvalidDeviceHandle;
    context->requestMutex->Release();
    return 0;
}

const char* USBGetDevicePath(const usb_device_ctx_t* context)
{
    // The pointer leads into the context and is good only until the device is closed.
    return USBIsDevice(context) ? context->path.path.c_str() : nullptr;
}

std::string USBGetDeviceObjectName(const usb_device_ctx_t* context)
{
    if (!context)
        return {};
    // The suffix comes from the context's file, so the name is complete only once USBOpen has
    // stored that file.
    return USBGetDeviceFileName(context) + platform::DeviceFileObjectSuffix(context->file.load());
}

std::string USBGetDeviceFileName(const usb_device_ctx_t* context)
{
    if (!context)
        return {};
    const std::string& path = context->path.path;
    // A path ending in \abc gives abc; one without a backslash comes back whole.
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint32_t USBGetDriverVersion(usb_device_ctx_t* context, uint8_t (&version)[4])
{
    if (!USBIsDevice(context))
        return Status_InvalidDeviceHandle;
    return USBIoControl(context, kIoctlGetDriverVersion, nullptr, 0, version, sizeof version, nullptr);
}

// ---- pipes ----

uint16_t MaxPacketSizeFromDescriptor(uint16_t w)
{
    if ((w & 0x1800) == 0)
        return w;
    // Bits 11 and 12 hold the additional transactions per microframe. For 0x1400 the factor is 1 +
    // 2 = 3: 3 * 0x1400 is 0x3C00, and the mask leaves 0xC00, which is 3 * 1024 = 3072. The two
    // bits can stay in the product because their share is a multiple of 0x1000, which the mask
    // removes.
    return uint16_t(((1u + (w >> 11)) * w) & 0xFFF);
}

bool USBIsPipe(const usb_pipe_ctx_t* pipe)
{
    return pipe && pipe->kind.load(std::memory_order_acquire) == kRecordPipe;
}

uint32_t USBOpenPipe(usb_device_ctx_t* device, uint8_t endpointAddress, usb_pipe_ctx_t** out, bool overlapped)
{
    if (!out)
        return Status_InvalidParameter;
    *out = nullptr;
    if (!USBIsDevice(device))
        return Status_InvalidDeviceHandle;
    uint8_t configuration = 0;
    uint32_t status = USBGetConfiguration(device, &configuration);
    if (status != 0)
        return status;
    if (configuration == 0)
        return Status_Unconfigured;

    auto* pipe = new (std::nothrow) usb_pipe_ctx_t;
    if (!pipe)
        return Status_NoMemory;
    pipe->kind.store(kRecordPipe);
    pipe->device = device;
    pipe->list = device->pipes;
    // The pipe's file is named by the device path plus the endpoint address in decimal: 0x81 gives
    // \129. An address has at most three digits, so 8 bytes are enough.
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "\\%d", int(endpointAddress));
    const uint32_t openStatus = USBOpen(*pipe, device->path.path + suffix, overlapped);

    // These queries go to the device's file, so they do not depend on the pipe's file having
    // opened; openStatus is examined after them.
    const uint8_t request[5] = {5, 255, 255, 255, endpointAddress};
    const uint32_t descriptorStatus = Descriptor(device, request, pipe->endpointDescriptor, 7, nullptr);
    uint8_t info[kPipeInformationSize] = {};
    // The driver's pipe information comes first. If it fails, the fields are filled from the
    // endpoint descriptor: packet size from bytes 4 and 5, interval from byte 6, transfer type
    // from the low two bits of byte 3. maxTransferSize and pipeFlags then keep their initial
    // values. The open goes on even when both queries fail.
    if (USBGetPipeInformation(device, endpointAddress, info) == 0) {
        pipe->maxPacketSize = Get16(info);
        pipe->endpointAddress = info[2];
        pipe->interval = info[3];
        pipe->pipeType = info[4];
        pipe->maxTransferSize = Get32(info + 16);
        pipe->pipeFlags = Get32(info + 20);
    } else {
        pipe->endpointAddress = endpointAddress;
        if (descriptorStatus == 0) {
            pipe->maxPacketSize = MaxPacketSizeFromDescriptor(Get16(pipe->endpointDescriptor + 4));
            pipe->interval = pipe->endpointDescriptor[6];
            pipe->pipeType = pipe->endpointDescriptor[3] & 3;
        }
    }
    if (openStatus != 0) {
        // The pipe is in no ring yet, so deleting it is enough.
        delete pipe;
        return openStatus;
    }
    // The status is not needed: the pipe joins the ring either way, and a pipe the driver did not
    // link is still handed to the caller.
    USBLinkPipe(device, endpointAddress, pipe);
    *out = pipe;
    return 0;
}

uint32_t USBClosePipe(usb_pipe_ctx_t** handle)
{
    if (!handle || !*handle || !(*handle)->list)
        return Status_InvalidPipeHandle;
    usb_pipe_ctx_t* pipe = *handle;
    uint32_t status = 0;
    {
        // USBCloseDevice detaches pipes under this same lock. If it came first, pipe->device is
        // null here; if this call comes first, the device no longer finds the pipe in its ring.
        // Either way the file is closed once.
        std::lock_guard lock(pipe->list->lock);
        if (!pipe->device || !USBIsPipe(pipe)) {
            // Its device closed it already: only the memory is left to free.
            status = Status_InvalidPipeHandle;
        } else {
            Unlink(*pipe->list, pipe);
            pipe->kind.store(kRecordNone, std::memory_order_release);
            pipe->device = nullptr;
            USBClose(*pipe);
        }
    }
    // Must come after the lock is released: the pipe may hold the last reference to the list, and
    // its mutex may not be destroyed while locked.
    delete pipe;
    *handle = nullptr;
    return status;
}

namespace {

// With the caller's overlapped, a read may return Status_IoPending, and *length then stays the
// requested size. The caller gets the count from USBWaitIO or USBGetOverlappedResult and keeps the
// buffer alive until then. Without one, the pipe's own overlapped is used and the call waits with
// no time limit.
uint32_t ReadPipe(usb_pipe_ctx_t* pipe, void* buffer, uint32_t* length, platform::Overlapped* overlapped)
{
    if (!USBIsPipe(pipe))
        return Status_InvalidPipeHandle;
    if (!length)
        return Status_InvalidParameter;
    platform::Overlapped* ov = overlapped ? overlapped : pipe->overlapped.get();
    const FileHandle file = pipe->file.load();
    uint32_t read = 0;
    uint32_t status = platform::ReadFile(file, buffer, *length, &read, ov);
    if (status == kPending) {
        if (overlapped)
            return Status_IoPending;
        status = platform::GetOverlappedResult(file, *ov, &read, true);
    }
    if (status == 0)
        *length = read;
    return status;
}

uint32_t WritePipe(usb_pipe_ctx_t* pipe, const void* data, uint32_t length, platform::Overlapped* overlapped,
                   bool overlappedMode)
{
    if (!USBIsPipe(pipe))
        return Status_InvalidPipeHandle;
    // Ends before the file is touched, so an empty write does not reach the driver; a bad pipe is
    // still reported by the check above.
    if (length == 0)
        return 0;
    if (g_firstWrite.exchange(false))
        VekUsb_TraceDebug("first WritePipe\r\n");
    // Without overlappedMode no overlapped is passed, even if the caller gave one. With it, the
    // caller's is used, or else the pipe's own.
    platform::Overlapped* ov = overlappedMode ? (overlapped ? overlapped : pipe->overlapped.get()) : nullptr;
    const FileHandle file = pipe->file.load();
    uint32_t written = 0;
    uint32_t status = platform::WriteFile(file, data, length, &written, ov);
    if (status == kPending) {
        if (overlapped)
            return Status_IoPending;
        status = platform::GetOverlappedResult(file, *ov, &written, true);
    }
    return status;
}

}  // namespace

uint32_t USBReadPipe(usb_pipe_ctx_t* pipe, void* buffer, uint32_t* length, platform::Overlapped* overlapped)
{
    const uint32_t status = ReadPipe(pipe, buffer, length, overlapped);
    // Set for success and for Status_IoPending as well, so the thread's last error matches the
    // returned status.
    platform::SetLastError(status);
    return status;
}

uint32_t USBWritePipe(usb_pipe_ctx_t* pipe, const void* data, uint32_t length, platform::Overlapped* overlapped,
                      bool overlappedMode)
{
    const uint32_t status = WritePipe(pipe, data, length, overlapped, overlappedMode);
    platform::SetLastError(status);
    return status;
}

uint32_t USBResetPipe(usb_pipe_ctx_t* pipe)
{
    if (!USBIsPipe(pipe))
        return Status_InvalidPipeHandle;
    return USBIoControl(pipe, kIoctlResetPipe, nullptr, 0, nullptr, 0, nullptr);
}

uint16_t USBGetPipeMaxPacketSize(const usb_pipe_ctx_t* pipe) { return USBIsPipe(pipe) ? pipe->maxPacketSize : 0; }

uint8_t USBGetPipeInterval(const usb_pipe_ctx_t* pipe) { return USBIsPipe(pipe) ? pipe->interval : 0; }

// ---- isochronous transfer buffers ----

uint32_t IsoBufferSize(uint32_t packets, uint32_t packetSize)
{
    // The sum is made in 64 bits, so that a total just past 0xFFFFFFFF is seen as too large
    // instead of wrapping to a small allocation. Such a total comes back as 0, which
    // USBBuildIsoBuffer refuses; 0 cannot be a real size because the header is counted even for no
    // packets.
    const uint64_t size = (uint64_t(packetSize) + kIsoPacketRecordSize) * packets + kIsoHeaderSize;
    return size > 0xFFFFFFFFull ? 0 : uint32_t(size);
}

// On success the caller owns *buffer and releases it with USBFreeIsoBuffer, which matches the
// array new used here. If the size is refused or memory runs out, *buffer is null and *size is
// left unwritten.
uint32_t USBBuildIsoBuffer(uint32_t packets, uint32_t packetSize, uint16_t w0, uint32_t flags, uint8_t** buffer,
                           uint32_t* size)
{
    if (!buffer || !size)
        return Status_InvalidParameter;
    *buffer = nullptr;
    const uint32_t total = IsoBufferSize(packets, packetSize);
    if (total == 0)
        return Status_InvalidParameter;
    // The trailing () zeroes the whole buffer, the data area included.
    auto* b = new (std::nothrow) uint8_t[total]();
    if (!b)
        return Status_NoMemory;
    Put16(b, w0);
    Put32(b + 2, flags);
    Put32(b + 6, 0);
    Put32(b + 10, packets);
    // The header is followed by one record per packet, then by the packets' data. Offsets count
    // from the start of the buffer, so with 1024-byte packets the third one lies at data + 2048.
    const uint32_t data = kIsoHeaderSize + kIsoPacketRecordSize * packets;
    for (uint32_t i = 0; i < packets; ++i) {
        uint8_t* record = b + kIsoHeaderSize + kIsoPacketRecordSize * i;
        Put32(record, data + i * packetSize);
        Put32(record + 4, packetSize);
        Put32(record + 8, 0);
    }
    *buffer = b;
    *size = total;
    return 0;
}

uint32_t USBAllocIsoBuffer(const usb_pipe_ctx_t* pipe, uint32_t packets, uint16_t w0, uint32_t flags,
                           uint8_t** buffer, uint32_t* size, uint32_t* packetSize)
{
    if (!USBIsPipe(pipe))
        return Status_InvalidPipeHandle;
    if (!packetSize)
        return Status_InvalidParameter;
    // Each packet gets room for the pipe's maxPacketSize. The caller learns that size through
    // *packetSize, which is written only on success.
    const uint32_t status = USBBuildIsoBuffer(packets, pipe->maxPacketSize, w0, flags, buffer, size);
    if (status == 0)
        *packetSize = pipe->maxPacketSize;
    return status;
}

void USBFreeIsoBuffer(uint8_t** buffer)
{
    if (!buffer)
        return;
    // A null *buffer may be deleted, so freeing twice through the same pointer does nothing the
    // second time.
    delete[] *buffer;
    *buffer = nullptr;
}

}  // namespace vek::zun
