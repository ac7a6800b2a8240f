/// @file
/// The object API's firmware destination codes, PicTypeNet and FpgaIdEnumNet.
///
/// CFirmwareDestinationNet carries the names and values of the native
/// CFirmwareDestination as a 32-bit signed enumeration (UnknownDest = -1).
///
/// Contract: plain values and constexpr conversions; any thread, never blocks,
/// never fails.
#pragma once

#include <cstdint>

#include "firmware/FirmwareDestination.h"

namespace Vek::Usb {

/// A firmware destination code: low byte the kind (FPGA/DSP 0, USB
/// controller 1, MCU 2, boot loader 16/17, FPGAs 64-79, bus slaves 96-111,
/// PIC controllers 130-141), 0x100/0x200/0x300 the image set of an FPGA (gold,
/// base, boot-strap) or the bus of a bus slave, bits 12-15 the target index.
enum class CFirmwareDestinationNet : int32_t {
#define VEK_FW_DEST(name, value) name = value,
#include "firmware/FirmwareDestinations.inc"
#undef VEK_FW_DEST
    UnknownDest = -1,
};

/// The microcontroller kinds told by an Intel-HEX image's version record.
enum class PicTypeNet : int32_t {
    UnknownPic = 0,
    PIC18 = 1,
    PIC24 = 2,
    PIC32 = 3,
};

/// Board identities (FPGA ids). Board models carry their own ids between the
/// two named values (below 256); the library names and uses none of them.
enum class FpgaIdEnumNet : int32_t {
    DeviceNotConnected = 0,
    DeviceHasNoHeadstage = 4096,
};

/// The native code of a destination (the same bits).
constexpr CFirmwareDestination ToNative(CFirmwareDestinationNet dest)
{
    return static_cast<CFirmwareDestination>(static_cast<uint32_t>(static_cast<int32_t>(dest)));
}
/// The object API's code of a native destination (the same bits).
constexpr CFirmwareDestinationNet ToNet(CFirmwareDestination dest)
{
    return static_cast<CFirmwareDestinationNet>(static_cast<int32_t>(static_cast<uint32_t>(dest)));
}
/// The object API's form of a native microcontroller kind.
constexpr PicTypeNet ToNet(PicType type) { return static_cast<PicTypeNet>(static_cast<int32_t>(type)); }

}  // namespace Vek::Usb
