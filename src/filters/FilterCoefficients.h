// One second-order filter section and its conversion into device words.
//
// A section is (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). Devices run
// sections in fixed point; s_FilterAttributes describes the layout of their
// 64-bit words: a two's-complement number of pre + post + 1 bits whose lowest
// bit weighs 2^-post, shifted left until the radix point sits at the comma
// position.
//
// Contract:
//   thread   plain values: any thread; concurrent reads of one record are
//            safe, a write needs the caller's own exclusion.
//   blocking never; no allocation except for an exception's text.
//   errors   GetB, GetA, GetUintB, GetUintA throw std::out_of_range for an
//            index outside 0 to 2. The word conversions throw
//            std::invalid_argument for a layout that cannot exist (layouts
//            come from devices: pre + post + 1 <= 64, post <= comma,
//            pre + comma <= 63) and std::range_error for a coefficient that is
//            not finite or does not fit the layout. Nothing is ever truncated
//            or wrapped silently.
#pragma once

#include <cstdint>

// Index of each word of s_FilterAttributes.
enum class FilterAttributeEnum : int32_t {
    PreCommaB = 0,
    PostCommaB = 1,
    CommaPositionB = 2,
    PreCommaA = 3,
    PostCommaA = 4,
    CommaPositionA = 5,
};

// A device's fixed-point layout of a filter slot, six words in this order.
struct s_FilterAttributes {
    uint32_t PreCommaB = 0;
    uint32_t PostCommaB = 0;
    uint32_t CommaPositionB = 0;
    uint32_t PreCommaA = 0;
    uint32_t PostCommaA = 0;
    uint32_t CommaPositionA = 0;

    // Word `attribute` (0 to 5, FilterAttributeEnum); std::out_of_range otherwise.
    uint32_t Get(int32_t attribute) const;
};

class CFilterCoefficients {
public:
    // Identity section: b0 = 1, all else 0.
    CFilterCoefficients();
    // First-order section: b2 = a2 = 0.
    CFilterCoefficients(double b0, double b1, double a1);
    CFilterCoefficients(double b0, double b1, double b2, double a1, double a2);
    // Takes b[0..2], a[1] and a[2]; a[0] is ignored (a0 is always 1).
    CFilterCoefficients(const double b[3], const double a[3]);

    double GetB(int32_t index) const;
    double GetA(int32_t index) const;

    // Device word of b0, b1 or b2 under the B half of the layout. b1 keeps
    // one fraction bit less (same scale) when the words of b0 and b2 are
    // equal, so that a symmetric section keeps word(b1) = 2 x word(b0).
    uint64_t GetUintB(int32_t index, const s_FilterAttributes& attributes) const;
    // Device word of a0 (1.0), a1 or a2 under the A half of the layout. When
    // word(a1) + word(a2) is exactly 3 << CommaPositionA, word(a1) is raised
    // by one step of its lowest fraction bit.
    uint64_t GetUintA(int32_t index, const s_FilterAttributes& attributes) const;

    // Throws std::invalid_argument when the layout cannot exist (see above).
    static void CheckAttributes(const s_FilterAttributes& attributes);

    bool operator==(const CFilterCoefficients&) const = default;

    double b0;
    double b1;
    double b2;
    double a0;
    double a1;
    double a2;
};

// One coefficient as a word of (pre, post, comma): value x 2^post rounded half
// away from zero; layouts of at most 31 bits keep only their low
// pre + post + 1 bits, wider ones the full 64-bit two's complement; then
// shifted left by comma - post. Throws as stated above.
uint64_t FilterCoefficientToWord(double value, uint32_t pre, uint32_t post, uint32_t comma);
