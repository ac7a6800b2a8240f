/*
 * Answers the I/O controls of a device file and turns them into requests on the emulated device.
 * Each file owns a state with its device and an interface flag; its controls go to the shared
 * model, which switches on their code. Initialize must succeed before transfers and descriptor
 * reads are served, and Free or closing the file ends that. One mutex guards the flags, the open
 * counts and the injected failures; it is released before a request completes or the device runs.
 */
#include "emulator/winusb/WinUsbDriver.h"

#include <algorithm>

#include "platform/SystemErrorText.h"

namespace vek::emulator::winusb {
namespace {

using platform::IoRequest;
using Request = std::shared_ptr<IoRequest>;

constexpr uint32_t kSetupSize = 8;

// USB setup fields are little-endian: bytes 0x34, 0x12 give 0x1234.
uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

struct WinUsbDriverModel::FileState {
    std::shared_ptr<EmulatedDevice> device;
    bool interfaceOpen = false;  // guarded by the model's mutex
};

namespace {

class DeviceFile final : public EmulatedFile {
public:
    DeviceFile(std::shared_ptr<WinUsbDriverModel> model, std::shared_ptr<EmulatedDevice> device)
        : EmulatedFile(device), m_model(std::move(model)), m_state{std::move(device), false}
    {
    }
    void Close() override { m_model->CloseFile(m_state); }

protected:
    void OnIoControl(const Request& request) override { m_model->DeviceIoControl(m_state, request); }

private:
    std::shared_ptr<WinUsbDriverModel> m_model;
    WinUsbDriverModel::FileState m_state;
};

}  // namespace

uint32_t WinUsbDriverModel::OpenFile(const std::shared_ptr<EmulatedDevice>& device, std::string_view subPath,
                                     uint32_t, std::shared_ptr<platform::DriverFile>& out)
{
    // WinUSB serves its pipes through the interface, never as files of their own.
    if (!subPath.empty())
        return platform::kErrorFileNotFound;
    // The file shares ownership of the model, so the model itself must be held by a shared_ptr.
    out = std::make_shared<DeviceFile>(shared_from_this(), device);
    return 0;
}

// Replaces an earlier setting, and times = 0 clears it. FailInitialize(31, 2) makes the next two
// well-formed opens fail with 31 and leaves the third alone, whichever device they are for.
void WinUsbDriverModel::FailInitialize(uint32_t error, uint32_t times)
{
    std::lock_guard lock(m_mutex);
    m_failError = error;
    m_failTimes = times;
}

uint32_t WinUsbDriverModel::OpenInterfaces(const EmulatedDevice& device) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_open.find(&device);
    return it == m_open.end() ? 0 : it->second;
}

// Changes the flag and the device's count together, and does nothing when the flag already has
// that value, so closing a file after a free lowers the count once. A count that falls to 0 is
// removed, which is why OpenInterfaces reads a missing device as 0.
void WinUsbDriverModel::SetOpen(FileState& file, bool open)
{
    // m_mutex held.
    if (file.interfaceOpen == open)
        return;
    file.interfaceOpen = open;
    uint32_t& count = m_open[file.device.get()];
    count = open ? count + 1 : count - 1;
    if (count == 0)
        m_open.erase(file.device.get());
}

// Gives up an interface the host left open; m_frees does not count it.
void WinUsbDriverModel::CloseFile(FileState& file)
{
    std::lock_guard lock(m_mutex);
    SetOpen(file, false);
}

void WinUsbDriverModel::DeviceIoControl(FileState& file, const Request& request)
{
    switch (request->Code()) {
    case kIoctlInitialize:
        return Initialize(file, request);
    case kIoctlFree:
        return Free(file, request);
    case kIoctlControlTransfer:
    case kIoctlGetDescriptor: {
        bool open = false;
        {
            // The lock covers just the read of the flag: a control transfer can block for the
            // firmware's service time, and other files must be able to go on meanwhile.
            std::lock_guard lock(m_mutex);
            open = file.interfaceOpen;
        }
        if (!open)
            return (void)request->Complete(platform::kErrorInvalidHandle);
        if (request->Code() == kIoctlControlTransfer)
            return ControlTransfer(file, request);
        return Descriptor(file, request);
    }
    default:
        request->Complete(platform::kErrorInvalidFunction);
    }
}

void WinUsbDriverModel::Initialize(FileState& file, const Request& request)
{
    if (!request->Input().empty() || request->OutputCapacity() != 0)
        return (void)request->Complete(platform::kErrorInvalidParameter);
    uint32_t error = 0;
    {
        std::lock_guard lock(m_mutex);
        // An injected failure comes before the check for an open interface and uses up one count;
        // a request refused above for its sizes uses none.
        if (m_failTimes > 0) {
            --m_failTimes;
            error = m_failError;
        } else if (file.interfaceOpen) {
            error = platform::kErrorInvalidHandle;  // one interface per file
        } else {
            SetOpen(file, true);
            ++m_initializations;
        }
    }
    request->Complete(error);
}

void WinUsbDriverModel::Free(FileState& file, const Request& request)
{
    uint32_t error = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!file.interfaceOpen) {
            error = platform::kErrorInvalidHandle;
        } else {
            SetOpen(file, false);
            ++m_frees;
        }
    }
    request->Complete(error);
}

void WinUsbDriverModel::ControlTransfer(FileState& file, const Request& request)
{
    const auto in = request->Input();
    if (in.size() < kSetupSize)
        return (void)request->Complete(platform::kErrorInvalidParameter);
    SetupPacket setup{in[0], in[1], Word(&in[2]), Word(&in[4]), Word(&in[6])};
    const bool toHost = setup.Dir() == Direction::In;
    const size_t outData = toHost ? 0 : setup.length;
    const uint32_t capacity = toHost ? setup.length : 0;
    // Sizes must match the setup packet exactly. A read with wLength 18 is 8 bytes in and a
    // capacity of 18; a write with wLength 4 is 12 bytes in and a capacity of 0.
    if (in.size() != kSetupSize + outData || request->OutputCapacity() != capacity)
        return (void)request->Complete(platform::kErrorInvalidParameter);
    const ControlResult result = file.device->Control(setup, in.subspan(kSetupSize));
    switch (result.handshake) {
    case Handshake::Ack:
        request->Complete(0, toHost ? std::span<const uint8_t>(result.data) : std::span<const uint8_t>());
        break;
    case Handshake::Stall:
        request->Complete(platform::kErrorGenFailure);
        break;
    case Handshake::NoResponse:
        request->Complete(platform::kErrorSemTimeout);
        break;
    }
    // Runs after the completion, whatever the handshake was, but not for a request refused for its
    // size.
    file.device->AfterRequest();
}

void WinUsbDriverModel::Descriptor(FileState& file, const Request& request)
{
    const auto in = request->Input();
    if (in.size() != 4 || request->OutputCapacity() == 0)
        return (void)request->Complete(platform::kErrorInvalidParameter);
    const DescriptorSet& set = file.device->Descriptors();
    std::optional<std::vector<uint8_t>> bytes;
    switch (in[0]) {
    case kDescriptorDevice:
        if (in[1] == 0)
            bytes = set.Device();
        break;
    case kDescriptorConfiguration:
        bytes = set.Configuration(in[1]);
        break;
    case kDescriptorString:
        bytes = set.String(in[1], Word(&in[2]));
        break;
    default:
        break;
    }
    if (!bytes || bytes->empty())
        return (void)request->Complete(platform::kErrorGenFailure);
    // A short buffer gets the start of the descriptor and still succeeds, so a host can read the
    // 9-byte configuration header first and then ask for the total length it names.
    const size_t n = std::min<size_t>(bytes->size(), request->OutputCapacity());
    request->Complete(0, std::span<const uint8_t>(*bytes).first(n));
}

Binding WinUsbBinding(std::shared_ptr<WinUsbDriverModel> model)
{
    return {std::string(platform::kUsbDeviceInterfaceClass), std::move(model)};
}

WinUsbMachine::WinUsbMachine() : m_driver(std::make_shared<WinUsbDriverModel>()) {}

bool WinUsbMachine::Plug(const std::shared_ptr<EmulatedDevice>& device)
{
    return m_manager.Plug(device, {WinUsbBinding(m_driver)});
}

}  // namespace vek::emulator::winusb
