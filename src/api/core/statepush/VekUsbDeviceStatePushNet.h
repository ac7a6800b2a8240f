// The object API of devices and functions that push their state:
// CVekUsbDeviceStatePushNet over a native CVekUsbDeviceStatePush and
// CVekUsbDeviceStatePushFunctionNet over a native
// CVekUsbDeviceStatePushFunction. Device classes derive from them (their
// constructors adopt a native object and are protected).
//
// VekUsbDeviceStateEvent: one event per pushed record, carrying it as a
// usbSetupPacket_t. Adding the first handler installs the native status
// callback (AddStatusCallback, null context), which starts the push when the
// device is connected; later handlers only join. Records of another length
// than 8 are ignored.
//
// Contract: the frame's (VekUsbNet.h). Handlers run on the status poll
// thread, never on the caller's; a handler's exception is traced and never
// leaves that thread. Handlers are added and removed from any thread. The
// wrapper stops the push (disposing the native object) before its event goes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "api/core/Event.h"
#include "api/core/NativeCallback.h"
#include "api/core/VekUsbNet.h"
#include "core/statepush/VekUsbDeviceStatePush.h"

namespace Vek::Usb {

// A pushed state record: the layout of a USB setup packet.
struct usbSetupPacket_t {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;

    bool operator==(const usbSetupPacket_t&) const = default;
    // The 8 bytes of a record, little-endian.
    static usbSetupPacket_t FromRecord(const uint8_t* record);
};

using OnVekUsbDeviceState = std::function<void(usbSetupPacket_t packet)>;
using OnVekUsbDeviceStateCallback = void (*)(void* context, uint32_t length, const uint8_t* record);

// The event of pushed states; its first handler installs the native callback.
class DeviceStateEvent {
public:
    using Token = Event<usbSetupPacket_t>::Token;
    explicit DeviceStateEvent(std::function<void()> installNative) : m_installNative(std::move(installNative)) {}

    Token Add(OnVekUsbDeviceState handler);
    bool Remove(Token token) { return m_event.Remove(token); }
    Token operator+=(OnVekUsbDeviceState handler) { return Add(std::move(handler)); }
    bool operator-=(Token token) { return Remove(token); }
    // Converts a native record (length 8 only) and raises the event.
    void OnRecord(uint32_t length, const uint8_t* record) const;

private:
    Event<usbSetupPacket_t> m_event;
    std::function<void()> m_installNative;
    std::mutex m_mutex;
    bool m_installed = false;
};

class CVekUsbDeviceStatePushNet : public CVekUsbNet {
public:
    ~CVekUsbDeviceStatePushNet() override;

    // Asks the device to push its current state (request 0x4A, 0x1F00).
    void TriggerStatus();

    DeviceStateEvent VekUsbDeviceStateEvent;

protected:
    // Adopts a native CVekUsbDeviceStatePush.
    explicit CVekUsbDeviceStatePushNet(CVekUsbPointerContainer container);

private:
    CVekUsbDeviceStatePush& Push() const;
    NativeCallback<void(void*, uint32_t, const uint8_t*)> m_callback;
};

class CVekUsbDeviceStatePushFunctionNet : public CVekUsbFunctionNet {
public:
    ~CVekUsbDeviceStatePushFunctionNet() override;

    void TriggerStatus();

    DeviceStateEvent VekUsbDeviceStateEvent;

protected:
    // Adopts a native CVekUsbDeviceStatePushFunction (and its flag).
    CVekUsbDeviceStatePushFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container);

private:
    CVekUsbDeviceStatePushFunction& Push() const;
    NativeCallback<void(void*, uint32_t, const uint8_t*)> m_callback;
};

}  // namespace Vek::Usb
