// Frame reads into arrays, frame arrays and dictionaries over a real
// acquisition context fed with known frames.
#include "api/acquisition/FrameReadsNet.h"

#include <gtest/gtest.h>

#include <memory>

namespace Vek::Usb {
namespace {

constexpr uint32_t kWords = 4;  // words per frame

uint16_t Word(uint32_t frame, uint32_t channel)
{
    return uint16_t(frame * 10 + channel);
}

class FrameReads : public ::testing::Test {
protected:
    // Block 0: one queue with all four channels. Block 1: queue 0 with
    // channels 0-1, queue 1 with channels 2-3 (32-bit samples in the ring).
    void SetUp() override
    {
        ASSERT_EQ(VekUsb_dacq_Init(ctx.get(), kWords), 0u);
        ASSERT_EQ(VekUsb_dacq_AddBlock(ctx.get(), &whole, 64, 1000, 2, 2), 0u);
        ASSERT_EQ(VekUsb_dacq_AddChannel(ctx.get(), whole, 0, 0, 0, 4), 0u);
        ASSERT_EQ(VekUsb_dacq_AddBlock(ctx.get(), &split, 64, 1000, 2, 4), 0u);
        ASSERT_EQ(VekUsb_dacq_AddChannel(ctx.get(), split, 0, 0, 0, 2), 0u);
        ASSERT_EQ(VekUsb_dacq_AddChannel(ctx.get(), split, 1, 0, 2, 2), 0u);
        ASSERT_EQ(VekUsb_dacq_ClearBuffers(ctx.get()), 0u);
    }
    void Feed(uint32_t frames)
    {
        std::vector<uint16_t> words;
        for (uint32_t f = 0; f < frames; ++f) {
            for (uint32_t c = 0; c < kWords; ++c) {
                words.push_back(Word(fed + f, c));
            }
        }
        fed += frames;
        ASSERT_EQ(VekUsb_dacq_ChannelCallback(ctx.get(), reinterpret_cast<const uint8_t*>(words.data()),
                                              uint32_t(words.size() * 2)),
                  0u);
    }

    std::unique_ptr<DacqContext, void (*)(DacqContext*)> ctx{VekUsb_dacq_Create(), VekUsb_dacq_Destroy};
    DacqContextReader reader{ctx.get()};
    int32_t whole = -1;
    int32_t split = -1;
    uint32_t fed = 0;
};

TEST_F(FrameReads, FlatReadIsCutToTheFramesRead)
{
    Feed(30);
    int32_t got = -1;
    const auto data = ReadFrames<uint16_t>(reader, whole, 0, 100, got);
    EXPECT_EQ(got, 30);
    ASSERT_EQ(data.size(), 120u);
    for (uint32_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(data[i], Word(i / 4, i % 4)) << i;
    }
    // Nothing left; signed reads of the same bytes; a huge count stays small.
    EXPECT_TRUE(ReadFrames<int16_t>(reader, whole, 0, 0x7FFFFFFF, got).empty());
    EXPECT_EQ(got, 0);
    Feed(2);
    const auto more = ReadFrames<int16_t>(reader, whole, 0, 0x7FFFFFFF, got);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(more.size(), 8u);
    EXPECT_EQ(more[0], int16_t(Word(30, 0)));
}

TEST_F(FrameReads, MissingHandlesAndQueuesReadNothing)
{
    Feed(5);
    int32_t got = -1;
    const struct {
        int32_t handle, queue, frames;
    } cases[] = {{7, 0, 5}, {-2, 0, 5}, {whole, 3, 5}, {whole, -1, 5}, {whole, 0, -4}, {whole, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_TRUE(ReadFrames<uint16_t>(reader, c.handle, c.queue, c.frames, got).empty());
        EXPECT_EQ(got, 0);
        EXPECT_TRUE(ReadAsFrameArray<int32_t>(reader, c.handle, c.queue, c.frames, got).empty());
        EXPECT_EQ(got, 0);
    }
    EXPECT_TRUE(ReadFramesDict<uint16_t>(reader, 9, 5, got).empty());
}

TEST_F(FrameReads, FrameArrayHoldsOneArrayPerAvailableFrame)
{
    Feed(3);
    int32_t got = -1;
    const auto rows = ReadAsFrameArray<int32_t>(reader, split, 1, 10, got);
    EXPECT_EQ(got, 3);
    ASSERT_EQ(rows.size(), 3u);
    for (uint32_t f = 0; f < 3; ++f) {
        EXPECT_EQ(rows[f], (std::vector<int32_t>{Word(f, 2), Word(f, 3)}));
    }
}

TEST_F(FrameReads, DictionaryKeysQueuesByFirstChannelAndCountsTheLastRead)
{
    Feed(6);
    int32_t got = -1;
    // Queue 0 gives up to 4 frames first; queue 1 is read after it.
    ASSERT_EQ(ReadFrames<uint32_t>(reader, split, 1, 4, got).size(), 8u);
    const auto dict = ReadFramesDict<uint32_t>(reader, split, 5, got);
    ASSERT_EQ(dict.size(), 2u);
    EXPECT_EQ(dict.at(0).size(), 10u);  // 5 frames x 2 channels
    EXPECT_EQ(dict.at(2).size(), 4u);   // the 2 frames left x 2 channels
    EXPECT_EQ(dict.at(2)[0], Word(4, 2));
    EXPECT_EQ(got, 2);
}

}  // namespace
}  // namespace Vek::Usb
