// Message framing over the transport seam: an in-memory pair of ends, one
// driven by the message functions, the other written and read byte-exact.
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/hal/LittleEndian.h"
#include "remote/Protocol.h"

namespace {

using vek::remote::MakeMemoryTransportPair;
using vek::remote::MemoryTransportOptions;
using vek::remote::Transport;

// Checks how messages are cut out of and put into a byte stream, with no network: Pair joins a
// connection to a raw peer over an in-memory transport. Tests use Raw to queue exact bytes at the
// peer, call the message functions on the connection, and use Drain to read what those sent.
// Replies are mostly queued before the call that reads them, so one thread is enough; only the
// silence test starts a second. Header builds the 16-byte head as little-endian words: command,
// length, status and a fourth left at zero.
std::vector<uint8_t> Header(uint32_t command, uint32_t length, uint32_t status = 0)
{
    std::vector<uint8_t> h(16, 0);
    vek::le::Put32(h.data(), command);
    vek::le::Put32(h.data() + 4, length);
    vek::le::Put32(h.data() + 8, status);
    return h;
}

// Sends the bytes as they are, with no framing added, so a test can also send broken messages.
// Send takes a list of pieces; here the list has one.
void Raw(Transport& t, const std::vector<uint8_t>& bytes)
{
    const std::span<const uint8_t> piece(bytes);
    ASSERT_EQ(t.Send(std::span(&piece, 1)), 0u);
}

// Loops because one Receive may return fewer bytes than asked for. If the stream ends or fails
// first, the result is shorter than n and the caller's comparison fails.
std::vector<uint8_t> Drain(Transport& t, size_t n)
{
    std::vector<uint8_t> out(n);
    size_t got = 0;
    while (got < n) {
        const int64_t r = t.Receive(out.data() + got, uint32_t(n - got));
        if (r <= 0)
            break;
        got += size_t(r);
    }
    out.resize(got);
    return out;
}

// The connection owns its end of the transport and the test owns the peer, so a test can shut the
// peer down or destroy it while the connection lives on.
struct Pair {
    explicit Pair(MemoryTransportOptions options = {})
    {
        auto [a, b] = MakeMemoryTransportPair(options);
        connection = std::make_unique<vekusb_remote_connection_t>(std::move(a));
        peer = std::move(b);
    }
    std::unique_ptr<vekusb_remote_connection_t> connection;
    std::unique_ptr<Transport> peer;
};

TEST(RemoteCommandTable, RowsAndMissingCommands)
{
    struct Case {
        uint32_t command;
        vekusb_remote_cmd_t row;
    };
    // An empty row stands for a command the table lacks: the lookup must then return all zeros,
    // not a neighbour. Command 8, for example, must give 12 request bytes, no reply bytes and kind
    // 4.
    const Case cases[] = {
        {0, {0, 0, 0, 0}},     {1, {1, 0, 4, 0}},    {5, {5, 4, 0, 0}},     {8, {8, 12, 0, 4}},
        {13, {13, 0, 4, 2}},   {25, {25, 0, 18, 1}}, {34, {34, 12, 0, 1}},  {40, {40, 0, 8, 6}},
        {46, {46, 28, 0, 8}},  {55, {55, 0, 0, 9}},  {9, {}},  {10, {}},  {21, {}}, {26, {}},
        {37, {}},  {44, {}},  {45, {}},  {56, {}},  {60, {}},  {0xFFFFFFFF, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const vekusb_remote_cmd_t row = VekUsb_remote_LookupCommand(c.command);
        EXPECT_EQ(row.command, c.row.command);
        EXPECT_EQ(row.requestBytes, c.row.requestBytes);
        EXPECT_EQ(row.replyBytes, c.row.replyBytes);
        EXPECT_EQ(row.kind, c.row.kind);
    }
    // Table order: ascending commands, each once.
    for (uint32_t i = 1; i < kVekUsbRemoteCommandCount; ++i)
        EXPECT_LT(vekusb_remote_cmd_table[i - 1].command, vekusb_remote_cmd_table[i].command);
}

// Both directions are compared with bytes written out by hand, so a matching mistake in sending
// and receiving cannot cancel out.
TEST(RemoteFraming, OpeningADeviceAndReadingItsDescriptorByteExact)
{
    Pair p;
    // {1, 0, 0, 0}: open a Device session.
    vekusb_remote_header_t open;
    VekUsb_remote_InitMessage(&open, VekUsbRemote_OpenDeviceSession);
    ASSERT_EQ(VekUsb_remote_SendMessage(p.connection.get(), &open, nullptr), 0u);
    EXPECT_EQ(Drain(*p.peer, 16), Header(1, 0));
    // The server's reply {1, 4, 0, 0} with the session id.
    std::vector<uint8_t> reply = Header(1, 4);
    // The session id 0x2A, low byte first.
    reply.insert(reply.end(), {0x2A, 0, 0, 0});
    Raw(*p.peer, reply);
    uint8_t id[4] = {};
    vekusb_remote_reply_t r;
    VekUsb_remote_SetReplyBuffer(&r, id, sizeof id);
    ASSERT_EQ(VekUsb_remote_ReceiveMessage(p.connection.get(), &r), 0u);
    EXPECT_EQ(vek::le::Get32(id), 0x2Au);
    // {25, 18, 0, 0} + 18 bytes, then the failure form {25, 0, 0xA0100107, 0}.
    std::vector<uint8_t> descriptor = Header(25, 18);
    for (uint8_t i = 0; i < 18; ++i)
        descriptor.push_back(i);
    // Both replies are queued before either request is sent, so each Transact finds its answer
    // waiting: the first takes the descriptor, the second the failure.
    Raw(*p.peer, descriptor);
    Raw(*p.peer, Header(25, 0, Status_RemoteServerFailed));
    uint8_t d[18] = {};
    vekusb_remote_header_t request;
    VekUsb_remote_InitMessage(&request, VekUsbRemote_GetDeviceDescriptor);
    VekUsb_remote_SetReplyBuffer(&r, d, sizeof d);
    ASSERT_EQ(VekUsb_remote_Transact(p.connection.get(), &request, nullptr, &r), 0u);
    EXPECT_EQ(d[17], 17);
    // The status in the reply's header becomes the return value. The same request header and reply
    // object serve for both calls.
    EXPECT_EQ(VekUsb_remote_Transact(p.connection.get(), &request, nullptr, &r), Status_RemoteServerFailed);
    // Two requests of 16 bytes each, with length 0 and nothing in between, make up the 32 bytes.
    EXPECT_EQ(Drain(*p.peer, 32), [] {
        auto two = Header(25, 0);
        auto again = Header(25, 0);
        two.insert(two.end(), again.begin(), again.end());
        return two;
    }());
}

// A keep-alive is a header with a status and no payload. It is returned to the caller rather than
// skipped, so the caller has to receive again to get the data.
TEST(RemoteFraming, KeepAliveIsReportedAndTheNextMessageStillArrives)
{
    Pair p;
    Raw(*p.peer, Header(54, 0, VEKUSB_REMOTE_STATUS_KEEPALIVE));
    std::vector<uint8_t> data = Header(54, 3);
    data.insert(data.end(), {7, 8, 9});
    Raw(*p.peer, data);
    uint8_t buffer[1000];
    vekusb_remote_reply_t r;
    VekUsb_remote_SetReplyBuffer(&r, buffer, sizeof buffer);
    EXPECT_EQ(VekUsb_remote_ReceiveMessage(p.connection.get(), &r), VEKUSB_REMOTE_STATUS_KEEPALIVE);
    ASSERT_EQ(VekUsb_remote_ReceiveMessage(p.connection.get(), &r), 0u);
    // The reply may be shorter than the buffer; the header then tells how many of the 1000 bytes
    // are valid.
    EXPECT_EQ(r.header.length, 3u);
    EXPECT_EQ(buffer[2], 9);
}

// With the transport option set to 1, the 316 bytes of header and payload arrive in tiny pieces,
// and the receive has to gather them until each part is complete.
TEST(RemoteFraming, OneByteAtATimeMakesTheSameMessage)
{
    Pair p(MemoryTransportOptions{1});
    std::vector<uint8_t> message = Header(33, 300);
    for (int i = 0; i < 300; ++i)
        message.push_back(uint8_t(i * 3));
    Raw(*p.peer, message);
    std::vector<uint8_t> buffer(300);
    vekusb_remote_reply_t r;
    VekUsb_remote_SetReplyBuffer(&r, buffer.data(), uint32_t(buffer.size()));
    ASSERT_EQ(VekUsb_remote_ReceiveMessage(p.connection.get(), &r), 0u);
    EXPECT_EQ(std::vector<uint8_t>(message.begin() + 16, message.end()), buffer);
}

// Each of these breaks the protocol: the receive answers 0xA0100103, nothing
// is written past the buffer (or at all for a payload refused by its
// header), and the connection is closed for good.
TEST(RemoteFraming, ProtocolErrorsCloseTheConnection)
{
    // The capacity is what the receive is told; the real buffer is 16 bytes longer. closeAfter is
    // set where bytes are missing, since the receive would otherwise wait for the rest.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t capacity;
        bool closeAfter;
    };
    std::vector<uint8_t> tenHeaderBytes = Header(25, 18);
    tenHeaderBytes.resize(10);
    // Announces 8 payload bytes but brings 3.
    std::vector<uint8_t> shortPayload = Header(33, 8);
    shortPayload.insert(shortPayload.end(), {1, 2, 3});
    std::vector<uint8_t> failureWithPayload = Header(33, 4, 0xE0100004);
    failureWithPayload.insert(failureWithPayload.end(), {1, 2, 3, 4});
    // One byte more than the capacity of 8 that goes with it below.
    std::vector<uint8_t> overCapacity = Header(33, 9);
    overCapacity.insert(overCapacity.end(), 9, 0x55);
    // The buffer of 4096 could hold these 1001 bytes, so the refusal has to come from the
    // command's own limit.
    std::vector<uint8_t> overCommandMaximum = Header(54, 1001);
    overCommandMaximum.insert(overCommandMaximum.end(), 1001, 0x55);
    const Case cases[] = {
        {"closed after 10 header bytes", tenHeaderBytes, 64, true},
        {"payload cut short", shortPayload, 64, true},
        {"failure status with a payload", failureWithPayload, 64, false},
        {"longer than the buffer", overCapacity, 8, false},
        {"longer than the command allows", overCommandMaximum, 4096, false},
        {"a length of 4 GiB", Header(33, 0xFFFFFFFF), 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        Raw(*p.peer, c.bytes);
        if (c.closeAfter)
            p.peer->Shutdown();
        // The last 16 bytes lie past the announced capacity and must still be 0xEE after the
        // receive.
        std::vector<uint8_t> buffer(c.capacity + 16, 0xEE);
        vekusb_remote_reply_t r;
        VekUsb_remote_SetReplyBuffer(&r, buffer.data(), c.capacity);
        EXPECT_EQ(VekUsb_remote_ReceiveMessage(p.connection.get(), &r), Status_RemoteShortReceive);
        for (size_t i = c.capacity; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xEE) << "written past the buffer at " << i;
        EXPECT_TRUE(p.connection->broken.load());
        // The peer sees the close; nothing more is read or sent on it.
        const std::vector<uint8_t> more = Header(25, 0);
        const std::span<const uint8_t> piece(more);
        EXPECT_NE(p.peer->Send(std::span(&piece, 1)), 0u);
        // The connection stays unusable: a further receive repeats the error, and a send is
        // refused as a bad argument.
        EXPECT_EQ(VekUsb_remote_ReceiveMessage(p.connection.get(), &r), Status_RemoteShortReceive);
        vekusb_remote_header_t h;
        VekUsb_remote_InitMessage(&h, VekUsbRemote_GetStatus);
        EXPECT_EQ(VekUsb_remote_SendMessage(p.connection.get(), &h, nullptr), Status_RemoteBadArgument);
    }
}

// The reply is well formed and its single byte fits the buffer, so only the command number, which
// differs from the request's, can cause the refusal.
TEST(RemoteFraming, AReplyToAnotherCommandIsOutOfStep)
{
    Pair p;
    Raw(*p.peer, Header(29, 1));
    Raw(*p.peer, std::vector<uint8_t>{1});
    uint8_t value = 0xEE;
    vekusb_remote_reply_t r;
    VekUsb_remote_SetReplyBuffer(&r, &value, 1);
    vekusb_remote_header_t request;
    VekUsb_remote_InitMessage(&request, VekUsbRemote_GetDeviceSpeed);
    EXPECT_EQ(VekUsb_remote_Transact(p.connection.get(), &request, nullptr, &r), Status_RemoteShortReceive);
    EXPECT_TRUE(p.connection->broken.load());
}

TEST(RemoteFraming, SendRefusesWhatItCannotSendWhole)
{
    Pair p;
    vekusb_remote_header_t h;
    // The header announces 20 payload bytes, so sending it with a null payload must be refused.
    VekUsb_remote_InitMessageLength(&h, VekUsbRemote_VendorRequestOut, 20);
    EXPECT_EQ(VekUsb_remote_SendMessage(nullptr, &h, "x"), Status_RemoteBadArgument);
    EXPECT_EQ(VekUsb_remote_SendMessage(p.connection.get(), nullptr, nullptr), Status_RemoteBadArgument);
    EXPECT_EQ(VekUsb_remote_SendMessage(p.connection.get(), &h, nullptr), Status_RemoteBadArgument);
    // A peer that is gone: the send fails and the connection is broken.
    p.peer.reset();
    const uint8_t data[20] = {};
    // A broken connection would answer with the bad-argument status, so the socket failure here
    // also shows that the refusals above left the connection usable.
    EXPECT_EQ(VekUsb_remote_SendMessage(p.connection.get(), &h, data), Status_RemoteSocketFailure);
    EXPECT_TRUE(p.connection->broken.load());
}

// The fake clock spares the test a real wait of ten seconds. It is declared first, so it is in
// place before the connection exists and outlives it.
TEST(RemoteFraming, SilenceBoundsTheWaitOnTheLibraryClock)
{
    vek::platform::ScopedTestClock clock;
    Pair p;
    p.connection->idleTimeoutMs.store(10000);
    uint8_t buffer[4];
    vekusb_remote_reply_t r;
    VekUsb_remote_SetReplyBuffer(&r, buffer, sizeof buffer);
    // Zero means the receive has not returned yet; the loop below polls it from the other thread.
    std::atomic<uint32_t> status{0};
    std::thread receiver([&] { status = VekUsb_remote_ReceiveMessage(p.connection.get(), &r); });
    // Each turn moves the clock by 100 ms, so 100 turns cover the 10000 ms limit. The short real
    // sleep lets the receiver thread run and notice; 5000 turns cap the loop.
    for (int i = 0; i < 5000 && status.load() == 0; ++i) {
        clock->Advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The thread uses the buffer, the reply and the connection by reference, so it must end before
    // they go out of scope.
    receiver.join();
    EXPECT_EQ(status.load(), Status_RemoteShortReceive);
}

}  // namespace
