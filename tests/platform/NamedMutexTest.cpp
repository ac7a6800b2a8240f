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
using test::Fork;
using test::Reap;
using test::UniqueName;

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
    const pid_t child = Fork([&] {
        uint32_t e = 0;
        return NamedMutex::Open(m_name, &e) && e == kErrorAlreadyExists ? 0 : 1;
    });
    EXPECT_EQ(Reap(child), 0);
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
    struct Area {
        std::atomic<int> inside;
        std::atomic<int> violations;
        int counter;  // plain on purpose: guarded only by the named mutex
    };
    void* p = mmap(nullptr, sizeof(Area), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto* area = new (p) Area{};
    constexpr int kChildren = 4, kRounds = 300;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c)
        children.push_back(Fork([&] {
            auto m = NamedMutex::Open(m_name);
            if (!m)
                return 2;
            for (int i = 0; i < kRounds; ++i) {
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
        }));
    for (pid_t c : children)
        EXPECT_EQ(Reap(c, 30000), 0);
    EXPECT_EQ(area->violations.load(), 0);
    EXPECT_EQ(area->counter, kChildren * kRounds);
    munmap(p, sizeof(Area));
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
    test::Pipe held, done;
    const pid_t child = Fork([&] {
        auto m = NamedMutex::Open(m_name);
        if (!m || m->Wait(0) != kWaitObject0)
            return 1;
        held.Signal();
        done.Await();
        m->Release();
        return 0;
    });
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
    test::Pipe held;
    const pid_t child = Fork([&] {
        auto m = NamedMutex::Open(m_name);
        if (!m || m->Wait(0) != kWaitObject0 || m->Wait(0) != kWaitObject0)  // held twice
            return 1;
        held.Signal();
        sleep(30);  // bounded even if the parent never kills it
        return 2;
    });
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
    const std::string name = m_name;
    const pid_t child = Fork([&] {
        auto h = NamedMutex::Open(name);
        char c = h ? 'o' : 'x';
        if (write(fromChild[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1)
            return 1;
        return 0;  // the handle dies with the process (no destructor runs)
    });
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
        const pid_t member = Fork([&] {
            if (!BecomeStranger(gid))
                return 1;
            auto h = NamedMutex::Open(name);
            return h && h->Wait(0) == kWaitTimeout ? 0 : 2;
        });
        EXPECT_EQ(Reap(member), 0);
        // A user outside the group gets a lock of its own and cannot reach the group's.
        const pid_t outsider = Fork([&] {
            if (!BecomeStranger(65534))
                return 1;
            if (shm_open(shm.c_str() + 8, O_RDWR, 0) >= 0)
                return 2;
            auto h = NamedMutex::Open(name);
            const bool own = h && h->Wait(0) == kWaitObject0;
            RemoveNamedMutex(name);
            return own ? 0 : 3;
        });
        EXPECT_EQ(Reap(outsider), 0);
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
