/*
 * Turns 8-byte state records pushed by a native device or function into packet events for the
 * wrapper's handlers. The first handler added to an event has the wrapper register its m_callback
 * with the native object; from then on each record passes through that callback to OnRecord, which
 * decodes it and raises the event. Device and function wrappers share this path and differ in
 * teardown: the device wrapper just disposes, while the function wrapper may first have to detach
 * its callback from a native function that outlives it.
 */
#include "api/core/statepush/VekUsbDeviceStatePushNet.h"

namespace Vek::Usb {

namespace {

// Low byte first: the bytes 0x34, 0x12 give 0x34 | 0x1200 = 0x1234, whatever the host's byte
// order.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

usbSetupPacket_t usbSetupPacket_t::FromRecord(const uint8_t* record)
{
    usbSetupPacket_t p;
    p.bmRequestType = record[0];
    p.bRequest = record[1];
    p.wValue = Get16(record + 2);
    p.wIndex = Get16(record + 4);
    p.wLength = Get16(record + 6);
    return p;
}

DeviceStateEvent::Token DeviceStateEvent::Add(OnVekUsbDeviceState handler)
{
    // The handler joins before the native callback is installed, so a record pushed straight after
    // installation already finds it.
    const Token token = m_event.Add(std::move(handler));
    bool install = false;
    {
        // Claiming the flag under the lock lets just one of several concurrent callers install.
        // The native call itself runs after the lock is released.
        std::lock_guard lock(m_mutex);
        install = !m_installed;
        m_installed = true;
    }
    if (install) {
        try {
            m_installNative();
        } catch (...) {
            // A failed install gives the claim back and withdraws this handler, so the caller gets
            // no token and a later Add tries again.
            std::lock_guard lock(m_mutex);
            m_installed = false;
            m_event.Remove(token);
            throw;
        }
    }
    return token;
}

void DeviceStateEvent::OnRecord(uint32_t length, const uint8_t* record) const
{
    if (length == 8 && record)
        m_event.Raise(usbSetupPacket_t::FromRecord(record));
}

// ---- device ----

CVekUsbDeviceStatePushNet::CVekUsbDeviceStatePushNet(CVekUsbPointerContainer container)
    : CVekUsbNet(container),
      VekUsbDeviceStateEvent([this] {
          CallNative([&] { Push().AddStatusCallback(m_callback.Get(), nullptr); });
      }),
      m_callback([this](void*, uint32_t length, const uint8_t* record) { VekUsbDeviceStateEvent.OnRecord(length, record); })
{
}

CVekUsbDeviceStatePushNet::~CVekUsbDeviceStatePushNet()
{
    // The poll thread ends with the native device, before the event goes.
    Dispose();
}

CVekUsbDeviceStatePush& CVekUsbDeviceStatePushNet::Push() const
{
    return static_cast<CVekUsbDeviceStatePush&>(Native());
}

void CVekUsbDeviceStatePushNet::TriggerStatus()
{
    CallNative([&] { Push().TriggerStatus(); });
}

// ---- function ----

CVekUsbDeviceStatePushFunctionNet::CVekUsbDeviceStatePushFunctionNet(CVekUsbNet& device,
                                                                     CVekUsbFunctionPointerContainer container)
    : CVekUsbFunctionNet(device, container),
      VekUsbDeviceStateEvent([this] {
          CallNative([&] { Push().AddStatusCallback(m_callback.Get(), nullptr); });
      }),
      m_callback([this](void*, uint32_t length, const uint8_t* record) { VekUsbDeviceStateEvent.OnRecord(length, record); })
{
}

CVekUsbDeviceStatePushFunctionNet::~CVekUsbDeviceStatePushFunctionNet() { CVekUsbDeviceStatePushFunctionNet::Dispose(); }

// Detaching has to come before the base Dispose, because Push() needs the native function still
// held. With no function held, or one of our own, that step is skipped.
void CVekUsbDeviceStatePushFunctionNet::Dispose()
{
    // Whatever disposes first (a derived wrapper, the caller, the
    // destructor), a device's own function is told to stop calling us.
    if (m_pVekUsbFunction && m_bExternalCppFunction)
        Push().StatePush().SetCallback(nullptr, nullptr);
    CVekUsbFunctionNet::Dispose();
}

CVekUsbDeviceStatePushFunction& CVekUsbDeviceStatePushFunctionNet::Push() const
{
    return static_cast<CVekUsbDeviceStatePushFunction&>(Native());
}

void CVekUsbDeviceStatePushFunctionNet::TriggerStatus()
{
    CallNative([&] { Push().TriggerStatus(); });
}

}  // namespace Vek::Usb
