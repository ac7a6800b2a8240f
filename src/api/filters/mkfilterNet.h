/// @file
/// Object API of the direct-form designer: static methods that own their
/// arrays.
///
/// Contract: any thread, any number at once; never blocks. A design or a
/// normalisation the native functions refuse throws std::invalid_argument
/// with the designer's text ("mkfilter: ..."); counts and array lengths that do
/// not agree throw std::out_of_range. Warnings of the designer still go to
/// standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vek::Usb {

/// The direct-form IIR designer (Bessel, Butterworth, Chebyshev, resonator,
/// proportional-integral) and its helpers, as static methods.
class mkfilterNet {
public:
    mkfilterNet() = default;

    /// Designs one recursion into two new arrays: xcoeffs the numerator,
    /// ycoeffs the denominator (ycoeffs[0] = 1), in powers of z^-1, each
    /// holding the returned count (order + 1 for "Lp" and "Hp", 2 x order + 1
    /// for "Bp" and "Bs", 3 for a resonator, 2 for "Pi"). filtertype "Be",
    /// "Bu", "Ch", "Re" or "Pi"; passtype "Lp", "Hp", "Bp", "Bs" or "Ap";
    /// alpha1, alpha2 the corner frequencies as fractions of the sample rate
    /// (0 < alpha1 < alpha2 < 0.5; the resonator uses alpha1 alone); value the
    /// Chebyshev ripple in dB (below 0) or the resonator's Q (0: infinite).
    /// Orders 1-10 (Bessel) or 1-32. Gain 1 at the band's reference frequency.
    static int32_t mkfilter(const std::string& filtertype, double value,
                            const std::string& passtype, int32_t order, double alpha1,
                            double alpha2, std::vector<double>& xcoeffs,
                            std::vector<double>& ycoeffs);

    /// The first-order RC recursion of an amplifier stage (resistors R1, R2
    /// in ohms, capacitor C in farads, SamplesPerSecond in Hz, with its
    /// amplification and a correction factor) into two new arrays of 2
    /// coefficients; returns 2.
    static int32_t mkfilter_VEK(int32_t SamplesPerSecond, double R1, double R2, double C,
                                double Amplification, double Correction,
                                std::vector<double>& xcoeffs, std::vector<double>& ycoeffs);
    /// The same recursion without an amplification term.
    static int32_t mkfilter_VEK(int32_t SamplesPerSecond, double R1, double R2, double C,
                                double Correction, std::vector<double>& xcoeffs,
                                std::vector<double>& ycoeffs);
    /// The RC recursion as its k coefficients (a new array of 2); returns 2.
    static int32_t mkfilter_VEK_k(int32_t SamplesPerSecond, double R1, double R2, double C,
                                  double Amplification, double Correction,
                                  std::vector<double>& coeffs);
    /// The same without an amplification term.
    static int32_t mkfilter_VEK_k(int32_t SamplesPerSecond, double R1, double R2, double C,
                                  double Correction, std::vector<double>& coeffs);

    /// Packs x[0..n-1] then y[0..n-1] into a new array of 2n doubles; n must
    /// lie between 0 and the length of both arrays (else std::out_of_range).
    static void mkfilter_coef_in_one_set(int32_t n, const std::vector<double>& xcoeffs,
                                         const std::vector<double>& ycoeffs,
                                         std::vector<double>& out_coeffs);
    /// The same with scale first (2n + 1 doubles).
    static void mkfilter_scale_coef_in_one_set(int32_t n, double scale,
                                               const std::vector<double>& xcoeffs,
                                               const std::vector<double>& ycoeffs,
                                               std::vector<double>& out_coeffs);

    /// Each coefficient as the nearest integer (ties to even) to maxvalue x
    /// coefficient / (the largest magnitude), into a new array; empty,
    /// all-zero or non-finite input, or results that do not fit, throw
    /// std::invalid_argument.
    static void mkfilter_normalize_coeffs_short(int16_t maxvalue, const std::vector<double>& coeffs,
                                                std::vector<int16_t>& out_coeffs);
    /// The same into 32-bit integers.
    static void mkfilter_normalize_coeffs_int(int32_t maxvalue, const std::vector<double>& coeffs,
                                              std::vector<int32_t>& out_coeffs);
    /// The first coefficient absolutely (maxvalue x it), the others
    /// normalised among themselves as above.
    static void mkfilter_normalize_scale_coeffs_int(int32_t maxvalue,
                                                    const std::vector<double>& coeffs,
                                                    std::vector<int32_t>& out_coeffs);

    /// The coefficient of a first-order high-pass of corner Frequency (Hz)
    /// at SamplesPerSecond (Hz).
    static double mkfilter_highpass_coeff(int32_t SamplesPerSecond, double Frequency);
    /// Its k form.
    static double mkfilter_highpass_k(int32_t SamplesPerSecond, double Frequency);
    /// The corner frequency (Hz) of a first-order high-pass coefficient.
    static double mkfilter_highpass_frequency_from_coeff(int32_t SamplesPerSecond, double coeff);
    /// The corner frequency (Hz) of a first-order high-pass k.
    static double mkfilter_highpass_frequency_from_k(int32_t SamplesPerSecond, double k);
};

}  // namespace Vek::Usb
