// Devices and function objects whose state is pushed on endpoint 0x81
// (DeviceStatePush.h): the push runs while the device is connected and a
// status callback is set. It starts in the connect hook (or in
// AddStatusCallback when connected already) and stops in the disconnect
// hook and on destruction. Through status sharing, every process holding the
// device gets every record.
//
// Contract: as CVekUsb's and CVekUsbFunction's (not internally locked; the
// hooks, AddStatusCallback and destruction on the owner's thread, never from
// the status callback, which runs on the poll thread). AddStatusCallback and
// TriggerStatus record their status (SetStatusAndThrow).
#pragma once

#include <cstdint>
#include <memory>

#include "core/device/VekUsb.h"
#include "core/device/VekUsbFunction.h"
#include "core/statepush/DeviceStatePush.h"

// The generic instrument request that asks a device to push its state now.
inline constexpr uint8_t kTriggerStatusRequest = 0x4A;
inline constexpr uint16_t kTriggerStatusValue = 0x1F00;

class CVekUsbDeviceStatePush : public CVekUsb {
public:
    CVekUsbDeviceStatePush();
    ~CVekUsbDeviceStatePush() override;

    // Sets the callback and starts the push on the device handle (nothing
    // while disconnected).
    void AddStatusCallback(CDeviceStatePush::Callback callback, void* context);
    // Vendor OUT 0x4A, wValue 0x1F00, wIndex 0, no data.
    void TriggerStatus();

    uint32_t OnConnect() override;
    void OnDisconnect() override;

    CDeviceStatePush& StatePush() { return *m_push; }

private:
    std::unique_ptr<CDeviceStatePush> m_push;
};

class CVekUsbDeviceStatePushFunction : public CVekUsbFunction {
public:
    explicit CVekUsbDeviceStatePushFunction(CVekUsb* parent);
    ~CVekUsbDeviceStatePushFunction() override;

    // Sets the callback and starts the push on the parent's handle.
    void AddStatusCallback(CDeviceStatePush::Callback callback, void* context);
    void TriggerStatus();

    uint32_t OnConnect() override;
    void OnDisconnect() override;

    CDeviceStatePush& StatePush() { return *m_push; }

private:
    std::unique_ptr<CDeviceStatePush> m_push;
};
