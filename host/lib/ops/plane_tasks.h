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
    BandTasks(int height, int planes, int rows_per_band = band_rows)
        : height_(height), rows_(rows_per_band), bands_((height + rows_ - 1) / rows_), planes_(planes)
    {
    }
    int count() const { return bands_ * planes_; }
    Band operator[](int t) const
    {
        int y0 = (t % bands_) * rows_;
        return {t / bands_, y0, std::min(rows_, height_ - y0)};
    }

private:
    int height_, rows_, bands_, planes_;
};

} // namespace imageops
