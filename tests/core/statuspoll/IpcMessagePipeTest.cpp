// The mailslot side of status sharing without a device: records that the
// master's mailslot receives, malformed records, and the attach of a slave
// that comes while the master is still setting up.
#include <gtest/gtest.h>

#include <cstring>

#include "core/statuspoll/IpcMessagePipe.h"
#include "core/statuspoll/PollTestSupport.h"
#include "platform/Mailslot.h"
#include "platform/NamedMutex.h"
#include "platform/Thread.h"

namespace vek::testing {
namespace {

using platform::MailslotClient;
using platform::MailslotServer;

// A loop without a data source (its OpenSource answers "not supported"): only
// records flow.
class RecordOnlyPipe : public CIpcMessagePipe {
public:
    RecordOnlyPipe() : CIpcMessagePipe(100) {}
    ~RecordOnlyPipe() override { Stop(); }
    void SetCallbacks(DataCallback, IdleCallback, void*) override {}
    uint32_t Start(vekusb_hal_device_t*, uint8_t) override { return 0; }
    void OnData(const uint8_t* data, uint32_t length) override { PollRecorder::Data(&recorder, data, length); }
    PollRecorder recorder;
};

std::string MasterSlot(const std::string& id) { return "\\\\.\\mailslot\\" + id; }

std::vector<uint8_t> Record(uint8_t type, std::vector<uint8_t> payload, size_t size = 102)
{
    std::vector<uint8_t> r(size, 0);
    r[0] = type;
    r[1] = static_cast<uint8_t>(payload.size());
    if (!payload.empty())
        std::memcpy(r.data() + 2, payload.data(), std::min(payload.size(), size - 2));
    return r;
}

TEST(IpcMessagePipe, MasterTakesWellFormedRecordsAndDropsMalformedOnes)
{
    const std::string id = UniqueSerial("pipe");
    RecordOnlyPipe master;
    ASSERT_EQ(master.StartPipe(id), 0u);
    ASSERT_TRUE(WaitUntil([&] { return MailslotClient::Open(MasterSlot(id)) != nullptr; }));
    auto slot = MailslotClient::Open(MasterSlot(id));
    ASSERT_TRUE(master.IsMaster());

    struct Case {
        const char* what;
        std::vector<uint8_t> record;
        bool delivered;
    };
    std::vector<uint8_t> overlong = Record('m', {1, 2, 3});
    overlong[1] = 200;  // a length beyond the payload: would read past the record
    std::vector<uint8_t> justFits = Record('m', std::vector<uint8_t>(100, 0x5A));
    const Case cases[] = {
        {"status data", Record('m', {0x11, 0x22, 0x33}), true},
        {"length byte above the maximum payload", overlong, false},
        {"record shorter than 102 bytes", Record('m', {4, 5}, 60), false},
        {"attach with a payload that is no UUID", Record('a', {1, 2, 3}), false},
        {"unknown type", Record('x', {9}), false},
        {"status data of the maximum payload", justFits, true},
        {"empty status data", Record('m', {}), true},
    };
    uint64_t dropped = 0;
    size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(slot->Write(c.record.data(), c.record.size()), 0u);
        if (c.delivered) {
            ++delivered;
            ASSERT_TRUE(WaitUntil([&] { return master.recorder.PacketCount() == delivered; }));
            const Packet got = master.recorder.Packets().back();
            EXPECT_EQ(got, Packet(c.record.begin() + 2, c.record.begin() + 2 + c.record[1]));
        } else {
            ++dropped;
            ASSERT_TRUE(WaitUntil([&] { return master.DroppedRecords() == dropped; }));
        }
    }
    EXPECT_EQ(master.recorder.PacketCount(), delivered);
}

TEST(IpcMessagePipe, SlaveRepeatsItsAttachUntilTheMasterMailslotAnswers)
{
    const std::string id = UniqueSerial("pipe");
    // This test plays a master that holds the election mutex but has no
    // mailslot yet.
    auto masterMutex = platform::NamedMutex::Open("Global\\MASTER_" + id);
    ASSERT_NE(masterMutex, nullptr);
    ASSERT_EQ(masterMutex->Wait(0), platform::kWaitObject0);

    RecordOnlyPipe slave;
    ASSERT_EQ(slave.StartPipe(id), 0u);
    platform::SleepMs(120);  // its first attach and a repeat go nowhere
    EXPECT_FALSE(slave.IsMaster());

    auto slot = MailslotServer::Create(MasterSlot(id), 102, 0);
    ASSERT_NE(slot, nullptr);
    std::vector<uint8_t> attach(102);
    size_t n = 0;
    ASSERT_EQ(slot->Read(attach.data(), attach.size(), &n, 2000), 0u) << "the attach comes again";
    ASSERT_EQ(n, 102u);
    EXPECT_EQ(attach[0], 'a');
    EXPECT_EQ(attach[1], 16);

    // Echo the attach (as the master does) and send a packet.
    platform::Uuid slaveId;
    std::memcpy(slaveId.bytes.data(), attach.data() + 2, 16);
    auto toSlave = MailslotClient::Open(MasterSlot(id) + "-" + platform::UuidToString(slaveId));
    ASSERT_NE(toSlave, nullptr);
    ASSERT_EQ(toSlave->Write(attach.data(), attach.size()), 0u);
    const auto data = Record('m', {7, 7, 7});
    ASSERT_EQ(toSlave->Write(data.data(), data.size()), 0u);
    ASSERT_TRUE(WaitUntil([&] { return slave.recorder.PacketCount() == 1; }));
    EXPECT_EQ(slave.recorder.Packets()[0], (Packet{7, 7, 7}));

    // Attached: no more repeats.
    while (slot->Read(attach.data(), attach.size(), &n, 0) == 0) {
    }
    platform::SleepMs(150);
    EXPECT_EQ(slot->NextMessageSize(), platform::kMailslotNoMessage);

    masterMutex->Release();
    slave.Stop();
}

}  // namespace
}  // namespace vek::testing
