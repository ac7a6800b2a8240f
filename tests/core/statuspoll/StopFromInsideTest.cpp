// Poll loops and state pushes stopped from their own callbacks: a handler
// that disconnects its device, destroys it, or stops the loop. The call
// returns, no callback comes after it (not even for the rest of the packet),
// the worker ends within its bound on its own, nothing is freed under it
// (the sanitizer builds run these too), and the device is free for another
// object at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/device/DeviceFixture.h"
#include "core/statepush/VekUsbDeviceStatePush.h"
#include "core/statuspoll/IpcMessagePipe.h"
#include "core/statuspoll/PollTestSupport.h"
#include "core/statuspoll/StatusPollLoop.h"
#include "emulator/Scenario.h"

namespace vek::testing {
namespace {

constexpr uint8_t kEndpoint = emulator::kStatusEndpoint;

// What the handlers saw and did; outlives the device.
struct Observed {
    std::atomic<int> events{0};
    std::atomic<int> returned{0};      // the handler's action came back
    std::atomic<int> afterReturn{0};   // callbacks after that
};

// A device that polls its status endpoint while it is connected: the loop
// starts in its connect hook and stops in its disconnect hook and in its
// destructor. Each packet goes to the handler, which may destroy the device.
class PollingDevice : public CVekUsb {
public:
    using Handler = std::function<void(PollingDevice*)>;
    explicit PollingDevice(Handler handler) : m_handler(std::move(handler)) {}
    ~PollingDevice() override { StopStatusPollLoop(&m_loop); }
    uint32_t OnConnect() override
    {
        return StartStatusPollLoop(&m_loop, GetDeviceHandle(), kEndpoint, &PollingDevice::Data, nullptr, this);
    }
    void OnDisconnect() override { StopStatusPollLoop(&m_loop); }
    void StopPoll() { StopStatusPollLoop(&m_loop); }

private:
    static void Data(void* context, const uint8_t*, uint32_t)
    {
        auto* self = static_cast<PollingDevice*>(context);
        const Handler handler = self->m_handler;  // the device may be gone after the call
        handler(self);
    }
    Handler m_handler;
    CBaseStatusPollLoop* m_loop = nullptr;
};

enum class Kind { Poll, Push };
enum class Action { Disconnect, Destroy, StopLoop };

const char* Name(Kind k) { return k == Kind::Poll ? "status poll loop" : "state push"; }
const char* Name(Action a)
{
    return a == Action::Disconnect ? "handler disconnects" : a == Action::Destroy ? "handler destroys" : "handler stops";
}

// A push device and what its callback needs to act on it.
struct PushContext {
    CVekUsbDeviceStatePush* device;
    Observed* observed;
    Action action;
};

std::vector<uint8_t> TwoRecords()
{
    std::vector<uint8_t> p{0, 0, 0, 0};
    for (int r = 0; r < 2; ++r) {
        p.insert(p.end(), {10, 6});
        p.insert(p.end(), {0xC0, 0x41, uint8_t(r), 0, 0, 0, 0, 0});
    }
    return p;
}

class StopFromInsideTest : public DeviceTest {
protected:
    // A configured device of a serial of its own (loops of tests in other
    // processes must not share it); each case of a table takes a new one.
    emulator::generic::GenericDevice& PlugPolled()
    {
        serial = UniqueSerial("SFI");
        auto& plugged = machine.PlugProduct(0x1341, serial);
        EXPECT_TRUE(plugged.Device().SetConfigurationValue(1));
        return plugged;
    }
    size_t PendingReads() { return polled->Device().PendingReads(kEndpoint); }

    // Counts the callback and, at the first one, acts.
    template <typename Act>
    static void OnEvent(Observed& observed, Act&& act)
    {
        if (observed.returned.load())
            ++observed.afterReturn;
        if (++observed.events != 1)
            return;
        act();
        ++observed.returned;  // nothing of the device is touched after the action
    }

    std::string serial;
    emulator::generic::GenericDevice* polled = nullptr;
};

TEST_F(StopFromInsideTest, TheCallReturnsNoCallbackFollowsAndTheWorkerLeavesOnItsOwn)
{
    for (const Kind kind : {Kind::Poll, Kind::Push}) {
        for (const Action action : {Action::Disconnect, Action::Destroy, Action::StopLoop}) {
            SCOPED_TRACE(std::string(Name(kind)) + ", " + Name(action));
            polled = &PlugPolled();
            Observed observed;
            CVekUsb* device = nullptr;
            std::unique_ptr<PushContext> push;
            if (kind == Kind::Poll) {
                device = new PollingDevice([&observed, action](PollingDevice* self) {
                    OnEvent(observed, [&] {
                        if (action == Action::Disconnect)
                            self->Disconnect();
                        else if (action == Action::Destroy)
                            delete self;
                        else
                            self->StopPoll();
                    });
                });
            } else {
                auto* pushing = new CVekUsbDeviceStatePush;
                device = pushing;
                push = std::make_unique<PushContext>(PushContext{pushing, &observed, action});
                pushing->AddStatusCallback(
                    [](void* context, uint32_t, const uint8_t*) {
                        auto* c = static_cast<PushContext*>(context);
                        OnEvent(*c->observed, [&] {
                            if (c->action == Action::Disconnect)
                                c->device->Disconnect();
                            else if (c->action == Action::Destroy)
                                delete c->device;
                            else
                                c->device->StatePush().Stop();
                        });
                    },
                    push.get());
            }
            ASSERT_EQ(device->Connect(Entry(serial)), 0u);
            ASSERT_TRUE(RealWaitUntil([&] { return PendingReads() == 1; }));
            // Two packets queued at once (a push packet of two records): the
            // handler acts on the first.
            ASSERT_TRUE(polled->Device().PushPacket(kEndpoint, TwoRecords()));
            ASSERT_TRUE(polled->Device().PushPacket(kEndpoint, TwoRecords()));
            ASSERT_TRUE(RealWaitUntil([&] { return observed.returned.load() == 1; }, 10000)) << "the call returned";

            // The worker ends on its own within its bound and lets go of the endpoint.
            EXPECT_TRUE(RealWaitUntil([] { return ThreadsNamed(kStatusPipeThread) == 0; },
                                      static_cast<int>(CIpcMessagePipe::kStopBoundMs)));
            EXPECT_EQ(SettledCount([&] { return PendingReads(); }), 0u);
            ASSERT_TRUE(polled->Device().PushPacket(kEndpoint, TwoRecords()));
            EXPECT_EQ(SettledCount([&] { return size_t(observed.events.load()); }), 1u);
            EXPECT_EQ(observed.afterReturn.load(), 0);

            if (action == Action::StopLoop) {
                EXPECT_TRUE(device->IsConnected()) << "only the loop stopped";
            } else if (action == Action::Disconnect) {
                EXPECT_FALSE(device->IsConnected());
            }
            if (action != Action::Destroy)
                delete device;
            // The handle and its lock are free: another object connects at once.
            CVekUsb other;
            EXPECT_EQ(other.Connect(Entry(serial)), 0u);
        }
    }
}

TEST_F(StopFromInsideTest, ASecondStartOnAHeldSlotLeavesOneReader)
{
    polled = &PlugPolled();
    CVekUsb device;
    ASSERT_EQ(device.Connect(Entry(serial)), 0u);
    PollRecorder first, second;
    CBaseStatusPollLoop* holder = nullptr;
    ASSERT_EQ(StartStatusPollLoop(&holder, device.GetDeviceHandle(), kEndpoint, &PollRecorder::Data, nullptr, &first),
              0u);
    ASSERT_TRUE(RealWaitUntil([&] { return PendingReads() == 1; }));
    ASSERT_EQ(StartStatusPollLoop(&holder, device.GetDeviceHandle(), kEndpoint, &PollRecorder::Data, nullptr,
                                  &second),
              0u);
    EXPECT_NE(holder, nullptr);
    EXPECT_EQ(SettledCount([] { return ThreadsNamed(kStatusPipeThread); }), 1u) << "the old loop is gone";
    EXPECT_EQ(SettledCount([&] { return PendingReads(); }), 1u) << "one reader of the endpoint";
    ASSERT_TRUE(polled->Device().PushPacket(kEndpoint, NumberedPacket(1)));
    ASSERT_TRUE(RealWaitUntil([&] { return second.PacketCount() == 1; }));
    EXPECT_EQ(first.PacketCount(), 0u);
    EXPECT_EQ(StopStatusPollLoop(&holder), 0u);
    EXPECT_EQ(ThreadsNamed(kStatusPipeThread), 0u);
    EXPECT_EQ(SettledCount([&] { return PendingReads(); }), 0u);
}

}  // namespace
}  // namespace vek::testing
