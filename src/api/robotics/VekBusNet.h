/// @file
/// CVekBusNet: the object API of the base bus class CVekBus
/// (robotics/bus/VekBus.h): real-time commands of any slave in the short form,
/// and the bus address, mode and hardware revision every slave keeps. The
/// slave is named by (busnumber 0-7, busaddress 0-31, axis 0-3); an argument
/// outside its range is refused with 0xA010000D and nothing is sent.
/// Failures and threads as BusFunctionNet.h says.
#pragma once

#include <cstdint>

#include "api/robotics/BusFunctionNet.h"
#include "robotics/bus/VekBus.h"

namespace Vek::Usb {

/// Real-time commands and base parameters of any bus slave.
class CVekBusNet : public BusFunctionNet<CVekBus> {
public:
    /// (device): makes and owns a new native CVekBus on the device's native
    /// object; (device, container): adopts one (BusFunctionNet.h).
    using BusFunctionNet::BusFunctionNet;

    /// Sends a real-time command (short form) with a 4-byte value. The
    /// command keeps bits 0-1 clear and the axis lands on no set command bit,
    /// else 0xA010000D. @throws CUsbExceptionNet on failure when exceptions
    /// are enabled (the master's error, e.g. 0xA0110004 "VekBus timeout").
    void SetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t value);
    /// As above, the value sent as 4 bytes.
    void SetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint32_t value);
    /// As above, the value sent as 2 bytes.
    void SetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t value);
    /// As above, the value sent as 2 bytes.
    void SetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t value);
    /// Reads a real-time command (short form, 4 bytes) into value (0 when it
    /// failed). A short answer is 0xE0100900.
    void GetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, int32_t& value);
    /// As above, 4 bytes.
    void GetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint32_t& value);
    /// As above, 2 bytes.
    void GetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, int16_t& value);
    /// As above, 2 bytes.
    void GetCommand(uint8_t command, uint8_t busnumber, uint8_t busaddress, uint8_t axis, uint16_t& value);

    /// Sets the slave's working bus address (parameter 7). A new address
    /// above 31, which no message could reach, is refused with 0xA010000D.
    void SetBusAddress(uint8_t busnumber, uint8_t busaddress, uint16_t newaddress);
    /// The slave's working bus address (0 when the read failed).
    uint16_t GetBusAddress(uint8_t busnumber, uint8_t busaddress);
    /// Sets the stored bus address (EEPROM parameter 7); above 31 refused.
    void SetBusAddressEeprom(uint8_t busnumber, uint8_t busaddress, uint16_t newaddress);
    /// The stored bus address.
    uint16_t GetBusAddressEeprom(uint8_t busnumber, uint8_t busaddress);
    /// Sets the working mode (parameter 0).
    void SetMode(uint8_t busnumber, uint8_t busaddress, uint16_t mode);
    /// The working mode.
    uint16_t GetMode(uint8_t busnumber, uint8_t busaddress);
    /// Sets the stored mode (EEPROM parameter 0).
    void SetModeEeprom(uint8_t busnumber, uint8_t busaddress, uint16_t mode);
    /// The stored mode.
    uint16_t GetModeEeprom(uint8_t busnumber, uint8_t busaddress);
    /// Sets the stored hardware revision (EEPROM parameter 18).
    void SetHWRevisionEeprom(uint8_t busnumber, uint8_t busaddress, uint16_t revision);
    /// The stored hardware revision.
    uint16_t GetHWRevisionEeprom(uint8_t busnumber, uint8_t busaddress);
};

}  // namespace Vek::Usb
