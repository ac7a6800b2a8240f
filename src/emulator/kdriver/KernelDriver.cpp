/*
 * Plays a USB kernel driver for emulated devices: opens a path as a device or pipe file, then
 * answers that file's I/O controls and writes from the device's descriptors and state. A file
 * hands its requests to the shared model together with its FileState; the model first checks that
 * the port was not cycled since the open, then the request's sizes, and completes it with a status
 * or data. One mutex guards the locks, pipe handles, hooks, injected failures and cycle counts,
 * and the device is called without it. A pipe's handle must be asked for on the pipe file before a
 * device file can link it.
 */
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/kdriver/LittleEndian.h"

#include <algorithm>
#include <cstring>

#include "platform/SystemErrorText.h"

namespace vek::emulator::kdriver {
namespace {

using namespace vek::emulator::le;

using platform::IoRequest;
using Request = std::shared_ptr<IoRequest>;

// Packs a Windows control code: device type in the high half, function number from bit 2, transfer
// method in the two low bits. Function 0x810 gives 0x2040 in the low half, so kResetPipe is
// 0x70DD2040.
constexpr uint32_t Code(uint32_t function, uint32_t method = 0) { return (0x70DDu << 16) | (function << 2) | method; }

constexpr uint32_t kDescriptor = Code(0x801);
constexpr uint32_t kGetConfiguration = Code(0x802);
constexpr uint32_t kSetConfiguration = Code(0x803);
constexpr uint32_t kGetStatus = Code(0x807);
constexpr uint32_t kSetAlternate = Code(0x808);
// Method 2 is direct output: the caller's output buffer is reachable itself, which is why Vendor()
// can read the data of an OUT request from it. The code is 0x70DD2026.
constexpr uint32_t kVendor = Code(0x809, 2);
constexpr uint32_t kCyclePort = Code(0x80A);
constexpr uint32_t kReset = Code(0x80B);
constexpr uint32_t kLockMask = Code(0x80D);
constexpr uint32_t kResetPipe = Code(0x810);
constexpr uint32_t kLinkPipe = Code(0x811);
constexpr uint32_t kPipeHandle = Code(0x812);
constexpr uint32_t kDriverVersion = Code(0x815);
constexpr uint32_t kInformation = Code(0x816);




// The input and output sizes an I/O control must come with.
bool Sizes(const Request& r, size_t input, uint32_t output)
{
    // Both sizes must match exactly; a larger buffer is refused too. On a mismatch the request is
    // completed here, so a caller that gets false must return without touching it again.
    if (r->Input().size() == input && r->OutputCapacity() == output)
        return true;
    r->Complete(kStatusInvalidParameter);
    return false;
}

// Completes with as much as the caller's buffer holds, and a cut answer is still a success: a
// 32-byte configuration asked for with 9 bytes of room gives its first 9, enough to read the total
// length and ask again.
void Answer(const Request& r, std::span<const uint8_t> bytes)
{
    const size_t n = std::min<size_t>(bytes.size(), r->OutputCapacity());
    r->Complete(0, bytes.first(n));
}

// Turns the value the device was configured with into the index the descriptor set is addressed
// by; the two need not be equal. Value 0 is USB's unconfigured state and has no index.
std::optional<uint8_t> CurrentConfigurationIndex(const EmulatedDevice& device)
{
    const uint8_t value = device.ConfigurationValue();
    if (value == 0)
        return std::nullopt;
    return device.Descriptors().ConfigurationIndexOfValue(value);
}

}  // namespace

// What the model knows of one open file. Its address is the file's identity in the lock table, so
// it must stay in place from the open until CloseFile().
struct KernelDriverModel::FileState {
    std::shared_ptr<EmulatedDevice> device;
    bool pipe = false;
    // Set by OpenFile() right after construction and not changed later; Current() compares it with
    // the device's count.
    uint64_t cycle = 0;  // the device's port cycles when the file was opened
};

namespace {

class DeviceFile final : public EmulatedFile {
public:
    // The base takes its copy of the device before m_state moves the pointer away: bases are
    // initialized before members. The shared model pointer keeps the model alive as long as a file
    // is open.
    DeviceFile(std::shared_ptr<KernelDriverModel> model, std::shared_ptr<EmulatedDevice> device)
        : EmulatedFile(device), m_model(std::move(model)), m_state{std::move(device), false}
    {
    }
    void Close() override { m_model->CloseFile(m_state); }
    KernelDriverModel::FileState& State() { return m_state; }

protected:
    void OnIoControl(const Request& request) override
    {
        // Current() has already completed the request when it answers false, so there is nothing
        // left to do in that case. The pipe file's handlers below rely on the same.
        if (m_model->Current(m_state, request))
            m_model->DeviceIoControl(m_state, request);
    }

private:
    std::shared_ptr<KernelDriverModel> m_model;
    KernelDriverModel::FileState m_state;
};

class PipeFile final : public EndpointFile {
public:
    PipeFile(std::shared_ptr<KernelDriverModel> model, std::shared_ptr<EmulatedDevice> device, uint8_t address)
        : EndpointFile(device, address), m_model(std::move(model)), m_state{std::move(device), true}
    {
    }
    void Close() override { m_model->CloseFile(m_state); }
    KernelDriverModel::FileState& State() { return m_state; }

protected:
    void OnIoControl(const Request& request) override
    {
        if (m_model->Current(m_state, request))
            m_model->PipeIoControl(m_state, Address(), request);
    }
    void OnWrite(const Request& request) override
    {
        if (m_model->Current(m_state, request))
            m_model->PipeWrite(m_state, Address(), request);
    }
    void OnRead(const Request& request) override
    {
        // Reads need nothing of the model but the check for a cycled port; the endpoint file's own
        // read does the rest.
        if (m_model->Current(m_state, request))
            EndpointFile::OnRead(request);
    }

private:
    std::shared_ptr<KernelDriverModel> m_model;
    KernelDriverModel::FileState m_state;
};

}  // namespace

KernelDriverModel::KernelDriverModel(DeviceManager* manager) : m_manager(manager) {}

// An empty sub-path opens the device itself, another one must name an endpoint that the
// descriptors contain. Uses shared_from_this(), so the model must be owned by a shared_ptr. On
// failure `out` is left untouched.
uint32_t KernelDriverModel::OpenFile(const std::shared_ptr<EmulatedDevice>& device, std::string_view subPath, uint32_t,
                                     std::shared_ptr<platform::DriverFile>& out)
{
    if (subPath.empty()) {
        auto file = std::make_shared<DeviceFile>(shared_from_this(), device);
        // Stamped before the file is handed out, so that no request can meet the initial 0 on a
        // device whose port was cycled before.
        file->State().cycle = CycleCount(*device);
        out = std::move(file);
        return 0;
    }
    const auto address = ParseEndpointSubPath(subPath);
    if (!address || !device->Descriptors().FindEndpoint(*address))
        return platform::kErrorFileNotFound;
    auto file = std::make_shared<PipeFile>(shared_from_this(), device, *address);
    file->State().cycle = CycleCount(*device);
    out = std::move(file);
    // Balanced by CloseFile(), which counts down for a file whose state says pipe; device files
    // are not counted.
    ++m_openPipes;
    return 0;
}

void KernelDriverModel::SetDriverVersion(uint8_t major, uint8_t minor)
{
    std::lock_guard lock(m_mutex);
    m_major = major;
    m_minor = minor;
}

// Queues behind failures set earlier instead of replacing them; SelectAlternate() uses them up
// through TakeFailure().
void KernelDriverModel::FailAlternateSetting(uint32_t error, uint32_t times)
{
    std::lock_guard lock(m_mutex);
    m_alternateFailures.emplace_back(error, times);
}

void KernelDriverModel::FailConfiguration(uint32_t error, uint32_t times)
{
    std::lock_guard lock(m_mutex);
    m_configurationFailures.emplace_back(error, times);
}

// Uses up one failure of the oldest entry that has some left. With (31, 2) and (5, 1) queued, four
// calls give 31, 31, 5 and then false. Takes the lock itself, so callers pass the list without
// holding it.
bool KernelDriverModel::TakeFailure(std::vector<std::pair<uint32_t, uint32_t>>& failures, uint32_t& error)
{
    std::lock_guard lock(m_mutex);
    // An entry that has run down to 0 stays at the front until the next call drops it here; one
    // queued with 0 times is skipped the same way. Without this the decrement below would wrap
    // around.
    while (!failures.empty() && failures.front().second == 0)
        failures.erase(failures.begin());
    if (failures.empty())
        return false;
    error = failures.front().first;
    --failures.front().second;
    return true;
}

// The union of the bits held by the device's open files, 0 when none holds a lock: files holding
// 0x1 and 0x6 give 0x7.
uint32_t KernelDriverModel::HeldLockMask(const EmulatedDevice& device) const
{
    std::lock_guard lock(m_mutex);
    uint32_t mask = 0;
    if (auto it = m_lockMasks.find(&device); it != m_lockMasks.end())
        for (const auto& [file, bits] : it->second)
            mask |= bits;
    return mask;
}

std::vector<uint32_t> KernelDriverModel::LockMaskSizes() const
{
    std::lock_guard lock(m_mutex);
    return m_lockMaskSizes;
}

// Returns a copy, so the result does not change with later writes. It is empty when nothing was
// written or keeping was off.
std::vector<std::vector<uint8_t>> KernelDriverModel::Written(const EmulatedDevice& device, uint8_t address) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_written.find({&device, address});
    return it == m_written.end() ? std::vector<std::vector<uint8_t>>{} : it->second;
}

uint64_t KernelDriverModel::CycleCount(const EmulatedDevice& device) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_cycleCounts.find(&device);
    return it == m_cycleCounts.end() ? 0 : it->second;
}

// True when the file belongs to the device's present enumeration. Otherwise the request is
// completed here: a file opened at count 0 is refused from the first cycle on, while one opened
// after it carries 1 and works.
bool KernelDriverModel::Current(const FileState& file, const std::shared_ptr<platform::IoRequest>& request) const
{
    if (CycleCount(*file.device) == file.cycle)
        return true;
    // The device came back under a new enumeration: files of its old one are dead.
    request->Complete(platform::kErrorDeviceNotConnected);
    return false;
}

void KernelDriverModel::CloseFile(FileState& file)
{
    if (file.pipe)
        --m_openPipes;
    std::lock_guard lock(m_mutex);
    if (auto it = m_lockMasks.find(file.device.get()); it != m_lockMasks.end()) {
        // A closed file gives up its locks even if the host never released them; otherwise other
        // files would stay locked out, and a later state at the same address would inherit the
        // bits. For a pipe file this finds nothing.
        it->second.erase(&file);
        if (it->second.empty())
            m_lockMasks.erase(it);
    }
}

void KernelDriverModel::DeviceIoControl(FileState& file, const Request& request)
{
    EmulatedDevice& device = *file.device;
    switch (request->Code()) {
    case kDescriptor:
        return Descriptor(file, request);
    case kGetConfiguration:
        if (Sizes(request, 0, 1)) {
            const uint8_t value = device.ConfigurationValue();
            request->Complete(0, {&value, 1});
        }
        return;
    case kSetConfiguration:
        return SelectConfiguration(file, request);
    case kGetStatus:
        if (Sizes(request, 2, 2)) {
            // Two zero bytes whatever the target: the two input bytes are checked for their size
            // but not looked at.
            const uint8_t status[2] = {0, 0};
            request->Complete(0, status);
        }
        return;
    case kSetAlternate:
        return SelectAlternate(file, request);
    case kVendor:
        return Vendor(file, request);
    case kCyclePort:
        if (Sizes(request, 0, 0)) {
            // The count goes up before the host has its answer, so the next request on a file
            // opened earlier, this one included, already fails as not connected. The answer comes
            // before the manager cycles the port, because the device may be gone afterwards.
            ++m_cycles;
            {
                // Held for the increment alone: opening a file takes the same mutex through
                // CycleCount(), so the manager must not be called with it held.
                std::lock_guard lock(m_mutex);
                ++m_cycleCounts[file.device.get()];
            }
            request->Complete(0);
            if (m_manager)
                m_manager->CyclePort(file.device);
        }
        return;
    case kReset:
        if (Sizes(request, 0, 0)) {
            ++m_resets;
            // Unlike a port cycle, a reset leaves the cycle count as it is, so open files stay
            // usable.
            device.ResetUsbState();
            request->Complete(0);
        }
        return;
    case kLockMask:
        return LockMask(file, request);
    case kLinkPipe:
        if (Sizes(request, 8, 0)) {
            uint64_t handle = 0;
            std::memcpy(&handle, request->Input().data(), 8);
            std::lock_guard lock(m_mutex);
            // The handle must be one that kPipeHandle gave out on a pipe file of this model. It
            // stays in the table when linked, so linking it again succeeds and counts again.
            if (m_pipeLinkFails || !m_pipeHandles.count(handle)) {
                request->Complete(kStatusInvalidParameter);
                return;
            }
            ++m_linkedPipes;
            request->Complete(0);
        }
        return;
    case kDriverVersion:
        if (Sizes(request, 0, 4)) {
            uint8_t version[4] = {};
            {
                std::lock_guard lock(m_mutex);
                version[0] = m_major;
                version[1] = m_minor;
            }
            request->Complete(0, version);
        }
        return;
    case kInformation:
        return Information(file, request);
    default:
        request->Complete(platform::kErrorInvalidFunction);
    }
}

// The request is 5 bytes: the USB descriptor type, then selectors whose meaning depends on it.
// Device, interface and endpoint descriptors need a buffer of exactly 18, 9 or 7 bytes, while
// configurations and strings are cut to the buffer. A wrong size is an invalid parameter; a
// descriptor the device lacks is a stall, as on the bus.
void KernelDriverModel::Descriptor(FileState& file, const Request& request)
{
    const auto in = request->Input();
    if (in.size() != 5) {
        request->Complete(kStatusInvalidParameter);
        return;
    }
    const DescriptorSet& set = file.device->Descriptors();
    const uint32_t capacity = request->OutputCapacity();
    switch (in[0]) {
    case 1:
        if (capacity != 18 || set.Device().size() != 18)
            return (void)request->Complete(capacity != 18 ? kStatusInvalidParameter : kStatusStall);
        return (void)request->Complete(0, set.Device());
    case 2: {
        const auto config = set.Configuration(in[1]);
        // Room is checked before the descriptor's presence, so an empty buffer gives an invalid
        // parameter even where the descriptor is missing too.
        if (capacity == 0)
            return (void)request->Complete(kStatusInvalidParameter);
        if (!config)
            return (void)request->Complete(kStatusStall);
        return Answer(request, *config);
    }
    case 3: {
        // The language comes low byte first and the string's index last: 09 04 in bytes 1 and 2
        // ask for language 0x0409.
        const auto text = set.String(in[3], uint16_t(in[1] | (in[2] << 8)));
        if (capacity == 0)
            return (void)request->Complete(kStatusInvalidParameter);
        if (!text)
            return (void)request->Complete(kStatusStall);
        return Answer(request, *text);
    }
    case 4: {
        if (capacity != 9)
            return (void)request->Complete(kStatusInvalidParameter);
        const auto d = set.Interface(in[1], in[2], in[3]);
        return d ? (void)request->Complete(0, *d) : (void)request->Complete(kStatusStall);
    }
    case 5: {
        if (capacity != 7)
            return (void)request->Complete(kStatusInvalidParameter);
        std::optional<std::array<uint8_t, 7>> d;
        // Three 255s mean that byte 4 is an endpoint address to search for: FF FF FF 81 finds
        // endpoint 0x81 wherever it is described. Otherwise the bytes are configuration index,
        // interface, alternate setting and the endpoint's index within it.
        if (in[1] == 255 && in[2] == 255 && in[3] == 255) {
            if (const auto where = set.FindEndpoint(in[4]))
                d = set.Endpoint(where->configurationIndex, where->interfaceNumber, where->alternate,
                                 where->endpointIndex);
        } else {
            d = set.Endpoint(in[1], in[2], in[3], in[4]);
        }
        return d ? (void)request->Complete(0, *d) : (void)request->Complete(kStatusStall);
    }
    default:
        request->Complete(kStatusInvalidParameter);
    }
}

// Answers from the device's current state, where Descriptor() reads the fixed set. Byte 0 picks
// the kind: 1 an interface by its number in byte 2, 2 an endpoint by its address in byte 4. What
// cannot be found is an invalid parameter here, not a stall.
void KernelDriverModel::Information(FileState& file, const Request& request)
{
    const auto in = request->Input();
    if (in.size() != 5)
        return (void)request->Complete(kStatusInvalidParameter);
    EmulatedDevice& device = *file.device;
    const DescriptorSet& set = device.Descriptors();
    if (in[0] == 1) {
        if (request->OutputCapacity() != 48)
            return (void)request->Complete(kStatusInvalidParameter);
        // Needs a configured device: without a configuration there is no index, and the
        // interface's alternate setting must be known as well.
        const auto configuration = CurrentConfigurationIndex(device);
        const auto alternate = device.AlternateSetting(in[2]);
        if (!configuration || !alternate)
            return (void)request->Complete(kStatusInvalidParameter);
        const auto d = set.Interface(*configuration, in[2], *alternate);
        if (!d)
            return (void)request->Complete(kStatusInvalidParameter);
        uint8_t info[48] = {};
        // The structure starts with its own size. Fields not written below stay zero from the
        // initializer.
        Put16(info, 48);
        info[2] = in[2];
        info[3] = *alternate;
        // Bytes 5, 6 and 7 of a USB interface descriptor are class, subclass and protocol; byte 4,
        // stored at offset 16 below, is its number of endpoints.
        info[4] = (*d)[5];
        info[5] = (*d)[6];
        info[6] = (*d)[7];
        Put32(info + 16, (*d)[4]);
        return (void)request->Complete(0, info);
    }
    if (in[0] == 2) {
        if (request->OutputCapacity() != 24)
            return (void)request->Complete(kStatusInvalidParameter);
        const auto where = set.FindEndpoint(in[4]);
        // With m_pipeInformation off, endpoint queries are refused even for endpoints that exist.
        if (!m_pipeInformation || !where)
            return (void)request->Complete(kStatusInvalidParameter);
        uint8_t info[24] = {};
        Put16(info, uint16_t(device.EndpointTransferLimit(in[4])));
        info[2] = in[4];
        info[3] = where->endpoint.interval;
        info[4] = uint8_t(where->endpoint.type);
        Put32(info + 16, 0x00400000);
        return (void)request->Complete(0, info);
    }
    request->Complete(kStatusInvalidParameter);
}

// Puts a device that has no configuration yet into its first one, if the model is set to do so. A
// value chosen earlier is kept.
void KernelDriverModel::OnStart(const std::shared_ptr<EmulatedDevice>& device)
{
    if (!m_configureOnStart || !device || device->ConfigurationValue() != 0)
        return;
    const auto config = device->Descriptors().Configuration(0);
    // Byte 5 of a configuration descriptor is the value that selects it, hence the minimum of 6
    // bytes.
    if (config && config->size() >= 6)
        device->SetConfigurationValue((*config)[5]);
}

// Selects a configuration and then alternate settings. The block is a 16-bit configuration index,
// a signed 32-bit count and 6-byte records, and always 768 bytes long: 6 + 127 * 6 = 768, so the
// largest count allowed just fits.
void KernelDriverModel::SelectConfiguration(FileState& file, const Request& request)
{
    if (!Sizes(request, 768, 0))
        return;
    uint32_t error = 0;
    // Taken after the size check, so a request of the wrong size does not use up an injected
    // failure; the device is left as it was.
    if (TakeFailure(m_configurationFailures, error))
        return (void)request->Complete(error);
    const uint8_t* block = request->Input().data();
    const uint16_t index = uint16_t(block[0] | (block[1] << 8));
    const auto count = int32_t(Get32(block + 2));
    EmulatedDevice& device = *file.device;
    const auto config = device.Descriptors().Configuration(uint8_t(index));
    // The lookup above uses the low byte of the index, so 256 would find configuration 0; the test
    // for more than 255 refuses it. A count of -1 means no alternate settings follow, while 0 is
    // refused.
    if (index > 255 || !config || config->size() < 6 || count == 0 || count < -1 || count > 127)
        return (void)request->Complete(kStatusInvalidParameter);
    if (!device.SetConfigurationValue((*config)[5]))
        return (void)request->Complete(kStatusInvalidParameter);
    // Each record gives interface and alternate setting in its first two bytes. A refused one ends
    // the request, with the configuration and the records before it already applied.
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* s = block + 6 + 6 * i;
        if (!device.SetAlternateSetting(s[0], s[1]))
            return (void)request->Complete(kStatusInvalidParameter);
    }
    request->Complete(0);
}

void KernelDriverModel::SelectAlternate(FileState& file, const Request& request)
{
    if (!Sizes(request, 6, 0))
        return;
    uint32_t error = 0;
    if (TakeFailure(m_alternateFailures, error))
        return (void)request->Complete(error);
    const auto in = request->Input();
    // Of the 6 input bytes the first two count: interface number and alternate setting.
    request->Complete(file.device->SetAlternateSetting(in[0], in[1]) ? 0 : kStatusInvalidParameter);
}

// Tests, takes or releases endpoint locks, held per open file as a bit mask. A request never
// waits: a conflict is answered at once with the locked status.
void KernelDriverModel::LockMask(FileState& file, const Request& request)
{
    const auto in = request->Input();
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the size is checked, so LockMaskSizes() also shows requests that are
        // refused. The lock ends with this block because it is taken again below.
        m_lockMaskSizes.push_back(uint32_t(in.size()));
    }
    const size_t expected = m_fourByteLockMask ? 4 : 8;
    if (in.size() != expected || request->OutputCapacity() != 0)
        return (void)request->Complete(kStatusInvalidParameter);
    const uint32_t operation = Get32(in.data());
    // The 4-byte form carries no mask and stands for all 32 bits; the 8-byte form has the mask
    // behind the operation.
    const uint32_t mask = expected == 8 ? Get32(in.data() + 4) : 0xFFFFFFFF;
    std::lock_guard lock(m_mutex);
    // This creates an entry for a device without locks; the end of the method removes it again if
    // it is still empty.
    auto& holders = m_lockMasks[file.device.get()];
    uint32_t others = 0;
    for (const auto& [holder, bits] : holders)
        if (holder != &file)
            others |= bits;
    switch (operation) {
    case 1:
        // Operation 1 tests without taking anything, so another file may still get the lock before
        // a later operation 8.
        request->Complete((others & mask) ? kStatusDeviceLocked : 0);
        break;
    case 8:
        if (others & mask)
            return (void)request->Complete(kStatusDeviceLocked);
        holders[&file] |= mask;
        request->Complete(0);
        break;
    case 2:
        if (auto it = holders.find(&file); it != holders.end()) {
            // Clears the file's own bits alone: 0x6 released with 0x2 leaves 0x4. Releasing bits
            // it does not hold succeeds as well.
            it->second &= ~mask;
            if (it->second == 0)
                holders.erase(it);
        }
        request->Complete(0);
        break;
    default:
        request->Complete(kStatusInvalidParameter);
    }
    if (holders.empty())
        m_lockMasks.erase(file.device.get());
}

// Runs a vendor control transfer on the device. Byte 2 gives the direction (0x82 in, 0x02 out),
// byte 4 the request, then value and index follow low byte first: 34 12 is 0x1234. The size of the
// output buffer is the transfer's length in both directions.
void KernelDriverModel::Vendor(FileState& file, const Request& request)
{
    const auto in = request->Input();
    // A control transfer's length field has 16 bits, so a larger buffer is refused here and the
    // cast below cannot cut it.
    if (in.size() != 9 || (in[2] != 0x82 && in[2] != 0x02) || request->OutputCapacity() > 0xFFFF)
        return (void)request->Complete(kStatusInvalidParameter);
    const uint8_t bRequest = in[4];
    const uint16_t wValue = uint16_t(in[5] | (in[6] << 8));
    const uint16_t wIndex = uint16_t(in[7] | (in[8] << 8));
    const auto length = uint16_t(request->OutputCapacity());
    ControlResult result;
    if (in[2] == 0x82) {
        result = file.device->Control(SetupPacket::VendorIn(bRequest, wValue, wIndex, length));
    } else {
        // The data to send lies in the caller's output buffer, since the input holds just the 9
        // setup bytes.
        const auto data = request->CallerBuffer();
        result = file.device->Control(SetupPacket::VendorOut(bRequest, wValue, wIndex, length), data);
    }
    // An IN transfer returns what the device gave, which may be shorter than asked; an
    // acknowledged OUT transfer reports its full length. Stall and silence get different statuses,
    // so the host can tell a refusal from a device that does not answer.
    switch (result.handshake) {
    case Handshake::Ack:
        if (in[2] == 0x82)
            request->Complete(0, result.data);
        else
            request->CompleteCount(0, length);
        break;
    case Handshake::Stall:
        request->Complete(kStatusStall);
        break;
    case Handshake::NoResponse:
        request->Complete(kStatusNotResponding);
        break;
    }
    // A device that restarts leaves once the host has its answer.
    file.device->AfterRequest();
}

// Answers the two controls a pipe file knows. A pipe reset is acknowledged without changing
// anything in the device or the model.
void KernelDriverModel::PipeIoControl(FileState&, uint8_t address, const Request& request)
{
    switch (request->Code()) {
    case kResetPipe:
        if (Sizes(request, 0, 0))
            request->Complete(0);
        return;
    case kPipeHandle:
        if (Sizes(request, 0, 8)) {
            uint8_t bytes[8];
            {
                std::lock_guard lock(m_mutex);
                const uint64_t handle = m_nextHandle++;
                // Entered in the table before the host learns the handle, so it can be linked as
                // soon as the answer arrives. Each query gives a new handle, and earlier ones stay
                // valid.
                m_pipeHandles[handle] = address;
                std::memcpy(bytes, &handle, 8);
            }
            request->Complete(0, bytes);
        }
        return;
    default:
        request->Complete(platform::kErrorInvalidFunction);
    }
}

void KernelDriverModel::PipeWrite(FileState& file, uint8_t address, const Request& request)
{
    // Bit 7 of an endpoint address marks an IN endpoint, which takes no writes: 0x81 is refused,
    // 0x01 goes on.
    if (address & 0x80)
        return (void)request->Complete(kStatusInvalidParameter);
    const auto data = request->Input();
    WriteHook hook;
    {
        std::lock_guard lock(m_mutex);
        // Kept before the device is asked, so Written() also holds writes that the endpoint then
        // refuses. The hook sees those too.
        if (m_keepWritten)
            m_written[{file.device.get(), address}].emplace_back(data.begin(), data.end());
        auto it = m_writeHooks.find({file.device.get(), address});
        // Copied so that it can run without the mutex: a hook may then call the model, and
        // replacing it meanwhile does not destroy the one that is running.
        if (it != m_writeHooks.end())
            hook = it->second;
    }
    if (hook)
        hook(data);
    if (const uint32_t refused = file.device->WriteEndpoint(address, data))
        return (void)request->Complete(refused);
    request->CompleteCount(0, uint32_t(data.size()));
}

// Sets the hook of one device's endpoint, replacing an earlier one; an empty hook removes it. A
// write that has already copied the old hook may still call it after this returns.
void KernelDriverModel::SetWriteHook(const EmulatedDevice& device, uint8_t address, WriteHook hook)
{
    std::lock_guard lock(m_mutex);
    if (hook)
        m_writeHooks[{&device, address}] = std::move(hook);
    else
        m_writeHooks.erase({&device, address});
}

// The model gets a plain pointer to the manager for port cycles, so requests that cycle a port
// need the machine to be alive.
KernelDriverMachine::KernelDriverMachine() : m_driver(std::make_shared<KernelDriverModel>(&m_manager)) {}

// Plugs the device in with this model as the driver behind its kernel driver interface class.
bool KernelDriverMachine::Plug(const std::shared_ptr<EmulatedDevice>& device)
{
    return m_manager.Plug(device, {{std::string(platform::kKernelDriverInterfaceClass), m_driver}});
}

}  // namespace vek::emulator::kdriver
