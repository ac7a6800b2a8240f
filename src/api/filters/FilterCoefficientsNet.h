/// @file
/// Object API of one filter section and of a device's fixed-point layout.
///
/// Contract: a wrapper owns its native record (Dispose deletes it, a second
/// Dispose does nothing, the destructor disposes); using a disposed wrapper
/// throws std::logic_error. Thread rules of a plain value: concurrent reads are
/// safe. Errors are those of the native record (std::out_of_range for an index
/// outside 0 to 2, std::invalid_argument for a layout that cannot exist,
/// std::range_error for a coefficient the layout cannot hold), plus
/// std::invalid_argument for arrays of the wrong length.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filters/FilterCoefficients.h"

namespace Vek::Usb {

/// The index of each word of a fixed-point layout (s_FilterAttributesNet).
enum class FilterAttributeEnumNet : int32_t {
    PreCommaB = 0,
    PostCommaB = 1,
    CommaPositionB = 2,
    PreCommaA = 3,
    PostCommaA = 4,
    CommaPositionA = 5,
};

/// Published for callers; no operation takes it.
enum class FilterCalculationDirectionEnumNet : int32_t { DoubleToInt = 0, IntToDouble = 1 };

/// One second-order section (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2)
/// and its fixed-point device words.
class CFilterCoefficientsNet {
public:
    /// A device's fixed-point layout of a filter slot: each coefficient is a
    /// two's-complement number of Pre + Post + 1 bits (integer bits, fraction
    /// bits, sign) in a 64-bit word, shifted left until its binary point sits
    /// at bit CommaPosition; one layout for the b and one for the a
    /// coefficients. Layouts that cannot exist (Pre + Post + 1 > 64, Post >
    /// CommaPosition, Pre + CommaPosition > 63) are refused with
    /// std::invalid_argument where they are used.
    class s_FilterAttributesNet {
    public:
        /// All six words 0.
        s_FilterAttributesNet() = default;
        /// Internal: the native layout's words.
        explicit s_FilterAttributesNet(const s_FilterAttributes& native);
        /// Internal: fills the native layout.
        void ToCpp(s_FilterAttributes& native) const;

        /// Integer bits of the b coefficients.
        uint32_t PreCommaB = 0;
        /// Fraction bits of the b coefficients.
        uint32_t PostCommaB = 0;
        /// Bit of the b words' binary point.
        uint32_t CommaPositionB = 0;
        /// Integer bits of the a coefficients.
        uint32_t PreCommaA = 0;
        /// Fraction bits of the a coefficients.
        uint32_t PostCommaA = 0;
        /// Bit of the a words' binary point.
        uint32_t CommaPositionA = 0;
    };

    /// Identity section.
    CFilterCoefficientsNet();
    /// b = {b0, b1, b2}, a = {a0, a1, a2} (a0 ignored: it is always 1); each
    /// array must hold exactly 3 values.
    CFilterCoefficientsNet(const std::vector<double>& b, const std::vector<double>& a);
    /// A first-order section (b2 = a2 = 0).
    CFilterCoefficientsNet(double b0, double b1, double a1);
    /// A second-order section.
    CFilterCoefficientsNet(double b0, double b1, double b2, double a1, double a2);
    /// Internal: a copy of a native section.
    explicit CFilterCoefficientsNet(const CFilterCoefficients& native);

    /// Takes other's section; other is left disposed.
    CFilterCoefficientsNet(CFilterCoefficientsNet&&) noexcept = default;
    /// Takes other's section; other is left disposed.
    CFilterCoefficientsNet& operator=(CFilterCoefficientsNet&&) noexcept = default;
    CFilterCoefficientsNet(const CFilterCoefficientsNet&) = delete;
    CFilterCoefficientsNet& operator=(const CFilterCoefficientsNet&) = delete;
    ~CFilterCoefficientsNet() = default;

    /// {a0, a1, a2} (a0 = 1), a new array.
    std::vector<double> A() const;
    /// {b0, b1, b2}, a new array.
    std::vector<double> B() const;

    /// The device word of b0, b1 or b2 (index 0-2, else std::out_of_range)
    /// under the layout's b half; std::range_error for a coefficient that is
    /// not finite or does not fit. b1 keeps one fraction bit less when the
    /// words of b0 and b2 are equal, so a symmetric section keeps
    /// word(b1) = 2 x word(b0).
    uint64_t GetUintB(int32_t index, const s_FilterAttributesNet& FiltAttr) const;
    /// The device word of a0, a1 or a2 under the layout's a half (errors as
    /// GetUintB).
    uint64_t GetUintA(int32_t index, const s_FilterAttributesNet& FiltAttr) const;
    /// The five device words in device order {b0, b1, a1, b2, a2}.
    std::vector<uint64_t> GetUints(const s_FilterAttributesNet& FiltAttr) const;
    /// Compares with five words read back from a device (std::invalid_argument
    /// for another count). Legacy mode lets the a1 and a2 words differ by up
    /// to 8 (signed 64-bit difference); b words must always be equal.
    bool IsEqual(const std::vector<uint64_t>& value, const s_FilterAttributesNet& FiltAttr,
                 bool DoVEKLegacyCompare) const;

    /// Internal: the owned native section (null once disposed).
    CFilterCoefficients* GetUnManagedPointer() const { return m_native.get(); }
    /// Deletes the native section; a second call does nothing.
    void Dispose() { m_native.reset(); }

private:
    const CFilterCoefficients& Native() const;

    std::unique_ptr<CFilterCoefficients> m_native;
};

}  // namespace Vek::Usb
