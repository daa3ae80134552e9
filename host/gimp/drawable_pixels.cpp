/*
 * Copies pixels between a drawable's GEGL buffer and a Pixels buffer, both in the one 8-bit babl
 * format that working_format picks, so a later write uses the same layout the read produced.
 */
#include "drawable_pixels.h"

#include <stdexcept>

namespace coprocessor_plugin {

const Babl *working_format(gint32 drawable)
{
    if (gimp_drawable_is_indexed(drawable))
        throw std::runtime_error("indexed images are not supported: convert the image to RGB or grey first");
    bool alpha = gimp_drawable_has_alpha(drawable);
    // Channels and masks are tested before the grey case, so they take linear Y whatever the grey
    // test would say.
    if (gimp_item_is_channel(drawable) || gimp_item_is_layer_mask(drawable))
        return babl_format("Y u8");
    if (gimp_drawable_is_gray(drawable))
        return babl_format(alpha ? "Y'A u8" : "Y' u8");
    return babl_format(alpha ? "R'G'B'A u8" : "R'G'B' u8");
}

Pixels read_pixels(gint32 drawable, const Area &area)
{
    const Babl *format = working_format(drawable);
    Pixels pixels;
    pixels.width = area.width;
    pixels.height = area.height;
    pixels.alpha = babl_format_has_alpha(format);
    // Components minus alpha: Y'A gives 1, R'G'B'A gives 3.
    pixels.colour_channels = babl_format_get_n_components(format) - (pixels.alpha ? 1 : 0);
    pixels.bytes.resize(pixels.row_bytes() * area.height);
    GeglBuffer *buffer = gimp_drawable_get_buffer(drawable);
    GeglRectangle rect = {area.x, area.y, area.width, area.height};
    gegl_buffer_get(buffer, &rect, 1.0, format, pixels.bytes.data(), static_cast<gint>(pixels.row_bytes()),
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return pixels;
}

Pixels read_pixels(gint32 drawable)
{
    return read_pixels(drawable, {0, 0, gimp_drawable_width(drawable), gimp_drawable_height(drawable)});
}

void write_pixels(GeglBuffer *buffer, const Babl *format, const Pixels &pixels, const Area &area, const Area &part)
{
    size_t pixel_bytes = static_cast<size_t>(pixels.channels());
    // This is where part starts inside the buffer that covers area. For example, an RGB area at
    // 0,0 that is 23 wide has 69-byte rows, and a part at 8,8 starts at 8*69+8*3 = 576. Passing
    // the full row_bytes as the stride skips the margin columns on every row.
    const uint8_t *first = pixels.bytes.data() + (part.y - area.y) * pixels.row_bytes() + (part.x - area.x) * pixel_bytes;
    GeglRectangle rect = {part.x, part.y, part.width, part.height};
    gegl_buffer_set(buffer, &rect, 0, format, first, static_cast<gint>(pixels.row_bytes()));
}

} // namespace coprocessor_plugin
