// inkmap: any cube, then an area of drawn rows and width (odd widths, 0 and negative
// ones included) and strides, every plane readable exactly over the area: nothing
// past a row's last pixel is read or written in any of the seven planes.
#include "image_ops_entries.h"
#include "fuzz_support.h"

#include <array>

using test_support::GuardedBuffer;
using test_support::GuardedPlane;

namespace {
constexpr size_t cube_bytes = 33 * 33 * 33 * 4;
} // namespace

int fuzz_inkmap(const uint8_t *data, size_t size)
{
    fuzz::Draw d(data, size);
    const auto &m = fuzz::module(INKMAP_SO);
    fuzz::Exchange ex(m);
    auto *init = m.sym<inkmap_init_fn>("init");

    static GuardedBuffer cube(cube_bytes);
    const uint32_t seed = d.word();
    for (size_t i = 0; i < cube_bytes; ++i)
        cube[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 13);
    auto *convert = reinterpret_cast<inkmap_convert_fn *>(init(cube.data()));
    fuzz::require(convert != nullptr, "init refused a cube");

    const int rows = d.chance(10) ? d.range(-3, 0) : d.range(1, 30);
    const int width = d.chance(10) ? d.range(-3, 0) : d.range(1, 160);
    const int area_rows = rows > 0 && width > 0 ? rows : 0;
    const int area_width = rows > 0 && width > 0 ? width : 0;
    const int src_stride = std::max(width, 1) + d.range(0, 9);
    const int dst_stride = std::max(width, 1) + d.range(0, 9);
    std::array<std::unique_ptr<GuardedPlane>, 3> in;
    std::array<std::unique_ptr<GuardedPlane>, 4> out;
    for (auto &p : in) {
        p = std::make_unique<GuardedPlane>(fuzz::plane(d, area_width, area_rows, src_stride));
        p->fill_random(d.word());
    }
    for (auto &p : out) {
        p = std::make_unique<GuardedPlane>(fuzz::plane(d, area_width, area_rows, dst_stride));
        p->fill_random(17);
    }

    ex.maybe_hold_blocks(d);
    const int rc = convert(in[0]->origin(), in[1]->origin(), in[2]->origin(), out[0]->origin(), out[1]->origin(),
                           out[2]->origin(), out[3]->origin(), rows, width, src_stride, dst_stride);
    fuzz::require(rc == 1, "the converter returned " + std::to_string(rc));
    for (auto &p : in)
        fuzz::require(p->untouched(), "an input plane was written");
    for (auto &p : out)
        fuzz::require(p->untouched_outside_area(), "an output plane was written outside the area");
    fuzz::require(ex.quon.starts().size() == 1, "the converter did not run one exchange");
    ex.check([&](const test_support::SentBlock &s) {
        fuzz::require(s.tag == QUON_TAG_ROWS && s.rows >= 0 && s.width >= 0,
                      "inkmap sent a malformed " + fuzz::block_text(s));
    });
    return 0;
}

FUZZ_ENTRY(fuzz_inkmap)
