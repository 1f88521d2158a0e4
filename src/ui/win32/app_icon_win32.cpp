/*
 * Finds an application icon by trying its sources in turn, each failure falling through to the
 * next, and builds an icon from PNG bytes when no ICO loads. The compiled-in ICO can only be
 * loaded from a file, so it is written once to the temporary folder. Its path, or the error from
 * writing it, is reused by every later call.
 */
#include <mutex>

#include "base/fileio.h"
#include "base/format.h"
#include "base/strings.h"
#include "platform/platform.h"
#include "ui/assets.h"
#include "ui/image.h"
#include "ui/win32/app_icon.h"

namespace ovrin::ui::win {

namespace {

// The compiled-in ICO written once per process to the temporary folder;
// its path, or the error of writing it, is kept for the process's life.
Result<std::string> extractedIconPath() {
    static std::once_flag once;
    static Result<std::string> result = Fail("not extracted");
    std::call_once(once, [] {
        auto data = embeddedAsset("assets/logo.ico");
        if (!data) {
            result = Fail(ErrFileNotFound());
            return;
        }
        wchar_t dir[MAX_PATH + 1];
        // GetTempPathW gives the length without the terminator, or the size it needs when the
        // buffer is too small, so a value over MAX_PATH means the path did not fit.
        DWORD n = GetTempPathW(MAX_PATH + 1, dir);
        if (n == 0 || n > MAX_PATH) {
            result = Fail("temp folder unavailable");
            return;
        }
        auto random = platform::RandomBytes(6);
        if (!random) {
            result = Fail(random.error());
            return;
        }
        // Six random bytes give twelve hex digits, e.g. ovrin-logo-0a1b2c3d4e5f.ico, so each
        // process gets its own name; the temporary path already ends in a backslash.
        std::string path = Narrow(dir) + "ovrin-logo-" + HexLower(random->data(), random->size()) + ".ico";
        if (auto st = WriteFileText(path, *data); !st) {
            (void)RemoveFile(path);
            result = Fail(st.error());
            return;
        }
        result = path;
    });
    return result;
}

HICON iconFromFile(const std::string& path) {
    return static_cast<HICON>(LoadImageW(nullptr, Wide(path).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
}

HICON iconFromPNG(std::string_view bytes) {
    auto img = decodePNG(bytes);
    if (!img) return nullptr;
    BITMAPV5HEADER bi{};
    bi.bV5Size = sizeof(bi);
    bi.bV5Width = img->width;
    // A negative height makes the section top-down, so the first row of the PNG becomes the icon's
    // top row.
    bi.bV5Height = -img->height;
    bi.bV5Planes = 1;
    bi.bV5BitCount = 32;
    bi.bV5Compression = BI_BITFIELDS;
    bi.bV5RedMask = 0x00FF0000;
    bi.bV5GreenMask = 0x0000FF00;
    bi.bV5BlueMask = 0x000000FF;
    bi.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC dc = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, dc);
    if (!color) return nullptr;
    auto* out = static_cast<uint8_t*>(bits);
    for (size_t i = 0; i < img->rgba.size(); i += 4) {
        // The decoder's RGBA bytes are stored as BGRA, the order the masks above describe for a
        // little-endian 32-bit pixel.
        out[i] = img->rgba[i + 2];
        out[i + 1] = img->rgba[i + 1];
        out[i + 2] = img->rgba[i];
        out[i + 3] = img->rgba[i + 3];
    }
    HBITMAP mask = CreateBitmap(img->width, img->height, 1, 1, nullptr);
    ICONINFO ii{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&ii);
    // CreateIconIndirect makes its own copies of the bitmaps, so both are deleted here whether or
    // not the icon was made.
    DeleteObject(mask);
    DeleteObject(color);
    return icon;
}

}  // namespace

Result<HICON> loadOvrinAppIcon(const std::string& appDir) {
    // An extraction error is not reported here; the next source is tried.
    if (auto path = extractedIconPath()) {
        if (HICON icon = iconFromFile(*path)) return icon;
    }
    if (HICON icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE))) {
        return icon;
    }
    std::string assets = JoinPath(appDir, "assets");
    if (std::string ico = JoinPath(assets, "logo.ico"); IsRegularFile(ico)) {
        if (HICON icon = iconFromFile(ico)) return icon;
    }
    if (auto png = embeddedAsset("assets/logo.png")) {
        if (HICON icon = iconFromPNG(*png)) return icon;
    }
    if (std::string png = JoinPath(assets, "logo.png"); IsRegularFile(png)) {
        if (auto bytes = ReadFileText(png)) {
            if (HICON icon = iconFromPNG(*bytes)) return icon;
        }
    }
    // Reached only when every source failed, including a file that exists but does not load.
    return Fail(ErrFileNotFound());
}

}  // namespace ovrin::ui::win
