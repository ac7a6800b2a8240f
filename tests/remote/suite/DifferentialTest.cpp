// One table of operations run on both sides: on the machine in this process
// through the kernel-driver backend, and on the same machine behind the server
// harness through the remote backend. Results, statuses, output bytes and the
// device's request log must match; where the remote protocol answers
// otherwise, the row says what the remote side answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Status.h"
#include "core/hal/Hal.h"
#include "core/request/VendorRequest.h"
#include "remote/Protocol.h"
#include "remote/suite/Sides.h"

namespace vek::remote::test {
namespace {



// Plays one ordered table of device operations twice, first on a LocalSide and then on a
// RemoteSide, and compares what each row returned and what the device logged. Rows builds the
// table, RunSide opens two handles on one device and feeds the rows to them, and the test holds
// each remote outcome to the local one or to the row's own remote answer. Rows share the device's
// state, so their order matters: a configuration set in one row is read back in the next. Fixed
// expectations on the local run close the test.
struct Outcome {
    uint32_t status = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Outcome&) const = default;
};

// Lets gtest print an Outcome when a comparison fails. The hex text is cut at 96 characters so
// that a 4095-byte answer stays readable, while the full byte count is still shown.
std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", o.status);
    const std::string hex = ToHex(o.bytes);
    return os << "{" << text << ", " << o.bytes.size() << " bytes " << hex.substr(0, 96) << "}";
}

// Handed by reference to each row of a run, so the rows work on the same two open handles. RunSide
// opens and closes them; a row must leave both open.
struct Context {
    Side* side = nullptr;
    vekusb_hal_device_t* device = nullptr;
    vekusb_hal_device_t* second = nullptr;  // another handle on the same device
};

// Copies the bytes, so callers may pass stack buffers. A null pointer gives an empty vector
// whatever n says, which makes Of(status) the form for a bare status.
Outcome Of(uint32_t status, const uint8_t* bytes = nullptr, size_t n = 0)
{
    return {status, std::vector<uint8_t>(bytes, bytes + (bytes ? n : 0))};
}

Outcome Text(uint32_t status, const std::string& text) { return {status, std::vector<uint8_t>(text.begin(), text.end())}; }

// Returns the bytes the device delivered, or none on failure, so a failed call compares by status
// alone.
Outcome VendorIn(Context& c, uint32_t length)
{
    // The extra byte keeps the vector non-empty at length 0, though the call itself is then given
    // a null pointer.
    std::vector<uint8_t> buffer(length + 1, 0xCC);
    // Starts at a value no row asks for: a success that left the count untouched would yield 65535
    // bytes and not match.
    uint32_t transferred = 0xFFFF;
    const uint32_t status =
        VekUsb_VendorRequestIn(c.device, 0xA0, 0x100, 0, length ? buffer.data() : nullptr, length, &transferred);
    buffer.resize(status == 0 ? transferred : 0);
    return {status, buffer};
}

// The outcome holds only the status. What was sent is checked through the device's request log,
// which RunSide collects after the row.
Outcome VendorOut(Context& c, uint32_t length)
{
    std::vector<uint8_t> data(length);
    // Gives 1, 8, 15 and so on, modulo 256. As 7 is odd, the bytes repeat only after 256, so a
    // shifted or dropped byte alters the data.
    for (uint32_t i = 0; i < length; ++i)
        data[i] = uint8_t(i * 7 + 1);
    return Of(VekUsb_VendorRequestOut(c.device, 0xA0, 0x100, 0, length ? data.data() : nullptr, length));
}

// Asks in language 0x0409, US English, and keeps only the transferred bytes on success. The length
// may go past 255, since the rows also try 4095 and 4096.
Outcome StringDescriptor(Context& c, uint8_t index, uint32_t length)
{
    std::vector<uint8_t> buffer(length + 1, 0xCC);
    uint32_t transferred = 0;
    const uint32_t status = VekUsb_hal_GetStringDescriptor(c.device, index, 0x0409, buffer.data(), length, &transferred);
    buffer.resize(status == 0 ? transferred : 0);
    return {status, buffer};
}

// Reports the endpoint addresses found, cut to the returned count. The list has room for 64
// entries, so max must stay at or below that; the rows use 0, 1 and 32.
Outcome Endpoints(Context& c, uint8_t type, uint8_t direction, uint32_t max)
{
    uint8_t list[64];
    std::memset(list, 0xCC, sizeof list);
    uint8_t count = 0xEE;
    const uint32_t status = VekUsb_hal_GetEndpointList(c.device, type, direction, &count, list, max);
    return Of(status, list, status == 0 ? count : 0);
}

// An empty remote means the local outcome is the expected one. The setup lines are sent after the
// log is cleared and just before run is called.
struct Row {
    const char* name;
    std::function<Outcome(Context&)> run;
    std::optional<Outcome> remote = std::nullopt;  // the remote answer where it differs
    std::vector<std::string> setup = {};  // control lines before the row
};

// Both runs use the same table, so a row must behave alike on either side, apart from what it
// learns from the Context. Names must be unique, as the test looks up local outcomes by name and
// takes the first match.
std::vector<Row> Rows()
{
    std::vector<Row> rows = {
        {"enumerate", [](Context& c) {
             // Identifiers of every listed device; the remote ones are the host
             // followed directly by the server's path.
             std::string all;
             uint32_t status = 0;
             vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(c.side->Provider());
             while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it)) {
                 char name[1100] = {};
                 VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
                 std::string id = name;
                 // A null provider marks the local side, whose names carry no host. On the remote
                 // side the host is stripped, so that both sides yield the same list.
                 if (c.side->Provider()) {
                     // rfind with position 0 can match only at the start, so this tests for a
                     // prefix. A name without it turns the row's status to 1.
                     if (id.rfind(kHost, 0) != 0)
                         status = 1;
                     id = id.substr(std::strlen(kHost));
                 }
                 all += id + ";";
                 VekUsb_hal_FreeDeviceInfo(info);
             }
             VekUsb_hal_FreeDeviceListIterator(it);
             return Text(status, all);
         }},
        {"device descriptor", [](Context& c) {
             // A USB device descriptor has 18 bytes. The nineteenth stays 0xCC unless a call
             // writes too far, and it is compared with the rest.
             uint8_t d[19];
             std::memset(d, 0xCC, sizeof d);
             return Of(VekUsb_hal_ReadDeviceDescriptor(c.device, d), d, sizeof d);
         }},
        {"cached descriptor", [](Context& c) { return Of(0, VekUsb_hal_GetDeviceDescriptor(c.device), 18); }},
        {"string 3 size 2", [](Context& c) { return StringDescriptor(c, 3, 2); }},
        {"string 3 size 255", [](Context& c) { return StringDescriptor(c, 3, 255); }},
        {"string 0 size 4095", [](Context& c) { return StringDescriptor(c, 0, 4095); }},
        {"string 2 size 4096", [](Context& c) { return StringDescriptor(c, 2, 4096); }, Of(Status_RemoteLengthTooLarge)},
        {"configuration before", [](Context& c) {
             uint8_t v = 0xCC;
             return Of(VekUsb_hal_GetConfiguration(c.device, &v), &v, 1);
         }},
        {"set configuration", [](Context& c) { return Of(VekUsb_hal_SetConfiguration(c.device, 0)); }},
        {"configuration after", [](Context& c) {
             uint8_t v = 0xCC;
             return Of(VekUsb_hal_GetConfiguration(c.device, &v), &v, 1);
         }},
        {"configuration descriptor", [](Context& c) {
             // The remote answer given below is success with all ten bytes still 0xCC: the call
             // returns 0 and leaves the buffer as it was.
             uint8_t d[10];
             std::memset(d, 0xCC, sizeof d);
             return Of(VekUsb_hal_GetConfigurationDescriptor(c.device, 0, d), d, sizeof d);
         },
         Of(0, std::vector<uint8_t>(10, 0xCC).data(), 10)},
        {"alternate 1", [](Context& c) {
             // Reads the setting back after setting it. The statuses are ORed, so the row reports
             // 0 only if both calls succeeded; the later row returns to setting 0 in the same way.
             const uint32_t set = VekUsb_hal_SetAlternateSetting(c.device, 0, 1, 0);
             uint8_t alt = 0xCC;
             const uint32_t get = VekUsb_hal_GetAlternateSetting(c.device, 0, &alt);
             return Of(set | get, &alt, 1);
         }},
        {"alternate 7 refused", [](Context& c) { return Of(VekUsb_hal_SetAlternateSetting(c.device, 0, 7, 1)); }},
        {"alternate 0", [](Context& c) {
             const uint32_t set = VekUsb_hal_SetAlternateSetting(c.device, 0, 0, 1);
             uint8_t alt = 0xCC;
             const uint32_t get = VekUsb_hal_GetAlternateSetting(c.device, 0, &alt);
             return Of(set | get, &alt, 1);
         }},
        {"endpoints max 0", [](Context& c) { return Endpoints(c, 2, 0x80, 0); }},
        {"endpoints max 1", [](Context& c) { return Endpoints(c, 2, 0x00, 1); }},
        {"endpoints max 32", [](Context& c) { return Endpoints(c, 3, 0x80, 32); }},
        {"interface of endpoint", [](Context& c) {
             // Endpoint 0x86 is the one the pipe read row opens, and 0x8F is one the device lacks.
             // With found at 0, the XOR leaves just the status of the failed lookup, and the
             // second byte shows what that lookup did to its output.
             uint8_t i = 0xCC;
             const uint32_t found = VekUsb_hal_GetInterfaceOfEndpoint(c.device, 0x86, &i);
             uint8_t j = 0xCC;
             const uint32_t missing = VekUsb_hal_GetInterfaceOfEndpoint(c.device, 0x8F, &j);
             const uint8_t both[2] = {i, j};
             return Of(found ^ missing, both, 2);
         }},
        {"vendor out 0", [](Context& c) { return VendorOut(c, 0); }},
        {"vendor out 1", [](Context& c) { return VendorOut(c, 1); }},
        {"vendor out 64", [](Context& c) { return VendorOut(c, 64); }},
        {"vendor out 4084", [](Context& c) { return VendorOut(c, 4084); }},
        {"vendor in 0", [](Context& c) { return VendorIn(c, 0); }},
        {"vendor in 1", [](Context& c) { return VendorIn(c, 1); }},
        {"vendor in 64", [](Context& c) { return VendorIn(c, 64); }},
        {"vendor in 4095", [](Context& c) { return VendorIn(c, 4095); }},
        {"vendor in 4096", [](Context& c) { return VendorIn(c, 4096); }, Of(Status_RemoteLengthTooLarge)},
        {"vendor out 4095", [](Context& c) { return VendorOut(c, 4095); }, Of(Status_RemoteLengthTooLarge)},
        {"stall mapped through the last error", [](Context& c) { return VendorIn(c, 16); }, std::nullopt,
         {"script gen0 in 0xA0 * stall 0xE0100033"}},
        {"short answer", [](Context& c) { return VendorIn(c, 64); }, std::nullopt, {"script gen0 in 0xA0 * short 3"}},
        {"lock masks against a second handle", [](Context& c) {
             // Each status is packed into two bytes, its highest and its lowest, so that the whole
             // sequence of calls fits in one outcome.
             std::vector<uint8_t> s;
             auto add = [&](uint32_t status) {
                 s.push_back(uint8_t(status >> 24));
                 s.push_back(uint8_t(status));
             };
             // The first handle takes bits 0 and 2. The second is then refused bit 2 and finds bit
             // 0 taken but bit 1 free. Once the first handle unlocks, the second can take bit 2.
             add(VekUsb_hal_LockMask(c.device, 0x5));
             add(VekUsb_hal_LockMask(c.second, 0x4));
             add(VekUsb_hal_CheckLockMask(c.second, 0x1));
             add(VekUsb_hal_CheckLockMask(c.second, 0x2));
             add(VekUsb_hal_UnlockMask(c.device, 0x5));
             add(VekUsb_hal_LockMask(c.second, 0x4));
             // Read while the second handle still holds 0x4, so the text shows a mask in use. It
             // is appended after the seven status pairs.
             const std::string mask = c.side->Control("mask gen0").front();
             // Gives the bit back, so later rows start without this lock.
             add(VekUsb_hal_UnlockMask(c.second, 0x4));
             s.insert(s.end(), mask.begin(), mask.end());
             return Outcome{0, s};
         }},
        {"pipe write of 10000 bytes", [](Context& c) {
             vekusb_hal_pipe_t* pipe = nullptr;
             uint32_t status = VekUsb_hal_OpenPipe(c.device, 0x02, &pipe);
             std::vector<uint8_t> data(10000);
             for (size_t i = 0; i < data.size(); ++i)
                 data[i] = uint8_t(i);
             // Written only if the open succeeded; the reset and close below run either way, and
             // their statuses are ORed in.
             if (status == 0)
                 status = VekUsb_hal_WritePipe(pipe, data.data(), uint32_t(data.size()));
             const uint32_t reset = VekUsb_hal_ResetPipe(pipe);
             const uint32_t closed = VekUsb_hal_ClosePipe(&pipe);
             // A pipe pointer that is not null after the close also makes the status nonzero. The
             // remote answer below shows the write reaching the device in three pieces: 4096 +
             // 4096 + 1808 = 10000.
             return Text(status | reset | closed | (pipe ? 1 : 0), c.side->Control("written gen0 2").front());
         },
         Text(0, "written 4096 4096 1808")},
        {"pipe read", [](Context& c) {
             vekusb_hal_pipe_t* pipe = nullptr;
             uint32_t status = VekUsb_hal_OpenPipe(c.device, 0x86, &pipe);
             uint8_t buffer[512];
             // Stays 0 when the open fails, so no uninitialised buffer bytes enter the outcome.
             // The setup line queues 16 bytes, fewer than the 512 asked for.
             uint32_t got = 0;
             if (status == 0)
                 status = VekUsb_hal_ReadPipe(pipe, buffer, sizeof buffer, &got);
             VekUsb_hal_ClosePipe(&pipe);
             return Of(status, buffer, got);
         },
         std::nullopt, {"push gen0 0x86 00112233445566778899aabbccddeeff"}},
        {"pipe on an endpoint the device lacks", [](Context& c) {
             vekusb_hal_pipe_t* pipe = nullptr;
             const uint32_t status = VekUsb_hal_OpenPipe(c.device, 0x8F, &pipe);
             // Taken before ClosePipe, which gets the pointer's address and could change it.
             const bool none = pipe == nullptr;
             VekUsb_hal_ClosePipe(&pipe);
             // Status 0 here means the open was refused and 1 means it went through. The error
             // code itself is not compared, only the refusal and the null pipe.
             return Of(status == 0 ? 1 : 0, reinterpret_cast<const uint8_t*>(&none), 1);
         }},
        {"speed, root-hub vendor, driver version, status", [](Context& c) {
             uint8_t major = 0, minor = 0;
             uint16_t word = 0xCCCC;
             const uint32_t v = VekUsb_hal_GetDriverVersion(c.device, &major, &minor);
             const uint32_t st = VekUsb_hal_GetStatus(c.device, &word);
             const uint32_t vendor = VekUsb_hal_GetRootHubVendorId(c.device);
             // Wider values are split low byte first: vendor 0x8086 becomes 0x86, 0x80.
             const uint8_t b[] = {VekUsb_hal_GetDeviceSpeed(c.device), uint8_t(vendor), uint8_t(vendor >> 8),
                                  major, minor, uint8_t(word), uint8_t(word >> 8)};
             return Of(v | st, b, sizeof b);
         }},
        {"library version", [](Context& c) {
             uint32_t ms = 0, ls = 0;
             const uint32_t status = VekUsb_hal_GetDllVersion(&ms, &ls, c.side->Provider());
             // Each 32-bit word holds two 16-bit parts, of which the low byte is kept: 0x00030012
             // would give 3 and 18.
             const uint8_t b[] = {uint8_t(ms >> 16), uint8_t(ms), uint8_t(ls >> 16), uint8_t(ls)};
             return Of(status, b, sizeof b);
         }},
        {"cycle port", [](Context& c) { return Of(VekUsb_hal_CyclePort(c.device)); }},
    };
    return rows;
}

// Entry i of outcomes and of logs belongs to row i. openLog holds what the device logged before
// the first row ran.
struct SideRun {
    std::vector<Outcome> outcomes;
    std::vector<std::vector<std::string>> logs;
    std::string openLog;
};

// Returns void because gtest's ASSERT macros need that; results go out through run, which stays
// partly filled if an assertion stops the function early.
void RunSide(Side& side, const std::vector<Row>& rows, SideRun& run)
{
    ASSERT_TRUE(side.Ready());
    // Cleared before the open, so that openLog holds only what opening the two handles caused.
    side.Control("clearlog gen0");
    Context c;
    c.side = &side;
    vekusb_hal_devinfo_t* info = side.InfoOf(GenericSerial(0));
    ASSERT_NE(info, nullptr);
    // Starts as a failure, so an open that never wrote the status would not pass.
    uint32_t status = 1;
    c.device = VekUsb_OpenDevice(info, &status, 0);
    ASSERT_EQ(status, 0u);
    c.second = VekUsb_OpenDevice(info, &status, 0);
    VekUsb_hal_FreeDeviceInfo(info);
    ASSERT_EQ(status, 0u);
    // The open's stall probe, as the device saw it.
    for (const auto& l : side.Control("log gen0"))
        run.openLog += l + "\n";
    for (const Row& row : rows) {
        // Clearing comes before the setup and the log is read straight after the run, so no entry
        // of an earlier row is charged to this one.
        side.Control("clearlog gen0");
        for (const auto& line : row.setup)
            side.Control(line);
        run.outcomes.push_back(row.run(c));
        run.logs.push_back(side.Control("log gen0"));
    }
    EXPECT_EQ(VekUsb_CloseDevice(c.second), 0u);
    EXPECT_EQ(VekUsb_CloseDevice(c.device), 0u);
}

// Each side lives in its own block, so the local one is destroyed before the remote one is built.
// ASSERT_NO_FATAL_FAILURE is needed because an ASSERT inside RunSide leaves only that function.
TEST(RemoteDifferential, EveryOperationAnswersAsTheLocalBackendDoes)
{
    const std::vector<Row> rows = Rows();
    SideRun local, remote;
    {
        LocalSide side;
        ASSERT_NO_FATAL_FAILURE(RunSide(side, rows, local));
    }
    {
        RemoteSide side;
        ASSERT_NO_FATAL_FAILURE(RunSide(side, rows, remote));
    }
    EXPECT_EQ(remote.openLog, local.openLog);
    // Two empty logs would also be equal, so this makes sure the probe was really logged.
    EXPECT_NE(local.openLog.find("e in 78 772"), std::string::npos) << local.openLog;  // 0x4E item 0x304
    // Fatal on a mismatch, because the loop below indexes both runs by row number.
    ASSERT_EQ(local.outcomes.size(), rows.size());
    ASSERT_EQ(remote.outcomes.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(remote.outcomes[i], rows[i].remote ? *rows[i].remote : local.outcomes[i]);
        // A remote refusal must leave no request in the device log. "vendor in 4096" is thus held
        // to a bare "end", while "configuration descriptor", whose remote answer has status 0, is
        // still held to the local log.
        const std::vector<std::string> expected =
            !rows[i].remote || rows[i].remote->status == 0 ? local.logs[i]
                                                          : std::vector<std::string>{"end"};  // refused unsent
        EXPECT_EQ(remote.logs[i].size(), expected.size());
        // Prints at most 160 characters of each differing entry, over the entries both logs have.
        // The whole logs are compared afterwards without being printed.
        for (size_t j = 0; j < std::min(expected.size(), remote.logs[i].size()); ++j)
            EXPECT_EQ(remote.logs[i][j].substr(0, 160), expected[j].substr(0, 160)) << "log entry " << j;
        EXPECT_TRUE(remote.logs[i] == expected);
    }
    // The local answers themselves are what the device does (both sides
    // failing alike would pass the comparison).
    auto local_ = [&](const std::string& name) {
        // An unknown name gives status 0xFFFFFFFF and no bytes.
        for (size_t i = 0; i < rows.size(); ++i)
            if (name == rows[i].name)
                return local.outcomes[i];
        return Outcome{0xFFFFFFFF, {}};
    };
    const auto listed = local_("enumerate").bytes;
    // The enumerate row ends each identifier with a semicolon, so this counts three listed
    // devices.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), ';'), 3);
    EXPECT_EQ(local_("device descriptor").bytes[0], 18u);
    EXPECT_EQ(local_("string 3 size 255").bytes.size(), 2 + 2 * GenericSerial(0).size());  // UTF-16 and its head
    EXPECT_EQ(local_("configuration after").bytes, std::vector<uint8_t>{1});
    EXPECT_EQ(local_("endpoints max 32").bytes, std::vector<uint8_t>{0x81});
    EXPECT_EQ(local_("vendor in 64").bytes.size(), 64u);
    EXPECT_EQ(local_("stall mapped through the last error").status, 0xE0100033u);
    EXPECT_EQ(local_("short answer").bytes.size(), 3u);
    const auto masks = local_("lock masks against a second handle").bytes;
    // The next check takes an iterator range of 12 bytes, so a shorter result must stop here.
    // Those bytes are the first six status pairs, where 0xE0, 0x10 marks the two refusals.
    ASSERT_GE(masks.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(masks.begin(), masks.begin() + 12),
              (std::vector<uint8_t>{0, 0, 0xE0, 0x10, 0xE0, 0x10, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(local_("pipe read").bytes.size(), 16u);
    // In order: speed 2, vendor 0x8086 low byte first, driver version 3.18, and a status word of
    // 0.
    EXPECT_EQ(local_("speed, root-hub vendor, driver version, status").bytes,
              (std::vector<uint8_t>{2, 0x86, 0x80, 3, 18, 0, 0}));
}

}  // namespace
}  // namespace vek::remote::test
