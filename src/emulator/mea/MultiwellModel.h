// The multiwell system on the emulated MEA amplifier: a motorised plate clamp
// per headstage and the multiwell properties of request 0x2E, with the clamp
// records the device pushes on interrupt IN endpoint 0x81.
//
// Installed on the model's firmware with handlers keyed by property (96-98,
// 100, 101, 105, 107-109), so they win over the MEA model's own property
// handler; 99 (filter information) and 102-106's filter slots stay the MEA
// model's. Tests script other answers in front (Firmware::Script).
//
// The clamps (headstages 0 .. headstages - 1), all closed at first:
// - 96 OUT without data, wIndex 0 close, 1 open: every clamp that is not in
//   that state moves there and reaches it the travel time later (library
//   clock); wIndex 2 stop: every moving clamp stops at once in state Stop
//   (2); another wIndex stalls. Each change of a clamp's state pushes
//   {0xC0, 0x2E, 96, headstage, 4}.
// - 96 IN with wIndex = headstage answers its state (a headstage without a
//   clamp stalls).
// - 97 OUT wIndex 0 locks, 1 unlocks; 97 IN (wIndex 97) answers 1 while
//   locked, else 0.
// - 98, 100, 101, 105, 107, 108 and 109 keep a u32 per wIndex (another OUT
//   size stalls); unwritten ones read 0, except 101 (plate type valid) 1 and
//   109 (adapter) 255.
// - request 0x4A wValue 0x1F00 (OUT) pushes one clamp record per headstage.
//
// Contract: any thread may call any operation. The handlers run under the
// firmware's lock and the model's own lock and never block; the clamps move
// on a thread of the model (library clock), which its destructor stops.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/mea/StateRecords.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

namespace vek::emulator::mea {

class MultiwellModel {
public:
    using Record = StateRecordPusher::Record;
    static constexpr uint8_t kRequest = 0x2E;
    static constexpr uint16_t kClamp = 96;
    static constexpr uint16_t kLock = 97;
    enum ClampState : uint32_t { Close = 0, Open = 1, Stop = 2 };

    MultiwellModel(MeaDeviceModel& mea, uint16_t headstages = 4, platform::Millis travelMs = 1000);
    ~MultiwellModel();
    MultiwellModel(const MultiwellModel&) = delete;
    MultiwellModel& operator=(const MultiwellModel&) = delete;

    uint32_t ClampState(uint16_t headstage) const;
    bool Moving(uint16_t headstage) const;
    bool Locked() const;
    // How long a clamp takes to open or close (for the next movements).
    void SetTravelTime(platform::Millis ms);
    // The wIndex of every clamp command (96 OUT) seen, in order.
    std::vector<uint16_t> ClampCommands() const;

    void SetLongForm(bool on) { m_pusher->SetLongForm(on); }
    static Record Notice(uint16_t wValue, uint16_t wIndex, uint8_t bRequest = kRequest)
    {
        return StateRecordPusher::Notice(bRequest, wValue, wIndex);
    }
    bool PushRecords(const std::vector<Record>& records) { return m_pusher->Push(records); }
    uint64_t RecordsPushed() const { return m_pusher->Pushed(); }

    // A stored word (98, 100, 101, 105, 107-109) at a wIndex.
    uint32_t Word(uint16_t property, uint16_t wIndex) const;
    void SetWord(uint16_t property, uint16_t wIndex, uint32_t value);

    struct State;

private:
    std::shared_ptr<StateRecordPusher> m_pusher;
    std::shared_ptr<State> m_state;
    platform::Thread m_thread;
};

}  // namespace vek::emulator::mea
