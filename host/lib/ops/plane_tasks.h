// The bands of a set of equal planes as numbered tasks: task t is band t % bands
// of plane t / bands, so consecutive tasks walk down one plane.
#pragma once

#include "operations.h"

namespace imageops {

class BandTasks {
public:
    struct Band {
        int plane, y0, rows;
    };
    BandTasks(int height, int planes) : height_(height), bands_((height + band_rows - 1) / band_rows), planes_(planes) {}
    int count() const { return bands_ * planes_; }
    Band operator[](int t) const
    {
        int y0 = (t % bands_) * band_rows;
        return {t / bands_, y0, std::min(band_rows, height_ - y0)};
    }

private:
    int height_, bands_, planes_;
};

} // namespace imageops
