// The plug-in's entry points: GIMP asks it to register its procedures (query)
// and then to run one of them (run).
#include "cmyk_export.h"
#include "dialogs.h"
#include "filters.h"
#include "image_transform.h"
#include "procedures.h"

#include <libgimp/gimp.h>

#include <string>

using namespace coprocessor_plugin;

namespace {

void query() { install_procedures(); }

// Progress in GIMP's bar. GIMP cancels a plug-in by ending its process; since
// every procedure computes its result before it touches the image, a cancel
// leaves the image as it was.
Progress progress_bar(const Procedure &procedure)
{
    gimp_progress_init(procedure.title);
    return [](double share) { gimp_progress_update(share); };
}

void execute(const Procedure &procedure, const Settings &settings, gint32 image, gint32 drawable)
{
    Progress progress = progress_bar(procedure);
    switch (procedure.operation) {
    case Operation::blur:
    case Operation::sharpen:
    case Operation::convolve:
        filter_drawable(procedure.operation, settings, drawable, progress);
        break;
    case Operation::resize:
    case Operation::rotate:
    case Operation::shear:
        transform_image(procedure.operation, settings, image, progress);
        break;
    case Operation::cmyk:
        export_cmyk(settings, image, progress);
        break;
    }
    gimp_progress_end();
}

void run(const gchar *name, gint nparams, const GimpParam *params, gint *nreturn_vals, GimpParam **return_vals)
{
    static GimpParam values[2];
    static std::string message;
    *nreturn_vals = 1;
    *return_vals = values;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_SUCCESS;

    const Procedure *procedure = find_procedure(name);
    if (procedure == nullptr || nparams < 3) {
        values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
        return;
    }
    gegl_init(nullptr, nullptr);
    auto run_mode = static_cast<GimpRunMode>(params[0].data.d_int32);
    gint32 image = params[1].data.d_image;
    gint32 drawable = params[2].data.d_drawable;

    try {
        Settings settings = default_settings(procedure->operation, image);
        switch (run_mode) {
        case GIMP_RUN_INTERACTIVE:
            gimp_get_data(procedure->name, &settings);
            // Like GIMP's own Scale Image, the dialog starts from this image's size.
            if (procedure->operation == Operation::resize) {
                settings.width = gimp_image_width(image);
                settings.height = gimp_image_height(image);
            }
            if (!run_dialog(*procedure, settings, image, drawable)) {
                values[0].data.d_status = GIMP_PDB_CANCEL;
                return;
            }
            break;
        case GIMP_RUN_NONINTERACTIVE:
            settings = settings_from_parameters(*procedure, nparams, params);
            break;
        case GIMP_RUN_WITH_LAST_VALS:
            gimp_get_data(procedure->name, &settings);
            break;
        }
        execute(*procedure, settings, image, drawable);
        if (run_mode != GIMP_RUN_NONINTERACTIVE) {
            gimp_set_data(procedure->name, &settings, sizeof settings);
            gimp_displays_flush();
        }
    } catch (const std::exception &e) {
        // GIMP shows the message to an interactive user and hands it to a script.
        message = std::string(procedure->title) + ": " + e.what();
        values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = const_cast<gchar *>(message.c_str());
        *nreturn_vals = 2;
    }
}

} // namespace

// The name GIMP's MAIN() expects.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

MAIN()
