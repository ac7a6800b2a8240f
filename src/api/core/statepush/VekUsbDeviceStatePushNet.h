/// @file
/// The object API of devices and functions that push their state:
/// CVekUsbDeviceStatePushNet over a native CVekUsbDeviceStatePush and
/// CVekUsbDeviceStatePushFunctionNet over a native
/// CVekUsbDeviceStatePushFunction. Device classes derive from them (their
/// constructors adopt a native object and are protected).
///
/// VekUsbDeviceStateEvent: one event per pushed record, carrying it as a
/// usbSetupPacket_t. Adding the first handler installs the native status
/// callback (AddStatusCallback, null context), which starts the push when the
/// device is connected; later handlers only join. Records of another length
/// than 8 are ignored.
///
/// Contract: the frame's (VekUsbNet.h). Handlers run on the status poll
/// thread, never on the caller's; a handler's exception is traced and never
/// leaves that thread. Handlers are added and removed from any thread. The
/// wrapper stops the push (disposing the native object) before its event goes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "api/core/Event.h"
#include "api/core/NativeCallback.h"
#include "api/core/VekUsbNet.h"
#include "core/statepush/VekUsbDeviceStatePush.h"

namespace Vek::Usb {

/// A pushed state record: the layout of a USB setup packet.
struct usbSetupPacket_t {
    /// Byte 0 of the record.
    uint8_t bmRequestType = 0;
    /// Byte 1: the kind of state the record carries (the device class says).
    uint8_t bRequest = 0;
    /// Bytes 2-3 (little-endian): the state's value.
    uint16_t wValue = 0;
    /// Bytes 4-5: the state's index (a channel, a valve, ...).
    uint16_t wIndex = 0;
    /// Bytes 6-7.
    uint16_t wLength = 0;

    /// All five fields equal.
    bool operator==(const usbSetupPacket_t&) const = default;
    /// The 8 bytes of a record, little-endian.
    static usbSetupPacket_t FromRecord(const uint8_t* record);
};

/// Handlers of VekUsbDeviceStateEvent.
using OnVekUsbDeviceState = std::function<void(usbSetupPacket_t packet)>;
/// The native form of the status callback (context, record length in bytes,
/// record); the context stays null.
using OnVekUsbDeviceStateCallback = void (*)(void* context, uint32_t length, const uint8_t* record);

/// The event of pushed states; its first handler installs the native callback.
/// Raised on the status poll thread, once per record, for every handler.
class DeviceStateEvent {
public:
    /// Names an added handler for Remove.
    using Token = Event<usbSetupPacket_t>::Token;
    /// Internal: installNative runs once, at the first handler.
    explicit DeviceStateEvent(std::function<void()> installNative) : m_installNative(std::move(installNative)) {}

    /// Adds a handler (the first one starts the push when the device is
    /// connected); returns its token. Any thread.
    Token Add(OnVekUsbDeviceState handler);
    /// Removes the handler added with token; false when there is none. The
    /// push keeps running.
    bool Remove(Token token) { return m_event.Remove(token); }
    /// Add, in the form of the .NET event syntax.
    Token operator+=(OnVekUsbDeviceState handler) { return Add(std::move(handler)); }
    /// Remove, in the form of the .NET event syntax.
    bool operator-=(Token token) { return Remove(token); }
    /// Converts a native record (length 8 only) and raises the event.
    void OnRecord(uint32_t length, const uint8_t* record) const;

private:
    Event<usbSetupPacket_t> m_event;
    std::function<void()> m_installNative;
    std::mutex m_mutex;
    bool m_installed = false;
};

/// A device that pushes its state on its status endpoint (interrupt IN
/// 0x81) while connected and observed.
class CVekUsbDeviceStatePushNet : public CVekUsbNet {
public:
    /// Stops the push, then disposes.
    ~CVekUsbDeviceStatePushNet() override;

    /// Asks the device to push its whole current state (request 0x4A wValue
    /// 0x1F00); the records arrive as events. Records its status.
    void TriggerStatus();

    /// Each pushed record, on the status poll thread.
    DeviceStateEvent VekUsbDeviceStateEvent;

protected:
    /// Adopts a native CVekUsbDeviceStatePush.
    explicit CVekUsbDeviceStatePushNet(CVekUsbPointerContainer container);

private:
    CVekUsbDeviceStatePush& Push() const;
    NativeCallback<void(void*, uint32_t, const uint8_t*)> m_callback;
};

/// A function of a device that pushes its own state on the device's status
/// endpoint.
class CVekUsbDeviceStatePushFunctionNet : public CVekUsbFunctionNet {
public:
    /// Stops the push, then disposes.
    ~CVekUsbDeviceStatePushFunctionNet() override;

    /// A function of our own goes (its push stops); a device's own function
    /// keeps pushing until its device goes, but no longer calls this wrapper.
    void Dispose() override;

    /// Asks the function to push its whole current state (request 0x4A
    /// wValue 0x1F00); records its status on the device.
    void TriggerStatus();

    /// Each pushed record, on the status poll thread.
    DeviceStateEvent VekUsbDeviceStateEvent;

protected:
    /// Adopts a native CVekUsbDeviceStatePushFunction (and its flag).
    CVekUsbDeviceStatePushFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container);

private:
    CVekUsbDeviceStatePushFunction& Push() const;
    NativeCallback<void(void*, uint32_t, const uint8_t*)> m_callback;
};

}  // namespace Vek::Usb
