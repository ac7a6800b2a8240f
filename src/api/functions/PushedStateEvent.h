/// @file
/// The events that function wrappers raise from their device's pushed state
/// records (the signal collector's headstage events, the multiwell plate
/// clamp's event): PushedStateEvent, a multicast event whose first handler
/// subscribes the wrapper's dispatcher, and PushedStateDispatcher, which
/// hands each record of the base class's VekUsbDeviceStateEvent to the
/// wrapper while the wrapper lives.
///
/// How a record becomes an event: the dispatcher is subscribed to
/// VekUsbDeviceStateEvent once per wrapper, by the first handler added to any
/// of its events (the subscription starts the push when the device is
/// connected, and stays after the last handler goes: records are then
/// ignored). For a record the wrapper knows whose event has handlers, it
/// reads the current value with a request that records nothing, and raises
/// the event with it on the status poll thread; a failing read raises
/// nothing and is traced.
///
/// Contract: handlers are added and removed from any thread; each event is
/// raised on the status poll thread, never on the caller's. Close (the
/// wrapper's Dispose) waits for a dispatch that is running - its read,
/// bounded by the request lock, and the handlers it calls - unless it is
/// called from that dispatch; no event is raised once it has returned. Header-only.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "api/core/Event.h"
#include "api/core/UsbExceptionNet.h"
#include "api/core/statepush/VekUsbDeviceStatePushNet.h"
#include "core/Status.h"

namespace Vek::Usb {

/// Internal: hands the records of a wrapper's VekUsbDeviceStateEvent to the
/// wrapper's dispatch function while it is open.
class PushedStateDispatcher {
public:
    /// Internal: over the wrapper's base event; dispatch runs once per record
    /// on the status poll thread.
    PushedStateDispatcher(DeviceStateEvent& base, std::function<void(const usbSetupPacket_t&)> dispatch)
        : m_base(base), m_dispatch(std::move(dispatch))
    {
    }
    PushedStateDispatcher(const PushedStateDispatcher&) = delete;
    PushedStateDispatcher& operator=(const PushedStateDispatcher&) = delete;

    /// Subscribes the dispatcher to the base event, once (later calls do
    /// nothing). Throws CUsbExceptionNet: 0xE0100013 once closed, or what
    /// starting the push threw (nothing is subscribed then).
    void Subscribe()
    {
        std::lock_guard lock(m_subscribeMutex);
        if (m_subscribed)
            return;
        {
            std::lock_guard gate(m_gateMutex);
            if (m_closed)
                throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
        }
        m_token = m_base.Add([this](usbSetupPacket_t packet) { m_dispatch(packet); });
        m_subscribed = true;
    }

    /// Ends dispatching: no dispatch begins after it, one that runs is waited
    /// for (unless Close comes from it), and the subscription is removed. A
    /// second call does nothing more.
    void Close()
    {
        {
            std::unique_lock lock(m_gateMutex);
            m_closed = true;
            if (m_thread != std::this_thread::get_id())
                m_idle.wait(lock, [&] { return m_running == 0; });
        }
        std::lock_guard lock(m_subscribeMutex);
        if (m_subscribed) {
            m_base.Remove(m_token);
            m_subscribed = false;
        }
    }

    /// One dispatch: entered while the dispatcher is open (test it with
    /// operator bool); Close waits for it to end.
    class Scope {
    public:
        /// Enters unless the dispatcher is closed.
        explicit Scope(PushedStateDispatcher& dispatcher) : m_dispatcher(dispatcher)
        {
            std::lock_guard lock(m_dispatcher.m_gateMutex);
            if (m_dispatcher.m_closed)
                return;
            ++m_dispatcher.m_running;
            m_dispatcher.m_thread = std::this_thread::get_id();
            m_entered = true;
        }
        /// Leaves; the last dispatch to leave wakes a waiting Close.
        ~Scope()
        {
            if (!m_entered)
                return;
            std::lock_guard lock(m_dispatcher.m_gateMutex);
            if (--m_dispatcher.m_running == 0) {
                m_dispatcher.m_thread = std::thread::id();
                m_dispatcher.m_idle.notify_all();
            }
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        /// Whether the dispatch was let in.
        explicit operator bool() const { return m_entered; }

    private:
        PushedStateDispatcher& m_dispatcher;
        bool m_entered = false;
    };

private:
    DeviceStateEvent& m_base;
    std::function<void(const usbSetupPacket_t&)> m_dispatch;
    std::mutex m_subscribeMutex;  // m_subscribed, m_token
    bool m_subscribed = false;
    DeviceStateEvent::Token m_token = 0;
    std::mutex m_gateMutex;  // m_closed, m_running, m_thread
    std::condition_variable m_idle;
    bool m_closed = false;
    int m_running = 0;
    std::thread::id m_thread;
};

/// An event raised from pushed state records: multicast handlers added and
/// removed one by one (Add returns the token for Remove). Adding a handler
/// subscribes the wrapper's dispatcher (once for all its events), which may
/// throw CUsbExceptionNet (0xE0100013 once the wrapper is disposed); the
/// handler is not added then. Handlers run on the status poll thread; an
/// exception a handler throws is traced and goes no further.
template <typename... Args>
class PushedStateEvent {
public:
    /// A handler of the event.
    using Handler = std::function<void(Args...)>;
    /// Names an added handler for Remove.
    using Token = typename Event<Args...>::Token;

    /// Internal: made by the wrapper over its dispatcher.
    explicit PushedStateEvent(PushedStateDispatcher& dispatcher) : m_dispatcher(dispatcher) {}
    PushedStateEvent(const PushedStateEvent&) = delete;
    PushedStateEvent& operator=(const PushedStateEvent&) = delete;

    /// Adds a handler; see the class comment for failures. Any thread.
    Token Add(Handler handler)
    {
        const Token token = m_handlers.Add(std::move(handler));
        try {
            m_dispatcher.Subscribe();
        } catch (...) {
            m_handlers.Remove(token);
            throw;
        }
        return token;
    }
    /// Removes the handler of this token (false when there is none); a
    /// record being dispatched on the poll thread may still reach it once.
    /// The dispatcher stays subscribed.
    bool Remove(Token token) { return m_handlers.Remove(token); }
    /// Add, in the form of the .NET event syntax.
    Token operator+=(Handler handler) { return Add(std::move(handler)); }
    /// Remove, in the form of the .NET event syntax.
    bool operator-=(Token token) { return Remove(token); }

    /// Internal: whether no handler is added (the wrapper then reads nothing).
    bool Empty() const { return m_handlers.Empty(); }
    /// Internal: calls every handler (the wrapper's dispatch, on the poll thread).
    void Raise(Args... args) const { m_handlers.Raise(args...); }

private:
    Event<Args...> m_handlers;
    PushedStateDispatcher& m_dispatcher;
};

}  // namespace Vek::Usb
