// The direct-form IIR designer and its small helpers.
//
// `mkfilter` designs one recursion (numerator and denominator in powers of
// z^-1) of the Bessel, Butterworth, Chebyshev, resonator or
// proportional-integral family: analogue prototype poles, prewarping, band
// transformation, bilinear transformation, expansion and normalisation to unit
// gain at the band's reference frequency.
//
// Contract of every function here:
//   thread   any thread, any number at once; no state is kept between calls.
//   blocking never; no allocation outside the caller's buffers except the
//            design record on the stack.
//   errors   a refused request writes one line starting "mkfilter: " to the
//            standard error stream and returns a failure (-1 or false); the
//            process is never ended. Warnings (a resonator that did not
//            converge, a polynomial with a complex coefficient) are written
//            the same way and the design goes on.
//   buffers  caller-owned; nothing is written beyond the stated capacity, and
//            a refused call writes nothing.
#pragma once

#include <cstdint>
#include <string>

// Family and band codes decoded from the two-letter strings.
enum MkfilterFamily : int32_t {
    mkfilter_NoFamily = 0,
    mkfilter_Bessel = 1,         // "Be"
    mkfilter_Butterworth = 2,    // "Bu"
    mkfilter_Chebyshev = 4,      // "Ch"
    mkfilter_Resonator = 8,      // "Re"
    mkfilter_PropIntegral = 16,  // "Pi"
};

enum MkfilterBand : int32_t {
    mkfilter_NoBand = 0,
    mkfilter_Lowpass = 32,    // "Lp"
    mkfilter_Highpass = 64,   // "Hp"
    mkfilter_Bandpass = 128,  // "Bp"
    mkfilter_Bandstop = 256,  // "Bs"
    mkfilter_Allpass = 512,   // "Ap"
};

// Highest order each prototype can hold: the Bessel table has rows for
// orders 1 to 10; the pole mask keeps at most 32 Butterworth/Chebyshev poles.
inline constexpr int32_t mkfilter_MaxBesselOrder = 10;
inline constexpr int32_t mkfilter_MaxOrder = 32;

// What a refused design returns.
inline constexpr int32_t mkfilter_Refused = -1;

// Designs the filter and writes the same number of coefficients into xcoeffs
// (numerator) and ycoeffs (denominator, ycoeffs[0] = 1); returns that number:
// order + 1 for "Lp" and "Hp", 2 x order + 1 for "Bp" and "Bs", 3 for every
// resonator and 2 for the proportional-integral family. `capacity` is the
// number of doubles each array holds.
//
// alpha1 and alpha2 are fractions of the sample rate: alpha1 lies strictly
// between 0 and 0.5 for every family; the Bessel, Butterworth and Chebyshev
// "Bp" and "Bs" designs need alpha1 < alpha2 < 0.5 (the resonator uses
// alpha1 alone). `value` is the Chebyshev ripple in dB (below 0) or the
// resonator's Q (0 = infinite, not negative). An unknown family string with
// "Lp", "Hp", "Bp" or "Bs" is a pass-through of one coefficient.
//
// Refused with mkfilter_Refused: a band the family has no design for (the
// resonator with anything but "Bp", "Bs", "Ap"; the other families with "Ap"
// or an unknown band; the proportional-integral family with "Lp" or "Bs",
// whose reference gain at DC is infinite), orders outside 1..10 (Bessel) or
// 1..32 (Butterworth, Chebyshev), a ripple of 0 dB or more, a negative Q,
// frequencies outside the ranges above or not finite, null arrays and a
// capacity below the count.
int32_t mkfilter(const char* filtertype, double value, const char* passtype, int32_t order,
                 double alpha1, double alpha2, double* xcoeffs, double* ycoeffs, int32_t capacity);

// The same design, with the refusal's text handed back instead of written to
// standard error (warnings still go there). error receives the message
// without the trailing newline; it is left empty on success.
int32_t mkfilter(const char* filtertype, double value, const char* passtype, int32_t order,
                 double alpha1, double alpha2, double* xcoeffs, double* ycoeffs, int32_t capacity,
                 std::string& error);

// Number of coefficients mkfilter writes for this request (what the arrays
// must hold), or mkfilter_Refused when the request will be refused whatever
// the arrays.
int32_t mkfilter_coefficient_count(const char* filtertype, const char* passtype, int32_t order);

// Family and band codes of the strings (0 for anything else).
int32_t mkfilter_family_code(const char* filtertype);
int32_t mkfilter_band_code(const char* passtype);

// First-order RC recursions of the amplifiers; each writes 2 doubles per array
// and returns 2.
int32_t mkfilter_VEK1(int32_t SamplesPerSecond, double R1, double R2, double C,
                      double Amplification, double Correction, double* xcoeffs, double* ycoeffs);
int32_t mkfilter_VEK2(int32_t SamplesPerSecond, double R1, double R2, double C, double Correction,
                      double* xcoeffs, double* ycoeffs);
int32_t mkfilter_VEK1_k(int32_t SamplesPerSecond, double R1, double R2, double C,
                        double Amplification, double Correction, double* coeffs);
int32_t mkfilter_VEK2_k(int32_t SamplesPerSecond, double R1, double R2, double C, double Correction,
                        double* coeffs);

// Packing: x[0..n-1] then y[0..n-1] into out_coeffs (2n doubles); the scaled
// form writes scale first (2n + 1 doubles). n below 0 writes nothing.
void mkfilter_coef_in_one_set(int32_t n, const double* xcoeffs, const double* ycoeffs,
                              double* out_coeffs);
void mkfilter_scale_coef_in_one_set(int32_t n, double scale, const double* xcoeffs,
                                    const double* ycoeffs, double* out_coeffs);

// Integer normalisation: each output is the nearest integer (ties to even) to
// maxvalue x input / (largest input magnitude). The scaled form converts its
// first input absolutely (maxvalue x input) and normalises the other n - 1
// among themselves. Returns false, writing nothing, for n below 1, null
// arrays, inputs that are not finite, all-zero inputs (nothing to scale to)
// and results that do not fit the output type.
bool mkfilter_normalize_coeffs_int(int32_t n, int32_t maxvalue, const double* coeffs,
                                   int32_t* out_coeffs);
bool mkfilter_normalize_coeffs_short(int32_t n, int16_t maxvalue, const double* coeffs,
                                     int16_t* out_coeffs);
bool mkfilter_normalize_scale_coeffs_int(int32_t n, int32_t maxvalue, const double* coeffs,
                                         int32_t* out_coeffs);

// First-order high-pass conversions (the constants are 6.2832 and 3.1416).
double mkfilter_highpass_k(int32_t SamplesPerSecond, double Frequency);
double mkfilter_highpass_coeff(int32_t SamplesPerSecond, double Frequency);
double mkfilter_highpass_frequency_from_k(int32_t SamplesPerSecond, double k);
double mkfilter_highpass_frequency_from_coeff(int32_t SamplesPerSecond, double coeff);
