/*
 * Describes the plug-in's seven procedures in one static table and turns PDB calls into Settings.
 * install_procedures registers each table entry with the run-mode, image and drawable values put
 * in front of its own parameters, and find_procedure resolves a run's name against the same table.
 * default_settings and settings_from_parameters then produce the Settings the run uses.
 * settings_from_parameters reads values by position after the three leading ones, so each
 * operation's case must follow the order of that procedure's parameter list in the table.
 */
#include "procedures.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace coprocessor_plugin {

namespace {

// The definition keeps the two pointers as given, so they must outlive it; every call here passes
// string literals.
GimpParamDef parameter(GimpPDBArgType type, const char *name, const char *description)
{
    // The PDB declares these fields writable but never writes them.
    return {type, const_cast<gchar *>(name), const_cast<gchar *>(description)};
}

// Per-drawable filters and the CMYK export go under Filters; operations that change the whole
// image's size or shape go under Image.
const char *filters_menu = "<Image>/Filters/Coprocessor";
const char *image_menu = "<Image>/Image/Coprocessor";
const char *author = "image_ops developers";

// The three values every procedure takes first.
std::vector<GimpParamDef> leading_parameters()
{
    // The order matters: run reads params[0], [1] and [2] as run mode, image and drawable, and
    // settings_from_parameters skips exactly these three.
    return {parameter(GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
            parameter(GIMP_PDB_IMAGE, "image", "Input image"),
            parameter(GIMP_PDB_DRAWABLE, "drawable", "Input drawable")};
}

// Copies a string value for a fixed-size field of Settings, or throws when the value is null or
// leaves no room for the terminator. With profile's 1024 bytes, a 1023-character path fits and a
// 1024-character one throws; output has the same size in Settings.
std::string copy_text(const GimpParam &param, const char *what)
{
    if (param.data.d_string == nullptr)
        throw std::runtime_error(std::string(what) + " is missing");
    std::string text = param.data.d_string;
    if (text.size() >= sizeof(Settings::profile))
        throw std::runtime_error(std::string(what) + " is too long");
    return text;
}

} // namespace

// Built once on first call and never changed, so the pointers find_procedure returns stay valid
// for the life of the process.
const std::vector<Procedure> &procedures()
{
    static const std::vector<Procedure> list = {
        {"plug-in-coprocessor-blur", Operation::blur, "Coprocessor Blur", "_Blur...", filters_menu,
         "Gaussian blur on the media coprocessor",
         "Blurs the drawable (within the selection) with a Gaussian of the given sigma, 3 to 101 taps.",
         {parameter(GIMP_PDB_FLOAT, "sigma", "Standard deviation of the Gaussian in pixels (above 0, up to 16.6)")}},
        {"plug-in-coprocessor-sharpen", Operation::sharpen, "Coprocessor Sharpen", "_Sharpen (Unsharp Mask)...",
         filters_menu, "Unsharp mask on the media coprocessor",
         "Blurs a copy with a Gaussian of sigma, then adds amount percent of the difference where it exceeds the "
         "threshold.",
         {parameter(GIMP_PDB_FLOAT, "sigma", "Standard deviation of the blur in pixels (above 0, up to 16.6)"),
          parameter(GIMP_PDB_FLOAT, "amount", "Strength in percent (rounded to a whole percent)"),
          parameter(GIMP_PDB_INT32, "threshold", "Differences at or below this level are left alone (0 to 255)")}},
        {"plug-in-coprocessor-convolve", Operation::convolve, "Coprocessor Convolve", "_Convolve...", filters_menu,
         "3x3 or 5x5 integer convolution on the media coprocessor",
         "Weighs each pixel's neighbourhood by the kernel (row by row, top-left first), divides by scale and adds "
         "offset.",
         {parameter(GIMP_PDB_INT32, "num-coefficients", "Number of kernel coefficients: 9 (3x3) or 25 (5x5)"),
          parameter(GIMP_PDB_INT32ARRAY, "kernel", "The kernel's coefficients, row by row"),
          parameter(GIMP_PDB_INT32, "scale", "Divisor; 0 uses the kernel's sum, or 1 when that is 0"),
          parameter(GIMP_PDB_INT32, "offset", "Added to every result")}},
        {"plug-in-coprocessor-resize", Operation::resize, "Coprocessor Resize", "_Resize...", image_menu,
         "Resamples the whole image on the media coprocessor",
         "Scales every layer, the canvas and the layers' offsets to the new image size, by 1/50 to 50.",
         {parameter(GIMP_PDB_INT32, "width", "New image width"),
          parameter(GIMP_PDB_INT32, "height", "New image height"),
          parameter(GIMP_PDB_INT32, "filter",
                    "Resampling filter { LANCZOS3 (0), LANCZOS2 (1), MITCHELL (2), CATMULL-ROM (3), TRIANGLE (4), "
                    "BOX (5) }")}},
        {"plug-in-coprocessor-rotate", Operation::rotate, "Coprocessor Rotate", "_Rotate...", image_menu,
         "Turns the whole image on the media coprocessor",
         "Turns every layer clockwise about the image's centre; the canvas grows to hold the turned layers.",
         {parameter(GIMP_PDB_FLOAT, "angle", "Angle in degrees, clockwise")}},
        {"plug-in-coprocessor-shear", Operation::shear, "Coprocessor Shear", "S_hear...", image_menu,
         "Slants the whole image on the media coprocessor",
         "Moves each row of every layer along by tan(angle) per row from the image's middle row; the canvas "
         "widens to hold the result.",
         {parameter(GIMP_PDB_FLOAT, "angle", "Angle in degrees, between -89 and 89")}},
        {"plug-in-coprocessor-cmyk", Operation::cmyk, "Coprocessor CMYK Export", "Export as CMYK _TIFF...",
         filters_menu, "Writes the image as a CMYK TIFF for print, converted on the media coprocessor",
         "Converts the visible image through the printer's ICC profile and writes a CMYK TIFF with the profile "
         "embedded. The image itself is left as it was.",
         {parameter(GIMP_PDB_STRING, "profile", "Path of the printer's ICC profile (CMYK output)"),
          parameter(GIMP_PDB_STRING, "output", "Path of the TIFF file to write"),
          parameter(GIMP_PDB_INT32, "intent",
                    "Rendering intent { PERCEPTUAL (0), RELATIVE-COLORIMETRIC (1), SATURATION (2), "
                    "ABSOLUTE-COLORIMETRIC (3) }")}},
    };
    return list;
}

// A linear search by exact name; an unknown name gives null, which run turns into a calling error.
const Procedure *find_procedure(const char *name)
{
    for (const auto &procedure : procedures())
        if (std::strcmp(procedure.name, name) == 0)
            return &procedure;
    return nullptr;
}

void install_procedures()
{
    for (const auto &procedure : procedures()) {
        // Each procedure is installed with the leading three values followed by its own, so
        // sharpen with three parameters of its own is installed with six.
        std::vector<GimpParamDef> all = leading_parameters();
        all.insert(all.end(), procedure.parameters.begin(), procedure.parameters.end());
        // The image types string limits every procedure to RGB and grey images, with or without
        // alpha; no return values are declared here.
        gimp_install_procedure(procedure.name, procedure.blurb, procedure.help, author, author, "2026",
                               procedure.menu_label, "RGB*, GRAY*", GIMP_PLUGIN, static_cast<gint>(all.size()), 0,
                               all.data(), nullptr);
        gimp_plugin_menu_register(procedure.name, procedure.menu_path);
    }
}

// Fresh defaults for one operation; fields that operation does not use keep the Settings defaults.
Settings default_settings(Operation operation, gint32 image)
{
    Settings s;
    // Index 4 is the middle of a 3x3 kernel (row 1 times 3, plus column 1), so with scale 0
    // meaning the kernel's sum of 1 the default convolution leaves pixels unchanged.
    s.kernel[4] = 1; // identity
    if (operation == Operation::resize) {
        s.width = gimp_image_width(image);
        s.height = gimp_image_height(image);
    }
    if (operation == Operation::rotate)
        s.angle = 15;
    if (operation == Operation::shear)
        s.angle = 10;
    return s;
}

Settings settings_from_parameters(const Procedure &procedure, int count, const GimpParam *params)
{
    // Three leading values plus the procedure's own, so convolve expects 3 + 4 = 7 and a call with
    // 6 throws naming both counts.
    int expected = 3 + static_cast<int>(procedure.parameters.size());
    if (count != expected)
        throw std::runtime_error(std::string(procedure.name) + " takes " + std::to_string(expected) +
                                 " values, not " + std::to_string(count));
    const GimpParam *p = params + 3;
    Settings s;
    switch (procedure.operation) {
    case Operation::blur:
        s.sigma = p[0].data.d_float;
        break;
    case Operation::sharpen:
        s.sigma = p[0].data.d_float;
        s.amount = p[1].data.d_float;
        s.threshold = p[2].data.d_int32;
        break;
    case Operation::convolve: {
        int n = p[0].data.d_int32;
        // Checked before the copy so that at most 25 values go into the 25-entry kernel; for 9
        // coefficients the entries 9 to 24 stay zero from the fresh Settings.
        if (n != 9 && n != 25)
            throw std::runtime_error("the kernel needs 9 (3x3) or 25 (5x5) coefficients, not " + std::to_string(n));
        if (p[1].data.d_int32array == nullptr)
            throw std::runtime_error("the kernel is missing");
        s.kernel_size = n;
        for (int i = 0; i < n; ++i)
            s.kernel[i] = p[1].data.d_int32array[i];
        s.scale = p[2].data.d_int32;
        s.offset = p[3].data.d_int32;
        break;
    }
    case Operation::resize:
        s.width = p[0].data.d_int32;
        s.height = p[1].data.d_int32;
        s.filter = p[2].data.d_int32;
        break;
    case Operation::rotate:
    case Operation::shear:
        s.angle = p[0].data.d_float;
        break;
    case Operation::cmyk: {
        // Both strings are checked before either is copied; copying size + 1 bytes takes the
        // terminator too, which copy_text's length check leaves room for.
        std::string profile = copy_text(p[0], "the printer profile path");
        std::string output = copy_text(p[1], "the output path");
        std::memcpy(s.profile, profile.c_str(), profile.size() + 1);
        std::memcpy(s.output, output.c_str(), output.size() + 1);
        s.intent = p[2].data.d_int32;
        break;
    }
    }
    return s;
}

} // namespace coprocessor_plugin
