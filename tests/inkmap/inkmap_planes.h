// Three guarded input planes and four guarded output planes of one area, for inkmap.
#pragma once

#include "image_ops_entries.h"
#include "guarded_memory.h"

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace inkmap_test {


constexpr size_t cube_bytes = 33 * 33 * 33 * 4;

// A cube whose every byte tells where it lies, so a misplaced corner shows.
inline std::vector<uint8_t> numbered_cube()
{
    std::vector<uint8_t> cube(cube_bytes);
    for (size_t i = 0; i < cube.size(); ++i)
        cube[i] = uint8_t(i * 131 + (i >> 8) * 7 + (i >> 16));
    return cube;
}

inline std::vector<uint8_t> random_cube(uint32_t seed)
{
    std::vector<uint8_t> cube(cube_bytes);
    std::mt19937 rng(seed);
    for (auto &byte : cube)
        byte = uint8_t(rng());
    return cube;
}

// Planes with no readable byte past the area's last row (its end lies against the
// guard page), so that a read or write past the area faults.
struct area_planes {
    std::array<std::unique_ptr<test_support::GuardedPlane>, 3> in;
    std::array<std::unique_ptr<test_support::GuardedPlane>, 4> out;
    int rows, width, src_stride, dst_stride;

    area_planes(int rows_, int width_, int src_stride_, int dst_stride_, int residue = -1, uint32_t seed = 1)
        : rows(rows_), width(width_), src_stride(src_stride_), dst_stride(dst_stride_)
    {
        const int plane_rows = rows > 0 ? rows : 1;
        const int plane_width = width > 0 ? width : 1;
        for (int p = 0; p < 3; ++p) {
            in[p] = std::make_unique<test_support::GuardedPlane>(plane_width, plane_rows, src_stride,
                                                                 test_support::Margins{}, residue);
            in[p]->fill_random(seed * 7 + uint32_t(p));
        }
        for (int p = 0; p < 4; ++p) {
            out[p] = std::make_unique<test_support::GuardedPlane>(plane_width, plane_rows, dst_stride,
                                                                  test_support::Margins{}, residue);
            out[p]->fill_random(seed * 11 + uint32_t(p));
        }
    }

    int convert(inkmap_convert_fn *f) const
    {
        return f(in[0]->origin(), in[1]->origin(), in[2]->origin(), out[0]->origin(), out[1]->origin(),
                 out[2]->origin(), out[3]->origin(), rows, width, src_stride, dst_stride);
    }

    bool inputs_untouched() const
    {
        for (auto &p : in)
            if (!p->untouched())
                return false;
        return true;
    }
    bool outputs_untouched() const
    {
        for (auto &p : out)
            if (!p->untouched())
                return false;
        return true;
    }
    bool outputs_untouched_outside_area() const
    {
        for (auto &p : out)
            if (!p->untouched_outside_area())
                return false;
        return true;
    }
};

} // namespace inkmap_test
