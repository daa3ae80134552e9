// A raw 8-bit PNM is its header followed by the pixels as they stand: read from the
// file into the image directly, where reading the whole file first would cost a
// second copy of it (and its page faults) for nothing.
#include "error.h"
#include "file_bytes.h"
#include "image_codecs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imageops {

namespace {

// Reads up to count bytes at offset, fewer only at the end of the file.
size_t read_at(int fd, uint8_t *to, size_t count, off_t offset, const std::string &name)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, to + done, count - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(name + ": cannot read: " + std::strerror(errno));
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

} // namespace

std::optional<Image> read_raw_pnm_file(const std::string &path, const ReadOptions &options)
{
    // Only a regular file: opening a named pipe here and closing it again would take
    // the reader away from its writer. Failures to open, and sizes over the limit, are
    // for the whole-file reading to name.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > options.limit_memory)
        return std::nullopt;
    // Room for any header but one padded with long comments, which is read whole.
    uint8_t head[4096];
    const size_t got = read_at(fd.get(), head, std::min<size_t>(sizeof head, static_cast<size_t>(st.st_size)), 0, path);
    if (got < 2 || head[0] != 'P' || (head[1] != '5' && head[1] != '6'))
        return std::nullopt;
    const PnmHeader header = read_pnm_header({head, got});
    // The header must end before what was read does: a number cut there may go on.
    if (header.width < 0 || header.height < 0 || header.maxval != 255 || header.samples_at >= got)
        return std::nullopt;
    const bool grey = header.kind == '5';
    const int channels = grey ? 1 : 3;
    // The limits as reading the whole file checks them, with the same messages.
    InputFile file{{head, got}, path, options};
    file.check_size(header.width, header.height, channels);
    const int64_t samples = int64_t(header.width) * header.height * channels;
    if (st.st_size - static_cast<int64_t>(header.samples_at) < samples)
        return std::nullopt; // truncated: said as reading whole says it
    Image image = make_image(static_cast<int>(header.width), static_cast<int>(header.height),
                             grey ? Colour::grey : Colour::rgb, false);
    // A file cut short since it was measured is read again whole, which says what it finds.
    if (read_at(fd.get(), image.pixels.data(), image.pixels.size(), static_cast<off_t>(header.samples_at), path) <
        image.pixels.size())
        return std::nullopt;
    return image;
}

} // namespace imageops
