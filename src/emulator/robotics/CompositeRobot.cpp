/*
 * Assembles one emulated device per robot system and plugs chosen systems into a machine of their
 * own. The constructor looks up the system's row, builds the one model that supplies the device,
 * puts the robot firmware on it, and then adds the further sets, which need that device or the bus
 * master of that firmware. RobotScenario builds and plugs the robots one after another and takes
 * them out again in reverse.
 */
#include "emulator/robotics/CompositeRobot.h"

#include <stdexcept>

#include "emulator/devices/LabDevices.h"
#include "emulator/robotics/RegisterSlave.h"

namespace vek::emulator::robotics {

namespace {

constexpr uint16_t kLedSwitchCommand = 1;

}  // namespace

const std::vector<RobotSystemInfo>& RobotSystems()
{
    // Built once, on the first call, and kept until the program ends, so the row references that
    // InfoOf hands out stay valid. InfoOf searches by the first field, so the order of the rows
    // does not affect a lookup.
    static const std::vector<RobotSystemInfo> systems = {
        {RobotSystem::Stator, "stator", "Emulated stator robot", 0x1381, 21, false},
        {RobotSystem::TeerMachine, "teer", "Emulated TEER machine", 0x1382, 21, false},
        {RobotSystem::Inject, "inject", "Emulated injection robot", 0x1392, 23, false},
        {RobotSystem::Cendrix, "cendrix", "Emulated oocyte robot", 0x1391, 22, true},
        {RobotSystem::Tremac, "tremac", "Emulated clamp robot", 0x1393, 24, true},
        {RobotSystem::RudizIveder, "rudiz", "Emulated RudizIveder robot", 0x1394, 25, false},
        {RobotSystem::Encapsulator, "encaps", "Emulated encapsulation robot", 0x1395, 26, false},
        {RobotSystem::MeasureTable, "table", "Emulated measuring table", 0x1396, 27, false},
        {RobotSystem::Zom, "zom", "Emulated ZOM robot", 0x1397, 28, false},
        {RobotSystem::Wep, "wep", "Emulated WEP robot", 0x1398, 29, true},
        {RobotSystem::Glk, "glk", "Emulated GLK robot", 0x13A1, 30, false},
    };
    return systems;
}

const RobotSystemInfo& InfoOf(RobotSystem system)
{
    for (const RobotSystemInfo& info : RobotSystems())
        if (info.system == system)
            return info;
    throw std::out_of_range("robot system");
}

CompositeRobot::CompositeRobot(RobotSystem system, const std::string& serial, isoch::Pacing pacing,
                               mea::MeaLayout layout)
    : m_system(system), m_serial(serial)
{
    const RobotSystemInfo& info = InfoOf(system);
    // Exactly one of m_mea and m_generic is set from here on, and both branches fill m_device, so
    // the code below need not ask which model it has.
    if (info.acquisition) {
        m_mea = std::make_unique<mea::MeaDeviceModel>(serial, layout, pacing, info.productId);
        m_device = m_mea->DevicePtr();
    } else {
        devices::DeviceIdentity id;
        id.productId = info.productId;
        id.serialNumber = serial;
        id.product = info.product;
        m_generic = devices::MakeLabDevice(id);
        m_device = m_generic->DevicePtr();
    }
    m_robot = std::make_unique<RobotFirmware>(m_device);

    // Cendrix is in two of these groups and gets both sets, while Wep sits on the MEA model yet
    // gets no amplifier here.
    const bool dacq = system == RobotSystem::Cendrix || system == RobotSystem::Tremac;
    const bool fluid = system == RobotSystem::Cendrix || system == RobotSystem::Encapsulator;
    const bool sensor = system == RobotSystem::RudizIveder || system == RobotSystem::MeasureTable ||
                        system == RobotSystem::Zom;
    if (dacq)
        m_dacq = std::make_unique<RobotDacqFirmware>(*m_robot);
    if (fluid) {
        m_fluid = std::make_unique<FluidControlFirmware>(m_device->GetFirmware());
        // The bus master and this object share the controller, so what a bus message changes is
        // what Pumps() shows.
        m_pumps = std::make_shared<MotorController>();
        m_robot->Master().Attach(kPumpBus, kPumpAddress, m_pumps);
    }
    if (system == RobotSystem::Cendrix) {
        m_bridge = std::make_unique<SerialBridgeFirmware>(*m_device);
        // The axis LED's switch sits on the Z/I controller's board.
        m_robot->Controller(kLedAddress).Define(kGroupExtension, kLedSwitchCommand, 2);
    }
    if (system == RobotSystem::TeerMachine)
        m_teer = std::make_unique<TeerFirmware>(*m_device);
    if (system == RobotSystem::Zom)
        m_zom = std::make_unique<ZomFirmware>(*m_device);
    if (system == RobotSystem::Wep)
        m_serialPort = std::make_unique<SerialPortFirmware>(*m_device);
    if (sensor) {
        m_sensor = std::make_shared<SensorBoard>();
        m_robot->Master().Attach(kSensorBus, kSensorAddress, m_sensor);
    }
}

CompositeRobot::~CompositeRobot() = default;

uint16_t CompositeRobot::LedSwitch()
{
    if (m_system != RobotSystem::Cendrix)
        return 0;
    return static_cast<uint16_t>(m_robot->Controller(kLedAddress).Value(kGroupExtension, kLedSwitchCommand));
}

bool CompositeRobot::Plug(kdriver::KernelDriverMachine& machine, kdriver::UsbTree* tree, int hub, uint8_t port)
{
    if (m_mea)
        return m_mea->Plug(machine, tree, hub, port);
    if (!machine.Plug(m_device))
        return false;
    // Reached only once the machine has taken the device, so a refused plug leaves the tree as it
    // was. A null tree or a negative hub means the device is plugged into the machine alone.
    if (tree && hub >= 0)
        tree->Attach(hub, port, m_device, kdriver::PortSpeed::High);
    return true;
}

RobotScenario::RobotScenario(const std::vector<RobotSystem>& systems, const std::string& serialPrefix,
                             isoch::Pacing pacing, mea::MeaLayout layout)
{
    if (systems.size() > kPorts)
        throw std::invalid_argument("robot scenario: more systems than ports");
    m_machine.Driver().SetDriverVersion(3, 18);
    const int root = m_tree.AddController("PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10", 0, kPorts);
    uint8_t port = 1;
    for (RobotSystem system : systems) {
        // With the prefix "T-" the Zom robot gets the serial "T-zom".
        auto robot = std::make_unique<CompositeRobot>(system, serialPrefix + InfoOf(system).name, pacing, layout);
        if (!robot->Plug(m_machine, &m_tree, root, port++))
            throw std::runtime_error("robot scenario: plug failed");
        // Configured, as the driver leaves a device it has bound.
        robot->Device().SetConfigurationValue(1);
        m_robots.push_back(std::move(robot));
    }
}

RobotScenario::~RobotScenario()
{
    // The body runs before the members are destroyed, so machine, tree and devices all still exist
    // while each device is taken out.
    for (auto it = m_robots.rbegin(); it != m_robots.rend(); ++it) {
        m_machine.Unplug((*it)->DevicePtr());
        m_tree.Detach((*it)->Device());
    }
}

CompositeRobot& RobotScenario::Robot(RobotSystem system)
{
    // A system listed twice yields its first robot here; the later one is reached through
    // Robots().
    for (const auto& robot : m_robots)
        if (robot->System() == system)
            return *robot;
    throw std::out_of_range("robot scenario: system not plugged");
}

}  // namespace vek::emulator::robotics
