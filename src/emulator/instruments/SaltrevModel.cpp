/*
 * Serves a running clock on request 0x4A and hands the model's remaining values to a
 * RegisterStore. The handlers and the model share one ClockState, so a record from a host or a
 * test goes in through Set and comes out through Now, both under the state's mutex. Now adds the
 * library time passed since Set to the stored base, or returns the raw record when there is no
 * base.
 */
#include "emulator/instruments/SaltrevModel.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "platform/Clock.h"

namespace vek::emulator::instruments {

namespace {

using std::chrono::sys_seconds;

constexpr uint16_t kClock = 0x0609;

// No value when a field is out of range, such as 30 February, hour 24 or second 60. {0, 0, 0, 1,
// 1, 24} gives 2024-01-01 00:00:00.
std::optional<sys_seconds> TimeOf(const SaltrevModel::ClockRecord& r)
{
    using namespace std::chrono;
    const year_month_day date{year{2000 + r[5]}, month{r[4]}, day{r[3]}};
    if (!date.ok() || r[2] > 23 || r[1] > 59 || r[0] > 59)
        return std::nullopt;
    return sys_days{date} + hours{r[2]} + minutes{r[1]} + seconds{r[0]};
}

// The record of a time (none past the year 2255, which the record cannot hold).
std::optional<SaltrevModel::ClockRecord> RecordOf(sys_seconds t)
{
    using namespace std::chrono;
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss clock{t - day};
    const int y = int(date.year()) - 2000;
    if (y < 0 || y > 255)
        return std::nullopt;
    return SaltrevModel::ClockRecord{uint8_t(clock.seconds().count()), uint8_t(clock.minutes().count()), uint8_t(clock.hours().count()),
            uint8_t(unsigned(date.day())), uint8_t(unsigned(date.month())), uint8_t(y)};
}

}  // namespace

struct SaltrevModel::ClockState {
    mutable std::mutex mutex;
    ClockRecord raw{0, 0, 0, 1, 1, 24};
    std::optional<sys_seconds> base;  // a running clock: its time when set ...
    platform::Millis setAt = 0;       // ... and the library clock then

    void Set(const ClockRecord& record, bool running)
    {
        std::lock_guard lock(mutex);
        raw = record;
        // An empty base is what makes Now return raw; base and setAt must change under the same
        // lock, as Now combines them.
        base = running ? TimeOf(record) : std::nullopt;
        setAt = platform::NowMs();
    }
    ClockRecord Now() const
    {
        std::lock_guard lock(mutex);
        if (!base)
            return raw;
        // The integer division drops part seconds: 1999 ms count as 1 s.
        const auto elapsed = std::chrono::seconds((platform::NowMs() - setAt) / 1000);
        // Once the running time leaves the years a record can hold, the answer falls back to the
        // record as it was set.
        return RecordOf(*base + elapsed).value_or(raw);
    }
};

SaltrevModel::SaltrevModel(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity),
      m_registers(GetFirmware(), 0x4A,
                  {
                      RegisterStore::Register{0x0601, 16},
                      RegisterStore::Register{0x0603},
                      RegisterStore::Register{0x0604},
                      RegisterStore::Register{0x0606},
                      RegisterStore::Register{0x0607, 4, true, false},
                      RegisterStore::Register{0x0608},
                      RegisterStore::Register{0x0610, 12, true, false},
                      RegisterStore::Register{0x0611},
                  }),
      m_clock(std::make_shared<ClockState>())
{
    // Starts the default record running, so the clock advances even if no host ever writes it.
    m_clock->Set(m_clock->raw, true);
    // The handlers capture the shared state rather than this, so they keep it alive themselves.
    auto c = m_clock;
    GetFirmware().On(RequestKey::In(0x4A, kClock), [c](const SetupPacket&, std::span<const uint8_t>) {
        const ClockRecord r = c->Now();
        return ControlReply::Ack({r.begin(), r.end()});
    });
    GetFirmware().On(RequestKey::Out(0x4A, kClock), [c](const SetupPacket&, std::span<const uint8_t> data) {
        // The copy below fills a six-byte array, so another size must stall first.
        if (data.size() != 6)
            return ControlReply::Stall();
        ClockRecord r;
        std::copy(data.begin(), data.end(), r.begin());
        c->Set(r, true);
        return ControlReply::Ack();
    });
}

SaltrevModel::ClockRecord SaltrevModel::Clock() const { return m_clock->Now(); }

void SaltrevModel::SetClockRecord(const ClockRecord& record) { m_clock->Set(record, false); }

}  // namespace vek::emulator::instruments
