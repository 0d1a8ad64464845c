// Draws the seven menu icons of the main screen, and the icon of the communications
// screen's Send data button, and writes them as PNG files. Given a second folder, it
// also draws the application's own icon there: brindle.svg, and brindle-N.png at
// 48, 128 and 256 pixels, which the desktop's application list shows.
//
// Usage: make-icons OUTPUT_DIR [APP_ICON_DIR]
//
// Every icon is a 128 x 128 square, white on a transparent background. The menu
// buttons show them at about 45 x 45 units and 60 % opacity over an orange-to-black
// gradient, so the shapes are kept bold: strokes of 9-10 px, no detail finer than
// about 7 px, and holes cut right through the shape rather than drawn in a second
// colour.

#include <cairo-svg.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace {

constexpr int kSize = 128;
constexpr double kPi = 3.14159265358979323846;
constexpr double kLine = 9.0;  // the stroke width shared by all icons

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
}

// Paints the current path transparent, so whatever sits under the icon shows through.
void cutOut(cairo_t* cr) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr);
    cairo_restore(cr);
}

// Stock take: a barcode inside the corner marks of a scanner's viewfinder, crossed by
// the scan line.
void drawBarcodeScanner(cairo_t* cr) {
    // Viewfinder corners.
    const double a = 12, b = 116, arm = 24;
    cairo_set_line_width(cr, kLine);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    auto corner = [&](double x, double y, double dx, double dy) {
        cairo_move_to(cr, x, y + dy * arm);
        cairo_line_to(cr, x, y);
        cairo_line_to(cr, x + dx * arm, y);
    };
    corner(a, a, 1, 1);
    corner(b, a, -1, 1);
    corner(a, b, 1, -1);
    corner(b, b, -1, -1);
    cairo_stroke(cr);

    // Bars: x offset and width, left to right.
    const double top = 32, bottom = 96;
    const double bars[][2] = {{26, 9}, {40, 6}, {51, 12}, {68, 6}, {79, 9}, {93, 9}};
    for (const auto& bar : bars) cairo_rectangle(cr, bar[0], top, bar[1], bottom - top);
    cairo_fill(cr);

    // The scan line sits in a clear band across the bars and reaches out past them.
    cairo_rectangle(cr, 24, 57, 80, 14);
    cutOut(cr);
    cairo_set_line_width(cr, 7);
    line(cr, 22, 64, 106, 64);
    cairo_stroke(cr);
}

// Product check: a magnifying glass with a tick in the lens.
void drawCheck(cairo_t* cr) {
    const double cx = 54, cy = 54, r = 36;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

    cairo_set_line_width(cr, 10);
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_stroke(cr);

    // Handle: starts at the rim, thicker than the rim.
    const double d = std::sqrt(0.5);
    cairo_set_line_width(cr, 17);
    line(cr, cx + (r + 6) * d, cy + (r + 6) * d, 114, 114);
    cairo_stroke(cr);

    cairo_set_line_width(cr, 10);
    cairo_move_to(cr, 37, 56);
    cairo_line_to(cr, 49, 68);
    cairo_line_to(cr, 71, 42);
    cairo_stroke(cr);
}

// Deliveries: a lorry seen from the side, cab at the front (right).
void drawDelivery(cairo_t* cr) {
    // Cargo box.
    roundedRect(cr, 6, 26, 74, 60, 5);
    cairo_fill(cr);

    // Cab: flat back against the box, sloped windscreen.
    cairo_move_to(cr, 85, 44);
    cairo_line_to(cr, 103, 44);
    cairo_curve_to(cr, 107, 44, 109, 46, 111, 49);
    cairo_line_to(cr, 120, 64);
    cairo_line_to(cr, 122, 70);
    cairo_line_to(cr, 122, 82);
    cairo_curve_to(cr, 122, 84.5, 120.5, 86, 118, 86);
    cairo_line_to(cr, 85, 86);
    cairo_close_path(cr);
    cairo_fill(cr);

    // Cab window.
    cairo_move_to(cr, 92, 51);
    cairo_line_to(cr, 104, 51);
    cairo_line_to(cr, 112, 64);
    cairo_line_to(cr, 92, 64);
    cairo_close_path(cr);
    cutOut(cr);

    // Chassis under box and cab.
    cairo_rectangle(cr, 6, 82, 116, 10);
    cairo_fill(cr);

    // Wheels, each with a clear ring around it so it stands off the body.
    const double wy = 95, wr = 12;
    for (double wx : {30.0, 100.0}) {
        cairo_arc(cr, wx, wy, wr + 5, 0, 2 * kPi);
        cutOut(cr);
        cairo_arc(cr, wx, wy, wr, 0, 2 * kPi);
        cairo_fill(cr);
        cairo_arc(cr, wx, wy, 4, 0, 2 * kPi);
        cutOut(cr);
    }
}

// Orders: a clipboard holding a list.
void drawOrder(cairo_t* cr) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

    // Board.
    cairo_set_line_width(cr, kLine);
    roundedRect(cr, 22, 18, 84, 102, 9);
    cairo_stroke(cr);

    // Clip at the top, with a clear margin so it reads as sitting on the board.
    roundedRect(cr, 38, 5, 52, 28, 7);
    cutOut(cr);
    roundedRect(cr, 43, 9, 42, 20, 5);
    cairo_fill(cr);

    // List: a bullet and a line per entry.
    cairo_set_line_width(cr, 8);
    for (double y : {52.0, 74.0, 96.0}) {
        cairo_arc(cr, 41, y, 5.5, 0, 2 * kPi);
        cairo_fill(cr);
        line(cr, 56, y, 88, y);
        cairo_stroke(cr);
    }
}

// Wastage: a bin with a lid.
void drawWastage(cairo_t* cr) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

    // Lid and its handle.
    cairo_set_line_width(cr, 10);
    line(cr, 16, 30, 112, 30);
    cairo_stroke(cr);
    cairo_set_line_width(cr, kLine);
    cairo_move_to(cr, 48, 29);
    cairo_line_to(cr, 48, 17);
    cairo_curve_to(cr, 48, 14, 50, 12, 53, 12);
    cairo_line_to(cr, 75, 12);
    cairo_curve_to(cr, 78, 12, 80, 14, 80, 17);
    cairo_line_to(cr, 80, 29);
    cairo_stroke(cr);

    // Body, narrowing towards the bottom.
    cairo_move_to(cr, 26, 44);
    cairo_line_to(cr, 33, 110);
    cairo_curve_to(cr, 33.6, 114, 36, 117, 40, 117);
    cairo_line_to(cr, 88, 117);
    cairo_curve_to(cr, 92, 117, 94.4, 114, 95, 110);
    cairo_line_to(cr, 102, 44);
    cairo_stroke(cr);

    // Ribs.
    cairo_set_line_width(cr, 8);
    line(cr, 47, 56, 50, 102);
    line(cr, 64, 56, 64, 102);
    line(cr, 81, 56, 78, 102);
    cairo_stroke(cr);
}

// Options: a cog with a hole through the middle.
void drawOptions(cairo_t* cr) {
    const double cx = 64, cy = 64;
    const int teeth = 8;
    const double rOuter = 56, rRoot = 42, rHole = 17;
    const double step = 2 * kPi / teeth;
    const double tipHalf = step * 0.20;   // half the angle of a tooth's flat top
    const double baseHalf = step * 0.30;  // half the angle of a tooth where it meets the body

    cairo_new_path(cr);
    for (int i = 0; i < teeth; ++i) {
        const double c = -kPi / 2 + i * step;
        const double a0 = c - baseHalf;
        const double a1 = c - tipHalf;
        const double a2 = c + tipHalf;
        const double a3 = c + baseHalf;
        if (i == 0)
            cairo_move_to(cr, cx + rRoot * std::cos(a0), cy + rRoot * std::sin(a0));
        else
            cairo_arc(cr, cx, cy, rRoot, c - step + baseHalf, a0);
        cairo_line_to(cr, cx + rOuter * std::cos(a1), cy + rOuter * std::sin(a1));
        cairo_arc(cr, cx, cy, rOuter, a1, a2);
        cairo_line_to(cr, cx + rRoot * std::cos(a3), cy + rRoot * std::sin(a3));
    }
    cairo_arc(cr, cx, cy, rRoot, -kPi / 2 + (teeth - 1) * step + baseHalf, -kPi / 2 + teeth * step - baseHalf);
    cairo_close_path(cr);
    // Round off the corners a little so the cog does not look jagged when small.
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 3);
    cairo_fill_preserve(cr);
    cairo_stroke(cr);

    cairo_arc(cr, cx, cy, rHole, 0, 2 * kPi);
    cutOut(cr);
}

// Communications: one arrow going up and one coming down, side by side.
void drawComms(cairo_t* cr) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 10);

    // Upload, on the left.
    const double ux = 42;
    line(cr, ux, 112, ux, 20);
    cairo_move_to(cr, ux - 24, 44);
    cairo_line_to(cr, ux, 20);
    cairo_line_to(cr, ux + 24, 44);
    cairo_stroke(cr);

    // Download, on the right.
    const double dx = 86;
    line(cr, dx, 16, dx, 108);
    cairo_move_to(cr, dx - 24, 84);
    cairo_line_to(cr, dx, 108);
    cairo_line_to(cr, dx + 24, 84);
    cairo_stroke(cr);
}

// Send data: an arrow rising out of an open tray, the jobs leaving the device.
void drawSendData(cairo_t* cr) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 10);

    // The tray: its walls and floor, open at the top.
    cairo_move_to(cr, 16, 76);
    cairo_line_to(cr, 16, 112);
    cairo_line_to(cr, 112, 112);
    cairo_line_to(cr, 112, 76);
    cairo_stroke(cr);

    // The arrow, from inside the tray up and out of it.
    line(cr, 64, 92, 64, 16);
    cairo_move_to(cr, 36, 44);
    cairo_line_to(cr, 64, 16);
    cairo_line_to(cr, 92, 44);
    cairo_stroke(cr);
}

bool writeIcon(const std::filesystem::path& dir, const std::string& name, const std::function<void(cairo_t*)>& draw) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);

    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);

    draw(cr);

    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    const std::string path = (dir / name).string();
    if (ok) {
        const cairo_status_t st = cairo_surface_write_to_png(surface, path.c_str());
        if (st != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "make-icons: cannot write %s: %s\n", path.c_str(), cairo_status_to_string(st));
            ok = false;
        }
    } else {
        std::fprintf(stderr, "make-icons: drawing %s failed\n", name.c_str());
    }
    cairo_surface_destroy(surface);
    if (ok) std::printf("%s\n", path.c_str());
    return ok;
}

// The application: the stock take's viewfinder and barcode, white on a rounded square
// filled like the app's buttons, from the live orange down to black. Strokes and fills
// only (nothing cut out), so the SVG stays a drawing at any size.
void drawAppIcon(cairo_t* cr) {
    roundedRect(cr, 4, 4, 120, 120, 24);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 4, 0, 124);
    cairo_pattern_add_color_stop_rgb(fill, 0, 0.745, 0.129, 0.188);
    cairo_pattern_add_color_stop_rgb(fill, 1, 0, 0, 0);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);

    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, kLine);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const double a = 22, b = 106, arm = 20;
    auto corner = [&](double x, double y, double dx, double dy) {
        cairo_move_to(cr, x, y + dy * arm);
        cairo_line_to(cr, x, y);
        cairo_line_to(cr, x + dx * arm, y);
    };
    corner(a, a, 1, 1);
    corner(b, a, -1, 1);
    corner(a, b, 1, -1);
    corner(b, b, -1, -1);
    cairo_stroke(cr);

    // The bars stop short of the scan line instead of being cut by it.
    const double bars[][2] = {{34, 8}, {46, 5}, {55, 10}, {69, 5}, {78, 8}, {90, 5}};
    for (const auto& bar : bars) {
        cairo_rectangle(cr, bar[0], 38, bar[1], 18);
        cairo_rectangle(cr, bar[0], 72, bar[1], 18);
    }
    cairo_fill(cr);
    cairo_set_line_width(cr, 6);
    line(cr, 30, 64, 98, 64);
    cairo_stroke(cr);
}

bool writeAppIcon(const std::filesystem::path& dir) {
    bool ok = true;
    for (int size : {48, 128, 256}) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, size / double(kSize), size / double(kSize));
        drawAppIcon(cr);
        ok &= cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        const std::string path = (dir / ("brindle-" + std::to_string(size) + ".png")).string();
        ok &= cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
        std::printf("%s\n", path.c_str());
    }
    const std::string svg = (dir / "brindle.svg").string();
    cairo_surface_t* surface = cairo_svg_surface_create(svg.c_str(), kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    drawAppIcon(cr);
    ok &= cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    ok &= cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    std::printf("%s\n", svg.c_str());
    if (!ok)
        std::fprintf(stderr, "make-icons: the application icon could not be written to %s\n", dir.string().c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [APP_ICON_DIR]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir)) {
        std::fprintf(stderr, "make-icons: %s is not a directory\n", dir.string().c_str());
        return 1;
    }

    bool ok = true;
    ok &= writeIcon(dir, "barcode_scanner.png", drawBarcodeScanner);
    ok &= writeIcon(dir, "check_icon.png", drawCheck);
    ok &= writeIcon(dir, "delivery_icon.png", drawDelivery);
    ok &= writeIcon(dir, "order_icon.png", drawOrder);
    ok &= writeIcon(dir, "wastage_icon.png", drawWastage);
    ok &= writeIcon(dir, "options_icon.png", drawOptions);
    ok &= writeIcon(dir, "comms_icon.png", drawComms);
    ok &= writeIcon(dir, "send_data.png", drawSendData);
    if (argc == 3) {
        std::filesystem::create_directories(argv[2], ec);
        ok &= writeAppIcon(argv[2]);
    }
    return ok ? 0 : 1;
}
