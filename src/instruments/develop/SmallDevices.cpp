/*
 * Turns each operation of four small USB instruments into at most one vendor request. A call first
 * checks its pointers and channel, then packs or unpacks a fixed record through a local byte
 * buffer and returns the status of the request. Pair, 16-bit and single-word transfers share
 * helpers, so most operations differ only in their wValue. Values reach the caller after a zero
 * status; only the entry count of the name list is written earlier, as 0. Nothing is kept between
 * calls, so this code itself imposes no order on them.
 */
#include "instruments/develop/SmallDevices.h"

#include <vector>

#include "core/Status.h"
#include "core/request/VendorRequest.h"
#include "instruments/InstrumentRequest.h"

using namespace vek::instruments;
using namespace vek::instruments::develop;

namespace {

// Both values travel in one 8-byte record, a in bytes 0-3 and b in bytes 4-7, so setting one means
// sending the other as well.
uint32_t SendPair(vekusb_hal_device_t* device, uint16_t wValue, uint32_t a, uint32_t b)
{
    uint8_t r[8];
    Put32(r, a);
    Put32(r + 4, b);
    return WriteBytes(device, wValue, 0, r, sizeof r);
}

// Lets a getter with several outputs refuse the call before anything is sent. The outputs are
// written after the read without a further check, so each of them must be in the list.
bool AnyNull(std::initializer_list<const void*> pointers)
{
    for (const void* p : pointers)
        if (!p)
            return true;
    return false;
}

// Touches value only on success. GetFrequency relies on this, as it hands in the caller's own
// variable.
uint32_t ReadU16(vekusb_hal_device_t* device, uint16_t wValue, uint16_t& value)
{
    uint8_t r[2];
    const uint32_t status = ReadExact(device, kRadioRequest, wValue, 0, r, sizeof r);
    if (status == 0)
        value = Get16(r);
    return status;
}

// Calls the vendor request directly because WriteBytes takes no request number, and the radio
// operations need kRadioRequest.
uint32_t WriteU16(vekusb_hal_device_t* device, uint16_t wValue, uint16_t value)
{
    uint8_t r[2];
    Put16(r, value);
    return VekUsb_VendorRequestOut(device, kRadioRequest, wValue, 0, r, sizeof r);
}

}  // namespace

// ---- generator ----

CWQ_GenDevice::~CWQ_GenDevice() = default;
DeviceEnum CWQ_GenDevice::GetDeviceEnum() { return VEK_WQ_GEN_DEVICE; }
uint32_t CWQ_GenDevice::Set_Values(uint32_t a, uint32_t b) { return SendPair(GetDeviceHandle(), kGeneratorValues, a, b); }

// ---- path identification ----

CPathIdentDevice::~CPathIdentDevice() = default;
DeviceEnum CPathIdentDevice::GetDeviceEnum() { return VEK_PATHIDENT_DEVICE; }
// The record is laid out as the generator's; only the wValue differs.
uint32_t CPathIdentDevice::Set_Values(uint32_t a, uint32_t b) { return SendPair(GetDeviceHandle(), kPathIdentValues, a, b); }

uint32_t CPathIdentDevice::Measure(uint32_t* a, uint32_t* b)
{
    if (AnyNull({a, b}))
        return vek::Status_InvalidParameter;
    uint8_t r[8];
    // Both values come from the same 8-byte answer, not from two reads.
    const uint32_t status = ReadExact(GetDeviceHandle(), kInstrumentRequest, kPathIdentMeasure, 0, r, sizeof r);
    if (status == 0) {
        *a = Get32(r);
        *b = Get32(r + 4);
    }
    return status;
}

// ---- stimulator ----

CSaltrevStimulatorDevice::~CSaltrevStimulatorDevice() = default;
DeviceEnum CSaltrevStimulatorDevice::GetDeviceEnum() { return VEK_SALTREV_STIMULATOR_DEVICE; }

uint32_t CSaltrevStimulatorDevice::DacOffsetIndex(int32_t ch, int32_t index, uint16_t& wIndex)
{
    // Each argument is checked by itself because the sum could hide a negative one: ch -2 with
    // index 3 gives 4, the wIndex of ch 0 with index 2.
    if (ch < 0 || index < 0)
        return vek::Status_ParameterOutOfRange;
    // The sum is formed in 64 bits: index 2147483647 doubled would overflow an int32, whereas here
    // it reaches the range check intact. In range, ch 1 with index 3 gives 7.
    return ToWIndex(int64_t{ch} + 2 * int64_t{index}, wIndex);
}

// Common reader of the single-word values of a channel. Each step runs only if the status is still
// 0, so a refused channel sends nothing and its status is returned.
uint32_t CSaltrevStimulatorDevice::GetValue(uint16_t wValue, int32_t ch, int32_t* value)
{
    if (!value)
        return vek::Status_InvalidParameter;
    uint16_t wIndex = 0;
    uint32_t status = ToWIndex(ch, wIndex);
    uint32_t v = 0;
    if (status == 0)
        status = ReadWord(GetDeviceHandle(), wValue, wIndex, v);
    // The word is reinterpreted as signed: 0xFFFFFFFF is delivered as -1.
    if (status == 0)
        *value = static_cast<int32_t>(v);
    return status;
}

// Counterpart of GetValue. A negative value is sent as its two's complement word, -1 as
// 0xFFFFFFFF; only the channel is checked here, not the value.
uint32_t CSaltrevStimulatorDevice::SetValue(uint16_t wValue, int32_t ch, int32_t value)
{
    uint16_t wIndex = 0;
    const uint32_t status = ToWIndex(ch, wIndex);
    return status != 0 ? status : WriteWord(GetDeviceHandle(), wValue, wIndex, static_cast<uint32_t>(value));
}

uint32_t CSaltrevStimulatorDevice::GetPulseform(int32_t ch, int32_t* a, int32_t* b, int32_t* c, int32_t* d)
{
    if (AnyNull({a, b, c, d}))
        return vek::Status_InvalidParameter;
    uint16_t wIndex = 0;
    uint32_t status = ToWIndex(ch, wIndex);
    // Stays uninitialised when the channel is refused, so the unpacking below must remain behind
    // the status check.
    uint8_t r[16];
    if (status == 0)
        status = ReadExact(GetDeviceHandle(), kInstrumentRequest, kSaltrevPulseform, wIndex, r, sizeof r);
    if (status == 0) {
        *a = static_cast<int32_t>(Get32(r));
        *b = static_cast<int32_t>(Get32(r + 4));
        *c = static_cast<int32_t>(Get32(r + 8));
        *d = static_cast<int32_t>(Get32(r + 12));
    }
    return status;
}

uint32_t CSaltrevStimulatorDevice::SetPulseform(int32_t ch, int32_t a, int32_t b, int32_t c, int32_t d)
{
    uint16_t wIndex = 0;
    const uint32_t status = ToWIndex(ch, wIndex);
    if (status != 0)
        return status;
    // Same offsets as in GetPulseform, so a record that was read can be written back. All four
    // values go out together: to change one, read the others first and pass them again.
    uint8_t r[16];
    Put32(r, static_cast<uint32_t>(a));
    Put32(r + 4, static_cast<uint32_t>(b));
    Put32(r + 8, static_cast<uint32_t>(c));
    Put32(r + 12, static_cast<uint32_t>(d));
    return WriteBytes(GetDeviceHandle(), kSaltrevPulseform, wIndex, r, sizeof r);
}

// The accessors from here to SetCurrentFactor only choose a wValue; the null check, channel check
// and sign conversion are in GetValue and SetValue.
uint32_t CSaltrevStimulatorDevice::GetMaxPower(int32_t ch, int32_t* value) { return GetValue(kSaltrevMaxPower, ch, value); }
uint32_t CSaltrevStimulatorDevice::SetMaxPower(int32_t ch, int32_t value) { return SetValue(kSaltrevMaxPower, ch, value); }
uint32_t CSaltrevStimulatorDevice::GetMaxVoltage(int32_t ch, int32_t* value)
{
    return GetValue(kSaltrevMaxVoltage, ch, value);
}
uint32_t CSaltrevStimulatorDevice::SetMaxVoltage(int32_t ch, int32_t value)
{
    return SetValue(kSaltrevMaxVoltage, ch, value);
}
uint32_t CSaltrevStimulatorDevice::GetCheckVoltage(int32_t ch, int32_t* value)
{
    return GetValue(kSaltrevCheckVoltage, ch, value);
}
uint32_t CSaltrevStimulatorDevice::SetCheckVoltage(int32_t ch, int32_t value)
{
    return SetValue(kSaltrevCheckVoltage, ch, value);
}
uint32_t CSaltrevStimulatorDevice::GetVoltage(int32_t ch, int32_t* value) { return GetValue(kSaltrevVoltage, ch, value); }
uint32_t CSaltrevStimulatorDevice::GetCurrentFactor(int32_t ch, int32_t* value)
{
    return GetValue(kSaltrevCurrentFactor, ch, value);
}
uint32_t CSaltrevStimulatorDevice::SetCurrentFactor(int32_t ch, int32_t value)
{
    return SetValue(kSaltrevCurrentFactor, ch, value);
}

// Follows the steps of GetValue, but takes its wIndex from DacOffsetIndex, which checks ch and
// index separately before joining them. Channel 1 with index 2 reads wIndex 5.
uint32_t CSaltrevStimulatorDevice::GetDACOffset(int32_t ch, int32_t index, int32_t* value)
{
    if (!value)
        return vek::Status_InvalidParameter;
    uint16_t wIndex = 0;
    uint32_t status = DacOffsetIndex(ch, index, wIndex);
    uint32_t v = 0;
    if (status == 0)
        status = ReadWord(GetDeviceHandle(), kSaltrevDacOffset, wIndex, v);
    if (status == 0)
        *value = static_cast<int32_t>(v);
    return status;
}

uint32_t CSaltrevStimulatorDevice::SetDACOffset(int32_t ch, int32_t index, int32_t value)
{
    uint16_t wIndex = 0;
    const uint32_t status = DacOffsetIndex(ch, index, wIndex);
    // A refused pair returns here before any write, so no other offset is overwritten.
    return status != 0 ? status : WriteWord(GetDeviceHandle(), kSaltrevDacOffset, wIndex, static_cast<uint32_t>(value));
}

uint32_t CSaltrevStimulatorDevice::GetRTC(uint8_t* year, uint8_t* month, uint8_t* day, uint8_t* hour,
                                          uint8_t* minute, uint8_t* second)
{
    if (AnyNull({year, month, day, hour, minute, second}))
        return vek::Status_InvalidParameter;
    // The bytes are passed on as they come, without a range check or a century added: a year byte
    // of 24 is delivered as 24.
    uint8_t r[6];
    const uint32_t status = ReadExact(GetDeviceHandle(), kInstrumentRequest, kSaltrevRtc, 0, r, sizeof r);
    if (status == 0) {
        *second = r[0];
        *minute = r[1];
        *hour = r[2];
        *day = r[3];
        *month = r[4];
        *year = r[5];
    }
    return status;
}

uint32_t CSaltrevStimulatorDevice::SetRTC(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                          uint8_t second)
{
    // The reverse of the argument order. Year 24, month 3, day 5, 14:07:09 becomes {9, 7, 14, 5,
    // 3, 24}. The fields are not range-checked here, so the caller must pass valid ones.
    const uint8_t r[6] = {second, minute, hour, day, month, year};
    return WriteBytes(GetDeviceHandle(), kSaltrevRtc, 0, r, sizeof r);
}

// The return value is the status of the transfer; what the stimulator reports is in the three
// outputs.
uint32_t CSaltrevStimulatorDevice::GetStimulatorStatus(int32_t* a, int32_t* b, int32_t* c)
{
    if (AnyNull({a, b, c}))
        return vek::Status_InvalidParameter;
    uint8_t r[12];
    const uint32_t status = ReadExact(GetDeviceHandle(), kInstrumentRequest, kSaltrevStatus, 0, r, sizeof r);
    if (status == 0) {
        *a = static_cast<int32_t>(Get32(r));
        *b = static_cast<int32_t>(Get32(r + 4));
        *c = static_cast<int32_t>(Get32(r + 8));
    }
    return status;
}

// ---- radio control ----

CRadioControledDevices::~CRadioControledDevices() = default;
DeviceEnum CRadioControledDevices::GetDeviceEnum() { return VEK_DEVICE_USB; }

uint32_t CRadioControledDevices::HasRadioControl(bool* value)
{
    if (!value)
        return vek::Status_InvalidParameter;
    uint16_t v = 0;
    const uint32_t status = ReadU16(GetDeviceHandle(), kRadioHasControl, v);
    // Any non-zero answer counts as true, so 2 is true as well as 1.
    if (status == 0)
        *value = v != 0;
    return status;
}

uint32_t CRadioControledDevices::GetDeviceNames(uint32_t max, uint16_t* names, uint32_t* count)
{
    // names may be null when max is 0, since nothing is then stored; count is always required.
    if (!count || (max != 0 && !names))
        return vek::Status_InvalidParameter;
    *count = 0;
    // kMaxRadioNames is 65535 / 2 = 32767, which asks for 65534 bytes; one more entry would need
    // 65536 and no longer fit a 16-bit transfer length. The count is already 0 here, so a refused
    // or failed call reports no entries.
    if (max > kMaxRadioNames)
        return vek::Status_ParameterOutOfRange;
    std::vector<uint8_t> bytes(size_t{max} * 2);
    uint32_t transferred = 0;
    // A plain request instead of ReadExact, because a list shorter than max is a normal answer.
    const uint32_t status = VekUsb_VendorRequestIn(GetDeviceHandle(), kRadioRequest, kRadioDeviceNames, 0,
                                                   bytes.data(), max * 2, &transferred);
    if (status != 0)
        return status;
    // The division drops an odd last byte: 7 bytes give 3 entries. The limit to max keeps the loop
    // inside the caller's array.
    const uint32_t n = transferred / 2 < max ? transferred / 2 : max;
    for (uint32_t i = 0; i < n; ++i)
        names[i] = Get16(bytes.data() + 2 * i);
    *count = n;
    return 0;
}

uint32_t CRadioControledDevices::ConnectDevice(uint16_t device) { return WriteU16(GetDeviceHandle(), kRadioConnect, device); }

// Names no device and carries no data, unlike ConnectDevice.
uint32_t CRadioControledDevices::DisConnectDevice()
{
    return VekUsb_VendorRequestOut(GetDeviceHandle(), kRadioRequest, kRadioDisconnect, 0, nullptr, 0);
}

// A failed request leaves the output unchanged, so the status must be checked before the value is
// taken as an answer about the connection.
uint32_t CRadioControledDevices::StillConnected(bool* value)
{
    if (!value)
        return vek::Status_InvalidParameter;
    uint16_t v = 0;
    const uint32_t status = ReadU16(GetDeviceHandle(), kRadioStillConnected, v);
    if (status == 0)
        *value = v != 0;
    return status;
}

uint32_t CRadioControledDevices::SetFrequency(uint16_t frequency)
{
    return WriteU16(GetDeviceHandle(), kRadioSetFrequency, frequency);
}

uint32_t CRadioControledDevices::GetFrequency(uint16_t* frequency)
{
    if (!frequency)
        return vek::Status_InvalidParameter;
    // The caller's variable is filled directly; ReadU16 leaves it alone on failure.
    return ReadU16(GetDeviceHandle(), kRadioGetFrequency, *frequency);
}
