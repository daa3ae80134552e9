// LabShaper's formula on sixteen pixels at once with AVX-512 (F and BW): as the
// AVX2 path, twice as wide, with the formula's operations in its order and
// unfused, so the bytes are those of a pixel at a time.
#include "lab_shaper.h"

#include "lab_shaper_formula.h"

#if defined(__x86_64__)

// GCC 12 reports the deliberately undefined vector its AVX-512 intrinsics start
// from as maybe uninitialized (its bug 105593, mended in GCC 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace imageops {

namespace {

namespace formula = lab_formula;

#define AVX512 __attribute__((target("avx512f,avx512bw")))

AVX512 inline __m512 splat(float v) { return _mm512_set1_ps(v); }

AVX512 inline __m512 f(__m512 t)
{
    t = _mm512_min_ps(t, splat(formula::largest));
    const __m512i bits = _mm512_castps_si512(t);
    const __m512 m = _mm512_castsi512_ps(
        _mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi32(0x7fffff)), _mm512_set1_epi32(0x3f800000)));
    const __m512 x = _mm512_sub_ps(m, splat(1.5f));
    __m512 p = splat(formula::root_polynomial[6]);
    for (int k = 5; k >= 0; --k)
        p = _mm512_add_ps(_mm512_mul_ps(p, x), splat(formula::root_polynomial[k]));
    // The table twice over: the permutation reads the low four bits of each
    // index, which then pick the entry the formula's & 7 does.
    const __m256 eight = _mm256_loadu_ps(formula::root_of_exponent);
    const __m512 table = _mm512_castsi512_ps(_mm512_broadcast_i64x4(_mm256_castps_si256(eight)));
    const __m512i exponent = _mm512_sub_epi32(_mm512_srli_epi32(bits, 23), _mm512_set1_epi32(120));
    const __m512 root = _mm512_mul_ps(p, _mm512_permutexvar_ps(exponent, table));
    const __m512 line = _mm512_add_ps(_mm512_mul_ps(t, splat(formula::line_slope)), splat(formula::line_offset));
    return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(t, splat(formula::epsilon), _CMP_GT_OQ), line, root);
}

// Held to 0..255 and truncated: each lane's byte as an int.
AVX512 inline __m512i to_bytes(__m512 v)
{
    return _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), splat(255.0f)));
}

// A channel's level of sixteen pixels as ints: the byte at offset `channel` of
// each pixel, four pixels from each 128-bit quarter of `pixels`.
AVX512 inline __m512i channel_of(__m512i pixels, int step, int channel)
{
    const auto at = [&](int pixel) -> char { return static_cast<char>(pixel * step + channel); };
    constexpr char none = -128; // a set top bit: the shuffle writes 0
    const __m128i quarter =
        _mm_setr_epi8(at(0), none, none, none, at(1), none, none, none, at(2), none, none, none, at(3), none, none, none);
    return _mm512_shuffle_epi8(pixels, _mm512_broadcast_i32x4(quarter));
}

AVX512 inline __m512 row_of(const float (&row)[3], __m512 r, __m512 g, __m512 b)
{
    return _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(r, splat(row[0])), _mm512_mul_ps(g, splat(row[1]))),
                         _mm512_mul_ps(b, splat(row[2])));
}

AVX512 inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

} // namespace

AVX512 size_t convert_lab_avx512(const LabShaper::Tables &tables, const uint8_t *rgb, size_t step, size_t n,
                                 uint8_t *L, uint8_t *a, uint8_t *b)
{
    if (step != 3 && step != 4)
        return 0;
    // Sixteen pixels are read as four 16-byte loads, at pixels 0, 4, 8 and 12;
    // with a step of 3 the last reaches 4 bytes past pixel 15, so a run stops two
    // pixels short.
    const size_t reach = step == 3 ? 18 : 16;
    const int s = static_cast<int>(step);
    size_t i = 0;
    for (; i + reach <= n; i += 16) {
        const uint8_t *p = rgb + i * step;
        __m512i pixels = _mm512_castsi128_si512(load16(p));
        pixels = _mm512_inserti32x4(pixels, load16(p + 4 * step), 1);
        pixels = _mm512_inserti32x4(pixels, load16(p + 8 * step), 2);
        pixels = _mm512_inserti32x4(pixels, load16(p + 12 * step), 3);
        const __m512 r = _mm512_i32gather_ps(channel_of(pixels, s, 0), tables.linear[0].data(), 4);
        const __m512 g = _mm512_i32gather_ps(channel_of(pixels, s, 1), tables.linear[1].data(), 4);
        const __m512 bl = _mm512_i32gather_ps(channel_of(pixels, s, 2), tables.linear[2].data(), 4);
        const __m512 fx = f(row_of(tables.to_xyz[0], r, g, bl));
        const __m512 fy = f(row_of(tables.to_xyz[1], r, g, bl));
        const __m512 fz = f(row_of(tables.to_xyz[2], r, g, bl));
        const __m512i lightness =
            to_bytes(_mm512_add_ps(_mm512_mul_ps(fy, splat(formula::lightness_scale)), splat(formula::lightness_offset)));
        const __m512i opponent_a = to_bytes(_mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(fx, fy), splat(formula::a_scale)),
                                                          splat(formula::opponent_offset)));
        const __m512i opponent_b = to_bytes(_mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(fy, fz), splat(formula::b_scale)),
                                                          splat(formula::opponent_offset)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(L + i), _mm512_cvtepi32_epi8(lightness));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(a + i), _mm512_cvtepi32_epi8(opponent_a));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b + i), _mm512_cvtepi32_epi8(opponent_b));
    }
    return i;
}

} // namespace imageops

#endif
