// The CMOS sensor chip on the emulated MEA amplifier: the chip's properties
// of request 0x2E, its stimulation sites and outputs of request 0x29, the
// acquisition groups of request 0x2D from a table of its own, and the frame
// body of unit 0 (MeaDeviceModel::SetFrameBody); the unit's endpoint carries
// up to 49152 bytes per interval (the whole chip at 25 kHz).
//
// Installed on the model's firmware with handlers keyed by wValue, so they
// win over the MEA model's own 0x2E and 0x29 handlers; 0x2D is taken over
// whole (every group answer comes from the table).
//
// Properties (u32 unless said; an OUT of another size stalls, last USB
// error 0xE0100300):
// - 34-38, 48, 53, 54 stored; 39-41 read only, answers set by tests
//   (SetProperty); 47 OUT 1 marks the voltages applied (47 IN answers 1
//   then, 0 before); 51 stored per wIndex (IN reads wIndex 0); 52 the chip
//   type (default 7); 58 the memory size (default 0x10000).
// - 49, 50 masks of 12 bytes, read back as written (both all 65 at first).
// - 57 chip memory: IN wIndex = address, the length's words from there; OUT
//   the words stored from the address on (a length not of whole words
//   stalls); unwritten words read 0.
// - 60 IN answers min(wIndex, 65) columns.
// - 61, 63 OUT 12-byte records kept (IN stalls).
// - 0x29 wValue 0x400: 1024 bytes both ways (another OUT size stalls);
//   wValue 24 OUT: an output's u32 at wIndex 0-3 (another wIndex stalls).
// - 0x2D sub-commands (wValue: unit << 8 | sub; wIndex the group, for 2 the
//   index << 8): 1 the groups, 2 the id, 3 channels, 4 type, 5 enabled masks
//   (OUT stored per unit and group, IN echoed, padded with 0 to the
//   group's words), 7 sample size, 10 resolution per digit, 11 unit, 13 DC
//   offset, 14 ADC bits; an unknown group or sub-command stalls (0xE0100004).
//
// Frame body of unit 0 for frame n: the sites group 0 enables, column by
// column over the columns the column mask selects (entry c x rows + r of
// the enabled mask is the c-th selected column's r-th selected row, rows =
// the selected rows), SiteSample(column, row, n) each, a pad sample of 0
// after a column of an odd count; then each other group of the table with
// enabled channels (not 255), in table order, GroupSample(group, channel, n)
// in the group's sample size per enabled channel, padded with 0 to 32-bit
// words; the MEA model appends the trailer.
//
// Contract: any thread may call any operation. The handlers run under the
// firmware's lock and this model's lock and never call into the MEA model;
// the frame body runs under the MEA model's lock and takes this model's. The
// MEA model outlives this one (whose destructor takes its frame body back;
// its handlers then stall).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "emulator/mea/MeaDeviceModel.h"

namespace vek::emulator::mea {

class CmosChipModel {
public:
    static constexpr uint32_t kColumns = 65;
    static constexpr uint32_t kRows = 65;
    static constexpr uint32_t kPacketBytes = 49152;

    // One acquisition group of the table.
    struct Group {
        uint32_t id = 0;
        uint32_t channels = 0;
        uint32_t type = 1;          // 1 analog, 2 digital, 3 frame context
        uint32_t sampleSize = 258;  // low byte: bytes; 0x100: signed
        uint32_t unit = 0;
        uint32_t dcOffset = 0;
        uint32_t adcBits = 16;
        uint32_t resolution = 1;
    };
    // Group 0 (the 65 x 65 sites, signed 16-bit), 16 (8 interface ADC
    // inputs, signed 16-bit), 128 (16 digital words, unsigned 16-bit) and 255
    // (the 2 trailer words).
    static std::vector<Group> DefaultGroups();

    explicit CmosChipModel(MeaDeviceModel& mea);
    ~CmosChipModel();
    CmosChipModel(const CmosChipModel&) = delete;
    CmosChipModel& operator=(const CmosChipModel&) = delete;

    void SetGroups(std::vector<Group> groups);
    // The masks the host enabled for a group of unit 0 (empty: none written).
    std::vector<uint32_t> Enabled(uint32_t group) const;

    // A stored u32 property (its wIndex for 51).
    uint32_t Property(uint16_t property, uint16_t wIndex = 0) const;
    void SetProperty(uint16_t property, uint32_t value, uint16_t wIndex = 0);
    // A 12-byte record: 49, 50, 61 or 63 (zeros before a write of 61 / 63).
    std::array<uint32_t, 3> Record(uint16_t property) const;
    uint32_t MemoryWord(uint16_t address) const;
    std::vector<int8_t> StimulusSites() const;
    // Output -> value of every 0x29 wValue 24 write.
    std::map<uint16_t, uint32_t> PvgOutputs() const;

    // The known values of the stream.
    static uint16_t SiteSample(uint32_t column, uint32_t row, uint64_t frame);
    static uint32_t GroupSample(uint32_t group, uint32_t channel, uint64_t frame);
    // Unit 0's frame body now (bytes, and frame n).
    uint32_t BodyBytes() const;
    std::vector<uint8_t> Body(uint64_t frame) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    MeaDeviceModel& m_mea;
};

}  // namespace vek::emulator::mea
