// What the import dialog and the drop handler say about pictures and the
// camera, and which dropped file they try.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "ui/node_table_model.h"

namespace ovrin::ui {

// The user text for a failed picture or clipboard decode: "no QR code" when
// the error is (or wraps) qr::ErrQRNotFound, "could not read" for anything else.
std::string qrDecodeErrorText(const Translator& tr, const Error& err);

// The scan dialog's status text for a camera that cannot be opened or stops:
// blocked by the privacy settings, no device, or any other failure.
std::string cameraHintText(const Translator& tr, const Error& err);

// The dropped path to try: the first one that, trimmed and lexically
// normalised, has a picture extension; else the first one, trimmed and
// normalised; "" for an empty list.
std::string firstDroppedImagePath(const std::vector<std::string>& paths);

}  // namespace ovrin::ui
