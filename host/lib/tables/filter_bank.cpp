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

// Phase p's weights w (summing to sum) in Q14, normalised to sum to exactly
// 16384, the rounding remainder going to the largest tap.
void store_phase(FilterBank &bank, int p, const double *w, double sum)
{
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
        store_phase(bank, p, w, sum);
    }
    return bank;
}

// Solves the n x n system a x = b (a row-major, n <= 9) in place by elimination
// with partial pivoting; the systems here are symmetric and well conditioned.
void solve(double *a, double *b, int n)
{
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(a[r * n + col]) > std::fabs(a[pivot * n + col]))
                pivot = r;
        for (int c = 0; c < n; ++c)
            std::swap(a[col * n + c], a[pivot * n + c]);
        std::swap(b[col], b[pivot]);
        for (int r = col + 1; r < n; ++r) {
            double f = a[r * n + col] / a[col * n + col];
            for (int c = col; c < n; ++c)
                a[r * n + c] -= f * a[col * n + c];
            b[r] -= f * b[col];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double v = b[r];
        for (int c = r + 1; c < n; ++c)
            v -= a[r * n + c] * b[c];
        b[r] = v / a[r * n + r];
    }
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

FilterBank build_reduction_bank(double step)
{
    // Each phase's 8 taps are the least-squares fit, over frequencies f from 0 to
    // the source's Nyquist limit, to 1 up to 0.75 of the new limit (weighed three
    // times) and 0 from 1.1 of it, the band between left free, the weights held
    // to a sum of 1 (a Lagrange multiplier makes the ninth unknown). Narrower
    // free bands or heavier stopbands alias less but ring more at hard edges.
    // The squared error's integrals over the bands have closed forms: tap
    // distances d enter as the integral of cos(2 pi f d) from 0 to u.
    constexpr int taps = max_bank_taps, n = taps + 1;
    constexpr double pass_to = 0.75, stop_from = 1.1, pass_weight = 3;
    if (!(step > 1.0 && step <= 2.0))
        throw Error("the 8-tap reduction filter covers reductions above 1 up to 2");
    double pass_end = pass_to * 0.5 / step, stop_start = stop_from * 0.5 / step;
    auto cosine_integral = [](double d, double u) {
        return std::fabs(d) < 1e-12 ? u : std::sin(2 * std::numbers::pi * u * d) / (2 * std::numbers::pi * d);
    };
    FilterBank bank;
    bank.taps = taps;
    bank.coefficients.resize(filter_phases * taps);
    for (int p = 0; p < filter_phases; ++p) {
        double a[n * n] = {}, b[n] = {};
        for (int j = 0; j < taps; ++j) {
            double dj = (j - taps / 2 + 1) - p / double(filter_phases);
            for (int k = 0; k < taps; ++k) {
                // The phase's offset cancels from d_j - d_k.
                double gap = j - k;
                a[j * n + k] = pass_weight * cosine_integral(gap, pass_end) + cosine_integral(gap, 0.5) -
                               cosine_integral(gap, stop_start);
            }
            b[j] = pass_weight * cosine_integral(dj, pass_end);
            a[j * n + taps] = a[taps * n + j] = 1;
        }
        b[taps] = 1;
        solve(a, b, n);
        store_phase(bank, p, b, 1.0);
    }
    return bank;
}

} // namespace imageops
