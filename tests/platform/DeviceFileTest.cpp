// The device-file seam: the driver registry, synchronous and overlapped I/O,
// cancellation and close, and device-change subscriptions, over a fake driver.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/DeviceFile.h"
#include "platform/SystemErrorText.h"

namespace vek::platform {
namespace {

// Keeps every request it is handed, or answers at once when told to.
class FakeFile : public DriverFile {
public:
    void IoControl(const std::shared_ptr<IoRequest>& r) override { Handle(r); }
    void Read(const std::shared_ptr<IoRequest>& r) override { Handle(r); }
    void Write(const std::shared_ptr<IoRequest>& r) override { Handle(r); }
    void Close() override { closed = true; }
    bool ReadsCallerBuffer() const override { return readsCallerBuffer; }
    bool InPlace() const override { return inPlace; }

    // Hands out the oldest kept request and drops it from the list, or returns null when there is
    // none. Tests that start an operation on another thread poll this or Kept until the request
    // has arrived.
    std::shared_ptr<IoRequest> Take()
    {
        std::lock_guard lock(mutex);
        if (kept.empty())
            return nullptr;
        auto r = kept.front();
        kept.erase(kept.begin());
        return r;
    }
    size_t Kept()
    {
        std::lock_guard lock(mutex);
        return kept.size();
    }

    // Runs inside Handle with the mutex held, so an answer must not call Take or Kept: the mutex
    // is not recursive. Set it before starting the operation it is meant for, as the assignment
    // itself takes no lock.
    std::function<void(const std::shared_ptr<IoRequest>&)> answer;  // empty: keep the request
    bool readsCallerBuffer = false;
    bool inPlace = false;  // read when a file is opened
    std::atomic<bool> closed{false};
    std::vector<uint8_t> lastInput, lastCallerBuffer;

private:
    // Control, read and write requests all end here. The input and caller bytes are copied first,
    // so a test can still compare them after the request has completed or its buffer has gone.
    void Handle(const std::shared_ptr<IoRequest>& r)
    {
        std::lock_guard lock(mutex);
        lastInput.assign(r->Input().begin(), r->Input().end());
        lastCallerBuffer.assign(r->CallerBuffer().begin(), r->CallerBuffer().end());
        if (answer)
            answer(r);
        else
            kept.push_back(r);
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<IoRequest>> kept;
};

// A driver that hands out the same FakeFile for every open, so all handles opened through it share
// one answer, one list of kept requests and one closed flag.
class FakeDriver : public DeviceFileDriver {
public:
    explicit FakeDriver(std::string n) : name(std::move(n)) {}
    uint32_t Open(std::string_view path, uint32_t, std::shared_ptr<DriverFile>& out) override
    {
        lastPath = std::string(path);
        if (path.ends_with("missing"))
            return kErrorFileNotFound;
        out = file;
        return kErrorSuccess;
    }
    std::vector<DeviceInterface> Interfaces(std::string_view cls) override
    {
        // The comparison is exact, yet the registry test asks for "{C}" and expects an answer from
        // each driver, so the class has to arrive here in lower case.
        if (cls == "{c}")
            return {{"\\\\?\\" + name, "USB\\" + name}};
        return {};
    }
    std::string name;
    std::string lastPath;
    std::shared_ptr<FakeFile> file = std::make_shared<FakeFile>();
};

// Registers the fake driver and opens one overlapped handle for each test. The driver is made by
// the member initialiser, before SetUp runs, so a derived fixture can still configure the file
// before it is opened.
class DeviceFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registration = RegisterDeviceFileDriver("\\\\?\\", driver);
        ASSERT_EQ(OpenDeviceFile("\\\\?\\dev", kOpenOverlapped, handle), kErrorSuccess);
    }
    // The result is not checked, because some tests have already closed the handle themselves.
    void TearDown() override { CloseDeviceFile(handle); }

    std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>("dev");
    DriverRegistration registration;
    FileHandle handle = kInvalidFile;
};

// Holds only while no registration from another test is alive. DriverRegistration objects undo
// their registration when they go, which keeps the tests independent of each other.
TEST(DeviceFileRegistry, WithoutDriversEveryPathIsNotFound)
{
    for (const char* path : {"\\\\?\\usb#vid_1234&pid_0001#x#{c}", "\\\\.\\QX_CardDevice0", "", "relative"}) {
        // Starts as a value other than kInvalidFile, so the check below shows that a failed open
        // overwrites the caller's handle.
        FileHandle h{77};
        EXPECT_EQ(OpenDeviceFile(path, 0, h), kErrorFileNotFound) << path;
        EXPECT_EQ(h, kInvalidFile);
    }
    EXPECT_TRUE(EnumerateDeviceInterfaces("{c}").empty());
}

TEST(DeviceFileRegistry, LongestPrefixThenLatestWinsAndUnregisterRestores)
{
    auto general = std::make_shared<FakeDriver>("general");
    auto special = std::make_shared<FakeDriver>("special");
    auto later = std::make_shared<FakeDriver>("later");
    DriverRegistration g = RegisterDeviceFileDriver("\\\\?\\", general);
    DriverRegistration s = RegisterDeviceFileDriver("\\\\?\\USB#", special);
    FileHandle h;
    ASSERT_EQ(OpenDeviceFile("\\\\?\\usb#vid", 0, h), kErrorSuccess);  // prefixes compare without case
    EXPECT_EQ(special->lastPath, "\\\\?\\usb#vid");
    CloseDeviceFile(h);
    ASSERT_EQ(OpenDeviceFile("\\\\?\\hid#x", 0, h), kErrorSuccess);
    EXPECT_EQ(general->lastPath, "\\\\?\\hid#x");
    CloseDeviceFile(h);

    {
        // This prefix differs from the special driver's only in case, so both match at equal
        // length and the later registration decides. Leaving the block removes it, and the next
        // open reaches the special driver again.
        DriverRegistration l = RegisterDeviceFileDriver("\\\\?\\usb#", later);
        ASSERT_EQ(OpenDeviceFile("\\\\?\\usb#a", 0, h), kErrorSuccess);
        EXPECT_EQ(later->lastPath, "\\\\?\\usb#a");
        CloseDeviceFile(h);
        const auto all = EnumerateDeviceInterfaces("{C}");
        ASSERT_EQ(all.size(), 3u);  // every driver, in registration order
        EXPECT_EQ(all[0].path, "\\\\?\\general");
        EXPECT_EQ(all[2].instanceId, "USB\\later");
    }
    ASSERT_EQ(OpenDeviceFile("\\\\?\\usb#b", 0, h), kErrorSuccess);
    EXPECT_EQ(special->lastPath, "\\\\?\\usb#b");
    CloseDeviceFile(h);

    EXPECT_EQ(OpenDeviceFile("\\\\?\\usb#missing", 0, h), kErrorFileNotFound);  // the driver's own answer
    s.Reset();
    g.Reset();
    EXPECT_EQ(OpenDeviceFile("\\\\?\\usb#b", 0, h), kErrorFileNotFound);
    // An empty prefix or a null driver gives an inactive registration rather than an entry that
    // would match every path or have nothing to call.
    EXPECT_FALSE(RegisterDeviceFileDriver("", general).Active());
    EXPECT_FALSE(RegisterDeviceFileDriver("\\\\.\\", nullptr).Active());
}

TEST_F(DeviceFileTest, SynchronousControlCopiesTheAnswerAndReportsItsLength)
{
    // The answer is the input reversed, so {1, 2, 3} comes back as {3, 2, 1} and cannot be
    // mistaken for an untouched or echoed buffer.
    driver->file->answer = [](const std::shared_ptr<IoRequest>& r) {
        std::vector<uint8_t> out(r->Input().rbegin(), r->Input().rend());
        r->Complete(kErrorSuccess, out);
    };
    const std::array<uint8_t, 3> in{1, 2, 3};
    std::array<uint8_t, 8> out{};
    uint32_t returned = 99;
    EXPECT_EQ(DeviceIoControl(handle, 0x70DD2004, in.data(), 3, out.data(), 8, &returned, nullptr), kErrorSuccess);
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ((std::array<uint8_t, 4>{out[0], out[1], out[2], out[3]}), (std::array<uint8_t, 4>{3, 2, 1, 0}));
    EXPECT_TRUE(driver->file->lastCallerBuffer.empty());  // buffered method: the output buffer is not sent

    // The driver answers more than the buffer holds: nothing is written.
    std::array<uint8_t, 2> small{0xEE, 0xEE};
    EXPECT_EQ(DeviceIoControl(handle, 0x70DD2004, in.data(), 3, small.data(), 2, &returned, nullptr),
              kErrorInsufficientBuffer);
    // The variable still holds 3 from the first call, so 0 shows that a refused answer resets the
    // count.
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(small, (std::array<uint8_t, 2>{0xEE, 0xEE}));
}

TEST_F(DeviceFileTest, DirectMethodControlsCarryTheOutputBufferToTheDriver)
{
    driver->file->answer = [](const std::shared_ptr<IoRequest>& r) {
        // The driver reports the size of the caller buffer it was given and supplies no data. A
        // returned count of 4 therefore proves that the output buffer reached it.
        r->CompleteCount(kErrorSuccess, static_cast<uint32_t>(r->CallerBuffer().size()));
    };
    const std::array<uint8_t, 9> block{0, 0, 0x02, 0, 0x41, 8, 0, 5, 0};
    const std::array<uint8_t, 4> payload{0xDE, 0xAD, 0xBE, 0xEF};
    uint32_t returned = 0;
    // The payload of an OUT transfer travels in the output buffer, which the
    // seam never writes back (it may be read-only memory).
    EXPECT_EQ(DeviceIoControl(handle, 0x70DD2026, block.data(), 9, const_cast<uint8_t*>(payload.data()), 4, &returned,
                              nullptr),
              kErrorSuccess);
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(driver->file->lastInput, std::vector<uint8_t>(block.begin(), block.end()));
    EXPECT_EQ(driver->file->lastCallerBuffer, std::vector<uint8_t>(payload.begin(), payload.end()));
}

TEST_F(DeviceFileTest, PendingOperationCompletesThroughTheEvent)
{
    auto event = Event::Create(true, true);  // signalled before: the start resets it
    Overlapped ov(event);
    std::array<uint8_t, 16> buffer{};
    uint32_t read = 55;
    ASSERT_EQ(ReadFile(handle, buffer.data(), 16, &read, &ov), kErrorIoPending);
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(event->IsSet());
    EXPECT_TRUE(ov.Pending());
    // Without the wait flag an unfinished operation is reported as incomplete instead of blocking,
    // which matters here because nothing has completed the request yet.
    EXPECT_EQ(GetOverlappedResult(handle, ov, &read, false), kErrorIoIncomplete);

    auto request = driver->file->Take();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Kind(), IoKind::Read);
    EXPECT_EQ(request->OutputCapacity(), 16u);
    // The first Complete sets the event, so the main thread may wake before the second one has
    // run. The join comes before the result is read, so the checks also show that the late failure
    // did not replace the success.
    std::thread completer([&] {
        const std::array<uint8_t, 5> data{9, 8, 7, 6, 5};
        EXPECT_TRUE(request->Complete(kErrorSuccess, data));
        EXPECT_FALSE(request->Complete(kErrorGenFailure));  // only the first completion counts
    });
    EXPECT_EQ(event->Wait(-1), kWaitObject0);
    completer.join();
    EXPECT_EQ(GetOverlappedResult(handle, ov, &read, false), kErrorSuccess);
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(ov.Transferred(), 5u);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(buffer[4], 5);
    // Five of the sixteen bytes were answered, and the byte after them keeps its old value.
    EXPECT_EQ(buffer[5], 0);
}

TEST_F(DeviceFileTest, ImmediateCompletionReturnsAtOnceAndStillSignals)
{
    // The request completes inside the WriteFile call itself, which is why the call returns
    // success and not pending.
    driver->file->answer = [](const std::shared_ptr<IoRequest>& r) { r->CompleteCount(kErrorSuccess, 3); };
    auto event = Event::Create(false, false);
    Overlapped ov(event);
    const std::array<uint8_t, 3> data{1, 2, 3};
    uint32_t written = 0;
    EXPECT_EQ(WriteFile(handle, data.data(), 3, &written, &ov), kErrorSuccess);
    EXPECT_EQ(written, 3u);
    // A wait of 0 does not block, so it succeeds only if the event was signalled by the time
    // WriteFile returned.
    EXPECT_EQ(event->Wait(0), kWaitObject0);
    EXPECT_EQ(driver->file->lastInput, std::vector<uint8_t>(data.begin(), data.end()));

    // A write cannot report more bytes than it carried.
    driver->file->answer = [](const std::shared_ptr<IoRequest>& r) { r->CompleteCount(kErrorSuccess, 4); };
    // Four bytes reported for a three-byte write is a failure. The same Overlapped can be used
    // again because its first operation has finished.
    EXPECT_EQ(WriteFile(handle, data.data(), 3, &written, &ov), kErrorInsufficientBuffer);
}

TEST_F(DeviceFileTest, CancelIoAbortsOnlyTheCallingThreadsOperations)
{
    Overlapped mine(Event::Create(true, false));
    Overlapped theirs(Event::Create(true, false));
    std::array<uint8_t, 4> a{}, b{};
    // The read belongs to this thread, which has ended before the cancel. Its operation stays
    // pending all the same and is left for the close to abort.
    std::thread other([&] { EXPECT_EQ(ReadFile(handle, b.data(), 4, nullptr, &theirs), kErrorIoPending); });
    other.join();
    ASSERT_EQ(ReadFile(handle, a.data(), 4, nullptr, &mine), kErrorIoPending);

    EXPECT_EQ(CancelIo(handle), kErrorSuccess);
    uint32_t n = 0;
    EXPECT_EQ(GetOverlappedResult(handle, mine, &n, true), kErrorOperationAborted);
    EXPECT_TRUE(mine.GetEvent()->IsSet());
    EXPECT_TRUE(theirs.Pending());

    // Closing aborts what is left, then tells the driver.
    EXPECT_EQ(CloseDeviceFile(handle), kErrorSuccess);
    // The handle is closed by now, so the outcome has to come from the Overlapped itself. The wait
    // flag does not block because the close has already ended the operation.
    EXPECT_EQ(GetOverlappedResult(handle, theirs, &n, true), kErrorOperationAborted);
    EXPECT_TRUE(driver->file->closed);
    // The driver completing a kept request late changes nothing.
    while (auto r = driver->file->Take())
        EXPECT_FALSE(r->Complete(kErrorSuccess));
}

TEST_F(DeviceFileTest, SynchronousCallWaitsForTheDriver)
{
    FileHandle sync;
    ASSERT_EQ(OpenDeviceFile("\\\\?\\dev", 0, sync), kErrorSuccess);
    // Has to start before the read, since the main thread then blocks inside ReadFile. It polls
    // because the request may not have reached the driver yet.
    std::thread completer([&] {
        std::shared_ptr<IoRequest> r;
        while (!(r = driver->file->Take()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::array<uint8_t, 2> data{4, 2};
        r->Complete(kErrorSuccess, data);
    });
    std::array<uint8_t, 4> buffer{};
    uint32_t read = 0;
    Overlapped ov;  // ignored for waiting on a handle opened without overlapped I/O
    EXPECT_EQ(ReadFile(sync, buffer.data(), 4, &read, &ov), kErrorSuccess);
    completer.join();
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(buffer[1], 2);
    CloseDeviceFile(sync);
}

TEST_F(DeviceFileTest, ADriverThatNeverAnswersEndsTheWaitWithATimeOut)
{
    ScopedTestClock clock(false);  // virtual time moves only when the test says so
    FileHandle sync;
    ASSERT_EQ(OpenDeviceFile("\\\\?\\dev", 0, sync), kErrorSuccess);
    std::array<uint8_t, 4> buffer{0x11, 0x11, 0x11, 0x11};
    // The marker stands for a call that has not returned. It is atomic because the main thread
    // looks at it while the caller is still inside ReadFile.
    std::atomic<uint32_t> status{0xFFFFFFFF};
    std::thread caller([&] {
        uint32_t read = 0;
        status = ReadFile(sync, buffer.data(), 4, &read, nullptr);
    });
    // The clock may move only once the read is under way. Time advanced earlier would not count
    // towards its bound, and the join below could then wait for ever.
    while (driver->file->Kept() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock->Advance(kSyncIoBoundMs - 1);
    // Real time, to give the caller a chance to return too early. The virtual clock stands 1 ms
    // short of the bound meanwhile, and the next step reaches it exactly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(status.load(), 0xFFFFFFFFu) << "still waiting within the bound";
    clock->Advance(1);
    caller.join();
    EXPECT_EQ(status.load(), kErrorSemTimeout);
    // The driver answering late writes nothing into the buffer let go.
    auto r = driver->file->Take();
    ASSERT_TRUE(r);
    const std::array<uint8_t, 4> data{1, 2, 3, 4};
    // The time-out already completed the request, so this answer is not the first and is refused.
    EXPECT_FALSE(r->Complete(kErrorSuccess, data));
    EXPECT_EQ(buffer, (std::array<uint8_t, 4>{0x11, 0x11, 0x11, 0x11}));
    CloseDeviceFile(sync);
}

TEST_F(DeviceFileTest, DroppedOverlappedLetsALateAnswerGoNowhere)
{
    std::array<uint8_t, 4> buffer{0x11, 0x11, 0x11, 0x11};
    {
        // The inner block destroys the Overlapped while its read is pending, and the driver still
        // holds the request.
        Overlapped ov;
        ASSERT_EQ(ReadFile(handle, buffer.data(), 4, nullptr, &ov), kErrorIoPending);
    }
    auto r = driver->file->Take();
    ASSERT_TRUE(r);
    const std::array<uint8_t, 4> data{1, 2, 3, 4};
    // Unlike after a time-out or a cancel, this is the first completion and is accepted.
    // Destroying the Overlapped only cut the request off from the buffer, which keeps its 0x11
    // bytes.
    EXPECT_TRUE(r->Complete(kErrorSuccess, data));
    EXPECT_EQ(buffer, (std::array<uint8_t, 4>{0x11, 0x11, 0x11, 0x11}));
}

TEST_F(DeviceFileTest, BadHandlesAndArgumentsAreRefused)
{
    std::array<uint8_t, 4> buffer{};
    Overlapped ov;
    ASSERT_EQ(ReadFile(handle, buffer.data(), 4, nullptr, &ov), kErrorIoPending);
    EXPECT_EQ(ReadFile(handle, buffer.data(), 4, nullptr, &ov), kErrorInvalidParameter);  // record still in use
    // A null pointer with a length of 4 is refused, for the input here and for the read buffer
    // below. Null with length 0 is a valid empty buffer, as the exception test relies on.
    EXPECT_EQ(DeviceIoControl(handle, 1, nullptr, 4, nullptr, 0, nullptr, nullptr), kErrorInvalidParameter);
    EXPECT_EQ(ReadFile(handle, nullptr, 4, nullptr, nullptr), kErrorInvalidParameter);
    Overlapped unused;
    // An Overlapped that never started an operation has no result to give, so this is an argument
    // error and not an incomplete operation.
    EXPECT_EQ(GetOverlappedResult(handle, unused, nullptr, false), kErrorInvalidParameter);

    const FileHandle closed = handle;
    ASSERT_EQ(CloseDeviceFile(handle), kErrorSuccess);
    // TearDown closes whatever is in handle, so the stale value is moved out of its reach and
    // lives on only in closed.
    handle = kInvalidFile;
    EXPECT_EQ(CloseDeviceFile(closed), kErrorInvalidHandle);
    EXPECT_EQ(ReadFile(closed, buffer.data(), 4, nullptr, nullptr), kErrorInvalidHandle);
    EXPECT_EQ(DeviceIoControl(closed, 1, nullptr, 0, nullptr, 0, nullptr, nullptr), kErrorInvalidHandle);
    EXPECT_EQ(CancelIo(closed), kErrorInvalidHandle);
    FileHandle again;
    ASSERT_EQ(OpenDeviceFile("\\\\?\\dev", 0, again), kErrorSuccess);
    EXPECT_NE(again, closed);  // handles are not reused
    CloseDeviceFile(again);
}

TEST_F(DeviceFileTest, DriverExceptionsBecomeAFailureStatus)
{
    // The exception leaves Handle with the lock released by its guard. It must not reach the
    // caller of DeviceIoControl, who gets a status instead.
    driver->file->answer = [](const std::shared_ptr<IoRequest>&) { throw std::runtime_error("model fault"); };
    EXPECT_EQ(DeviceIoControl(handle, 1, nullptr, 0, nullptr, 0, nullptr, nullptr), kErrorGenFailure);
}

// Files whose driver works in the caller's buffer itself (direct I/O).
class DeviceFileInPlaceTest : public DeviceFileTest {
protected:
    // The flags are set before the base SetUp because inPlace is read when the file is opened.
    // Setting it afterwards would leave the handle in copying mode.
    void SetUp() override
    {
        driver->file->inPlace = true;
        driver->file->readsCallerBuffer = true;  // in place wins: still no copy
        DeviceFileTest::SetUp();
    }
};

TEST_F(DeviceFileInPlaceTest, DriverFillsTheCallersBufferWithoutACopy)
{
    Overlapped ov(Event::Create(true, false));
    std::array<uint8_t, 8> buffer{1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(ReadFile(handle, buffer.data(), 8, nullptr, &ov), kErrorIoPending);
    EXPECT_TRUE(driver->file->lastCallerBuffer.empty());
    auto r = driver->file->Take();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->CallerBuffer().empty());
    std::vector<uint8_t> seen;
    const uint8_t* where = nullptr;
    // Access is lent for the length of the callback, and true means that the callback ran. Only
    // the first and last bytes are changed, so the six between them show that the rest of the
    // buffer is left alone.
    EXPECT_TRUE(r->WithCallerBuffer([&](std::span<uint8_t> b) {
        where = b.data();
        seen.assign(b.begin(), b.end());
        b[0] = 0xA0;
        b[7] = 0xA7;
    }));
    // The same address proves that the driver sees the caller's own memory and not a copy with
    // equal contents.
    EXPECT_EQ(where, buffer.data());
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Only a count is passed, since the bytes are already in place.
    EXPECT_TRUE(r->CompleteCount(kErrorSuccess, 8));
    EXPECT_TRUE(ov.GetEvent()->IsSet());
    uint32_t read = 0;
    EXPECT_EQ(GetOverlappedResult(handle, ov, &read, false), kErrorSuccess);
    EXPECT_EQ(read, 8u);
    EXPECT_EQ(buffer, (std::array<uint8_t, 8>{0xA0, 2, 3, 4, 5, 6, 7, 0xA7}));

    // A count above the buffer is refused like a copied answer.
    ASSERT_EQ(ReadFile(handle, buffer.data(), 8, nullptr, &ov), kErrorIoPending);
    r = driver->file->Take();
    ASSERT_TRUE(r);
    // True says only that this was the first completion. The count of 9 for an 8-byte buffer then
    // turns the outcome into a failure with 0 bytes read.
    EXPECT_TRUE(r->CompleteCount(kErrorSuccess, 9));
    EXPECT_EQ(GetOverlappedResult(handle, ov, &read, false), kErrorInsufficientBuffer);
    EXPECT_EQ(read, 0u);
}

TEST_F(DeviceFileInPlaceTest, SynchronousReadAndControlsWorkInPlace)
{
    // Adds one to each byte, so the expected values also show that the fill ran exactly once: 9
    // becomes 10, and a second pass would give 11.
    driver->file->answer = [](const std::shared_ptr<IoRequest>& r) {
        uint32_t n = 0;
        r->WithCallerBuffer([&](std::span<uint8_t> b) {
            for (uint8_t& x : b)
                x = static_cast<uint8_t>(x + 1);
            n = static_cast<uint32_t>(b.size());
        });
        r->CompleteCount(kErrorSuccess, n);
    };
    std::array<uint8_t, 3> buffer{9, 19, 29};
    uint32_t read = 0;
    EXPECT_EQ(ReadFile(handle, buffer.data(), 3, &read, nullptr), kErrorSuccess);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(buffer, (std::array<uint8_t, 3>{10, 20, 30}));
    // A direct-method control's output buffer is the caller's own, too.
    EXPECT_EQ(DeviceIoControl(handle, 0x70DD2026, nullptr, 0, buffer.data(), 2, &read, nullptr), kErrorSuccess);
    EXPECT_EQ(read, 2u);
    // The control was given a length of 2, so the third byte keeps the 30 it had from the read.
    EXPECT_EQ(buffer, (std::array<uint8_t, 3>{11, 21, 30}));
    EXPECT_TRUE(driver->file->lastCallerBuffer.empty());
}

// Once the caller let go of a request (or it ended otherwise) the driver
// gets no access to the buffer, and nothing is written into it.
TEST_F(DeviceFileInPlaceTest, NoAccessOnceTheCallerLetGo)
{
    // Four of these end the request in different ways. Write leaves it pending and is refused for
    // another reason: the caller's bytes are the source of a write, so the driver gets no writable
    // access to them.
    enum class End { DestroyOverlapped, CancelIo, CloseFile, Completed, Write };
    for (End end : {End::DestroyOverlapped, End::CancelIo, End::CloseFile, End::Completed, End::Write}) {
        SCOPED_TRACE(static_cast<int>(end));
        std::array<uint8_t, 4> buffer{0x11, 0x11, 0x11, 0x11};
        // Held by pointer so that one of the cases can destroy it in the middle of a round, while
        // r keeps the request itself alive.
        auto ov = std::make_unique<Overlapped>();
        const uint32_t started = end == End::Write ? WriteFile(handle, buffer.data(), 4, nullptr, ov.get())
                                                   : ReadFile(handle, buffer.data(), 4, nullptr, ov.get());
        ASSERT_EQ(started, kErrorIoPending);
        auto r = driver->file->Take();
        ASSERT_TRUE(r);
        switch (end) {
        case End::DestroyOverlapped:
            ov.reset();
            break;
        case End::CancelIo:
            CancelIo(handle);
            break;
        case End::CloseFile:
            CloseDeviceFile(handle);
            break;
        case End::Completed:
            r->CompleteCount(kErrorSuccess, 0);
            break;
        case End::Write:
            break;
        }
        bool called = false;
        EXPECT_FALSE(r->WithCallerBuffer([&](std::span<uint8_t> b) {
            called = true;
            std::fill(b.begin(), b.end(), uint8_t{0xEE});
        }));
        EXPECT_FALSE(called);
        EXPECT_EQ(buffer, (std::array<uint8_t, 4>{0x11, 0x11, 0x11, 0x11}));
        // The result is not checked because it differs by case: after a cancel it comes too late,
        // while for Write it is what finishes the request.
        r->Complete(kErrorSuccess);
        // The closed handle is replaced so that the remaining rounds and TearDown have an open
        // one.
        if (end == End::CloseFile) {
            ASSERT_EQ(OpenDeviceFile("\\\\?\\dev", kOpenOverlapped, handle), kErrorSuccess);
        }
    }
}

// A driver thread filling the buffer while the caller destroys the
// Overlapped and frees the buffer, or cancels: the destructor waits for a
// fill under way, and no fill starts after it (the sanitizer run shows any
// write into freed memory).
TEST_F(DeviceFileInPlaceTest, FillRacingDestroyAndCancelNeverWritesFreedMemory)
{
    // Large enough for a fill to take a noticeable time, which makes it likelier that the request
    // is ended in the middle of one.
    constexpr size_t kBytes = 64 * 1024;
    for (int round = 0; round < 200; ++round) {
        auto buffer = std::make_unique<uint8_t[]>(kBytes);
        auto ov = std::make_unique<Overlapped>(Event::Create(false, false));
        ASSERT_EQ(ReadFile(handle, buffer.get(), kBytes, nullptr, ov.get()), kErrorIoPending);
        auto r = driver->file->Take();
        ASSERT_TRUE(r);
        // Holds the filler back until the main thread is about to end the request, so that the two
        // run at the same time.
        std::atomic<bool> go{false};
        std::thread filler([&] {
            while (!go.load())
                std::this_thread::yield();
            // Fills again and again until access is refused. The loop ends only because destroying
            // or cancelling makes WithCallerBuffer return false, so a request that stayed open
            // would hang the join.
            while (r->WithCallerBuffer([](std::span<uint8_t> b) { std::memset(b.data(), 0x5A, b.size()); })) {
            }
        });
        go = true;
        if (round % 2 == 0) {
            // The order matters: the Overlapped goes first, as its destructor waits for a running
            // fill, and only then may the buffer be freed. In the cancelled rounds both live until
            // the end of the round, after the join.
            ov.reset();
            buffer.reset();
        } else {
            CancelIo(handle);
            EXPECT_EQ(ov->Status(), kErrorOperationAborted);
        }
        filler.join();
        EXPECT_FALSE(r->WithCallerBuffer([](std::span<uint8_t>) {}));
        r->Complete(kErrorSuccess);
    }
}

TEST(DeviceChangeSubscription, DeliversItsClassOnlyUntilReset)
{
    std::vector<std::pair<uint32_t, std::string>> seen;
    DeviceChangeSubscription sub =
        SubscribeDeviceChanges("{ABC}", [&](uint32_t e, const std::string& p) { seen.emplace_back(e, p); });
    // Declared before it is assigned because the callback captures it by reference and resets it.
    // Delivery therefore has to cope with a subscription that disappears during its own call.
    DeviceChangeSubscription self;
    int selfCalls = 0;
    self = SubscribeDeviceChanges("{abc}", [&](uint32_t, const std::string&) {
        ++selfCalls;
        self.Reset();  // unsubscribing from inside the callback
    });
    NotifyDeviceChange("{abc}", kDeviceArrival, "\\\\?\\X");
    NotifyDeviceChange("{other}", kDeviceArrival, "\\\\?\\Y");
    NotifyDeviceChange("{abc}", kDeviceRemoveComplete, "\\\\?\\X");
    sub.Reset();
    NotifyDeviceChange("{abc}", kDeviceArrival, "\\\\?\\Z");
    // Of the four notifications, Y belongs to another class and Z comes after the reset, which
    // leaves the arrival and the removal of X. They match although the subscription wrote its
    // class in upper case.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(kDeviceArrival, std::string("\\\\?\\X")));
    EXPECT_EQ(seen[1].first, kDeviceRemoveComplete);
    // Three notifications carried its class, but the first call ended the subscription.
    EXPECT_EQ(selfCalls, 1);
    EXPECT_FALSE(self.Active());
}

}  // namespace
}  // namespace vek::platform
