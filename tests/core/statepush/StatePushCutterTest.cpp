// The state-push packet cutter as a table of packets and the records they
// yield, and the flat functions' statuses without a device.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/Status.h"
#include "core/statepush/DeviceStatePush.h"

namespace vek::testing {
namespace {

using Record = std::array<uint8_t, 8>;
using Bytes = std::vector<uint8_t>;

// Needs no mutex, unlike a collector fed by a poll thread: these tests call OnStatusData
// themselves and the callback runs within that call. The lengths are kept so that a test can check
// what was reported with each record.
struct Collected {
    std::vector<Record> records;
    std::vector<uint32_t> lengths;
    static void Callback(void* context, uint32_t length, const uint8_t* record)
    {
        auto* self = static_cast<Collected*>(context);
        Record r{};
        std::copy(record, record + 8, r.begin());
        self->records.push_back(r);
        self->lengths.push_back(length);
    }
};

const Record kA = {0xC0, 0x41, 0x22, 0x00, 0x01, 0x00, 0x04, 0x00};
const Record kB = {0x40, 0x4A, 0x00, 0x1F, 0x02, 0x00, 0x00, 0x00};

// A walk entry: [length][type][body].
Bytes Entry(uint8_t length, uint8_t type, const Bytes& body)
{
    Bytes e{length, type};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}
// Length 10 counts the two header bytes and the eight bytes of the record.
Bytes RecordEntry(const Record& r) { return Entry(10, 6, Bytes(r.begin(), r.end())); }
// Four leading bytes, then the entries.
Bytes Walk(std::initializer_list<Bytes> entries)
{
    // The filler is not zero, so a walk begun at offset 0 would take 0xAA as a length of 170 and
    // step past the end without finding a record.
    Bytes p{0xAA, 0xBB, 0xCC, 0xDD};
    for (const Bytes& e : entries)
        p.insert(p.end(), e.begin(), e.end());
    return p;
}
// Keeps the first n bytes; n must not exceed the size of b.
Bytes Cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

struct CutterCase {
    const char* what;
    Bytes packet;
    std::vector<Record> expected;
};

TEST(StatePushCutter, PacketsYieldTheirRecordsInOrder)
{
    // 24 bytes, with entries at offsets 4 and 14. Cut to 23, the second entry would end at 24 and
    // is left out. Cut to 9, the first would end at 14 and nothing is left. Cut to 5, only a
    // length byte remains at offset 4.
    const Bytes twoRecords = Walk({RecordEntry(kA), RecordEntry(kB)});
    // An entry's length is also the step to the next one: the type-6 entry of length 12 leads from
    // offset 4 to 16, where the record is found. A length of 0 would stay on the same offset for
    // ever, so it has to end the walk.
    const CutterCase cases[] = {
        {"exactly 8 bytes: one record", Bytes(kA.begin(), kA.end()), {kA}},
        {"24 bytes: two type-6 records at offsets 4 and 14", twoRecords, {kA, kB}},
        {"type 5 length 10 is skipped", Walk({Entry(10, 5, Bytes(8, 0x55)), RecordEntry(kB)}), {kB}},
        {"type 6 of another length is skipped by its length",
         Walk({Entry(12, 6, Bytes(10, 0x66)), RecordEntry(kA)}), {kA}},
        {"length 0 ends the walk", Walk({RecordEntry(kA), Entry(0, 6, {}), RecordEntry(kB)}), {kA}},
        {"a record crossing the packet end is not taken", Cut(twoRecords, 23), {kA}},
        {"a header alone at the end", Walk({RecordEntry(kA), Bytes{10}}), {kA}},
        {"length-1 steps that land on a record", Walk({Bytes{1}, RecordEntry(kB)}), {kB}},
        {"four bytes carry nothing", Bytes{10, 6, 1, 2}, {}},
        {"nothing at all", Bytes{}, {}},
        {"five bytes: no header fits", Cut(twoRecords, 5), {}},
        {"nine bytes: no 8-byte record, a cut entry", Cut(twoRecords, 9), {}},
    };
    for (const CutterCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new push and collector for each case, so no record carries over from the one before.
        CDeviceStatePush push;
        Collected got;
        push.SetCallback(&Collected::Callback, &got);
        // No Start is needed to cut a packet, and the records are complete when the call returns.
        push.OnStatusData(c.packet.data(), static_cast<uint32_t>(c.packet.size()));
        EXPECT_EQ(got.records, c.expected);
        for (uint32_t length : got.lengths)
            EXPECT_EQ(length, 8u);
    }
}

// The record entry starts at offset 6 and ends at 16, exactly the packet's size, so an entry that
// ends flush with the packet must still be taken.
TEST(StatePushCutter, LengthOneWalkIsReadByteByByte)
{
    // [1][1] then from offset 5 [1][10], from offset 6 a record entry.
    const Bytes packet = Walk({Bytes{1, 1, 10, 6}, Bytes(kA.begin(), kA.end())});
    CDeviceStatePush push;
    Collected got;
    push.SetCallback(&Collected::Callback, &got);
    push.OnStatusData(packet.data(), static_cast<uint32_t>(packet.size()));
    EXPECT_EQ(got.records, std::vector<Record>{kA});
}

TEST(StatePushCutter, WithoutCallbackNothingIsCalled)
{
    CDeviceStatePush push;
    push.OnStatusData(kA.data(), 8);  // must not crash
    // The static entry point gets its object through the context, so a null context must be
    // ignored too.
    CDeviceStatePush::StatusDataCallback(nullptr, kA.data(), 8);
    Collected got;
    push.SetCallback(&Collected::Callback, &got);
    // Setting a null callback removes the earlier one, so the packet below must leave got empty.
    push.SetCallback(nullptr, nullptr);
    push.OnStatusData(kA.data(), 8);
    EXPECT_TRUE(got.records.empty());
}

TEST(DeviceStatePushFunctions, StatusesWithoutADevice)
{
    EXPECT_EQ(DeviceStatePush_Start(nullptr, nullptr), Status_InvalidHandle);
    EXPECT_EQ(DeviceStatePush_Stop(nullptr), Status_InvalidHandle);
    // Destroy and Init return no status to compare; for a null handle the test only requires that
    // they come back.
    DeviceStatePush_Destroy(nullptr);
    DeviceStatePush_Init(nullptr, &Collected::Callback, nullptr);

    CDeviceStatePush* push = DeviceStatePush_Create();
    ASSERT_NE(push, nullptr);
    // Never opened, so Start must leave it alone while no callback is set.
    vekusb_hal_device_t unopened{};
    EXPECT_EQ(DeviceStatePush_Start(push, &unopened), 0u) << "no callback: nothing starts";
    EXPECT_FALSE(push->Running());
    Collected got;
    DeviceStatePush_Init(push, &Collected::Callback, &got);
    // Start reports 0 whether or not a loop begins, so Running has to be asked as well.
    EXPECT_EQ(DeviceStatePush_Start(push, nullptr), 0u) << "no device: nothing starts";
    EXPECT_FALSE(push->Running());
    EXPECT_EQ(DeviceStatePush_Stop(push), Status_InvalidHandle) << "none runs";
    DeviceStatePush_Destroy(push);
}

}  // namespace
}  // namespace vek::testing
