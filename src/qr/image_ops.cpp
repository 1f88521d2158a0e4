#include "qr/image_ops.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ovrin::qr {

namespace {

double catmullRom(double t) {
    t = std::abs(t);
    if (t < 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
    if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
    return 0;
}

// Source taps and weights for each destination position along one axis.
// When shrinking, the kernel is widened by the scale so that every source
// pixel contributes.
struct Taps {
    std::vector<int> first;     // per destination: first source index
    std::vector<int> count;     // per destination: number of taps
    std::vector<float> weight;  // per destination: `maxTaps` weights
    int maxTaps = 0;
};

Taps makeTaps(int src, int dst) {
    Taps t;
    double scale = double(src) / dst;
    double widen = std::max(1.0, scale);
    double radius = 2 * widen;
    t.maxTaps = int(std::ceil(radius)) * 2 + 1;
    t.first.resize(size_t(dst));
    t.count.resize(size_t(dst));
    t.weight.assign(size_t(dst) * size_t(t.maxTaps), 0.f);
    for (int i = 0; i < dst; ++i) {
        double center = (i + 0.5) * scale - 0.5;
        int lo = std::max(0, int(std::ceil(center - radius)));
        int hi = std::min(src - 1, int(std::floor(center + radius)));
        if (hi - lo + 1 > t.maxTaps) hi = lo + t.maxTaps - 1;
        double total = 0;
        std::vector<double> w;
        for (int s = lo; s <= hi; ++s) {
            w.push_back(catmullRom((s - center) / widen));
            total += w.back();
        }
        if (total == 0) {
            // Cannot happen for a well-formed kernel; take the nearest pixel.
            lo = hi = std::clamp(int(std::lround(center)), 0, src - 1);
            w.assign(1, 1.0);
            total = 1;
        }
        t.first[size_t(i)] = lo;
        t.count[size_t(i)] = int(w.size());
        for (size_t k = 0; k < w.size(); ++k) t.weight[size_t(i) * size_t(t.maxTaps) + k] = float(w[k] / total);
    }
    return t;
}

uint8_t toByte(float v) { return uint8_t(std::clamp(v + 0.5f, 0.f, 255.f)); }

}  // namespace

Size scaledSize(int width, int height, int edge) {
    double ratio = double(edge) / std::max(width, height);
    return Size{std::max(1, int(width * ratio)), std::max(1, int(ratio * height))};
}

ImagePtr scaleImageToMaxEdge(const ImagePtr& image, int edge) {
    if (!image || edge <= 0 || image->empty()) return nullptr;
    int w = image->width, h = image->height;
    int longer = std::max(w, h);
    if (longer == edge) return image;
    auto [nw, nh] = scaledSize(w, h, edge);

    // Separable: each source row is filtered horizontally once, into a ring
    // of the rows the vertical taps need (their first row only moves down).
    Taps tx = makeTaps(w, nw), ty = makeTaps(h, nh);
    size_t ringRows = size_t(ty.maxTaps);
    std::vector<float> ring(ringRows * size_t(nw) * 4);
    std::vector<int> ringTag(ringRows, -1);
    // The source row as floats, converted once rather than once per tap.
    // The loops below work on whole pixels (four channels) so that the
    // compiler can do each pixel's four channels in one vector operation.
    std::vector<float> source(size_t(w) * 4);
    auto filteredRow = [&](int sy) -> const float* {
        size_t slot = size_t(sy) % ringRows;
        float* out = ring.data() + slot * size_t(nw) * 4;
        if (ringTag[slot] == sy) return out;
        ringTag[slot] = sy;
        const uint8_t* src = image->pixel(0, sy);
        for (size_t i = 0; i < source.size(); ++i) source[i] = src[i];
        for (int x = 0; x < nw; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const float* wt = tx.weight.data() + size_t(x) * size_t(tx.maxTaps);
            const float* p = source.data() + size_t(tx.first[size_t(x)]) * 4;
            for (int k = 0; k < tx.count[size_t(x)]; ++k, p += 4) {
                float wk = wt[k];
                for (int c = 0; c < 4; ++c) acc[c] += wk * p[c];
            }
            for (int c = 0; c < 4; ++c) out[size_t(x) * 4 + size_t(c)] = acc[c];
        }
        return out;
    };
    auto result = std::make_shared<Image>(nw, nh);
    std::vector<float> acc(size_t(nw) * 4);
    for (int y = 0; y < nh; ++y) {
        std::fill(acc.begin(), acc.end(), 0.f);
        const float* wt = ty.weight.data() + size_t(y) * size_t(ty.maxTaps);
        for (int k = 0; k < ty.count[size_t(y)]; ++k) {
            const float* row = filteredRow(ty.first[size_t(y)] + k);
            float wk = wt[k];
            for (size_t i = 0; i < acc.size(); i += 4)
                for (size_t c = 0; c < 4; ++c) acc[i + c] += wk * row[i + c];
        }
        uint8_t* out = result->pixel(0, y);
        for (size_t i = 0; i < acc.size(); ++i) out[i] = toByte(acc[i]);
    }
    return result;
}

ImagePtr cropImageRect(const ImagePtr& image, int x, int y, int width, int height) {
    if (!image || width <= kMinCropSide || height <= kMinCropSide) return nullptr;
    long long x0 = std::max<long long>(x, 0), y0 = std::max<long long>(y, 0);
    long long x1 = std::min<long long>((long long)x + width, image->width);
    long long y1 = std::min<long long>((long long)y + height, image->height);
    if (x1 - x0 <= kMinCropSide || y1 - y0 <= kMinCropSide) return nullptr;
    auto result = std::make_shared<Image>(int(x1 - x0), int(y1 - y0));
    for (long long row = y0; row < y1; ++row) {
        const uint8_t* src = image->pixel(int(x0), int(row));
        std::copy(src, src + (x1 - x0) * 4, result->pixel(0, int(row - y0)));
    }
    return result;
}

}  // namespace ovrin::qr
