/*
 * Puts the native server behind the object API: calls reach the one server object held here
 * through Native(), and their failures leave as CUsbExceptionNet. A setting is changed by reading
 * the whole record, altering one field and writing it back. Dispose ends the server and empties
 * the pointer, which later calls test.
 */
#include "api/remote/VekUsbServerNet.h"

#include "api/core/UsbExceptionNet.h"
#include "core/Status.h"
#include "remote/server/VekUsbServer.h"

namespace Vek::Usb {

CVekUsb_ServerNet::CVekUsb_ServerNet() : m_pServer(std::make_unique<CVekUsb_Server>()) {}

CVekUsb_ServerNet::~CVekUsb_ServerNet() { Dispose(); }

CVekUsb_Server& CVekUsb_ServerNet::Native() const
{
    if (!m_pServer)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    return *m_pServer;
}

namespace {
template <typename Change>
void ChangeSettings(CVekUsb_Server& server, Change change)
{
    // Works on a copy, so the fields the caller did not name go back with the values just read,
    // and a refused record leaves the server's own settings untouched.
    vekusb_server_settings_t settings = server.GetSettings();
    change(settings);
    CallNative([&] { return server.SetSettings(settings); });
}
}  // namespace

void CVekUsb_ServerNet::SetAddress(const std::string& address)
{
    ChangeSettings(Native(), [&](vekusb_server_settings_t& s) { s.address = address; });
}

void CVekUsb_ServerNet::SetPort(const std::string& port)
{
    ChangeSettings(Native(), [&](vekusb_server_settings_t& s) { s.port = port; });
}

void CVekUsb_ServerNet::SetSessionCap(uint32_t sessions)
{
    ChangeSettings(Native(), [&](vekusb_server_settings_t& s) { s.sessionCap = sessions; });
}

void CVekUsb_ServerNet::SetAllowedPeers(const std::vector<std::string>& peers)
{
    ChangeSettings(Native(), [&](vekusb_server_settings_t& s) { s.allowedPeers = peers; });
}

void CVekUsb_ServerNet::SetStreamQueueBytes(uint32_t bytes)
{
    ChangeSettings(Native(), [&](vekusb_server_settings_t& s) { s.streamQueueBytes = bytes; });
}

void CVekUsb_ServerNet::Start()
{
    CVekUsb_Server& server = Native();
    // Has the native call throw on failure, which CallNative turns into CUsbExceptionNet. It is
    // set again before the call because Dispose switches it off.
    server.EnableExceptions(true);
    CallNative([&] { return server.Start(); });
}

void CVekUsb_ServerNet::Stop()
{
    CVekUsb_Server& server = Native();
    server.EnableExceptions(true);
    CallNative([&] { return server.Stop(); });
}

uint64_t CVekUsb_ServerNet::GetSocket()
{
    CVekUsb_Server& server = Native();
    server.EnableExceptions(true);
    return CallNative([&] { return server.GetSocket(); });
}

// Tests the pointer itself instead of using Native(), so a disposed object answers 0 here and does
// not throw.
uint16_t CVekUsb_ServerNet::GetPort() const { return m_pServer ? m_pServer->GetPort() : 0; }

void CVekUsb_ServerNet::Dispose()
{
    if (!m_pServer)
        return;
    if (m_pServer->IsRunning()) {
        // The destructor comes through here too, and an exception leaving a destructor would end
        // the process, so a failing Stop must not throw.
        m_pServer->EnableExceptions(false);
        m_pServer->Stop();
    }
    m_pServer.reset();
}

}  // namespace Vek::Usb
