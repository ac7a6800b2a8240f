// The signal collector unit (KYU) on the emulated MEA amplifier: properties
// 144-192 and 232-234 of request 0x2E kept per (property, wIndex), with
// headstages that arrive and leave when a test says so, and the state
// records the unit pushes on interrupt IN endpoint 0x81.
//
// Installed on the model's firmware with handlers keyed by property, so they
// win over the MEA model's own property handler; tests script other answers
// in front (Firmware::Script, MeaDeviceModel::AnswerProperty).
//
// What the store does beyond keeping bytes:
// - 144 answers the available-headstage word (bit n: headstage n present),
//   152 a headstage's presence (1 or 0, for any wIndex), 146 the number of
//   headstage slots (unless a test set a value); the three refuse writes;
// - an IN request answers what was written (or set), cut or padded with zeros
//   to its wLength: the serial number 153 as its 9 bytes, 175 as one byte;
// - Arrive / Leave change 144 and 152 and push {0xC0, 0x2E, 144, 0, 4}, then
//   {0xC0, 0x2E, 152, headstage, 4};
// - request 0x4A wValue 0x1F00 (OUT) pushes 144 and 152 of every slot.
//
// Contract: any thread may call any operation; the handlers run under the
// firmware's lock and the model's own lock and never block; pushes happen
// outside the model's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/mea/StateRecords.h"

namespace vek::emulator::mea {

class SignalCollectorModel {
public:
    using Record = StateRecordPusher::Record;
    static constexpr uint8_t kRequest = 0x2E;
    static constexpr uint16_t kAvailableHeadstages = 144;
    static constexpr uint16_t kSlots = 146;
    static constexpr uint16_t kHeadstageAvailable = 152;

    // Installs the unit on the model's firmware (the model outlives it; its
    // handlers stall once the unit is gone).
    explicit SignalCollectorModel(MeaDeviceModel& mea, uint16_t slots = 4);

    // A headstage arrives or leaves (slots 0-31): false when it was there
    // already (or gone), is outside the slots, or a packet was refused.
    bool Arrive(uint16_t headstage);
    bool Leave(uint16_t headstage);
    uint32_t Available() const;
    // Sets the headstages present (bit n: headstage n), silently.
    void SetAvailable(uint32_t mask);

    // The long packet form (several records per packet) instead of 8 bytes.
    void SetLongForm(bool on) { m_pusher->SetLongForm(on); }
    static Record Notice(uint16_t wValue, uint16_t wIndex, uint8_t bRequest = kRequest)
    {
        return StateRecordPusher::Notice(bRequest, wValue, wIndex);
    }
    bool PushRecords(const std::vector<Record>& records) { return m_pusher->Push(records); }
    uint64_t RecordsPushed() const { return m_pusher->Pushed(); }
    // Requests 0x4A / 0x1F00 seen.
    uint32_t Triggers() const;

    // What the host last wrote (or a test set) at a property and wIndex.
    std::vector<uint8_t> Value(uint16_t property, uint16_t wIndex) const;
    void SetValue(uint16_t property, uint16_t wIndex, std::vector<uint8_t> bytes);
    // The same as a little-endian u32 (missing bytes 0).
    uint32_t Word(uint16_t property, uint16_t wIndex = 0) const;
    void SetWord(uint16_t property, uint16_t wIndex, uint32_t value);

    struct State;

private:
    std::shared_ptr<StateRecordPusher> m_pusher;
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::mea
