// Three of the function objects every CMeaUSBDevice makes for itself:
// - CMeFunction switches the MEA amplifier's transformers (requests 0x59 to
//   0x5F, VekUsb_SetTransformer);
// - CMeaAudioFunction routes recording channels to the audio output
//   (Mea_GetNumberOfAudioChannels, Mea_GetAudioChannels,
//   Mea_SetAudioChannels);
// - CMeaDigitalDataFunction sets and reads the digital data word
//   (Mea_GetDigitalData, Mea_SetDigitalData: property 59 {value, mask}).
//
// Failure styles: CMeFunction and CMeaAudioFunction return their status
// and record nothing; CMeaDigitalDataFunction records it through the parent
// (CVekUsbFunction::SetStatusAndThrow) and returns 0 from a failed read.
//
// Contract: as CVekUsbFunction's; each method blocks for its one request.
#pragma once

#include <cstdint>

#include "acquisition/mea/MeaCommands.h"
#include "core/device/VekUsbFunction.h"

class CMeFunction : public CVekUsbFunction {
public:
    explicit CMeFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}

    // Transformer `index` (0-6: request 0x59 + index) on or off: wValue 48,
    // wIndex 1 for on and 0 for off, no data. Another index: 0xA010000D
    // unsent.
    uint32_t SetTransformer(uint32_t index, bool onoff);
};

class CMeaAudioFunction : public CVekUsbFunction {
public:
    explicit CMeaAudioFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}

    // How many audio channels the device has (its unknown answer: 0).
    uint32_t GetNumberOfAudioChannels(uint32_t* number);
    // Reads up to n entries into buffer (room for n); *received = the
    // entries that came whole. n x 8 bytes beyond one request (65535)
    // gives 0xE0100300 unsent.
    uint32_t GetAudioChannels(uint32_t n, vek::mea::AudioChannel* buffer, uint32_t* received, uint16_t virtualDevice);
    // Sends n entries.
    uint32_t SetAudioChannels(uint32_t n, const vek::mea::AudioChannel* entries, uint16_t virtualDevice);
};

class CMeaDigitalDataFunction : public CVekUsbFunction {
public:
    explicit CMeaDigitalDataFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}

    // The value word of the device's {value, mask} answer.
    uint32_t GetDigitalData();
    // Sets the bits of `mask` to those of `value`.
    void SetDigitalData(uint32_t value, uint32_t mask);
    // Sets one bit (the bit number taken modulo 32).
    void SetDigitalData(uint32_t bit, bool value);
};
