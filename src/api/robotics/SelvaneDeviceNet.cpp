#include "api/robotics/SelvaneDeviceNet.h"

namespace Vek::Usb {

namespace {

// Sizes beyond 32 bits stay beyond what a transfer carries.
uint32_t Count(size_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n); }

}  // namespace

#define VEK_SYSTEM(expression) CallNative([&]() -> decltype(auto) { return System().expression; })

CSelvaneDeviceNet::CSelvaneDeviceNet()
    : CVekUsbNet(CVekUsbPointerContainer{new CSelvaneDevice}),
      m_zarvo(std::make_unique<CZarvoDeviceNet>()),
      m_fluid(std::make_unique<CFluidControlDeviceNet>()),
      m_dacq(std::make_unique<CVekUsbDacqNet>())
{
    m_zarvo->AssociateToThis(this);
    m_fluid->AssociateToThis(this);
    m_dacq->AssociateToThis(this);
}

// The whole tree disconnects first (every hook in order); the children's
// natives are then independent and go with their wrappers.
CSelvaneDeviceNet::~CSelvaneDeviceNet() { Dispose(); }

CSelvaneDevice& CSelvaneDeviceNet::System() const { return static_cast<CSelvaneDevice&>(Native()); }

void CSelvaneDeviceNet::SetSwitches(uint16_t switches) { VEK_SYSTEM(SetSwitches(switches)); }
void CSelvaneDeviceNet::SetAdcChannels(uint8_t channels) { VEK_SYSTEM(SetAdcChannels(channels)); }
void CSelvaneDeviceNet::SetAdcSamplePos(const std::vector<uint16_t>& positions)
{
    VEK_SYSTEM(SetAdcSamplePos(Count(positions.size()), positions.data()));
}
void CSelvaneDeviceNet::SetDacMode(uint8_t mode) { VEK_SYSTEM(SetDacMode(mode)); }
void CSelvaneDeviceNet::SetDacPulseform(const std::vector<int16_t>& pulseform)
{
    VEK_SYSTEM(SetDacPulseform(Count(pulseform.size()), pulseform.data()));
}
void CSelvaneDeviceNet::SetDacPeriode(uint32_t periode) { VEK_SYSTEM(SetDacPeriode(periode)); }

#undef VEK_SYSTEM

}  // namespace Vek::Usb
