/// @file
/// Multicast events of the object API.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Vek::Usb {

namespace detail {
void ReportHandlerException(const char* what);
}

/// A multicast event: handlers are added and removed one by one (Add returns
/// a token for Remove). Raise() copies the handler list under a lock and
/// calls each handler on the raising thread (each event's documentation
/// names it: often a library thread), so a handler may add or remove
/// handlers, and an event may be raised from several threads at once.
/// Raising with no handler does nothing. An exception thrown by a handler
/// never leaves Raise(): it is traced (VEKUSB_TRACE=1) and the next handler
/// runs. Any thread may add, remove and raise.
template <typename... Args>
class Event {
public:
    /// A handler: called with the event's arguments.
    using Handler = std::function<void(Args...)>;
    /// Names an added handler for Remove (never 0).
    using Token = uint64_t;

    /// Adds a handler; returns its token.
    Token Add(Handler handler)
    {
        std::lock_guard lock(m_mutex);
        const Token token = ++m_lastToken;
        m_handlers.push_back({token, std::make_shared<Handler>(std::move(handler))});
        return token;
    }

    /// Removes the handler added with token; false when there is none. A
    /// raise already running on another thread may still call it once.
    bool Remove(Token token)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
            if (it->token == token) {
                m_handlers.erase(it);
                return true;
            }
        }
        return false;
    }

    /// Add, in the form of the .NET event syntax.
    Token operator+=(Handler handler) { return Add(std::move(handler)); }
    /// Remove, in the form of the .NET event syntax.
    bool operator-=(Token token) { return Remove(token); }

    /// Whether no handler is added.
    bool Empty() const
    {
        std::lock_guard lock(m_mutex);
        return m_handlers.empty();
    }

    /// Calls every handler with the arguments, on the calling thread.
    void Raise(Args... args) const
    {
        std::vector<std::shared_ptr<Handler>> handlers;
        {
            std::lock_guard lock(m_mutex);
            handlers.reserve(m_handlers.size());
            for (const auto& e : m_handlers)
                handlers.push_back(e.handler);
        }
        for (const auto& h : handlers) {
            try {
                (*h)(args...);
            } catch (const std::exception& e) {
                detail::ReportHandlerException(e.what());
            } catch (...) {
                detail::ReportHandlerException("unknown exception");
            }
        }
    }

private:
    struct Entry {
        Token token;
        std::shared_ptr<Handler> handler;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_handlers;
    Token m_lastToken = 0;
};

}  // namespace Vek::Usb
