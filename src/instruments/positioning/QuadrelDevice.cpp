/*
 * Drives a coil positioning system and its radio link through vendor requests. The radio part has
 * two layers: the RF_ functions make one request and return its status, and CRFFunction calls them
 * with its device handle and passes that status to SetStatusAndThrow. CQuadrelDevice has no such
 * free functions: its word values go through GetWord and SetWord, while the clock, debug and event
 * records are read as one block of bytes and unpacked by offset. Outputs are filled before the
 * status is recorded, because nothing after SetStatusAndThrow runs if it throws.
 */
#include "instruments/positioning/QuadrelDevice.h"

#include <vector>

#include "core/Status.h"
#include "core/request/VendorRequest.h"
#include "instruments/InstrumentRequest.h"

using namespace vek::instruments;
using namespace vek::instruments::positioning;

namespace {

// Fetches a list of words in one request and stores only whole entries. The caller learns from
// *count how much of list was written; entries beyond it keep their old contents.
uint32_t ReadList(vekusb_hal_device_t* device, uint16_t wValue, uint32_t* list, uint32_t max, uint32_t* count)
{
    // A null list is accepted when max is 0, as nothing is stored then. The count is cleared only
    // after this test, so a refusal here leaves it untouched, while every later error leaves it at
    // 0.
    if (!count || (max != 0 && !list))
        return vek::Status_InvalidParameter;
    *count = 0;
    // The limit is 65535 / 4 = 16383 entries, or 65532 bytes; one more entry would need 65536,
    // which a 16-bit transfer length cannot hold. Testing first also keeps max * 4 below from
    // wrapping.
    if (max > kMaxListEntries)
        return vek::Status_ParameterOutOfRange;
    std::vector<uint8_t> bytes(size_t{max} * 4);
    uint32_t transferred = 0;
    const uint32_t status = VekUsb_VendorRequestIn(device, kInstrumentRequest, wValue, 0, bytes.data(),
                                                   max * 4, &transferred);
    if (status != 0)
        return status;
    // With max 8 and 10 bytes received, 10 / 4 gives 2 entries and the last 2 bytes are ignored.
    // The cap at max keeps the loop inside both the buffer and the caller's list, whatever
    // transferred says.
    const uint32_t entries = transferred / 4 < max ? transferred / 4 : max;
    for (uint32_t i = 0; i < entries; ++i)
        list[i] = Get32(bytes.data() + 4 * i);
    *count = entries;
    return 0;
}

// ReadWord takes its output by reference, so the pointer has to be tested before it is
// dereferenced. A null output is refused without a request.
uint32_t ReadInto(vekusb_hal_device_t* device, uint16_t wValue, uint16_t wIndex, uint32_t* out)
{
    if (!out)
        return vek::Status_InvalidParameter;
    return ReadWord(device, wValue, wIndex, *out);
}

// The getter and the setter of the base frequency both use this, so they address the same entry
// for a given destination.
uint16_t DestinationIndex(CFirmwareDestination destination)
{
    return static_cast<uint16_t>(vek::firmware::ToCode(destination));
}

}  // namespace

// ---- radio-link requests ----

uint32_t RF_Connect(vekusb_hal_device_t* device, uint32_t remote)
{
    // Connecting is a write to the same wValue that RF_GetConnectedDevice reads.
    return WriteWord(device, kRfConnectedDevice, 0, remote);
}

uint32_t RF_GetConnectedDevice(vekusb_hal_device_t* device, uint32_t* remote)
{
    return ReadInto(device, kRfConnectedDevice, 0, remote);
}

uint32_t RF_GetAvailableDeviceList(vekusb_hal_device_t* device, uint32_t* list, uint32_t max, uint32_t* count)
{
    return ReadList(device, kRfDeviceList, list, max, count);
}

uint32_t RF_GetAvailableStateList(vekusb_hal_device_t* device, uint32_t* list, uint32_t max, uint32_t* count)
{
    return ReadList(device, kRfStateList, list, max, count);
}

uint32_t RF_GetBaseFrequency(vekusb_hal_device_t* device, CFirmwareDestination destination, uint32_t* frequency)
{
    return ReadInto(device, kRfBaseFrequency, DestinationIndex(destination), frequency);
}

uint32_t RF_SetBaseFrequency(vekusb_hal_device_t* device, CFirmwareDestination destination, uint32_t frequency)
{
    return WriteWord(device, kRfBaseFrequency, DestinationIndex(destination), frequency);
}

uint32_t RF_GetWorkingFrequency(vekusb_hal_device_t* device, uint32_t* frequency)
{
    return ReadInto(device, kRfWorkingFrequency, 0, frequency);
}

uint32_t RF_SetWorkingFrequency(vekusb_hal_device_t* device, uint32_t frequency)
{
    return WriteWord(device, kRfWorkingFrequency, 0, frequency);
}

uint32_t RF_GetState(vekusb_hal_device_t* device, uint32_t* state) { return ReadInto(device, kRfState, 0, state); }

uint32_t RF_GetTestMode(vekusb_hal_device_t* device, uint32_t* mode) { return ReadInto(device, kRfTestMode, 0, mode); }

uint32_t RF_SetTestMode(vekusb_hal_device_t* device, uint32_t mode) { return WriteWord(device, kRfTestMode, 0, mode); }

// ---- CRFFunction ----

CRFFunction::CRFFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}

CRFFunction::~CRFFunction() = default;

uint32_t CRFFunction::GetBaseFrequency(CFirmwareDestination destination)
{
    // Starting at 0 gives the result a defined value if the request stores nothing and
    // SetStatusAndThrow returns normally. The other getters here do the same.
    uint32_t f = 0;
    SetStatusAndThrow(RF_GetBaseFrequency(GetDeviceHandle(), destination, &f));
    return f;
}

void CRFFunction::SetBaseFrequency(CFirmwareDestination destination, uint32_t frequency)
{
    SetStatusAndThrow(RF_SetBaseFrequency(GetDeviceHandle(), destination, frequency));
}

uint32_t CRFFunction::GetWorkingFrequency()
{
    uint32_t f = 0;
    SetStatusAndThrow(RF_GetWorkingFrequency(GetDeviceHandle(), &f));
    return f;
}

void CRFFunction::SetWorkingFrequency(uint32_t frequency)
{
    SetStatusAndThrow(RF_SetWorkingFrequency(GetDeviceHandle(), frequency));
}

void CRFFunction::GetAvailableDeviceList(uint32_t* list, uint32_t max, uint32_t& count)
{
    // The count is already set when the status is recorded, so it can be read even if
    // SetStatusAndThrow throws. The exception is a null list with max above 0, where ReadList
    // returns before touching it.
    SetStatusAndThrow(RF_GetAvailableDeviceList(GetDeviceHandle(), list, max, &count));
}

void CRFFunction::GetAvailableDeviceListEx(uint32_t* list, uint32_t max, uint32_t& count)
{
    // Forwards without recording anything itself, so the status is recorded once.
    GetAvailableDeviceList(list, max, count);
}

void CRFFunction::GetAvailableStateList(uint32_t* list, uint32_t max, uint32_t& count)
{
    SetStatusAndThrow(RF_GetAvailableStateList(GetDeviceHandle(), list, max, &count));
}

void CRFFunction::GetAvailableStateListEx(uint32_t* list, uint32_t max, uint32_t& count)
{
    GetAvailableStateList(list, max, count);
}

void CRFFunction::Connect(uint32_t remote) { SetStatusAndThrow(RF_Connect(GetDeviceHandle(), remote)); }

uint32_t CRFFunction::GetConnectedDevice()
{
    uint32_t v = 0;
    SetStatusAndThrow(RF_GetConnectedDevice(GetDeviceHandle(), &v));
    return v;
}

uint32_t CRFFunction::GetState()
{
    uint32_t v = 0;
    SetStatusAndThrow(RF_GetState(GetDeviceHandle(), &v));
    return v;
}

uint32_t CRFFunction::GetTestMode()
{
    uint32_t v = 0;
    SetStatusAndThrow(RF_GetTestMode(GetDeviceHandle(), &v));
    return v;
}

void CRFFunction::SetTestMode(uint32_t mode) { SetStatusAndThrow(RF_SetTestMode(GetDeviceHandle(), mode)); }

// ---- CQuadrelDevice ----

CQuadrelDevice::CQuadrelDevice() : m_rf(new CRFFunction(this)) {}

// The radio link holds this device as its parent. Deleting it in the destructor body means the
// CVekUsb base still exists while CRFFunction's destructor runs.
CQuadrelDevice::~CQuadrelDevice() { delete m_rf; }

// Common path of the word getters: GetOnOff(3), for example, reads wValue 0x3402 with wIndex 3.
uint32_t CQuadrelDevice::GetWord(uint16_t wValue, uint16_t wIndex)
{
    uint32_t value = 0;
    SetStatusAndThrow(ReadWord(GetDeviceHandle(), wValue, wIndex, value));
    return value;
}

void CQuadrelDevice::SetWord(uint16_t wValue, uint16_t wIndex, uint32_t value)
{
    SetStatusAndThrow(WriteWord(GetDeviceHandle(), wValue, wIndex, value));
}

// The channel is already 16 bits wide, so it goes into wIndex unchanged and needs no ToWIndex
// step.
uint32_t CQuadrelDevice::GetCoilCommunication(uint16_t ch) { return GetWord(kCoilCommunication, ch); }
uint32_t CQuadrelDevice::GetOnOff(uint16_t ch) { return GetWord(kOnOff, ch); }
void CQuadrelDevice::SwitchOnOff(uint16_t ch, uint32_t value) { SetWord(kOnOff, ch, value); }
uint32_t CQuadrelDevice::GetImplantState(uint16_t ch) { return GetWord(kImplantState, ch); }
uint32_t CQuadrelDevice::GetImplantCurrentSetpoint(uint16_t ch) { return GetWord(kImplantCurrentSetpoint, ch); }
void CQuadrelDevice::SetImplantCurrentSetpoint(uint16_t ch, uint32_t value)
{
    SetWord(kImplantCurrentSetpoint, ch, value);
}
uint32_t CQuadrelDevice::GetPowerStrength(uint16_t ch) { return GetWord(kPowerStrength, ch); }
void CQuadrelDevice::SetPowerStrength(uint16_t ch, uint32_t value) { SetWord(kPowerStrength, ch, value); }
uint32_t CQuadrelDevice::GetImplantResult(uint16_t ch) { return GetWord(kImplantResult, ch); }

void CQuadrelDevice::GetRTC(uint8_t& b0, uint8_t& b1, uint8_t& b2, uint8_t& b3, uint8_t& b4, uint8_t& b5)
{
    uint8_t r[kRtcRecordSize];
    // The record lands in a local buffer first. Its bytes are copied out only on status 0, so a
    // failed read leaves all six arguments as they were and never exposes unset buffer contents.
    const uint32_t status = ReadExact(GetDeviceHandle(), kInstrumentRequest, kRtc, 0, r, sizeof r);
    if (status == 0) {
        b0 = r[0];
        b1 = r[1];
        b2 = r[2];
        b3 = r[3];
        b4 = r[4];
        b5 = r[5];
    }
    SetStatusAndThrow(status);
}

void CQuadrelDevice::SetRTC(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5)
{
    // Same byte order as GetRTC, so a record that was read can be written back argument for
    // argument.
    const uint8_t r[kRtcRecordSize] = {b0, b1, b2, b3, b4, b5};
    SetStatusAndThrow(WriteBytes(GetDeviceHandle(), kRtc, 0, r, sizeof r));
}

uint32_t CQuadrelDevice::GetStateDebugData(uint16_t ch) { return GetWord(kStateDebugData, ch); }
void CQuadrelDevice::SetStateDebugData(uint16_t ch, uint32_t value) { SetWord(kStateDebugData, ch, value); }

void CQuadrelDevice::GetDebugData(uint16_t ch, uint16_t& a, uint16_t& b, uint16_t& c, uint16_t& d)
{
    uint8_t r[kDebugRecordSize];
    const uint32_t status = ReadExact(GetDeviceHandle(), kInstrumentRequest, kDebugData, ch, r, sizeof r);
    if (status == 0) {
        // Four 16-bit fields at offsets 0, 2, 4 and 6 fill the 8 bytes of kDebugRecordSize. The
        // request length is taken from the buffer, so a changed layout needs that constant changed
        // with it.
        a = Get16(r);
        b = Get16(r + 2);
        c = Get16(r + 4);
        d = Get16(r + 6);
    }
    SetStatusAndThrow(status);
}

// The event state is one value for the whole device, hence wIndex 0, whereas the debug state is
// kept per channel.
uint32_t CQuadrelDevice::GetStateEventData() { return GetWord(kStateEventData, 0); }
void CQuadrelDevice::SetStateEventData(uint32_t value) { SetWord(kStateEventData, 0, value); }

void CQuadrelDevice::GetEventData(uint16_t& w0, uint8_t& b0, uint8_t& b1, uint8_t& b2, uint8_t& b3, uint8_t& b4,
                                  uint8_t& b5, uint16_t& w1, uint16_t& w2, uint16_t& w3)
{
    uint8_t r[kEventRecordSize];
    const uint32_t status = ReadExact(GetDeviceHandle(), kInstrumentRequest, kEventData, 0, r, sizeof r);
    if (status == 0) {
        // The fields lie back to back: 2 + 6 + 3 * 2 = 14 bytes, so w1 starts at 8. Unpacking by
        // offset keeps the result independent of struct padding.
        w0 = Get16(r);
        b0 = r[2];
        b1 = r[3];
        b2 = r[4];
        b3 = r[5];
        b4 = r[6];
        b5 = r[7];
        w1 = Get16(r + 8);
        w2 = Get16(r + 10);
        w3 = Get16(r + 12);
    }
    SetStatusAndThrow(status);
}
