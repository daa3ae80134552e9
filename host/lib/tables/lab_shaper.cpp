/*
 * Converts RGB pixels to 8-bit Lab for a matrix-shaper profile. The constructor folds the D50
 * white into the colorant matrix once, so the per-pixel formula needs no division. convert lets
 * the widest vector path the processor has take the longest run it can, then passes what is left
 * to convert_each, which works a pixel at a time. Both read the same Tables.
 */
#include "lab_shaper.h"

#include "lab_shaper_formula.h"

namespace imageops {

namespace {

// D50, the white of the profile connection space and of Lab.
constexpr double white[3] = {0.9642, 1.0, 0.8249};

#if defined(__x86_64__)
enum class Width { one, avx2, avx512 };

Width widest_path()
{
    // The CPU is probed once, on first use. The AVX-512 path needs both the F and BW extensions.
    static const Width widest = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? Width::avx512
                                : __builtin_cpu_supports("avx2")                                          ? Width::avx2
                                                                                                          : Width::one;
    return widest;
}
#endif

} // namespace

LabShaper::LabShaper(const std::array<std::array<float, 256>, 3> &linear,
                     const std::array<std::array<double, 3>, 3> &colorants)
{
    tables_.linear = linear;
    for (int out = 0; out < 3; ++out)
        for (int c = 0; c < 3; ++c)
            tables_.to_xyz[out][c] = static_cast<float>(colorants[c][out] / white[out]);
}

void LabShaper::convert(const uint8_t *rgb, size_t step, size_t n, uint8_t *L, uint8_t *a, uint8_t *b) const
{
    size_t done = 0;
#if defined(__x86_64__)
    switch (widest_path()) {
    case Width::avx512: done = convert_lab_avx512(tables_, rgb, step, n, L, a, b); break;
    case Width::avx2: done = convert_lab_avx2(tables_, rgb, step, n, L, a, b); break;
    case Width::one: break;
    }
#endif
    // done is 0 when there is no wide path or the step is not 3 or 4, and then every pixel goes
    // through convert_each.
    convert_each(rgb + done * step, step, n - done, L + done, a + done, b + done);
}

void LabShaper::convert_each(const uint8_t *rgb, size_t step, size_t n, uint8_t *L, uint8_t *a, uint8_t *b) const
{
    const auto &linear = tables_.linear;
    for (size_t i = 0; i < n; ++i, rgb += step)
        lab_formula::pixel(linear[0][rgb[0]], linear[1][rgb[1]], linear[2][rgb[2]], tables_.to_xyz, L[i], a[i], b[i]);
}

} // namespace imageops
