// Images with transparency through the filters and the geometric operations: the
// colour is weighted by alpha (premultiplied) and the alpha filtered with it, so
// that no pixel takes in the colour of invisible neighbours; the result is
// divided by its alpha again.
#pragma once

#include "image.h"

namespace imageops {

// Whether every alpha sample is 255 (true for an image without alpha).
bool fully_opaque(const Image &image);

// Colour samples times alpha / 255, rounded; alpha kept.
Image premultiplied(const Image &image);

// Colour samples times 255 / alpha, rounded and clamped (0 where alpha is 0):
// the inverse of premultiplied() wherever alpha keeps the colour's levels apart.
Image unpremultiplied(const Image &image);

// The image with an alpha channel of 255 added (unchanged when it has one).
Image with_alpha(const Image &image);

} // namespace imageops
