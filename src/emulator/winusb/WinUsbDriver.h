// The emulated WinUSB driver: the driver model a device gets when it is bound
// to the generic USB device interface class (platform::kUsbDeviceInterfaceClass)
// instead of the maker's kernel driver. Its device file answers the four I/O
// controls the library's WinUSB interface (core/hal/winusb/WinUsbInterface.h)
// is built on; it has no pipe files and answers none of the kernel driver's
// controls (system error 1, kErrorInvalidFunction).
//
// Device-file I/O controls (code: input bytes -> output bytes):
//   kIoctlInitialize      0 -> 0: opens the file's WinUSB interface
//   kIoctlFree            0 -> 0: closes it
//   kIoctlControlTransfer 8-byte setup {bmRequestType, bRequest, wValue,
//                         wIndex, wLength} followed, for a host-to-device
//                         request, by its wLength data bytes -> device-to-
//                         host: the answer (capacity = wLength); host-to-
//                         device: nothing
//   kIoctlGetDescriptor   4 {type, index, language id} -> the descriptor cut
//                         to the capacity (type 1 device, 2 configuration by
//                         index, 3 string)
// Answers: 0; 6 (kErrorInvalidHandle) for a transfer or descriptor read on a
// file whose interface is not open; 87 for sizes that do not fit the setup
// packet; 31 (kErrorGenFailure, "device not functioning") when the device
// stalls the request or lacks the descriptor; 121 (kErrorSemTimeout) when it
// does not answer; 1167 once the device is unplugged (the file base does that).
//
// Contract: any thread may call any operation, concurrently. A control
// transfer blocks for the firmware's service time (Firmware::Control).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "emulator/DeviceManager.h"
#include "emulator/DriverModel.h"

namespace vek::emulator::winusb {

// The I/O controls of the WinUSB stand-in: device type 0x7A57, buffered.
constexpr uint32_t WinUsbIoctl(uint32_t function) { return (0x7A57u << 16) | (function << 2); }
inline constexpr uint32_t kIoctlInitialize = WinUsbIoctl(0x901);
inline constexpr uint32_t kIoctlFree = WinUsbIoctl(0x902);
inline constexpr uint32_t kIoctlControlTransfer = WinUsbIoctl(0x903);
inline constexpr uint32_t kIoctlGetDescriptor = WinUsbIoctl(0x904);

class WinUsbDriverModel : public DriverModel, public std::enable_shared_from_this<WinUsbDriverModel> {
public:
    uint32_t OpenFile(const std::shared_ptr<EmulatedDevice>& device, std::string_view subPath, uint32_t flags,
                      std::shared_ptr<platform::DriverFile>& out) override;

    // The next `times` interface opens fail with this system error.
    void FailInitialize(uint32_t error, uint32_t times = 1);

    // WinUSB interfaces open now on the device (opened and neither freed nor
    // closed with their file).
    uint32_t OpenInterfaces(const EmulatedDevice& device) const;
    // Every interface open and free the model served, all devices together.
    uint32_t Initializations() const { return m_initializations.load(); }
    uint32_t Frees() const { return m_frees.load(); }

    // Internal, for the files.
    struct FileState;
    void DeviceIoControl(FileState& file, const std::shared_ptr<platform::IoRequest>& request);
    void CloseFile(FileState& file);

private:
    void Initialize(FileState& file, const std::shared_ptr<platform::IoRequest>& request);
    void Free(FileState& file, const std::shared_ptr<platform::IoRequest>& request);
    static void ControlTransfer(FileState& file, const std::shared_ptr<platform::IoRequest>& request);
    static void Descriptor(FileState& file, const std::shared_ptr<platform::IoRequest>& request);
    void SetOpen(FileState& file, bool open);

    mutable std::mutex m_mutex;
    std::map<const EmulatedDevice*, uint32_t> m_open;  // open interfaces by device
    uint32_t m_failError = 0;
    uint32_t m_failTimes = 0;
    std::atomic<uint32_t> m_initializations{0}, m_frees{0};
};

// The binding of a device to the WinUSB stand-in.
Binding WinUsbBinding(std::shared_ptr<WinUsbDriverModel> model);

// The emulated machine of the WinUSB tests: a device manager and the WinUSB
// model; Plug binds a device to WinUSB alone.
class WinUsbMachine {
public:
    WinUsbMachine();
    DeviceManager& Manager() { return m_manager; }
    WinUsbDriverModel& Driver() { return *m_driver; }
    const std::shared_ptr<WinUsbDriverModel>& DriverPtr() const { return m_driver; }
    bool Plug(const std::shared_ptr<EmulatedDevice>& device);
    bool Unplug(const std::shared_ptr<EmulatedDevice>& device) { return m_manager.Unplug(device); }

private:
    DeviceManager m_manager;
    std::shared_ptr<WinUsbDriverModel> m_driver;
};

}  // namespace vek::emulator::winusb
