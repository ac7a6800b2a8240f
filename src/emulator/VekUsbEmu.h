// The emulated hardware of libVekUsbEmu.so, for programs that run the
// library without devices: examples, tests of a user's own program, demos.
//
// The library reaches drivers through its device-file layer; the emulated
// kernel driver and devices plug in there, in this process (Machine,
// DefaultScenario) or in the emulator daemon tools/vekusb_emulatord, which
// shares its devices between the processes of one user (ConnectToDaemon, or
// the environment variable VEKUSB_EMULATOR_SOCKET, which libVekUsbEmu.so reads
// when it is loaded). While a machine or a daemon connection is alive, device
// lists of the default provider (no provider string) see its devices; of
// several, the one made last is reached.
//
// Threads: make, use and destroy these objects on one thread (the program's
// set-up thread); the emulated devices themselves serve the library's calls
// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vek::Usb::Emulator {

/// The environment variable naming the emulator daemon's socket ("@name" for
/// an abstract socket name, anything else a file-system path). When it is set
/// and not empty as libVekUsbEmu.so loads, the process reaches the daemon's
/// devices as if ConnectToDaemon() had been called with it.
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
    /// Plugs a generic device of the maker (product id 0x0101, product text
    /// "Emulated USB device", listed by DeviceEnumNet::VEK_DEVICE_ANY) that
    /// answers the library's generic requests (versions, serial number,
    /// registers) and streams nothing. False as for PlugMea.
    bool PlugGeneric(const std::string& serialNumber);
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
    explicit DaemonConnection(const std::string& address);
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
