// The control-request side of an emulated device's firmware: a dispatcher of
// requests by (direction, bRequest, wValue, wIndex), scripted answers that
// tests put in front of the handlers, the device's last USB error, the mode of
// firmware that cannot stall OUT requests, and the request log with its
// overlap counter.
//
// A request is served in this order:
//  1. it enters service (the overlap counter sees it);
//  2. the first scripted step of the most specific key that matches is taken
//     (a key with both wValue and wIndex beats one with wValue alone, which
//     beats one with wIndex alone, which beats bRequest alone);
//  3. the device's service time and the step's delay pass on the library clock
//     (outside every lock, so requests from several threads overlap there);
//  4. the step answers, or the handler of the most specific matching key does;
//     with neither the request stalls. A stall sets the device's last USB error
//     when it names one (non-zero);
//  5. an IN answer is cut to wLength (a device never returns more than asked)
//     and to a step's Short() length; an OUT stall becomes an acknowledge when
//     the firmware cannot stall OUT requests (its error stays recorded);
//  6. the request is logged byte-exact as the host saw it, and leaves service.
//
// Contract: any thread may call any operation, concurrently. Control() blocks
// for the service time and delays (SleepMs on the library clock). Handlers run
// under the firmware's recursive lock: they may call this object's accessors
// (SetLastUsbError and the like) but must not block. Control() throws
// std::invalid_argument when an OUT request's data size differs from wLength
// (the driver model builds both; a mismatch is its fault).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "platform/Clock.h"

namespace vek::emulator {

enum class Direction : uint8_t { Out = 0, In = 1 };

enum class Handshake : uint8_t {
    Ack,         // the request completed
    Stall,       // the device refused it (the host sees a stall)
    NoResponse,  // the device did not answer at all (the host times out)
};

struct SetupPacket {
    uint8_t requestType = 0;  // bmRequestType: bit 7 IN, bits 5-6 type (2 vendor), bits 0-4 recipient
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;

    Direction Dir() const { return (requestType & 0x80) != 0 ? Direction::In : Direction::Out; }
    static SetupPacket VendorIn(uint8_t request, uint16_t value, uint16_t index, uint16_t length)
    {
        return {0xC0, request, value, index, length};
    }
    static SetupPacket VendorOut(uint8_t request, uint16_t value, uint16_t index, uint16_t length)
    {
        return {0x40, request, value, index, length};
    }
};

// What a handler answers.
struct ControlReply {
    Handshake handshake = Handshake::Ack;
    std::vector<uint8_t> data;  // IN: the answer (cut to wLength afterwards)
    uint32_t lastError = 0;     // with a stall: the device's new last USB error (0: unchanged)

    static ControlReply Ack(std::vector<uint8_t> bytes = {}) { return {Handshake::Ack, std::move(bytes), 0}; }
    static ControlReply Value(uint32_t v);  // 4 bytes little-endian
    static ControlReply Stall(uint32_t lastError = 0) { return {Handshake::Stall, {}, lastError}; }
};

// What the host sees of one control transfer.
struct ControlResult {
    Handshake handshake = Handshake::Ack;
    std::vector<uint8_t> data;  // IN: the bytes delivered (at most wLength)
    uint32_t transferred = 0;   // IN: data.size(); OUT: wLength when acknowledged

    bool Ok() const { return handshake == Handshake::Ack; }
};

// Which requests a handler or script serves; an unset wValue or wIndex
// matches any.
struct RequestKey {
    Direction direction = Direction::In;
    uint8_t request = 0;
    std::optional<uint16_t> value;
    std::optional<uint16_t> index;

    static RequestKey In(uint8_t request, std::optional<uint16_t> value = std::nullopt,
                         std::optional<uint16_t> index = std::nullopt)
    {
        return {Direction::In, request, value, index};
    }
    static RequestKey Out(uint8_t request, std::optional<uint16_t> value = std::nullopt,
                          std::optional<uint16_t> index = std::nullopt)
    {
        return {Direction::Out, request, value, index};
    }
    bool Matches(const SetupPacket& s) const;
    int Specificity() const { return (value ? 2 : 0) + (index ? 1 : 0); }
    auto Tie() const { return std::tie(direction, request, value, index); }
    bool operator<(const RequestKey& o) const { return Tie() < o.Tie(); }
    bool operator==(const RequestKey& o) const { return Tie() == o.Tie(); }
};

// One scripted step.
class Answer {
public:
    static constexpr uint32_t kForever = 0;

    // IN: these bytes; OUT: an acknowledge.
    static Answer Bytes(std::vector<uint8_t> bytes);
    // IN: the 32-bit value little-endian.
    static Answer Value(uint32_t value);
    static Answer Ack() { return Bytes({}); }
    // Stalls; a non-zero lastError becomes the device's last USB error.
    static Answer Stall(uint32_t lastError = 0);
    // The device does not answer.
    static Answer NoResponse();
    // Lets the handler answer (with this step's Delay() and Short()).
    static Answer Pass();

    // Cuts the IN answer to at most n bytes (a short answer).
    Answer& Short(uint32_t n);
    Answer& Delay(platform::Millis ms);
    // Serves the next n matching requests, then gives way to the next step
    // (kForever, the default: stays).
    Answer& Times(uint32_t n);

private:
    friend class Firmware;
    enum class Kind : uint8_t { Bytes, Stall, NoResponse, Pass };
    Kind m_kind = Kind::Pass;
    std::vector<uint8_t> m_bytes;
    uint32_t m_lastError = 0;
    std::optional<uint32_t> m_short;
    platform::Millis m_delay = 0;
    uint32_t m_times = kForever;
};

// One logged request, as the host saw it.
struct LoggedRequest {
    Direction direction = Direction::In;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;        // wLength
    std::vector<uint8_t> data;  // OUT: the payload; IN: the bytes delivered
    Handshake handshake = Handshake::Ack;

    bool operator==(const LoggedRequest&) const = default;
};

// The byte-exact log of served requests, oldest first, holding at most its
// capacity (older entries are dropped and counted).
class RequestLog {
public:
    explicit RequestLog(size_t capacity = 65536) : m_capacity(capacity) {}
    void Add(LoggedRequest entry);
    std::vector<LoggedRequest> Entries() const;
    size_t Size() const;
    // Entries served for the key.
    size_t Count(const RequestKey& key) const;
    uint64_t Dropped() const;
    void Clear();
    void SetCapacity(size_t capacity);

private:
    mutable std::mutex m_mutex;
    std::deque<LoggedRequest> m_entries;
    size_t m_capacity;
    uint64_t m_dropped = 0;
};

class Firmware {
public:
    using Handler = std::function<ControlReply(const SetupPacket&, std::span<const uint8_t> outData)>;

    Firmware() = default;
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    // Serves one control transfer (see the order above).
    ControlResult Control(const SetupPacket& setup, std::span<const uint8_t> outData = {});

    // Installs (or, with an empty handler, removes) the handler of a key.
    void On(const RequestKey& key, Handler handler);
    // The handler installed for exactly this key (empty: none), so that a
    // model that takes over a key can hand on what it does not serve.
    Handler HandlerOf(const RequestKey& key) const;
    // Appends scripted steps for a key.
    void Script(const RequestKey& key, std::vector<Answer> steps);
    // The next n matching requests stall with lastError, then the handler answers.
    void FailTimes(const RequestKey& key, uint32_t n, uint32_t lastError);
    void ClearScripts();
    // Scripted steps left for a key (a kForever step counts as one).
    size_t ScriptedSteps(const RequestKey& key) const;

    uint32_t LastUsbError() const;
    void SetLastUsbError(uint32_t error);
    bool CannotStallOut() const;
    void SetCannotStallOut(bool on);
    // How long every request stays in service (library clock); default 0.
    void SetServiceTime(platform::Millis ms);

    RequestLog& Log() { return m_log; }
    const RequestLog& Log() const { return m_log; }

    // Requests in service now, the most seen at once, and how many requests
    // entered service while another was in service.
    uint32_t InService() const { return m_inService.load(); }
    uint32_t MaxInService() const { return m_maxInService.load(); }
    uint64_t Overlaps() const { return m_overlaps.load(); }
    void ResetOverlapCounter();

private:
    std::optional<Answer> TakeStep(const SetupPacket& setup);
    ControlReply Serve(const SetupPacket& setup, std::span<const uint8_t> outData, const std::optional<Answer>& step);
    void Enter();
    void Leave();

    mutable std::recursive_mutex m_mutex;
    std::map<RequestKey, Handler> m_handlers;
    std::map<RequestKey, std::deque<Answer>> m_scripts;
    uint32_t m_lastUsbError = 0;
    bool m_cannotStallOut = false;
    platform::Millis m_serviceTime = 0;
    RequestLog m_log;

    std::atomic<uint32_t> m_inService{0};
    std::atomic<uint32_t> m_maxInService{0};
    std::atomic<uint64_t> m_overlaps{0};
};

}  // namespace vek::emulator
