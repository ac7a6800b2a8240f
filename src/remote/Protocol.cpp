/*
 * Frames, sends and receives the messages of a remote session and breaks the connection as soon as
 * the framing goes wrong. A client request passes from Transact to SendMessage and its answer
 * comes back through ReceiveMessage, which reads header and payload separately with ReceiveAll. A
 * streaming receiver uses MessageReader instead, which buffers large blocks and parses messages in
 * place. Both paths share the connection's transport, time limits and broken flag. Bytes that a
 * MessageReader has buffered are invisible to the other receive functions, so the two should not
 * be mixed on one connection once a reader has started.
 */
#include "remote/Protocol.h"

#include <cstring>

#include "core/hal/LittleEndian.h"

#include <algorithm>

namespace le = vek::le;

// Columns are command, request bytes, reply bytes and session kind. The command numbers have gaps,
// so a row's index is not its command: command 11 sits at index 9. Rows must therefore be found by
// search.
const vekusb_remote_cmd_t vekusb_remote_cmd_table[kVekUsbRemoteCommandCount] = {
    {0, 0, 0, 0},   {1, 0, 4, 0},   {2, 0, 0, 0},  {3, 0, 0, 0},   {4, 0, 0, 0},   {5, 4, 0, 0},   {6, 4, 0, 0},
    {7, 4, 0, 0},   {8, 12, 0, 4},  {11, 0, 0, 3}, {12, 0, 0, 2},  {13, 0, 4, 2},  {14, 0, 0, 1},  {15, 4, 0, 1},
    {16, 4, 0, 1},  {17, 4, 0, 1},  {18, 1, 1, 1}, {19, 8, 0, 1},  {20, 2, 0, 7},  {22, 4, 0, 7},  {23, 0, 0, 7},
    {24, 0, 0, 7},  {25, 0, 18, 1}, {27, 8, 0, 1}, {28, 1, 0, 1},  {29, 0, 1, 1},  {30, 0, 0, 1},  {31, 8, 0, 1},
    {32, 1, 1, 1},  {33, 12, 0, 1}, {34, 12, 0, 1}, {35, 0, 2, 1}, {36, 0, 0, 1},  {38, 0, 1, 1},  {39, 0, 4, 1},
    {40, 0, 8, 6},  {41, 0, 2, 1},  {42, 0, 0, 1}, {43, 0, 0, 1},  {46, 28, 0, 8}, {47, 0, 0, 8},  {48, 0, 0, 8},
    {49, 0, 0, 8},  {50, 0, 0, 8},  {51, 1, 0, 8}, {52, 8, 0, 9},  {53, 0, 0, 9},  {54, 0, 0, 9},  {55, 0, 0, 9},
};

// Takes neither lock, so no other thread may still be using the connection when it is destroyed.
vekusb_remote_connection_t::~vekusb_remote_connection_t()
{
    if (transport)
        transport->Close();
}

void vekusb_remote_connection_t::Break()
{
    // Set before the shutdown, so a thread that the shutdown wakes already finds the connection
    // marked. No lock is taken here, which lets SendMessage call this while holding sendLock. It
    // can run more than once on the same connection.
    broken.store(true);
    if (transport)
        transport->Shutdown();
}

vekusb_remote_cmd_t VekUsb_remote_LookupCommand(uint32_t command)
{
    for (const auto& row : vekusb_remote_cmd_table)
        if (row.command == command)
            return row;
    // This equals the row of command 0, so the result alone cannot tell an absent command from
    // that one.
    return {};
}

uint32_t VekUsb_remote_MaxPayload(uint32_t command)
{
    switch (command) {
    case VekUsbRemote_DeviceNotification:
        return kVekUsbRemoteMaxNotification;
    case VekUsbRemote_StatusData:
        return kVekUsbRemoteMaxStatusPacket;
    default:
        return kVekUsbRemoteMaxPayload;
    }
}

void VekUsb_remote_InitMessage(vekusb_remote_header_t* header, uint32_t command)
{
    if (header)
        *header = {command, VekUsb_remote_LookupCommand(command).requestBytes, 0, 0};
}

void VekUsb_remote_InitMessageLength(vekusb_remote_header_t* header, uint32_t command, uint32_t length)
{
    if (header)
        *header = {command, length, 0, 0};
}

void VekUsb_remote_SetReplyBuffer(vekusb_remote_reply_t* reply, void* buffer, uint32_t capacity)
{
    if (!reply)
        return;
    reply->buffer = buffer;
    // With a capacity of 0, ReceiveMessage rejects any payload instead of writing through a null
    // buffer.
    reply->capacity = buffer ? capacity : 0;
}

namespace {

// Only a snapshot: another thread can break the connection right after it, so SendMessage looks at
// the flag again under its lock.
bool Usable(vekusb_remote_socket_t c) { return c && c->transport && c->transport->IsOpen() && !c->broken.load(); }

// Fields go out in little-endian order whatever the host's: a length of 4108 (0x100C) becomes the
// bytes 0C 10 00 00.
void Encode(const vekusb_remote_header_t& h, uint8_t (&out)[kVekUsbRemoteHeaderSize])
{
    vek::le::Put32(out, h.command);
    vek::le::Put32(out + 4, h.length);
    vek::le::Put32(out + 8, h.status);
    vek::le::Put32(out + 12, h.reserved);
}

}  // namespace

uint32_t VekUsb_remote_SendMessage(vekusb_remote_socket_t connection, const vekusb_remote_header_t* message,
                                   const void* payload)
{
    if (!message || !Usable(connection))
        return Status_RemoteBadArgument;
    // The bound is the largest of any command; the receiver applies the tighter limit of the
    // particular command.
    if ((message->length > 0 && !payload) || (message->status != 0 && message->length != 0) ||
        message->length > kVekUsbRemoteMaxNotification)
        return Status_RemoteBadArgument;
    uint8_t head[kVekUsbRemoteHeaderSize];
    Encode(*message, head);
    const std::span<const uint8_t> pieces[2] = {
        {head, sizeof head}, {static_cast<const uint8_t*>(payload), payload ? message->length : 0}};
    std::lock_guard lock(connection->sendLock);
    // The connection may have broken while this thread waited for the lock; sending now would
    // follow a message that was cut short.
    if (connection->broken.load())
        return Status_RemoteBadArgument;
    if (connection->transport->Send(pieces) != 0) {
        connection->Break();
        return Status_RemoteSocketFailure;
    }
    return 0;
}

uint32_t VekUsb_remote_ReceiveAll(vekusb_remote_socket_t connection, void* buffer, uint32_t count)
{
    if (!connection || !connection->transport || count == 0 || !buffer)
        return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t got = 0;
    while (got < count) {
        // The limit starts anew for each piece, so it bounds silence and not the total time: with
        // 500 ms inside a message, a peer sending one byte every 400 ms never exceeds it.
        const vek::platform::Millis limit =
            got == 0 ? connection->idleTimeoutMs.load() : connection->insideTimeoutMs.load();
        if (limit >= 0 && !connection->transport->WaitReadable(limit))
            break;
        const int64_t n = connection->transport->Receive(p + got, count - got);
        // A closed peer and a failed receive end the loop alike; the caller sees only a count that
        // is too small.
        if (n <= 0)
            break;
        got += uint32_t(n);
    }
    return got;
}

uint32_t VekUsb_remote_ReceiveMessage(vekusb_remote_socket_t connection, vekusb_remote_reply_t* reply)
{
    if (!reply || !connection || !connection->transport)
        return Status_RemoteBadArgument;
    if (connection->broken.load())
        return Status_RemoteShortReceive;
    uint8_t head[kVekUsbRemoteHeaderSize];
    if (VekUsb_remote_ReceiveAll(connection, head, sizeof head) != sizeof head) {
        connection->Break();
        return Status_RemoteShortReceive;
    }
    vekusb_remote_header_t& h = reply->header;
    h.command = vek::le::Get32(head);
    h.length = vek::le::Get32(head + 4);
    h.status = vek::le::Get32(head + 8);
    h.reserved = vek::le::Get32(head + 12);
    if (h.status != 0) {
        // A failure or a keep-alive never carries a payload.
        if (h.length != 0) {
            connection->Break();
            return Status_RemoteShortReceive;
        }
        // The framing is intact here, so the connection stays usable after a reported failure.
        return h.status;
    }
    if (h.length == 0)
        return 0;
    const uint32_t capacity = reply->buffer ? reply->capacity : 0;
    // Checked before any payload byte is read, so an oversized length never reaches the buffer. A
    // StatusData message of 1001 bytes is refused even if the buffer could hold it.
    if (h.length > capacity || h.length > VekUsb_remote_MaxPayload(h.command)) {
        connection->Break();
        return Status_RemoteShortReceive;
    }
    if (VekUsb_remote_ReceiveAll(connection, reply->buffer, h.length) != h.length) {
        connection->Break();
        return Status_RemoteShortReceive;
    }
    return 0;
}

uint32_t VekUsb_remote_Transact(vekusb_remote_socket_t connection, const vekusb_remote_header_t* request,
                                const void* payload, vekusb_remote_reply_t* reply)
{
    if (!request || !reply || !Usable(connection))
        return Status_RemoteBadArgument;
    // The lock is recursive, so a thread that already holds it to keep several exchanges together
    // can still call this.
    std::lock_guard lock(connection->exchangeLock);
    uint32_t status = VekUsb_remote_SendMessage(connection, request, payload);
    if (status != 0)
        return status;
    status = VekUsb_remote_ReceiveMessage(connection, reply);
    // The header may not have been filled in, so its command must not be compared.
    if (status == Status_RemoteShortReceive)
        return status;
    // A reply to another command (a keep-alive included) is out of step.
    if (reply->header.command != request->command || status == VEKUSB_REMOTE_STATUS_KEEPALIVE) {
        connection->Break();
        return Status_RemoteShortReceive;
    }
    return status;
}

bool VekUsb_remote_WaitReadable(vekusb_remote_socket_t connection, uint32_t milliseconds)
{
    if (!connection || !connection->transport)
        return false;
    return connection->transport->WaitReadable(vek::platform::Millis(milliseconds));
}

void VekUsb_remote_ConfigureSocket(vek::platform::SocketHandle socket)
{
    if (socket == vek::platform::kInvalidSocket)
        return;
    // A silent peer is probed after 4 s and then every 2 s; three unanswered probes give 4 + 3 * 2
    // = 10 s.
    vek::platform::SocketSetNoDelay(socket);
    vek::platform::SocketSetKeepAlive(socket, kVekUsbRemoteKeepAliveIdle, kVekUsbRemoteKeepAliveInterval,
                                      kVekUsbRemoteKeepAliveCount);
}

void VekUsb_remote_ConfigureListenSocket(vek::platform::SocketHandle) {}

namespace vek::remote {

// The capacity is raised to at least 16 + 4108 = 4124 bytes, so the largest message fits whole.
// The maximum is computed twice because m_buffer is initialised before m_capacity.
MessageReader::MessageReader(vekusb_remote_connection_t* connection, uint32_t capacity)
    : m_connection(connection),
      m_buffer(new uint8_t[std::max(capacity, kVekUsbRemoteHeaderSize + kVekUsbRemoteMaxNotification)]),
      m_capacity(std::max(capacity, kVekUsbRemoteHeaderSize + kVekUsbRemoteMaxNotification))
{
}

bool MessageReader::Fill(uint32_t n, bool boundary)
{
    vekusb_remote_connection_t* c = m_connection;
    while (m_end - m_start < n) {
        // Unread bytes move to the front only when the wanted span would run past the end. With
        // capacity 4124, start 4000 and end 4100, a request for 200 finds 124 bytes of room, so
        // the 100 unread bytes move to offset 0. This invalidates payload pointers handed out
        // earlier.
        if (m_capacity - m_start < n) {
            std::memmove(m_buffer.get(), m_buffer.get() + m_start, m_end - m_start);
            m_end -= m_start;
            m_start = 0;
        }
        const platform::Millis limit =
            boundary && m_end == m_start ? c->idleTimeoutMs.load() : c->insideTimeoutMs.load();
        if (limit >= 0 && !c->transport->WaitReadable(limit))
            return false;
        // Asks for all the free space, so one receive can bring in several messages. The space is
        // never zero, since fewer than n bytes are held and n fit from m_start.
        const int64_t got = c->transport->Receive(m_buffer.get() + m_end, m_capacity - m_end);
        if (got <= 0)
            return false;
        m_end += uint32_t(got);
    }
    return true;
}

uint32_t MessageReader::Next(vekusb_remote_header_t& h, const uint8_t*& payload, uint32_t maxPayload)
{
    payload = nullptr;
    vekusb_remote_connection_t* c = m_connection;
    if (!c || !c->transport)
        return Status_RemoteBadArgument;
    // Once the connection is broken, messages still in the buffer are not handed out.
    if (c->broken.load() || !Fill(kVekUsbRemoteHeaderSize, true)) {
        c->Break();
        return Status_RemoteShortReceive;
    }
    const uint8_t* head = m_buffer.get() + m_start;
    h.command = le::Get32(head);
    h.length = le::Get32(head + 4);
    h.status = le::Get32(head + 8);
    h.reserved = le::Get32(head + 12);
    if (h.status != 0) {
        m_start += kVekUsbRemoteHeaderSize;
        if (h.length != 0) {
            c->Break();
            return Status_RemoteShortReceive;
        }
        return h.status;
    }
    if (h.length > maxPayload || h.length > VekUsb_remote_MaxPayload(h.command)) {
        c->Break();
        return Status_RemoteShortReceive;
    }
    // The header has not been consumed yet, so it counts towards n. Fill may move the bytes, which
    // is why the payload pointer is taken only afterwards.
    if (!Fill(kVekUsbRemoteHeaderSize + h.length, false)) {
        c->Break();
        return Status_RemoteShortReceive;
    }
    payload = m_buffer.get() + m_start + kVekUsbRemoteHeaderSize;
    m_start += kVekUsbRemoteHeaderSize + h.length;
    // Rewinding an empty buffer saves a later move; the payload bytes stay untouched until the
    // next Fill.
    if (m_start == m_end)
        m_start = m_end = 0;
    return 0;
}

}  // namespace vek::remote
