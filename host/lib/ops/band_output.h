// What a stage that works band by band goes through in each process: the planes of
// one band, and where the bands leave the rows of the output image, in the image's
// own interleaved layout: in this process the image itself; under workers a shared
// copy of its rows, copied into the image once every band is done (the image is
// made after the fork, which then has less memory to share out).
#pragma once

#include "coprocessors.h"
#include "operations.h"
#include "plane.h"

#include <cstring>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace imageops {

// The planes one band goes through: its sources (rows, context rows and margins),
// then its results. Each process (this one, or each worker) makes one set and
// reuses it for every band it takes, so the planes stay in the processor's caches
// and never fault in fresh memory; no other process sees them.
struct BandPlanes {
    std::vector<Plane> in, out;
};

// `count` planes of one band of band_rows rows, each width wide with the margins
// given, in private memory.
inline std::vector<Plane> band_planes(int count, int width, int margin_x, int margin_y)
{
    std::vector<Plane> planes;
    for (int c = 0; c < count; ++c)
        planes.emplace_back(width, band_rows, margin_x, margin_y, Plane::Memory::private_to_process);
    return planes;
}

class BandOutput {
public:
    // make_image makes the output image, rows of row_bytes, height rows.
    BandOutput(const Coprocessors &coprocessors, size_t row_bytes, int height, std::function<Image()> make_image)
        : make_image_(std::move(make_image)), in_process_(coprocessors.in_process()), row_bytes_(row_bytes)
    {
        if (in_process_)
            image_ = make_image_();
        else
            shared_rows_ = Plane(static_cast<int>(row_bytes), height, 0, 0, Plane::Memory::shared);
    }

    uint8_t *row(int y) { return in_process_ ? image_.row(y) : shared_rows_.row(y); }

    // Rows 0 .. rows - 1 of a band's result planes into channels 0 ... planes.size() - 1
    // of output rows y0 .. y0 + rows - 1, which have `channels` channels and the
    // planes' width; the other channels are left alone.
    void merge(std::span<const Plane> planes, int y0, int rows, int channels)
    {
        if (planes.empty())
            return;
        const uint8_t *from[max_image_channels];
        for (int r = 0; r < rows; ++r) {
            for (size_t c = 0; c < planes.size(); ++c)
                from[c] = planes[c].row(r);
            channels_from_plane_rows({from, planes.size()}, row(y0 + r), channels, planes[0].width());
        }
    }

    // The alpha of source (its last channel) into the last of the `channels`
    // channels of output rows y0 .. y0 + rows - 1, as wide as source.
    void copy_alpha(const Image &source, int y0, int rows, int channels)
    {
        const int in_channels = source.channels();
        for (int r = 0; r < rows; ++r) {
            const uint8_t *from = source.row(y0 + r) + in_channels - 1;
            uint8_t *to = row(y0 + r) + channels - 1;
            for (int x = 0; x < source.width; ++x)
                to[size_t(x) * size_t(channels)] = from[size_t(x) * size_t(in_channels)];
        }
    }

    // The output image, once every band has been written.
    Image finish()
    {
        if (!in_process_) {
            image_ = make_image_();
            for (int y = 0; y < image_.height; ++y)
                std::memcpy(image_.row(y), shared_rows_.row(y), row_bytes_);
        }
        return std::move(image_);
    }

private:
    std::function<Image()> make_image_;
    bool in_process_;
    size_t row_bytes_;
    Image image_;
    Plane shared_rows_;
};

} // namespace imageops
