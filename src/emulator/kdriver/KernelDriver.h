// The emulated kernel driver of the maker: the driver model a device gets
// when it is bound to the kernel driver's interface class. Its device file
// answers the driver's I/O controls exactly as the library relies on them;
// "<decimal endpoint address>" below the device path opens a pipe file.
//
// Device-file I/O controls (code: input bytes -> output bytes):
//   0x70DD2004 descriptor read: 5 {kind, a, b, c, d} -> kind 1: 18; kind 2
//              and 3: any length (the descriptor cut to it); kind 4: 9;
//              kind 5: 7 (a, b, c = 255: the endpoint d wherever it is)
//   0x70DD2008 configuration value: 0 -> 1
//   0x70DD200C select configuration: 768 -> 0 (count -1: default settings)
//   0x70DD201C GET_STATUS: 2 -> 2
//   0x70DD2020 select alternate setting: 6 -> 0
//   0x70DD2026 vendor request: 9 -> the data (up to 65535; OUT data is read)
//   0x70DD2028 cycle port (DeviceManager::CyclePort: unplug, then plug
//              again, or the device's re-enumeration; the files opened
//              before answer 1167 from then on): 0 -> 0
//   0x70DD202C reset the device (unconfigured again): 0 -> 0
//   0x70DD2034 lock mask: 8 {operation, mask} (or 4 {operation} on a driver
//              that knows only that form) -> 0
//   0x70DD2044 link a pipe: 8 (a handle from 0x70DD2048) -> 0
//   0x70DD2054 driver version: 0 -> 4 {major, minor, 0, 0}
//   0x70DD2058 information: 5 -> kind 1: 48 (interface); kind 2: 24 (pipe)
// Pipe-file I/O controls: 0x70DD2040 reset the pipe (0 -> 0), 0x70DD2048
// driver handle of the pipe (0 -> 8). Pipe reads take packets of an IN
// endpoint's queue; writes to an OUT endpoint are kept for the test, handed
// to the endpoint's write hook, if one is set (a device model's loopback,
// for example), and to the device's own sink of the endpoint
// (EmulatedDevice::SetOutSink), whose refusal fails the write with its
// status.
//
// Answers: 0 or a driver status: 0xE0100300 for a wrong input or output
// size or a value outside the device's descriptors, 0xE01F0010 for lock-mask
// bits another handle holds, 0xE0100004 when the device stalls (a vendor
// request, a missing descriptor), 0xE0100005 when it does not answer, system
// error 1 for an unknown code; the injected Win32 errors 1450 and 31.
//
// Starting a device (plug and port cycle) selects its first configuration,
// as the driver does when it starts a device (SetConfigureOnStart(false): the
// device stays unconfigured until the host selects one). A reset leaves it
// unconfigured.
//
// Lock masks belong to the file that claimed them (the handle): operation 8
// claims (fails whole when any bit is held by another file), 2 releases the
// file's bits, 1 checks (0xE01F0010 when another file holds any of the bits,
// nothing changes). Closing a file releases its bits.
//
// Contract: any thread may call any operation, concurrently. Settings take
// effect for the next I/O control.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "emulator/DeviceManager.h"
#include "emulator/DriverModel.h"

namespace vek::emulator::kdriver {

inline constexpr uint32_t kStatusStall = 0xE0100004;
inline constexpr uint32_t kStatusNotResponding = 0xE0100005;
inline constexpr uint32_t kStatusInvalidParameter = 0xE0100300;
inline constexpr uint32_t kStatusDeviceLocked = 0xE01F0010;

class KernelDriverModel : public DriverModel, public std::enable_shared_from_this<KernelDriverModel> {
public:
    // The manager serves the port cycle and the re-enumerations that vendor
    // requests ask for (after the request completed); it must outlive the
    // model's use.
    explicit KernelDriverModel(DeviceManager* manager = nullptr);

    uint32_t OpenFile(const std::shared_ptr<EmulatedDevice>& device, std::string_view subPath, uint32_t flags,
                      std::shared_ptr<platform::DriverFile>& out) override;
    void OnStart(const std::shared_ptr<EmulatedDevice>& device) override;

    // ---- settings ----
    void SetDriverVersion(uint8_t major, uint8_t minor);
    // A driver that knows only the 4-byte lock-mask form (its mask: all bits).
    void SetFourByteLockMaskOnly(bool on) { m_fourByteLockMask = on; }
    // The next `times` alternate-setting selections (or configuration
    // selections) fail with this Win32 error (1450, 31, ...).
    void FailAlternateSetting(uint32_t error, uint32_t times = 1);
    void FailConfiguration(uint32_t error, uint32_t times = 1);
    // Whether starting a device selects its first configuration (default on).
    void SetConfigureOnStart(bool on) { m_configureOnStart = on; }
    // Whether the driver answers pipe information (0x70DD2058 kind 2).
    void SetPipeInformation(bool on) { m_pipeInformation = on; }
    // Whether linking a pipe (0x70DD2044) succeeds.
    void SetPipeLinkFails(bool on) { m_pipeLinkFails = on; }
    // Whether writes to OUT endpoints are kept for Written (default on; a
    // long run, a benchmark, turns it off).
    void SetKeepWritten(bool on) { m_keepWritten = on; }
    // Called with the data of every write to the device's OUT endpoint, after
    // it was kept, on the writing thread and outside the driver's lock (an
    // empty hook removes it). The hook must not block for long.
    using WriteHook = std::function<void(std::span<const uint8_t> data)>;
    void SetWriteHook(const EmulatedDevice& device, uint8_t address, WriteHook hook);

    // ---- what tests look at ----
    // Lock-mask bits held on the device by all its files.
    uint32_t HeldLockMask(const EmulatedDevice& device) const;
    // Lock-mask control sizes seen, in order (8 or 4).
    std::vector<uint32_t> LockMaskSizes() const;
    // Pipe files open now.
    uint32_t OpenPipeFiles() const { return m_openPipes.load(); }
    uint32_t LinkedPipes() const { return m_linkedPipes.load(); }
    uint32_t Resets() const { return m_resets.load(); }
    uint32_t CyclePorts() const { return m_cycles.load(); }
    // Data written to an OUT endpoint's pipe, one entry per write.
    std::vector<std::vector<uint8_t>> Written(const EmulatedDevice& device, uint8_t address) const;

    // Internal, for the files.
    struct FileState;
    void DeviceIoControl(FileState& file, const std::shared_ptr<platform::IoRequest>& request);
    void PipeIoControl(FileState& file, uint8_t address, const std::shared_ptr<platform::IoRequest>& request);
    void PipeWrite(FileState& file, uint8_t address, const std::shared_ptr<platform::IoRequest>& request);
    void CloseFile(FileState& file);
    // False (and the request failed with 1167) for a file opened before the
    // device's last port cycle.
    bool Current(const FileState& file, const std::shared_ptr<platform::IoRequest>& request) const;
    uint64_t CycleCount(const EmulatedDevice& device) const;

private:
    void LockMask(FileState& file, const std::shared_ptr<platform::IoRequest>& request);
    void Vendor(FileState& file, const std::shared_ptr<platform::IoRequest>& request);
    void Descriptor(FileState& file, const std::shared_ptr<platform::IoRequest>& request);
    void Information(FileState& file, const std::shared_ptr<platform::IoRequest>& request);
    void SelectConfiguration(FileState& file, const std::shared_ptr<platform::IoRequest>& request);
    void SelectAlternate(FileState& file, const std::shared_ptr<platform::IoRequest>& request);
    bool TakeFailure(std::vector<std::pair<uint32_t, uint32_t>>& failures, uint32_t& error);

    DeviceManager* const m_manager;
    mutable std::mutex m_mutex;
    uint8_t m_major = 3, m_minor = 10;
    std::atomic<bool> m_fourByteLockMask{false};
    std::atomic<bool> m_pipeInformation{true};
    std::atomic<bool> m_configureOnStart{true};
    std::atomic<bool> m_pipeLinkFails{false};
    std::atomic<bool> m_keepWritten{true};
    std::vector<std::pair<uint32_t, uint32_t>> m_alternateFailures;      // {error, times}
    std::vector<std::pair<uint32_t, uint32_t>> m_configurationFailures;  // {error, times}
    std::map<const EmulatedDevice*, std::map<const FileState*, uint32_t>> m_lockMasks;
    std::map<std::pair<const EmulatedDevice*, uint8_t>, std::vector<std::vector<uint8_t>>> m_written;
    std::map<const EmulatedDevice*, uint64_t> m_cycleCounts;
    std::map<std::pair<const EmulatedDevice*, uint8_t>, WriteHook> m_writeHooks;
    std::map<uint64_t, uint8_t> m_pipeHandles;  // handle -> endpoint
    uint64_t m_nextHandle = 0x5000;
    std::vector<uint32_t> m_lockMaskSizes;
    std::atomic<uint32_t> m_openPipes{0}, m_linkedPipes{0}, m_resets{0}, m_cycles{0};
};

// The emulated machine of the kernel-driver tests: a device manager and the
// kernel driver model, with helpers to plug devices bound to the driver.
class KernelDriverMachine {
public:
    KernelDriverMachine();
    DeviceManager& Manager() { return m_manager; }
    KernelDriverModel& Driver() { return *m_driver; }
    const std::shared_ptr<KernelDriverModel>& DriverPtr() const { return m_driver; }
    bool Plug(const std::shared_ptr<EmulatedDevice>& device);
    bool Unplug(const std::shared_ptr<EmulatedDevice>& device) { return m_manager.Unplug(device); }

private:
    DeviceManager m_manager;
    std::shared_ptr<KernelDriverModel> m_driver;
};

}  // namespace vek::emulator::kdriver
