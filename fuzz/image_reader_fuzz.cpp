// The host tool's image readers: any bytes, read as a file, give either an image whose
// size matches its pixels or the tool's one-line error, never a crash, a hang or
// another kind of failure. The format is told by the first bytes, so one target
// covers PNG, JPEG, TIFF and PNM.
#include "error.h"
#include "fuzz_support.h"
#include "image_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int fuzz_image_reader(const uint8_t *data, size_t size)
{
    static const std::string path = [] {
        const char *dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/image-reader-fuzz-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0)
            fuzz::fail("cannot make a scratch file");
        close(fd);
        std::atexit([] { std::remove(path.c_str()); });
        return pattern;
    }();
    FILE *file = std::fopen(path.c_str(), "wb");
    fuzz::require(file != nullptr, "cannot write the scratch file");
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
    try {
        const imageops::Image image = imageops::read_image(path);
        fuzz::require(image.width > 0 && image.height > 0, "an image with no pixels was read");
        fuzz::require(image.pixels.size() == image.row_bytes() * static_cast<size_t>(image.height),
                      "an image whose pixels do not match its size was read");
    } catch (const imageops::Error &e) {
        const std::string message = e.what();
        fuzz::require(message.rfind(path, 0) == 0, "a reader error that does not name the file: " + message);
        fuzz::require(message.find('\n') == std::string::npos, "a reader error of more than one line: " + message);
    }
    return 0;
}

FUZZ_ENTRY(fuzz_image_reader)
