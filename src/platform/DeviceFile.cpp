/*
 * Connects callers that open paths and issue I/O with drivers registered by path prefix, and
 * carries device-change events to subscribers. An open picks a driver and puts a record in the
 * handle table; each operation then becomes a shared request, listed as pending on that record and
 * handed to the driver. Driver, cancel, close and time-out all race to complete the request under
 * its own mutex, and the first one wins. The registry mutex guards the tables alone and is
 * released before driver or callback code runs, so such code may call back into these functions.
 */
#include "platform/DeviceFile.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/MessageQueue.h"
#include "platform/SystemErrorText.h"

namespace vek::platform {

// Shared by the subscription object, the registry and any broadcast in progress, so it outlives a
// callback that unsubscribes itself.
struct DeviceChangeSubscription::State {
    std::string interfaceClass;  // lower case
    DeviceChangeCallback callback;
    std::recursive_mutex callMutex;  // held while the callback runs
    bool active = true;              // guarded by callMutex
};

namespace {

// One open handle's record. The fields without a guard note are set during the open, before the
// handle is published, and only read afterwards, so they need no lock. A call that looked the
// record up keeps it alive through its shared pointer even if another thread closes the handle
// meanwhile.
struct OpenFile {
    std::shared_ptr<DriverFile> driver;
    uint32_t flags = 0;
    bool inPlace = false;  // the driver works in the caller's buffer
    bool processPrivate = false;  // the driver serves this process alone
    std::mutex mutex;
    bool closed = false;                               // guarded by mutex
    std::vector<std::shared_ptr<IoRequest>> pending;  // guarded by mutex
};

struct DriverEntry {
    uint64_t id;
    std::string prefix;  // lower case
    std::shared_ptr<DeviceFileDriver> driver;
};

// Both counters start at 1 because 0 is reserved: it is the invalid file handle and the id of an
// inactive registration.
struct Registry {
    std::mutex mutex;
    uint64_t nextHandle = 1;
    uint64_t nextDriver = 1;
    std::unordered_map<uint64_t, std::shared_ptr<OpenFile>> files;
    std::vector<DriverEntry> drivers;  // registration order
    std::vector<std::shared_ptr<DeviceChangeSubscription::State>> subscribers;
};

// Never destroyed: drivers and files may be released by other static
// destructors at exit.
Registry& GetRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

// Returns a shared pointer, so the caller can go on without the registry lock while a close
// removes the entry.
std::shared_ptr<OpenFile> Lookup(FileHandle file)
{
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.files.find(static_cast<uint64_t>(file));
    return it == r.files.end() ? nullptr : it->second;
}

// Requests that already have an answer keep it, since a second completion is refused. Callers run
// this without the file's mutex, as each completion may wait for a driver working in the request's
// buffer.
void Abort(std::vector<std::shared_ptr<IoRequest>>& requests)
{
    for (auto& request : requests)
        request->Complete(kErrorOperationAborted);
}

}  // namespace

// Gives the free functions below access to the internals of the records.
struct IoAccess {
    static void Attach(Overlapped& overlapped, std::shared_ptr<IoRequest> request)
    {
        overlapped.m_request = std::move(request);
    }
    static const std::shared_ptr<IoRequest>& Request(const Overlapped& overlapped) { return overlapped.m_request; }
    static const std::shared_ptr<Event>& EventOf(const Overlapped& overlapped) { return overlapped.m_event; }
    // Waits for the driver's answer, at most kSyncIoBoundMs on the library
    // clock; a request still without one then ends with a time-out (its
    // buffer is let go: a late answer writes nothing).
    static uint32_t WaitDone(IoRequest& request, uint32_t* transferred)
    {
        std::unique_lock lock(request.m_mutex);
        const Deadline deadline(kSyncIoBoundMs);
        while (!request.m_complete.load()) {
            // The lock has to be dropped here because Complete() takes the same mutex. If the
            // driver answers in that gap, Complete() returns false, nothing is traced, and the
            // driver's own result is returned below instead of the time-out.
            if (deadline.Expired()) {
                lock.unlock();
                if (request.Complete(kErrorSemTimeout))
                    OutputDebugText("device file: a request got no answer within " + std::to_string(kSyncIoBoundMs) +
                                    " ms; it ends with a time-out");
                lock.lock();
                break;
            }
            // At least 1 ms, so that a zero slice cannot turn the loop into a busy spin. The
            // deadline is checked again after each slice.
            const Millis slice = std::max<Millis>(deadline.RealSlice(), 1);
            request.m_done.wait_for(lock, std::chrono::milliseconds(slice),
                                    [&] { return request.m_complete.load(); });
        }
        if (transferred)
            *transferred = request.m_transferred;
        return request.m_status;
    }
    // Fetches the result without waiting; false means still pending, and both outputs are then
    // left untouched.
    static bool Result(IoRequest& request, uint32_t* transferred, uint32_t* status)
    {
        std::lock_guard lock(request.m_mutex);
        if (!request.m_complete)
            return false;
        if (transferred)
            *transferred = request.m_transferred;
        *status = request.m_status;
        return true;
    }

    // The common path of controls, reads and writes: check, copy the input, list the request as
    // pending, call the driver, then return its answer, report it pending or wait. The early error
    // returns leave *transferred as it was.
    static uint32_t Issue(FileHandle file, IoKind kind, uint32_t code, const void* in, uint32_t inLength, void* out,
                          uint32_t outLength, uint32_t* transferred, Overlapped* overlapped)
    {
        const std::shared_ptr<OpenFile> f = Lookup(file);
        if (!f)
            return kErrorInvalidHandle;
        if ((inLength != 0 && in == nullptr) || (outLength != 0 && out == nullptr))
            return kErrorInvalidParameter;
        if (overlapped && overlapped->Pending())
            return kErrorInvalidParameter;

        const auto* inBytes = static_cast<const uint8_t*>(in);
        const auto* outBytes = static_cast<const uint8_t*>(out);
        // Copied because the driver may keep the request after this call has returned and the
        // caller's input is gone.
        std::vector<uint8_t> input(inBytes, inBytes + inLength);
        std::vector<uint8_t> callerBuffer;
        // The low two bits of a control code give its transfer method: a code ending in hex 6
        // gives 2, so the output buffer's present contents are copied for the driver; one ending
        // in hex 4 gives 0 and no copy is made.
        const uint32_t method = code & 3u;
        if (!f->inPlace && ((kind == IoKind::IoControl && (method == 1 || method == 2)) ||
                            (kind == IoKind::Read && f->driver->ReadsCallerBuffer())))
            callerBuffer.assign(outBytes, outBytes + outLength);

        // Reset before the driver is called: a driver that completes at once sets the event, and a
        // later reset would lose that signal.
        std::shared_ptr<Event> event = overlapped ? overlapped->m_event : nullptr;
        if (event)
            event->Reset();
        // A write's capacity is its data: a driver reports at most that much.
        const uint32_t capacity = kind == IoKind::Write ? inLength : outLength;
        auto request = std::make_shared<IoRequest>(IoRequest::Token{}, kind, code, std::move(input),
                                                   std::move(callerBuffer), out, capacity, std::move(event));
        {
            // The closed check and the insertion share one lock with the close. Either the close
            // finds this request in the list and aborts it, or the request sees the closed flag
            // and never reaches the driver.
            std::lock_guard lock(f->mutex);
            if (f->closed)
                return kErrorInvalidHandle;
            // Finished requests are not removed when they complete, so they are swept out here to
            // keep the list from growing with every operation.
            std::erase_if(f->pending, [](const auto& r) { return r->IsComplete(); });
            f->pending.push_back(request);
        }
        // Attached before the driver runs, so that a thread woken by the event already finds this
        // operation in the record.
        if (overlapped)
            overlapped->m_request = request;

        // If the driver completed the request before throwing, its answer stands and the failure
        // status set here is ignored.
        try {
            switch (kind) {
            case IoKind::IoControl:
                f->driver->IoControl(request);
                break;
            case IoKind::Read:
                f->driver->Read(request);
                break;
            case IoKind::Write:
                f->driver->Write(request);
                break;
            }
        } catch (const std::exception& e) {
            OutputDebugText(std::string("device file driver failed: ") + e.what());
            request->Complete(kErrorGenFailure);
        } catch (...) {
            request->Complete(kErrorGenFailure);
        }

        uint32_t status = 0;
        if (Result(*request, transferred, &status))
            return status;
        // Both are needed to return early: the record and a handle opened for overlapped use. With
        // only one of them the call waits below.
        if (overlapped && (f->flags & kOpenOverlapped) != 0) {
            if (transferred)
                *transferred = 0;
            return kErrorIoPending;
        }
        return WaitDone(*request, transferred);
    }
};

std::string LowerCasePath(std::string_view path)
{
    std::string out(path);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// ---- IoRequest ----

IoRequest::IoRequest(Token, IoKind kind, uint32_t code, std::vector<uint8_t> input, std::vector<uint8_t> callerBuffer,
                     void* out, uint32_t capacity, std::shared_ptr<Event> event)
    : m_kind(kind),
      m_code(code),
      m_input(std::move(input)),
      m_callerBuffer(std::move(callerBuffer)),
      m_capacity(capacity),
      m_issuer(std::this_thread::get_id()),
      m_event(std::move(event)),
      m_out(out)
{
}

// The count passed as 0 is replaced in Finish() by the size of the output.
bool IoRequest::Complete(uint32_t status, std::span<const uint8_t> output)
{
    return Finish(status, output, 0, true);
}

bool IoRequest::CompleteCount(uint32_t status, uint32_t transferred) { return Finish(status, {}, transferred, false); }

// The acquire pairs with the release store in Finish(), so the check needs no lock and does not
// wait for a driver that is working in the buffer.
bool IoRequest::IsComplete() const { return m_complete.load(std::memory_order_acquire); }

// The single place where a request ends; the first caller gets true and later ones change nothing.
// With a capacity of 64, an answer of 70 bytes becomes kErrorInsufficientBuffer with 0
// transferred, whatever status the driver gave. For a write the capacity is the length of its
// data.
bool IoRequest::Finish(uint32_t status, std::span<const uint8_t> output, uint32_t transferred, bool copy)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_complete)
            return false;
        if (copy)
            transferred = static_cast<uint32_t>(std::min<size_t>(output.size(), UINT32_MAX));
        if (output.size() > m_capacity || transferred > m_capacity) {
            status = kErrorInsufficientBuffer;
            transferred = 0;
        } else if (copy && m_out != nullptr && !output.empty() && m_kind != IoKind::Write) {
            std::memcpy(m_out, output.data(), output.size());
        }
        m_status = status;
        m_transferred = transferred;
        // Stored after status and count, so they are in place once the flag is seen. The buffer
        // pointer is then cleared, as the caller may free the buffer from here on.
        m_complete.store(true, std::memory_order_release);
        m_out = nullptr;
    }
    // Waiters and the event are signalled after the mutex is released, so a woken thread can take
    // it at once to read the result.
    m_done.notify_all();
    if (m_event)
        m_event->Set();
    return true;
}

// The mutex stays held while fn runs, which makes a completion or the destruction of the
// Overlapped wait until fn has left the buffer. A null buffer, as with a zero-length read, also
// gives false.
bool IoRequest::Access(void (*fn)(void*, std::span<uint8_t>), void* arg)
{
    std::lock_guard lock(m_mutex);
    if (m_complete || m_out == nullptr || m_kind == IoKind::Write)
        return false;
    fn(arg, std::span<uint8_t>(static_cast<uint8_t*>(m_out), m_capacity));
    return true;
}

// ---- Overlapped ----

Overlapped::~Overlapped()
{
    // Taking the lock waits for a driver that is working in the buffer. The request itself is not
    // cancelled: the driver can still complete it, and the event, which the request also holds, is
    // still set.
    if (m_request) {
        std::lock_guard lock(m_request->m_mutex);
        m_request->m_out = nullptr;  // a late completion must not write into a freed buffer
    }
}

bool Overlapped::Pending() const { return m_request && !m_request->IsComplete(); }

// A pending request answers 997 without a special case, because its status field starts with that
// value.
uint32_t Overlapped::Status() const
{
    if (!m_request)
        return kErrorSuccess;
    std::lock_guard lock(m_request->m_mutex);
    return m_request->m_status;
}

uint32_t Overlapped::Transferred() const
{
    if (!m_request)
        return 0;
    std::lock_guard lock(m_request->m_mutex);
    return m_request->m_complete ? m_request->m_transferred : 0;
}

// ---- library side ----

uint32_t OpenDeviceFile(std::string_view path, uint32_t flags, FileHandle& out)
{
    // Set first, so every failure below leaves the caller with an invalid handle.
    out = kInvalidFile;
    std::shared_ptr<DeviceFileDriver> driver;
    {
        Registry& r = GetRegistry();
        const std::string lower = LowerCasePath(path);
        std::lock_guard lock(r.mutex);
        size_t best = 0;
        for (const DriverEntry& d : r.drivers) {
            if (lower.starts_with(d.prefix) && d.prefix.size() >= best) {
                best = d.prefix.size();
                driver = d.driver;
            }
        }
    }
    if (!driver)
        return kErrorFileNotFound;

    auto file = std::make_shared<OpenFile>();
    file->flags = flags;
    uint32_t status = kErrorGenFailure;
    try {
        status = driver->Open(path, flags, file->driver);
    } catch (const std::exception& e) {
        OutputDebugText(std::string("device file driver failed to open: ") + e.what());
        return kErrorGenFailure;
    } catch (...) {
        return kErrorGenFailure;
    }
    if (status != kErrorSuccess)
        return status;
    // A driver that reports success but hands out no file counts as failed, so the records in the
    // table have a driver to call.
    if (!file->driver)
        return kErrorGenFailure;
    file->inPlace = file->driver->InPlace();
    file->processPrivate = driver->ProcessPrivate();

    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    const uint64_t id = r.nextHandle++;
    r.files.emplace(id, std::move(file));
    out = static_cast<FileHandle>(id);
    return kErrorSuccess;
}

uint32_t DeviceIoControl(FileHandle file, uint32_t code, const void* in, uint32_t inLength, void* out,
                         uint32_t outLength, uint32_t* returned, Overlapped* overlapped)
{
    return IoAccess::Issue(file, IoKind::IoControl, code, in, inLength, out, outLength, returned, overlapped);
}

uint32_t ReadFile(FileHandle file, void* buffer, uint32_t length, uint32_t* read, Overlapped* overlapped)
{
    return IoAccess::Issue(file, IoKind::Read, 0, nullptr, 0, buffer, length, read, overlapped);
}

uint32_t WriteFile(FileHandle file, const void* data, uint32_t length, uint32_t* written, Overlapped* overlapped)
{
    return IoAccess::Issue(file, IoKind::Write, 0, data, length, nullptr, 0, written, overlapped);
}

// The handle is only compared with the invalid value, not looked up, so the result of an operation
// aborted by a close can still be fetched afterwards.
uint32_t GetOverlappedResult(FileHandle file, Overlapped& overlapped, uint32_t* transferred, bool wait)
{
    if (file == kInvalidFile)
        return kErrorInvalidHandle;
    // A copy of the pointer, which keeps the request alive during the wait.
    const std::shared_ptr<IoRequest> request = IoAccess::Request(overlapped);
    if (!request)
        return kErrorInvalidParameter;
    uint32_t status = 0;
    if (IoAccess::Result(*request, transferred, &status))
        return status;
    if (!wait) {
        if (transferred)
            *transferred = 0;
        return kErrorIoIncomplete;
    }
    return IoAccess::WaitDone(*request, transferred);
}

// Takes the calling thread's requests off the list under the lock, then aborts them and tells the
// driver without it. Requests issued by other threads stay pending.
uint32_t CancelIo(FileHandle file)
{
    const std::shared_ptr<OpenFile> f = Lookup(file);
    if (!f)
        return kErrorInvalidHandle;
    std::vector<std::shared_ptr<IoRequest>> mine;
    {
        const auto self = std::this_thread::get_id();
        std::lock_guard lock(f->mutex);
        for (const auto& r : f->pending)
            if (r->Issuer() == self)
                mine.push_back(r);
        std::erase_if(f->pending, [&](const auto& r) { return r->Issuer() == self || r->IsComplete(); });
    }
    Abort(mine);
    for (const auto& r : mine) {
        try {
            f->driver->Cancelled(r);
        } catch (...) {
            OutputDebugText("device file driver failed on a cancel");
        }
    }
    return kErrorSuccess;
}

// Removing the handle from the table first lets only one of several concurrent closes continue, so
// the driver's Close() runs once. The others get kErrorInvalidHandle.
uint32_t CloseDeviceFile(FileHandle file)
{
    std::shared_ptr<OpenFile> f;
    {
        Registry& r = GetRegistry();
        std::lock_guard lock(r.mutex);
        auto it = r.files.find(static_cast<uint64_t>(file));
        if (it == r.files.end())
            return kErrorInvalidHandle;
        f = std::move(it->second);
        r.files.erase(it);
    }
    std::vector<std::shared_ptr<IoRequest>> pending;
    {
        std::lock_guard lock(f->mutex);
        f->closed = true;
        pending.swap(f->pending);
    }
    Abort(pending);
    try {
        f->driver->Close();
    } catch (...) {
        OutputDebugText("device file driver failed to close");
    }
    return kErrorSuccess;
}

std::vector<DeviceInterface> EnumerateDeviceInterfaces(std::string_view interfaceClass)
{
    std::vector<std::shared_ptr<DeviceFileDriver>> drivers;
    {
        Registry& r = GetRegistry();
        std::lock_guard lock(r.mutex);
        // A driver registered under several prefixes is asked once, so its devices are not listed
        // twice.
        for (const DriverEntry& d : r.drivers)
            if (std::find(drivers.begin(), drivers.end(), d.driver) == drivers.end())
                drivers.push_back(d.driver);
    }
    const std::string cls = LowerCasePath(interfaceClass);
    std::vector<DeviceInterface> all;
    for (const auto& d : drivers) {
        try {
            auto some = d->Interfaces(cls);
            all.insert(all.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
        } catch (...) {
            OutputDebugText("device file driver failed to enumerate");
        }
    }
    return all;
}

// ---- driver registry ----

DriverRegistration& DriverRegistration::operator=(DriverRegistration&& other) noexcept
{
    // Without this check a self-assignment would unregister the driver.
    if (this != &other) {
        Reset();
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

// Files already open keep working, since each holds its own driver file; only later opens and
// enumerations no longer find the driver. Calling it again does nothing.
void DriverRegistration::Reset()
{
    if (m_id == 0)
        return;
    // Declared outside the locked block so that a driver destroyed here may itself use the
    // registry without deadlock.
    std::shared_ptr<DeviceFileDriver> last;  // released outside the lock
    {
        Registry& r = GetRegistry();
        std::lock_guard lock(r.mutex);
        auto it = std::find_if(r.drivers.begin(), r.drivers.end(), [&](const DriverEntry& d) { return d.id == m_id; });
        if (it != r.drivers.end()) {
            last = std::move(it->driver);
            r.drivers.erase(it);
        }
    }
    m_id = 0;
}

std::string DeviceFileObjectSuffix(FileHandle file)
{
    const std::shared_ptr<OpenFile> f = Lookup(file);
    // For a process id of 4711, for example, the suffix is "@4711".
    return f && f->processPrivate ? "@" + std::to_string(getpid()) : std::string();
}

DriverRegistration RegisterDeviceFileDriver(std::string prefix, std::shared_ptr<DeviceFileDriver> driver)
{
    if (prefix.empty() || !driver)
        return {};
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    const uint64_t id = r.nextDriver++;
    r.drivers.push_back(DriverEntry{id, LowerCasePath(prefix), std::move(driver)});
    return DriverRegistration(id);
}

// ---- device-change notification ----

DeviceChangeSubscription& DeviceChangeSubscription::operator=(DeviceChangeSubscription&& other) noexcept
{
    if (this != &other) {
        Reset();
        m_state = std::move(other.m_state);
    }
    return *this;
}

// Two steps are needed: leaving the list hides the subscription from later broadcasts, while
// clearing the active flag stops a broadcast that had already copied the list.
void DeviceChangeSubscription::Reset()
{
    if (!m_state)
        return;
    {
        Registry& r = GetRegistry();
        std::lock_guard lock(r.mutex);
        std::erase(r.subscribers, m_state);
    }
    {
        // Waits for a call running on another thread; recursive for a call
        // on this thread (a callback unsubscribing itself).
        std::lock_guard lock(m_state->callMutex);
        m_state->active = false;
    }
    m_state.reset();
}

DeviceChangeSubscription SubscribeDeviceChanges(std::string interfaceClass, DeviceChangeCallback callback)
{
    if (!callback)
        return {};
    auto state = std::make_shared<DeviceChangeSubscription::State>();
    state->interfaceClass = LowerCasePath(interfaceClass);
    state->callback = std::move(callback);
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    // From here on a broadcast on another thread can run the callback, even before the caller has
    // received the subscription object.
    r.subscribers.push_back(state);
    return DeviceChangeSubscription(std::move(state));
}

void NotifyDeviceChange(std::string_view interfaceClass, uint32_t event, const std::string& path)
{
    const std::string cls = LowerCasePath(interfaceClass);
    // The matching subscribers are copied, so callbacks run without the registry lock and may
    // subscribe or unsubscribe. One added by a callback does not get the current event.
    std::vector<std::shared_ptr<DeviceChangeSubscription::State>> targets;
    {
        Registry& r = GetRegistry();
        std::lock_guard lock(r.mutex);
        for (const auto& s : r.subscribers)
            if (s->interfaceClass == cls)
                targets.push_back(s);
    }
    for (const auto& s : targets) {
        std::lock_guard lock(s->callMutex);
        // Checked under callMutex, because the subscription may have been reset after the copy was
        // made.
        if (!s->active)
            continue;
        try {
            s->callback(event, path);
        } catch (const std::exception& e) {
            OutputDebugText(std::string("device change callback failed: ") + e.what());
        } catch (...) {
            OutputDebugText("device change callback failed");
        }
    }
    BroadcastDeviceChange(std::string(interfaceClass), event, path);
}

}  // namespace vek::platform
