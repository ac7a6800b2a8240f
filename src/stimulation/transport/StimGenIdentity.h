// The identity of a stimulus generator: which encoding its stimulus data
// takes and how that data is downloaded, worked out from the USB device
// descriptor the handle API cached when the device was opened; the
// capability answers that follow from the product id alone; and the USB
// configuration each operating mode needs.
//
// Identity by product id (devices of the maker, vek::kMakerVendorId):
//   0xC5A0                                list words       list-port registers
//   0xC588                                segment records  segment registers
//   0xC541-0xC543                         block words      fixed-port registers
//   0xC544-0xC548, 0xC54A, 0xC54F,
//   0xB100-0xB1FF                         block words      reported-port registers
//   0xC260                                block words      control transfers of 256 bytes
//   0xC261-0xC26F                         classic words    control transfers of 256 bytes
//   0xC248-0xC24A                         block words      bulk OUT without header
//   0xC240-0xC24F otherwise               classic words    bulk OUT with the 6-byte header
//   any other                             classic words    bulk OUT with the 6-byte header
// On 0xC240-0xC24F a device whose bcdDevice has bit 15 set takes downloads
// of at most 64 bytes in one control transfer (smallDownloadsByControl).
// A device of any other vendor is encoded as the classic family and takes
// the classic transports by product id: 0xC260-0xC26F control transfers of
// 256 bytes, 0xC240-0xC24F bulk with header (small downloads by control as
// above), any other bulk with header.
//
// Contract: plain functions over the cached descriptor; any thread, never
// block, send no request (the ensure functions excepted, which block for the
// configuration requests).
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

namespace vek::stimgen {

// How a family encodes stimulus data.
enum class Family : uint8_t {
    Classic,    // 16-bit word stream, loops unrolled
    ListWord,   // 32-bit list words with loop words
    Segment,    // 4-word segment records
    BlockWord,  // 32-bit block words
};

// How prepared data reaches the device.
enum class Download : uint8_t {
    ListPortRegisters,      // register writes into the data port of the selected time slot's page
    SegmentRegisters,       // one segment descriptor per record, into segment registers
    FixedPortRegisters,     // register writes into fixed data ports, channels in groups of 3
    ReportedPortRegisters,  // register writes into the data ports the device reports
    Control256,             // control transfers of at most 256 bytes
    RawBulk,                // bulk OUT without header
    HeaderBulk,             // bulk OUT, each chunk behind the 6-byte header
};

struct Identity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0;
    bool maker = false;  // the maker's vendor id
    Family family = Family::Classic;
    Download download = Download::HeaderBulk;
    // Downloads of at most 64 bytes go in one control transfer.
    bool smallDownloadsByControl = false;
};

inline constexpr uint32_t kSmallControlDownloadLimit = 64;
// Products below this id run downloads in USB configuration 1.
inline constexpr uint16_t kDownloadConfigurationLimit = 0xC280;

// The identity of these descriptor values.
Identity IdentityOf(uint16_t vendorId, uint16_t productId, uint16_t bcdDevice);

}  // namespace vek::stimgen

// The identity of an open device, from its cached descriptor; 0xE0100013
// for a null device, 0xE0100300 for a null output.
uint32_t StimGen_GetIdentity(const vekusb_hal_device_t* device, vek::stimgen::Identity* identity);

// ---- capability answers from the product id ----
// True only for product 0xC243 whose number of analog channels (command 72)
// is 8; a failing channel query gives false with status 0. Other products
// send no request.
uint32_t StimGen_HasDigitalPort(vekusb_hal_device_t* device, bool* has);
// True only for product 0xC24B.
uint32_t StimGen_HasFilterAmp(vekusb_hal_device_t* device, bool* has);
// True for product 0xC204 with bcdDevice 0x0800 and for product 0xC502.
uint32_t StimGen_LegacyHasOutputMap(vekusb_hal_device_t* device, bool* has);

// ---- USB configuration of the operating modes ----
// Reads the configuration value; when it already equals index + 1 nothing
// else happens, otherwise the device is unconfigured and the configuration
// of that index selected. The first failing step's status is returned.
uint32_t StimGen_EnsureConfiguration(vekusb_hal_device_t* device, uint8_t index);
// Products below 0xC280: configuration 1 (index 0); others are left alone.
uint32_t StimGen_EnsureDownloadConfiguration(vekusb_hal_device_t* device);
// Configuration 2 (index 1).
uint32_t StimGen_EnsureStreamingConfiguration(vekusb_hal_device_t* device);
