#include "tiff_exif.h"

#include "error.h"
#include "exif_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace imageops {

namespace {

// The main directory's tags that describe the picture rather than lay out its
// pixels: these travel between the EXIF's first directory and the TIFF's own.
constexpr uint32_t descriptive_tags[] = {
    TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,   TIFFTAG_MODEL,        TIFFTAG_SOFTWARE,
    TIFFTAG_DATETIME,         TIFFTAG_ARTIST, TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT,
};

// Pointers to further directories: their offsets mean nothing once moved, and the
// directories they lead to are carried (EXIF, GPS) or not (interoperability) apart.
bool is_directory_pointer(uint32_t tag)
{
    return tag == TIFFTAG_EXIFIFD || tag == TIFFTAG_GPSIFD || tag == TIFFTAG_INTEROPERABILITYIFD;
}

// libtiff holds rationals as float or double; EXIF wants them as fractions. The
// simplest fraction within the stored value's precision gives back what a camera
// wrote (1/60, 28/10 as 14/5).
ExifRational to_fraction(double v, int stored_size, uint32_t limit)
{
    const double tolerance = std::max(std::fabs(v), 1e-30) * (stored_size == 4 ? 0x1p-23 : 0x1p-50);
    double x = std::fabs(v);
    if (std::isnan(x))
        return {0, 1};
    if (x > limit)
        return {limit, 1};
    // Continued fraction convergents h/k until one is close enough.
    double h0 = 0, h1 = 1, k0 = 1, k1 = 0;
    double rest = x;
    for (int i = 0; i < 64; ++i) {
        double a = std::floor(rest);
        double h2 = a * h1 + h0, k2 = a * k1 + k0;
        if (h2 > limit || k2 > limit)
            break;
        h0 = h1, h1 = h2, k0 = k1, k1 = k2;
        if (std::fabs(h1 / k1 - x) <= tolerance || rest - a < 1e-300)
            break;
        rest = 1 / (rest - a);
    }
    if (k1 == 0)
        return {0, 1};
    return {static_cast<ExifLong>(h1), static_cast<ExifLong>(k1)};
}

// Element size of a field's values as libtiff hands them over.
// A real number as libtiff stores it in memory: a float in 4 bytes, else a double.
double real_at(const uint8_t *p, int size)
{
    if (size == 4) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

int stored_size(const TIFFField *f)
{
    TIFFDataType type = TIFFFieldDataType(f);
    bool real = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
    return real ? TIFFFieldSetGetSize(f) : TIFFDataWidth(type);
}

// One field of t's current directory added to ifd as an EXIF entry, its values
// written in order's byte order. Fields EXIF has no form for are left out.
void add_entry(ExifContent *ifd, TIFF *t, uint32_t tag, ExifByteOrder order)
{
    const TIFFField *f = TIFFFieldWithTag(t, tag);
    if (!f || is_directory_pointer(tag))
        return;
    const TIFFDataType type = TIFFFieldDataType(f);
    const int readcount = TIFFFieldReadCount(f);
    const void *values = nullptr;
    uint32_t count = 0;
    alignas(8) uint8_t one[8] = {};
    if (TIFFFieldPassCount(f)) {
        if (readcount == TIFF_VARIABLE2) {
            if (!TIFFGetField(t, tag, &count, &values))
                return;
        } else {
            uint16_t n = 0;
            if (!TIFFGetField(t, tag, &n, &values))
                return;
            count = n;
        }
    } else if (type == TIFF_ASCII) {
        const char *text = nullptr;
        if (!TIFFGetField(t, tag, &text) || !text)
            return;
        values = text;
        count = static_cast<uint32_t>(std::strlen(text) + 1);
    } else if (readcount > 1) {
        if (!TIFFGetField(t, tag, &values))
            return;
        count = static_cast<uint32_t>(readcount);
    } else if (readcount == 1) {
        if (!TIFFGetField(t, tag, one))
            return;
        values = one;
        count = 1;
    }
    // EXIF's formats are TIFF's types 1 (BYTE) to 10 (SRATIONAL) by the same numbers;
    // floating point ones do not occur in EXIF's tags.
    if (!values || count == 0 || type < TIFF_BYTE || type > TIFF_SRATIONAL)
        return;
    const auto format = static_cast<ExifFormat>(type);
    const unsigned unit = exif_format_get_size(format);
    const size_t size = size_t(count) * unit;
    if (size > 0xffff) // more than any EXIF can hold
        return;
    ExifMem *mem = exif_mem_new_default();
    ExifEntry *entry = exif_entry_new_mem(mem);
    auto *data = static_cast<uint8_t *>(exif_mem_alloc(mem, static_cast<ExifLong>(size)));
    exif_mem_unref(mem);
    if (!entry || !data) {
        exif_entry_unref(entry);
        return;
    }
    const int from = stored_size(f);
    const auto *in = static_cast<const uint8_t *>(values);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t *d = data + size_t(i) * unit;
        const uint8_t *s = in + size_t(i) * from;
        switch (type) {
        case TIFF_SHORT: case TIFF_SSHORT: {
            uint16_t v;
            std::memcpy(&v, s, 2);
            exif_set_short(d, order, v);
            break;
        }
        case TIFF_LONG: case TIFF_SLONG: {
            uint32_t v;
            std::memcpy(&v, s, 4);
            exif_set_long(d, order, v);
            break;
        }
        case TIFF_RATIONAL: case TIFF_SRATIONAL: {
            const double v = real_at(s, from);
            bool is_signed = type == TIFF_SRATIONAL;
            ExifRational r = to_fraction(v, from, is_signed ? 0x7fffffff : 0xffffffff);
            if (is_signed)
                exif_set_srational(d, order, {static_cast<ExifSLong>(v < 0 ? -int64_t(r.numerator) : r.numerator),
                                              static_cast<ExifSLong>(r.denominator)});
            else
                exif_set_rational(d, order, r);
            break;
        }
        default: *d = *s; break; // BYTE, SBYTE, ASCII, UNDEFINED
        }
    }
    entry->tag = static_cast<ExifTag>(tag);
    entry->format = format;
    entry->components = count;
    entry->size = static_cast<unsigned>(size);
    entry->data = data;
    exif_content_add_entry(ifd, entry);
    exif_entry_unref(entry);
}

void add_directory(ExifContent *ifd, TIFF *t, ExifByteOrder order)
{
    for (int i = 0, n = TIFFGetTagListCount(t); i < n; ++i)
        add_entry(ifd, t, TIFFGetTagListEntry(t, i), order);
}

void add_orientation(ExifContent *ifd, int orientation, ExifByteOrder order)
{
    ExifEntry *entry = exif_entry_new();
    if (!entry)
        return;
    exif_content_add_entry(ifd, entry);
    exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    if (entry->data)
        exif_set_short(entry->data, order, static_cast<ExifShort>(orientation));
    exif_entry_unref(entry);
}

// The entry's component i as a number, for the integer and fraction formats.
bool number_of(const ExifEntry *e, unsigned i, ExifByteOrder order, double &out)
{
    const uint8_t *d = e->data + size_t(i) * exif_format_get_size(e->format);
    switch (e->format) {
    case EXIF_FORMAT_BYTE: out = *d; return true;
    case EXIF_FORMAT_SBYTE: out = static_cast<int8_t>(*d); return true;
    case EXIF_FORMAT_SHORT: out = exif_get_short(d, order); return true;
    case EXIF_FORMAT_SSHORT: out = exif_get_sshort(d, order); return true;
    case EXIF_FORMAT_LONG: out = exif_get_long(d, order); return true;
    case EXIF_FORMAT_SLONG: out = exif_get_slong(d, order); return true;
    case EXIF_FORMAT_RATIONAL: {
        ExifRational r = exif_get_rational(d, order);
        out = r.denominator ? double(r.numerator) / r.denominator : 0;
        return true;
    }
    case EXIF_FORMAT_SRATIONAL: {
        ExifSRational r = exif_get_srational(d, order);
        out = r.denominator ? double(r.numerator) / r.denominator : 0;
        return true;
    }
    default: return false;
    }
}

// A number in T's range, the nearest end for one beyond it.
template <class T> T clamped(double v)
{
    return static_cast<T>(std::clamp(v, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max())));
}

// One EXIF entry set on t's current directory in the form libtiff's field for it
// takes; false when there is no such field or the entry does not fit it.
bool set_entry(TIFF *t, const ExifEntry *e, ExifByteOrder order)
{
    const TIFFField *f = TIFFFindField(t, e->tag, TIFF_ANY);
    if (!f || TIFFFieldIsAnonymous(f) || is_directory_pointer(e->tag) || !e->data || e->components == 0)
        return false;
    const TIFFDataType type = TIFFFieldDataType(f);
    const int writecount = TIFFFieldWriteCount(f);
    const bool passcount = TIFFFieldPassCount(f);
    const unsigned n = e->components;
    if (e->size < size_t(n) * exif_format_get_size(e->format))
        return false;
    if (type == TIFF_ASCII) {
        if (e->format != EXIF_FORMAT_ASCII)
            return false;
        std::string text(reinterpret_cast<const char *>(e->data), e->size);
        text.resize(std::strlen(text.c_str()));
        return TIFFSetField(t, e->tag, text.c_str());
    }
    const bool bytes = type == TIFF_BYTE || type == TIFF_SBYTE || type == TIFF_UNDEFINED;
    const bool entry_bytes =
        e->format == EXIF_FORMAT_BYTE || e->format == EXIF_FORMAT_SBYTE || e->format == EXIF_FORMAT_UNDEFINED;
    if (bytes != entry_bytes)
        return false;
    const int size = bytes ? 1 : stored_size(f);
    std::vector<uint8_t> values(size_t(n) * size);
    for (unsigned i = 0; i < n && !bytes; ++i) {
        double v = 0;
        if (!number_of(e, i, order, v))
            return false;
        uint8_t *d = values.data() + size_t(i) * size;
        switch (type) {
        case TIFF_SHORT: { auto s = clamped<uint16_t>(v); std::memcpy(d, &s, 2); break; }
        case TIFF_SSHORT: { auto s = clamped<int16_t>(v); std::memcpy(d, &s, 2); break; }
        case TIFF_LONG: { auto s = clamped<uint32_t>(v); std::memcpy(d, &s, 4); break; }
        case TIFF_SLONG: { auto s = clamped<int32_t>(v); std::memcpy(d, &s, 4); break; }
        case TIFF_RATIONAL: case TIFF_SRATIONAL: case TIFF_FLOAT: case TIFF_DOUBLE:
            if (size == 4) {
                float s = static_cast<float>(v);
                std::memcpy(d, &s, 4);
            } else {
                std::memcpy(d, &v, 8);
            }
            break;
        default: return false;
        }
    }
    if (bytes)
        std::memcpy(values.data(), e->data, n);
    if (passcount)
        return writecount == TIFF_VARIABLE2 ? TIFFSetField(t, e->tag, uint32_t(n), values.data())
                                            : TIFFSetField(t, e->tag, int(n), values.data());
    if (writecount > 1 && unsigned(writecount) == n)
        return TIFFSetField(t, e->tag, values.data());
    if (writecount != 1 || n != 1)
        return false;
    // A single value goes by value, promoted as C's variable arguments promote it.
    const uint8_t *v = values.data();
    switch (type) {
    case TIFF_BYTE: case TIFF_UNDEFINED: return TIFFSetField(t, e->tag, int(v[0]));
    case TIFF_SBYTE: return TIFFSetField(t, e->tag, int(static_cast<int8_t>(v[0])));
    case TIFF_SHORT: { uint16_t s; std::memcpy(&s, v, 2); return TIFFSetField(t, e->tag, int(s)); }
    case TIFF_SSHORT: { int16_t s; std::memcpy(&s, v, 2); return TIFFSetField(t, e->tag, int(s)); }
    case TIFF_LONG: { uint32_t s; std::memcpy(&s, v, 4); return TIFFSetField(t, e->tag, s); }
    case TIFF_SLONG: { int32_t s; std::memcpy(&s, v, 4); return TIFFSetField(t, e->tag, s); }
    default: {
        return TIFFSetField(t, e->tag, real_at(v, size));
    }
    }
}

// Sets every entry of ifd that libtiff takes; a refused one is dropped with its
// complaint.
void set_entries(TIFF *t, ExifContent *ifd, ExifByteOrder order, std::string &library_error, bool descriptive_only)
{
    for (unsigned i = 0; i < ifd->count; ++i) {
        const ExifEntry *e = ifd->entries[i];
        if (descriptive_only && std::find(std::begin(descriptive_tags), std::end(descriptive_tags), uint32_t(e->tag)) ==
                                    std::end(descriptive_tags))
            continue;
        const std::string before = library_error;
        if (!set_entry(t, e, order))
            library_error = before;
    }
}

// Writes ifd as a directory of its own, returning its offset; 0 when it holds nothing.
uint64_t write_directory(TIFF *t, ExifContent *ifd, int (*create)(TIFF *), ExifByteOrder order,
                         std::string &library_error)
{
    // libtiff's creators give 0 on success.
    if (!ifd || ifd->count == 0 || create(t) != 0)
        return 0;
    set_entries(t, ifd, order, library_error, false);
    uint64_t offset = 0;
    bool written = TIFFWriteCustomDirectory(t, &offset);
    // Creating the next directory does not free this one's values.
    TIFFFreeDirectory(t);
    return written ? offset : 0;
}

} // namespace

std::vector<uint8_t> exif_from_tiff(const InputFile &file, TIFF *t, int orientation)
{
    const ExifByteOrder order = TIFFIsBigEndian(t) ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL;
    ExifDataPtr data(exif_data_new());
    if (!data)
        return {};
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(data.get(), order);
    ExifContent *first = data->ifd[EXIF_IFD_0];
    for (uint32_t tag : descriptive_tags)
        add_entry(first, t, tag, order);
    uint64_t exif_offset = 0, gps_offset = 0;
    TIFFGetField(t, TIFFTAG_EXIFIFD, &exif_offset);
    TIFFGetField(t, TIFFTAG_GPSIFD, &gps_offset);
    if (exif_offset) {
        if (!TIFFReadEXIFDirectory(t, exif_offset))
            file.fail("corrupt TIFF file (its EXIF directory cannot be read)");
        add_directory(data->ifd[EXIF_IFD_EXIF], t, order);
    }
    if (gps_offset) {
        if (!TIFFReadGPSDirectory(t, gps_offset))
            file.fail("corrupt TIFF file (its GPS directory cannot be read)");
        add_directory(data->ifd[EXIF_IFD_GPS], t, order);
    }
    bool described = first->count > 0 || data->ifd[EXIF_IFD_EXIF]->count > 0 || data->ifd[EXIF_IFD_GPS]->count > 0;
    if (!described && (orientation == 1 || file.options.apply_orientation))
        return {};
    add_orientation(first, orientation, order);
    return save_exif(data.get());
}

void start_tiff_with_exif(TIFF *t, const std::vector<uint8_t> &exif, std::string &library_error)
{
    ExifDataPtr data = load_exif(exif);
    if (!data)
        return;
    const ExifByteOrder order = exif_data_get_byte_order(data.get());
    uint64_t exif_offset = write_directory(t, data->ifd[EXIF_IFD_EXIF], TIFFCreateEXIFDirectory, order, library_error);
    uint64_t gps_offset = write_directory(t, data->ifd[EXIF_IFD_GPS], TIFFCreateGPSDirectory, order, library_error);
    // The EXIF and GPS directories written leave t in the last; the image's own starts afresh.
    if (data->ifd[EXIF_IFD_EXIF]->count > 0 || data->ifd[EXIF_IFD_GPS]->count > 0)
        TIFFCreateDirectory(t);
    set_entries(t, data->ifd[EXIF_IFD_0], order, library_error, true);
    if (exif_offset)
        TIFFSetField(t, TIFFTAG_EXIFIFD, exif_offset);
    if (gps_offset)
        TIFFSetField(t, TIFFTAG_GPSIFD, gps_offset);
}

} // namespace imageops
