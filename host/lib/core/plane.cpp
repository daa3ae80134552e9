/*
 * Allocates margin-padded 8-bit planes with mmap and zeroed aligned scratch buffers, and moves
 * pixels between interleaved images and planes. Margins are filled through border_source, which
 * maps any out-of-range index to the area pixel it copies. The split and merge paths use a row
 * template with fixed counts, chosen by row_function, when the channel and plane counts match a
 * known layout, and fall back to byte-by-byte loops otherwise. band_from_channels builds one
 * band's planes, margins included, so a band can be filtered without planes of the whole image.
 */
#include "plane.h"

#include "error.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace imageops {

// munmap needs the mapped length, so the deleter carries the byte count the constructor mapped.
void Plane::Free::operator()(uint8_t *p) const { munmap(p, bytes); }

Plane::Plane(int width, int height, int margin_x, int margin_y, Memory memory)
    : width_(width), height_(height), margin_x_((margin_x + 7) & ~7), margin_y_(margin_y)
{
    // Example: width 100 and margin_x 5 give margin_x_ 8 and stride (100 + 16 + 7) & ~7 = 120.
    // With the page-aligned base, margin_x_ and stride_ both being multiples of 8 puts column 0 of
    // every row, margin rows included, on an 8-byte boundary.
    stride_ = (width + 2 * margin_x_ + 7) & ~7;
    // 64 bytes of slack after the last row: a few copy routines read whole words
    // just past what they use.
    size_t bytes = size_t(stride_) * (height + 2 * margin_y) + 64;
    // Anonymous memory (zeroed, page-aligned); shared, a plane allocated before the
    // coprocessor workers start is where they leave their results.
    const int sharing = memory == Memory::shared ? MAP_SHARED : MAP_PRIVATE;
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, sharing | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw Error("out of memory for a plane of " + std::to_string(width) + "x" + std::to_string(height));
    memory_ = std::unique_ptr<uint8_t, Free>(static_cast<uint8_t *>(p), Free{bytes});
    // origin_ is column 0 of row 0, past the top margin rows and the left margin, so row() takes
    // negative y and negative x offsets reach the left margin.
    origin_ = memory_.get() + size_t(stride_) * margin_y + margin_x_;
}

void AlignedBuffer::Free::operator()(uint8_t *p) const { std::free(p); }

AlignedBuffer::AlignedBuffer(size_t bytes)
{
    // aligned_alloc takes a size that is a multiple of the alignment, so 100 bytes becomes 128.
    bytes = (bytes + 63) & ~size_t(63);
    memory_.reset(static_cast<uint8_t *>(std::aligned_alloc(64, bytes)));
    if (!memory_)
        throw Error("out of memory for a buffer of " + std::to_string(bytes) + " bytes");
    // aligned_alloc does not zero its memory, so the buffer is cleared here.
    std::memset(memory_.get(), 0, bytes);
}

int border_source(int i, int n, Border border)
{
    if (i >= 0 && i < n)
        return i;
    // With n == 1 the mirror period would be 0 and the modulo below would divide by zero, so a
    // single pixel is its own source either way.
    if (border == Border::replicate || n == 1)
        return i < 0 ? 0 : n - 1;
    // Mirror about the edge pixel: ... 2 1 [0 1 2 ... n-1] n-2 ... with period 2(n-1).
    int period = 2 * (n - 1);
    int m = i % period;
    if (m < 0)
        m += period;
    // Example with n = 5 (period 8): i = -2 gives m = 6 and source 2; i = 5 gives source 3; i = 6
    // gives source 2.
    return m < n ? m : period - m;
}

void Plane::fill_row_margins(int y, Border border, uint8_t constant)
{
    uint8_t *r = row(y);
    for (int x = -margin_x_; x < 0; ++x)
        r[x] = border == Border::constant ? constant : r[border_source(x, width_, border)];
    // The right margin runs to stride - margin_x, so it also covers the padding columns the stride
    // rounding adds beyond width + margin_x.
    for (int x = width_; x < stride_ - margin_x_; ++x)
        r[x] = border == Border::constant ? constant : r[border_source(x, width_, border)];
}

void Plane::fill_margins(Border border, uint8_t constant)
{
    if (width_ <= 0 || height_ <= 0)
        return;
    // Side margins of the area rows are filled first, so the top and bottom margin rows copied
    // whole below already carry them and the corners come out right.
    for (int y = 0; y < height_; ++y)
        fill_row_margins(y, border, constant);
    for (int y = -margin_y_; y < height_ + margin_y_; ++y) {
        if (y >= 0 && y < height_)
            continue;
        // Each margin row is handled as stride_ bytes starting at its left margin, covering both
        // side margins in one copy or fill.
        uint8_t *r = row(y) - margin_x_;
        if (border == Border::constant)
            std::memset(r, constant, stride_);
        else
            std::memcpy(r, row(border_source(y, height_, border)) - margin_x_, stride_);
    }
}

void plane_from_channel(const Image &image, int channel, Plane &plane)
{
    int ch = image.channels();
    for (int y = 0; y < image.height; ++y) {
        const uint8_t *s = image.row(y) + channel;
        uint8_t *d = plane.row(y);
        // The plane is written at columns 0 .. width - 1 only, so its area must be at least the
        // image's size.
        for (int x = 0; x < image.width; ++x)
            d[x] = s[x * ch];
    }
}

void channel_from_plane(const Plane &plane, Image &image, int channel)
{
    int ch = image.channels();
    for (int y = 0; y < image.height; ++y) {
        const uint8_t *s = plane.row(y);
        uint8_t *d = image.row(y) + channel;
        for (int x = 0; x < image.width; ++x)
            d[x * ch] = s[x];
    }
}

namespace {

// Rows of Interleaved-channel pixels to and from Count planes: with both counts
// fixed the compiler turns each loop into shuffles of whole vectors, where the
// general loops move one byte at a time and go over the interleaved row once per
// channel.
template <int Interleaved, int Count>
void split_row(const uint8_t *__restrict in, uint8_t *const *out, int width)
{
    uint8_t *__restrict o[Count];
    for (int c = 0; c < Count; ++c)
        o[c] = out[c];
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < Count; ++c)
            o[c][x] = in[Interleaved * x + c];
}

template <int Interleaved, int Count>
void merge_row(const uint8_t *const *in, uint8_t *__restrict out, int width)
{
    const uint8_t *__restrict p[Count];
    for (int c = 0; c < Count; ++c)
        p[c] = in[c];
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < Count; ++c)
            out[Interleaved * x + c] = p[c][x];
}

using split_fn = void(const uint8_t *, uint8_t *const *, int);
using merge_fn = void(const uint8_t *const *, uint8_t *, int);

// The row functions of the layouts images have: grey, grey and alpha, RGB, RGB and
// alpha, CMYK (with or without alpha's plane); null for any other.
template <typename Fn, template <int, int> class Row>
Fn *row_function(int interleaved, int count)
{
    // The key is unique while count is below 8; for example RGBA into 3 planes gives 35, Row<4,
    // 3>, which takes the colour channels and leaves alpha.
    switch (interleaved * 8 + count) {
    case 1 * 8 + 1: return Row<1, 1>::fn;
    case 2 * 8 + 1: return Row<2, 1>::fn;
    case 2 * 8 + 2: return Row<2, 2>::fn;
    case 3 * 8 + 3: return Row<3, 3>::fn;
    case 4 * 8 + 3: return Row<4, 3>::fn;
    case 4 * 8 + 4: return Row<4, 4>::fn;
    case 5 * 8 + 4: return Row<5, 4>::fn;
    case 5 * 8 + 5: return Row<5, 5>::fn;
    default: return nullptr;
    }
}

template <int I, int C>
struct SplitRow {
    static constexpr split_fn *fn = &split_row<I, C>;
};
template <int I, int C>
struct MergeRow {
    static constexpr merge_fn *fn = &merge_row<I, C>;
};

// The most planes row_function has a layout for.
constexpr int max_planes = 5;

} // namespace

void planes_from_channels(const Image &image, std::span<Plane> planes)
{
    split_fn *split = row_function<split_fn, SplitRow>(image.channels(), int(planes.size()));
    // A layout with no template goes one channel at a time, each pass reading the whole
    // interleaved image.
    if (!split) {
        for (size_t c = 0; c < planes.size(); ++c)
            plane_from_channel(image, int(c), planes[c]);
        return;
    }
    // split is non-null only for counts of at most max_planes, so the array holds every row
    // pointer it is given.
    uint8_t *rows[max_planes];
    for (int y = 0; y < image.height; ++y) {
        for (size_t c = 0; c < planes.size(); ++c)
            rows[c] = planes[c].row(y);
        split(image.row(y), rows, image.width);
    }
}

void band_from_channels(const Image &image, int y0, int rows, std::span<Plane> planes, Border border,
                        uint8_t constant)
{
    if (planes.empty() || image.width <= 0 || image.height <= 0)
        return;
    split_fn *split = row_function<split_fn, SplitRow>(image.channels(), int(planes.size()));
    const int ch = image.channels();
    const int margin_y = planes[0].margin_y();
    uint8_t *to[max_planes];
    // r counts band rows, so y0 + r can fall outside the image when the band touches the top or
    // bottom edge.
    for (int r = -margin_y; r < rows + margin_y; ++r) {
        const int y = y0 + r;
        // With a constant border an outside row is filled with the constant, side margins
        // included, and nothing is split into it.
        if ((y < 0 || y >= image.height) && border == Border::constant) {
            for (Plane &p : planes)
                std::memset(p.row(r) - p.margin_x(), constant, size_t(p.stride()));
            continue;
        }
        // Otherwise the outside row copies the image row border_source picks, the same row
        // fill_margins would copy into planes of the whole image.
        const uint8_t *from = image.row(border_source(y, image.height, border));
        if (split) {
            for (size_t c = 0; c < planes.size(); ++c)
                to[c] = planes[c].row(r);
            split(from, to, image.width);
        } else {
            for (size_t c = 0; c < planes.size(); ++c)
                for (int x = 0; x < image.width; ++x)
                    planes[c].row(r)[x] = from[size_t(x) * ch + c];
        }
        // Side margins come from the row's area, so they are filled only after the split has
        // written it.
        for (Plane &p : planes)
            p.fill_row_margins(r, border, constant);
    }
}

void channels_from_planes(std::span<const Plane> planes, Image &image)
{
    merge_fn *merge = row_function<merge_fn, MergeRow>(image.channels(), int(planes.size()));
    if (!merge) {
        for (size_t c = 0; c < planes.size(); ++c)
            channel_from_plane(planes[c], image, int(c));
        return;
    }
    const uint8_t *rows[max_planes];
    for (int y = 0; y < image.height; ++y) {
        for (size_t c = 0; c < planes.size(); ++c)
            rows[c] = planes[c].row(y);
        merge(rows, image.row(y), image.width);
    }
}

void channels_from_plane_rows(std::span<const uint8_t *const> rows, uint8_t *out, int channels, int width)
{
    // Only channels 0 .. rows.size() - 1 are written, which lets a caller merge colour planes into
    // a row whose alpha is already in place.
    if (merge_fn *merge = row_function<merge_fn, MergeRow>(channels, int(rows.size()))) {
        merge(rows.data(), out, width);
        return;
    }
    for (size_t c = 0; c < rows.size(); ++c)
        for (int x = 0; x < width; ++x)
            out[size_t(x) * channels + c] = rows[c][x];
}

} // namespace imageops
