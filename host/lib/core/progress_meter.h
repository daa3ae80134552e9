// Turns rows finished into the share of a whole job done.
#pragma once

#include "operations.h"

namespace imageops {

class ProgressMeter {
public:
    ProgressMeter(const Progress &progress, double total) : progress_(progress), total_(total > 0 ? total : 1) {}
    void add(double units)
    {
        done_ += units;
        if (progress_)
            progress_(done_ / total_ < 1 ? done_ / total_ : 1.0);
    }
    std::function<void(int)> counter()
    {
        return [this](int rows) { add(rows); };
    }
    // Told the units done so far by a stage of work (Coprocessors::run): adds
    // what the stage has done since it last told.
    std::function<void(double)> reporter()
    {
        return [this, base = done_](double stage_done) {
            done_ = base;
            add(stage_done);
        };
    }

private:
    const Progress &progress_;
    double total_;
    double done_ = 0;
};

// Calls fn(y0, rows) for consecutive bands of at most band rows.
template <typename Fn> void for_each_band(int height, Fn fn, int band = band_rows)
{
    for (int y0 = 0; y0 < height; y0 += band)
        fn(y0, height - y0 < band ? height - y0 : band);
}

} // namespace imageops
