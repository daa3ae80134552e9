// Files the host tests share: the sample photographs, a CMYK printer profile from
// a Debian package, and a scratch directory per test.
#pragma once

#include "image.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// Skips the test unless every named module is built and the coprocessor usable.
#define REQUIRE_MODULES(modules, ...)                                                                   \
    do {                                                                                                \
        for (const char *name_ : {__VA_ARGS__}) {                                                       \
            if ((modules).locate(name_).empty())                                                        \
                GTEST_SKIP() << "module " << name_ << " is not built";                                  \
            if (!(modules).get(name_).coprocessor_usable())                                             \
                GTEST_SKIP() << "the coprocessor access library is not usable";                         \
        }                                                                                               \
    } while (0)

namespace imageops::test {

inline std::string sample(const std::string &name) { return std::string(IMAGEOPS_SAMPLES) + "/" + name; }

// Ghostscript's default CMYK output profile (Debian package libgs-common).
inline std::string printer_profile() { return "/usr/share/color/icc/ghostscript/default_cmyk.icc"; }

// A fresh directory under the system's temporary directory, removed afterwards.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "imageops-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }
    size_t entries() const
    {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
    }

private:
    std::string path_;
};

inline void write_bytes(const std::string &path, const std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::string read_bytes(const std::string &path)
{
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

// A deterministic test image with smooth areas, edges and noise in every channel.
inline Image pattern_image(int width, int height, Colour colour, bool alpha)
{
    Image image = make_image(width, height, colour, alpha);
    int ch = image.channels();
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < ch; ++c) {
                seed = seed * 1103515245 + 12345;
                int v = (x * 7 + y * 3 + c * 50) % 256;
                if ((x / 5 + y / 4) % 3 == 0)
                    v = (seed >> 16) & 255;
                image.row(y)[x * ch + c] = static_cast<uint8_t>(v);
            }
    return image;
}

} // namespace imageops::test
