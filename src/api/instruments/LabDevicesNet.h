/// @file
/// The object API of the MEA cleaning device CMeaCleanDeviceNet (family 39),
/// the MEA coating device CMeaCoatDeviceNet (40), the battery charger
/// CMultiBatteryChargerDeviceNet (42) and the electrode coating device
/// CLumbrelDeviceNet (its devices are listed in family 43; the class reports
/// 2), over instruments/lab/LabDevices.h, with the charger's enumerations
/// (the native values).
///
/// Failures: every method records its status as the device's status of last
/// command and throws CUsbExceptionNet when exceptions are enabled; with
/// exceptions disabled a failed getter answers 0 (false). Statuses:
/// 0xE0100900 for an answer shorter than its 4-byte value, 0xA010000D for a
/// charger channel above 65535 (nothing sent), 0xE0100013 while disconnected
/// or once disposed, a device status otherwise.
///
/// Threads: every method runs on the caller's thread and blocks for one
/// request under the device's request lock. No events. Units of the values
/// and the meaning of the coating device's command numbers are the
/// firmware's.
#pragma once

#include <cstdint>

#include "api/core/VekUsbNet.h"
#include "instruments/lab/LabDevices.h"

namespace Vek::Usb {

/// How the charger charges a channel (the native MbcChargingModeEnum's values).
enum class MbcChargingModeEnumNet : int32_t {
    StorageCharge = 0,  ///< to the storage level
    FullCharge = 1,     ///< completely
};

/// A battery's rated capacity (the native MbcRatedCapacityEnum's values).
enum class MbcRatedCapacityEnumNet : int32_t {
    rc30mAh = 0,          ///< 30 mAh
    rc100mAh = 1,         ///< 100 mAh
    rc200mAh = 2,         ///< 200 mAh
    rc300mAh = 3,         ///< 300 mAh
    rcGreater300mAh = 4,  ///< more than 300 mAh
};

/// What a charger channel is doing (the native MbcChannelStateEnum's values).
enum class MbcChannelStateEnumNet : int32_t {
    csIdleNoBattery = 0,          ///< idle, no battery
    csIdleChargeFinished = 1,     ///< idle, charged
    csCapacityTestPrecharge = 2,  ///< capacity test: charging first
    csCapacityTestDischarge = 3,  ///< capacity test: discharging
    csRefreshBattery = 4,         ///< refreshing the battery
    csCharge = 5,                 ///< charging
    csDischarge = 6,              ///< discharging
    csError = 7,                  ///< failed
};

/// The MEA cleaning device (family 39; request 0x4A, wValue 0x0E01-0x0E07).
class CMeaCleanDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CMeaCleanDeviceNet();
    /// The native device (null once disposed).
    CMeaCleanDevice* pMeaClean() const { return static_cast<CMeaCleanDevice*>(m_pVekUsb); }

    /// Starts a run (OUT 0x0E01, wIndex 1, no data).
    void Start();
    /// Stops the run (OUT 0x0E01, wIndex 0, no data).
    void Stop();
    /// Whether a run is going on (IN 0x0E01).
    bool IsRunning();
    /// The voltage slope (0x0E02).
    uint32_t GetSlope();
    /// Sets the voltage slope.
    void SetSlope(uint32_t value);
    /// The cycles of a run (0x0E03).
    uint32_t GetCycles();
    /// Sets the cycles of a run.
    void SetCycles(uint32_t value);
    /// The minimum voltage (0x0E04).
    int32_t GetMinVoltage();
    /// Sets the minimum voltage.
    void SetMinVoltage(int32_t value);
    /// The maximum voltage (0x0E05).
    int32_t GetMaxVoltage();
    /// Sets the maximum voltage.
    void SetMaxVoltage(int32_t value);
    /// The output voltage now (0x0E06).
    int32_t GetOutputVoltage();
    /// The current cycle (0x0E07).
    int32_t GetCycle();

private:
    CMeaCleanDevice& Clean() const { return static_cast<CMeaCleanDevice&>(Native()); }
};

/// The MEA coating device (family 40; request 0x4A, wValue 0x0E81-0x0E8B).
class CMeaCoatDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CMeaCoatDeviceNet();
    /// The native device (null once disposed).
    CMeaCoatDevice* pMeaCoat() const { return static_cast<CMeaCoatDevice*>(m_pVekUsb); }

    /// Starts a run (OUT 0x0E81, wIndex 1, no data).
    void Start();
    /// Stops the run (OUT 0x0E81, wIndex 0, no data).
    void Stop();
    /// Whether a run is going on (IN 0x0E81).
    bool IsRunning();
    /// The current slope (0x0E82).
    int32_t GetSlope();
    /// Sets the current slope.
    void SetSlope(int32_t value);
    /// The plateau duration (0x0E83).
    uint32_t GetDuration();
    /// Sets the plateau duration.
    void SetDuration(uint32_t value);
    /// The maximum current (0x0E84).
    uint32_t GetMaxCurrent();
    /// Sets the maximum current.
    void SetMaxCurrent(uint32_t value);
    /// The offset current (0x0E85).
    int32_t GetOffsetCurrent();
    /// Sets the offset current.
    void SetOffsetCurrent(int32_t value);
    /// The output current now (0x0E86).
    int32_t GetOutputCurrent();
    /// The time spent in the plateau (0x0E87).
    int32_t GetTimeInPlateau();
    /// The pause duration (0x0E88).
    uint32_t GetPauseDuration();
    /// Sets the pause duration.
    void SetPauseDuration(uint32_t value);
    /// The time spent in the pause (0x0E89).
    int32_t GetTimeInPause();
    /// The cycles of a run (0x0E8A).
    uint32_t GetCycles();
    /// Sets the cycles of a run.
    void SetCycles(uint32_t value);
    /// The current cycle (0x0E8B).
    int32_t GetCurrentCycle();

private:
    CMeaCoatDevice& Coat() const { return static_cast<CMeaCoatDevice&>(Native()); }
};

/// The battery charger (family 42; request 0x4A, wValue 0x1001-0x100F, the
/// channel 0-65535 in wIndex).
class CMultiBatteryChargerDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CMultiBatteryChargerDeviceNet();
    /// The native device (null once disposed).
    CMultiBatteryChargerDevice* pMultiBatteryCharger() const
    {
        return static_cast<CMultiBatteryChargerDevice*>(m_pVekUsb);
    }

    /// The charge current of a channel (0x1001).
    uint32_t GetChargeCurrent(uint32_t channel);
    /// The discharge current (0x1002).
    uint32_t GetDischargeCurrent(uint32_t channel);
    /// The final discharge voltage (0x1003).
    uint32_t GetFinalDischargeVoltage(uint32_t channel);
    /// Sets the final discharge voltage.
    void SetFinalDischargeVoltage(uint32_t channel, uint32_t value);
    /// The discharged capacity (0x1004).
    uint32_t GetDischargeCapacity(uint32_t channel);
    /// The battery voltage (0x1005).
    uint32_t GetBatteryVoltage(uint32_t channel);
    /// Resets the channel (OUT 0x1006, no data).
    void ChannelReset(uint32_t channel);
    /// The number of channels (0x1007, wIndex 0).
    uint32_t GetChannels();
    /// How the channel charges (0x1008).
    MbcChargingModeEnumNet GetChargingMode(uint32_t channel);
    /// Sets how the channel charges.
    void SetChargingMode(uint32_t channel, MbcChargingModeEnumNet mode);
    /// Starts a capacity test of the channel (OUT 0x1009, no data).
    void CapacityTest(uint32_t channel);
    /// What the channel is doing (0x100A).
    MbcChannelStateEnumNet GetChannelState(uint32_t channel);
    /// The charged capacity (0x100B).
    uint32_t GetChargeCapacity(uint32_t channel);
    /// The discharge current set point (0x100C).
    uint32_t GetDischargeCurrentSetPoint(uint32_t channel);
    /// Sets the discharge current set point.
    void SetDischargeCurrentSetPoint(uint32_t channel, uint32_t value);
    /// The proportional coefficient of charging (0x100D, wIndex 0).
    uint32_t GetChargingPCoefficient();
    /// Sets the proportional coefficient of charging.
    void SetChargingPCoefficient(uint32_t value);
    /// Sets the rated capacity until the device restarts (0x100E).
    void SetRatedCapacityVolatile(uint32_t channel, MbcRatedCapacityEnumNet capacity);
    /// The rated capacity (0x100F).
    MbcRatedCapacityEnumNet GetRatedCapacity(uint32_t channel);
    /// Sets the rated capacity, kept by the device.
    void SetRatedCapacity(uint32_t channel, MbcRatedCapacityEnumNet capacity);

private:
    CMultiBatteryChargerDevice& Charger() const { return static_cast<CMultiBatteryChargerDevice&>(Native()); }
};

/// The electrode coating device: one 32-bit register per command number
/// (request 0x4A, wValue 0x1401, the command in wIndex). Its devices are
/// listed in family 43; the class reports VEK_DEVICE_USB (2), so Connect()
/// takes the first device of the maker: connect it by its list entry.
class CLumbrelDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device.
    CLumbrelDeviceNet();
    /// The native device (null once disposed).
    CLumbrelDevice* pLumbrel() const { return static_cast<CLumbrelDevice*>(m_pVekUsb); }

    /// The register of a command.
    uint32_t GetCommand(uint16_t command);
    /// Sets the register of a command.
    void SetCommand(uint16_t command, uint32_t value);

private:
    CLumbrelDevice& Lumbrel() const { return static_cast<CLumbrelDevice&>(Native()); }
};

}  // namespace Vek::Usb
