/*
 * Gives managed-style access to a valve controller: getters and setters forward to the native
 * device through CallNative, and change notices from the device become typed events. Events share
 * one subscription to VekUsbDeviceStateEvent, made by SubscribeDispatcher. A notice is used only
 * for its request, code and index; DispatchDelegate picks the event, and for all but the
 * table-entry change the new value is read back from the device before handlers run. The
 * m_dispatch state counts running dispatches, so Dispose can close dispatching and wait for them
 * before the base class lets the native device go. A separate tester function wrapper follows the
 * same forwarding pattern.
 */
#include "api/instruments/QuarnelValveControllerDeviceNet.h"

#include <exception>

#include "core/Status.h"
#include "core/Trace.h"
#include "instruments/InstrumentRequest.h"

namespace Vek::Usb {

using namespace vek::instruments::valves;

namespace {

// Reinterprets the 32 raw bits as signed, so 0xFFFFFFFF reaches a handler as -1.
int32_t AsInt(uint32_t raw) { return static_cast<int32_t>(raw); }
// Changes nothing; it exists because Relay and RelayValue take a converter for each value,
// unsigned ones included.
uint32_t AsUInt(uint32_t raw) { return raw; }
// Any non-zero answer counts as true, so 2 is as true as 1.
bool AsBool(uint32_t raw) { return raw != 0; }
// The number is cast without a range check, so a value with no matching enumerator still reaches
// the handler, as do those of the two converters below.
QvcValveModeEnumNet AsMode(uint32_t raw) { return static_cast<QvcValveModeEnumNet>(static_cast<int32_t>(raw)); }
PortDirectionEnumNet AsDirection(uint32_t raw) { return static_cast<PortDirectionEnumNet>(static_cast<int32_t>(raw)); }
QvcDisplayModeEnumNet AsDisplay(uint32_t raw) { return static_cast<QvcDisplayModeEnumNet>(static_cast<int32_t>(raw)); }

}  // namespace

// Counts a dispatch in while dispatching is open.
class CQuarnelValveControllerDeviceNet::DispatchScope {
public:
    // The mutex is held only while the counters change, not while handlers run, so a handler can
    // itself subscribe or dispose, both of which take this mutex. Callers must test the scope
    // before touching the device.
    explicit DispatchScope(DispatchState& state) : m_state(state)
    {
        std::lock_guard lock(m_state.mutex);
        // Once closed, the scope stays unentered and the count is untouched, so a waiting
        // StopDispatching cannot be held up by late notices.
        if (m_state.closed)
            return;
        ++m_state.running;
        // Remembers who is dispatching, so that StopDispatching can recognise a call made from
        // inside a handler.
        m_state.thread = std::this_thread::get_id();
        m_entered = true;
    }
    ~DispatchScope()
    {
        // A scope that was refused added nothing to the count, so it must not take anything off.
        if (!m_entered)
            return;
        std::lock_guard lock(m_state.mutex);
        // The thread id is cleared only at zero. If a handler leads to a nested dispatch, running
        // goes 1, 2, 1, and the outer handler is still recognised as the dispatching thread after
        // the inner one ends.
        if (--m_state.running == 0) {
            m_state.thread = std::thread::id();
            // Notified with the mutex still held: the waiter cannot go on, and perhaps destroy
            // this state, until the lock is released.
            m_state.idle.notify_all();
        }
    }
    // A copy would take one entry off the count twice.
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;
    // False means dispatching was already closed when the scope was made; the caller then returns
    // without reading or raising.
    explicit operator bool() const { return m_entered; }

private:
    DispatchState& m_state;
    bool m_entered = false;
};

// Wraps one native call in a lambda for CallNative. Valve() is evaluated inside the lambda, so the
// native object is looked up during the call and not before it. Capturing by reference lets output
// arguments be written straight into the caller's variables, and decltype(auto) keeps the native
// return type, void included.
#define VEK_VALVE(expression) CallNative([&]() -> decltype(auto) { return Valve().expression; })

// Pairs each public event with the delegate that DispatchDelegate raises and with a callback to
// SubscribeDispatcher. Sharing that callback is harmless because subscribing twice has no effect.
// The callbacks capture this, so the wrapper must stay at one address. A new event needs an entry
// here and a case in DispatchDelegate; without the case it would never be raised.
CQuarnelValveControllerDeviceNet::CQuarnelValveControllerDeviceNet()
    : CVekUsbDeviceStatePushNet(CVekUsbPointerContainer{new CQuarnelValveControllerDevice}),
      GetValveActiveEvent(GetValveActiveDelegate, [this] { SubscribeDispatcher(); }),
      GetValveManualStateEvent(GetValveManualStateDelegate, [this] { SubscribeDispatcher(); }),
      GetValveManualGroupEvent(GetValveManualGroupDelegate, [this] { SubscribeDispatcher(); }),
      GetValveModeEvent(GetValveModeDelegate, [this] { SubscribeDispatcher(); }),
      GetAnalogThresholdLowEvent(GetAnalogThresholdLowDelegate, [this] { SubscribeDispatcher(); }),
      GetAnalogThresholdHighEvent(GetAnalogThresholdHighDelegate, [this] { SubscribeDispatcher(); }),
      GetDigitalPortDirectionEvent(GetDigitalPortDirectionDelegate, [this] { SubscribeDispatcher(); }),
      IsValveDigitalInInvertedEvent(IsValveDigitalInInvertedDelegate, [this] { SubscribeDispatcher(); }),
      GetValveDigitalInPortEvent(GetValveDigitalInPortDelegate, [this] { SubscribeDispatcher(); }),
      IsDigitalOutPortInvertedEvent(IsDigitalOutPortInvertedDelegate, [this] { SubscribeDispatcher(); }),
      GetDigitalOutPortValveEvent(GetDigitalOutPortValveDelegate, [this] { SubscribeDispatcher(); }),
      IsValveOpenEvent(IsValveOpenDelegate, [this] { SubscribeDispatcher(); }),
      IsValveOpenInDigitalModeEvent(IsValveOpenInDigitalModeDelegate, [this] { SubscribeDispatcher(); }),
      IsValveOpenInAnalogModeEvent(IsValveOpenInAnalogModeDelegate, [this] { SubscribeDispatcher(); }),
      GetAnalogVoltageEvent(GetAnalogVoltageDelegate, [this] { SubscribeDispatcher(); }),
      TableEntryChangedEvent(TableEntryChangedDelegate, [this] { SubscribeDispatcher(); }),
      GetTableNamebyIndexEvent(GetTableNamebyIndexDelegate, [this] { SubscribeDispatcher(); }),
      GetActiveRunningTableNumberEvent(GetActiveRunningTableNumberDelegate, [this] { SubscribeDispatcher(); }),
      GetCurrentNumberOfValvesEvent(GetCurrentNumberOfValvesDelegate, [this] { SubscribeDispatcher(); }),
      GetValveBoardRevisionEvent(GetValveBoardRevisionDelegate, [this] { SubscribeDispatcher(); }),
      GetValveLedOnEvent(GetValveLedOnDelegate, [this] { SubscribeDispatcher(); }),
      GetDisplayModeEvent(GetDisplayModeDelegate, [this] { SubscribeDispatcher(); })
{
}

// Dispatching has to end here, while the delegates and m_dispatch still exist; by the time the
// base destructor runs, these members are already gone.
CQuarnelValveControllerDeviceNet::~CQuarnelValveControllerDeviceNet() { Dispose(); }

// The order matters: running dispatches read through the native device, so they are stopped and
// waited for before the base class disposes of it.
void CQuarnelValveControllerDeviceNet::Dispose()
{
    StopDispatching();
    CVekUsbDeviceStatePushNet::Dispose();
}

// Closes dispatching for good, waits for the dispatches under way and removes the subscription.
// Nothing sets closed back to false, so a wrapper that was stopped cannot raise events again. A
// second call finds nothing running and nothing subscribed, and does no harm.
void CQuarnelValveControllerDeviceNet::StopDispatching()
{
    {
        std::unique_lock lock(m_dispatch.mutex);
        // Set before the wait, so that no new dispatch can enter and the count can only fall. The
        // wait gives up the mutex while it sleeps, which lets the ending scopes take it and count
        // down.
        m_dispatch.closed = true;
        // A handler that disposes the wrapper runs inside the dispatch: it
        // does not wait for itself.
        if (m_dispatch.thread != std::this_thread::get_id())
            m_dispatch.idle.wait(lock, [&] { return m_dispatch.running == 0; });
    }
    // Taken only after the dispatch mutex has been released. SubscribeDispatcher takes the two
    // mutexes in the order subscribe, then dispatch, so holding them here the other way round
    // could deadlock.
    std::lock_guard lock(m_subscribeMutex);
    // A subscription that passed the closed check just before closing holds m_subscribeMutex until
    // it has finished, so it is seen and removed here.
    if (addDeviceStateEvent) {
        VekUsbDeviceStateEvent.Remove(m_dispatcherToken);
        addDeviceStateEvent = false;
    }
}

// Null is a possible answer, and the relays test for it. The unchecked downcast holds because the
// constructor puts a CQuarnelValveControllerDevice into the base.
CQuarnelValveControllerDevice* CQuarnelValveControllerDeviceNet::pQuarnelValveController() const
{
    return static_cast<CQuarnelValveControllerDevice*>(m_pVekUsb);
}

// The counterpart for the forwarding methods: it goes through Native() and yields a reference,
// where the relays use the raw pointer and its null test.
CQuarnelValveControllerDevice& CQuarnelValveControllerDeviceNet::Valve() const
{
    return static_cast<CQuarnelValveControllerDevice&>(Native());
}

// Registers DispatchDelegate with the device's state event the first time it is needed; later
// calls return at once.
void CQuarnelValveControllerDeviceNet::SubscribeDispatcher()
{
    // Held over both the test and the registration, so two threads that add their first handlers
    // together register one dispatcher; two would raise each event twice.
    std::lock_guard lock(m_subscribeMutex);
    if (addDeviceStateEvent)
        return;
    {
        std::lock_guard dispatch(m_dispatch.mutex);
        // A disposed wrapper refuses with an exception instead of accepting a handler that could
        // never be called.
        if (m_dispatch.closed || !m_pVekUsb)
            throw CUsbExceptionNet(Status_InvalidDeviceHandle);
    }
    // The token is what StopDispatching needs to remove exactly this registration.
    m_dispatcherToken = VekUsbDeviceStateEvent.Add([this](usbSetupPacket_t packet) { DispatchDelegate(packet); });
    // Set after Add, so that if Add throws, the flag stays false and the next subscriber tries
    // again.
    addDeviceStateEvent = true;
}

// ---- dispatch ----

void CQuarnelValveControllerDeviceNet::TraceFailedRead(uint16_t wValue, uint16_t wIndex, uint32_t status) const
{
    // A failed read after a notice ends here, in the trace, since no caller is waiting for the
    // status. Handlers are not called with a made-up value.
    VekUsb_Trace("CQuarnelValveControllerDeviceNet: reading 0x%04X (wIndex %u) after its change notice failed with "
                 "0x%08X; no event raised",
                 unsigned(wValue), unsigned(wIndex), status);
}

// Relays a notice about one valve or port: reads the value that wValue and wIndex name, converts
// it and raises the event with the index and the value. Since the read follows the notice,
// handlers get the value at the time of reading, which may be newer than the change that caused
// the notice.
template <typename T, typename Convert>
void CQuarnelValveControllerDeviceNet::Relay(const Event<uint16_t, T>& event, uint16_t wValue, uint16_t wIndex,
                                             Convert convert)
{
    // Without handlers the request to the device is spared. One subscription serves all events, so
    // notices for unused events do arrive here.
    if (event.Empty())
        return;
    // Entered before the pointer is fetched and kept until the handlers return, so Dispose on
    // another thread waits for the whole of read, convert and raise.
    DispatchScope scope(m_dispatch);
    CQuarnelValveControllerDevice* device = pQuarnelValveController();
    if (!scope || !device)
        return;
    uint32_t raw = 0;
    // The status comes back as a return value and is handled locally, unlike in the getters, which
    // go through CallNative.
    const uint32_t status = device->QueryValue(wValue, wIndex, raw);
    if (status != 0)
        return TraceFailedRead(wValue, wIndex, status);
    event.Raise(wIndex, convert(raw));
}

// The variant for values that belong to the whole device: the read uses wIndex 0 whatever index
// the notice carried, and handlers get the value alone.
template <typename T, typename Convert>
void CQuarnelValveControllerDeviceNet::RelayValue(const Event<T>& event, uint16_t wValue, Convert convert)
{
    if (event.Empty())
        return;
    DispatchScope scope(m_dispatch);
    CQuarnelValveControllerDevice* device = pQuarnelValveController();
    if (!scope || !device)
        return;
    uint32_t raw = 0;
    const uint32_t status = device->QueryValue(wValue, 0, raw);
    if (status != 0)
        return TraceFailedRead(wValue, 0, status);
    event.Raise(convert(raw));
}

// A separate relay because a name is text and does not fit the 32-bit raw value of the other two;
// the guards and their order are the same.
void CQuarnelValveControllerDeviceNet::RelayTableName(uint16_t index)
{
    if (GetTableNamebyIndexDelegate.Empty())
        return;
    DispatchScope scope(m_dispatch);
    CQuarnelValveControllerDevice* device = pQuarnelValveController();
    if (!scope || !device)
        return;
    std::string name;
    const uint32_t status = device->QueryTableNamebyIndex(index, name);
    if (status != 0)
        return TraceFailedRead(kTableNameByIndex, index, status);
    GetTableNamebyIndexDelegate.Raise(index, name);
}

// Turns one state notice into at most one event. Each case passes its own code on, so the value is
// read with the same wValue that announced the change.
void CQuarnelValveControllerDeviceNet::DispatchDelegate(usbSetupPacket_t packet)
{
    // Other requests may use the same wValue numbers with another meaning, so the request is
    // checked before the switch.
    if (packet.bRequest != vek::instruments::kInstrumentRequest)
        return;
    const uint16_t i = packet.wIndex;
    // Exceptions from handlers or from the read stop here and are traced, so they do not reach the
    // code that raises the state event. The dispatch scope is left during unwinding, so the count
    // stays right and a later Dispose does not hang.
    try {
        switch (packet.wValue) {
        case kValveActive: return Relay(GetValveActiveDelegate, kValveActive, i, AsInt);
        case kValveMode: return Relay(GetValveModeDelegate, kValveMode, i, AsMode);
        case kValveManualState: return Relay(GetValveManualStateDelegate, kValveManualState, i, AsInt);
        case kValveManualGroup: return Relay(GetValveManualGroupDelegate, kValveManualGroup, i, AsInt);
        case kAnalogThresholdLow: return Relay(GetAnalogThresholdLowDelegate, kAnalogThresholdLow, i, AsInt);
        case kAnalogThresholdHigh: return Relay(GetAnalogThresholdHighDelegate, kAnalogThresholdHigh, i, AsInt);
        case kDigitalPortDirection:
            return Relay(GetDigitalPortDirectionDelegate, kDigitalPortDirection, i, AsDirection);
        case kValveDigitalInInvert: return Relay(IsValveDigitalInInvertedDelegate, kValveDigitalInInvert, i, AsBool);
        case kValveDigitalInPort: return Relay(GetValveDigitalInPortDelegate, kValveDigitalInPort, i, AsUInt);
        case kDigitalOutPortInvert: return Relay(IsDigitalOutPortInvertedDelegate, kDigitalOutPortInvert, i, AsBool);
        case kDigitalOutPortValve: return Relay(GetDigitalOutPortValveDelegate, kDigitalOutPortValve, i, AsUInt);
        case kValveOpen: return Relay(IsValveOpenDelegate, kValveOpen, i, AsBool);
        case kValveOpenInDigitalMode: return Relay(IsValveOpenInDigitalModeDelegate, kValveOpenInDigitalMode, i, AsBool);
        case kValveOpenInAnalogMode: return Relay(IsValveOpenInAnalogModeDelegate, kValveOpenInAnalogMode, i, AsBool);
        case kAnalogVoltage: return RelayValue(GetAnalogVoltageDelegate, kAnalogVoltage, AsInt);
        // The one event with nothing to read back: handlers get only the index from the notice. It
        // still needs a scope, so that Dispose waits for its handlers too.
        case kTableEntryChanged: {
            if (TableEntryChangedDelegate.Empty())
                return;
            DispatchScope scope(m_dispatch);
            if (scope)
                TableEntryChangedDelegate.Raise(i);
            return;
        }
        case kTableNameByIndex: return RelayTableName(i);
        case kActiveRunningTable: return RelayValue(GetActiveRunningTableNumberDelegate, kActiveRunningTable, AsUInt);
        case kCurrentValves: return RelayValue(GetCurrentNumberOfValvesDelegate, kCurrentValves, AsInt);
        case kBoardRevision: return RelayValue(GetValveBoardRevisionDelegate, kBoardRevision, AsUInt);
        case kValveLed: return RelayValue(GetValveLedOnDelegate, kValveLed, AsBool);
        case kDisplayMode: return RelayValue(GetDisplayModeDelegate, kDisplayMode, AsDisplay);
        // Codes without an event are ignored without a trace.
        default: return;
        }
    } catch (const std::exception& e) {
        VekUsb_Trace("CQuarnelValveControllerDeviceNet: dispatch of 0x%04X failed: %s", unsigned(packet.wValue),
                     e.what());
    } catch (...) {
        VekUsb_Trace("CQuarnelValveControllerDeviceNet: dispatch of 0x%04X failed", unsigned(packet.wValue));
    }
}

// ---- valves ----

int32_t CQuarnelValveControllerDeviceNet::GetValveActive(uint16_t valve) { return VEK_VALVE(GetValveActive(valve)); }
void CQuarnelValveControllerDeviceNet::SetValveActive(uint16_t valve, int32_t value) { VEK_VALVE(SetValveActive(valve, value)); }
// The mode crosses between the native and the public enum by its number, here and in the setter,
// so both enums must keep equal values for equal modes. The port direction and display mode
// methods depend on the same match.
QvcValveModeEnumNet CQuarnelValveControllerDeviceNet::GetValveMode(uint16_t valve)
{
    return static_cast<QvcValveModeEnumNet>(VEK_VALVE(GetValveMode(valve)));
}
void CQuarnelValveControllerDeviceNet::SetValveMode(uint16_t valve, QvcValveModeEnumNet mode)
{
    VEK_VALVE(SetValveMode(valve, static_cast<QvcValveModeEnum>(mode)));
}
uint32_t CQuarnelValveControllerDeviceNet::GetValvesActiveMap() { return VEK_VALVE(GetValvesActiveMap()); }
void CQuarnelValveControllerDeviceNet::SetValvesActiveMap(uint32_t map) { VEK_VALVE(SetValvesActiveMap(map)); }
int32_t CQuarnelValveControllerDeviceNet::GetValveManualState(uint16_t valve) { return VEK_VALVE(GetValveManualState(valve)); }
void CQuarnelValveControllerDeviceNet::SetValveManualState(uint16_t valve, int32_t value)
{
    VEK_VALVE(SetValveManualState(valve, value));
}
uint32_t CQuarnelValveControllerDeviceNet::GetValvesManualStateMap() { return VEK_VALVE(GetValvesManualStateMap()); }
void CQuarnelValveControllerDeviceNet::SetValvesManualStateMap(uint32_t map) { VEK_VALVE(SetValvesManualStateMap(map)); }
int32_t CQuarnelValveControllerDeviceNet::GetValveManualGroup(uint16_t valve) { return VEK_VALVE(GetValveManualGroup(valve)); }
void CQuarnelValveControllerDeviceNet::SetValveManualGroup(uint16_t valve, int32_t value)
{
    VEK_VALVE(SetValveManualGroup(valve, value));
}
int32_t CQuarnelValveControllerDeviceNet::GetAnalogThresholdLow(uint16_t valve)
{
    return VEK_VALVE(GetAnalogThresholdLow(valve));
}
void CQuarnelValveControllerDeviceNet::SetAnalogThresholdLow(uint16_t valve, int32_t value)
{
    VEK_VALVE(SetAnalogThresholdLow(valve, value));
}
int32_t CQuarnelValveControllerDeviceNet::GetAnalogThresholdHigh(uint16_t valve)
{
    return VEK_VALVE(GetAnalogThresholdHigh(valve));
}
void CQuarnelValveControllerDeviceNet::SetAnalogThresholdHigh(uint16_t valve, int32_t value)
{
    VEK_VALVE(SetAnalogThresholdHigh(valve, value));
}

// ---- digital ports ----

PortDirectionEnumNet CQuarnelValveControllerDeviceNet::GetDigitalPortDirection(uint16_t port)
{
    return static_cast<PortDirectionEnumNet>(VEK_VALVE(GetDigitalPortDirection(port)));
}
// The direction is cast without a check; a number outside the enum is passed on to the native call
// as it is.
void CQuarnelValveControllerDeviceNet::SetDigitalPortDirection(uint16_t port, PortDirectionEnumNet direction)
{
    VEK_VALVE(SetDigitalPortDirection(port, static_cast<PortDirectionEnum>(direction)));
}
bool CQuarnelValveControllerDeviceNet::IsValveDigitalInInverted(uint16_t valve)
{
    return VEK_VALVE(IsValveDigitalInInverted(valve));
}
void CQuarnelValveControllerDeviceNet::SetValveDigitalInInvert(uint16_t valve, bool invert)
{
    VEK_VALVE(SetValveDigitalInInvert(valve, invert));
}
uint32_t CQuarnelValveControllerDeviceNet::GetValveDigitalInPort(uint16_t valve)
{
    return VEK_VALVE(GetValveDigitalInPort(valve));
}
void CQuarnelValveControllerDeviceNet::SetValveDigitalInPort(uint16_t valve, uint32_t port)
{
    VEK_VALVE(SetValveDigitalInPort(valve, port));
}
bool CQuarnelValveControllerDeviceNet::IsDigitalOutPortInverted(uint16_t port)
{
    return VEK_VALVE(IsDigitalOutPortInverted(port));
}
void CQuarnelValveControllerDeviceNet::SetDigitalOutPortInvert(uint16_t port, bool invert)
{
    VEK_VALVE(SetDigitalOutPortInvert(port, invert));
}
uint32_t CQuarnelValveControllerDeviceNet::GetDigitalOutPortValve(uint16_t port)
{
    return VEK_VALVE(GetDigitalOutPortValve(port));
}
void CQuarnelValveControllerDeviceNet::SetDigitalOutPortValve(uint16_t port, uint32_t valve)
{
    VEK_VALVE(SetDigitalOutPortValve(port, valve));
}
void CQuarnelValveControllerDeviceNet::SetDefault() { VEK_VALVE(SetDefault()); }

// ---- state ----

bool CQuarnelValveControllerDeviceNet::IsValveOpen(uint16_t valve) { return VEK_VALVE(IsValveOpen(valve)); }
bool CQuarnelValveControllerDeviceNet::IsValveOpenInDigitalMode(uint16_t valve)
{
    return VEK_VALVE(IsValveOpenInDigitalMode(valve));
}
bool CQuarnelValveControllerDeviceNet::IsValveOpenInAnalogMode(uint16_t valve)
{
    return VEK_VALVE(IsValveOpenInAnalogMode(valve));
}
int32_t CQuarnelValveControllerDeviceNet::GetAnalogVoltage() { return VEK_VALVE(GetAnalogVoltage()); }

// ---- valve tables ----

void CQuarnelValveControllerDeviceNet::GetValveTableEntry(uint32_t table, uint32_t step, uint32_t& value, bool& flag)
{
    VEK_VALVE(GetValveTableEntry(table, step, value, flag));
}
void CQuarnelValveControllerDeviceNet::SetValveTableEntry(uint32_t table, uint32_t step, uint32_t value, bool flag)
{
    VEK_VALVE(SetValveTableEntry(table, step, value, flag));
}
void CQuarnelValveControllerDeviceNet::ClearValveTable(uint32_t table) { VEK_VALVE(ClearValveTable(table)); }
void CQuarnelValveControllerDeviceNet::LoadValveTable() { VEK_VALVE(LoadValveTable()); }
void CQuarnelValveControllerDeviceNet::StoreValveTable() { VEK_VALVE(StoreValveTable()); }
std::string CQuarnelValveControllerDeviceNet::GetTableNamebyIndex(uint16_t index)
{
    return VEK_VALVE(GetTableNamebyIndex(index));
}
std::string CQuarnelValveControllerDeviceNet::GetTableName() { return VEK_VALVE(GetTableName()); }
void CQuarnelValveControllerDeviceNet::SetTableName(const std::string& name) { VEK_VALVE(SetTableName(name)); }
void CQuarnelValveControllerDeviceNet::ClearTableName() { VEK_VALVE(ClearTableName()); }
uint32_t CQuarnelValveControllerDeviceNet::GetActiveRunningTableNumber() { return VEK_VALVE(GetActiveRunningTableNumber()); }
void CQuarnelValveControllerDeviceNet::SetActiveRunningTableNumber(uint32_t table)
{
    VEK_VALVE(SetActiveRunningTableNumber(table));
}
uint32_t CQuarnelValveControllerDeviceNet::GetCurrentEditTableNumber() { return VEK_VALVE(GetCurrentEditTableNumber()); }
void CQuarnelValveControllerDeviceNet::SetCurrentEditTableNumber(uint32_t table)
{
    VEK_VALVE(SetCurrentEditTableNumber(table));
}
void CQuarnelValveControllerDeviceNet::SetTableStep(uint16_t step, int32_t value) { VEK_VALVE(SetTableStep(step, value)); }
void CQuarnelValveControllerDeviceNet::SetTableStepAll(int32_t value) { VEK_VALVE(SetTableStepAll(value)); }

// ---- sizes and board ----

int32_t CQuarnelValveControllerDeviceNet::GetTotalNumberOfValves() { return VEK_VALVE(GetTotalNumberOfValves()); }
int32_t CQuarnelValveControllerDeviceNet::GetTotalNumberOfDigitalPorts() { return VEK_VALVE(GetTotalNumberOfDigitalPorts()); }
int32_t CQuarnelValveControllerDeviceNet::GetTotalTableSize() { return VEK_VALVE(GetTotalTableSize()); }
int32_t CQuarnelValveControllerDeviceNet::GetTotalNumberOfTables() { return VEK_VALVE(GetTotalNumberOfTables()); }
int32_t CQuarnelValveControllerDeviceNet::GetCurrentNumberOfValves() { return VEK_VALVE(GetCurrentNumberOfValves()); }
uint32_t CQuarnelValveControllerDeviceNet::GetValveBoardRevision() { return VEK_VALVE(GetValveBoardRevision()); }

// Names the connected board from its revision number. The revision is read through
// GetValveBoardRevision, so each call asks the native device again.
std::string CQuarnelValveControllerDeviceNet::GetValveBoardRevisionString()
{
    const uint32_t r = GetValveBoardRevision();
    // Tested first: with the top bit set the number is far above 16 and would otherwise end up as
    // an unknown type.
    if (r & 0x80000000u)
        return "No Valves connected";
    if (r < 16) {
        // Below 16 only the two lowest bits choose the type: 5 is binary 0101, 5 & 3 is 1, so it
        // gives the same text as 1. The values 3, 7, 11 and 15 fall to the default.
        switch (r & 3u) {
        case 0: return "PTFE Valves";
        case 1: return "Mini Valves";
        case 2: return "Pinch Valves";
        default: return "Unkown Type";
        }
    }
    // 16 is matched exactly; 17 and above, without the top bit, are unknown types.
    return r == 16 ? "Device Tester" : "Unkown Type";
}

bool CQuarnelValveControllerDeviceNet::GetValveLedOn() { return VEK_VALVE(GetValveLedOn()); }
void CQuarnelValveControllerDeviceNet::SetValveLedOn(bool on) { VEK_VALVE(SetValveLedOn(on)); }
QvcDisplayModeEnumNet CQuarnelValveControllerDeviceNet::GetDisplayMode()
{
    return static_cast<QvcDisplayModeEnumNet>(VEK_VALVE(GetDisplayMode()));
}
// Only the mode is converted; the value goes to the native call unchanged.
void CQuarnelValveControllerDeviceNet::SetDisplayMode(QvcDisplayModeEnumNet mode, int32_t value)
{
    VEK_VALVE(SetDisplayMode(static_cast<QvcDisplayModeEnum>(mode), value));
}
// Like the table entry, the two numbers are written by the native call into the caller's
// variables.
void CQuarnelValveControllerDeviceNet::GetValveCurrent(int16_t& first, int16_t& second)
{
    VEK_VALVE(GetValveCurrent(first, second));
}
void CQuarnelValveControllerDeviceNet::SetValveCurrent(int16_t first, int16_t second)
{
    VEK_VALVE(SetValveCurrent(first, second));
}

#undef VEK_VALVE

// ---- tester function ----

CQuarnelValveControllerDeviceTesterFunctionNet::CQuarnelValveControllerDeviceTesterFunctionNet(CVekUsbNet& device)
    : CVekUsbFunctionNet(device, CVekUsbFunctionPointerContainer{
                                     new CQuarnelValveControllerDeviceTesterFunction(device.GetUnManagedPointer()), false})
{
}

// Takes a native function that already exists. The container must hold a
// CQuarnelValveControllerDeviceTesterFunction, because Tester() casts to that type without
// checking.
CQuarnelValveControllerDeviceTesterFunctionNet::CQuarnelValveControllerDeviceTesterFunctionNet(
    CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
    : CVekUsbFunctionNet(device, container)
{
}

// Called inside the lambdas given to CallNative, so the native function is looked up at the time
// of each call, as Valve() is for the device.
CQuarnelValveControllerDeviceTesterFunction& CQuarnelValveControllerDeviceTesterFunctionNet::Tester() const
{
    return static_cast<CQuarnelValveControllerDeviceTesterFunction&>(Native());
}

// The tester methods spell out the lambda because VEK_VALVE is bound to Valve() and calls the
// device, not this function object.
void CQuarnelValveControllerDeviceTesterFunctionNet::SetADC(uint32_t value) { CallNative([&] { Tester().SetADC(value); }); }
uint32_t CQuarnelValveControllerDeviceTesterFunctionNet::GetSync() { return CallNative([&] { return Tester().GetSync(); }); }
void CQuarnelValveControllerDeviceTesterFunctionNet::SetTrigger(uint32_t value)
{
    CallNative([&] { Tester().SetTrigger(value); });
}
void CQuarnelValveControllerDeviceTesterFunctionNet::SetTriggerSyncDirection(uint32_t value)
{
    CallNative([&] { Tester().SetTriggerSyncDirection(value); });
}
uint32_t CQuarnelValveControllerDeviceTesterFunctionNet::GetIO() { return CallNative([&] { return Tester().GetIO(); }); }
void CQuarnelValveControllerDeviceTesterFunctionNet::SetIO(uint32_t value) { CallNative([&] { Tester().SetIO(value); }); }
// Takes a signed value, unlike the other setters of this class, and passes it on without a range
// check.
void CQuarnelValveControllerDeviceTesterFunctionNet::SetIODirection(int32_t value)
{
    CallNative([&] { Tester().SetIODirection(value); });
}

}  // namespace Vek::Usb
