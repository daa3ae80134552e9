// Checks a program image before it is loaded: the header, the code word count,
// the trailer and, when the image is an exported data object, the object's size.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

struct checked_image {
    const uint8_t *code = nullptr; // the n code words, big-endian, loaded at 0x2000
    uint32_t words = 0;            // n
    std::string name;              // the data object's name, or its address
};

// Largest code word count: the program and its data must end below the control
// word at 0x8000.
constexpr uint32_t max_image_words = (0x8000 - 0x2000) / 4;

// True and `out` filled when the image is well formed; false otherwise.
bool check_image(const void *image, checked_image &out);

// The name of the data object at `address`, or the address in hex.
std::string describe_image(const void *address);

} // namespace standin
