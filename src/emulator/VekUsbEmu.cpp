#include "emulator/VekUsbEmu.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>
#include <variant>

#include "emulator/daemon/DaemonClient.h"
#include "emulator/daemon/DaemonProtocol.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/kdriver/UsbTree.h"
#include "emulator/mea/MeaDeviceModel.h"

namespace Vek::Usb::Emulator {

namespace emu = vek::emulator;

static_assert(std::string_view(kDaemonSocketVariable) == emu::daemon::kSocketEnvironmentVariable);

namespace {

constexpr uint8_t kRootPorts = 8;
constexpr uint32_t kRates[] = {1000, 2000, 5000, 10000, 20000, 25000, 40000, 50000};
// What one isochronous interval of the emulated MEA endpoints carries.
constexpr uint64_t kIntervalBytes = 3 * 1024;
constexpr uint64_t kIntervalsPerSecond = 8000;
// The widest frame trailer the host may enable.
constexpr uint64_t kMaxTrailerWords = 4;

bool Acceptable(const MeaSettings& s)
{
    if (s.analogChannels < 1 || s.analogChannels > 1024 || s.digitalChannels > 4)
        return false;
    if (std::find(std::begin(kRates), std::end(kRates), s.sampleRate) == std::end(kRates))
        return false;
    const uint64_t frameBytes = 2 * (uint64_t(s.analogChannels) + s.digitalChannels + kMaxTrailerWords);
    return frameBytes * s.sampleRate <= kIntervalBytes * kIntervalsPerSecond;
}

}  // namespace

uint16_t MeaRampSample(uint32_t channel, uint64_t frame) { return emu::mea::MeaDeviceModel::Sample(channel, frame); }

struct Machine::Impl {
    struct Plugged {
        std::string serial;
        uint8_t port = 0;
        std::variant<std::unique_ptr<emu::mea::MeaDeviceModel>, std::unique_ptr<emu::generic::GenericDevice>> model;

        std::shared_ptr<emu::EmulatedDevice> Device() const
        {
            return std::visit([](const auto& m) { return m->DevicePtr(); }, model);
        }
    };

    emu::kdriver::KernelDriverMachine machine;
    emu::kdriver::UsbTree tree;
    int root = -1;
    std::vector<Plugged> devices;

    Impl()
    {
        machine.Driver().SetDriverVersion(3, 18);
        root = tree.AddController("PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10", 0, kRootPorts);
    }

    ~Impl()
    {
        while (!devices.empty())
            Remove(devices.back().serial);
    }

    // The first port no device uses (1-based), 0 when all are taken.
    uint8_t FreePort() const
    {
        for (uint8_t p = 1; p <= kRootPorts; ++p)
            if (std::none_of(devices.begin(), devices.end(), [p](const Plugged& d) { return d.port == p; }))
                return p;
        return 0;
    }

    const Plugged* Find(const std::string& serial) const
    {
        for (const Plugged& d : devices)
            if (d.serial == serial)
                return &d;
        return nullptr;
    }

    bool Remove(const std::string& serial)
    {
        auto it = std::find_if(devices.begin(), devices.end(), [&](const Plugged& d) { return d.serial == serial; });
        if (it == devices.end())
            return false;
        const auto device = it->Device();
        machine.Unplug(device);
        tree.Detach(*device);
        devices.erase(it);
        return true;
    }
};

Machine::Machine() : m_impl(std::make_unique<Impl>()) {}

Machine::~Machine() = default;

bool Machine::PlugMea(const std::string& serialNumber, const MeaSettings& settings)
{
    if (serialNumber.empty() || m_impl->Find(serialNumber) || !Acceptable(settings))
        return false;
    const uint8_t port = m_impl->FreePort();
    if (port == 0)
        return false;
    emu::mea::MeaLayout layout;
    layout.analog = settings.analogChannels;
    layout.digital = settings.digitalChannels;
    layout.samplerate = settings.sampleRate;
    auto model = std::make_unique<emu::mea::MeaDeviceModel>(serialNumber, layout);
    if (!model->Plug(m_impl->machine, &m_impl->tree, m_impl->root, port)) {
        m_impl->machine.Unplug(model->DevicePtr());
        m_impl->tree.Detach(model->Device());
        return false;
    }
    m_impl->devices.push_back({serialNumber, port, std::move(model)});
    return true;
}

bool Machine::PlugGeneric(const std::string& serialNumber)
{
    if (serialNumber.empty() || m_impl->Find(serialNumber))
        return false;
    const uint8_t port = m_impl->FreePort();
    if (port == 0)
        return false;
    auto model = std::make_unique<emu::generic::GenericDevice>(emu::generic::GenericDevice::MakeDevice(serialNumber));
    if (!m_impl->machine.Plug(model->DevicePtr()))
        return false;
    m_impl->tree.Attach(m_impl->root, port, model->DevicePtr(), emu::kdriver::PortSpeed::High);
    m_impl->devices.push_back({serialNumber, port, std::move(model)});
    return true;
}

bool Machine::Unplug(const std::string& serialNumber) { return m_impl->Remove(serialNumber); }

std::vector<std::string> Machine::SerialNumbers() const
{
    std::vector<std::string> serials;
    for (const auto& d : m_impl->devices)
        serials.push_back(d.serial);
    return serials;
}

uint64_t Machine::FramesSent(const std::string& serialNumber) const
{
    const Impl::Plugged* d = m_impl->Find(serialNumber);
    if (!d)
        return 0;
    if (const auto* mea = std::get_if<std::unique_ptr<emu::mea::MeaDeviceModel>>(&d->model))
        return (*mea)->FramesSent(0);
    return 0;
}

DefaultScenario::DefaultScenario(const MeaSettings& settings) { PlugMea(kMeaSerialNumber, settings); }

struct DaemonConnection::Impl {
    vek::platform::DriverRegistration registration;
};

DaemonConnection::DaemonConnection(const std::string& address)
    : m_address(address), m_impl(std::make_unique<Impl>())
{
    m_impl->registration = emu::daemon::RegisterDaemonDriver(address);
}

DaemonConnection::~DaemonConnection() = default;

bool DaemonConnection::Reachable() const
{
    uint32_t error = 0;
    const int fd = emu::daemon::ConnectTo(m_address, &error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::unique_ptr<DaemonConnection> ConnectToDaemon(const std::string& address)
{
    if (address.empty())
        return nullptr;
    return std::make_unique<DaemonConnection>(address);
}

}  // namespace Vek::Usb::Emulator
