// CVekBus, the base bus class: any real-time command in the short form, the
// bus address, mode and hardware revision every slave keeps as working
// (0x80) and stored (0x00) parameters 7, 0 and 18, and raw access to any
// parameter of those two groups. Each method is one flat function below (one
// bus message, Bus.h) on the parent device's handle; the status is recorded
// through the parent (CUsbException when exceptions are enabled there), and
// a getter answers 0 when its command failed.
//
// The class holds no state: calls from several threads are serialised only
// by the device's request lock. Values are 16-bit unless stated; the axis is
// 0 where a method takes none.
//
// Contract: as CVekUsbFunction's; every method blocks for one request.
#pragma once

#include <cstdint>

#include "core/device/VekUsbFunction.h"
#include "robotics/bus/Bus.h"

// ---- flat functions of CVekBus (axis 0) ----
inline constexpr uint16_t kBusCommand_Mode = 0;
inline constexpr uint16_t kBusCommand_BusAddress = 7;
inline constexpr uint16_t kBusCommand_HWRevision = 18;

uint32_t Bus_SetBusAddress(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t newaddress);
uint32_t Bus_GetBusAddress(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
uint32_t Bus_SetBusAddressEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t newaddress);
uint32_t Bus_GetBusAddressEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
uint32_t Bus_SetMode(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t mode);
uint32_t Bus_GetMode(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
uint32_t Bus_SetModeEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t mode);
uint32_t Bus_GetModeEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t* value);
uint32_t Bus_SetHWRevisionEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t revision);
uint32_t Bus_GetHWRevisionEeprom(BusDevice* device, uint8_t busnumber, uint8_t busaddress, uint16_t* value);

class CVekBus : public CVekUsbFunction {
public:
    // Registers with the device (null: no parent, every command 0xE0100013).
    explicit CVekBus(CVekUsb* device) : CVekUsbFunction(device) {}

    // Short write / read of any real-time command (Bus_ShortWrite / Read).
    // A failed read clears the buffer (GetParameter and GetParameterEeprom
    // too).
    void SetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, const void* data,
                    uint32_t length);
    void GetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, void* data,
                    uint32_t length);

    // An address a message cannot reach (above 31) is refused: 0xA010000D.
    void SetBusAddress(uint8_t busnumber, uint8_t busaddress, uint16_t newaddress);
    uint16_t GetBusAddress(uint8_t busnumber, uint8_t busaddress);
    void SetBusAddressEeprom(uint8_t busnumber, uint8_t busaddress, uint16_t newaddress);
    uint16_t GetBusAddressEeprom(uint8_t busnumber, uint8_t busaddress);
    void SetMode(uint8_t busnumber, uint8_t busaddress, uint16_t mode);
    uint16_t GetMode(uint8_t busnumber, uint8_t busaddress);
    void SetModeEeprom(uint8_t busnumber, uint8_t busaddress, uint16_t mode);
    uint16_t GetModeEeprom(uint8_t busnumber, uint8_t busaddress);
    void SetHWRevisionEeprom(uint8_t busnumber, uint8_t busaddress, uint16_t revision);
    uint16_t GetHWRevisionEeprom(uint8_t busnumber, uint8_t busaddress);

    // Long write / read of any command of the working or stored group
    // (Bus_WriteWorkingValue and the other shorthands); reads fail with
    // 0xE0100900 on a short answer.
    void SetParameter(uint16_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, const void* data,
                      uint32_t length);
    void GetParameter(uint16_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, void* data,
                      uint32_t length);
    void SetParameterEeprom(uint16_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, const void* data,
                            uint32_t length);
    void GetParameterEeprom(uint16_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, void* data,
                            uint32_t length);
};
