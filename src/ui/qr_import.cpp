#include "ui/qr_import.h"

#include "base/fileio.h"
#include "base/strings.h"
#include "qr/camera.h"
#include "qr/errors.h"
#include "qr/qr_decode.h"

namespace ovrin::ui {

std::string qrDecodeErrorText(const Translator& tr, const Error& err) {
    if (err.is(qr::ErrQRNotFound())) return tr("Could not find a QR code in that image.", "图片中未识别到二维码");
    return tr("Could not read that image.", "无法读取该图片");
}

std::string cameraHintText(const Translator& tr, const Error& err) {
    if (err.is(qr::ErrCameraDenied())) {
        return tr("Camera access is blocked. Allow desktop apps to use the camera in Windows Settings > Privacy > "
                  "Camera. You can still paste or choose an image.",
                  "扫描二维码需要摄像头权限。请在 Windows 设置 > 隐私 > 相机 中允许桌面应用使用相机。仍可粘贴或选择图片。");
    }
    if (err.is(qr::ErrNoCamera())) {
        return tr("No camera detected. You can still paste or choose an image.", "未检测到摄像头。仍可粘贴或选择图片。");
    }
    return tr("Could not open the camera. You can still paste or choose an image.", "无法打开摄像头。仍可粘贴或选择图片。");
}

namespace {

std::string cleanPath(std::string_view path) {
    return PathToUtf8(PathFromUtf8(TrimSpace(path)).lexically_normal());
}

}  // namespace

std::string firstDroppedImagePath(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        std::string clean = cleanPath(p);
        if (qr::IsLikelyImageFilename(clean)) return clean;
    }
    return paths.empty() ? std::string() : cleanPath(paths.front());
}

}  // namespace ovrin::ui
