// The QR test corpus: symbols made by qrencode at build time (see
// tools/qrcorpus/make-corpus.sh), rendered into pictures and put through
// the transformations users' pictures go through. Shared by the tests and
// the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qr/image.h"

namespace ovrin::qr::corpus {

struct Symbol {
    int size = 0;
    std::vector<uint8_t> dark;  // size * size, row-major
};

std::string corpusDir();
Symbol loadSymbol(const std::string& name);
std::string loadExpected(const std::string& name);

Image render(const Symbol& s, int modulePx, int quietModules = 4);
Image resizeBilinear(const Image& img, int width, int height);
Image rotate(const Image& img, double degrees);
// Pulls the top edge in by `amount` of the width on each side.
Image perspective(const Image& img, double amount);
Image blur(const Image& img, double sigma);
Image noise(const Image& img, int amplitude, uint32_t seed);
Image jpegArtefacts(const Image& img, int quality);
Image lowContrast(const Image& img, int dark, int light);
Image invert(const Image& img);
Image mirror(const Image& img);
Image canvas(int width, int height, uint32_t seed);  // busy content, no code
void paste(Image& dst, const Image& src, int x, int y);
// A 1080 x 2340 phone screenshot with `code` in its upper part.
Image phoneScreenshot(const Image& code, uint32_t seed);

std::string encodePNG(const Image& img);
std::string encodeBMP(const Image& img);
std::string encodeJPEG(const Image& img, int quality);

struct Case {
    std::string group;     // transformation class
    std::string name;
    Image image;
    std::string expected;  // empty: no code should be found
};

// The transformation classes, in the order the corpus lists them.
const std::vector<std::string>& corpusGroups();
// The corpus (only the group `only` when given), deterministic.
std::vector<Case> buildCorpus(const std::string& only = "");

}  // namespace ovrin::qr::corpus
