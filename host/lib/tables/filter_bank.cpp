#include "filter_bank.h"

#include "error.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace imageops {

namespace {

double sinc(double x)
{
    if (std::fabs(x) < 1e-12)
        return 1.0;
    double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// Keys' family of cubics with Mitchell and Netravali's parameters B and C.
double cubic(double x, double b, double c)
{
    x = std::fabs(x);
    if (x < 1)
        return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
    if (x < 2)
        return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
    return 0;
}

// 2 * radius * stretch raised to an even count (the bank's taps straddle the
// sample point), at least 2.
int taps_for(double radius, double stretch)
{
    int taps = static_cast<int>(std::ceil(2 * radius * stretch - 1e-9));
    taps += taps & 1;
    return std::max(2, taps);
}

} // namespace

Filter parse_filter(const std::string &name)
{
    if (name == "box" || name == "nearest")
        return Filter::box;
    if (name == "triangle" || name == "bilinear" || name == "linear")
        return Filter::triangle;
    if (name == "catmull-rom" || name == "catrom" || name == "cubic")
        return Filter::catmull_rom;
    if (name == "mitchell")
        return Filter::mitchell;
    if (name == "lanczos2")
        return Filter::lanczos2;
    if (name == "lanczos3" || name == "lanczos")
        return Filter::lanczos3;
    throw Error("unknown filter '" + name + "' (box, triangle, catmull-rom, mitchell, lanczos2, lanczos3)");
}

const char *filter_name(Filter filter)
{
    switch (filter) {
    case Filter::box: return "box";
    case Filter::triangle: return "triangle";
    case Filter::catmull_rom: return "catmull-rom";
    case Filter::mitchell: return "mitchell";
    case Filter::lanczos2: return "lanczos2";
    case Filter::lanczos3: return "lanczos3";
    }
    return "?";
}

double filter_radius(Filter filter)
{
    switch (filter) {
    case Filter::box: return 0.5;
    case Filter::triangle: return 1.0;
    case Filter::catmull_rom:
    case Filter::mitchell:
    case Filter::lanczos2: return 2.0;
    case Filter::lanczos3: return 3.0;
    }
    return 0;
}

double filter_value(Filter filter, double x)
{
    switch (filter) {
    case Filter::box: return x >= -0.5 && x < 0.5 ? 1.0 : 0.0;
    case Filter::triangle: return std::max(0.0, 1.0 - std::fabs(x));
    case Filter::catmull_rom: return cubic(x, 0.0, 0.5);
    case Filter::mitchell: return cubic(x, 1.0 / 3, 1.0 / 3);
    case Filter::lanczos2: return std::fabs(x) < 2 ? sinc(x) * sinc(x / 2) : 0.0;
    case Filter::lanczos3: return std::fabs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
    }
    return 0;
}

int bank_taps(Filter filter, double stretch)
{
    return taps_for(filter_radius(filter), stretch);
}

namespace {

// Samples kernel (of the given half-width at stretch 1) into a 32-phase bank.
template <typename Kernel>
FilterBank sample_bank(const std::string &name, double radius, double stretch, Kernel kernel)
{
    if (!(stretch >= 1.0))
        stretch = 1.0;
    FilterBank bank;
    bank.taps = taps_for(radius, stretch);
    if (bank.taps > max_bank_taps)
        throw Error(name + " needs " + std::to_string(bank.taps) + " taps at this reduction; at most 8 fit");
    bank.coefficients.resize(filter_phases * bank.taps);
    for (int p = 0; p < filter_phases; ++p) {
        double w[max_bank_taps];
        double sum = 0;
        for (int k = 0; k < bank.taps; ++k) {
            double distance = (k - bank.taps / 2 + 1) - p / double(filter_phases);
            w[k] = kernel(distance / stretch);
            sum += w[k];
        }
        int total = 0, largest = 0;
        for (int k = 0; k < bank.taps; ++k) {
            int16_t q = static_cast<int16_t>(std::lround(w[k] / sum * 16384.0));
            bank.coefficients[p * bank.taps + k] = q;
            total += q;
            if (std::fabs(w[k]) > std::fabs(w[largest]))
                largest = k;
        }
        bank.coefficients[p * bank.taps + largest] += static_cast<int16_t>(16384 - total);
    }
    return bank;
}

} // namespace

FilterBank build_filter_bank(Filter filter, double stretch)
{
    return sample_bank(filter_name(filter), filter_radius(filter), stretch,
                       [filter](double x) { return filter_value(filter, x); });
}

FilterBank build_lanczos_bank(double lobes, double stretch)
{
    return sample_bank("lanczos" + std::to_string(lobes), lobes, stretch,
                       [lobes](double x) { return std::fabs(x) < lobes ? sinc(x) * sinc(x / lobes) : 0.0; });
}

} // namespace imageops
