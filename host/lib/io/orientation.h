// The eight orientations of EXIF and TIFF (1 upright, 2 mirrored, 3 turned half way,
// 4 flipped, 5 transposed, 6 to be turned a quarter clockwise, 7 transversed, 8 to
// be turned a quarter anticlockwise), applied to the pixels held.
#pragma once

#include "image.h"

namespace imageops {

// The image as it is meant to be seen when its pixels are stored with this
// orientation: metadata kept (resolution swapped with the axes), orientation 1.
// Values outside 1..8 count as 1.
Image turned_upright(const Image &image, int orientation);

} // namespace imageops
