/*
 * Runs an emulated USB machine inside the process and, separately, connects the process to an
 * emulator daemon. Every plug call checks its arguments, picks a free port, builds a device model,
 * plugs it into the emulated driver, places it in the USB tree and records it in one device list.
 * Later calls look the device up there by serial number and act only if its kind fits. Removal
 * undoes the driver, the tree and the list in that order. Daemon connections use none of this:
 * they share one driver registration per address, which lasts as long as a connection holds it.
 */
#include "emulator/VekUsbEmu.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "emulator/daemon/DaemonClient.h"
#include "emulator/daemon/DaemonProtocol.h"
#include "emulator/devices/LabDevices.h"
#include "emulator/flash/FlashDevice.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/instruments/ValveControllerModel.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/kdriver/UsbTree.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/robotics/CompositeRobot.h"

namespace Vek::Usb::Emulator {

namespace emu = vek::emulator;

// Compared as string_view so that the characters are checked, not the pointers: the public header
// and the daemon must name the same variable.
static_assert(std::string_view(kDaemonSocketVariable) == emu::daemon::kSocketEnvironmentVariable);

namespace {

constexpr uint8_t kRootPorts = 8;
constexpr uint32_t kRates[] = {1000, 2000, 5000, 10000, 20000, 25000, 40000, 50000};
// What one isochronous interval of the emulated MEA endpoints carries.
constexpr uint64_t kIntervalBytes = 3 * 1024;
// With kIntervalBytes this gives the ceiling Acceptable() uses: 3072 x 8000 = 24,576,000 bytes per
// second.
constexpr uint64_t kIntervalsPerSecond = 8000;
// The widest frame trailer the host may enable.
constexpr uint64_t kMaxTrailerWords = 4;
// Packets per ms of the MEA endpoints (one per 125 us), and the status of a
// failed packet: the USB stack's "device not responding".
constexpr uint64_t kPacketsPerMs = 8;
constexpr uint32_t kBusErrorStatus = 0xC0000005;
// The valve controller's product id, the one its family lists.
constexpr uint16_t kValveControllerProductId = 0x1401;

// Counts the widest trailer even though the host may leave it off, so turning it on later cannot
// push an accepted stream over the limit. The default 256 + 1 channels make 2 x (256 + 1 + 4) =
// 522 bytes per frame: 13,050,000 bytes per second at 25000 Hz pass, 26,100,000 at 50000 Hz are
// refused.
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

// Forwards to the model's own function, so expected values in a test follow the model if its
// pattern changes.
uint16_t MeaRampSample(uint32_t channel, uint64_t frame) { return emu::mea::MeaDeviceModel::Sample(channel, frame); }

struct Machine::Impl {
    // One plugged device. Exactly one of the model pointers is set, and the other methods test it
    // to learn the kind of device; a new kind needs its own pointer here and, if it unplugs in its
    // own way, a branch in Remove().
    struct Plugged {
        std::string serial;
        uint8_t port = 0;
        std::shared_ptr<emu::EmulatedDevice> device;
        std::unique_ptr<emu::mea::MeaDeviceModel> mea;
        std::unique_ptr<emu::generic::GenericDevice> generic;
        std::unique_ptr<emu::flash::FlashDevice> flash;
        // The codes given at plug time, kept so that SetImageVersion() can refuse an unknown
        // destination before it calls the model.
        std::set<uint32_t> flashCodes;
        std::unique_ptr<emu::instruments::ValveControllerModel> valves;
        std::unique_ptr<emu::robotics::CompositeRobot> robot;
    };

    emu::kdriver::KernelDriverMachine machine;
    emu::kdriver::UsbTree tree;
    // What AddController returned for the root hub; each attach to the tree names it.
    int root = -1;
    std::vector<Plugged> devices;

    Impl()
    {
        machine.Driver().SetDriverVersion(3, 18);
        root = tree.AddController("PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10", 0, kRootPorts);
    }

    // Unplugs newest first, while the driver and the tree still exist, since members are destroyed
    // only after this body. The loop ends because serials are unique and every call therefore
    // erases an entry.
    ~Impl()
    {
        while (!devices.empty())
            Remove(devices.back().serial);
    }

    // The first port no device uses (1-based), 0 when all are taken.
    uint8_t FreePort() const
    {
        // The lowest gap is reused: with ports 1 and 3 taken, the next device gets 2.
        for (uint8_t p = 1; p <= kRootPorts; ++p)
            if (std::none_of(devices.begin(), devices.end(), [p](const Plugged& d) { return d.port == p; }))
                return p;
        return 0;
    }

    // The pointer leads into the vector, so it holds only until the next plug or removal.
    Plugged* Find(const std::string& serial)
    {
        for (Plugged& d : devices)
            if (d.serial == serial)
                return &d;
        return nullptr;
    }

    // A port for a new device of this serial, 0 when the serial is empty or
    // in use or no port is free.
    uint8_t PortFor(const std::string& serial)
    {
        return serial.empty() || Find(serial) ? 0 : FreePort();
    }

    // Puts a device that its model has plugged on its port and records it.
    void Add(Plugged plugged)
    {
        // The tree must read the port and device before the entry is moved into the list. Only for
        // models whose Plug was not given the tree; the MEA and robot models receive it there and
        // are pushed directly.
        tree.Attach(root, plugged.port, plugged.device, emu::kdriver::PortSpeed::High);
        devices.push_back(std::move(plugged));
    }

    // The argument may refer to the serial inside the entry being removed, as it does from the
    // destructor, so it must not be read after the erase.
    bool Remove(const std::string& serial)
    {
        auto it = std::find_if(devices.begin(), devices.end(), [&](const Plugged& d) { return d.serial == serial; });
        if (it == devices.end())
            return false;
        // The valve model is unplugged through its own method, and its sweep is stopped first so
        // that it does not go on changing the input of a device being removed.
        if (it->valves) {
            it->valves->StopAnalogSweep();
            it->valves->Unplug(machine);
        } else {
            machine.Unplug(it->device);
        }
        // Needs the device, so it comes before the erase that destroys the model and drops this
        // entry's reference.
        tree.Detach(*it->device);
        devices.erase(it);
        return true;
    }
};

Machine::Machine() : m_impl(std::make_unique<Impl>()) {}

Machine::~Machine() = default;

bool Machine::PlugMea(const std::string& serialNumber, const MeaSettings& settings)
{
    const uint8_t port = m_impl->PortFor(serialNumber);
    if (port == 0 || !Acceptable(settings))
        return false;
    emu::mea::MeaLayout layout;
    layout.analog = settings.analogChannels;
    layout.digital = settings.digitalChannels;
    layout.samplerate = settings.sampleRate;
    Impl::Plugged p;
    p.serial = serialNumber;
    p.port = port;
    p.mea = std::make_unique<emu::mea::MeaDeviceModel>(serialNumber, layout);
    p.device = p.mea->DevicePtr();
    // A failed Plug may have got as far as the driver or the tree, so both are undone here before
    // the model is destroyed on return.
    if (!p.mea->Plug(m_impl->machine, &m_impl->tree, m_impl->root, port)) {
        m_impl->machine.Unplug(p.device);
        m_impl->tree.Detach(*p.device);
        return false;
    }
    m_impl->devices.push_back(std::move(p));
    return true;
}

bool Machine::PlugGeneric(const std::string& serialNumber)
{
    const uint8_t port = m_impl->PortFor(serialNumber);
    if (port == 0)
        return false;
    Impl::Plugged p;
    p.serial = serialNumber;
    p.port = port;
    p.generic = std::make_unique<emu::generic::GenericDevice>(emu::generic::GenericDevice::MakeDevice(serialNumber));
    p.device = p.generic->DevicePtr();
    // Nothing is in the tree yet at this point, so a refusal needs no clean-up beyond dropping the
    // entry.
    if (!m_impl->machine.Plug(p.device))
        return false;
    m_impl->Add(std::move(p));
    return true;
}

bool Machine::PlugFlashDevice(const std::string& serialNumber,
                              const std::vector<FlashDestinationSettings>& destinations)
{
    const uint8_t port = m_impl->PortFor(serialNumber);
    // A set drops repeats, so a size below the list's reveals a duplicate: codes 0, 1, 1 leave two
    // entries for three destinations and are refused.
    std::set<uint32_t> codes;
    for (const FlashDestinationSettings& d : destinations)
        codes.insert(d.code);
    if (port == 0 || destinations.empty() || codes.size() != destinations.size())
        return false;
    emu::devices::DeviceIdentity identity;
    identity.product = "Emulated flash device";
    identity.serialNumber = serialNumber;
    Impl::Plugged p;
    p.serial = serialNumber;
    p.port = port;
    p.flash = std::make_unique<emu::flash::FlashDevice>(identity);
    // All destinations are added before the device is plugged, so the host never meets it half set
    // up.
    for (const FlashDestinationSettings& d : destinations) {
        emu::flash::FlashDestination f;
        f.code = d.code;
        f.name = d.name;
        f.version = d.version;
        f.flashSize = d.flashSize;
        f.memorySize = d.memorySize;
        f.fillWord = d.erasedWord;
        p.flash->AddDestination(f);
    }
    p.flashCodes = codes;
    p.device = p.flash->DevicePtr();
    if (!m_impl->machine.Plug(p.device))
        return false;
    m_impl->Add(std::move(p));
    return true;
}

bool Machine::SetImageVersion(const std::string& serialNumber, uint32_t destination, uint32_t version)
{
    Impl::Plugged* d = m_impl->Find(serialNumber);
    if (!d || !d->flash)
        return false;
    if (!d->flashCodes.count(destination))
        return false;
    d->flash->SetImageVersion(destination, version);
    return true;
}

bool Machine::PlugValveController(const std::string& serialNumber, uint32_t valves, uint32_t digitalPorts)
{
    const uint8_t port = m_impl->PortFor(serialNumber);
    // These limits also keep the 16-bit casts below exact; without them 65537 valves would turn
    // into 1.
    if (port == 0 || valves < 1 || valves > 32 || digitalPorts < 1 || digitalPorts > 16)
        return false;
    emu::devices::DeviceIdentity identity;
    identity.productId = kValveControllerProductId;
    identity.product = "Valve controller";
    identity.serialNumber = serialNumber;
    Impl::Plugged p;
    p.serial = serialNumber;
    p.port = port;
    p.valves = std::make_unique<emu::instruments::ValveControllerModel>(identity, static_cast<uint16_t>(valves),
                                                                        static_cast<uint16_t>(digitalPorts));
    p.device = p.valves->DevicePtr();
    if (!p.valves->Plug(m_impl->machine))
        return false;
    m_impl->Add(std::move(p));
    return true;
}

namespace {

// Where the robot's axes start (X, Y on controller 1, Z, I on controller 2).
constexpr int32_t kRobotStart[2][2] = {{2000, -1500}, {800, 0}};
// The supervision channels 2-9 as the robot reports them.
constexpr uint32_t kRobotSupervision[][2] = {{2, 24100}, {3, 5020}, {4, 4980}, {5, 23900},
                                             {6, 180},   {7, 12050}, {8, 2500}, {9, 5010}};

// PlugRobot() casts one enum to the other by value. This compares the last entry only, so the
// order of those before it has to be kept equal by hand.
static_assert(int(RobotSystem::Glk) == int(emu::robotics::RobotSystem::Glk));

}  // namespace

bool Machine::PlugRobot(const std::string& serialNumber, RobotSystem system)
{
    const uint8_t port = m_impl->PortFor(serialNumber);
    // An enum class can hold any int through a cast, hence the check at both ends before the value
    // reaches the model.
    if (port == 0 || int(system) < 0 || int(system) > int(RobotSystem::Glk))
        return false;
    Impl::Plugged p;
    p.serial = serialNumber;
    p.port = port;
    p.robot = std::make_unique<emu::robotics::CompositeRobot>(static_cast<emu::robotics::RobotSystem>(system),
                                                               serialNumber);
    // Positions and readings are set before the plug, so the first request of the host already
    // sees them. The outer index picks the controller, the inner one its axis: kRobotStart[0][1]
    // puts Y at -1500.
    emu::robotics::RobotFirmware& robot = p.robot->Robot();
    for (uint8_t c = 0; c < 2; ++c)
        for (uint8_t axis = 0; axis < 2; ++axis)
            robot.Controller(emu::robotics::RobotFirmware::kControllers[c]).SetPosition(axis, kRobotStart[c][axis]);
    for (const auto& [channel, value] : kRobotSupervision)
        robot.SetMeasured(static_cast<uint16_t>(channel), value);
    p.device = p.robot->DevicePtr();
    if (!p.robot->Plug(m_impl->machine, &m_impl->tree, m_impl->root, port)) {
        m_impl->machine.Unplug(p.device);
        m_impl->tree.Detach(*p.device);
        return false;
    }
    p.robot->Device().SetConfigurationValue(1);
    m_impl->devices.push_back(std::move(p));
    return true;
}

bool Machine::StartAnalogSweep(const std::string& serialNumber, int32_t low, int32_t high, uint32_t periodMs,
                               uint32_t stepMs)
{
    Impl::Plugged* d = m_impl->Find(serialNumber);
    // Zero times are refused here, before the model is asked; its own answer decides the rest.
    if (!d || !d->valves || periodMs == 0 || stepMs == 0)
        return false;
    return d->valves->StartAnalogSweep(low, high, periodMs, stepMs);
}

void Machine::StopAnalogSweep(const std::string& serialNumber)
{
    if (Impl::Plugged* d = m_impl->Find(serialNumber); d && d->valves)
        d->valves->StopAnalogSweep();
}

bool Machine::InjectPacketErrors(const std::string& serialNumber, uint32_t delayMs, uint32_t count)
{
    Impl::Plugged* d = m_impl->Find(serialNumber);
    if (!d || !d->mea || count == 0)
        return false;
    emu::isoch::IsochEngine& engine = d->mea->Engine(0);
    // Packets are addressed by their absolute number, so the delay is added to those already
    // served: after 1000 packets a delay of 250 ms starts at 1000 + 250 x 8 = 3000, and a count of
    // 3 marks 3000 to 3002. The 64-bit cast keeps long delays from wrapping.
    const uint64_t first = engine.PacketsServed() + uint64_t(delayMs) * kPacketsPerMs;
    for (uint32_t i = 0; i < count; ++i)
        engine.InjectStatus(first + i, kBusErrorStatus);
    return true;
}

bool Machine::Unplug(const std::string& serialNumber) { return m_impl->Remove(serialNumber); }

std::vector<std::string> Machine::SerialNumbers() const
{
    std::vector<std::string> serials;
    // Plug order holds because entries are appended at the end and erasing one keeps the order of
    // the rest.
    for (const auto& d : m_impl->devices)
        serials.push_back(d.serial);
    return serials;
}

uint64_t Machine::FramesSent(const std::string& serialNumber) const
{
    const Impl::Plugged* d = m_impl->Find(serialNumber);
    // Reads unit 0, the same one InjectPacketErrors() acts on.
    return d && d->mea ? d->mea->FramesSent(0) : 0;
}

// The result is dropped, so a caller that passes its own settings can tell a refusal by an empty
// SerialNumbers().
DefaultScenario::DefaultScenario(const MeaSettings& settings) { PlugMea(kMeaSerialNumber, settings); }

namespace {

// One driver registration per daemon address in the process, shared by its
// connections (the one made at load and those a program makes), so that the
// daemon's devices are listed once.
struct SharedRegistration {
    vek::platform::DriverRegistration registration;
};

// The map holds weak references, so the connections alone own a registration and the last one to
// go releases it. Addresses are matched as exact text: two spellings of one path count as two
// daemons.
std::shared_ptr<SharedRegistration> RegistrationFor(const std::string& address)
{
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<SharedRegistration>> registrations;
    // Held until the new registration is stored, so two threads asking for the same address cannot
    // both register it.
    std::lock_guard lock(mutex);
    // A new address gets an empty slot, which behaves like an expired one: lock() yields null and
    // a registration is made. A later connection to the same address thus starts afresh.
    std::weak_ptr<SharedRegistration>& slot = registrations[address];
    if (auto existing = slot.lock())
        return existing;
    auto made = std::make_shared<SharedRegistration>();
    made->registration = emu::daemon::RegisterDaemonDriver(address);
    slot = made;
    return made;
}

}  // namespace

struct DaemonConnection::Impl {
    std::shared_ptr<SharedRegistration> registration;
};

DaemonConnection::DaemonConnection(const std::string& address)
    : m_address(address), m_impl(std::make_unique<Impl>())
{
    m_impl->registration = RegistrationFor(address);
}

DaemonConnection::~DaemonConnection() = default;

bool DaemonConnection::Reachable() const
{
    uint32_t error = 0;
    // Opens a connection of its own and closes it at once, leaving the shared registration alone.
    // The error code is required by the call but not passed on.
    const int fd = emu::daemon::ConnectTo(m_address, &error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::unique_ptr<DaemonConnection> ConnectToDaemon(const std::string& address)
{
    // An empty address means no daemon is wanted, so nothing is registered; any other address
    // gives a connection even when no daemon listens.
    if (address.empty())
        return nullptr;
    return std::make_unique<DaemonConnection>(address);
}

}  // namespace Vek::Usb::Emulator
