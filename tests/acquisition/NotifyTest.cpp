// Channel-data notification: per block at its threshold, one callback with
// handle -1 under a common threshold, repeated while a callback leaves a block
// due, the final call for any remaining frame, and the end of the round when a
// callback reads nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "acquisition/DacqContext.h"

namespace {

using ContextPtr = std::unique_ptr<DacqContext, void (*)(DacqContext*)>;

struct Call {
    int32_t handle, frames, threshold;
    bool operator==(const Call&) const = default;
};

class Notify : public testing::Test {
protected:
    // Two blocks of one 16-bit channel each over frames of one word; block 0
    // due at 4 frames, block 1 at 2.
    void SetUp() override
    {
        ASSERT_EQ(0u, VekUsb_dacq_Init(ctx.get(), 1));
        for (uint32_t threshold : {4u, 2u}) {
            int32_t h = -1;
            ASSERT_EQ(0u, VekUsb_dacq_AddBlock(ctx.get(), &h, 32, threshold, 2, 2));
            ASSERT_EQ(0u, VekUsb_dacq_AddChannel(ctx.get(), h, 0, 0, 0, 1));
        }
        ASSERT_EQ(0u, VekUsb_dacq_ClearBuffers(ctx.get()));
        VekUsb_dacq_SetCallbacks(ctx.get(), this, &Notify::OnChannelData, nullptr, nullptr);
    }

    static void OnChannelData(void* user, int32_t handle, int32_t frames, int32_t threshold)
    {
        auto* self = static_cast<Notify*>(user);
        self->calls.push_back({handle, frames, threshold});
        if (self->calls.size() > 100)
            return;  // a runaway round shows as a count, not a hang
        if (self->reader)
            self->reader(handle, frames);
    }

    void Frames(uint32_t n)
    {
        std::vector<uint16_t> words(n, 0x1234);
        VekUsb_dacq_Demultiplex(ctx.get(), reinterpret_cast<const uint8_t*>(words.data()), 2 * n);
    }

    void Read(int32_t handle, uint32_t frames)
    {
        std::vector<uint16_t> out(frames);
        uint32_t read = 0;
        ASSERT_EQ(0u, VekUsb_dacq_ReadFrames(ctx.get(), handle, 0, reinterpret_cast<uint8_t*>(out.data()), 2, frames, &read));
    }

    ContextPtr ctx{VekUsb_dacq_Create(), VekUsb_dacq_Destroy};
    std::vector<Call> calls;
    std::function<void(int32_t, int32_t)> reader;
};

TEST_F(Notify, EachBlockAtItsThreshold)
{
    reader = [&](int32_t h, int32_t frames) { Read(h, static_cast<uint32_t>(frames)); };
    Frames(3);
    VekUsb_dacq_NotifyCallback(ctx.get(), false);
    EXPECT_EQ((std::vector<Call>{{1, 3, 2}}), calls);
    calls.clear();
    Frames(1);
    VekUsb_dacq_NotifyCallback(ctx.get(), false);
    EXPECT_EQ((std::vector<Call>{{0, 4, 4}}), calls);
}

TEST_F(Notify, RepeatsWhileTheCallbackLeavesTheBlockDue)
{
    // Block 1 is read two frames at a time: 7 frames give calls at 7, 5, 3.
    reader = [&](int32_t h, int32_t) { Read(h, h == 1 ? 2 : 4); };
    Frames(7);
    VekUsb_dacq_NotifyCallback(ctx.get(), false);
    EXPECT_EQ((std::vector<Call>{{0, 7, 4}, {1, 7, 2}, {1, 5, 2}, {1, 3, 2}}), calls);
}

TEST_F(Notify, CommonThresholdGivesOneCallbackWithHandleMinusOne)
{
    ASSERT_EQ(0u, VekUsb_dacq_SetCommonThreshold(ctx.get(), 3));
    reader = [&](int32_t, int32_t) {
        Read(0, 2);
        Read(1, 2);
    };
    Frames(2);
    VekUsb_dacq_NotifyCallback(ctx.get(), false);
    EXPECT_TRUE(calls.empty());
    Frames(5);  // 7 in each: due at 7, 5, 3
    VekUsb_dacq_NotifyCallback(ctx.get(), false);
    EXPECT_EQ((std::vector<Call>{{-1, 7, 3}, {-1, 5, 3}, {-1, 3, 3}}), calls);
}

TEST_F(Notify, FinalCallDeliversEveryRemainingFrame)
{
    reader = [&](int32_t h, int32_t frames) { Read(h, static_cast<uint32_t>(frames)); };
    Frames(1);
    VekUsb_dacq_NotifyCallback(ctx.get(), true);
    EXPECT_EQ((std::vector<Call>{{0, 1, 4}, {1, 1, 2}}), calls);
    calls.clear();
    VekUsb_dacq_NotifyCallback(ctx.get(), true);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Notify, ACallbackThatReadsNothingEndsTheRound)
{
    Frames(5);
    VekUsb_dacq_NotifyCallback(ctx.get(), false);
    EXPECT_EQ((std::vector<Call>{{0, 5, 4}, {1, 5, 2}}), calls);
    ASSERT_EQ(0u, VekUsb_dacq_SetCommonThreshold(ctx.get(), 1));
    calls.clear();
    VekUsb_dacq_NotifyCallback(ctx.get(), true);
    EXPECT_EQ((std::vector<Call>{{-1, 5, 1}}), calls);
}

TEST_F(Notify, WithoutBlocksOrCallbackNothingHappens)
{
    Frames(8);
    VekUsb_dacq_SetCallbacks(ctx.get(), this, nullptr, nullptr, nullptr);
    VekUsb_dacq_NotifyCallback(ctx.get(), false);
    ASSERT_EQ(0u, VekUsb_dacq_Init(ctx.get(), 1));
    VekUsb_dacq_SetCallbacks(ctx.get(), this, &Notify::OnChannelData, nullptr, nullptr);
    VekUsb_dacq_NotifyCallback(ctx.get(), true);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
