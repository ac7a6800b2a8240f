/// @file
/// The digital sources of the acquisition object API: one enumeration per
/// amplifier family, whose members are the first values of the sources that
/// can be routed to a digital target, and the family's table pairing every
/// member with its bit count (the last member only ends the table, 0 bits).
/// DigitalSourceGeneral names a source of any family by the enumeration's
/// type; DigitalSource<T> of one family. Members, values and bit counts come
/// from the native lists (acquisition/usb/DacqEnums.h).
///
/// Contract: plain values and constant tables; any thread, never blocks,
/// never fails (an unknown type has an empty table, a value that is no
/// member has 0 bits).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <typeindex>

#include "acquisition/usb/DacqEnums.h"

namespace Vek::Usb {

/// The digital sources of the standard MEA amplifier systems.
enum class KestanDigitalSourceEnumNet : int32_t { VEK_KESTAN_DIGITAL_SOURCES(VEK_SOURCE_MEMBER) };
/// The digital sources of the multiwell systems.
enum class MultiwellDigitalSourceEnumNet : int32_t { VEK_MULTIWELL_DIGITAL_SOURCES(VEK_SOURCE_MEMBER) };
/// The digital sources of the Trevolan systems.
enum class TrevolanDigitalSourceEnumNet : int32_t { VEK_TREVOLAN_DIGITAL_SOURCES(VEK_SOURCE_MEMBER) };
/// The digital sources of the wireless systems.
enum class VorlanDigitalSourceEnumNet : int32_t { VEK_VORLAN_DIGITAL_SOURCES(VEK_SOURCE_MEMBER) };
/// The digital sources of the signal collector systems.
enum class KYUDigitalSourceEnumNet : int32_t { VEK_KYU_DIGITAL_SOURCES(VEK_SOURCE_MEMBER) };
/// The digital sources of the 256-channel systems.
enum class Kestan_256DigitalSourceEnumNet : int32_t { VEK_KESTAN_256_DIGITAL_SOURCES(VEK_SOURCE_MEMBER) };
/// The digital sources of the YZEL acquisition systems.
enum class YZEL_DACQDigitalSourceEnumNet : int32_t { VEK_YZEL_DACQ_DIGITAL_SOURCES(VEK_SOURCE_MEMBER) };

/// One row of a family's table: a source's first value and its bit count.
struct DigitalSourceRow {
    /// The source's first value (its enumeration member).
    int32_t value;
    /// Bits the source spans from there (0: the row only ends the table).
    int32_t bits;
};

#define VEK_NET_SOURCE_ROW(name, value, bits) {int32_t(value), int32_t(bits)},

// The tables, made from the native lists (acquisition/usb/DacqEnums.h) as
// the enumerations above are.

/// The Kestan family's table.
inline constexpr DigitalSourceRow kKestanDigitalSourceTable[] = {VEK_KESTAN_DIGITAL_SOURCES(VEK_NET_SOURCE_ROW)};
/// The Multiwell family's table.
inline constexpr DigitalSourceRow kMultiwellDigitalSourceTable[] = {VEK_MULTIWELL_DIGITAL_SOURCES(VEK_NET_SOURCE_ROW)};
/// The Trevolan family's table.
inline constexpr DigitalSourceRow kTrevolanDigitalSourceTable[] = {VEK_TREVOLAN_DIGITAL_SOURCES(VEK_NET_SOURCE_ROW)};
namespace detail {
/// The rows of a native table (acquisition/usb/DacqEnums.h) as this API's rows.
template <size_t N>
constexpr std::array<DigitalSourceRow, N> RowsOf(const ::DigitalSourceRow (&native)[N])
{
    std::array<DigitalSourceRow, N> rows{};
    for (size_t i = 0; i < N; ++i)
        rows[i] = {int32_t(native[i].firstValue), int32_t(native[i].bitCount)};
    return rows;
}
}  // namespace detail

/// The Vorlan family's table: the rows of the one native table that the
/// headstage stimulators' trigger routing reads (::kVorlanDigitalSourceTable).
inline constexpr std::array<DigitalSourceRow, std::size(::kVorlanDigitalSourceTable)> kVorlanDigitalSourceTable =
    detail::RowsOf(::kVorlanDigitalSourceTable);
/// The KYU family's table.
inline constexpr DigitalSourceRow kKYUDigitalSourceTable[] = {VEK_KYU_DIGITAL_SOURCES(VEK_NET_SOURCE_ROW)};
/// The Kestan_256 family's table.
inline constexpr DigitalSourceRow kKestan_256DigitalSourceTable[] = {VEK_KESTAN_256_DIGITAL_SOURCES(VEK_NET_SOURCE_ROW)};
/// The YZEL_DACQ family's table.
inline constexpr DigitalSourceRow kYZEL_DACQDigitalSourceTable[] = {VEK_YZEL_DACQ_DIGITAL_SOURCES(VEK_NET_SOURCE_ROW)};

/// The table of each digital-source enumeration.
template <typename T>
struct DigitalSourceTraits;
/// The table of KestanDigitalSourceEnumNet.
template <>
struct DigitalSourceTraits<KestanDigitalSourceEnumNet> {
    /// The rows.
    static constexpr std::span<const DigitalSourceRow> rows{kKestanDigitalSourceTable};
};
/// The table of MultiwellDigitalSourceEnumNet.
template <>
struct DigitalSourceTraits<MultiwellDigitalSourceEnumNet> {
    /// The rows.
    static constexpr std::span<const DigitalSourceRow> rows{kMultiwellDigitalSourceTable};
};
/// The table of TrevolanDigitalSourceEnumNet.
template <>
struct DigitalSourceTraits<TrevolanDigitalSourceEnumNet> {
    /// The rows.
    static constexpr std::span<const DigitalSourceRow> rows{kTrevolanDigitalSourceTable};
};
/// The table of VorlanDigitalSourceEnumNet.
template <>
struct DigitalSourceTraits<VorlanDigitalSourceEnumNet> {
    /// The rows.
    static constexpr std::span<const DigitalSourceRow> rows{kVorlanDigitalSourceTable};
};
/// The table of KYUDigitalSourceEnumNet.
template <>
struct DigitalSourceTraits<KYUDigitalSourceEnumNet> {
    /// The rows.
    static constexpr std::span<const DigitalSourceRow> rows{kKYUDigitalSourceTable};
};
/// The table of Kestan_256DigitalSourceEnumNet.
template <>
struct DigitalSourceTraits<Kestan_256DigitalSourceEnumNet> {
    /// The rows.
    static constexpr std::span<const DigitalSourceRow> rows{kKestan_256DigitalSourceTable};
};
/// The table of YZEL_DACQDigitalSourceEnumNet.
template <>
struct DigitalSourceTraits<YZEL_DACQDigitalSourceEnumNet> {
    /// The rows.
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

/// A digital source of any family, named by its enumeration's type.
class DigitalSourceGeneral {
public:
    /// The source `source` of the enumeration `type` (typeid of one of them).
    DigitalSourceGeneral(std::type_index type, int32_t source) : _type(type), _source(source) {}
    /// Source 0 of the enumeration.
    explicit DigitalSourceGeneral(std::type_index type) : _type(type), _source(0) {}

    /// The source's value (the Source property).
    int32_t Source() const { return _source; }
    /// Sets the source's value.
    void Source(int32_t source) { _source = source; }
    /// The enumeration's type.
    std::type_index Type() const { return _type; }

    /// The table of the enumeration type; empty for a type that is none of them.
    static std::span<const DigitalSourceRow> list(std::type_index type);
    /// The table's rows (0 for an unknown type).
    static int32_t size(std::type_index type) { return int32_t(list(type).size()); }
    /// The bits of the source (0 for a value that is no member).
    static int32_t MaxBitNumber(std::type_index type, int32_t source) { return detail::BitsOf(list(type), source); }
    /// The bits of a source of this object's enumeration.
    int32_t MaxBitNumber(int32_t source) const { return MaxBitNumber(_type, source); }
    /// The bits of this object's source.
    int32_t MaxBitNumber() const { return MaxBitNumber(_type, _source); }

private:
    std::type_index _type;
    int32_t _source;
};

/// A digital source of the family whose enumeration is T.
template <typename T>
class DigitalSource {
public:
    /// Source 0 (the family's first).
    DigitalSource() : _source(T{}) {}
    /// This source.
    explicit DigitalSource(T source) : _source(source) {}

    /// The source (the Source property).
    T Source() const { return _source; }
    /// Sets the source.
    void Source(T source) { _source = source; }

    /// The family's table.
    static std::span<const DigitalSourceRow> list() { return DigitalSourceTraits<T>::rows; }
    /// The table's rows.
    static int32_t size() { return int32_t(list().size()); }
    /// The bits of a source (0 for a value that is no member).
    static int32_t MaxBitNumberStatic(T source) { return detail::BitsOf(list(), int32_t(source)); }
    /// The same.
    int32_t MaxBitNumber(T source) const { return MaxBitNumberStatic(source); }
    /// The bits of this object's source.
    int32_t MaxBitNumber() const { return MaxBitNumberStatic(_source); }

private:
    T _source;
};

}  // namespace Vek::Usb
