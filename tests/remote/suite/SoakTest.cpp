// The soak: random rounds of what remote clients do (list, open and vendor
// requests, pipes, acquisition start and stop, status polls, subscriptions
// with hot-plug, helper clients killed mid-stream) against the harness over
// loopback, for VEKUSB_SOAK_SECONDS of real time (VEKUSB_SOAK_SEED picks
// the rounds; without VEKUSB_SOAK_SECONDS the test reports itself skipped).
// After each round the test process's and the harness's descriptors and
// threads are back to their baseline and the harness's RSS stays flat; a
// round that leaks is named with what it did.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/hal/Hal.h"
#include "core/statuspoll/StatusPollLoop.h"
#include "TimeScale.h"
#include "remote/Protocol.h"
#include "remote/RemoteHal.h"
#include "remote/harness/ProcessResources.h"
#include "remote/suite/RawClient.h"

namespace vek::remote::test {
namespace {

// Returns true as soon as the condition holds and false only on timeout. At the deadline the
// condition is asked once more, so a change during the last sleep still counts.
template <class F>
bool Until(F condition, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + vek::test::Scaled(std::chrono::milliseconds(ms));
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Returns null both when no listed device has the serial and when the open fails, so callers need
// one check only. A device it returns is the caller's to close.
vekusb_hal_device_t* Open(const std::string& serial)
{
    std::string lower;
    for (char c : serial)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    vekusb_hal_devinfo_t* info = nullptr;
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(kHost);
    while (vekusb_hal_devinfo_t* i = VekUsb_hal_GetNextDeviceInfo(it)) {
        char name[1100] = {};
        VekUsb_hal_GetDeviceInfoName(i, name, sizeof name);
        // Keeps the first match and frees all other infos, also those listed after it; the leak
        // checks of the rounds depend on that.
        if (!info && std::string(name).find(lower) != std::string::npos)
            info = i;
        else
            VekUsb_hal_FreeDeviceInfo(i);
    }
    VekUsb_hal_FreeDeviceListIterator(it);
    if (!info)
        return nullptr;
    vekusb_hal_device_t* device = nullptr;
    VekUsb_hal_OpenDevice(info, &device, 1);
    VekUsb_hal_FreeDeviceInfo(info);
    return device;
}

// A status poll of a device's 0x81 with a few packets pushed.
std::string PollOn(HarnessProcess& h, const std::string& role, const std::string& serial, std::mt19937& random)
{
    // Opens a device of its own, so the poll shares no handle with other actions.
    vekusb_hal_device_t* d = Open(serial);
    if (!d)
        return "no device";
    // The sink lives on this stack while the loop's callback counts into it, so the loop has to be
    // stopped before the function returns.
    struct Sink {
        std::atomic<int> packets{0};
        static void Data(void* c, const uint8_t*, uint32_t) { ++static_cast<Sink*>(c)->packets; }
    } sink;
    std::string wrong;
    CBaseStatusPollLoop* loop = nullptr;
    if (StartStatusPollLoop(&loop, d, 0x81, Sink::Data, nullptr, &sink) != 0) {
        wrong = "start";
    } else {
        // Pushes 1 to 5 packets and waits for as many callbacks; a lost packet shows up as, say,
        // "packets 2 of 3".
        const int n = 1 + int(random() % 5);
        for (int i = 0; i < n; ++i)
            h.Ask("push " + role + " 0x81 0102", "ok");
        if (!Until([&] { return sink.packets.load() >= n; }))
            wrong = "packets " + std::to_string(sink.packets.load()) + " of " + std::to_string(n);
    }
    // The loop goes before the device it polls. Both calls also run after a failed start, so that
    // path leaves nothing open either.
    StopStatusPollLoop(&loop);
    VekUsb_hal_CloseDevice(&d);
    return wrong;
}

// An action has to give back everything it took before it returns, on failure too, because the
// round compares descriptors and threads afterwards.
struct Action {
    const char* name;
    // "" when it went as it should, else what went wrong.
    std::function<std::string(HarnessProcess&, std::mt19937&)> run;
};

const Action kActions[] = {
    {"list",
     [](HarnessProcess&, std::mt19937&) {
         vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(kHost);
         // A null iterator means that the server could not be reached, which is reported apart
         // from a list that is too short.
         if (!it)
             return std::string("no list");
         int n = 0;
         while (vekusb_hal_devinfo_t* i = VekUsb_hal_GetNextDeviceInfo(it)) {
             ++n;
             VekUsb_hal_FreeDeviceInfo(i);
         }
         VekUsb_hal_FreeDeviceListIterator(it);
         return n >= 3 ? std::string() : "listed " + std::to_string(n);
     }},
    {"vendor requests",
     [](HarnessProcess&, std::mt19937& random) {
         vekusb_hal_device_t* d = Open(GenericSerial(0));
         if (!d)
             return std::string("no device");
         std::string wrong;
         const int n = 1 + int(random() % 20);
         // Stops at the first failure, so the text names the request that went wrong.
         for (int i = 0; i < n && wrong.empty(); ++i) {
             uint8_t out[16], back[16] = {};
             // Fresh random bytes for each request keep a read that returns the previous contents
             // from passing as right.
             for (auto& b : out)
                 b = uint8_t(random());
             uint32_t got = 0;
             if (VekUsb_hal_VendorRequestOut(d, 0xA0, 0x0500, 0, out, sizeof out) != 0 ||
                 VekUsb_hal_VendorRequestIn(d, 0xA0, 0x0500, 0, back, sizeof back, &got) != 0 || got != 16 ||
                 std::memcmp(out, back, 16) != 0)
                 wrong = "request " + std::to_string(i);
         }
         VekUsb_hal_CloseDevice(&d);
         return wrong;
     }},
    {"pipes",
     [](HarnessProcess& h, std::mt19937& random) {
         vekusb_hal_device_t* d = Open(GenericSerial(0));
         if (!d)
             return std::string("no device");
         std::string wrong;
         vekusb_hal_pipe_t* out = nullptr;
         vekusb_hal_pipe_t* in = nullptr;
         // Between 1 and 9000 bytes, so the rounds cover both short and long transfers.
         std::vector<uint8_t> data(1 + random() % 9000, 0x5A);
         if (VekUsb_hal_SetConfiguration(d, 0) != 0 || VekUsb_hal_OpenPipe(d, 0x02, &out) != 0 ||
             VekUsb_hal_WritePipe(out, data.data(), uint32_t(data.size())) != 0)
             wrong = "write";
         if (wrong.empty() && VekUsb_hal_OpenPipe(d, 0x86, &in) == 0) {
             // The packet is pushed before the read so that the read has something to return: 16
             // hex digits are 8 bytes, the length checked below.
             h.Ask("push gen0 0x86 0011223344556677", "ok");
             uint8_t b[64];
             uint32_t got = 0;
             if (VekUsb_hal_ReadPipe(in, b, sizeof b, &got) != 0 || got != 8)
                 wrong = "read";
         }
         // Pipes are closed before their device, since closing the device first would leave them
         // as orphans. Either pointer may still be null when an earlier step failed.
         VekUsb_hal_ClosePipe(&in);
         VekUsb_hal_ClosePipe(&out);
         VekUsb_hal_CloseDevice(&d);
         return wrong;
     }},
    {"acquisition",
     [](HarnessProcess&, std::mt19937& random) {
         vekusb_hal_device_t* d = Open(MeaSerial());
         if (!d)
             return std::string("no MEA");
         // The callbacks run while this thread waits: the byte count is atomic, the error text
         // needs the mutex. The sink must outlive the loop, which is stopped before this action
         // returns.
         struct Sink {
             std::atomic<uint64_t> bytes{0};
             static uint32_t Channel(void* c, const uint8_t*, uint32_t n)
             {
                 static_cast<Sink*>(c)->bytes += n;
                 return 0;
             }
             std::mutex mutex;
             std::string errors;
             static void Error(void* c, const char* text, uint32_t code)
             {
                 auto* s = static_cast<Sink*>(c);
                 std::lock_guard lock(s->mutex);
                 // The spaces around the code matter: ended() looks for " 512 ", which fits the
                 // entry " 512 'text'" but not a code such as 1512.
                 s->errors += " " + std::to_string(code) + " '" + (text ? text : "") + "'";
             }
             static void Notify(void*, bool) {}
         } sink;
         std::string wrong;
         vekusb_hal_isoch_loop_t* loop = nullptr;
         uint8_t start[4] = {};
         // A unit a killed client left running is stopped first: a loop that
         // starts into a full stream overflows at once.
         if (VekUsb_hal_SetConfiguration(d, 0) != 0 || VekUsb_hal_VendorRequestOut(d, 0x19, 2, 0, start, sizeof start) != 0 ||
             VekUsb_hal_SetAlternateSetting(d, 1, 1, 0) != 0 ||
             VekUsb_hal_StartIsochReadPipe(d, 0x82, &loop, 8, 64, 8, 150, 1, nullptr, Sink::Channel, Sink::Error,
                                           Sink::Notify, &sink) != 0) {
             wrong = "start";
         } else {
             // The device is told to send only once the loop is reading, so no data piles up
             // before there is a reader.
             const bool sending = VekUsb_hal_VendorRequestOut(d, 0x18, 2, 0, start, sizeof start) == 0;
             // Waits for 1 to 50000 bytes, which stops the stream at a different point each time.
             const uint64_t want = 1 + random() % 50000;
             // A server loop that falls a ring behind on a loaded machine
             // ends the stream with its overflow (code 512): an end as good.
             auto ended = [&] {
                 std::lock_guard lock(sink.mutex);
                 return sink.errors.find(" 512 ") != std::string::npos;
             };
             if (!sending || !Until([&] { return sink.bytes.load() >= want || ended(); })) {
                 // ended() has released the mutex by now, so taking it again here cannot deadlock.
                 std::lock_guard lock(sink.mutex);
                 wrong = "no data: " + std::to_string(sink.bytes.load()) + " of " + std::to_string(want) +
                         " bytes, errors" + sink.errors;
             }
             // The device stops sending first, then the loop is ended. The stop has to succeed
             // even after an overflow, and its failure is reported only when nothing went wrong
             // earlier.
             VekUsb_hal_VendorRequestOut(d, 0x19, 2, 0, start, sizeof start);
             if (VekUsb_hal_StopIsochReadPipe(&loop) != 0 && wrong.empty())
                 wrong = "stop";
         }
         VekUsb_hal_CloseDevice(&d);
         return wrong;
     }},
    {"status poll", [](HarnessProcess& h, std::mt19937& random) {
         return random() % 2 ? PollOn(h, "gen1", GenericSerial(1), random) : PollOn(h, "mea", MeaSerial(), random);
     }},
    {"subscription with hot-plug",
     [](HarnessProcess& h, std::mt19937&) {
         struct Seen {
             std::atomic<int> removed{0}, arrived{0};
             static void Callback(void* c, uint32_t event, vekusb_hal_devinfo_t*)
             {
                 auto* s = static_cast<Seen*>(c);
                 // 0x8004 is the Windows code for a completed removal; any other event counts as
                 // an arrival.
                 ++(event == 0x8004 ? s->removed : s->arrived);
             }
         } seen;
         if (VekUsb_hal_SetNotifyCallback(Seen::Callback, &seen, kHost) != 0)
             return std::string("no subscription");
         // The subscription runs once the server lists a Notify session.
         Until([&] {
             // The answer reads "sessions", the count, then one kind per session. Tag and count
             // are skipped, and the remaining numbers are searched for the Notify kind.
             std::istringstream in(h.Ask("sessions", "sessions "));
             std::string tag;
             uint32_t count = 0, kind = 0;
             in >> tag >> count;
             while (in >> kind)
                 if (kind == VekUsbRemoteSession_Notify)
                     return true;
             return false;
         });
         // Unplugging before the subscription runs would lose the removal event, and the wait
         // below would then time out.
         h.Ask("unplug gen1", "ok");
         h.Ask("plug gen1", "ok");
         const bool both = Until([&] { return seen.removed.load() >= 1 && seen.arrived.load() >= 1; });
         // Ends the subscription before the counters go out of scope, as the callback holds a
         // pointer to them.
         VekUsb_hal_SetNotifyCallback(nullptr, nullptr, kHost);
         return both ? std::string() : "events " + std::to_string(seen.removed.load()) + "/" +
                                           std::to_string(seen.arrived.load());
     }},
    {"a helper client killed mid-stream",
     [](HarnessProcess& h, std::mt19937& random) {
         const char* modes[] = {"acquire", "poll", "subscribe"};
         const std::string mode = modes[random() % 3];
         // The last argument is the word by which the helper reports that it is at work, a
         // different one for each mode.
         HarnessProcess client({VEK_REMOTE_CLIENT, "--port", std::to_string(h.Port()), "--tag", ScenarioTag(), mode},
                               false, mode == "acquire" ? "streaming" : mode == "poll" ? "polling" : "subscribed");
         if (mode == "poll")
             h.Ask("push mea 0x81 0102", "ok");
         // The readiness is noted here but judged only after the kill, the wait and the end of its
         // sessions, so even a helper that failed to start leaves nothing behind.
         const bool ready = client.Ready();
         client.Kill(SIGKILL);
         const int status = client.Wait(vek::test::ScaledMs(10000));
         SessionsBecome(h, 1);  // its sessions end in the server's time
         if (!ready)
             return mode + " client never ran";
         return status == -SIGKILL ? std::string() : mode + " client ended " + std::to_string(status);
     }},
};

// What the harness and this process hold, once it stays the same a while.
struct Held {
    ProcessResources own, harness;
};

// Samples every 20 ms until five samples in a row match the one before them, about 100 ms of
// quiet; any change starts the count again. After 300 samples it returns the last one as it is.
// RSS is not compared, since it may move without a leak.
Held Settled(HarnessProcess& h)
{
    Held now{OwnResources(), h.Resources()};
    for (int i = 0, same = 0; i < 300 && same < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const Held next{OwnResources(), h.Resources()};
        same = next.own.fds == now.own.fds && next.own.threads == now.own.threads &&
                       next.harness.fds == now.harness.fds && next.harness.threads == now.harness.threads
                   ? same + 1
                   : 0;
        now = next;
    }
    return now;
}

TEST(RemoteSoak, RandomRoundsLeaveTheProcessesAsTheyWere)
{
    const char* seconds = std::getenv("VEKUSB_SOAK_SECONDS");
    // An unset variable, zero, a negative number or text without digits all end in a skip.
    const long duration = seconds ? std::strtol(seconds, nullptr, 10) : 0;
    if (duration <= 0)
        GTEST_SKIP() << "set VEKUSB_SOAK_SECONDS=N to soak for N seconds";
    const char* seedText = std::getenv("VEKUSB_SOAK_SEED");
    // Base 0 also accepts a seed in hexadecimal, such as 0x1F. The seed appears in every failure
    // message of a round, and setting it again repeats the same choices, though not the same
    // timing.
    const uint32_t seed = seedText ? uint32_t(std::strtoul(seedText, nullptr, 0)) : std::random_device{}();
    std::mt19937 random(seed);
    HarnessProcess h;
    ASSERT_NE(h.Port(), 0);
    ASSERT_TRUE(SessionsBecome(h, 1));
    // Every action once, and a read on each endpoint the rounds read: what
    // stays after the first of each is the baseline (the emulated device
    // keeps an endpoint's last cancelled read until its next read).
    for (const Action& a : kActions)
        ASSERT_EQ(a.run(h, random), "") << a.name << " (seed " << seed << ")";
    // The status poll action picks one of two devices at random, so the pass above has covered
    // only one of them. Both are polled here to make the baseline independent of the seed.
    ASSERT_EQ(PollOn(h, "gen1", GenericSerial(1), random), "");
    ASSERT_EQ(PollOn(h, "mea", MeaSerial(), random), "");
    ASSERT_TRUE(SessionsBecome(h, 1));
    // Taken only after the sessions have ended, so that nothing a client session holds gets into
    // the baseline.
    const Held base = Settled(h);
    // The harness's RSS: its level over the first rounds (every kind of
    // round, the stream queues of killed clients at their fullest, the
    // allocator's caches grown), then no more than a margin above it.
    constexpr int kSettleRounds = 20;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int64_t kRssSlackKiB = 512 * 1024;  // the sanitizers' quarantine and shadow memory
#else
    constexpr int64_t kRssSlackKiB = 32 * 1024;
#endif
    // Rises with the highest RSS of rounds 0 to 19 and then stays fixed. Without sanitizers a
    // level of 40000 KiB allows 40000 + 32768 = 72768 KiB from round 20 on, however many rounds
    // follow.
    int64_t plateau = base.harness.rssKiB;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(duration);
    constexpr int kMaxRounds = 1000000;
    int round = 0;
    int64_t peakRss = base.harness.rssKiB;
    // The time is checked between rounds only, so a round that has begun is completed and checked,
    // and the test may run somewhat past its duration.
    for (; round < kMaxRounds && std::chrono::steady_clock::now() < end; ++round) {
        std::string did;
        // One to four actions, run one after another; the same action may come up twice.
        const int n = 1 + int(random() % 4);
        for (int i = 0; i < n; ++i) {
            const Action& a = kActions[random() % std::size(kActions)];
            // The name is added before the action runs, so a failure message includes the action
            // that failed.
            did += std::string(i ? ", " : "") + a.name;
            const std::string wrong = a.run(h, random);
            ASSERT_EQ(wrong, "") << "round " << round << " (" << did << "), seed " << seed;
        }
        // The sessions must be gone before resources are counted, or those still closing would
        // look like a leak.
        ASSERT_TRUE(SessionsBecome(h, 1)) << "round " << round << " (" << did << ") keeps sessions, seed " << seed;
        const Held now = Settled(h);
        peakRss = std::max(peakRss, now.harness.rssKiB);
        const std::string where = "round " + std::to_string(round) + " (" + did + "), seed " + std::to_string(seed);
        // Counts must be equal to the baseline and not merely no higher, so a lost thread or
        // descriptor ends the soak as well as a leaked one.
        ASSERT_EQ(now.own.fds, base.own.fds) << where << ": descriptors of the test";
        ASSERT_EQ(now.own.threads, base.own.threads) << where << ": threads of the test";
        ASSERT_EQ(now.harness.fds, base.harness.fds) << where << ": descriptors of the harness";
        ASSERT_EQ(now.harness.threads, base.harness.threads) << where << ": threads of the harness";
        // The first 20 rounds only raise the level, which lets caches and queues grow to their
        // working size without failing the test.
        if (round < kSettleRounds)
            plateau = std::max(plateau, now.harness.rssKiB);
        else
            ASSERT_LE(now.harness.rssKiB, plateau + kRssSlackKiB)
                << where << ": the harness's RSS grows past " << plateau << " KiB";
    }
    // The summary gives the baseline, the settled level and the peak, so slow growth within the
    // margin can still be seen.
    std::printf("soak: %d rounds in %ld s, seed %u, harness RSS %lld KiB, %lld after %d rounds, peak %lld\n", round,
                duration, seed, static_cast<long long>(base.harness.rssKiB), static_cast<long long>(plateau),
                kSettleRounds, static_cast<long long>(peakRss));
}

}  // namespace
}  // namespace vek::remote::test
