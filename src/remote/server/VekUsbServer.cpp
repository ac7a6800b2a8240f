/*
 * Wraps a server handle in a class: settings are checked and stored first, the start call turns
 * them into a handle, and that handle then serves the stop, socket, port and session queries. A
 * null handle means not running, so changing settings and starting are both refused while one is
 * held.
 */
#include "remote/server/VekUsbServer.h"

#include "remote/Protocol.h"

CVekUsb_Server::~CVekUsb_Server()
{
    if (m_server)
        VekUsb_server_Stop(&m_server);
}

uint32_t CVekUsb_Server::SetSettings(const vekusb_server_settings_t& settings)
{
    // The short-circuit skips the settings check while a server runs; a refused call leaves the
    // stored settings as they were.
    const uint32_t status =
        m_server || !VekUsb_server_CheckSettings(settings) ? Status_RemoteBadArgument : 0;
    if (status == 0)
        m_settings = settings;
    SetStatusAndThrow(status);
    return status;
}

uint32_t CVekUsb_Server::Start()
{
    const uint32_t status = m_server ? Status_RemoteBadArgument : VekUsb_server_StartWith(m_settings, &m_server);
    SetStatusAndThrow(status);
    return status;
}

uint32_t CVekUsb_Server::Stop()
{
    const uint32_t status = VekUsb_server_Stop(m_server ? &m_server : nullptr);
    SetStatusAndThrow(status);
    return status;
}

uint64_t CVekUsb_Server::GetSocket()
{
    uint64_t socket = 0;
    const uint32_t status = VekUsb_server_GetSocket(m_server, &socket);
    SetStatusAndThrow(status);
    return status == 0 ? socket : 0;
}

uint16_t CVekUsb_Server::GetPort() const
{
    uint16_t port = 0;
    return VekUsb_server_GetPort(m_server, &port) == 0 ? port : 0;
}

uint32_t CVekUsb_Server::CThreads::GetCount() const
{
    uint32_t count = 0;
    return VekUsb_server_GetSessionCount(m_server, &count) == 0 ? count : 0;
}

uint32_t CVekUsb_Server::CThreads::CThread::GetKind() const
{
    uint32_t kind = 0;
    return VekUsb_server_GetSessionKind(m_server, int32_t(m_index), &kind) == 0 ? kind : 0;
}
