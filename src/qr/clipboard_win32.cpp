// The clipboard reader (Windows).
#include <windows.h>
#include <shellapi.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/strings.h"
#include "platform/win32/wide.h"
#include "qr/clipboard.h"
#include "qr/dib.h"
#include "qr/image_decode.h"
#include "qr/qr_decode.h"

namespace ovrin::qr {

namespace {

// Upper limit on width times height for a CF_BITMAP handle; a larger bitmap is skipped before any
// pixel buffer is allocated.
constexpr long long kMaxBitmapPixels = 3145728;
// Size of the smallest info header a DIB can start with; shorter data is not converted.
constexpr size_t kMinDIBBytes = 40;

// Closes the clipboard on every way out.
class OpenClipboardScope {
public:
    // OpenClipboard with no owner window; the result is kept so the destructor closes only a
    // clipboard this scope opened.
    OpenClipboardScope() : open_(OpenClipboard(nullptr) != 0) {}
    ~OpenClipboardScope() {
        if (open_) CloseClipboard();
    }
    bool open() const { return open_; }

private:
    bool open_;
};

// Copies the contents of a clipboard memory handle. Returns nothing for a null handle, a failed
// lock, or a size of 0 or above kMaxImageBytes. The handle is only locked and unlocked here, never
// freed.
std::optional<std::string> globalBytes(HANDLE h) {
    if (!h) return std::nullopt;
    void* p = GlobalLock(h);
    if (!p) return std::nullopt;
    SIZE_T size = GlobalSize(h);
    std::optional<std::string> out;
    if (size >= 1 && size <= kMaxImageBytes) out = std::string(static_cast<const char*>(p), size);
    // Reached on every path after a successful lock, including the over-limit case where out stays
    // empty.
    GlobalUnlock(h);
    return out;
}

// Turns any decode failure into nothing, so the caller can fall through to the next source.
std::optional<Image> decoded(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    Result<Image> img = decodeImageBytes(*bytes);
    if (!img) return std::nullopt;
    return std::move(*img);
}

std::optional<Image> fromRegisteredPNG() {
    // Registering an existing name returns its format ID. If one name's data does not decode, the
    // next name is tried.
    for (const wchar_t* name : {L"PNG", L"image/png"}) {
        UINT format = RegisterClipboardFormatW(name);
        if (format == 0 || !IsClipboardFormatAvailable(format)) continue;
        if (std::optional<Image> img = decoded(globalBytes(GetClipboardData(format)))) return img;
    }
    return std::nullopt;
}

// Serves both CF_DIB and CF_DIBV5. The packed DIB gets a BMP file header and then goes through the
// ordinary picture decoder.
std::optional<Image> fromDIB(UINT format) {
    if (!IsClipboardFormatAvailable(format)) return std::nullopt;
    std::optional<std::string> dib = globalBytes(GetClipboardData(format));
    if (!dib || dib->size() < kMinDIBBytes) return std::nullopt;
    return decoded(dibToBMP(*dib));
}

std::optional<Image> hbitmapToImage(HBITMAP bitmap) {
    BITMAP bm{};
    // Anything but a completely filled BITMAP structure counts as failure.
    if (!bitmap || GetObjectW(bitmap, sizeof bm, &bm) != int(sizeof bm)) return std::nullopt;
    // The product is formed in 64 bits, so large dimensions cannot overflow before the limit
    // check.
    if (bm.bmWidth <= 0 || bm.bmHeight <= 0 || (long long)bm.bmWidth * bm.bmHeight > kMaxBitmapPixels)
        return std::nullopt;
    // GetDIBits needs a device context. The screen's is borrowed and released right after the
    // copy.
    HDC screen = GetDC(nullptr);
    if (!screen) return std::nullopt;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = bm.bmWidth;
    info.bmiHeader.biHeight = -bm.bmHeight;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    // Asks for 32-bit rows: 4 bytes per pixel with no row padding, so the buffer below is exactly
    // width*4*height bytes.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> pixels(size_t(bm.bmWidth) * 4 * size_t(bm.bmHeight));
    int rows = GetDIBits(screen, bitmap, 0, UINT(bm.bmHeight), pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // Zero rows means the copy failed; any positive count is accepted.
    if (rows <= 0) return std::nullopt;
    Image img(bm.bmWidth, bm.bmHeight);
    // GetDIBits writes blue, green, red, unused. Each pixel is reordered and made opaque, so bytes
    // 10,20,30,0 become 30,20,10,255.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        img.rgba[i] = pixels[i + 2];
        img.rgba[i + 1] = pixels[i + 1];
        img.rgba[i + 2] = pixels[i];
        img.rgba[i + 3] = 255;
    }
    return img;
}

std::optional<Image> fromBitmap() {
    if (!IsClipboardFormatAvailable(CF_BITMAP)) return std::nullopt;
    return hbitmapToImage(static_cast<HBITMAP>(GetClipboardData(CF_BITMAP)));
}

std::optional<Image> fromDropList() {
    if (!IsClipboardFormatAvailable(CF_HDROP)) return std::nullopt;
    auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
    if (!drop) return std::nullopt;
    // With a null buffer, DragQueryFileW gives the length of the first name without its
    // terminator; 0 ends the search.
    UINT len = DragQueryFileW(drop, 0, nullptr, 0);
    if (len == 0) return std::nullopt;
    std::wstring name(size_t(len) + 1, L'\0');
    // The buffer has room for the terminator. The string is then cut to the count actually copied.
    UINT got = DragQueryFileW(drop, 0, name.data(), len + 1);
    name.resize(got);
    std::string path = Trimmed(win::Narrow(name));
    // Only the first dropped file is considered; a name that does not look like a picture ends
    // this source.
    if (!IsLikelyImageFilename(path)) return std::nullopt;
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) return std::nullopt;
    // Reads at most one byte past the limit, so an over-limit file is detected without reading all
    // of it.
    std::string data(kMaxImageBytes + 1, '\0');
    in.read(data.data(), std::streamsize(data.size()));
    data.resize(size_t(in.gcount()));
    if (data.empty() || data.size() > kMaxImageBytes) return std::nullopt;
    return decoded(data);
}

}  // namespace

// The scope keeps the clipboard open while each source is tried and closes it on each return.
Result<Image> clipboardImage() {
    OpenClipboardScope clipboard;
    if (!clipboard.open()) return Fail(ErrNoClipboardImage());
    if (std::optional<Image> img = fromRegisteredPNG()) return std::move(*img);
    if (std::optional<Image> img = fromDIB(CF_DIB)) return std::move(*img);
    if (std::optional<Image> img = fromDIB(CF_DIBV5)) return std::move(*img);
    if (std::optional<Image> img = fromBitmap()) return std::move(*img);
    if (std::optional<Image> img = fromDropList()) return std::move(*img);
    return Fail(ErrNoClipboardImage());
}

}  // namespace ovrin::qr
