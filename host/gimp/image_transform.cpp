#include "image_transform.h"

#include "drawable_pixels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace coprocessor_plugin {

namespace {

// One layer, or its mask, with its result and the place the result goes.
struct Piece {
    gint32 drawable = -1;
    Area before;        // offsets in image coordinates
    Area after;         // where the result goes (image coordinates before the canvas moves)
    bool vanishes = false; // scaled below a pixel: GIMP drops the layer
    Pixels result;
};

void collect_layers(gint32 *ids, gint count, std::vector<gint32> &layers)
{
    for (gint i = 0; i < count; ++i) {
        if (gimp_item_is_group(ids[i])) {
            gint n = 0;
            gint32 *children = gimp_item_get_children(ids[i], &n);
            collect_layers(children, n, layers);
            g_free(children);
        } else {
            layers.push_back(ids[i]);
        }
    }
}

// Every layer that holds pixels, groups opened (a group's size follows its layers).
std::vector<gint32> pixel_layers(gint32 image)
{
    gint count = 0;
    gint32 *ids = gimp_image_get_layers(image, &count);
    std::vector<gint32> layers;
    collect_layers(ids, count, layers);
    g_free(ids);
    return layers;
}

// The rounding GIMP's scale uses for layer offsets and sizes.
int signed_round(double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); }

Pixels transform_pixels(Operation operation, const Settings &s, const Piece &piece, const Pixels &in,
                        const Progress &progress)
{
    switch (operation) {
    case Operation::resize:
        return resize(in, piece.after.width, piece.after.height, s.filter, progress);
    case Operation::rotate:
        return rotate(in, s.angle, progress);
    case Operation::shear:
        return shear(in, s.angle, progress);
    default:
        throw std::logic_error("not a transform of the whole image");
    }
}

// Where a scaled layer lands: GIMP's own arithmetic, so that its scale of the
// image and our layers agree.
Area scaled_area(const Area &a, double fx, double fy)
{
    Area r;
    r.x = signed_round(fx * a.x);
    r.y = signed_round(fy * a.y);
    r.width = signed_round(fx * (a.x + a.width)) - r.x;
    r.height = signed_round(fy * (a.y + a.height)) - r.y;
    return r;
}

// Where a turned or slanted layer lands: its centre moves as the image's centre
// would move it, and its result (whose size the operation chose) is centred
// there.
Area moved_area(Operation operation, double angle, const Area &a, const Pixels &result, int image_width,
                int image_height)
{
    double dx = a.x + a.width / 2.0 - image_width / 2.0;
    double dy = a.y + a.height / 2.0 - image_height / 2.0;
    double nx = dx, ny = dy;
    double theta = angle * std::numbers::pi / 180;
    if (operation == Operation::rotate) {
        // Clockwise on the screen, where y grows downwards.
        nx = dx * std::cos(theta) - dy * std::sin(theta);
        ny = dx * std::sin(theta) + dy * std::cos(theta);
    } else {
        nx = dx + std::tan(theta) * dy;
    }
    return {static_cast<int>(std::floor(nx - result.width / 2.0 + 0.5)),
            static_cast<int>(std::floor(ny - result.height / 2.0 + 0.5)), result.width, result.height};
}

void check_request(Operation operation, const Settings &s, gint32 image)
{
    if (gimp_image_get_floating_sel(image) != -1)
        throw std::runtime_error("the image has a floating selection: anchor it or make it a layer first");
    if (operation == Operation::resize && (s.width < 1 || s.height < 1))
        throw std::runtime_error("the new size must be at least 1 x 1 pixels (asked: " + std::to_string(s.width) +
                                 " x " + std::to_string(s.height) + ")");
    if (operation != Operation::resize && !std::isfinite(s.angle))
        throw std::runtime_error("the angle is not a number");
}

void replace_pixels(const Piece &piece)
{
    const Babl *format = working_format(piece.drawable);
    Area whole = {0, 0, piece.result.width, piece.result.height};
    GeglBuffer *shadow = gimp_drawable_get_shadow_buffer(piece.drawable);
    write_pixels(shadow, format, piece.result, whole, whole);
    gegl_buffer_flush(shadow);
    g_object_unref(shadow);
    gimp_drawable_merge_shadow(piece.drawable, TRUE);
    gimp_drawable_update(piece.drawable, 0, 0, whole.width, whole.height);
}

} // namespace

void transform_image(Operation operation, const Settings &s, gint32 image, const Progress &progress)
{
    check_request(operation, s, image);
    int image_width = gimp_image_width(image), image_height = gimp_image_height(image);
    double fx = double(s.width) / image_width, fy = double(s.height) / image_height;

    std::vector<Piece> pieces;
    double total = 0;
    for (gint32 layer : pixel_layers(image)) {
        Piece piece;
        piece.drawable = layer;
        gimp_drawable_offsets(layer, &piece.before.x, &piece.before.y);
        piece.before.width = gimp_drawable_width(layer);
        piece.before.height = gimp_drawable_height(layer);
        pieces.push_back(piece);
        gint32 mask = gimp_layer_get_mask(layer);
        if (mask != -1) {
            piece.drawable = mask;
            pieces.push_back(piece);
        }
    }
    // Progress in proportion to the pixels each piece has.
    for (const Piece &piece : pieces)
        total += double(piece.before.width) * piece.before.height;

    // The work, before anything changes.
    double done = 0;
    for (Piece &piece : pieces) {
        if (operation == Operation::resize) {
            piece.after = scaled_area(piece.before, fx, fy);
            piece.vanishes = piece.after.width < 1 || piece.after.height < 1;
            if (piece.vanishes)
                continue;
        }
        double share = double(piece.before.width) * piece.before.height / total;
        piece.result = transform_pixels(operation, s, piece, read_pixels(piece.drawable),
                                        [&](double f) {
                                            if (progress)
                                                progress(done + f * share);
                                        });
        done += share;
        if (operation != Operation::resize)
            piece.after = moved_area(operation, s.angle, piece.before, piece.result, image_width, image_height);
    }

    gimp_image_undo_group_start(image);
    // The selection would keep whole layers from being replaced: set it aside.
    gint32 saved_selection = -1;
    if (!gimp_selection_is_empty(image)) {
        saved_selection = gimp_selection_save(image);
        gimp_selection_none(image);
    }
    if (operation == Operation::resize) {
        gimp_image_scale(image, s.width, s.height);
    } else {
        int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
        for (const Piece &piece : pieces) {
            x0 = std::min(x0, piece.after.x);
            y0 = std::min(y0, piece.after.y);
            x1 = std::max(x1, piece.after.x + piece.after.width);
            y1 = std::max(y1, piece.after.y + piece.after.height);
        }
        gimp_image_resize(image, x1 - x0, y1 - y0, 0, 0);
        for (Piece &piece : pieces) {
            piece.after.x -= x0;
            piece.after.y -= y0;
        }
    }
    for (const Piece &piece : pieces) {
        if (piece.vanishes || !gimp_item_is_valid(piece.drawable))
            continue;
        bool mask = gimp_item_is_layer_mask(piece.drawable);
        gint32 layer = mask ? gimp_layer_from_mask(piece.drawable) : piece.drawable;
        if (!mask && (gimp_drawable_width(layer) != piece.after.width ||
                      gimp_drawable_height(layer) != piece.after.height || operation != Operation::resize)) {
            gimp_layer_resize(layer, piece.after.width, piece.after.height, 0, 0);
            gimp_layer_set_offsets(layer, piece.after.x, piece.after.y);
        }
        replace_pixels(piece);
    }
    if (saved_selection != -1) {
        // A scaled selection still fits the image; a turned or slanted one would not.
        if (operation == Operation::resize)
            gimp_image_select_item(image, GIMP_CHANNEL_OP_REPLACE, saved_selection);
        gimp_image_remove_channel(image, saved_selection);
    }
    gimp_image_undo_group_end(image);
}

} // namespace coprocessor_plugin
