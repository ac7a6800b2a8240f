// Helpers of the filter tests: polynomials in z^-1, responses of cascades and
// direct-form designs, and the designers by name.
#pragma once

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "filters/CreateFilter.h"
#include "filters/FilterCoefficients.h"
#include "filters/Mkfilter.h"

namespace vek::filters::test {

using Complex = std::complex<double>;
// p[k] is the coefficient of z^-k.
using Poly = std::vector<double>;

// Designs are turned into polynomials in z^-1 here, so that tests can check responses and poles
// instead of raw coefficients. Sections unpacks a designer into biquads, from which the cascade
// helpers compute a product, a magnitude or the poles; Mkfilter does the same job for direct-form
// designs, whose x and y become a Rational. Frequencies given to the response functions are
// fractions of the sample rate, so 0 is DC and 0.5 is Nyquist.
inline constexpr double kPi = 3.14159265358979323846;

inline Poly Multiply(const Poly& a, const Poly& b)
{
    // The product has one coefficient fewer than the two inputs together: {1, 1} times {1, -1} is
    // {1, 0, -1}. Neither input may be empty, because the size is unsigned and 0 + 0 - 1 would
    // wrap around.
    Poly r(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i) {
        for (size_t j = 0; j < b.size(); ++j) {
            r[i + j] += a[i] * b[j];
        }
    }
    return r;
}

// prod (1 - r z^-1), real parts (the roots come in conjugate sets).
inline Poly FromRoots(const std::vector<Complex>& roots)
{
    std::vector<Complex> c{1.0};
    for (const Complex& r : roots) {
        // Multiplying by (1 - r z^-1) adds one coefficient. The result goes to a fresh vector
        // because every old coefficient is used twice. The roots j and -j give {1, 0, 1}.
        std::vector<Complex> next(c.size() + 1, 0.0);
        for (size_t i = 0; i < c.size(); ++i) {
            next[i] += c[i];
            next[i + 1] -= r * c[i];
        }
        c = next;
    }
    Poly p;
    for (const Complex& x : c) {
        p.push_back(x.real());
    }
    return p;
}

inline Poly Trimmed(Poly p)
{
    // Only exact zeros at the end are removed, such as those left by first-order sections: {1,
    // -0.5, 0} becomes {1, -0.5}. One coefficient is kept, so the result still evaluates.
    while (p.size() > 1 && p.back() == 0.0) {
        p.pop_back();
    }
    return p;
}

inline Complex Evaluate(const Poly& p, double fraction)
{
    const Complex zinv = std::polar(1.0, -2 * kPi * fraction);
    Complex sum = 0.0;
    // Horner's scheme from the highest power down. The test comes before the decrement, so the
    // unsigned index runs from size - 1 to 0 without wrapping.
    for (size_t k = p.size(); k-- > 0;) {
        sum = sum * zinv + p[k];
    }
    return sum;
}

inline std::vector<CFilterCoefficients> Sections(const CCreateFilter& f)
{
    std::vector<CFilterCoefficients> s;
    // The loop must stop at the section count, because GetBiQuad answers indices beyond it with
    // identity sections rather than an error.
    for (int32_t i = 0; i < f.GetSectionCount(); ++i) {
        s.push_back(f.GetBiQuad(i));
    }
    return s;
}

struct Rational {
    Poly numerator;
    Poly denominator;

    Complex Response(double fraction) const
    {
        // A pole on the unit circle at exactly this frequency makes the divisor zero, so the
        // result is then not finite.
        return Evaluate(numerator, fraction) / Evaluate(denominator, fraction);
    }
    double Magnitude(double fraction) const { return std::abs(Response(fraction)); }
    // A magnitude of 10 is 20 dB; an exact zero of the response gives minus infinity.
    double Db(double fraction) const { return 20 * std::log10(Magnitude(fraction)); }
};

inline Rational CascadeProduct(const std::vector<CFilterCoefficients>& sections)
{
    // Starting from 1/1 makes an empty cascade a plain gain of 1.
    Rational r{{1.0}, {1.0}};
    for (const CFilterCoefficients& s : sections) {
        r.numerator = Multiply(r.numerator, {s.b0, s.b1, s.b2});
        r.denominator = Multiply(r.denominator, {s.a0, s.a1, s.a2});
    }
    // Trimming waits until the product is complete; n sections give 2n + 1 coefficients before it.
    r.numerator = Trimmed(r.numerator);
    r.denominator = Trimmed(r.denominator);
    return r;
}

// Response of the cascade as the product of its sections' responses (better
// conditioned than the expanded product for poles close to z = 1).
inline double CascadeMagnitude(const std::vector<CFilterCoefficients>& sections, double fraction)
{
    Complex h = 1.0;
    for (const CFilterCoefficients& s : sections) {
        h *= Evaluate({s.b0, s.b1, s.b2}, fraction) / Evaluate({s.a0, s.a1, s.a2}, fraction);
    }
    return std::abs(h);
}

// Roots in z of b0 + b1 z^-1 + b2 z^-2 (one or two of them).
inline std::vector<Complex> SectionRoots(double c0, double c1, double c2)
{
    // With c2 = 0 the equation is c0 z + c1 = 0, which has one root. A pass-through section
    // therefore reports a single root at 0.
    if (c2 == 0.0) {
        return {Complex(-c1 / c0)};
    }
    // The complex square root lets a negative discriminant yield a conjugate pair: for 1, 0, 0.25
    // it is -1, and the roots are 0.5j and -0.5j. c0 must not be zero.
    const Complex disc = std::sqrt(Complex(c1 * c1 - 4 * c0 * c2));
    return {(-c1 + disc) / (2 * c0), (-c1 - disc) / (2 * c0)};
}

// First-order and pass-through sections add one pole, not two, so the number of poles can be below
// twice the section count.
inline std::vector<Complex> CascadePoles(const std::vector<CFilterCoefficients>& sections)
{
    std::vector<Complex> poles;
    for (const CFilterCoefficients& s : sections) {
        for (const Complex& p : SectionRoots(s.a0, s.a1, s.a2)) {
            poles.push_back(p);
        }
    }
    return poles;
}

// count is what mkfilter returned. Through the Mkfilter helper, x (numerator) and y (denominator)
// hold exactly that many coefficients, or none if it is not positive.
struct DirectForm {
    int32_t count = 0;
    std::vector<double> x;
    std::vector<double> y;

    Rational AsRational() const { return {x, y}; }
};

inline DirectForm Mkfilter(const std::string& family, double value, const std::string& band,
                           int32_t order, double alpha1, double alpha2)
{
    DirectForm d;
    // Both buffers have 80 entries, and the same 80 is passed to mkfilter as their capacity; the
    // three numbers must change together.
    d.x.assign(80, 0.0);
    d.y.assign(80, 0.0);
    d.count = mkfilter(family.c_str(), value, band.c_str(), order, alpha1, alpha2, d.x.data(),
                       d.y.data(), 80);
    // Cutting to the count keeps unused zeros out of comparisons and polynomials. A negative count
    // must become 0 first, as converted to an unsigned size it would be enormous.
    d.x.resize(d.count > 0 ? d.count : 0);
    d.y.resize(d.count > 0 ? d.count : 0);
    return d;
}

// A family designer by name: family "Butterworth", "Bessel3dB",
// "BesselConstDelay", "BesselLegacy"; band "Lp", "Hp", "Bp" (f1 = cutoff or
// centre, f2 = width).
inline CCreateFilter MakeDesigner(const std::string& family, const std::string& band, int32_t order,
                                  double fs, double f1, double f2, double scale)
{
    // f2 is used in this branch only; the low-pass and high-pass designers ignore it.
    if (band == "Bp") {
        if (family == "Butterworth") {
            return ButterworthFilterBandPass(order, fs, f1, f2, scale);
        }
        if (family == "Bessel3dB") {
            return Bessel3dBFilterBandPass(order, fs, f1, f2, scale);
        }
        // Any other family name ends here, "BesselLegacy" included, so a band-pass asked for under
        // that name is a constant-delay design.
        return BesselConstDelayFilterBandPass(order, fs, f1, f2, scale);
    }
    // Whatever is neither "Bp" nor "Lp" is treated as a high-pass, so a misspelt band raises no
    // error.
    const bool low = band == "Lp";
    if (family == "Butterworth") {
        // The two designers are different types, so both are converted to CCreateFilter to give
        // the conditional one result type.
        return low ? CCreateFilter(ButterworthFilterLowPass(order, fs, f1, scale))
                   : CCreateFilter(ButterworthFilterHighPass(order, fs, f1, scale));
    }
    if (family == "Bessel3dB") {
        return low ? CCreateFilter(Bessel3dBFilterLowPass(order, fs, f1, scale))
                   : CCreateFilter(Bessel3dBFilterHighPass(order, fs, f1, scale));
    }
    if (family == "BesselConstDelay") {
        return low ? CCreateFilter(BesselConstDelayFilterLowPass(order, fs, f1, scale))
                   : CCreateFilter(BesselConstDelayFilterHighPass(order, fs, f1, scale));
    }
    // Unrecognised family names fall through to the legacy Bessel designers.
    return low ? CCreateFilter(BesselLegacyFilterLowPass(order, fs, f1, scale))
               : CCreateFilter(BesselLegacyFilterHighPass(order, fs, f1, scale));
}

}  // namespace vek::filters::test
