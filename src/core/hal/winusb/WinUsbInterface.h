// The WinUSB interface of this machine: the four calls the WinUSB backend
// makes on a device file opened on the generic USB device interface class.
// They are served by the WinUSB driver behind the device-file seam
// (platform/DeviceFile.h; on this machine the emulated one,
// emulator/winusb/WinUsbDriver.h, which documents the I/O controls).
//
// Statuses are system error numbers (platform/SystemErrorText.h), returned
// directly instead of through a thread's last error: 0 success; 6 for a null
// or freed interface; 87 for a missing buffer or output, or a buffer smaller
// than the setup packet's wLength; 31 when the device stalls the request or
// lacks the descriptor ("device not functioning"); 121 when it does not
// answer; 1167 once it is gone; 8 when memory runs out.
//
// Contract:
// - Any thread. An interface may be used by several threads at once; its
//   calls are served one at a time (each holds the interface's I/O lock while
//   its control is in flight, so a caller blocks for the transfers ahead of
//   it). Each call blocks until the driver completes it.
// - WinUsb_Free() must not run while another call on the interface runs; it
//   releases the interface even when the driver's answer is an error (the
//   device is gone, say). The device file stays the caller's: close it after
//   the free.
#pragma once

#include <cstdint>

#include "platform/DeviceFile.h"

namespace vek::winusb {

struct WinUsbInterface;
using WinUsbHandle = WinUsbInterface*;

// The 8-byte setup packet of a control transfer.
struct WinUsbSetupPacket {
    uint8_t requestType = 0;  // bmRequestType; bit 7 set: device to host
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;  // wLength: the bytes of the data stage
};

// Opens the WinUSB interface of the device file; *out receives it (null on
// failure). The file must stay open until WinUsb_Free.
uint32_t WinUsb_Initialize(platform::FileHandle deviceFile, WinUsbHandle* out);
// Releases the interface; a null handle -> 6.
uint32_t WinUsb_Free(WinUsbHandle handle);
// One control transfer. Device to host: up to wLength bytes into buffer
// (bufferLength must hold wLength). Host to device: the wLength bytes of
// buffer. *transferred (may be null) receives the bytes of the data stage,
// 0 on failure.
uint32_t WinUsb_ControlTransfer(WinUsbHandle handle, const WinUsbSetupPacket& setup, void* buffer,
                                uint32_t bufferLength, uint32_t* transferred);
// Reads a standard descriptor (type 1 device, 2 configuration, 3 string) cut
// to length bytes; *transferred (may be null) receives its length.
uint32_t WinUsb_GetDescriptor(WinUsbHandle handle, uint8_t type, uint8_t index, uint16_t languageId, void* buffer,
                              uint32_t length, uint32_t* transferred);

}  // namespace vek::winusb
