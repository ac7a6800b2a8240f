// The streaming sessions as the wire sees them, and the remote backend's
// stream threads against what a server may send:
// - the server harness (its own process) through raw protocol clients: the
//   starts it refuses, the reply that ends a stream, the status poll's
//   packets through the remote backend;
// - a scripted server in this process, for messages the real one never
//   sends (error texts, a record that does not fit its message, silence),
//   on virtual time where the wait is the point.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Status.h"
#include "core/hal/Hal.h"
#include "core/hal/LittleEndian.h"
#include "core/request/VendorRequest.h"
#include "core/statuspoll/StatusPollLoop.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/VirtualTime.h"
#include "TimeScale.h"
#include "remote/Protocol.h"
#include "remote/RemoteHal.h"
#include "remote/RemoteStream.h"
#include "remote/suite/RawClient.h"
#include "remote/suite/Sides.h"

namespace vek::remote::test {
namespace {

template <class F>
bool WaitUntil(F condition, std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// ---- the status poll against the harness ----

struct StatusSink {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> packets;
    std::atomic<int> idles{0};
    static void Data(void* context, const uint8_t* data, uint32_t length)
    {
        auto* s = static_cast<StatusSink*>(context);
        std::lock_guard lock(s->mutex);
        s->packets.emplace_back(data, data + length);
    }
    static void Idle(void* context) { ++static_cast<StatusSink*>(context)->idles; }
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return packets.size();
    }
};

// Bytes the harness's status stream has queued ("streams" line of kind 9).
uint64_t StatusBytesQueued(HarnessProcess& h)
{
    h.Send("streams");
    uint64_t queued = 0;
    for (;;) {
        const std::string line = h.Expect("");
        if (line.empty() || line == "end")
            return queued;
        std::istringstream in(line);
        std::string tag;
        uint64_t kind = 0, fill = 0, peak = 0, capacity = 0, q = 0;
        if (in >> tag >> kind >> fill >> peak >> capacity >> q && tag == "stream" && kind == VekUsbRemoteSession_StatusPoll)
            queued = q;
    }
}

TEST(RemoteStream, StatusPacketsArriveByteExactInOrderAndIdleTicksOnlyWhenAsked)
{
    RemoteSide side;
    ASSERT_TRUE(side.Ready());
    vekusb_hal_devinfo_t* info = side.InfoOf(MeaSerial());
    ASSERT_NE(info, nullptr);
    uint32_t status = 1;
    vekusb_hal_device_t* device = VekUsb_OpenDevice(info, &status, 1);
    VekUsb_hal_FreeDeviceInfo(info);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(VekUsb_hal_SetConfiguration(device, 0), 0u);
    const std::vector<std::vector<uint8_t>> sent = {Pattern(1, 0x11), Pattern(64, 0x22), Pattern(100, 0x33)};
    for (const bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "with an idle callback" : "without an idle callback");
        StatusSink sink;
        CBaseStatusPollLoop* loop = nullptr;
        ASSERT_EQ(StartStatusPollLoop(&loop, device, 0x81, StatusSink::Data, idle ? StatusSink::Idle : nullptr, &sink),
                  0u);
        for (const auto& p : sent)
            ASSERT_EQ(side.Ask("push mea 0x81 " + ToHex(p), "ok"), "ok");
        ASSERT_TRUE(WaitUntil([&] { return sink.Count() == sent.size(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        {
            std::lock_guard lock(sink.mutex);
            EXPECT_EQ(sink.packets, sent);
        }
        const uint64_t queued = StatusBytesQueued(side.Harness());
        if (idle) {
            EXPECT_GT(sink.idles.load(), 5);
        } else {
            // The three packets and a keep-alive or two, no idle messages:
            // the start asked for none.
            EXPECT_EQ(sink.idles.load(), 0);
            EXPECT_LE(queued, 3 * 16 + 165 + 3 * 16u);
        }
        EXPECT_EQ(StopStatusPollLoop(&loop), 0u);
    }

    // The server goes away: the stream's end is kept for the owner, and the
    // stop returns at once.
    StatusSink sink;
    CBaseStatusPollLoop* loop = nullptr;
    ASSERT_EQ(StartStatusPollLoop(&loop, device, 0x81, StatusSink::Data, nullptr, &sink), 0u);
    CRemoteStatusPollLoop* remote = CRemoteStatusPollLoop::FromStatusPollLoop(loop);
    EXPECT_EQ(remote->EndStatus(), 0u);
    side.Harness().Kill(SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return remote->EndStatus() == Status_RemoteShortReceive; }));
    EXPECT_FALSE(remote->Running());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(StopStatusPollLoop(&loop), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - before, vek::test::Scaled(std::chrono::milliseconds(500)));
    VekUsb_CloseDevice(device);
}

// ---- starts and stops on the wire ----

// A device session with the MEA open and configured for acquisition.
TEST(RemoteStream, TheServerRefusesStartsItCannotHoldAndEndsAStreamWithTheStopsReply)
{
    HarnessProcess h;
    ASSERT_NE(h.Port(), 0u);
    WireDevice device(h.Port());
    ASSERT_NE(device.id, 0u);
    {
        RawClient unknown(h.Port());
        EXPECT_EQ(unknown.Ask(VekUsbRemote_OpenDacqSession, U32(device.id ^ 0x5A5A)), Status_RemoteUnknownSession);
    }
    RawClient dacq(h.Port());
    ASSERT_EQ(dacq.Ask(VekUsbRemote_OpenDacqSession, U32(device.id)), 0u);
    struct Refused {
        const char* name;
        std::vector<uint8_t> payload;
    };
    const Refused refused[] = {
        {"no request in flight", StartPayload(150, 8, 0, 8)},
        {"as many requests as buffers", StartPayload(150, 8, 8, 8)},
        {"more buffers than the loop takes", StartPayload(150, 4097, 4, 8)},
        {"no packets", StartPayload(150, 8, 4, 0)},
        {"more packets than the loop takes", StartPayload(150, 8, 4, 1025)},
        {"more memory than the server grants", StartPayload(150, 4000, 30, 1000)},
        {"a payload of the wrong length", std::vector<uint8_t>(27, 0)},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(dacq.Ask(VekUsbRemote_StartIsochReadPipe, r.payload), Status_RemoteBadArgument) << r.name;

    // The unit starts sending (0x18, unit 0) before the acquisition, so its
    // first buffer carries data: a loop whose channel thread a loaded machine
    // starves may overflow its ring and end (code 512) at any time, and
    // after that no data comes; what it completed before is still handed on.
    std::vector<uint8_t> start(12 + 4, 0);
    start[1] = 0x18;
    le::Put16(start.data() + 2, 2);
    le::Put32(start.data() + 8, 4);
    ASSERT_EQ(device.session.Ask(VekUsbRemote_VendorRequestOut, start), 0u);
    // A ring of 64 buffers, so such an overflow stays rare.
    ASSERT_EQ(dacq.Ask(VekUsbRemote_StartIsochReadPipe, StartPayload(150, 64, 8, 8)), 0u);
    vekusb_remote_header_t header;
    std::vector<uint8_t> payload;
    ASSERT_EQ(dacq.Until(VekUsbRemote_ChannelData, header, &payload), 0u);
    EXPECT_GT(payload.size(), 0u);
    // A second start would leak a running loop: refused, in the stream.
    ASSERT_EQ(dacq.Send(VekUsbRemote_StartIsochReadPipe, StartPayload(150, 8, 4, 8)), 0u);
    EXPECT_EQ(dacq.Until(VekUsbRemote_StartIsochReadPipe, header), Status_RemoteBadArgument);
    // The stop is echoed after the loop's last messages (its final notify).
    ASSERT_EQ(dacq.Send(VekUsbRemote_StopIsochReadPipe, {}), 0u);
    std::vector<uint32_t> before;
    EXPECT_EQ(dacq.Until(VekUsbRemote_StopIsochReadPipe, header, nullptr, &before), 0u);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back(), uint32_t(VekUsbRemote_NotifyEvent));
    // Nothing of the stream follows the reply.
    for (;;) {
        const uint32_t s = dacq.Next(header, nullptr, 300);
        if (s == Status_RemoteShortReceive)
            break;
        EXPECT_EQ(s, VEKUSB_REMOTE_STATUS_KEEPALIVE) << header.command;
    }

    // The status poll: no device open, a second start, the stop's reply.
    {
        RawClient empty(h.Port());
        std::vector<uint8_t> id;
        ASSERT_EQ(empty.Ask(VekUsbRemote_OpenDeviceSession, {}, &id), 0u);
        RawClient poll(h.Port());
        ASSERT_EQ(poll.Ask(VekUsbRemote_OpenStatusPollSession, id), 0u);
        EXPECT_EQ(poll.Ask(VekUsbRemote_StartStatusPoll, {0x81, 0, 0, 0, 0, 0, 0, 0}), Status_InvalidDeviceHandle);
    }
    RawClient poll(h.Port());
    ASSERT_EQ(poll.Ask(VekUsbRemote_OpenStatusPollSession, U32(device.id)), 0u);
    ASSERT_EQ(poll.Ask(VekUsbRemote_StartStatusPoll, {0x81, 0, 0, 0, 0, 0, 0, 0}), 0u);
    ASSERT_EQ(h.Ask("push mea 0x81 0102", "ok"), "ok");
    ASSERT_EQ(poll.Until(VekUsbRemote_StatusData, header, &payload), 0u);
    EXPECT_EQ(payload, (std::vector<uint8_t>{1, 2}));
    ASSERT_EQ(poll.Send(VekUsbRemote_StartStatusPoll, {0x81, 0, 0, 0, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(poll.Until(VekUsbRemote_StartStatusPoll, header), Status_RemoteBadArgument);
    ASSERT_EQ(poll.Send(VekUsbRemote_StopStatusPoll, {}), 0u);
    EXPECT_EQ(poll.Until(VekUsbRemote_StopStatusPoll, header), 0u);
}

// ---- a scripted server in this process ----

// Answers every session-open, identifier, device open and descriptor read;
// a connection that starts a stream (2, 46, 52) is then handed to the
// test's script, which sends what it likes on it.
class ScriptedServer {
public:
    using Script = std::function<void(vekusb_remote_connection_t& c)>;

    explicit ScriptedServer(Script script) : m_script(std::move(script))
    {
        std::vector<sockaddr_in> a;
        platform::SocketResolve("127.0.0.1", "0", true, a);
        m_listen = platform::SocketOpen();
        platform::SocketBind(m_listen, a.front());
        platform::SocketListen(m_listen, 16);
        m_port = platform::SocketLocalPort(m_listen);
        VekUsb_remote_SetPort(std::to_string(m_port).c_str());
        m_accept.Start("ScriptedServer", 0, [this](std::stop_token stop) { Accept(stop); });
    }
    ~ScriptedServer()
    {
        m_accept.RequestStop();
        platform::SocketShutdown(m_listen);
        m_accept.Join(5000);
        {
            std::lock_guard lock(m_mutex);
            for (auto& c : m_connections)
                c->Break();
        }
        for (auto& t : m_threads)
            t->Join(5000);
        platform::SocketClose(m_listen);
        VekUsb_remote_SetPort(nullptr);
    }
    // Streaming connections the client closed so far.
    int ClientClosed() const { return m_clientClosed.load(); }

    // A device of this server, opened through the remote backend.
    vekusb_hal_device_t* OpenDevice()
    {
        const std::string host = "127.0.0.1";
        std::vector<uint8_t> image(8 + 4 + host.size() + 4 + 3 + 3, 0);  // record "rec", then 3 zero bytes
        std::memcpy(image.data(), "VEKHALR1", 8);
        le::Put32(image.data() + 8, uint32_t(host.size()));
        std::memcpy(image.data() + 12, host.data(), host.size());
        le::Put32(image.data() + 12 + host.size(), 3);
        std::memcpy(image.data() + 16 + host.size(), "rec", 3);
        vekusb_hal_devinfo_t* info = VekUsb_hal_DeviceInfoFromBufferSized(image.data(), uint32_t(image.size()));
        vekusb_hal_device_t* device = nullptr;
        if (info)
            VekUsb_hal_OpenDevice(info, &device, 1);
        VekUsb_hal_FreeDeviceInfo(info);
        return device;
    }

private:
    void Accept(const std::stop_token& stop)
    {
        while (!stop.stop_requested()) {
            platform::SocketHandle s = platform::kInvalidSocket;
            sockaddr_in peer{};
            if (platform::SocketAccept(m_listen, s, &peer) != 0)
                return;
            auto c = std::make_shared<vekusb_remote_connection_t>(MakeSocketTransport(s));
            std::lock_guard lock(m_mutex);
            m_connections.push_back(c);
            m_threads.push_back(std::make_unique<platform::Thread>());
            m_threads.back()->Start("ScriptedSession", 0, [this, c](std::stop_token) { Serve(*c); });
        }
    }
    void Reply(vekusb_remote_connection_t& c, uint32_t command, const std::vector<uint8_t>& payload = {})
    {
        vekusb_remote_header_t h{command, uint32_t(payload.size()), 0, 0};
        VekUsb_remote_SendMessage(&c, &h, payload.empty() ? nullptr : payload.data());
    }
    void Serve(vekusb_remote_connection_t& c)
    {
        std::vector<uint8_t> buffer(kVekUsbRemoteMaxPayload);
        for (;;) {
            vekusb_remote_reply_t r;
            VekUsb_remote_SetReplyBuffer(&r, buffer.data(), uint32_t(buffer.size()));
            if (VekUsb_remote_ReceiveMessage(&c, &r) != 0)
                return;
            const uint32_t command = r.header.command;
            if (command == VekUsbRemote_OpenDeviceSession) {
                Reply(c, command, U32(7));
            } else if (command == VekUsbRemote_GetDeviceIdentifier) {
                Reply(c, command, {'d', 0});
            } else if (command == VekUsbRemote_GetDeviceDescriptor) {
                std::vector<uint8_t> d(18, 0);
                d[0] = 18;
                d[1] = 1;
                Reply(c, command, d);
            } else if (command == VekUsbRemote_OpenNotifySession || command == VekUsbRemote_StartIsochReadPipe ||
                       command == VekUsbRemote_StartStatusPoll) {
                Reply(c, command);
                m_script(c);
                // Then whatever the client sends, until it closes.
                uint8_t rest[kVekUsbRemoteMaxPayload];
                vekusb_remote_reply_t tail;
                VekUsb_remote_SetReplyBuffer(&tail, rest, sizeof rest);
                while (VekUsb_remote_ReceiveMessage(&c, &tail) == 0) {
                }
                ++m_clientClosed;
                return;
            } else {
                Reply(c, command);
            }
        }
    }

    Script m_script;
    platform::SocketHandle m_listen = platform::kInvalidSocket;
    uint16_t m_port = 0;
    platform::Thread m_accept;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<vekusb_remote_connection_t>> m_connections;
    std::vector<std::unique_ptr<platform::Thread>> m_threads;
    std::atomic<int> m_clientClosed{0};
};

void Send(vekusb_remote_connection_t& c, uint32_t command, const std::vector<uint8_t>& payload, uint32_t status = 0)
{
    vekusb_remote_header_t h{command, uint32_t(payload.size()), status, 0};
    VekUsb_remote_SendMessage(&c, &h, payload.empty() ? nullptr : payload.data());
}

void SendRaw(vekusb_remote_connection_t& c, const std::vector<uint8_t>& bytes)
{
    const std::span<const uint8_t> piece(bytes);
    c.transport->Send(std::span(&piece, 1));
}

std::vector<uint8_t> ErrorPayload(uint32_t code, const std::string& text, bool terminated = true)
{
    std::vector<uint8_t> p(4 + text.size() + (terminated ? 4 : 0), 0);
    le::Put32(p.data(), code);
    std::memcpy(p.data() + 4, text.data(), text.size());
    return p;
}

// What a remote acquisition loop hands its callbacks.
struct LoopSink {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<std::pair<std::string, uint32_t>> errors;
    std::vector<bool> notifies;
    static uint32_t Channel(void* c, const uint8_t* d, uint32_t n)
    {
        auto* s = static_cast<LoopSink*>(c);
        std::lock_guard lock(s->mutex);
        s->pieces.emplace_back(d, d + n);
        return 0;
    }
    static void Error(void* c, const char* text, uint32_t code)
    {
        auto* s = static_cast<LoopSink*>(c);
        std::lock_guard lock(s->mutex);
        s->errors.emplace_back(text, code);
    }
    static void Notify(void* c, bool final)
    {
        auto* s = static_cast<LoopSink*>(c);
        std::lock_guard lock(s->mutex);
        s->notifies.push_back(final);
    }
    size_t Errors()
    {
        std::lock_guard lock(mutex);
        return errors.size();
    }
};

uint32_t StartLoop(vekusb_hal_device_t* device, vekusb_hal_isoch_loop_t** loop, LoopSink& sink)
{
    return VekUsb_hal_StartIsochReadPipe(device, 0x82, loop, 4, 8, 8, 150, 1, nullptr, LoopSink::Channel,
                                         LoopSink::Error, LoopSink::Notify, &sink);
}

const std::string kLost = "Dacq thread stoped with status: 0xA0100103";

struct StreamRow {
    const char* name;
    ScriptedServer::Script script;
    // What the callbacks got once the thread ended or `errors` messages came.
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<std::pair<std::string, uint32_t>> errors;
    std::vector<bool> notifies;
};

TEST(RemoteStream, TheAcquisitionThreadDispatchesWhatTheServerSends)
{
    const std::vector<uint8_t> a = Pattern(100, 1), b = Pattern(4096, 2);
    const std::vector<StreamRow> rows = {
        {"data around a keep-alive, the final notify, the stop's reply",
         [&](vekusb_remote_connection_t& c) {
             Send(c, VekUsbRemote_ChannelData, a);
             Send(c, VekUsbRemote_NotifyEvent, {}, VEKUSB_REMOTE_STATUS_KEEPALIVE);
             Send(c, VekUsbRemote_ChannelData, b);
             Send(c, VekUsbRemote_NotifyEvent, {0});
             Send(c, VekUsbRemote_NotifyEvent, {1});
             Send(c, VekUsbRemote_StopIsochReadPipe, {});
         },
         {a, b},
         {},
         {false, true}},
        {"the server's overflow message",
         [](vekusb_remote_connection_t& c) {
             Send(c, VekUsbRemote_ErrorMessage, ErrorPayload(0x200, "Channel Buffer Overflow!"));
             Send(c, VekUsbRemote_StopIsochReadPipe, {});
         },
         {},
         {{"Channel Buffer Overflow!", 512}},
         {}},
        {"an error text without its terminator ends within the message",
         [](vekusb_remote_connection_t& c) {
             Send(c, VekUsbRemote_ErrorMessage, ErrorPayload(3, "no end", false));
             Send(c, VekUsbRemote_StopIsochReadPipe, {});
         },
         {},
         {{"no end", 3}},
         {}},
        {"a piece longer than a stream message may be breaks the connection",
         [](vekusb_remote_connection_t& c) {
             std::vector<uint8_t> head(16, 0);
             le::Put32(head.data(), VekUsbRemote_ChannelData);
             le::Put32(head.data() + 4, 4097);
             SendRaw(c, head);
         },
         {},
         {{kLost, 512}},
         {}},
        {"the server closes mid-message",
         [&](vekusb_remote_connection_t& c) {
             Send(c, VekUsbRemote_ChannelData, a);
             std::vector<uint8_t> head(10, 0);
             le::Put32(head.data(), VekUsbRemote_ChannelData);
             SendRaw(c, head);
             c.Break();
         },
         {a},
         {{kLost, 512}},
         {}},
    };
    for (const StreamRow& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server(row.script);
        vekusb_hal_device_t* device = server.OpenDevice();
        ASSERT_NE(device, nullptr);
        LoopSink sink;
        vekusb_hal_isoch_loop_t* loop = nullptr;
        ASSERT_EQ(StartLoop(device, &loop, sink), 0u);
        ASSERT_NE(loop, nullptr);
        // The remote loop queues nothing: its errors went to the callback.
        char text[8];
        std::memset(text, 0xCC, sizeof text);
        uint32_t code = 0x1234;
        EXPECT_EQ(VekUsb_hal_PopIsochError(loop, text, sizeof text, &code), Status_NoMoreItems);
        EXPECT_EQ(code, 0x1234u);
        EXPECT_EQ(uint8_t(text[0]), 0xCC);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(VekUsb_hal_StopIsochReadPipe(&loop), 0u);
        EXPECT_EQ(loop, nullptr);
        std::lock_guard lock(sink.mutex);
        EXPECT_EQ(sink.pieces, row.pieces);
        EXPECT_EQ(sink.errors, row.errors);
        // The stop from outside gives the final notification when the server did not.
        std::vector<bool> notifies = row.notifies;
        if (notifies.empty() || !notifies.back())
            notifies.push_back(true);
        EXPECT_EQ(sink.notifies, notifies);
        VekUsb_CloseDevice(device);
        EXPECT_EQ(LiveStreams(), 0u);
    }
}

// A server that falls silent (no keep-alive for 5 s) ends the stream as a
// broken connection does, on the library clock; so does the notification
// thread.
TEST(RemoteStream, FiveSilentSecondsEndTheStreams)
{
    platform::ScopedTestClock clock;
    ScriptedServer server([](vekusb_remote_connection_t&) {});
    vekusb_hal_device_t* device = server.OpenDevice();
    ASSERT_NE(device, nullptr);
    LoopSink sink;
    vekusb_hal_isoch_loop_t* loop = nullptr;
    // From before the start: the stream's silence begins with the start's reply.
    const platform::Millis started = platform::NowMs();
    ASSERT_EQ(StartLoop(device, &loop, sink), 0u);
    platform::Millis took = 0;
    platform::test::VirtualDuration(*clock, [&] {
        WaitUntil([&] { return sink.Errors() > 0; });
        took = platform::NowMs() - started;
    });
    EXPECT_GE(took, kStreamSilenceMs);
    EXPECT_LT(took, kStreamSilenceMs + 2000);
    {
        std::lock_guard lock(sink.mutex);
        EXPECT_EQ(sink.errors, (std::vector<std::pair<std::string, uint32_t>>{{kLost, 512}}));
    }
    EXPECT_EQ(VekUsb_hal_StopIsochReadPipe(&loop), 0u);
    VekUsb_CloseDevice(device);

    struct Calls {
        std::atomic<int> n{0};
        static void Callback(void* c, uint32_t, vekusb_hal_devinfo_t*) { ++static_cast<Calls*>(c)->n; }
    } calls;
    // The server sees the acquisition stream's close in its own time: count
    // it first, so that only the subscription's close moves the count below.
    ASSERT_TRUE(WaitUntil([&] { return server.ClientClosed() >= 1; }));
    const int closedBefore = server.ClientClosed();
    const platform::Millis subscribed = platform::NowMs();
    ASSERT_EQ(VekUsb_hal_SetNotifyCallback(Calls::Callback, &calls, "127.0.0.1"), 0u);
    platform::Millis closed = 0;
    platform::test::VirtualDuration(*clock, [&] {
        WaitUntil([&] { return server.ClientClosed() > closedBefore; });
        closed = platform::NowMs() - subscribed;
    });
    EXPECT_GE(closed, kStreamSilenceMs);
    EXPECT_EQ(VekUsb_hal_SetNotifyCallback(nullptr, nullptr, "127.0.0.1"), 0u);
    EXPECT_EQ(calls.n.load(), 0);
}

// A notification's record must lie within its message; one that does not
// ends the subscription's stream (the connection is closed, nothing called).
TEST(RemoteStream, ANotificationWhoseRecordDoesNotFitIsDroppedAndTheStreamClosed)
{
    struct Seen {
        std::mutex mutex;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> events;
        static void Callback(void* c, uint32_t event, vekusb_hal_devinfo_t* info)
        {
            auto* s = static_cast<Seen*>(c);
            std::vector<uint8_t> image(VekUsb_hal_GetDeviceInfoSize(info));
            VekUsb_hal_DeviceInfoToBuffer(info, image.data());
            std::lock_guard lock(s->mutex);
            s->events.emplace_back(event, image);
        }
    } seen;
    auto notification = [](uint32_t event, uint32_t n, const std::vector<uint8_t>& record) {
        std::vector<uint8_t> p(8 + record.size() + 3, 0);
        le::Put32(p.data(), event);
        le::Put32(p.data() + 4, n);
        std::memcpy(p.data() + 8, record.data(), record.size());
        return p;
    };
    ScriptedServer server([&](vekusb_remote_connection_t& c) {
        Send(c, VekUsbRemote_DeviceNotification, notification(0x8000, 3, {'a', 'b', 'c'}));
        Send(c, VekUsbRemote_DeviceNotification, notification(0x8004, 4000, {'x'}));  // 8 + n beyond the message
        Send(c, VekUsbRemote_DeviceNotification, notification(0x8004, 3, {'a', 'b', 'c'}));
    });
    ASSERT_EQ(VekUsb_hal_SetNotifyCallback(Seen::Callback, &seen, "127.0.0.1"), 0u);
    ASSERT_TRUE(WaitUntil([&] { return server.ClientClosed() > 0; }));
    EXPECT_EQ(VekUsb_hal_SetNotifyCallback(nullptr, nullptr, "127.0.0.1"), 0u);
    std::lock_guard lock(seen.mutex);
    ASSERT_EQ(seen.events.size(), 1u);
    EXPECT_EQ(seen.events[0].first, 0x8000u);
    // A remote device info of the notifying host holding the server's record.
    const std::vector<uint8_t>& image = seen.events[0].second;
    ASSERT_GE(image.size(), 12u + 9 + 4 + 3);
    EXPECT_EQ(std::string(image.begin() + 12, image.begin() + 21), "127.0.0.1");
    EXPECT_EQ(le::Get32(image.data() + 21), 3u);
    EXPECT_EQ(std::string(image.begin() + 25, image.begin() + 28), "abc");
}

TEST(RemoteStream, TheStatusPollTakesPacketsUpToTheirLimitAndKeepsItsEnd)
{
    const std::vector<uint8_t> largest = Pattern(1000, 9);
    ScriptedServer server([&](vekusb_remote_connection_t& c) {
        Send(c, VekUsbRemote_StatusData, largest);
        Send(c, VekUsbRemote_StatusIdle, {});
        Send(c, VekUsbRemote_StatusData, {}, VEKUSB_REMOTE_STATUS_KEEPALIVE);
        std::vector<uint8_t> head(16, 0);
        le::Put32(head.data(), VekUsbRemote_StatusData);
        le::Put32(head.data() + 4, 1001);  // beyond a status packet
        SendRaw(c, head);
    });
    vekusb_hal_device_t* device = server.OpenDevice();
    ASSERT_NE(device, nullptr);
    StatusSink sink;
    CBaseStatusPollLoop* loop = nullptr;
    ASSERT_EQ(StartStatusPollLoop(&loop, device, 0x81, StatusSink::Data, StatusSink::Idle, &sink), 0u);
    CRemoteStatusPollLoop* remote = CRemoteStatusPollLoop::FromStatusPollLoop(loop);
    ASSERT_TRUE(WaitUntil([&] { return remote->EndStatus() != 0; }));
    EXPECT_EQ(remote->EndStatus(), Status_RemoteShortReceive);
    {
        std::lock_guard lock(sink.mutex);
        EXPECT_EQ(sink.packets, std::vector<std::vector<uint8_t>>{largest});
    }
    EXPECT_EQ(sink.idles.load(), 1);
    EXPECT_EQ(StopStatusPollLoop(&loop), 0u);
    VekUsb_CloseDevice(device);
}

}  // namespace
}  // namespace vek::remote::test
