// Object API of the direct-form designer: static methods that own their
// arrays.
//
// Contract: any thread, any number at once; never blocks. A design or a
// normalisation the native functions refuse throws std::invalid_argument
// with the designer's text ("mkfilter: ..."); counts and array lengths that do
// not agree throw std::out_of_range. Warnings of the designer still go to
// standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vek::Usb {

class mkfilterNet {
public:
    mkfilterNet() = default;

    // Designs into two new arrays, each holding exactly the returned count of
    // coefficients (see mkfilter in filters/Mkfilter.h).
    static int32_t mkfilter(const std::string& filtertype, double value,
                            const std::string& passtype, int32_t order, double alpha1,
                            double alpha2, std::vector<double>& xcoeffs,
                            std::vector<double>& ycoeffs);

    static int32_t mkfilter_VEK(int32_t SamplesPerSecond, double R1, double R2, double C,
                                double Amplification, double Correction,
                                std::vector<double>& xcoeffs, std::vector<double>& ycoeffs);
    static int32_t mkfilter_VEK(int32_t SamplesPerSecond, double R1, double R2, double C,
                                double Correction, std::vector<double>& xcoeffs,
                                std::vector<double>& ycoeffs);
    static int32_t mkfilter_VEK_k(int32_t SamplesPerSecond, double R1, double R2, double C,
                                  double Amplification, double Correction,
                                  std::vector<double>& coeffs);
    static int32_t mkfilter_VEK_k(int32_t SamplesPerSecond, double R1, double R2, double C,
                                  double Correction, std::vector<double>& coeffs);

    // n must lie between 0 and the length of both arrays.
    static void mkfilter_coef_in_one_set(int32_t n, const std::vector<double>& xcoeffs,
                                         const std::vector<double>& ycoeffs,
                                         std::vector<double>& out_coeffs);
    static void mkfilter_scale_coef_in_one_set(int32_t n, double scale,
                                               const std::vector<double>& xcoeffs,
                                               const std::vector<double>& ycoeffs,
                                               std::vector<double>& out_coeffs);

    static void mkfilter_normalize_coeffs_short(int16_t maxvalue, const std::vector<double>& coeffs,
                                                std::vector<int16_t>& out_coeffs);
    static void mkfilter_normalize_coeffs_int(int32_t maxvalue, const std::vector<double>& coeffs,
                                              std::vector<int32_t>& out_coeffs);
    static void mkfilter_normalize_scale_coeffs_int(int32_t maxvalue,
                                                    const std::vector<double>& coeffs,
                                                    std::vector<int32_t>& out_coeffs);

    static double mkfilter_highpass_coeff(int32_t SamplesPerSecond, double Frequency);
    static double mkfilter_highpass_k(int32_t SamplesPerSecond, double Frequency);
    static double mkfilter_highpass_frequency_from_coeff(int32_t SamplesPerSecond, double coeff);
    static double mkfilter_highpass_frequency_from_k(int32_t SamplesPerSecond, double k);
};

}  // namespace Vek::Usb
