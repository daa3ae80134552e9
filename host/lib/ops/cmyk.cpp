// cmyk: RGB (or grey) to Lab on the host, Lab to CMYK through the colour cube on
// the coprocessor, band by band: each band's Lab is made where its inks are, just
// before. Alpha passes through as a fifth sample.
#include "band_output.h"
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
    const LabConverter lab(plan.input_profile);
    const int out_channels = 4 + (image.alpha ? 1 : 0);
    const size_t out_row_bytes = size_t(image.width) * size_t(out_channels);

    BandOutput output(coprocessors, out_row_bytes, image.height,
                      [&] { return make_image(image.width, image.height, Colour::cmyk, image.alpha); });

    BandTasks bands(image.height, 1);
    ProgressMeter meter(progress, image.height);
    coprocessors.run(
        bands.count(),
        [&](ModuleSet &modules) {
            Module &inkmap = modules.get("inkmap");
            auto *entry = inkmap.init<inkmap_entry, inkmap_init>("colour cube", plan.cube.data());
            // L, a, b in; C, M, Y, K out. 8 spare bytes after every row: an odd width
            // pairs its last pixel.
            auto band = std::make_shared<BandPlanes>(
                BandPlanes{band_planes(3, image.width, 8, 0), band_planes(4, image.width, 8, 0)});
            return [&, entry, band](int t) {
                const BandTasks::Band b = bands[t];
                std::vector<Plane> &lab_planes = band->in, &inks = band->out;
                lab.convert(image, b.y0, b.rows, lab_planes[0].row(0), lab_planes[1].row(0), lab_planes[2].row(0),
                            lab_planes[0].stride());
                if (!entry(lab_planes[0].row(0), lab_planes[1].row(0), lab_planes[2].row(0), inks[0].row(0),
                           inks[1].row(0), inks[2].row(0), inks[3].row(0), b.rows, image.width,
                           lab_planes[0].stride(), inks[0].stride()))
                    exchange_failed(inkmap);
                output.merge(inks, b.y0, b.rows, out_channels);
                // Alpha passes through as the fifth sample.
                if (image.alpha)
                    output.copy_alpha(image, b.y0, b.rows, out_channels);
                return double(b.rows);
            };
        },
        meter.reporter());

    Image out = output.finish();
    // What the file says of the picture stays with it; its colours are now the printer's.
    copy_metadata(image, out);
    out.icc_profile = options.output_profile;
    return out;
}

Image to_cmyk(ModuleSet &modules, const Image &image, const CmykOptions &options, const Progress &progress)
{
    Coprocessors here(modules);
    return run_cmyk(here, image, options, progress);
}

} // namespace imageops
