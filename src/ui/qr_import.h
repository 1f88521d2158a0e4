// The texts and choices of importing from pictures and the camera.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "ui/node_table_model.h"

namespace ovrin::ui {

std::string qrDecodeErrorText(const Translator& tr, const Error& err);
std::string cameraHintText(const Translator& tr, const Error& err);
// The first dropped path that names a picture, else the first path; trimmed.
std::string firstDroppedImagePath(const std::vector<std::string>& paths);

}  // namespace ovrin::ui
