#include "image_check.h"

#include "big_endian.h"
#include "quon.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>

namespace standin {

namespace {

uint32_t be_word(const uint8_t *p)
{
    return static_cast<uint32_t>(big_endian::load32(p));
}

// The dynamic symbol that starts exactly at `address`, if any. Only exported
// objects are found: a copy of an image in plain memory has no name and no size.
const ElfW(Sym) *symbol_at(const void *address, Dl_info &info)
{
    void *entry = nullptr;
    if (!dladdr1(address, &info, &entry, RTLD_DL_SYMENT))
        return nullptr;
    const auto *sym = static_cast<const ElfW(Sym) *>(entry);
    if (!sym || info.dli_saddr != address || !info.dli_sname)
        return nullptr;
    return sym;
}

} // namespace

std::string describe_image(const void *address)
{
    Dl_info info{};
    if (symbol_at(address, info))
        return info.dli_sname;
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

bool check_image(const void *image, checked_image &out)
{
    if (!image)
        return false;
    const auto *bytes = static_cast<const uint8_t *>(image);
    if (be_word(bytes) != QUON_IMAGE_LOAD_ADDRESS || be_word(bytes + 4) != QUON_IMAGE_LOAD_ADDRESS ||
        be_word(bytes + 12) != 0)
        return false;
    const uint32_t words = be_word(bytes + 8);
    // At least one program word before the trailer: an image that starts in its
    // idle loop never answers.
    if (words <= QUON_IMAGE_TRAILER_WORDS || words > max_image_words)
        return false;

    // Check the object's size before reading the trailer, so that a wrong n never
    // makes us read past the object.
    Dl_info info{};
    const ElfW(Sym) *sym = symbol_at(image, info);
    if (sym && sym->st_size != 4u * QUON_IMAGE_HEADER_WORDS + 4u * words)
        return false;

    const uint8_t *code = bytes + 4 * QUON_IMAGE_HEADER_WORDS;
    const uint8_t *trailer = code + 4 * (words - QUON_IMAGE_TRAILER_WORDS);
    if (be_word(trailer) != QUON_TRAILER_IDLE || be_word(trailer + 4) != 0 || be_word(trailer + 8) != 0 ||
        be_word(trailer + 12) != QUON_TRAILER_BREAK)
        return false;

    out.code = code;
    out.words = words;
    out.name = sym ? std::string(info.dli_sname) : describe_image(image);
    return true;
}

} // namespace standin
