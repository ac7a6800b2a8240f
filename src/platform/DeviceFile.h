// Device files: the seam between the library's backends and the drivers of
// the machine. The library side opens device paths and issues I/O controls,
// reads and writes on them, synchronously or overlapped; the driver side is a
// registry of drivers keyed by path prefix ("\\?\" device-interface paths,
// "\\.\" names). On this machine the emulator registers itself there; a
// daemon that lets several processes share one emulated device comes behind
// the same seam later, so a driver sees plain bytes in, bytes out and a
// status, nothing of the caller's memory, unless it asks to work in the
// caller's buffer itself (direct I/O, DriverFile::InPlace: no copy in or out,
// for drivers of this process).
//
// Statuses are system error numbers (SystemErrorText.h): 0 success,
// kErrorIoPending (997) for an overlapped operation still in progress,
// kErrorFileNotFound (2) for a path no driver serves (with no driver
// registered, every path: a machine without devices), kErrorInvalidHandle (6)
// for a handle that is not open, kErrorInvalidParameter (87) for a missing
// buffer or an overlapped record still in use, kErrorOperationAborted (995)
// for I/O cancelled by CancelIo or by closing the handle, kErrorIoIncomplete
// (996) when a result is asked for without waiting while still pending,
// kErrorInsufficientBuffer (122) when a driver answers more bytes than the
// caller's buffer holds (nothing is copied then); otherwise what the driver
// answers.
//
// Library side, contract:
// - Any thread may call any function; handles may be shared between threads.
//   Handles are never reused within a process: a closed handle stays invalid.
// - OpenDeviceFile() blocks only for the driver's open.
// - DeviceIoControl(), ReadFile() and WriteFile() on a handle opened with
//   kOpenOverlapped and given an Overlapped return 997 when the driver keeps
//   the request; the Overlapped's event (reset when the operation starts) is
//   set when it completes, and GetOverlappedResult() fetches the result. An
//   operation that the driver completes at once returns its status directly
//   (and also sets the event and fills the Overlapped). Without an Overlapped,
//   or on a handle opened without kOpenOverlapped, the call blocks until the
//   driver completes the request (or another thread closes the handle).
// - An Overlapped carries one operation at a time; the caller's buffer must
//   stay valid until that operation completed or the Overlapped is destroyed
//   (destroying it while pending drops the answer instead of writing into
//   freed memory). A driver may fill the caller's buffer in place (direct
//   I/O, DriverFile::InPlace) under the same rule: its writes end before
//   the destructor returns, and none follow.
// - CancelIo() aborts the calling thread's pending operations on the handle
//   (995); CloseDeviceFile() aborts every pending operation on it first.
// - Waits for completion (a synchronous call, GetOverlappedResult with wait)
//   last at most kSyncIoBoundMs on the library clock: a driver completes
//   every request or it is cancelled, and one that leaves a request without
//   an answer for that long has it end with kErrorSemTimeout (121, traced);
//   its buffer is let go then, so a late answer writes nothing. Callers that
//   need a shorter time-out wait on the Overlapped's event with Event::Wait().
//
// Driver side, contract:
// - A DeviceFileDriver's Open() and Interfaces() may be called from any
//   thread, concurrently.
// - A DriverFile's IoControl(), Read() and Write() are called on the issuing
//   thread with a request that the driver completes exactly once, at once or
//   later from any thread (IoRequest::Complete*; later calls return false).
//   They must not block for long: a request that waits for something is kept
//   and completed when it arrives. Close() is called once, after every pending
//   request of the file was aborted (requests still held by the driver are
//   complete then; completing them again does nothing); a call that another
//   thread had started on the file before the close may still be running.
// - Exceptions from driver code never reach the caller: the request fails
//   with kErrorGenFailure (31).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Event.h"

namespace vek::platform {

// The longest a synchronous call waits for its driver's answer.
inline constexpr Millis kSyncIoBoundMs = 30000;

// Device-interface classes exposed by the drivers of this machine.
// The maker's kernel driver (a setting of its backend; our own identifier).
inline constexpr std::string_view kKernelDriverInterfaceClass = "{6f1e3a52-8c07-4d9b-b1a4-5e2d7c90f3b8}";
// The generic USB device class that WinUSB-bound devices expose.
inline constexpr std::string_view kUsbDeviceInterfaceClass = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// Device-change events, numbered like the system's broadcasts.
inline constexpr uint32_t kDeviceArrival = 0x8000;
inline constexpr uint32_t kDeviceRemoveComplete = 0x8004;

// Device paths and interface classes compare without regard to ASCII case;
// this is the lower-case form the seam compares (other bytes unchanged).
std::string LowerCasePath(std::string_view path);

enum class FileHandle : uint64_t {};
inline constexpr FileHandle kInvalidFile{0};

// Open flags.
inline constexpr uint32_t kOpenOverlapped = 0x1;

enum class IoKind : uint8_t { IoControl, Read, Write };

// One I/O operation, shared by the caller's side and the driver.
class IoRequest {
public:
    IoKind Kind() const { return m_kind; }
    // The I/O control code (0 for reads and writes).
    uint32_t Code() const { return m_code; }
    // I/O control input buffer, or the data of a write.
    std::span<const uint8_t> Input() const { return m_input; }
    // The caller's output buffer as it was at the start: given for I/O
    // controls of the direct methods (code & 3 is 1 or 2, whose output buffer
    // may carry data to the device) and for reads on files whose driver asks
    // for it (DriverFile::ReadsCallerBuffer); empty otherwise.
    std::span<const uint8_t> CallerBuffer() const { return m_callerBuffer; }
    // Bytes the caller's output (or read) buffer holds.
    uint32_t OutputCapacity() const { return m_capacity; }
    // The thread that issued the request (CancelIo cancels by it).
    std::thread::id Issuer() const { return m_issuer; }

    // Completes with data for the caller's buffer (transferred = its size).
    // Data longer than OutputCapacity() completes with 122 and copies nothing.
    // Returns false when the request was already complete (cancelled).
    bool Complete(uint32_t status, std::span<const uint8_t> output = {});
    // Completes reporting `transferred` bytes without writing to the caller's
    // buffer (writes, and direct-method controls that only read it). A count
    // above OutputCapacity() (reads, controls) or the input size (writes)
    // completes with 122.
    bool CompleteCount(uint32_t status, uint32_t transferred);
    bool IsComplete() const;

    // Direct I/O, for files whose driver works in the caller's buffer itself
    // (DriverFile::InPlace): calls f(std::span<uint8_t>) with the caller's
    // output (or read) buffer, OutputCapacity() bytes holding what the caller
    // put there, and returns true; returns false without calling f when the
    // request is complete (cancelled, aborted by a close) or its Overlapped
    // was destroyed, and always for writes. f runs under the request's lock,
    // which a cancel, a close and the Overlapped's destructor also take: the
    // buffer stays valid while f runs, and nothing is written once the
    // caller let go. Those three wait for f, so f should be short (one
    // transfer's worth of copying); it must not call back into the request
    // (complete it afterwards, e.g. with CompleteCount()). Any thread.
    template <class F>
    bool WithCallerBuffer(F&& f)
    {
        return Access([](void* fn, std::span<uint8_t> buffer) { (*static_cast<F*>(fn))(buffer); }, &f);
    }

    // Internal: made by the seam.
    struct Token {
        explicit Token() = default;
    };
    IoRequest(Token, IoKind kind, uint32_t code, std::vector<uint8_t> input, std::vector<uint8_t> callerBuffer,
              void* out, uint32_t capacity, std::shared_ptr<Event> event);

private:
    friend class Overlapped;
    friend struct IoAccess;
    bool Finish(uint32_t status, std::span<const uint8_t> output, uint32_t transferred, bool copy);
    bool Access(void (*fn)(void*, std::span<uint8_t>), void* arg);

    const IoKind m_kind;
    const uint32_t m_code;
    const std::vector<uint8_t> m_input;
    const std::vector<uint8_t> m_callerBuffer;
    const uint32_t m_capacity;
    const std::thread::id m_issuer;
    const std::shared_ptr<Event> m_event;

    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    void* m_out;  // the caller's buffer; null once the Overlapped let go
    // Written under m_mutex; read without it by IsComplete(), so that looking
    // at a request never waits for a driver working in its buffer.
    std::atomic<bool> m_complete{false};
    uint32_t m_status = kIoPendingStatus;
    uint32_t m_transferred = 0;

    static constexpr uint32_t kIoPendingStatus = 997;
};

// The overlapped record of one operation at a time.
class Overlapped {
public:
    // The event is set when the operation completes; it may be null (then
    // only GetOverlappedResult() tells the completion).
    explicit Overlapped(std::shared_ptr<Event> event = nullptr) : m_event(std::move(event)) {}
    ~Overlapped();
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;

    const std::shared_ptr<Event>& GetEvent() const { return m_event; }
    // True while an operation started with this record is pending.
    bool Pending() const;
    // The completed operation's status (997 while pending, 0 before any).
    uint32_t Status() const;
    // Bytes the completed operation transferred.
    uint32_t Transferred() const;

private:
    friend struct IoAccess;
    std::shared_ptr<Event> m_event;
    std::shared_ptr<IoRequest> m_request;
};

uint32_t OpenDeviceFile(std::string_view path, uint32_t flags, FileHandle& out);
uint32_t DeviceIoControl(FileHandle file, uint32_t code, const void* in, uint32_t inLength, void* out,
                         uint32_t outLength, uint32_t* returned, Overlapped* overlapped);
uint32_t ReadFile(FileHandle file, void* buffer, uint32_t length, uint32_t* read, Overlapped* overlapped);
uint32_t WriteFile(FileHandle file, const void* data, uint32_t length, uint32_t* written, Overlapped* overlapped);
// The result of the operation last started with `overlapped` on `file`:
// waits for it when `wait`, else 996 while it is pending. 87 when the record
// never carried an operation.
uint32_t GetOverlappedResult(FileHandle file, Overlapped& overlapped, uint32_t* transferred, bool wait);
uint32_t CancelIo(FileHandle file);
uint32_t CloseDeviceFile(FileHandle file);

// One device interface as the enumeration reports it.
struct DeviceInterface {
    std::string path;        // "\\?\..." device-interface path
    std::string instanceId;  // the device's instance id
    bool operator==(const DeviceInterface&) const = default;
};

// Snapshot of the present devices exposing `interfaceClass` (compared
// without regard to case), over all registered drivers in registration order.
std::vector<DeviceInterface> EnumerateDeviceInterfaces(std::string_view interfaceClass);

// ---- driver side ----

class DriverFile {
public:
    virtual ~DriverFile() = default;
    virtual void IoControl(const std::shared_ptr<IoRequest>& request) = 0;
    virtual void Read(const std::shared_ptr<IoRequest>& request) = 0;
    virtual void Write(const std::shared_ptr<IoRequest>& request) = 0;
    virtual void Close() = 0;
    // Whether reads need the caller's buffer contents (CallerBuffer()).
    virtual bool ReadsCallerBuffer() const { return false; }
    // Whether the driver reads and writes the caller's buffer in place
    // (IoRequest::WithCallerBuffer) for its reads and I/O controls: the seam
    // then makes no copy of it (CallerBuffer() is empty) and the driver
    // completes with a count. A driver that passes requests on elsewhere (to
    // another process) keeps the copying path: bytes in, bytes out.
    virtual bool InPlace() const { return false; }
    // Told, on the cancelling thread and outside the seam's locks, of each
    // request that CancelIo() aborted (complete already, with 995), so that a
    // driver holding it elsewhere can let go of it. Default: nothing.
    virtual void Cancelled(const std::shared_ptr<IoRequest>&) {}
};

class DeviceFileDriver {
public:
    virtual ~DeviceFileDriver() = default;
    // Opens `path` (the full path, as the caller spelled it); a status and,
    // on success, the file.
    virtual uint32_t Open(std::string_view path, uint32_t flags, std::shared_ptr<DriverFile>& out) = 0;
    // The driver's present interfaces of a class (given in lower case).
    virtual std::vector<DeviceInterface> Interfaces(std::string_view interfaceClass) = 0;
    // Whether the driver's devices exist for this process alone (an emulated
    // machine inside the process): a device path of such a driver may name
    // another device in another process, so the named objects of the system
    // that belong to one of its devices are this process's own.
    virtual bool ProcessPrivate() const { return false; }
};

// A registration in the driver registry; unregisters when destroyed. Paths
// go to the driver with the longest matching prefix (without regard to case);
// of equal prefixes the latest registration wins.
class DriverRegistration {
public:
    DriverRegistration() = default;
    DriverRegistration(DriverRegistration&& other) noexcept : m_id(other.m_id) { other.m_id = 0; }
    DriverRegistration& operator=(DriverRegistration&& other) noexcept;
    ~DriverRegistration() { Reset(); }
    void Reset();
    bool Active() const { return m_id != 0; }

private:
    friend DriverRegistration RegisterDeviceFileDriver(std::string, std::shared_ptr<DeviceFileDriver>);
    explicit DriverRegistration(uint64_t id) : m_id(id) {}
    uint64_t m_id = 0;
};

// An empty prefix or a null driver gives an inactive registration.
DriverRegistration RegisterDeviceFileDriver(std::string prefix, std::shared_ptr<DeviceFileDriver> driver);

// What names of the system's named objects that belong to the open file's
// device end with: "" when every process that opens the path meets the same
// device, "@" and this process's id when its driver serves this process
// alone (see DeviceFileDriver::ProcessPrivate); "" for an unknown handle.
std::string DeviceFileObjectSuffix(FileHandle file);

// ---- device-change notification ----

// Called with kDeviceArrival or kDeviceRemoveComplete and the interface path,
// on the thread that broadcasts (the one plugging or unplugging a device).
using DeviceChangeCallback = std::function<void(uint32_t event, const std::string& path)>;

// A subscription; unsubscribes when destroyed. Once Reset() returned, the
// callback is not called again and no call of it is running on another thread
// (a call on the resetting thread itself, from inside the callback, finishes
// normally).
class DeviceChangeSubscription {
public:
    DeviceChangeSubscription() = default;
    DeviceChangeSubscription(DeviceChangeSubscription&&) noexcept = default;
    DeviceChangeSubscription& operator=(DeviceChangeSubscription&& other) noexcept;
    ~DeviceChangeSubscription() { Reset(); }
    void Reset();
    bool Active() const { return m_state != nullptr; }

    struct State;

private:
    friend DeviceChangeSubscription SubscribeDeviceChanges(std::string, DeviceChangeCallback);
    explicit DeviceChangeSubscription(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

DeviceChangeSubscription SubscribeDeviceChanges(std::string interfaceClass, DeviceChangeCallback callback);

// Driver side: tells of a device change: first the subscribers of
// `interfaceClass` above, in subscription order, on the calling thread
// (exceptions thrown by a callback are swallowed and traced to the debug
// output); then the message-only windows registered for the class with
// RegisterDeviceNotification() (MessageQueue.h), which receive it inside
// their owner's next pump.
void NotifyDeviceChange(std::string_view interfaceClass, uint32_t event, const std::string& path);

}  // namespace vek::platform
