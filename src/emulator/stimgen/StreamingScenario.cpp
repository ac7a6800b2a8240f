#include "emulator/stimgen/StreamingScenario.h"

#include "platform/SystemErrorText.h"

namespace vek::emulator::stimgen {

StreamingScenario::StreamingScenario(StimGenParams params, kdriver::PortSpeed speed, isoch::Pacing pacing)
    : m_speed(speed), m_model(std::make_unique<StimGenModel>(std::move(params)))
{
    m_root = m_tree.AddController("PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10", -1, 4);
    m_model->Streaming().SetPacing(pacing);
    Replug();
}

StreamingScenario::~StreamingScenario()
{
    Unplug();
    // The engines' workers end with the model, before the machine goes.
    m_model.reset();
}

bool StreamingScenario::Unplug()
{
    if (!m_plugged)
        return false;
    m_plugged = false;
    m_model->Streaming().StopServing();
    m_tree.Detach(m_model->Device());
    const bool unplugged = m_kd.Unplug(m_model->DevicePtr());
    // A device that goes away ends the transfers the host had in flight.
    m_model->Streaming().EndTransfers(platform::kErrorDeviceNotConnected);
    return unplugged;
}

bool StreamingScenario::Replug()
{
    if (m_plugged)
        return false;
    if (!m_kd.Plug(m_model->DevicePtr()))
        return false;
    m_tree.Attach(m_root, 1, m_model->DevicePtr(), m_speed);
    m_plugged = m_model->Streaming().Serve(m_kd, HighSpeed());
    return m_plugged;
}

}  // namespace vek::emulator::stimgen
