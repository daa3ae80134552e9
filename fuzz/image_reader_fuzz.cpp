// The host tool's image readers: any bytes give either an image whose size matches its
// pixels or the tool's one-line error naming the file, never a crash, a hang or
// another kind of failure. The format is told by the first bytes, so one target
// covers PNG, JPEG, TIFF, PNM, WebP, GIF and BMP, orientation and metadata included.
#include "error.h"
#include "fuzz_support.h"
#include "image_file.h"

int fuzz_image_reader(const uint8_t *data, size_t size)
{
    static const std::string name = "fuzz-input";
    // Lower limits than the tool's keep each run quick; the checks are the same.
    imageops::ReadOptions options;
    options.limit_pixels = int64_t(1) << 22;
    options.limit_memory = int64_t(64) << 20;
    options.warn = [](const std::string &warning) {
        fuzz::require(warning.rfind(name, 0) == 0, "a warning that does not name the file: " + warning);
        fuzz::require(warning.find('\n') == std::string::npos, "a warning of more than one line: " + warning);
    };
    try {
        const imageops::Image image = imageops::decode_image({data, size}, name, options);
        fuzz::require(image.width > 0 && image.height > 0, "an image with no pixels was read");
        fuzz::require(image.pixels.size() == image.row_bytes() * static_cast<size_t>(image.height),
                      "an image whose pixels do not match its size was read");
        fuzz::require(image.orientation == 1, "an image was left unturned");
    } catch (const imageops::Error &e) {
        const std::string message = e.what();
        fuzz::require(message.rfind(name, 0) == 0, "a reader error that does not name the file: " + message);
        fuzz::require(message.find('\n') == std::string::npos, "a reader error of more than one line: " + message);
    }
    return 0;
}

FUZZ_ENTRY(fuzz_image_reader)
