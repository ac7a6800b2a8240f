// CZarvoDeviceNet: the object API of the robot base class CZarvoDevice
// (robotics/motion/ZarvoDevice.h), device family 21: motion commands that
// wait for the robot to report their end, positions, queue, air valve,
// supervision of supplies and air pressure, hardware, user and axis
// parameters, and every status packet of the robot as ZarvoStatusEvent.
//
// Addressing: a motor controller by its bus address (0-15; the stator robots
// have VekBus_XY = 1 and VekBus_ZI = 2), its axes by a mask (0-15, bit 0
// axis 1 ... bit 3 axis 4; Axes_X ... Axes_I). A bus address above 15 or a
// mask outside 0-15 is refused with 0xA010000D and nothing is sent.
//
// Waiting commands take a time-out in ms (0: return once the request is
// accepted; negative, the default: without limit). They end with the
// robot's move-end packet (0, or 0xA0110000 | the robot's error code, see
// the ZarvoError_ constants), a cancel from another thread (CancelPoolLoop:
// ZarvoError_PollLoopCanceled; CancelPoolLoopAndStopMovement:
// ZarvoError_PollLoopCanceledAndStopMovement, a find reference or move then
// also stops the same axes), the time-out (ZarvoError_DLLMovementTimeout; the
// movement may still run, GetInMovement stays true until its end arrives,
// and that late end may end the next wait: packets carry no movement id), or
// a disconnect (0xE0100600). One movement wait per device: two threads
// waiting at once share it. Refused unsent: a negative time-out when the
// robot has no status poll running (0xE0100600: a disconnected robot, the
// WinUSB backend), and a non-zero time-out from a ZarvoStatusEvent handler
// (ZarvoError_CommandAlreadyInProgress: the handler's thread decodes the
// ends).
//
// Failures: the native operations record their status; with exceptions
// enabled a non-zero status leaves as CUsbExceptionNet with its text, with
// them disabled getters answer 0 (GetStatusOfLastCommand has the status).
// A fixed-size answer that comes back short is 0xE0100900.
//
// Threads: commands from any thread (each request under the device's
// request lock; a waiting command holds no lock while it waits); cancels
// from a thread other than the waiting one. ZarvoStatusEvent is raised on the
// status poll thread; its handlers should return quickly (the same thread
// completes cancels) and may disconnect the device (pending waits then end
// with 0xE0100600) or dispose it. Disposing it while another thread is inside
// one of its commands is the caller's fault, as for every wrapper: disconnect
// (or cancel) first, then dispose once the commands returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "api/core/Event.h"
#include "api/core/NativeCallback.h"
#include "api/core/VekUsbNet.h"
#include "api/robotics/VekBusNet.h"
#include "api/robotics/VekBus_MotorControlNet.h"
#include "robotics/motion/ZarvoDevice.h"

namespace Vek::Usb {

/// The robot base device: motion, supervision and parameters of a robot.
class CZarvoDeviceNet : public CVekUsbNet {
public:
    /// Handler type of ZarvoStatusEvent: the whole status packet.
    using ZarvoStatusEventDelegate = std::function<void(std::vector<uint8_t> data)>;
    /// The native packet callback (context, size, bytes), bound to this object.
    using OnZarvoStatusDelegate = NativeCallback<void(void* pThis, uint32_t size, const uint8_t* buffer)>;

    class ZarvoMainLowLevelCommands;

    /// A new native robot (family 21) with its own bus and motor control
    /// wrappers. @throws CUsbExceptionNet 0xE0100100 when no native callback
    /// slot is free.
    CZarvoDeviceNet();
    /// Disposes the native robot (its status poll stops first).
    ~CZarvoDeviceNet() override;

    // ---- robot status codes (0xA0110000 | the robot's code, then the waits') ----
    static constexpr uint32_t ZarvoError_Base = 0xA0110000;                     ///< base of the robot's codes
    static constexpr uint32_t ZarvoError_UnknownCommand = 0xA0110000;           ///< unknown command
    static constexpr uint32_t ZarvoError_Timeout = 0xA0110001;                  ///< command timed out
    static constexpr uint32_t ZarvoError_Pressure = 0xA0110002;                 ///< pressure too low
    static constexpr uint32_t ZarvoError_RangeExceeded = 0xA0110003;            ///< movement range exceeded
    static constexpr uint32_t ZarvoError_CommunicationTimeout = 0xA0110004;     ///< bus timeout
    static constexpr uint32_t ZarvoError_AnotherMaster = 0xA0110005;            ///< another bus master works
    static constexpr uint32_t ZarvoError_FindReferenceMethod = 0xA0110006;      ///< invalid reference method
    static constexpr uint32_t ZarvoError_NoSpeedOrAcceleration = 0xA0110007;    ///< no speed or acceleration set
    static constexpr uint32_t ZarvoError_NoEndSwitch = 0xA0110008;              ///< no end switch reached
    static constexpr uint32_t ZarvoError_CannotEscapeEndSwitch = 0xA0110009;    ///< cannot leave the end switch
    static constexpr uint32_t ZarvoError_CommandAlreadyInProgress = 0xA011000A; ///< command already in progress
    static constexpr uint32_t ZarvoError_NoReference = 0xA011000B;              ///< no reference position
    static constexpr uint32_t ZarvoError_OverPressure = 0xA011000C;             ///< pressure too high on close
    static constexpr uint32_t ZarvoError_Phase0OutOfRange = 0xA011000D;         ///< phase 0 adjustment corrupted
    static constexpr uint32_t ZarvoError_PeristalticTimeout = 0xA011000E;       ///< peristaltic pump timeout
    static constexpr uint32_t ZarvoError_GilsonTimeout = 0xA011000F;            ///< liquid handler timeout
    static constexpr uint32_t ZarvoError_GilsonWrondID = 0xA0110010;            ///< wrong liquid handler answered
    static constexpr uint32_t ZarvoError_GilsonCommandPending = 0xA0110011;     ///< liquid handler command pending
    static constexpr uint32_t ZarvoError_ParameterNotAllowed = 0xA0110012;      ///< parameter not allowed
    static constexpr uint32_t ZarvoError_StateChangeNotPossible = 0xA0110013;   ///< state change not possible
    static constexpr uint32_t ZarvoError_CommandNotPossible = 0xA0110014;       ///< command not possible
    static constexpr uint32_t ZarvoError_DacqNotReady = 0xA0110015;             ///< acquisition not ready
    static constexpr uint32_t ZarvoError_NoMoreData = 0xA0110016;               ///< no more data
    static constexpr uint32_t ZarvoError_VekBus_UnknownCommand = 0xA011003F;    ///< bus: unknown command
    static constexpr uint32_t ZarvoError_DLLMovementTimeout = 0xA0111001;       ///< the wait timed out
    static constexpr uint32_t ZarvoError_PollLoopCanceled = 0xA0111002;         ///< the wait was cancelled
    static constexpr uint32_t ZarvoError_PollLoopCanceledAndStopMovement = 0xA0111003;  ///< cancelled with stop

    // ---- the stator robots' controllers and axes ----
    static constexpr uint8_t VekBus_XY = 1;  ///< bus address of the X/Y controller
    static constexpr uint8_t VekBus_ZI = 2;  ///< bus address of the Z/I controller
    static constexpr int8_t Axes_X = 1;      ///< mask of X on VekBus_XY
    static constexpr int8_t Axes_Y = 2;      ///< mask of Y on VekBus_XY
    static constexpr int8_t Axes_Z = 1;      ///< mask of Z on VekBus_ZI
    static constexpr int8_t Axes_I = 2;      ///< mask of I on VekBus_ZI
    static constexpr uint8_t Axis_X = 0;     ///< axis index of X
    static constexpr uint8_t Axis_Y = 1;     ///< axis index of Y
    static constexpr uint8_t Axis_Z = 0;     ///< axis index of Z
    static constexpr uint8_t Axis_I = 1;     ///< axis index of I

    // ---- waiting motion commands (OUT 0x67, wIndex 0) ----
    /// Finds the reference of the selected axes (wValue 0x100 + axes × 0x10 +
    /// busaddress, no data) and waits up to timeout ms for its end (see the
    /// header). @throws CUsbExceptionNet with the wait's status when not 0.
    void FindReference(uint8_t busaddress, int8_t axes, int32_t timeout = -1);
    /// Moves the selected axes to pos (wValue 0x200 + axes × 0x10 + busaddress,
    /// 16 bytes: slot i the target of axis i when mask bit i-1 is set, else 0;
    /// a selected axis beyond the end of pos gets 0) and waits (see header).
    void MoveAbs(uint8_t busaddress, int8_t axes, const std::vector<int32_t>& pos, int32_t timeout = -1);
    /// As above with slots 1 and 2 from x and y (slots 3 and 4 stay 0).
    void MoveAbs(uint8_t busaddress, int8_t axes, int32_t x, int32_t y, int32_t timeout = -1);
    /// Stops the selected axes (wValue 0x300 + ..., no data) and waits for the
    /// robot to report the stop.
    void StopMovement(uint8_t busaddress, int8_t axes, int32_t timeout = -1);
    /// Switches current and air of the selected axes (wValue 0x400 + ..., 2
    /// bytes onoff) and waits for the robot to report it.
    void SetCurrentAndAir(uint8_t busaddress, int8_t axes, uint16_t onoff, int32_t timeout = -1);
    /// Lets the robot wait waittime ms (wValue 0x600, 4 bytes) and waits up to
    /// timeout ms for the end (in the robot's queue: a pause between moves).
    void WaitTimer(uint32_t waittime, int32_t timeout = -1);
    /// Asks a waiting command on another thread to end with
    /// ZarvoError_PollLoopCanceled at the status poll's next idle tick (within
    /// about 10 ms). Sends nothing; made while nothing waits, it still sets
    /// GetMovementError at that tick.
    void CancelPoolLoop();
    /// As CancelPoolLoop with ZarvoError_PollLoopCanceledAndStopMovement; a
    /// waiting find reference or move then sends StopMovement for its axes.
    void CancelPoolLoopAndStopMovement();

    // ---- queue, position, air ----
    /// Whether the robot's command queue is enabled (IN 0x500, wIndex 0).
    bool IsQueueEnabled();
    /// Enables or disables the command queue (OUT 0x500, wIndex 0, uint32 0/1).
    void EnableQueue(bool enable);
    /// Whether the queue runs (IN 0x500, wIndex 1).
    bool IsQueueStarted();
    /// Starts or holds the queue (OUT 0x500, wIndex 1, uint32 0/1).
    void StartQueue(bool start);
    /// The positions of axes 1 and 2 of the controller at busaddress (IN
    /// 0x200 + axes × 0x10 + busaddress, 8 bytes); both 0 on failure.
    void GetCurrentPosition(uint8_t busaddress, int8_t axes, int32_t& x, int32_t& y);
    /// Switches the air valve (OUT 0x800, uint32).
    void SetAirValve(uint32_t onoff);
    /// The air valve setting (IN 0x800).
    uint32_t GetAirValve();
    /// A command that does nothing but reach the robot (OUT 0x900 + the low
    /// byte of marker, no data), e.g. to mark a point in its queue.
    void NullCommand(uint32_t marker);

    // ---- supervision channels 2-9 ----
    /// The valve supply voltage (IN 0x67 wValue 0x1001, wIndex 2). @throws CUsbExceptionNet on failure.
    uint32_t GetVoltageValves();
    /// Sets the supervision limits of the valve supply voltage (OUT 0x1002, wIndex 2, 8 bytes {lower, upper}).
    void SetVoltageValvesLimit(uint32_t lower, uint32_t upper);
    /// The supervision limits of the valve supply voltage: lower is the first, upper the second word of the
    /// 8-byte answer (both 0 on failure; a short answer is 0xE0100900).
    void GetVoltageValvesLimit(uint32_t& lower, uint32_t& upper);
    /// The error flag of the valve supply voltage (IN 0x1003, wIndex 2).
    uint32_t GetErrorVoltageValves();
    /// The RS-485 line A voltage (IN 0x67 wValue 0x1001, wIndex 3). @throws CUsbExceptionNet on failure.
    uint32_t GetVoltageRs485A();
    /// Sets the supervision limits of the RS-485 line A voltage (OUT 0x1002, wIndex 3, 8 bytes {lower, upper}).
    void SetVoltageRs485ALimit(uint32_t lower, uint32_t upper);
    /// The supervision limits of the RS-485 line A voltage: lower is the first, upper the second word of the
    /// 8-byte answer (both 0 on failure; a short answer is 0xE0100900).
    void GetVoltageRs485ALimit(uint32_t& lower, uint32_t& upper);
    /// The error flag of the RS-485 line A voltage (IN 0x1003, wIndex 3).
    uint32_t GetErrorVoltageRs485A();
    /// The RS-485 line B voltage (IN 0x67 wValue 0x1001, wIndex 4). @throws CUsbExceptionNet on failure.
    uint32_t GetVoltageRs485B();
    /// Sets the supervision limits of the RS-485 line B voltage (OUT 0x1002, wIndex 4, 8 bytes {lower, upper}).
    void SetVoltageRs485BLimit(uint32_t lower, uint32_t upper);
    /// The supervision limits of the RS-485 line B voltage: lower is the first, upper the second word of the
    /// 8-byte answer (both 0 on failure; a short answer is 0xE0100900).
    void GetVoltageRs485BLimit(uint32_t& lower, uint32_t& upper);
    /// The error flag of the RS-485 line B voltage (IN 0x1003, wIndex 4).
    uint32_t GetErrorVoltageRs485B();
    /// The air valve voltage (IN 0x67 wValue 0x1001, wIndex 5). @throws CUsbExceptionNet on failure.
    uint32_t GetVoltageAirvalve();
    /// Sets the supervision limits of the air valve voltage (OUT 0x1002, wIndex 5, 8 bytes {lower, upper}).
    void SetVoltageAirvalveLimit(uint32_t lower, uint32_t upper);
    /// The supervision limits of the air valve voltage: lower is the first, upper the second word of the
    /// 8-byte answer (both 0 on failure; a short answer is 0xE0100900).
    void GetVoltageAirvalveLimit(uint32_t& lower, uint32_t& upper);
    /// The error flag of the air valve voltage (IN 0x1003, wIndex 5).
    uint32_t GetErrorVoltageAirvalve();
    /// The air valve current (IN 0x67 wValue 0x1001, wIndex 6). @throws CUsbExceptionNet on failure.
    uint32_t GetCurrentAirvalve();
    /// Sets the supervision limits of the air valve current (OUT 0x1002, wIndex 6, 8 bytes {lower, upper}).
    void SetCurrentAirvalveLimit(uint32_t lower, uint32_t upper);
    /// The supervision limits of the air valve current: lower is the first, upper the second word of the
    /// 8-byte answer (both 0 on failure; a short answer is 0xE0100900).
    void GetCurrentAirvalveLimit(uint32_t& lower, uint32_t& upper);
    /// The error flag of the air valve current (IN 0x1003, wIndex 6).
    uint32_t GetErrorCurrentAirvalve();
    /// The 12 V supply (IN 0x67 wValue 0x1001, wIndex 7). @throws CUsbExceptionNet on failure.
    uint32_t GetVoltage12V();
    /// Sets the supervision limits of the 12 V supply (OUT 0x1002, wIndex 7, 8 bytes {lower, upper}).
    void SetVoltage12VLimit(uint32_t lower, uint32_t upper);
    /// The supervision limits of the 12 V supply: lower is the first, upper the second word of the
    /// 8-byte answer (both 0 on failure; a short answer is 0xE0100900).
    void GetVoltage12VLimit(uint32_t& lower, uint32_t& upper);
    /// The error flag of the 12 V supply (IN 0x1003, wIndex 7).
    uint32_t GetErrorVoltage12V();
    /// The air pressure (IN 0x67 wValue 0x1001, wIndex 8). @throws CUsbExceptionNet on failure.
    uint32_t GetAirpressure();
    /// Sets the supervision limits of the air pressure (OUT 0x1002, wIndex 8, 8 bytes {lower, upper}).
    void SetAirpressureLimit(uint32_t lower, uint32_t upper);
    /// The supervision limits of the air pressure: lower is the first, upper the second word of the
    /// 8-byte answer (both 0 on failure; a short answer is 0xE0100900).
    void GetAirpressureLimit(uint32_t& lower, uint32_t& upper);
    /// The error flag of the air pressure (IN 0x1003, wIndex 8).
    uint32_t GetErrorAirpressure();
    /// The 5 V supply (IN 0x67 wValue 0x1001, wIndex 9). @throws CUsbExceptionNet on failure.
    uint32_t GetVoltage5V();
    /// Sets the supervision limits of the 5 V supply (OUT 0x1002, wIndex 9, 8 bytes {lower, upper}).
    void SetVoltage5VLimit(uint32_t lower, uint32_t upper);
    /// The supervision limits of the 5 V supply: lower is the first, upper the second word of the
    /// 8-byte answer (both 0 on failure; a short answer is 0xE0100900).
    void GetVoltage5VLimit(uint32_t& lower, uint32_t& upper);
    /// The error flag of the 5 V supply (IN 0x1003, wIndex 9).
    uint32_t GetErrorVoltage5V();

    // ---- the status loop alone (no request) ----
    /// Marks a movement as running (as a waiting command does before it sends).
    void SetInMovement();
    /// Whether a movement is marked running (cleared by its end, a cancel or
    /// a disconnect; left set by a time-out).
    bool GetInMovement();
    /// The status of the last movement end, cancel or stop.
    uint32_t GetMovementError();
    /// Sets the minimum air pressure (the nested object's SetMinPressure).
    void SetMinPressure(uint32_t value);
    /// The minimum air pressure.
    uint32_t GetMinPressure();

    /// The robot's bus (a wrapper over a native CVekBus of its own on this device).
    CVekBusNet& VekBus() { return *m_vekBus; }
    /// The robot's motor controllers (a wrapper of its own on this device).
    CVekBus_MotorControlNet& VekBus_MotorControl() { return *m_motorControl; }
    /// The low-level commands: raw parameters, hardware and axis parameters.
    ZarvoMainLowLevelCommands& ZarvoMainLowLevelCommand() { return *m_lowLevel; }

    /// Every status packet of the robot, whole, as a new vector; raised on the
    /// status poll thread after the packet was decoded.
    Event<std::vector<uint8_t>> ZarvoStatusEvent;

    /// Internal: the native callback's target; copies size bytes of buffer
    /// and raises ZarvoStatusEvent when a handler is attached.
    void OnZarvoStatusCallback(void* pThis, uint32_t size, const uint8_t* buffer);
    /// Internal: the native robot (null once disposed).
    CZarvoDevice* GetZarvoDevice() const { return static_cast<CZarvoDevice*>(m_pVekUsb); }

    /// Low-level commands of the robot (made with its owner, ExternalClass).
    class ZarvoMainLowLevelCommands {
    public:
        /// Commands of owner's native robot.
        explicit ZarvoMainLowLevelCommands(CZarvoDeviceNet& owner) : ExternalClass(&owner) {}

        /// Raw OUT 0x67 wValue command, wIndex index, 4 bytes value.
        void SetParameter(uint16_t command, uint16_t index, uint32_t value);
        /// Raw OUT with 8 bytes {value1, value2}.
        void SetParameter(uint16_t command, uint16_t index, uint32_t value1, uint32_t value2);
        /// Raw IN of 4 bytes (0 on failure; a short answer is 0xE0100900).
        void GetParameter(uint16_t command, uint16_t index, uint32_t& value);
        /// Raw IN of 8 bytes {value1, value2}.
        void GetParameter(uint16_t command, uint16_t index, uint32_t& value1, uint32_t& value2);
        /// Stores a user parameter (OUT 0xC00, wIndex index, 4 bytes).
        void SetUserParameter(uint16_t index, int32_t value);
        /// As above, unsigned.
        void SetUserParameter(uint16_t index, uint32_t value);
        /// Reads a user parameter (IN 0xC00, 4 bytes; 0 on failure).
        void GetUserParameter(uint16_t index, int32_t& value);
        /// As above, unsigned.
        void GetUserParameter(uint16_t index, uint32_t& value);
        /// As FindReference with the data byte 1 (find phase 0 as well).
        void FindReferencePhase0(uint8_t busaddress, int8_t axes, int32_t timeout = -1);
        /// 1 when every selected axis among the first two (mask bits 0, 1) has
        /// its reference (motor control GetMCReference, bus 0); a mask without
        /// those bits gives 1 without a request.
        uint8_t HasRef(uint8_t busaddress, int8_t axes);
        /// Phase 0 and the last phase of the selected axes (IN 0x1200 + axes ×
        /// 0x10 + busaddress, 4 bytes); both 0 on failure.
        void GetPhases(uint8_t busaddress, int8_t axes, uint16_t& phase0, uint16_t& lastphase);

        // ---- hardware parameters ----
        /// Sets the hardware revision (OUT 0x67 wValue 0xB00, wIndex 0, uint32).
        void SetHWRevision(uint32_t value);
        /// The hardware revision (IN 0xB00, wIndex 0); 0 on failure.
        uint32_t GetHWRevision();
        /// Sets the hardware configuration (OUT 0x67 wValue 0xB00, wIndex 1, uint32).
        void SetHWConfig(uint32_t value);
        /// The hardware configuration (IN 0xB00, wIndex 1); 0 on failure.
        uint32_t GetHWConfig();
        /// Sets the wait time for the minimum pressure (OUT 0x67 wValue 0xB00, wIndex 2, uint32).
        void SetMinPressureWaitTime(uint32_t value);
        /// The wait time for the minimum pressure (IN 0xB00, wIndex 2); 0 on failure.
        uint32_t GetMinPressureWaitTime();
        /// Sets the minimum air pressure (OUT 0x67 wValue 0xB00, wIndex 3, uint32).
        void SetMinPressure(uint32_t value);
        /// The minimum air pressure (IN 0xB00, wIndex 3); 0 on failure.
        uint32_t GetMinPressure();
        /// Sets the wait time for the maximum pressure (OUT 0x67 wValue 0xB00, wIndex 4, uint32).
        void SetMaxPressureWaitTime(uint32_t value);
        /// The wait time for the maximum pressure (IN 0xB00, wIndex 4); 0 on failure.
        uint32_t GetMaxPressureWaitTime();
        /// Sets the minimum wait time without pressure (OUT 0x67 wValue 0xB00, wIndex 5, uint32).
        void SetMinNoPressureWaitTime(uint32_t value);
        /// The minimum wait time without pressure (IN 0xB00, wIndex 5); 0 on failure.
        uint32_t GetMinNoPressureWaitTime();
        /// Sets the highest pressure that counts as none (OUT 0x67 wValue 0xB00, wIndex 6, uint32).
        void SetMaxNoPressure(uint32_t value);
        /// The highest pressure that counts as none (IN 0xB00, wIndex 6); 0 on failure.
        uint32_t GetMaxNoPressure();
        /// Sets the maximum wait time without pressure (OUT 0x67 wValue 0xB00, wIndex 7, uint32).
        void SetMaxNoPressureWaitTime(uint32_t value);
        /// The maximum wait time without pressure (IN 0xB00, wIndex 7); 0 on failure.
        uint32_t GetMaxNoPressureWaitTime();

        // ---- axis parameters ----
        /// Sets the reference search method of the selected axes (OUT 0x67 wValue 0x1100 + axes × 0x10 +
        /// busaddress, wIndex 0, 4 bytes). Bus address above 15 or mask outside 0-15: 0xA010000D, unsent.
        void SetSearchReferenceMethod(uint8_t busaddress, int8_t axes, uint32_t value);
        /// The reference search method (IN, same request); 0 on failure, a short answer is 0xE0100900.
        uint32_t GetSearchReferenceMethod(uint8_t busaddress, int8_t axes);
        /// Sets the position offset after the reference search of the selected axes (OUT 0x67 wValue 0x1100 + axes × 0x10 +
        /// busaddress, wIndex 1, 4 bytes). Bus address above 15 or mask outside 0-15: 0xA010000D, unsent.
        void SetSearchReferenceOffsetPos(uint8_t busaddress, int8_t axes, int32_t value);
        /// The position offset after the reference search (IN, same request); 0 on failure, a short answer is 0xE0100900.
        int32_t GetSearchReferenceOffsetPos(uint8_t busaddress, int8_t axes);
        /// Sets the fast speed of the reference search of the selected axes (OUT 0x67 wValue 0x1100 + axes × 0x10 +
        /// busaddress, wIndex 2, 2 bytes). Bus address above 15 or mask outside 0-15: 0xA010000D, unsent.
        void SetSearchReferenceFastSpeed(uint8_t busaddress, int8_t axes, uint16_t value);
        /// The fast speed of the reference search (IN, same request); 0 on failure, a short answer is 0xE0100900.
        uint16_t GetSearchReferenceFastSpeed(uint8_t busaddress, int8_t axes);
        /// Sets the fast acceleration of the reference search of the selected axes (OUT 0x67 wValue 0x1100 + axes × 0x10 +
        /// busaddress, wIndex 3, 2 bytes). Bus address above 15 or mask outside 0-15: 0xA010000D, unsent.
        void SetSearchReferenceFastAccel(uint8_t busaddress, int8_t axes, uint16_t value);
        /// The fast acceleration of the reference search (IN, same request); 0 on failure, a short answer is 0xE0100900.
        uint16_t GetSearchReferenceFastAccel(uint8_t busaddress, int8_t axes);
        /// Sets the fine speed of the reference search of the selected axes (OUT 0x67 wValue 0x1100 + axes × 0x10 +
        /// busaddress, wIndex 4, 2 bytes). Bus address above 15 or mask outside 0-15: 0xA010000D, unsent.
        void SetSearchReferenceFineSpeed(uint8_t busaddress, int8_t axes, uint16_t value);
        /// The fine speed of the reference search (IN, same request); 0 on failure, a short answer is 0xE0100900.
        uint16_t GetSearchReferenceFineSpeed(uint8_t busaddress, int8_t axes);
        /// Sets the fine acceleration of the reference search of the selected axes (OUT 0x67 wValue 0x1100 + axes × 0x10 +
        /// busaddress, wIndex 5, 2 bytes). Bus address above 15 or mask outside 0-15: 0xA010000D, unsent.
        void SetSearchReferenceFineAccel(uint8_t busaddress, int8_t axes, uint16_t value);
        /// The fine acceleration of the reference search (IN, same request); 0 on failure, a short answer is 0xE0100900.
        uint16_t GetSearchReferenceFineAccel(uint8_t busaddress, int8_t axes);
        /// Sets the move-out distance of the reference search of the selected axes (OUT 0x67 wValue 0x1100 + axes × 0x10 +
        /// busaddress, wIndex 6, 4 bytes). Bus address above 15 or mask outside 0-15: 0xA010000D, unsent.
        void SetSearchReferenceMoveOut(uint8_t busaddress, int8_t axes, int32_t value);
        /// The move-out distance of the reference search (IN, same request); 0 on failure, a short answer is 0xE0100900.
        int32_t GetSearchReferenceMoveOut(uint8_t busaddress, int8_t axes);
        /// Sets the axis configuration of the selected axes (OUT 0x67 wValue 0x1100 + axes × 0x10 +
        /// busaddress, wIndex 7, 4 bytes). Bus address above 15 or mask outside 0-15: 0xA010000D, unsent.
        void SetAxisConfig(uint8_t busaddress, int8_t axes, uint32_t value);
        /// The axis configuration (IN, same request); 0 on failure, a short answer is 0xE0100900.
        uint32_t GetAxisConfig(uint8_t busaddress, int8_t axes);

        /// The owner.
        CZarvoDeviceNet* ExternalClass;

    private:
        CZarvoDevice& Robot() const;
    };

protected:
    /// Adopts the container's native CZarvoDevice (a robot family wrapper's
    /// own). @throws CUsbExceptionNet 0xA010000D when it is not a robot.
    explicit CZarvoDeviceNet(CVekUsbPointerContainer container);

private:
    // Binds the packet callback and makes the bus wrappers and the nested object.
    void InitCont();
    CZarvoDevice& Robot() const;
    static CVekUsbPointerContainer Checked(CVekUsbPointerContainer container);

    OnZarvoStatusDelegate m_zarvoStatusDelegate;
    std::unique_ptr<CVekBusNet> m_vekBus;
    std::unique_ptr<CVekBus_MotorControlNet> m_motorControl;
    std::unique_ptr<ZarvoMainLowLevelCommands> m_lowLevel;
};

}  // namespace Vek::Usb
