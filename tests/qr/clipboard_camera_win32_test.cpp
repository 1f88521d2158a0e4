// The Windows clipboard reader and the camera under Wine.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "qr/camera.h"
#include "qr/clipboard.h"
#include "qr/media_foundation_win32.h"
#include "qr/qr_decode.h"
#include "qr_corpus.h"

namespace ovrin::qr {
namespace {

// Copies `bytes` into a new movable global memory block and returns its handle unlocked; the block
// is handed to setClipboard, which gives it to the clipboard, and nothing here frees it.
HGLOBAL globalOf(const std::string& bytes) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// Replaces the clipboard content with the given formats.
void setClipboard(const std::vector<std::pair<UINT, HANDLE>>& items) {
    // EmptyClipboard runs before any SetClipboardData so formats left by an earlier test are gone;
    // with an empty `items` the clipboard ends up holding nothing. ASSERT_TRUE in a void helper
    // returns only from this helper, not from the calling test.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    for (const auto& [format, handle] : items) SetClipboardData(format, handle);
    CloseClipboard();
}

// Every clipboard test uses the symbol sub-M drawn at 5 px per module with the default 4-module
// quiet zone, and compares the result against its stored text.
std::string expected() { return corpus::loadExpected("sub-M"); }
Image code() { return corpus::render(corpus::loadSymbol("sub-M"), 5); }

// Reads whatever clipboardImage finds and runs the robust decoder on it; a failed ASSERT ends only
// this helper, so the test still goes on to its next clipboard state.
void expectCode() {
    Result<Image> img = clipboardImage();
    ASSERT_TRUE(img) << img.error().message();
    Result<std::string> text = decodeQRFromImageRobust(std::make_shared<const Image>(std::move(*img)));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, expected());
}

// The error must be the specific no-image one, so a clipboard entry that failed with some other
// error would make this check fail.
void expectNoImage() {
    Result<Image> img = clipboardImage();
    ASSERT_FALSE(img);
    EXPECT_TRUE(img.error().is(ErrNoClipboardImage()));
}

TEST(Clipboard, RegisteredPNGIsPreferred) {
    // A browser puts PNG and a DIB; the DIB here is garbage, so only the PNG decodes.
    setClipboard({{RegisterClipboardFormatW(L"PNG"), globalOf(corpus::encodePNG(code()))},
                  {CF_DIB, globalOf(std::string(64, '\x01'))}});
    // Both handles are placed in one open of the clipboard; decoding the expected text can only
    // come from the PNG entry.
    expectCode();
}

TEST(Clipboard, BitFieldDIBOnly) {
    Image img = code();
    // Builds a 40-byte bitmap info header by hand: size at 0, width at 4, height at 8, planes at
    // 12, bit count at 14, compression at 16; all later fields stay zero.
    std::string dib(40, '\0');
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(dib.data() + at, &v, 4); };
    put32(0, 40);
    put32(4, uint32_t(img.width));
    // A negative height marks the rows as stored top-down, so the image rows can be appended in
    // their own order.
    put32(8, uint32_t(-img.height));
    dib[12] = 1;
    dib[14] = 32;
    put32(16, 3);  // BI_BITFIELDS
    // With bit-field compression and a 40-byte header, the red, green and blue masks follow the
    // header as three separate 32-bit values.
    for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu}) dib.append(reinterpret_cast<const char*>(&mask), 4);
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        // Each pixel is little-endian 0x00RRGGBB, that is the bytes B, G, R, 0, matching the
        // masks; 32-bit rows need no padding.
        char px[4] = {char(img.rgba[i + 2]), char(img.rgba[i + 1]), char(img.rgba[i]), 0};
        dib.append(px, 4);
    }
    setClipboard({{CF_DIB, globalOf(dib)}});
    expectCode();
}

TEST(Clipboard, BitmapHandlesAndTheirLimit) {
    Image img = code();
    // The 32-bit bits passed to CreateBitmap are B, G, R, X per pixel, so red and blue are swapped
    // from the RGBA image and the fourth byte is set to 255.
    std::vector<uint8_t> bgra(img.rgba.size());
    for (size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = img.rgba[i + 2], bgra[i + 1] = img.rgba[i + 1], bgra[i + 2] = img.rgba[i], bgra[i + 3] = 255;
    }
    // CF_BITMAP takes the HBITMAP itself rather than a global memory block.
    HBITMAP bmp = CreateBitmap(img.width, img.height, 1, 32, bgra.data());
    ASSERT_TRUE(bmp);
    setClipboard({{CF_BITMAP, bmp}});
    expectCode();
    // A 4000 x 3000 bitmap, 12 million pixels with no initial bits; the test expects the no-image
    // error for a bitmap this large, whatever its content.
    HBITMAP huge = CreateBitmap(4000, 3000, 1, 32, nullptr);
    ASSERT_TRUE(huge);
    setClipboard({{CF_BITMAP, huge}});
    expectNoImage();
}

// Builds a CF_HDROP block: a DROPFILES header whose pFiles offset points just past itself, then
// the path as UTF-16 (fWide set), then the list terminator.
HGLOBAL dropList(const std::wstring& path) {
    std::string block(sizeof(DROPFILES), '\0');
    DROPFILES df{};
    df.pFiles = sizeof(DROPFILES);
    df.fWide = TRUE;
    std::memcpy(block.data(), &df, sizeof df);
    // The length (size + 1) * sizeof(wchar_t) includes the path's own terminating NUL.
    block.append(reinterpret_cast<const char*>(path.c_str()), (path.size() + 1) * sizeof(wchar_t));
    // This second wide NUL ends the file list, which is terminated by an empty name.
    block.append(sizeof(wchar_t), '\0');
    return globalOf(block);
}

TEST(Clipboard, CopiedFiles) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "ovrin-clip-test";
    std::filesystem::create_directories(dir);
    std::filesystem::path picture = dir / "code.png", text = dir / "notes.txt";
    // The temporary ofstream is closed at the end of this statement, so the file is complete
    // before the clipboard names it; a file that is not a picture must then give the no-image
    // error, not an unreadable-image one.
    std::ofstream(picture, std::ios::binary) << corpus::encodePNG(code());
    std::ofstream(text) << "not a picture";
    setClipboard({{CF_HDROP, dropList(picture.wstring())}});
    expectCode();
    setClipboard({{CF_HDROP, dropList(text.wstring())}});
    expectNoImage();
    std::filesystem::remove_all(dir);
}

TEST(Clipboard, EmptyClipboard) {
    // With an empty item list, setClipboard only empties the clipboard.
    setClipboard({});
    expectNoImage();
}

TEST(Camera, NoCameraUnderWine) {
    // Wine has the Media Foundation DLLs, but its MFEnumDeviceSources reports
    // no devices.
    ASSERT_TRUE(systemMFFunctions().has_value());
    // The assert above shows the Media Foundation functions loaded, so the no-camera error here
    // comes from device enumeration and not from a missing DLL.
    auto cam = openDefaultCamera();
    ASSERT_FALSE(cam);
    EXPECT_TRUE(cam.error().is(ErrNoCamera())) << cam.error().message();
}

// Stands in for every function found; never called.
INT_PTR WINAPI foundFunction() { return 0; }

TEST(Camera, AnyMissingMediaFoundationFunctionMeansNoCamera) {
    // What a system without the Media Feature Pack lacks, one function at a time.
    const std::pair<const wchar_t*, const char*> functions[] = {
        {L"mfplat.dll", "MFStartup"},
        {L"mfplat.dll", "MFShutdown"},
        {L"mfplat.dll", "MFCreateAttributes"},
        {L"mfplat.dll", "MFCreateMediaType"},
        {L"mf.dll", "MFEnumDeviceSources"},
        {L"mfreadwrite.dll", "MFCreateSourceReaderFromMediaSource"},
    };
    // `asked` collects every name looked up and is never cleared; its size is checked only after
    // the first, all-found load.
    std::vector<std::string> asked;
    // fake(missing) returns a lookup that answers nullptr for the name `missing` and a dummy
    // pointer for every other name. Any dll and name pair not in `functions` fails the test.
    // `missing` is captured by value, while `asked` and `functions` are captured by reference and
    // outlive every call.
    auto fake = [&](const char* missing) {
        return [&asked, &functions, missing](const wchar_t* dll, const char* name) -> FARPROC {
            asked.push_back(name);
            bool known = false;
            for (const auto& [d, n] : functions) known = known || (std::wstring_view(d) == dll && std::string_view(n) == name);
            EXPECT_TRUE(known) << name;
            return std::string_view(name) == missing ? nullptr : &foundFunction;
        };
    };
    // With an empty `missing` no name matches, so every lookup succeeds and loading must produce a
    // value.
    EXPECT_TRUE(loadMFFunctions(fake("")).has_value());
    EXPECT_EQ(asked.size(), std::size(functions)) << "every function is looked up";
    // Each round makes exactly one function missing; loadMFFunctions must then give nullopt, and
    // openMFCamera must turn that empty optional into ErrNoCamera.
    for (const auto& [dll, name] : functions) {
        SCOPED_TRACE(name);
        std::optional<MFFunctions> mf = loadMFFunctions(fake(name));
        EXPECT_FALSE(mf.has_value());
        auto cam = openMFCamera(mf);
        ASSERT_FALSE(cam);
        EXPECT_TRUE(cam.error().is(ErrNoCamera())) << cam.error().message();
    }
}

}  // namespace
}  // namespace ovrin::qr
