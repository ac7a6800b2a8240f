/*
 * Drives the LEDs and their table with one vendor request per call, and returns the request's
 * status without recording or throwing it. Small values go through SendIndex in wIndex, 64-bit
 * states through Send64, and the remaining ones as 4 bytes of data.
 */
#include "functions/accessories/RetinaLEDDevice.h"

#include "core/Status.h"
#include "core/hal/LittleEndian.h"
#include "functions/accessories/AccessoryRequest.h"

using namespace vek::accessories;

CRetinaLEDDevice::~CRetinaLEDDevice() = default;
DeviceEnum CRetinaLEDDevice::GetDeviceEnum() { return VEK_RETINA_LED_DEVICE; }

// Keeps the low 16 bits without a range check: 0x10005 is sent as 5 and -1 as 0xFFFF. The value is
// all in wIndex, so there is no data stage.
uint32_t CRetinaLEDDevice::SendIndex(uint16_t wValue, int32_t value)
{
    return Write(GetDeviceHandle(), kRetinaRequest, wValue, uint16_t(uint32_t(value) & 0xFFFF), nullptr, 0);
}

uint32_t CRetinaLEDDevice::Send64(uint16_t wValue, uint64_t value)
{
    uint8_t r[8];
    // The low word goes first, which makes all 8 bytes little-endian: 0x1122334455667788 starts
    // with 88 and ends with 11.
    vek::le::Put32(r, uint32_t(value));
    vek::le::Put32(r + 4, uint32_t(value >> 32));
    return Write(GetDeviceHandle(), kRetinaRequest, wValue, 0, r, sizeof r);
}

uint32_t CRetinaLEDDevice::SetTrigger(int32_t trigger) { return SendIndex(kRetinaTrigger, trigger); }
uint32_t CRetinaLEDDevice::SetLED(uint64_t state) { return Send64(kRetinaLed, state); }
uint32_t CRetinaLEDDevice::SetTablepointer(int32_t position) { return SendIndex(kRetinaSetTablepointer, position); }
uint32_t CRetinaLEDDevice::ClearTable() { return Write(GetDeviceHandle(), kRetinaRequest, kRetinaClearTable, 0, nullptr, 0); }
uint32_t CRetinaLEDDevice::AddTableEntry(uint64_t entry) { return Send64(kRetinaTableEntry, entry); }
uint32_t CRetinaLEDDevice::SetRepeat(int32_t count) { return SendIndex(kRetinaRepeat, count); }
uint32_t CRetinaLEDDevice::SetLumi(int32_t luminance) { return SendIndex(kRetinaLumi, luminance); }

// The full 32 bits matter here and would not fit wIndex, so the value travels as data.
uint32_t CRetinaLEDDevice::SetPersistency(uint32_t value)
{
    uint8_t r[4];
    vek::le::Put32(r, value);
    return Write(GetDeviceHandle(), kRetinaRequest, kRetinaPersistency, 0, r, sizeof r);
}

uint32_t CRetinaLEDDevice::AddLoopEntry(uint16_t a, uint16_t b)
{
    uint8_t r[4];
    // The order is a, then b, each low byte first: 1 and 2 give 01 00 02 00.
    vek::le::Put16(r, a);
    vek::le::Put16(r + 2, b);
    return Write(GetDeviceHandle(), kRetinaRequest, kRetinaLoopEntry, 0, r, sizeof r);
}

// A null pointer is refused before any request is sent. Otherwise *position is written in every
// case, so a 0 counts as a position only when the returned status is 0.
uint32_t CRetinaLEDDevice::GetTablepointer(int32_t* position)
{
    if (!position)
        return vek::Status_InvalidParameter;
    uint8_t r[4];
    const uint32_t status = ReadExact(GetDeviceHandle(), kRetinaRequest, kRetinaGetTablepointer, 0, r, sizeof r);
    *position = status == 0 ? int32_t(vek::le::Get32(r)) : 0;
    return status;
}
