// One 8-bit plane with readable margins around it, the form every module reads.
#pragma once

#include "image.h"

#include <cstdint>
#include <memory>
#include <span>

namespace imageops {

enum class Border { replicate, mirror, constant };

// A plane whose column 0 is 8-byte aligned and whose stride is a multiple of 8, so
// that every module's alignment rule holds for any row. The margins are real
// memory: entries that read around an area find the border values there.
class Plane {
public:
    // Shared: what a worker process forked after the plane is made writes there is
    // what this process reads (a stage's results). Private: the plane of one
    // process; a worker forked later still reads what it held (a stage's source),
    // and its pages cost the kernel less to fault in.
    enum class Memory { shared, private_to_process };

    Plane() = default;
    // margin_x is rounded up to a multiple of 8.
    Plane(int width, int height, int margin_x, int margin_y, Memory memory = Memory::shared);

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    int margin_x() const { return margin_x_; }
    int margin_y() const { return margin_y_; }
    // Column 0 of row y; y may lie in the margins (-margin_y .. height + margin_y - 1).
    uint8_t *row(int y) { return origin_ + static_cast<ptrdiff_t>(y) * stride_; }
    const uint8_t *row(int y) const { return origin_ + static_cast<ptrdiff_t>(y) * stride_; }
    uint8_t at(int x, int y) const { return row(y)[x]; }

    // Fills the margins from the area: replicate the edge pixel, mirror about it
    // (the edge pixel is not repeated), or a constant value.
    void fill_margins(Border border, uint8_t constant = 0);
    // The left and right margins of row y alone, from that row.
    void fill_row_margins(int y, Border border, uint8_t constant = 0);

private:
    struct Free {
        size_t bytes;
        void operator()(uint8_t *p) const;
    };
    std::unique_ptr<uint8_t, Free> memory_;
    uint8_t *origin_ = nullptr;
    int width_ = 0, height_ = 0, stride_ = 0, margin_x_ = 0, margin_y_ = 0;
};

// Zeroed 64-byte aligned memory for buffers the modules need beside the planes.
class AlignedBuffer {
public:
    explicit AlignedBuffer(size_t bytes);
    uint8_t *data() { return memory_.get(); }

private:
    struct Free {
        void operator()(uint8_t *p) const;
    };
    std::unique_ptr<uint8_t, Free> memory_;
};

// Index of the area pixel that border position i (any integer) takes its value
// from, for an area of n pixels. Not meaningful for Border::constant.
int border_source(int i, int n, Border border);

// Copies channel c of an interleaved image into the area of a plane, and back.
void plane_from_channel(const Image &image, int channel, Plane &plane);
void channel_from_plane(const Plane &plane, Image &image, int channel);

// The same for channels 0 ... planes.size() - 1 at once, in one pass over the
// interleaved rows (each plane the image's size).
void planes_from_channels(const Image &image, std::span<Plane> planes);
void channels_from_planes(std::span<const Plane> planes, Image &image);

// Rows y0 - margin_y .. y0 + rows - 1 + margin_y of channels 0 ... planes.size() - 1
// into rows -margin_y .. rows - 1 + margin_y of planes of one band (each the image's
// width, margin_y and at least `rows` high), margins and all: the bytes fill_margins
// would leave at those places in planes of the whole image.
void band_from_channels(const Image &image, int y0, int rows, std::span<Plane> planes, Border border,
                        uint8_t constant = 0);

// One row of each plane (rows[c], width pixels) into channels 0 ... rows.size() - 1
// of an interleaved row of `channels` channels; the other channels are left alone.
void channels_from_plane_rows(std::span<const uint8_t *const> rows, uint8_t *out, int channels, int width);

} // namespace imageops
