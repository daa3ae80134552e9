// Planning a resize, axis by axis. An axis whose size and mapping do not change
// gets no pass. An enlargement, or a reduction the chosen filter can make in one
// pass with its support widened by the reduction, is one pass; so is any other
// reduction of up to 2x, with the 8-tap least-squares bank in place of a filter
// too wide for 8 taps at that reduction (Lanczos-3 beyond 4/3). A stronger
// reduction becomes a chain that ends in such a pass of at most 2x (or of at most
// the chosen filter's one-pass limit where that is more). Before it run Lanczos
// prefilters of at most 1.75x each, with as many lobes as 8 taps hold at their
// reduction (2.3 to 3), the reduction spread evenly over the chain; and, from 5x
// on, integer box pre-shrinks of up to 4x that leave at least 2.5x to the
// filtered passes, which filter out most of what the box folds back. The costly
// passes so work at the lowest resolution that still keeps the result clean, and
// nothing is blurred at full size.
#include "resize_plan.h"

#include "error.h"
#include "image.h"
#include "operations.h"

#include <algorithm>
#include <cmath>

namespace imageops {

namespace {

constexpr int max_side = 32000;        // positions are signed 16-bit
constexpr double max_enlargement = 50;
constexpr double box_from = 5;         // box pre-shrinks start at this reduction
constexpr double box_leaves = 2.5;     // and leave at least this much to filter
constexpr int max_box = 4;             // 16 columns of 4 fill a 64-byte row exactly
// A filter whose widened support outgrows 8 taps before 2x (Lanczos-3, at 4/3)
// reduces up to 2x in one pass of the 8-tap least-squares bank, which aliases
// less than Lanczos-3 with all its taps and keeps as much detail.
constexpr double fitted_max = 2;
// Fewer lobes than 2.3 lose visible detail: one 1.875x prefilter (2.1 lobes) keeps
// 0.94 of a zone plate's detail at 0.4 where two of 1.37x keep 0.99.
constexpr double max_prefilter_step = 1.75;
constexpr double max_lobes = 3;

int window_limit(Axis axis) { return axis == Axis::across ? 64 : 32; }

// Whether one pass of a filter of the given half-width, widened by step, fits:
// 16 columns span 15 steps (one more where a phase rounds up to the next pixel),
// plus the taps and up to 7 bytes of alignment; 8 rows span 7 steps plus the taps.
bool pass_fits(Filter filter, double step, Axis axis)
{
    int taps = bank_taps(filter, std::max(1.0, step));
    if (taps > max_bank_taps)
        return false;
    double reach = axis == Axis::across ? std::ceil(15 * step - 1e-9) + 1 + taps + 7
                                        : std::ceil(7 * step - 1e-9) + 1 + taps;
    return reach <= window_limit(axis);
}

// Lobes of the Lanczos window a prefilter of this step uses: three where they fit
// in 8 taps, else as many as do (two at 2x).
double prefilter_lobes(double step) { return std::min(max_lobes, max_bank_taps / (2 * step)); }

// One pass of an axis, as the planner lays it out: its role and its reduction.
struct Stage {
    PassRole role;
    double step;
};

// The stages of one axis for a reduction by s (> the final filter's own limit).
std::vector<Stage> reduction_stages(double s, double final_max)
{
    std::vector<Stage> stages;
    double rest = s;
    while (rest >= box_from) {
        int k = std::min(max_box, static_cast<int>(std::floor(rest / box_leaves)));
        stages.push_back({PassRole::box, double(k)});
        rest /= k;
    }
    if (rest <= final_max) {
        stages.push_back({PassRole::final, rest});
        return stages;
    }
    int prefilters = static_cast<int>(std::ceil(std::log(rest / final_max) / std::log(max_prefilter_step) - 1e-9));
    double last = std::min(final_max, std::pow(rest, 1.0 / (prefilters + 1)));
    double each = std::pow(rest / last, 1.0 / prefilters);
    if (each > max_prefilter_step) {
        each = max_prefilter_step;
        last = rest / std::pow(each, prefilters);
    }
    for (int i = 0; i < prefilters; ++i)
        stages.push_back({PassRole::prefilter, each});
    stages.push_back({PassRole::final, last});
    return stages;
}

// The passes of one axis: from n pixels to m at s source pixels per result pixel.
std::vector<ResizePass> plan_axis(Axis axis, int n, int m, double s, Filter filter)
{
    std::vector<ResizePass> passes;
    if (m == n && s == 1.0)
        return passes;
    std::vector<Stage> stages;
    double final_max = max_pass_step(filter, axis);
    double one_pass_max = std::max(final_max, fitted_max); // beyond final_max, the fitted bank
    if (s <= one_pass_max)
        stages.push_back({PassRole::final, s});
    else
        stages = reduction_stages(s, one_pass_max);
    // Each intermediate keeps the source's pixel-centre grid at its own spacing g
    // (source pixels per pixel), so every step is the ratio of two spacings and
    // the chain lands where one pass would.
    double g = 1;
    int size = n;
    for (const Stage &stage : stages) {
        ResizePass pass;
        pass.axis = axis;
        pass.role = stage.role;
        pass.in_size = size;
        pass.filter = filter;
        bool last = stage.role == PassRole::final;
        double next_g = last ? s : g * stage.step;
        pass.out_size = last ? m : static_cast<int>(std::ceil(n / next_g - 1e-9));
        pass.step = last ? s / g : stage.step;
        pass.stretch = std::max(1.0, pass.step);
        switch (stage.role) {
        case PassRole::box:
            pass.filter = Filter::box;
            pass.bank = build_filter_bank(Filter::box, pass.step);
            break;
        case PassRole::prefilter:
            pass.filter = Filter::lanczos3;
            pass.lobes = prefilter_lobes(pass.step);
            pass.bank = build_lanczos_bank(pass.lobes, pass.stretch);
            break;
        case PassRole::final:
            pass.fitted = pass.step > final_max + 1e-9;
            pass.bank = pass.fitted ? build_reduction_bank(pass.step) : build_filter_bank(filter, pass.stretch);
            break;
        }
        pass.table = build_resample_table(pass.out_size, pass.step);
        int window = widest_window(pass);
        if (window > window_limit(axis))
            throw Error("resize planned a pass whose window of " + std::to_string(window) + " exceeds " +
                        std::to_string(window_limit(axis)));
        passes.push_back(std::move(pass));
        g = next_g;
        size = passes.back().out_size;
    }
    return passes;
}

// A pass's own reduction counts for its order: box pre-shrinks of both axes
// first, then the filtered passes of the axis reduced more, so that the costly
// passes run on the fewest pixels.
void order_passes(std::vector<ResizePass> &across, std::vector<ResizePass> &down, double sx, double sy,
                  std::vector<ResizePass> &out)
{
    auto take_boxes = [&out](std::vector<ResizePass> &axis) {
        auto first_filtered = std::find_if(axis.begin(), axis.end(), [](const ResizePass &p) { return p.role != PassRole::box; });
        std::move(axis.begin(), first_filtered, std::back_inserter(out));
        axis.erase(axis.begin(), first_filtered);
    };
    take_boxes(across);
    take_boxes(down);
    auto &first = sx >= sy ? across : down;
    auto &second = sx >= sy ? down : across;
    std::move(first.begin(), first.end(), std::back_inserter(out));
    std::move(second.begin(), second.end(), std::back_inserter(out));
}

} // namespace

double max_pass_step(Filter filter, Axis axis)
{
    double lo = 1, hi = 8;
    if (!pass_fits(filter, lo, axis))
        return 1;
    for (int i = 0; i < 50; ++i) {
        double mid = (lo + hi) / 2;
        (pass_fits(filter, mid, axis) ? lo : hi) = mid;
    }
    return lo;
}

int widest_window(const ResizePass &pass)
{
    const auto &pos = pass.table.positions;
    int taps = pass.bank.taps, widest = 0;
    int group = pass.axis == Axis::across ? 16 : 8;
    for (size_t first = 0; first < pos.size(); first += group) {
        size_t last = std::min(pos.size(), first + group) - 1;
        int span = pos[last] - pos[first] + taps;
        if (pass.axis == Axis::across) {
            int start = pos[first] - taps / 2 + 1; // column 0 is 8-byte aligned
            span += ((start % 8) + 8) % 8;
            span = (span + 7) / 8 * 8;
        }
        widest = std::max(widest, span);
    }
    return widest;
}

ResizePlan plan_resize(int width, int height, const ResizeOptions &options)
{
    ResizePlan plan;
    plan.width = width;
    plan.height = height;
    if (options.scale > 0) {
        if (options.scale > max_enlargement + 1e-9)
            throw Error("resize enlarges at most 50 times");
        // The factor stays exact in the mapping unless a side had to be raised to
        // one pixel, which then spans the whole source side.
        auto side = [&](int n, double &step) {
            long m = std::lround(n * options.scale);
            step = m >= 1 ? 1 / options.scale : n;
            return static_cast<int>(std::clamp(m, 1L, long(max_side) + 1));
        };
        plan.out_width = side(width, plan.step_x);
        plan.out_height = side(height, plan.step_y);
    } else {
        if (options.width <= 0 || options.height <= 0)
            throw Error("the new size must be at least 1x1");
        plan.out_width = options.width;
        plan.out_height = options.height;
        plan.step_x = double(width) / options.width;
        plan.step_y = double(height) / options.height;
        if (plan.step_x < 1 / max_enlargement - 1e-9 || plan.step_y < 1 / max_enlargement - 1e-9)
            throw Error("resize enlarges at most 50 times");
    }
    check_dimensions(nullptr, plan.out_width, plan.out_height);
    if (std::max({width, height, plan.out_width, plan.out_height}) > max_side)
        throw Error("resize works on sides of at most 32000 pixels");
    auto across = plan_axis(Axis::across, width, plan.out_width, plan.step_x, options.filter);
    auto down = plan_axis(Axis::down, height, plan.out_height, plan.step_y, options.filter);
    order_passes(across, down, plan.step_x, plan.step_y, plan.passes);
    return plan;
}

} // namespace imageops
