// 32-phase resampling filter banks in Q14, for the horizontal, vertical and row
// resamplers (at most 8 taps a phase).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imageops {

enum class Filter { box, triangle, catmull_rom, mitchell, lanczos2, lanczos3 };

constexpr int filter_phases = 32;
constexpr int max_bank_taps = 8;

// Parses "box", "triangle", "catmull-rom", "mitchell", "lanczos2", "lanczos3".
Filter parse_filter(const std::string &name);
const char *filter_name(Filter filter);

// Half-width of the filter's support, in pixels at stretch 1.
double filter_radius(Filter filter);
// The continuous filter at x (pixels at stretch 1).
double filter_value(Filter filter, double x);

// Taps a phase needs for the filter widened by stretch (>= 1 when reducing):
// 2 * radius * stretch raised to an even count, at least 2. May exceed 8.
int bank_taps(Filter filter, double stretch);

struct FilterBank {
    int taps = 0;
    std::vector<int16_t> coefficients; // phase after phase: phase p, tap k at p * taps + k
    int16_t at(int phase, int tap) const { return coefficients[phase * taps + tap]; }
};

// Phase p stands for a sample point p/32 of a pixel past the tap base: tap k of
// phase p weighs the source pixel at distance (k - taps/2 + 1) - p/32 from the
// sample point, with weight filter(distance / stretch). Each phase is normalised to
// sum to exactly 16384, the rounding remainder going to its largest tap.
// Throws Error when the filter needs more than 8 taps at this stretch.
FilterBank build_filter_bank(Filter filter, double stretch = 1.0);

// The same for a Lanczos window of any number of lobes (2 to 3 in use): sinc(x)
// sinc(x / lobes) for |x| < lobes. A reduction whose widened Lanczos-3 needs more
// than 8 taps keeps as many lobes as fit.
FilterBank build_lanczos_bank(double lobes, double stretch);

// An 8-tap bank for a reduction by step (above 1, at most 2) where Lanczos-3,
// widened, needs more taps than fit: each phase's taps are the least-squares fit
// to an ideal low-pass, flat to 0.75 of the new Nyquist limit and nothing from
// 1.1 of it. Against Lanczos-3 with all its taps it leaves less aliasing and keeps
// as much detail, at the cost of a little more ringing at hard edges.
FilterBank build_reduction_bank(double step);

} // namespace imageops
