// cmyk: RGB (or grey) to Lab on the host through littleCMS, Lab to CMYK through
// the colour cube on the coprocessor, band by band. Alpha passes through as a
// fifth sample.
#include "cmyk_plan.h"
#include "error.h"
#include "plane_tasks.h"
#include "progress_meter.h"

#include <memory>

namespace imageops {

CmykPlan plan_cmyk(const Image &image, const CmykOptions &options)
{
    if (image.colour == Colour::cmyk)
        throw Error("the image is CMYK already");
    if (options.output_profile.empty())
        throw Error("cmyk needs an output profile (--profile PRINTER.icc)");
    CmykPlan plan;
    plan.cube = build_colour_cube(options.output_profile, options.intent);
    plan.input_profile = options.input_profile.empty() && image.colour == Colour::rgb ? image.icc_profile
                                                                                     : options.input_profile;
    return plan;
}

Image run_cmyk(Coprocessors &coprocessors, const Image &image, const CmykOptions &options, const Progress &progress)
{
    CmykPlan plan = plan_cmyk(image, options);
    // Planes keep 8 spare bytes after every row: an odd width pairs its last pixel.
    auto plane = [&] { return Plane(image.width, image.height, 8, 0); };
    Plane L = plane(), A = plane(), B = plane();
    LabConverter(plan.input_profile).convert(image, 0, image.height, L.row(0), A.row(0), B.row(0), L.stride());
    Plane inks[4] = {plane(), plane(), plane(), plane()};
    Plane &C = inks[0], &M = inks[1], &Y = inks[2], &K = inks[3];

    BandTasks bands(image.height, 1);
    ProgressMeter meter(progress, image.height);
    coprocessors.run(
        bands.count(),
        [&](ModuleSet &modules) {
            Module &inkmap = modules.get("inkmap");
            auto *entry = inkmap.init<inkmap_entry, inkmap_init>("colour cube", plan.cube.data());
            return [&, entry](int t) {
                BandTasks::Band b = bands[t];
                int y0 = b.y0;
                if (!entry(L.row(y0), A.row(y0), B.row(y0), C.row(y0), M.row(y0), Y.row(y0), K.row(y0), b.rows,
                           image.width, L.stride(), C.stride()))
                    exchange_failed(inkmap);
                return double(b.rows);
            };
        },
        meter.reporter());

    // What the file says of the picture stays with it; its colours are now the printer's.
    Image out = make_image(image.width, image.height, Colour::cmyk, image.alpha);
    copy_metadata(image, out);
    out.icc_profile = options.output_profile;
    channels_from_planes(inks, out);
    if (image.alpha) {
        int in_ch = image.channels(), out_ch = out.channels();
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                out.row(y)[x * out_ch + 4] = image.row(y)[x * in_ch + in_ch - 1];
    }
    return out;
}

Image to_cmyk(ModuleSet &modules, const Image &image, const CmykOptions &options, const Progress &progress)
{
    Coprocessors here(modules);
    return run_cmyk(here, image, options, progress);
}

} // namespace imageops
