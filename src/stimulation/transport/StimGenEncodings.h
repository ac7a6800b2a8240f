// Stimulus encodings: StimGen_PrepareData turns a list of stimulus points
// (amplitude and duration per point; duration 0 is a loop marker: amplitude
// 0 opens a loop, amplitude n closes the innermost open one with n passes,
// 0xFFFFFFFF without end where an encoding can say so) into the bytes one
// channel of a generator stores, in the encoding of the generator's family
// (StimGenIdentity.h), and can return the points with every loop unrolled.
// StimGen_CreateSideband builds a sideband (sync-bit) sequence with hold
// times from a stimulus-active list. The encoders themselves are in
// StimGenEncoders.h.
//
// Families and what they take:
// - list words (10 us ticks): destinations 0 (voltage), 2 and 5 (raw);
// - block words (tick from the output rate): 0-5;
// - classic words (20 us samples, loops unrolled): 0, 1, 2 and 5, the
//   raw values below 0x8000;
// - segment records (tick from command 51): 1, 4 and 6-11.
// Any other destination gives 0xA0230005 "Stimulation destination type not
// available". Amplitudes are scaled as code = amplitude x steps / range
// (64-bit and wider arithmetic, truncated toward zero) from the channel's
// voltage (0, 3) or current (1, 4, 6-11) range record; raw destinations
// take the value's low 16 bits.
//
// Device data: bytes for the word families; for the segment family
// *length counts 16-byte records including the terminating one, and the
// buffer holds 16 x length + 4 bytes (the records, then the repeat word);
// *dataBytes, when given, is the byte count for every family.
//
// Statuses (PrepareData):
//   0xA0230002  more loops open than the encoding nests (list and block 10,
//               segment 99, 100 while peeling)
//   0xA0230003  loop end without an open loop (segment family, peeling)
//   0xA0230004  a loop count the encoding cannot hold (list and block above
//               0x0FFFFFFF, except 0xFFFFFFFF without end; segment above 256)
//   0xA0230005  a destination the family has no code for
//   0xA0230006  a loop body longer than the loop word addresses, a record
//               index past what the segment control addresses
//   0xA0230008  a time resolution below 1000 ns (0 included)
//   0xA0230009  a range record with 0 steps or range 0, or a failed read
//   0xA023000A  an empty loop body (list, block and segment families)
//   0xA010000D  a classic device whose DAC resolution is outside 2-15 bits
//   0xE0100100  an allocation that fails, or an output whose count or byte
//               size does not fit 31 bits
//   0xE0100300  null arrays with a count, a negative count, a segment point
//               of more than 0xFFFFFFFF ticks, a segment amplitude outside
//               the 16 bits of its destination, a classic raw value from
//               0x8000 up
//   and the request layer's status of a failed parameter read.
// On failure the outputs hold what was built so far; free them all the same.
//
// Contract: any thread; no shared state. PrepareData blocks for the
// parameter requests of the device (none for a null device); CreateSideband
// sends nothing.
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"
#include "stimulation/transport/StimGenTypes.h"

// Steps, each only when its outputs are given:
// 1. all given outputs are nulled and the counts set to 0;
// 2. with unrolledAmplitude, unrolledDuration and unrolledCount: the points
//    with every loop unrolled (counts <= 0 read as signed drop the body,
//    loops still open at the end play once, unmatched ends are ignored);
//    unrolledSync too when both sync and unrolledSync are given. No device
//    is needed;
// 3. a null device ends here with status 0;
// 4. reads the DAC resolution (command 50; 15 when the read fails) and
//    the range record of the destination;
// 5. with data and length: the device data of the family.
uint32_t StimGen_PrepareData(vekusb_hal_device_t* device, int32_t channel, const int32_t* amplitude,
                             const uint32_t* sync, const uint64_t* duration, int32_t count,
                             PVG_DestinationEnum destination, uint32_t repeat, uint8_t** data, int32_t* length,
                             int32_t** unrolledAmplitude, uint32_t** unrolledSync, uint64_t** unrolledDuration,
                             int32_t* unrolledCount, uint64_t* dataBytes = nullptr);

// Frees the buffers PrepareData handed out and nulls the pointers; each may
// be null or point to null.
void StimGen_FreePreparedData(uint8_t** data, int32_t** unrolledAmplitude, uint32_t** unrolledSync,
                              uint64_t** unrolledDuration);

// The sideband of a stimulus-active list: a point with stimulus-active set
// gives {syncout | 0x19, duration} and restarts the three hold timers
// (bit 0x1 bit0Time, bit 0x8 bit3Time, bit 0x10 bit4Time, in us); an
// inactive point is cut where a running timer runs out, each piece
// carrying syncout and the bits of the timers still running. Loops: the
// body is processed once, then, for counts of 2 or more (signed) and
// 0xFFFFFFFF, once more inside a loop {0, 0} ... {count - 1, 0} (0xFFFFFFFF
// stays); the timers carry over. Loops still open at the end are processed
// once; unmatched ends are ignored. syncout may be null (0). Statuses: 0,
// 0xE0100300 (null arrays with a count, a negative count, null outputs),
// 0xE0100100 (allocation, or more than 2^31 - 1 entries). On failure the
// outputs hold what was built so far.
uint32_t StimGen_CreateSideband(vekusb_hal_device_t* device, const uint32_t* stimulusActive, const uint32_t* syncout,
                                const uint64_t* duration, int32_t count, uint32_t** sideband,
                                uint64_t** sidebandDuration, int32_t* sidebandCount, uint32_t bit0Time,
                                uint32_t bit3Time, uint32_t bit4Time);
void StimGen_FreeSideband(uint32_t** sideband, uint64_t** sidebandDuration);
