// The flat commands of the partner interface device (an MEA USB device of
// family 8000): one vendor request 0x32 with the operation in wValue, sent
// straight through the request layer (VekUsb_VendorRequestIn / Out); the
// status is returned, nothing is recorded.
//
// | wValue | IN                               | OUT                              | wIndex  |
// |--------|----------------------------------|----------------------------------|---------|
// | 1      | -                                | dummy parameter (u32)            | 0       |
// | 2      | EEPROM status word (u32, 0 idle) | -                                | bus     |
// | 3      | sample interval (u32)            | sample interval (u32)            | 0       |
// | 4      | -                                | EEPROM command packet (12 bytes) | bus     |
// | 5      | EEPROM page (caller's length)    | EEPROM page (caller's length)    | bus     |
// | 6      | ADC offset (i32)                 | ADC offset (i32)                 | channel |
// | 7      | clipping (u32)                   | -                                | bus     |
// | 8      | digital in (u16)                 | digital out (u16)                | 0       |
// | 9      | -                                | amplifier commands (u16 each)    | bus     |
// | 10     | acquisition run status (u16)     | -                                | 0       |
// | 13     | DAC uses its idle value (bool)   | the same                         | channel |
// | 14     | DAC idle value (i32)             | the same                         | channel |
// | 15     | user trigger enabled (bool)      | the same                         | 0       |
// | 16     | DAC offset (i32)                 | the same                         | channel |
// | 17-20  | -                                | ADC offset permanent, erase it, DAC offset permanent, erase it; no data | channel |
// | 21     | audio-out DAC {u32 frequency, u32 amplification} | the same 8 bytes | 0       |
// | 22     | UART data (up to 513 bytes)      | the text's bytes                 | 0       |
// | 23     | daisy-chain connection status (u32) | -                             | 0       |
// | 24     | daisy-chain master serial number (13 bytes) | -                     | 0       |
//
// Values are little-endian; booleans are written as u32 0 or 1 and read as
// true when non-zero.
//
// EEPROM pages (every request with wIndex = bus) go through 12-byte command
// packets {command, argument 1, argument 2} (wValue 4):
// - read: P3 {0x303, 3, start}, then the page (wValue 5) unless P3 failed;
// - write: P1 {5, 6, 0}, P2 {0x303, 2, start}, the page (wValue 5), P4
//   {1, 5, 0}, the status word (wValue 2) read until it is 0 with a pause of
//   1 ms on the library clock between reads, then P5 {4, 0, 0}. The first
//   failing request ends the sequence with its status (a failing status
//   read too; a write that ends there leaves the amplifier without P5). A
//   status that stays busy for kEepromBusyTimeoutMs gives 0xE01F0007.
//
// Failures: a channel or bus above 0xFFFF does not fit wIndex: 0xA010000D
// without a request. A fixed-size read answered short fails with 0xE0100900
// and leaves the output as it was (so do failures), except the audio-out
// parameters, whose bytes not received read 0. A page, a text or a command
// list of more than 65535 bytes, or a missing buffer, gives 0xE0100300
// before any request. Texts the device sends are cut at the first zero byte
// and at 512 (UART) or 12 (serial number) characters, and are always
// NUL-terminated within the caller's buffer.
//
// Contract: any thread; each function blocks for its requests (under the
// device's request lock, request/VendorRequest.h), the EEPROM write for its
// whole sequence, each request locked on its own.
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"

namespace vek::serdo {

inline constexpr uint8_t kRequest = 0x32;
inline constexpr uint16_t kDummyCommand = 1;
inline constexpr uint16_t kEepromStatus = 2;
inline constexpr uint16_t kSampleInterval = 3;
inline constexpr uint16_t kEepromPacket = 4;
inline constexpr uint16_t kEepromPage = 5;
inline constexpr uint16_t kAdcOffset = 6;
inline constexpr uint16_t kClipping = 7;
inline constexpr uint16_t kDigitalInOut = 8;
inline constexpr uint16_t kAmplifierCommand = 9;
inline constexpr uint16_t kDacqRunStatus = 10;
inline constexpr uint16_t kDacUseIdleValue = 13;
inline constexpr uint16_t kDacIdleValue = 14;
inline constexpr uint16_t kUserTrigger = 15;
inline constexpr uint16_t kDacOffset = 16;
inline constexpr uint16_t kAdcOffsetPermanent = 17;
inline constexpr uint16_t kErasePermanentAdcOffset = 18;
inline constexpr uint16_t kDacOffsetPermanent = 19;
inline constexpr uint16_t kErasePermanentDacOffset = 20;
inline constexpr uint16_t kAudioOutDac = 21;
inline constexpr uint16_t kUart = 22;
inline constexpr uint16_t kDaisyChainStatus = 23;
inline constexpr uint16_t kDaisyChainMasterSerial = 24;

// The amplifier buses (wIndex).
inline constexpr uint32_t kBusA = 0;
inline constexpr uint32_t kBusB = 1;

inline constexpr uint32_t kUartBytes = 513;
inline constexpr uint32_t kUartTextMax = 512;
inline constexpr uint32_t kMasterSerialBytes = 13;
inline constexpr uint32_t kMasterSerialTextMax = 12;
inline constexpr uint32_t kMaxTransfer = 0xFFFF;
// How long an amplifier's EEPROM may stay busy after a page write.
inline constexpr int64_t kEepromBusyTimeoutMs = 1000;

// The EEPROM command packets.
inline constexpr uint32_t kPacketWords = 3;
struct EepromPacket {
    uint32_t command = 0, argument1 = 0, argument2 = 0;
};
inline constexpr EepromPacket kWriteFirst{5, 6, 0};                            // P1
inline constexpr EepromPacket WritePage(uint32_t start) { return {0x303, 2, start}; }  // P2
inline constexpr EepromPacket ReadPage(uint32_t start) { return {0x303, 3, start}; }   // P3
inline constexpr EepromPacket kWriteStart{1, 5, 0};                            // P4
inline constexpr EepromPacket kWriteEnd{4, 0, 0};                              // P5

}  // namespace vek::serdo

uint32_t Serdo_DummyCommand(vekusb_hal_device_t* d, uint32_t dummyParameter);
uint32_t Serdo_GetSampleInterval(vekusb_hal_device_t* d, uint32_t* sampleInterval);
uint32_t Serdo_SetSampleInterval(vekusb_hal_device_t* d, uint32_t sampleInterval);
uint32_t Serdo_GetAdcOffset(vekusb_hal_device_t* d, uint32_t adcChannel, int32_t* offset);
uint32_t Serdo_SetAdcOffset(vekusb_hal_device_t* d, uint32_t adcChannel, int32_t offset);
uint32_t Serdo_SetAdcOffsetPermanent(vekusb_hal_device_t* d, uint32_t channel);
uint32_t Serdo_ErasePermanentAdcOffset(vekusb_hal_device_t* d, uint32_t channel);
uint32_t Serdo_ReadClipping(vekusb_hal_device_t* d, uint32_t bus, uint32_t* clipping);
uint32_t Serdo_GetDigInState(vekusb_hal_device_t* d, uint16_t* state);
uint32_t Serdo_SetDigOutState(vekusb_hal_device_t* d, uint16_t digOutState);
uint32_t Serdo_SendCommand(vekusb_hal_device_t* d, uint32_t bus, uint16_t command);
uint32_t Serdo_SendCommands(vekusb_hal_device_t* d, uint32_t bus, const uint16_t* commands, uint32_t count);
uint32_t Serdo_GetDacqRunStatus(vekusb_hal_device_t* d, uint16_t* status);
uint32_t Serdo_GetDacUseIdleValue(vekusb_hal_device_t* d, uint32_t dacChannel, bool* useIdle);
uint32_t Serdo_SetDacUseIdleValue(vekusb_hal_device_t* d, uint32_t dacChannel, bool useIdle);
uint32_t Serdo_GetDacIdleValue(vekusb_hal_device_t* d, uint32_t dacChannel, int32_t* idleValue);
uint32_t Serdo_SetDacIdleValue(vekusb_hal_device_t* d, uint32_t dacChannel, int32_t idleValue);
uint32_t Serdo_IsUserTriggerEnabled(vekusb_hal_device_t* d, bool* enabled);
uint32_t Serdo_EnableUserTrigger(vekusb_hal_device_t* d, bool enable);
uint32_t Serdo_GetDacOffset(vekusb_hal_device_t* d, uint32_t dacChannel, int32_t* offset);
uint32_t Serdo_SetDacOffset(vekusb_hal_device_t* d, uint32_t dacChannel, int32_t offset);
uint32_t Serdo_SetDacOffsetPermanent(vekusb_hal_device_t* d, uint32_t channel);
uint32_t Serdo_ErasePermanentDacOffset(vekusb_hal_device_t* d, uint32_t channel);
uint32_t Serdo_GetAudioOutDacParameter(vekusb_hal_device_t* d, uint32_t* frequency, uint32_t* amplification);
uint32_t Serdo_SetAudioOutDacParameter(vekusb_hal_device_t* d, uint32_t frequency, uint32_t amplification);
// The text before the first zero byte, at most 512 characters (and size - 1).
uint32_t Serdo_ReadUARTData(vekusb_hal_device_t* d, char* text, uint32_t size);
uint32_t Serdo_WriteUARTData(vekusb_hal_device_t* d, const char* commandString);
uint32_t Serdo_GetDaisyChainConnectionStatus(vekusb_hal_device_t* d, uint32_t* status);
// The text before the first zero byte, at most 12 characters (and size - 1).
uint32_t Serdo_GetDaisyChainMasterSerialNumber(vekusb_hal_device_t* d, char* text, uint32_t size);
// returned (may be null) receives the bytes the page read delivered (0 when
// it was not sent).
uint32_t Serdo_GetEEpromPage(vekusb_hal_device_t* d, uint32_t eepromStartAddress, void* buffer, uint32_t length,
                             uint32_t* returned, uint32_t bus);
uint32_t Serdo_SetEEpromPage(vekusb_hal_device_t* d, uint32_t eepromStartAddress, const void* data, uint32_t length,
                             uint32_t bus);
