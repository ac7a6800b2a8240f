/*
 * Presents a native filter designer as a list of sections sized for a device, and finds which of
 * several designers produced a given set of section words. Section access goes through Native(),
 * which turns use after Dispose into an exception instead of a null dereference. FindFilter builds
 * on the same path: it takes each candidate's padded list from GetBiQuads and compares it word for
 * word through Holds, stopping at the first designer that fits.
 */
#include "api/filters/CreateFilterNet.h"

#include <stdexcept>
#include <string>

namespace Vek::Usb {
namespace {

// Returns its argument so that the check can sit in the constructor's initializer list. A negative
// count would become a huge size_t in GetBiQuads' reserve; zero passes and yields an empty list.
int32_t CheckedCount(int32_t numCoefSets)
{
    if (numCoefSets < 0) {
        throw std::invalid_argument("CCreateFilterNet: NumCoefSets " + std::to_string(numCoefSets) +
                                    " below 0");
    }
    return numCoefSets;
}

// True when the section's words under the layout are `words`; a section the
// layout cannot hold is no match.
bool Holds(const CFilterCoefficientsNet& section, const std::vector<uint64_t>& words,
           const CFilterCoefficientsNet::s_FilterAttributesNet& layout, bool legacy)
{
    // Only std::range_error counts as a mismatch; other exceptions leave FindFilter.
    try {
        return section.IsEqual(words, layout, legacy);
    } catch (const std::range_error&) {
        return false;
    }
}

}  // namespace

CCreateFilterNet::CCreateFilterNet(int32_t numCoefSets, int32_t order, double sampleRate,
                                   double cutoffFrequency, double scale)
    : CCreateFilterNet(numCoefSets,
                       std::make_unique<CCreateFilter>(order, sampleRate, cutoffFrequency, scale))
{
}

CCreateFilterNet::CCreateFilterNet(int32_t numCoefSets, std::unique_ptr<CCreateFilter> native)
    : m_numCoefSets(CheckedCount(numCoefSets)), m_native(std::move(native))
{
}

const CCreateFilter& CCreateFilterNet::Native() const
{
    if (!m_native) {
        throw std::logic_error("CCreateFilterNet: used after Dispose");
    }
    return *m_native;
}

CFilterCoefficientsNet CCreateFilterNet::GetBiQuad(int32_t index) const
{
    return CFilterCoefficientsNet(Native().GetBiQuad(index));
}

std::vector<CFilterCoefficientsNet> CCreateFilterNet::GetBiQuads() const
{
    std::vector<CFilterCoefficientsNet> sections;
    sections.reserve(static_cast<size_t>(m_numCoefSets));
    // The count, not the cascade's length, bounds the loop. An order 4 low-pass has (4 + 1) / 2 =
    // 2 sections, so a count of 4 gives those two and then two identity sections, while a count of
    // 1 gives the first alone.
    for (int32_t i = 0; i < m_numCoefSets; ++i) {
        sections.push_back(GetBiQuad(i));
    }
    return sections;
}

int32_t CCreateFilterNet::FindFilter(const std::vector<std::vector<uint64_t>>& coef,
                                     const std::vector<const CCreateFilterNet*>& param,
                                     const CFilterCoefficientsNet::s_FilterAttributesNet& FiltAttr,
                                     bool DoVEKLegacyCompare)
{
    // Layout and word counts are checked before any designer is looked at, so bad input throws
    // even when param is empty.
    s_FilterAttributes layout;
    FiltAttr.ToCpp(layout);
    CFilterCoefficients::CheckAttributes(layout);
    for (const std::vector<uint64_t>& words : coef) {
        if (words.size() != 5) {
            throw std::invalid_argument("FindFilter: a device section has 5 words, not " +
                                        std::to_string(words.size()));
        }
    }
    const CFilterCoefficientsNet identity;
    for (size_t j = 0; j < param.size(); ++j) {
        if (param[j] == nullptr) {
            throw std::invalid_argument("FindFilter: designer " + std::to_string(j) + " is null");
        }
        const std::vector<CFilterCoefficientsNet> sections = param[j]->GetBiQuads();
        // A designer with more sections than the device data has cannot match. With 4 entries in
        // coef and a designer of 2, entries 0 and 1 are compared with its sections and entries 2
        // and 3 with the identity.
        if (coef.size() < sections.size()) {
            continue;
        }
        bool match = true;
        for (size_t i = 0; i < coef.size() && match; ++i) {
            const CFilterCoefficientsNet& expected = i < sections.size() ? sections[i] : identity;
            match = Holds(expected, coef[i], FiltAttr, DoVEKLegacyCompare);
        }
        if (match) {
            return static_cast<int32_t>(j);
        }
    }
    return -1;
}

}  // namespace Vek::Usb
