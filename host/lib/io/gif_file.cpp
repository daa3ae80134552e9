// GIF through giflib: the first frame, placed on the logical screen; pixels it does
// not cover and its transparent index come out transparent. Later frames are
// reported, not read.
#include "error.h"
#include "image_codecs.h"

#include <cstring>
#include <gif_lib.h>
#include <memory>

namespace imageops {

namespace {

// The file's bytes and how far giflib has read into them.
struct Source {
    std::span<const uint8_t> bytes;
    size_t at = 0;
};

// giflib's read callback: copies up to length bytes and returns how many it copied, fewer at the
// end of the data and 0 past it.
int read_from_memory(GifFileType *gif, GifByteType *out, int length)
{
    auto *s = static_cast<Source *>(gif->UserData);
    size_t n = std::min<size_t>(static_cast<size_t>(length), s->bytes.size() - s->at);
    std::memcpy(out, s->bytes.data() + s->at, n);
    s->at += n;
    return static_cast<int>(n);
}

struct GifClose {
    void operator()(GifFileType *g) const
    {
        int error = 0;
        DGifCloseFile(g, &error);
    }
};

// GifErrorString can give null for an unknown code, hence the fallback text.
[[noreturn]] void corrupt(const InputFile &file, int error)
{
    const char *why = GifErrorString(error);
    file.fail(std::string("truncated or corrupt GIF file (") + (why ? why : "cannot decode") + ")");
}

// Counts the image records after the first, skipping their data.
int later_frames(GifFileType *gif)
{
    // Stops at the first record giflib cannot read, so a damaged tail counts only the frames
    // before it.
    int frames = 0;
    GifRecordType record;
    while (DGifGetRecordType(gif, &record) == GIF_OK && record != TERMINATE_RECORD_TYPE) {
        GifByteType *block = nullptr;
        if (record == IMAGE_DESC_RECORD_TYPE) {
            int code_size = 0;
            if (DGifGetImageDesc(gif) != GIF_OK || DGifGetCode(gif, &code_size, &block) != GIF_OK)
                break;
            ++frames;
            // Reads and discards the frame's remaining data blocks until giflib returns none.
            while (block && DGifGetCodeNext(gif, &block) == GIF_OK) {
            }
        } else if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK)
                break;
            while (block && DGifGetExtensionNext(gif, &block) == GIF_OK) {
            }
        }
    }
    return frames;
}

} // namespace

Image read_gif(const InputFile &file)
{
    Source source{file.bytes};
    int error = 0;
    std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&source, read_from_memory, &error));
    if (!gif)
        corrupt(file, error);
    GifFileType *g = gif.get();
    // Checked against the whole screen at four bytes a pixel, the most the image can need, before
    // anything is decoded.
    file.check_size(g->SWidth, g->SHeight, 4);
    // The transparent index comes from the last graphics control extension seen before the first
    // image.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(g, &record) != GIF_OK)
            corrupt(file, g->Error);
        if (record == TERMINATE_RECORD_TYPE)
            file.fail("GIF file holds no image");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType *block = nullptr;
            if (DGifGetExtension(g, &code, &block) != GIF_OK)
                corrupt(file, g->Error);
            // block[0] is the extension's length byte, and the data follows it.
            if (code == GRAPHICS_EXT_FUNC_CODE && block) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                    transparent = control.TransparentColor;
            }
            // Every sub-block must be consumed before the next record can be read.
            while (block) {
                if (DGifGetExtensionNext(g, &block) != GIF_OK)
                    corrupt(file, g->Error);
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(g) != GIF_OK)
            corrupt(file, g->Error);
        const GifImageDesc &desc = g->Image;
        const ColorMapObject *map = desc.ColorMap ? desc.ColorMap : g->SColorMap;
        if (!map)
            file.fail("corrupt GIF file (no colour table)");
        // The frame must lie wholly inside the logical screen, which also keeps the row writes
        // below in bounds.
        if (desc.Left < 0 || desc.Top < 0 || desc.Width <= 0 || desc.Height <= 0 ||
            desc.Left + desc.Width > g->SWidth || desc.Top + desc.Height > g->SHeight)
            file.fail("corrupt GIF file (the frame lies outside the screen)");
        bool covers = desc.Left == 0 && desc.Top == 0 && desc.Width == g->SWidth && desc.Height == g->SHeight;
        // An alpha channel is needed when some index is transparent or when part of the screen
        // lies outside the frame.
        bool alpha = transparent != NO_TRANSPARENT_COLOR || !covers;
        Image image = make_image(g->SWidth, g->SHeight, Colour::rgb, alpha);
        const int ch = image.channels();
        std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
        // Interlaced rows come in four passes: every 8th from 0, every 8th from 4,
        // every 4th from 2, every 2nd from 1.
        const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        // With 10 rows interlaced, the lines arrive as 0 and 8, then 4, then 2 and 6, then 1, 3,
        // 5, 7 and 9.
        for (int pass = 0; pass < passes; ++pass)
            for (int r = desc.Interlace ? starts[pass] : 0; r < desc.Height; r += desc.Interlace ? steps[pass] : 1) {
                if (DGifGetLine(g, line.data(), desc.Width) != GIF_OK)
                    corrupt(file, g->Error);
                uint8_t *d = image.row(desc.Top + r) + size_t(desc.Left) * ch;
                for (int x = 0; x < desc.Width; ++x, d += ch) {
                    int index = line[x];
                    // An index past the colour table leaves the pixel's colour as make_image set
                    // it.
                    if (index < map->ColorCount) {
                        d[0] = map->Colors[index].Red;
                        d[1] = map->Colors[index].Green;
                        d[2] = map->Colors[index].Blue;
                    }
                    if (alpha)
                        d[3] = index == transparent ? 0 : 255;
                }
            }
        // Counted after the first frame is decoded; the warning gives the total, so a single later
        // frame reports 2.
        if (int more = later_frames(g); more > 0)
            file.warn("GIF file holds " + std::to_string(more + 1) + " frames; only the first is read");
        return image;
    }
}

} // namespace imageops
