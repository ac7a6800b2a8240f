// Filter design: a Butterworth band-pass as a cascade of second-order
// sections (ButterworthFilterBandPassNet), each section's coefficients, its
// fixed-point words in the default layout of the devices' filter slots
// (CFilterConfigurationNet::GetDefaultFilterAttributes, the words a filter
// configuration writes), and the cascade's magnitude response at a few
// frequencies, computed here from the sections.
//
// No device is needed: the design runs on the host.
//
//   vekusb_filter [--order 1..10] [--rate HZ] [--centre HZ] [--width HZ]
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/filters/CreateFilterNet.h"
#include "api/filters/FilterConfigurationNet.h"

namespace {

using namespace Vek::Usb;

struct Options {
    int32_t order = 2;
    double rate = 25000;
    double centre = 1000;
    double width = 200;
};

bool Parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        char* end = nullptr;
        const double v = std::strtod(argv[i + 1], &end);
        if (*end != 0 || !std::isfinite(v))
            return false;
        if (arg == "--order" && v >= 1 && v <= 10 && v == std::floor(v))
            o.order = static_cast<int32_t>(v);
        else if (arg == "--rate" && v > 0)
            o.rate = v;
        else if (arg == "--centre" && v > 0)
            o.centre = v;
        else if (arg == "--width" && v > 0)
            o.width = v;
        else
            return false;
    }
    return argc % 2 == 1;
}

// |H| of the cascade at frequency f: the product of the sections'
// (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) at z = e^(j 2 pi f / rate).
double Magnitude(const std::vector<CFilterCoefficientsNet>& sections, double f, double rate)
{
    const double w = 2 * M_PI * f / rate;
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2 * w);
    std::complex<double> h = 1;
    for (const CFilterCoefficientsNet& s : sections) {
        const std::vector<double> b = s.B(), a = s.A();
        h *= (b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2);
    }
    return std::abs(h);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--order 1..10] [--rate HZ] [--centre HZ] [--width HZ]\n", argv[0]);
        return 2;
    }
    try {
        // A band-pass of order n has n sections; the cascade's gain at the
        // centre is the last argument (1: unity).
        const ButterworthFilterBandPassNet design(o.order, o.order, o.rate, o.centre, o.width, 1.0);
        const std::vector<CFilterCoefficientsNet> sections = design.GetBiQuads();
        std::printf("Butterworth band-pass, order %d: centre %.1f Hz, width %.1f Hz, sample rate %.1f Hz\n",
                    design.Order(), design.CutoffOrCenterFrequency(), design.WidthFrequency(), design.SampleRate());

        const auto layout = CFilterConfigurationNet::GetDefaultFilterAttributes();
        std::printf("\nsections (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2):\n");
        std::printf("%4s %13s %13s %13s %13s %13s\n", "", "b0", "b1", "b2", "a1", "a2");
        for (size_t i = 0; i < sections.size(); ++i) {
            const std::vector<double> b = sections[i].B(), a = sections[i].A();
            std::printf("%4zu %13.9f %13.9f %13.9f %13.9f %13.9f\n", i, b[0], b[1], b[2], a[1], a[2]);
        }
        std::printf("\nfixed-point words (default slot layout: b %u.%u bits at %u, a %u.%u bits at %u),\n"
                    "in device order b0 b1 a1 b2 a2:\n",
                    layout.PreCommaB, layout.PostCommaB, layout.CommaPositionB, layout.PreCommaA,
                    layout.PostCommaA, layout.CommaPositionA);
        for (size_t i = 0; i < sections.size(); ++i) {
            std::printf("%4zu", i);
            for (const uint64_t word : sections[i].GetUints(layout))
                std::printf(" 0x%016llX", static_cast<unsigned long long>(word));
            std::printf("\n");
        }

        std::printf("\nmagnitude response:\n%12s %10s %10s\n", "Hz", "gain", "dB");
        const double half = o.width / 2;
        const double frequencies[] = {0, o.centre / 4, o.centre - half, o.centre, o.centre + half,
                                      o.centre * 4, o.rate / 2 * 0.99};
        for (const double f : frequencies) {
            const double g = Magnitude(sections, f, o.rate);
            const char* note = f == 0 ? " (DC)" : f == o.centre ? " (centre)" : "";
            const double dB = g > 0 ? 20 * std::log10(g) : 0;
            if (g > 0)
                std::printf("%12.1f %10.4f %10.1f%s\n", f, g, std::fabs(dB) < 0.05 ? 0.0 : dB, note);
            else
                std::printf("%12.1f %10.4f %10s%s\n", f, g, "-inf", note);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "design failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
