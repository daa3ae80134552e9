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

// The profile assigned to the image; empty (sRGB) when it has none, and for grey,
// whose levels the conversion takes as they are: the input profile imageops
// takes from a file.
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

bool any_layer_has_alpha(gint32 image)
{
    gint count = 0;
    gint32 *layers = gimp_image_get_layers(image, &count);
    bool alpha = false;
    for (gint i = 0; i < count && !alpha; ++i)
        alpha = gimp_item_get_visible(layers[i]) && gimp_drawable_has_alpha(layers[i]);
    g_free(layers);
    return alpha;
}

bool fully_opaque(const Pixels &pixels)
{
    size_t step = static_cast<size_t>(pixels.channels());
    for (size_t i = step - 1; i < pixels.bytes.size(); i += step)
        if (pixels.bytes[i] != 255)
            return false;
    return true;
}

// The pixels without their alpha channel.
Pixels without_alpha(const Pixels &in)
{
    Pixels out = in;
    out.alpha = false;
    out.bytes.resize(out.row_bytes() * out.height);
    size_t from = static_cast<size_t>(in.channels()), to = static_cast<size_t>(out.channels());
    for (size_t p = 0, n = static_cast<size_t>(in.width) * in.height; p < n; ++p)
        for (size_t c = 0; c < to; ++c)
            out.bytes[p * to + c] = in.bytes[p * from + c];
    return out;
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
        bool layers_have_alpha = any_layer_has_alpha(scratch.id());
        gint32 merged = gimp_image_merge_visible_layers(scratch.id(), GIMP_CLIP_TO_IMAGE);
        if (merged == -1)
            throw std::runtime_error("the image has no visible layer to export");
        visible = read_pixels(merged);
        // Merging gives the result an alpha channel; an image whose layers have
        // none and cover the canvas is exported without one, as it would be saved.
        if (visible.alpha && !layers_have_alpha && fully_opaque(visible))
            visible = without_alpha(visible);
    }
    write_cmyk_tiff(visible, input_profile(image), settings.profile, settings.output, settings.intent, progress);
}

} // namespace coprocessor_plugin
