// The programmable-gain amplifier through the object API against its
// emulated model: the tables and gains in their wire form (the frequency
// coding both ways, the 16-bit fields), gains applied at once, and statuses
// returned, never thrown or recorded.
#include "api/functions/accessories/PgaDeviceNet.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "api/functions/accessories/AccessoryRig.h"
#include "emulator/accessories/PgaModel.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::accessories::PgaModel;

// Carries all gain and table commands. The reads use wValue 0x81 to 0x85, the writes checked here
// lower values, and wIndex holds the number of the table entry.
constexpr uint8_t kRequest = 0x27;

// Connects the device object to an emulated amplifier and logs what it sends from then on. The
// model belongs to the machine, which is declared first and so destroyed last.
class PgaNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = &machine.Add<PgaModel>(Identity(products::kGainAmplifier, "PGA"));
        ASSERT_NO_FATAL_FAILURE(ConnectBySerial(device, DeviceEnumNet::VEK_PGA_DEVICE, SerialOf(model->Device())));
        watch = std::make_unique<RequestWatch>(model->GetFirmware(), kRequest);
    }
    InstrumentMachine machine;
    PgaModel* model = nullptr;
    CPgaDeviceNet device;
    std::unique_ptr<RequestWatch> watch;
};

// A frequency that is a multiple of 1000 is sent divided by 1000; any other is sent as it is with
// the top bit set. So 5000 goes as 5, and 1500 (0x5DC) as 0x800005DC. Reading reverses this.
TEST_F(PgaNet, FrequencyRangesTravelCodedBothWays)
{
    EXPECT_EQ(device.pPga(), device.GetUnManagedPointer());
    struct Row {
        const char* name;
        int32_t low, high;
        uint32_t wireLow, wireHigh;
    };
    // 2,147,483,000 is the largest multiple of 1000 that an int32_t holds, and goes out as
    // 2147483.
    const Row rows[] = {
        {"5000 and 1500", 5000, 1500, 5, 0x800005DC},
        {"0 is a multiple of 1000", 0, 1000, 0, 1},
        {"an odd frequency and 2,147,483,000", 7, 2147483000, 0x80000007, 2147483},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        watch->Restart();
        EXPECT_EQ(device.DefineFrequencyRange(2, row.low, row.high, 0x33, -1), 0u);
        // The same 16 bytes are expected in both directions. Only the two frequencies are coded;
        // the last two words go as plain 32-bit numbers.
        const auto bytes = Cat({Le32(row.wireLow), Le32(row.wireHigh), Le32(0x33), Le32(0xFFFFFFFF)});
        // Start values no row expects in their place, so an output that is not written shows up.
        int32_t low = -1, high = -1, c = -1, d = 0;
        EXPECT_EQ(device.GetFrequencyRange(2, low, high, c, d), 0u);
        EXPECT_EQ((std::vector<int32_t>{low, high, c, d}), (std::vector<int32_t>{row.low, row.high, 0x33, -1}));
        EXPECT_EQ(watch->Requests(),
                  (std::vector<LoggedRequest>{Out(kRequest, 0x22, 2, bytes), In(kRequest, 0x82, 2, 16, bytes)}));
        EXPECT_EQ(model->FrequencyRange(2), (PgaModel::Words{row.wireLow, row.wireHigh, 0x33, 0xFFFFFFFF}));
    }
    // Values the device holds: flagged ones unchanged, others times 1000 in
    // 32 bits (above 4,294,967 they wrap).
    struct Read {
        uint32_t wire;
        int32_t frequency;
    };
    // The last entry wraps: 4294968 * 1000 is 4,294,968,000, which less 2^32 leaves 704. The first
    // has the top bit set, so 0x64 is taken as 100 without the factor.
    const Read reads[] = {{0x80000064, 100}, {7, 7000}, {0, 0}, {4294968, int32_t(uint32_t(4294968u * 1000u))}};
    for (const Read& r : reads) {
        SCOPED_TRACE(r.wire);
        // Stored under entry 0x10, which the read below reaches by the index 0x10010.
        model->SetFrequencyRange(0x10, {r.wire, r.wire, 0, 0});
        int32_t low = 0, high = 0, c = 0, d = 0;
        // The index travels as its low 16 bits.
        EXPECT_EQ(device.GetFrequencyRange(0x10010, low, high, c, d), 0u);
        EXPECT_EQ(low, r.frequency);
        EXPECT_EQ(high, r.frequency);
    }
    EXPECT_EQ(device.DefineNumFrequencyRanges(3), 0u);
    int32_t n = 0;
    EXPECT_EQ(device.GetNumFrequencyRanges(n), 0u);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(model->NumFrequencyRanges(), 3u);
}

// A gain or amplification record is one 32-bit field followed by two 16-bit ones. SetGain only
// stores its record; nothing is applied until ApplyGains, which covers the stored gains with a
// single request.
TEST_F(PgaNet, GainsAndAmplificationsKeepTheirSixteenBitFieldsAndApplyAtOnce)
{
    // The index is cut to 1 and the second value to 0x2345, while 7 has a full 32-bit field.
    EXPECT_EQ(device.SetGain(0x10001, 7, 0x12345, 0xFFFF), 0u);
    EXPECT_EQ(device.SetGain(2, -1, 1, 2), 0u);
    // Two gains are stored by now, and neither may have been applied.
    EXPECT_EQ(model->Applies(), 0u);
    EXPECT_EQ(device.ApplyGains(), 0u);
    EXPECT_EQ(device.DefineNumAmplifications(2), 0u);
    EXPECT_EQ(device.DefineAmplification(1, 100, 0x1FFFF, 3), 0u);
    int32_t a = 0, b = 0, c = 0, n = 0;
    EXPECT_EQ(device.GetGain(1, a, b, c), 0u);
    // The 16-bit fields come back without a sign: 0xFFFF is read as 65535, not as -1.
    EXPECT_EQ((std::vector<int32_t>{a, b, c}), (std::vector<int32_t>{7, 0x2345, 0xFFFF}));
    EXPECT_EQ(device.GetAmplification(1, a, b, c), 0u);
    EXPECT_EQ((std::vector<int32_t>{a, b, c}), (std::vector<int32_t>{100, 0xFFFF, 3}));
    EXPECT_EQ(device.GetNumAmplifications(n), 0u);
    EXPECT_EQ(n, 2);

    const auto gain1 = Cat({Le32(7), Le16(0x2345), Le16(0xFFFF)});
    const auto gain2 = Cat({Le32(0xFFFFFFFF), Le16(1), Le16(2)});
    const auto amplification = Cat({Le32(100), Le16(0xFFFF), Le16(3)});
    EXPECT_EQ(watch->Requests(),
              (std::vector<LoggedRequest>{Out(kRequest, 0x01, 1, gain1), Out(kRequest, 0x01, 2, gain2),
                                          OutNoData(kRequest, 0x02, 0), Out(kRequest, 0x23, 0, Le32(2)),
                                          Out(kRequest, 0x24, 1, amplification), In(kRequest, 0x85, 1, 8, gain1),
                                          In(kRequest, 0x84, 1, 8, amplification), In(kRequest, 0x83, 0, 4, Le32(2))}));
    EXPECT_EQ(model->Applies(), 1u);
    // ApplyGains names no entry, yet the gain stored under 2 has taken effect.
    EXPECT_EQ(model->AppliedGain(2), gain2);
    EXPECT_EQ(model->Amplification(1), amplification);
}

// Puts writes and reads through the scripted faults with exceptions on and off. The status has to
// be the return value alone, and a failed read must set its output to 0.
TEST_F(PgaNet, StatusesAreReturnedNeverThrownNorRecordedAndFailedReadsGiveZero)
{
    // Shared by all the reads below, which capture it by reference.
    int32_t v[4] = {9, 9, 9, 9};
    struct Op {
        const char* name;
        RequestKey key;
        std::function<uint32_t()> call;
        // Marks the calls with outputs: they get one more fault, the short answer, and the check
        // for 0.
        bool read;
    };
    const Op ops[] = {
        {"SetGain", RequestKey::Out(kRequest, 0x01), [&] { return device.SetGain(0, 1, 2, 3); }, false},
        {"ApplyGains", RequestKey::Out(kRequest, 0x02), [&] { return device.ApplyGains(); }, false},
        {"DefineFrequencyRange", RequestKey::Out(kRequest, 0x22),
         [&] { return device.DefineFrequencyRange(0, 1, 2, 3, 4); }, false},
        {"GetNumFrequencyRanges", RequestKey::In(kRequest, 0x81), [&] { return device.GetNumFrequencyRanges(v[0]); },
         true},
        {"GetFrequencyRange", RequestKey::In(kRequest, 0x82),
         [&] { return device.GetFrequencyRange(0, v[0], v[1], v[2], v[3]); }, true},
        {"GetAmplification", RequestKey::In(kRequest, 0x84),
         [&] { return device.GetAmplification(0, v[0], v[1], v[2]); }, true},
        {"GetGain", RequestKey::In(kRequest, 0x85), [&] { return device.GetGain(0, v[0], v[1], v[2]); }, true},
    };
    // The device holds 5 and the outputs start at 9, so a 0 can come neither from the device nor
    // from an untouched variable.
    model->SetFrequencyRange(0, {5, 5, 5, 5});
    model->SetGainRecord(0, Cat({Le32(5), Le16(5), Le16(5)}));
    for (const bool exceptions : {true, false}) {
        device.EnableExceptions(exceptions);
        for (const Op& op : ops) {
            // A copy for each call, so the short answer added for a read does not carry over to
            // the writes.
            auto faults = RequestFaults();
            if (op.read)
                faults.push_back({"short answer",
                                  [](emulator::Firmware& fw, const RequestKey& key) {
                                      // The smallest answer among these reads has four bytes, so
                                      // three are too few for each of them.
                                      fw.Script(key, {Answer::Pass().Short(3).Times(1)});
                                  },
                                  Status_ErrorShortTransfer});
            for (const Fault& fault : faults) {
                SCOPED_TRACE(std::string(op.name) + ", " + fault.name + (exceptions ? ", exceptions on" : ", off"));
                fault.script(model->GetFirmware(), op.key);
                // Filled again before each call, since the previous fault has left zeros.
                std::fill(std::begin(v), std::end(v), 9);
                uint32_t status = 0;
                // The 0 here means that nothing was thrown; the status of the call is compared
                // separately below.
                EXPECT_EQ(StatusOf([&] { status = op.call(); }), 0u);
                EXPECT_EQ(status, fault.status);
                EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
                if (op.read) {
                    // Each read in the table writes v[0], whatever its number of outputs, so this
                    // one check fits them all.
                    EXPECT_EQ(v[0], 0);
                }
            }
        }
    }
    device.Dispose();
    EXPECT_EQ(device.ApplyGains(), Status_InvalidDeviceHandle);
    EXPECT_EQ(device.GetGain(0, v[0], v[1], v[2]), Status_InvalidDeviceHandle);
    EXPECT_EQ(v[2], 0);
}

}  // namespace
}  // namespace vek::testing
