/*
 * Turns a family, band, order and band edges into the numerator and denominator coefficients of a
 * recursive digital filter, and packs, scales or rounds such coefficients for other uses. A design
 * request is decoded into codes, checked in full, then carried through one stack record: s-plane
 * poles and zeros, z-plane poles and zeros, expanded polynomials, gain normalisation. Resonators
 * skip the s-plane and place their z-plane roots directly. Output arrays are touched only after
 * the last refusal test. The remaining helpers are closed formulas for first-order sections and
 * all-or-nothing integer conversion.
 */
#include "filters/Mkfilter.h"

#include <cmath>
#include <complex>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
// Far above what the checks let through: order 32 doubled by a band-pass or band-stop gives 64
// roots. Raising it enlarges the stack use of every design.
constexpr int kMaxRoots = 512;

// Bessel prototype poles, normalised to -3 dB at 1 rad/s. The poles of order n
// start at row n * n / 4: for odd n the real pole first, then n / 2 rows that
// stand for themselves and their conjugates.
constexpr double kBesselPoles[30][2] = {
    {-1.00000000000e+00, 0.00000000000e+00}, {-1.10160133059e+00, 6.36009824757e-01},
    {-1.32267579991e+00, 0.00000000000e+00}, {-1.04740916101e+00, 9.99264436281e-01},
    {-1.37006783055e+00, 4.10249717494e-01}, {-9.95208764350e-01, 1.25710573945e+00},
    {-1.50231627145e+00, 0.00000000000e+00}, {-1.38087732586e+00, 7.17909587627e-01},
    {-9.57676548563e-01, 1.47112432073e+00}, {-1.57149040362e+00, 3.20896374221e-01},
    {-1.38185809760e+00, 9.71471890712e-01}, {-9.30656522947e-01, 1.66186326894e+00},
    {-1.68436817927e+00, 0.00000000000e+00}, {-1.61203876622e+00, 5.89244506931e-01},
    {-1.37890321680e+00, 1.19156677780e+00}, {-9.09867780623e-01, 1.83645135304e+00},
    {-1.75740840040e+00, 2.72867575103e-01}, {-1.63693941813e+00, 8.22795625139e-01},
    {-1.37384121764e+00, 1.38835657588e+00}, {-8.92869718847e-01, 1.99832584364e+00},
    {-1.85660050123e+00, 0.00000000000e+00}, {-1.80717053496e+00, 5.12383730575e-01},
    {-1.65239648458e+00, 1.03138956698e+00}, {-1.36758830979e+00, 1.56773371224e+00},
    {-8.78399276161e-01, 2.14980052431e+00}, {-1.92761969145e+00, 2.41623471082e-01},
    {-1.84219624443e+00, 7.27257597722e-01}, {-1.66181024140e+00, 1.22110021857e+00},
    {-1.36069227838e+00, 1.73350574267e+00}, {-8.65756901707e-01, 2.29260483098e+00},
};

// One design, created afresh for each call.
struct Design {
    // Each stage reads the arrays filled by the one before: the s-plane roots feed Bilinear, which
    // fills the z-plane roots. The four arrays take about 32 KB of stack.
    Complex sPoles[kMaxRoots];
    Complex sZeros[kMaxRoots];
    int sPoleCount = 0;
    int sZeroCount = 0;
    Complex zPoles[kMaxRoots];
    Complex zZeros[kMaxRoots];
    int zPoleCount = 0;
    int zZeroCount = 0;
    int order = 0;
    // Band edges as fractions of the sample rate; for bands with a single edge alpha2 holds a copy
    // of alpha1.
    double alpha1 = 0;
    double alpha2 = 0;
    // ripple and q both receive the caller's value; the family decides which of them is read.
    double ripple = 0;
    double q = 0;
    // Filled by Prewarp and read by TransformBand, and by the proportional-integral branch for its
    // zero.
    double warped1 = 0;
    double warped2 = 0;
    // One bit per left-half-plane pole candidate, consumed from the lowest bit up. After 32
    // candidates the mask is 0 and further poles would be dropped, which is why the order limit
    // must not exceed 32.
    uint32_t poleMask = 0xFFFFFFFFu;
    // Responses before normalisation at z = 1, at the mid-band angle and at z = -1. All three are
    // computed for every design, but the band selects at most one, so an unused one may be
    // infinite, as at DC with a pole at z = 1.
    Complex dcGain;
    Complex centreGain;
    Complex nyquistGain;
};

// The separate declaration carries the attribute that lets the compiler check arguments against
// the format string.
void WriteWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

void WriteWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...)
{
    // vsnprintf cuts longer text at 255 characters and terminates it, so keep refusal messages
    // below that.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A two-letter code, compared whole and case-sensitively; anything else is 0.
struct Code {
    const char* text;
    int32_t code;
};

template <size_t N>
int32_t Lookup(const Code (&codes)[N], const char* text)
{
    // A null string is treated like an unknown code, so callers need no test of their own before
    // decoding.
    if (text != nullptr) {
        for (const Code& c : codes) {
            if (std::strcmp(text, c.text) == 0) {
                return c.code;
            }
        }
    }
    return 0;
}

// sqrt of a complex number with each part 0 when its radicand is negative or
// not a number; the imaginary part takes the sign of a negative im.
Complex Csqrt(Complex z)
{
    const double mag = std::abs(z);
    const double reArg = (z.real() + mag) / 2;
    const double imArg = (mag - z.real()) / 2;
    const double re = reArg >= 0 ? std::sqrt(reArg) : 0.0;
    double im = imArg >= 0 ? std::sqrt(imArg) : 0.0;
    if (z.imag() < 0) {
        im = -im;
    }
    return {re, im};
}

void ChoosePole(Design& d, Complex candidate)
{
    // Only the left half-plane gives stable poles. Candidates on the right are skipped without
    // using up a mask bit, so bits count kept-side poles, not calls.
    if (candidate.real() < 0) {
        if ((d.poleMask & 1u) != 0 && d.sPoleCount < kMaxRoots) {
            d.sPoles[d.sPoleCount++] = candidate;
        }
        d.poleMask >>= 1;
    }
}

void PrototypePoles(Design& d, int family)
{
    const int n = d.order;
    if (family == mkfilter_Bessel) {
        // Order 3 gives 9 / 4 = 2 in integer division: row 2 holds the real pole and row 3 the
        // conjugate pair. The order must already be limited to 1..10, or this reads outside the
        // table.
        int row = n * n / 4;
        if (n % 2 == 1) {
            ChoosePole(d, {kBesselPoles[row][0], kBesselPoles[row][1]});
            ++row;
        }
        for (int i = 0; i < n / 2; ++i, ++row) {
            const Complex p{kBesselPoles[row][0], kBesselPoles[row][1]};
            ChoosePole(d, p);
            ChoosePole(d, std::conj(p));
        }
    } else if (family == mkfilter_Butterworth || family == mkfilter_Chebyshev) {
        // Walks 2n evenly spaced points on the unit circle and lets ChoosePole keep the left half.
        // For n = 2 the angles are 45, 135, 225 and 315 degrees, and 135 and 225 stay. The
        // half-step for even n keeps points off the imaginary axis and makes them fall in
        // conjugate pairs.
        for (int i = 0; i < 2 * n; ++i) {
            const double theta = (n % 2 == 1) ? i * kPi / n : (i + 0.5) * kPi / n;
            ChoosePole(d, std::polar(1.0, theta));
        }
    }
    if (family == mkfilter_Chebyshev) {
        // The ripple is negative, so the power exceeds 1 and the root is real; -3.0103 dB gives e
        // of about 1. y is asinh(1 / e) / n, and scaling the real parts by sinh(y) and the
        // imaginary parts by cosh(y) turns the Butterworth circle into the Chebyshev ellipse.
        const double e = std::sqrt(std::pow(10.0, -d.ripple / 10) - 1);
        const double x = 1 / e;
        const double y = std::log(x + std::sqrt(x * x + 1)) / n;
        if (!(y > 0)) {
            WriteWarning("mkfilter: bug: Chebyshev y=%g; must be .gt. 0.0\n", y);
        }
        for (int i = 0; i < d.sPoleCount; ++i) {
            d.sPoles[i] = {d.sPoles[i].real() * std::sinh(y), d.sPoles[i].imag() * std::cosh(y)};
        }
    }
}

// Bilinear squeezes the whole analogue axis onto the unit circle, so edges are shifted beforehand
// to land where requested. For alpha 0.25 the tangent is 1 and TransformBand gets w1 = 2; Bilinear
// then maps s = 2i to z = i, a quarter of the sample rate.
void Prewarp(Design& d)
{
    d.warped1 = std::tan(kPi * d.alpha1) / kPi;
    d.warped2 = std::tan(kPi * d.alpha2) / kPi;
}

void TransformBand(Design& d, int band)
{
    const double w1 = 2 * kPi * d.warped1;
    const double w2 = 2 * kPi * d.warped2;
    const double w0 = std::sqrt(w1 * w2);
    const double bw = w2 - w1;
    // Taken before the two-sided bands double sPoleCount; the loops and the n + i slots rely on
    // the prototype count.
    const int n = d.sPoleCount;
    switch (band) {
    case mkfilter_Lowpass:
        // Scales the prototype's 1 rad/s edge to w1. No finite zeros arise here; Bilinear supplies
        // them at z = -1.
        for (int i = 0; i < n; ++i) {
            d.sPoles[i] *= w1;
        }
        d.sZeroCount = 0;
        break;
    case mkfilter_Highpass:
        for (int i = 0; i < n; ++i) {
            // Inverting about w1 swaps low and high frequencies; the zeros at s = 0 become z = 1
            // and block DC.
            d.sPoles[i] = w1 / d.sPoles[i];
            d.sZeros[i] = 0.0;
        }
        d.sZeroCount = n;
        break;
    case mkfilter_Bandpass:
    case mkfilter_Bandstop:
        for (int i = 0; i < n; ++i) {
            // Each prototype pole p becomes two roots with product w0 squared and sum 2h, where 2h
            // is bw * p for a band-pass and bw / p for a band-stop. h is computed first because
            // the next assignments overwrite sPoles[i].
            const Complex h =
                band == mkfilter_Bandpass ? 0.5 * bw * d.sPoles[i] : 0.5 * bw / d.sPoles[i];
            const Complex t = Csqrt(1.0 - (w0 / h) * (w0 / h));
            d.sPoles[i] = h * (1.0 + t);
            d.sPoles[n + i] = h * (1.0 - t);
            if (band == mkfilter_Bandpass) {
                // Only n zeros go to s = 0; Bilinear pads the other n at z = -1, so a band-pass
                // blocks both DC and half the sample rate.
                d.sZeros[i] = 0.0;
            } else {
                // Zeros at plus and minus i * w0 put the notch at the geometric mean of the warped
                // edges.
                d.sZeros[i] = Complex(0, w0);
                d.sZeros[n + i] = Complex(0, -w0);
            }
        }
        d.sZeroCount = band == mkfilter_Bandpass ? n : 2 * n;
        d.sPoleCount = 2 * n;
        break;
    default:
        break;
    }
}

void Bilinear(Design& d)
{
    d.zPoleCount = d.sPoleCount;
    d.zZeroCount = d.sZeroCount;
    for (int i = 0; i < d.zPoleCount; ++i) {
        d.zPoles[i] = (2.0 + d.sPoles[i]) / (2.0 - d.sPoles[i]);
    }
    for (int i = 0; i < d.zZeroCount; ++i) {
        d.zZeros[i] = (2.0 + d.sZeros[i]) / (2.0 - d.sZeros[i]);
    }
    // Zeros at infinity in the s-plane map to z = -1. The padding also makes both counts equal,
    // which the coefficient indexing in DesignChecked depends on.
    while (d.zZeroCount < d.zPoleCount) {
        d.zZeros[d.zZeroCount++] = -1.0;
    }
}

// Multiplies out the roots into c[0..count] (c[i] the coefficient of z^i).
void Expand(const Complex* roots, int count, Complex* c)
{
    c[0] = 1.0;
    for (int i = 1; i <= count; ++i) {
        c[i] = 0.0;
    }
    for (int k = 0; k < count; ++k) {
        // Runs downwards because c[i] needs the old c[i - 1]. Roots 1 and -1 give {-1, 1, 0} after
        // the first pass and {-1, 0, 1} after the second, that is z^2 - 1. The leading coefficient
        // is always 1.
        for (int i = count; i >= 1; --i) {
            c[i] = -roots[k] * c[i] + c[i - 1];
        }
        c[0] = -roots[k] * c[0];
    }
}

// A coefficient with an imaginary part is reported; the limit grows with the
// coefficient, since high orders have coefficients far above 1 whose
// rounding noise alone exceeds any fixed limit.
void WarnUnlessReal(const Complex* c, int count)
{
    for (int i = 0; i <= count; ++i) {
        if (std::fabs(c[i].imag()) > 1e-10 * std::fmax(1.0, std::fabs(c[i].real()))) {
            WriteWarning(
                "mkfilter: coeff of z^%d is not real; poles/zeros are not complex conjugates\n", i);
        }
    }
}

Complex Evaluate(const Complex* c, int count, Complex z)
{
    // Horner's scheme from the highest power down, matching the ascending layout that Expand
    // writes.
    Complex sum = 0.0;
    for (int i = count; i >= 0; --i) {
        sum = sum * z + c[i];
    }
    return sum;
}

Complex Response(const Complex* top, int nTop, const Complex* bottom, int nBottom, Complex z)
{
    return Evaluate(top, nTop, z) / Evaluate(bottom, nBottom, z);
}

void ResonatorBandpass(Design& d)
{
    const double theta = 2 * kPi * d.alpha1;
    // Zeros at DC and at half the sample rate give the band-pass shape; Resonator replaces them
    // for the other two bands.
    d.zZeros[0] = 1.0;
    d.zZeros[1] = -1.0;
    d.zZeroCount = 2;
    d.zPoleCount = 2;
    // Zero stands for infinite Q: the poles sit on the unit circle at theta itself, so there is no
    // angle to search for and the division by q below is avoided.
    if (d.q == 0) {
        d.zPoles[0] = std::polar(1.0, theta);
        d.zPoles[1] = std::polar(1.0, -theta);
        return;
    }
    Complex top[3];
    Complex bottom[3];
    Expand(d.zZeros, 2, top);
    // The pole radius is fixed by Q; a larger Q brings r closer to 1 and narrows the peak. Only
    // the pole angle m is searched, because with r below 1 the peak does not lie exactly at the
    // pole angle.
    const double r = std::exp(-theta / (2 * d.q));
    const Complex atTheta = std::polar(1.0, theta);
    double m = theta;
    double lower = 0;
    double upper = kPi;
    bool converged = false;
    // Bisection on m between 0 and pi until the response at theta is real, that is, has zero
    // phase. phi is the tangent of that phase, and its sign says which half holds the answer. The
    // poles are rebuilt at the start of each pass, so on leaving the loop they belong to the last
    // angle tested.
    for (int i = 0; i < 50 && !converged; ++i) {
        d.zPoles[0] = std::polar(r, m);
        d.zPoles[1] = std::polar(r, -m);
        Expand(d.zPoles, 2, bottom);
        const Complex g = Response(top, 2, bottom, 2, atTheta);
        const double phi = g.imag() / g.real();
        if (phi > 0) {
            upper = m;
        } else {
            lower = m;
        }
        converged = std::fabs(phi) < 1e-10;
        if (!converged) {
            m = (lower + upper) / 2;
        }
    }
    if (!converged) {
        WriteWarning("mkfilter: warning: failed to converge\n");
    }
}

void Resonator(Design& d, int band)
{
    // The band-pass search runs for every band, since band-stop and all-pass keep its poles and
    // change only the zeros.
    ResonatorBandpass(d);
    if (band == mkfilter_Bandstop) {
        const double theta = 2 * kPi * d.alpha1;
        // Zeros on the unit circle at theta cancel that frequency completely.
        d.zZeros[0] = std::polar(1.0, theta);
        d.zZeros[1] = std::polar(1.0, -theta);
    } else if (band == mkfilter_Allpass) {
        for (int i = 0; i < 2; ++i) {
            // Dividing by the squared magnitude gives the reciprocal radius at the same angle: a
            // pole at radius 0.5 gets its zero at radius 2. That pairing makes the magnitude equal
            // at all frequencies.
            d.zZeros[i] = d.zPoles[i] / std::norm(d.zPoles[i]);
        }
    }
}

bool Finite(double x)
{
    return std::isfinite(x);
}

bool InOpenHalf(double alpha)
{
    return alpha > 0 && alpha < 0.5;
}

// Count of coefficients for a request, or the refusal's reason.
int32_t CountOrReason(int family, int band, int32_t order, std::string* reason)
{
    const auto refuse = [&](std::string text) {
        if (reason != nullptr) {
            *reason = std::move(text);
        }
        return mkfilter_Refused;
    };
    const bool prototypeBand = band == mkfilter_Lowpass || band == mkfilter_Highpass ||
                               band == mkfilter_Bandpass || band == mkfilter_Bandstop;
    switch (family) {
    case mkfilter_Resonator:
        if (band != mkfilter_Bandpass && band != mkfilter_Bandstop && band != mkfilter_Allpass) {
            return refuse("mkfilter: resonator needs pass type \"Bp\", \"Bs\" or \"Ap\"");
        }
        // Fixed-size families return before the order test, so their order argument is ignored.
        // Two poles need three coefficients.
        return 3;
    case mkfilter_PropIntegral:
        if (band == mkfilter_Lowpass || band == mkfilter_Bandstop) {
            return refuse(
                "mkfilter: proportional-integral filter has no finite gain at DC; "
                "pass type \"Lp\" and \"Bs\" cannot be normalised");
        }
        return 2;
    case mkfilter_NoFamily:
        if (!prototypeBand) {
            return refuse("mkfilter: pass type must be \"Lp\", \"Hp\", \"Bp\" or \"Bs\"");
        }
        return 1;
    default:
        break;
    }
    if (!prototypeBand) {
        return refuse("mkfilter: pass type must be \"Lp\", \"Hp\", \"Bp\" or \"Bs\"");
    }
    const int32_t maxOrder =
        family == mkfilter_Bessel ? mkfilter_MaxBesselOrder : mkfilter_MaxOrder;
    if (order < 1 || order > maxOrder) {
        return refuse(Format("mkfilter: order %d out of range; must be 1 to %d", order, maxOrder));
    }
    const bool twoSided = band == mkfilter_Bandpass || band == mkfilter_Bandstop;
    // A two-sided band doubles the poles: order 4 gives 9 coefficients for "Bp" but 5 for "Lp".
    return twoSided ? 2 * order + 1 : order + 1;
}

int32_t Refuse(std::string& error, std::string text)
{
    error = std::move(text);
    return mkfilter_Refused;
}

// Validates, designs, then writes. Traced for "Bu", "Lp", order 1, alpha1 0.25, up to rounding:
// the pole -1 scales to -2 and maps to z = 0, with a padded zero at z = -1. The numerator {1, 1}
// has DC gain 2, so x becomes {0.5, 0.5} and y is {1, 0}.
int32_t DesignChecked(const char* filtertype, double value, const char* passtype, int32_t order,
                      double alpha1, double alpha2, double* xcoeffs, double* ycoeffs,
                      int32_t capacity, std::string& error)
{
    error.clear();
    const int family = mkfilter_family_code(filtertype);
    const int band = mkfilter_band_code(passtype);
    const bool twoSided = band == mkfilter_Bandpass || band == mkfilter_Bandstop;
    // Done before the finite test, so whatever the caller passes as alpha2 is harmless for bands
    // with one edge.
    if (!twoSided) {
        alpha2 = alpha1;
    }

    // Refusals: each one a request the design cannot serve.
    const int32_t count = CountOrReason(family, band, order, &error);
    if (count == mkfilter_Refused) {
        return count;
    }
    if (xcoeffs == nullptr || ycoeffs == nullptr) {
        return Refuse(error, "mkfilter: coefficient arrays missing");
    }
    if (capacity < count) {
        return Refuse(error, Format("mkfilter: arrays hold %d coefficients; the design needs %d",
                                    capacity, count));
    }
    // Applies to value even for families that do not use it, so a Butterworth request with NaN
    // there is refused. Later comparisons can then assume ordinary numbers.
    if (!Finite(value) || !Finite(alpha1) || !Finite(alpha2)) {
        return Refuse(error, "mkfilter: value, alpha1 and alpha2 must be finite numbers");
    }
    if (family != mkfilter_NoFamily && !InOpenHalf(alpha1)) {
        return Refuse(error,
                      Format("mkfilter: alpha1 is %g; must be .gt. 0.0 and .lt. 0.5", alpha1));
    }
    const bool prototype =
        family == mkfilter_Bessel || family == mkfilter_Butterworth || family == mkfilter_Chebyshev;
    // Equal edges are refused too: the bandwidth would be 0 and TransformBand would divide by it
    // or by an h of 0.
    if (prototype && twoSided && !(alpha2 > alpha1 && alpha2 < 0.5)) {
        return Refuse(error,
                      Format("mkfilter: alpha2 is %g; must be .gt. alpha1 and .lt. 0.5", alpha2));
    }
    if (family == mkfilter_Chebyshev && !(value < 0)) {
        return Refuse(error,
                      Format("mkfilter: Chebyshev ripple is %g dB; must be .lt. 0.0", value));
    }
    if (family == mkfilter_Resonator && value < 0) {
        return Refuse(error, Format("mkfilter: resonator Q is %g; must be .ge. 0.0", value));
    }

    Design d;
    d.order = order;
    d.alpha1 = alpha1;
    d.alpha2 = alpha2;
    d.ripple = value;
    d.q = value;

    if (family == mkfilter_Resonator) {
        Resonator(d, band);
    } else {
        if (family == mkfilter_PropIntegral) {
            Prewarp(d);
            d.sPoles[0] = 0.0;
            // Equals -2 * tan(pi * alpha1), the prewarped corner. The pole at s = 0 becomes z = 1,
            // the integrator.
            d.sZeros[0] = -2 * kPi * d.warped1;
            d.sPoleCount = 1;
            d.sZeroCount = 1;
        } else {
            PrototypePoles(d, family);
            // Must come before TransformBand, which reads the warped edges and not alpha1 and
            // alpha2.
            Prewarp(d);
            TransformBand(d, band);
        }
        Bilinear(d);
    }

    Complex top[kMaxRoots + 1];
    Complex bottom[kMaxRoots + 1];
    Expand(d.zZeros, d.zZeroCount, top);
    Expand(d.zPoles, d.zPoleCount, bottom);
    WarnUnlessReal(top, d.zZeroCount);
    WarnUnlessReal(bottom, d.zPoleCount);

    d.dcGain = Response(top, d.zZeroCount, bottom, d.zPoleCount, 1.0);
    d.centreGain = Response(top, d.zZeroCount, bottom, d.zPoleCount,
                            std::polar(1.0, kPi * (d.alpha1 + d.alpha2)));
    d.nyquistGain = Response(top, d.zZeroCount, bottom, d.zPoleCount, -1.0);

    const int nz = d.zZeroCount;
    const int np = d.zPoleCount;
    const double lead = bottom[np].real();
    for (int i = 0; i <= nz; ++i) {
        // top[i] belongs to z^i, while the output is in powers of z^-1, so the order is reversed:
        // with nz = 2, top[2] goes to xcoeffs[0].
        xcoeffs[nz - i] = top[i].real() / lead;
    }
    for (int i = 0; i <= np; ++i) {
        // Indexing by nz is valid because np equals nz: Bilinear pads the zeros and the resonator
        // sets both to 2. The leading term lands in ycoeffs[0] as 1.
        ycoeffs[nz - i] = bottom[i].real() / lead;
    }

    // The all-pass resonator matches no case and keeps 1, leaving its numerator as expanded.
    double reference = 1.0;
    switch (band) {
    case mkfilter_Lowpass:
    case mkfilter_Bandstop:
        reference = std::abs(d.dcGain);
        break;
    case mkfilter_Highpass:
        reference = std::abs(d.nyquistGain);
        break;
    case mkfilter_Bandpass:
        reference = std::abs(d.centreGain);
        break;
    default:
        break;
    }
    // Only the numerator is scaled; touching ycoeffs would move the poles and break ycoeffs[0] =
    // 1.
    for (int i = 0; i <= nz; ++i) {
        xcoeffs[i] /= reference;
    }
    return nz + 1;
}

double RoundHalfEven(double x)
{
    double r = std::floor(x + 0.5);
    // floor(x + 0.5) sends ties upwards, so an odd result on a tie steps back by one: 2.5 gives 3,
    // then 2, while 3.5 gives 4 and stays.
    if (r - x == 0.5 && std::fmod(r, 2.0) != 0) {
        r -= 1;
    }
    return r;
}

// Normalises in[0..n-1] to maxvalue x in / max|in| into out, all-or-nothing.
template <typename T>
bool NormaliseRelative(int32_t n, double maxvalue, const double* in, T* out)
{
    double m = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!std::isfinite(in[i])) {
            return false;
        }
        m = std::fmax(m, std::fabs(in[i]));
    }
    if (m == 0) {
        return false;
    }
    // Check every result before writing any.
    for (int32_t i = 0; i < n; ++i) {
        const double r = RoundHalfEven(maxvalue * in[i] / m);
        // Can fail at the edge of the type: maxvalue -32768 with a largest input of -1 gives
        // 32768, which does not fit 16 bits.
        if (r < std::numeric_limits<T>::min() || r > std::numeric_limits<T>::max()) {
            return false;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        out[i] = static_cast<T>(RoundHalfEven(maxvalue * in[i] / m));
    }
    return true;
}

void ReportNormaliseRefusal()
{
    std::fputs(
        "mkfilter: coefficients cannot be normalised (no inputs, all zero, not finite "
        "or out of the output range)\n",
        stderr);
}

}  // namespace

int32_t mkfilter_family_code(const char* filtertype)
{
    static constexpr Code kFamilies[] = {{"Be", mkfilter_Bessel},
                                         {"Bu", mkfilter_Butterworth},
                                         {"Ch", mkfilter_Chebyshev},
                                         {"Re", mkfilter_Resonator},
                                         {"Pi", mkfilter_PropIntegral}};
    return Lookup(kFamilies, filtertype);
}

int32_t mkfilter_band_code(const char* passtype)
{
    static constexpr Code kBands[] = {{"Lp", mkfilter_Lowpass},
                                      {"Hp", mkfilter_Highpass},
                                      {"Bp", mkfilter_Bandpass},
                                      {"Bs", mkfilter_Bandstop},
                                      {"Ap", mkfilter_Allpass}};
    return Lookup(kBands, passtype);
}

int32_t mkfilter_coefficient_count(const char* filtertype, const char* passtype, int32_t order)
{
    return CountOrReason(mkfilter_family_code(filtertype), mkfilter_band_code(passtype), order,
                         nullptr);
}

int32_t mkfilter(const char* filtertype, double value, const char* passtype, int32_t order,
                 double alpha1, double alpha2, double* xcoeffs, double* ycoeffs, int32_t capacity,
                 std::string& error)
{
    return DesignChecked(filtertype, value, passtype, order, alpha1, alpha2, xcoeffs, ycoeffs,
                         capacity, error);
}

int32_t mkfilter(const char* filtertype, double value, const char* passtype, int32_t order,
                 double alpha1, double alpha2, double* xcoeffs, double* ycoeffs, int32_t capacity)
{
    // DesignChecked clears and fills this string, so the refusal text exists in one place and this
    // overload only prints it.
    std::string error;
    const int32_t count = DesignChecked(filtertype, value, passtype, order, alpha1, alpha2, xcoeffs,
                                        ycoeffs, capacity, error);
    if (count == mkfilter_Refused) {
        std::fprintf(stderr, "%s\n", error.c_str());
    }
    return count;
}

int32_t mkfilter_VEK1(int32_t SamplesPerSecond, double R1, double R2, double C,
                      double Amplification, double Correction, double* xcoeffs, double* ycoeffs)
{
    double kg[2];
    mkfilter_VEK1_k(SamplesPerSecond, R1, R2, C, Amplification, Correction, kg);
    const double g = kg[0];
    const double k = kg[1];
    // At DC the gain is (g + k) / k, which equals Amplification. With Amplification 11 and k =
    // 0.01, g is 0.1 and 0.11 / 0.01 = 11.
    xcoeffs[0] = 1 + g;
    xcoeffs[1] = k - 1;
    ycoeffs[0] = 1;
    ycoeffs[1] = k - 1;
    return 2;
}

int32_t mkfilter_VEK2(int32_t SamplesPerSecond, double R1, double R2, double C, double Correction,
                      double* xcoeffs, double* ycoeffs)
{
    // The amplification follows from the divider: R1 = 9000 and R2 = 1000 give 10.
    return mkfilter_VEK1(SamplesPerSecond, R1, R2, C, (R1 + R2) / R2, Correction, xcoeffs, ycoeffs);
}

int32_t mkfilter_VEK1_k(int32_t SamplesPerSecond, double R1, double R2, double C,
                        double Amplification, double Correction, double* coeffs)
{
    // k is the corrected sample period over the time constant (R1 + R2) * C, and g is k times
    // (Amplification - 1). The output order is g first, then k, as mkfilter_VEK1 reads it back.
    const double k = Correction / ((R1 + R2) * C) / SamplesPerSecond;
    const double g = (Amplification - 1) * Correction / ((R1 + R2) * C) / SamplesPerSecond;
    coeffs[0] = g;
    coeffs[1] = k;
    return 2;
}

int32_t mkfilter_VEK2_k(int32_t SamplesPerSecond, double R1, double R2, double C, double Correction,
                        double* coeffs)
{
    return mkfilter_VEK1_k(SamplesPerSecond, R1, R2, C, (R1 + R2) / R2, Correction, coeffs);
}

void mkfilter_coef_in_one_set(int32_t n, const double* xcoeffs, const double* ycoeffs,
                              double* out_coeffs)
{
    for (int32_t i = 0; i < n; ++i) {
        out_coeffs[i] = xcoeffs[i];
        // For n = 3, x fills slots 0 to 2 and y slots 3 to 5.
        out_coeffs[n + i] = ycoeffs[i];
    }
}

void mkfilter_scale_coef_in_one_set(int32_t n, double scale, const double* xcoeffs,
                                    const double* ycoeffs, double* out_coeffs)
{
    // Needed here because the scale is stored before the packing loop could reject a negative n.
    // With n = 0 the scale alone is written.
    if (n < 0) {
        return;
    }
    out_coeffs[0] = scale;
    mkfilter_coef_in_one_set(n, xcoeffs, ycoeffs, out_coeffs + 1);
}

bool mkfilter_normalize_coeffs_int(int32_t n, int32_t maxvalue, const double* coeffs,
                                   int32_t* out_coeffs)
{
    // The tests short-circuit, so no pointer is read until n and both arrays have passed.
    const bool ok = n >= 1 && coeffs != nullptr && out_coeffs != nullptr &&
                    NormaliseRelative(n, maxvalue, coeffs, out_coeffs);
    if (!ok) {
        ReportNormaliseRefusal();
    }
    return ok;
}

bool mkfilter_normalize_coeffs_short(int32_t n, int16_t maxvalue, const double* coeffs,
                                     int16_t* out_coeffs)
{
    const bool ok = n >= 1 && coeffs != nullptr && out_coeffs != nullptr &&
                    NormaliseRelative(n, maxvalue, coeffs, out_coeffs);
    if (!ok) {
        ReportNormaliseRefusal();
    }
    return ok;
}

bool mkfilter_normalize_scale_coeffs_int(int32_t n, int32_t maxvalue, const double* coeffs,
                                         int32_t* out_coeffs)
{
    bool ok = n >= 1 && coeffs != nullptr && out_coeffs != nullptr && std::isfinite(coeffs[0]);
    double scale = 0;
    if (ok) {
        // The first input ignores the others' magnitude: maxvalue 1000 and {0.5, 2, -4} give 500,
        // then 500 and -1000. The range is checked as a double, since casting a value that does
        // not fit would be undefined.
        scale = RoundHalfEven(static_cast<double>(maxvalue) * coeffs[0]);
        ok = scale >= std::numeric_limits<int32_t>::min() &&
             scale <= std::numeric_limits<int32_t>::max();
    }
    // NormaliseRelative writes only when every result fits, so a refusal
    // leaves the whole output untouched.
    if (ok && n > 1) {
        ok = NormaliseRelative(n - 1, maxvalue, coeffs + 1, out_coeffs + 1);
    }
    if (!ok) {
        ReportNormaliseRefusal();
        return false;
    }
    out_coeffs[0] = static_cast<int32_t>(scale);
    return true;
}

double mkfilter_highpass_k(int32_t SamplesPerSecond, double Frequency)
{
    // 1000 Hz at 48000 samples per second gives k = 0.1309 and a coefficient of 0.8691.
    return Frequency * 6.2832 / SamplesPerSecond;
}

double mkfilter_highpass_coeff(int32_t SamplesPerSecond, double Frequency)
{
    return 1 - mkfilter_highpass_k(SamplesPerSecond, Frequency);
}

double mkfilter_highpass_frequency_from_k(int32_t SamplesPerSecond, double k)
{
    // Exact inverse of mkfilter_highpass_k apart from rounding, because 6.2832 is twice 3.1416.
    // Refining only one of the constants would break the round trip.
    return SamplesPerSecond * k * 0.5 / 3.1416;
}

double mkfilter_highpass_frequency_from_coeff(int32_t SamplesPerSecond, double coeff)
{
    return mkfilter_highpass_frequency_from_k(SamplesPerSecond, 1 - coeff);
}
