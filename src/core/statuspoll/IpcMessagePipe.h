// Status sharing between processes: one status poll loop per device and
// machine-wide reads the device (the master), the others (slaves) receive
// every packet from it through mailslots. Every loop, master or slave, hands
// each packet to its own OnData.
//
// Kernel objects, for a device id (the device file name):
//   "Global\MASTER_" + id   named mutex, held by the master's worker for its
//                           whole mastership (abandoned when it dies)
//   "Global\MUTEX_" + id    named mutex serialising writes to the master's
//                           mailslot; the master holds it during its hand-over
//   "\\.\mailslot\" + id    the master's mailslot
//   that name + "-" + UUID  a slave's mailslot (the UUID's 36-character form)
// Records: exactly maximum payload + 2 bytes: [type 'a' attach | 'd' detach |
// 'm' status data][payload length n][payload]. Attach and detach carry the
// 16-byte UUID of the loop concerned. The platform's mailslots and named
// mutexes are the user's own: records of other users' processes are never
// read. A record of another size, a length byte above the maximum payload or
// an attach/detach whose length is not 16 is dropped.
//
// Election and hand-over: the worker tries the master mutex once; owning it
// (also abandoned), it is master, creates the master mailslot and opens the
// data source; otherwise it creates its own mailslot and attaches with an 'a'
// record to the master, which answers with an 'a' record for every slave it
// knows and echoes the new 'a' to every slave (the new one included). A slave
// repeats its attach (every 50 ms, for at most 5 s on the library clock) until
// the echo of its own 'a' arrives, so a slave that attached while the master
// was still setting up, or during a takeover, is not lost. After every wait a
// slave tries the master mutex; owning it, it takes over (master mailslot,
// data source, a 'd' of its own id so that every list drops it). A master
// drops a slave whose mailslot refuses a forward.
//
// Threads: one worker per loop; StartPipe(), Stop(), Release() and the
// destructor belong to the owner's thread, except that Stop() and Release()
// may also come from OnData or OnIdle (the worker's thread: a handler that
// stops the loop, disconnects or disposes its device). The data-source
// operations, OnData and OnIdle run on the worker only, as does every touch
// of the slave list. Waits: the worker waits at most 10 ms at a time; sends
// to the master wait at most 5 s for the send mutex and 1 s for room in the
// mailslot; Stop() waits for the worker to end (a master with slaves waits up
// to 100 x 10 ms for a successor), at most kStopBoundMs on the library clock.
//
// Stops from the worker's own thread: Stop() marks the loop to end, cancels
// and closes the data source at once (so the device may close right after)
// and returns; OnData and OnIdle are not called again, the worker leaves
// after the callback returned (detaching from the other loops as usual).
// Release() does the same and leaves the object to the worker, which deletes
// it as it leaves. A worker that misses the stop bound is reported; Release()
// then leaves the object to it in the same way, so nothing is freed under a
// running worker. Deleting a loop directly (not through Release) waits for
// its worker as long as it takes, after reporting a missed bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/statuspoll/StatusPollLoop.h"
#include "platform/DeviceFile.h"
#include "platform/Mailslot.h"
#include "platform/NamedMutex.h"
#include "platform/Thread.h"
#include "platform/Uuid.h"

class CIpcMessagePipe : private CBaseStatusPollLoop {
public:
    static constexpr uint8_t kAttach = 'a';
    static constexpr uint8_t kDetach = 'd';
    static constexpr uint8_t kStatusData = 'm';
    static constexpr uint32_t kUuidSize = 16;
    // Data-source statuses of this class itself and of a pending read.
    static constexpr uint32_t kNotSupported = 50;
    static constexpr uint32_t kPending = 997;

    explicit CIpcMessagePipe(uint32_t maximumPayload);
    ~CIpcMessagePipe() override;
    CIpcMessagePipe(const CIpcMessagePipe&) = delete;
    CIpcMessagePipe& operator=(const CIpcMessagePipe&) = delete;

    using CBaseStatusPollLoop::DataCallback;
    using CBaseStatusPollLoop::IdleCallback;
    using CBaseStatusPollLoop::SetCallbacks;
    using CBaseStatusPollLoop::Start;
    void Stop() override;
    void Release() override;

    // How long Stop() and Release() wait for the worker (library clock).
    static constexpr vek::platform::Millis kStopBoundMs = 10000;

    // The loop as the poll interface (the base is private).
    ::CBaseStatusPollLoop* AsStatusPollLoop() { return this; }
    // The reverse, for a poll loop known to be made by a subclass of this one.
    static CIpcMessagePipe* FromStatusPollLoop(::CBaseStatusPollLoop* loop)
    {
        return static_cast<CIpcMessagePipe*>(loop);
    }

    // 0 with the worker started, 1 when it runs already (nothing changes).
    virtual uint32_t StartPipe(const std::string& id);

    // The data source (a subclass's): 0 or a status; StartRead 0 (done) or
    // 997 (pending, the Overlapped's event is set on completion).
    virtual uint32_t OpenSource();
    virtual uint32_t CloseSource();
    virtual uint32_t StartRead(uint8_t* buffer, vek::platform::Overlapped* overlapped);
    virtual uint32_t CancelRead();
    virtual uint32_t GetReadResult(vek::platform::Overlapped* overlapped, uint32_t* length);
    virtual void OnData(const uint8_t* data, uint32_t length);
    virtual void OnIdle();

    // Observers for tests and traces (any thread).
    bool IsMaster() const { return m_isMaster.load(); }
    // Whether the worker runs (false also once it ended on its own, with no
    // source and no mailslot left).
    bool IsRunning() const override { return m_worker.Running(); }
    // Slaves known now with a mailslot handle (the worker's count).
    uint32_t SlaveCount() const { return m_slaveCount.load(); }
    uint32_t MaximumPayload() const { return m_maximumPayload; }
    // Records dropped as malformed.
    uint64_t DroppedRecords() const { return m_droppedRecords.load(); }

protected:
    // Builds one record of exactly maximum payload + 2 bytes; false when the
    // payload does not fit (nothing is built then).
    bool BuildRecord(uint8_t type, const uint8_t* payload, uint32_t n, std::vector<uint8_t>& record) const;

private:
    struct Slave {
        vek::platform::Uuid id;
        std::unique_ptr<vek::platform::MailslotClient> slot;  // null for the own id
    };

    void Worker(const std::stop_token& token);
    // The stop from the worker's own thread (see above); idempotent.
    void EndFromWorker();
    // The worker's last step: deletes the object when it was left to it.
    void LeaveWorker();
    // OnData / OnIdle unless a stop from the worker's thread silenced the loop.
    void Deliver(const uint8_t* data, uint32_t length);
    void Idle();
    void Elect();
    bool SendToMaster(uint8_t type, const uint8_t* payload, uint32_t n);
    void ForwardToSlaves(const uint8_t* packet, uint32_t n);
    void WriteToSlaves(const std::vector<uint8_t>& record);
    void DispatchRecord(const uint8_t* record, size_t size);
    void AddSlave(const vek::platform::Uuid& id, const std::vector<uint8_t>& record);
    void RemoveSlave(const vek::platform::Uuid& id);
    void BecomeMaster();
    void ArmDeviceRead();
    void CompleteDeviceRead();
    void CancelDeviceRead();
    // One wait of at most 10 ms on the loop's sources, then its work.
    void WaitPeriod(bool takeRecords);
    void DrainMailslot();
    void HandOver(bool holdingSendMutex);
    void UpdateSlaveCount();
    std::string SlaveSlotName() const;

    // Who frees the object: the owner (through Release) unless it was left
    // to the worker, which then frees it as it leaves.
    enum Exit : int { kWorkerRuns, kLeftToWorker, kWorkerLeft };

    const uint32_t m_maximumPayload;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_silenced{false};
    std::atomic<bool> m_ownerReleasing{false};
    std::atomic<int> m_exit{kWorkerRuns};
    vek::platform::Thread m_worker;
    std::string m_id;
    std::string m_baseSlotName;
    std::shared_ptr<vek::platform::NamedMutex> m_sendMutex;
    std::shared_ptr<vek::platform::NamedMutex> m_masterMutex;

    // Worker state.
    std::unique_ptr<vek::platform::MailslotServer> m_ownSlot;
    std::atomic<bool> m_isMaster{false};
    vek::platform::Uuid m_ownId;
    bool m_attached = false;  // slave: the echo of the own 'a' arrived
    std::vector<uint8_t> m_readBuffer;
    std::vector<uint8_t> m_receiveBuffer;
    std::vector<uint8_t> m_sendBuffer;
    std::vector<Slave> m_slaves;
    std::atomic<uint32_t> m_slaveCount{0};
    std::atomic<uint64_t> m_droppedRecords{0};
    std::shared_ptr<vek::platform::Event> m_readEvent;
    std::unique_ptr<vek::platform::Overlapped> m_readOverlapped;
    bool m_sourceOpen = false;
    bool m_readArmed = false;
};
