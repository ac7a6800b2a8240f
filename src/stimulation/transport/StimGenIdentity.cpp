/*
 * Works out from a device's USB ids which stimulus encoding and which download transport it gets,
 * and answers a few capability and configuration questions. StimGen_GetIdentity reads the ids from
 * the descriptor held in the device handle and passes them to IdentityOf, a pure mapping that
 * sends nothing. The capability queries go through one shared template that handles null arguments
 * and errors, so each adds only its own test. The configuration functions do talk to the device
 * and change its configuration only when another one is active.
 */
#include "stimulation/transport/StimGenIdentity.h"

#include "core/Status.h"
#include "core/hal/LittleEndian.h"
#include "core/list/DeviceId.h"
#include "core/request/VendorId.h"
#include "stimulation/transport/StimGenCommands.h"

namespace vek::stimgen {
namespace {

using namespace vek::products;

constexpr bool In(uint16_t v, uint16_t first, uint16_t last) { return v >= first && v <= last; }

}  // namespace

Identity IdentityOf(uint16_t vendorId, uint16_t productId, uint16_t bcdDevice)
{
    Identity id;
    id.vendorId = vendorId;
    id.productId = productId;
    id.bcdDevice = bcdDevice;
    id.maker = vendorId == kMakerVendorId;
    const bool bulkBlock = In(productId, kStimGenBulkFirst, kStimGenBulkLast);
    // Set before the vendor check, so it applies to both vendors: bcdDevice 0x8001 on a bulk-block
    // product gives true, 0x0001 false.
    id.smallDownloadsByControl = bulkBlock && (bcdDevice & 0x8000) != 0;
    if (!id.maker) {
        id.family = Family::Classic;
        // The mask drops the last hex digit, so all 16 product ids of the block use control
        // transfers.
        id.download = (productId & 0xFFF0) == kStimGenBlockControl ? Download::Control256 : Download::HeaderBulk;
        return id;
    }
    // The first match wins: an id tested further up keeps its entry even if a later range or the
    // 256-id block test below would also cover it.
    if (productId == kStimGenListWord) {
        id.family = Family::ListWord;
        id.download = Download::ListPortRegisters;
    } else if (productId == kStimGenSegment) {
        id.family = Family::Segment;
        id.download = Download::SegmentRegisters;
    } else if (In(productId, kStimGenFixedPortFirst, kStimGenFixedPortLast)) {
        id.family = Family::BlockWord;
        id.download = Download::FixedPortRegisters;
    } else if (In(productId, kStimGenReportedPortFirst, kStimGenReportedPortLast) ||
               productId == kStimGenReportedPortA || productId == kStimGenReportedPortF ||
               (productId & 0xFF00) == kStimGenReportedPortBlock) {
        id.family = Family::BlockWord;
        id.download = Download::ReportedPortRegisters;
    } else if (productId == kStimGenBlockControl) {
        id.family = Family::BlockWord;
        id.download = Download::Control256;
    } else if (In(productId, kStimGenClassicControlFirst, kStimGenClassicControlLast)) {
        id.family = Family::Classic;
        id.download = Download::Control256;
    } else if (In(productId, kStimGenRawBulkFirst, kStimGenRawBulkLast)) {
        id.family = Family::BlockWord;
        id.download = Download::RawBulk;
    } else {
        id.family = Family::Classic;
        id.download = Download::HeaderBulk;
    }
    return id;
}

}  // namespace vek::stimgen

using vek::stimgen::Identity;

uint32_t StimGen_GetIdentity(const vekusb_hal_device_t* device, Identity* identity)
{
    if (!device)
        return vek::Status_InvalidDeviceHandle;
    if (!identity)
        return vek::Status_InvalidParameter;
    // Offsets 8, 10 and 12 are idVendor, idProduct and bcdDevice of the standard USB device
    // descriptor, stored low byte first.
    const uint8_t* d = device->descriptor;
    *identity = vek::stimgen::IdentityOf(vek::le::Get16(d + 8), vek::le::Get16(d + 10), vek::le::Get16(d + 12));
    return 0;
}

namespace {

// The identity for a capability answer: false and the identity's status
// when there is none.
template <typename Answer>
uint32_t Capability(vekusb_hal_device_t* device, bool* has, Answer answer)
{
    if (!has)
        return vek::Status_InvalidParameter;
    *has = false;
    // The answer is already false here, so a null device returns its error with a defined result.
    Identity id;
    if (const uint32_t s = StimGen_GetIdentity(device, &id))
        return s;
    *has = answer(id);
    return 0;
}

}  // namespace

uint32_t StimGen_HasDigitalPort(vekusb_hal_device_t* device, bool* has)
{
    return Capability(device, has, [device](const Identity& id) {
        if (id.productId != vek::products::kStimGenDigitalPort)
            return false;
        uint32_t channels = 0;
        // The channel count is requested only for the matching product; a failed request counts as
        // no port, with status 0.
        return StimGen_GetNumberOfAnalogChannels(device, &channels) == 0 && channels == 8;
    });
}

uint32_t StimGen_HasFilterAmp(vekusb_hal_device_t* device, bool* has)
{
    return Capability(device, has, [](const Identity& id) { return id.productId == vek::products::kStimGenFilterAmp; });
}

uint32_t StimGen_LegacyHasOutputMap(vekusb_hal_device_t* device, bool* has)
{
    return Capability(device, has, [](const Identity& id) {
        // The first product needs exactly this bcdDevice, the second qualifies with any.
        return (id.productId == vek::products::kStimGenLegacyOutputMap && id.bcdDevice == 0x0800) ||
               id.productId == vek::products::kStimGenOutputMap;
    });
}

uint32_t StimGen_EnsureConfiguration(vekusb_hal_device_t* device, uint8_t index)
{
    uint8_t value = 0;
    if (const uint32_t s = VekUsb_hal_GetConfiguration(device, &value))
        return s;
    // index counts from 0 while the device reports values from 1: index 0 matches value 1, and an
    // unconfigured device (0) never matches.
    if (value == index + 1)
        return 0;
    if (const uint32_t s = VekUsb_hal_UnconfigureDevice(device))
        return s;
    // If this fails, the previous configuration has already been given up.
    return VekUsb_hal_SetConfiguration(device, index);
}

uint32_t StimGen_EnsureDownloadConfiguration(vekusb_hal_device_t* device)
{
    Identity id;
    if (const uint32_t s = StimGen_GetIdentity(device, &id))
        return s;
    // Product ids from the limit up succeed without any request.
    if (id.productId >= vek::stimgen::kDownloadConfigurationLimit)
        return 0;
    return StimGen_EnsureConfiguration(device, 0);
}

uint32_t StimGen_EnsureStreamingConfiguration(vekusb_hal_device_t* device)
{
    return StimGen_EnsureConfiguration(device, 1);
}
