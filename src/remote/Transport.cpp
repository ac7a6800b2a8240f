/*
 * Carries the bytes of one connection behind a single interface, either through a socket or
 * through queues in memory. The socket kind holds only an atomic handle and passes its calls on to
 * the platform layer. The memory kind joins two ends by two shared queues, crossed so that what
 * one end sends the other receives. Each queue has its own mutex and condition variable, so
 * sending and receiving on one end do not block each other. Shutting down marks both queues closed
 * and wakes their waiters, while closing also clears the open flag.
 */
#include "remote/Transport.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace vek::remote {
namespace {

class SocketTransport final : public Transport {
public:
    explicit SocketTransport(platform::SocketHandle s) : m_socket(s) {}
    ~SocketTransport() override { Close(); }

    uint32_t Send(std::span<const std::span<const uint8_t>> pieces) override
    {
        // Loaded once, so the check and the send see the same value even if Close() swaps the
        // handle in between.
        const platform::SocketHandle s = m_socket.load();
        if (s == platform::kInvalidSocket)
            return platform::kWsaNotSocket;
        return platform::SocketSend(s, pieces);
    }
    int64_t Receive(void* buffer, uint32_t length) override
    {
        const platform::SocketHandle s = m_socket.load();
        if (s == platform::kInvalidSocket)
            return -1;
        return platform::SocketReceive(s, buffer, length);
    }
    bool WaitReadable(platform::Millis timeoutMs) override
    {
        return platform::SocketWaitReadable(m_socket.load(), timeoutMs);
    }
    void Shutdown() override { platform::SocketShutdown(m_socket.load()); }
    uint32_t Close() override
    {
        // The exchange hands the handle to one caller only. A second Close(), or the destructor
        // after an explicit one, finds kInvalidSocket and cannot close a descriptor number that
        // the system may have given out again.
        const platform::SocketHandle s = m_socket.exchange(platform::kInvalidSocket);
        if (s == platform::kInvalidSocket)
            return platform::kWsaNotSocket;
        return platform::SocketClose(s);
    }
    bool IsOpen() const override { return m_socket.load() != platform::kInvalidSocket; }
    platform::SocketHandle Handle() const override { return m_socket.load(); }

private:
    std::atomic<platform::SocketHandle> m_socket;
};

// One direction of an in-memory stream.
struct Stream {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<uint8_t> bytes;
    // Goes from false to true once and is not reset; bytes queued before that can still be read.
    bool closed = false;
};

class MemoryTransport final : public Transport {
public:
    MemoryTransport(std::shared_ptr<Stream> in, std::shared_ptr<Stream> out, uint32_t chunk)
        : m_in(std::move(in)), m_out(std::move(out)), m_chunk(chunk)
    {
    }
    ~MemoryTransport() override { Shutdown(); }

    uint32_t Send(std::span<const std::span<const uint8_t>> pieces) override
    {
        std::lock_guard lock(m_out->mutex);
        if (m_out->closed)
            return platform::kWsaConnectionReset;
        for (const auto& p : pieces)
            m_out->bytes.insert(m_out->bytes.end(), p.begin(), p.end());
        m_out->changed.notify_all();
        return 0;
    }
    int64_t Receive(void* buffer, uint32_t length) override
    {
        if (length == 0)
            return 0;
        std::unique_lock lock(m_in->mutex);
        for (;;) {
            // Queued bytes are looked at before the closed flag, so the peer's last bytes arrive
            // before the 0. With 10 bytes queued, length 8 and a chunk of 3, this call returns 3
            // and leaves 7.
            if (!m_in->bytes.empty()) {
                size_t n = std::min<size_t>(length, m_in->bytes.size());
                if (m_chunk > 0)
                    n = std::min<size_t>(n, m_chunk);
                auto* p = static_cast<uint8_t*>(buffer);
                for (size_t i = 0; i < n; ++i) {
                    p[i] = m_in->bytes.front();
                    m_in->bytes.pop_front();
                }
                return int64_t(n);
            }
            if (m_in->closed)
                return 0;
            m_in->changed.wait(lock);
        }
    }
    bool WaitReadable(platform::Millis timeoutMs) override
    {
        const platform::Deadline deadline(timeoutMs);
        std::unique_lock lock(m_in->mutex);
        for (;;) {
            if (!m_in->bytes.empty() || m_in->closed)
                return true;
            if (deadline.Expired())
                return false;
            // A slice may be shorter than the time left, and a wake may be spurious, so each pass
            // checks the data and the deadline again. A negative slice waits until the queue is
            // notified.
            const platform::Millis slice = deadline.RealSlice();
            if (slice < 0)
                m_in->changed.wait(lock);
            else
                m_in->changed.wait_for(lock, std::chrono::milliseconds(slice));
        }
    }
    void Shutdown() override
    {
        // Both directions close, so a reader on either end wakes and a later Send() on either end
        // answers a connection reset.
        for (const auto& s : {m_in, m_out}) {
            std::lock_guard lock(s->mutex);
            s->closed = true;
            s->changed.notify_all();
        }
    }
    uint32_t Close() override
    {
        if (!m_open.exchange(false))
            return platform::kWsaNotSocket;
        Shutdown();
        return 0;
    }
    bool IsOpen() const override { return m_open.load(); }

private:
    std::shared_ptr<Stream> m_in, m_out;
    uint32_t m_chunk;
    std::atomic<bool> m_open{true};
};

}  // namespace

std::unique_ptr<Transport> MakeSocketTransport(platform::SocketHandle socket)
{
    return std::make_unique<SocketTransport>(socket);
}

std::pair<std::unique_ptr<Transport>, std::unique_ptr<Transport>> MakeMemoryTransportPair(
    MemoryTransportOptions options)
{
    auto ab = std::make_shared<Stream>();
    auto ba = std::make_shared<Stream>();
    // The first end reads ba and writes ab, the second the reverse. Shared ownership keeps a queue
    // alive for the end that outlives the other.
    return {std::make_unique<MemoryTransport>(ba, ab, options.maxReceiveChunk),
            std::make_unique<MemoryTransport>(ab, ba, options.maxReceiveChunk)};
}

}  // namespace vek::remote
