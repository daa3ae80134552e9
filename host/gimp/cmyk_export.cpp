#include "cmyk_export.h"

#include "drawable_pixels.h"

#include <stdexcept>

namespace coprocessor_plugin {

namespace {

// A copy of the image for flattening, deleted however the export ends.
class ScratchImage {
public:
    explicit ScratchImage(gint32 image) : id_(gimp_image_duplicate(image))
    {
        if (id_ == -1)
            throw std::runtime_error("the image could not be copied for the export");
        gimp_image_undo_disable(id_);
    }
    ~ScratchImage() { gimp_image_delete(id_); }
    ScratchImage(const ScratchImage &) = delete;
    ScratchImage &operator=(const ScratchImage &) = delete;
    gint32 id() const { return id_; }

private:
    gint32 id_;
};

// The image's assigned profile; empty for GIMP's built-in sRGB (and for grey,
// whose pixels the conversion takes as they are).
std::vector<uint8_t> input_profile(gint32 image)
{
    std::vector<uint8_t> bytes;
    if (gimp_image_base_type(image) != GIMP_RGB)
        return bytes;
    GimpColorProfile *profile = gimp_image_get_color_profile(image);
    if (profile == nullptr)
        return bytes;
    gsize length = 0;
    const guint8 *data = gimp_color_profile_get_icc_profile(profile, &length);
    bytes.assign(data, data + length);
    g_object_unref(profile);
    return bytes;
}

} // namespace

void export_cmyk(const Settings &settings, gint32 image, const Progress &progress)
{
    if (settings.profile[0] == '\0')
        throw std::runtime_error("no printer profile given (a CMYK output ICC profile)");
    if (settings.output[0] == '\0')
        throw std::runtime_error("no output file given");
    Pixels visible;
    {
        ScratchImage scratch(image);
        gint32 merged = gimp_image_merge_visible_layers(scratch.id(), GIMP_CLIP_TO_IMAGE);
        if (merged == -1)
            throw std::runtime_error("the image has no visible layer to export");
        visible = read_pixels(merged);
    }
    write_cmyk_tiff(visible, input_profile(image), settings.profile, settings.output, settings.intent, progress);
}

} // namespace coprocessor_plugin
