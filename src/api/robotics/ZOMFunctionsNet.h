/// @file
/// The object API of the ZOM robot's incubation extension
/// (robotics/extensions/ZOMFunctions.h): CZarvo_ZOMTemp_FunctionNet, the
/// temperature regulator of each channel, and CZarvo_ZOMProgram_FunctionNet,
/// the valve program of each channel. Every operation is the robot command
/// request 0x67 with wValue 0x1400 + channel and wIndex the register, 4 bytes
/// little-endian, on the device's handle.
///
/// Failures: the native operations record their status on the device; with
/// its exceptions enabled a non-zero status leaves as CUsbExceptionNet with
/// its text (the ZarvoError_ codes of CZarvoDeviceNet among them), with them
/// disabled getters answer 0. Threads and lifetime as BusFunctionNet.h says
/// (the same wrapper shape).
#pragma once

#include <cstdint>

#include "api/robotics/BusFunctionNet.h"
#include "robotics/extensions/ZOMFunctions.h"

namespace Vek::Usb {

/// The temperature regulators of the incubation extension (registers 0-4).
class CZarvo_ZOMTemp_FunctionNet : public BusFunctionNet<CZarvo_ZOMTemp_Function> {
public:
    /// Makes and owns a new native function on the device's native object.
    explicit CZarvo_ZOMTemp_FunctionNet(CVekUsbNet& device) : BusFunctionNet(device) {}

    /// Whether the channel's regulator runs (IN register 0).
    int32_t GetRegulatorOnOff(uint8_t channel);
    /// Switches the channel's regulator (OUT register 0).
    void SetRegulatorOnOff(uint8_t channel, int32_t value);
    /// The channel's target temperature (IN register 1).
    int32_t GetSollTemp(uint8_t channel);
    /// Sets the channel's target temperature (OUT register 1).
    void SetSollTemp(uint8_t channel, int32_t value);
    /// The regulator's proportional coefficient (IN register 2).
    int32_t GetPCoeff(uint8_t channel);
    /// Sets the regulator's proportional coefficient (OUT register 2).
    void SetPCoeff(uint8_t channel, int32_t value);
    /// The regulator's integral coefficient (IN register 3).
    int32_t GetICoeff(uint8_t channel);
    /// Sets the regulator's integral coefficient (OUT register 3).
    void SetICoeff(uint8_t channel, int32_t value);
    /// The channel's maximum heating power (IN register 4).
    int32_t GetMaxPower(uint8_t channel);
    /// Sets the channel's maximum heating power (OUT register 4).
    void SetMaxPower(uint8_t channel, int32_t value);
};

/// The valve programs of the incubation extension (registers 5-8).
class CZarvo_ZOMProgram_FunctionNet : public BusFunctionNet<CZarvo_ZOMProgram_Function> {
public:
    /// (device): makes and owns a new native function on the device's native
    /// object; (device, container): adopts one (BusFunctionNet.h).
    using BusFunctionNet::BusFunctionNet;

    /// The channel program's first valve map (IN register 5).
    uint32_t GetValve1(uint8_t channel);
    /// Sets the channel program's first valve map (OUT register 5).
    void SetValve1(uint8_t channel, uint32_t value);
    /// The channel program's second valve map (IN register 6).
    uint32_t GetValve2(uint8_t channel);
    /// Sets the channel program's second valve map (OUT register 6).
    void SetValve2(uint8_t channel, uint32_t value);
    /// The channel program's length (IN register 7).
    int32_t GetLength(uint8_t channel);
    /// Sets the channel program's length (OUT register 7).
    void SetLength(uint8_t channel, int32_t value);
    /// The program state (IN register 8, channel 0).
    int32_t GetState();
    /// Starts the program (OUT register 8, channel 0, the value 0).
    void Start();
};

}  // namespace Vek::Usb
