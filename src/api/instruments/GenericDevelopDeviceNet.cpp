/*
 * Wraps a native development device and hands out its pipes as opaque integer handles instead of
 * raw pointers. Requests go through CallNative, while the pipe methods turn a handle into a native
 * pipe with Lookup and pass the status to ThrowCUsbExceptionNetOnError. The table m_pipes is
 * shared by the pipe methods and guarded by m_pipeMutex, which is held for table work but not
 * during device transfers. A slot is live only while both its own generation and the device's pipe
 * generation match, so stale handles are refused. Pipes must be closed before the base class
 * disposes of or disconnects the device.
 */
#include "api/instruments/GenericDevelopDeviceNet.h"

#include <atomic>

#include "core/Status.h"

namespace Vek::Usb {

namespace {

// Generations of pipe handles, process-wide: a handle names one open of one
// wrapper's slot, never another's.
std::atomic<uint64_t> g_pipeGeneration{0};

// A handle keeps the slot number in its low 16 bits and the generation above them. Slot numbers
// start at 1, so 0 never names a pipe.
constexpr unsigned kSlotBits = 16;
constexpr uint64_t kSlotMask = (uint64_t{1} << kSlotBits) - 1;
constexpr size_t kMaxPipes = kSlotMask;  // slot numbers 1 .. 65535

}  // namespace

CGenericDevelopDeviceNet::CGenericDevelopDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CGenericDevelopDevice}) {}

// Dispose runs here because m_pipes is already destroyed by the time the base destructor runs.
// After an explicit Dispose the table is empty, so the second CloseAll finds nothing to close.
CGenericDevelopDeviceNet::~CGenericDevelopDeviceNet() { Dispose(); }

void CGenericDevelopDeviceNet::Dispose()
{
    // Must come first: CloseAll needs the native device that the base call deletes.
    CloseAll();
    CVekUsbNet::Dispose();
}

void CGenericDevelopDeviceNet::Disconnect()
{
    CloseAll();
    CVekUsbNet::Disconnect();
}

CGenericDevelopDevice& CGenericDevelopDeviceNet::Develop() const { return static_cast<CGenericDevelopDevice&>(Native()); }

uint32_t CGenericDevelopDeviceNet::RequestBytes(int32_t count, size_t size)
{
    // The product is taken in 64 bits so that it cannot wrap before the check. For two-byte
    // elements, a count of 32767 gives 65534 and passes, while 40000 gives 80000 and throws.
    const uint64_t bytes = uint64_t(count < 0 ? 0 : count) * size;
    if (count < 0 || bytes > 0xFFFF)
        throw CUsbExceptionNet(vek::Status_ParameterOutOfRange);
    return static_cast<uint32_t>(bytes);
}

void CGenericDevelopDeviceNet::SetValue(uint16_t wValue, uint16_t wIndex)
{
    CallNative([&] { Develop().SetValue(wValue, wIndex); });
}

void CGenericDevelopDeviceNet::OutBytes(uint8_t request, uint16_t wValue, uint16_t wIndex,
                                        std::span<const uint8_t> data)
{
    // Fetched before the size check, so a failure to get the device is reported ahead of a range
    // error.
    CGenericDevelopDevice& device = Develop();
    if (data.size() > 0xFFFF)
        throw CUsbExceptionNet(vek::Status_ParameterOutOfRange);
    CallNative([&] {
        device.VendorOutRequest(request, wValue, wIndex, data.empty() ? nullptr : data.data(),
                                static_cast<uint32_t>(data.size()));
    });
}

std::vector<uint8_t> CGenericDevelopDeviceNet::InBytes(uint8_t request, uint16_t wValue, uint16_t wIndex,
                                                       uint32_t length)
{
    CGenericDevelopDevice& device = Develop();
    std::vector<uint8_t> bytes(length);
    uint32_t transferred = 0;
    CallNative([&] {
        device.VendorInRequest(request, wValue, wIndex, length ? bytes.data() : nullptr, length, &transferred);
    });
    // Cuts the buffer to what arrived; the requested length caps it, so a larger reported count
    // cannot grow the result with bytes that were not read.
    bytes.resize(transferred < length ? transferred : length);
    return bytes;
}

std::vector<uint8_t> CGenericDevelopDeviceNet::FindEndpoints(uint8_t transferType, uint8_t direction)
{
    constexpr uint32_t kMax = 8;
    CGenericDevelopDevice& device = Develop();
    uint8_t endpoints[kMax] = {};
    uint8_t count = 0;
    CallNative([&] { device.FindEndpoints(transferType, direction, &count, endpoints, kMax); });
    // The reported count is capped at 8 so the copy stays inside the local array.
    return std::vector<uint8_t>(endpoints, endpoints + (count < kMax ? count : kMax));
}

// ---- pipes ----

vekusb_hal_pipe_t* CGenericDevelopDeviceNet::Lookup(PipeHandle handle)
{
    // The caller must hold m_pipeMutex, because this reads the table and may clear a slot. Handle
    // 0x50003 splits into slot 3 and generation 5, and so selects m_pipes[2] if that entry still
    // carries generation 5.
    const uint64_t h = static_cast<uint64_t>(handle);
    const uint64_t slot = h & kSlotMask;
    const uint64_t generation = h >> kSlotBits;
    if (slot == 0 || generation == 0 || slot > m_pipes.size())
        return nullptr;
    PipeSlot& s = m_pipes[slot - 1];
    if (s.generation != generation || !s.pipe)
        return nullptr;
    // Read from the member rather than through Develop(), so that an absent device counts as a
    // pipe that is not open.
    const CGenericDevelopDevice* device = static_cast<CGenericDevelopDevice*>(m_pVekUsb);
    if (!device || device->PipeGeneration() != s.deviceGeneration) {
        // The device closed it (a disconnect): the slot is free again.
        s = PipeSlot{};
        return nullptr;
    }
    return s.pipe;
}

CGenericDevelopDeviceNet::PipeHandle CGenericDevelopDeviceNet::OpenPipe(uint8_t endpoint)
{
    CGenericDevelopDevice& device = Develop();
    // Taken before the open: if the device's generation moves on meanwhile, the slot is recorded
    // with the old value and Lookup refuses it instead of using a pipe from the wrong connection.
    const uint64_t deviceGeneration = device.PipeGeneration();
    vekusb_hal_pipe_t* pipe = nullptr;
    const uint32_t status = device.OpenPipe(endpoint, &pipe);
    if (status != 0 || !pipe) {
        ThrowCUsbExceptionNetOnError(status != 0 ? status : vek::Status_InvalidPipeHandle);
        return 0;
    }
    std::unique_lock lock(m_pipeMutex);
    size_t slot = 0;
    // Reuses the first free slot, so the table grows only when every entry holds a pipe.
    while (slot < m_pipes.size() && m_pipes[slot].pipe)
        ++slot;
    if (slot == m_pipes.size()) {
        // With all 65535 slot numbers taken no handle could name the new pipe, so it is closed
        // again before the error is reported.
        if (m_pipes.size() >= kMaxPipes) {
            lock.unlock();
            device.ClosePipe(&pipe);
            ThrowCUsbExceptionNetOnError(vek::Status_NoMemory);
            return 0;
        }
        m_pipes.emplace_back();
    }
    // The pre-increment makes the first generation 1, which lets Lookup treat 0 as invalid. A
    // reused slot gets a new number, so handles from its earlier use no longer match.
    const uint64_t generation = ++g_pipeGeneration;
    m_pipes[slot] = PipeSlot{pipe, generation, deviceGeneration};
    lock.unlock();
    ThrowCUsbExceptionNetOnError(0);
    return static_cast<PipeHandle>((generation << kSlotBits) | (slot + 1));
}

void CGenericDevelopDeviceNet::ClosePipe(PipeHandle handle)
{
    CGenericDevelopDevice& device = Develop();
    vekusb_hal_pipe_t* pipe = nullptr;
    {
        // Looking up and freeing the slot under one lock means that of two closes of the same
        // handle only one gets the pipe. The slot is freed before the device call, so the handle
        // is gone even if that call fails.
        std::lock_guard lock(m_pipeMutex);
        pipe = Lookup(handle);
        if (pipe)
            m_pipes[(static_cast<uint64_t>(handle) & kSlotMask) - 1] = PipeSlot{};
    }
    ThrowCUsbExceptionNetOnError(pipe ? device.ClosePipe(&pipe) : vek::Status_InvalidPipeHandle);
}

void CGenericDevelopDeviceNet::ResetPipe(PipeHandle handle)
{
    CGenericDevelopDevice& device = Develop();
    vekusb_hal_pipe_t* pipe = nullptr;
    {
        std::lock_guard lock(m_pipeMutex);
        pipe = Lookup(handle);
    }
    ThrowCUsbExceptionNetOnError(pipe ? device.ResetPipe(pipe) : vek::Status_InvalidPipeHandle);
}

std::vector<uint8_t> CGenericDevelopDeviceNet::ReadPipeBytes(PipeHandle handle, uint64_t length)
{
    CGenericDevelopDevice& device = Develop();
    // Checked before the buffer is allocated and the length narrowed to 32 bits. A count of
    // 1073741824 four-byte elements makes 4294967296 bytes, one more than the limit.
    if (length > 0xFFFFFFFFu) {
        ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
        return {};
    }
    vekusb_hal_pipe_t* pipe = nullptr;
    {
        std::lock_guard lock(m_pipeMutex);
        pipe = Lookup(handle);
    }
    if (!pipe) {
        ThrowCUsbExceptionNetOnError(vek::Status_InvalidPipeHandle);
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    uint32_t transferred = 0;
    const uint32_t status =
        device.ReadPipe(pipe, bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(length), &transferred);
    // With exceptions disabled this returns even on failure, so the status is tested again below
    // and any partly read data is dropped.
    ThrowCUsbExceptionNetOnError(status);
    if (status != 0)
        return {};
    bytes.resize(transferred < length ? transferred : static_cast<size_t>(length));
    return bytes;
}

void CGenericDevelopDeviceNet::WritePipeBytes(PipeHandle handle, std::span<const uint8_t> data)
{
    CGenericDevelopDevice& device = Develop();
    if (data.size() > 0xFFFFFFFFu)
        return ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
    vekusb_hal_pipe_t* pipe = nullptr;
    {
        std::lock_guard lock(m_pipeMutex);
        pipe = Lookup(handle);
    }
    ThrowCUsbExceptionNetOnError(pipe ? device.WritePipe(pipe, data.data(), static_cast<uint32_t>(data.size()))
                                      : vek::Status_InvalidPipeHandle);
}

size_t CGenericDevelopDeviceNet::OpenPipeCount() const
{
    std::lock_guard lock(m_pipeMutex);
    size_t n = 0;
    const CGenericDevelopDevice* device = static_cast<CGenericDevelopDevice*>(m_pVekUsb);
    // Slots left over from an earlier device generation are skipped but not cleared, since this
    // method is const; Lookup clears them when their handle is next used.
    for (const PipeSlot& s : m_pipes)
        if (s.pipe && device && device->PipeGeneration() == s.deviceGeneration)
            ++n;
    return n;
}

void CGenericDevelopDeviceNet::CloseAll()
{
    std::vector<PipeSlot> slots;
    {
        std::lock_guard lock(m_pipeMutex);
        // Swapping empties the table under the lock, so existing handles fail at once and the
        // device closes run without holding the mutex.
        slots.swap(m_pipes);
    }
    CGenericDevelopDevice* device = static_cast<CGenericDevelopDevice*>(m_pVekUsb);
    if (!device)
        return;
    // Pipes of an older device generation are skipped because the device has already closed them.
    for (PipeSlot& s : slots)
        if (s.pipe && device->PipeGeneration() == s.deviceGeneration)
            device->ClosePipe(&s.pipe);
}

}  // namespace Vek::Usb
