// The emulated hardware of libVekUsbEmu.so, for programs that run the
// library without devices: examples, tests of a user's own program, demos.
//
// The library reaches drivers through its device-file layer; the emulated
// kernel driver and devices plug in there, in this process (Machine,
// DefaultScenario) or in the emulator daemon tools/vekusb_emulatord, which
// shares its devices between the processes of one user (ConnectToDaemon, or
// the environment variable VEKUSB_EMULATOR_SOCKET, which libVekUsbEmu.so reads
// when it is loaded). While a machine or a daemon connection is alive, device
// lists of the default provider (no provider string) see its devices. Keep to
// one source of devices at a time: lists show the devices of every machine and
// daemon alive, but devices are opened through the one made last (connections
// to one address share one: the daemon's devices are listed once).
//
// Threads: make, use and destroy these objects on one thread (the program's
// set-up thread); the emulated devices themselves serve the library's calls
// from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vek::Usb::Emulator {

/// The environment variable naming the emulator daemon's socket ("@name" for
/// an abstract socket name, anything else a file-system path). When it is set
/// and not empty as libVekUsbEmu.so loads, the process reaches the daemon's
/// devices as if ConnectToDaemon() had been called with it, for its whole life.
/// (A program that calls nothing of libVekUsbEmu.so may be linked without it
/// by linkers that drop unused libraries; such a program calls
/// ConnectToDaemon itself.)
inline constexpr const char* kDaemonSocketVariable = "VEKUSB_EMULATOR_SOCKET";

/// The frame stream of an emulated MEA amplifier.
struct MeaSettings {
    /// Analog channels per frame, 1 to 1024.
    uint32_t analogChannels = 256;
    /// Digital words per frame after the analog samples, 0 to 4.
    uint32_t digitalChannels = 1;
    /// Frames per second the device starts with: one of the device's rates
    /// 1000, 2000, 5000, 10000, 20000, 25000, 40000, 50000 Hz.
    uint32_t sampleRate = 25000;
};

/// One firmware destination of an emulated flash device.
struct FlashDestinationSettings {
    /// The destination's code (a CFirmwareDestinationNet value: 0 the DSP or
    /// FPGA, 1 the USB controller, 130-141 PIC controllers, ...).
    uint32_t code = 0;
    /// The name the device reports for it ("DSP", "USB", "PIC", ...).
    std::string name;
    /// The version it reports before an update, major << 16 | minor.
    uint32_t version = 0;
    /// Bytes of flash.
    uint32_t flashSize = 0x10000;
    /// The memory size the device reports, bytes.
    uint32_t memorySize = 0x10000;
    /// What flash that no upload covers holds, repeated every 4 bytes
    /// (erased flash: 0xFF; a controller with 24-bit program words in 32-bit
    /// slots: 0xFF, 0xFF, 0xFF, 0x00).
    std::array<uint8_t, 4> erasedWord = {0xFF, 0xFF, 0xFF, 0xFF};
};

/// The robot systems an emulated Machine plugs (Machine::PlugRobot), each
/// with the product id its device family lists and the units of its object
/// API class on its one device (its status packets on interrupt endpoint
/// 0x81; the systems with an acquisition unit stream MeaRampSample frames).
enum class RobotSystem {
    Stator,        ///< CZarvoStatorDeviceNet, listed by VEK_ZARVO_DEVICE (product id 0x1381)
    TeerMachine,   ///< CTEERMachineDeviceNet, VEK_ZARVO_DEVICE (0x1382), with its TEER unit
    Inject,        ///< CZarvoInjectDeviceNet, VEK_ZARVOINJECT_DEVICE (0x1392)
    Cendrix,       ///< CCendrixDeviceNet, VEK_CENDRIX_DEVICE (0x1391): acquisition, fluid unit, bridge, axis LED
    Tremac,        ///< CTremacDeviceNet, VEK_TREMAC_DEVICE (0x1393): acquisition unit
    RudizIveder,   ///< CRudizIvederDeviceNet, VEK_RUDIZIVEDER_DEVICE (0x1394): a sensor board at bus 0, address 3
    Encapsulator,  ///< CEncapsulatorDeviceNet, VEK_ENCAPSULATOR_DEVICE (0x1395): fluid unit
    MeasureTable,  ///< CMeasureTableDeviceNet, VEK_MEASURETABLE_DEVICE (0x1396): a sensor board at bus 0, address 3
    Zom,           ///< CZOMDeviceNet, VEK_ZOM_DEVICE (0x1397): incubation extension, sensor board
    Wep,           ///< CWEPDeviceNet, VEK_WEP_DEVICE (0x1398): acquisition unit, serial port
    Glk,           ///< CGLKDeviceNet, VEK_GLK_DEVICE (0x13A1)
};

/// The value of analog channel `channel` (0-based) in frame `frame` (counted
/// from 0 at each start) of an emulated MEA amplifier, as an unsigned 16-bit
/// ADC word: the ramp test pattern, a sawtooth of period 64 frames around
/// mid-scale 32768 that rises by channel + 1 steps per frame, from
/// 32768 - 32 x (channel + 1) to 32768 + 31 x (channel + 1) (wrapping modulo
/// 65536 for channels above 1022). Digital word d of a frame holds the low 16
/// bits of frame + d.
uint16_t MeaRampSample(uint32_t channel, uint64_t frame);

/// An emulated machine in this process: the emulated kernel driver, a USB
/// host controller with a root hub of 8 ports at high speed, and the devices
/// plugged into it. Destroying it unplugs them. Plugging and unplugging raise
/// the device lists' DeviceArrival and DeviceRemoval events (see
/// CVekUsbListNet::DispatchMessages).
class Machine {
public:
    /// A machine without devices.
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    /// Plugs an emulated MEA amplifier (product id 0x1201, listed by
    /// DeviceEnumNet::VEK_MEA_DEVICE) with this serial number: the MEA
    /// command family, four acquisition units streaming MeaRampSample frames
    /// at real time on isochronous IN endpoints, frame trailers while the
    /// host enables them (2 words: 0xFEEF and the low 16 bits of the frame
    /// counter). False when a device of that serial is plugged, the
    /// serial is empty, all ports are taken, or the settings are out of range
    /// or exceed the endpoint's 3 x 1024 bytes per 125 us.
    bool PlugMea(const std::string& serialNumber, const MeaSettings& settings = {});
    /// Makes `count` consecutive packets of the MEA amplifier's first
    /// acquisition unit fail, starting delayMs ms of stream from now (8
    /// packets per ms): the USB stack reports them with status 0xC0000005
    /// (device not responding) and the host gets their status, not their
    /// data, as on a bus error. The frames they carried are lost: the host
    /// reports each packet (Error_Callback_Packet_Error) and, with the
    /// trailer check on, the frames missing (Error_Callback_Frames_Lost).
    /// False when the device is no MEA amplifier or count is 0.
    bool InjectPacketErrors(const std::string& serialNumber, uint32_t delayMs, uint32_t count);
    /// Plugs a generic device of the maker (product id 0x0101, product text
    /// "Emulated USB device", listed by DeviceEnumNet::VEK_DEVICE_ANY) that
    /// answers the library's generic requests (versions, serial number,
    /// registers) and streams nothing. False as for PlugMea.
    bool PlugGeneric(const std::string& serialNumber);
    /// Plugs an emulated flash device of the maker (product id 0x0101,
    /// product text "Emulated flash device", listed by
    /// DeviceEnumNet::VEK_DEVICE_USB, the family of every USB device of the
    /// maker) with these firmware destinations: it
    /// takes uploads, programs and erases its flash, reads it back and
    /// restarts after an update. False as for PlugMea, and for no
    /// destinations or two of one code.
    bool PlugFlashDevice(const std::string& serialNumber, const std::vector<FlashDestinationSettings>& destinations);
    /// The version (major << 16 | minor) the flash device's destination
    /// reports after its next restart with a new image; false when there is
    /// no such device or destination.
    bool SetImageVersion(const std::string& serialNumber, uint32_t destination, uint32_t version);
    /// Plugs an emulated valve controller (product id 0x1401, product text
    /// "Valve controller", listed by QUARNEL_VALVE_CONTROL_DEVICE) of `valves`
    /// valves (1 to 32) and `digitalPorts` digital ports (1 to 16), which
    /// pushes its state on its status endpoint. False as for PlugMea.
    bool PlugValveController(const std::string& serialNumber, uint32_t valves = 8, uint32_t digitalPorts = 4);
    /// Moves the valve controller's analog input from `low` to `high` and
    /// back every `periodMs` ms, a step every `stepMs` ms (device units), until
    /// stopped or unplugged; false when there is no such controller or the
    /// times are not above 0.
    bool StartAnalogSweep(const std::string& serialNumber, int32_t low, int32_t high, uint32_t periodMs,
                          uint32_t stepMs);
    /// Stops the sweep; the input keeps its last value.
    void StopAnalogSweep(const std::string& serialNumber);
    /// Plugs an emulated robot system of this serial number. Its motor
    /// controllers at bus addresses 1 (X and Y) and 2 (Z and I) move their
    /// axes at constant speed, 10000 units per second unless the host sets
    /// another speed (SetSpeedXY(v) of CZarvoStatorDeviceNet: v / 10 units
    /// per second), in real time: a move of 5000 units takes half a second.
    /// The axes start away from their references (X at 2000, Y at -1500, Z
    /// at 800, I at 0) and have none until a FindReference has brought them to
    /// 0: a move before it ends with ZarvoError_NoReference. The supervision
    /// channels read 24100 (valve supply), 5020 and 4980 (RS-485 lines A and
    /// B), 23900 (air valve), 180 (air valve current), 12050 (12 V), 2500 (air
    /// pressure) and 5010 (5 V): millivolts, milliamperes and millibar; their
    /// error flags read 0. False as for PlugMea.
    bool PlugRobot(const std::string& serialNumber, RobotSystem system = RobotSystem::Stator);
    /// Unplugs the device of that serial; false when there is none.
    bool Unplug(const std::string& serialNumber);
    /// Serial numbers of the plugged devices, in plug order.
    std::vector<std::string> SerialNumbers() const;
    /// Whole frames the MEA amplifier's first acquisition unit has begun to
    /// send since its last start (0 for a device that is not an MEA
    /// amplifier or is not plugged).
    uint64_t FramesSent(const std::string& serialNumber) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

/// The default scenario of the examples: a Machine with one MEA amplifier of
/// serial number "MEA0001", 256 analog channels and 1 digital word at 25 kHz.
class DefaultScenario : public Machine {
public:
    /// Serial number of the scenario's MEA amplifier.
    static constexpr const char* kMeaSerialNumber = "MEA0001";
    /// Plugs the MEA amplifier with these settings; when they are refused
    /// (see Machine::PlugMea) the machine stays empty.
    explicit DefaultScenario(const MeaSettings& settings = {});
};

/// Reaches the devices of the emulator daemon listening at `address` (the
/// form of kDaemonSocketVariable) while it lives: each device file the
/// library opens is a connection to the daemon, which runs every request
/// against its one shared device. With no daemon listening, device lists are
/// empty and opens fail with "Device with this Serial Number not found".
class DaemonConnection {
public:
    /// Reaches the daemon at address from now on (it need not listen yet).
    explicit DaemonConnection(const std::string& address);
    /// Lets go of the daemon's devices (files opened on them keep working
    /// until closed).
    ~DaemonConnection();
    DaemonConnection(const DaemonConnection&) = delete;
    DaemonConnection& operator=(const DaemonConnection&) = delete;

    /// The address given.
    const std::string& Address() const { return m_address; }
    /// Whether a daemon of this user answers at the address now.
    bool Reachable() const;

    struct Impl;

private:
    std::string m_address;
    std::unique_ptr<Impl> m_impl;
};

/// A DaemonConnection to `address`, or none (nullptr) when `address` is empty.
std::unique_ptr<DaemonConnection> ConnectToDaemon(const std::string& address);

}  // namespace Vek::Usb::Emulator
