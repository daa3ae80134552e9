/*
 * Wraps libexif to read and rewrite the EXIF orientation. load_exif puts JPEG's APP1 head back in
 * front of the bare TIFF structure so libexif can parse it, and save_exif strips that head again
 * after writing. exif_orientation reads the Orientation tag of the first directory.
 * exif_with_orientation sets that tag in the loaded data and saves it, and hands the input back
 * unchanged when there is no such tag.
 */
#include "exif_data.h"

#include <cstdlib>
#include <cstring>

namespace imageops {

namespace {

// Only a SHORT entry with at least one value and with data counts; anything else reads as no
// orientation.
ExifEntry *orientation_entry(ExifData *data)
{
    ExifEntry *entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    return entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data ? entry : nullptr;
}

} // namespace

// libexif loads from JPEG's APP1 form, so the head goes back on first.
ExifDataPtr load_exif(const std::vector<uint8_t> &exif)
{
    if (exif.size() < 8)
        return nullptr;
    std::vector<uint8_t> app1(exif_jpeg_head, exif_jpeg_head + exif_jpeg_head_size);
    app1.insert(app1.end(), exif.begin(), exif.end());
    ExifDataPtr data(exif_data_new());
    if (!data)
        return nullptr;
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), app1.data(), static_cast<unsigned>(app1.size()));
    return data;
}

std::vector<uint8_t> save_exif(ExifData *data)
{
    unsigned char *saved = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &saved, &size);
    std::vector<uint8_t> out;
    // Output that does not begin with the expected head gives an empty result rather than a
    // malformed EXIF.
    if (saved && size > exif_jpeg_head_size && std::memcmp(saved, exif_jpeg_head, exif_jpeg_head_size) == 0)
        out.assign(saved + exif_jpeg_head_size, saved + size);
    std::free(saved);
    return out;
}

int exif_orientation(const std::vector<uint8_t> &exif)
{
    auto data = load_exif(exif);
    if (!data)
        return 1;
    ExifEntry *entry = orientation_entry(data.get());
    if (!entry)
        return 1;
    int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    // Values outside 1 to 8 are not orientations and read as 1.
    return value >= 1 && value <= 8 ? value : 1;
}

std::vector<uint8_t> exif_with_orientation(const std::vector<uint8_t> &exif, int orientation)
{
    auto data = load_exif(exif);
    ExifEntry *entry = data ? orientation_entry(data.get()) : nullptr;
    if (!entry)
        return exif;
    exif_set_short(entry->data, exif_data_get_byte_order(data.get()), static_cast<ExifShort>(orientation));
    return save_exif(data.get()); // empty when libexif could not write it: better none than a wrong orientation
}

} // namespace imageops
