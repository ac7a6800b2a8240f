// What remote streams and requests cost against a device server in another
// process (vekusb_bench_peer), each beside the raw TCP loopback it runs on,
// measured in the same run:
// - BM_RemoteAcquisition/<MB/s>: the peer's MEA streams at a set rate (256
//   channels, full packets); frames go through the server's loop and send
//   queue, over TCP, through the client's receive thread into its ring
//   queues and are read in the channel-data event. MB/s read, CPU seconds
//   per MB of both processes, and whether the stream held ("overflow" 1: the
//   path fell behind the device and the server's queue overflowed; the rate
//   is then what came before). Reference BM_TcpLoopback: one-way 4112-byte
//   messages (a header and 4096 bytes) between the two processes. Goal: a
//   rate of at least 0.8 x the raw rate held without overflow.
// - BM_RemoteVendorRequest: one 4-byte VekUsb_VendorRequestIn on a remote
//   device (lock, request, unlock: three exchanges), p50 and p99 in us.
//   Reference BM_TcpRoundTrip: a 16-byte ping-pong with TCP_NODELAY. Goal:
//   p50 and p99 within 3 x the raw round trip's plus the local request time
//   (BM_VendorRequestIn).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/core/VekUsbListNet.h"
#include "core/hal/Hal.h"
#include "core/request/VendorRequest.h"
#include "platform/Socket.h"
#include "remote/RemoteHal.h"

// POSIX leaves this declaration to the program. It has to stand outside the unnamed namespace,
// where it would name a different variable.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The peer process, its standard input and output on pipes.
class Peer {
public:
    // args[0] is the path of the program. A failed start is not reported here: callers notice it
    // when Listening returns 0 or Accept returns false.
    explicit Peer(std::vector<std::string> args)
    {
        // Applies to the whole process: writing to a pipe or socket whose other end has gone then
        // returns an error instead of killing the benchmark. The peer inherits the ignored signal.
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        // Close-on-exec keeps the original descriptors out of the peer, while the dup2 copies at 0
        // and 1 survive. Otherwise the peer would hold the write end of its own input and never
        // see it end.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        // The pointers refer to the strings in args, which must stay unchanged until the spawn
        // returns.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number and may leave the pid unspecified on failure, so it
        // is set back to -1 for the checks in the destructor.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the peer's ends. If it kept out[1] open, reading m_out would never
        // report the end of output after the peer exits.
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Peer()
    {
        if (m_in >= 0)
            close(m_in);  // a serving peer ends with its input
        // Polls for about five seconds so that the peer can leave by itself. waitpid returns 0
        // while it still runs and its pid once it has been reaped.
        for (int i = 0; m_pid > 0 && i < 5000; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            usleep(1000);
        }
        // SIGKILL cannot be caught or ignored, so the blocking wait that follows ends and leaves
        // no zombie.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The port of a serving peer ("listening <port>"), 0 when none came.
    uint16_t Listening()
    {
        // Collects the output across reads, because a line may arrive in parts. The port is parsed
        // only once its newline is there, so "listening 52" followed by "345" is not taken for
        // port 52.
        std::string buffer;
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end) {
            const size_t at = buffer.find("listening ");
            if (at != std::string::npos && buffer.find('\n', at) != std::string::npos)
                return uint16_t(std::stoul(buffer.substr(at + 10)));
            // The short timeout brings the loop back to its deadline even when the peer prints
            // nothing.
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            // End of output or a read error: no port can follow, so there is no point in waiting
            // out the ten seconds.
            if (n <= 0)
                return 0;
            buffer.append(chunk, size_t(n));
        }
        return 0;
    }
    // CPU seconds the peer has used (user and system).
    double CpuSeconds() const
    {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The second field is the program name in parentheses and may itself contain spaces or a
        // closing parenthesis, so counting starts after the last one.
        const size_t close = all.rfind(')');
        if (close == std::string::npos)
            return 0;
        std::istringstream fields(all.substr(close + 2));
        std::string f;
        unsigned long long utime = 0, stime = 0;
        // Numbered as in the proc documentation: the text now starts at field 3, the state, and
        // fields 14 and 15 are user and system time in clock ticks. At 100 ticks a second, 250
        // ticks are 2.5 s.
        for (int i = 3; i <= 15 && fields >> f; ++i) {
            if (i == 14)
                utime = std::stoull(f);
            if (i == 15)
                stime = std::stoull(f);
        }
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    bool Running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
};

double OwnCpuSeconds()
{
    // RUSAGE_SELF covers every thread of this process, so work done on the library's threads is
    // counted as well. The peer is not included and is added by the callers.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// A listening socket on 127.0.0.1 for a peer to connect to.
struct Listener {
    Listener()
    {
        vek::platform::SocketStartup();
        std::vector<sockaddr_in> a;
        // Port 0 lets the system choose a free port. The number is known only after the bind,
        // which is why it is read back last and then passed to the peer on its command line.
        vek::platform::SocketResolve("127.0.0.1", "0", true, a);
        socket = vek::platform::SocketOpen();
        vek::platform::SocketBind(socket, a.front());
        vek::platform::SocketListen(socket, 1);
        port = vek::platform::SocketLocalPort(socket);
    }
    ~Listener()
    {
        vek::platform::SocketClose(socket);
        if (accepted != vek::platform::kInvalidSocket)
            vek::platform::SocketClose(accepted);
        vek::platform::SocketCleanup();
    }
    bool Accept()
    {
        // The bounded wait turns a peer that never connects into a failed benchmark instead of a
        // hang.
        if (!vek::platform::SocketWaitReadable(socket, 10000))
            return false;
        sockaddr_in peer{};
        if (vek::platform::SocketAccept(socket, accepted, &peer) != 0)
            return false;
        // Without this, Nagle's algorithm could hold back small messages and distort the round
        // trips.
        vek::platform::SocketSetNoDelay(accepted);
        return true;
    }
    vek::platform::SocketHandle socket = vek::platform::kInvalidSocket;
    vek::platform::SocketHandle accepted = vek::platform::kInvalidSocket;
    uint16_t port = 0;
};

constexpr uint64_t kBytesPerIteration = 32ull * 1024 * 1024;

void Throughput(benchmark::State& state, uint64_t bytes, double cpu)
{
    // Takes the bytes actually moved rather than iterations times the nominal size, because an
    // iteration can overshoot. A megabyte is 1e6 bytes here: 0.32 CPU seconds for 64e6 bytes give
    // 0.005.
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["cpu_s_per_MB"] = bytes > 0 ? cpu / (double(bytes) / 1e6) : 0;
}

void Percentiles(benchmark::State& state, std::vector<double>& us)
{
    // Sorts the caller's samples in place. With 1000 samples p50 is element 500 and p99 element
    // 990; a single sample serves as both.
    std::sort(us.begin(), us.end());
    if (us.empty())
        return;
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_TcpLoopback(benchmark::State& state)
{
    Listener listener;
    Peer peer({VEK_BENCH_PEER, "source", std::to_string(listener.port)});
    if (!listener.Accept()) {
        state.SkipWithError("no peer");
        return;
    }
    std::vector<uint8_t> buffer(256 * 1024);
    uint64_t total = 0;
    // Read after the connection stands, so the start of the peer is not charged to the transfer.
    const double cpu0 = OwnCpuSeconds() + peer.CpuSeconds();
    for (auto _ : state) {
        // One receive can carry the count past the goal by up to a buffer's length. The excess is
        // not carried into the next iteration, but total includes it.
        for (uint64_t got = 0; got < kBytesPerIteration;) {
            const int64_t n = vek::platform::SocketReceive(listener.accepted, buffer.data(), uint32_t(buffer.size()));
            if (n <= 0) {
                state.SkipWithError("the peer went");
                return;
            }
            got += uint64_t(n);
            total += uint64_t(n);
        }
    }
    Throughput(state, total, OwnCpuSeconds() + peer.CpuSeconds() - cpu0);
}
// Wall-clock time is the right base: this thread mostly sleeps in receive, and a rate over its CPU
// time would come out too high.
BENCHMARK(BM_TcpLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoteAcquisition(benchmark::State& state)
{
    using namespace Vek::Usb;
    Peer peer({VEK_BENCH_PEER, "serve", std::to_string(state.range(0))});
    const uint16_t port = peer.Listening();
    if (port == 0) {
        state.SkipWithError("no peer");
        return;
    }
    // The port is a setting of the whole process. It must be in place before the device list is
    // made, and the exits below put it back with a null pointer.
    VekUsb_remote_SetPort(std::to_string(port).c_str());
    constexpr int32_t kWords = 256 + 1 + 2;
    // The callbacks below update these counters while this thread polls them, hence the atomics.
    // They and the frame buffer are declared outside the inner block so that they outlive the
    // device that calls back.
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint32_t> errors{0};
    std::atomic<bool> ended{false};
    std::vector<int16_t> frames(size_t(kWords) * 65536);
    {
        CMeaUSBDeviceNet device(
            [&](CVekUsbDacqNet* dacq, int32_t handle, int32_t n) {
                // The buffer holds 65536 frames of 259 words, so a larger announcement is read
                // only up to that. A negative result counts as zero bytes.
                const int32_t got = dacq->ChannelBlock().Read(handle, 0, frames.data(), 2, std::min(n, 65536));
                bytes += uint64_t(std::max(got, 0)) * kWords * 2;
            },
            [&](const std::string&, int32_t code) {
                ++errors;
                // Code 512 is taken as the end of the stream and stops the waiting below; other
                // codes are only counted.
                if (code == 512)
                    ended = true;
            });
        CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY, "127.0.0.1");
        bool connected = false;
        // The server may offer several devices, so the one for this benchmark is picked by its
        // serial number.
        for (const auto& entry : list.GetUsbListEntries())
            if (entry.SerialNumber() == "BENCHMEA1")
                connected = device.Connect(entry) == 0;
        if (!connected) {
            VekUsb_remote_SetPort(nullptr);
            state.SkipWithError("no remote device");
            return;
        }
        if (device.GetConfiguration() == 0)
            device.SetConfiguration(0);
        auto& block = device.ChannelBlock();
        block.Init(kWords);
        // kWords must be the same here, in Init and in the size of the frame buffer, since the
        // byte count and the room for each Read are worked out from it.
        block.AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleOneQueue, kWords, 65536, 256,
                                   SampleSizeNet::SampleSize16Unsigned, SampleDstSizeNet::SampleDstSize16, 0, 0);
        block.SetCheckChecksum(2, 0);
        if (device.StartDacq() != 0) {
            VekUsb_remote_SetPort(nullptr);
            state.SkipWithError("no start");
            return;
        }
        // Waits for the first 4 MiB, or five seconds at most, so that the slow start of the stream
        // stays out of the measured rate.
        const auto warm = Clock::now() + std::chrono::seconds(5);
        while (bytes.load() < 4 * 1024 * 1024 && Clock::now() < warm)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const uint64_t bytes0 = bytes.load();
        const double cpu0 = OwnCpuSeconds() + peer.CpuSeconds();
        for (auto _ : state) {
            // The target is set from the current count, so data beyond the last target is not
            // credited to this iteration. At 100 MB/s the 33.5 MB take about a third of a second.
            // The deadline and the ended flag keep a stalled stream from blocking the loop.
            const uint64_t target = bytes.load() + kBytesPerIteration;
            const auto end = Clock::now() + std::chrono::seconds(30);
            while (bytes.load() < target && Clock::now() < end && !ended.load())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (ended.load())
                break;
        }
        // Subtracting the values taken before the loop leaves out the warm-up data and its CPU
        // time.
        Throughput(state, bytes.load() - bytes0, OwnCpuSeconds() + peer.CpuSeconds() - cpu0);
        state.counters["overflow"] = ended.load() ? 1 : 0;
        state.counters["errors"] = double(errors.load());
        // Stops the stream while the buffer and counters used by the callbacks still exist.
        device.StopDacq();
    }
    VekUsb_remote_SetPort(nullptr);
}
BENCHMARK(BM_RemoteAcquisition)->Arg(100)->Arg(200)->Arg(400)->Arg(600)->Arg(800)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TcpRoundTrip(benchmark::State& state)
{
    Listener listener;
    Peer peer({VEK_BENCH_PEER, "echo", std::to_string(listener.port)});
    if (!listener.Accept()) {
        state.SkipWithError("no peer");
        return;
    }
    uint8_t b[16] = {};
    const std::span<const uint8_t> piece(b, sizeof b);
    std::vector<double> us;
    // Room for about a million samples, so that growing the vector does not disturb the run before
    // then.
    us.reserve(1 << 20);
    for (auto _ : state) {
        // Each exchange is timed by itself, because the library reports a mean and percentiles
        // need the single values.
        const auto t0 = Clock::now();
        if (vek::platform::SocketSend(listener.accepted, std::span(&piece, 1)) != 0) {
            state.SkipWithError("the peer went");
            return;
        }
        // TCP keeps no message boundaries, so the 16 bytes may come back in several parts. Asking
        // only for the remainder keeps the read inside b.
        for (uint32_t got = 0; got < sizeof b;) {
            const int64_t n = vek::platform::SocketReceive(listener.accepted, b + got, sizeof b - got);
            if (n <= 0) {
                state.SkipWithError("the peer went");
                return;
            }
            got += uint32_t(n);
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    Percentiles(state, us);
}
BENCHMARK(BM_TcpRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RemoteVendorRequest(benchmark::State& state)
{
    Peer peer({VEK_BENCH_PEER, "serve"});
    const uint16_t port = peer.Listening();
    if (port == 0) {
        state.SkipWithError("no peer");
        return;
    }
    VekUsb_remote_SetPort(std::to_string(port).c_str());
    vekusb_hal_device_t* device = nullptr;
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator("127.0.0.1");
    // Runs to the end of the list even after a match, so that every device info is freed. The test
    // of device keeps a second match from being opened over the first.
    while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it)) {
        char name[1100] = {};
        VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
        uint32_t status = 0;
        if (!device && std::string(name).find("benchgen1") != std::string::npos)
            device = VekUsb_OpenDevice(info, &status, 1);
        VekUsb_hal_FreeDeviceInfo(info);
    }
    VekUsb_hal_FreeDeviceListIterator(it);
    if (!device) {
        VekUsb_remote_SetPort(nullptr);
        state.SkipWithError("no remote device");
        return;
    }
    uint8_t buffer[4];
    uint32_t transferred = 0, failures = 0;
    std::vector<double> us;
    us.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // A failed request is counted and its time still enters the samples; the error is raised
        // after the loop, away from the timed calls.
        failures += VekUsb_VendorRequestIn(device, 0xA0, 0x100, 0, buffer, sizeof buffer, &transferred) != 0;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    if (failures)
        state.SkipWithError("requests failed");
    Percentiles(state, us);
    // The device is closed before the port setting it was reached through is cleared.
    VekUsb_CloseDevice(device);
    VekUsb_remote_SetPort(nullptr);
}
BENCHMARK(BM_RemoteVendorRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

