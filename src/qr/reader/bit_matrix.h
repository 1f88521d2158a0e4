// A black-and-white bitmap, one byte per pixel (1 = dark), as produced by the
// binarizers and read by the detector and the module grid reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovrin::qr {

class BitMatrix {
public:
    BitMatrix() = default;
    BitMatrix(int width, int height)
        : width_(width), height_(height), bits_(size_t(width) * size_t(height), 0) {}

    int width() const { return width_; }
    int height() const { return height_; }
    bool get(int x, int y) const { return bits_[size_t(y) * size_t(width_) + size_t(x)] != 0; }
    void set(int x, int y, bool dark) { bits_[size_t(y) * size_t(width_) + size_t(x)] = dark ? 1 : 0; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
    const uint8_t* row(int y) const { return bits_.data() + size_t(y) * size_t(width_); }
    uint8_t* row(int y) { return bits_.data() + size_t(y) * size_t(width_); }

    // The matrix mirrored along its main diagonal (a mirrored symbol read
    // the wrong way round becomes readable).
    BitMatrix transposed() const {
        BitMatrix t(height_, width_);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) t.set(y, x, get(x, y));
        return t;
    }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> bits_;
};

}  // namespace ovrin::qr
