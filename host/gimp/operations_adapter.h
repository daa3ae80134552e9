// The plug-in's one door into the host library: pixels in, pixels out, in the
// plug-in's own terms, so that a change of the library's interface touches this
// file and its source alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace coprocessor_plugin {

// 8-bit interleaved pixels: grey or RGB, with or without alpha, rows unpadded.
struct Pixels {
    int width = 0;
    int height = 0;
    int colour_channels = 3; // 1 grey, 3 RGB
    bool alpha = false;
    std::vector<uint8_t> bytes;

    int channels() const { return colour_channels + (alpha ? 1 : 0); }
    size_t row_bytes() const { return static_cast<size_t>(width) * channels(); }
};

// Share of the job done, 0 .. 1.
using Progress = std::function<void(double)>;

// Every failure below is thrown as std::runtime_error (or a subclass) whose
// message is one line for the user: a refused parameter, an unusable
// coprocessor, a module that cannot be found.

Pixels blur(const Pixels &in, double sigma, const Progress &progress);
Pixels sharpen(const Pixels &in, double sigma, int amount_percent, int threshold, const Progress &progress);
// kernel: 9 or 25 integers, row by row; scale 0 stands for the kernel's sum (or 1).
Pixels convolve(const Pixels &in, const std::vector<int> &kernel, int scale, int offset, const Progress &progress);
// filter: an index into resize_filter_names().
Pixels resize(const Pixels &in, int width, int height, int filter, const Progress &progress);
// angle in degrees, clockwise; the canvas grows to hold the turned image.
Pixels rotate(const Pixels &in, double angle, const Progress &progress);
// angle in degrees; each row moves along by tan(angle) per row below the middle.
Pixels shear(const Pixels &in, double angle, const Progress &progress);

// Converts to CMYK through the printer's profile and writes a TIFF carrying it.
// input_profile: the image's ICC profile, empty for sRGB. intent: an index into
// intent_names(). The file is written whole or not at all.
void write_cmyk_tiff(const Pixels &in, const std::vector<uint8_t> &input_profile, const std::string &printer_profile,
                     const std::string &output_path, int intent, const Progress &progress);

// How many pixels past its own a result pixel of blur or sharpen reads (the
// kernel's half-width), and of convolve (the kernel's half-size). Throws for a
// sigma the library refuses.
int blur_reach(double sigma);
int convolve_reach(int kernel_size);

// Resampling filters and rendering intents, in the command-line tool's order.
const std::vector<std::string> &resize_filter_names();
const std::vector<std::string> &intent_names();

// Whether the coprocessor can be used now, and why not when it cannot.
bool coprocessor_usable(std::string &reason);

} // namespace coprocessor_plugin
