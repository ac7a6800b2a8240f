/*
 * Computes Butterworth and Bessel filters as a cascade of second-order sections. A design starts
 * from the poles of an analogue low-pass prototype, moves poles and zeros into the z-plane with
 * the transform for the band, gives each pole pair a section and scales the sections to unit gain
 * at a reference frequency. GetBiQuad runs the optional check and then the design function for one
 * section. The family designs compute the whole cascade on each call and keep nothing, so sections
 * fetched one by one still fit together.
 */
#include "filters/CreateFilter.h"

#include "filters/NumberText.h"

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <string>

namespace vek::filters {
namespace {

using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kMaxOrder = 10;
constexpr int kMaxAnaloguePoles = 10;
constexpr int kMaxDigitalPoles = 20;
constexpr int kMaxPairs = kMaxDigitalPoles;  // a pair holds one or two poles
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The prototypes have poles only. Their zeros lie at infinity, and the transforms send this value
// to fixed points on the unit circle.
const Complex kInfinity{std::numeric_limits<double>::infinity(), 0.0};

// Indexed by order: the frequency in rad/s at which the Bessel low-pass with unit delay at 0 Hz is
// 3 dB down.
constexpr double kBesselFactor[11] = {
    0.0,
    1.0,
    1.36165412871613,
    1.75567236868121,
    2.11391767490422,
    2.42741070215263,
    2.70339506120292,
    2.95172214703872,
    3.17961723751065,
    3.39169313891166,
    3.59098059456916,
};

bool IsInfinite(Complex c)
{
    return std::isinf(c.real()) || std::isinf(c.imag());
}

// Complex division whose divisor is 0 or not finite gives (NaN, NaN).
Complex Divide(Complex n, Complex d)
{
    if ((d.real() == 0 && d.imag() == 0) || !std::isfinite(d.real()) || !std::isfinite(d.imag())) {
        return {kNaN, kNaN};
    }
    return n / d;
}

// Pole/zero pair: a single real pole has pole2 = zero2 = 0.
struct Pair {
    Complex pole1;
    Complex pole2;
    Complex zero1;
    Complex zero2;
};

// Poles and zeros of one design, in the order the sections take them. `capacity` starts at 0 and
// must be set before the first Add, which throws otherwise. Order 5 has poleCount 5 but pairCount
// 3: two conjugate pairs and a single.
struct Layout {
    int poleCount = 0;
    int capacity = 0;
    double normalFrequency = 0;
    double normalGain = 1;
    int pairCount = 0;
    Pair pairs[kMaxPairs];

    void AddConjugatePair(Complex pole, Complex zero)
    {
        Add({pole, std::conj(pole), zero, std::conj(zero)}, 2);
    }
    void AddSingle(Complex pole, Complex zero) { Add({pole, 0.0, zero, 0.0}, 1); }
    void AddPair(const Pair& pair) { Add(pair, 2); }

private:
    // The capacities hold every design the checks let through; an overflow
    // would be a fault of this file.
    void Add(const Pair& pair, int poles)
    {
        if (poleCount + poles > capacity || pairCount >= kMaxPairs) {
            throw std::logic_error("filter layout overflow");
        }
        pairs[pairCount++] = pair;
        poleCount += poles;
    }
};

// Goes by the values, as the kind of pair is not stored. The prototypes and transforms give a true
// pair a zero2 of infinity, -1 or 1, so it is not taken for a single.
bool IsSingle(const Pair& p)
{
    return p.pole2 == 0.0 && p.zero2 == 0.0;
}

// --- Root finder: Laguerre's method with deflation --------------------------

Complex Laguerre(const Complex* a, int m, Complex x)
{
    // Every tenth iteration takes a fraction of the step, to break a cycle of repeating full
    // steps. Iteration 10 reads entry 0 and iteration 80 entry 7, so a higher limit needs a longer
    // table.
    constexpr double kFrac[8] = {0.5, 0.25, 0.75, 0.13, 0.38, 0.62, 0.88, 1.0};
    for (int iteration = 1; iteration <= 80; ++iteration) {
        Complex b = a[m];
        double err = std::abs(b);
        Complex d = 0.0;
        Complex f = 0.0;
        const double abx = std::abs(x);
        // Horner's scheme gives b = p(x), d = p'(x) and f = p''(x) / 2 in one pass. Each uses the
        // previous value of the next, so the order f, d, b must stay. err gathers a bound for the
        // rounding error of b.
        for (int j = m - 1; j >= 0; --j) {
            f = x * f + d;
            d = x * d + b;
            b = x * b + a[j];
            err = std::abs(b) + abx * err;
        }
        err *= 2.220446049250313e-16;
        // The value is within rounding error of 0. Leaving here also keeps b = 0 out of the
        // divisions below.
        if (std::abs(b) <= err) {
            return x;
        }
        const Complex g = d / b;
        const Complex g2 = g * g;
        const Complex h = g2 - 2.0 * f / b;
        const Complex sq =
            std::sqrt(static_cast<double>(m - 1) * (static_cast<double>(m) * h - g2));
        // The larger denominator gives the smaller step. For x^2 + 3x + 3 from x = 0: b = 3, d =
        // 3, f = 1, so g = 1, h = 1/3, sq = 0.577i and x1 = -1.5 + 0.866i, already a root.
        const Complex gp = g + sq;
        const Complex gm = g - sq;
        const Complex& larger = std::abs(gp) >= std::abs(gm) ? gp : gm;
        const Complex dx = std::abs(larger) > 0
                               ? static_cast<double>(m) / larger
                               : std::polar(1 + abx, static_cast<double>(iteration));
        const Complex x1 = x - dx;
        if (x1 == x) {
            return x;
        }
        if (iteration % 10 != 0) {
            x = x1;
        } else {
            x -= kFrac[iteration / 10 - 1] * dx;
        }
    }
    throw std::logic_error("laguerre failed");
}

// Roots of c[0] + c[1] x + ... + c[n] x^n (n at most 10), polished and sorted
// by descending imaginary part.
void FindRoots(const double* c, int n, Complex* roots)
{
    Complex a[kMaxOrder + 1];
    Complex d[kMaxOrder + 1];
    for (int i = 0; i <= n; ++i) {
        a[i] = c[i];
        d[i] = c[i];
    }
    for (int j = n - 1; j >= 0; --j) {
        Complex x = Laguerre(d, j + 1, 0.0);
        if (std::fabs(x.imag()) <= 2e-30 * std::fabs(x.real())) {
            x.imag(0.0);
        }
        roots[j] = x;
        // Synthetic division by (x - root): d[0] to d[j] become the quotient, and the remainder
        // left in b is dropped.
        Complex b = d[j + 1];
        for (int k = j; k >= 0; --k) {
            const Complex t = d[k];
            d[k] = b;
            b = x * b + t;
        }
    }
    // Deflation passes the error of each root on to the later ones, so all are refined against the
    // full polynomial kept in `a`.
    for (int j = 0; j < n; ++j) {
        roots[j] = Laguerre(a, n, roots[j]);
    }
    // Insertion sort. BesselPrototype relies on the result: roots above the real axis come first,
    // a real one sits in the middle, the conjugates follow.
    for (int j = 1; j < n; ++j) {
        const Complex r = roots[j];
        int i = j - 1;
        while (i >= 0 && roots[i].imag() < r.imag()) {
            roots[i + 1] = roots[i];
            --i;
        }
        roots[i + 1] = r;
    }
}

double Factorial(int k)
{
    double f = 1;
    for (int i = 2; i <= k; ++i) {
        f *= i;
    }
    return f;
}

// --- Analogue prototypes -----------------------------------------------------

void ButterworthPrototype(int n, Layout& analogue)
{
    // The poles lie evenly spaced on the left half of the unit circle, and the loop takes those
    // above the real axis. n = 3 gives one at 120 degrees; the real pole -1 follows below.
    for (int k = 1; k <= n - 1; k += 2) {
        const double theta = k * kPi / (2.0 * n) + kPi / 2;
        analogue.AddConjugatePair(std::polar(1.0, theta), kInfinity);
    }
    if (n % 2 == 1) {
        analogue.AddSingle(-1.0, kInfinity);
    }
}

void BesselPrototype(int n, bool divideByFactor, Layout& analogue)
{
    double c[kMaxOrder + 1];
    for (int k = 0; k <= n; ++k) {
        // Reverse Bessel polynomial, lowest power first: n = 2 gives 3, 3, 1.
        c[k] = Factorial(2 * n - k) / (Factorial(n - k) * Factorial(k) * std::ldexp(1.0, n - k));
    }
    Complex roots[kMaxOrder];
    FindRoots(c, n, roots);
    // Dividing by the factor puts the -3 dB point at 1 rad/s; undivided poles keep the unit delay.
    // For n = 2, -1.5 + 0.866i becomes about -1.102 + 0.636i.
    const double factor = divideByFactor ? BesselFactor(n) : 1.0;
    for (int i = 0; i < n / 2; ++i) {
        analogue.AddConjugatePair(roots[i] / factor, kInfinity);
    }
    if (n % 2 == 1) {
        analogue.AddSingle(Complex(roots[n / 2].real(), 0.0) / factor, kInfinity);
    }
}

// --- Frequency transformations into the z-plane ------------------------------

// Maps pole 1 and zero 1 of every analogue pair; partners stay conjugates
// and single poles stay single.
template <typename Map>
void MapPointByPoint(const Layout& analogue, Layout& digital, const Map& map)
{
    for (int i = 0; i < analogue.pairCount; ++i) {
        const Pair& p = analogue.pairs[i];
        if (IsSingle(p)) {
            digital.AddSingle(map(p.pole1), map(p.zero1));
        } else {
            digital.AddConjugatePair(map(p.pole1), map(p.zero1));
        }
    }
}

void LowPassTransform(double fc, const Layout& analogue, Layout& digital)
{
    // Bilinear transform. The tangent makes up for its frequency warping, so 1 rad/s lands exactly
    // on fc, a fraction of the sample rate. With fc = 0.25, f is 1 and a pole at -1 goes to z = 0.
    const double f = std::tan(kPi * fc);
    const auto map = [f](Complex c) {
        return IsInfinite(c) ? Complex(-1.0) : Divide(1.0 + f * c, 1.0 - f * c);
    };
    digital.normalFrequency = analogue.normalFrequency;
    digital.normalGain = analogue.normalGain;
    MapPointByPoint(analogue, digital, map);
}

void HighPassTransform(double fc, const Layout& analogue, Layout& digital)
{
    // Designs a low-pass at 0.5 - fc, since 1 / tan(pi fc) = tan(pi (0.5 - fc)), and negates its
    // roots to mirror the spectrum. The reference frequency thereby moves from 0 to half the
    // sample rate.
    const double f = 1 / std::tan(kPi * fc);
    const auto map = [f](Complex c) {
        return IsInfinite(c) ? Complex(1.0) : -Divide(1.0 + f * c, 1.0 - f * c);
    };
    digital.normalFrequency = kPi - analogue.normalFrequency;
    digital.normalGain = analogue.normalGain;
    MapPointByPoint(analogue, digital, map);
}

void BandPassTransform(double fc, double bw, const Layout& analogue, Layout& digital)
{
    // Band edges in radians per sample: fc = 0.1 and bw = 0.04 give 0.16 pi and 0.24 pi. Upper is
    // derived before lower is clamped, so a band reaching below 0 gets narrower instead of moving.
    double lower = 2 * kPi * fc - kPi * bw;
    double upper = lower + 2 * kPi * bw;
    if (lower < 1e-8) {
        lower = 1e-8;
    }
    if (upper > 3.141592643589793) {
        upper = 3.141592643589793;
    }
    const double a = std::cos((upper + lower) / 2) / std::cos((upper - lower) / 2);
    const double b = 1 / std::tan((upper - lower) / 2);
    const double a2 = a * a;
    const double b2 = b * b;
    const double ab2 = 2 * a * b;
    const double k1 = b2 * (a2 - 1) + 1;
    const double k2 = b2 * (a2 - 1) - 1;
    // Each analogue point gives two digital points.
    const auto map = [&](Complex c, Complex& first, Complex& second) {
        // The limit of the formulas below: c = -1 gives v = 4 and d = 4, hence -1 and 1.
        if (IsInfinite(c)) {
            first = -1.0;
            second = 1.0;
            return;
        }
        // First a low-pass at a quarter of the sample rate, then the two roots of the quadratic
        // that maps it onto the band.
        c = Divide(1.0 + c, 1.0 - c);
        const Complex v = std::sqrt(4.0 * k1 * c * c + 8.0 * k2 * c + 4.0 * k1);
        const Complex d = 2.0 * (b - 1) * c + 2.0 * (b + 1);
        first = Divide(ab2 * c + ab2 - v, d);
        second = Divide(ab2 * c + ab2 + v, d);
    };
    // The point in the band that the prototype's reference maps to; for w = 0 it is the geometric
    // mean of the warped edges.
    const double w = analogue.normalFrequency;
    digital.normalFrequency =
        2 * std::atan(std::sqrt(std::tan((w + lower) / 2) * std::tan((w + upper) / 2)));
    digital.normalGain = analogue.normalGain;
    for (int i = 0; i < analogue.pairCount; ++i) {
        const Pair& p = analogue.pairs[i];
        Complex pole1;
        Complex pole2;
        Complex zero1;
        Complex zero2;
        map(p.pole1, pole1, pole2);
        map(p.zero1, zero1, zero2);
        // A real pole gives two poles that share one section with zeros -1 and 1. A conjugate pair
        // gives two sections, one with both zeros at -1, the other with both at 1.
        if (IsSingle(p)) {
            digital.AddPair({pole1, pole2, zero1, zero2});
        } else {
            digital.AddConjugatePair(pole1, zero1);
            digital.AddConjugatePair(pole2, zero2);
        }
    }
}

// --- Cascade -------------------------------------------------------------------

struct Section {
    double a0 = 1;
    double a1 = 0;
    double a2 = 0;
    double b0 = 1;
    double b1 = 0;
    double b2 = 0;

    void Set(double na0, double na1, double na2, double nb0, double nb1, double nb2)
    {
        a0 = na0;
        a1 = na1 / na0;
        a2 = na2 / na0;
        b0 = nb0 / na0;
        b1 = nb1 / na0;
        b2 = nb2 / na0;
    }
    Complex Response(double w) const
    {
        const Complex z1 = std::polar(1.0, -w);
        const Complex z2 = std::polar(1.0, -2 * w);
        return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    }
};

struct Cascade {
    int count = 0;
    Section sections[kMaxDigitalPoles / 2];
};

// (1 - r1 z^-1)(1 - r2 z^-1) = 1 + c1 z^-1 + c2 z^-2, r2 the conjugate of a
// complex r1.
void Quadratic(Complex r1, Complex r2, double& c1, double& c2)
{
    // 0.5 + 0.5i gives c1 = -1 and c2 = 0.5 without looking at r2; the real roots -1 and 1 give 0
    // and -1.
    if (r1.imag() != 0) {
        c1 = -2 * r1.real();
        c2 = std::norm(r1);
    } else {
        c1 = -(r1.real() + r2.real());
        c2 = r1.real() * r2.real();
    }
}

void BuildCascade(const Layout& digital, Cascade& cascade)
{
    cascade.count = (digital.poleCount + 1) / 2;
    for (int i = 0; i < digital.pairCount && i < cascade.count; ++i) {
        const Pair& p = digital.pairs[i];
        Section& s = cascade.sections[i];
        if (IsSingle(p)) {
            s.Set(1, -p.pole1.real(), 0, 1, -p.zero1.real(), 0);
            continue;
        }
        double a1;
        double a2;
        double b1;
        double b2;
        Quadratic(p.pole1, p.pole2, a1, a2);
        Quadratic(p.zero1, p.zero2, b1, b2);
        s.Set(1, a1, a2, 1, b1, b2);
    }
    // Spreads the gain correction evenly: |h| = 16 over two sections gives k = 0.25. count must be
    // above 0 here; DesignSection returns earlier when there are no sections.
    Complex h = 1.0;
    for (int i = 0; i < cascade.count; ++i) {
        h *= cascade.sections[i].Response(digital.normalFrequency);
    }
    const double k = std::pow(digital.normalGain / std::abs(h), 1.0 / cascade.count);
    for (int i = 0; i < cascade.count; ++i) {
        cascade.sections[i].b0 *= k;
        cascade.sections[i].b1 *= k;
        cascade.sections[i].b2 *= k;
    }
}

int SectionCount(Band band, int32_t order)
{
    // 64 bits keep the doubling from overflowing. Order 5 takes three sections as a low-pass and
    // five as a bandpass.
    const int64_t poles = band == Band::Bandpass ? 2 * int64_t{order} : order;
    return static_cast<int>((poles + 1) / 2);
}

double EffectiveCutoff(Prototype p, Band band, int32_t order, double cutoff)
{
    // BesselLegacy shifts the cutoff where Bessel3dB scales the poles. Order 2 at 1000 Hz becomes
    // about 734 Hz for a low-pass and 1362 Hz for a high-pass.
    if (p != Prototype::BesselLegacy) {
        return cutoff;
    }
    return band == Band::Lowpass ? cutoff / BesselFactor(order) : cutoff * BesselFactor(order);
}

[[noreturn]] void Refuse(const std::string& text)
{
    throw std::invalid_argument("filter design: " + text);
}

}  // namespace

double BesselFactor(int32_t order)
{
    if (order >= 0 && order <= kMaxOrder) {
        return kBesselFactor[order];
    }
    return 1.0;
}

template <Prototype P, Band B>
void CFamilyFilter<P, B>::CheckDesign(int32_t order, double sampleRate, double cutoffOrCenter,
                                      double width, double scale)
{
    if (order < 0 || order > kMaxOrder) {
        Refuse("order " + std::to_string(order) + " outside 0 to " + std::to_string(kMaxOrder));
    }
    if (!std::isfinite(sampleRate) || !(sampleRate > 0)) {
        Refuse("sample rate " + NumberText(sampleRate) + " Hz must be a finite number above 0");
    }
    if (!std::isfinite(cutoffOrCenter) || !std::isfinite(width) || !std::isfinite(scale)) {
        Refuse("frequencies and scale must be finite numbers");
    }
    const int sections = SectionCount(B, order);
    // The scale is spread as its n-th root, which is NaN for a negative value when n is above 1.
    if (scale < 0 && sections > 1) {
        Refuse("negative scale " + NumberText(scale) + " cannot be spread over " +
               std::to_string(sections) + " sections");
    }
    // An upper edge beyond half the sample rate passes, as BandPassTransform clamps it. A centre
    // or width of 0 or less passes too and makes DesignSection return a pass-through.
    if (B == Band::Bandpass) {
        if (cutoffOrCenter > 0 && width > 0 && cutoffOrCenter >= sampleRate / 2) {
            Refuse("centre " + NumberText(cutoffOrCenter) +
                   " Hz at or above half the sample rate " + NumberText(sampleRate) + " Hz");
        }
        return;
    }
    const double cutoff = EffectiveCutoff(P, B, order, cutoffOrCenter);
    if (cutoffOrCenter > 0 && cutoff >= sampleRate / 2) {
        Refuse("cutoff " + NumberText(cutoff) + " Hz at or above half the sample rate " +
               NumberText(sampleRate) + " Hz");
    }
}

template <Prototype P, Band B>
void CFamilyFilter<P, B>::DesignSection(int32_t order, int32_t section, double sampleRate,
                                        double cutoffOrCenter, double width, double scale,
                                        double b[3], double a[3])
{
    // Holds the order to 0 to 10, which the fixed arrays of the prototypes and layouts depend on.
    CheckDesign(order, sampleRate, cutoffOrCenter, width, scale);
    const int sections = SectionCount(B, order);
    const bool usable = B == Band::Bandpass ? (cutoffOrCenter > 0 && width > 0 && section < order)
                                            : (cutoffOrCenter > 0 && section < sections);
    // With scale 8 and three sections, each pass-through section gets b[0] = 2.
    if (!usable || section < 0) {
        // Pass-through; the cascade as a whole still carries `scale`.
        b[0] = sections > 1 ? std::pow(scale, 1.0 / sections) : scale;
        b[1] = b[2] = 0;
        a[0] = 1;
        a[1] = a[2] = 0;
        return;
    }

    Layout analogue;
    analogue.capacity = kMaxAnaloguePoles;
    switch (P) {
    case Prototype::Butterworth:
        ButterworthPrototype(order, analogue);
        break;
    case Prototype::Bessel3dB:
        BesselPrototype(order, true, analogue);
        break;
    case Prototype::BesselConstDelay:
    case Prototype::BesselLegacy:
        BesselPrototype(order, false, analogue);
        break;
    }

    Layout digital;
    digital.capacity = B == Band::Bandpass ? kMaxDigitalPoles : kMaxAnaloguePoles;
    if (B == Band::Bandpass) {
        BandPassTransform(cutoffOrCenter / sampleRate, width / sampleRate, analogue, digital);
    } else {
        const double fc = EffectiveCutoff(P, B, order, cutoffOrCenter) / sampleRate;
        if (B == Band::Lowpass) {
            LowPassTransform(fc, analogue, digital);
        } else {
            HighPassTransform(fc, analogue, digital);
        }
    }

    Cascade cascade;
    BuildCascade(digital, cascade);
    const double share = std::pow(scale, 1.0 / cascade.count);
    const Section& s = cascade.sections[section];
    b[0] = s.b0 * share * s.a0;
    b[1] = s.b1 * share * s.a0;
    b[2] = s.b2 * share * s.a0;
    a[0] = s.a0;
    a[1] = s.a1 * s.a0;
    a[2] = s.a2 * s.a0;
}

// The member templates are defined in this source file, so a combination used elsewhere has to be
// listed here to link.
template class CFamilyFilter<Prototype::Butterworth, Band::Lowpass>;
template class CFamilyFilter<Prototype::Butterworth, Band::Highpass>;
template class CFamilyFilter<Prototype::Butterworth, Band::Bandpass>;
template class CFamilyFilter<Prototype::Bessel3dB, Band::Lowpass>;
template class CFamilyFilter<Prototype::Bessel3dB, Band::Highpass>;
template class CFamilyFilter<Prototype::Bessel3dB, Band::Bandpass>;
template class CFamilyFilter<Prototype::BesselConstDelay, Band::Lowpass>;
template class CFamilyFilter<Prototype::BesselConstDelay, Band::Highpass>;
template class CFamilyFilter<Prototype::BesselConstDelay, Band::Bandpass>;
template class CFamilyFilter<Prototype::BesselLegacy, Band::Lowpass>;
template class CFamilyFilter<Prototype::BesselLegacy, Band::Highpass>;

}  // namespace vek::filters

CCreateFilter::CCreateFilter(int32_t order, double sampleRate, double cutoff, double scale)
    : CCreateFilter(order, order, sampleRate, cutoff, 0.0, scale, &CCreateFilter::DesignSection,
                    nullptr)
{
}

// Only stores the values; bad parameters show up when GetBiQuad runs the check.
CCreateFilter::CCreateFilter(int32_t order, int32_t poleCount, double sampleRate,
                             double cutoffOrCenter, double width, double scale,
                             DesignFunction design, CheckFunction check)
    : m_order(order),
      m_poleCount(poleCount),
      m_sampleRate(sampleRate),
      m_cutoffOrCenter(cutoffOrCenter),
      m_width(width),
      m_scale(scale),
      m_design(design),
      m_check(check)
{
}

// The design used by the public constructor: no filtering, just a gain of `scale`.
void CCreateFilter::DesignSection(int32_t, int32_t, double, double, double, double scale,
                                  double b[3], double a[3])
{
    b[0] = scale;
    b[1] = b[2] = 0;
    a[0] = 1;
    a[1] = a[2] = 0;
}

CFilterCoefficients CCreateFilter::GetBiQuad(int32_t section) const
{
    // Comes before the range test, so parameters the check refuses throw even for a section that
    // does not exist. A section out of range is no error and gives default coefficients.
    if (m_check != nullptr) {
        m_check(m_order, m_sampleRate, m_cutoffOrCenter, m_width, m_scale);
    }
    if (section < 0 || section >= GetSectionCount()) {
        return CFilterCoefficients();
    }
    double b[3];
    double a[3];
    m_design(m_order, section, m_sampleRate, m_cutoffOrCenter, m_width, m_scale, b, a);
    return CFilterCoefficients(b, a);
}
