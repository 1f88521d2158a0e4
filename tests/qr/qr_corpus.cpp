/*
 * Builds the QR test pictures in a repeatable way. Symbols are read from text files in the corpus
 * directory and drawn as black modules on white. They are then put through pixel-level
 * transformations: scaling, rotation, a projective warp, blur, noise, a JPEG round trip, low
 * contrast, inversion, mirroring and pasting onto a busy fake screen. Every resampling step goes
 * through one bilinear sampler that treats everything outside the picture as white. Randomness
 * comes from a small seeded generator, so a seed always gives the same picture. buildCorpus ties
 * these together and only makes pictures for the group it is asked for, and stb_image_write turns
 * pictures into PNG, BMP or JPEG bytes.
 */
#include "qr_corpus.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "qr/image_decode.h"
#include "qr/reader/geometry.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace ovrin::qr::corpus {

namespace {

// A linear congruential step on the caller's state, which is updated in place. The low 8 bits,
// which repeat with the shortest periods, are dropped.
uint32_t nextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Throws rather than returning an empty string, so a missing corpus file stops the test with its
// path instead of looking like an empty symbol.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("corpus file missing: " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Clips the rectangle to the picture, so origins below zero or sizes past the edge are allowed,
// and a zero or negative width or height draws nothing. Alpha is set opaque.
void fillRect(Image& img, int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    for (int j = std::max(0, y); j < std::min(img.height, y + h); ++j)
        for (int i = std::max(0, x); i < std::min(img.width, x + w); ++i) {
            uint8_t* p = img.pixel(i, j);
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
}

// Bilinear sample with a white outside.
void sample(const Image& img, double x, double y, uint8_t out[4]) {
    // Pixel centres lie at half-integer coordinates, so subtracting 0.5 puts pixel i at i. For
    // example, x = 3.75 gives x0 = 3 and fx = 0.25, so pixel 3 is weighted 0.75 and pixel 4 is
    // weighted 0.25.
    x -= 0.5, y -= 0.5;
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    double fx = x - x0, fy = y - y0;
    double acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            double w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
            int xi = x0 + i, yi = y0 + j;
            for (int c = 0; c < 4; ++c) {
                // Taps outside the picture read 255 for every channel, alpha included, so warped
                // pictures get white, opaque margins.
                double v = (xi < 0 || yi < 0 || xi >= img.width || yi >= img.height) ? 255 : img.pixel(xi, yi)[c];
                acc[c] += w * v;
            }
        }
    // Adding 0.5 before the truncating cast rounds to nearest, and the clamp keeps the value
    // within a byte.
    for (int c = 0; c < 4; ++c) out[c] = uint8_t(std::clamp(acc[c] + 0.5, 0.0, 255.0));
}

// Callback for stb's _to_func writers: ctx is the std::string that collects the encoded bytes,
// which may arrive in several chunks.
void writeToString(void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size_t(size));
}

}  // namespace

// OVRIN_QR_CORPUS_DIR is a preprocessor macro, expanded here as a string literal.
std::string corpusDir() { return OVRIN_QR_CORPUS_DIR; }

Symbol loadSymbol(const std::string& name) {
    // Each non-empty line is one module row, and the symbol's side is the number of such lines, so
    // the file must be square.
    std::istringstream in(readAll(corpusDir() + "/" + name + ".txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    Symbol s;
    s.size = int(lines.size());
    s.dark.assign(size_t(s.size) * size_t(s.size), 0);
    // Module x is read from character 2x, so each module takes two characters and only the first
    // counts: '#' is dark and anything else is light. Short rows leave their remaining modules
    // light.
    for (int y = 0; y < s.size; ++y)
        for (int x = 0; x < s.size && size_t(2 * x) < lines[size_t(y)].size(); ++x)
            s.dark[size_t(y) * size_t(s.size) + size_t(x)] = lines[size_t(y)][size_t(2 * x)] == '#';
    return s;
}

// Returned byte for byte, including any trailing newline in the file.
std::string loadExpected(const std::string& name) { return readAll(corpusDir() + "/" + name + ".expected"); }

Image render(const Symbol& s, int modulePx, int quietModules) {
    // The quiet zone is quietModules light modules on every side; for example, a 25-module symbol
    // at 6 px with 4 quiet modules gives (25 + 8) x 6 = 198 px square.
    int side = (s.size + 2 * quietModules) * modulePx;
    Image img(side, side);
    // Setting every byte to 255 makes the background white and opaque in one step.
    std::fill(img.rgba.begin(), img.rgba.end(), uint8_t(255));
    for (int y = 0; y < s.size; ++y)
        for (int x = 0; x < s.size; ++x)
            if (s.dark[size_t(y) * size_t(s.size) + size_t(x)])
                fillRect(img, (x + quietModules) * modulePx, (y + quietModules) * modulePx, modulePx, modulePx, 0, 0, 0);
    return img;
}

Image resizeBilinear(const Image& img, int width, int height) {
    Image out(width, height);
    // Maps each output pixel centre back into the source. For a 200 px source scaled to 100, sx =
    // 2, so output pixel 0 samples at 1.0, halfway between source pixels 0 and 1.
    double sx = double(img.width) / width, sy = double(img.height) / height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) sample(img, (x + 0.5) * sx, (y + 0.5) * sy, out.pixel(x, y));
    return out;
}

Image rotate(const Image& img, double degrees) {
    double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
    // The output is the bounding box of the rotated picture, so nothing is cut off; floating-point
    // rounding of sin and cos can make it one pixel larger.
    int w = int(std::ceil(std::abs(img.width * c) + std::abs(img.height * s)));
    int h = int(std::ceil(std::abs(img.width * s) + std::abs(img.height * c)));
    Image out(w, h);
    double cx = img.width / 2.0, cy = img.height / 2.0, ox = w / 2.0, oy = h / 2.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double dx = x + 0.5 - ox, dy = y + 0.5 - oy;
            // The inverse rotation about both centres finds where each output pixel comes from;
            // positions outside the source read as white corners.
            sample(img, cx + dx * c + dy * s, cy - dx * s + dy * c, out.pixel(x, y));
        }
    return out;
}

Image perspective(const Image& img, double amount) {
    // The picture's top edge pulled in on both sides: a real projective
    // view, as when a phone photographs a screen from below.
    double w = img.width, h = img.height;
    Point square[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    // amount is a fraction of the width: at 0.08 on a 200 px picture each top corner moves in by
    // 16 px.
    Point trapezoid[4] = {{amount * w, 0}, {w - amount * w, 0}, {w, h}, {0, h}};
    // The transform maps the trapezoid onto the square, that is output positions back to source
    // positions, so each output pixel is sampled. The size is kept, and the areas beside the
    // narrowed top come out white.
    PerspectiveTransform back = PerspectiveTransform::quadToQuad(trapezoid, square);
    Image out(img.width, img.height);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            Point p = back.map(Point{x + 0.5, y + 0.5});
            sample(img, p.x, p.y, out.pixel(x, y));
        }
    return out;
}

Image blur(const Image& img, double sigma) {
    // The kernel reaches 3 sigma on each side; for example, sigma 2.7 gives r = 9 and 19 taps.
    // Dividing by the sum keeps flat areas at their value.
    int r = int(std::ceil(sigma * 3));
    std::vector<double> k(size_t(2 * r + 1));
    double total = 0;
    for (int i = -r; i <= r; ++i) total += k[size_t(i + r)] = std::exp(-i * i / (2 * sigma * sigma));
    for (double& v : k) v /= total;
    // One 1-D pass whose edges repeat the border pixel instead of reading white as sample does; a
    // horizontal pass then a vertical pass gives the 2-D Gaussian.
    auto pass = [&](const Image& src, bool horizontal) {
        Image out(src.width, src.height);
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x) {
                double acc[4] = {0, 0, 0, 0};
                for (int i = -r; i <= r; ++i) {
                    int xi = horizontal ? std::clamp(x + i, 0, src.width - 1) : x;
                    int yi = horizontal ? y : std::clamp(y + i, 0, src.height - 1);
                    for (int c = 0; c < 4; ++c) acc[c] += k[size_t(i + r)] * src.pixel(xi, yi)[c];
                }
                for (int c = 0; c < 4; ++c) out.pixel(x, y)[c] = uint8_t(std::clamp(acc[c] + 0.5, 0.0, 255.0));
            }
        return out;
    };
    return pass(pass(img, true), false);
}

Image noise(const Image& img, int amplitude, uint32_t seed) {
    Image out = img;
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
        // One offset d in [-amplitude, amplitude] per pixel is added to all three colour channels,
        // so the noise changes brightness without a tint and alpha is untouched; amplitude 70
        // gives 141 possible offsets.
        int d = int(nextRandom(seed) % uint32_t(2 * amplitude + 1)) - amplitude;
        for (size_t c = 0; c < 3; ++c) out.rgba[i + c] = uint8_t(std::clamp(out.rgba[i + c] + d, 0, 255));
    }
    return out;
}

Image jpegArtefacts(const Image& img, int quality) {
    // Encodes and decodes again, so the picture keeps its size but gains compression artefacts; a
    // failed decode throws.
    Result<Image> back = decodeImageBytes(encodeJPEG(img, quality));
    if (!back) throw std::runtime_error("jpeg round trip failed");
    return std::move(*back);
}

Image lowContrast(const Image& img, int dark, int light) {
    Image out = img;
    for (size_t i = 0; i < out.rgba.size(); i += 4)
        for (size_t c = 0; c < 3; ++c) out.rgba[i + c] = uint8_t(dark + (light - dark) * out.rgba[i + c] / 255);
    return out;
}

Image invert(const Image& img) {
    Image out = img;
    for (size_t i = 0; i < out.rgba.size(); i += 4)
        for (size_t c = 0; c < 3; ++c) out.rgba[i + c] = uint8_t(255 - out.rgba[i + c]);
    return out;
}

Image mirror(const Image& img) {
    // Left-right flip: output column x copies source column width - 1 - x.
    Image out(img.width, img.height);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            std::copy_n(img.pixel(img.width - 1 - x, y), 4, out.pixel(x, y));
    return out;
}

// Draws a light background and a dark top bar, then rows of fake content until y reaches height -
// 40. The seeded generator picks each row: values 0 to 5 of 10 give text lines, 6 and 7 give
// picture blocks, 8 and 9 give buttons. A row may run past the bottom, where fillRect clips it.
Image canvas(int width, int height, uint32_t seed) {
    Image img(width, height);
    fillRect(img, 0, 0, width, height, 246, 246, 246);
    fillRect(img, 0, 0, width, 70, 30, 30, 30);  // status bar
    int y = 90;
    while (y < height - 40) {
        uint32_t kind = nextRandom(seed) % 10;
        if (kind < 6) {
            // A line of text: words of small dark glyph boxes.
            int x = 40, lineH = 28 + int(nextRandom(seed) % 16);
            while (x < width - 80) {
                int word = 3 + int(nextRandom(seed) % 8);
                for (int g = 0; g < word && x < width - 40; ++g) {
                    int gw = lineH / 2 + int(nextRandom(seed) % 6), gh = lineH - int(nextRandom(seed) % 10);
                    // Each glyph is a dark box with a light box inside it, leaving a 3 px outline
                    // at the sides and 4 px at top and bottom.
                    fillRect(img, x, y + (lineH - gh), gw - 3, gh, 40, 40, 40);
                    fillRect(img, x + 3, y + (lineH - gh) + 4, gw - 9, gh - 8, 246, 246, 246);
                    x += gw;
                }
                x += lineH / 2;
            }
            y += lineH + 14;
        } else if (kind < 8) {
            // A picture: coloured blocks.
            int h = 150 + int(nextRandom(seed) % 250);
            for (int by = 0; by < h; by += 25)
                for (int bx = 40; bx < width - 40; bx += 25) {
                    uint32_t c = nextRandom(seed);
                    // The low three bytes of one random value give the block's red, green and
                    // blue.
                    fillRect(img, bx, y + by, 25, 25, uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16));
                }
            y += h + 20;
        } else {
            // A button.
            fillRect(img, 60, y, width - 120, 90, 0, 122, 255);
            fillRect(img, width / 2 - 100, y + 30, 200, 30, 255, 255, 255);
            y += 120;
        }
    }
    return img;
}

// Source pixels that would land outside dst are skipped, so a paste may hang over any edge.
void paste(Image& dst, const Image& src, int x, int y) {
    for (int j = 0; j < src.height; ++j)
        for (int i = 0; i < src.width; ++i)
            if (dst.width > x + i && dst.height > y + j && x + i >= 0 && y + j >= 0)
                std::copy_n(src.pixel(i, j), 4, dst.pixel(x + i, y + j));
}

Image phoneScreenshot(const Image& code, uint32_t seed) {
    Image shot = canvas(1080, 2340, seed);
    // A white band from y = 120 to code.height + 240 leaves 60 px of plain margin above and below
    // the code, which starts at y = 180.
    fillRect(shot, 0, 120, 1080, code.height + 120, 255, 255, 255);
    paste(shot, code, (1080 - code.width) / 2, 180);
    return shot;
}

std::string encodePNG(const Image& img) {
    std::string out;
    // Four components per pixel, with rows of width * 4 bytes.
    stbi_write_png_to_func(writeToString, &out, img.width, img.height, 4, img.rgba.data(), img.width * 4);
    return out;
}

std::string encodeBMP(const Image& img) {
    std::string out;
    // stb's BMP and JPEG writers take no stride, so the RGBA rows must be packed.
    stbi_write_bmp_to_func(writeToString, &out, img.width, img.height, 4, img.rgba.data());
    return out;
}

std::string encodeJPEG(const Image& img, int quality) {
    std::string out;
    stbi_write_jpg_to_func(writeToString, &out, img.width, img.height, 4, img.rgba.data(), quality);
    return out;
}

const std::vector<std::string>& corpusGroups() {
    // Listed in the order in which buildCorpus creates the groups.
    static const std::vector<std::string> groups = {
        "clean", "scale-down", "scale-up", "rotation", "perspective", "blur", "noise", "jpeg", "low-contrast",
        "inverted", "mirrored", "screenshot", "modes", "two-codes", "no-code"};
    return groups;
}

std::vector<Case> buildCorpus(const std::string& only) {
    std::vector<Case> cases;
    // Pictures are made only for the group asked for (all when empty).
    auto add = [&](const std::string& group, std::string name, auto make, std::string expected) {
        if (!only.empty() && group != only) return;
        cases.push_back(Case{group, std::move(name), make(), std::move(expected)});
    };
    const char* levels[] = {"L", "M", "Q", "H"};
    for (const char* l : levels) {
        // Two symbols per error-correction level: the sub- one is drawn at 6 px per module and the
        // long- one at 4 px.
        for (const std::string base : {"sub-", "long-"}) {
            std::string name = base + l;
            Symbol s = loadSymbol(name);
            std::string text = loadExpected(name);
            int px = base == "sub-" ? 6 : 4;
            Image clean = render(s, px);
            // add calls each lambda at once, so the references to loop locals are still alive when
            // it runs.
            add("clean", name, [&] { return clean; }, text);
            // down gives modules of about 2px / (px + 1): 12/7 ≈ 1.7 px for sub- and 1.6 px for
            // long-. up stretches a 1 px-per-module rendering to just over 7 px per module.
            int down = clean.width * 2 / (px + 1) + 1, up = (s.size + 8) * 7 + 3;
            add("scale-down", name, [&] { return resizeBilinear(clean, down, down); }, text);
            add("scale-up", name, [&] { return resizeBilinear(render(s, 1), up, up); }, text);
            add("rotation", name + "@17", [&] { return rotate(clean, 17); }, text);
            add("rotation", name + "@135", [&] { return rotate(clean, 135); }, text);
            add("perspective", name, [&] { return perspective(clean, 0.08); }, text);
            add("blur", name, [&] { return blur(clean, px * 0.45); }, text);
            add("noise", name, [&] { return noise(clean, 70, 7); }, text);
            // Scaled to three quarters before JPEG at quality 25, so a 6 px module becomes 4.5 px
            // and its edges fall between pixels.
            int small = clean.width * 3 / 4;
            add("jpeg", name, [&] { return jpegArtefacts(resizeBilinear(clean, small, small), 25); }, text);
            add("low-contrast", name, [&] { return lowContrast(clean, 110, 150); }, text);
            add("inverted", name, [&] { return invert(clean); }, text);
            add("mirrored", name, [&] { return mirror(clean); }, text);
            // Screenshots use bigger modules, 10 px for sub- and 5 px for long-, on the canvas
            // made from seed 11.
            add("screenshot", name, [&] { return phoneScreenshot(render(s, base == "sub-" ? 10 : 5), 11); }, text);
        }
    }
    // Each encoding-mode symbol is drawn at 5 px and checked against its own expected text.
    for (const char* name : {"numeric", "alphanumeric", "utf8", "latin1", "kanji", "padded"})
        add("modes", name, [&] { return render(loadSymbol(name), 5); }, loadExpected(name));
    // The second code is pasted 40 px from the right edge; this case expects the text of sub-M,
    // the code on the left.
    add("two-codes", "sub-M+second", [] {
            Image two = canvas(1500, 800, 5);
            Image first = render(loadSymbol("sub-M"), 6), second = render(loadSymbol("second"), 6);
            paste(two, first, 40, 120);
            paste(two, second, 1500 - second.width - 40, 120);
            return two;
        }, loadExpected("sub-M"));
    // An empty expected string marks a picture in which no code may be found: a busy screen, and a
    // symbol whose text is only spaces.
    add("no-code", "screenshot", [&] { return canvas(1080, 2340, 3); }, "");
    add("no-code", "spaces", [&] { return render(loadSymbol("spaces"), 6); }, "");
    return cases;
}

}  // namespace ovrin::qr::corpus
