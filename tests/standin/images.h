// The test images, packed into this test program as exported objects.
#pragma once

extern "C" {
extern const unsigned char standin_add[];
extern const unsigned char standin_args[];
extern const unsigned char standin_copy[];
extern const unsigned char standin_fault[];
extern const unsigned char standin_loop[];
}

// Code word counts the images are packed to (the CMakeLists gives the same).
constexpr int standin_add_words = 128;
constexpr int standin_args_words = 96;
constexpr int standin_copy_words = 96;
constexpr int standin_fault_words = 128;
constexpr int standin_loop_words = 64;

constexpr int image_bytes(int words) { return 16 + 4 * words; }
