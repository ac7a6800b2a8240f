// Plain function pointers bound to a wrapper's handler: each object calls its
// own handler, a pointer outliving its object does nothing, a handler's
// exception stays inside the call, and running out of entry points fails
// with a status instead of sharing one.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "api/core/NativeCallback.h"
#include "core/Status.h"

namespace {

using Vek::Usb::CUsbExceptionNet;
using Vek::Usb::NativeCallback;
using Callback = NativeCallback<int(void*, int)>;

TEST(NativeCallback, EachPointerCallsItsOwnHandlerUntilReleased)
{
    Callback twice([](void* context, int x) { return context ? -1 : 2 * x; });
    Callback thrice([](void*, int x) { return 3 * x; });
    ASSERT_NE(twice.Get(), thrice.Get());
    EXPECT_EQ(twice.Get()(nullptr, 5), 10);
    EXPECT_EQ(thrice.Get()(nullptr, 5), 15);

    Callback::Pointer stale = nullptr;
    {
        Callback gone([](void*, int) { return 7; });
        stale = gone.Get();
        EXPECT_EQ(stale(nullptr, 0), 7);
    }
    EXPECT_EQ(stale(nullptr, 0), 0);  // value-initialised, nothing called
}

TEST(NativeCallback, HandlerExceptionsDoNotLeaveTheCall)
{
    NativeCallback<void(void*)> throwing([](void*) { throw std::runtime_error("handler failed"); });
    EXPECT_NO_THROW(throwing.Get()(nullptr));
    Callback failing([](void*, int) -> int { throw 1; });
    EXPECT_EQ(failing.Get()(nullptr, 1), 0);
}

TEST(NativeCallback, RunningOutOfEntryPointsThrowsNoMemory)
{
    std::vector<std::unique_ptr<Callback>> all;
    uint32_t status = 0;
    try {
        for (size_t i = 0; i <= Callback::kSlots; ++i)
            all.push_back(std::make_unique<Callback>([i](void*, int) { return int(i); }));
    } catch (const CUsbExceptionNet& e) {
        status = e.Status();
    }
    EXPECT_EQ(status, vek::Status_NoMemory);
    EXPECT_EQ(all.size(), Callback::kSlots);
    // Every pointer still reaches its own handler; a freed entry point is taken again.
    EXPECT_EQ(all[17]->Get()(nullptr, 0), 17);
    const auto freed = all[3]->Get();
    all[3].reset();
    Callback again([](void*, int) { return 99; });
    EXPECT_EQ(again.Get(), freed);
    EXPECT_EQ(freed(nullptr, 0), 99);
}

}  // namespace
