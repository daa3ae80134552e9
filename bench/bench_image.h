// The photographs the benchmarks and the accuracy report work on.
#pragma once

#include "image.h"

#include <string>

namespace bench {

// The photograph at path enlarged (bilinear) to width x height, with a fixed fine
// grain added back so that the enlargement keeps the detail of a real photograph
// at that size (a smooth enlargement would flatter every filter's error).
imageops::Image photograph_at(const std::string &path, int width, int height);

} // namespace bench
