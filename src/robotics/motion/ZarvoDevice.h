// CZarvoDevice: the base of the robot systems (device family 21). A USB
// device whose firmware drives motor axes through the motor controllers of
// its device bus, switches air valves and supervises its supplies and air
// pressure. Its own commands are vendor requests 0x67 on the default pipe
// (VekUsb_VendorRequestIn / Out, each under the device's request lock); it
// owns its status decoder (CZarvoStatusPollLoop, started by the connect hook
// on endpoint 0x81 and stopped by the disconnect hook), a CVekBus and a
// CVekBus_MotorControl on itself.
//
// Addressing: a motion command names a motor controller by its bus address
// (0-15) and the controller's axes by a mask (0-15; bit 0 axis 1 ... bit 3
// axis 4), both in wValue: kind × 0x100 + mask × 0x10 + bus address (kind 1
// find reference, 2 move absolute / read position, 3 stop, 4 current and
// air); per-axis parameters 0x1100 + mask × 0x10 + bus address, phases
// 0x1200 + .... A mask outside 0-15 or a bus address above 15 would run into
// the neighbouring field (a stop with mask -1 would be a move without its
// target): such a call is refused with 0xA010000D, nothing is sent and the
// busy flag is left alone.
//
// Waiting commands (FindReference, FindReferencePhase0, MoveAbs,
// StopMovement, SetCurrentAndAir, WaitTimer) take a time-out in ms last
// (0: do not wait; negative, the default: without limit). Each sets the
// movement busy flag, sends its request (a failure is returned, the flag
// stays set), and for a non-zero time-out polls the flag every 10 ms on the
// library clock until a move-end packet, a cancel (CancelPoolLoop,
// CancelPoolLoopAndStopMovement from another thread) or a disconnect clears
// it. Results: 0; 0xA0110000 | the device's code; 0xA0111001 after the
// time-out (the flag stays set: the movement may still run, and its late end
// clears the flag, also of a later wait); 0xA0111002 cancelled; 0xA0111003
// cancelled with stop (a find reference or move then sends StopMovement for
// the same axes with time-out 0, its status ignored); 0xE0100600 the loop
// stopped or its worker ended. Refused before anything is sent (flag left
// alone): 0xE0100013 no device handle; 0xA011000A a non-zero time-out from a
// handler of this robot's status packets (the thread that would decode the
// end); 0xE0100600 a negative time-out while no status poll runs (the
// WinUSB backend has none).
//
// One movement wait per device: two threads waiting at once share one busy
// flag and one result; a stop sent from a second thread ends the first
// thread's wait with the stop's end.
//
// Failures: every operation records its status (SetStatusAndThrow: a
// CUsbException when exceptions are enabled). Getters answer 0 on failure;
// a fixed-size answer that comes back short fails with 0xE0100900.
//
// Contract: as CVekUsb's. Commands from several threads at once (each
// request under the request lock; a waiting command holds no lock while it
// waits); cancels from a thread other than the waiting one. The loop-only
// operations send nothing and record nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/device/VekUsb.h"
#include "robotics/bus/BusMotorControl.h"
#include "robotics/bus/VekBus.h"
#include "robotics/motion/ZarvoStatusPollLoop.h"

inline constexpr uint8_t kZarvoRequest = 0x67;

// wValue of the robot commands (motion kinds and groups before the address).
inline constexpr uint16_t kZarvoFindReference = 0x100;
inline constexpr uint16_t kZarvoMoveAbs = 0x200;
inline constexpr uint16_t kZarvoStopMovement = 0x300;
inline constexpr uint16_t kZarvoCurrentAndAir = 0x400;
inline constexpr uint16_t kZarvoQueue = 0x500;
inline constexpr uint16_t kZarvoWaitTimer = 0x600;
inline constexpr uint16_t kZarvoAirValve = 0x800;
inline constexpr uint16_t kZarvoNullCommand = 0x900;
inline constexpr uint16_t kZarvoHardwareParameter = 0xB00;
inline constexpr uint16_t kZarvoUserParameter = 0xC00;
inline constexpr uint16_t kZarvoMeasuredValue = 0x1001;
inline constexpr uint16_t kZarvoLimits = 0x1002;
inline constexpr uint16_t kZarvoErrorFlag = 0x1003;
inline constexpr uint16_t kZarvoAxisParameter = 0x1100;
inline constexpr uint16_t kZarvoPhases = 0x1200;
inline constexpr uint8_t kZarvoMaxBusAddress = 15;
inline constexpr int8_t kZarvoMaxAxes = 15;

// Hardware parameters: name, wIndex (uint32 each).
#define VEK_ZARVO_HW_PARAMETERS(X) \
    X(HWRevision, 0)               \
    X(HWConfig, 1)                 \
    X(MinPressureWaitTime, 2)      \
    X(MinPressure, 3)              \
    X(MaxPressureWaitTime, 4)      \
    X(MinNoPressureWaitTime, 5)    \
    X(MaxNoPressure, 6)            \
    X(MaxNoPressureWaitTime, 7)

// Supervision channels: name, channel (wIndex of measured value, limits and
// error flag).
#define VEK_ZARVO_SUPERVISION(X) \
    X(VoltageValves, 2)          \
    X(VoltageRs485A, 3)          \
    X(VoltageRs485B, 4)          \
    X(VoltageAirvalve, 5)        \
    X(CurrentAirvalve, 6)        \
    X(Voltage12V, 7)             \
    X(Airpressure, 8)            \
    X(Voltage5V, 9)

// Axis parameters: name, wIndex, type (its size on the wire).
#define VEK_ZARVO_AXIS_PARAMETERS(X)              \
    X(SearchReferenceMethod, 0, uint32_t)         \
    X(SearchReferenceOffsetPos, 1, int32_t)       \
    X(SearchReferenceFastSpeed, 2, uint16_t)      \
    X(SearchReferenceFastAccel, 3, uint16_t)      \
    X(SearchReferenceFineSpeed, 4, uint16_t)      \
    X(SearchReferenceFineAccel, 5, uint16_t)      \
    X(SearchReferenceMoveOut, 6, int32_t)         \
    X(AxisConfig, 7, uint32_t)

// wValue of a motion command or per-axis group; 0xA010000D (and nothing
// written) for a mask outside 0-15 or a bus address above 15.
uint32_t Zarvo_AxesValue(uint16_t base, uint8_t busaddress, int8_t axes, uint16_t* wValue);

class CZarvoDevice : public CVekUsb {
public:
    CZarvoDevice();
    ~CZarvoDevice() override;

    // 21 (VEK_ZARVO_DEVICE).
    DeviceEnum GetDeviceEnum() override;
    // Starts the status poll on endpoint 0x81; 0 whatever its status (a
    // backend without status poll still connects: its waits without limit
    // are refused, see above).
    uint32_t OnConnect() override;
    // Stops the status poll; pending waits end with 0xE0100600.
    void OnDisconnect() override;

    // ---- waiting motion commands (OUT, wIndex 0) ----
    // 0x100 + mask × 0x10 + bus address, no data.
    void FindReference(uint8_t busaddress, int8_t axes, int32_t timeout = -1);
    // As FindReference with the single data byte 1.
    void FindReferencePhase0(uint8_t busaddress, int8_t axes, int32_t timeout = -1);
    // 0x200 + ...; 16 bytes: int32 targets of axes 1-4, slot i carrying the
    // target when mask bit i-1 is set (0 otherwise). x and y fill slots 1
    // and 2 (3 and 4 stay 0 whatever the mask).
    void MoveAbs(uint8_t busaddress, int8_t axes, int32_t x, int32_t y, int32_t timeout = -1);
    // Slot i from pos[i-1]; a selected axis beyond the end of pos gets 0.
    void MoveAbs(uint8_t busaddress, int8_t axes, std::span<const int32_t> pos, int32_t timeout = -1);
    // 0x300 + ..., no data.
    void StopMovement(uint8_t busaddress, int8_t axes, int32_t timeout = -1);
    // 0x400 + ..., 2 bytes onoff.
    void SetCurrentAndAir(uint8_t busaddress, int8_t axes, uint16_t onoff, int32_t timeout = -1);
    // 0x600, 4 bytes: the wait time in ms; the device ends it after that.
    void WaitTimer(uint32_t waittime, int32_t timeout = -1);

    // ---- other commands (one request each) ----
    // IN 0x200 + ..., 8 bytes: the positions of axes 1 and 2 of the controller.
    void GetCurrentPosition(uint8_t busaddress, int8_t axes, int32_t& x, int32_t& y);
    // 0x500 wIndex 0 (enable) and 1 (start), uint32 0 or 1; read: non-zero.
    void EnableQueue(bool enable);
    bool IsQueueEnabled();
    void StartQueue(bool start);
    bool IsQueueStarted();
    // 0x800, uint32.
    void SetAirValve(uint32_t onoff);
    uint32_t GetAirValve();
    // OUT 0x900 + (marker AND 0xFF), no data.
    void NullCommand(uint32_t marker);

#define VEK_ZARVO_HW_METHODS(name, index) \
    void Set##name(uint32_t value);       \
    uint32_t Get##name();
    VEK_ZARVO_HW_PARAMETERS(VEK_ZARVO_HW_METHODS)
#undef VEK_ZARVO_HW_METHODS

    // 0xC00, wIndex = index, the given bytes (a read must fill the buffer).
    void SetUserParameter(uint16_t index, const void* data, uint32_t length);
    void GetUserParameter(uint16_t index, void* buffer, uint32_t length);

    // Measured value (0x1001), limits {lower, upper} (0x1002, 8 bytes) and
    // error flag (0x1003) of each supervision channel.
#define VEK_ZARVO_SUPERVISION_METHODS(name, channel)          \
    uint32_t Get##name();                                     \
    void Set##name##Limit(uint32_t lower, uint32_t upper);    \
    void Get##name##Limit(uint32_t& lower, uint32_t& upper);  \
    uint32_t GetError##name();
    VEK_ZARVO_SUPERVISION(VEK_ZARVO_SUPERVISION_METHODS)
#undef VEK_ZARVO_SUPERVISION_METHODS

    // 0x1100 + mask × 0x10 + bus address, wIndex = the parameter.
#define VEK_ZARVO_AXIS_METHODS(name, index, Type)                  \
    void Set##name(uint8_t busaddress, int8_t axes, Type value);   \
    Type Get##name(uint8_t busaddress, int8_t axes);
    VEK_ZARVO_AXIS_PARAMETERS(VEK_ZARVO_AXIS_METHODS)
#undef VEK_ZARVO_AXIS_METHODS

    // IN 0x1200 + ..., 4 bytes {uint16 phase0, uint16 lastphase}.
    void GetPhases(uint8_t busaddress, int8_t axes, uint16_t& phase0, uint16_t& lastphase);
    // Raw access to any 0x67 command (wValue = command, wIndex = index); a
    // read must fill the buffer.
    void SetParameter(uint16_t command, uint16_t index, const void* data, uint32_t length);
    void GetParameter(uint16_t command, uint16_t index, void* buffer, uint32_t length);

    // 1 when every selected axis among the first two (mask bits 0 and 1) has
    // a reference position: the low bit of GetMCReference(bus 0, busaddress,
    // axis 0 / 1) of the motor control object, ANDed; bits 2 and 3 are not
    // looked at (a mask without bits 0 and 1 gives 1, without a request).
    uint8_t HasRef(uint8_t busaddress, int8_t axes);

    // ---- the status loop alone (no request, nothing recorded) ----
    void SetInMovement();
    bool GetInMovement();
    uint32_t GetMovementError();
    // Move cancel request 1 / 2, completed by the loop's next idle tick.
    void CancelPoolLoop();
    void CancelPoolLoopAndStopMovement();
    // The loop (for an acquisition unit that shares it); ShareLoop gives it
    // with shared ownership, so it outlives this device while the unit holds it.
    CZarvoStatusPollLoop* GetLoopPointer() const { return m_loop.get(); }
    std::shared_ptr<CZarvoStatusPollLoop> ShareLoop() const { return m_loop; }
    // The packet callback (on the poll thread) and its context.
    void Init(void* context, CZarvoStatusPollLoop::Callback callback);

    CVekBus& GetVekBus() { return *m_bus; }
    CVekBus_MotorControl& GetMotorControl() { return *m_motorControl; }

protected:
    // A waiting command: refusals, busy flag, request, wait; the status.
    // stopOnCancel: a cancel with stop sends StopMovement(busaddress, axes, 0).
    uint32_t RunWaiting(uint16_t base, uint8_t busaddress, int8_t axes, const void* data, uint32_t length,
                        int32_t timeout, bool stopOnCancel);
    uint32_t RunWaitingValue(uint16_t wValue, const void* data, uint32_t length, int32_t timeout);
    uint32_t Send(uint16_t wValue, uint16_t wIndex, const void* data, uint32_t length);
    // Exactly length bytes (0xE0100900 when short); the buffer zeroed on failure.
    uint32_t Read(uint16_t wValue, uint16_t wIndex, void* buffer, uint32_t length);

private:
    std::shared_ptr<CZarvoStatusPollLoop> m_loop;
    std::unique_ptr<CVekBus> m_bus;
    std::unique_ptr<CVekBus_MotorControl> m_motorControl;
};
