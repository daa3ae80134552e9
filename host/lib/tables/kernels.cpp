/*
 * Builds one-dimensional kernels for the separable filter, from a sigma or from a user's own taps,
 * in two forms: Q14 coefficients whose sum is exactly 16384, or 8-bit weights scaled so the
 * largest is 255. Gaussians are sampled by gaussian, lengths are checked by check_length, and
 * to_q14 or to_weights8 makes the final form. The Q14 forms take at most 13 taps; the 8-bit forms
 * take up to 101.
 */
#include "kernels.h"

#include "error.h"
#include "number_text.h"

#include <cmath>
#include <string>

namespace imageops {

namespace {

// 101 taps give a reach of 50 pixels each side, which limits both gaussian_taps and the 8-bit
// kernels.
constexpr int max_taps = 101;

void check_length(size_t n, size_t limit)
{
    // An odd count is needed so that there is a centre tap to hold the Q14 rounding remainder.
    if (n < 3 || n > limit || n % 2 == 0)
        throw Error("a kernel needs an odd number of taps from 3 to " + std::to_string(limit) + " (got " +
                    std::to_string(n) + ")");
}

std::vector<double> gaussian(double sigma, int taps)
{
    // A count of 0 means the count comes from sigma, e.g. sigma 1.5: ceil(4.5) = 5, so 11 taps.
    if (taps == 0)
        taps = gaussian_taps(sigma);
    if (!(sigma > 0))
        throw Error("sigma must be greater than 0");
    check_length(taps, max_taps);
    int half = taps / 2;
    std::vector<double> g(taps);
    for (int i = 0; i < taps; ++i)
        g[i] = std::exp(-double(i - half) * (i - half) / (2 * sigma * sigma));
    return g;
}

std::vector<int16_t> to_q14(const std::vector<double> &values, double sum)
{
    std::vector<int16_t> q(values.size());
    long total = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        // Each tap is divided by the sum, so the taps total 1.0 before scaling; only values in -2
        // .. 2 fit int16 as Q14.
        double v = std::round(values[i] / sum * 16384.0);
        if (v > 32767 || v < -32768)
            throw Error("kernel coefficient " + number_text(values[i] / sum) + " is out of range (-2 .. 2)");
        q[i] = static_cast<int16_t>(v);
        total += q[i];
    }
    // The rounding remainder goes to the centre. For example, taps that round to 4096, 8191, 4096
    // total 16383, so the centre becomes 8192.
    long centre = q[values.size() / 2] + (16384 - total);
    if (centre > 32767 || centre < -32768)
        throw Error("kernel centre coefficient is out of range (-2 .. 2)");
    q[values.size() / 2] = static_cast<int16_t>(centre);
    return q;
}

std::vector<uint8_t> to_weights8(const std::vector<double> &values)
{
    double largest = 0;
    for (double v : values)
        largest = std::max(largest, v);
    std::vector<uint8_t> w(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        w[i] = static_cast<uint8_t>(std::lround(values[i] / largest * 255.0));
    return w;
}

} // namespace

int gaussian_taps(double sigma)
{
    if (!(sigma > 0))
        throw Error("sigma must be greater than 0");
    // Example: sigma 16.7 gives ceil(50.1) = 51, which is more than 50, so it throws.
    double reach = std::ceil(3 * sigma);
    if (reach > (max_taps - 1) / 2)
        throw Error("sigma " + number_text(sigma) + " is too large (at most " + number_text(max_gaussian_sigma()) +
                    ", 101 taps)");
    return std::max(3, 2 * static_cast<int>(reach) + 1);
}

// (101 - 1) / 2 is 50 in integer arithmetic, and 50 / 3.0 is about 16.67.
double max_gaussian_sigma() { return (max_taps - 1) / 2 / 3.0; }

std::vector<int16_t> gaussian_q14(double sigma, int taps)
{
    auto g = gaussian(sigma, taps);
    // A sigma that gaussian_taps accepts can still fail here: sigma 2.5 needs 17 taps, more than
    // the Q14 limit of 13.
    check_length(g.size(), 13);
    double sum = 0;
    for (double v : g)
        sum += v;
    return to_q14(g, sum);
}

std::vector<uint8_t> gaussian_weights8(double sigma, int taps) { return to_weights8(gaussian(sigma, taps)); }

std::vector<int16_t> kernel_q14(const std::vector<double> &values)
{
    check_length(values.size(), 13);
    double sum = 0;
    for (double v : values)
        sum += v;
    // A sum near zero would make the division blow up each coefficient, so anything under 1e-9 is
    // rejected.
    if (std::fabs(sum) < 1e-9)
        throw Error("a kernel whose taps sum to 0 cannot be normalised");
    return to_q14(values, sum);
}

std::vector<uint8_t> kernel_weights8(const std::vector<double> &values)
{
    check_length(values.size(), max_taps);
    double largest = 0;
    for (double v : values) {
        // Every tap is checked, not only the largest, so one negative tap anywhere rejects the
        // kernel.
        if (v < 0)
            throw Error("kernels of 15 taps or more take no negative taps");
        largest = std::max(largest, v);
    }
    if (largest == 0)
        throw Error("a kernel of all zeros blurs nothing");
    return to_weights8(values);
}

} // namespace imageops
