/*
 * Puts vectors and exceptions around the native filter design functions, which work on raw arrays
 * and report failure through return values. The design, packing and normalising methods size a
 * local array, let the native function fill it and move it to the caller only on success, so a
 * throw leaves the caller's vectors as they were. The RC methods instead resize the caller's
 * vectors and fill them in place. The high-pass helpers forward their arguments and result
 * unchanged. No state is kept between calls.
 */
#include "api/filters/mkfilterNet.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "filters/Mkfilter.h"

namespace Vek::Usb {
namespace {

// What the arrays must hold for any request the designer accepts: 2 x order
// + 1 for the prototype families, and at least the 3 entries a resonator
// writes whatever its order.
int32_t DesignCapacity(int32_t order)
{
    // Order 4 gives 9 entries, while order 0 or -5 gives 3. Clamping happens before the doubling,
    // so a huge order can neither overflow nor cause a huge allocation.
    return std::max(3, 2 * std::clamp(order, 0, ::mkfilter_MaxOrder) + 1);
}

// Guards the native packing calls, which receive only pointers and a count and so cannot see the
// vector lengths. A count equal to the available length passes, as does 0 with empty vectors.
void CheckCount(int32_t n, size_t available, const char* what)
{
    if (n < 0 || static_cast<size_t>(n) > available) {
        throw std::out_of_range(std::string(what) + ": count " + std::to_string(n) +
                                " outside 0 to " + std::to_string(available));
    }
}

// The native normalisers report only success or failure, so one message has to list the possible
// causes.
[[noreturn]] void RefuseNormalisation()
{
    throw std::invalid_argument(
        "mkfilter: coefficients cannot be normalised (no inputs, all zero, not finite or out of "
        "the output range)");
}

// Shared frame of the three normalisers: T is deduced from the output vector, and native is a
// callable taking count, input and output that returns false on refusal.
template <typename T, typename F>
void Normalise(const std::vector<double>& coeffs, std::vector<T>& out, F native)
{
    // The native count is a signed 32-bit number; a longer vector would be narrowed to a wrong
    // count by the cast below.
    if (coeffs.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::out_of_range("mkfilter: too many coefficients");
    }
    std::vector<T> result(coeffs.size());
    if (!native(static_cast<int32_t>(coeffs.size()), coeffs.data(), result.data())) {
        RefuseNormalisation();
    }
    // Reached only after success, so a refusal leaves out with its previous contents.
    out = std::move(result);
}

}  // namespace

int32_t mkfilterNet::mkfilter(const std::string& filtertype, double value,
                              const std::string& passtype, int32_t order, double alpha1,
                              double alpha2, std::vector<double>& xcoeffs,
                              std::vector<double>& ycoeffs)
{
    const int32_t capacity = DesignCapacity(order);
    std::vector<double> x(static_cast<size_t>(capacity));
    std::vector<double> y(static_cast<size_t>(capacity));
    std::string error;
    // The designer gets the order as the caller gave it, not the clamped one, so it can still
    // refuse an order out of range. The capacity tells it how much room both arrays have.
    const int32_t count = ::mkfilter(filtertype.c_str(), value, passtype.c_str(), order, alpha1,
                                     alpha2, x.data(), y.data(), capacity, error);
    // Must come before the resizing, since the refusal value is not a length.
    if (count == ::mkfilter_Refused) {
        throw std::invalid_argument(error);
    }
    // Trims the spare room: a "Lp" design of order 2 is given 5 entries and keeps 3.
    x.resize(static_cast<size_t>(count));
    y.resize(static_cast<size_t>(count));
    xcoeffs = std::move(x);
    ycoeffs = std::move(y);
    return count;
}

int32_t mkfilterNet::mkfilter_VEK(int32_t SamplesPerSecond, double R1, double R2, double C,
                                  double Amplification, double Correction,
                                  std::vector<double>& xcoeffs, std::vector<double>& ycoeffs)
{
    // The native function writes through bare pointers, so both vectors need their two elements
    // beforehand; whatever they held is discarded.
    xcoeffs.assign(2, 0.0);
    ycoeffs.assign(2, 0.0);
    return ::mkfilter_VEK1(SamplesPerSecond, R1, R2, C, Amplification, Correction, xcoeffs.data(),
                           ycoeffs.data());
}

int32_t mkfilterNet::mkfilter_VEK(int32_t SamplesPerSecond, double R1, double R2, double C,
                                  double Correction, std::vector<double>& xcoeffs,
                                  std::vector<double>& ycoeffs)
{
    xcoeffs.assign(2, 0.0);
    ycoeffs.assign(2, 0.0);
    return ::mkfilter_VEK2(SamplesPerSecond, R1, R2, C, Correction, xcoeffs.data(), ycoeffs.data());
}

int32_t mkfilterNet::mkfilter_VEK_k(int32_t SamplesPerSecond, double R1, double R2, double C,
                                    double Amplification, double Correction,
                                    std::vector<double>& coeffs)
{
    // The k form yields one array, so a single vector of two elements is prepared.
    coeffs.assign(2, 0.0);
    return ::mkfilter_VEK1_k(SamplesPerSecond, R1, R2, C, Amplification, Correction, coeffs.data());
}

int32_t mkfilterNet::mkfilter_VEK_k(int32_t SamplesPerSecond, double R1, double R2, double C,
                                    double Correction, std::vector<double>& coeffs)
{
    coeffs.assign(2, 0.0);
    return ::mkfilter_VEK2_k(SamplesPerSecond, R1, R2, C, Correction, coeffs.data());
}

void mkfilterNet::mkfilter_coef_in_one_set(int32_t n, const std::vector<double>& xcoeffs,
                                           const std::vector<double>& ycoeffs,
                                           std::vector<double>& out_coeffs)
{
    // The shorter vector sets the limit: with lengths 5 and 3, n may be at most 3.
    CheckCount(n, std::min(xcoeffs.size(), ycoeffs.size()), "mkfilter_coef_in_one_set");
    // Widening n before doubling avoids 32-bit overflow. The separate array also lets out_coeffs
    // be the same vector as one of the inputs.
    std::vector<double> out(2 * static_cast<size_t>(n));
    ::mkfilter_coef_in_one_set(n, xcoeffs.data(), ycoeffs.data(), out.data());
    out_coeffs = std::move(out);
}

void mkfilterNet::mkfilter_scale_coef_in_one_set(int32_t n, double scale,
                                                 const std::vector<double>& xcoeffs,
                                                 const std::vector<double>& ycoeffs,
                                                 std::vector<double>& out_coeffs)
{
    CheckCount(n, std::min(xcoeffs.size(), ycoeffs.size()), "mkfilter_scale_coef_in_one_set");
    // The extra element holds the scale, so n = 3 gives 7 elements and n = 0 still gives 1.
    std::vector<double> out(2 * static_cast<size_t>(n) + 1);
    ::mkfilter_scale_coef_in_one_set(n, scale, xcoeffs.data(), ycoeffs.data(), out.data());
    out_coeffs = std::move(out);
}

void mkfilterNet::mkfilter_normalize_coeffs_short(int16_t maxvalue,
                                                  const std::vector<double>& coeffs,
                                                  std::vector<int16_t>& out_coeffs)
{
    // The lambda binds maxvalue and puts the arguments in the native order, which lets Normalise
    // stay unaware of the limit.
    Normalise(coeffs, out_coeffs, [maxvalue](int32_t n, const double* in, int16_t* out) {
        return ::mkfilter_normalize_coeffs_short(n, maxvalue, in, out);
    });
}

void mkfilterNet::mkfilter_normalize_coeffs_int(int32_t maxvalue, const std::vector<double>& coeffs,
                                                std::vector<int32_t>& out_coeffs)
{
    Normalise(coeffs, out_coeffs, [maxvalue](int32_t n, const double* in, int32_t* out) {
        return ::mkfilter_normalize_coeffs_int(n, maxvalue, in, out);
    });
}

void mkfilterNet::mkfilter_normalize_scale_coeffs_int(int32_t maxvalue,
                                                      const std::vector<double>& coeffs,
                                                      std::vector<int32_t>& out_coeffs)
{
    // Differs from the plain integer version only in the native function called; size check,
    // refusal and hand-over are the same.
    Normalise(coeffs, out_coeffs, [maxvalue](int32_t n, const double* in, int32_t* out) {
        return ::mkfilter_normalize_scale_coeffs_int(n, maxvalue, in, out);
    });
}

double mkfilterNet::mkfilter_highpass_coeff(int32_t SamplesPerSecond, double Frequency)
{
    return ::mkfilter_highpass_coeff(SamplesPerSecond, Frequency);
}

double mkfilterNet::mkfilter_highpass_k(int32_t SamplesPerSecond, double Frequency)
{
    return ::mkfilter_highpass_k(SamplesPerSecond, Frequency);
}

double mkfilterNet::mkfilter_highpass_frequency_from_coeff(int32_t SamplesPerSecond, double coeff)
{
    return ::mkfilter_highpass_frequency_from_coeff(SamplesPerSecond, coeff);
}

double mkfilterNet::mkfilter_highpass_frequency_from_k(int32_t SamplesPerSecond, double k)
{
    return ::mkfilter_highpass_frequency_from_k(SamplesPerSecond, k);
}

}  // namespace Vek::Usb
