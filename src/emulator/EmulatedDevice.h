// One emulated USB device: its descriptors, its firmware (control requests,
// last USB error, request log) and the packet queues of its IN endpoints,
// which tests fill and pipe reads empty.
//
// Contract:
// - Any thread may call any operation, concurrently.
// - Control() blocks as Firmware::Control does; while the device is unplugged
//   it answers Handshake::NoResponse without reaching the firmware (and
//   without a log entry).
// - ReadEndpoint() never blocks: it completes the request with the oldest
//   queued packet, or keeps it until PushPacket() brings one (the read is then
//   completed on the pushing thread), or until the device is unplugged
//   (kErrorDeviceNotConnected, 1167). A packet longer than the read's buffer
//   stays queued and the read fails with kErrorInsufficientBuffer (122): the
//   host never takes part of a packet. A read of an address that is not an IN
//   endpoint of the device fails with kErrorInvalidParameter (87).
// - PushPacket() refuses (false) a packet for an address that is not an IN
//   endpoint of the descriptors, one longer than the endpoint's bytes per
//   interval, one beyond the queue limit (default 4096 packets per endpoint)
//   and every packet while the device is unplugged; nothing is dropped
//   silently.
// - Unplugging also returns the device to the unconfigured state, and files
//   opened while it was plugged stay dead when it is plugged again (a new
//   enumeration: PlugGeneration()).
// - Re-enumeration: a firmware handler that restarts the device calls
//   RequestReenumeration() while it serves the request; the driver model calls
//   AfterRequest() once it has completed the host's request, which hands the
//   device to the hook its device manager installed (DeviceManager.h: the old
//   device leaves, its successor arrives as the device's Reenumeration plan
//   says). The restart and port-cycle handlers are the firmware model's: the
//   manager runs the restart handler right before the successor arrives and
//   the port-cycle handler when the port is cycled (where it may ask for a
//   re-enumeration in place of a plain one).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "emulator/Descriptors.h"
#include "emulator/Firmware.h"
#include "platform/DeviceFile.h"

namespace vek::emulator {

class EmulatedDevice;

// How a device comes back when it re-enumerates: the old device leaves its
// port and its successor (the device itself, on the same path, or another
// device with a new identity on the same port) arrives.
struct Reenumeration {
    enum class When : uint8_t {
        Now,          // the successor arrives at once
        AfterDelay,   // once `delay` has passed on the library clock, seen by the
                      // manager's first enumeration or open after that (no timer thread)
        AtPortCycle,  // the device stays as it is until its port is cycled again;
                      // the successor arrives at that cycle
        Never,        // the device leaves and nothing comes back
    };
    When when = When::Now;
    platform::Millis delay = 0;
    std::shared_ptr<EmulatedDevice> successor;  // null: the device itself
};

class EmulatedDevice {
public:
    explicit EmulatedDevice(DescriptorSet descriptors);
    virtual ~EmulatedDevice();
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    const DescriptorSet& Descriptors() const { return m_descriptors; }
    Firmware& GetFirmware() { return m_firmware; }
    const Firmware& GetFirmware() const { return m_firmware; }

    ControlResult Control(const SetupPacket& setup, std::span<const uint8_t> outData = {});

    bool PushPacket(uint8_t address, std::vector<uint8_t> packet);
    void SetQueueLimit(size_t packets);
    size_t QueuedPackets(uint8_t address) const;
    // Reads kept waiting for a packet on the endpoint.
    size_t PendingReads(uint8_t address) const;
    // Lets go of reads that ended without a packet (cancelled), which an
    // endpoint otherwise keeps until its next read or packet.
    void DropEndedReads();
    void ReadEndpoint(uint8_t address, const std::shared_ptr<platform::IoRequest>& request);

    // OUT endpoints: the sink of a device model that takes what the host
    // writes, as it arrives (on the writing thread, outside the device's
    // lock; it must not block for long). 0 accepts the write; any other value
    // is the driver status the write fails with. Without a sink every write
    // is accepted. An empty sink removes it.
    using OutSink = std::function<uint32_t(std::span<const uint8_t> data)>;
    void SetOutSink(uint8_t address, OutSink sink);
    // Hands a write to the endpoint's sink; its answer (0 without a sink).
    uint32_t WriteEndpoint(uint8_t address, std::span<const uint8_t> data);

    // Bytes one transfer of the endpoint may carry: wMaxPacketSize bits 0-10
    // times 1 + bits 11-12 (0 for an address the descriptors lack), unless a
    // model set a limit of its own for it.
    uint32_t EndpointTransferLimit(uint8_t address) const;
    // A limit in place of the descriptor's (a burst endpoint carrying more
    // per service interval, up to 65535 bytes); 0 returns to the descriptor's.
    void SetEndpointTransferLimit(uint8_t address, uint32_t bytes);

    // USB device state, as SET_CONFIGURATION and SET_INTERFACE change it.
    // 0: unconfigured (after plug and after a bus reset).
    uint8_t ConfigurationValue() const;
    // 0 unconfigures; another value must be a configuration of the
    // descriptors (else false, nothing changes). Every interface of the new
    // configuration starts at alternate setting 0.
    bool SetConfigurationValue(uint8_t value);
    // The selected alternate setting of an interface of the current
    // configuration (nullopt when unconfigured or no such interface).
    std::optional<uint8_t> AlternateSetting(uint8_t interfaceNumber) const;
    // False (nothing changes) when unconfigured or the current configuration
    // lacks that interface or alternate setting.
    bool SetAlternateSetting(uint8_t interfaceNumber, uint8_t alternate);
    // Whether the endpoint belongs to a selected alternate setting of the
    // current configuration.
    bool EndpointActive(uint8_t address) const;
    // A bus reset: unconfigured again.
    void ResetUsbState();

    bool Plugged() const;
    // Set by the device manager. Unplugging fails the waiting reads with
    // 1167 and empties the queues (the packets left with the device);
    // plugging starts a new generation.
    void SetPlugged(bool plugged);
    // Counts the plugs: a file records it when opened and is dead once it
    // changed.
    uint64_t PlugGeneration() const;

    // ---- re-enumeration ----
    void SetReenumeration(Reenumeration plan);
    Reenumeration GetReenumeration() const;
    // Handlers: re-enumerate once the request in service has completed.
    void RequestReenumeration() { m_reenumerationRequested = true; }
    // Takes (and clears) a pending request.
    bool TakeReenumerationRequest() { return m_reenumerationRequested.exchange(false); }
    // Driver models, after completing a request on this device: runs the
    // manager's hook when a handler asked for a re-enumeration.
    void AfterRequest();
    // The manager's hook (empty: none); runs on the thread of AfterRequest.
    void SetReenumerationHook(std::function<void()> hook);
    // The firmware model's handlers (empty: none). They run outside every
    // lock of the device and the manager.
    void SetRestartHandler(std::function<void()> handler);
    void SetPortCycleHandler(std::function<void()> handler);
    void RunRestartHandler();
    void RunPortCycleHandler();

private:
    struct InQueue {
        std::deque<std::vector<uint8_t>> packets;
        std::deque<std::shared_ptr<platform::IoRequest>> readers;
    };
    bool IsInEndpoint(uint8_t address) const;
    // Completes waiting readers with queued packets (m_mutex held).
    static void Serve(InQueue& q);

    const DescriptorSet m_descriptors;
    Firmware m_firmware;

    mutable std::mutex m_mutex;
    std::map<uint8_t, InQueue> m_queues;
    std::map<uint8_t, std::shared_ptr<OutSink>> m_sinks;
    uint8_t m_configuration = 0;
    std::map<uint8_t, uint8_t> m_alternates;  // interface -> selected alternate
    size_t m_queueLimit = 4096;
    std::map<uint8_t, uint32_t> m_transferLimits;
    bool m_plugged = false;
    uint64_t m_generation = 0;

    Reenumeration m_reenumeration;
    std::function<void()> m_reenumerationHook, m_restartHandler, m_portCycleHandler;
    std::atomic<bool> m_reenumerationRequested{false};
};

}  // namespace vek::emulator
