// WebP through libwebp: still images, or an animation's first frame, with the
// container's ICC profile, EXIF and XMP; written lossy at the given quality, the
// metadata added through libwebp's mux.
#include "error.h"
#include "image_codecs.h"

#include <cstring>
#include <memory>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace imageops {

namespace {

// Deleters that let unique_ptr free the demuxer and the mux on every exit, including when
// file.fail or Error throws partway through.
struct DemuxRelease {
    void operator()(WebPDemuxer *d) const { WebPDemuxDelete(d); }
};
struct MuxRelease {
    void operator()(WebPMux *m) const { WebPMuxDelete(m); }
};

// Copies the first chunk with the given four-character code into out, and leaves out untouched
// when no such chunk exists.
void read_chunk(WebPDemuxer *demux, const char *fourcc, std::vector<uint8_t> &out)
{
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) {
        out.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}

} // namespace

Image read_webp(const InputFile &file)
{
    WebPData data{file.bytes.data(), file.bytes.size()};
    // The demuxer reads file.bytes in place, so the frame and chunk pointers taken below point
    // into that buffer.
    std::unique_ptr<WebPDemuxer, DemuxRelease> demux(WebPDemux(&data));
    if (!demux)
        file.fail("truncated or corrupt WebP file");
    WebPIterator frame;
    // Frames are numbered from 1, so this asks for the first frame only.
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
        file.fail("truncated or corrupt WebP file (no image)");
    // The frame's bitstream and the frame count are kept before the iterator is released, because
    // they are used after it.
    const uint8_t *frame_bytes = frame.fragment.bytes;
    size_t frame_size = frame.fragment.size;
    int frames = frame.num_frames;
    WebPDemuxReleaseIterator(&frame);

    WebPBitstreamFeatures features;
    // Features come from the frame's own bitstream, so the width, height and alpha describe what
    // is actually decoded.
    if (WebPGetFeatures(frame_bytes, frame_size, &features) != VP8_STATUS_OK)
        file.fail("truncated or corrupt WebP file");
    // The channel count passed here matches the layout make_image builds next: 4 for RGBA, 3 for
    // RGB.
    file.check_size(features.width, features.height, features.has_alpha ? 4 : 3);
    Image image = make_image(features.width, features.height, Colour::rgb, features.has_alpha != 0);
    // Decodes straight into the image's pixels at its row stride, and yields null on failure.
    uint8_t *ok = features.has_alpha
                      ? WebPDecodeRGBAInto(frame_bytes, frame_size, image.pixels.data(), image.pixels.size(),
                                           static_cast<int>(image.row_bytes()))
                      : WebPDecodeRGBInto(frame_bytes, frame_size, image.pixels.data(), image.pixels.size(),
                                          static_cast<int>(image.row_bytes()));
    if (!ok)
        file.fail("truncated or corrupt WebP file (the image data cannot be decoded)");
    // image.xmp is a character container rather than a byte vector, so XMP goes through a byte
    // vector first; any chunk that is absent leaves its field empty.
    std::vector<uint8_t> xmp;
    read_chunk(demux.get(), "ICCP", image.icc_profile);
    read_chunk(demux.get(), "EXIF", image.exif);
    read_chunk(demux.get(), "XMP ", xmp);
    image.xmp.assign(xmp.begin(), xmp.end());
    // libwebp keeps EXIF as found; some writers put JPEG's head before it.
    if (image.exif.size() > 6 && std::memcmp(image.exif.data(), "Exif\0\0", 6) == 0)
        image.exif.erase(image.exif.begin(), image.exif.begin() + 6);
    // A still image reports one frame, so only real animations warn.
    if (frames > 1)
        file.warn("WebP animation of " + std::to_string(frames) + " frames; only the first is read");
    return image;
}

std::vector<uint8_t> write_webp(const Image &image, const std::string &name, const WriteOptions &options)
{
    // CMYK is refused before any work is done.
    if (image.colour == Colour::cmyk)
        throw Error(name + ": CMYK output needs a TIFF file (.tif)");
    // The quality is checked here and then passed to libwebp as a float.
    if (options.quality < 1 || options.quality > 100)
        throw Error(name + ": WebP quality runs from 1 to 100");
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
        throw Error(name + ": WebP holds at most " + std::to_string(WEBP_MAX_DIMENSION) + " pixels a side");
    // libwebp encodes RGB or RGBA: grey is widened first.
    std::vector<uint8_t> rgb;
    const uint8_t *pixels = image.pixels.data();
    int ch = image.channels();
    // Grey pixels are widened to RGB, for example grey plus alpha (90, 200) becomes (90, 90, 90,
    // 200); rgb must stay alive until encoding ends.
    if (image.colour == Colour::grey) {
        int out_ch = image.alpha ? 4 : 3;
        rgb.resize(size_t(image.width) * image.height * out_ch);
        for (size_t i = 0, n = size_t(image.width) * image.height; i < n; ++i) {
            const uint8_t *s = image.pixels.data() + i * ch;
            uint8_t *d = rgb.data() + i * out_ch;
            d[0] = d[1] = d[2] = s[0];
            if (image.alpha)
                d[3] = s[1];
        }
        pixels = rgb.data();
        ch = out_ch;
    }
    uint8_t *encoded = nullptr;
    // Rows are taken as tightly packed, so a 100-pixel RGBA row has a stride of 400.
    size_t size = image.alpha ? WebPEncodeRGBA(pixels, image.width, image.height, image.width * ch,
                                               static_cast<float>(options.quality), &encoded)
                              : WebPEncodeRGB(pixels, image.width, image.height, image.width * ch,
                                              static_cast<float>(options.quality), &encoded);
    // A size of 0 means the encoder failed; the output buffer is freed before throwing.
    if (size == 0) {
        WebPFree(encoded);
        throw Error(name + ": cannot write WebP (the encoder failed)");
    }
    // The bitstream is copied out so that libwebp's buffer can be freed at once.
    std::vector<uint8_t> out(encoded, encoded + size);
    WebPFree(encoded);
    // Without metadata, the plain bitstream is the file.
    if (image.icc_profile.empty() && image.exif.empty() && image.xmp.empty())
        return out;

    WebPData bitstream{out.data(), out.size()};
    // The 1 asks the mux to copy the bitstream, so the mux does not depend on out, which is
    // overwritten below.
    std::unique_ptr<WebPMux, MuxRelease> mux(WebPMuxCreate(&bitstream, 1));
    if (!mux)
        throw Error(name + ": cannot write WebP (cannot add the metadata)");
    // Empty metadata is skipped, so only the chunks that exist are added; chunk data is copied
    // too.
    auto add = [&](const char *fourcc, const uint8_t *bytes, size_t length) {
        WebPData chunk{bytes, length};
        if (length > 0 && WebPMuxSetChunk(mux.get(), fourcc, &chunk, 1) != WEBP_MUX_OK)
            throw Error(name + ": cannot write WebP (cannot add the " + fourcc + " chunk)");
    };
    add("ICCP", image.icc_profile.data(), image.icc_profile.size());
    add("EXIF", image.exif.data(), image.exif.size());
    add("XMP ", reinterpret_cast<const uint8_t *>(image.xmp.data()), image.xmp.size());
    WebPData assembled{};
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        throw Error(name + ": cannot write WebP (cannot add the metadata)");
    // The assembled file replaces out, and then libwebp's buffer is freed.
    out.assign(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return out;
}

} // namespace imageops
