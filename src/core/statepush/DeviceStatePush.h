// Device-state push: devices that push their state changes on interrupt IN
// endpoint 0x81 instead of being polled. CDeviceStatePush runs a status poll
// loop (statuspoll/StatusPollLoop.h) on the endpoint, cuts each packet into
// 8-byte state records laid out like a USB setup packet {bmRequestType,
// bRequest, wValue, wIndex, wLength} (little-endian) and calls its callback
// once per record, in packet order.
//
// Packet forms: exactly 8 bytes: one record. Longer than 4 bytes: from byte
// 4 a walk of [u8 length L][u8 type T][L - 2 bytes]; T 6 with L 10 carries one
// record after its two header bytes; L 0 ends the walk; other entries are
// skipped by L. Only entries lying wholly within the packet are read. 4 bytes
// or fewer: nothing.
//
// Contract:
// - SetCallback, Start, Stop and the destructor: the owner's thread; Stop and
//   the destructor also from the callback (a handler that stops the push,
//   disconnects or destroys its device): no further record of the packet is
//   handed on, and the poll loop ends and frees itself on its own thread.
//   Start and Stop block as StartStatusPollLoop and StopStatusPollLoop do (a
//   stop from the owner's thread waits for the poll thread).
// - The callback runs on the poll loop's worker thread; the record pointer is
//   valid only during the call. The callback and its context are read under a
//   lock, so SetCallback may change them while the push runs.
// - Statuses: Start: 0 without a callback or device (nothing starts), else
//   StartStatusPollLoop's; Stop: 0, or 0xE0100012 when no loop runs.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/hal/Hal.h"

class CBaseStatusPollLoop;

class CDeviceStatePush {
public:
    using Callback = void (*)(void* context, uint32_t length, const uint8_t* record);

    static constexpr uint8_t kEndpoint = 0x81;
    static constexpr uint32_t kRecordSize = 8;
    static constexpr uint8_t kRecordType = 6;
    static constexpr uint8_t kRecordEntryLength = 10;

    CDeviceStatePush() = default;
    virtual ~CDeviceStatePush();
    CDeviceStatePush(const CDeviceStatePush&) = delete;
    CDeviceStatePush& operator=(const CDeviceStatePush&) = delete;

    void SetCallback(Callback callback, void* context);
    uint32_t Start(vekusb_hal_device_t* device);
    uint32_t Stop();
    bool Running() const { return m_loop != nullptr; }

    // The poll loop's data callback (context: the push object).
    static void StatusDataCallback(void* context, const uint8_t* data, uint32_t length);
    // Cuts one packet and calls the callback per record (poll thread).
    void OnStatusData(const uint8_t* packet, uint32_t length);

private:
    mutable std::mutex m_mutex;  // m_callback, m_context
    Callback m_callback = nullptr;
    void* m_context = nullptr;
    CBaseStatusPollLoop* m_loop = nullptr;
};

// The flat form.
CDeviceStatePush* DeviceStatePush_Create();
// Stops, then deletes; null is ignored.
void DeviceStatePush_Destroy(CDeviceStatePush* push);
void DeviceStatePush_Init(CDeviceStatePush* push, CDeviceStatePush::Callback callback, void* context);
// 0xE0100012 for a null push.
uint32_t DeviceStatePush_Start(CDeviceStatePush* push, vekusb_hal_device_t* device);
uint32_t DeviceStatePush_Stop(CDeviceStatePush* push);
