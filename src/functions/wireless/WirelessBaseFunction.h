// The base of the wireless headstage functions (CSelvicFunction for the
// older line, CVorlan_Function for the current receiver): a CVekUsbFunction
// with the text form of a wireless headstage's serial number.
//
// Contract: as CVekUsbFunction's; CreateWirelessHeadstageSerialNumberString
// is a pure function (any thread, never fails).
#pragma once

#include <cstdint>
#include <string>

#include "core/device/VekUsbFunction.h"

class CWirelessBaseFunction : public CVekUsbFunction {
public:
    explicit CWirelessBaseFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}

    // Up to 9999: four decimal digits ("0042"); above: one character of code
    // serial / 1000 + 55 followed by serial mod 1000 as three digits (10000
    // "A000", 35999 "Z999", 65535 "x535").
    static std::string CreateWirelessHeadstageSerialNumberString(uint16_t serial);
};
