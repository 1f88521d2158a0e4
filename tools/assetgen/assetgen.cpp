// Draws the program's own pictures: the 17 flags of the node list (36 x 26
// PNG) and the application logo (ICO of 8 PNG images plus a 256 px PNG).
// Everything is geometry: stripes, discs, stars and crescents.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include "ui/flags.h"
#include "ui/raster.h"

using ovrin::ui::Color;
using ovrin::ui::Image;
using ovrin::ui::PointF;
using Polygon = std::vector<PointF>;

namespace {

constexpr double pi = std::numbers::pi;

// Every shape goes through the non-zero winding fill, so polygons passed together in one call
// combine: outlines running the same way add up, and one running the opposite way inside another
// cuts a hole.
void fill(Image& img, const std::vector<Polygon>& polys, Color c) { ovrin::ui::fillPolygonsNonZero(img, polys, c); }

// Corners run (x,y), (x+w,y), (x+w,y+h), (x,y+h); with y growing downward this is clockwise on
// screen, the same way as a non-reversed ellipse.
Polygon rect(double x, double y, double w, double h) { return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}; }

// Counter-clockwise when `reverse`, so it cuts a hole under the non-zero rule.
Polygon ellipse(double cx, double cy, double rx, double ry, bool reverse = false) {
    Polygon p;
    // With 96 vertices the logo ring at 256 px (radius about 69 px) has segments about 4.5 px
    // long.
    const int n = 96;
    for (int i = 0; i < n; ++i) {
        // Reversed, i runs the angles from n down to 1, so i = 0 gives 2π, the same point as angle
        // 0, and the outline runs the other way.
        double a = 2 * pi * (reverse ? n - i : i) / n;
        p.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
    return p;
}
Polygon circle(double cx, double cy, double r, bool reverse = false) { return ellipse(cx, cy, r, r, reverse); }

// Alternates outer and inner vertices, 2*points in all, each π/points apart; the default rotation
// -π/2 puts the first tip straight up because y grows downward.
Polygon star(double cx, double cy, double outer, double rotation = -pi / 2, int points = 5, double innerRatio = 0.382) {
    Polygon p;
    for (int i = 0; i < 2 * points; ++i) {
        double r = i % 2 == 0 ? outer : outer * innerRatio;
        // For the five-point default the step is 36°, so the tips sit at -90°, -18°, 54°, 126° and
        // 198°.
        double a = rotation + pi * i / points;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}

// A thick line from (x1,y1) to (x2,y2).
Polygon bar(double x1, double y1, double x2, double y2, double thickness) {
    double dx = x2 - x1, dy = y2 - y1, len = std::hypot(dx, dy);
    // (nx, ny) is the unit normal (-dy, dx)/len scaled to half the thickness; the bar from (9,18)
    // to (27,18) with thickness 1.2 gets a normal of (0, 0.6) and spans y 17.4 to 18.6.
    double nx = -dy / len * thickness / 2, ny = dx / len * thickness / 2;
    return {{x1 + nx, y1 + ny}, {x2 + nx, y2 + ny}, {x2 - nx, y2 - ny}, {x1 - nx, y1 - ny}};
}

Polygon roundedRect(double x, double y, double w, double h, double r) {
    Polygon p;
    const int steps = 24;
    // Corner order is top-right, bottom-right, bottom-left, top-left; each arc starts at -π/2 +
    // corner·π/2, so corner 0 sweeps from straight up to straight right, and the outline runs
    // clockwise on screen like rect.
    const double cx[4] = {x + w - r, x + w - r, x + r, x + r};
    const double cy[4] = {y + r, y + h - r, y + h - r, y + r};
    for (int corner = 0; corner < 4; ++corner) {
        double start = -pi / 2 + corner * pi / 2;
        // `<=` gives 25 points per arc; the straight sides are the implied edges between one arc's
        // end and the next arc's start.
        for (int i = 0; i <= steps; ++i) {
            double a = start + (pi / 2) * i / steps;
            p.push_back({cx[corner] + r * std::cos(a), cy[corner] + r * std::sin(a)});
        }
    }
    return p;
}

void hstripes(Image& img, const std::vector<Color>& colors) {
    // Stripe height is fractional: 13 stripes on 26 px are 2 px each, 14 stripes about 1.86 px, so
    // some edges fall inside a pixel and are left to the rasteriser.
    double h = static_cast<double>(img.height) / colors.size();
    for (size_t i = 0; i < colors.size(); ++i) fill(img, {rect(0, i * h, img.width, h)}, colors[i]);
}
void vstripes(Image& img, const std::vector<Color>& colors) {
    double w = static_cast<double>(img.width) / colors.size();
    for (size_t i = 0; i < colors.size(); ++i) fill(img, {rect(i * w, 0, w, img.height)}, colors[i]);
}

constexpr Color white{255, 255, 255}, black{0, 0, 0}, red{218, 37, 29}, green{0, 122, 61},
    blue{0, 56, 168}, yellow{255, 206, 0}, navy{10, 49, 97};

using Painter = std::function<void(Image&)>;

// code becomes the output file name through codeToPNGFilename in main; paint draws the whole flag
// onto a fresh 36 x 26 image.
struct Flag {
    const char* code;
    Painter paint;
};

// Built once, on first call. Coordinates are absolute pixels of the 36 x 26 canvas, and only the
// stripe helpers scale to the image; painters draw back to front, each fill covering what lies
// under it.
const std::vector<Flag>& flags() {
    static const std::vector<Flag> all = {
        {"AE", [](Image& f) {
             hstripes(f, {{0, 115, 47}, white, black});
             // Drawn after the stripes so it covers their left 9 px.
             fill(f, {rect(0, 0, 9, 26)}, {255, 0, 0});
         }},
        {"BR", [](Image& f) {
             fill(f, {rect(0, 0, 36, 26)}, {0, 151, 57});
             // The diamond's corners sit 3 px in from each edge of the flag.
             fill(f, {{{18, 3}, {33, 13}, {18, 23}, {3, 13}}}, {254, 221, 0});
             fill(f, {circle(18, 13, 5.5)}, {1, 33, 105});
             // The band drops 2.2 px over 10.4 px across the disc.
             fill(f, {bar(12.8, 12, 23.2, 14.2, 1.1)}, white);
         }},
        {"CN", [](Image& f) {
             fill(f, {rect(0, 0, 36, 26)}, {238, 28, 37});
             fill(f, {star(6.5, 6.5, 4.2)}, {255, 255, 0});
             const double small[4][2] = {{12, 2.6}, {14.2, 5}, {14.2, 8.4}, {12, 10.6}};
             // Each small star is rotated by atan2 toward the big star's centre (6.5, 6.5), so one
             // tip points at it; the star at (12, 2.6) gets atan2(3.9, -5.5), about 145°.
             for (auto& s : small) fill(f, {star(s[0], s[1], 1.4, std::atan2(6.5 - s[1], 6.5 - s[0]))}, {255, 255, 0});
         }},
        {"DE", [](Image& f) { hstripes(f, {black, {221, 0, 0}, {255, 206, 0}}); }},
        {"GB", [](Image& f) {
             fill(f, {rect(0, 0, 36, 26)}, {1, 33, 105});
             // Wide white diagonals first, narrow red ones over them, then the white cross and the
             // red cross, so each layer hides the middle of the one before.
             fill(f, {bar(0, 0, 36, 26, 5), bar(0, 26, 36, 0, 5)}, white);
             fill(f, {bar(0, 0, 36, 26, 1.6), bar(0, 26, 36, 0, 1.6)}, {200, 16, 46});
             fill(f, {rect(14, 0, 8, 26), rect(0, 9, 36, 8)}, white);
             fill(f, {rect(15.5, 0, 5, 26), rect(0, 10.5, 36, 5)}, {200, 16, 46});
         }},
        {"HK", [](Image& f) {
             fill(f, {rect(0, 0, 36, 26)}, {222, 41, 16});
             for (int i = 0; i < 5; ++i) {
                 // Five petals 72° apart, the first straight up, each centred 4.6 px from (18, 13)
                 // along its angle.
                 double a = -pi / 2 + i * 2 * pi / 5;
                 double px = 18 + 4.6 * std::cos(a), py = 13 + 4.6 * std::sin(a);
                 Polygon petal;
                 for (int k = 0; k < 48; ++k) {
                     double t = 2 * pi * k / 48;
                     double ex = 4.6 * std::cos(t), ey = 2.2 * std::sin(t);
                     // Each petal is a 4.6 by 2.2 ellipse turned by the standard 2D rotation
                     // through a, so its long axis points away from the centre and its inner end
                     // reaches (18, 13).
                     petal.push_back({px + ex * std::cos(a) - ey * std::sin(a), py + ex * std::sin(a) + ey * std::cos(a)});
                 }
                 fill(f, {petal}, white);
                 // The small star is cut by painting the background colour over the petal, not by
                 // winding.
                 fill(f, {star(px, py, 0.9)}, {222, 41, 16});
             }
         }},
        {"IN", [](Image& f) {
             hstripes(f, {{255, 153, 51}, white, {19, 136, 8}});
             // The outer circle runs clockwise and the inner one reversed, so only a ring 0.8 px
             // wide is filled and the white stripe shows through; the hub is a separate disc.
             fill(f, {circle(18, 13, 3.6), circle(18, 13, 2.8, true)}, {0, 0, 128});
             fill(f, {circle(18, 13, 0.9)}, {0, 0, 128});
         }},
        {"JP", [](Image& f) {
             fill(f, {rect(0, 0, 36, 26)}, white);
             fill(f, {circle(18, 13, 7.8)}, {188, 0, 45});
         }},
        {"KR", [](Image& f) {
             fill(f, {rect(0, 0, 36, 26)}, white);
             fill(f, {circle(18, 13, 6.5)}, {0, 71, 160});
             Polygon top;  // the red upper half with its S-shaped boundary
             // For k from 0 to 48 the points go from (11.5, 13) over (18, 6.5) to (24.5, 13), the
             // top half of the disc, closed by the implied edge along y = 13.
             for (int k = 0; k <= 48; ++k) top.push_back({18 - 6.5 * std::cos(pi * k / 48), 13 - 6.5 * std::sin(pi * k / 48)});
             fill(f, {top}, {205, 46, 58});
             // Two half-radius discs on the centre line make the S: the red one on the left pushes
             // red below the line, the blue one on the right cuts blue into the red above it.
             fill(f, {circle(14.75, 13, 3.25)}, {205, 46, 58});
             fill(f, {circle(21.25, 13, 3.25)}, {0, 71, 160});
             // Each entry is a centre x, a centre y and a sign; angle = sign·atan2(26, 36) + π/2
             // lays the bars across the flag diagonal through that corner; atan2(26, 36) is about
             // 35.8°, so sign +1 gives about 125.8°.
             const double corners[4][3] = {{6, 5, 1}, {30, 21, 1}, {30, 5, -1}, {6, 21, -1}};
             for (auto& c : corners) {
                 double angle = c[2] * std::atan2(26.0, 36.0) + pi / 2;
                 for (int b = -1; b <= 1; ++b) {
                     // The three bars sit at offsets -1.5, 0 and +1.5 px along the diagonal; each
                     // is 5.2 px long and 0.9 px thick.
                     double ox = b * 1.5 * std::cos(angle - pi / 2), oy = b * 1.5 * std::sin(angle - pi / 2);
                     fill(f, {bar(c[0] + ox - 2.6 * std::cos(angle), c[1] + oy - 2.6 * std::sin(angle),
                                  c[0] + ox + 2.6 * std::cos(angle), c[1] + oy + 2.6 * std::sin(angle), 0.9)},
                          black);
                 }
             }
         }},
        {"MX", [](Image& f) {
             vstripes(f, {{0, 104, 71}, white, {206, 17, 38}});
             fill(f, {ellipse(18, 13, 3.4, 3.8)}, {140, 90, 40});
             fill(f, {ellipse(18, 15.5, 3.6, 1.6)}, {0, 104, 71});
         }},
        {"MY", [](Image& f) {
             std::vector<Color> stripes;
             // Red on even indices, so the top stripe is red; each is 26/14, about 1.86 px, high.
             for (int i = 0; i < 14; ++i) stripes.push_back(i % 2 == 0 ? Color{204, 0, 1} : white);
             hstripes(f, stripes);
             fill(f, {rect(0, 0, 18, 13)}, {1, 0, 102});
             fill(f, {circle(7, 6.5, 4.6), circle(8.6, 6.5, 3.9, true)}, {255, 204, 0});
             // Fourteen points with inner radius 0.45 × 3.2 = 1.44; vertices are π/14, about
             // 12.9°, apart.
             fill(f, {star(13.2, 6.5, 3.2, -pi / 2, 14, 0.45)}, {255, 204, 0});
         }},
        {"RU", [](Image& f) { hstripes(f, {white, {0, 57, 166}, {213, 43, 30}}); }},
        {"SA", [](Image& f) {
             fill(f, {rect(0, 0, 36, 26)}, {0, 108, 53});
             // The inscription as a row of strokes above a sword.
             for (int i = 0; i < 6; ++i) fill(f, {rect(9 + i * 3.2, 7 + (i % 2), 1.4, 5 - (i % 2))}, white);
             fill(f, {rect(8, 12.4, 19, 1.3)}, white);
             // A horizontal blade, then a short vertical guard at x = 25 crossing it from y 16.6
             // to 19.4.
             fill(f, {bar(9, 18, 27, 18, 1.2), bar(25, 16.6, 25, 19.4, 1.0)}, white);
         }},
        {"SG", [](Image& f) {
             hstripes(f, {{238, 36, 57}, white});
             fill(f, {circle(7.5, 6.5, 4.3), circle(9.3, 6.5, 4.0, true)}, white);
             const double stars[5][2] = {{12.2, 3.3}, {14.7, 5.2}, {13.8, 8.2}, {10.6, 8.2}, {9.7, 5.2}};
             for (auto& s : stars) fill(f, {star(s[0], s[1], 1.05)}, white);
         }},
        {"TH", [](Image& f) {
             Color r{165, 25, 49}, b{45, 42, 74};
             // Six equal entries of 26/6 px each; the doubled dark entry gives a centre band twice
             // as high as the others.
             hstripes(f, {r, white, b, b, white, r});
         }},
        {"US", [](Image& f) {
             std::vector<Color> stripes;
             // 13 stripes of 2 px each, red on even indices, so the top and bottom stripes are
             // both red.
             for (int i = 0; i < 13; ++i) stripes.push_back(i % 2 == 0 ? Color{178, 34, 52} : white);
             hstripes(f, stripes);
             // 15 x 14 px, covering the top seven stripes.
             fill(f, {rect(0, 0, 15, 14)}, {60, 59, 110});
             for (int row = 0; row < 4; ++row) {
                 for (int col = 0; col < 4; ++col) {
                     // A 4 x 4 grid, 3.6 px apart across and 3.3 px down, odd rows shifted 1.2 px
                     // right; the rightmost tip reaches x = 2 + 10.8 + 1.2 + 1 = 15, the canton's
                     // edge, and the lowest row's tips stay above y = 14.
                     fill(f, {star(2 + col * 3.6 + (row % 2) * 1.2, 2 + row * 3.3, 1.0)}, white);
                 }
             }
         }},
        {"VN", [](Image& f) {
             fill(f, {rect(0, 0, 36, 26)}, {218, 37, 29});
             fill(f, {star(18, 13.6, 8)}, {255, 255, 0});
         }},
    };
    return all;
}

// The logo: a blue rounded square with a white ring and an orbiting dot.
Image drawLogo(int size) {
    // Every length is a fraction of size, so each ICO entry is the same picture scaled; at 256 px
    // the square is inset 10.24 px with a corner radius of 56.32 px.
    Image img(size, size);
    double s = size;
    fill(img, {roundedRect(0.04 * s, 0.04 * s, 0.92 * s, 0.92 * s, 0.22 * s)}, {0, 122, 255});
    // A ring from radius 0.16 s to 0.27 s, the hole cut by the reversed inner circle.
    fill(img, {circle(0.5 * s, 0.5 * s, 0.27 * s), circle(0.5 * s, 0.5 * s, 0.16 * s, true)}, white);
    // The dot sits on the ring at the upper right, separated by a blue gap.
    double a = -pi / 4, cx = 0.5 * s + 0.27 * s * std::cos(a), cy = 0.5 * s + 0.27 * s * std::sin(a);
    // The blue disc is painted before the white dot, which leaves a blue gap of 0.045 s around it;
    // at 256 px the centre is about (176.9, 79.1) and the gap about 11.5 px.
    fill(img, {circle(cx, cy, 0.12 * s)}, {0, 122, 255});
    fill(img, {circle(cx, cy, 0.075 * s)}, white);
    return img;
}

// stb hands the PNG over in pieces through the callback, each appended to the string passed as
// context; 4 channels and a stride of width*4 match the Image's RGBA buffer.
std::string encodePNG(const Image& img) {
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
        &out, img.width, img.height, 4, img.rgba.data(), img.width * 4);
    return out;
}

// Little-endian, low byte first; put32 writes its low 16 bits first.
void put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, unsigned v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// An ICO whose images are stored as PNG (valid since Windows Vista).
std::string encodeICO(const std::vector<int>& sizes) {
    // Every PNG is encoded before the header, because the directory entries need their lengths.
    std::vector<std::string> pngs;
    for (int size : sizes) pngs.push_back(encodePNG(drawLogo(size)));
    std::string out;
    // ICO header: reserved 0, type 1 for an icon, then the image count.
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<unsigned>(sizes.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image; for 8 sizes the
    // first PNG begins at byte 134.
    unsigned offset = 6 + 16 * static_cast<unsigned>(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Width and height are one byte each, where 0 stands for 256.
        out.push_back(static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]));
        out.push_back(static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]));
        out.push_back(0);
        out.push_back(0);
        // One colour plane, 32 bits per pixel.
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<unsigned>(pngs[i].size()));
        put32(out, offset);
        // Offsets advance by each PNG's length, so the entries point at the PNGs appended in the
        // same order below.
        offset += static_cast<unsigned>(pngs[i].size());
    }
    for (const std::string& p : pngs) out += p;
    return out;
}

// The stream state after the write is returned, so a file that could not be opened also reports
// false.
bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) std::fprintf(stderr, "assetgen: cannot write %s\n", path.string().c_str());
    return static_cast<bool>(f);
}

}  // namespace

// Exits 2 on a wrong argument count, 1 if any file could not be written, 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ovrin_assetgen <assets-dir>\n");
        return 2;
    }
    std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir / "flags");
    bool ok = true;
    for (const Flag& flag : flags()) {
        Image img(36, 26);
        flag.paint(img);
        // `&=` keeps going after a failed write, so every file is still attempted.
        ok &= writeFile(dir / "flags" / ovrin::ui::codeToPNGFilename(flag.code), encodePNG(img));
    }
    ok &= writeFile(dir / "logo.ico", encodeICO({20, 24, 32, 40, 48, 64, 128, 256}));
    ok &= writeFile(dir / "logo.png", encodePNG(drawLogo(256)));
    return ok ? 0 : 1;
}
