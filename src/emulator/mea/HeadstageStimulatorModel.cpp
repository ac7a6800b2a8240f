#include "emulator/mea/HeadstageStimulatorModel.h"

namespace vek::emulator::mea {
namespace {

// The MEA model's own stimulus routing targets on request 0x29.
constexpr uint16_t kRoutingTargets[] = {0xA6, 0xE1};

uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at)
{
    return bytes.size() >= at + 2 ? static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)) : 0;
}

}  // namespace

HeadstageStimulatorModel::HeadstageStimulatorModel(MeaDeviceModel& mea)
{
    m_store.Install(mea.Device().GetFirmware(), {std::begin(kRoutingTargets), std::end(kRoutingTargets)});
    const std::vector<uint8_t>& device = mea.Device().Descriptors().Device();
    m_download = std::make_unique<stimgen::DownloadModel>(
        mea.DevicePtr(), m_store.Layout(Le16(device, 8), Le16(device, 10), Le16(device, 12)));
}

}  // namespace vek::emulator::mea
