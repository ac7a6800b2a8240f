// The digital sources of the acquisition object API: one enumeration per
// amplifier family, whose members are the first values of the sources that
// can be routed to a digital target, and the family's table pairing every
// member with its bit count (the last member only ends the table, 0 bits).
// DigitalSourceGeneral names a source of any family by the enumeration's
// type; DigitalSource<T> of one family.
//
// Contract: plain values and constant tables; any thread, never blocks,
// never fails (an unknown type has an empty table, a value that is no
// member has 0 bits).
#pragma once

#include <cstdint>
#include <span>
#include <typeindex>

namespace Vek::Usb {

enum class KestanDigitalSourceEnumNet : int32_t {
    DigitalInOfOutPort = 0x0,
    DigitalIn = 0x10,
    DigitalPulse = 0x20,
    Feedback = 0x40,
    AuxIn = 0x60,
    Zero = 0x62,
    One = 0x63,
    HS1Trigger1Status = 0x64,
    HS1Trigger2Status = 0x66,
    HS1Trigger3Status = 0x68,
    HS1Trigger4Status = 0x6A,
    HS1Trigger5Status = 0x6C,
    HS1Trigger6Status = 0x6E,
    HS1Sideband1 = 0x70,
    HS1Sideband2 = 0x80,
    HS1Sideband3 = 0x90,
    HS1Sideband4 = 0xA0,
    HS1Sideband5 = 0xB0,
    HS1Sideband6 = 0xC0,
    HS2Trigger1Status = 0xD0,
    HS2Trigger2Status = 0xD2,
    HS2Trigger3Status = 0xD4,
    HS2Trigger4Status = 0xD6,
    HS2Trigger5Status = 0xD8,
    HS2Trigger6Status = 0xDA,
    HS2Sideband1 = 0xDC,
    HS2Sideband2 = 0xEC,
    HS2Sideband3 = 0xFC,
    HS2Sideband4 = 0x10C,
    HS2Sideband5 = 0x11C,
    HS2Sideband6 = 0x12C,
    PulseGenerator = 0x13C,
    DigitalOutStimulator = 0x140,
    DigitalData = 0x150,
    DeviceRunStatus = 0x170,
    LastPosition = 0x174,
};
enum class MultiwellDigitalSourceEnumNet : int32_t {
    DigitalInOfOutPort = 0x0,
    DigitalIn = 0x10,
    DigitalPulse = 0x20,
    Feedback = 0x40,
    AuxIn = 0x60,
    Zero = 0x62,
    One = 0x63,
    HS1Trigger1Status = 0x64,
    HS1Trigger2Status = 0x66,
    HS1Sideband1 = 0x70,
    HS1Sideband2 = 0x80,
    HS2Trigger1Status = 0xD0,
    HS2Trigger2Status = 0xD2,
    HS2Sideband1 = 0xDC,
    HS2Sideband2 = 0xEC,
    PulseGenerator = 0x13C,
    DigitalOutStimulator = 0x140,
    DigitalData = 0x150,
    DeviceRunStatus = 0x170,
    LastPosition = 0x174,
};
enum class TrevolanDigitalSourceEnumNet : int32_t {
    DigitalInOfOutPort = 0x0,
    DigitalIn = 0x10,
    DigitalPulse = 0x20,
    Feedback = 0x40,
    AuxIn = 0x60,
    Zero = 0x62,
    One = 0x63,
    HS1Trigger1Status = 0x64,
    HS1Trigger2Status = 0x66,
    HS1Trigger3Status = 0x68,
    HS1Sideband1 = 0x70,
    HS1Sideband2 = 0x80,
    HS1Sideband3 = 0x90,
    PulseGenerator = 0x13C,
    DigitalOutStimulator = 0x140,
    DigitalData = 0x150,
    DeviceRunStatus = 0x170,
    LastPosition = 0x174,
};
enum class VorlanDigitalSourceEnumNet : int32_t {
    DigitalInOfOutPort = 0x0,
    DigitalIn = 0x10,
    DigitalPulse = 0x20,
    Feedback = 0x40,
    AuxIn = 0x60,
    Zero = 0x62,
    One = 0x63,
    PulseGenerator = 0x64,
    DigDataFromReceiver = 0x80,
    DigitalOutStimulator = 0xC0,
    DigitalData = 0xD0,
    DeviceRunStatus = 0xF0,
    DigStreamFromReceiver = 0x100,
    LastPosition = 0x140,
};
enum class KYUDigitalSourceEnumNet : int32_t {
    DigitalInOfOutPort = 0x0,
    DigitalIn = 0x10,
    DigitalPulse = 0x100,
    Feedback = 0x200,
    AuxIn = 0x300,
    Zero = 0x302,
    One = 0x303,
    PulseGenerator = 0x308,
    DigitalOutStimulator = 0x310,
    DigitalData = 0x400,
    DeviceRunStatus = 0x500,
    KYU1DigitalData1 = 0x3000,
    KYU1DigitalData2 = 0x3100,
    KYU1HS1Sideband1TriggerStatus = 0x4000,
    KYU1HS1Sideband2TriggerStatus = 0x4002,
    KYU1HS2Sideband1TriggerStatus = 0x4004,
    KYU1HS2Sideband2TriggerStatus = 0x4006,
    KYU1HS3Sideband1TriggerStatus = 0x4008,
    KYU1HS3Sideband2TriggerStatus = 0x400A,
    KYU1HS4Sideband1TriggerStatus = 0x400C,
    KYU1HS4Sideband2TriggerStatus = 0x400E,
    KYU1LEDStim1TriggerStatus = 0x4010,
    KYU1LEDStim2TriggerStatus = 0x4012,
    KYU1LEDStim3TriggerStatus = 0x4014,
    KYU1LEDStim4TriggerStatus = 0x4016,
    KYU1HS1Sideband1 = 0x4200,
    KYU1HS1Sideband2 = 0x4300,
    KYU1HS2Sideband1 = 0x4400,
    KYU1HS2Sideband2 = 0x4500,
    KYU1HS3Sideband1 = 0x4600,
    KYU1HS3Sideband2 = 0x4700,
    KYU1HS4Sideband1 = 0x4800,
    KYU1HS4Sideband2 = 0x4900,
    KYU1LEDStim1 = 0x4A00,
    KYU1LEDStim2 = 0x4B00,
    KYU1LEDStim3 = 0x4C00,
    KYU1LEDStim4 = 0x4D00,
    KYU2DigitalData1 = 0x7000,
    KYU2DigitalData2 = 0x7100,
    KYU2HS1Sideband1TriggerStatus = 0x8000,
    KYU2HS1Sideband2TriggerStatus = 0x8002,
    KYU2HS2Sideband1TriggerStatus = 0x8004,
    KYU2HS2Sideband2TriggerStatus = 0x8006,
    KYU2HS3Sideband1TriggerStatus = 0x8008,
    KYU2HS3Sideband2TriggerStatus = 0x800A,
    KYU2HS4Sideband1TriggerStatus = 0x800C,
    KYU2HS4Sideband2TriggerStatus = 0x800E,
    KYU2LEDStim1TriggerStatus = 0x8010,
    KYU2LEDStim2TriggerStatus = 0x8012,
    KYU2LEDStim3TriggerStatus = 0x8014,
    KYU2LEDStim4TriggerStatus = 0x8016,
    KYU2HS1Sideband1 = 0x8200,
    KYU2HS1Sideband2 = 0x8300,
    KYU2HS2Sideband1 = 0x8400,
    KYU2HS2Sideband2 = 0x8500,
    KYU2HS3Sideband1 = 0x8600,
    KYU2HS3Sideband2 = 0x8700,
    KYU2HS4Sideband1 = 0x8800,
    KYU2HS4Sideband2 = 0x8900,
    KYU2LEDStim1 = 0x8A00,
    KYU2LEDStim2 = 0x8B00,
    KYU2LEDStim3 = 0x8C00,
    KYU2LEDStim4 = 0x8D00,
    LastPosition = 0xFF00,
};
enum class Kestan_256DigitalSourceEnumNet : int32_t {
    DigitalInOfOutPort = 0x0,
    DigitalIn = 0x10,
    DigitalPulse = 0x100,
    Feedback = 0x200,
    AuxIn = 0x300,
    Zero = 0x302,
    One = 0x303,
    DeviceRunStatus = 0x304,
    PulseGenerator = 0x308,
    DigitalOutStimulator = 0x310,
    DigitalData = 0x400,
    HS1Trigger1Status = 0x4000,
    HS1Trigger2Status = 0x4002,
    HS1Trigger3Status = 0x4004,
    HS1Trigger4Status = 0x4006,
    HS1Trigger5Status = 0x4008,
    HS1Trigger6Status = 0x400A,
    HS1Trigger7Status = 0x400C,
    HS1Trigger8Status = 0x400E,
    HS1Trigger9Status = 0x4010,
    HS1Trigger10Status = 0x4012,
    HS1Trigger11Status = 0x4014,
    HS1Trigger12Status = 0x4016,
    HS1Trigger13Status = 0x4018,
    HS1Trigger14Status = 0x401A,
    HS1Trigger15Status = 0x401C,
    HS1Trigger16Status = 0x401E,
    HS1Trigger17Status = 0x4100,
    HS1Trigger18Status = 0x4102,
    HS1Sideband1 = 0x4200,
    HS1Sideband2 = 0x4300,
    HS1Sideband3 = 0x4400,
    HS1Sideband4 = 0x4500,
    HS1Sideband5 = 0x4600,
    HS1Sideband6 = 0x4700,
    HS1Sideband7 = 0x4800,
    HS1Sideband8 = 0x4900,
    HS1Sideband9 = 0x4A00,
    HS1Sideband10 = 0x4B00,
    HS1Sideband11 = 0x4C00,
    HS1Sideband12 = 0x4D00,
    HS1Sideband13 = 0x4E00,
    HS1Sideband14 = 0x4F00,
    HS1Sideband15 = 0x5000,
    HS1Sideband16 = 0x5100,
    HS1Sideband17 = 0x5200,
    HS1Sideband18 = 0x5300,
    HS2Trigger1Status = 0x8000,
    HS2Trigger2Status = 0x8002,
    HS2Trigger3Status = 0x8004,
    HS2Trigger4Status = 0x8006,
    HS2Trigger5Status = 0x8008,
    HS2Trigger6Status = 0x800A,
    HS2Trigger7Status = 0x800C,
    HS2Trigger8Status = 0x800E,
    HS2Trigger9Status = 0x8010,
    HS2Trigger10Status = 0x8012,
    HS2Trigger11Status = 0x8014,
    HS2Trigger12Status = 0x8016,
    HS2Trigger13Status = 0x8018,
    HS2Trigger14Status = 0x801A,
    HS2Trigger15Status = 0x801C,
    HS2Trigger16Status = 0x801E,
    HS2Trigger17Status = 0x8100,
    HS2Trigger18Status = 0x8102,
    HS2Sideband1 = 0x8200,
    HS2Sideband2 = 0x8300,
    HS2Sideband3 = 0x8400,
    HS2Sideband4 = 0x8500,
    HS2Sideband5 = 0x8600,
    HS2Sideband6 = 0x8700,
    HS2Sideband7 = 0x8800,
    HS2Sideband8 = 0x8900,
    HS2Sideband9 = 0x8A00,
    HS2Sideband10 = 0x8B00,
    HS2Sideband11 = 0x8C00,
    HS2Sideband12 = 0x8D00,
    HS2Sideband13 = 0x8E00,
    HS2Sideband14 = 0x8F00,
    HS2Sideband15 = 0x9000,
    HS2Sideband16 = 0x9100,
    HS2Sideband17 = 0x9200,
    HS2Sideband18 = 0x9300,
    LastPosition = 0xFF00,
};
enum class YZEL_DACQDigitalSourceEnumNet : int32_t {
    DigitalInOfOutPort = 0x0,
    DigitalIn = 0x10,
    DigitalPulse = 0x100,
    Feedback = 0x200,
    AuxIn = 0x300,
    Zero = 0x302,
    One = 0x303,
    DeviceRunStatus = 0x304,
    PulseGenerator = 0x308,
    DigitalOutStimulator = 0x310,
    DigitalData = 0x400,
    HS1DigitalData1 = 0x3000,
    HS2DigitalData1 = 0x7000,
    LastPosition = 0xFF00,
};

// One row of a family's table: a source's first value and its bit count.
struct DigitalSourceRow {
    int32_t value;
    int32_t bits;
};

inline constexpr DigitalSourceRow kKestanDigitalSourceTable[] = {
    {0x0, 16}, {0x10, 16}, {0x20, 32}, {0x40, 32}, {0x60, 2}, {0x62, 1},
    {0x63, 1}, {0x64, 2}, {0x66, 2}, {0x68, 2}, {0x6A, 2}, {0x6C, 2},
    {0x6E, 2}, {0x70, 16}, {0x80, 16}, {0x90, 16}, {0xA0, 16}, {0xB0, 16},
    {0xC0, 16}, {0xD0, 2}, {0xD2, 2}, {0xD4, 2}, {0xD6, 2}, {0xD8, 2},
    {0xDA, 2}, {0xDC, 16}, {0xEC, 16}, {0xFC, 16}, {0x10C, 16}, {0x11C, 16},
    {0x12C, 16}, {0x13C, 2}, {0x140, 16}, {0x150, 32}, {0x170, 4}, {0x174, 0},
};
inline constexpr DigitalSourceRow kMultiwellDigitalSourceTable[] = {
    {0x0, 16}, {0x10, 16}, {0x20, 32}, {0x40, 32}, {0x60, 2}, {0x62, 1},
    {0x63, 1}, {0x64, 2}, {0x66, 2}, {0x70, 16}, {0x80, 16}, {0xD0, 2},
    {0xD2, 2}, {0xDC, 16}, {0xEC, 16}, {0x13C, 2}, {0x140, 16}, {0x150, 32},
    {0x170, 4}, {0x174, 0},
};
inline constexpr DigitalSourceRow kTrevolanDigitalSourceTable[] = {
    {0x0, 16}, {0x10, 16}, {0x20, 32}, {0x40, 32}, {0x60, 2}, {0x62, 1},
    {0x63, 1}, {0x64, 2}, {0x66, 2}, {0x68, 2}, {0x70, 16}, {0x80, 16},
    {0x90, 16}, {0x13C, 2}, {0x140, 16}, {0x150, 32}, {0x170, 4}, {0x174, 0},
};
inline constexpr DigitalSourceRow kVorlanDigitalSourceTable[] = {
    {0x0, 16}, {0x10, 16}, {0x20, 32}, {0x40, 32}, {0x60, 2}, {0x62, 1},
    {0x63, 1}, {0x64, 8}, {0x80, 64}, {0xC0, 16}, {0xD0, 32}, {0xF0, 2},
    {0x100, 64}, {0x140, 0},
};
inline constexpr DigitalSourceRow kKYUDigitalSourceTable[] = {
    {0x0, 16}, {0x10, 16}, {0x100, 32}, {0x200, 32}, {0x300, 2}, {0x302, 1},
    {0x303, 1}, {0x308, 8}, {0x310, 16}, {0x400, 32}, {0x500, 8}, {0x3000, 32},
    {0x3100, 32}, {0x4000, 2}, {0x4002, 2}, {0x4004, 2}, {0x4006, 2}, {0x4008, 2},
    {0x400A, 2}, {0x400C, 2}, {0x400E, 2}, {0x4010, 2}, {0x4012, 2}, {0x4014, 2},
    {0x4016, 2}, {0x4200, 16}, {0x4300, 16}, {0x4400, 16}, {0x4500, 16}, {0x4600, 16},
    {0x4700, 16}, {0x4800, 16}, {0x4900, 16}, {0x4A00, 16}, {0x4B00, 16}, {0x4C00, 16},
    {0x4D00, 16}, {0x7000, 32}, {0x7100, 32}, {0x8000, 2}, {0x8002, 2}, {0x8004, 2},
    {0x8006, 2}, {0x8008, 2}, {0x800A, 2}, {0x800C, 2}, {0x800E, 2}, {0x8010, 2},
    {0x8012, 2}, {0x8014, 2}, {0x8016, 2}, {0x8200, 16}, {0x8300, 16}, {0x8400, 16},
    {0x8500, 16}, {0x8600, 16}, {0x8700, 16}, {0x8800, 16}, {0x8900, 16}, {0x8A00, 16},
    {0x8B00, 16}, {0x8C00, 16}, {0x8D00, 16}, {0xFF00, 0},
};
inline constexpr DigitalSourceRow kKestan_256DigitalSourceTable[] = {
    {0x0, 16}, {0x10, 16}, {0x100, 32}, {0x200, 32}, {0x300, 2}, {0x302, 1},
    {0x303, 1}, {0x304, 4}, {0x308, 8}, {0x310, 16}, {0x400, 32}, {0x4000, 2},
    {0x4002, 2}, {0x4004, 2}, {0x4006, 2}, {0x4008, 2}, {0x400A, 2}, {0x400C, 2},
    {0x400E, 2}, {0x4010, 2}, {0x4012, 2}, {0x4014, 2}, {0x4016, 2}, {0x4018, 2},
    {0x401A, 2}, {0x401C, 2}, {0x401E, 2}, {0x4100, 2}, {0x4102, 2}, {0x4200, 16},
    {0x4300, 16}, {0x4400, 16}, {0x4500, 16}, {0x4600, 16}, {0x4700, 16}, {0x4800, 16},
    {0x4900, 16}, {0x4A00, 16}, {0x4B00, 16}, {0x4C00, 16}, {0x4D00, 16}, {0x4E00, 16},
    {0x4F00, 16}, {0x5000, 16}, {0x5100, 16}, {0x5200, 16}, {0x5300, 16}, {0x8000, 2},
    {0x8002, 2}, {0x8004, 2}, {0x8006, 2}, {0x8008, 2}, {0x800A, 2}, {0x800C, 2},
    {0x800E, 2}, {0x8010, 2}, {0x8012, 2}, {0x8014, 2}, {0x8016, 2}, {0x8018, 2},
    {0x801A, 2}, {0x801C, 2}, {0x801E, 2}, {0x8100, 2}, {0x8102, 2}, {0x8200, 16},
    {0x8300, 16}, {0x8400, 16}, {0x8500, 16}, {0x8600, 16}, {0x8700, 16}, {0x8800, 16},
    {0x8900, 16}, {0x8A00, 16}, {0x8B00, 16}, {0x8C00, 16}, {0x8D00, 16}, {0x8E00, 16},
    {0x8F00, 16}, {0x9000, 16}, {0x9100, 16}, {0x9200, 16}, {0x9300, 16}, {0xFF00, 0},
};
inline constexpr DigitalSourceRow kYZEL_DACQDigitalSourceTable[] = {
    {0x0, 16}, {0x10, 16}, {0x100, 32}, {0x200, 32}, {0x300, 2}, {0x302, 1},
    {0x303, 1}, {0x304, 4}, {0x308, 8}, {0x310, 16}, {0x400, 32}, {0x3000, 4},
    {0x7000, 4}, {0xFF00, 0},
};

template <typename T>
struct DigitalSourceTraits;
template <>
struct DigitalSourceTraits<KestanDigitalSourceEnumNet> {
    static constexpr std::span<const DigitalSourceRow> rows{kKestanDigitalSourceTable};
};
template <>
struct DigitalSourceTraits<MultiwellDigitalSourceEnumNet> {
    static constexpr std::span<const DigitalSourceRow> rows{kMultiwellDigitalSourceTable};
};
template <>
struct DigitalSourceTraits<TrevolanDigitalSourceEnumNet> {
    static constexpr std::span<const DigitalSourceRow> rows{kTrevolanDigitalSourceTable};
};
template <>
struct DigitalSourceTraits<VorlanDigitalSourceEnumNet> {
    static constexpr std::span<const DigitalSourceRow> rows{kVorlanDigitalSourceTable};
};
template <>
struct DigitalSourceTraits<KYUDigitalSourceEnumNet> {
    static constexpr std::span<const DigitalSourceRow> rows{kKYUDigitalSourceTable};
};
template <>
struct DigitalSourceTraits<Kestan_256DigitalSourceEnumNet> {
    static constexpr std::span<const DigitalSourceRow> rows{kKestan_256DigitalSourceTable};
};
template <>
struct DigitalSourceTraits<YZEL_DACQDigitalSourceEnumNet> {
    static constexpr std::span<const DigitalSourceRow> rows{kYZEL_DACQDigitalSourceTable};
};

namespace detail {
constexpr int32_t BitsOf(std::span<const DigitalSourceRow> rows, int32_t source)
{
    for (const DigitalSourceRow& row : rows) {
        if (row.value == source) {
            return row.bits;
        }
    }
    return 0;
}
}  // namespace detail

class DigitalSourceGeneral {
public:
    DigitalSourceGeneral(std::type_index type, int32_t source) : _type(type), _source(source) {}
    explicit DigitalSourceGeneral(std::type_index type) : _type(type), _source(0) {}

    int32_t Source() const { return _source; }
    void Source(int32_t source) { _source = source; }
    std::type_index Type() const { return _type; }

    // The table of the enumeration type; empty for a type that is none of them.
    static std::span<const DigitalSourceRow> list(std::type_index type);
    static int32_t size(std::type_index type) { return int32_t(list(type).size()); }
    static int32_t MaxBitNumber(std::type_index type, int32_t source) { return detail::BitsOf(list(type), source); }
    int32_t MaxBitNumber(int32_t source) const { return MaxBitNumber(_type, source); }
    int32_t MaxBitNumber() const { return MaxBitNumber(_type, _source); }

private:
    std::type_index _type;
    int32_t _source;
};

template <typename T>
class DigitalSource {
public:
    DigitalSource() : _source(T{}) {}
    explicit DigitalSource(T source) : _source(source) {}

    T Source() const { return _source; }
    void Source(T source) { _source = source; }

    static std::span<const DigitalSourceRow> list() { return DigitalSourceTraits<T>::rows; }
    static int32_t size() { return int32_t(list().size()); }
    static int32_t MaxBitNumberStatic(T source) { return detail::BitsOf(list(), int32_t(source)); }
    int32_t MaxBitNumber(T source) const { return MaxBitNumberStatic(source); }
    int32_t MaxBitNumber() const { return MaxBitNumberStatic(_source); }

private:
    T _source;
};

}  // namespace Vek::Usb
