/*
 * Wraps one native second-order section and turns it into fixed-point device words. The
 * constructors build or copy the native section into sole ownership, and the reading methods reach
 * it through one checked accessor, so a wrapper without a section throws instead of dereferencing
 * null. Word requests first copy the caller's layout into the native record, then let the native
 * section do the conversion. Comparison builds on the same five-word list, so its result depends
 * on the order in which that list is assembled.
 */
#include "api/filters/FilterCoefficientsNet.h"

#include <stdexcept>
#include <string>

namespace Vek::Usb {
namespace {

// Copies the layout as it stands; an impossible layout is refused by the native section when it is
// used, not here.
s_FilterAttributes ToNative(const CFilterCoefficientsNet::s_FilterAttributesNet& a)
{
    s_FilterAttributes native;
    a.ToCpp(native);
    return native;
}

CFilterCoefficients FromArrays(const std::vector<double>& b, const std::vector<double>& a)
{
    // The native constructor receives bare pointers without lengths, so the sizes have to be
    // checked before data() is handed over.
    if (b.size() != 3 || a.size() != 3) {
        throw std::invalid_argument("CFilterCoefficientsNet: b and a need 3 values each, not " +
                                    std::to_string(b.size()) + " and " + std::to_string(a.size()));
    }
    return CFilterCoefficients(b.data(), a.data());
}

}  // namespace

CFilterCoefficientsNet::s_FilterAttributesNet::s_FilterAttributesNet(const s_FilterAttributes& n)
    : PreCommaB(n.PreCommaB),
      PostCommaB(n.PostCommaB),
      CommaPositionB(n.CommaPositionB),
      PreCommaA(n.PreCommaA),
      PostCommaA(n.PostCommaA),
      CommaPositionA(n.CommaPositionA)
{
}

// Each of the six fields has to be assigned: ToNative passes in a record it has not filled, so a
// skipped field would not carry the caller's value.
void CFilterCoefficientsNet::s_FilterAttributesNet::ToCpp(s_FilterAttributes& n) const
{
    n.PreCommaB = PreCommaB;
    n.PostCommaB = PostCommaB;
    n.CommaPositionB = CommaPositionB;
    n.PreCommaA = PreCommaA;
    n.PostCommaA = PostCommaA;
    n.CommaPositionA = CommaPositionA;
}

CFilterCoefficientsNet::CFilterCoefficientsNet() : m_native(std::make_unique<CFilterCoefficients>())
{
}

// FromArrays runs before the allocation, so arrays of the wrong length throw with nothing
// allocated.
CFilterCoefficientsNet::CFilterCoefficientsNet(const std::vector<double>& b,
                                               const std::vector<double>& a)
    : m_native(std::make_unique<CFilterCoefficients>(FromArrays(b, a)))
{
}

CFilterCoefficientsNet::CFilterCoefficientsNet(double b0, double b1, double a1)
    : m_native(std::make_unique<CFilterCoefficients>(b0, b1, a1))
{
}

CFilterCoefficientsNet::CFilterCoefficientsNet(double b0, double b1, double b2, double a1,
                                               double a2)
    : m_native(std::make_unique<CFilterCoefficients>(b0, b1, b2, a1, a2))
{
}

CFilterCoefficientsNet::CFilterCoefficientsNet(const CFilterCoefficients& native)
    : m_native(std::make_unique<CFilterCoefficients>(native))
{
}

// The pointer is null after Dispose and also after a move from this wrapper; both cases end in the
// same exception.
const CFilterCoefficients& CFilterCoefficientsNet::Native() const
{
    if (!m_native) {
        throw std::logic_error("CFilterCoefficientsNet: used after Dispose");
    }
    return *m_native;
}

std::vector<double> CFilterCoefficientsNet::A() const
{
    const CFilterCoefficients& n = Native();
    return {n.a0, n.a1, n.a2};
}

std::vector<double> CFilterCoefficientsNet::B() const
{
    const CFilterCoefficients& n = Native();
    return {n.b0, n.b1, n.b2};
}

uint64_t CFilterCoefficientsNet::GetUintB(int32_t index,
                                          const s_FilterAttributesNet& FiltAttr) const
{
    return Native().GetUintB(index, ToNative(FiltAttr));
}

uint64_t CFilterCoefficientsNet::GetUintA(int32_t index,
                                          const s_FilterAttributesNet& FiltAttr) const
{
    return Native().GetUintA(index, ToNative(FiltAttr));
}

std::vector<uint64_t> CFilterCoefficientsNet::GetUints(const s_FilterAttributesNet& FiltAttr) const
{
    const CFilterCoefficients& n = Native();
    const s_FilterAttributes a = ToNative(FiltAttr);
    // IsEqual relies on this order: a1 must stay at position 2 and a2 at position 4. a0 has no
    // word because it is always 1.
    return {n.GetUintB(0, a), n.GetUintB(1, a), n.GetUintA(1, a), n.GetUintB(2, a),
            n.GetUintA(2, a)};
}

bool CFilterCoefficientsNet::IsEqual(const std::vector<uint64_t>& value,
                                     const s_FilterAttributesNet& FiltAttr,
                                     bool DoVEKLegacyCompare) const
{
    // Checked before the loop, which indexes value by the length of words.
    if (value.size() != 5) {
        throw std::invalid_argument("CFilterCoefficientsNet::IsEqual: a section has 5 words, not " +
                                    std::to_string(value.size()));
    }
    const std::vector<uint64_t> words = GetUints(FiltAttr);
    for (size_t i = 0; i < words.size(); ++i) {
        if (DoVEKLegacyCompare && (i == 2 || i == 4)) {
            // |signed difference| <= 8, in unsigned arithmetic (no overflow).
            const uint64_t d = words[i] - value[i];
            // One of d and -d is the distance, the other wraps to a huge number. With words[i] = 5
            // and value[i] = 10, d wraps but -d is 5, so the pair is accepted; with 19 and 10, d
            // is 9 and -d is huge, so it is rejected.
            if (d > 8 && -d > 8) {
                return false;
            }
        } else if (words[i] != value[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace Vek::Usb
