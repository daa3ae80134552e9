/*
 * Checks declared image sizes and allocates zero-filled interleaved images; make_image_like builds
 * on make_image and copy_metadata, so a result of another size keeps its source's colour, alpha
 * and metadata.
 */
#include "image.h"

#include "error.h"

#include <string>

namespace imageops {

void check_dimensions(const char *path, int64_t width, int64_t height, int64_t max_pixels)
{
    std::string where = path ? std::string(path) + ": " : std::string();
    if (width <= 0 || height <= 0)
        throw Error(where + "image has no pixels (" + std::to_string(width) + "x" + std::to_string(height) + ")");
    // The product is formed in int64_t, so two sides of 65500 give 4290250000 without overflow;
    // each side passes, but the pixel count fails against the default limit of 2^28.
    if (width > max_image_side || height > max_image_side || width * height > max_pixels)
        throw Error(where + "image of " + std::to_string(width) + "x" + std::to_string(height) +
                    " pixels is too large (at most " + std::to_string(max_image_side) + " pixels a side and " +
                    std::to_string(max_pixels) + " in all)");
}

Image make_image(int width, int height, Colour colour, bool alpha)
{
    Image image;
    image.width = width;
    image.height = height;
    image.colour = colour;
    image.alpha = alpha;
    // Every byte starts at zero; the size is row_bytes times height, with no row padding.
    image.pixels.assign(image.row_bytes() * height, 0);
    return image;
}

Image make_image_like(const Image &like, int width, int height)
{
    Image image = make_image(width, height, like.colour, like.alpha);
    copy_metadata(like, image);
    return image;
}

void copy_metadata(const Image &from, Image &to)
{
    to.icc_profile = from.icc_profile;
    to.exif = from.exif;
    to.xmp = from.xmp;
    to.resolution = from.resolution;
    to.orientation = from.orientation;
}

} // namespace imageops
