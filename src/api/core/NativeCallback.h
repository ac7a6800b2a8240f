/// @file
/// NativeCallback: a plain function pointer bound to one wrapper's handler, for
/// native callbacks whose context argument the object API leaves null. Each
/// object takes one of a fixed set of entry points per signature for its life;
/// calling the pointer calls the handler.
///
/// Contract:
/// - Construction and destruction on any thread. The constructor throws
///   CUsbExceptionNet (0xE0100100) when every entry point of the signature is
///   taken (kSlots objects alive at once).
/// - The pointer may be called from any thread, concurrently. A call after the
///   object was destroyed does nothing (a non-void result is value-initialised);
///   destroy it only after the native object that calls it is gone.
/// - An exception thrown by the handler never leaves the call: callbacks come
///   on library threads, so it is reported through the trace.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "api/core/Event.h"
#include "api/core/UsbExceptionNet.h"
#include "core/Status.h"

namespace Vek::Usb {

/// A plain function pointer of this signature bound to a handler (see the
/// file comment). Used by wrappers to hand native objects their callbacks.
template <typename Signature>
class NativeCallback;

/// The form for a signature R(Args...).
template <typename R, typename... Args>
class NativeCallback<R(Args...)> {
public:
    /// The plain function pointer type.
    using Pointer = R (*)(Args...);
    /// What a call of the pointer calls.
    using Handler = std::function<R(Args...)>;
    /// Entry points per signature: at most this many objects alive at once.
    static constexpr size_t kSlots = 128;

    /// Takes a free entry point for handler; throws CUsbExceptionNet
    /// (0xE0100100) when none is free.
    explicit NativeCallback(Handler handler)
    {
        Table& t = GetTable();
        std::lock_guard lock(t.mutex);
        for (size_t i = 0; i < kSlots; ++i) {
            if (!t.slots[i]) {
                t.slots[i] = std::make_shared<Handler>(std::move(handler));
                m_slot = i;
                return;
            }
        }
        throw CUsbExceptionNet(vek::Status_NoMemory);
    }
    /// Frees the entry point; later calls of the pointer do nothing.
    ~NativeCallback()
    {
        Table& t = GetTable();
        std::lock_guard lock(t.mutex);
        t.slots[m_slot].reset();
    }
    NativeCallback(const NativeCallback&) = delete;
    NativeCallback& operator=(const NativeCallback&) = delete;

    /// The function pointer to hand the native object.
    Pointer Get() const { return kThunks[m_slot]; }

private:
    struct Table {
        std::mutex mutex;
        std::array<std::shared_ptr<Handler>, kSlots> slots;
    };
    /// Never destroyed: library threads may still call in during static destruction.
    static Table& GetTable()
    {
        static Table* table = new Table;
        return *table;
    }

    template <size_t I>
    static R Thunk(Args... args)
    {
        std::shared_ptr<Handler> handler;
        {
            Table& t = GetTable();
            std::lock_guard lock(t.mutex);
            handler = t.slots[I];
        }
        try {
            if (handler)
                return (*handler)(args...);
        } catch (const std::exception& e) {
            detail::ReportHandlerException(e.what());
        } catch (...) {
            detail::ReportHandlerException("unknown exception");
        }
        return R();
    }

    template <size_t... I>
    static constexpr std::array<Pointer, kSlots> MakeThunks(std::index_sequence<I...>)
    {
        return {&Thunk<I>...};
    }
    static constexpr std::array<Pointer, kSlots> kThunks = MakeThunks(std::make_index_sequence<kSlots>{});

    size_t m_slot = 0;
};

}  // namespace Vek::Usb
