// The plug-in's procedures: their names, menus and PDB parameters, and the
// settings a call carries (remembered between interactive runs).
#pragma once

#include <libgimp/gimp.h>

#include <vector>

namespace coprocessor_plugin {

enum class Operation { blur, sharpen, convolve, resize, rotate, shear, cmyk };

// Plain data, so that GIMP can keep it as the procedure's last values.
struct Settings {
    double sigma = 1.0;
    double amount = 100;   // percent
    int threshold = 0;
    int kernel_size = 9;   // 9 or 25 coefficients
    int kernel[25] = {};   // row by row; a 3x3 kernel in the first 9
    int scale = 0;         // 0: the kernel's sum, or 1 when that is 0
    int offset = 0;
    int width = 0, height = 0;
    int filter = 0;        // index into resize_filter_names()
    double angle = 0;
    char profile[1024] = {};
    char output[1024] = {};
    int intent = 0;        // index into intent_names()
};

struct Procedure {
    const char *name;
    Operation operation;
    const char *title;     // dialog title and progress text
    const char *menu_label;
    const char *menu_path;
    const char *blurb;
    const char *help;
    std::vector<GimpParamDef> parameters; // after run-mode, image and drawable
};

const std::vector<Procedure> &procedures();
// The procedure of that name, or null.
const Procedure *find_procedure(const char *name);

// Installs every procedure in the PDB and its menu.
void install_procedures();

// Defaults for a first interactive run on the image.
Settings default_settings(Operation operation, gint32 image);

// The settings of a non-interactive call. Throws std::runtime_error when the
// call carries the wrong number or kind of values.
Settings settings_from_parameters(const Procedure &procedure, int count, const GimpParam *params);

} // namespace coprocessor_plugin
