// The 16-bit word stream of older callers decoded back into stimulus
// points: amplitude words in sign-magnitude form with the device's DAC
// resolution, each followed by time words, or words with an explicit
// duration each (then no word is a time word). The download of the
// decoded points (prepared for the device's own family) builds on this.
//
// Time word: bit 15 set; count n = bits 0-9, unit by bits 10-11: 0x8000 | n
// = n x 20 us, 0x8400 | n = n x 20 ms, 0x8800 | n = n x 20 s, 0x8C00 | n =
// n x 20,000 s. A count of 0 is 0, except 0x8C00 alone, which stands for
// 1024 x 20,000 s (the encoders write it so).
//
// Contract: plain functions; no shared state. DecodeLegacyWords blocks for
// the parameter requests.
#pragma once

#include <cstdint>
#include <vector>

#include "core/hal/Hal.h"
#include "stimulation/transport/StimGenTypes.h"

// The duration of a time word in us (0 for an amplitude word).
uint64_t StimGen_DecodeTimeWord(uint16_t word);

// An amplitude word as a signed amplitude: magnitude = word's bits below
// the sign bit 1 << (bits - 1), times range / steps (64-bit and wider,
// truncated toward zero), negative when the sign bit is set. bits 1-16;
// steps non-zero.
int32_t StimGen_DecodeSignMagnitude(uint16_t word, uint32_t bits, uint64_t range, uint64_t steps);

// Decodes count words into points. Reads the DAC resolution (command 50;
// 15 when the read fails) and, for destinations 0 and 1, the voltage or
// current range record of the channel. Destinations 0 and 1 decode
// sign-magnitude amplitudes, 2 and 5 take each word unchanged (steps 1).
// Without durations a time word adds its time to the point before it (one
// before the first point is dropped) and every amplitude word starts a
// point of 20 us; with durations every word is a point of its duration.
// Statuses: 0; 0xE0100300 (null words with a count, null outputs);
// 0xA0230005 (another destination); 0xA0230009 (a record with 0 steps or a
// failed read); 0xA010000D (a DAC resolution of 0 or above 16 bits, a
// channel above 0xFFFF); 0xE0100100 (no memory for the points).
uint32_t StimGen_DecodeLegacyWords(vekusb_hal_device_t* device, uint32_t channel, const uint16_t* words,
                                   const uint64_t* durations, uint32_t count, PVG_DestinationEnum destination,
                                   std::vector<int32_t>* amplitudes, std::vector<uint64_t>* pointDurations);
