/// @file
/// The stimulus status of the object API: PvgStatusNet (a decoded status
/// record), the delegates of the poll events and their native callback
/// forms, and PollEvent, the multicast event whose first handler installs
/// the native callback.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "api/core/Event.h"
#include "api/stimulation/StimulationEnumsNet.h"
#include "stimulation/transport/PvgStatusPollLoop.h"

namespace Vek::Usb {

/// A decoded stimulus status: the state of each trigger the record holds
/// (triggers 0-7, then those of the device's extended trigger record, at
/// most 32), the triggers whose state changed, in the order found (at most
/// 32), and the overcurrent state.
class PvgStatusNet {
public:
    /// The state of each trigger, by trigger number.
    std::vector<TavricTriggerStatusEnumNet> TiggerStatus;
    /// The numbers of the triggers whose bits changed.
    std::vector<uint32_t> ListOfChangedTriggers;
    /// The overcurrent state the packet reported (Normal when it had none).
    OrmelOvercurrentStatusEnumNet OvercurrentStatus = OrmelOvercurrentStatusEnumNet::Normal;

    /// The record's first trigger-count states and changed-count changes
    /// (each count taken at most up to 32); an empty status for null.
    static PvgStatusNet FromPtr(const _pvgstatus_t* record);
    /// FromPtr of the record at this address.
    static PvgStatusNet FromIntPtr(const void* record) { return FromPtr(static_cast<const _pvgstatus_t*>(record)); }
};

/// Handlers of the stimulus poll events: the status word (bits 2n, 2n + 1
/// the state of trigger n for n = 0-7, bit 24 + n: trigger n changed), the
/// decoded record, and the nine values of the device's value record (as
/// many as the packet's last value record carried, none when it had none).
using OnPvgPollStatus = std::function<void(uint32_t status, PvgStatusNet pvgStatusNet, std::vector<int32_t> index_list)>;
/// Handlers of the multiwell values: temperature, plate state, switch state.
using OnMwPollStatus = std::function<void(uint32_t CurrentTemp, uint32_t PlateState, uint32_t SwitchState)>;
/// The native form of the status callback (the context stays null).
using OnPvgPollStatusCallback = void (*)(void* pThis, uint32_t status, const _pvgstatus_t* pvgstatus,
                                         int32_t number_of_list_entries, const int32_t* index_list);
/// The native form of the multiwell callback (the context stays null).
using OnMwPollStatusCallback = void (*)(void* pThis, uint32_t CurrentTemp, uint32_t PlateState, uint32_t SwitchState);

/// A multicast event (Event) whose first added handler runs an install
/// step once (a wrapper hands the native object its callbacks then); a
/// failing install leaves the handler out and throws on. Handlers are added
/// and removed from any thread; the event is raised on the status poll
/// thread.
template <typename... Args>
class PollEvent {
public:
    /// Names an added handler for Remove.
    using Token = typename Event<Args...>::Token;
    /// A handler.
    using Handler = typename Event<Args...>::Handler;

    /// Internal: install runs at the first Add (of this event or of others
    /// sharing the same step, which keeps its own once-flag).
    explicit PollEvent(std::function<void()> install) : m_install(std::move(install)) {}

    /// Adds a handler (the first one runs the install step); returns its token.
    Token Add(Handler handler)
    {
        const Token token = m_event.Add(std::move(handler));
        try {
            m_install();
        } catch (...) {
            m_event.Remove(token);
            throw;
        }
        return token;
    }
    /// Removes the handler added with token; false when there is none.
    bool Remove(Token token) { return m_event.Remove(token); }
    /// Add, in the form of the .NET event syntax.
    Token operator+=(Handler handler) { return Add(std::move(handler)); }
    /// Remove, in the form of the .NET event syntax.
    bool operator-=(Token token) { return Remove(token); }
    /// Whether no handler is added.
    bool Empty() const { return m_event.Empty(); }
    /// Internal: calls every handler on the calling thread.
    void Raise(Args... args) const { m_event.Raise(std::move(args)...); }

private:
    Event<Args...> m_event;
    std::function<void()> m_install;
};

}  // namespace Vek::Usb
