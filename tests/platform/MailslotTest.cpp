// Mailslots: records whole and in order across processes, buffers never
// overrun, writers and servers of another user refused, names and time-outs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/VirtualTime.h"
#include "platform/Mailslot.h"
#include "platform/ObjectNames.h"
#include "platform/SystemErrorText.h"

namespace vek::platform {
namespace {

using namespace std::chrono_literals;
using test::Fork;
using test::Reap;

// Runs a mailslot server in the test process against writers on the same thread, on other threads
// and in child processes. A test takes a name from SlotName, creates the server before opening a
// client, since Open fails without one, and compares what Read delivers with what was written.
// RecordFor lets parent and child compute the same bytes without exchanging them. The tests about
// foreign users go below the client class to the raw socket address, and their child needs root to
// change its uid.
std::string SlotName() { return test::UniqueName("\\\\.\\mailslot\\status"); }

// Record i: i+1 bytes (capped), each byte derived from i, so that a record
// cut, merged or reordered shows.
std::vector<unsigned char> RecordFor(int i)
{
    // Lengths run from 1 to 700 and differ between neighbours: record 0 has 1 byte, record 1 has
    // 38, record 18 has 667, and record 19 wraps to 4 (703 % 700 + 1). All fit the reader's
    // 1024-byte buffer.
    std::vector<unsigned char> r(static_cast<size_t>(1 + (i * 37) % 700));
    // Values wrap at 256. Record 1 starts 7, 8, 9 and record 2 starts 14, 15, 16, so a shifted or
    // swapped record does not match.
    for (size_t k = 0; k < r.size(); ++k)
        r[k] = static_cast<unsigned char>(i * 7 + k);
    return r;
}

// args: the slot's name, the "queued" pipe's write end, records, the record
// after which it tells that the records so far were queued unread.
VEK_CHILD_PROGRAM(MailslotWriter)
{
    // The exit code tells the parent which step failed: 3 for the arguments, 1 for the open, 2 for
    // a write.
    if (args.size() != 4)
        return 3;
    auto client = MailslotClient::Open(args[0]);
    if (!client)
        return 1;
    const int records = std::stoi(args[2]), queued = std::stoi(args[3]);
    for (int i = 0; i < records; ++i) {
        // Tested before record i is written: with queued = 100, records 0 to 99 have been accepted
        // when the parent is released. The value must lie below the record count, or the signal
        // never comes.
        if (i == queued)
            test::Pipe::SignalFd(std::stoi(args[1]));  // written while nobody read
        const auto r = RecordFor(i);
        if (client->Write(r.data(), r.size(), 5000) != kErrorSuccess)
            return 2;
    }
    return 0;
}

// The socket address a mailslot of this name has for the current user.
sockaddr_un RawAddress(const std::string& lowerName, socklen_t* len)
{
    const std::string sys = SystemObjectName("slot", lowerName);
    // Zeroing leaves sun_path[0] as the NUL that marks a Linux abstract address. The name follows
    // from byte 1 without a terminator, so it may take at most sizeof sun_path - 1 bytes.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The length set next covers just the family, the leading NUL and the name. Every counted byte
    // belongs to an abstract name, so passing the full structure size would address a different
    // socket.
    std::memcpy(a.sun_path + 1, sys.data(), sys.size());
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sys.size());
    return a;
}

TEST(Mailslot, RecordsFromAnotherProcessArriveWholeAndInOrder)
{
    const std::string name = SlotName();
    auto server = MailslotServer::Create(name, 0, kMailslotWaitForever);
    ASSERT_TRUE(server);
    constexpr int kRecords = 300, kQueued = 100;  // far more than a queue of ten would take
    test::Pipe queued;
    // The pipe's write end goes over twice: as text for the child to parse, and as a descriptor in
    // the list given to Spawn.
    const pid_t child = test::Spawn(
        "MailslotWriter", {name, queued.Args()[1], std::to_string(kRecords), std::to_string(kQueued)}, {queued.fd[1]});
    // Nothing is read before this returns, so the first 100 records must be held without a reader.
    ASSERT_TRUE(queued.Await());
    std::vector<unsigned char> buf(1024);
    for (int i = 0; i < kRecords; ++i) {
        size_t n = 0;
        ASSERT_EQ(server->Read(buf.data(), buf.size(), &n, 1000), kErrorSuccess) << i;
        const auto want = RecordFor(i);
        ASSERT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + static_cast<long>(n)), want) << i;
    }
    EXPECT_EQ(Reap(child), 0);
    // A nonzero start shows that a failed Read clears the size. The child has already exited, so
    // no record can still be on its way and a time-out of 0 is enough.
    size_t n = 7;
    EXPECT_EQ(server->Read(buf.data(), buf.size(), &n, 0), kErrorSemTimeout);
    EXPECT_EQ(n, 0u);
}

TEST(Mailslot, SeveralWritersEachKeepTheirOrder)
{
    const std::string name = SlotName();
    auto server = MailslotServer::Create(name, 0, 2000);
    ASSERT_TRUE(server);
    constexpr int kWriters = 3, kEach = 50;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            auto client = MailslotClient::Open(name);
            ASSERT_TRUE(client);
            for (int i = 0; i < kEach; ++i) {
                // Writer number and sequence number; both stay below 256, so one byte each is
                // enough.
                const unsigned char rec[2] = {static_cast<unsigned char>(w), static_cast<unsigned char>(i)};
                EXPECT_EQ(client->Write(rec, 2), kErrorSuccess);
            }
        });
    // The sequence number due next from each writer. Writers may interleave freely: (0,0), (2,0),
    // (0,1) passes, while (0,1) before (0,0) fails.
    int next[kWriters] = {};
    for (int k = 0; k < kWriters * kEach; ++k) {
        unsigned char rec[2];
        size_t n = 0;
        ASSERT_EQ(server->Read(rec, 2, &n), kErrorSuccess);
        ASSERT_EQ(n, 2u);
        // Must come before rec[0] is used as an index into next.
        ASSERT_LT(rec[0], kWriters);
        EXPECT_EQ(rec[1], next[rec[0]]++);
    }
    for (auto& t : writers)
        t.join();
}

TEST(Mailslot, LongRecordNeverOverrunsTheReader)
{
    const std::string name = SlotName();
    auto server = MailslotServer::Create(name, 0, 1000);
    auto client = MailslotClient::Open(name);
    ASSERT_TRUE(server && client);
    std::vector<unsigned char> big(100, 0xAB);
    ASSERT_EQ(client->Write(big.data(), big.size()), kErrorSuccess);

    // The array is larger than the 10 bytes offered to Read, so the fill pattern also reveals a
    // write past the offered end.
    unsigned char small[16];
    std::memset(small, 0x11, sizeof small);
    size_t n = 99;
    EXPECT_EQ(server->Read(small, 10, &n), kErrorInsufficientBuffer);
    EXPECT_EQ(n, 0u);
    for (unsigned char c : small)
        EXPECT_EQ(c, 0x11);  // nothing written, not even inside the 10 bytes
    EXPECT_EQ(server->NextMessageSize(), 100u);  // the record stays

    std::vector<unsigned char> fit(100);
    EXPECT_EQ(server->Read(fit.data(), fit.size(), &n), kErrorSuccess);
    EXPECT_EQ(fit, big);
    EXPECT_EQ(server->NextMessageSize(), kMailslotNoMessage);

    // Zero-length records are records too.
    ASSERT_EQ(client->Write(nullptr, 0), kErrorSuccess);
    // An empty record reports 0, which is why an empty mailslot needs the separate value
    // kMailslotNoMessage.
    EXPECT_EQ(server->NextMessageSize(), 0u);
    EXPECT_EQ(server->Read(nullptr, 0, &n), kErrorSuccess);
    EXPECT_EQ(n, 0u);

    // big holds only 100 bytes, so the length has to be rejected before any data is touched. A
    // null pointer is accepted with length 0 only, as the two null writes show.
    EXPECT_EQ(client->Write(big.data(), kMaxMailslotRecord + 1), kErrorInvalidParameter);
    EXPECT_EQ(client->Write(nullptr, 3), kErrorInvalidParameter);
}

TEST(Mailslot, RecordsAboveTheMaximumSizeAreDropped)
{
    const std::string name = SlotName();
    auto server = MailslotServer::Create(name, 50, 1000);
    auto client = MailslotClient::Open(name);
    ASSERT_TRUE(server && client);
    std::vector<unsigned char> big(51, 1), ok(50, 2);
    // One byte over the limit of 50, yet the write succeeds: the writer is not told, and the loss
    // shows only in the server's DroppedRecords.
    ASSERT_EQ(client->Write(big.data(), big.size()), kErrorSuccess);
    ASSERT_EQ(client->Write(ok.data(), ok.size()), kErrorSuccess);
    std::vector<unsigned char> buf(200);
    size_t n = 0;
    ASSERT_EQ(server->Read(buf.data(), buf.size(), &n), kErrorSuccess);
    EXPECT_EQ(n, 50u);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(server->DroppedRecords(), 1u);
}

TEST(Mailslot, WritersOfAnotherUserAreRefused)
{
    const std::string name = SlotName();
    auto server = MailslotServer::Create(name, 0, 200);
    ASSERT_TRUE(server);
    {
        // As seen from a server that trusts someone else, we are the stranger.
        server->SetTrustedUidForTesting(geteuid() + 1);
        auto client = MailslotClient::Open(name);
        ASSERT_TRUE(client);
        const char rec[] = "not yours";
        // The result is left unchecked; what counts is that the server delivers nothing and counts
        // one refusal.
        client->Write(rec, sizeof rec);
        char buf[64];
        size_t n = 0;
        EXPECT_EQ(server->Read(buf, sizeof buf, &n, 0), kErrorSemTimeout);
        EXPECT_EQ(server->RefusedWriters(), 1u);
        // Trust goes back to the real user, so the second half depends on a true uid mismatch.
        server->SetTrustedUidForTesting(geteuid());
    }
    if (geteuid() != 0)
        return;  // a real stranger needs the right to change uid
    std::string lower = name;
    // The raw address is built from the lower-case name. The cast to unsigned char is needed
    // because tolower is undefined for negative values other than EOF.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    socklen_t len;
    const sockaddr_un addr = RawAddress(lower, &len);
    const pid_t child = Fork([&] {
        // The group has to change first: once setuid has given up root, setgid would be denied.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 1;
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0)
            return 2;
        // The server may already have closed the connection. MSG_NOSIGNAL makes that an ignored
        // error instead of a SIGPIPE, which would kill the child and spoil its exit code of 0.
        const unsigned char rec[] = {0x01, 'x'};
        (void)send(fd, rec, sizeof rec, MSG_NOSIGNAL);
        return 0;
    });
    EXPECT_EQ(Reap(child), 0);
    char buf[64];
    size_t n = 0;
    EXPECT_EQ(server->Read(buf, sizeof buf, &n, 100), kErrorSemTimeout);
    // The counter is cumulative: the simulated stranger above plus this real one.
    EXPECT_EQ(server->RefusedWriters(), 2u);
}

TEST(Mailslot, ServerOfAnotherUserIsRefusedByTheClient)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the right to change uid";
    // A stranger squats the socket name of our mailslot.
    const std::string name = SlotName();
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    socklen_t len;
    const sockaddr_un addr = RawAddress(lower, &len);
    // bound tells the parent that the socket is listening; done keeps the child alive, because an
    // abstract name disappears once its socket is closed.
    test::Pipe bound, done;
    const pid_t child = Fork([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 1;
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0)
            return 2;
        bound.Signal();
        done.Await();
        return 0;
    });
    ASSERT_TRUE(bound.Await());
    uint32_t error = 0;
    // Listening is enough for a connect to succeed without an accept, so the client does reach
    // this socket and has to turn it down because of its owner.
    EXPECT_FALSE(MailslotClient::Open(name, &error));
    EXPECT_EQ(error, kErrorAccessDenied);
    EXPECT_FALSE(MailslotServer::Create(name, 0, 0, &error));  // the name is taken
    EXPECT_EQ(error, kErrorAlreadyExists);
    done.Signal();
    EXPECT_EQ(Reap(child), 0);
}

TEST(Mailslot, NamesAndTheirErrors)
{
    const std::string name = SlotName();
    // Starts as a failure code so that a successful Create has to overwrite it.
    uint32_t error = 1;
    auto server = MailslotServer::Create(name, 0, 0, &error);
    ASSERT_TRUE(server);
    EXPECT_EQ(error, kErrorSuccess);

    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(MailslotServer::Create(upper, 0, 0, &error));  // names ignore case
    EXPECT_EQ(error, kErrorAlreadyExists);
    EXPECT_TRUE(MailslotClient::Open(upper, &error));

    struct Case {
        std::string name;
        uint32_t error;
    };
    // In order: no prefix, an empty name, another host part, another kind of object, and a name of
    // kMaxMailslotName characters behind the prefix, which gets the length error rather than the
    // syntax error.
    for (const Case& c : std::vector<Case>{{"status", kErrorInvalidName},
                                           {"\\\\.\\mailslot\\", kErrorInvalidName},
                                           {"\\\\*\\mailslot\\x", kErrorInvalidName},
                                           {"\\\\.\\pipe\\x", kErrorInvalidName},
                                           {"\\\\.\\mailslot\\" + std::string(kMaxMailslotName, 'a'),
                                            kErrorFilenameExcedRange}}) {
        EXPECT_FALSE(MailslotServer::Create(c.name, 0, 0, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_FALSE(MailslotClient::Open(c.name, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // A well-formed name that nobody serves is reported differently from a malformed one.
    EXPECT_FALSE(MailslotClient::Open(SlotName(), &error));
    EXPECT_EQ(error, kErrorFileNotFound);
}

TEST(Mailslot, ReadTimesOutOnVirtualTime)
{
    ScopedTestClock clock;
    auto server = MailslotServer::Create(SlotName(), 0, 5000);
    ASSERT_TRUE(server);
    uint32_t result = 0;
    const Millis took = test::VirtualDuration(*clock, [&] {
        char buf[8];
        size_t n;
        result = server->Read(buf, sizeof buf, &n);  // the mailslot's own time-out
    });
    EXPECT_EQ(result, kErrorSemTimeout);
    EXPECT_GE(took, 5000);
}

TEST(Mailslot, WriteAfterTheServerHasGoneFails)
{
    const std::string name = SlotName();
    auto server = MailslotServer::Create(name, 0, 0);
    auto client = MailslotClient::Open(name);
    ASSERT_TRUE(server && client);
    // The client stays connected while its server goes away. The write must report this as a
    // return code, not through a signal that ends the process.
    server.reset();
    const char rec[] = "late";
    EXPECT_EQ(client->Write(rec, sizeof rec), kErrorBrokenPipe);
    // The name is free again.
    EXPECT_TRUE(MailslotServer::Create(name, 0, 0));
}

}  // namespace
}  // namespace vek::platform
