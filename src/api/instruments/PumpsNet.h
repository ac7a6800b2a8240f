/// @file
/// The object API of the perfusion and pressure instruments over
/// instruments/pumps: the pump and pressure system CGLK_DeviceNet (family 30)
/// with CGLK_FunctionNet, the pressure and pump controller CBVTDeviceNet
/// (family 44) with CBVTFunctionNet, the pump parameters CPemrithFunctionNet,
/// the pressure-curve programmer CProgramPressureCurveNet, the peristaltic
/// pump CPeristalticPumpDeviceNet (family 35) and TK_Pump_Mode_Type_EnumNet.
///
/// Failures: every method of the function wrappers records its status on
/// the device (its status of last command) and throws CUsbExceptionNet when
/// the device's exceptions are enabled; with exceptions disabled a failed
/// getter answers 0 (pairs 0 and 0). Statuses: 0xE0100900 for an answer
/// shorter than its value, 0xA010000D for a refused argument (nothing sent),
/// 0xE0100013 while disconnected or once the wrapper or its device is
/// disposed, a device or bus status otherwise (0xA0110004 "VekBus timeout"
/// for a bus slave that does not answer).
///
/// Threads: every method runs on the caller's thread and blocks for its
/// requests under the device's request lock. No events. The units of the
/// pump, pressure, voltage and curve values are the firmware's.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/core/VekUsbNet.h"
#include "api/robotics/BusFunctionNet.h"
#include "api/robotics/VekBusNet.h"
#include "api/robotics/VekBus_MotorControlNet.h"
#include "api/robotics/VekBus_SensorNet.h"
#include "instruments/pumps/PumpDevices.h"
#include "instruments/pumps/PumpFunctions.h"

namespace Vek::Usb {

/// How a pump is driven (the native TK_Pump_Mode_Type_Enum's values).
enum class TK_Pump_Mode_Type_EnumNet : int32_t {
    Manual = 1,   ///< by hand
    Digital = 2,  ///< by a digital input
    Analog = 3,   ///< by an analog voltage
};

/// The pump and pressure system's function (request 0x4A, wValue
/// 0x0C02-0x0C33; pump and channel numbers are wIndex).
class CGLK_FunctionNet : public BusFunctionNet<CGLK_Function> {
public:
    /// (device): makes and owns a new native function on the device's native
    /// object; (device, container): adopts one (BusFunctionNet.h).
    using BusFunctionNet::BusFunctionNet;

    /// A pump's maximal speed (0x0C02, 2 bytes).
    uint16_t GetPumpMaxSpeed(uint16_t pump);
    /// Sets a pump's maximal speed.
    void SetPumpMaxSpeed(uint16_t pump, uint16_t value);
    /// A pump's speed unit (0x0C03).
    int32_t GetPumpSpeedUnit(uint16_t pump);
    /// Sets a pump's speed unit.
    void SetPumpSpeedUnit(uint16_t pump, int32_t value);
    /// How a pump is driven (0x0C04).
    TK_Pump_Mode_Type_EnumNet GetPumpModeType(uint16_t pump);
    /// Sets how a pump is driven.
    void SetPumpModeType(uint16_t pump, TK_Pump_Mode_Type_EnumNet mode);
    /// The pump coupling (0x0C05).
    uint32_t GetPumpCouple();
    /// Sets the pump coupling.
    void SetPumpCouple(uint32_t value);
    /// Whether the speed ratio is enabled (0x0C06).
    uint32_t GetPumpEnableSpeedRatio();
    /// Enables or disables the speed ratio.
    void SetPumpEnableSpeedRatio(uint32_t value);
    /// A pump's manual on/off state (0x0C10).
    uint32_t GetPumpManualOnOff(uint16_t pump);
    /// Sets a pump's manual on/off state.
    void SetPumpManualOnOff(uint16_t pump, uint32_t value);
    /// A pump's two function speeds (0x0C11, {i16, i16}).
    void GetPumpFunctionSpeeds(uint16_t pump, int16_t& a, int16_t& b);
    /// Sets a pump's two function speeds.
    void SetPumpFunctionSpeeds(uint16_t pump, int16_t a, int16_t b);
    /// The speed ratio (0x0C12).
    int32_t GetPumpSpeedRatio();
    /// Sets the speed ratio.
    void SetPumpSpeedRatio(int32_t value);
    /// A pump's fast-mode on/off state (0x0C13).
    uint32_t GetPumpFastOnOff(uint16_t pump);
    /// Sets a pump's fast-mode on/off state.
    void SetPumpFastOnOff(uint16_t pump, uint32_t value);
    /// A pump's fast speed, signed (0x0C14, 2 bytes: FF FF is -1).
    int16_t GetPumpFastSpeed(uint16_t pump);
    /// Sets a pump's fast speed.
    void SetPumpFastSpeed(uint16_t pump, int16_t value);
    /// A channel's two analog voltages (0x0C21, {u16, u16}).
    void GetAnalogVoltages(uint16_t channel, uint16_t& a, uint16_t& b);
    /// Sets a channel's two analog voltages.
    void SetAnalogVoltages(uint16_t channel, uint16_t a, uint16_t b);
    /// Whether a channel uses its bubble detector (0x0C22).
    uint32_t GetUseBubble(uint16_t channel);
    /// Sets whether a channel uses its bubble detector.
    void SetUseBubble(uint16_t channel, uint32_t value);
    /// The supply voltage, unsigned (0x0C30, 2 bytes: FF FF is 65535).
    uint16_t GetSupplyVoltage();
    /// A channel's analog input voltage (0x0C31).
    uint16_t GetAnalogVoltage(uint16_t channel);
    /// A channel's digital input (0x0C32).
    uint16_t GetDigitalIn(uint16_t channel);
    /// The bubble detectors' state (0x0C33).
    uint16_t GetBubbleState();
};

/// The pressure and pump controller's function (request 0x4A, wValue
/// 0x1203-0x1299).
class CBVTFunctionNet : public BusFunctionNet<CBVTFunction> {
public:
    /// (device): makes and owns a new native function on the device's native
    /// object; (device, container): adopts one (BusFunctionNet.h).
    using BusFunctionNet::BusFunctionNet;

    /// A pump's speed unit (0x1203).
    int32_t GetPumpSpeedUnit(uint16_t pump);
    /// Sets a pump's speed unit.
    void SetPumpSpeedUnit(uint16_t pump, int32_t value);
    /// How a pump is driven (0x1204).
    TK_Pump_Mode_Type_EnumNet GetPumpModeType(uint16_t pump);
    /// Sets how a pump is driven.
    void SetPumpModeType(uint16_t pump, TK_Pump_Mode_Type_EnumNet mode);
    /// A valve's active state (0x1205).
    int32_t GetValveActive(uint16_t valve);
    /// Sets a valve's active state.
    void SetValveActive(uint16_t valve, int32_t value);
    /// Loads a pressure (0x1206, {i32 a, u32 b}); the device is busy while
    /// it does.
    void LoadPressure(int32_t a, uint32_t b);
    /// The busy state (0x1207, {i16, i16}).
    void IsBusy(int16_t& a, int16_t& b);
    /// Fires a pressure pulse (0x1208, {i32, i32}).
    void FirePressurePulse(int32_t a, int32_t b);
    /// Measures the reservoir (0x1209).
    int32_t MeasureReservoir();
    /// A channel's analog voltage range (0x1220, {u16 low, u16 high}).
    void GetAnalogVoltageRange(uint16_t channel, uint16_t& low, uint16_t& high);
    /// Sets a channel's analog voltage range.
    void SetAnalogVoltageRange(uint16_t channel, uint16_t low, uint16_t high);
    /// A channel's pressure range (0x1221, {i32 min, i32 max}).
    void GetPressureRange(uint16_t channel, int32_t& min, int32_t& max);
    /// Sets a channel's pressure range.
    void SetPressureRange(uint16_t channel, int32_t min, int32_t max);
    /// The supply voltage, unsigned (0x1230, 2 bytes).
    uint16_t GetSupplyVoltage();
    /// A channel's analog input voltage (0x1231).
    uint16_t GetAnalogVoltage(uint16_t channel);
    /// A channel's digital input (0x1232).
    uint16_t GetDigitalIn(uint16_t channel);
    /// Takes the present pressure as the offset (0x1299, no data).
    void SetPressureOffset();
};

/// The pump parameters of a Pemrith pump set (request 0x4A, wValue
/// 0x3601-0x3606, 4-byte values). Pump numbers above 65535 are refused with
/// 0xA010000D (nothing sent).
class CPemrithFunctionNet : public BusFunctionNet<CPemrithFunction> {
public:
    /// (device): makes and owns a new native function on the device's native
    /// object; (device, container): adopts one (BusFunctionNet.h).
    using BusFunctionNet::BusFunctionNet;

    /// Sets a pump's frequency (0x3601).
    void SetPumpParameterFrequency(uint32_t pump, uint32_t frequency);
    /// Sets a pump's positive amplitude (0x3602).
    void SetPumpParameterPosAmplitude(uint32_t pump, int32_t amplitude);
    /// Sets a pump's negative amplitude (0x3603).
    void SetPumpParameterNegAmplitude(uint32_t pump, int32_t amplitude);
    /// Sets a pump's capacity (0x3604).
    void SetPumpParameterCapacity(uint32_t pump, uint32_t capacity);
    /// Starts the pumps of the mask (0x3605, wIndex 0).
    void StartPumps(uint32_t pumps);
    /// Stops the pumps of the mask (0x3606, wIndex 0).
    void StopPumps(uint32_t pumps);
};

/// Programs pressure curves on a sensor board of the device bus at
/// (busnumber 0-7, busaddress 0-31): per channel 0-31 the pressures, steps
/// and durations of its points, the point count and the repeats.
class CProgramPressureCurveNet : public BusFunctionNet<CProgramPressureCurve> {
public:
    /// Makes and owns a new native programmer on the device's native object.
    explicit CProgramPressureCurveNet(CVekUsbNet& device) : BusFunctionNet(device) {}

    /// Sends the curve of a channel: the three arrays in blocks of at most
    /// 10 values, then the point count. @throws std::invalid_argument "Array
    /// Lengths do not match" when the arrays' lengths differ (nothing sent).
    /// Channels outside 0-31 and more than 65535 points are refused with
    /// 0xA010000D (nothing sent); the first failing block ends it (nothing
    /// more is sent, its status recorded).
    void Program(uint8_t busnumber, uint8_t busaddress, int32_t channel, const std::vector<int32_t>& pressures,
                 const std::vector<int32_t>& steps, const std::vector<int16_t>& durations);
    /// Sets how often the channel's curve repeats (code 0x69, 4 bytes).
    void SetRepeats(uint8_t busnumber, uint8_t busaddress, int32_t channel, uint32_t repeats);
    /// How often the channel's curve repeats.
    uint32_t GetRepeats(uint8_t busnumber, uint8_t busaddress, int32_t channel);
};

/// The pump and pressure system (family 30, VEK_GLK_DEVICE). The wrapper
/// makes its own function and bus objects on its device, beside the ones
/// the native device owns.
class CGLK_DeviceNet : public CVekUsbNet {
public:
    /// Creates the native device, then the function, bus, motor-control and
    /// sensor wrappers on this device.
    CGLK_DeviceNet();
    /// Lets the wrappers go, then the device.
    ~CGLK_DeviceNet() override;

    /// The native device (null once disposed).
    CGLK_Device* GetGLK_Device() const { return static_cast<CGLK_Device*>(m_pVekUsb); }
    /// The pump and pressure function.
    CGLK_FunctionNet& GLK_Function() { return *m_pGLK_Function; }
    /// The device bus.
    CVekBusNet& VekBus() { return *m_pVekBusNet; }
    /// The motor controllers of the bus.
    CVekBus_MotorControlNet& VekBus_MotorControl() { return *m_pVekBus_MotorControlNet; }
    /// The sensor boards of the bus.
    CVekBus_SensorNet& VekBus_Sensor() { return *m_pVekBus_SensorNet; }

protected:
    /// The function wrapper.
    std::unique_ptr<CGLK_FunctionNet> m_pGLK_Function;
    /// The bus wrapper.
    std::unique_ptr<CVekBusNet> m_pVekBusNet;
    /// The motor-control wrapper.
    std::unique_ptr<CVekBus_MotorControlNet> m_pVekBus_MotorControlNet;
    /// The sensor wrapper.
    std::unique_ptr<CVekBus_SensorNet> m_pVekBus_SensorNet;
};

/// The pressure and pump controller (family 44, VEK_BVT_DEVICE). The wrapper
/// makes its own function and bus objects on its device, beside the ones
/// the native device owns.
class CBVTDeviceNet : public CVekUsbNet {
public:
    /// Creates the native device, then the function, bus, motor-control and
    /// sensor wrappers on this device.
    CBVTDeviceNet();
    /// Lets the wrappers go, then the device.
    ~CBVTDeviceNet() override;

    /// The native device (null once disposed).
    CBVTDevice* GetBVTDevice() const { return static_cast<CBVTDevice*>(m_pVekUsb); }
    /// The pressure and pump function.
    CBVTFunctionNet& BVTFunction() { return *m_pBVTFunction; }
    /// The device bus.
    CVekBusNet& VekBus() { return *m_pVekBusNet; }
    /// The motor controllers of the bus.
    CVekBus_MotorControlNet& VekBus_MotorControl() { return *m_pVekBus_MotorControlNet; }
    /// The sensor boards of the bus.
    CVekBus_SensorNet& VekBus_Sensor() { return *m_pVekBus_SensorNet; }

protected:
    /// The function wrapper.
    std::unique_ptr<CBVTFunctionNet> m_pBVTFunction;
    /// The bus wrapper.
    std::unique_ptr<CVekBusNet> m_pVekBusNet;
    /// The motor-control wrapper.
    std::unique_ptr<CVekBus_MotorControlNet> m_pVekBus_MotorControlNet;
    /// The sensor wrapper.
    std::unique_ptr<CVekBus_SensorNet> m_pVekBus_SensorNet;
};

/// The peristaltic pump (family 35, VEK_PERISTALTIC_PUMP_DEVICE): a plain
/// device of the maker driven entirely through the motor controller of its
/// bus.
class CPeristalticPumpDeviceNet : public CVekUsbNet {
public:
    /// Creates a plain native device and the motor-control wrapper on it.
    CPeristalticPumpDeviceNet();
    /// Lets the motor-control wrapper go, then the device.
    ~CPeristalticPumpDeviceNet() override;

    using CVekUsbNet::Connect;
    /// Connects the first peristaltic pump (family 35) with this lock mask.
    /// Plain status: 0xA0100002 when none is listed, else as Connect(entry).
    uint32_t Connect(uint32_t lockMask) override;
    /// Connects the first peristaltic pump with the default lock mask.
    uint32_t Connect() override;
    /// VEK_PERISTALTIC_PUMP_DEVICE (35).
    DeviceEnumNet GetDeviceEnum() override;

    /// The motor controller that drives the pump.
    CVekBus_MotorControlNet& VekBus_MotorControl() { return *m_pVekBus_MotorControlNet; }

protected:
    /// The motor-control wrapper.
    std::unique_ptr<CVekBus_MotorControlNet> m_pVekBus_MotorControlNet;
};

}  // namespace Vek::Usb
