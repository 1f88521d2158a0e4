// Turning a picture into the text of the QR code it shows. One attempt is
// not enough for phone screenshots (large, tall, inverted, blurred), so the
// picture is normalised to at most 2048 px, a fixed list of variants is made
// (the picture, crops of the upper part of tall pictures, rescaled copies),
// and each is tried normal and inverted, with two binarizers, first with the
// single-code reader and then with the multi-code reader.
#pragma once

#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "qr/errors.h"
#include "qr/image_ops.h"
#include "qr/reader/bit_matrix.h"

namespace ovrin::qr {

// Longer edge after normalisation.
constexpr int kMaxDecodeEdge = 2048;

Result<std::string> DecodeQRFromFile(std::string_view path);
// Reads at most 12 MiB + 1 bytes.
Result<std::string> DecodeQRFromReader(std::istream& in);
Result<std::string> DecodeQRFromBytes(std::string_view data);

// The whole search; ErrImageUnreadable for no image, ErrQRNotFound when no
// variant yields a non-empty text.
Result<std::string> decodeQRFromImageRobust(const ImagePtr& image);

ImagePtr normalizeQRDecodeImage(const ImagePtr& image);
std::vector<ImagePtr> qrImageVariants(const ImagePtr& image);
// The same variants in the same order, each made only when reached, handed
// to `visit` until it returns true (then the result is true).
bool visitQRImageVariants(const ImagePtr& image, const std::function<bool(const ImagePtr&)>& visit);
Result<std::string> tryDecodeQRImage(const Image& image, bool inverted);
Result<std::string> decodeQRBitmap(const BitMatrix& bitmap);
Result<std::string> decodeQRBitmapMulti(const BitMatrix& bitmap);

// True when the trimmed, lower-cased name ends in a picture extension.
bool IsLikelyImageFilename(std::string_view name);

}  // namespace ovrin::qr
