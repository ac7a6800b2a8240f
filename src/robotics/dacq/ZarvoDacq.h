// CZarvoDacq: the acquisition and clamp-amplifier unit of the robot systems
// (device family 21). An acquisition device (CVekUsbDacq: sample rate,
// channel blocks, streaming into ring queues) with the commands of the
// robot's clamp amplifier, its cell emulator, its display, its digital
// outputs, per-output downsampling and filter coefficients, and measurement
// tables that the device runs by itself and reports finished on interrupt
// endpoint 0x81 (a table-end packet, CZarvoStatusPollLoop). Its own commands
// are vendor requests 0x69 on the device handle (an associated unit: its
// robot's handle).
//
// Status poll loop: made on a robot's loop (CZarvoDevice::ShareLoop), the
// unit shares it and leaves starting and stopping it to the robot; the loop
// lives as long as either holds it, so a unit that outlives its robot stays
// safe (its table waits then fail with 0xE0100600). Made without one, the
// unit owns a loop of its own, started by its connect hook on endpoint 0x81
// and stopped by its disconnect hook and its destructor. One device's
// movements and its acquisition unit's tables are tracked apart (the
// movement and table sides of the loop).
//
// Tables: RunTable sets the table busy flag, sends OUT 0x0210 and waits for
// the table-end packet, polling every 10 ms on the library clock (time-out in
// ms: 0 do not wait, negative without limit). Results: 0; 0xA0112001 after
// the time-out (the flag stays set); 0xA0112002 cancelled (CancelTableLoop
// from another thread); 0xA0112003 cancelled with stop
// (CancelTableLoopAndStopTable: the table is then stopped with StopTable,
// not waited for); 0xE0100600 the loop stopped (the robot disconnected or
// is gone). Refused before anything is sent (flag left alone): 0xE0100600 a
// negative time-out while the loop does not poll (a robot that is not
// connected: no end could come, nor a cancel complete); 0xA011000A a
// non-zero time-out from a handler of the loop's packets; 0xE0100013 no
// device handle. StopTable sets the flag and sends OUT 0x0211; it never
// waits. One table wait per loop.
//
// Values: 32-bit little-endian, signed for the clamp and emulator values,
// unsigned where the type says so. Numbers the caller gives for a 16-bit
// field (an output index, a configuration bit, a virtual device) above 65535
// are refused with 0xA010000D; a count of coefficients that no control
// transfer carries (more than 65535 bytes) with 0xE0100300; nothing is sent
// then. A fixed-size answer that comes back short is 0xE0100900.
//
// Failures: every operation records its status (SetStatusAndThrow: a
// CUsbException when exceptions are enabled); getters answer 0 (false, an
// empty text) on failure. The cancels send nothing and record nothing.
//
// Contract: as CVekUsbDacq's; commands from several threads at once (each
// request under the request lock; a table wait holds no lock while it
// waits); cancels from a thread other than the waiting one.
//
// CWEPDacq: the acquisition unit of the WEP robot, an MEA acquisition device
// (CMeaUSBDevice) with no command of its own; it reports the family of an
// MEA USB device (6).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "acquisition/mea/MeaDevice.h"
#include "acquisition/usb/VekUsbDacq.h"
#include "robotics/motion/ZarvoStatusPollLoop.h"

inline constexpr uint8_t kZarvoDacqRequest = 0x69;
inline constexpr uint32_t kZarvoDisplayTextBytes = 257;
inline constexpr uint16_t kZarvoRunTable = 0x0210;
inline constexpr uint16_t kZarvoStopTable = 0x0211;

// Configuration bits: name, bit (wIndex of 0x0176).
#define VEK_ZARVO_DACQ_CONFIGURATION_BITS(X) \
    X(Supply, 0)                             \
    X(Relais, 1)                             \
    X(Stream, 2)                             \
    X(Axc, 3)                                \
    X(CC_Gen, 4)                             \
    X(CV_Gen, 5)                             \
    X(RC_Gen, 6)                             \
    X(RV_Gen, 7)                             \
    X(Blu_Led, 8)                            \
    X(Red_Led, 9)                            \
    X(Blu_LedToggleSlow, 10)                 \
    X(Red_LedToggleSlow, 11)                 \
    X(Blu_LedToggleFast, 12)                 \
    X(Red_LedToggleFast, 13)                 \
    X(Red_LedSaturation, 14)

// Get and Set pairs of one 4-byte value at wIndex 0: prefix, name, wValue, type.
#define VEK_ZARVO_DACQ_VALUES(X)                   \
    X(, Simulation, 0x0002, uint32_t)              \
    X(, RecordingNumber, 0x0012, uint32_t)         \
    X(, UClamp, 0x0171, int32_t)                   \
    X(, IClamp, 0x0172, int32_t)                   \
    X(, PGain, 0x0173, int32_t)                    \
    X(, IGain, 0x0174, int32_t)                    \
    X(, Filter, 0x0175, int32_t)                   \
    X(, CrossTalkOffset, 0x017A, int32_t)          \
    X(, XGain, 0x017B, int32_t)                    \
    X(, UVOffset, 0x017C, int32_t)                 \
    X(, UCOffset, 0x017D, int32_t)                 \
    X(, ICOffset, 0x017E, int32_t)                 \
    X(, CrossTalkOptimum, 0x017F, int32_t)         \
    X(Emu_, ElectrodeResists, 0x4001, int32_t)     \
    X(Emu_, CellCapacity, 0x4003, int32_t)         \
    X(Emu_, CellResists, 0x4004, int32_t)          \
    X(Emu_, CellPotential, 0x4005, int32_t)        \
    X(Emu_, Noise, 0x4011, int32_t)                \
    X(, Screen, 0x5002, int32_t)

// Read-only 4-byte values at wIndex 0: name, wValue, type.
#define VEK_ZARVO_DACQ_READINGS(X)          \
    X(ClampAmpSerialNumber, 0x0141, uint32_t) \
    X(ResistanceC, 0x0156, int32_t)         \
    X(ResistanceV, 0x0157, int32_t)         \
    X(CapacityC, 0x0158, int32_t)           \
    X(CapacityV, 0x0159, int32_t)           \
    X(CapacityX, 0x015A, int32_t)           \
    X(UV, 0x015C, int32_t)                  \
    X(UC, 0x015D, int32_t)                  \
    X(IC, 0x015E, int32_t)                  \
    X(ConfigurationBits, 0x0170, uint32_t)  \
    X(NUV_MS, 0x018C, int32_t)              \
    X(NUC_MS, 0x018D, int32_t)              \
    X(NIC_MS, 0x018E, int32_t)              \
    X(UpdateDisplay, 0x5003, int32_t)

class CZarvoDacq : public CVekUsbDacq {
public:
    // Shares the robot's loop (CZarvoDevice::ShareLoop); a null loop makes
    // one of its own, as the constructor without arguments does.
    explicit CZarvoDacq(std::shared_ptr<CZarvoStatusPollLoop> loop);
    // Shares a loop by its pointer: one held by shared ownership (a robot's)
    // is kept alive by this unit as well; any other must outlive the unit.
    explicit CZarvoDacq(CZarvoStatusPollLoop* loop);
    // A loop of its own, with this unit as context and no callback.
    CZarvoDacq();
    // Stops and releases an owned loop, then the acquisition device goes.
    ~CZarvoDacq() override;

    // 21 (VEK_ZARVO_DEVICE).
    DeviceEnum GetDeviceEnum() override;
    // With its own loop: starts it on endpoint 0x81 (its status is traced, 0
    // is returned in every case, as for a robot).
    uint32_t OnConnect() override;
    // With its own loop: stops it (pending table waits end with
    // 0xE0100600); then the acquisition device's hook.
    void OnDisconnect() override;

    bool OwnsStatusPollLoop() const { return m_ownsLoop; }
    CZarvoStatusPollLoop* GetLoopPointer() const { return m_loop.get(); }

    // ---- 4-byte values (IN / OUT at one wValue, wIndex 0) ----
#define VEK_ZARVO_DACQ_VALUE_METHODS(prefix, name, wValue, Type) \
    Type prefix##Get##name();                                    \
    void prefix##Set##name(Type value);
    VEK_ZARVO_DACQ_VALUES(VEK_ZARVO_DACQ_VALUE_METHODS)
#undef VEK_ZARVO_DACQ_VALUE_METHODS

#define VEK_ZARVO_DACQ_READING_METHODS(name, wValue, Type) Type Get##name();
    VEK_ZARVO_DACQ_READINGS(VEK_ZARVO_DACQ_READING_METHODS)
#undef VEK_ZARVO_DACQ_READING_METHODS

    // ---- configuration bits (0x0176, wIndex = bit, 1 byte 0 or 1) ----
    bool GetConfigurationBit(uint32_t bit);
    void SetConfigurationBit(uint32_t bit, bool value);
#define VEK_ZARVO_DACQ_BIT_METHODS(name, bit)         \
    void SetConfigurationBit##name(bool value) { SetConfigurationBit(bit, value); } \
    bool GetConfigurationBit##name() { return GetConfigurationBit(bit); }
    VEK_ZARVO_DACQ_CONFIGURATION_BITS(VEK_ZARVO_DACQ_BIT_METHODS)
#undef VEK_ZARVO_DACQ_BIT_METHODS

    // ---- commands ----
    // OUT 0x0011, 16 bytes: the four int32 in this order.
    void DoRamp(int32_t startValue, int32_t endValue, int32_t duration, int32_t mode);
    // OUT 0x0160, no data.
    void ClampAmpRestart();
    // OUT 0x5003, no data.
    void UpdateDisplay();
    // IN / OUT 0xF000 + command, 4 bytes.
    int32_t GetCommand(uint8_t command);
    void SetCommand(uint8_t command, int32_t value);
    // Command 32 (0xF020).
    uint32_t GetAllDigout();
    void SetAllDigout(uint32_t value);
    // IN / OUT 0x0800, wIndex = index, 4 bytes (0 or 1; read: non-zero).
    bool GetDigout(uint32_t index);
    void SetDigout(uint32_t index, bool enable);
    // IN / OUT 0x0400, wIndex = index, 4 bytes.
    int32_t GetDownsampleFactor(uint32_t index);
    void SetDownsampleFactor(uint32_t index, int32_t downsampleFactor);
    // IN / OUT 0x0401, wIndex = index, count × 4 bytes; a read must fill all.
    void GetFilterCoeffs(uint32_t index, uint32_t count, int32_t* coeffs);
    void SetFilterCoeffs(uint32_t index, uint32_t count, const int32_t* coeffs);
    // OUT 0x0401 without data.
    void SetNoFilterCoeffs(uint32_t index);
    // IN 0x5001, wIndex = index, a 257-byte buffer: the bytes up to the
    // first zero, at most 256 (the 257th byte always ends the text).
    std::string GetDisplayText(uint32_t index);
    // OUT 0x5001: the text's bytes without a terminating zero.
    void SetDisplayText(uint32_t index, const std::string& text);
    // The acquisition trigger (request 0x25, wValue 1, wIndex virtualDevice,
    // 8 bytes {mask, value}).
    void SetTriggerMaskValue(uint32_t mask, uint32_t value, uint32_t virtualDevice);

    // ---- measurement tables ----
    // OUT 0x0200 / 0x0201, no data.
    void TableDefBegin();
    void TableDefEnd();
    // OUT 0x0202, 4 bytes.
    void Table_Wait(uint32_t tableWait);
    // Runs the table and waits (see the header).
    void RunTable(int32_t timeout = -1);
    // Stops the table (flag set, OUT 0x0211); the time-out is not used.
    void StopTable(int32_t timeout = -1);
    // Table cancel request 1 / 2 of the loop, completed at its next idle tick.
    void CancelTableLoop();
    void CancelTableLoopAndStopTable();

protected:
    uint32_t Send(uint16_t wValue, uint16_t wIndex, const void* data, uint32_t length);
    uint32_t Read(uint16_t wValue, uint16_t wIndex, void* buffer, uint32_t length);
    // The status of RunTable / StopTable, not recorded.
    uint32_t RunTableStatus(int32_t timeout);
    uint32_t StopTableStatus();

private:
    std::shared_ptr<CZarvoStatusPollLoop> m_loop;
    bool m_ownsLoop = false;
};

class CWEPDacq : public CMeaUSBDevice {
public:
    CWEPDacq() = default;
    ~CWEPDacq() override;
};
