// The function of the older wireless headstage line: thin forwarders onto
// the MEA command library's wireless commands (acquisition/mea/
// MeaCommands.h), one request each to the parent's device handle, plus the
// wait for a headstage scan and the red-LED rule.
//
// Unlike the other function classes, every method returns the status of its
// command (0 success) and neither records it in the parent nor throws;
// outputs are written through pointers. The virtual device argument is the
// command's wIndex: one above 0xFFFF would reach another device and is
// refused with 0xA010000D before anything is sent. A function without a
// parent (or a parent not connected) answers 0xE0100013.
//
// GetScanHeadstagesResult(result, timeoutMs) asks for the scan result and,
// while the device answers 0xA0220036 (the scan is pending) and time is
// left, sleeps 100 ms on the library clock and asks again: the remaining
// time-out drops by 100 (to 0 once it is 100 or less), a negative one stays
// (it retries as long as the scan is pending); time-out 0 asks once. The last
// status is returned.
//
// GetHasRedLedHeadstage: true for the red-LED receiver (product 0xC583)
// without a request, else whether the firmware version query of destination
// 0x84 fails (any failure gives true; the status goes nowhere).
//
// Contract: as CVekUsbFunction's. Each method blocks for its requests (and
// the scan wait for its sleeps).
#pragma once

#include <cstdint>

#include "functions/wireless/WirelessBaseFunction.h"

class CSelvicFunction : public CWirelessBaseFunction {
public:
    explicit CSelvicFunction(CVekUsb* parent) : CWirelessBaseFunction(parent) {}
    uint32_t OnConnect() override;
    void OnDisconnect() override;

    uint32_t ScanForHeadstages();
    uint32_t GetScanHeadstagesResult(uint8_t* result, int32_t timeoutMs);
    uint32_t SetSelectedHeadstage(uint8_t headstage);
    uint32_t GetSelectedHeadstage(uint8_t* headstage);
    uint32_t SetSerialNumberHeadstage(uint16_t serial);
    uint32_t GetSerialNumberHeadstage(uint16_t* serial);
    // Virtual device 0.
    uint32_t SetHeadstageOnOff(uint16_t onOff);
    uint32_t GetHeadstageOnOff(uint16_t* onOff);
    uint32_t SetRFFrequencyHeadstage(uint8_t receiver, uint16_t frequency);
    uint32_t GetRFFrequencyHeadstage(uint8_t receiver, uint16_t* frequency);
    // Receiver 0 or 1, configuration 0-3 (others: 0xA010000D, unsent).
    uint32_t SetRFFrequencyReceiver(uint8_t receiver, uint8_t configuration, uint16_t frequency);
    uint32_t SetRFFrequencyReceiverEeprom(uint8_t receiver, uint8_t configuration, uint16_t frequency);
    uint32_t GetRFFrequencyReceiver(uint8_t receiver, uint8_t configuration, uint16_t* frequency);
    uint32_t SetRFPower(uint16_t power, uint32_t vd);
    uint32_t GetRFPower(uint16_t* power, uint32_t vd);
    uint32_t SetRFLostBehaviour(uint8_t stopOnFailure, uint32_t vd);
    uint32_t GetRFConnectionStatus(uint32_t* status);
    // count values of 32 bits (wIndex = the headstage).
    uint32_t SetFilterParametersHeadstage(uint16_t headstage, uint32_t count, const int32_t* values);
    uint32_t GetFilterParametersHeadstage(uint16_t headstage, uint32_t count, int32_t* values);
    // One byte per channel, 1 selected.
    uint32_t SetHWSelectedChannels(uint32_t count, const uint8_t* selected, uint32_t vd);
    uint32_t SetChannelmap(uint8_t position, uint8_t channel, uint32_t vd);
    uint32_t ResetChannelmap(uint32_t vd);
    uint32_t SetHasChecksum(uint32_t value, uint32_t vd);
    uint32_t GetHasChecksum(uint32_t* value, uint32_t vd);
    uint32_t SetResetFilter(uint32_t value, uint32_t vd);
    uint32_t GetResetFilter(uint32_t* value, uint32_t vd);
    // The wireless amplifier's type and debug mode.
    uint32_t SetXIRType(uint16_t type, uint32_t vd);
    uint32_t GetXIRType(uint16_t* type, uint32_t vd);
    uint32_t SetXIRDebugMode(uint32_t mode, uint32_t vd);
    uint32_t GetXIRDebugMode(uint32_t* mode, uint32_t vd);

    bool GetHasRedLedHeadstage();
};
