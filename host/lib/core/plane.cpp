#include "plane.h"

#include "error.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace imageops {

void Plane::Free::operator()(uint8_t *p) const { munmap(p, bytes); }

Plane::Plane(int width, int height, int margin_x, int margin_y)
    : width_(width), height_(height), margin_x_((margin_x + 7) & ~7), margin_y_(margin_y)
{
    stride_ = (width + 2 * margin_x_ + 7) & ~7;
    // 64 bytes of slack after the last row: a few copy routines read whole words
    // just past what they use.
    size_t bytes = size_t(stride_) * (height + 2 * margin_y) + 64;
    // Shared anonymous memory (zeroed, page-aligned): a plane allocated before the
    // coprocessor workers start is where they leave their results.
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw Error("out of memory for a plane of " + std::to_string(width) + "x" + std::to_string(height));
    memory_ = std::unique_ptr<uint8_t, Free>(static_cast<uint8_t *>(p), Free{bytes});
    origin_ = memory_.get() + size_t(stride_) * margin_y + margin_x_;
}

void AlignedBuffer::Free::operator()(uint8_t *p) const { std::free(p); }

AlignedBuffer::AlignedBuffer(size_t bytes)
{
    bytes = (bytes + 63) & ~size_t(63);
    memory_.reset(static_cast<uint8_t *>(std::aligned_alloc(64, bytes)));
    if (!memory_)
        throw Error("out of memory for a buffer of " + std::to_string(bytes) + " bytes");
    std::memset(memory_.get(), 0, bytes);
}

int border_source(int i, int n, Border border)
{
    if (i >= 0 && i < n)
        return i;
    if (border == Border::replicate || n == 1)
        return i < 0 ? 0 : n - 1;
    // Mirror about the edge pixel: ... 2 1 [0 1 2 ... n-1] n-2 ... with period 2(n-1).
    int period = 2 * (n - 1);
    int m = i % period;
    if (m < 0)
        m += period;
    return m < n ? m : period - m;
}

void Plane::fill_margins(Border border, uint8_t constant)
{
    if (width_ <= 0 || height_ <= 0)
        return;
    for (int y = 0; y < height_; ++y) {
        uint8_t *r = row(y);
        for (int x = -margin_x_; x < 0; ++x)
            r[x] = border == Border::constant ? constant : r[border_source(x, width_, border)];
        for (int x = width_; x < stride_ - margin_x_; ++x)
            r[x] = border == Border::constant ? constant : r[border_source(x, width_, border)];
    }
    for (int y = -margin_y_; y < height_ + margin_y_; ++y) {
        if (y >= 0 && y < height_)
            continue;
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

} // namespace imageops
