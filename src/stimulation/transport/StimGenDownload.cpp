/*
 * Downloads encoded stimulus data to a USB stimulation device and sets up the triggers and
 * segments that play it. StimGen_ClearChannel_SendPreparedData is the hub: it reads the device's
 * identity and picks register writes, control requests or bulk transfers by its download kind. The
 * send, append and legacy word calls all lead there, the legacy ones after decoding and preparing
 * their words. Trigger and segment setup bypasses this choice and packs little-endian words into
 * one vendor request. Results are status codes with 0 for success; a failure midway through a
 * download can leave part of the data in the device.
 */
#include "stimulation/transport/StimGenDownload.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/Status.h"
#include "core/hal/LittleEndian.h"
#include "core/request/VendorRequest.h"
#include "stimulation/transport/StimBuffer.h"
#include "stimulation/transport/StimGenCommands.h"
#include "stimulation/transport/StimGenEncodings.h"
#include "stimulation/transport/StimGenIdentity.h"
#include "stimulation/transport/StimGenLegacyWords.h"

using namespace vek::stimgen;
using namespace vek::le;
using vek::Status_InvalidParameter;
using vek::Status_InvalidParameterCombination;
using vek::Status_NoMemory;
using vek::Status_ParameterOutOfRange;

namespace {

// A USB control transfer carries its length in 16 bits, so larger payloads are refused instead of
// being cut.
constexpr uint32_t kMaxControlLength = 0xFFFF;
constexpr uint32_t kLast16 = 0xFFFF;
// Keeps channel numbers within 15 bits, which leaves the top bit of the 16-bit wIndex free of
// channel bits.
constexpr uint32_t kLastControlChannel = 0x7FFF;
constexpr uint32_t kLastSegmentChannel = 0xFF;
// The ticks register is given the duration minus one, so 0x10000 ticks is the longest duration
// that fits 16 bits; it is written as 0xFFFF.
constexpr uint32_t kMaxSegmentTicks = 0x10000;
constexpr uint8_t kTransferBulk = 2;
constexpr uint8_t kDirectionOut = 0x00;
constexpr uint32_t kMaxEndpoints = 32;

constexpr uint32_t kListPageBase = 0x9000;
constexpr uint32_t kListSlotPage = 0x4000;
constexpr uint32_t kGroupPage = 0x1000;
// Pages for groups of three channels, used when no slot below 2 is known. They match what the slot
// formula gives for slots 0 and 1; the last is 0x9000 + 0x4000 + 0x1000 = 0xE000.
constexpr uint32_t kFixedGroupPages[4] = {0x9000, 0xA000, 0xD000, 0xE000};

using D = PVG_DestinationEnum;

bool IsSync(D d) { return d == D::syncoutdata; }
// The command of the classic control and bulk paths: 19 for destinations 0
// and 1, 21 for the others.
uint16_t ClassicCommand(D d)
{
    return d == D::channeldata_voltage || d == D::channeldata_current ? kChannelDataControl : kSyncDataControl;
}

uint32_t Out(vekusb_hal_device_t* device, uint16_t command, uint16_t wIndex, const void* data, uint32_t length)
{
    // An empty request goes out with a null pointer, whatever the caller passed as data.
    return VekUsb_VendorRequestOut(device, kRequest, command, wIndex, length ? data : nullptr, length);
}

// An address within 32 bits.
uint32_t Address(uint64_t value, uint32_t* out)
{
    // Tested before the cast, which would silently drop the high bits and address a different
    // register. On failure *out keeps its old value.
    if (value > std::numeric_limits<uint32_t>::max())
        return Status_ParameterOutOfRange;
    *out = uint32_t(value);
    return 0;
}

// ---- segment registers ----

uint32_t SendSegments(vekusb_hal_device_t* device, const Identity& id, uint32_t channel, const uint8_t* data,
                      int32_t length, uint8_t clear)
{
    // Here length counts records, not bytes, and one more 32-bit word must follow the last record
    // in data. Writing starts at the first segment of the channel's bank each time, so appending
    // is impossible and a call without clear is refused.
    if (!clear)
        return Status_InvalidParameterCombination;
    if (channel > kLastSegmentChannel || length < 1)
        return Status_ParameterOutOfRange;
    if (!data)
        return Status_InvalidParameter;
    const uint32_t records = uint32_t(length);
    // The first word of a record is its duration. All of them are checked before any register is
    // written, so a bad record late in the list leaves the old program untouched.
    for (uint32_t r = 0; r < records; ++r)
        if (Get32(data + kSegmentRecordBytes * r) > kMaxSegmentTicks)
            return Status_InvalidParameter;
    // The channel number packs two things: bits 4 to 7 are the bank of 16 segments and bit 0 is
    // the side. Channel 0x35 gives bank 3, first segment 48 and side bit 1 << 24.
    const uint32_t bank = (channel >> 4) & 0xF;
    const uint32_t first = bank * 16;
    const uint32_t side = (channel & 1) << 24;
    // The time slot word and the page of its port.
    uint32_t t = 0;
    if (const uint32_t s = StimGen_GetHeadstage(device, &t))
        return s;
    // Bits 2 and 3 of the time slot word hold the port counted from 1. With t = 8 they read 2, so
    // port 1 is used. Zero means the word names no port, and the USB port index is asked for
    // instead.
    uint32_t port = (t >> 2) & 3;
    if (port != 0) {
        port -= 1;
    } else if (const uint32_t s = VekUsb_GetUsbPortIndex(device, &port)) {
        return s;
    }
    const uint32_t page = port * kSegmentPageSize;
    uint32_t version = 0;
    if (const uint32_t s = VekUsb_ReadRegisterTimeSlot(device, page + kSegmentVersionRegister, &version, 1, t))
        return s;
    // Devices with bcdDevice 0 or 1 get no bank request. On later ones a nonzero bank is always
    // selected, and bank 0 just when the version register is above kSegmentBankVersion.
    if (id.bcdDevice > 1 && (bank != 0 || version > kSegmentBankVersion))
        if (const uint32_t s = StimGen_SelectSegmentBank(device, bank))
            return s;
    // Receives the highest usable segment index, not a count. Bank 1 with 20 records starts at 16
    // and needs index 35, so the program is accepted if this is 35 or more.
    uint32_t highest = 0;
    if (const uint32_t s = StimGen_GetAvailableMemory(device, &highest))
        return s;
    // The whole program must fit before anything of it is written.
    if (uint64_t(first) + records - 1 > highest)
        return Status_ParameterOutOfRange;
    uint32_t seg = first;
    for (uint32_t r = 0; r < records; ++r, ++seg) {
        const uint8_t* rec = data + kSegmentRecordBytes * r;
        const uint32_t ticks = Get32(rec);
        const uint32_t amplitude = Get32(rec + 4), sync = Get32(rec + 8), control = Get32(rec + 12);
        const uint32_t segField = (seg & 0xFF) << 16;
        // Each register word carries its own target: the segment number in bits 16 to 23 and the
        // side in bit 24. The value sits in the low 16 bits for ticks and amplitude, and the low
        // four bits of sync land in bits 28 to 31. Durations of 0 and 1 ticks both write 0, as the
        // subtraction must not wrap.
        const uint32_t words[3][2] = {
            {kSegmentTicksRegister, (ticks ? ticks - 1 : 0) | segField | side},
            {kSegmentAmplitudeRegister, (amplitude & 0xFFFF) | segField | side | sync << 28},
            {kSegmentControlRegister, control + segField + side},
        };
        for (const auto& w : words)
            if (const uint32_t s = VekUsb_WriteRegisterTimeSlot(device, page + w[0], &w[1], 1, t))
                return s;
    }
    // After the loop seg is one past the last segment written, and at least one record was
    // required, so the subtraction cannot go below first. Three records from segment 16 give 18.
    // This register is written after the segments it refers to.
    const uint32_t last = (seg - 1) + side;
    if (const uint32_t s = VekUsb_WriteRegisterTimeSlot(device, page + kSegmentLastRegister, &last, 1, t))
        return s;
    // The word behind the last record is the repeat value. It is why the byte form of this data is
    // four bytes longer than its records.
    const uint32_t repeat = Get32(data + kSegmentRecordBytes * records) + side;
    return VekUsb_WriteRegisterTimeSlot(device, page + kSegmentRepeatRegister, &repeat, 1, t);
}

// ---- memory ports ----

uint32_t ListPort(vekusb_hal_device_t* device, uint32_t channel, D destination, MemoryPort* port)
{
    // The slot moves the page by 0x4000, the channel moves the data port by 8 and the clear
    // address by 64. Slot 1, channel 2 without sync gives page 0xD000, data port 0xF30 and clear
    // address 0xE8C. The sums are made in 64 bits so that Address can detect overflow.
    uint32_t slot = 0;
    if (const uint32_t s = StimGen_GetHeadstage(device, &slot))
        return s;
    const bool sync = IsSync(destination);
    if (const uint32_t s = Address(uint64_t(kListPageBase) + uint64_t(slot) * kListSlotPage, &port->page))
        return s;
    if (const uint32_t s = Address(uint64_t(sync ? 0xF24 : 0xF20) + 8ull * channel, &port->dataPort))
        return s;
    return Address(uint64_t(sync ? 0xE2C : 0xE0C) + 64ull * channel, &port->clearAddress);
}

// Channels are served in groups of three, each group on its own page, with the position k inside
// the group choosing the port. There are two ways to find the page, depending on whether the
// headstage query gives a slot below 2.
uint32_t FixedPort(vekusb_hal_device_t* device, uint32_t channel, D destination, MemoryPort* port)
{
    uint32_t slot = 0;
    uint32_t k = 0;
    // A failed query is not passed on as an error; it leads to the fixed table below.
    if (StimGen_GetHeadstage(device, &slot) == 0 && slot < 2) {
        // The slot already decides the page pair, so the channel counts within six. Slot 1,
        // channel 4 gives page 0xE000 and k = 1, hence data port 0xF28.
        const uint32_t c = channel % 6;
        port->page = kListPageBase + slot * kListSlotPage + (c / 3) * kGroupPage;
        k = c % 3;
    } else {
        // Without a usable slot the channel alone selects the page: channel 7 is group 2, page
        // 0xD000, k = 1. Channel 12 would be group 4, past the end of the table, and is refused.
        const uint32_t group = channel / 3;
        if (group > 3)
            return Status_ParameterOutOfRange;
        port->page = kFixedGroupPages[group];
        k = channel % 3;
    }
    const bool sync = IsSync(destination);
    port->dataPort = (sync ? 0xF24 : 0xF20) + 8 * k;
    port->clearAddress = (sync ? 0x22C : 0x20C) + 64 * k;
    return 0;
}

// The device reports both addresses itself. The page stays 0 so that the common page plus offset
// sum in SendMemoryPort yields them unchanged.
uint32_t ReportedPort(vekusb_hal_device_t* device, uint32_t channel, D destination, MemoryPort* port)
{
    const uint32_t d = uint32_t(destination);
    port->page = 0;
    if (const uint32_t s = StimGen_GetDataPortAddress(device, d, channel, &port->dataPort))
        return s;
    return StimGen_GetDataPortControlAddress(device, d, channel, &port->clearAddress);
}

// Writes 32-bit words through a single data port register. A length of 0 is allowed and, with
// clear set, just clears the channel.
uint32_t SendMemoryPort(vekusb_hal_device_t* device, uint32_t channel, const uint8_t* data, int32_t length,
                        D destination, uint8_t clear)
{
    if (length % 4 != 0)
        return Status_ParameterOutOfRange;
    MemoryPort port;
    if (const uint32_t s = StimGen_GetMemoryPort(device, channel, destination, &port))
        return s;
    // Both addresses are worked out before the first write, so an address that does not fit leaves
    // the channel's memory as it was.
    uint32_t dataAddress = 0, clearAddress = 0;
    if (const uint32_t s = Address(uint64_t(port.page) + port.dataPort, &dataAddress))
        return s;
    if (const uint32_t s = Address(uint64_t(port.page) + port.clearAddress, &clearAddress))
        return s;
    if (clear) {
        const uint32_t zero = 0;
        if (const uint32_t s = VekUsb_WriteRegister(device, clearAddress, &zero, 1))
            return s;
    }
    const uint32_t words = uint32_t(length) / 4;
    uint32_t chunk[kMemoryPortChunkWords];
    for (uint32_t done = 0; done < words;) {
        // Each chunk goes to the same dataAddress; the address must not advance with done, because
        // the neighbouring ports belong to other channels. The copy into chunk gives the register
        // call properly aligned words even if data is not aligned.
        const uint32_t n = std::min(words - done, kMemoryPortChunkWords);
        std::memcpy(chunk, data + 4 * size_t(done), 4 * size_t(n));
        if (const uint32_t s = VekUsb_WriteRegister(device, dataAddress, chunk, n))
            return s;
        done += n;
    }
    return 0;
}

// ---- control transfers ----

uint32_t SendControl256(vekusb_hal_device_t* device, uint32_t channel, const uint8_t* data, int32_t length,
                        D destination, uint8_t clear)
{
    if (channel > kLastControlChannel)
        return Status_ParameterOutOfRange;
    // The split differs from ClassicCommand: here channeldata_positive_current takes the channel
    // data command and the other destinations, voltage and current included, take the sync
    // command.
    const uint16_t command = destination == D::channeldata_positive_current ? kChannelDataControl : kSyncDataControl;
    const uint32_t bytes = uint32_t(length);
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t n = std::min(bytes - done, kControlPieceBytes);
        // The replace flag goes with the first piece alone. Repeating it would make later pieces
        // discard the ones before them instead of extending them.
        const uint16_t wIndex = uint16_t(channel | (done == 0 && clear ? kReplaceFlag : 0));
        if (const uint32_t s = Out(device, command, wIndex, data + done, n))
            return s;
        done += n;
    }
    return 0;
}

// ---- bulk ----

class Pipe {
public:
    // Closes the pipe on every way out of SendBulk, including early returns after a failed write.
    // The null test covers an open that never produced a handle.
    ~Pipe()
    {
        if (m_pipe)
            VekUsb_hal_ClosePipe(&m_pipe);
    }
    vekusb_hal_pipe_t** Out() { return &m_pipe; }
    vekusb_hal_pipe_t* Get() const { return m_pipe; }

private:
    vekusb_hal_pipe_t* m_pipe = nullptr;
};

uint32_t SendBulk(vekusb_hal_device_t* device, const Identity& id, uint32_t channel, const uint8_t* data,
                  int32_t length, D destination, uint8_t clear)
{
    // Data travels as 16-bit words, so an odd byte count cannot be sent.
    if (channel > kLastControlChannel || length % 2 != 0)
        return Status_ParameterOutOfRange;
    const uint16_t command = ClassicCommand(destination);
    Pipe pipe;
    // Opened before anything is cleared, so a device without a usable bulk endpoint keeps its old
    // channel contents.
    if (const uint32_t s = StimGen_OpenMultiplexedStream(device, pipe.Out()))
        return s;
    const uint32_t words = uint32_t(length) / 2;
    // Raw bulk data has no header to carry the replace flag. Clearing is therefore a separate,
    // empty control request that must come before the first write to the pipe.
    if (id.download == Download::RawBulk) {
        if (clear)
            if (const uint32_t s = Out(device, command, uint16_t(channel | kReplaceFlag), nullptr, 0))
                return s;
        for (uint32_t done = 0; done < words;) {
            const uint32_t n = std::min(words - done, kBulkChunkWords);
            if (const uint32_t s = VekUsb_hal_WritePipe(pipe.Get(), data + 2 * size_t(done), 2 * n))
                return s;
            done += n;
        }
        return 0;
    }
    uint8_t transfer[kBulkTransferBytes];
    for (uint32_t done = 0; done < words;) {
        const uint32_t n = std::min(words - done, kBulkChunkWords);
        // Transfers have a fixed size, even the last one. Zeroing first keeps words of the
        // previous chunk out of the unused tail.
        std::memset(transfer, 0, sizeof transfer);
        Put16(transfer, command);
        Put16(transfer + 2, uint16_t(channel | (done == 0 && clear ? kReplaceFlag : 0)));
        // The count tells the device how many words after the header are real, the rest being
        // padding.
        Put16(transfer + 4, uint16_t(n));
        std::memcpy(transfer + kBulkHeaderBytes, data + 2 * size_t(done), 2 * size_t(n));
        if (const uint32_t s = VekUsb_hal_WritePipe(pipe.Get(), transfer, sizeof transfer))
            return s;
        done += n;
    }
    return 0;
}

}  // namespace

// ---- prepared data ----

uint32_t StimGen_ClearChannel_SendPreparedData(vekusb_hal_device_t* device, uint32_t channel, const void* data,
                                               int32_t length, PVG_DestinationEnum destination, uint8_t clear)
{
    // The meaning of length depends on the download kind: records for SegmentRegisters, bytes for
    // the rest. Callers that hold a byte count should use StimGen_ClearChannel_SendPreparedBytes,
    // which converts it.
    Identity id;
    if (const uint32_t s = StimGen_GetIdentity(device, &id))
        return s;
    if (length < 0)
        return Status_ParameterOutOfRange;
    if (!data && length > 0)
        return Status_InvalidParameter;
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (id.download) {
    case Download::SegmentRegisters:
        return SendSegments(device, id, channel, bytes, length, clear);
    case Download::ListPortRegisters:
    case Download::FixedPortRegisters:
    case Download::ReportedPortRegisters:
        return SendMemoryPort(device, channel, bytes, length, destination, clear);
    case Download::Control256:
        return SendControl256(device, channel, bytes, length, destination, clear);
    case Download::RawBulk:
    case Download::HeaderBulk:
        // On devices with this option, short data fits into one control request, which spares
        // opening a bulk pipe. The channel limit is repeated here because this path does not pass
        // through SendBulk.
        if (id.smallDownloadsByControl && uint32_t(length) <= kSmallControlDownloadLimit) {
            if (channel > kLastControlChannel)
                return Status_ParameterOutOfRange;
            return Out(device, ClassicCommand(destination), uint16_t(channel | (clear ? kReplaceFlag : 0)), bytes,
                       uint32_t(length));
        }
        return SendBulk(device, id, channel, bytes, length, destination, clear);
    }
    return Status_ParameterOutOfRange;
}

uint32_t StimGen_SendPreparedData(vekusb_hal_device_t* device, uint32_t channel, const void* data, int32_t length,
                                  PVG_DestinationEnum destination)
{
    return StimGen_ClearChannel_SendPreparedData(device, channel, data, length, destination, 1);
}

// With clear set to 0 the new data follows what the channel holds. Devices that use segment
// registers refuse this with Status_InvalidParameterCombination.
uint32_t StimGen_AppendPreparedData(vekusb_hal_device_t* device, uint32_t channel, const void* data, int32_t length,
                                    PVG_DestinationEnum destination)
{
    return StimGen_ClearChannel_SendPreparedData(device, channel, data, length, destination, 0);
}

// Takes the size in bytes for every family and turns it into the length the hub expects. It also
// checks that the size is a whole number of the family's units.
uint32_t StimGen_ClearChannel_SendPreparedBytes(vekusb_hal_device_t* device, uint32_t channel, const void* data,
                                                uint64_t bytes, PVG_DestinationEnum destination, uint8_t clear)
{
    Identity id;
    if (const uint32_t s = StimGen_GetIdentity(device, &id))
        return s;
    if (bytes > uint64_t(std::numeric_limits<int32_t>::max()))
        return Status_ParameterOutOfRange;
    uint64_t length = bytes;
    switch (id.family) {
    case Family::Segment:
        // A segment program is a row of records plus one 4-byte repeat word: 4 + 3 *
        // kSegmentRecordBytes bytes become length 3. The test for fewer than 4 bytes must come
        // first, since the unsigned subtraction would wrap. Exactly 4 bytes give length 0, which
        // SendSegments then refuses.
        if (bytes < 4 || (bytes - 4) % kSegmentRecordBytes != 0)
            return Status_ParameterOutOfRange;
        length = (bytes - 4) / kSegmentRecordBytes;
        break;
    case Family::ListWord:
    case Family::BlockWord:
        if (bytes % 4 != 0)
            return Status_ParameterOutOfRange;
        break;
    case Family::Classic:
        if (bytes % 2 != 0)
            return Status_ParameterOutOfRange;
        break;
    }
    return StimGen_ClearChannel_SendPreparedData(device, channel, data, int32_t(length), destination, clear);
}

// Resolves a channel to its page and port offsets for the three register download kinds; other
// kinds have no such port. The result is zeroed first and is meaningful only when the status is 0.
uint32_t StimGen_GetMemoryPort(vekusb_hal_device_t* device, uint32_t channel, PVG_DestinationEnum destination,
                               MemoryPort* port)
{
    if (!port)
        return Status_InvalidParameter;
    *port = MemoryPort{};
    Identity id;
    if (const uint32_t s = StimGen_GetIdentity(device, &id))
        return s;
    switch (id.download) {
    case Download::ListPortRegisters:
        return ListPort(device, channel, destination, port);
    case Download::FixedPortRegisters:
        return FixedPort(device, channel, destination, port);
    case Download::ReportedPortRegisters:
        return ReportedPort(device, channel, destination, port);
    default:
        return Status_InvalidParameterCombination;
    }
}

// wIndex is sent as given, so the caller must combine the channel and any flag itself.
uint32_t StimGen_SendChannelDataControl(vekusb_hal_device_t* device, uint16_t wIndex, const void* data, uint32_t length)
{
    if (!data && length)
        return Status_InvalidParameter;
    return Out(device, kChannelDataControl, wIndex, data, length);
}

uint32_t StimGen_SendSyncDataControl(vekusb_hal_device_t* device, uint16_t wIndex, const void* data, uint32_t length)
{
    if (!data && length)
        return Status_InvalidParameter;
    return Out(device, kSyncDataControl, wIndex, data, length);
}

// ---- triggers ----

uint32_t StimGen_SetupTrigger(vekusb_hal_device_t* device, uint32_t firstTrigger, uint32_t n, const uint32_t* channelMap,
                              const uint32_t* syncoutMap, const uint32_t* digoutMap, const uint32_t* autostart,
                              const uint32_t* repeat)
{
    // firstTrigger travels in the 16-bit wIndex and the records in one control transfer. The
    // product is taken in 64 bits so that a huge n cannot wrap past the limit.
    if (firstTrigger > kLast16 || uint64_t(n) * kTriggerRecordBytes > kMaxControlLength)
        return Status_ParameterOutOfRange;
    if (n == 0)
        return 0;
    std::vector<uint8_t> records;
    try {
        records.assign(size_t(n) * kTriggerRecordBytes, 0);
    } catch (const std::bad_alloc&) {
        return Status_NoMemory;
    }
    // This is the order of the words inside a record, which differs from the parameter order:
    // repeat comes third, at byte offset 8. A null array is skipped and its words stay 0 from the
    // assign above.
    const uint32_t* fields[5] = {channelMap, syncoutMap, repeat, digoutMap, autostart};
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t f = 0; f < 5; ++f)
            if (fields[f])
                Put32(records.data() + kTriggerRecordBytes * k + 4 * f, fields[f][k]);
    return Out(device, kSetupTrigger, uint16_t(firstTrigger), records.data(), uint32_t(records.size()));
}

uint32_t StimGen_SetupTriggerSingle(vekusb_hal_device_t* device, uint16_t trigger, uint32_t channelMap,
                                    uint32_t syncoutMap, uint32_t digoutMap, uint32_t autostart, uint32_t repeat)
{
    return StimGen_SetupTrigger(device, trigger, 1, &channelMap, &syncoutMap, &digoutMap, &autostart, &repeat);
}

// Reads the records of the first n triggers in the layout StimGen_SetupTrigger writes. Output
// arrays may be null if the caller does not need them; the others must have room for n values.
uint32_t StimGen_GetTrigger(vekusb_hal_device_t* device, uint32_t n, uint32_t* channelMap, uint32_t* syncoutMap,
                            uint32_t* digoutMap, uint32_t* autostart, uint32_t* repeat)
{
    if (uint64_t(n) * kTriggerRecordBytes > kMaxControlLength)
        return Status_ParameterOutOfRange;
    std::vector<uint8_t> records;
    try {
        records.resize(size_t(n) * kTriggerRecordBytes);
    } catch (const std::bad_alloc&) {
        return Status_NoMemory;
    }
    if (const uint32_t s = StimGen_GetRecord(device, kGetTrigger, 0, records.data(), uint32_t(records.size()), nullptr))
        return s;
    // The buffer was zeroed: fields of records that did not arrive read 0.
    uint32_t* fields[5] = {channelMap, syncoutMap, repeat, digoutMap, autostart};
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t f = 0; f < 5; ++f)
            if (fields[f])
                fields[f][k] = Get32(records.data() + kTriggerRecordBytes * k + 4 * f);
    return 0;
}

// ---- segments and retrigger ----

uint32_t StimGen_SegmentDefine(vekusb_hal_device_t* device, uint32_t n, const uint32_t* words)
{
    if (!words && n)
        return Status_InvalidParameter;
    // The device's own segment count limits n. If it cannot be read, 100 is used as the limit
    // instead of failing.
    uint32_t segments = 0;
    if (StimGen_GetNumberOfSegments(device, &segments) != 0)
        segments = 100;
    if (n > segments || uint64_t(n) * 4 > kMaxControlLength)
        return Status_ParameterOutOfRange;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(n) * 4);
    } catch (const std::bad_alloc&) {
        return Status_NoMemory;
    }
    for (uint32_t k = 0; k < n; ++k)
        Put32(bytes.data() + 4 * k, words[k]);
    return Out(device, kSegmentDefine, 0, bytes.data(), uint32_t(bytes.size()));
}

// Uses the same command as StimGen_SegmentDefine, with a payload of one word. Any nonzero bank is
// sent as 1, so banks 1 and 3 make the same request; SendSegments puts the exact segment number
// into its register words.
uint32_t StimGen_SelectSegmentBank(vekusb_hal_device_t* device, uint32_t bank)
{
    uint8_t word[4];
    Put32(word, bank != 0 ? 1 : 0);
    return Out(device, kSegmentDefine, 0, word, sizeof word);
}

uint32_t StimGen_SegmentSelect(vekusb_hal_device_t* device, uint32_t segment, uint16_t flags)
{
    uint8_t payload[4];
    Put32(payload, segment);
    return Out(device, kSegmentSelect, flags, payload, sizeof payload);
}

// The payload is five bytes without padding: the segment as a little-endian word, then the trigger
// map.
uint32_t StimGen_SegmentStart(vekusb_hal_device_t* device, uint8_t triggerMap, uint32_t segment, uint16_t flags)
{
    uint8_t payload[5];
    Put32(payload, segment);
    payload[4] = triggerMap;
    return Out(device, kSegmentStart, flags, payload, sizeof payload);
}

uint32_t StimGen_SetupRetriggerMode(vekusb_hal_device_t* device, int8_t trigger, uint32_t same, uint32_t other)
{
    uint8_t payload[8];
    Put32(payload, same);
    Put32(payload + 4, other);
    // A trigger from 0 up is sent with bit 15 set, so trigger 3 becomes 0x8003. A negative trigger
    // sends 0, which keeps it distinct from trigger 0 at 0x8000.
    const uint16_t wIndex = trigger >= 0 ? uint16_t(0x8000 + trigger) : 0;
    return Out(device, kRetriggerMode, wIndex, payload, sizeof payload);
}

// reply must have room for kTriggerStatusBytes.
uint32_t StimGen_QueryTriggerstatus(vekusb_hal_device_t* device, uint8_t* reply, uint32_t* received)
{
    return StimGen_GetRecord(device, kTriggerStatus, 0, reply, kTriggerStatusBytes, received);
}

// ---- the multiplexed stream ----

uint32_t StimGen_FindBulkOutEndpoint(vekusb_hal_device_t* device, uint8_t* endpoint)
{
    if (!endpoint)
        return Status_InvalidParameter;
    *endpoint = 0;
    uint8_t count = 0;
    uint8_t endpoints[kMaxEndpoints] = {};
    if (const uint32_t s = VekUsb_GetEndpointList(device, kTransferBulk, kDirectionOut, &count, endpoints, kMaxEndpoints))
        return s;
    // An empty list is a successful query, so it needs its own status. Otherwise the first
    // endpoint in the list is taken.
    if (count == 0)
        return vek::Status_Unimplemented;
    *endpoint = endpoints[0];
    return 0;
}

// On success the caller owns the pipe and must hand it to StimGen_CloseMultiplexedStream. *pipe is
// nulled first, so it holds no stale handle if no endpoint is found.
uint32_t StimGen_OpenMultiplexedStream(vekusb_hal_device_t* device, vekusb_hal_pipe_t** pipe)
{
    if (!pipe)
        return Status_InvalidParameter;
    *pipe = nullptr;
    uint8_t endpoint = 0;
    if (const uint32_t s = StimGen_FindBulkOutEndpoint(device, &endpoint))
        return s;
    return VekUsb_hal_OpenPipe(device, endpoint, pipe);
}

uint32_t StimGen_SendMultiplexedData(vekusb_hal_pipe_t* pipe, const uint16_t* data, uint32_t count)
{
    if (!pipe)
        return vek::Status_InvalidPipeHandle;
    if (!data && count)
        return Status_InvalidParameter;
    // count is in 16-bit words. The largest accepted value is 0x3FFFFFFF, which also keeps the
    // 32-bit doubling below from overflowing.
    if (uint64_t(count) * 2 > uint64_t(std::numeric_limits<int32_t>::max()))
        return Status_ParameterOutOfRange;
    return VekUsb_hal_WritePipe(pipe, data, count * 2);
}

// Takes the address of the handle, as the HAL close call does. A handle that is already null is
// reported as an error, not ignored.
uint32_t StimGen_CloseMultiplexedStream(vekusb_hal_pipe_t** pipe)
{
    if (!pipe || !*pipe)
        return vek::Status_InvalidPipeHandle;
    return VekUsb_hal_ClosePipe(pipe);
}

// ---- legacy word streams ----

uint32_t StimGen_SendLegacyData(vekusb_hal_device_t* device, uint32_t channel, const uint16_t* words,
                                const uint64_t* durations, uint32_t count, PVG_DestinationEnum destination)
{
    // Legacy words are first decoded into amplitudes and durations, then encoded again by
    // StimGen_PrepareData for the connected device. That way old callers reach every download kind
    // through the common path.
    std::vector<int32_t> amplitudes;
    std::vector<uint64_t> pointDurations;
    if (const uint32_t s =
            StimGen_DecodeLegacyWords(device, channel, words, durations, count, destination, &amplitudes, &pointDurations))
        return s;
    if (amplitudes.size() > size_t(std::numeric_limits<int32_t>::max()))
        return Status_ParameterOutOfRange;
    uint8_t* data = nullptr;
    int32_t length = 0;
    uint64_t bytes = 0;
    uint32_t status = StimGen_PrepareData(device, int32_t(channel), amplitudes.data(), nullptr, pointDurations.data(),
                                          int32_t(amplitudes.size()), destination, 0, &data, &length, nullptr, nullptr,
                                          nullptr, nullptr, &bytes);
    // Sent by byte count, so the conversion to the family's length unit happens in one place. The
    // channel's old contents are replaced, never extended.
    if (status == 0)
        status = StimGen_ClearChannel_SendPreparedBytes(device, channel, data, bytes, destination, 1);
    // Runs after a failed prepare or send as well; an early return above it would leak the
    // prepared buffer.
    StimGen_FreePreparedData(&data, nullptr, nullptr, nullptr);
    return status;
}

uint32_t StimGen_SendLegacyData32(vekusb_hal_device_t* device, uint32_t channel, const uint16_t* words,
                                  const uint32_t* durations, uint32_t count, PVG_DestinationEnum destination)
{
    // Widens the durations to 64 bits for StimGen_SendLegacyData. A null array is passed on as
    // null, so that the decoder still sees that no durations were given.
    std::vector<uint64_t> wide;
    if (durations) {
        try {
            wide.assign(durations, durations + count);
        } catch (const std::bad_alloc&) {
            return Status_NoMemory;
        }
    }
    return StimGen_SendLegacyData(device, channel, words, durations ? wide.data() : nullptr, count, destination);
}

// The destination is fixed to voltage; for current, call StimGen_SendLegacyData with that
// destination.
uint32_t StimGen_SendChannelData(vekusb_hal_device_t* device, uint32_t channel, const uint16_t* words,
                                 const uint64_t* durations, uint32_t count)
{
    return StimGen_SendLegacyData(device, channel, words, durations, count, D::channeldata_voltage);
}

uint32_t StimGen_SendSyncData(vekusb_hal_device_t* device, uint32_t channel, const uint16_t* words,
                              const uint64_t* durations, uint32_t count)
{
    return StimGen_SendLegacyData(device, channel, words, durations, count, D::syncoutdata);
}

uint32_t StimGen_SendChannelData32(vekusb_hal_device_t* device, uint32_t channel, const uint16_t* words,
                                   const uint32_t* durations, uint32_t count)
{
    return StimGen_SendLegacyData32(device, channel, words, durations, count, D::channeldata_voltage);
}

uint32_t StimGen_SendSyncData32(vekusb_hal_device_t* device, uint32_t channel, const uint16_t* words,
                                const uint32_t* durations, uint32_t count)
{
    return StimGen_SendLegacyData32(device, channel, words, durations, count, D::syncoutdata);
}
