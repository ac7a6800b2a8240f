// Bad input over a raw socket: one table of what a hostile or broken client
// may send the server. Each row gets a defined reply or a closed connection;
// after each row the server holds only its baseline (sessions, descriptors,
// threads) and a vendor request from another client goes through.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Status.h"
#include "core/hal/LittleEndian.h"
#include "platform/VirtualTime.h"
#include "TimeScale.h"
#include "remote/Protocol.h"
#include "remote/harness/ProcessResources.h"
#include "remote/server/Server.h"
#include "remote/suite/RawClient.h"

namespace vek::remote::test {
namespace {

namespace le = vek::le;

// The server a row runs against: the harness, or a server in this process on
// virtual time (rows whose point is a time-out).
struct Served {
    // Both tests fill this in, one from the harness, the other from the server's own port query.
    uint16_t port = 0;
    // Null when the server runs in this process. Rows that use it without a check are marked for
    // the real clock, so they run against the harness alone.
    HarnessProcess* harness = nullptr;
    // Set for the in-process server alone; Walk copies it to g_clock so that waiting moves virtual
    // time along.
    platform::TestClock* clock = nullptr;
    // Counts the gui entry too, so an idle server reports 1 and not 0.
    std::function<uint32_t()> sessions;
    // Descriptors and threads of the process that holds the server: the harness process, or this
    // one.
    std::function<ProcessResources()> resources;
    std::string serial;  // the device the after-row vendor request goes to
};

// A Device session with the device of the serial open.
struct OpenedDevice {
    // Each step that fails returns early and leaves id at 0, so callers test id before they use
    // the session. The optional local address lets a row appear as a different peer.
    OpenedDevice(uint16_t port, const std::string& serial, const char* local = nullptr) : session(port, local)
    {
        std::vector<uint8_t> reply;
        // The reply to a session opening is the new session's id, four bytes; another size counts
        // as a failure.
        if (!session.Connected() || session.Ask(VekUsbRemote_OpenDeviceSession, {}, &reply) != 0 || reply.size() != 4)
            return;
        // The record is looked up by serial through the same server, so it is one the server
        // itself issued.
        const std::vector<uint8_t> record = RecordOf(port, serial);
        // The id is stored last: a value other than 0 means that both the session and the device
        // in it are open.
        if (!record.empty() && session.Ask(VekUsbRemote_OpenDevice, OpenPayload(record)) == 0)
            id = le::Get32(reply.data());
    }
    RawClient session;
    uint32_t id = 0;
};

// Builds the 16-byte message header: command at offset 0, payload length at 4, status at 8, the
// last four bytes zero. The length is whatever the caller claims, so a row can announce a payload
// that it never sends.
std::vector<uint8_t> Header(uint32_t command, uint32_t length, uint32_t status = 0)
{
    std::vector<uint8_t> h(16, 0);
    le::Put32(h.data(), command);
    le::Put32(h.data() + 4, length);
    le::Put32(h.data() + 8, status);
    return h;
}

// Payload of a vendor IN request: 12 bytes with the request code at offset 1 and the wanted length
// at offset 8. The remaining fields stay zero.
std::vector<uint8_t> VendorIn(uint8_t request, uint32_t length)
{
    std::vector<uint8_t> p(12, 0);
    p[1] = request;
    le::Put32(p.data() + 8, length);
    return p;
}

// The identifier the server gives a record (11 on an Identifier session).
std::vector<uint8_t> IdentifierOf(uint16_t port, const std::vector<uint8_t>& record, uint32_t* status)
{
    // The connection lives for this one question; its session ends on return, which keeps the
    // session count of a row low.
    RawClient id(port);
    std::vector<uint8_t> text;
    *status = id.Ask(VekUsbRemote_OpenIdentifierSession, {});
    // The opening failed: the caller gets an empty vector and finds the reason in *status.
    if (*status != 0)
        return text;
    // The record goes out behind its own 32-bit size.
    std::vector<uint8_t> payload = U32(uint32_t(record.size()));
    payload.insert(payload.end(), record.begin(), record.end());
    *status = id.Ask(VekUsbRemote_GetDeviceIdentifier, payload, &text);
    return text;
}

// Waits (real time, bounded) until what the server holds is back to the
// baseline; the last value seen.
// A virtual clock runs on meanwhile (the server joins ended sessions on its
// clock).
platform::TestClock* g_clock = nullptr;

// One waiting step: 50 ms of virtual time if a clock is set, and 10 ms of real time in either
// case, so that the server's threads get to run.
void Pause()
{
    if (g_clock)
        g_clock->Advance(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Polls until the value equals the wanted one or the tries run out, then hands back the last
// value. The caller compares that again, so a time-out shows up as a failed expectation with the
// actual value in it.
template <class Get, class Value>
Value Becomes(Get get, const Value& want)
{
    Value v = get();
    // One try is one Pause of 10 ms: a scaled limit of 10000 ms gives 1000 tries, during which a
    // virtual clock would advance 50 s.
    for (int i = 0; i < vek::test::ScaledMs(10000) / 10 && !(v == want); ++i) {
        Pause();
        v = get();
    }
    return v;
}

// One kind of bad input. The run function makes its own connections and must let them go when it
// returns, since Walk then waits for the server to fall back to its baseline.
struct Row {
    const char* name;
    bool virtualClock;  // runs against a server in this process on virtual time
    std::function<void(Served&)> run;
};

// The records a hostile client may hand back to the server.
std::vector<uint8_t> WithRemoteTag(std::vector<uint8_t> record)
{
    // Replaces the first eight bytes, the tag, and leaves the rest as listed. The record must hold
    // at least eight bytes; the caller checks that it is not empty.
    std::memcpy(record.data(), "VEKHALR1", 8);
    return record;
}

std::vector<uint8_t> Unterminated(const std::vector<uint8_t>& record)
{
    // The path runs up to the record's end: no NUL after it.
    std::vector<uint8_t> r(record.begin(), record.end());
    // Strips trailing zeros but keeps the first 12 bytes, so a record of nothing but zeros would
    // still end with 12 bytes.
    while (r.size() > 12 && r.back() == 0)
        r.pop_back();
    return r;
}

// Walk runs the rows in this order, one after another on the same server, so a row may count on
// the sessions of earlier rows being gone.
const Row kRows[] = {
    {"a length above 4096", false,
     [](Served& s) {
         OpenedDevice d(s.port, s.serial);
         ASSERT_NE(d.id, 0u);
         // No payload follows the header. The server has to close on the announced length alone,
         // without waiting for 5000 bytes.
         d.session.SendRaw(Header(VekUsbRemote_VendorRequestOut, 5000));
         EXPECT_TRUE(d.session.ClosedByServer(vek::test::ScaledMs(10000)));
     }},
    {"a length above the row's size", false,
     [](Served& s) {
         OpenedDevice d(s.port, s.serial);
         ASSERT_NE(d.id, 0u);
         // The surplus looks like a message of its own; it is no such thing.
         std::vector<uint8_t> payload = U32(1);
         // A complete header as surplus: the payload becomes 4 + 16 = 20 bytes. A server that read
         // just the 4 it needs would take the rest for the next command.
         const std::vector<uint8_t> inner = Header(VekUsbRemote_CyclePort, 0);
         payload.insert(payload.end(), inner.begin(), inner.end());
         EXPECT_EQ(d.session.Ask(VekUsbRemote_AcquireLockMask, payload), Status_RemoteBadArgument);
         EXPECT_EQ(d.session.Ask(VekUsbRemote_GetDeviceDescriptor, {1, 2, 3}), Status_RemoteBadArgument);
         // The refused request asked for lock bit 1, so the device must still hold none. Just the
         // harness can be asked for this; without it the comparison is between equal constants.
         EXPECT_EQ(s.harness ? s.harness->Ask("mask gen0", "mask ") : "mask 0x0", "mask 0x0");
         std::vector<uint8_t> descriptor;
         EXPECT_EQ(d.session.Ask(VekUsbRemote_GetDeviceDescriptor, {}, &descriptor), 0u);  // still in step
         // A USB device descriptor is 18 bytes long. Getting it whole shows that the surplus bytes
         // were consumed and replies still match their requests.
         EXPECT_EQ(descriptor.size(), 18u);
     }},
    {"a length unlike the fixed size", false,
     [](Served& s) {
         OpenedDevice d(s.port, s.serial);
         ASSERT_NE(d.id, 0u);
         EXPECT_EQ(d.session.Ask(VekUsbRemote_GetInterfaceOfEndpoint, {}), Status_RemoteBadArgument);
         EXPECT_EQ(d.session.Ask(VekUsbRemote_SetLockMask, {1, 0}), Status_RemoteBadArgument);
         // One byte short of the 12 fixed bytes of a vendor request.
         EXPECT_EQ(d.session.Ask(VekUsbRemote_VendorRequestIn, std::vector<uint8_t>(11, 0)), Status_RemoteBadArgument);
         EXPECT_EQ(d.session.Ask(VekUsbRemote_GetStatus, {0}), Status_RemoteBadArgument);
         // The same rule holds for the first message of a connection: a Device session takes no
         // payload, a child session takes a four-byte parent id.
         RawClient fresh(s.port);
         EXPECT_EQ(fresh.Ask(VekUsbRemote_OpenDeviceSession, {0, 0, 0, 0}), Status_RemoteBadArgument);
         EXPECT_EQ(fresh.Ask(VekUsbRemote_OpenDacqSession, {1, 2}), Status_RemoteBadArgument);
     }},
    {"unknown commands 9, 21, 60", false,
     [](Served& s) {
         for (uint32_t command : {9u, 21u, 60u}) {
             // A new connection for each command, since the server closes on an unknown one. It is
             // tried first as an opening message, then inside an open session.
             RawClient first(s.port);
             EXPECT_EQ(first.Ask(command, {}), Status_RemoteShortReceive) << command;  // no reply, closed
             OpenedDevice d(s.port, s.serial);
             ASSERT_NE(d.id, 0u);
             EXPECT_EQ(d.session.Ask(command, U32(7)), Status_RemoteShortReceive) << command;
         }
     }},
    {"commands of another session kind", false,
     [](Served& s) {
         OpenedDevice d(s.port, s.serial);
         ASSERT_NE(d.id, 0u);
         // These are known commands sent to the wrong kind of session, so they get an error reply
         // and the connection stays usable: all four go over the same one.
         EXPECT_EQ(d.session.Ask(VekUsbRemote_EnumerateDeviceList, {}), Status_RemoteBadArgument);
         EXPECT_EQ(d.session.Ask(VekUsbRemote_ReadPipe, U32(8)), Status_RemoteBadArgument);
         EXPECT_EQ(d.session.Ask(VekUsbRemote_StopIsochReadPipe, {}), Status_RemoteBadArgument);
         EXPECT_EQ(d.session.Ask(VekUsbRemote_GetDLLVersion, {}), Status_RemoteBadArgument);
         RawClient list(s.port);
         ASSERT_EQ(list.Ask(VekUsbRemote_OpenListSession, {}), 0u);
         EXPECT_EQ(list.Ask(VekUsbRemote_VendorRequestIn, VendorIn(0xA0, 4)), Status_RemoteBadArgument);
         EXPECT_EQ(list.Ask(VekUsbRemote_OpenDevice, OpenPayload(RecordOf(s.port, s.serial))), Status_RemoteBadArgument);
         // Messages only a server sends have no handler: the connection ends.
         EXPECT_EQ(list.Ask(VekUsbRemote_ChannelData, {1, 2, 3}), Status_RemoteShortReceive);
     }},
    {"5, 6, 7 with an unknown id", false,
     [](Served& s) {
         OpenedDevice d(s.port, s.serial);
         ASSERT_NE(d.id, 0u);
         // The first id differs from a live one in a single high bit, so a lookup that ignored
         // upper bits would find the session. The other two are extreme values.
         for (uint32_t command : {5u, 6u, 7u})
             for (uint32_t id : {d.id ^ 0x40000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
                 RawClient child(s.port);
                 EXPECT_EQ(child.Ask(command, U32(id)), Status_RemoteUnknownSession) << command << " " << id;
             }
     }},
    {"5, 6, 7 with a List session's id", false,
     [](Served& s) {
         RawClient list(s.port);
         ASSERT_EQ(list.Ask(VekUsbRemote_OpenListSession, {}), 0u);
         // The client is never told this id in a way the row uses; it comes from the harness.
         // Exactly one List session may exist, which relies on earlier rows having left none.
         const std::vector<uint32_t> ids = s.harness->SessionIds(VekUsbRemoteSession_List);
         ASSERT_EQ(ids.size(), 1u);
         for (uint32_t command : {5u, 6u, 7u}) {
             RawClient child(s.port);
             EXPECT_EQ(child.Ask(command, U32(ids[0])), Status_RemoteUnknownSession) << command;
             // Nor may a child attach to the gui entry or to a child session.
             RawClient gui(s.port);
             // Id 0 stands for the gui entry here. It is in the session table, yet it is no parent
             // for a child.
             EXPECT_EQ(gui.Ask(command, U32(0)), Status_RemoteUnknownSession) << command;
         }
         OpenedDevice d(s.port, s.serial);
         ASSERT_NE(d.id, 0u);
         RawClient pipe(s.port);
         // This child is valid and stays open, so the id tried next belongs to a live session and
         // is refused for its kind, not for being unknown.
         ASSERT_EQ(pipe.Ask(VekUsbRemote_OpenPipeSession, U32(d.id)), 0u);
         const std::vector<uint32_t> pipes = s.harness->SessionIds(VekUsbRemoteSession_Pipe);
         ASSERT_EQ(pipes.size(), 1u);
         RawClient grandchild(s.port);
         EXPECT_EQ(grandchild.Ask(VekUsbRemote_OpenPipeSession, U32(pipes[0])), Status_RemoteUnknownSession);
     }},
    {"5, 6, 7 with another peer's id", false,
     [](Served& s) {
         // The session is opened from a second loopback address, while the children below connect
         // from the default one. The id is live and of the right kind; just the peer differs.
         OpenedDevice other(s.port, s.serial, "127.0.0.2");
         ASSERT_NE(other.id, 0u);
         for (uint32_t command : {5u, 6u, 7u}) {
             RawClient child(s.port);
             EXPECT_EQ(child.Ask(command, U32(other.id)), Status_RemoteUnknownSession) << command;
         }
     }},
    {"records with a foreign identity, an unterminated path, n above the length, a path not issued", false,
     [](Served& s) {
         const std::vector<uint8_t> listed = RecordOf(s.port, s.serial);
         // Needed before the table below is built, because WithRemoteTag writes into the record
         // and the last entry copies its first eight bytes.
         ASSERT_FALSE(listed.empty());
         struct Bad {
             const char* name;
             std::vector<uint8_t> record;
         };
         const Bad bad[] = {
             {"the remote tag", WithRemoteTag(listed)},
             {"an unterminated path", Unterminated(listed)},
             {"a path not issued", KernelRecord("\\\\?\\usb#vid_ffff&pid_0001#forged#{00000000}")},
             {"a record cut to its tag", std::vector<uint8_t>(listed.begin(), listed.begin() + 8)},
         };
         for (const Bad& b : bad) {
             OpenedDevice d(s.port, s.serial);
             RawClient fresh(s.port);
             ASSERT_EQ(fresh.Ask(VekUsbRemote_OpenDeviceSession, {}), 0u);
             EXPECT_EQ(fresh.Ask(VekUsbRemote_OpenDevice, OpenPayload(b.record)), Status_RemoteServerFailed) << b.name;
             // The session survives the refused open and still has no device.
             EXPECT_EQ(fresh.Ask(VekUsbRemote_GetStatus, {}), Status_InvalidDeviceHandle) << b.name;
             // Starts at 1 so that the 0 expected below must have been written by IdentifierOf.
             uint32_t status = 1;
             // An unusable record is no error for this command: the answer is a single zero byte
             // with status 0.
             EXPECT_EQ(IdentifierOf(s.port, b.record, &status), std::vector<uint8_t>{0}) << b.name;
             EXPECT_EQ(status, 0u) << b.name;
         }
         // n above the length: 14 and 11 refuse before they look at the record.
         RawClient fresh(s.port);
         ASSERT_EQ(fresh.Ask(VekUsbRemote_OpenDeviceSession, {}), 0u);
         // One byte too many, then values near the 32-bit limit. With 0xFFFFFFFF a 32-bit sum
         // wraps, 4 + n giving 3, so a check by addition would let it pass.
         for (uint32_t n : {uint32_t(listed.size() + 1), 0xFFFFFFF0u, 0xFFFFFFFFu}) {
             std::vector<uint8_t> lying = OpenPayload(listed);
             // Offset 4 of the open payload holds the record's size; the record itself stays as
             // listed.
             le::Put32(lying.data() + 4, n);
             EXPECT_EQ(fresh.Ask(VekUsbRemote_OpenDevice, lying), Status_RemoteBadArgument) << n;
             RawClient id(s.port);
             ASSERT_EQ(id.Ask(VekUsbRemote_OpenIdentifierSession, {}), 0u);
             std::vector<uint8_t> payload = U32(n);
             payload.insert(payload.end(), listed.begin(), listed.end());
             EXPECT_EQ(id.Ask(VekUsbRemote_GetDeviceIdentifier, payload), Status_RemoteBadArgument) << n;
         }
         // Shorter than its own fields.
         EXPECT_EQ(fresh.Ask(VekUsbRemote_OpenDevice, {1, 0, 0, 0, 0}), Status_RemoteBadArgument);
         EXPECT_EQ(fresh.Ask(VekUsbRemote_GetStatus, {}), Status_InvalidDeviceHandle);
     }},
    {"46 with requests >= buffers, zero counts, huge counts", false,
     [](Served& s) {
         WireDevice device(s.port);
         ASSERT_NE(device.id, 0u);
         RawClient dacq(s.port);
         // One session serves the whole table, so each refusal must also leave it open for the
         // next start.
         ASSERT_EQ(dacq.Ask(VekUsbRemote_OpenDacqSession, U32(device.id)), 0u);
         struct Start {
             const char* name;
             std::vector<uint8_t> payload;
         };
         // After the first value, the arguments are buffers, requests and packets. A start needs
         // fewer requests than buffers and no zero count: 8, 4, 8 is accepted in a later row,
         // while 8, 8, 8 is refused here.
         const Start starts[] = {
             {"requests = buffers", StartPayload(150, 8, 8, 8)},
             {"requests > buffers", StartPayload(150, 8, 9, 8)},
             {"zero buffers", StartPayload(150, 0, 0, 8)},
             {"zero requests", StartPayload(150, 8, 0, 8)},
             {"zero packets", StartPayload(150, 8, 4, 0)},
             {"huge buffers", StartPayload(150, 0xFFFFFFFF, 4, 8)},
             {"huge requests", StartPayload(150, 8, 0xFFFFFFFF, 8)},
             {"huge packets", StartPayload(150, 8, 4, 0xFFFFFFFF)},
             {"all huge", StartPayload(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF)},
         };
         for (const Start& st : starts)
             EXPECT_EQ(dacq.Ask(VekUsbRemote_StartIsochReadPipe, st.payload), Status_RemoteBadArgument) << st.name;
     }},
    {"19 with a maximum of 5000", false,
     [](Served& s) {
         OpenedDevice d(s.port, s.serial);
         ASSERT_NE(d.id, 0u);
         ASSERT_EQ(d.session.Ask(VekUsbRemote_SetConfiguration, {0}), 0u);
         std::vector<uint8_t> p(8, 0);
         p[0] = 2;  // bulk
         p[1] = 0x80;
         // The maximum sits at offset 4. The answer for 255 is the yardstick for the larger
         // values.
         le::Put32(p.data() + 4, 255);
         std::vector<uint8_t> bounded, huge;
         ASSERT_EQ(d.session.Ask(VekUsbRemote_GetEndpoints, p, &bounded), 0u);
         // A larger maximum is neither refused nor honoured beyond the bound: the reply must equal
         // the one for 255.
         for (uint32_t max : {5000u, 0xFFFFFFFFu}) {
             le::Put32(p.data() + 4, max);
             EXPECT_EQ(d.session.Ask(VekUsbRemote_GetEndpoints, p, &huge), 0u) << max;
             EXPECT_EQ(huge, bounded) << max;
         }
         EXPECT_LE(bounded.size(), 255u);
     }},
    {"33, 22 and 27 asking 4096", false,
     [](Served& s) {
         OpenedDevice d(s.port, s.serial);
         ASSERT_NE(d.id, 0u);
         ASSERT_EQ(d.session.Ask(VekUsbRemote_SetConfiguration, {0}), 0u);
         for (uint32_t n : {4096u, 0xFFFFu, 0xFFFFFFFFu})
             EXPECT_EQ(d.session.Ask(VekUsbRemote_VendorRequestIn, VendorIn(0xA0, n)), Status_RemoteLengthTooLarge) << n;
         std::vector<uint8_t> got;
         // The largest length that passes: 4095 is served, 4096 is refused above. The device may
         // answer with less.
         EXPECT_EQ(d.session.Ask(VekUsbRemote_VendorRequestIn, VendorIn(0xA0, 4095), &got), 0u);
         EXPECT_LE(got.size(), 4095u);
         std::vector<uint8_t> string(8, 0);
         le::Put32(string.data() + 4, 4096);
         EXPECT_EQ(d.session.Ask(VekUsbRemote_GetStringDescriptor, string), Status_RemoteLengthTooLarge);
         RawClient pipe(s.port);
         ASSERT_EQ(pipe.Ask(VekUsbRemote_OpenPipeSession, U32(d.id)), 0u);
         // Endpoint 0x86 has the direction bit 0x80 set, so it is an IN endpoint and can be read.
         ASSERT_EQ(pipe.Ask(VekUsbRemote_OpenPipe, {0x86, 0}), 0u);
         EXPECT_EQ(pipe.Ask(VekUsbRemote_ReadPipe, U32(4096)), Status_RemoteLengthTooLarge);
         EXPECT_EQ(pipe.Ask(VekUsbRemote_ReadPipe, U32(0xFFFFFFFF)), Status_RemoteLengthTooLarge);
     }},
    {"34 with a length other than 12 + n", false,
     [](Served& s) {
         OpenedDevice d(s.port, s.serial);
         ASSERT_NE(d.id, 0u);
         struct Out {
             const char* name;
             uint32_t data, n;
         };
         // For each case, data is the number of bytes really sent after the 12 fixed ones and n
         // the number claimed. "n above" sends 17 bytes but claims 18, "n below" claims 16.
         const Out outs[] = {{"n above", 5, 6}, {"n below", 5, 4}, {"n huge", 5, 0xFFFFFFFF},
                             {"n that wraps 12 + n to the length", 5, 0xFFFFFFF9}, {"no data, n 1", 0, 1}};
         for (const Out& o : outs) {
             // The data bytes are 0x5A as a mark that can be found again in the device's log.
             std::vector<uint8_t> p(12 + o.data, 0x5A);
             p[1] = 0xA0;
             le::Put32(p.data() + 8, o.n);
             EXPECT_EQ(d.session.Ask(VekUsbRemote_VendorRequestOut, p), Status_RemoteBadArgument) << o.name;
         }
         EXPECT_EQ(d.session.Ask(VekUsbRemote_VendorRequestOut, std::vector<uint8_t>(11, 0)), Status_RemoteBadArgument);
         // Nothing of it reached the device.
         if (s.harness) {
             // A log line ends with a space and the data in lower-case hex, so a request that got
             // through would show up as " 5a5a".
             for (const std::string& e : s.harness->Log("gen0"))
                 EXPECT_EQ(e.find(" 5a5a"), std::string::npos) << e;
         }
     }},
    {"a second 14, 20, 46 or 52 on a session", false,
     [](Served& s) {
         OpenedDevice d(s.port, s.serial);
         ASSERT_NE(d.id, 0u);
         // The record is good and was accepted once; it is refused because the session already has
         // its device.
         EXPECT_EQ(d.session.Ask(VekUsbRemote_OpenDevice, OpenPayload(RecordOf(s.port, s.serial))),
                   Status_RemoteBadArgument);
         ASSERT_EQ(d.session.Ask(VekUsbRemote_SetConfiguration, {0}), 0u);
         RawClient pipe(s.port);
         ASSERT_EQ(pipe.Ask(VekUsbRemote_OpenPipeSession, U32(d.id)), 0u);
         ASSERT_EQ(pipe.Ask(VekUsbRemote_OpenPipe, {0x86, 0}), 0u);
         EXPECT_EQ(pipe.Ask(VekUsbRemote_OpenPipe, {0x02, 0}), Status_RemoteBadArgument);
         EXPECT_EQ(pipe.Ask(VekUsbRemote_ResetPipe, {}), 0u);  // the first pipe stays

         WireDevice mea(s.port);
         ASSERT_NE(mea.id, 0u);
         vekusb_remote_header_t header;
         RawClient dacq(s.port);
         ASSERT_EQ(dacq.Ask(VekUsbRemote_OpenDacqSession, U32(mea.id)), 0u);
         ASSERT_EQ(dacq.Ask(VekUsbRemote_StartIsochReadPipe, StartPayload(150, 8, 4, 8)), 0u);
         // Send and Until replace Ask once the stream runs, because the session can then carry
         // messages other than the reply; Until is told which command to look for.
         ASSERT_EQ(dacq.Send(VekUsbRemote_StartIsochReadPipe, StartPayload(150, 8, 4, 8)), 0u);
         EXPECT_EQ(dacq.Until(VekUsbRemote_StartIsochReadPipe, header), Status_RemoteBadArgument);
         ASSERT_EQ(dacq.Send(VekUsbRemote_StopIsochReadPipe, {}), 0u);
         // A stop that succeeds shows that the refused second start did not end the session.
         EXPECT_EQ(dacq.Until(VekUsbRemote_StopIsochReadPipe, header), 0u);
         RawClient poll(s.port);
         ASSERT_EQ(poll.Ask(VekUsbRemote_OpenStatusPollSession, U32(mea.id)), 0u);
         // The payload is eight bytes with the endpoint, 0x81, in the first.
         ASSERT_EQ(poll.Ask(VekUsbRemote_StartStatusPoll, {0x81, 0, 0, 0, 0, 0, 0, 0}), 0u);
         ASSERT_EQ(poll.Send(VekUsbRemote_StartStatusPoll, {0x81, 0, 0, 0, 0, 0, 0, 0}), 0u);
         EXPECT_EQ(poll.Until(VekUsbRemote_StartStatusPoll, header), Status_RemoteBadArgument);
         ASSERT_EQ(poll.Send(VekUsbRemote_StopStatusPoll, {}), 0u);
         EXPECT_EQ(poll.Until(VekUsbRemote_StopStatusPoll, header), 0u);
     }},
    {"a request with a status, or with a status and a payload", false,
     [](Served& s) {
         OpenedDevice d(s.port, s.serial);
         ASSERT_NE(d.id, 0u);
         d.session.SendRaw(Header(VekUsbRemote_GetStatus, 0, 5));
         EXPECT_TRUE(d.session.ClosedByServer(vek::test::ScaledMs(10000)));
         // A new session is needed, as the server closed the first one.
         OpenedDevice e(s.port, s.serial);
         ASSERT_NE(e.id, 0u);
         // Length 1 matches the one byte that follows, so the status is the single thing wrong
         // with this message.
         std::vector<uint8_t> bytes = Header(VekUsbRemote_SetConfiguration, 1, 1);
         bytes.push_back(0);
         e.session.SendRaw(bytes);
         EXPECT_TRUE(e.session.ClosedByServer(vek::test::ScaledMs(10000)));
     }},
    {"half a header and then silence", true,
     [](Served& s) {
         RawClient half(s.port);
         ASSERT_TRUE(half.Connected());
         // Eight of the 16 header bytes. The server cannot yet act on them and must give up by
         // time.
         half.SendRaw({1, 0, 0, 0, 0, 0, 0, 0});
         // The wait is measured on the virtual clock, so the roughly 10 s cost little real time.
         // The 20000 ms limit lies well above the expected close.
         const platform::Millis took =
             platform::test::VirtualDuration(*s.clock, [&] { EXPECT_TRUE(half.ClosedByServer(20000)); });
         EXPECT_GE(took, 9000);  // the first-message time-out: about 10 s
         EXPECT_LT(took, 12000);
         // Half a header inside an open session is the same silence.
         RawClient opened(s.port);
         ASSERT_EQ(opened.Ask(VekUsbRemote_OpenDeviceSession, {}), 0u);
         // Three bytes of a header, sent after the opening succeeded, so the time-out of a message
         // already begun is tested and not that of the first one.
         opened.SendRaw({25, 0, 0});
         const platform::Millis inside =
             platform::test::VirtualDuration(*s.clock, [&] { EXPECT_TRUE(opened.ClosedByServer(20000)); });
         EXPECT_GE(inside, 9000);
         EXPECT_LT(inside, 12000);
     }},
    {"2,000 idle connections past 1024 descriptors", false,
     [](Served& s) {
         constexpr int kIdle = 2000;
         // This process holds the client end of all 2000 connections and needs room for them
         // besides its other descriptors.
         ASSERT_GE(RaiseDescriptorLimit(kIdle + 256), uint64_t(kIdle + 64));
         // The harness's sockets get numbers past 1024.
         ASSERT_NE(s.harness->Ask("hold 1100", "held "), "");
         std::vector<std::unique_ptr<RawClient>> idle;
         uint32_t most = 0;
         for (int i = 0; i < kIdle; ++i) {
             idle.push_back(std::make_unique<RawClient>(s.port));
             // The connection itself must succeed even beyond the session cap.
             ASSERT_TRUE(idle.back()->Connected()) << i;
             // Sampled at every 250th connection, eight times in the loop, since each count is a
             // round trip to the harness; one more sample follows at the end.
             if (i % 250 == 0)
                 most = std::max(most, s.sessions());
         }
         most = std::max(most, s.sessions());
         EXPECT_LE(most, 65u);  // the cap of 64 client sessions and the gui entry
         {
             // Opened while the 2000 idle connections still stand: they must not keep a working
             // client out. The inner block ends this session before the idle ones are dropped.
             OpenedDevice served(s.port, s.serial);
             ASSERT_NE(served.id, 0u);
             std::vector<uint8_t> got;
             EXPECT_EQ(served.session.Ask(VekUsbRemote_VendorRequestIn, VendorIn(0xA0, 8), &got), 0u);
             EXPECT_EQ(got.size(), 8u);
             EXPECT_LE(s.sessions(), 65u);
         }
         idle.clear();
         // Gives back the descriptors held since the start of the row; otherwise Walk would never
         // see the descriptor count return to its baseline.
         EXPECT_NE(s.harness->Ask("release", "released "), "");
     }},
};

// The after-row check: a vendor request from another client.
void AnotherClientIsServed(Served& s)
{
    // Runs on a connection of its own, so it shows that the server as a whole still works and not
    // merely the session a row used.
    OpenedDevice d(s.port, s.serial);
    ASSERT_NE(d.id, 0u);
    ASSERT_EQ(d.session.Ask(VekUsbRemote_SetConfiguration, {0}), 0u);
    std::vector<uint8_t> got;
    EXPECT_EQ(d.session.Ask(VekUsbRemote_VendorRequestIn, VendorIn(0xA0, 16), &got), 0u);
    // The full 16 bytes are expected, a stricter check than the status alone.
    EXPECT_EQ(got.size(), 16u);
}

// A status poll started and stopped on the MEA amplifier: its loop keeps one
// descriptor of the last poll until the next (bounded, not per poll).
void PollOnce(Served& s)
{
    // Walk calls this before it takes the baseline, so the retained descriptor is already counted
    // when a row later starts a poll.
    WireDevice mea(s.port);
    ASSERT_NE(mea.id, 0u);
    vekusb_remote_header_t header;
    RawClient poll(s.port);
    ASSERT_EQ(poll.Ask(VekUsbRemote_OpenStatusPollSession, U32(mea.id)), 0u);
    ASSERT_EQ(poll.Ask(VekUsbRemote_StartStatusPoll, {0x81, 0, 0, 0, 0, 0, 0, 0}), 0u);
    ASSERT_EQ(poll.Send(VekUsbRemote_StopStatusPoll, {}), 0u);
    EXPECT_EQ(poll.Until(VekUsbRemote_StopStatusPoll, header), 0u);
}

// Warms the server up, measures a baseline and then runs the rows of one clock kind, checking
// after each that sessions, descriptors and threads are back. Warming up has to come first:
// whatever the first use leaves behind would otherwise be blamed on a row.
void Walk(Served& s, bool virtualClock)
{
    // Must be set before the first Becomes, whose pauses drive the virtual time on which the
    // server joins ended sessions.
    g_clock = s.clock;
    // Just the harness is known to have the MEA amplifier; the in-process test plugs a generic
    // device alone.
    if (s.harness)
        PollOnce(s);
    AnotherClientIsServed(s);  // what a served client leaves behind is the baseline
    ASSERT_EQ(Becomes(s.sessions, 1u), 1u);
    // A session leaves the table before its thread is joined: the baseline
    // is what stays the same for a while.
    ProcessResources base = s.resources();
    // Each round takes five pauses, about 50 ms. The loop ends when two successive samples agree,
    // but not before the eleventh round, so it lasts about half a second at least and about 5 s at
    // most.
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 5; ++j)
            Pause();
        const ProcessResources now = s.resources();
        if (now.fds == base.fds && now.threads == base.threads && i >= 10)
            break;
        // Still changing, or too early to tell: the newest sample becomes the candidate.
        base = now;
    }
    for (const Row& row : kRows) {
        if (row.virtualClock != virtualClock)
            continue;
        SCOPED_TRACE(row.name);
        // A failed ASSERT inside a row leaves just that row's function, so the checks below and
        // the remaining rows still run.
        row.run(s);
        // Sessions are awaited first, as their descriptors and threads can go later than their
        // table entries.
        EXPECT_EQ(Becomes(s.sessions, 1u), 1u);
        EXPECT_EQ(Becomes([&] { return s.resources().fds; }, base.fds), base.fds);
        EXPECT_EQ(Becomes([&] { return s.resources().threads; }, base.threads), base.threads);
        AnotherClientIsServed(s);
        // The check above opened a session itself; waiting for its end lets the next row start
        // from a count of 1.
        EXPECT_EQ(Becomes(s.sessions, 1u), 1u);
    }
    // The clock belongs to the calling test and ends with it, so the global pointer must not
    // outlive this call.
    g_clock = nullptr;
}

TEST(RemoteBadInput, EveryRowGetsADefinedReplyOrACloseAndLeavesNothingBehind)
{
    HarnessProcess h;
    ASSERT_NE(h.Port(), 0);
    Served s;
    s.port = h.Port();
    s.harness = &h;
    s.serial = GenericSerial(0);
    s.sessions = [&] {
        const std::string line = h.Ask("sessions", "sessions ");
        // The prefix "sessions " is nine characters long, so "sessions 12" gives 12. A shorter
        // answer gives 0, which differs from the expected 1 and so fails the check.
        return line.size() > 9 ? uint32_t(std::stoul(line.substr(9))) : 0u;
    };
    s.resources = [&] { return h.Resources(); };
    Walk(s, false);
}

TEST(RemoteBadInput, TheRowsOnVirtualTime)
{
    // Declared first and therefore destroyed last: the machine and the server both run on this
    // clock.
    platform::ScopedTestClock clock;
    emulator::kdriver::KernelDriverMachine machine;
    emulator::generic::GenericDevice generic(emulator::generic::GenericDevice::MakeDevice("BADIN" + ScenarioTag()));
    machine.Plug(generic.DevicePtr());
    vekusb_server_settings_t settings;
    // Port 0 lets the system choose a free port, which is then asked from the server.
    settings.port = "0";
    vekusb_server_t* server = nullptr;
    ASSERT_EQ(VekUsb_server_StartWith(settings, &server), 0u);
    Served s;
    VekUsb_server_GetPort(server, &s.port);
    s.clock = &*clock;
    s.serial = "BADIN" + ScenarioTag();
    s.sessions = [&] {
        uint32_t n = 0;
        VekUsb_server_GetSessionCount(server, &n);
        return n;
    };
    // The server lives in this process, so the counts include the test's own sockets; rows must
    // have closed them before the comparison.
    s.resources = [] { return OwnResources(); };
    Walk(s, true);
    // Reached even if an ASSERT in Walk fails, because that returns from Walk alone. The emulated
    // device is still alive at this point as well.
    EXPECT_EQ(VekUsb_server_Stop(&server), 0u);  // before the clock goes
}

}  // namespace
}  // namespace vek::remote::test
