// The firmware destination code space and the microcontroller kinds.
//
// A destination code names one programmable part of a device. Layout:
//   bits 0-7    kind: 0 DSP/FPGA, 1 USB controller, 2 MCU, 16/17 boot loader,
//               64-79 FPGAs, 96-111 device-bus slaves, 130-141 PIC controllers
//   bits 8-9    FPGA kinds: image (0 normal, 1 gold, 2 base, 3 bootstrap);
//               device-bus kinds: bus number 0-2
//   bits 12-15  target index 1-15 (0 for none)
//   bits 16-31  0 (all ones in UnknownDest, the answer of a query that finds
//               no destination)
// Request functions carry the code in wIndex, so only its low 16 bits reach a
// device.
//
// Contract: plain values and constexpr functions; any thread, never blocks,
// never fails. Header only, so that every component may name destinations.
#pragma once

#include <cstdint>

enum class CFirmwareDestination : uint32_t {
#define VEK_FW_DEST(name, value) name = value,
#include "firmware/FirmwareDestinations.inc"
#undef VEK_FW_DEST
    UnknownDest = 0xFFFFFFFFu,
};

// The microcontroller kind that an Intel-HEX image tells by the address of its
// version record.
enum class PicType : int32_t {
    UnknownPic = 0,
    PIC18 = 1,
    PIC24 = 2,
    PIC32 = 3,
};

namespace vek::firmware {

constexpr uint32_t ToCode(CFirmwareDestination dest) { return static_cast<uint32_t>(dest); }
constexpr CFirmwareDestination ToDestination(uint32_t code) { return static_cast<CFirmwareDestination>(code); }
// Bits 0-7: the kind of the destination.
constexpr uint32_t DestinationKind(CFirmwareDestination dest) { return ToCode(dest) & 0xFFu; }
// Bits 8-9: the image of an FPGA or the bus number of a bus slave.
constexpr uint32_t DestinationImage(CFirmwareDestination dest) { return (ToCode(dest) >> 8) & 0x3u; }
// Bits 12-15: the target index (0 for none).
constexpr uint32_t DestinationTarget(CFirmwareDestination dest) { return (ToCode(dest) >> 12) & 0xFu; }

}  // namespace vek::firmware
