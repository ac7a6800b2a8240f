/*
 * Adapts the general MEA device interface to one card record: the device creates the record with
 * its own acquisition context, passes nearly every operation to a PciCard function on it, and
 * destroys it at the end. Operations that return void or a plain value report their status through
 * Recorded where they report it at all, and those with output pointers check them before writing.
 * Features the card side does not act on are accepted and answered with 0 or an empty body.
 * Loading the component also registers the class with the PCI factories of CVekUsb and CMeaDevice.
 */
#include "acquisition/pcicard/QX_CardDevice.h"

#include <algorithm>

#include "acquisition/pcicard/PciCardList.h"
#include "acquisition/pcicard/PciCardQueries.h"
#include "core/Status.h"

using namespace vek::acquisition::pcicard;

namespace {

// Passed on by the one-argument Connect; the overload that receives it ignores the lock mask.
constexpr uint32_t kDefaultLockMask = 2;
constexpr uint32_t kMaxSampleRate = 50000;
constexpr uint32_t kAnalogGain = 1000;
constexpr AnalogUnitEnum kVolt = AnalogUnitEnum::Volt;
// Goes with values in microvolts and is given as a positive 6: a range of 5000000 with exponent 6
// is 5 V.
constexpr int32_t kMicroVoltExponent = 6;

}  // namespace

// ---- hardware information ----

uint32_t CQX_CardDevice::CHWInfo_QX_CardDevice::GetNumberOfHWADCChannels(int32_t* n)
{
    if (!n) {
        return vek::Status_InvalidParameter;
    }
    *n = int32_t(PciCard_CardChannels(m_owner->GetCardRecord()));
    return 0;
}

uint32_t CQX_CardDevice::CHWInfo_QX_CardDevice::GetNumberOfHWDigitalChannels(int32_t* n)
{
    if (!n) {
        return vek::Status_InvalidParameter;
    }
    *n = 1;
    return 0;
}

int32_t CQX_CardDevice::CHWInfo_QX_CardDevice::GetVoltageRangeInMilliVoltForIndex(uint32_t index)
{
    // Adding 500 before dividing rounds to the nearest millivolt, so 1500 uV gives 2. The negative
    // mark is tested first, since (-1 + 500) / 1000 would turn it into 0.
    const int32_t uv = PciCard_InputRangeMicroVolt(index);
    return uv < 0 ? -1 : (uv + 500) / 1000;
}

int32_t CQX_CardDevice::CHWInfo_QX_CardDevice::GetVoltageRangeInMicroVoltForIndex(uint32_t index)
{
    return PciCard_InputRangeMicroVolt(index);
}

int32_t CQX_CardDevice::CHWInfo_QX_CardDevice::GetSampleRateForIndex(uint32_t index)
{
    return PciCard_SampleRateForIndex(index);
}

// ---- the device ----

CQX_CardDevice::CQX_CardDevice() : CMeaDevice(new CHWInfo_QX_CardDevice(this)), m_card(PciCard_Create(GetContext()))
{
    // The base is built before m_card, so its context exists when the record is created. The
    // information object receives this while the device is still under construction and just
    // stores the pointer. Throwing here skips this class's destructor, so PciCard_Destroy is not
    // called with the null record.
    if (!m_card) {
        throw std::bad_alloc();
    }
}

// This body runs before the base destructor, so the record goes away while the base, whose context
// it was created with, is still whole.
CQX_CardDevice::~CQX_CardDevice()
{
    PciCard_Destroy(m_card);
}

bool CQX_CardDevice::IsConnected()
{
    return PciCard_IsOpen(m_card);
}

// Opens the card by the serial number of the entry alone. Any open failure is returned as an
// unknown serial, and the entry is stored only after success, so a failed attempt leaves the
// previously stored entry in place.
uint32_t CQX_CardDevice::Connect(const CVekUsbListEntry& entry, uint32_t)
{
    const std::string serial = entry.GetSerialNumber();
    if (PciCard_OpenBySerialNumber(m_card, serial.c_str()) != 0) {
        return vek::Status_SerialNotFound;
    }
    SetUsbListEntry(entry);
    return 0;
}

uint32_t CQX_CardDevice::Connect(const CVekUsbListEntry& entry)
{
    return Connect(entry, kDefaultLockMask);
}

void CQX_CardDevice::Disconnect()
{
    PciCard_Close(m_card);
}

uint32_t CQX_CardDevice::ResetEndpointFifo(uint32_t)
{
    return 0;
}

// The destination is ignored: the card has a single version entry, so each destination gets the
// same list.
void CQX_CardDevice::GetVersion(DriverVersion_t& list, CFirmwareDestination)
{
    GetVersion(list);
}

void CQX_CardDevice::GetVersion(DriverVersion_t& list)
{
    PciCard_GetVersion(m_card, list);
}

uint32_t CQX_CardDevice::GetVersionInfo(std::string& firmwareVersion, std::string& hardwareRevision)
{
    return PciCard_GetVersionInfo(m_card, firmwareVersion, hardwareRevision);
}

// The output is assigned in both cases. The bus type doubles as the success mark, because an
// unreadable card yields -1 there instead of the PCI bus.
uint32_t CQX_CardDevice::GetDeviceId(DeviceId& id)
{
    id = PciCard_GetDeviceId(m_card);
    return id.BusType == VEK_PCI_BUS ? 0 : 0xFFFFFFFFu;
}

// The destination is reduced to its numeric code, which the card layer takes as the memory block
// to address.
uint32_t CQX_CardDevice::ReadGeneric(CFirmwareDestination destination, void* buffer, uint32_t length)
{
    return PciCard_ReadMemory(m_card, vek::firmware::ToCode(destination), static_cast<uint8_t*>(buffer), length);
}

uint32_t CQX_CardDevice::WriteGeneric(CFirmwareDestination destination, const void* data, uint32_t length)
{
    return PciCard_WriteMemory(m_card, vek::firmware::ToCode(destination), static_cast<const uint8_t*>(data), length);
}

void CQX_CardDevice::SetSamplerate(int32_t rate, int32_t, uint32_t)
{
    // A negative rate is refused by the card layer's driver as any rate it lacks.
    Recorded(PciCard_SetSampleRate(m_card, rate < 0 ? 0 : uint32_t(rate)));
}

int32_t CQX_CardDevice::GetSamplerate(uint32_t)
{
    // The return value carries the rate, so success is recorded separately as 0.
    Recorded(0);
    return int32_t(m_card->settings[kSettingSampleRate].load());
}

uint32_t CQX_CardDevice::GetEnumerationSpeed()
{
    return 1;
}

uint32_t CQX_CardDevice::GetMaxSamplingFrequency(uint32_t* value, uint32_t)
{
    if (!value) {
        return vek::Status_InvalidParameter;
    }
    *value = kMaxSampleRate;
    return 0;
}

uint32_t CQX_CardDevice::GetChannelsInBlock(uint32_t)
{
    Recorded(0);
    return m_card->channelCount;
}

uint32_t CQX_CardDevice::GetChannelLayout(uint32_t* analog, uint32_t* digital, uint32_t* checksum,
                                          uint32_t* timestamp, uint32_t* channelsInBlock, uint32_t)
{
    // All five pointers are checked before the first write, so a refused call leaves every output
    // untouched.
    if (!analog || !digital || !checksum || !timestamp || !channelsInBlock) {
        return vek::Status_InvalidParameter;
    }
    // Checksum and timestamp are not set by the layout query and keep their default of 0.
    const PciCardLayout layout = PciCard_GetChannelLayout(m_card);
    *analog = layout.analog;
    *digital = layout.digital;
    *checksum = layout.checksum;
    *timestamp = layout.timestamp;
    *channelsInBlock = layout.channelsInBlock;
    return 0;
}

void CQX_CardDevice::SetVoltageRangeByIndex(uint32_t index, uint32_t)
{
    Recorded(PciCard_SetAttenuation(m_card, index));
}

uint32_t CQX_CardDevice::GetVoltageRangeIndex(uint32_t)
{
    return m_card->settings[kSettingAttenuation];
}

// An attenuation index beyond the table gives -1, which the cast turns into 0xFFFFFFFF; callers
// must test for that value before using the range.
uint32_t CQX_CardDevice::GetVoltageRangeInMicroVolt(uint32_t)
{
    return uint32_t(PciCard_GetVoltageRangeInMicroVolt(m_card));
}

uint32_t CQX_CardDevice::GetVoltageRangeInMilliVolt(uint32_t)
{
    return uint32_t(PciCard_GetVoltageRangeInMilliVolt(m_card));
}

uint32_t CQX_CardDevice::GetAnalogValueUnit(uint32_t, uint32_t, AnalogUnitEnum* unit)
{
    if (!unit) {
        return vek::Status_InvalidParameter;
    }
    *unit = kVolt;
    return 0;
}

uint32_t CQX_CardDevice::GetResolutionPerDigit(uint32_t, uint32_t, uint32_t* resolution, int32_t* exponent)
{
    if (!resolution || !exponent) {
        return vek::Status_InvalidParameter;
    }
    *resolution = PciCard_GetResolutionPerDigit(m_card);
    *exponent = kMicroVoltExponent;
    return 0;
}

uint32_t CQX_CardDevice::GetNumberOfDataBits(uint32_t, uint32_t, uint32_t* bits)
{
    if (!bits) {
        return vek::Status_InvalidParameter;
    }
    *bits = PciCard_GetNumberOfDataBits(m_card);
    return 0;
}

uint32_t CQX_CardDevice::GetAdcZero(uint32_t, uint32_t, uint32_t* zero)
{
    if (!zero) {
        return vek::Status_InvalidParameter;
    }
    *zero = PciCard_GetAdcZero(m_card);
    return 0;
}

// The input range is symmetrical about zero, so the minimum is the negated value that
// GetHardwareMaxRange reports: 5000000 there is -5000000 here.
uint32_t CQX_CardDevice::GetHardwareMinRange(uint32_t, uint32_t, int32_t* range, int32_t* exponent)
{
    if (!range || !exponent) {
        return vek::Status_InvalidParameter;
    }
    *range = -PciCard_GetVoltageRangeInMicroVolt(m_card);
    *exponent = kMicroVoltExponent;
    return 0;
}

uint32_t CQX_CardDevice::GetHardwareMaxRange(uint32_t, uint32_t, int32_t* range, int32_t* exponent)
{
    if (!range || !exponent) {
        return vek::Status_InvalidParameter;
    }
    *range = PciCard_GetVoltageRangeInMicroVolt(m_card);
    *exponent = kMicroVoltExponent;
    return 0;
}

uint32_t CQX_CardDevice::GetDataFormat(uint32_t, uint32_t, uint32_t* bits)
{
    if (!bits) {
        return vek::Status_InvalidParameter;
    }
    *bits = PciCard_GetDataFormat(m_card);
    return 0;
}

// Taken from the record without asking the driver, unlike GetDataFormat, which derives its width
// from the hardware revision.
uint32_t CQX_CardDevice::GetAdcDataFormat(uint32_t)
{
    return m_card->adcBits;
}

uint32_t CQX_CardDevice::SendStartDacq(uint32_t)
{
    return PciCard_StartSampling(m_card);
}

uint32_t CQX_CardDevice::SendStopDacq(uint32_t)
{
    return PciCard_StopSampling(m_card);
}

uint32_t CQX_CardDevice::StartLoop(int32_t, int32_t, int32_t, int32_t, uint32_t)
{
    return 0;
}

uint32_t CQX_CardDevice::StopLoop()
{
    return 0;
}

uint32_t CQX_CardDevice::SendString(const std::string&)
{
    return 0;
}

int32_t CQX_CardDevice::GetGain()
{
    Recorded(0);
    return 0;
}

int32_t CQX_CardDevice::GetAnalogGain()
{
    return int32_t(kAnalogGain);
}

// The whole mask is compared, not its lowest bit, so a mask of 3 switches the input off.
uint32_t CQX_CardDevice::EnableDigitalIn(DigitalDatastreamEnableEnum mask, uint32_t)
{
    return PciCard_EnableDigitalIn(m_card, mask == 1);
}

uint32_t CQX_CardDevice::EnableDigitalIn(bool enable, uint32_t)
{
    return PciCard_EnableDigitalIn(m_card, enable);
}

// Accepted without effect: the channel layout goes on reporting 0 timestamp channels, as it does
// for checksums.
uint32_t CQX_CardDevice::EnableTimestamp(bool, uint32_t)
{
    return 0;
}

uint32_t CQX_CardDevice::EnableChecksum(bool, uint32_t)
{
    return 0;
}

// Only the low 16 bits reach the card, so 0x12345 is output as 0x2345. The result is dropped on
// purpose and not recorded, so the caller gets no status from this call.
void CQX_CardDevice::SetDigitalOut(uint32_t value, uint32_t pulseLength)
{
    (void)PciCard_SetDigitalOut(m_card, uint16_t(value), pulseLength);
}

uint32_t CQX_CardDevice::SetNumberOfChannels(uint32_t count, uint32_t)
{
    return PciCard_SetChannelCount(m_card, count);
}

// Only the first count is used, and it takes the same path as SetNumberOfChannels; the counts for
// the other sources are ignored.
uint32_t CQX_CardDevice::SetNumberOfAnalogChannels(uint32_t headstage1, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return PciCard_SetChannelCount(m_card, headstage1);
}

uint32_t CQX_CardDevice::SetTriggerPeriod(uint32_t samples, uint32_t)
{
    PciCard_SetTriggerPeriod(m_card, samples);
    return 0;
}

uint32_t CQX_CardDevice::SetTriggerMaskValue(uint32_t mask, uint32_t value, uint32_t)
{
    return PciCard_SetTriggerMaskValue(m_card, mask, value);
}

bool CQX_CardDevice::HasSwitchForInternalReference(uint32_t)
{
    return false;
}

// Both overloads do nothing, in keeping with HasSwitchForInternalReference, which answers false
// for each headstage.
void CQX_CardDevice::DisableInternalReference(uint32_t, bool) {}

void CQX_CardDevice::DisableInternalReference(bool) {}

// ---- factories ----

void QX_Card_InstallFactories()
{
    // Installing again sets the same enumerator and equivalent factories, so a repeated call is
    // harmless. The two factories differ only in the pointer type they return; both make a new
    // CQX_CardDevice.
    PciCard_InstallListEnumerator();
    CVekUsb::SetPciDeviceFactory([]() -> CVekUsb* { return new CQX_CardDevice(); });
    CMeaDevice::SetPciFactory([]() -> CMeaDevice* { return new CQX_CardDevice(); });
}

namespace {

// Both seams are constant-initialised slots: safe from a static initialiser.
[[maybe_unused]] const bool g_factoriesInstalled = (QX_Card_InstallFactories(), true);

}  // namespace
