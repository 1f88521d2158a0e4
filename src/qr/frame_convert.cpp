/*
 * Converts raw camera buffers into RGBA images and shrinks wide frames. Each converter first
 * checks that the buffer holds every row it will read, then allocates the image and writes each
 * pixel opaque.
 */
#include "qr/frame_convert.h"

#include <algorithm>
#include <cstdlib>

namespace ovrin::qr {

std::optional<Image> convertRGB32(const uint8_t* data, size_t size, int width, int height, int stride) {
    if (!data || width <= 0 || height <= 0) return std::nullopt;
    // A row is the larger of the stride's magnitude and width*4, so a too-small stride cannot make
    // rows overlap.
    size_t rowLen = std::max<size_t>(size_t(std::abs((long long)stride)), size_t(width) * 4);
    // Dividing instead of multiplying keeps rowLen*height from overflowing.
    if (size / rowLen < size_t(height)) return std::nullopt;
    Image img(width, height);
    for (int y = 0; y < height; ++y) {
        // With a negative stride, output row 0 comes from the last stored row.
        int srcRow = stride < 0 ? height - 1 - y : y;
        const uint8_t* src = data + size_t(srcRow) * rowLen;
        uint8_t* dst = img.pixel(0, y);
        for (int x = 0; x < width; ++x, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = 255;
        }
    }
    return img;
}

std::optional<Image> convertNV12(const uint8_t* data, size_t size, int width, int height, int stride) {
    if (!data || width <= 0 || height <= 0) return std::nullopt;
    size_t rowLen = size_t(std::max(stride, width));
    // Example: height 480 needs 480 luma rows plus 240 chroma rows; height 5 needs 5 plus 2.
    size_t rows = size_t(height) + size_t(height / 2);
    if (size / rowLen < rows) return std::nullopt;
    // Odd heights round the chroma rows down; the last luma row reuses the
    // chroma row above it.
    size_t chromaRows = size_t(height / 2);
    const uint8_t* chroma = data + rowLen * size_t(height);
    Image img(width, height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* luma = data + size_t(y) * rowLen;
        // Two luma rows share each chroma row. The clamp keeps an odd height's last row inside the
        // chroma plane.
        size_t cr = std::min(size_t(y / 2), chromaRows == 0 ? 0 : chromaRows - 1);
        const uint8_t* uv = chroma + cr * rowLen;
        uint8_t* dst = img.pixel(0, y);
        for (int x = 0; x < width; ++x, dst += 4) {
            double Y = luma[x];
            // U and V sit at the even byte of each two-pixel pair.
            int cx = x & ~1;
            // With no chroma row (height 1) or no room for the pair, the pixel comes out grey at
            // its luma.
            bool haveChroma = chromaRows > 0 && size_t(cx + 1) < rowLen;
            double u = haveChroma ? uv[cx] - 128.0 : 0, v = haveChroma ? uv[cx + 1] - 128.0 : 0;
            // Full-range YCbCr to RGB with BT.601 coefficients, clamped to 0..255.
            dst[0] = uint8_t(std::clamp(Y + 1.402 * v, 0.0, 255.0));
            dst[1] = uint8_t(std::clamp(Y - 0.344136 * u - 0.714136 * v, 0.0, 255.0));
            dst[2] = uint8_t(std::clamp(Y + 1.772 * u, 0.0, 255.0));
            dst[3] = 255;
        }
    }
    return img;
}

Image shrinkNRGBA(Image frame) {
    if (frame.width <= kMaxFrameWidth) return frame;
    // Keeps the aspect ratio with a height of at least 1; 1920x1080 becomes 640x360.
    int nh = std::max(1, int((long long)kMaxFrameWidth * frame.height / frame.width));
    Image out(kMaxFrameWidth, nh);
    for (int y = 0; y < nh; ++y) {
        // Each output pixel takes the source pixel at the proportional position, rounded down.
        int sy = int((long long)frame.height * y / nh);
        for (int x = 0; x < kMaxFrameWidth; ++x) {
            int sx = int((long long)frame.width * x / kMaxFrameWidth);
            std::copy_n(frame.pixel(sx, sy), 4, out.pixel(x, y));
        }
    }
    return out;
}

}  // namespace ovrin::qr
