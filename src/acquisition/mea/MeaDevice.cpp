/*
 * Turns calls on an amplifier object into the flat MEA commands and their answers into class
 * types. The USB device passes its handle to a command, then either hands the status to Recorded
 * or returns it to the caller. Lists of rates and ranges are built in the hardware information
 * base class, which asks for index after index through virtual methods that the USB variant
 * answers through its owner device. Two process-wide factories supply the function objects and the
 * PCI card; each is read only while an object is being created, so it must be installed before
 * that.
 */
#include "acquisition/mea/MeaDevice.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "core/Status.h"
#include "core/device/VekUsbFunction.h"
#include "core/request/VendorRequest.h"

using namespace vek;

namespace {

// Both pointers are constant-initialized, so a factory stored by another file's static initializer
// is not overwritten later, whatever the initialization order.
std::atomic<MeaFunctionFactory> g_functionFactory{nullptr};
std::atomic<CMeaDevice::PciFactory> g_pciFactory{nullptr};

// The modes that make IsVoltageRangeFixed true, which cuts the range lists to one entry.
bool TwentyFourBit(uint32_t mode) { return mode == 2 || mode == 3 || mode == 10 || mode == 11; }

// The range is taken as symmetric around zero: 2500 uV gives "-2.5 to 2.5 mV". One decimal is
// kept, so 19 uV reads as 0.0.
std::string MilliVoltText(int32_t microVolt)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f to %.1f mV", -double(microVolt) / 1000.0, double(microVolt) / 1000.0);
    return text;
}

}  // namespace

void VekUsb_SetMeaFunctionFactory(MeaFunctionFactory factory) { g_functionFactory.store(factory); }

// ---- CHWInfo ----

std::vector<int32_t> CHWInfo::GetAvailableSampleRates()
{
    std::vector<int32_t> rates;
    // Each entry costs one blocking request. The first value below 1 ends the list, so a request
    // that fails midway shortens it without an error.
    for (uint32_t i = 0; i < kMaxListEntries; ++i) {
        const int32_t r = GetSampleRateForIndex(i);
        if (r < 1)
            break;
        rates.push_back(r);
    }
    return rates;
}

std::vector<int32_t> CHWInfo::Ranges(int32_t milliGain, bool micro)
{
    std::vector<int32_t> out;
    if (milliGain <= 0)
        return out;  // no gain to divide by
    // Indices are asked until a value below 1, and nothing is sorted: the position in the list
    // equals the device's range index unless the range is fixed.
    for (uint32_t i = 0; i < kMaxListEntries; ++i) {
        const int32_t v = micro ? GetVoltageRangeInMicroVoltForIndex(i) : GetVoltageRangeInMilliVoltForIndex(i);
        if (v < 1)
            break;
        // 4096000 uV x 1000 already exceeds 32 bits, hence the 64-bit product. A milliGain of 2000
        // gives 2048000; a milliGain of 1 would give 4096000000, which is cut to INT32_MAX.
        const int64_t scaled = int64_t(v) * 1000 / milliGain;
        out.push_back(static_cast<int32_t>(std::min<int64_t>(scaled, INT32_MAX)));
    }
    // The data mode is asked only when there is an entry to reduce; max_element must not be
    // dereferenced on an empty list.
    if (!out.empty() && IsVoltageRangeFixed())
        out = {*std::max_element(out.begin(), out.end())};
    return out;
}

std::vector<int32_t> CHWInfo::GetAvailableVoltageRangesInMicroVolt(int32_t milliGain) { return Ranges(milliGain, true); }
std::vector<int32_t> CHWInfo::GetAvailableVoltageRangesInMilliVolt(int32_t milliGain) { return Ranges(milliGain, false); }

std::vector<std::string> CHWInfo::GetAvailableVoltageRangeStringsInMilliVolt(int32_t milliGain)
{
    std::vector<std::string> out;
    for (const int32_t r : GetAvailableVoltageRangesInMicroVolt(milliGain))
        out.push_back(MilliVoltText(r));
    return out;
}

// Keeps the exact uV number beside the text, since the text is rounded and different ranges may
// read alike.
std::vector<std::pair<int32_t, std::string>> CHWInfo::GetAvailableVoltageRangesInMicroVoltAndStringsInMilliVolt(
    int32_t milliGain)
{
    std::vector<std::pair<int32_t, std::string>> out;
    for (const int32_t r : GetAvailableVoltageRangesInMicroVolt(milliGain))
        out.emplace_back(r, MilliVoltText(r));
    return out;
}

// A milliGain of 1000 is a factor of 1, so the device's ranges are counted undivided. A fixed
// range leaves one entry and gives false.
bool CHWInfo::HasMultipleVoltageRanges() { return GetAvailableVoltageRangesInMicroVolt(1000).size() > 1; }

// ---- CMeaDevice ----

CMeaDevice::CMeaDevice(CHWInfo* info) : m_hwInfo(info) {}

// Runs after the derived destructor, so the hardware information must not use its owner while
// being destroyed.
CMeaDevice::~CMeaDevice() { delete m_hwInfo; }

DeviceEnum CMeaDevice::GetDeviceEnum() { return VEK_MEAUSB_DEVICE; }

void CMeaDevice::SetPciFactory(PciFactory factory) { g_pciFactory.store(factory); }

CMeaDevice* CMeaDevice::CreateInstance(VekBusTypeEnum bus)
{
    if (bus == 1)
        return new CMeaUSBDevice;
    if (bus == 2) {
        // Loaded once, so the test and the call see the same pointer even if another thread
        // replaces the factory in between.
        const PciFactory make = g_pciFactory.load();
        return make ? make() : nullptr;
    }
    return nullptr;
}

// ---- CMeaUSBDevice::CHWInfo_MeaUSBDevice ----

uint32_t CMeaUSBDevice::CHWInfo_MeaUSBDevice::GetNumberOfHWADCChannels(int32_t* n)
{
    if (!n)
        return Status_InvalidParameter;
    uint32_t v = 0;
    uint32_t transfer = 0;
    // One answer carries both counts: the low bit is the digital channel, the rest the ADC
    // channels. 33 means 32 ADC and 1 digital; an answer of 1 counts as one ADC channel and no
    // digital one.
    uint32_t s = Mea_GetNumberOfHWChannels(m_owner->GetDeviceHandle(), &v, &transfer);
    // The transfer's own status is tested because s has already been through the stall mapping.
    // The separate count then replaces both value and status, and is used whole, without splitting
    // off the low bit.
    if (VekUsb_RequestStalled(transfer)) {
        s = Mea_GetNumberOfHWADCChannels(m_owner->GetDeviceHandle(), &v);
        *n = static_cast<int32_t>(v);
        return s;
    }
    *n = static_cast<int32_t>(v >= 2 ? (v & 0xFFFFFFFEu) : v);
    return s;
}

uint32_t CMeaUSBDevice::CHWInfo_MeaUSBDevice::GetNumberOfHWDigitalChannels(int32_t* n)
{
    if (!n)
        return Status_InvalidParameter;
    uint32_t v = 0;
    uint32_t transfer = 0;
    // Same combined answer as for the ADC count; here only the low bit is kept, and only from 2
    // upwards, so that a lone channel is not counted twice.
    uint32_t s = Mea_GetNumberOfHWChannels(m_owner->GetDeviceHandle(), &v, &transfer);
    if (VekUsb_RequestStalled(transfer)) {
        s = Mea_GetNumberOfHWDigitalChannels(m_owner->GetDeviceHandle(), &v);
        *n = static_cast<int32_t>(v);
        return s;
    }
    *n = v >= 2 ? static_cast<int32_t>(v & 1) : 0;
    return s;
}

int32_t CMeaUSBDevice::CHWInfo_MeaUSBDevice::GetVoltageRangeInMilliVoltForIndex(uint32_t index)
{
    int32_t v = -1;
    Mea_GetVoltageRangeInMilliVoltForIndex(m_owner->GetDeviceHandle(), index, &v);
    return v;
}

int32_t CMeaUSBDevice::CHWInfo_MeaUSBDevice::GetVoltageRangeInMicroVoltForIndex(uint32_t index)
{
    // Starts at -1, so a command that writes nothing ends the list in Ranges. The status is
    // neither returned nor recorded.
    int32_t v = -1;
    Mea_GetVoltageRangeInMicroVoltForIndex(m_owner->GetDeviceHandle(), index, &v);
    return v;
}

// Looks at virtual device 0 only. GetDataMode records its status, so building a range list can
// change the recorded status although the index queries do not.
bool CMeaUSBDevice::CHWInfo_MeaUSBDevice::IsVoltageRangeFixed() { return TwentyFourBit(m_owner->GetDataMode(0)); }

int32_t CMeaUSBDevice::CHWInfo_MeaUSBDevice::GetSampleRateForIndex(uint32_t index)
{
    int32_t v = -1;
    // A failed request must not leave a value that looks like a rate; -1 ends the list.
    if (Mea_GetSamplerateForIndex(m_owner->GetDeviceHandle(), index, &v) != 0)
        return -1;
    return v;
}

// ---- CMeaUSBDevice ----

CMeaUSBDevice::CMeaUSBDevice() : CMeaDevice(new CHWInfo_MeaUSBDevice(this))
{
    // The hardware information already holds this device's pointer here, but the handle is only
    // fetched when a query is made.
    MeaFunctionSet set;
    const MeaFunctionFactory make = g_functionFactory.load();
    // The factory receives a device whose constructor is still running. If it makes nothing, all
    // function pointers stay null for the life of this device, even when a factory is installed
    // later.
    if (make && make(this, set)) {
        m_meFunction = set.me;
        m_selvicFunction = set.selvic;
        m_vorlanFunction = set.vorlan;
        m_audioFunction = set.audio;
        m_digitalDataFunction = set.digitalData;
        m_feedbackFunction = set.feedback;
        // This array is the owning copy; the typed members above only point to the same objects.
        std::copy(std::begin(set.all), std::end(set.all), m_functions);
    }
}

CMeaUSBDevice::~CMeaUSBDevice()
{
    // Deleted through the common base while this parent still exists. The typed pointers are
    // aliases and are only cleared; deleting them too would free the objects twice.
    for (CVekUsbFunction*& f : m_functions) {
        delete f;
        f = nullptr;
    }
    m_meFunction = nullptr;
    m_selvicFunction = nullptr;
    m_vorlanFunction = nullptr;
    m_audioFunction = nullptr;
    m_digitalDataFunction = nullptr;
    m_feedbackFunction = nullptr;
}

void CMeaUSBDevice::SetVoltageRangeByIndex(uint32_t index, uint32_t vd)
{
    // The command takes the virtual device first, the method takes it last. Both are plain 32-bit
    // numbers, so the compiler would not notice a swap.
    Recorded(Mea_SetVoltageRangeByIndex(GetDeviceHandle(), vd, index));
}

uint32_t CMeaUSBDevice::GetVoltageRangeIndex(uint32_t vd)
{
    uint32_t v = 0;
    Recorded(Mea_GetVoltageRangeIndex(GetDeviceHandle(), vd, &v));
    return v;
}

uint32_t CMeaUSBDevice::GetVoltageRangeInMicroVolt(uint32_t vd)
{
    int32_t v = 0;
    Recorded(Mea_GetVoltageRangeInMicroVolt(GetDeviceHandle(), vd, &v));
    return static_cast<uint32_t>(v);
}

uint32_t CMeaUSBDevice::GetVoltageRangeInMilliVolt(uint32_t vd)
{
    int32_t v = 0;
    Recorded(Mea_GetVoltageRangeInMilliVolt(GetDeviceHandle(), vd, &v));
    return static_cast<uint32_t>(v);
}

void CMeaUSBDevice::SetDataMode(DataModeEnum mode, uint32_t vd) { Recorded(Mea_SetDataMode(GetDeviceHandle(), vd, mode)); }

DataModeEnum CMeaUSBDevice::GetDataMode(uint32_t vd)
{
    uint32_t v = 0;
    Recorded(Mea_GetDataMode(GetDeviceHandle(), vd, &v));
    return static_cast<DataModeEnum>(v);
}

void CMeaUSBDevice::SetDigitalSource(DigitalTargetEnum target, uint32_t channel, const DigitalSourceRow* table,
                                     int32_t rows, int32_t source, int32_t bitOffset)
{
    // With 8 bits left, offsets 0 to 7 pass and 8 throws, before any request is sent.
    if (bitOffset < 0 || bitOffset >= GetDigitalSourceBitsLeft(table, rows, source))
        throw CUsbException(Status_BitOffsetOutOfRange);
    // Source and offset travel as one number: source 32 with offset 3 is sent as 35.
    // GetDigitalSource splits it again with the same kind of table.
    Recorded(Mea_SetDigitalSource(GetDeviceHandle(), target, channel, uint32_t(source + bitOffset)));
}

void CMeaUSBDevice::GetDigitalSource(DigitalTargetEnum target, uint32_t channel, const DigitalSourceRow* table,
                                     int32_t rows, int32_t* source, int32_t* bitOffset)
{
    uint32_t raw = 0;
    // On failure the caller's source and bitOffset stay untouched.
    if (Recorded(Mea_GetDigitalSource(GetDeviceHandle(), target, channel, &raw)) != 0)
        return;
    FindDigitalSource(table, rows, static_cast<int32_t>(raw), source, bitOffset);
}

AdapterTypeEnum CMeaUSBDevice::GetAdapterType()
{
    // Stays the answer if the command writes nothing.
    uint32_t v = static_cast<uint32_t>(AdapterTypeEnum::NotApplicable);
    Recorded(Mea_GetAdapterType(GetDeviceHandle(), &v));
    return static_cast<AdapterTypeEnum>(v);
}

MeaLayoutEnum CMeaUSBDevice::GetMeaLayout()
{
    uint32_t v = 0;
    Recorded(Mea_GetMeaLayout(GetDeviceHandle(), &v));
    return static_cast<MeaLayoutEnum>(v);
}

uint32_t CMeaUSBDevice::GetAdcDataFormat(uint32_t vd)
{
    uint32_t v = 0;
    Recorded(Mea_GetAdcDataFormat(GetDeviceHandle(), vd, &v));
    return v;
}

// In thousandths, the unit the range lists take as milliGain. An unknown gain comes back as 0,
// which makes those lists empty.
int32_t CMeaUSBDevice::GetGain()
{
    uint32_t v = 0;
    Recorded(Mea_GetGain(GetDeviceHandle(), &v));
    return static_cast<int32_t>(v);
}

int32_t CMeaUSBDevice::GetAnalogGain()
{
    uint32_t v = 0;
    Recorded(Mea_GetAnalogGain(GetDeviceHandle(), &v));
    return static_cast<int32_t>(v);
}

uint32_t CMeaUSBDevice::EnableDigitalIn(DigitalDatastreamEnableEnum mask, uint32_t vd)
{
    return Mea_EnableDigitalIn(GetDeviceHandle(), mask, vd);
}
// True sends mask 1, so only bit 0 is set. A plain int argument is ambiguous between the two
// overloads; pass a uint32_t or a bool.
uint32_t CMeaUSBDevice::EnableDigitalIn(bool enable, uint32_t vd)
{
    return Mea_EnableDigitalIn(GetDeviceHandle(), enable ? 1 : 0, vd);
}
uint32_t CMeaUSBDevice::EnableTimestamp(bool enable, uint32_t vd) { return Mea_EnableTimestamp(GetDeviceHandle(), enable, vd); }
uint32_t CMeaUSBDevice::EnableChecksum(bool enable, uint32_t vd) { return Mea_EnableChecksum(GetDeviceHandle(), enable, vd); }
void CMeaUSBDevice::SetDigitalOut(uint32_t value, uint32_t pulseLength)
{
    Recorded(Mea_SetDigitalOut(GetDeviceHandle(), value, pulseLength));
}
uint32_t CMeaUSBDevice::SetNumberOfChannels(uint32_t count, uint32_t vd)
{
    return Mea_SetNumberOfChannels(GetDeviceHandle(), count, vd);
}
uint32_t CMeaUSBDevice::SetNumberOfAnalogChannels(uint32_t headstage1, uint32_t headstage2, uint32_t signalProcessor,
                                                  uint32_t interfaceBoard, uint32_t vd)
{
    return Mea_SetNumberOfAnalogChannels(GetDeviceHandle(), headstage1, headstage2, signalProcessor, interfaceBoard, vd);
}
uint32_t CMeaUSBDevice::SetTriggerPeriod(uint32_t samples, uint32_t vd)
{
    return Mea_SetTriggerPeriod(GetDeviceHandle(), samples, vd);
}
uint32_t CMeaUSBDevice::SetTriggerMaskValue(uint32_t mask, uint32_t value, uint32_t vd)
{
    return Mea_SetTriggerMaskValue(GetDeviceHandle(), mask, value, vd);
}

bool CMeaUSBDevice::HasSwitchForInternalReference(uint32_t headstage)
{
    uint32_t v = 0;
    uint32_t transfer = 0;
    const uint32_t s = Mea_HasSwitchForInternalReference(GetDeviceHandle(), headstage, &v, &transfer);
    // Must come before Recorded, or a device without the switch would leave an error behind for a
    // normal answer.
    if (VekUsb_RequestStalled(transfer))
        return false;
    Recorded(s);
    return s == 0 && v != 0;
}

void CMeaUSBDevice::DisableInternalReference(uint32_t headstage, bool disable)
{
    Recorded(Mea_DisableInternalReference(GetDeviceHandle(), headstage, disable));
}

// Means headstage 0 only; other headstages need the two-argument form, which also does the
// recording.
void CMeaUSBDevice::DisableInternalReference(bool disable) { DisableInternalReference(0, disable); }

// Not part of CMeaDevice, so it is reachable only through a CMeaUSBDevice.
void CMeaUSBDevice::SetVoltageRangeForIndex(uint16_t index, uint32_t range)
{
    Recorded(Mea_SetVoltageRangeForIndex(GetDeviceHandle(), index, range));
}
