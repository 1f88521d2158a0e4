// Pictures to text: the variant search, the picture formats, the fixed
// errors and hostile picture data.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <tiffio.h>
#include <webp/encode.h>
#endif

#include "base/strings.h"
#include "qr/image_decode.h"
#include "qr/qr_decode.h"
#include "qr/reader/binarizer.h"
#include "qr/reader/qr_reader.h"
#include "qr_corpus.h"
#include "temp_dir.h"

namespace ovrin::qr {
namespace {

// Wraps an image in the shared const pointer that the decoding functions take.
ImagePtr shared(Image img) { return std::make_shared<const Image>(std::move(img)); }

// Fills every byte, alpha included, with v: 255 gives opaque white and 128 gives opaque mid-grey.
Image solid(int w, int h, uint8_t v) {
    Image img(w, h);
    std::fill(img.rgba.begin(), img.rgba.end(), v);
    return img;
}

// Writes `bytes` as the file `name` in `dir` and returns its path.
std::string writeFile(const testing::TempDir& dir, const std::string& name, const std::string& bytes) {
    // EXPECT rather than ASSERT, so a failed write still returns the path and the decode step
    // reports what went wrong.
    std::string path = dir / name;
    EXPECT_TRUE(WriteFileText(path, bytes));
    return path;
}

// Every picture of a transformation class decodes to its text.
class QRCorpus : public ::testing::TestWithParam<std::string> {};

// Each parameter builds only its own group, so a failure in one group neither hides nor costs the
// others.
TEST_P(QRCorpus, PicturesDecodeToTheirText) {
    for (const corpus::Case& c : corpus::buildCorpus(GetParam())) {
        SCOPED_TRACE(c.group + "/" + c.name);
        Result<std::string> text = decodeQRFromImageRobust(shared(c.image));
        // Pictures without a code must fail with the not-found error specifically, not with an
        // unreadable-picture one.
        if (c.expected.empty()) {
            ASSERT_FALSE(text);
            EXPECT_TRUE(text.error().is(ErrQRNotFound()));
        } else {
            ASSERT_TRUE(text) << text.error().message();
            EXPECT_EQ(*text, c.expected);
        }
    }
}

// The values repeat the corpus group names; the name generator swaps '-' for '_' because gtest
// parameter names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Groups, QRCorpus,
                         ::testing::Values("clean", "scale-down", "scale-up", "rotation", "perspective", "blur", "noise", "jpeg",
                                           "low-contrast", "inverted", "mirrored", "screenshot", "modes",
                                           "two-codes", "no-code"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Seen this steeply, the near finders are 1.7 times the size of the far
// ones, and the far corner lies many modules off the parallelogram of the
// finders.
TEST(QRDecode, SteepPerspectiveOfLargeCodes) {
    // A pull-in of 0.16 is twice the amount used by the corpus perspective group, applied to large
    // symbols drawn at 4 px per module.
    for (std::string name : {"long-L", "long-M", "long-Q"}) {
        SCOPED_TRACE(name);
        Image steep = corpus::perspective(corpus::render(corpus::loadSymbol(name), 4), 0.16);
        Result<std::string> text = decodeQRFromImageRobust(shared(steep));
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_EQ(*text, corpus::loadExpected(name));
    }
}

TEST(QRDecode, TwoCodesGiveOneOfThem) {
    // Two codes on a busy canvas, at 40 and 1000 px from the left; either text is accepted.
    Image two = corpus::canvas(1500, 800, 5);
    corpus::paste(two, corpus::render(corpus::loadSymbol("sub-M"), 6), 40, 120);
    corpus::paste(two, corpus::render(corpus::loadSymbol("second"), 6), 1000, 120);
    Result<std::string> text = decodeQRFromImageRobust(shared(two));
    ASSERT_TRUE(text);
    EXPECT_TRUE(*text == corpus::loadExpected("sub-M") || *text == corpus::loadExpected("second")) << *text;
}

// The single-code step and the multi-code step share one pass over the
// bitmap: a first code whose text is only spaces must not end it.
TEST(QRDecode, BlankCodeBeforeAnotherGivesTheOther) {
    Image two = solid(900, 420, 255);
    // The other code is stretched a little, so the reader meets the square
    // blank one first.
    Image other = corpus::render(corpus::loadSymbol("second"), 6);
    corpus::paste(two, corpus::render(corpus::loadSymbol("spaces"), 6), 20, 20);
    corpus::paste(two, corpus::resizeBilinear(other, other.width * 11 / 10, other.height), 420, 20);
    // Binarizes once, then runs the lower-level steps on that one bitmap: decodeQR alone returns
    // the blank code's text, and decodeQRBitmap must get past it to the other code.
    std::optional<BitMatrix> bitmap = binarizeHybrid(LuminanceSource::fromImage(two));
    ASSERT_TRUE(bitmap);
    std::optional<std::string> first = decodeQR(*bitmap, DecodeHints{.tryHarder = true});
    ASSERT_TRUE(first);
    // A text of only spaces trims to empty, which is why it must not count as a result.
    EXPECT_EQ(Trimmed(*first), "");
    Result<std::string> text = decodeQRBitmap(*bitmap);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, corpus::loadExpected("second"));
}

TEST(QRDecode, EdgeCasesOfFilesAndData) {
    testing::TempDir dir;
    Image code = corpus::render(corpus::loadSymbol("sub-Q"), 5);
    std::string expected = corpus::loadExpected("sub-Q");
    struct Case {
        std::string name;
        std::string bytes;
        const Error* error;  // nullptr: decodes to `expected`
    };
    // A 2000 x 1800 BMP at 4 bytes per pixel is 14.4 million bytes; the assert makes sure it is
    // over 13 MiB, and the case expects it to be refused as unreadable rather than decoded.
    std::string huge = corpus::encodeBMP(solid(2000, 1800, 255));  // 14.4 MB
    ASSERT_GT(huge.size(), 13u * 1024 * 1024);
    // File names claim a format, but the bytes decide the outcome, as the text in notes.png shows.
    std::vector<Case> cases = {
        {"empty.png", "", &ErrImageUnreadable()},
        {"notes.png", "this is a text file, not a picture\n", &ErrImageUnreadable()},
        {"huge.bmp", huge, &ErrImageUnreadable()},
        {"truncated.png", corpus::encodePNG(code).substr(0, 300), &ErrImageUnreadable()},
        {"blank.png", corpus::encodePNG(solid(300, 200, 255)), &ErrQRNotFound()},
        {"spaces.png", corpus::encodePNG(corpus::render(corpus::loadSymbol("spaces"), 6)), &ErrQRNotFound()},
        {"code.png", corpus::encodePNG(code), nullptr},
        {"code.jpg", corpus::encodeJPEG(code, 90), nullptr},
        {"code.bmp", corpus::encodeBMP(code), nullptr},
        {"inverted.png", corpus::encodePNG(corpus::invert(code)), nullptr},
        {"screenshot.png", corpus::encodePNG(corpus::phoneScreenshot(corpus::render(corpus::loadSymbol("sub-Q"), 8), 2)), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case goes through a real file in the temporary directory.
        Result<std::string> text = DecodeQRFromFile(writeFile(dir, c.name, c.bytes));
        if (c.error) {
            ASSERT_FALSE(text);
            EXPECT_TRUE(text.error().is(*c.error)) << text.error().message();
        } else {
            ASSERT_TRUE(text) << text.error().message();
            EXPECT_EQ(*text, expected);
        }
    }
    // The path of a file just written plus a suffix, so the missing file lies in a directory that
    // exists.
    Result<std::string> missing = DecodeQRFromFile(writeFile(dir, "x", "") + ".does-not-exist");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ErrImageUnreadable()));
    // A null picture is unreadable, but an empty 0 x 0 one is accepted and simply holds no code.
    EXPECT_TRUE(decodeQRFromImageRobust(nullptr).error().is(ErrImageUnreadable()));
    EXPECT_TRUE(decodeQRFromImageRobust(shared(Image(0, 0))).error().is(ErrQRNotFound()));
    // The stream entry point must give the same text as reading the file.
    std::istringstream stream(corpus::encodePNG(code));
    EXPECT_EQ(DecodeQRFromReader(stream).value_or("?"), expected);
}

TEST(QRDecode, TextComesBackTrimmed) {
    // The expected value is written out literally, with no whitespace at either end.
    Result<std::string> text = decodeQRFromImageRobust(shared(corpus::render(corpus::loadSymbol("padded"), 5)));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "https://sub.example.com/s/abc");
}

TEST(QRDecode, VariantListsOfTheExamples) {
    struct Case {
        int w, h;
        std::vector<std::pair<int, int>> sizes;
    };
    // The exact sizes, in order, of the pictures the variant search makes for a blank picture of
    // each size. A 1080 x 2340 screenshot gives six, with 2048 and 945 as the largest edges. A 250
    // square is also tried at 480, 640 and 800, and 0 x 0 gives none.
    std::vector<Case> cases = {
        {1080, 2340, {{945, 2048}, {945, 945}, {945, 1496}, {738, 1600}, {553, 1200}, {442, 960}}},
        {250, 250, {{250, 250}, {480, 480}, {640, 640}, {800, 800}}},
        {700, 700, {{700, 700}, {945, 945}}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<std::pair<int, int>> sizes;
        for (const ImagePtr& v : qrImageVariants(normalizeQRDecodeImage(shared(solid(c.w, c.h, 255)))))
            sizes.emplace_back(v->width, v->height);
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST(QRDecode, ScaleAndCropRules) {
    ImagePtr img = shared(solid(300, 100, 128));
    // A picture already at the asked edge comes back as the same pointer; a zero edge or a null
    // input gives nullptr.
    EXPECT_EQ(scaleImageToMaxEdge(img, 300), img);
    EXPECT_EQ(scaleImageToMaxEdge(img, 0), nullptr);
    EXPECT_EQ(scaleImageToMaxEdge(nullptr, 10), nullptr);
    // Shrinking 300 x 100 to a 2 px edge keeps the longer side on width and gives 2 x 1.
    ImagePtr tiny = scaleImageToMaxEdge(img, 2);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->width, 2);
    EXPECT_EQ(tiny->height, 1);
    // A flat picture stays flat through the Catmull-Rom kernel.
    ImagePtr up = scaleImageToMaxEdge(img, 1000);
    EXPECT_EQ(up->pixel(500, 100)[0], 128);
    // Crops are clipped to the picture and refused when too small: 15 x 50 fails, as do the
    // clipped 10 x 50 and 20 x 10, while a crop from x = -10 is clipped to 90 x 50 and kept.
    EXPECT_EQ(cropImageRect(img, 0, 0, 15, 50), nullptr);
    EXPECT_EQ(cropImageRect(img, 290, 0, 100, 50), nullptr);  // clipped to 10 px wide
    ImagePtr crop = cropImageRect(img, 280, 90, 100, 100);
    EXPECT_EQ(crop, nullptr);  // clipped to 20 x 10
    crop = cropImageRect(img, -10, 50, 100, 100);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->width, 90);
    EXPECT_EQ(crop->height, 50);
}

TEST(QRDecode, PictureFileNames) {
    struct Case {
        const char* name;
        bool picture;
    };
    // Only the final extension counts, in any case and with surrounding spaces ignored; a bare
    // "png" without a dot, or .png in the middle of a name, is not a picture.
    for (Case c : std::vector<Case>{{"a.png", true}, {" QR.JPG ", true}, {"x.jpeg", true}, {"x.gif", true},
                                    {"x.webp", true}, {"x.tif", true}, {"x.TIFF", true}, {"x.bmp", true},
                                    {"x.png.txt", false}, {"png", false}, {"", false}, {"x.svg", false}})
        EXPECT_EQ(IsLikelyImageFilename(c.name), c.picture) << c.name;
}

TEST(QRDecode, FormatsAreRecognisedFromTheData) {
    Image code = corpus::render(corpus::loadSymbol("sub-M"), 4);
    EXPECT_EQ(detectPictureFormat(corpus::encodePNG(code)), PictureFormat::PNG);
    EXPECT_EQ(detectPictureFormat(corpus::encodeJPEG(code, 80)), PictureFormat::JPEG);
    EXPECT_EQ(detectPictureFormat(corpus::encodeBMP(code)), PictureFormat::BMP);
    // Only the leading signature bytes are looked at, so short stubs are enough; a RIFF container
    // that is not WEBP stays Unknown.
    EXPECT_EQ(detectPictureFormat("GIF89a...."), PictureFormat::GIF);
    EXPECT_EQ(detectPictureFormat(std::string("II*\0", 4)), PictureFormat::TIFF);
    EXPECT_EQ(detectPictureFormat(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), PictureFormat::WebP);
    EXPECT_EQ(detectPictureFormat(std::string("RIFF\x10\0\0\0WAVE", 12)), PictureFormat::Unknown);
    // A PNG named anything decodes: names are never looked at.
    Result<Image> img = decodeImageBytes(corpus::encodePNG(code));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, code.width);
    EXPECT_EQ(img->rgba, code.rgba);
}

#ifndef _WIN32
// Natively TIFF and WebP come from libtiff and libwebp (on Windows from WIC).
TEST(QRDecode, TIFFAndWebPDecode) {
    Image code = corpus::render(corpus::loadSymbol("sub-H"), 4);
    std::string expected = corpus::loadExpected("sub-H");
    uint8_t* webp = nullptr;
    // libwebp allocates the output buffer, which is copied into a string and then released with
    // WebPFree.
    size_t webpSize = WebPEncodeLosslessRGBA(code.rgba.data(), code.width, code.height, code.width * 4, &webp);
    ASSERT_GT(webpSize, 0u);
    std::string webpBytes(reinterpret_cast<char*>(webp), webpSize);
    WebPFree(webp);
    EXPECT_EQ(DecodeQRFromBytes(webpBytes).value_or("?"), expected);

    testing::TempDir dir;
    std::string path = writeFile(dir, "code.tif", "");
    // The TIFF holds four 8-bit samples, RGB plus unassociated alpha, written one scanline per row
    // straight from the RGBA buffer.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(code.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(code.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    for (int y = 0; y < code.height; ++y) TIFFWriteScanline(tif, code.pixel(0, y), uint32_t(y), 0);
    TIFFClose(tif);
    EXPECT_EQ(DecodeQRFromFile(path).value_or("?"), expected);
}
#endif

// Pictures that once made a decoder touch memory outside its own (found by
// fuzzing): each is unreadable, and the sanitizer builds check how it is read.
TEST(QRDecode, PicturesThatBrokeADecoder) {
    for (const char* name : {"jpeg-dht-overflow.jpg"}) {
        SCOPED_TRACE(name);
        // Fixtures come from OVRIN_QR_FIXTURES_DIR, a separate directory from the corpus.
        Result<std::string> text = DecodeQRFromFile(std::string(OVRIN_QR_FIXTURES_DIR) + "/" + name);
        ASSERT_FALSE(text);
        EXPECT_TRUE(text.error().is(ErrImageUnreadable())) << text.error().message();
    }
}

TEST(QRDecode, PictureFilesOfEveryCodecPath) {
    std::string expected = corpus::loadExpected("sub-M");
    // Each file is the same sub-M symbol in another container or pixel layout, so each takes a
    // different decoding path.
    for (const char* ext : {".png", ".tif", ".jpg", ".gif", "-interlaced.gif", "-palette.bmp", "-24.bmp", "-rgb565.bmp"}) {
        Result<std::string> text = DecodeQRFromFile(corpus::corpusDir() + "/sub-M" + ext);
        ASSERT_TRUE(text) << ext << ": " << text.error().message();
        EXPECT_EQ(*text, expected);
    }
    Result<std::string> webp = DecodeQRFromFile(corpus::corpusDir() + "/sub-M.webp");
#ifdef _WIN32
    // Through WIC, which has no WebP decoder on Windows 7 or under Wine.
    ASSERT_FALSE(webp);
    EXPECT_TRUE(webp.error().is(ErrImageUnreadable()));
#else
    EXPECT_EQ(webp.value_or("?"), expected);
#endif
}

// Truncated and damaged picture data of each format, and random bytes: a
// clear error or a decode, never a crash (the sanitizer builds check the
// memory accesses).
class HostileData : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileData, NeverCrashes) {
    // A fixed seed, so the same truncations and byte changes run every time.
    std::mt19937 rng(1234);
    Image code = corpus::render(corpus::loadSymbol("sub-M"), 3);
    std::string seed;
    if (GetParam() == "png") seed = corpus::encodePNG(code);
    if (GetParam() == "jpeg") seed = corpus::encodeJPEG(code, 70);
    if (GetParam() == "bmp") seed = corpus::encodeBMP(code);
    // The GIF, TIFF and WebP seeds are bare headers, so their damage lands in header parsing.
    if (GetParam() == "gif") seed = std::string("GIF89a\x10\0\x10\0\x80\0\0", 13);
    if (GetParam() == "tiff") seed = std::string("II*\0\x08\0\0\0", 8);
    if (GetParam() == "webp") seed = std::string("RIFF\x20\0\0\0WEBPVP8 \x14\0\0\0", 20);
    for (int round = 0; round < 12; ++round) {
        // Keeps a random prefix of 0 to size bytes, then overwrites up to 7 random positions with
        // random bytes.
        std::string data = seed.substr(0, rng() % (seed.size() + 1));  // truncated
        for (int flips = int(rng() % 8); flips > 0 && !data.empty(); --flips)
            data[rng() % data.size()] = char(rng());  // and damaged
        Result<std::string> r = DecodeQRFromBytes(data);
        // A successful decode is also allowed; a failure must be one of the two expected errors.
        if (!r) {
            EXPECT_TRUE(r.error().is(ErrImageUnreadable()) || r.error().is(ErrQRNotFound()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, HostileData, ::testing::Values("png", "jpeg", "bmp", "gif", "tiff", "webp"));

TEST(QRDecode, RandomBytesAreUnreadable) {
    std::mt19937 rng(99);
    for (int round = 0; round < 20; ++round) {
        // Up to 4999 random bytes, possibly none; each must be unreadable rather than not-found,
        // so random data must not pass as any picture format.
        std::string data(rng() % 5000, '\0');
        for (char& c : data) c = char(rng());
        Result<std::string> r = DecodeQRFromBytes(data);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(ErrImageUnreadable()));
    }
}

}  // namespace
}  // namespace ovrin::qr
