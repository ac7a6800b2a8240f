/*
 * Answers control requests from scripts and handlers kept in two maps ordered by RequestKey.
 * Control drives each request: TakeStep consumes a scripted step, the wait passes with no lock
 * held, then Serve picks the reply under the recursive lock and Control shapes it into what the
 * host sees. The Answer builders fill in the steps that Script queues and TakeStep hands out.
 * RequestLog has a mutex of its own, and the in-service counters are atomics, so neither needs the
 * firmware's lock.
 */
#include "emulator/Firmware.h"

#include <algorithm>
#include <stdexcept>

namespace vek::emulator {
namespace {

// Lowest byte first, whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
std::vector<uint8_t> Le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

bool EntryMatches(const RequestKey& key, const LoggedRequest& e)
{
    return key.direction == e.direction && key.request == e.request && (!key.value || *key.value == e.value) &&
           (!key.index || *key.index == e.index);
}

}  // namespace

ControlReply ControlReply::Value(uint32_t v) { return Ack(Le32(v)); }

bool RequestKey::Matches(const SetupPacket& s) const
{
    return direction == s.Dir() && request == s.request && (!value || *value == s.value) &&
           (!index || *index == s.index);
}

// ---- Answer ----

Answer Answer::Bytes(std::vector<uint8_t> bytes)
{
    Answer a;
    a.m_kind = Kind::Bytes;
    a.m_bytes = std::move(bytes);
    return a;
}

Answer Answer::Value(uint32_t value) { return Bytes(Le32(value)); }

Answer Answer::Stall(uint32_t lastError)
{
    Answer a;
    a.m_kind = Kind::Stall;
    a.m_lastError = lastError;
    return a;
}

Answer Answer::NoResponse()
{
    Answer a;
    a.m_kind = Kind::NoResponse;
    return a;
}

Answer Answer::Pass() { return Answer{}; }

Answer& Answer::Short(uint32_t n)
{
    m_short = n;
    return *this;
}

Answer& Answer::Delay(platform::Millis ms)
{
    m_delay = ms > 0 ? ms : 0;
    return *this;
}

Answer& Answer::Times(uint32_t n)
{
    m_times = n;
    return *this;
}

// ---- RequestLog ----

void RequestLog::Add(LoggedRequest entry)
{
    std::lock_guard lock(m_mutex);
    // Capacity 0 needs its own path: the loop below would find 0 >= 0 true on an empty deque and
    // pop from it.
    if (m_capacity == 0) {
        ++m_dropped;
        return;
    }
    while (m_entries.size() >= m_capacity) {
        m_entries.pop_front();
        ++m_dropped;
    }
    m_entries.push_back(std::move(entry));
}

std::vector<LoggedRequest> RequestLog::Entries() const
{
    std::lock_guard lock(m_mutex);
    return {m_entries.begin(), m_entries.end()};
}

size_t RequestLog::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

size_t RequestLog::Count(const RequestKey& key) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(
        std::count_if(m_entries.begin(), m_entries.end(), [&](const LoggedRequest& e) { return EntryMatches(key, e); }));
}

uint64_t RequestLog::Dropped() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

void RequestLog::Clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_dropped = 0;
}

void RequestLog::SetCapacity(size_t capacity)
{
    std::lock_guard lock(m_mutex);
    m_capacity = capacity;
    while (m_entries.size() > m_capacity) {
        m_entries.pop_front();
        ++m_dropped;
    }
}

// ---- Firmware ----

void Firmware::On(const RequestKey& key, Handler handler)
{
    std::lock_guard lock(m_mutex);
    if (handler)
        m_handlers[key] = std::move(handler);
    else
        m_handlers.erase(key);
}

Firmware::Handler Firmware::HandlerOf(const RequestKey& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_handlers.find(key);
    return it == m_handlers.end() ? Handler{} : it->second;
}

// New steps go behind those still queued for the key. An empty list may leave an empty queue in
// the map, which TakeStep skips.
void Firmware::Script(const RequestKey& key, std::vector<Answer> steps)
{
    std::lock_guard lock(m_mutex);
    auto& queue = m_scripts[key];
    for (auto& s : steps)
        queue.push_back(std::move(s));
}

void Firmware::FailTimes(const RequestKey& key, uint32_t n, uint32_t lastError)
{
    // Times(0) means kForever, so without this return a request for no failures would queue a
    // stall that never ends.
    if (n == 0)
        return;
    Script(key, {Answer::Stall(lastError).Times(n)});
}

void Firmware::ClearScripts()
{
    std::lock_guard lock(m_mutex);
    m_scripts.clear();
}

size_t Firmware::ScriptedSteps(const RequestKey& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_scripts.find(key);
    return it == m_scripts.end() ? 0 : it->second.size();
}

uint32_t Firmware::LastUsbError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastUsbError;
}

void Firmware::SetLastUsbError(uint32_t error)
{
    std::lock_guard lock(m_mutex);
    m_lastUsbError = error;
}

bool Firmware::CannotStallOut() const
{
    std::lock_guard lock(m_mutex);
    return m_cannotStallOut;
}

void Firmware::SetCannotStallOut(bool on)
{
    std::lock_guard lock(m_mutex);
    m_cannotStallOut = on;
}

void Firmware::SetServiceTime(platform::Millis ms)
{
    std::lock_guard lock(m_mutex);
    m_serviceTime = ms > 0 ? ms : 0;
}

// The maximum restarts from the requests in service now, not from 0, since those have already
// passed Enter.
void Firmware::ResetOverlapCounter()
{
    m_overlaps = 0;
    m_maxInService = m_inService.load();
}

void Firmware::Enter()
{
    const uint32_t now = ++m_inService;
    if (now > 1)
        ++m_overlaps;
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
    // this thread has stored now or another has stored at least as much.
    uint32_t seen = m_maxInService.load();
    while (now > seen && !m_maxInService.compare_exchange_weak(seen, now)) {
    }
}

void Firmware::Leave() { --m_inService; }

std::optional<Answer> Firmware::TakeStep(const SetupPacket& setup)
{
    std::lock_guard lock(m_mutex);
    std::deque<Answer>* best = nullptr;
    // Specificity is 3 for value and index, 2 for value, 1 for index and 0 for neither, so -1
    // loses to any match. Two different keys of equal specificity cannot both match one packet, so
    // there are no ties.
    int bestSpecificity = -1;
    // An unset optional sorts before any set one, which makes this the lowest possible key for the
    // direction and request.
    const RequestKey first{setup.Dir(), setup.request, std::nullopt, std::nullopt};
    for (auto it = m_scripts.lower_bound(first);
         it != m_scripts.end() && it->first.direction == first.direction && it->first.request == first.request; ++it) {
        if (!it->second.empty() && it->first.Matches(setup) && it->first.Specificity() > bestSpecificity) {
            best = &it->second;
            bestSpecificity = it->first.Specificity();
        }
    }
    if (!best)
        return std::nullopt;
    Answer step = best->front();
    // kForever is 0 and must be tested before the decrement, which would wrap it. Times(2) goes
    // from 2 to 1 and stays, then from 1 to 0 and is popped; step was copied beforehand because
    // popping destroys the original.
    if (best->front().m_times != Answer::kForever && --best->front().m_times == 0)
        best->pop_front();
    return step;
}

ControlReply Firmware::Serve(const SetupPacket& setup, std::span<const uint8_t> outData,
                             const std::optional<Answer>& step)
{
    if (step) {
        switch (step->m_kind) {
        case Answer::Kind::Bytes:
            return ControlReply::Ack(step->m_bytes);
        case Answer::Kind::Stall:
            return ControlReply::Stall(step->m_lastError);
        case Answer::Kind::NoResponse:
            return ControlReply{Handshake::NoResponse, {}, 0};
        case Answer::Kind::Pass:
            break;
        }
    }
    const Handler* best = nullptr;
    int bestSpecificity = -1;
    // Keys sort by direction and bRequest first: only those of the request's
    // pair can match.
    const RequestKey first{setup.Dir(), setup.request, std::nullopt, std::nullopt};
    for (auto it = m_handlers.lower_bound(first);
         it != m_handlers.end() && it->first.direction == first.direction && it->first.request == first.request; ++it) {
        if (it->first.Matches(setup) && it->first.Specificity() > bestSpecificity) {
            best = &it->second;
            bestSpecificity = it->first.Specificity();
        }
    }
    // This stall names no error, so the last USB error keeps its earlier value.
    if (!best)
        return ControlReply::Stall();
    return (*best)(setup, outData);
}

ControlResult Firmware::Control(const SetupPacket& setup, std::span<const uint8_t> outData)
{
    const bool in = setup.Dir() == Direction::In;
    // Thrown before Enter and TakeStep, so a mismatched request uses up no step and is neither
    // counted nor logged.
    if (!in && outData.size() != setup.length)
        throw std::invalid_argument("control transfer: OUT data size differs from wLength");

    Enter();
    // The destructor runs Leave on every way out, so a handler that throws does not leave
    // m_inService raised.
    struct Leaving {
        Firmware& fw;
        ~Leaving() { fw.Leave(); }
    } leaving{*this};

    // Taken before the wait, so overlapping requests use up steps in the order they reach here,
    // not the order they finish.
    const std::optional<Answer> step = TakeStep(setup);
    platform::Millis wait = step ? step->m_delay : 0;
    {
        std::lock_guard lock(m_mutex);
        wait += m_serviceTime;
    }
    if (wait > 0)
        platform::SleepMs(wait);

    ControlResult result;
    {
        std::lock_guard lock(m_mutex);
        // Serve calls the handler through a pointer into m_handlers; the lock keeps other threads
        // from changing the map meanwhile.
        ControlReply reply = Serve(setup, outData, step);
        // Recorded from the reply before an OUT stall is turned into an acknowledge below, so the
        // error outlasts the hidden stall.
        if (reply.handshake == Handshake::Stall && reply.lastError != 0)
            m_lastUsbError = reply.lastError;
        result.handshake = reply.handshake;
        if (in && reply.handshake == Handshake::Ack) {
            // An 8-byte reply with wLength 4 and Short(2) gives 4, then 2. n never exceeds the
            // reply's size, so resize only shrinks.
            size_t n = std::min<size_t>(reply.data.size(), setup.length);
            if (step && step->m_short)
                n = std::min<size_t>(n, *step->m_short);
            reply.data.resize(n);
            result.data = std::move(reply.data);
            result.transferred = static_cast<uint32_t>(n);
        }
        if (!in && reply.handshake == Handshake::Stall && m_cannotStallOut)
            result.handshake = Handshake::Ack;
        if (!in && result.handshake == Handshake::Ack)
            result.transferred = setup.length;
    }

    LoggedRequest entry;
    entry.direction = setup.Dir();
    entry.request = setup.request;
    entry.value = setup.value;
    entry.index = setup.index;
    entry.length = setup.length;
    entry.handshake = result.handshake;
    if (in)
        entry.data = result.data;
    else
        entry.data.assign(outData.begin(), outData.end());
    // Added after the lock is released, so overlapping requests are logged as they finish, not as
    // they arrive.
    m_log.Add(std::move(entry));
    return result;
}

}  // namespace vek::emulator
