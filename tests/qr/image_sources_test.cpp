// The portable halves of the clipboard and camera sources: DIB to BMP,
// frame conversions, the camera holder and the result-code mapping.
#include <gtest/gtest.h>

#include <cstring>

#include "qr/camera.h"
#include "qr/dib.h"
#include "qr/frame_convert.h"
#include "qr/image_decode.h"
#include "qr_corpus.h"

namespace ovrin::qr {
namespace {

// Writes v little-endian one byte at a time, so the layout does not depend on the host's byte
// order; `s` must already hold at least at + 4 bytes.
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
}

// A packed 2x2 DIB: `headerSize` bytes of header, then masks when asked.
std::string makeDIB(uint32_t headerSize, uint16_t bits, uint32_t compression, bool masks) {
    // The header is zero-filled to headerSize, so every field past offset 20 (image size,
    // resolution, palette counts) is zero.
    std::string dib(headerSize, '\0');
    put32(dib, 0, headerSize);
    put32(dib, 4, 2);
    put32(dib, 8, uint32_t(-2));  // top-down
    dib[12] = 1;
    dib[14] = char(bits);
    put32(dib, 16, compression);
    if (headerSize >= 52 && compression == 3) {
        // V4/V5 headers carry the colour masks inside.
        put32(dib, 40, 0x00FF0000);
        put32(dib, 44, 0x0000FF00);
        put32(dib, 48, 0x000000FF);
    }
    // The three masks are appended after the header, as a 40-byte header with bit fields needs;
    // the V5 case passes false because its masks sit inside the header.
    if (masks) {
        std::string m(12, '\0');
        put32(m, 0, 0x00FF0000);
        put32(m, 4, 0x0000FF00);
        put32(m, 8, 0x000000FF);
        dib += m;
    }
    // Pixels: red, green / blue, white as 0x00RRGGBB little-endian.
    for (uint32_t px : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00FFFFFFu}) {
        std::string p(4, '\0');
        put32(p, 0, px);
        dib += p;
    }
    return dib;
}

TEST(ImageSources, DIBToBMP) {
    struct Case {
        const char* name;
        std::string dib;
        uint32_t pixelOffset;
    };
    // pixelOffset is the 14-byte file header plus the DIB header plus any masks after it: 14 + 40
    // = 54, 14 + 40 + 12 = 66, and 14 + 124 = 138 because V5 masks are inside the header.
    std::vector<Case> cases = {
        {"plain 32-bit", makeDIB(40, 32, 0, false), 54},
        {"bit fields with masks after a 40-byte header", makeDIB(40, 32, 3, true), 66},
        {"V5 header with bit fields", makeDIB(124, 32, 3, false), 138},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> bmp = dibToBMP(c.dib);
        ASSERT_TRUE(bmp);
        // The BMP is the DIB with a 14-byte file header in front: "BM", then the total size at
        // offset 2 and the pixel offset at 10.
        ASSERT_EQ(bmp->size(), c.dib.size() + 14);
        EXPECT_EQ(bmp->substr(0, 2), "BM");
        uint32_t size, offset;
        std::memcpy(&size, bmp->data() + 2, 4);
        std::memcpy(&offset, bmp->data() + 10, 4);
        EXPECT_EQ(size, c.dib.size() + 14);
        EXPECT_EQ(offset, c.pixelOffset);
        Result<Image> img = decodeImageBytes(*bmp);
        ASSERT_TRUE(img) << img.error().message();
        ASSERT_EQ(img->width, 2);
        EXPECT_EQ(img->pixel(0, 0)[0], 255);  // red
        EXPECT_EQ(img->pixel(1, 0)[1], 255);  // green
        EXPECT_EQ(img->pixel(0, 1)[2], 255);  // blue
    }
    // 39 bytes is one short of the smallest 40-byte header, so there is no header to read.
    EXPECT_FALSE(dibToBMP(std::string(39, '\0')));
    std::string lying = makeDIB(40, 32, 0, false);
    put32(lying, 0, 4000);  // header larger than the block
    EXPECT_FALSE(dibToBMP(lying));
    // An 8-bit DIB whose palette would run past the end: offset falls back.
    std::string pal = makeDIB(40, 8, 0, false);
    std::optional<std::string> bmp = dibToBMP(pal);
    ASSERT_TRUE(bmp);
    uint32_t offset;
    std::memcpy(&offset, bmp->data() + 10, 4);
    // With a zero colour count an 8-bit DIB would carry a 256-entry, 1024-byte palette, but only
    // 16 bytes follow the header; the expected offset is then 14 + 40 = 54.
    EXPECT_EQ(offset, 54u);
}

TEST(ImageSources, RGB32Frames) {
    // 2x2 BGRX, rows top-down: (1,2,3) (4,5,6) / (7,8,9) (10,11,12).
    std::vector<uint8_t> buf = {3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0, 12, 11, 10, 0};
    // The last argument is the row stride in bytes: 2 pixels x 4 bytes = 8.
    std::optional<Image> down = convertRGB32(buf.data(), buf.size(), 2, 2, 8);
    ASSERT_TRUE(down);
    EXPECT_EQ(std::vector<uint8_t>(down->pixel(0, 0), down->pixel(0, 0) + 4), (std::vector<uint8_t>{1, 2, 3, 255}));
    // A negative stride of the same size marks the rows as stored bottom-up.
    std::optional<Image> up = convertRGB32(buf.data(), buf.size(), 2, 2, -8);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->pixel(0, 0)[0], 7);  // bottom-up: first stored row is the bottom one
    // One byte short of 2 rows x 8 bytes must be refused, and so must a zero width.
    EXPECT_FALSE(convertRGB32(buf.data(), buf.size() - 1, 2, 2, 8));
    EXPECT_FALSE(convertRGB32(buf.data(), buf.size(), 0, 2, 8));
}

TEST(ImageSources, NV12FramesAndShrinking) {
    int w = 1280, h = 720;
    // NV12 is a full-size luma plane followed by an interleaved UV plane at half width and half
    // height: 1280 x 720 x 3 / 2 = 1,382,400 bytes. Filling with 128 makes all chroma neutral.
    std::vector<uint8_t> buf(size_t(w) * size_t(h) * 3 / 2, 128);
    // Only the first luma row is changed: 16 on the left half and 235 on the right half.
    for (int x = 0; x < w; ++x) buf[size_t(x)] = x < w / 2 ? 16 : 235;  // first luma row
    std::optional<Image> frame = convertNV12(buf.data(), buf.size(), w, h, w);
    ASSERT_TRUE(frame);
    // With neutral chroma the test expects each luma value to reach the RGB channels unchanged: 16
    // stays 16 and 235 stays 235.
    EXPECT_EQ(frame->pixel(0, 0)[0], 16);  // neutral chroma: grey
    EXPECT_EQ(frame->pixel(w - 1, 0)[2], 235);
    // 1280 x 720 is halved to 640 x 360, and the 235 right edge survives at x = 639.
    Image small = shrinkNRGBA(std::move(*frame));
    EXPECT_EQ(small.width, 640);
    EXPECT_EQ(small.height, 360);
    EXPECT_EQ(small.pixel(639, 0)[1], 235);
    EXPECT_FALSE(convertNV12(buf.data(), buf.size() - 1, w, h, w));
    // Odd height: the last row reuses the chroma row above; no read past the buffer.
    std::vector<uint8_t> odd(size_t(4) * 3 + 4 * 1, 128);
    EXPECT_TRUE(convertNV12(odd.data(), odd.size(), 4, 3, 4));
    // A pure red chroma pair (V high).
    std::vector<uint8_t> red = {76, 76, 76, 76, 85, 255};
    std::optional<Image> r = convertNV12(red.data(), red.size(), 2, 2, 2);
    ASSERT_TRUE(r);
    EXPECT_GT(r->pixel(0, 0)[0], 240);
    EXPECT_LT(r->pixel(0, 0)[1], 20);
    // shrinkNRGBA leaves this 300 x 10 picture at width 300, where it halved 1280 x 720.
    Image narrow(300, 10);
    EXPECT_EQ(shrinkNRGBA(narrow).width, 300);
}

TEST(ImageSources, ResultCodeMapping) {
    // Both 0 and 1 give no error. Unknown failure codes become ErrCameraCapture, with the code in
    // upper-case hex in the message.
    EXPECT_FALSE(mfMapHR(0));
    EXPECT_FALSE(mfMapHR(1));
    EXPECT_TRUE(mfMapHR(0x80070005)->is(ErrCameraDenied()));
    EXPECT_TRUE(mfMapHR(0xC00DABE2)->is(ErrNoCamera()));
    std::optional<Error> other = mfMapHR(0x8000FFFF);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->is(ErrCameraCapture()));
    EXPECT_EQ(other->message(), "camera capture: 0x8000FFFF");
}

// Counts Close calls through a reference to a caller-owned int, which must outlive the fake; Frame
// returns a blank 2 x 2 image each time.
class FakeCamera : public CameraImpl {
public:
    explicit FakeCamera(int& closes) : closes_(closes) {}
    Result<Image> Frame(const Context&) override { return Image(2, 2); }
    void Close() override { ++closes_; }

private:
    int& closes_;
};

TEST(ImageSources, CameraHolderClosesOnce) {
    int closes = 0;
    {
        Camera camera(std::make_unique<FakeCamera>(closes));
        EXPECT_TRUE(camera.Frame(Context::Background()));
        camera.Close();
        EXPECT_EQ(closes, 1);
        Result<Image> after = camera.Frame(Context::Background());
        ASSERT_FALSE(after);
        EXPECT_TRUE(after.error().is(ErrCameraClosed()));
        // A second Close on a closed camera must do nothing.
        camera.Close();
    }
    EXPECT_EQ(closes, 1);
}

#ifndef _WIN32
// Without Windows there are no Media Foundation functions, so opening the default camera must
// report no camera.
TEST(ImageSources, NoCameraWithoutMediaFoundation) {
    auto cam = openDefaultCamera();
    ASSERT_FALSE(cam);
    EXPECT_TRUE(cam.error().is(ErrNoCamera()));
}
#endif

}  // namespace
}  // namespace ovrin::qr
