// Mailslots: named one-way record channels between processes of one user.
// A server creates "\\.\mailslot\<name>" and reads records; any number of
// clients open it by name and write records. Records arrive whole and, from
// one client, in the order written (records of different clients interleave
// in no fixed order).
//
// Each mailslot is an abstract-namespace Unix SOCK_SEQPACKET socket named by
// SystemObjectName("slot", lower-case name) (mailslot names ignore case, as
// file names do): nothing reaches the file system, the record queue of a
// writer is bounded by bytes (not by a count of ten), and both ends see the
// other's credentials. The server refuses writers of another user (their
// records are never read); a client refuses a server of another user (a
// squatter on the name learns nothing).
//
// Contract, server:
// - Create(): any thread. nullptr with *error: kErrorInvalidName (not a local
//   "\\.\mailslot\" name), kErrorFilenameExcedRange (longer than
//   kMaxMailslotName), kErrorAlreadyExists (a mailslot of that name exists),
//   kErrorNoSystemResources.
// - Read(), NextMessageSize(): any thread, serialised internally (one record
//   goes to one reader). Read blocks until a record is there or the time-out
//   passes on the library clock (the read time-out of Create, or the one
//   given; 0: do not wait; negative: without limit). Statuses:
//   kErrorSuccess (*bytesRead set), kErrorSemTimeout (nothing arrived),
//   kErrorInsufficientBuffer (the next record is longer than the buffer:
//   nothing is copied, the record stays; NextMessageSize() tells its size),
//   kErrorInvalidParameter (null buffer with a non-zero size).
//   Records longer than the maxMessageSize of Create (0: no limit but
//   kMaxMailslotRecord) are dropped and counted, never copied.
// - NextMessageSize(): never blocks; the size of the next record or
//   kMailslotNoMessage.
//
// Contract, client:
// - Open(): any thread; never blocks. nullptr with *error: kErrorInvalidName,
//   kErrorFilenameExcedRange, kErrorFileNotFound (no such mailslot),
//   kErrorAccessDenied (the server belongs to another user).
// - Write(): any thread, serialised internally; a record of 0 to
//   kMaxMailslotRecord bytes. Blocks only while the server's queue for this
//   client is full, at most timeoutMs on the library clock. Statuses:
//   kErrorSuccess, kErrorInvalidParameter (too long, or null data),
//   kErrorSemTimeout (the queue stayed full), kErrorBrokenPipe (the server
//   has gone).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace vek::platform {

inline constexpr uint32_t kMailslotNoMessage = 0xFFFFFFFF;
inline constexpr Millis kMailslotWaitForever = -1;
inline constexpr size_t kMaxMailslotRecord = 64 * 1024;
inline constexpr size_t kMaxMailslotName = 260;

class MailslotServer {
public:
    static std::unique_ptr<MailslotServer> Create(std::string_view name, uint32_t maxMessageSize, Millis readTimeoutMs,
                                                  uint32_t* error = nullptr);
    ~MailslotServer();
    MailslotServer(const MailslotServer&) = delete;
    MailslotServer& operator=(const MailslotServer&) = delete;

    uint32_t Read(void* buffer, size_t size, size_t* bytesRead);
    uint32_t Read(void* buffer, size_t size, size_t* bytesRead, Millis timeoutMs);
    uint32_t NextMessageSize();
    void SetReadTimeout(Millis timeoutMs);

    // Records dropped for exceeding the maximum size; writers refused for
    // belonging to another user.
    uint64_t DroppedRecords() const;
    uint64_t RefusedWriters() const;

    // Tests: the user whose writers are accepted (normally our own).
    void SetTrustedUidForTesting(uid_t uid);

    MailslotServer(int listenFd, uint32_t maxMessageSize, Millis readTimeoutMs);

private:
    void AcceptLocked();
    // Index of a connection whose next record is readable and its size, or -1.
    int FindRecordLocked(size_t* size);
    void CloseConnectionLocked(size_t index);

    mutable std::mutex m_mutex;
    int m_listenFd;
    uint32_t m_maxMessageSize;
    Millis m_readTimeoutMs;
    uid_t m_trustedUid;
    std::vector<int> m_connections;
    size_t m_nextConnection = 0;
    uint64_t m_dropped = 0;
    uint64_t m_refused = 0;
};

class MailslotClient {
public:
    static std::unique_ptr<MailslotClient> Open(std::string_view name, uint32_t* error = nullptr);
    ~MailslotClient();
    MailslotClient(const MailslotClient&) = delete;
    MailslotClient& operator=(const MailslotClient&) = delete;

    uint32_t Write(const void* data, size_t size, Millis timeoutMs = 1000);

    explicit MailslotClient(int fd) : m_fd(fd) {}

private:
    std::mutex m_mutex;
    int m_fd;
};

}  // namespace vek::platform
