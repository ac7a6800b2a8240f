/*
 * Turns library calls into vendor control requests and interprets the answers. A typical wrapper
 * packs its arguments into wValue, wIndex and a little-endian payload and goes through In, In32,
 * InText or Out to Locked, which takes the request lock, transfers, maps the status and unlocks.
 * The mapping replaces a stall by the error code read from the device, and also checks OUT
 * requests of devices that cannot stall them, a property probed at open time. The derived
 * functions near the end work from the cached descriptor, fall back on the known-device table, or
 * combine several requests.
 */
#include "core/request/VendorRequest.h"
#include "core/hal/LittleEndian.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <strings.h>
#include <thread>
#include <vector>

#include "core/Status.h"
#include "core/request/VendorId.h"
#include "platform/Clock.h"

namespace {

using namespace vek::le;
using namespace vek;

constexpr uint32_t kMaxControlLength = 0xFFFF;
constexpr uint32_t kMaxMemoryBlock = 256;
constexpr uint32_t kCypressPiece = 4096;
constexpr uint32_t kFirmwareBlockAddressLimit = 0x1000000;
// The transformers use requests 0x59 to 0x5F: 0x60 - 0x59 = 7, so indices 0 to 6 are accepted.
// Index 7 would send 0x60, which is the firmware data request.
constexpr uint32_t kTransformerRequests = 0x60 - 0x59;

// Compares the little-endian vendor id at descriptor offset 8 with the maker's: the bytes 7D 3A
// give 0x3A7D. A null device gives false, so callers can use this as the gate before they ask the
// device itself.
bool IsMaker(const vekusb_hal_device_t* device)
{
    return device && (device->descriptor[8] | (device->descriptor[9] << 8)) == kMakerVendorId;
}

// Threads of this process waiting for a device's request lock, and the locks
// taken, per device (hashed: two devices that share a slot only hand over
// more often than they need to).
struct LockTraffic {
    std::atomic<uint32_t> waiters{0};
    std::atomic<uint32_t> taken{0};
};
constexpr size_t kTrafficSlots = 64;
constexpr uint32_t kHandOverRounds = 1000;
constexpr vek::platform::Millis kHandOverMs = 1;

LockTraffic& TrafficOf(const vekusb_hal_device_t* device)
{
    static LockTraffic slots[kTrafficSlots];
    // Dropping the low four bits keeps aligned addresses from crowding into a few slots. Sharing a
    // slot affects the hand-over alone, not who holds the lock. The addresses 0x1000 and 0x1400
    // both give slot 0.
    return slots[(reinterpret_cast<uintptr_t>(device) >> 4) % kTrafficSlots];
}

// After an unlock: when other threads wait for the lock, lets one of them
// take it before this thread can take it again (the lock itself does not
// queue its waiters, so a thread sending request after request would
// otherwise keep it). Bounded by 1 ms on the library clock and a number of
// yields: a waiter that does not come in time is left to the lock.
void HandOver(LockTraffic& traffic, uint32_t takenBefore)
{
    const vek::platform::Deadline deadline(kHandOverMs);
    // The wait ends early when no thread waits any more, when the taken count has changed, which
    // means that another thread has had its turn, or when the deadline has passed.
    for (uint32_t i = 0; i < kHandOverRounds && traffic.waiters.load(std::memory_order_acquire) != 0 &&
                         traffic.taken.load(std::memory_order_acquire) == takenBefore && !deadline.Expired();
         ++i)
        std::this_thread::yield();
}

// The primitive's steps in their order: lock, transfer, mapping while still
// locked, unlock. The transfer's raw status goes to *raw for the queries that
// treat a stall as "not supported".
template <typename Transfer>
uint32_t Locked(vekusb_hal_device_t* device, uint32_t request, uint32_t length, bool isIn, uint32_t* raw,
                Transfer transfer)
{
    // The arguments are checked before the waiter count is touched, so these returns leave no
    // count behind. The length limit is that of wLength, a 16-bit field of the USB setup packet.
    if (!device)
        return Status_InvalidDeviceHandle;
    if (length > kMaxControlLength)
        return Status_InvalidParameter;
    LockTraffic& traffic = TrafficOf(device);
    // Counting around the lock call lets the thread that holds the lock see that someone is
    // waiting. The decrement comes before the failure return: a count left behind would make later
    // unlocks yield for a waiter that does not exist.
    traffic.waiters.fetch_add(1, std::memory_order_acq_rel);
    const uint32_t lock = VekUsb_hal_LockRequest(device, request);
    traffic.waiters.fetch_sub(1, std::memory_order_acq_rel);
    // Without the lock nothing is sent and *raw is left alone. Callers that test raw for a stall
    // therefore start it at 0, so that a lock failure is not taken for one.
    if (lock != 0)
        return lock;
    // Counted while the lock is held, so the value marks this thread's own turn; a different value
    // seen in HandOver means that a later turn has begun.
    const uint32_t taken = traffic.taken.fetch_add(1, std::memory_order_acq_rel) + 1;
    const uint32_t status = transfer();
    if (raw)
        *raw = status;
    // The mapping may read the device's last error, which belongs to this transfer as long as no
    // other request runs. Unlocking first would let another thread's request come in between.
    const uint32_t mapped = VekUsb_MapRequestStatus(device, status, isIn);
    VekUsb_hal_UnlockRequest(device);
    if (traffic.waiters.load(std::memory_order_acquire) != 0)
        HandOver(traffic, taken);
    return mapped;
}

uint32_t LockedIn(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue, uint16_t wIndex, void* buffer,
                  uint32_t length, uint32_t* transferred, uint32_t* raw)
{
    // Zeroed up front so that a length or lock failure, which returns before the transfer, reports
    // no bytes.
    if (transferred)
        *transferred = 0;
    return Locked(device, request, length, true, raw, [&] {
        return VekUsb_hal_VendorRequestIn(device, uint8_t(request), wValue, wIndex, buffer, length, transferred);
    });
}

uint32_t In(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue, uint16_t wIndex, void* buffer,
            uint32_t length, uint32_t* transferred = nullptr)
{
    return LockedIn(device, request, wValue, wIndex, buffer, length, transferred, nullptr);
}

uint32_t Out(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue, uint16_t wIndex,
             const void* data = nullptr, uint32_t length = 0)
{
    return VekUsb_VendorRequestOut(device, request, wValue, wIndex, data, length);
}

// A 4-byte answer: written only when all four bytes arrived.
uint32_t In32(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue, uint16_t wIndex, uint32_t* value,
              uint32_t* raw = nullptr)
{
    if (!value)
        return Status_InvalidParameter;
    uint8_t bytes[4] = {};
    uint32_t n = 0;
    const uint32_t status = LockedIn(device, request, wValue, wIndex, bytes, 4, &n, raw);
    if (status != 0)
        return status;
    // A transfer can succeed and still be short. *value is left alone then, as on any failure, so
    // a caller can preset a fallback; VekUsb_GetFirmwareVersion does this with 0xFFFFFFFF.
    if (n < 4)
        return Status_ErrorShortTransfer;
    *value = Get32(bytes);
    return 0;
}

uint32_t Out32(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue, uint16_t wIndex, uint32_t value)
{
    uint8_t bytes[4];
    Put32(bytes, value);
    return Out(device, request, wValue, wIndex, bytes, 4);
}

// A text answer, terminated within the buffer whatever the device sent.
uint32_t InText(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue, uint16_t wIndex, char* buffer,
                uint32_t size, uint32_t* raw = nullptr)
{
    if (!buffer || size == 0)
        return Status_InvalidParameter;
    buffer[0] = '\0';
    uint32_t n = 0;
    // A text never needs more than one control transfer carries.
    const uint32_t asked = std::min(size, kMaxControlLength);
    const uint32_t status = LockedIn(device, request, wValue, wIndex, buffer, asked, &n, raw);
    // The terminator may replace the last byte received: with size 8 and n 8 it lands on index 7
    // and leaves seven characters; with n 3 it lands on index 3.
    buffer[std::min(n, size - 1)] = '\0';
    if (status != 0)
        buffer[0] = '\0';
    return status;
}

void CopyText(const char* text, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return;
    // One byte is kept for the terminator, so longer text is cut: "PIC2" into a buffer of 4
    // becomes "PIC". A null text gives an empty string.
    const size_t n = text ? std::min<size_t>(std::strlen(text), size - 1) : 0;
    if (n)
        std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

uint32_t TenByteBlock(vekusb_hal_device_t* device, uint32_t request, uint16_t wIndex, uint32_t address,
                      uint32_t length)
{
    // Address in bytes 0 to 3, length in bytes 4 to 7, and the last two bytes stay zero. Address
    // 0x100 with length 512 is sent as 00 01 00 00 00 02 00 00 00 00.
    uint8_t block[10] = {};
    Put32(block, address);
    Put32(block + 4, length);
    return Out(device, request, 0, wIndex, block, sizeof block);
}

// Checks count x 4 against what one control transfer carries.
bool WordsFit(const void* values, uint32_t count)
{
    // Comparing count with 65535 / 4 = 16383 avoids the overflow of count * 4 in 32 bits, where
    // 0x40000001 words would come out as 4 bytes. Null values are accepted for a count of 0.
    return (values || count == 0) && count <= kMaxControlLength / 4;
}

const request::KnownDevice* KnownRowOf(const vekusb_hal_device_t* device)
{
    if (!device)
        return nullptr;
    const int row = VekUsb_FindKnownDevice(device->descriptor);
    return row < 0 ? nullptr : &request::KnownDeviceRow(row);
}

}  // namespace

// ---- primitives ----

uint32_t VekUsb_VendorRequestIn(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue, uint16_t wIndex,
                                void* buffer, uint32_t length, uint32_t* transferred)
{
    return LockedIn(device, request, wValue, wIndex, buffer, length, transferred, nullptr);
}

uint32_t VekUsb_VendorRequestOut(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue, uint16_t wIndex,
                                 const void* data, uint32_t length)
{
    return Locked(device, request, length, false, nullptr, [&] {
        return VekUsb_hal_VendorRequestOut(device, uint8_t(request), wValue, wIndex, data, length);
    });
}

uint32_t VekUsb_VendorRequestInEx(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue, uint16_t wIndex,
                                  void* buffer, uint32_t length, uint32_t* transferred, uint32_t* transferStatus)
{
    // Set here because Locked does not write it when it returns before the transfer. The return
    // value is the mapped status, so a stall has to be looked for in transferStatus, with
    // VekUsb_RequestStalled.
    if (transferStatus)
        *transferStatus = 0;
    return LockedIn(device, request, wValue, wIndex, buffer, length, transferred, transferStatus);
}

uint32_t VekUsb_VendorRequestOutEx(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue, uint16_t wIndex,
                                   const void* data, uint32_t length, uint32_t* transferStatus)
{
    if (transferStatus)
        *transferStatus = 0;
    return Locked(device, request, length, false, transferStatus, [&] {
        return VekUsb_hal_VendorRequestOut(device, uint8_t(request), wValue, wIndex, data, length);
    });
}

bool VekUsb_RequestStalled(uint32_t transferStatus) { return transferStatus == Status_Stall; }

// Takes no lock and returns the raw transfer status. A caller whose answer depends on the request
// before it must hold the request lock across both, as Locked does when the status mapping reads
// the last error. The length is not checked here against the control-transfer limit.
uint32_t VekUsb_VendorRequestInUnlocked(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue,
                                        uint16_t wIndex, void* buffer, uint32_t length, uint32_t* transferred)
{
    return VekUsb_hal_VendorRequestIn(device, uint8_t(request), wValue, wIndex, buffer, length, transferred);
}

uint32_t VekUsb_VendorRequestOutUnlocked(vekusb_hal_device_t* device, uint32_t request, uint16_t wValue,
                                         uint16_t wIndex, const void* data, uint32_t length)
{
    return VekUsb_hal_VendorRequestOut(device, uint8_t(request), wValue, wIndex, data, length);
}

uint32_t VekUsb_MapRequestStatus(vekusb_hal_device_t* device, uint32_t status, bool isIn)
{
    const bool stalled = status == Status_Stall;
    // On a device with this flag a status of 0 for an OUT request does not prove that the request
    // was accepted, so the device is asked. Each such OUT costs one extra read.
    const bool silentOut = status == 0 && !isIn && VekUsb_hal_GetCannotStallOutRequests(device);
    if (!stalled && !silentOut)
        return status;
    uint32_t error = 0;
    // The unlocked read is required: Locked calls this function with the lock held, and the locked
    // variant would ask for the lock again and, on a stall, come back into this mapping.
    const uint32_t read = VekUsb_GetLastUsbErrorUnlocked(device, &error);
    // When the error cannot be read, a stall is returned as the stall. An OUT with status 0
    // returns the failure of the read instead, because its outcome is unknown.
    if (read != 0)
        return status != 0 ? status : read;
    if (error != 0)
        return error;
    // An error value of 0 contradicts a stall and becomes Status_LastUsbErrorMismatch; for an OUT
    // that did not stall it confirms success.
    return stalled ? Status_LastUsbErrorMismatch : 0;
}

// ---- open, close, stall capability ----

vekusb_hal_device_t* VekUsb_OpenDevice(const vekusb_hal_devinfo_t* info, uint32_t* status, uint32_t lockMask)
{
    vekusb_hal_device_t* device = nullptr;
    uint32_t result = VekUsb_hal_OpenDevice(info, &device, 1);
    if (result == 0 && lockMask != 0)
        result = VekUsb_hal_LockMask(device, lockMask);
    // The probe must run before the device is handed out, because the status mapping of later OUT
    // requests depends on the flag it sets. A failure to get the probe's lock fails the open; an
    // unanswered query does not.
    if (result == 0)
        result = VekUsb_ProbeCannotStallOutRequests(device);
    // Locking the mask or probing can fail after the device was opened, so the handle is closed
    // here and the caller gets null with the failing status.
    if (result != 0 && device) {
        VekUsb_hal_CloseDevice(&device);
        device = nullptr;
    }
    if (status)
        *status = result;
    return device;
}

uint32_t VekUsb_CloseDevice(vekusb_hal_device_t* device)
{
    if (!device)
        return 0;
    // Gives back every lock bit before the handle goes. The parameter is a copy, so the caller's
    // own pointer keeps its old value and must not be used afterwards.
    VekUsb_hal_UnlockMask(device, 0xFFFFFFFF);
    return VekUsb_hal_CloseDevice(&device);
}

uint32_t VekUsb_ProbeCannotStallOutRequests(vekusb_hal_device_t* device)
{
    if (!device)
        return Status_InvalidDeviceHandle;
    // Cleared before any later return, so a skipped or failed probe leaves the flag off and OUT
    // requests that report success are taken at their word.
    VekUsb_hal_SetCannotStallOutRequests(device, false);
    if (!IsMaker(device))
        return 0;
    const uint32_t lock = VekUsb_hal_LockRequest(device, 0x4E);
    if (lock != 0)
        return lock;
    uint8_t answer[4] = {};
    uint32_t n = 0;
    // Uses the lock taken above and keeps the raw status. Through Locked a stall would set off a
    // last-error query, while here it just leaves the flag off. The flag needs a full 4-byte
    // answer with the value 1; other answers still return 0.
    const uint32_t read = VekUsb_VendorRequestInUnlocked(device, 0x4E, 0x304, 0, answer, 4, &n);
    VekUsb_hal_UnlockRequest(device);
    if (read == 0 && n == 4 && Get32(answer) == 1)
        VekUsb_hal_SetCannotStallOutRequests(device, true);
    return 0;
}

bool VekUsb_GetCannotStallOutRequests(const vekusb_hal_device_t* device)
{
    return VekUsb_hal_GetCannotStallOutRequests(device);
}

// ---- forwarders ----

uint32_t VekUsb_GetEndpointList(vekusb_hal_device_t* device, uint8_t transferType, uint8_t direction, uint8_t* count,
                                uint8_t* endpoints, uint32_t maxCount)
{
    return VekUsb_hal_GetEndpointList(device, transferType, direction, count, endpoints, maxCount);
}

uint32_t VekUsb_GetInterfaceOfEndpoint(vekusb_hal_device_t* device, uint8_t endpointAddress, uint8_t* interfaceIndex)
{
    return VekUsb_hal_GetInterfaceOfEndpoint(device, endpointAddress, interfaceIndex);
}

uint32_t VekUsb_GetDllVersion(uint32_t* versionMS, uint32_t* versionLS, const char* provider)
{
    return VekUsb_hal_GetDllVersion(versionMS, versionLS, provider);
}

uint32_t VekUsb_GetDriverVersion(vekusb_hal_device_t* device, uint8_t* major, uint8_t* minor)
{
    return VekUsb_hal_GetDriverVersion(device, major, minor);
}

uint8_t VekUsb_GetDeviceSpeed(vekusb_hal_device_t* device) { return VekUsb_hal_GetDeviceSpeed(device); }

uint32_t VekUsb_GetRootHubVendorId(vekusb_hal_device_t* device) { return VekUsb_hal_GetRootHubVendorId(device); }

uint32_t VekUsb_ExcludeEfficiencyCores(vekusb_hal_device_t* device) { return VekUsb_hal_ExcludeEfficiencyCores(device); }

// ---- 0x41 ----

uint32_t VekUsb_GetNumDestinationsRequest(vekusb_hal_device_t* device, uint32_t* count)
{
    return In32(device, 0x41, 0, 0, count);
}

uint32_t VekUsb_GetDestinationCodeByIndex(vekusb_hal_device_t* device, uint32_t index, uint32_t* code)
{
    return In32(device, 0x41, 1, uint16_t(index), code);
}

uint32_t VekUsb_GetDestinationNameByIndexRequest(vekusb_hal_device_t* device, uint32_t index, char* buffer,
                                                 uint32_t size)
{
    return InText(device, 0x41, 2, uint16_t(index), buffer, size);
}

uint32_t VekUsb_GetDestinationNameByCodeRequest(vekusb_hal_device_t* device, uint32_t code, char* buffer,
                                                uint32_t size)
{
    return InText(device, 0x41, 3, uint16_t(code), buffer, size);
}

uint32_t VekUsb_GetDestinationTargetAddressRequest(vekusb_hal_device_t* device, uint32_t destination,
                                                   uint32_t* address)
{
    return In32(device, 0x41, 4, uint16_t(destination), address);
}

uint32_t VekUsb_GetDestinationUniqIdRequest(vekusb_hal_device_t* device, uint32_t destination, uint32_t* id)
{
    return In32(device, 0x41, 5, uint16_t(destination), id);
}

uint32_t VekUsb_GetDestinationUniqId(vekusb_hal_device_t* device, uint32_t destination, uint32_t* id)
{
    return VekUsb_GetDestinationUniqIdRequest(device, destination, id);
}

uint32_t VekUsb_GetDestinationSerialNumber(vekusb_hal_device_t* device, uint32_t destination, char* buffer,
                                           uint32_t size)
{
    return InText(device, 0x41, 8, uint16_t(destination), buffer, size);
}

uint32_t VekUsb_SetDestinationSerialNumber(vekusb_hal_device_t* device, uint32_t destination, const char* text,
                                           uint32_t length)
{
    if (!text && length)
        return Status_InvalidParameter;
    return Out(device, 0x41, 8, uint16_t(destination), text, length);
}

uint32_t VekUsb_GetDestinationSerialNumberMinLength(vekusb_hal_device_t* device, uint32_t destination, uint32_t* n)
{
    return In32(device, 0x41, 9, uint16_t(destination), n);
}

uint32_t VekUsb_GetDestinationSerialNumberMaxLength(vekusb_hal_device_t* device, uint32_t destination, uint32_t* n)
{
    return In32(device, 0x41, 10, uint16_t(destination), n);
}

uint32_t VekUsb_MultibootGetImageId(vekusb_hal_device_t* device, uint32_t image, void* buffer, uint32_t length)
{
    if (!buffer && length)
        return Status_InvalidParameter;
    return In(device, 0x41, 17, uint16_t(image), buffer, length);
}

uint32_t VekUsb_MultibootGetSelectedImage(vekusb_hal_device_t* device, uint32_t* image)
{
    return In32(device, 0x41, 18, 0, image);
}

uint32_t VekUsb_MultibootSelectImage(vekusb_hal_device_t* device, uint32_t image)
{
    // Bypasses Locked: no request lock is taken and the transfer status comes back unmapped, so a
    // stall is returned as such and no last-error read follows the request.
    return VekUsb_VendorRequestOutUnlocked(device, 0x41, 19, uint16_t(image), nullptr, 0);
}

uint32_t VekUsb_MultibootGetCypressImageId(vekusb_hal_device_t* device, uint32_t image, uint32_t* id)
{
    return In32(device, 0x41, 20, uint16_t(image), id);
}

uint32_t VekUsb_GetHeadstageId(vekusb_hal_device_t* device, uint32_t headstage, uint32_t* id)
{
    if (!id)
        return Status_InvalidParameter;
    const uint32_t status = In32(device, 0x41, 33, uint16_t(headstage), id);
    // The register fallback covers any failure of the request, not just a stall, but for
    // headstages 0 and 1 alone; higher ones return the request's status.
    if (status == 0 || headstage > 1)
        return status;
    // Older firmware: the id sits in a register of the headstage's port.
    *id = 0;
    // Register 16 holds one presence bit per headstage. If it cannot be read the id becomes 4096,
    // and if the bit is clear the id stays 0. These cases return success too, so a caller has to
    // look at the id.
    uint32_t present = 0;
    if (VekUsb_ReadRegister(device, 16, &present, 1) != 0) {
        *id = 4096;
    } else if (present & (1u << headstage)) {
        // The register addresses are (0 + 2) << 14 = 0x8000 and (1 + 2) << 14 = 0xC000. Both lie
        // below 0x10000, so VekUsb_ReadRegister reads them with request 0x64.
        if (VekUsb_ReadRegister(device, (headstage + 2) << 14, id, 1) != 0)
            *id = 0;
    }
    return 0;
}

uint32_t VekUsb_GetHeadstagePresent(vekusb_hal_device_t* device, uint32_t headstage, uint32_t* value)
{
    return In32(device, 0x41, 34, uint16_t(headstage), value);
}

uint32_t VekUsb_GetHeadstageActive(vekusb_hal_device_t* device, uint32_t headstage, uint32_t* value)
{
    return In32(device, 0x41, 35, uint16_t(headstage), value);
}

uint32_t VekUsb_RescanHeadstage(vekusb_hal_device_t* device, uint32_t headstage)
{
    return Out(device, 0x41, 36, uint16_t(headstage));
}

uint32_t VekUsb_GetFunctionId(vekusb_hal_device_t* device, uint32_t index, uint32_t* id)
{
    return In32(device, 0x41, 48, uint16_t(index), id);
}

// ---- 0x43, 0x44, 0x47 ----

uint32_t VekUsb_GetFirmwareVersion(vekusb_hal_device_t* device, uint32_t destination, uint32_t* version)
{
    if (!version)
        return Status_InvalidParameter;
    *version = 0xFFFFFFFF;
    return In32(device, 0x43, 0, uint16_t(destination), version);
}

uint32_t VekUsb_GetHardwareRevision(vekusb_hal_device_t* device, char* buffer, uint32_t length)
{
    return InText(device, 0x44, 0, 0, buffer, length);
}

uint32_t VekUsb_ReadGeneric(vekusb_hal_device_t* device, uint32_t destination, void* buffer, uint32_t length)
{
    if (!buffer && length)
        return Status_InvalidParameter;
    return In(device, 0x47, 1, uint16_t(destination), buffer, length);
}

uint32_t VekUsb_WriteGeneric(vekusb_hal_device_t* device, uint32_t destination, const void* data, uint32_t length)
{
    if (!data && length)
        return Status_InvalidParameter;
    return Out(device, 0x47, 2, uint16_t(destination), data, length);
}

// ---- 0x4E ----

uint32_t VekUsb_QueryValue(vekusb_hal_device_t* device, uint16_t item, uint16_t wIndex, uint32_t* value)
{
    return In32(device, 0x4E, item, wIndex, value);
}

uint32_t VekUsb_GetXilinxFlashOffset(vekusb_hal_device_t* device, uint32_t destination, uint32_t* offset)
{
    if (!offset)
        return Status_InvalidParameter;
    // The returned status is already mapped to the device's error code and no longer shows a
    // stall, so raw is needed to tell a stalled query from other failures, which are passed on.
    uint32_t raw = 0;
    const uint32_t status = In32(device, 0x4E, 0x201, uint16_t(destination), offset, &raw);
    if (status != 0 && raw == Status_Stall) {
        // Firmware without the query: no flash offset.
        *offset = 0xFFFFFFFF;
        return 0;
    }
    return status;
}

uint32_t VekUsb_GetXilinxFlashReadCommand(vekusb_hal_device_t* device, uint32_t destination, uint32_t* command)
{
    return In32(device, 0x4E, 0x202, uint16_t(destination), command);
}

uint32_t VekUsb_GetLastUsbError(vekusb_hal_device_t* device, uint32_t* error)
{
    return In32(device, 0x4E, 0x301, 0, error);
}

uint32_t VekUsb_GetLastUsbErrorUnlocked(vekusb_hal_device_t* device, uint32_t* error)
{
    if (!error)
        return Status_InvalidParameter;
    uint8_t bytes[4] = {};
    uint32_t n = 0;
    const uint32_t status = VekUsb_VendorRequestInUnlocked(device, 0x4E, 0x301, 0, bytes, 4, &n);
    if (status != 0)
        return status;
    if (n < 4)
        return Status_ErrorShortTransfer;
    *error = Get32(bytes);
    return 0;
}

uint32_t VekUsb_GetPreferredAlternateSetting(vekusb_hal_device_t* device, uint32_t* alternate, uint32_t index)
{
    return In32(device, 0x4E, 0x303, uint16_t(index), alternate);
}

// ---- 0x50-0x56 ----

uint32_t VekUsb_WriteMemoryBlock(vekusb_hal_device_t* device, uint32_t destination, uint32_t address,
                                 const void* data, uint32_t length)
{
    if (length > kMaxMemoryBlock || (!data && length))
        return Status_InvalidParameter;
    // The address is split: its low 16 bits lead the payload and its high 16 bits go into wValue.
    // Address 0x00012345 sends wValue 0x0001 and a payload of 45 23 followed by the data, at most
    // 258 bytes in all.
    uint8_t payload[2 + kMaxMemoryBlock];
    payload[0] = uint8_t(address);
    payload[1] = uint8_t(address >> 8);
    if (length)
        std::memcpy(payload + 2, data, length);
    return Out(device, 0x50, uint16_t(address >> 16), uint16_t(destination), payload, 2 + length);
}

uint32_t VekUsb_WriteToFlash(vekusb_hal_device_t* device, uint32_t destination, uint32_t address, uint32_t length)
{
    return TenByteBlock(device, 0x51, uint16_t(destination), address, length);
}

uint32_t VekUsb_Coldstart(vekusb_hal_device_t* device, uint32_t destination)
{
    // Sent like VekUsb_MultibootSelectImage: without the request lock, and with no last-error read
    // after it.
    return VekUsb_VendorRequestOutUnlocked(device, 0x53, 0, uint16_t(destination), nullptr, 0);
}

uint32_t VekUsb_CommitMemory(vekusb_hal_device_t* device, uint32_t address, uint32_t length)
{
    return TenByteBlock(device, 0x54, 0, address, length);
}

uint32_t VekUsb_ChangeSerialNumber(vekusb_hal_device_t* device, const uint16_t* text, uint32_t count)
{
    // A unit takes two bytes, so 65535 / 2 = 32767 units are the most one transfer carries. Units
    // go out low byte first: 0x0041 becomes 41 00.
    if ((!text && count) || count > kMaxControlLength / 2)
        return Status_InvalidParameter;
    std::vector<uint8_t> bytes(size_t(count) * 2);
    for (uint32_t i = 0; i < count; ++i) {
        bytes[2 * i] = uint8_t(text[i]);
        bytes[2 * i + 1] = uint8_t(text[i] >> 8);
    }
    return Out(device, 0x55, 0, 0, bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()));
}

uint32_t VekUsb_SendRequest56(vekusb_hal_device_t* device) { return Out(device, 0x56, 33, 0); }

// ---- 0x58, 0x59 + n ----

uint32_t VekUsb_ResetEndpointFifo(vekusb_hal_device_t* device, uint32_t endpoint)
{
    return Out(device, 0x58, 17, uint16_t(endpoint));
}

uint32_t VekUsb_SetTransformer(vekusb_hal_device_t* device, uint32_t index, bool on)
{
    if (index >= kTransformerRequests)
        return Status_ParameterOutOfRange;
    return Out(device, 0x59 + index, 48, on ? 1 : 0);
}

// ---- 0x60-0x64 ----

uint32_t VekUsb_ReadFirmwareData(vekusb_hal_device_t* device, uint32_t destination, void* buffer, uint32_t length)
{
    if (!buffer && length)
        return Status_InvalidParameter;
    return In(device, 0x60, 0, uint16_t(destination), buffer, length);
}

uint32_t VekUsb_SetFirmwareReadLength(vekusb_hal_device_t* device, uint32_t destination, uint32_t length)
{
    return Out32(device, 0x60, 0, uint16_t(destination), length);
}

uint32_t VekUsb_ReadFirmwareBlock(vekusb_hal_device_t* device, uint32_t destination, uint32_t address, void* buffer,
                                  uint32_t length)
{
    // Address bits 16-23 travel in the high byte of wIndex: nothing above fits.
    if (address >= kFirmwareBlockAddressLimit)
        return Status_ParameterOutOfRange;
    if (!buffer && length)
        return Status_InvalidParameter;
    // Address bits 16 to 23 share wIndex with the destination in the low byte. Address 0x123456
    // for destination 1 gives wValue 0x3456 and wIndex 0x1201.
    const uint16_t wIndex = uint16_t(((address >> 16) << 8) | destination);
    return In(device, 0x61, uint16_t(address & 0xFFFF), wIndex, buffer, length);
}

uint32_t VekUsb_PrepareDestinationUpload(vekusb_hal_device_t* device, uint32_t destination)
{
    return Out(device, 0x62, 0, uint16_t(destination));
}

uint32_t VekUsb_GetDestinationMemorySize(vekusb_hal_device_t* device, uint32_t destination, uint32_t* size)
{
    return In32(device, 0x63, 0, uint16_t(destination), size);
}

uint32_t VekUsb_TestMemoryWrite(vekusb_hal_device_t* device, uint16_t wIndex, uint32_t* result)
{
    return In32(device, 0x64, 1, wIndex, result);
}

uint32_t VekUsb_TestMemoryReadAndCheck(vekusb_hal_device_t* device, uint16_t wIndex, uint32_t* result)
{
    return In32(device, 0x64, 2, wIndex, result);
}

uint32_t VekUsb_SetSerialNumber(vekusb_hal_device_t* device, uint32_t serial)
{
    uint8_t bytes[8];
    Put32(bytes, serial);
    // The complement lets VekUsb_GetSerialNumber recognise a valid number. Serial 1 is sent as 01
    // 00 00 00 FE FF FF FF.
    Put32(bytes + 4, ~serial);
    return Out(device, 0x64, 17, 0, bytes, sizeof bytes);
}

uint32_t VekUsb_GetSerialNumber(vekusb_hal_device_t* device, uint32_t* serial)
{
    if (!serial)
        return Status_InvalidParameter;
    *serial = 0;
    uint8_t bytes[8] = {};
    uint32_t n = 0;
    const uint32_t status = In(device, 0x64, 18, 0, bytes, sizeof bytes, &n);
    if (status != 0)
        return status;
    if (n < sizeof bytes)
        return Status_ErrorShortTransfer;
    // A pair that does not match returns success with serial 0, so 0 has to be read as "no valid
    // number". Eight bytes of 00 fail the check, and so do eight bytes of FF.
    if (Get32(bytes + 4) == ~Get32(bytes))
        *serial = Get32(bytes);
    return 0;
}

// ---- registers ----

uint32_t VekUsb_WriteRegister32(vekusb_hal_device_t* device, uint32_t address, const uint32_t* values,
                                uint32_t count)
{
    if (!WordsFit(values, count))
        return Status_InvalidParameter;
    std::vector<uint8_t> bytes(size_t(count) * 4);
    for (uint32_t i = 0; i < count; ++i)
        Put32(bytes.data() + 4 * i, values[i]);
    // The high half of the address goes into wValue and the low half into wIndex: 0x00123456 is
    // sent as 0x0012 and 0x3456. A count of 0 still sends the request, with a null pointer and
    // length 0.
    return Out(device, 0x6A, uint16_t(address >> 16), uint16_t(address), bytes.empty() ? nullptr : bytes.data(),
               uint32_t(bytes.size()));
}

namespace {

uint32_t WriteWords(vekusb_hal_device_t* device, uint16_t wValue, uint32_t address, const uint32_t* values,
                    uint32_t count)
{
    if (!WordsFit(values, count))
        return Status_InvalidParameter;
    // The address travels in wIndex alone; cut to 16 bits, 0x12345 would write register 0x2345.
    // VekUsb_WriteRegister sends larger addresses through request 0x6A before it gets here, while
    // the time-slot variant returns this range error.
    if (address >= 0x10000)
        return Status_ParameterOutOfRange;
    std::vector<uint8_t> bytes(size_t(count) * 4);
    for (uint32_t i = 0; i < count; ++i)
        Put32(bytes.data() + 4 * i, values[i]);
    return Out(device, 0x64, wValue, uint16_t(address), bytes.empty() ? nullptr : bytes.data(),
               uint32_t(bytes.size()));
}

// Reads count words with one request each time, repeating for the words
// still missing (same wValue and wIndex) when `repeat`.
uint32_t ReadWords(vekusb_hal_device_t* device, uint8_t request, uint16_t wValue, uint16_t wIndex, uint32_t* values,
                   uint32_t count, bool repeat)
{
    if (!WordsFit(values, count))
        return Status_InvalidParameter;
    // A count of 0 sends nothing, unlike the register writes, which send a request without data.
    if (count == 0)
        return 0;
    std::vector<uint8_t> bytes(size_t(count) * 4);
    uint32_t done = 0;
    while (done < count) {
        uint32_t n = 0;
        // Asks for the missing words. With count 10 and a first answer of 24 bytes, six words are
        // stored and the next request asks for 16 bytes. wValue and wIndex do not advance, so the
        // next answer is taken as the continuation of the last one.
        const uint32_t status = In(device, request, wValue, wIndex, bytes.data() + 4 * done, 4 * (count - done), &n);
        if (status != 0)
            return status;
        // Whole words count: an answer of 10 bytes yields two, and its last two bytes are asked
        // for again. An answer without a whole word ends the read, since the loop would otherwise
        // make no progress.
        const uint32_t words = std::min(n / 4, count - done);
        if (words == 0)
            return Status_ErrorShortTransfer;
        for (uint32_t i = 0; i < words; ++i)
            values[done + i] = Get32(bytes.data() + 4 * (done + i));
        done += words;
        // Without repeat, one short answer ends the read. The words that did arrive are already in
        // values, so a caller must not take them for a full result.
        if (!repeat && done < count)
            return Status_ErrorShortTransfer;
    }
    return 0;
}

}  // namespace

uint32_t VekUsb_WriteRegister(vekusb_hal_device_t* device, uint32_t address, const uint32_t* values, uint32_t count)
{
    if (address >= 0x10000)
        return VekUsb_WriteRegister32(device, address, values, count);
    return WriteWords(device, 33, address, values, count);
}

uint32_t VekUsb_ReadRegister(vekusb_hal_device_t* device, uint32_t address, uint32_t* values, uint32_t count)
{
    if (address >= 0x10000)
        return VekUsb_ReadRegister32(device, address, values, count);
    return ReadWords(device, 0x64, 34, uint16_t(address), values, count, true);
}

uint32_t VekUsb_WriteRegisterTimeSlot(vekusb_hal_device_t* device, uint32_t address, const uint32_t* values,
                                      uint32_t count, uint32_t slot)
{
    // The mask keeps wValue between 48 and 51 for writes, and between 64 and 67 in the matching
    // read. Slot 5 acts as slot 1 and writes with 49.
    return WriteWords(device, uint16_t(48 + (slot & 3)), address, values, count);
}

uint32_t VekUsb_ReadRegisterTimeSlot(vekusb_hal_device_t* device, uint32_t address, uint32_t* values, uint32_t count,
                                     uint32_t slot)
{
    if (address >= 0x10000)
        return Status_ParameterOutOfRange;
    return ReadWords(device, 0x64, uint16_t(64 + (slot & 3)), uint16_t(address), values, count, false);
}

uint32_t VekUsb_ReadRegister32(vekusb_hal_device_t* device, uint32_t address, uint32_t* values, uint32_t count)
{
    return ReadWords(device, 0x6A, uint16_t(address >> 16), uint16_t(address), values, count, false);
}

// ---- 0x75, 0xA0, start and stop ----

uint32_t VekUsb_Read512ByteBlock(vekusb_hal_device_t* device, uint8_t* out)
{
    if (!out)
        return Status_InvalidParameter;
    // Read into a local block first, so that out stays unchanged unless all 512 bytes arrived.
    uint8_t block[512];
    uint32_t n = 0;
    const uint32_t status = In(device, 0x75, 0, 0, block, sizeof block, &n);
    if (status != 0)
        return status;
    if (n < sizeof block)
        return Status_ErrorShortTransfer;
    std::memcpy(out, block, sizeof block);
    return 0;
}

uint32_t VekUsb_CypressRamRead(vekusb_hal_device_t* device, uint32_t address, void* buffer, uint32_t length)
{
    if (!buffer && length)
        return Status_InvalidParameter;
    return In(device, 0xA0, uint16_t(address), uint16_t(address >> 16), buffer, length);
}

uint32_t VekUsb_CypressRamWrite(vekusb_hal_device_t* device, uint32_t address, const void* data, uint32_t length)
{
    // Returns before any request. Request 0xA0 without data is what VekUsb_CypressRamExecute
    // sends, so an empty write must not reach the device.
    if (length == 0)
        return 0;
    if (!data)
        return Status_InvalidParameter;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t remaining = length;
    while (remaining > 0) {
        // 10000 bytes go out as 4096, 4096 and 1808. A failing piece ends the loop with the
        // earlier pieces already written, and the caller is not told how many.
        const uint32_t piece = std::min(remaining, kCypressPiece);
        // Here the low half of the address is in wValue and the high half in wIndex, the reverse
        // of register request 0x6A.
        const uint32_t status = Out(device, 0xA0, uint16_t(address), uint16_t(address >> 16), bytes, piece);
        if (status != 0)
            return status;
        address += piece;
        bytes += piece;
        remaining -= piece;
    }
    return 0;
}

uint32_t VekUsb_CypressRamExecute(vekusb_hal_device_t* device, uint32_t address)
{
    return Out(device, 0xA0, uint16_t(address), uint16_t(address >> 16));
}

uint32_t VekUsb_SendStart(vekusb_hal_device_t* device, uint32_t dacqSelect, bool startStimulation,
                          uint32_t triggerMask)
{
    // wValue holds the low four bits of dacqSelect shifted up by one, with the stimulation flag in
    // bit 0: select 3 with stimulation gives (3 << 1) | 1 = 7. VekUsb_SendStop uses the same
    // layout.
    return Out32(device, 0x18, uint16_t(((dacqSelect & 0xF) << 1) | (startStimulation ? 1 : 0)), 0, triggerMask);
}

uint32_t VekUsb_SendStop(vekusb_hal_device_t* device, uint32_t dacqSelect, bool stopStimulation, uint32_t triggerMask,
                         uint16_t wIndex)
{
    return Out32(device, 0x19, uint16_t(((dacqSelect & 0xF) << 1) | (stopStimulation ? 1 : 0)), wIndex,
                 triggerMask);
}

// ---- derived functions ----

uint32_t VekUsb_GetDeviceId(const vekusb_hal_device_t* device, VekUsb_DeviceId_t* id)
{
    if (!id)
        return Status_InvalidParameter;
    *id = {};
    if (!device)
        return 0xFFFFFFFF;
    const uint8_t* d = device->descriptor;
    // Vendor, product and device version stand at offsets 8, 10 and 12 of the USB device
    // descriptor, low byte first: B4 04 gives 0x04B4. The cached descriptor is used, so no request
    // is sent.
    id->vendorId = d[8] | (d[9] << 8);
    id->productId = d[10] | (d[11] << 8);
    id->bcdDevice = d[12] | (d[13] << 8);
    id->busType = 1;
    return 0;
}

uint32_t VekUsb_GetBcdUsb(const vekusb_hal_device_t* device, uint16_t* bcdUsb)
{
    if (!device || !bcdUsb)
        return Status_InvalidParameter;
    *bcdUsb = uint16_t(device->descriptor[2] | (device->descriptor[3] << 8));
    return 0;
}

uint8_t VekUsb_GetDeviceCapableSpeed(const vekusb_hal_device_t* device)
{
    // A USB device descriptor starts with its own length, so a first byte of 0 means that none was
    // stored. The result 255 stands for unknown.
    if (!device || device->descriptor[0] == 0)
        return 255;
    const uint8_t minor = device->descriptor[2];
    const uint8_t major = device->descriptor[3];
    if (major == 0)
        return 255;
    // Judged by the bcdUSB field: 0x0100 gives 0, 0x0110 gives 1, 0x0200 gives 2, and 0x0210 and
    // all 3.x values give 3. This is what the descriptor claims, not the speed of the present
    // connection.
    if (major == 1)
        return minor < 0x10 ? 0 : 1;
    if (major == 2)
        return minor < 0x10 ? 2 : 3;
    return 3;
}

uint32_t VekUsb_IsDeviceHighSpeed(vekusb_hal_device_t* device, uint8_t* value)
{
    if (!value)
        return Status_InvalidParameter;
    // Speeds from 2 up count as high speed, but 255 is left out, so that value gives 0 although it
    // is the largest.
    const uint8_t speed = VekUsb_hal_GetDeviceSpeed(device);
    *value = speed >= 2 && speed <= 254 ? 1 : 0;
    return 0;
}

uint32_t VekUsb_IsDeviceHighSpeedCapable(const vekusb_hal_device_t* device, uint8_t* value)
{
    uint16_t bcd = 0;
    const uint32_t status = VekUsb_GetBcdUsb(device, &bcd);
    if (status != 0)
        return status;
    *value = bcd >= 0x0200 ? 1 : 0;
    return 0;
}

uint32_t VekUsb_GetSerialNumberString(vekusb_hal_device_t* device, char* buffer, uint32_t size)
{
    if (!device || !buffer || size == 0)
        return Status_InvalidParameter;
    buffer[0] = '\0';
    // In the USB standard index 0 means that the device has no such string; string 0 itself is the
    // table of languages, so it must not be requested as text.
    const uint8_t index = device->descriptor[16];
    if (index == 0)
        return Status_ParameterOutOfRange;
    return VekUsb_GetStringDescriptorAscii(device, index, buffer, size);
}

uint32_t VekUsb_GetStringDescriptorAscii(vekusb_hal_device_t* device, uint8_t index, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return Status_InvalidParameter;
    buffer[0] = '\0';
    uint8_t head[4] = {};
    uint32_t n = 0;
    // Reads twice: the first 4 bytes tell the descriptor's length in byte 0, then the second read
    // asks for that many. The length comes from one byte, so it is at most 255 and fits into
    // whole. 0x409 is the language id of US English.
    uint32_t status = VekUsb_hal_GetStringDescriptor(device, index, 0x409, head, sizeof head, &n);
    if (status != 0)
        return status;
    if (n < 1)
        return Status_ErrorShortTransfer;
    const uint32_t length = head[0];
    uint8_t whole[256] = {};
    n = 0;
    if (length > 0) {
        status = VekUsb_hal_GetStringDescriptor(device, index, 0x409, whole, length, &n);
        if (status != 0)
            return status;
    }
    const uint32_t end = std::min<uint32_t>(std::min(n, length), sizeof whole);
    uint32_t out = 0;
    // The text starts after the length and type bytes, as UTF-16 units of which the low byte is
    // kept. A descriptor of 8 bytes gives the characters at offsets 2, 4 and 6. The test out + 1 <
    // size leaves room for the terminator, so longer text is cut.
    for (uint32_t i = 2; i < end && out + 1 < size; i += 2)
        buffer[out++] = char(whole[i]);
    buffer[out] = '\0';
    return 0;
}

uint32_t VekUsb_GetUsbPortIndex(vekusb_hal_device_t* device, uint32_t* port)
{
    if (!port)
        return Status_InvalidParameter;
    uint32_t value = 0;
    // If the read fails, value is still 0, so *port becomes 0 and the failing status has to be
    // checked. The port is bit 8 of the register: 0x0100 gives 1.
    const uint32_t status = VekUsb_ReadRegister(device, 8, &value, 1);
    *port = (value >> 8) & 1;
    return status;
}

int VekUsb_FindKnownDevice(const uint8_t* descriptor)
{
    if (!descriptor)
        return -1;
    const int32_t vendor = descriptor[8] | (descriptor[9] << 8);
    const int32_t product = descriptor[10] | (descriptor[11] << 8);
    const int32_t bcd = descriptor[12] | (descriptor[13] << 8);
    int any = -1;
    for (int row = 0; row < request::kKnownDeviceRows; ++row) {
        const auto& r = request::KnownDeviceRow(row);
        if ((r.vendorId != -1 && r.vendorId != vendor) || r.productId != product)
            continue;
        // An exact version match wins at once, while a row with -1 is remembered and used if no
        // exact one follows. Product 0x0020 with bcdDevice 0x400 gives row 14; with 0x200 it gives
        // -1, because that product has no row for any version.
        if (r.bcdDevice == bcd)
            return row;
        if (r.bcdDevice == -1)
            any = row;
    }
    return any;
}

uint32_t VekUsb_GetNumDestinations(vekusb_hal_device_t* device)
{
    uint32_t count = 0;
    // The maker's devices are asked first. If the request fails, or the device has another vendor
    // id, the table decides, and a device without a row has 0 destinations.
    if (IsMaker(device) && VekUsb_GetNumDestinationsRequest(device, &count) == 0)
        return count;
    const auto* row = KnownRowOf(device);
    return row ? row->count : 0;
}

uint32_t VekUsb_GetDestinationCode(vekusb_hal_device_t* device, uint32_t index)
{
    uint32_t code = 0;
    if (IsMaker(device) && VekUsb_GetDestinationCodeByIndex(device, index, &code) == 0)
        return code;
    const auto* row = KnownRowOf(device);
    // The answer for "no such destination" is 0xFFFFFFFF; 0 could not serve, because it is the
    // table's code for "DSP".
    return row && index < row->count ? row->codes[index] : 0xFFFFFFFF;
}

uint32_t VekUsb_GetDestinationNameByIndex(vekusb_hal_device_t* device, uint32_t index, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return Status_InvalidParameter;
    buffer[0] = '\0';
    if (IsMaker(device)) {
        uint32_t raw = 0;
        // The status is mapped, so raw is needed to recognise the stall that counts as success. A
        // maker's device does not fall back on the table here, unlike in the count and code
        // lookups.
        const uint32_t status = InText(device, 0x41, 2, uint16_t(index), buffer, size, &raw);
        // Firmware without names: an empty name.
        return status != 0 && raw == Status_Stall ? 0 : status;
    }
    const auto* row = KnownRowOf(device);
    if (!row || index >= row->count)
        return Status_InvalidParameter;
    CopyText(row->names[index], buffer, size);
    return 0;
}

uint32_t VekUsb_GetDestinationNameByCode(vekusb_hal_device_t* device, uint32_t code, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return Status_InvalidParameter;
    buffer[0] = '\0';
    if (IsMaker(device))
        return VekUsb_GetDestinationNameByCodeRequest(device, code, buffer, size);
    if (const auto* row = KnownRowOf(device))
        for (uint32_t i = 0; i < row->count; ++i)
            if (row->codes[i] == code) {
                CopyText(row->names[i], buffer, size);
                return 0;
            }
    return Status_InvalidParameter;
}

uint32_t VekUsb_GetDestinationByName(vekusb_hal_device_t* device, const char* name)
{
    if (!device || !name)
        return 0xFFFFFFFF;
    // The count may come from the device, so the cap bounds how many name requests a wrong answer
    // can cause.
    const uint32_t count = std::min(VekUsb_GetNumDestinations(device), request::kMaxDestinations);
    if (IsMaker(device)) {
        for (uint32_t i = 0; i < count; ++i) {
            char text[256];
            // A destination whose name cannot be read is passed over, so that the ones after it
            // can still match.
            if (VekUsb_GetDestinationNameByIndexRequest(device, i, text, sizeof text) != 0)
                continue;
            if (strcasecmp(text, name) == 0)
                return VekUsb_GetDestinationCode(device, i);
        }
        return 0xFFFFFFFF;
    }
    if (const auto* row = KnownRowOf(device))
        for (uint32_t i = 0; i < row->count; ++i)
            if (strcasecmp(row->names[i], name) == 0)
                return row->codes[i];
    return 0xFFFFFFFF;
}

uint32_t VekUsb_GetDestinationTargetAddress(vekusb_hal_device_t* device, uint32_t destination, uint32_t* address)
{
    static constexpr uint32_t kFallback[] = {0, 0x8000, 0xC000, 0x9000, 0xA000, 0xD000, 0xE000};
    if (!address)
        return Status_InvalidParameter;
    const uint32_t status = VekUsb_GetDestinationTargetAddressRequest(device, destination, address);
    const uint32_t kind = destination & 0xFF;
    // Whatever the failure was, a low byte of 64 to 70 takes its address from the table and the
    // call succeeds. Destination 0x42 is 66, so entry 2 gives 0xC000. Other destinations return
    // the request's status.
    if (status != 0 && kind >= 64 && kind <= 70) {
        *address = kFallback[kind - 64];
        return 0;
    }
    return status;
}

uint32_t VekUsb_WriteMemoryPage512(vekusb_hal_device_t* device, const uint8_t* data)
{
    if (!data)
        return Status_InvalidParameter;
    // data must hold 512 bytes. They go out as two blocks because one block carries at most 256,
    // and the commit is sent after both have succeeded, so that a half-written page is not
    // committed.
    uint32_t status = VekUsb_WriteMemoryBlock(device, 0, 0, data, 256);
    if (status == 0)
        status = VekUsb_WriteMemoryBlock(device, 0, 256, data + 256, 256);
    if (status == 0)
        status = VekUsb_CommitMemory(device, 0, 512);
    return status;
}

uint32_t VekUsb_UploadMemory(vekusb_hal_device_t* device, uint32_t destination, const void* data, uint32_t length,
                             uint32_t startAddress, VekUsb_ProgressCallback progress, void* context)
{
    // The callback gets 0 before the arguments are checked, so it is called even for an upload
    // that is empty or refused. An empty upload returns success without reporting 100.
    if (progress)
        progress(context, 0);
    if (length == 0)
        return 0;
    if (!data)
        return Status_InvalidParameter;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t remaining = length;
    uint32_t address = startAddress;
    while (remaining > 0) {
        const uint32_t piece = std::min(remaining, kMaxMemoryBlock);
        // A failing block ends the upload at once. The blocks before it stay written, and the last
        // reported percentage is that of the last good block.
        const uint32_t status = VekUsb_WriteMemoryBlock(device, destination, address, bytes, piece);
        if (status != 0)
            return status;
        bytes += piece;
        address += piece;
        remaining -= piece;
        // The product is formed in 64 bits because 32 bits would overflow once more than 42949672
        // bytes are done. An upload of 1000 bytes goes in blocks of 256 and reports 25, 51, 76 and
        // 100.
        if (progress)
            progress(context, int(uint64_t(length - remaining) * 100 / length));
    }
    return 0;
}
