/* The function types of every module's init and entry functions.
 *
 * A module declares its own definitions with these types, so the compiler checks
 * them against what callers use; the host, the tests, the fuzz targets and the
 * benchmarks cast the addresses they look up to the same types. Each init returns
 * its entry (or null when it refuses), to be cast to the module's entry type.
 */
#ifndef IMAGE_OPS_ENTRIES_H
#define IMAGE_OPS_ENTRIES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One plane area in, one out: biplex's apply, simple_apply, applyn_rows and
 * applyn_cols, fullkern's and edgelift's apply. */
typedef int plane_entry_fn(const uint8_t *src, uint8_t *dst, int width, int height, int src_stride, int dst_stride);

/* biplex: kernel of 2 * half + 1 taps. Short kernels are 16-bit values, long ones
 * (half 7 and up) bytes. applyn runs the row pass into tmp_buff, then the column pass. */
typedef void *biplex_init_fn(const void *kernel, int half);
typedef plane_entry_fn biplex_entry_fn;
typedef int biplex_applyn_fn(const uint8_t *src, uint8_t *dst, int width, int height, int src_stride, int dst_stride,
                             uint8_t *tmp_buff);

/* fullkern: a (2 * half + 1) squared kernel, its scale and offset. */
typedef void *fullkern_init_fn(const int16_t *kernel, int half, int scale, int offset);
typedef plane_entry_fn fullkern_apply_fn;

/* edgelift: the amount in percent and the auxiliary word; apply combines src into dst. */
typedef void *edgelift_init_fn(int amount, int aux);
typedef plane_entry_fn edgelift_apply_fn;

/* hscale and vscale: 32 phases of tap_count Q14 taps. `count` is the source rows
 * (hscale) or output rows (vscale); `size` the output columns (hscale) or the
 * columns (vscale). */
typedef void *scale_init_fn(int tap_count, const int16_t *taps);
typedef int scale_apply_fn(const uint8_t *src, uint8_t *dst, int count, int size, int src_stride, int dst_stride,
                           const int16_t *positions, const uint8_t *phases);
typedef scale_init_fn hscale_init_fn;
typedef scale_apply_fn hscale_apply_fn;
typedef scale_init_fn vscale_init_fn;
typedef scale_apply_fn vscale_apply_fn;

/* skew: 32 phases of 2 or 4 Q14 taps; every row its own start and length. */
typedef void *skew_init_fn(int tap_count, const int16_t *taps);
typedef int skew_apply_fn(const uint8_t *src, uint8_t *dst, int rows, int src_width, int dst_width, int src_stride,
                          int dst_stride, const int32_t *row_start, const int32_t *row_length);

/* inkmap: the 33x33x33 colour cube of 4-byte entries; the entry converts L, a, b
 * planes into C, M, Y, K planes. */
typedef void *inkmap_init_fn(const uint8_t *cube);
typedef int inkmap_convert_fn(const uint8_t *L, const uint8_t *a, const uint8_t *b, uint8_t *C, uint8_t *M,
                              uint8_t *Y, uint8_t *K, int rows, int width, int src_stride, int dst_stride);

#ifdef __cplusplus
}
#endif

#endif
