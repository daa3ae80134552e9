/*
 * Builds the settings dialog for one filter procedure and writes the user's choices straight into
 * the caller's Settings. Signal handlers tie each widget to a Settings field. For blur, sharpen
 * and convolve, the same changes also invalidate a drawable preview, and redraw_preview then runs
 * the real filter on the visible area. The kernel goes through KernelGrid, which keeps 5x5 cells
 * and maps them to the settings' 3x3 or 5x5 row order. Handlers point at objects on run_dialog's
 * stack, which stay valid because gimp_dialog_run blocks until the dialog closes.
 */
#include "dialogs.h"

#include "drawable_pixels.h"
#include "filters.h"

#include <libgimp/gimpui.h>

#include <cstring>
#include <string>

namespace coprocessor_plugin {

namespace {

// Passed to gimp_ui_init and as the dialog's role.
constexpr const char *plug_in_binary = "coprocessor-filters";

// What the preview needs to redraw itself when a value changes.
struct PreviewState {
    Operation operation;
    // Points at the caller's Settings, which the widgets' handlers keep current, so each redraw
    // uses the latest values.
    Settings *settings;
    gint32 drawable;
};

// Runs the filter over the previewed area (with the filter's margin, so that the
// preview shows what the full run will give) and draws the result. A refused
// value shows the unfiltered pixels.
void redraw_preview(GimpPreview *preview, PreviewState *state)
{
    Area shown;
    gimp_preview_get_position(preview, &shown.x, &shown.y);
    gimp_preview_get_size(preview, &shown.width, &shown.height);
    try {
        Area read = with_margin(state->drawable, shown, filter_reach(state->operation, *state->settings));
        Pixels result = filter_pixels(state->operation, *state->settings, read_pixels(state->drawable, read), {});
        // The copied rows are packed tightly at width times channels bytes, which is the row
        // stride handed to gimp_preview_draw_buffer.
        std::vector<guchar> visible(static_cast<size_t>(shown.width) * shown.height * result.channels());
        size_t row = static_cast<size_t>(shown.width) * result.channels();
        for (int y = 0; y < shown.height; ++y)
            std::memcpy(&visible[y * row],
                        &result.bytes[(shown.y - read.y + y) * result.row_bytes() + (shown.x - read.x) * result.channels()],
                        row);
        gimp_preview_draw_buffer(preview, visible.data(), static_cast<gint>(row));
    } catch (const std::exception &) {
        Pixels original = read_pixels(state->drawable, shown);
        gimp_preview_draw_buffer(preview, original.bytes.data(), static_cast<gint>(original.row_bytes()));
    }
}

GtkWidget *new_table(GtkWidget *box, int rows, int columns)
{
    GtkWidget *table = gtk_table_new(rows, columns, FALSE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 6);
    gtk_table_set_row_spacings(GTK_TABLE(table), 4);
    // Packed without expanding, so a preview packed into the same box takes the spare height.
    gtk_box_pack_start(GTK_BOX(box), table, FALSE, FALSE, 0);
    return table;
}

// A slider with its number field, bound to a double or an int setting.
GtkObject *scale_entry(GtkWidget *table, int row, const char *label, double value, double lower, double upper,
                       double step, int digits, const char *tooltip)
{
    // 200 and 6 are the widths of the slider and the number field. The page step is ten steps, and
    // TRUE keeps typed values within lower..upper. The returned adjustment is what bind_double and
    // bind_int connect to.
    return gimp_scale_entry_new(GTK_TABLE(table), 0, row, label, 200, 6, value, lower, upper, step, step * 10,
                                static_cast<guint>(digits), TRUE, 0, 0, tooltip, nullptr);
}

void bind_double(GtkObject *adjustment, double *target, GtkWidget *preview)
{
    // Handlers run in the order they were connected, so the setting is stored before the preview
    // is invalidated and redrawn with the new value.
    g_signal_connect(adjustment, "value-changed", G_CALLBACK(gimp_double_adjustment_update), target);
    if (preview != nullptr)
        g_signal_connect_swapped(adjustment, "value-changed", G_CALLBACK(gimp_preview_invalidate), preview);
}

// Same as bind_double for int fields. A null preview means no redraw is wanted, as for resize,
// rotate and shear.
void bind_int(GtkObject *adjustment, int *target, GtkWidget *preview)
{
    g_signal_connect(adjustment, "value-changed", G_CALLBACK(gimp_int_adjustment_update), target);
    if (preview != nullptr)
        g_signal_connect_swapped(adjustment, "value-changed", G_CALLBACK(gimp_preview_invalidate), preview);
}

GtkWidget *int_spin(int *target, int lower, int upper, GtkWidget *preview)
{
    // The adjustment starts from the current setting, with step 1, page 10 and page size 0, as a
    // spin button needs.
    GtkObject *adjustment = gtk_adjustment_new(*target, lower, upper, 1, 10, 0);
    GtkWidget *spin = gtk_spin_button_new(GTK_ADJUSTMENT(adjustment), 1, 0);
    gtk_entry_set_width_chars(GTK_ENTRY(spin), 5);
    bind_int(adjustment, target, preview);
    return spin;
}

void attach_labelled(GtkWidget *table, int row, const char *label, GtkWidget *widget)
{
    gimp_table_attach_aligned(GTK_TABLE(table), 0, row, label, 0.0, 0.5, widget, 1, FALSE);
}

// The convolution kernel as a 5x5 grid of fields; a 3x3 kernel uses the middle
// nine. The settings keep it row by row in the size chosen.
struct KernelGrid {
    // Indexed r * 5 + c, this holds every field's value, so the outer cells keep theirs while a
    // 3x3 kernel is in use.
    int cells[25];
    // The side of the kernel in use, 3 or 5.
    int size = 3;
    // The 25 spin buttons, in the same order as cells.
    GtkWidget *spins[25];
};

void kernel_size_changed(GtkWidget *combo, KernelGrid *grid)
{
    // Stores the newly chosen side, then enables only the fields that side uses: all 25 for 5,
    // else rows and columns 1 to 3.
    gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(combo), &grid->size);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            gtk_widget_set_sensitive(grid->spins[r * 5 + c], grid->size == 5 || (r > 0 && r < 4 && c > 0 && c < 4));
}

void grid_from_settings(const Settings &s, KernelGrid &grid)
{
    // Cells the settings do not fill start at zero.
    std::memset(grid.cells, 0, sizeof grid.cells);
    // A kernel_size of 25 means 5x5, and any other value is read as 3x3.
    grid.size = s.kernel_size == 25 ? 5 : 3;
    for (int r = 0; r < grid.size; ++r)
        for (int c = 0; c < grid.size; ++c) {
            // A 3x3 kernel is placed in the middle of the grid: element (0,0) goes to cell 6, and
            // element (2,2) to cell 18.
            int at = grid.size == 5 ? r * 5 + c : (r + 1) * 5 + c + 1;
            grid.cells[at] = s.kernel[r * grid.size + c];
        }
}

void settings_from_grid(const KernelGrid &grid, Settings &s)
{
    // Writes only the elements of the active size, row by row, and leaves the rest of s.kernel as
    // it was.
    s.kernel_size = grid.size * grid.size;
    for (int r = 0; r < grid.size; ++r)
        for (int c = 0; c < grid.size; ++c)
            s.kernel[r * grid.size + c] = grid.cells[grid.size == 5 ? r * 5 + c : (r + 1) * 5 + c + 1];
}

void grid_changed(GtkWidget *, std::pair<KernelGrid *, Settings *> *both)
{
    // Rereads all 25 fields, not just the changed one, since this handler serves every field and
    // the size box too.
    for (int i = 0; i < 25; ++i)
        both->first->cells[i] = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(both->first->spins[i]));
    settings_from_grid(*both->first, *both->second);
}

std::string default_output(gint32 image)
{
    // Returns a newly allocated string, or null for an unsaved image; it is freed right after
    // being copied.
    gchar *name = gimp_image_get_filename(image);
    std::string path = name != nullptr ? name : "untitled";
    g_free(name);
    auto dot = path.find_last_of('.');
    // Strips the extension only when the last dot lies in the file name. '/photos/scan.xcf' gives
    // '/photos/scan-cmyk.tif', while '/photos/v1.2/scan' keeps its name and gives
    // '/photos/v1.2/scan-cmyk.tif'.
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos)
        path.erase(dot);
    return path + "-cmyk.tif";
}

} // namespace

bool run_dialog(const Procedure &procedure, Settings &settings, gint32 image, gint32 drawable)
{
    // Must run before any widget is created.
    gimp_ui_init(plug_in_binary, FALSE);
    GtkWidget *dialog = gimp_dialog_new(procedure.title, plug_in_binary, nullptr, GtkDialogFlags(0),
                                        gimp_standard_help_func, procedure.name, "_Cancel", GTK_RESPONSE_CANCEL,
                                        "_OK", GTK_RESPONSE_OK, nullptr);
    // Puts OK before Cancel where the desktop uses the alternative button order.
    gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, -1);
    gimp_window_set_transient(GTK_WINDOW(dialog));

    GtkWidget *box = gtk_vbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);

    // GIMP's own blur, sharpen and convolution dialogs show a preview; so do these.
    GtkWidget *preview = nullptr;
    // Its address goes to the invalidated handler and stays valid until the dialog is destroyed at
    // the end.
    PreviewState state{procedure.operation, &settings, drawable};
    Operation op = procedure.operation;
    if (op == Operation::blur || op == Operation::sharpen || op == Operation::convolve) {
        preview = gimp_drawable_preview_new_from_drawable_id(drawable);
        gtk_box_pack_start(GTK_BOX(box), preview, TRUE, TRUE, 0);
        g_signal_connect(preview, "invalidated", G_CALLBACK(redraw_preview), &state);
    }

    KernelGrid grid;
    // The kernel fields and the size box all need both the grid and the settings, so their
    // handlers share this one pair.
    std::pair<KernelGrid *, Settings *> grid_and_settings{&grid, &settings};
    // Holds the output path text before it is copied into settings.output. It has the same size,
    // so the copy fills that field exactly.
    char output[sizeof settings.output];
    GtkWidget *output_entry = nullptr, *profile_chooser = nullptr;

    switch (op) {
    case Operation::blur: {
        GtkWidget *table = new_table(box, 1, 3);
        bind_double(scale_entry(table, 0, "_Sigma:", settings.sigma, 0.1, 16.6, 0.1, 2,
                                "Standard deviation of the Gaussian, in pixels"),
                    &settings.sigma, preview);
        break;
    }
    case Operation::sharpen: {
        GtkWidget *table = new_table(box, 3, 3);
        bind_double(scale_entry(table, 0, "_Sigma:", settings.sigma, 0.1, 16.6, 0.1, 2, "Radius of the blur"),
                    &settings.sigma, preview);
        bind_double(scale_entry(table, 1, "_Amount (%):", settings.amount, 0, 500, 1, 0, "Strength"),
                    &settings.amount, preview);
        bind_int(scale_entry(table, 2, "_Threshold:", settings.threshold, 0, 255, 1, 0,
                             "Differences at or below this level are left alone"),
                 &settings.threshold, preview);
        break;
    }
    case Operation::convolve: {
        // Filled from the settings first, so the fields open with the current kernel.
        grid_from_settings(settings, grid);
        GtkWidget *matrix = gtk_table_new(5, 5, TRUE);
        gtk_table_set_col_spacings(GTK_TABLE(matrix), 4);
        gtk_table_set_row_spacings(GTK_TABLE(matrix), 4);
        for (int i = 0; i < 25; ++i) {
            GtkObject *adjustment = gtk_adjustment_new(grid.cells[i], -32767, 32767, 1, 10, 0);
            grid.spins[i] = gtk_spin_button_new(GTK_ADJUSTMENT(adjustment), 1, 0);
            gtk_entry_set_width_chars(GTK_ENTRY(grid.spins[i]), 5);
            gtk_table_attach_defaults(GTK_TABLE(matrix), grid.spins[i], i % 5, i % 5 + 1, i / 5, i / 5 + 1);
            // Each field's change rewrites the settings from the whole grid and then invalidates
            // the preview, which is always set for convolve.
            g_signal_connect(grid.spins[i], "value-changed", G_CALLBACK(grid_changed), &grid_and_settings);
            g_signal_connect_swapped(grid.spins[i], "value-changed", G_CALLBACK(gimp_preview_invalidate), preview);
        }
        GtkWidget *frame = gimp_frame_new("Kernel");
        gtk_container_add(GTK_CONTAINER(frame), matrix);
        gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);
        GtkWidget *table = new_table(box, 3, 2);
        GtkWidget *size = gimp_int_combo_box_new("3 x 3", 3, "5 x 5", 5, nullptr);
        gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(size), grid.size);
        // Connection order matters: kernel_size_changed stores the new side before grid_changed
        // writes that many elements into the settings, and the preview is invalidated last.
        g_signal_connect(size, "changed", G_CALLBACK(kernel_size_changed), &grid);
        g_signal_connect(size, "changed", G_CALLBACK(grid_changed), &grid_and_settings);
        g_signal_connect_swapped(size, "changed", G_CALLBACK(gimp_preview_invalidate), preview);
        // Called once by hand because the active size was set before this handler was connected.
        // This disables the outer fields of a 3x3 kernel from the start.
        kernel_size_changed(size, &grid);
        attach_labelled(table, 0, "Si_ze:", size);
        attach_labelled(table, 1, "_Divisor (0: sum):", int_spin(&settings.scale, -32767, 32767, preview));
        attach_labelled(table, 2, "_Offset:", int_spin(&settings.offset, -255, 255, preview));
        break;
    }
    case Operation::resize: {
        GtkWidget *table = new_table(box, 3, 2);
        // Resize has no preview, so its fields pass a null preview and only store their values.
        attach_labelled(table, 0, "_Width:", int_spin(&settings.width, 1, 65500, nullptr));
        attach_labelled(table, 1, "_Height:", int_spin(&settings.height, 1, 65500, nullptr));
        GtkWidget *filter = gimp_int_combo_box_new("Lanczos-3", 0, "Lanczos-2", 1, "Mitchell", 2, "Catmull-Rom", 3,
                                                   "Triangle", 4, "Box", 5, nullptr);
        // Selects the current filter and writes the chosen value into settings.filter on each
        // change. The values 0 to 5 follow the order of the names above.
        gimp_int_combo_box_connect(GIMP_INT_COMBO_BOX(filter), settings.filter,
                                   G_CALLBACK(gimp_int_combo_box_get_active), &settings.filter);
        attach_labelled(table, 2, "_Filter:", filter);
        break;
    }
    case Operation::rotate:
    case Operation::shear: {
        GtkWidget *table = new_table(box, 1, 3);
        // Rotation allows a half turn either way, while shear stops at 89 degrees.
        double limit = op == Operation::rotate ? 180 : 89;
        bind_double(scale_entry(table, 0, "_Angle (degrees):", settings.angle, -limit, limit, 0.1, 2,
                                op == Operation::rotate ? "Clockwise turn" : "Slant of the rows"),
                    &settings.angle, nullptr);
        break;
    }
    case Operation::cmyk: {
        GtkWidget *table = new_table(box, 3, 2);
        profile_chooser = gtk_file_chooser_button_new("Printer profile", GTK_FILE_CHOOSER_ACTION_OPEN);
        // An earlier profile is preselected; otherwise the chooser starts empty.
        if (settings.profile[0] != '\0')
            gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(profile_chooser), settings.profile);
        attach_labelled(table, 0, "_Printer profile:", profile_chooser);
        output_entry = gtk_entry_new();
        gtk_entry_set_width_chars(GTK_ENTRY(output_entry), 40);
        // An output path kept from earlier settings wins over one made from the image's file name.
        std::string initial = settings.output[0] != '\0' ? settings.output : default_output(image);
        gtk_entry_set_text(GTK_ENTRY(output_entry), initial.c_str());
        attach_labelled(table, 1, "_Output TIFF:", output_entry);
        GtkWidget *intent = gimp_int_combo_box_new("Perceptual", 0, "Relative colorimetric", 1, "Saturation", 2,
                                                   "Absolute colorimetric", 3, nullptr);
        gimp_int_combo_box_connect(GIMP_INT_COMBO_BOX(intent), settings.intent,
                                   G_CALLBACK(gimp_int_combo_box_get_active), &settings.intent);
        attach_labelled(table, 2, "_Intent:", intent);
        break;
    }
    }

    gtk_widget_show_all(dialog);
    bool ok = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    // The profile and output fields have no change handlers, so they are read only on OK. Cancel
    // leaves settings.profile and settings.output as they were.
    if (ok && op == Operation::cmyk) {
        gchar *profile = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(profile_chooser));
        // No chosen file gives an empty profile, which export_cmyk then refuses.
        std::string chosen = profile != nullptr ? profile : "";
        g_free(profile);
        // g_strlcpy cuts the text to the buffer size and always ends it with a null.
        g_strlcpy(settings.profile, chosen.c_str(), sizeof settings.profile);
        g_strlcpy(output, gtk_entry_get_text(GTK_ENTRY(output_entry)), sizeof output);
        std::memcpy(settings.output, output, sizeof output);
    }
    // Destroyed before returning, so no handler can run after the stack objects it points at are
    // gone.
    gtk_widget_destroy(dialog);
    return ok;
}

} // namespace coprocessor_plugin
