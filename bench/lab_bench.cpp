// cmyk's host side: a 4 MP photograph's RGB to 8-bit Lab, the way the tool did it
// before (littleCMS in floating point, then rounding each value) against the
// precalculated table it uses now, with memcpy of the same bytes as the yardstick.
// CPU time, one thread.
#include "bench_image.h"
#include "colour_cube.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <lcms2.h>

namespace {

const imageops::Image &photo()
{
    static const imageops::Image image = bench::photograph_at(IMAGEOPS_BENCH_PHOTO, 2400, 1667);
    return image;
}

void lab_floating_point(benchmark::State &state)
{
    const auto &image = photo();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<double> labs(size_t(image.width) * 3);
    std::vector<uint8_t> out(size_t(image.width) * image.height * 3);
    for (auto _ : state)
        for (int y = 0; y < image.height; ++y) {
            cmsDoTransform(t, image.row(y), labs.data(), image.width);
            for (int x = 0; x < image.width; ++x)
                imageops::encode_lab(&labs[x * 3], &out[(size_t(y) * image.width + x) * 3]);
        }
    benchmark::DoNotOptimize(out.data());
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.pixels.size()));
}

void lab_table(benchmark::State &state)
{
    const auto &image = photo();
    size_t n = size_t(image.width) * image.height;
    std::vector<uint8_t> planes(n * 3);
    for (auto _ : state) {
        imageops::LabConverter converter({}); // built per image, as the tool does
        converter.convert(image, 0, image.height, planes.data(), planes.data() + n, planes.data() + 2 * n,
                          size_t(image.width));
    }
    benchmark::DoNotOptimize(planes.data());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.pixels.size()));
}

void memcpy_same_bytes(benchmark::State &state)
{
    const auto &image = photo();
    std::vector<uint8_t> out(image.pixels.size());
    for (auto _ : state) {
        std::memcpy(out.data(), image.pixels.data(), out.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.pixels.size()));
}

} // namespace

BENCHMARK(lab_floating_point)->Unit(benchmark::kMillisecond);
BENCHMARK(lab_table)->Unit(benchmark::kMillisecond);
BENCHMARK(memcpy_same_bytes)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
