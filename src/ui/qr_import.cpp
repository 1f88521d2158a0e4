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

std::string lexicallyNormal(std::string_view path) { return PathToUtf8(PathFromUtf8(path).lexically_normal()); }

#ifdef _WIN32
bool isSeparator(char c) { return c == '\\' || c == '/'; }
#endif

// The trimmed path in its lexically normal form.
std::string cleanPath(std::string_view path) {
    std::string_view p = TrimSpace(path);
#ifdef _WIN32
    // A file on a network share (\\server\share\...): the standard library's
    // normal form here drops one of the two leading separators, which names
    // another file, so the share is kept aside and only the rest normalised.
    if (p.size() > 2 && isSeparator(p[0]) && isSeparator(p[1])) {
        size_t serverEnd = p.find_first_of("\\/", 2);
        if (serverEnd == std::string_view::npos) return "\\\\" + std::string(p.substr(2));
        size_t shareEnd = p.find_first_of("\\/", serverEnd + 1);
        std::string share = "\\\\" + std::string(p.substr(2, serverEnd - 2)) + "\\" +
                            std::string(p.substr(serverEnd + 1, shareEnd - serverEnd - 1));
        if (shareEnd == std::string_view::npos) return share;
        return share + lexicallyNormal(p.substr(shareEnd));
    }
#endif
    return lexicallyNormal(p);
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
