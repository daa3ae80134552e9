// LabShaper's formula on eight pixels at once with AVX2: the three tone-curve
// look-ups are gathers, the rest the formula's own operations lane by lane, in
// its order and unfused, so the bytes are those of a pixel at a time.
#include "lab_shaper.h"

#include "lab_shaper_formula.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace imageops {

namespace {

namespace formula = lab_formula;

#define AVX2 __attribute__((target("avx2")))

AVX2 inline __m256 splat(float v) { return _mm256_set1_ps(v); }

AVX2 inline __m256 f(__m256 t)
{
    t = _mm256_min_ps(t, splat(formula::largest));
    const __m256i bits = _mm256_castps_si256(t);
    const __m256 m = _mm256_castsi256_ps(
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7fffff)), _mm256_set1_epi32(0x3f800000)));
    const __m256 x = _mm256_sub_ps(m, splat(1.5f));
    __m256 p = splat(formula::root_polynomial[6]);
    for (int k = 5; k >= 0; --k)
        p = _mm256_add_ps(_mm256_mul_ps(p, x), splat(formula::root_polynomial[k]));
    // The permutation reads the low three bits of each index, as the formula's & 7.
    const __m256i exponent = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(120));
    const __m256 root = _mm256_mul_ps(p, _mm256_permutevar8x32_ps(_mm256_loadu_ps(formula::root_of_exponent), exponent));
    const __m256 line = _mm256_add_ps(_mm256_mul_ps(t, splat(formula::line_slope)), splat(formula::line_offset));
    return _mm256_blendv_ps(line, root, _mm256_cmp_ps(t, splat(formula::epsilon), _CMP_GT_OQ));
}

// Held to 0..255 and truncated: each lane's byte as an int.
AVX2 inline __m256i to_bytes(__m256 v)
{
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), splat(255.0f)));
}

// A channel's level of eight pixels as ints: the byte at offset `channel` of each
// pixel, four pixels from each 128-bit half of `pixels`.
AVX2 inline __m256i channel_of(__m256i pixels, int step, int channel)
{
    const auto at = [&](int pixel) -> char { return static_cast<char>(pixel * step + channel); };
    constexpr char none = -128; // a set top bit: the shuffle writes 0
    const __m128i one_half =
        _mm_setr_epi8(at(0), none, none, none, at(1), none, none, none, at(2), none, none, none, at(3), none, none, none);
    return _mm256_shuffle_epi8(pixels, _mm256_set_m128i(one_half, one_half));
}

AVX2 inline __m256 row_of(const float (&row)[3], __m256 r, __m256 g, __m256 b)
{
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r, splat(row[0])), _mm256_mul_ps(g, splat(row[1]))),
                         _mm256_mul_ps(b, splat(row[2])));
}

} // namespace

AVX2 size_t convert_lab_avx2(const LabShaper::Tables &tables, const uint8_t *rgb, size_t step, size_t n, uint8_t *L,
                             uint8_t *a, uint8_t *b)
{
    if (step != 3 && step != 4)
        return 0;
    // Eight pixels are read as two 16-byte loads, the second from pixel 4; with a
    // step of 3 it reaches 4 bytes past pixel 7, so a run stops two pixels short.
    const size_t reach = step == 3 ? 10 : 8;
    const int s = static_cast<int>(step);
    size_t i = 0;
    for (; i + reach <= n; i += 8) {
        const uint8_t *p = rgb + i * step;
        const __m256i pixels = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4 * step)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        const __m256 r = _mm256_i32gather_ps(tables.linear[0].data(), channel_of(pixels, s, 0), 4);
        const __m256 g = _mm256_i32gather_ps(tables.linear[1].data(), channel_of(pixels, s, 1), 4);
        const __m256 bl = _mm256_i32gather_ps(tables.linear[2].data(), channel_of(pixels, s, 2), 4);
        const __m256 fx = f(row_of(tables.to_xyz[0], r, g, bl));
        const __m256 fy = f(row_of(tables.to_xyz[1], r, g, bl));
        const __m256 fz = f(row_of(tables.to_xyz[2], r, g, bl));
        const __m256i lightness =
            to_bytes(_mm256_add_ps(_mm256_mul_ps(fy, splat(formula::lightness_scale)), splat(formula::lightness_offset)));
        const __m256i opponent_a = to_bytes(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(fx, fy), splat(formula::a_scale)),
                                                          splat(formula::opponent_offset)));
        const __m256i opponent_b = to_bytes(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(fy, fz), splat(formula::b_scale)),
                                                          splat(formula::opponent_offset)));
        // Per 128-bit half: L of four pixels, a, b, b as bytes; then each
        // channel's eight bytes side by side.
        const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(lightness, opponent_a),
                                                   _mm256_packus_epi32(opponent_b, opponent_b));
        const __m256i planes = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        const long long l8 = _mm256_extract_epi64(planes, 0), a8 = _mm256_extract_epi64(planes, 1),
                        b8 = _mm256_extract_epi64(planes, 2);
        __builtin_memcpy(L + i, &l8, 8);
        __builtin_memcpy(a + i, &a8, 8);
        __builtin_memcpy(b + i, &b8, 8);
    }
    return i;
}

} // namespace imageops

#endif
