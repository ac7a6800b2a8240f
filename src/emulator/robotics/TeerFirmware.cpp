/*
 * Answers a measuring unit's requests from one shared State. The constructor builds the handlers
 * with two helpers that take the lock and, for writes, check the data size, so the bodies only
 * touch the State. Plain values live in a map keyed by wValue, the sample buffer is read in chunks
 * through a moving index, and sampling and calibration are end times compared with the clock on
 * each status read, with no timer or thread. The object's methods set up and inspect the same
 * State under the same mutex.
 */
#include "emulator/robotics/TeerFirmware.h"

#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "emulator/robotics/RegisterSlave.h"
#include "emulator/robotics/SerialPortFirmware.h"

namespace vek::emulator::robotics {

namespace {

constexpr uint16_t kStartSampling = 0x3106;
constexpr uint16_t kSamplingFinished = 0x3107;
constexpr uint16_t kControllerParams = 0x3108;
constexpr uint16_t kStopSampling = 0x3109;
constexpr uint16_t kChunk = 0x310A;
constexpr uint16_t kMaxChunk = 0x310C;
constexpr uint16_t kBytesPerSample = 0x310D;
constexpr uint16_t kAvailable = 0x310E;
constexpr uint16_t kBufferIndex = 0x310F;
constexpr uint16_t kExternalLed = 0x3112;
constexpr uint16_t kCalibration = 0x3115;
constexpr uint16_t kCancelCalibration = 0x3117;

// Each of these gets a read handler and a 4-byte write handler over the values map.
constexpr uint16_t kKept[] = {0x3101, 0x3102, 0x3103, 0x3105, 0x3113, 0x3118};
// The host can only read these; their values come from SetValue and are 0 until then.
constexpr uint16_t kReadOnly[] = {0x3110, 0x3111, 0x3114, 0x3116, 0x3119, 0x311A, 0x311B, 0x311C, 0x311D, 0x311E};

}  // namespace

struct TeerFirmware::State {
    mutable std::mutex mutex;
    std::map<uint16_t, uint32_t> values;
    std::vector<uint32_t> pid = {0, 0, 0};
    std::vector<int32_t> samples;
    // Empty until SetSizes is called; from then on the reported count no longer follows the
    // samples' size.
    std::optional<uint32_t> n;
    uint32_t bytesPerSample = 4;
    uint32_t maxChunk = 64;
    // Counted in samples, not bytes. 64 bits keep index + k from wrapping when the host sets an
    // index near the 32-bit limit.
    uint64_t index = 0;
    std::vector<uint32_t> asks;
    uint32_t cycles = 0;
    platform::Millis samplingTime = 0;
    std::optional<platform::Millis> samplingEnd;
    platform::Millis calibrationTime = 0;
    // Empty means not started or cancelled and reads as unfinished, whereas an empty samplingEnd
    // reads as finished.
    std::optional<platform::Millis> calibrationEnd;
    uint32_t calibrations = 0;
    uint32_t cancels = 0;

    // The caller must hold the mutex. With 3 samples, index 1 and length 10, the loop runs twice
    // and copies samples 1 and 2, two zero bytes fill up the answer, and the index becomes 3.
    ControlReply Chunk(uint32_t length)
    {
        asks.push_back(length);
        std::vector<uint8_t> answer;
        answer.reserve(length);
        for (uint32_t k = 0; k < length / 4; ++k) {
            const uint64_t at = index + k;
            // Past the end the value is zero, so a chunk has its full length even with an empty
            // buffer.
            const uint32_t v = at < samples.size() ? static_cast<uint32_t>(samples[at]) : 0;
            const std::vector<uint8_t> b = LeBytes(v, 4);
            answer.insert(answer.end(), b.begin(), b.end());
        }
        // Fills the up to 3 bytes left when the length is not a multiple of 4; they do not move
        // the index.
        answer.resize(length, 0);
        index += length / 4;
        return ControlReply::Ack(std::move(answer));
    }
};

TeerFirmware::TeerFirmware(EmulatedDevice& device) : m_state(std::make_shared<State>())
{
    Firmware& fw = device.GetFirmware();
    // The registered handler captures only the State pointer and a copy of the body, so it stays
    // valid after the constructor and this helper's references are gone.
    const auto in = [&](uint16_t v, auto body) {
        fw.On(RequestKey::In(kInstrumentRequest, v, 0),
              [state = m_state, body](const SetupPacket& s, std::span<const uint8_t>) {
                  std::lock_guard lock(state->mutex);
                  return body(*state, s);
              });
    };
    // The size must match exactly; a size of 0 therefore accepts only requests without data.
    const auto out = [&](uint16_t v, size_t size, auto body) {
        fw.On(RequestKey::Out(kInstrumentRequest, v, 0),
              [state = m_state, size, body](const SetupPacket&, std::span<const uint8_t> data) {
                  if (data.size() != size)
                      return ControlReply::Stall();
                  std::lock_guard lock(state->mutex);
                  body(*state, std::vector<uint8_t>(data.begin(), data.end()));
                  return ControlReply::Ack();
              });
    };
    const auto word = [](State& st, uint16_t v) { return ControlReply::Value(st.values[v]); };

    for (uint16_t v : kKept) {
        in(v, [v, word](State& st, const SetupPacket&) { return word(st, v); });
        out(v, 4, [v](State& st, const std::vector<uint8_t>& d) { st.values[v] = LeValue(d); });
    }
    for (uint16_t v : kReadOnly)
        in(v, [v, word](State& st, const SetupPacket&) { return word(st, v); });
    out(kExternalLed, 4, [](State& st, const std::vector<uint8_t>& d) { st.values[kExternalLed] = LeValue(d); });
    out(kBufferIndex, 4, [](State& st, const std::vector<uint8_t>& d) { st.index = LeValue(d); });
    out(kControllerParams, 12, [](State& st, const std::vector<uint8_t>& d) {
        st.pid = {LeValue(d, 0), LeValue(d, 4), LeValue(d, 8)};
    });
    in(kControllerParams, [](State& st, const SetupPacket&) {
        std::vector<uint8_t> b;
        for (uint32_t v : st.pid) {
            const std::vector<uint8_t> w = LeBytes(v, 4);
            b.insert(b.end(), w.begin(), w.end());
        }
        return ControlReply::Ack(std::move(b));
    });
    out(kStartSampling, 4, [](State& st, const std::vector<uint8_t>& d) {
        st.cycles = LeValue(d);
        // The end is fixed at the start: started at 1000 with a time of 500, sampling is finished
        // from 1500 on. A later SetSamplingTime counts only for the next start.
        st.samplingEnd = platform::NowMs() + st.samplingTime;
    });
    // Moves the end to the present, so the next status read answers 1 whatever time was left.
    out(kStopSampling, 0, [](State& st, const std::vector<uint8_t>&) { st.samplingEnd = platform::NowMs(); });
    in(kSamplingFinished, [](State& st, const SetupPacket&) {
        return ControlReply::Value(!st.samplingEnd || platform::NowMs() >= *st.samplingEnd ? 1 : 0);
    });
    out(kCalibration, 0, [](State& st, const std::vector<uint8_t>&) {
        ++st.calibrations;
        st.calibrationEnd = platform::NowMs() + st.calibrationTime;
    });
    out(kCancelCalibration, 0, [](State& st, const std::vector<uint8_t>&) {
        ++st.cancels;
        // Clearing the end, rather than setting it to now, keeps the status at 0 after a cancel.
        st.calibrationEnd.reset();
    });
    in(kCalibration, [](State& st, const SetupPacket&) {
        return ControlReply::Value(st.calibrationEnd && platform::NowMs() >= *st.calibrationEnd ? 1 : 0);
    });
    in(kAvailable, [](State& st, const SetupPacket&) {
        return ControlReply::Value(st.n.value_or(static_cast<uint32_t>(st.samples.size())));
    });
    in(kBytesPerSample, [](State& st, const SetupPacket&) { return ControlReply::Value(st.bytesPerSample); });
    in(kMaxChunk, [](State& st, const SetupPacket&) { return ControlReply::Value(st.maxChunk); });
    in(kChunk, [](State& st, const SetupPacket& s) { return st.Chunk(s.length); });
}

void TeerFirmware::SetSamples(std::vector<int32_t> samples)
{
    std::lock_guard lock(m_state->mutex);
    m_state->samples = std::move(samples);
    // Rewinds, so the host reads a new buffer from its first sample.
    m_state->index = 0;
}

void TeerFirmware::SetSizes(uint32_t n, uint32_t bytesPerSample, uint32_t maxChunkBytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->n = n;
    m_state->bytesPerSample = bytesPerSample;
    m_state->maxChunk = maxChunkBytes;
}

uint32_t TeerFirmware::BufferIndex() const
{
    std::lock_guard lock(m_state->mutex);
    return static_cast<uint32_t>(m_state->index);
}

std::vector<uint32_t> TeerFirmware::ChunkAsks() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->asks;
}

uint32_t TeerFirmware::Value(uint16_t wValue) const
{
    std::lock_guard lock(m_state->mutex);
    // A lookup with find adds no entry for a wValue that was never set.
    const auto it = m_state->values.find(wValue);
    return it == m_state->values.end() ? 0 : it->second;
}

void TeerFirmware::SetValue(uint16_t wValue, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    // Any wValue is stored, but the host sees only those whose read handlers use this map; the
    // sizes, the index and the controller parameters are kept elsewhere.
    m_state->values[wValue] = value;
}

std::vector<uint32_t> TeerFirmware::ControllerParams() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->pid;
}

uint32_t TeerFirmware::StartedCycles() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cycles;
}

void TeerFirmware::SetSamplingTime(platform::Millis ms)
{
    std::lock_guard lock(m_state->mutex);
    m_state->samplingTime = ms;
}

void TeerFirmware::SetCalibrationTime(platform::Millis ms)
{
    std::lock_guard lock(m_state->mutex);
    m_state->calibrationTime = ms;
}

uint32_t TeerFirmware::CalibrationsStarted() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->calibrations;
}

uint32_t TeerFirmware::CalibrationsCancelled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cancels;
}

}  // namespace vek::emulator::robotics
