/*
 * Reads an image by looking at its first bytes and handing it to a format reader, and writes one
 * in the format its extension names. The write goes to a temporary file beside the target, which
 * is renamed into place only after every write and close succeeds and removed on any failure.
 * While it is being written, PartialOutput records its name in a fixed buffer, so the handler that
 * remove_partial_output_on_signals installs can unlink it and then re-raise the signal with its
 * default action. Alpha is dropped for JPEG and PNM, and CMYK is refused for anything but TIFF.
 */
#include "image_file.h"

#include "error.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>

namespace imageops {

namespace {

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

std::string lower_extension(const std::string &path)
{
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory name: "dir.v2/name" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The temporary output being written, for the signal handler: a fixed buffer, as
// a handler may only read memory that nothing allocates or frees under it.
char partial_output[PATH_MAX];
volatile std::sig_atomic_t partial_output_set = 0;

// After removing the file the handler restores the default action and raises the signal again, so
// the process still ends as that signal would end it.
void remove_partial_output(int signal)
{
    if (partial_output_set)
        unlink(partial_output);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

struct PartialOutput {
    explicit PartialOutput(const std::string &path)
    {
        std::snprintf(partial_output, sizeof partial_output, "%s", path.c_str());
        partial_output_set = 1;
    }
    // Clearing the flag once the write is over keeps a later signal from unlinking a name that has
    // since been renamed or removed.
    ~PartialOutput() { partial_output_set = 0; }
};

mode_t current_umask()
{
    // umask can only be read by setting it, so it is set to 0 and at once restored.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

} // namespace

std::string sixteen_bit_message(const std::string &path, int bits)
{
    return path + ": " + std::to_string(bits) +
           "-bit samples are not supported (the operations work on 8-bit samples; convert the file to 8 bits first)";
}

Image without_alpha(const Image &image)
{
    if (!image.alpha)
        return image;
    Image out = make_image(image.width, image.height, image.colour, false);
    out.icc_profile = image.icc_profile;
    int in_ch = image.channels(), out_ch = out.channels();
    for (int y = 0; y < image.height; ++y) {
        const uint8_t *s = image.row(y);
        uint8_t *d = out.row(y);
        for (int x = 0; x < image.width; ++x)
            std::memcpy(d + x * out_ch, s + x * in_ch, out_ch);
    }
    return out;
}

Image read_image(const std::string &path)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw Error(path + ": cannot open: " + std::strerror(errno));
    unsigned char magic[8] = {};
    size_t got = std::fread(magic, 1, sizeof magic, file.get());
    // A read of 0 bytes is either an error or an empty file; ferror tells them apart.
    if (got == 0) {
        if (std::ferror(file.get()))
            throw Error(path + ": cannot read: " + std::strerror(errno));
        throw Error(path + ": file is empty");
    }
    // The readers take the stream from its first byte, so the sniffed magic is put back.
    std::rewind(file.get());
    if (got >= 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0)
        return read_png(file.get(), path);
    if (got >= 3 && magic[0] == 0xff && magic[1] == 0xd8 && magic[2] == 0xff)
        return read_jpeg(file.get(), path);
    if (got >= 4 && (std::memcmp(magic, "II*\0", 4) == 0 || std::memcmp(magic, "MM\0*", 4) == 0)) {
        // The TIFF reader opens the file by path, so this handle is closed first.
        file.reset();
        return read_tiff(path);
    }
    if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6')
        return read_pnm(file.get(), path);
    throw Error(path + ": unsupported file format (expected PNG, JPEG, TIFF or PNM)");
}

void remove_partial_output_on_signals()
{
    // A signal the user set to be ignored (nohup, a shell's background job) stays
    // ignored: the run must survive it.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        std::signal(signal, remove_partial_output);
    }
}

FileFormat format_for_output(const std::string &path)
{
    std::string ext = lower_extension(path);
    if (ext == "png")
        return FileFormat::png;
    if (ext == "jpg" || ext == "jpeg")
        return FileFormat::jpeg;
    if (ext == "tif" || ext == "tiff")
        return FileFormat::tiff;
    if (ext == "pnm" || ext == "pgm" || ext == "ppm")
        return FileFormat::pnm;
    throw Error(path + ": cannot tell the output format from the name (use .png, .jpg, .tif or .pnm)");
}

void write_image(const std::string &path, const Image &image)
{
    FileFormat format = format_for_output(path);
    if (image.colour == Colour::cmyk && format != FileFormat::tiff)
        throw Error(path + ": CMYK output needs a TIFF file (.tif)");
    bool drops_alpha = image.alpha && (format == FileFormat::jpeg || format == FileFormat::pnm);
    Image flattened = drops_alpha ? without_alpha(image) : Image();
    const Image &out = drops_alpha ? flattened : image;

    // The temporary file sits in the target's directory, so rename stays on one filesystem and
    // replaces the target in one step.
    std::string temp = path + ".partial-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        throw Error(path + ": cannot create the output file: " + std::strerror(errno));
    PartialOutput pending(temp);
    fchmod(fd, 0666 & ~current_umask()); // mkstemp makes the file private; give it a normal file's mode
    try {
        if (format == FileFormat::tiff) {
            write_tiff(fd, out, path); // libtiff closes the descriptor
            // Once ownership of the descriptor has passed on, fd is -1 so the catch block does not
            // close it again.
            fd = -1;
        } else {
            FILE *file = fdopen(fd, "wb");
            if (!file)
                throw Error(path + ": cannot write: " + std::strerror(errno));
            fd = -1;
            std::unique_ptr<FILE, FileCloser> guard(file);
            switch (format) {
            case FileFormat::png: write_png(file, out, path); break;
            case FileFormat::jpeg: write_jpeg(file, out, path); break;
            default: write_pnm(file, out, path); break;
            }
            // Buffered write errors may only show up on flush or close, so both are checked before
            // the file counts as written.
            if (std::fflush(file) != 0 || std::ferror(file))
                throw Error(path + ": cannot write: " + std::strerror(errno));
            // The guard is released first so the stream is closed once, here, where a failure can
            // be reported.
            if (std::fclose(guard.release()) != 0)
                throw Error(path + ": cannot write: " + std::strerror(errno));
        }
        if (std::rename(temp.c_str(), path.c_str()) != 0)
            throw Error(path + ": cannot rename the finished output into place: " + std::strerror(errno));
    } catch (...) {
        if (fd >= 0)
            close(fd);
        // The temporary file is removed on any failure before the error is passed on; the
        // PartialOutput destructor then clears the handler's flag.
        unlink(temp.c_str());
        throw;
    }
}

} // namespace imageops
