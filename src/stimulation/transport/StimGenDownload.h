// Download mode of the stimulus generators: prepared stimulus data
// (StimGenEncodings.h) stored per channel and destination by the transport
// of the device's family (StimGenIdentity.h), the trigger records that bind
// channels and sync outputs to triggers, the segment and retrigger
// commands, the trigger-status query, the multiplexed bulk stream, and the
// legacy 16-bit word streams downloaded through the device's own encoding.
//
// Transports (StimGen_ClearChannel_SendPreparedData):
// - segment registers (segment family): bank (channel >> 4) & 0xF, first
//   segment bank x 16, side channel & 1 (bit 24 of every value). The time
//   slot word t (command 208) gives the port ((t >> 2) & 3) - 1, or the USB
//   port index when that field is 0; page = port x 0x4000. The version
//   register page + 0x9381 is read; on bcdDevice > 1 a bank other than 0, or
//   a version above 92, selects the bank (command 128, one word: 1 for bank
//   != 0, else 0); the free-memory answer (command 23) is the highest usable
//   segment. Each record {ticks, amplitude, sync, control} becomes three
//   time-slot register writes: page + 0x93F0 = ticks - 1 (0 for 0) | seg <<
//   16 | side << 24, page + 0x93F1 = amplitude & 0xFFFF | seg << 16 | side
//   << 24 | sync << 28, page + 0x93F4 = control + (seg << 16) + (side << 24)
//   (seg & 0xFF); then page + 0x93F2 = the last segment + (side << 24) and
//   page + 0x93F3 = the repeat word after the records + (side << 24).
//   length counts records (the terminating one included). Refused before
//   any request: append (0xA010000E, the family has no append), no record
//   or a channel above 255 (0xA010000D), a record of more than 65536 ticks
//   (0xE0100300); before the first segment write: a program that does not
//   fit below the highest usable segment (0xA010000D), so a program is
//   written whole or not at all.
// - memory ports (register writes, VekUsb_WriteRegister): with clear, one
//   zero word to page + the clear address, then length / 4 words in chunks
//   of at most 200, each one register write to page + the data port. Ports
//   by StimGen_GetMemoryPort. length must be whole words (0xA010000D).
// - control transfers of 256 bytes (0xC260-0xC26F): command 19 for
//   destination 4, 21 for every other, wIndex channel | 0x8000 on the first
//   piece of a download that replaces the channel's data.
// - small downloads (0xC240-0xC24F with bcdDevice bit 15, at most 64
//   bytes): one control OUT, command 19 for destinations 0 and 1, else 21,
//   wIndex channel | 0x8000 with clear.
// - bulk OUT on the first bulk OUT endpoint (none: 0xA0100011), a pipe
//   opened for the download and closed after it: raw (0xC248-0xC24A of the
//   maker: with clear first a control OUT without data, 19 or 21 as above,
//   wIndex channel | 0x8000; then chunks of at most 2000 words without a
//   header) or with the 6-byte header {u16 command 19 / 21, u16 channel
//   (| 0x8000 on the first chunk with clear), u16 words in the chunk}
//   followed by 2000 word slots (4006 bytes; the slots after the chunk's
//   words are 0). length must be whole 16-bit words (0xA010000D).
// The control and bulk forms carry the channel in 15 bits (above 0x7FFF:
// 0xA010000D). Every transport stops at its first failing request and
// returns its status; the device then holds part of the data.
//
// Contract: any thread; no state; each function blocks for its requests,
// each request under the device's request lock (taken per request, never
// across a download, so other requests may come in between).
#pragma once

#include <cstdint>

#include "core/hal/Hal.h"
#include "stimulation/transport/StimGenTypes.h"

namespace vek::stimgen {

// Command codes (wValue) of download mode.
inline constexpr uint16_t kSetupTrigger = 17;
inline constexpr uint16_t kChannelDataControl = 19;
inline constexpr uint16_t kSyncDataControl = 21;
inline constexpr uint16_t kGetTrigger = 69;
inline constexpr uint16_t kSegmentDefine = 128;
inline constexpr uint16_t kSegmentSelect = 129;
inline constexpr uint16_t kSegmentStart = 131;
inline constexpr uint16_t kRetriggerMode = 134;
inline constexpr uint16_t kTriggerStatus = 160;

inline constexpr uint32_t kTriggerRecordBytes = 20;
inline constexpr uint32_t kTriggerStatusBytes = 64;
inline constexpr uint32_t kSegmentRecordBytes = 16;
inline constexpr uint32_t kMemoryPortChunkWords = 200;
inline constexpr uint32_t kControlPieceBytes = 256;
inline constexpr uint32_t kBulkChunkWords = 2000;
inline constexpr uint32_t kBulkHeaderBytes = 6;
inline constexpr uint32_t kBulkTransferBytes = kBulkHeaderBytes + 2 * kBulkChunkWords;
inline constexpr uint16_t kReplaceFlag = 0x8000;

// Segment registers, relative to the page.
inline constexpr uint32_t kSegmentVersionRegister = 0x9381;
inline constexpr uint32_t kSegmentTicksRegister = 0x93F0;
inline constexpr uint32_t kSegmentAmplitudeRegister = 0x93F1;
inline constexpr uint32_t kSegmentLastRegister = 0x93F2;
inline constexpr uint32_t kSegmentRepeatRegister = 0x93F3;
inline constexpr uint32_t kSegmentControlRegister = 0x93F4;
inline constexpr uint32_t kSegmentBankVersion = 92;
inline constexpr uint32_t kSegmentPageSize = 0x4000;

// Where a memory-port device stores a channel's data.
struct MemoryPort {
    uint32_t page = 0;
    uint32_t dataPort = 0;      // relative to the page
    uint32_t clearAddress = 0;  // relative to the page
};

}  // namespace vek::stimgen

// ---- prepared data ----
// length: records for the segment family, bytes for the others. data may be
// null only with length 0. clear 1 replaces the channel's stored data, 0
// adds to it.
uint32_t StimGen_ClearChannel_SendPreparedData(vekusb_hal_device_t* device, uint32_t channel, const void* data,
                                               int32_t length, PVG_DestinationEnum destination, uint8_t clear);
uint32_t StimGen_SendPreparedData(vekusb_hal_device_t* device, uint32_t channel, const void* data, int32_t length,
                                  PVG_DestinationEnum destination);
uint32_t StimGen_AppendPreparedData(vekusb_hal_device_t* device, uint32_t channel, const void* data, int32_t length,
                                    PVG_DestinationEnum destination);
// The same from a byte count, checked against the family's form first: the
// segment family takes 16 x n + 4 bytes (n records, then the repeat word),
// the others whole words of their encoding; another size, or one beyond 31
// bits, gives 0xA010000D without a request.
uint32_t StimGen_ClearChannel_SendPreparedBytes(vekusb_hal_device_t* device, uint32_t channel, const void* data,
                                                uint64_t bytes, PVG_DestinationEnum destination, uint8_t clear);

// The page, data port and clear address of a memory-port device for the
// channel and destination (destination 2, sync-out data, has ports of its
// own): the list-word family asks the time slot (command 208), the
// reported-port devices commands 135 / 136, the fixed-port devices
// (0xC541-0xC543, channels in groups of 3) the slot as well, falling back to
// the fixed pages 0x9000, 0xA000, 0xD000, 0xE000 of groups 0-3 when the
// query fails or the slot is 2 or more. A group above 3 or an address
// beyond 32 bits gives 0xA010000D; a device of another transport
// 0xA010000E; a failing query its status.
uint32_t StimGen_GetMemoryPort(vekusb_hal_device_t* device, uint32_t channel, PVG_DestinationEnum destination,
                               vek::stimgen::MemoryPort* port);

// The raw word streams of the classic control path (commands 19 / 21):
// wIndex as given (the channel, | 0x8000 to replace).
uint32_t StimGen_SendChannelDataControl(vekusb_hal_device_t* device, uint16_t wIndex, const void* data,
                                        uint32_t length);
uint32_t StimGen_SendSyncDataControl(vekusb_hal_device_t* device, uint16_t wIndex, const void* data, uint32_t length);

// ---- triggers ----
// n zeroed 20-byte records {channel map, sync-out map, repeat, digital-out
// map, autostart}, each field from its array (a null array leaves it 0),
// sent with command 17, wIndex firstTrigger. n = 0 sends nothing; a first
// trigger above 0xFFFF or records beyond 65535 bytes give 0xA010000D.
uint32_t StimGen_SetupTrigger(vekusb_hal_device_t* device, uint32_t firstTrigger, uint32_t n, const uint32_t* channelMap,
                              const uint32_t* syncoutMap, const uint32_t* digoutMap, const uint32_t* autostart,
                              const uint32_t* repeat);
uint32_t StimGen_SetupTriggerSingle(vekusb_hal_device_t* device, uint16_t trigger, uint32_t channelMap,
                                    uint32_t syncoutMap, uint32_t digoutMap, uint32_t autostart, uint32_t repeat);
// Command 69: n records; the fields of records that did not arrive are 0.
// Any array may be null. Records beyond 65535 bytes give 0xA010000D; no room
// for the answer 0xE0100100.
uint32_t StimGen_GetTrigger(vekusb_hal_device_t* device, uint32_t n, uint32_t* channelMap, uint32_t* syncoutMap,
                            uint32_t* digoutMap, uint32_t* autostart, uint32_t* repeat);

// ---- segments and retrigger ----
// Command 128 with the n words after the number of segments (command 133,
// 100 when that query fails): a longer list gives 0xA010000D unsent.
uint32_t StimGen_SegmentDefine(vekusb_hal_device_t* device, uint32_t n, const uint32_t* words);
// Command 128 with one word: 1 for a bank other than 0, else 0.
uint32_t StimGen_SelectSegmentBank(vekusb_hal_device_t* device, uint32_t bank);
// Command 129, wIndex flags, the u32 segment.
uint32_t StimGen_SegmentSelect(vekusb_hal_device_t* device, uint32_t segment, uint16_t flags);
// Command 131, wIndex flags, 5 bytes {u32 segment, u8 trigger map}.
uint32_t StimGen_SegmentStart(vekusb_hal_device_t* device, uint8_t triggerMap, uint32_t segment, uint16_t flags);
// Command 134, wIndex 0x8000 + trigger (a negative trigger: 0, all
// triggers), {u32 same, u32 other} (RetriggerActionEnum values).
uint32_t StimGen_SetupRetriggerMode(vekusb_hal_device_t* device, int8_t trigger, uint32_t same, uint32_t other);
// Command 160: up to 64 bytes into reply (zeroed first); *received (may be
// null) the count that came.
uint32_t StimGen_QueryTriggerstatus(vekusb_hal_device_t* device, uint8_t* reply, uint32_t* received);

// ---- the multiplexed stream ----
// The first bulk OUT endpoint; 0xA0100011 when there is none.
uint32_t StimGen_FindBulkOutEndpoint(vekusb_hal_device_t* device, uint8_t* endpoint);
// Opens a pipe on it into *pipe (null on failure).
uint32_t StimGen_OpenMultiplexedStream(vekusb_hal_device_t* device, vekusb_hal_pipe_t** pipe);
// Writes count x 2 bytes in one transfer; 0xE0100600 without a pipe,
// 0xA010000D for more than 31 bits of bytes.
uint32_t StimGen_SendMultiplexedData(vekusb_hal_pipe_t* pipe, const uint16_t* data, uint32_t count);
// Closes and nulls *pipe; 0xE0100600 when there is none.
uint32_t StimGen_CloseMultiplexedStream(vekusb_hal_pipe_t** pipe);

// ---- legacy word streams ----
// Decodes the words into points (StimGen_DecodeLegacyWords), prepares them
// for the device's family (StimGen_PrepareData, repeat 0) and replaces the
// channel's data with them; the first failing step's status. durations may
// be null. Channel data is destination 0, sync data destination 2.
uint32_t StimGen_SendLegacyData(vekusb_hal_device_t* device, uint32_t channel, const uint16_t* words,
                                const uint64_t* durations, uint32_t count, PVG_DestinationEnum destination);
uint32_t StimGen_SendLegacyData32(vekusb_hal_device_t* device, uint32_t channel, const uint16_t* words,
                                  const uint32_t* durations, uint32_t count, PVG_DestinationEnum destination);
uint32_t StimGen_SendChannelData(vekusb_hal_device_t* device, uint32_t channel, const uint16_t* words,
                                 const uint64_t* durations, uint32_t count);
uint32_t StimGen_SendSyncData(vekusb_hal_device_t* device, uint32_t channel, const uint16_t* words,
                              const uint64_t* durations, uint32_t count);
uint32_t StimGen_SendChannelData32(vekusb_hal_device_t* device, uint32_t channel, const uint16_t* words,
                                   const uint32_t* durations, uint32_t count);
uint32_t StimGen_SendSyncData32(vekusb_hal_device_t* device, uint32_t channel, const uint16_t* words,
                                const uint32_t* durations, uint32_t count);
