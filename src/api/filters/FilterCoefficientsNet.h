// Object API of one filter section and of a device's fixed-point layout.
//
// Contract: a wrapper owns its native record (Dispose deletes it, a second
// Dispose does nothing, the destructor disposes); using a disposed wrapper
// throws std::logic_error. Thread rules of a plain value: concurrent reads are
// safe. Errors are those of the native record (std::out_of_range for an index
// outside 0 to 2, std::invalid_argument for a layout that cannot exist,
// std::range_error for a coefficient the layout cannot hold), plus
// std::invalid_argument for arrays of the wrong length.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filters/FilterCoefficients.h"

namespace Vek::Usb {

enum class FilterAttributeEnumNet : int32_t {
    PreCommaB = 0,
    PostCommaB = 1,
    CommaPositionB = 2,
    PreCommaA = 3,
    PostCommaA = 4,
    CommaPositionA = 5,
};

// Published for callers; no operation takes it.
enum class FilterCalculationDirectionEnumNet : int32_t { DoubleToInt = 0, IntToDouble = 1 };

class CFilterCoefficientsNet {
public:
    class s_FilterAttributesNet {
    public:
        s_FilterAttributesNet() = default;
        explicit s_FilterAttributesNet(const s_FilterAttributes& native);
        void ToCpp(s_FilterAttributes& native) const;

        uint32_t PreCommaB = 0;
        uint32_t PostCommaB = 0;
        uint32_t CommaPositionB = 0;
        uint32_t PreCommaA = 0;
        uint32_t PostCommaA = 0;
        uint32_t CommaPositionA = 0;
    };

    // Identity section.
    CFilterCoefficientsNet();
    // b = {b0, b1, b2}, a = {a0, a1, a2} (a0 ignored: it is always 1); each
    // array must hold exactly 3 values.
    CFilterCoefficientsNet(const std::vector<double>& b, const std::vector<double>& a);
    CFilterCoefficientsNet(double b0, double b1, double a1);
    CFilterCoefficientsNet(double b0, double b1, double b2, double a1, double a2);
    explicit CFilterCoefficientsNet(const CFilterCoefficients& native);

    CFilterCoefficientsNet(CFilterCoefficientsNet&&) noexcept = default;
    CFilterCoefficientsNet& operator=(CFilterCoefficientsNet&&) noexcept = default;
    CFilterCoefficientsNet(const CFilterCoefficientsNet&) = delete;
    CFilterCoefficientsNet& operator=(const CFilterCoefficientsNet&) = delete;
    ~CFilterCoefficientsNet() = default;

    // {a0, a1, a2} and {b0, b1, b2}, new arrays.
    std::vector<double> A() const;
    std::vector<double> B() const;

    uint64_t GetUintB(int32_t index, const s_FilterAttributesNet& FiltAttr) const;
    uint64_t GetUintA(int32_t index, const s_FilterAttributesNet& FiltAttr) const;
    // The five device words in device order {b0, b1, a1, b2, a2}.
    std::vector<uint64_t> GetUints(const s_FilterAttributesNet& FiltAttr) const;
    // Compares with five words read back from a device (std::invalid_argument
    // for another count). Legacy mode lets the a1 and a2 words differ by up
    // to 8 (signed 64-bit difference); b words must always be equal.
    bool IsEqual(const std::vector<uint64_t>& value, const s_FilterAttributesNet& FiltAttr,
                 bool DoVEKLegacyCompare) const;

    CFilterCoefficients* GetUnManagedPointer() const { return m_native.get(); }
    void Dispose() { m_native.reset(); }

private:
    const CFilterCoefficients& Native() const;

    std::unique_ptr<CFilterCoefficients> m_native;
};

}  // namespace Vek::Usb
