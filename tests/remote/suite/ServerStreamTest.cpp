// A streaming session's send queue over the in-memory transport: data cut
// into messages of at most 4096 bytes, queued all or none, sent in order by
// its sender; stream data held to the queue's bound (an overflow drops it and
// marks the queue) while replies and the closing message keep their room.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "remote/Protocol.h"
#include "remote/Transport.h"
#include "remote/server/ServerStream.h"

namespace vek::remote::test {
namespace {

TEST(ServerStream, DataGoesOutInPiecesInOrderAndTheQueueKeepsItsBound)
{
    auto [serverEnd, clientEnd] = MakeMemoryTransportPair();
    auto connection = std::make_shared<vekusb_remote_connection_t>(std::move(serverEnd));
    vekusb_remote_connection_t client(std::move(clientEnd));
    vekusb_server_stream_t stream(connection, VekUsbRemoteSession_Dacq, 65536);

    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13 + 5);
    EXPECT_EQ(VekUsb_server_SendChunked(stream, VekUsbRemote_ChannelData, data.data(), 10000), 0u);
    EXPECT_EQ(VekUsb_server_SendChunked(stream, VekUsbRemote_ChannelData, data.data(), 0), 0u);  // nothing
    // More than the bound leaves: none of it is queued, the queue says so.
    const std::vector<uint8_t> big(70000, 1);
    EXPECT_EQ(VekUsb_server_SendChunked(stream, VekUsbRemote_ChannelData, big.data(), uint32_t(big.size())),
              Status_RemoteSocketFailure);
    EXPECT_TRUE(stream.Overflowed());
    const uint8_t flag = 1;
    EXPECT_FALSE(stream.Enqueue(VekUsbRemote_NotifyEvent, 0, &flag, 1, false));  // data after it: dropped
    EXPECT_TRUE(stream.Enqueue(VekUsbRemote_StopIsochReadPipe, 0, nullptr, 0, true));  // a reply: its room
    vekusb_server_stream_stats_t stats = stream.Stats();
    EXPECT_EQ(stats.queued, 3 * 16 + 10000 + 16u);
    EXPECT_EQ(stats.fill, stats.queued);
    EXPECT_EQ(stats.sent, 0u);
    EXPECT_EQ(stats.messages, 4u);
    EXPECT_EQ(stats.dropped, 2u);

    ASSERT_TRUE(stream.StartSender());
    std::vector<uint8_t> buffer(kVekUsbRemoteMaxPayload);
    std::vector<uint8_t> got;
    std::vector<uint32_t> pieces;
    for (;;) {
        vekusb_remote_reply_t r;
        VekUsb_remote_SetReplyBuffer(&r, buffer.data(), uint32_t(buffer.size()));
        ASSERT_EQ(VekUsb_remote_ReceiveMessage(&client, &r), 0u);
        if (r.header.command == VekUsbRemote_StopIsochReadPipe)
            break;
        ASSERT_EQ(r.header.command, uint32_t(VekUsbRemote_ChannelData));
        pieces.push_back(r.header.length);
        got.insert(got.end(), buffer.begin(), buffer.begin() + r.header.length);
    }
    EXPECT_EQ(pieces, (std::vector<uint32_t>{4096, 4096, 1808}));
    EXPECT_EQ(got, data);
    stream.Finish(1000);
    stats = stream.Stats();
    EXPECT_EQ(stats.sent, stats.queued);
    EXPECT_EQ(stats.fill, 0u);
    EXPECT_EQ(stats.peak, stats.queued);
    // Finished, the stream takes nothing more.
    EXPECT_EQ(VekUsb_server_SendChunked(stream, VekUsbRemote_ChannelData, data.data(), 16), Status_RemoteSocketFailure);
}

}  // namespace
}  // namespace vek::remote::test
