// The emulated eight-channel potentiostat: the emulated MEA amplifier
// (mea/MeaDeviceModel.h: acquisition, queries, properties) made with the
// potentiostat's product id, plus
//   OUT 0x2F, wValue 1-0x20: a recorder of the potentiostat's records, each
//       checked against its wValue's size (1, 3, 6, 0x11, 0x12, 0x14, 0x16:
//       2 bytes; 2, 8: 6; 4: 10; 5: 24; 7, 0x13, 0x1F, 0x20: 4; 0x15: 12;
//       9, 0x10: none); a wrong size or an unknown wValue stalls with the
//       last USB error 0xE0100004, unrecorded;
//   the offsets: record 8 stores the i32 ADC offset of its channel, record 7
//       the u16 DAC offset (sign-extended), 0x12 and 0x11 reset them to 0;
//       0x4E 0x12 (ADC) and 0x13 (DAC) answer the offset of the channel in
//       wIndex (0 for one never set);
//   OUT 0x29 wValue 35: the u32 output rate (another size stalls).
//
// Contract: any thread may call any operation; the handlers run under the
// firmware's lock and the model's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/mea/MeaDeviceModel.h"

namespace vek::emulator::accessories {

class PotentiostatModel {
public:
    struct Record {
        uint16_t wValue = 0;
        uint16_t wIndex = 0;
        std::vector<uint8_t> data;
        bool operator==(const Record&) const = default;
    };

    PotentiostatModel(const std::string& serialNumber, uint16_t productId, mea::MeaLayout layout = {},
                      isoch::Pacing pacing = isoch::Pacing::Stepped);

    mea::MeaDeviceModel& Mea() { return *m_mea; }
    Firmware& GetFirmware() { return m_mea->Device().GetFirmware(); }
    // As the MEA model's Plug (a tree port gives the device its speed, which
    // acquisition needs).
    bool Plug(kdriver::KernelDriverMachine& machine, kdriver::UsbTree* tree = nullptr, int hub = -1,
              uint8_t port = 1)
    {
        return m_mea->Plug(machine, tree, hub, port);
    }

    // The accepted records, oldest first.
    std::vector<Record> Records() const;
    int32_t AdcOffset(uint16_t channel) const;
    int32_t DacOffset(uint16_t channel) const;
    void SetAdcOffset(uint16_t channel, int32_t offset);
    void SetDacOffset(uint16_t channel, int32_t offset);
    uint32_t OutputRate() const;

    // The record size of a wValue (-1: not a potentiostat command).
    static int RecordSize(uint16_t wValue);

    struct State;

private:
    std::unique_ptr<mea::MeaDeviceModel> m_mea;
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::accessories
