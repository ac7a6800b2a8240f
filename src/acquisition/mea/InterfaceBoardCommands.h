// The interface board's commands: the acquisition rate and the stimulus
// generator's output rate that the board runs at, and its I/O voltage. Each
// is one property request 0x2E (wIndex 0, one u32 little-endian): 208 the
// acquisition rate in Hz, 209 the output rate in Hz, 224 the I/O voltage
// (0 = 5.0 V, 1 = 3.3 V).
//
// The two rate queries answer 50000 (Hz) with status 0 whenever the device
// stalled the request (the firmware lacks it), whatever its last USB error
// says; every other failure is returned, and an answer shorter than 4 bytes
// gives 0xE0100900. On any failure the output is left as it was. The
// acquisition device (CVekUsbDacq::GetSampleratePerFramerate) and the
// stimulators reckon their timing with the acquisition rate.
//
// Contract: any thread; each function blocks for its one request. A missing
// output pointer gives 0xE0100300 without a request.
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

namespace vek::mea {

inline constexpr uint16_t kBoardDacqSamplerate = 208;
inline constexpr uint16_t kBoardPvgOutputrate = 209;
inline constexpr uint16_t kBoardIoVoltage = 224;
// What the rate queries answer for a board that does not know them.
inline constexpr uint32_t kDefaultBoardRate = 50000;

}  // namespace vek::mea

uint32_t InterfaceBoard_GetDacqSamplerate(vekusb_hal_device_t* d, uint32_t* samplerate);
uint32_t InterfaceBoard_SetDacqSamplerate(vekusb_hal_device_t* d, uint32_t samplerate);
uint32_t InterfaceBoard_GetPvgOutputrate(vekusb_hal_device_t* d, uint32_t* outputrate);
uint32_t InterfaceBoard_SetPvgOutputrate(vekusb_hal_device_t* d, uint32_t outputrate);
uint32_t InterfaceBoard_GetIoVoltage(vekusb_hal_device_t* d, uint32_t* ioVoltage);
uint32_t InterfaceBoard_SetIoVoltage(vekusb_hal_device_t* d, uint32_t ioVoltage);
