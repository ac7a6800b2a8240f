/// @file
/// The object API of the valve controller: CQuarnelValveControllerDeviceNet
/// over CQuarnelValveControllerDevice, with its 22 state events, and
/// CQuarnelValveControllerDeviceTesterFunctionNet over the device tester's
/// function.
///
/// State events: the device pushes a notice {bRequest 0x4A, wValue, wIndex}
/// for each value that changes. The first handler added to any of the 22
/// events subscribes the dispatcher (DispatchDelegate) once to the base
/// class's VekUsbDeviceStateEvent, which starts the push when the device is
/// connected. For each notice whose wValue belongs to an event that has
/// handlers, the dispatcher reads the current value (per valve or port with
/// the notice's wIndex) and raises the event with it; TableEntryChangedEvent
/// carries the wIndex alone and reads nothing. Notices of another bRequest,
/// of values without an event, or of an event without handlers send nothing
/// and raise nothing.
///
/// The dispatcher's read records nothing: the caller's status of last command
/// stays as the caller's own commands left it. A read that fails (a stall, no
/// answer, the device gone) raises nothing and is reported through the trace;
/// the next notice is dispatched as usual; nothing leaves the poll thread.
///
/// Contract: the frame's (api/core/VekUsbNet.h). Events are raised on the
/// status poll thread, one notice at a time, never on the caller's thread;
/// the reads take the request lock like any call. Handlers are added and
/// removed from any thread. Dispose (and the destructor) first stop the
/// dispatcher and wait for a dispatch that is running to end - a read bounded
/// by the request lock (5000 ms) and the handlers it calls - so no event is
/// raised once Dispose has returned; a handler may dispose the wrapper (it is
/// not waited for then).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "api/core/Event.h"
#include "api/core/VekUsbNet.h"
#include "api/core/statepush/VekUsbDeviceStatePushNet.h"
#include "instruments/valves/QuarnelValveControllerDevice.h"

namespace Vek::Usb {

/// How a valve is driven.
enum class QvcValveModeEnumNet : int32_t { Manual = 0, Digital = 1, Analog = 2, Table = 3 };
/// What the device's display shows.
enum class QvcDisplayModeEnumNet : int32_t { Work = 0, PC = 1, Settings = 2, TouchTest = 3 };
/// Whether a digital port drives or reads its line.
enum class PortDirectionEnumNet : int32_t { Output = 0, Input = 1 };

/// One state event of the valve controller: multicast handlers added and
/// removed one by one (Add returns the token for Remove). Adding a handler
/// subscribes the wrapper's dispatcher to the pushed notices (once for all
/// events); that may throw CUsbExceptionNet (0xE0100013 once the wrapper is
/// disposed), and the handler is not added then. Handlers run on the status
/// poll thread; an exception a handler throws is traced and goes no further.
template <typename... Args>
class QvcStateEvent {
public:
    /// A handler of the event.
    using Handler = std::function<void(Args...)>;
    /// Names an added handler for Remove.
    using Token = typename Event<Args...>::Token;

    /// Internal: made by the wrapper over its handler list and its dispatcher's subscription.
    QvcStateEvent(Event<Args...>& handlers, std::function<void()> subscribe)
        : m_handlers(handlers), m_subscribe(std::move(subscribe))
    {
    }
    QvcStateEvent(const QvcStateEvent&) = delete;
    QvcStateEvent& operator=(const QvcStateEvent&) = delete;

    /// Adds a handler; see the class comment for failures.
    Token Add(Handler handler)
    {
        const Token token = m_handlers.Add(std::move(handler));
        try {
            m_subscribe();
        } catch (...) {
            m_handlers.Remove(token);
            throw;
        }
        return token;
    }
    /// Removes the handler of this token (false when there is none); the
    /// dispatcher stays subscribed.
    bool Remove(Token token) { return m_handlers.Remove(token); }
    /// Add.
    Token operator+=(Handler handler) { return Add(std::move(handler)); }
    /// Remove.
    bool operator-=(Token token) { return Remove(token); }

private:
    Event<Args...>& m_handlers;
    std::function<void()> m_subscribe;
};

/// A valve controller (device family 7000). Valves and ports are numbered as
/// the firmware numbers them (sent as wIndex); units of thresholds, analog
/// voltage and valve currents are the device's. Every method but Dispose
/// throws CUsbExceptionNet on failure when exceptions are enabled (else it
/// records the status and returns 0 / false / empty): 0xE0100013 without a
/// native device or while disconnected, 0xA010000D for a table above 15 or a
/// step above 255 (nothing sent), 0xE0100900 for an answer shorter than its
/// value, a device status otherwise.
class CQuarnelValveControllerDeviceNet : public CVekUsbDeviceStatePushNet {
public:
    /// Creates the native device (not connected).
    CQuarnelValveControllerDeviceNet();
    /// Stops the dispatcher, then disposes.
    ~CQuarnelValveControllerDeviceNet() override;

    /// Stops the dispatcher (waiting for a running dispatch, unless called
    /// from a handler), then deletes the native device; a second call does
    /// nothing.
    void Dispose();

    /// The native device (null once disposed).
    CQuarnelValveControllerDevice* pQuarnelValveController() const;

    // ---- valves ----
    /// Whether the valve takes part (0 off, else on); wValue 0x2001.
    int32_t GetValveActive(uint16_t valve);
    /// Sets whether the valve takes part (0 off).
    void SetValveActive(uint16_t valve, int32_t value);
    /// How the valve is driven; wValue 0x2002.
    QvcValveModeEnumNet GetValveMode(uint16_t valve);
    /// Sets how the valve is driven.
    void SetValveMode(uint16_t valve, QvcValveModeEnumNet mode);
    /// Active valves as a bit map (bit 0 the first valve); wValue 0x2003.
    uint32_t GetValvesActiveMap();
    /// Sets every valve's active state from a bit map (bit 0 the first valve).
    void SetValvesActiveMap(uint32_t map);
    /// The manual state (non-zero: open in manual mode); wValue 0x2004.
    int32_t GetValveManualState(uint16_t valve);
    /// Sets the manual state (non-zero: open in manual mode).
    void SetValveManualState(uint16_t valve, int32_t value);
    /// Manual states as a bit map; wValue 0x2005.
    uint32_t GetValvesManualStateMap();
    /// Sets every valve's manual state from a bit map.
    void SetValvesManualStateMap(uint32_t map);
    /// The valve's manual group; wValue 0x2006.
    int32_t GetValveManualGroup(uint16_t valve);
    /// Sets the valve's manual group.
    void SetValveManualGroup(uint16_t valve, int32_t value);
    /// Analog mode: the valve shuts below the low threshold (0x2008) and
    /// opens above the high one (0x2009); the low threshold, device units.
    int32_t GetAnalogThresholdLow(uint16_t valve);
    /// Sets the low threshold, device units.
    void SetAnalogThresholdLow(uint16_t valve, int32_t value);
    /// The high threshold, device units.
    int32_t GetAnalogThresholdHigh(uint16_t valve);
    /// Sets the high threshold, device units.
    void SetAnalogThresholdHigh(uint16_t valve, int32_t value);

    // ---- digital ports ----
    /// The port's direction; wValue 0x2010.
    PortDirectionEnumNet GetDigitalPortDirection(uint16_t port);
    /// Sets the port's direction.
    void SetDigitalPortDirection(uint16_t port, PortDirectionEnumNet direction);
    /// Whether the valve's digital input is inverted; wValue 0x2011.
    bool IsValveDigitalInInverted(uint16_t valve);
    /// Sets whether the valve's digital input is inverted.
    void SetValveDigitalInInvert(uint16_t valve, bool invert);
    /// The port whose input drives the valve in digital mode; wValue 0x2012.
    uint32_t GetValveDigitalInPort(uint16_t valve);
    /// Sets the port whose input drives the valve in digital mode.
    void SetValveDigitalInPort(uint16_t valve, uint32_t port);
    /// Whether the output port is inverted; wValue 0x2013.
    bool IsDigitalOutPortInverted(uint16_t port);
    /// Sets whether the output port is inverted.
    void SetDigitalOutPortInvert(uint16_t port, bool invert);
    /// The valve an output port follows; wValue 0x2014.
    uint32_t GetDigitalOutPortValve(uint16_t port);
    /// Sets the valve an output port follows.
    void SetDigitalOutPortValve(uint16_t port, uint32_t valve);
    /// Restores the device's default settings; wValue 0x2018.
    void SetDefault();

    // ---- state ----
    /// Whether the valve is open now (0x2020; 0x2021 and 0x2022 tell
    /// whether it would be in digital or analog mode).
    bool IsValveOpen(uint16_t valve);
    /// Whether the valve would be open in digital mode.
    bool IsValveOpenInDigitalMode(uint16_t valve);
    /// Whether the valve would be open in analog mode.
    bool IsValveOpenInAnalogMode(uint16_t valve);
    /// The analog input, device units; wValue 0x2023.
    int32_t GetAnalogVoltage();

    // ---- valve tables (tables 0-15, steps 0-255) ----
    /// Entry {value, flag} of a table step; wValue 0x2030, wIndex (table << 12) + step.
    void GetValveTableEntry(uint32_t table, uint32_t step, uint32_t& value, bool& flag);
    /// Writes the entry {value, flag} of a table step.
    void SetValveTableEntry(uint32_t table, uint32_t step, uint32_t value, bool flag);
    /// Clears a table; wIndex table << 12.
    void ClearValveTable(uint32_t table);
    /// Loads the valve tables from the device's store; wValue 0x2032.
    void LoadValveTable();
    /// Stores the valve tables in the device's store; wValue 0x2033.
    void StoreValveTable();
    /// The name of table `index` (at most 32 characters); wValue 0x2036.
    std::string GetTableNamebyIndex(uint16_t index);
    /// The name of the table being edited; wValue 0x2034.
    std::string GetTableName();
    /// Sends the text's bytes without a zero; an empty text sends no data.
    void SetTableName(const std::string& name);
    /// Clears the edit table's name (an OUT without data).
    void ClearTableName();
    /// The table that runs (0-15); wValue 0x2038.
    uint32_t GetActiveRunningTableNumber();
    /// Selects the table that runs.
    void SetActiveRunningTableNumber(uint32_t table);
    /// The table being edited (0-15); wValue 0x2039.
    uint32_t GetCurrentEditTableNumber();
    /// Selects the table being edited.
    void SetCurrentEditTableNumber(uint32_t table);
    /// wValue 0x2041 with the step in wIndex (meaning as the firmware gives it).
    void SetTableStep(uint16_t step, int32_t value);
    /// wValue 0x2042 (meaning as the firmware gives it).
    void SetTableStepAll(int32_t value);

    // ---- sizes and board ----
    /// The valves the device drives; wValue 0x2050.
    int32_t GetTotalNumberOfValves();
    /// The digital ports; wValue 0x2051.
    int32_t GetTotalNumberOfDigitalPorts();
    /// The steps of one table; wValue 0x2052.
    int32_t GetTotalTableSize();
    /// The number of tables; wValue 0x2053.
    int32_t GetTotalNumberOfTables();
    /// The valves connected now; wValue 0x2058.
    int32_t GetCurrentNumberOfValves();
    /// Bit 31: no valves connected; below 16, bits 0-1 the valve type; 16
    /// the device tester.
    uint32_t GetValveBoardRevision();
    /// The revision as text: "No Valves connected", "PTFE Valves", "Mini
    /// Valves", "Pinch Valves", "Device Tester" or "Unkown Type".
    std::string GetValveBoardRevisionString();
    /// Whether the valve LED is on; wValue 0x2061.
    bool GetValveLedOn();
    /// Switches the valve LED.
    void SetValveLedOn(bool on);
    /// What the display shows; wValue 0x2081.
    QvcDisplayModeEnumNet GetDisplayMode();
    /// Sets the display mode with a value (8-byte record {mode, value}).
    void SetDisplayMode(QvcDisplayModeEnumNet mode, int32_t value);
    /// The valve-current record {first, second}, device units.
    void GetValveCurrent(int16_t& first, int16_t& second);
    /// Sets the valve-current record, device units.
    void SetValveCurrent(int16_t first, int16_t second);

    // ---- state events (raised on the status poll thread) ----
    // Handler types of the events below, one per event (On + its name
    // without Event); each is called on the status poll thread.
    /// Handler of GetValveActiveEvent: (valve, whether it takes part; 0 off).
    using OnGetValveActive = std::function<void(uint16_t valve, int32_t value)>;
    /// Handler of GetValveManualStateEvent: (valve, its manual state; non-zero: open in manual mode).
    using OnGetValveManualState = std::function<void(uint16_t valve, int32_t value)>;
    /// Handler of GetValveManualGroupEvent: (valve, its manual group).
    using OnGetValveManualGroup = std::function<void(uint16_t valve, int32_t value)>;
    /// Handler of GetValveModeEvent: (valve, its mode).
    using OnGetValveMode = std::function<void(uint16_t valve, QvcValveModeEnumNet mode)>;
    /// Handler of GetAnalogThresholdLowEvent: (valve, low threshold, device units).
    using OnGetAnalogThresholdLow = std::function<void(uint16_t valve, int32_t value)>;
    /// Handler of GetAnalogThresholdHighEvent: (valve, high threshold, device units).
    using OnGetAnalogThresholdHigh = std::function<void(uint16_t valve, int32_t value)>;
    /// Handler of GetDigitalPortDirectionEvent: (port, its direction).
    using OnGetDigitalPortDirection = std::function<void(uint16_t port, PortDirectionEnumNet direction)>;
    /// Handler of IsValveDigitalInInvertedEvent: (valve, whether its digital input is inverted).
    using OnIsValveDigitalInInverted = std::function<void(uint16_t valve, bool inverted)>;
    /// Handler of GetValveDigitalInPortEvent: (valve, the port whose input drives it in digital mode).
    using OnGetValveDigitalInPort = std::function<void(uint16_t valve, uint32_t port)>;
    /// Handler of IsDigitalOutPortInvertedEvent: (port, whether the output is inverted).
    using OnIsDigitalOutPortInverted = std::function<void(uint16_t port, bool inverted)>;
    /// Handler of GetDigitalOutPortValveEvent: (port, the valve it follows).
    using OnGetDigitalOutPortValve = std::function<void(uint16_t port, uint32_t valve)>;
    /// Handler of IsValveOpenEvent: (valve, whether it is open now).
    using OnIsValveOpen = std::function<void(uint16_t valve, bool open)>;
    /// Handler of IsValveOpenInDigitalModeEvent: (valve, whether it would be open in digital mode).
    using OnIsValveOpenInDigitalMode = std::function<void(uint16_t valve, bool open)>;
    /// Handler of IsValveOpenInAnalogModeEvent: (valve, whether it would be open in analog mode).
    using OnIsValveOpenInAnalogMode = std::function<void(uint16_t valve, bool open)>;
    /// Handler of GetAnalogVoltageEvent: (the analog input, device units).
    using OnGetAnalogVoltage = std::function<void(int32_t value)>;
    /// Handler of TableEntryChangedEvent: (the entry's wIndex, (table << 12) + step).
    using OnTableEntryChanged = std::function<void(uint16_t wIndex)>;
    /// Handler of GetTableNamebyIndexEvent: (table index, its name).
    using OnGetTableNamebyIndex = std::function<void(uint16_t index, const std::string& name)>;
    /// Handler of GetActiveRunningTableNumberEvent: (the table running now).
    using OnGetActiveRunningTableNumber = std::function<void(uint32_t table)>;
    /// Handler of GetCurrentNumberOfValvesEvent: (the valves connected now).
    using OnGetCurrentNumberOfValves = std::function<void(int32_t valves)>;
    /// Handler of GetValveBoardRevisionEvent: (the board revision, as GetValveBoardRevision).
    using OnGetValveBoardRevision = std::function<void(uint32_t revision)>;
    /// Handler of GetValveLedOnEvent: (whether the valve LED is on).
    using OnGetValveLedOn = std::function<void(bool on)>;
    /// Handler of GetDisplayModeEvent: (what the display shows).
    using OnGetDisplayMode = std::function<void(QvcDisplayModeEnumNet mode)>;

private:
    // Handler lists of the events (declared before the events that use them).
    Event<uint16_t, int32_t> GetValveActiveDelegate;
    Event<uint16_t, int32_t> GetValveManualStateDelegate;
    Event<uint16_t, int32_t> GetValveManualGroupDelegate;
    Event<uint16_t, QvcValveModeEnumNet> GetValveModeDelegate;
    Event<uint16_t, int32_t> GetAnalogThresholdLowDelegate;
    Event<uint16_t, int32_t> GetAnalogThresholdHighDelegate;
    Event<uint16_t, PortDirectionEnumNet> GetDigitalPortDirectionDelegate;
    Event<uint16_t, bool> IsValveDigitalInInvertedDelegate;
    Event<uint16_t, uint32_t> GetValveDigitalInPortDelegate;
    Event<uint16_t, bool> IsDigitalOutPortInvertedDelegate;
    Event<uint16_t, uint32_t> GetDigitalOutPortValveDelegate;
    Event<uint16_t, bool> IsValveOpenDelegate;
    Event<uint16_t, bool> IsValveOpenInDigitalModeDelegate;
    Event<uint16_t, bool> IsValveOpenInAnalogModeDelegate;
    Event<int32_t> GetAnalogVoltageDelegate;
    Event<uint16_t> TableEntryChangedDelegate;
    Event<uint16_t, const std::string&> GetTableNamebyIndexDelegate;
    Event<uint32_t> GetActiveRunningTableNumberDelegate;
    Event<int32_t> GetCurrentNumberOfValvesDelegate;
    Event<uint32_t> GetValveBoardRevisionDelegate;
    Event<bool> GetValveLedOnDelegate;
    Event<QvcDisplayModeEnumNet> GetDisplayModeDelegate;

public:
    /// wValue 0x2001: (valve, GetValveActive(valve)).
    QvcStateEvent<uint16_t, int32_t> GetValveActiveEvent;
    /// wValue 0x2004: (valve, GetValveManualState(valve)).
    QvcStateEvent<uint16_t, int32_t> GetValveManualStateEvent;
    /// wValue 0x2006: (valve, GetValveManualGroup(valve)).
    QvcStateEvent<uint16_t, int32_t> GetValveManualGroupEvent;
    /// wValue 0x2002: (valve, GetValveMode(valve)).
    QvcStateEvent<uint16_t, QvcValveModeEnumNet> GetValveModeEvent;
    /// wValue 0x2008: (valve, GetAnalogThresholdLow(valve)).
    QvcStateEvent<uint16_t, int32_t> GetAnalogThresholdLowEvent;
    /// wValue 0x2009: (valve, GetAnalogThresholdHigh(valve)).
    QvcStateEvent<uint16_t, int32_t> GetAnalogThresholdHighEvent;
    /// wValue 0x2010: (port, GetDigitalPortDirection(port)).
    QvcStateEvent<uint16_t, PortDirectionEnumNet> GetDigitalPortDirectionEvent;
    /// wValue 0x2011: (valve, IsValveDigitalInInverted(valve)).
    QvcStateEvent<uint16_t, bool> IsValveDigitalInInvertedEvent;
    /// wValue 0x2012: (valve, GetValveDigitalInPort(valve)).
    QvcStateEvent<uint16_t, uint32_t> GetValveDigitalInPortEvent;
    /// wValue 0x2013: (port, IsDigitalOutPortInverted(port)).
    QvcStateEvent<uint16_t, bool> IsDigitalOutPortInvertedEvent;
    /// wValue 0x2014: (port, GetDigitalOutPortValve(port)).
    QvcStateEvent<uint16_t, uint32_t> GetDigitalOutPortValveEvent;
    /// wValue 0x2020: (valve, IsValveOpen(valve)).
    QvcStateEvent<uint16_t, bool> IsValveOpenEvent;
    /// wValue 0x2021: (valve, IsValveOpenInDigitalMode(valve)).
    QvcStateEvent<uint16_t, bool> IsValveOpenInDigitalModeEvent;
    /// wValue 0x2022: (valve, IsValveOpenInAnalogMode(valve)).
    QvcStateEvent<uint16_t, bool> IsValveOpenInAnalogModeEvent;
    /// wValue 0x2023: (GetAnalogVoltage()).
    QvcStateEvent<int32_t> GetAnalogVoltageEvent;
    /// wValue 0x2035: (the entry's wIndex, (table << 12) + step); reads nothing.
    QvcStateEvent<uint16_t> TableEntryChangedEvent;
    /// wValue 0x2036: (index, GetTableNamebyIndex(index)).
    QvcStateEvent<uint16_t, const std::string&> GetTableNamebyIndexEvent;
    /// wValue 0x2038: (GetActiveRunningTableNumber()).
    QvcStateEvent<uint32_t> GetActiveRunningTableNumberEvent;
    /// wValue 0x2058: (GetCurrentNumberOfValves()).
    QvcStateEvent<int32_t> GetCurrentNumberOfValvesEvent;
    /// wValue 0x2060: (GetValveBoardRevision()).
    QvcStateEvent<uint32_t> GetValveBoardRevisionEvent;
    /// wValue 0x2061: (GetValveLedOn()).
    QvcStateEvent<bool> GetValveLedOnEvent;
    /// wValue 0x2081: (GetDisplayMode()).
    QvcStateEvent<QvcDisplayModeEnumNet> GetDisplayModeEvent;

protected:
    /// Turns one pushed notice into its event (status poll thread).
    void DispatchDelegate(usbSetupPacket_t packet);

private:
    // A dispatch in progress; Dispose closes the door and waits for it.
    class DispatchScope;
    struct DispatchState {
        std::mutex mutex;
        std::condition_variable idle;
        bool closed = false;
        int running = 0;
        std::thread::id thread;
    };

    CQuarnelValveControllerDevice& Valve() const;
    // Subscribes the dispatcher once (the first handler of any event).
    void SubscribeDispatcher();
    // Ends dispatching: no dispatch starts any more, a running one ended.
    void StopDispatching();
    template <typename T, typename Convert>
    void Relay(const Event<uint16_t, T>& event, uint16_t wValue, uint16_t wIndex, Convert convert);
    template <typename T, typename Convert>
    void RelayValue(const Event<T>& event, uint16_t wValue, Convert convert);
    void RelayTableName(uint16_t index);
    void TraceFailedRead(uint16_t wValue, uint16_t wIndex, uint32_t status) const;

    std::mutex m_subscribeMutex;
    bool addDeviceStateEvent = false;
    DeviceStateEvent::Token m_dispatcherToken = 0;
    DispatchState m_dispatch;
};

/// The device tester's lines of a valve controller board (revision 16), over
/// request 0x4A, wIndex 0, 32-bit words (meaning as the tester's firmware
/// gives it). Every method throws CUsbExceptionNet on failure when the
/// device's exceptions are enabled (0xE0100013 without a device or handle).
class CQuarnelValveControllerDeviceTesterFunctionNet : public CVekUsbFunctionNet {
public:
    /// Creates the native function on the device's native object.
    explicit CQuarnelValveControllerDeviceTesterFunctionNet(CVekUsbNet& device);
    /// Adopts the container's function (and its ExternalCppFunction flag).
    CQuarnelValveControllerDeviceTesterFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container);

    /// wValue 0x20F1 OUT.
    void SetADC(uint32_t value);
    /// wValue 0x20F2 IN.
    uint32_t GetSync();
    /// wValue 0x20F2 OUT.
    void SetTrigger(uint32_t value);
    /// wValue 0x20F3 OUT.
    void SetTriggerSyncDirection(uint32_t value);
    /// wValue 0x20F4 IN.
    uint32_t GetIO();
    /// wValue 0x20F4 OUT.
    void SetIO(uint32_t value);
    /// wValue 0x20F5 OUT.
    void SetIODirection(int32_t value);

private:
    CQuarnelValveControllerDeviceTesterFunction& Tester() const;
};

}  // namespace Vek::Usb
