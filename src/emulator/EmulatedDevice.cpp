/*
 * Keeps a USB device's IN queues, configuration state and callbacks behind one mutex, and passes
 * control requests on to the firmware. Packets and reads for an address meet in its InQueue:
 * PushPacket and ReadEndpoint each add to one side under the lock, then let Serve pair them,
 * oldest first. A device starts unplugged, so SetPlugged(true) must come before packets, reads or
 * control requests get through. Hooks, handlers and sinks are fetched under the lock but called
 * after its release, so they may call back into the device.
 */
#include "emulator/EmulatedDevice.h"

#include <algorithm>

#include "platform/SystemErrorText.h"

namespace vek::emulator {

using platform::IoRequest;

EmulatedDevice::EmulatedDevice(DescriptorSet descriptors) : m_descriptors(std::move(descriptors)) {}

EmulatedDevice::~EmulatedDevice() = default;

ControlResult EmulatedDevice::Control(const SetupPacket& setup, std::span<const uint8_t> outData)
{
    if (!Plugged())
        return ControlResult{Handshake::NoResponse, {}, 0};
    return m_firmware.Control(setup, outData);
}

uint32_t EmulatedDevice::EndpointTransferLimit(uint8_t address) const
{
    const auto where = m_descriptors.FindEndpoint(address);
    if (!where)
        return 0;
    {
        // A model's own limit wins, but just for addresses the descriptors have; others have
        // already been answered with 0 above.
        std::lock_guard lock(m_mutex);
        if (auto it = m_transferLimits.find(address); it != m_transferLimits.end())
            return it->second;
    }
    // Bits 11-12 count extra packets per interval: 0x1400 gives 1024 bytes and 2 extra, so 1024 *
    // 3 = 3072.
    const uint16_t w = where->endpoint.maxPacketSize;
    return static_cast<uint32_t>(w & 0x7FF) * (1u + ((w >> 11) & 3u));
}

void EmulatedDevice::SetEndpointTransferLimit(uint8_t address, uint32_t bytes)
{
    std::lock_guard lock(m_mutex);
    // A stored 0 would make PushPacket refuse every non-empty packet, so 0 erases the entry; 70000
    // is stored as 65535.
    if (bytes == 0)
        m_transferLimits.erase(address);
    else
        m_transferLimits[address] = std::min<uint32_t>(bytes, 0xFFFF);
}

bool EmulatedDevice::IsInEndpoint(uint8_t address) const
{
    return (address & 0x80) != 0 && m_descriptors.FindEndpoint(address).has_value();
}

// Pairs the oldest packet with the oldest reader until one side runs out, so at most one of the
// two queues is non-empty on return. A 64-byte packet facing readers of 32 and 512 bytes fails the
// first and goes to the second.
void EmulatedDevice::Serve(InQueue& q)
{
    while (!q.packets.empty() && !q.readers.empty()) {
        // This copy of the pointer keeps the request alive once pop_front removes the queue's own.
        const std::shared_ptr<IoRequest> reader = q.readers.front();
        const std::vector<uint8_t>& packet = q.packets.front();
        if (packet.size() > reader->OutputCapacity()) {
            // The packet stays for a reader with room for it.
            q.readers.pop_front();
            reader->Complete(platform::kErrorInsufficientBuffer);
            continue;
        }
        q.readers.pop_front();
        if (reader->Complete(platform::kErrorSuccess, packet))
            q.packets.pop_front();  // a cancelled reader leaves the packet queued
    }
    std::erase_if(q.readers, [](const auto& r) { return r->IsComplete(); });
}

bool EmulatedDevice::PushPacket(uint8_t address, std::vector<uint8_t> packet)
{
    // Both checks come before the lock because EndpointTransferLimit locks m_mutex itself, and one
    // thread must not lock a std::mutex twice.
    if (!IsInEndpoint(address) || packet.size() > EndpointTransferLimit(address))
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_plugged)
        return false;
    InQueue& q = m_queues[address];
    // Checked before Serve can hand the packet on, so a limit of 0 refuses packets even while a
    // reader waits.
    if (q.packets.size() >= m_queueLimit)
        return false;
    q.packets.push_back(std::move(packet));
    Serve(q);
    return true;
}

void EmulatedDevice::SetQueueLimit(size_t packets)
{
    std::lock_guard lock(m_mutex);
    m_queueLimit = packets;
}

size_t EmulatedDevice::QueuedPackets(uint8_t address) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_queues.find(address);
    return it == m_queues.end() ? 0 : it->second.packets.size();
}

size_t EmulatedDevice::PendingReads(uint8_t address) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_queues.find(address);
    if (it == m_queues.end())
        return 0;
    size_t n = 0;
    // Cancelled reads can linger in the queue until the next sweep, so they are not counted.
    for (const auto& r : it->second.readers)
        n += r->IsComplete() ? 0 : 1;
    return n;
}

void EmulatedDevice::DropEndedReads()
{
    std::lock_guard lock(m_mutex);
    for (auto& [address, q] : m_queues)
        std::erase_if(q.readers, [](const auto& r) { return r->IsComplete(); });
}

void EmulatedDevice::ReadEndpoint(uint8_t address, const std::shared_ptr<IoRequest>& request)
{
    if (!IsInEndpoint(address)) {
        request->Complete(platform::kErrorInvalidParameter);
        return;
    }
    std::lock_guard lock(m_mutex);
    if (!m_plugged) {
        request->Complete(platform::kErrorDeviceNotConnected);
        return;
    }
    InQueue& q = m_queues[address];
    std::erase_if(q.readers, [](const auto& r) { return r->IsComplete(); });
    q.readers.push_back(request);
    Serve(q);
}

uint8_t EmulatedDevice::ConfigurationValue() const
{
    std::lock_guard lock(m_mutex);
    return m_configuration;
}

bool EmulatedDevice::SetConfigurationValue(uint8_t value)
{
    // The alternates are built in a local map first, so an unknown value returns with the old
    // state intact, and both fields then change together under the lock. Value 0 leaves the map
    // empty.
    std::map<uint8_t, uint8_t> alternates;
    if (value != 0) {
        const auto index = m_descriptors.ConfigurationIndexOfValue(value);
        if (!index)
            return false;
        for (const InterfaceSpec& i : m_descriptors.Spec().configurations[*index].interfaces)
            alternates[i.number] = 0;
    }
    std::lock_guard lock(m_mutex);
    m_configuration = value;
    m_alternates = std::move(alternates);
    return true;
}

std::optional<uint8_t> EmulatedDevice::AlternateSetting(uint8_t interfaceNumber) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_alternates.find(interfaceNumber);
    return it == m_alternates.end() ? std::nullopt : std::optional<uint8_t>(it->second);
}

bool EmulatedDevice::SetAlternateSetting(uint8_t interfaceNumber, uint8_t alternate)
{
    std::lock_guard lock(m_mutex);
    // SetConfigurationValue fills m_alternates with the interfaces of the current configuration,
    // so contains() also tests that the interface exists there.
    if (m_configuration == 0 || !m_alternates.contains(interfaceNumber))
        return false;
    const auto index = m_descriptors.ConfigurationIndexOfValue(m_configuration);
    if (!index || !m_descriptors.Interface(*index, interfaceNumber, alternate))
        return false;
    m_alternates[interfaceNumber] = alternate;
    return true;
}

bool EmulatedDevice::EndpointActive(uint8_t address) const
{
    std::lock_guard lock(m_mutex);
    if (m_configuration == 0)
        return false;
    const auto index = m_descriptors.ConfigurationIndexOfValue(m_configuration);
    if (!index)
        return false;
    // With alternate 0 selected, an endpoint listed just in alternate 1 of the same interface is
    // inactive, although the descriptors have it.
    for (const InterfaceSpec& i : m_descriptors.Spec().configurations[*index].interfaces) {
        auto selected = m_alternates.find(i.number);
        for (const AlternateSpec& a : i.alternates)
            if (selected != m_alternates.end() && a.alternate == selected->second)
                for (const EndpointSpec& e : a.endpoints)
                    if (e.address == address)
                        return true;
    }
    return false;
}

void EmulatedDevice::ResetUsbState()
{
    std::lock_guard lock(m_mutex);
    m_configuration = 0;
    m_alternates.clear();
}

bool EmulatedDevice::Plugged() const
{
    std::lock_guard lock(m_mutex);
    return m_plugged;
}

void EmulatedDevice::SetPlugged(bool plugged)
{
    std::lock_guard lock(m_mutex);
    m_plugged = plugged;
    if (plugged) {
        ++m_generation;
        return;
    }
    // Sinks, transfer limits, the queue limit and the installed callbacks survive an unplug; USB
    // state, readers and packets do not.
    m_configuration = 0;
    m_alternates.clear();
    // The lock is held from clearing m_plugged to the last queue, so no read or packet can slip in
    // between.
    for (auto& [address, q] : m_queues) {
        for (const auto& r : q.readers)
            r->Complete(platform::kErrorDeviceNotConnected);
        q.readers.clear();
        q.packets.clear();
    }
}

uint64_t EmulatedDevice::PlugGeneration() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

void EmulatedDevice::SetReenumeration(Reenumeration plan)
{
    std::lock_guard lock(m_mutex);
    m_reenumeration = std::move(plan);
}

Reenumeration EmulatedDevice::GetReenumeration() const
{
    std::lock_guard lock(m_mutex);
    return m_reenumeration;
}

void EmulatedDevice::AfterRequest()
{
    // The flag is taken in one atomic exchange, so several requests made before this call run the
    // hook once.
    if (!TakeReenumerationRequest())
        return;
    std::function<void()> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_reenumerationHook;
    }
    if (hook)
        hook();
}

void EmulatedDevice::SetReenumerationHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_reenumerationHook = std::move(hook);
}

void EmulatedDevice::SetRestartHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_restartHandler = std::move(handler);
}

void EmulatedDevice::SetPortCycleHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_portCycleHandler = std::move(handler);
}

void EmulatedDevice::RunRestartHandler()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        // Calling a copy lets another thread replace the handler while this one is still running.
        handler = m_restartHandler;
    }
    if (handler)
        handler();
}

void EmulatedDevice::RunPortCycleHandler()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_portCycleHandler;
    }
    if (handler)
        handler();
}

void EmulatedDevice::SetOutSink(uint8_t address, OutSink sink)
{
    std::lock_guard lock(m_mutex);
    if (sink)
        m_sinks[address] = std::make_shared<OutSink>(std::move(sink));
    else
        m_sinks.erase(address);
}

uint32_t EmulatedDevice::WriteEndpoint(uint8_t address, std::span<const uint8_t> data)
{
    // Sharing ownership keeps the sink alive through the call even if SetOutSink replaces or
    // erases it meanwhile. Copying the pointer, not the function, lets successive writes share the
    // sink's captured state.
    std::shared_ptr<OutSink> sink;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sinks.find(address);
        if (it != m_sinks.end())
            sink = it->second;
    }
    return sink ? (*sink)(data) : 0;
}

}  // namespace vek::emulator
