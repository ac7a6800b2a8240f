// What the card device answers from its record: versions, identity, data
// formats, ranges and the channel layout. The card device class forwards its
// virtual operations here.
//
// Contract: the owner's thread (one at a time per record); the version and
// identity queries ask the open card's driver (card information, 20 bytes)
// and block for that I/O control only. Nothing throws (but std::bad_alloc).
#pragma once

#include <cstdint>
#include <string>

#include "acquisition/pcicard/PciCard.h"
#include "core/list/DeviceId.h"
#include "core/version/DriverVersion.h"

namespace vek::acquisition::pcicard {

// The card's version list: one entry, driver major x 65536 + minor, status
// 0, destination 0, name "QX_Card", no serial.
void PciCard_GetVersion(const PciCardRecord* card, DriverVersion_t& list);

// firmwareVersion = "<major>.<minor, two digits at least>"; with readable
// card information hardwareRevision = "<revision>, <hardware letter>" and 0;
// else hardwareRevision is left alone and 0xE0100500 (request failed).
uint32_t PciCard_GetVersionInfo(PciCardRecord* card, std::string& firmwareVersion, std::string& hardwareRevision);

// {vendor, product, 0, PCI} of the card information; -1 fields when unreadable.
DeviceId PciCard_GetDeviceId(PciCardRecord* card);

// 16 (14 data bits) for cards of hardware revision 4 and later, else 12; the
// same when the information cannot be read.
uint32_t PciCard_GetDataFormat(PciCardRecord* card);
uint32_t PciCard_GetNumberOfDataBits(PciCardRecord* card);
// 2 to the power (ADC bits - 1).
uint32_t PciCard_GetAdcZero(const PciCardRecord* card);
// The input range of the attenuation index in uV (-1 beyond the table) and mV.
int32_t PciCard_GetVoltageRangeInMicroVolt(const PciCardRecord* card);
int32_t PciCard_GetVoltageRangeInMilliVolt(const PciCardRecord* card);
// Range (uV) / 2 to the power (data format - 1), integer division (0 for
// an attenuation index beyond the table).
uint32_t PciCard_GetResolutionPerDigit(PciCardRecord* card);

struct PciCardLayout {
    uint32_t analog = 0;
    uint32_t digital = 0;
    uint32_t checksum = 0;
    uint32_t timestamp = 0;
    uint32_t channelsInBlock = 0;
};
// Digital 1 when the digital input is on; analog = channel count - digital.
PciCardLayout PciCard_GetChannelLayout(const PciCardRecord* card);

}  // namespace vek::acquisition::pcicard
