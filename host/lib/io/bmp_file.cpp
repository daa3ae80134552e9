// BMP, read by hand (it is a header and rows): 1, 4 and 8-bit palette images, 16 and
// 32-bit ones through their channel masks, and 24-bit, stored bottom-up or top-down.
// Run-length compressed BMPs are refused.
#include "error.h"
#include "image_codecs.h"

#include <bit>

namespace imageops {

namespace {

// The compression values accepted; any other value in the header is refused as compressed.
constexpr uint32_t bi_rgb = 0, bi_bitfields = 3, bi_alphabitfields = 6;

// Little-endian field reads at absolute offsets into the file; each one checks that the bytes
// exist first and fails as truncated otherwise.
struct Reader {
    const InputFile &file;

    uint32_t u16(size_t at) const { return need(at, 2), file.bytes[at] | file.bytes[at + 1] << 8; }
    uint32_t u32(size_t at) const
    {
        need(at, 4);
        return file.bytes[at] | file.bytes[at + 1] << 8 | file.bytes[at + 2] << 16 | uint32_t(file.bytes[at + 3]) << 24;
    }
    void need(size_t at, size_t n) const
    {
        if (at + n > file.bytes.size())
            file.fail("truncated BMP file");
    }
};

// A channel of a packed pixel, by its mask, widened to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;

    // A zero mask leaves max at 0, so of() yields 255 for that channel.
    explicit Channel(uint32_t m) : mask(m)
    {
        if (m) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    // Scales the masked field to 0..255, truncating: with mask 0x7c00 (shift 10, max 31), a field
    // of 16 gives 16*255/31 = 131 and a field of 31 gives 255.
    uint8_t of(uint32_t pixel) const { return max ? uint8_t(((pixel & mask) >> shift) * 255 / max) : 255; }
};

} // namespace

Image read_bmp(const InputFile &file)
{
    Reader r{file};
    const uint32_t data_offset = r.u32(10);
    const uint32_t header = r.u32(14);
    int64_t width, height;
    uint32_t bits, compression = bi_rgb, colours_used = 0;
    size_t palette_at = 14 + header, palette_entry = 4;
    // The 12-byte core header has unsigned 16-bit width and height and 3-byte palette entries; the
    // larger headers have signed 32-bit sizes and 4-byte entries.
    if (header == 12) {
        width = r.u16(18);
        height = r.u16(20);
        bits = r.u16(24);
        palette_entry = 3;
    } else if (header >= 40 && header <= 124) {
        width = static_cast<int32_t>(r.u32(18));
        height = static_cast<int32_t>(r.u32(22));
        bits = r.u16(28);
        compression = r.u32(30);
        colours_used = r.u32(46);
    } else {
        file.fail("corrupt BMP file (unknown header of " + std::to_string(header) + " bytes)");
    }
    // A negative height marks rows stored top first; the sign is dropped once it has been noted.
    const bool top_down = height < 0;
    height = top_down ? -height : height;
    if (compression != bi_rgb && compression != bi_bitfields && compression != bi_alphabitfields)
        file.fail("compressed BMP files are not supported");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        file.fail("BMP of " + std::to_string(bits) + " bits a pixel is not supported");
    // Channel masks only make sense with 16 or 32-bit pixels.
    if (compression != bi_rgb && bits != 16 && bits != 32)
        file.fail("corrupt BMP file (channel masks for " + std::to_string(bits) + " bits a pixel)");

    uint32_t masks[4] = {0, 0, 0, 0};
    if (compression == bi_rgb && bits == 16)
        masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
    else if (compression == bi_rgb && bits == 32)
        masks[0] = 0xff0000, masks[1] = 0xff00, masks[2] = 0xff;
    else if (compression != bi_rgb) {
        // In the header from version 4 on (alpha too); after a 40-byte one.
        int count = header >= 56 || compression == bi_alphabitfields ? 4 : 3;
        for (int i = 0; i < count; ++i)
            masks[i] = r.u32(54 + 4 * i);
        // With the 40-byte header the masks sit between it and the palette, so the palette starts
        // 12 or 16 bytes later.
        palette_at += header == 40 ? 4 * count : 0;
    }
    const bool palette = bits <= 8;
    const bool alpha = !palette && masks[3] != 0;
    file.check_size(width, height, alpha ? 4 : 3);
    // Rows are padded to whole 32-bit words: 5 pixels at 24 bits take (120+31)/32*4 = 16 bytes.
    const int64_t stride = (width * bits + 31) / 32 * 4;
    // The offset is compared with the size first so the subtraction cannot go negative; then all
    // height rows must fit after it.
    if (data_offset > file.bytes.size() || int64_t(file.bytes.size()) - data_offset < stride * height)
        file.fail("truncated BMP file (the image data ends early)");

    std::vector<uint8_t> colours;
    if (palette) {
        // A colours-used count of 0 means the full 2^bits palette; a count larger than that is
        // corrupt.
        uint32_t count = colours_used ? colours_used : 1u << bits;
        if (count > 1u << bits)
            file.fail("corrupt BMP file (a palette of " + std::to_string(count) + " colours)");
        colours.resize(size_t(count) * 3);
        for (uint32_t i = 0; i < count; ++i) {
            size_t at = palette_at + i * palette_entry;
            r.need(at, 3);
            colours[i * 3] = file.bytes[at + 2]; // stored blue, green, red
            colours[i * 3 + 1] = file.bytes[at + 1];
            colours[i * 3 + 2] = file.bytes[at];
        }
    }
    const Channel channels[4] = {Channel(masks[0]), Channel(masks[1]), Channel(masks[2]), Channel(masks[3])};
    Image image = make_image(static_cast<int>(width), static_cast<int>(height), Colour::rgb, alpha);
    const int ch = image.channels();
    for (int64_t y = 0; y < height; ++y) {
        // Bottom-up files store the last image row first, so output row y comes from stored row
        // height-1-y.
        const uint8_t *s = file.bytes.data() + data_offset + (top_down ? y : height - 1 - y) * stride;
        uint8_t *d = image.row(static_cast<int>(y));
        for (int64_t x = 0; x < width; ++x, d += ch) {
            if (palette) {
                unsigned per_byte = 8 / bits;
                // Pixels are packed from the high bits down: at 4 bits, x=2 is the high nibble of
                // byte 1 and x=3 is its low nibble.
                unsigned index = (s[x / per_byte] >> ((per_byte - 1 - x % per_byte) * bits)) & ((1u << bits) - 1);
                // A palette shorter than 2^bits can be indexed past its end by the pixel data, and
                // that is refused.
                if (index * 3 >= colours.size())
                    file.fail("corrupt BMP file (a colour index past the palette)");
                std::copy(&colours[index * 3], &colours[index * 3] + 3, d);
            } else if (bits == 24) {
                // Stored as blue, green, red.
                d[0] = s[x * 3 + 2], d[1] = s[x * 3 + 1], d[2] = s[x * 3];
            } else {
                // Pixels are little-endian words decoded through the masks; ch is 3 or 4, so the
                // alpha mask is used only when it is non-zero.
                uint32_t p = bits == 16 ? s[x * 2] | s[x * 2 + 1] << 8
                                        : s[x * 4] | s[x * 4 + 1] << 8 | s[x * 4 + 2] << 16 | uint32_t(s[x * 4 + 3]) << 24;
                for (int c = 0; c < ch; ++c)
                    d[c] = channels[c].of(p);
            }
        }
    }
    return image;
}

} // namespace imageops
