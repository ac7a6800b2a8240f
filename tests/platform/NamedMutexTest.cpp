// Named mutexes: mutual exclusion across processes, recursion, time-outs,
// abandonment by a killed process or an ended thread, safe names and access.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/VirtualTime.h"
#include "platform/Event.h"
#include "platform/NamedMutex.h"
#include "platform/ObjectNames.h"
#include "platform/SystemErrorText.h"

namespace vek::platform {
namespace {

using namespace std::chrono_literals;
using test::Pipe;
using test::Reap;
using test::Spawn;
using test::UniqueName;

// The child programs of these tests; their args start with the mutex's name.

// Finds the mutex made by the test: 0 when it exists already.
VEK_CHILD_PROGRAM(MutexFinder)
{
    uint32_t e = 0;
    return args.size() == 1 && NamedMutex::Open(args[0], &e) && e == kErrorAlreadyExists ? 0 : 1;
}

// The area the children of the exclusion test share (a memfd, by number).
struct Area {
    std::atomic<int> inside;
    std::atomic<int> violations;
    int counter;  // plain on purpose: guarded only by the named mutex
};

// args: name, the area's memfd, rounds. Enters the mutex round after round
// and checks that nobody else is inside.
VEK_CHILD_PROGRAM(MutexCounter)
{
    if (args.size() != 3)
        return 2;
    void* p = mmap(nullptr, sizeof(Area), PROT_READ | PROT_WRITE, MAP_SHARED, std::stoi(args[1]), 0);
    auto m = NamedMutex::Open(args[0]);
    if (p == MAP_FAILED || !m)
        return 2;
    auto* area = static_cast<Area*>(p);
    for (int i = 0, rounds = std::stoi(args[2]); i < rounds; ++i) {
        if (m->Wait(5000) != kWaitObject0)
            return 3;
        if (area->inside.fetch_add(1) != 0)
            area->violations++;
        const int v = area->counter;
        std::this_thread::yield();
        area->counter = v + 1;
        area->inside.fetch_sub(1);
        m->Release();
    }
    return 0;
}

// args: name, "held" pipe's write end, "done" pipe's read end. Holds the
// mutex until told it is done, then releases it.
VEK_CHILD_PROGRAM(MutexHolder)
{
    if (args.size() != 3)
        return 2;
    auto m = NamedMutex::Open(args[0]);
    if (!m || m->Wait(0) != kWaitObject0)
        return 1;
    Pipe::SignalFd(std::stoi(args[1]));
    Pipe::AwaitFd(std::stoi(args[2]));
    m->Release();
    return 0;
}

// args: name, "held" pipe's write end. Takes the mutex twice and waits to be
// killed (bounded even if the parent never kills it).
VEK_CHILD_PROGRAM(MutexHolderUntilKilled)
{
    if (args.size() != 2)
        return 2;
    auto m = NamedMutex::Open(args[0]);
    if (!m || m->Wait(0) != kWaitObject0 || m->Wait(0) != kWaitObject0)
        return 1;
    Pipe::SignalFd(std::stoi(args[1]));
    sleep(30);
    return 2;
}

// args: name, the write end of the pipe to the parent, the read end of the
// pipe from it. Opens the mutex, tells 'o' (or 'x'), and ends when told,
// the handle dying with the process (no destructor runs).
VEK_CHILD_PROGRAM(MutexOpener)
{
    if (args.size() != 3)
        return 2;
    auto h = NamedMutex::Open(args[0]);
    char c = h ? 'o' : 'x';
    if (write(std::stoi(args[1]), &c, 1) != 1 || read(std::stoi(args[2]), &c, 1) != 1)
        _exit(1);
    _exit(0);
}

class NamedMutexTest : public ::testing::Test {
protected:
    void TearDown() override { RemoveNamedMutex(m_name); }
    std::shared_ptr<NamedMutex> Open(uint32_t* error = nullptr)
    {
        auto m = NamedMutex::Open(m_name, error);
        EXPECT_TRUE(m);
        return m;
    }
    const std::string m_name = UniqueName("Global\\VEK_USB_Request_test");
};

TEST_F(NamedMutexTest, FirstOpenCreatesLaterOpensFindIt)
{
    uint32_t error = 1;
    auto a = Open(&error);
    EXPECT_EQ(error, kErrorSuccess);
    auto b = Open(&error);
    EXPECT_EQ(error, kErrorAlreadyExists);
    EXPECT_EQ(b->Name(), m_name);
    EXPECT_EQ(Reap(Spawn("MutexFinder", {m_name})), 0);
}

TEST_F(NamedMutexTest, RecursiveForTheOwnerExclusiveForOthers)
{
    auto m = Open();
    ASSERT_EQ(m->Wait(0), kWaitObject0);
    ASSERT_EQ(m->Wait(0), kWaitObject0);
    uint32_t other = 0;
    std::thread([&] { other = NamedMutex::Open(m_name)->Wait(0); }).join();
    EXPECT_EQ(other, kWaitTimeout);
    EXPECT_EQ(m->Release(), kErrorSuccess);
    std::thread([&] {
        auto h = NamedMutex::Open(m_name);
        other = h->Wait(0);
        EXPECT_EQ(h->Release(), kErrorNotOwner);  // a non-owner cannot release it
    }).join();
    EXPECT_EQ(other, kWaitTimeout);  // still held once
    EXPECT_EQ(m->Release(), kErrorSuccess);
    EXPECT_EQ(m->Release(), kErrorNotOwner);
    std::thread([&] {
        auto h = NamedMutex::Open(m_name);
        other = h->Wait(0);
        h->Release();
    }).join();
    EXPECT_EQ(other, kWaitObject0);
}

TEST_F(NamedMutexTest, MutualExclusionAcrossProcesses)
{
    // Each child enters the mutex many times and checks that nobody else is inside.
    const int memory = memfd_create("area", 0);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(ftruncate(memory, sizeof(Area)), 0);
    void* p = mmap(nullptr, sizeof(Area), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto* area = new (p) Area{};
    constexpr int kChildren = 4, kRounds = 300;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c)
        children.push_back(
            Spawn("MutexCounter", {m_name, std::to_string(memory), std::to_string(kRounds)}, {memory}));
    for (pid_t c : children)
        EXPECT_EQ(Reap(c, 30000), 0);
    EXPECT_EQ(area->violations.load(), 0);
    EXPECT_EQ(area->counter, kChildren * kRounds);
    munmap(p, sizeof(Area));
    close(memory);
}

TEST_F(NamedMutexTest, WaitTimesOutOnVirtualTime)
{
    auto m = Open();
    ASSERT_EQ(m->Wait(0), kWaitObject0);
    ScopedTestClock clock;
    uint32_t result = kWaitFailed;
    const Millis took = test::VirtualDuration(*clock, [&] { result = NamedMutex::Open(m_name)->Wait(5000); });
    EXPECT_EQ(result, kWaitTimeout);
    EXPECT_GE(took, 5000);
    m->Release();
}

TEST_F(NamedMutexTest, WaitTimesOutWhileAnotherProcessHoldsIt)
{
    Pipe held, done;
    const pid_t child = Spawn("MutexHolder", {m_name, held.Args()[1], done.Args()[0]}, {held.fd[1], done.fd[0]});
    ASSERT_TRUE(held.Await());
    auto m = Open();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m->Wait(50), kWaitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
    done.Signal();
    EXPECT_EQ(Reap(child), 0);
    EXPECT_EQ(m->Wait(5000), kWaitObject0);  // released by the child
    m->Release();
}

TEST_F(NamedMutexTest, HolderKilledLeavesItAbandonedToTheNextWaiter)
{
    Pipe held;
    const pid_t child = Spawn("MutexHolderUntilKilled", {m_name, held.Args()[1]}, {held.fd[1]});  // held twice
    ASSERT_TRUE(held.Await());
    auto m = Open();
    EXPECT_EQ(m->Wait(0), kWaitTimeout);
    kill(child, SIGKILL);
    EXPECT_EQ(Reap(child), -SIGKILL);
    EXPECT_EQ(m->Wait(5000), kWaitAbandoned0);
    EXPECT_EQ(m->Release(), kErrorSuccess);  // ours now, once
    EXPECT_EQ(m->Wait(0), kWaitObject0);    // and healthy again
    EXPECT_EQ(m->Release(), kErrorSuccess);
}

TEST_F(NamedMutexTest, ThreadEndingWhileOwningAbandonsIt)
{
    std::thread([&] { EXPECT_EQ(NamedMutex::Open(m_name)->Wait(0), kWaitObject0); }).join();
    auto m = Open();
    EXPECT_EQ(m->Wait(1000), kWaitAbandoned0);
    m->Release();
}

// Whether the segment of a name exists in the system.
bool SegmentExists(const std::string& name)
{
    struct stat st{};
    return stat(("/dev/shm/" + SystemObjectName("mutex", name)).c_str(), &st) == 0;
}

TEST_F(NamedMutexTest, SegmentGoesWithItsLastUserUnlessAThreadStillHoldsIt)
{
    {
        auto a = Open();
        auto b = Open();
        a.reset();
        EXPECT_TRUE(SegmentExists(m_name));  // b still uses it
    }
    EXPECT_FALSE(SegmentExists(m_name));

    // Another process keeps it open: our last close leaves it to that process.
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t child = Spawn("MutexOpener", {m_name, std::to_string(fromChild[1]), std::to_string(toChild[0])},
                              {fromChild[1], toChild[0]});
    char c = 0;
    ASSERT_EQ(read(fromChild[0], &c, 1), 1);
    ASSERT_EQ(c, 'o');
    {
        auto mine = Open();
        ASSERT_EQ(mine->Wait(0), kWaitObject0);
        EXPECT_EQ(mine->Release(), kErrorSuccess);
    }
    EXPECT_TRUE(SegmentExists(m_name));
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    EXPECT_EQ(Reap(child), 0);
    // The process is gone: the next last user removes it.
    Open().reset();
    EXPECT_FALSE(SegmentExists(m_name));
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        close(fd);

    // A thread that holds it keeps it, and the mutex, alive.
    {
        auto held = Open();
        ASSERT_EQ(held->Wait(0), kWaitObject0);
    }
    EXPECT_TRUE(SegmentExists(m_name));
    auto again = Open();
    EXPECT_EQ(again->Wait(0), kWaitObject0);  // recursion of the same holder
    EXPECT_EQ(again->Release(), kErrorSuccess);
    EXPECT_EQ(again->Release(), kErrorSuccess);
    again.reset();
    EXPECT_FALSE(SegmentExists(m_name));
}

TEST(NamedMutexNames, NoPartOfTheNameReachesTheFileSystem)
{
    for (const std::string& name : std::vector<std::string>{"Global\\..\\..\\etc\\passwd", "Global\\a/b/../c", std::string(260, '/')}) {
        const std::string sys = SystemObjectName("mutex", name);
        EXPECT_EQ(sys.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos) << sys;
        EXPECT_LT(sys.size(), 80u);
    }
    EXPECT_NE(NameHash("Global\\MASTER_1"), NameHash("Global\\MASTER_2"));
    EXPECT_NE(NameHash("Global\\MASTER_1"), NameHash("global\\MASTER_1"));  // case matters

    uint32_t error = 0;
    EXPECT_FALSE(NamedMutex::Open("", &error));
    EXPECT_EQ(error, kErrorInvalidParameter);
    EXPECT_FALSE(NamedMutex::Open(std::string(kMaxNamedMutexName + 1, 'x'), &error));
    EXPECT_EQ(error, kErrorFilenameExcedRange);
}

TEST(NamedMutexNames, SegmentOthersCanReachIsRefused)
{
    // Someone made the segment before us, open to everybody: not ours to trust.
    const std::string name = UniqueName("Global\\MUTEX_open");
    const std::string shm = "/" + SystemObjectName("mutex", name);
    const int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    uint32_t error = 0;
    EXPECT_FALSE(NamedMutex::Open(name, &error));
    EXPECT_EQ(error, kErrorAccessDenied);
    if (geteuid() == 0) {  // a segment of another user
        ASSERT_EQ(fchmod(fd, 0600), 0);
        ASSERT_EQ(fchown(fd, 65534, 65534), 0);
        EXPECT_FALSE(NamedMutex::Open(name, &error));
        EXPECT_EQ(error, kErrorAccessDenied);
    }
    close(fd);
    shm_unlink(shm.c_str());
}

TEST(NamedMutexNames, SetUpLockHeldForeverDoesNotHangTheOpener)
{
    // A process hung while setting the segment up (its lock still held).
    const std::string name = UniqueName("Global\\MUTEX_hung");
    const std::string shm = "/" + SystemObjectName("mutex", name);
    const int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ScopedTestClock clock;  // the 2 s pass in virtual time
    uint32_t error = 0;
    EXPECT_FALSE(NamedMutex::Open(name, &error));
    EXPECT_EQ(error, kErrorSemTimeout);
    close(fd);  // the hung process goes: the next open sets it up
    EXPECT_TRUE(NamedMutex::Open(name, &error));
    EXPECT_EQ(error, kErrorSuccess);
    RemoveNamedMutex(name);
}

TEST(NamedMutexNames, HalfInitialisedSegmentIsFinishedByTheNextOpener)
{
    // A creator that died between creating and initialising the segment.
    const std::string name = UniqueName("Global\\MUTEX_half");
    const std::string shm = "/" + SystemObjectName("mutex", name);
    const int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    uint32_t error = 1;
    auto m = NamedMutex::Open(name, &error);
    ASSERT_TRUE(m);
    EXPECT_EQ(error, kErrorSuccess);
    EXPECT_EQ(m->Wait(0), kWaitObject0);
    m->Release();
    RemoveNamedMutex(name);
}

// Sets VEKUSB_SHARED_GROUP for one test.
class SharedGroup {
public:
    explicit SharedGroup(const std::string& value) { setenv("VEKUSB_SHARED_GROUP", value.c_str(), 1); }
    ~SharedGroup() { unsetenv("VEKUSB_SHARED_GROUP"); }
};

// Drops to uid/gid 65534 with the given supplementary groups (child only).
bool BecomeStranger(gid_t supplementary)
{
    return setgroups(1, &supplementary) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

// args: name, the stranger's supplementary group, "member" or the segment's
// shm name of an "outsider". A member meets the lock the test holds; an
// outsider cannot reach the group's segment and gets a lock of its own.
VEK_CHILD_PROGRAM(MutexStranger)
{
    if (args.size() != 3 || !BecomeStranger(static_cast<gid_t>(std::stoul(args[1]))))
        return 1;
    if (args[2] == "member") {
        auto h = NamedMutex::Open(args[0]);
        return h && h->Wait(0) == kWaitTimeout ? 0 : 2;
    }
    if (shm_open(args[2].c_str(), O_RDWR, 0) >= 0)
        return 2;
    auto h = NamedMutex::Open(args[0]);
    const bool own = h && h->Wait(0) == kWaitObject0;
    RemoveNamedMutex(args[0]);
    return own ? 0 : 3;
}

TEST(NamedMutexGroup, MembersOfTheConfiguredGroupShareIt)
{
    const gid_t gid = getegid();
    SharedGroup env(std::to_string(gid));
    const std::string name = UniqueName("Global\\VEK_USB_Request_group");
    EXPECT_EQ(NamedMutexScope().group, true);
    auto m = NamedMutex::Open(name);
    ASSERT_TRUE(m);
    struct stat st{};
    const std::string shm = "/dev/shm/" + SystemObjectName("mutex", name, ObjectScope{true, gid});
    ASSERT_EQ(stat(shm.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, gid);
    ASSERT_EQ(m->Wait(0), kWaitObject0);

    if (geteuid() == 0) {
        // Another user in the group meets the same lock, held by us.
        EXPECT_EQ(Reap(Spawn("MutexStranger", {name, std::to_string(gid), "member"})), 0);
        // A user outside the group gets a lock of its own and cannot reach the group's.
        EXPECT_EQ(Reap(Spawn("MutexStranger", {name, "65534", shm.substr(8)})), 0);
    }
    m->Release();
    RemoveNamedMutex(name);
}

TEST(NamedMutexGroup, GroupOfWhichTheProcessIsNoMemberIsIgnored)
{
    SharedGroup env("65533");  // not a group of ours
    ASSERT_NE(getegid(), 65533u);
    EXPECT_FALSE(NamedMutexScope().group);
    const std::string name = UniqueName("Global\\MUTEX_nogroup");
    const auto m = NamedMutex::Open(name);
    ASSERT_TRUE(m);
    struct stat st{};
    const std::string shm = "/dev/shm/" + SystemObjectName("mutex", name);
    ASSERT_EQ(stat(shm.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    RemoveNamedMutex(name);
}

}  // namespace
}  // namespace vek::platform
