/*
 * Answers queries about a card from two sources: the fields and settings held in its record, and a
 * card information block requested through PciCard_ReadCardInfo by each query that needs it. Data
 * format, data bits and resolution depend on the hardware revision in that block, while ranges,
 * ADC zero and channel layout come from the record alone. No result is kept here between calls.
 */
#include "acquisition/pcicard/PciCardQueries.h"

#include <cstdio>

#include "core/Status.h"

namespace vek::acquisition::pcicard {

namespace {

constexpr const char* kVersionName = "QX_Card";

// An unreadable card gives false just as an older revision does, so callers fall back to 12 bits.
bool SixteenBitCard(PciCardRecord* card)
{
    PciCardInfo info;
    return PciCard_ReadCardInfo(card, &info) && info.hardwareRevision >= 4;
}

}  // namespace

void PciCard_GetVersion(const PciCardRecord* card, DriverVersion_t& list)
{
    list.Clear();
    list.AddEntry(card->driverMajor * 65536 + card->driverMinor, 0, CFirmwareDestination(0), kVersionName, "");
}

uint32_t PciCard_GetVersionInfo(PciCardRecord* card, std::string& firmwareVersion, std::string& hardwareRevision)
{
    char text[48];
    std::snprintf(text, sizeof text, "%u.%02u", card->driverMajor, card->driverMinor);
    // Set before the card is asked, so the caller has it even when the call then fails.
    firmwareVersion = text;
    PciCardInfo info;
    if (!PciCard_ReadCardInfo(card, &info)) {
        return Status_RequestFailed;
    }
    // The letter counts from 'A' for 0, so hardware revision 4 prints as 'E'.
    std::snprintf(text, sizeof text, "%u, %c", unsigned(info.revision), char(info.hardwareRevision + 'A'));
    hardwareRevision = text;
    return 0;
}

DeviceId PciCard_GetDeviceId(PciCardRecord* card)
{
    PciCardInfo info;
    if (!PciCard_ReadCardInfo(card, &info)) {
        return DeviceId(-1, -1, -1, -1);
    }
    return DeviceId(info.vendorId, info.productId, 0, VEK_PCI_BUS);
}

uint32_t PciCard_GetDataFormat(PciCardRecord* card)
{
    return SixteenBitCard(card) ? 16 : 12;
}

uint32_t PciCard_GetNumberOfDataBits(PciCardRecord* card)
{
    return SixteenBitCard(card) ? 14 : 12;
}

uint32_t PciCard_GetAdcZero(const PciCardRecord* card)
{
    // 14 ADC bits give 8192; the bounds keep the shift count within 0 to 31.
    return card->adcBits >= 1 && card->adcBits <= 32 ? uint32_t(1) << (card->adcBits - 1) : 0;
}

int32_t PciCard_GetVoltageRangeInMicroVolt(const PciCardRecord* card)
{
    return PciCard_InputRangeMicroVolt(card->settings[kSettingAttenuation]);
}

int32_t PciCard_GetVoltageRangeInMilliVolt(const PciCardRecord* card)
{
    const int32_t uv = PciCard_GetVoltageRangeInMicroVolt(card);
    return uv < 0 ? -1 : (uv + 500) / 1000;
}

uint32_t PciCard_GetResolutionPerDigit(PciCardRecord* card)
{
    const int32_t range = PciCard_GetVoltageRangeInMicroVolt(card);
    if (range < 0) {
        return 0;
    }
    // At 4096000 uV the shift is 15 for 16 bits, giving 125, and 11 for 12 bits, giving 2000.
    return uint32_t(range) >> (PciCard_GetDataFormat(card) - 1);
}

PciCardLayout PciCard_GetChannelLayout(const PciCardRecord* card)
{
    PciCardLayout layout;
    layout.digital = card->settings[kSettingDigitalIn] != 0 ? 1 : 0;
    layout.channelsInBlock = card->channelCount;
    // The channel count includes the digital channel: 64 with digital input on leaves 63 analog.
    // The test keeps a count of 0 from wrapping.
    layout.analog = card->channelCount >= layout.digital ? card->channelCount - layout.digital : 0;
    return layout;
}

}  // namespace vek::acquisition::pcicard
