/// @file
/// CZarvoDacqNet: the object API of a robot's acquisition and clamp-amplifier
/// unit (CZarvoDacq, robotics/dacq/ZarvoDacq.h), device family 21: the
/// acquisition of CVekUsbDacqNet (sample rate, channel blocks, ChannelDataEvent)
/// with the clamp amplifier, cell emulator, display, digital outputs,
/// downsampling and filter coefficients, and the measurement tables the robot
/// runs by itself. CWEPDacqNet: the WEP robot's acquisition unit, an MEA USB
/// device without commands of its own.
///
/// Every own command is one vendor request 0x69 on the device handle (of the
/// robot, when the unit is associated to it); values are 32-bit
/// little-endian. Indexes, bits and virtual devices above 65535 are refused
/// with 0xA010000D, coefficient arrays beyond one control transfer (65535
/// bytes) with 0xE0100300; nothing is sent then. A fixed-size answer that
/// comes back short is 0xE0100900.
///
/// Tables: RunTable waits for the robot's table-end packet on the status
/// poll, polling every 10 ms (time-out in ms: 0 returns once the request is
/// accepted, negative waits without limit). It ends with 0, the time-out
/// (ZarvoError_DLLTableTimeout; the table may still run), a cancel from
/// another thread (ZarvoError_TableLoopCanceled; with stop:
/// ZarvoError_TableLoopCanceledAndStopTable after StopTable was sent), or
/// 0xE0100600 when the status poll stops (the robot disconnects or is gone).
/// Refused unsent: a negative time-out while the poll does not run (a robot
/// that is not connected), a non-zero one from a ZarvoStatusEvent handler.
/// A unit made on a robot shares the robot's status poll (the robot starts
/// and stops it; movements and tables are tracked apart) and stays safe when
/// the robot goes first; a unit made alone polls by itself while connected.
///
/// Failures: the native operations record their status; with exceptions
/// enabled a non-zero status leaves as CUsbExceptionNet with its text, with
/// them disabled getters answer 0 (false, an empty text).
///
/// Threads: commands from any thread (each request under the device's
/// request lock; a table wait holds no lock); cancels from a thread other
/// than the waiting one. Events as CVekUsbDacqNet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/acquisition/VekUsbDacqNet.h"
#include "robotics/dacq/ZarvoDacq.h"

namespace Vek::Usb {

class CZarvoDeviceNet;

/// A robot's acquisition and clamp-amplifier unit.
class CZarvoDacqNet : public CVekUsbDacqNet {
public:
    /// The unit of the robot: a new native CZarvoDacq on the robot's status
    /// poll (associate it to the robot with AssociateToThis to use the
    /// robot's handle). @throws CUsbExceptionNet 0xE0100013 when the robot
    /// wrapper has no native robot.
    explicit CZarvoDacqNet(CZarvoDeviceNet& device);
    /// A unit with a status poll of its own, run while it is connected.
    CZarvoDacqNet();
    /// Disposes (see CVekUsbDacqNet::Dispose).
    ~CZarvoDacqNet() override;

    /// Virtual device of SetTriggerMaskValue: the table run.
    static constexpr uint32_t VirtualDevice_TableRun = 1;
    /// Virtual device of SetTriggerMaskValue: the continuous acquisition.
    static constexpr uint32_t VirtualDevice_ContinousDacq = 0;
    /// Trigger value: start the robot's queue.
    static constexpr uint32_t TriggerValue_StartQueue = 0x500;
    /// Trigger value: an absolute move.
    static constexpr uint32_t TriggerValue_MoveAbs = 0x200;
    /// The default trigger mask.
    static constexpr uint32_t TriggerMask_Default = 0xFF00;
    /// The table wait timed out (the table may still run).
    static constexpr uint32_t ZarvoError_DLLTableTimeout = kZarvoError_DLLTableTimeout;
    /// The table wait was cancelled.
    static constexpr uint32_t ZarvoError_TableLoopCanceled = kZarvoError_TableLoopCanceled;
    /// The table wait was cancelled and the table stopped.
    static constexpr uint32_t ZarvoError_TableLoopCanceledAndStopTable = kZarvoError_TableLoopCanceledAndStopTable;

    // ---- clamp amplifier, cell emulator and display values ----
    /// The cell-emulator simulation switch (0 off) (IN 0x69 wValue 0x0002, 4 bytes); 0 on failure.
    uint32_t GetSimulation();
    /// Sets the cell-emulator simulation switch (0 off) (OUT 0x69 wValue 0x0002, 4 bytes).
    void SetSimulation(uint32_t value);
    /// The recording number (IN 0x69 wValue 0x0012, 4 bytes); 0 on failure.
    uint32_t GetRecordingNumber();
    /// Sets the recording number (OUT 0x69 wValue 0x0012, 4 bytes).
    void SetRecordingNumber(uint32_t value);
    /// The clamp voltage (IN 0x69 wValue 0x0171, 4 bytes); 0 on failure.
    int32_t GetUClamp();
    /// Sets the clamp voltage (OUT 0x69 wValue 0x0171, 4 bytes).
    void SetUClamp(int32_t value);
    /// The clamp current (IN 0x69 wValue 0x0172, 4 bytes); 0 on failure.
    int32_t GetIClamp();
    /// Sets the clamp current (OUT 0x69 wValue 0x0172, 4 bytes).
    void SetIClamp(int32_t value);
    /// The proportional gain of the clamp regulator (IN 0x69 wValue 0x0173, 4 bytes); 0 on failure.
    int32_t GetPGain();
    /// Sets the proportional gain of the clamp regulator (OUT 0x69 wValue 0x0173, 4 bytes).
    void SetPGain(int32_t value);
    /// The integral gain of the clamp regulator (IN 0x69 wValue 0x0174, 4 bytes); 0 on failure.
    int32_t GetIGain();
    /// Sets the integral gain of the clamp regulator (OUT 0x69 wValue 0x0174, 4 bytes).
    void SetIGain(int32_t value);
    /// The clamp amplifier's filter setting (IN 0x69 wValue 0x0175, 4 bytes); 0 on failure.
    int32_t GetFilter();
    /// Sets the clamp amplifier's filter setting (OUT 0x69 wValue 0x0175, 4 bytes).
    void SetFilter(int32_t value);
    /// The cross-talk offset (IN 0x69 wValue 0x017A, 4 bytes); 0 on failure.
    int32_t GetCrossTalkOffset();
    /// Sets the cross-talk offset (OUT 0x69 wValue 0x017A, 4 bytes).
    void SetCrossTalkOffset(int32_t value);
    /// The cross gain (IN 0x69 wValue 0x017B, 4 bytes); 0 on failure.
    int32_t GetXGain();
    /// Sets the cross gain (OUT 0x69 wValue 0x017B, 4 bytes).
    void SetXGain(int32_t value);
    /// The offset of the measured voltage (IN 0x69 wValue 0x017C, 4 bytes); 0 on failure.
    int32_t GetUVOffset();
    /// Sets the offset of the measured voltage (OUT 0x69 wValue 0x017C, 4 bytes).
    void SetUVOffset(int32_t value);
    /// The offset of the clamp voltage (IN 0x69 wValue 0x017D, 4 bytes); 0 on failure.
    int32_t GetUCOffset();
    /// Sets the offset of the clamp voltage (OUT 0x69 wValue 0x017D, 4 bytes).
    void SetUCOffset(int32_t value);
    /// The offset of the clamp current (IN 0x69 wValue 0x017E, 4 bytes); 0 on failure.
    int32_t GetICOffset();
    /// Sets the offset of the clamp current (OUT 0x69 wValue 0x017E, 4 bytes).
    void SetICOffset(int32_t value);
    /// The cross-talk optimum (IN 0x69 wValue 0x017F, 4 bytes); 0 on failure.
    int32_t GetCrossTalkOptimum();
    /// Sets the cross-talk optimum (OUT 0x69 wValue 0x017F, 4 bytes).
    void SetCrossTalkOptimum(int32_t value);
    /// The cell emulator's electrode resistance (IN 0x69 wValue 0x4001, 4 bytes); 0 on failure.
    int32_t Emu_GetElectrodeResists();
    /// Sets the cell emulator's electrode resistance (OUT 0x69 wValue 0x4001, 4 bytes).
    void Emu_SetElectrodeResists(int32_t value);
    /// The cell emulator's cell capacity (IN 0x69 wValue 0x4003, 4 bytes); 0 on failure.
    int32_t Emu_GetCellCapacity();
    /// Sets the cell emulator's cell capacity (OUT 0x69 wValue 0x4003, 4 bytes).
    void Emu_SetCellCapacity(int32_t value);
    /// The cell emulator's cell resistance (IN 0x69 wValue 0x4004, 4 bytes); 0 on failure.
    int32_t Emu_GetCellResists();
    /// Sets the cell emulator's cell resistance (OUT 0x69 wValue 0x4004, 4 bytes).
    void Emu_SetCellResists(int32_t value);
    /// The cell emulator's cell potential (IN 0x69 wValue 0x4005, 4 bytes); 0 on failure.
    int32_t Emu_GetCellPotential();
    /// Sets the cell emulator's cell potential (OUT 0x69 wValue 0x4005, 4 bytes).
    void Emu_SetCellPotential(int32_t value);
    /// The cell emulator's noise (IN 0x69 wValue 0x4011, 4 bytes); 0 on failure.
    int32_t Emu_GetNoise();
    /// Sets the cell emulator's noise (OUT 0x69 wValue 0x4011, 4 bytes).
    void Emu_SetNoise(int32_t value);
    /// The display screen shown (IN 0x69 wValue 0x5002, 4 bytes); 0 on failure.
    int32_t GetScreen();
    /// Sets the display screen shown (OUT 0x69 wValue 0x5002, 4 bytes).
    void SetScreen(int32_t value);

    // ---- measured values ----
    /// The clamp amplifier's serial number (IN 0x69 wValue 0x0141, 4 bytes); 0 on failure.
    uint32_t GetClampAmpSerialNumber();
    /// The measured resistance of the current electrode (IN 0x69 wValue 0x0156, 4 bytes); 0 on failure.
    int32_t GetResistanceC();
    /// The measured resistance of the voltage electrode (IN 0x69 wValue 0x0157, 4 bytes); 0 on failure.
    int32_t GetResistanceV();
    /// The measured capacity of the current electrode (IN 0x69 wValue 0x0158, 4 bytes); 0 on failure.
    int32_t GetCapacityC();
    /// The measured capacity of the voltage electrode (IN 0x69 wValue 0x0159, 4 bytes); 0 on failure.
    int32_t GetCapacityV();
    /// The measured cross capacity (IN 0x69 wValue 0x015A, 4 bytes); 0 on failure.
    int32_t GetCapacityX();
    /// The measured membrane voltage (IN 0x69 wValue 0x015C, 4 bytes); 0 on failure.
    int32_t GetUV();
    /// The measured clamp voltage (IN 0x69 wValue 0x015D, 4 bytes); 0 on failure.
    int32_t GetUC();
    /// The measured clamp current (IN 0x69 wValue 0x015E, 4 bytes); 0 on failure.
    int32_t GetIC();
    /// All configuration bits as one word (bit n = configuration bit n) (IN 0x69 wValue 0x0170, 4 bytes); 0 on failure.
    uint32_t GetConfigurationBits();
    /// The membrane voltage's noise (IN 0x69 wValue 0x018C, 4 bytes); 0 on failure.
    int32_t GetNUV_MS();
    /// The clamp voltage's noise (IN 0x69 wValue 0x018D, 4 bytes); 0 on failure.
    int32_t GetNUC_MS();
    /// The clamp current's noise (IN 0x69 wValue 0x018E, 4 bytes); 0 on failure.
    int32_t GetNIC_MS();
    /// The display's update state (IN 0x69 wValue 0x5003, 4 bytes); 0 on failure.
    int32_t GetUpdateDisplay();

    // ---- configuration bits (OUT / IN 0x69 wValue 0x0176, wIndex = bit, 1 byte 0 or 1) ----
    /// Switches configuration bit `bit` (0-65535; the named ones are 0-14).
    void SetConfigurationBit(uint32_t bit, bool value);
    /// Whether configuration bit `bit` is set (the byte read is non-zero); false on failure.
    bool GetConfigurationBit(uint32_t bit);
    /// Switches the supply (configuration bit 0).
    void SetConfigurationBitSupply(bool value);
    /// Whether the supply is on (configuration bit 0); false on failure.
    bool GetConfigurationBitSupply();
    /// Switches the relay (configuration bit 1).
    void SetConfigurationBitRelais(bool value);
    /// Whether the relay is on (configuration bit 1); false on failure.
    bool GetConfigurationBitRelais();
    /// Switches the data stream (configuration bit 2).
    void SetConfigurationBitStream(bool value);
    /// Whether the data stream is on (configuration bit 2); false on failure.
    bool GetConfigurationBitStream();
    /// Switches the AXC switch (configuration bit 3).
    void SetConfigurationBitAxc(bool value);
    /// Whether the AXC switch is on (configuration bit 3); false on failure.
    bool GetConfigurationBitAxc();
    /// Switches the CC generator (configuration bit 4).
    void SetConfigurationBitCC_Gen(bool value);
    /// Whether the CC generator is on (configuration bit 4); false on failure.
    bool GetConfigurationBitCC_Gen();
    /// Switches the CV generator (configuration bit 5).
    void SetConfigurationBitCV_Gen(bool value);
    /// Whether the CV generator is on (configuration bit 5); false on failure.
    bool GetConfigurationBitCV_Gen();
    /// Switches the RC generator (configuration bit 6).
    void SetConfigurationBitRC_Gen(bool value);
    /// Whether the RC generator is on (configuration bit 6); false on failure.
    bool GetConfigurationBitRC_Gen();
    /// Switches the RV generator (configuration bit 7).
    void SetConfigurationBitRV_Gen(bool value);
    /// Whether the RV generator is on (configuration bit 7); false on failure.
    bool GetConfigurationBitRV_Gen();
    /// Switches the blue LED (configuration bit 8).
    void SetConfigurationBitBlu_Led(bool value);
    /// Whether the blue LED is on (configuration bit 8); false on failure.
    bool GetConfigurationBitBlu_Led();
    /// Switches the red LED (configuration bit 9).
    void SetConfigurationBitRed_Led(bool value);
    /// Whether the red LED is on (configuration bit 9); false on failure.
    bool GetConfigurationBitRed_Led();
    /// Switches slow blinking of the blue LED (configuration bit 10).
    void SetConfigurationBitBlu_LedToggleSlow(bool value);
    /// Whether slow blinking of the blue LED is on (configuration bit 10); false on failure.
    bool GetConfigurationBitBlu_LedToggleSlow();
    /// Switches slow blinking of the red LED (configuration bit 11).
    void SetConfigurationBitRed_LedToggleSlow(bool value);
    /// Whether slow blinking of the red LED is on (configuration bit 11); false on failure.
    bool GetConfigurationBitRed_LedToggleSlow();
    /// Switches fast blinking of the blue LED (configuration bit 12).
    void SetConfigurationBitBlu_LedToggleFast(bool value);
    /// Whether fast blinking of the blue LED is on (configuration bit 12); false on failure.
    bool GetConfigurationBitBlu_LedToggleFast();
    /// Switches fast blinking of the red LED (configuration bit 13).
    void SetConfigurationBitRed_LedToggleFast(bool value);
    /// Whether fast blinking of the red LED is on (configuration bit 13); false on failure.
    bool GetConfigurationBitRed_LedToggleFast();
    /// Switches the red LED's saturation signal (configuration bit 14).
    void SetConfigurationBitRed_LedSaturation(bool value);
    /// Whether the red LED's saturation signal is on (configuration bit 14); false on failure.
    bool GetConfigurationBitRed_LedSaturation();

    // ---- commands ----
    /// Runs a ramp from startValue to endValue over duration in the given mode
    /// (OUT 0x0011, 16 bytes: the four int32 in this order).
    void DoRamp(int32_t startValue, int32_t endValue, int32_t duration, int32_t mode);
    /// Restarts the clamp amplifier (OUT 0x0160, no data).
    void ClampAmpRestart();
    /// Updates the display (OUT 0x5003, no data).
    void UpdateDisplay();
    /// The value of numbered command `command` (IN 0xF000 + command, 4 bytes); 0 on failure.
    int32_t GetCommand(uint8_t command);
    /// Sets numbered command `command` (OUT 0xF000 + command, 4 bytes).
    void SetCommand(uint8_t command, int32_t value);
    /// All digital outputs as one word (command 32: IN 0xF020); 0 on failure.
    uint32_t GetAllDigout();
    /// Sets all digital outputs at once (OUT 0xF020, 4 bytes).
    void SetAllDigout(uint32_t value);
    /// Whether digital output `index` is on (IN 0x0800, wIndex index, 4 bytes non-zero).
    bool GetDigout(uint32_t index);
    /// Switches digital output `index` (OUT 0x0800, wIndex index, 4 bytes 0 or 1).
    void SetDigout(uint32_t index, bool enable);
    /// The downsample factor of output `index` (IN 0x0400, wIndex index); 0 on failure.
    int32_t GetDownsampleFactor(uint32_t index);
    /// Sets the downsample factor of output `index` (OUT 0x0400, wIndex index, 4 bytes).
    void SetDownsampleFactor(uint32_t index, int32_t downsample_factor);
    /// The 7 filter coefficients of output `index` (IN 0x0401, wIndex index,
    /// 28 bytes); zeros on failure.
    std::vector<int32_t> GetFilterCoeffs(uint32_t index);
    /// Sets the filter coefficients of output `index` (OUT 0x0401, wIndex
    /// index, the whole array: 4 bytes each, none for an empty array).
    void SetFilterCoeffs(uint32_t index, const std::vector<int32_t>& coeffs);
    /// Removes the filter of output `index` (OUT 0x0401, wIndex index, no data).
    void SetNoFilterCoeffs(uint32_t index);
    /// Display text `index` (IN 0x5001, 257 bytes asked): the bytes up to the
    /// first zero byte, at most 256; empty on failure.
    std::string GetDisplayText(uint32_t index);
    /// Sets display text `index` (OUT 0x5001: the text's bytes without a
    /// terminating zero).
    void SetDisplayText(uint32_t index, const std::string& displayText);
    /// Sets the acquisition trigger of a virtual device (request 0x25, wValue
    /// 1, wIndex virtualDevice, 8 bytes {mask, value}): VirtualDevice_,
    /// TriggerValue_ and TriggerMask_ constants.
    void SetTriggerMaskValue(uint32_t mask, uint32_t value, uint32_t virtualDevice);

    // ---- measurement tables ----
    /// Begins a table definition (OUT 0x0200, no data).
    void TableDefBegin();
    /// Ends a table definition (OUT 0x0201, no data).
    void TableDefEnd();
    /// Sets the table's wait (OUT 0x0202, 4 bytes).
    void Table_Wait(uint32_t tableWait);
    /// Runs the table (OUT 0x0210) and waits for its end without limit (see
    /// the file comment). @throws CUsbExceptionNet with the wait's status.
    void RunTable();
    /// Runs the table and waits up to timeout ms (0: no wait, negative: no limit).
    void RunTable(int32_t timeout);
    /// Stops the table (OUT 0x0211); does not wait: the next table end clears
    /// the table flag.
    void StopTable();
    /// As StopTable(); the time-out is not used.
    void StopTable(int32_t timeout);
    /// Asks a table wait on another thread to end with ZarvoError_TableLoopCanceled
    /// at the status poll's next idle tick (within about 10 ms). Sends nothing.
    void CancelTableLoop();
    /// As CancelTableLoop with ZarvoError_TableLoopCanceledAndStopTable; the
    /// waiting RunTable then sends StopTable.
    void CancelTableLoopAndStopTable();

    /// Internal: the native unit (null once disposed).
    CZarvoDacq* GetZarvoDacq() const { return static_cast<CZarvoDacq*>(m_pVekUsb); }

private:
    CZarvoDacq& Unit() const;
};

/// The WEP robot's acquisition unit: an MEA USB device (family 6) without
/// commands of its own.
class CWEPDacqNet : public CMeaUSBDeviceNet {
public:
    /// A new native CWEPDacq.
    CWEPDacqNet();
    /// Disposes.
    ~CWEPDacqNet() override;
};

}  // namespace Vek::Usb
