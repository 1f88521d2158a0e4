#include "qr/qr_decode.h"

#include <algorithm>
#include <fstream>
#include <utility>

#include "base/fileio.h"
#include "base/strings.h"
#include "qr/image_decode.h"
#include "qr/reader/binarizer.h"
#include "qr/reader/luminance.h"
#include "qr/reader/qr_reader.h"

namespace ovrin::qr {

namespace {

const DecodeHints& hints() {
    static const DecodeHints h{.tryHarder = true};
    return h;
}

std::vector<int> variantTargetEdges(int longer, int shorter) {
    std::vector<int> targets;
    if (longer > 1600) {
        targets = {1600, 1200, 960};
    } else if (longer > 1200) {
        targets = {1200, 960};
    }
    if (shorter < 280) {
        targets.insert(targets.end(), {480, 640, 800});
    } else if (shorter < 400) {
        targets.push_back(640);
    }
    if (longer >= 500 && longer <= 1100) targets.push_back(int(longer * 1.35));
    return targets;
}

}  // namespace

Result<std::string> DecodeQRFromFile(std::string_view path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) return Fail(ErrImageUnreadable());
    return DecodeQRFromReader(in);
}

Result<std::string> DecodeQRFromReader(std::istream& in) {
    std::string data(kMaxImageBytes + 1, '\0');
    in.read(data.data(), std::streamsize(data.size()));
    if (in.bad()) return Fail(ErrImageUnreadable());
    data.resize(size_t(in.gcount()));
    return DecodeQRFromBytes(data);
}

Result<std::string> DecodeQRFromBytes(std::string_view data) {
    if (data.empty() || data.size() > kMaxImageBytes) return Fail(ErrImageUnreadable());
    Result<Image> image = decodeImageBytes(data);
    if (!image) return Fail(image.error());
    return decodeQRFromImageRobust(std::make_shared<const Image>(std::move(*image)));
}

namespace {

// One entry of the variant list, made only when the search reaches it.
struct VariantRecipe {
    enum Kind { Itself, TopCrop, Scaled } kind;
    int value;  // crop height or target edge
};

std::vector<VariantRecipe> variantPlan(int w, int h) {
    std::vector<VariantRecipe> plan;
    if (w <= 0 || h <= 0) return plan;
    int longer = std::max(w, h), shorter = std::min(w, h);
    std::vector<Size> sizes;
    auto add = [&](VariantRecipe r, Size size) {
        if (std::find(sizes.begin(), sizes.end(), size) != sizes.end()) return;
        sizes.push_back(size);
        plan.push_back(r);
    };
    // A crop of the top `height` rows, unless cropImageRect would refuse it.
    auto addCrop = [&](int height) {
        int clipped = std::min(height, h);
        if (w > kMinCropSide && height > kMinCropSide && clipped > kMinCropSide)
            add({VariantRecipe::TopCrop, height}, Size{w, clipped});
    };
    add({VariantRecipe::Itself, 0}, Size{w, h});
    // Tall pictures (phone screenshots) usually show the code near the top.
    if (int(w * 1.08) < h) addCrop(w);
    int m = int(h * 0.86);
    if (m > w) m = w + (h - w) / 2;
    if (w < m && m < h) addCrop(m);
    for (int target : variantTargetEdges(longer, shorter)) {
        if (target <= 0 || target == longer) continue;
        add({VariantRecipe::Scaled, target}, scaledSize(w, h, target));
    }
    return plan;
}

ImagePtr makeVariant(const ImagePtr& image, const VariantRecipe& r) {
    switch (r.kind) {
    case VariantRecipe::Itself: return image;
    case VariantRecipe::TopCrop: return cropImageRect(image, 0, 0, image->width, r.value);
    case VariantRecipe::Scaled: return scaleImageToMaxEdge(image, r.value);
    }
    return nullptr;
}

// Steps 2 and 3 of tryDecodeQRImage, on a luminance source already made.
Result<std::string> tryDecodeLuminance(const LuminanceSource& source) {
    for (auto binarize : {binarizeHybrid, binarizeGlobalHistogram}) {
        std::optional<BitMatrix> bitmap = binarize(source);
        if (!bitmap) continue;
        if (Result<std::string> text = decodeQRBitmap(*bitmap)) return text;
    }
    return Fail(ErrQRNotFound());
}

}  // namespace

Result<std::string> decodeQRFromImageRobust(const ImagePtr& image) {
    // A picture without pixels was read fine; it just has no code in it.
    if (!image) return Fail(ErrImageUnreadable());
    std::optional<std::string> found;
    visitQRImageVariants(normalizeQRDecodeImage(image), [&](const ImagePtr& variant) {
        // Both polarities of a variant share one luminance conversion.
        LuminanceSource source = LuminanceSource::fromImage(*variant);
        Result<std::string> text = tryDecodeLuminance(source);
        if (!text) text = tryDecodeLuminance(source.inverted());
        if (!text) return false;
        found = std::move(*text);
        return true;
    });
    if (!found) return Fail(ErrQRNotFound());
    return *found;
}

ImagePtr normalizeQRDecodeImage(const ImagePtr& image) {
    if (image && std::max(image->width, image->height) > kMaxDecodeEdge)
        return scaleImageToMaxEdge(image, kMaxDecodeEdge);
    return image;
}

bool visitQRImageVariants(const ImagePtr& image, const std::function<bool(const ImagePtr&)>& visit) {
    if (!image) return false;
    for (const VariantRecipe& recipe : variantPlan(image->width, image->height)) {
        ImagePtr variant = makeVariant(image, recipe);
        if (variant && visit(variant)) return true;
    }
    return false;
}

std::vector<ImagePtr> qrImageVariants(const ImagePtr& image) {
    std::vector<ImagePtr> variants;
    visitQRImageVariants(image, [&](const ImagePtr& v) {
        variants.push_back(v);
        return false;
    });
    return variants;
}

Result<std::string> tryDecodeQRImage(const Image& image, bool inverted) {
    LuminanceSource source = LuminanceSource::fromImage(image);
    return inverted ? tryDecodeLuminance(source.inverted()) : tryDecodeLuminance(source);
}

Result<std::string> decodeQRBitmap(const BitMatrix& bitmap) {
    // The single-code reader's text is the first one the multi-code reader
    // gives (visitQRCodes), so one pass does both steps: a first text that
    // trims to nothing lets the pass go on as the multi-code reader, and a
    // failed single-code read is not followed by a multi-code read bound to
    // fail the same way.
    std::optional<std::string> found;
    visitQRCodes(bitmap, hints(), [&](std::string text) {
        std::string trimmed = Trimmed(text);
        if (trimmed.empty()) return false;
        found = std::move(trimmed);
        return true;
    });
    if (!found) return Fail(ErrQRNotFound());
    return *found;
}

Result<std::string> decodeQRBitmapMulti(const BitMatrix& bitmap) {
    for (const std::string& text : decodeAllQR(bitmap, hints())) {
        std::string trimmed = Trimmed(text);
        if (!trimmed.empty()) return trimmed;
    }
    return Fail(ErrQRNotFound());
}

bool IsLikelyImageFilename(std::string_view name) {
    std::string lower = ToLowerASCII(TrimSpace(name));
    for (std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".tif", ".tiff", ".bmp"}) {
        if (lower.size() >= ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) return true;
    }
    return false;
}

}  // namespace ovrin::qr
