// The flat functions of the device bus: one vendor request 0x66 each on the
// bus master (request/VendorRequest.h takes the device's request lock), in
// the long and short forms of BusEncoding.h, with the group shorthands and
// the channel swap.
//
// Checks before anything is sent (0xA010000D, nothing sent): bus number
// 0-7, bus address 0-31, axis 0-3, long-form command 0-8191; in the short
// form a length of 0, 2 or 4, a command with bits 0-1 clear and an axis whose
// bits land on no set command bit (BusEncoding.h). A missing buffer for a
// non-zero length gives 0xE0100300, as does a length beyond one control
// transfer (65535 bytes).
//
// Reads: a read that reports its count (transferred not null) hands back
// the bytes that arrived with the transfer's status; a read that cannot
// report it (the short form, the shorthands without transferred, a null
// transferred) fails with 0xE0100900 when fewer bytes than asked arrived.
//
// Statuses otherwise: the request layer's, among them what the master
// reports when it stalls a message (0xA0110004 "VekBus timeout" for a slave
// that does not answer, 0xA0110005 another master, 0xA011003F an unknown
// command).
//
// Contract: no state; any thread; each call blocks for one request (the
// request lock at most 5 s, then the transfer).
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"
#include "robotics/bus/BusEncoding.h"

using BusDevice = vekusb_hal_device_t;

uint32_t Bus_LongRead(BusDevice* device, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                      uint8_t axis, void* data, uint32_t length, uint32_t* transferred);
uint32_t Bus_LongWrite(BusDevice* device, uint8_t group, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                       uint8_t axis, const void* data, uint32_t length);
uint32_t Bus_ShortRead(BusDevice* device, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                       void* data, uint32_t length);
uint32_t Bus_ShortWrite(BusDevice* device, uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis,
                        const void* data, uint32_t length);

// ---- group shorthands: the long form in a fixed group ----
uint32_t Bus_ReadWorkingValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                              uint8_t axis, void* data, uint32_t length);
uint32_t Bus_WriteWorkingValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                               uint8_t axis, const void* data, uint32_t length);
uint32_t Bus_ReadEepromValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                             uint8_t axis, void* data, uint32_t length);
uint32_t Bus_WriteEepromValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                              uint8_t axis, const void* data, uint32_t length);
uint32_t Bus_ReadSensorValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                             uint8_t axis, void* data, uint32_t length, uint32_t* transferred);
uint32_t Bus_WriteSensorValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                              uint8_t axis, const void* data, uint32_t length);
uint32_t Bus_ReadTempSensorValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                                 uint8_t axis, void* data, uint32_t length);
uint32_t Bus_WriteTempSensorValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                                  uint8_t axis, const void* data, uint32_t length);
uint32_t Bus_ReadExtensionValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                                uint8_t axis, void* data, uint32_t length);
uint32_t Bus_WriteExtensionValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                                 uint8_t axis, const void* data, uint32_t length);
uint32_t Bus_ReadZOMExtensionValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                                   uint8_t axis, void* data, uint32_t length, uint32_t* transferred);
uint32_t Bus_WriteZOMExtensionValue(BusDevice* device, uint16_t command, uint8_t busnumber, uint8_t busaddress,
                                    uint8_t axis, const void* data, uint32_t length);

// Channel numbering of the voltage-mode boards (vek::bus::SwapChannel).
uint8_t Bus_SwapChannel(uint8_t channel);
