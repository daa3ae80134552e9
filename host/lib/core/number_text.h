// Numbers in messages as people write them: 17, 0.37, 16.6667 (not 17.000000).
#pragma once

#include <cstdio>
#include <string>

namespace imageops {

inline std::string number_text(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

} // namespace imageops
