// The PCI card's segment path: one 100 ms segment of the emulated card
// (50000 Hz, 64 channels: 5000 frames, 640000 bytes) read from the driver's
// ring, checked against the segment depth and handed to the acquisition
// context, then read back out of the channel block's ring queue. Bytes per
// second of segment data; the card's own threads stay idle (no stream time
// passes), the benchmark thread plays the data thread.
#include <benchmark/benchmark.h>

#include <vector>

#include "acquisition/pcicard/PciCard.h"
#include "emulator/pcicard/CardDriver.h"

namespace {

using namespace vek::acquisition::pcicard;

void BM_PciCardSegment(benchmark::State& state)
{
    auto driver = vek::emulator::pcicard::CardDriver::Install();
    auto emulated = driver->AddCardAt(0);
    PciCardRecord* card = PciCard_Create(nullptr);
    if (!card || PciCard_Open(card, "\\\\.\\QX_CardDevice0") != 0) {
        state.SkipWithError("card did not open");
        PciCard_Destroy(card);
        return;
    }
    constexpr uint32_t kChannels = 64;
    constexpr uint32_t kFrames = 5000;
    int32_t handle = -1;
    if (VekUsb_dacq_Init(card->context, kChannels) != 0 ||
        VekUsb_dacq_AddBlock(card->context, &handle, 2 * kFrames, kFrames, 2, 2) != 0 ||
        VekUsb_dacq_AddChannel(card->context, handle, 0, 0, 0, kChannels) != 0 ||
        VekUsb_dacq_ClearBuffers(card->context) != 0) {
        state.SkipWithError("layout refused");
        PciCard_Destroy(card);
        return;
    }
    std::vector<uint16_t> out(size_t(kFrames) * kChannels);
    for (auto _ : state) {
        card->segmentIndex = 0;
        PciCard_ReadSegment(card);
        uint32_t read = 0;
        (void)VekUsb_dacq_ReadFrames(card->context, handle, 0, reinterpret_cast<uint8_t*>(out.data()), 2, kFrames,
                                     &read);
        benchmark::DoNotOptimize(out.data());
        if (read != kFrames) {
            state.SkipWithError("segment not delivered whole");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * kChannels * 2);
    PciCard_Destroy(card);
}
BENCHMARK(BM_PciCardSegment)->Unit(benchmark::kMicrosecond);

}  // namespace
