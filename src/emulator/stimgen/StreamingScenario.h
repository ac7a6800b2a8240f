// One streaming stimulus generator on a machine of its own, for tests and
// benchmarks: the emulated kernel driver, a USB tree with one controller
// whose root hub port 1 holds the device at the chosen speed, and the
// device's isochronous pipes served by its streaming model.
//
// Contract: set the scenario up and tear it down on one thread; the models'
// own contracts hold for the rest. Unplug() takes the device off the machine
// and the tree and ends the transfers in flight with 1167 (later ones fail
// with it at once); Replug() puts it back on the same port.
#pragma once

#include "emulator/isoch/IsochEngine.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/kdriver/UsbTree.h"
#include "emulator/stimgen/StimGenModel.h"

namespace vek::emulator::stimgen {

class StreamingScenario {
public:
    explicit StreamingScenario(StimGenParams params = {}, kdriver::PortSpeed speed = kdriver::PortSpeed::High,
                               isoch::Pacing pacing = isoch::Pacing::Stepped);
    ~StreamingScenario();
    StreamingScenario(const StreamingScenario&) = delete;
    StreamingScenario& operator=(const StreamingScenario&) = delete;

    StimGenModel& Model() { return *m_model; }
    StreamingModel& Streaming() { return m_model->Streaming(); }
    kdriver::KernelDriverMachine& Kd() { return m_kd; }
    kdriver::UsbTree& Tree() { return m_tree; }
    bool HighSpeed() const { return m_speed >= kdriver::PortSpeed::High; }
    bool Plugged() const { return m_plugged; }

    bool Unplug();
    bool Replug();

private:
    kdriver::KernelDriverMachine m_kd;
    kdriver::UsbTree m_tree;
    int m_root = -1;
    kdriver::PortSpeed m_speed;
    std::unique_ptr<StimGenModel> m_model;
    bool m_plugged = false;
};

}  // namespace vek::emulator::stimgen
