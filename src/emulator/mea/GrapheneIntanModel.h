// The graphene and Intan headstage commands of an emulated MEA amplifier:
// handlers installed on an MEA model's firmware (mea/MeaDeviceModel.h) under
// keys of their own (more specific than the model's catch-all ones).
//
// Requests served (u32 little-endian):
//   0x2E 200-207 both ways per (property, wIndex): a word kept as written
//        (0 until then; the pairs 200 and 204 as {i16, i16} in one word);
//        201 and 205 are read-only (an OUT stalls), another OUT size than 4
//        stalls; the resolution 203 of any wIndex may be set to 0;
//   0x2E OUT 64 (8 bytes), 65 (4), 66 (none), 67 (4), 68 (1), 69 (whole
//        words): recorded in order (another size stalls; IN stalls);
//   0x4E 0x140-0x144: the word a test set for (item, wIndex), 0 otherwise
//        (0xFFFFFFFF too).
// The interface board's rate (208) is the MEA model's own
// (MeaAmplifierFunctions.h). Stalls name the last USB error 0xE0100004.
//
// Contract: any thread may call any operation; the handlers run under the
// firmware's lock and this model's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "emulator/mea/MeaDeviceModel.h"

namespace vek::emulator::mea {

class GrapheneIntanModel {
public:
    struct Record {
        uint16_t property = 0;
        uint16_t index = 0;
        std::vector<uint8_t> data;
        bool operator==(const Record&) const = default;
    };

    explicit GrapheneIntanModel(MeaDeviceModel& mea);

    // A property word (200-207) of a wIndex, as a test sets it or the host wrote it.
    uint32_t Property(uint16_t property, uint16_t wIndex) const;
    void SetProperty(uint16_t property, uint16_t wIndex, uint32_t value);
    // The pairs of 200 and 204.
    void SetPair(uint16_t property, uint16_t wIndex, int16_t first, int16_t second);
    std::pair<int16_t, int16_t> Pair(uint16_t property, uint16_t wIndex) const;
    // What the queries 0x140-0x144 answer.
    void SetQuery(uint16_t item, uint16_t wIndex, uint32_t value);
    // The Intan records (64-69) in order.
    std::vector<Record> Records() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::mea
