// The import dialog's texts for picture and camera errors, and the choice
// of the dropped file.
#include <gtest/gtest.h>

#include "qr/camera.h"
#include "qr/clipboard.h"
#include "qr/errors.h"
#include "ui/qr_import.h"

namespace ovrin::ui {
namespace {

// Returns the English half of a text pair, and chinese below returns the other half; each is
// passed where the code under test expects its translation function, so one call site checks both
// languages.
std::string english(std::string_view en, std::string_view) { return std::string(en); }
std::string chinese(std::string_view, std::string_view zh) { return std::string(zh); }

// qrDecodeErrorText has two outcomes: the not-found text when the error is, or wraps at any depth,
// the qr::ErrQRNotFound identity, and the unreadable text for every other error, including
// clipboard and file errors.
TEST(QRImport, DecodeErrorTexts) {
    const std::string notFoundEn = "Could not find a QR code in that image.", notFoundZh = "图片中未识别到二维码";
    const std::string unreadableEn = "Could not read that image.", unreadableZh = "无法读取该图片";
    struct Case {
        const char* name;
        Error err;
        bool notFound;
    };
    // The wrapped cases nest ErrQRNotFound one and two levels deep, so the lookup must follow the
    // whole wrap chain rather than compare only the outer error.
    const Case cases[] = {
        {"qr not found", qr::ErrQRNotFound(), true},
        {"qr not found, wrapped", Error::Wrap("decode clipboard: qr not found", qr::ErrQRNotFound()), true},
        {"qr not found, wrapped twice",
         Error::Wrap("a: b: qr not found", Error::Wrap("b: qr not found", qr::ErrQRNotFound())), true},
        {"image unreadable", qr::ErrImageUnreadable(), false},
        {"no clipboard image", qr::ErrNoClipboardImage(), false},
        {"a file error", Error::New("open C:\\x.png: The system cannot find the file specified."), false},
        // Identity decides, not the text.
        {"another error with the same text", Error::New("qr not found"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same error goes through both translators, so which text is chosen must not depend on
        // the language.
        EXPECT_EQ(qrDecodeErrorText(english, c.err), c.notFound ? notFoundEn : unreadableEn);
        EXPECT_EQ(qrDecodeErrorText(chinese, c.err), c.notFound ? notFoundZh : unreadableZh);
    }
}

// cameraHintText sorts camera errors into three hints: access denied, no camera, and any other
// failure. The qr::mfMapHR results are dereferenced, so the test expects a mapped error for each
// of these three codes.
TEST(QRImport, CameraHintTexts) {
    // The enum values index texts below, so their order must match the order of the text pairs.
    enum Hint { denied, none, other };
    const std::pair<std::string, std::string> texts[] = {
        {"Camera access is blocked. Allow desktop apps to use the camera in Windows Settings > Privacy > Camera. You "
         "can still paste or choose an image.",
         "扫描二维码需要摄像头权限。请在 Windows 设置 > 隐私 > 相机 中允许桌面应用使用相机。仍可粘贴或选择图片。"},
        {"No camera detected. You can still paste or choose an image.", "未检测到摄像头。仍可粘贴或选择图片。"},
        {"Could not open the camera. You can still paste or choose an image.", "无法打开摄像头。仍可粘贴或选择图片。"},
    };
    struct Case {
        const char* name;
        Error err;
        Hint hint;
    };
    // A plain error whose text reads "no camera" still gets the generic hint, so the choice goes
    // by error identity and not by its text; a closed camera also counts as other.
    const Case cases[] = {
        {"camera denied", qr::ErrCameraDenied(), denied},
        {"E_ACCESSDENIED", *qr::mfMapHR(0x80070005u), denied},
        {"camera denied, wrapped", Error::Wrap("open camera: camera denied", qr::ErrCameraDenied()), denied},
        {"no camera", qr::ErrNoCamera(), none},
        {"no capture device result", *qr::mfMapHR(0xC00DABE2u), none},
        {"camera capture with a code", *qr::mfMapHR(0x8000FFFFu), other},
        {"camera closed", qr::ErrCameraClosed(), other},
        {"anything else", Error::New("no camera"), other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cameraHintText(english, c.err), texts[c.hint].first);
        EXPECT_EQ(cameraHintText(chinese, c.err), texts[c.hint].second);
    }
}

// A path written with '/' in the form the platform cleans it to.
std::string native(std::string p) {
#ifdef _WIN32
    // On Windows only, each '/' becomes '\\', so one expected path written with '/' serves both
    // platforms; elsewhere the path comes back unchanged.
    for (char& c : p) {
        if (c == '/') c = '\\';
    }
#endif
    return p;
}

// firstDroppedImagePath trims each path and returns the first whose name ends in a picture
// extension, in any letter case (Code.PNG). When there is none, it falls back to the first path.
// The result is normalised, with "." and ".." resolved, and blank or missing paths give an empty
// string.
TEST(QRImport, FirstDroppedImagePath) {
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::string want;
    };
    const Case cases[] = {
        {"three files, the second a picture", {"/d/notes.txt", "/d/code.png", "/d/other.jpg"}, "/d/code.png"},
        {"one text file", {"/d/notes.txt"}, "/d/notes.txt"},
        {"the picture trimmed and cleaned", {"/d/a.txt", "  /d/sub/../shots/./Code.PNG \n"}, "/d/shots/Code.PNG"},
        {"no picture: the first, trimmed and cleaned", {" /d/./x/../notes.txt\t", "/d/b.txt"}, "/d/notes.txt"},
        {"a blank path before a picture", {"   ", "/d/code.gif"}, "/d/code.gif"},
        {"a name that only ends like a picture once trimmed", {"/d/a.doc", "/d/code.webp  "}, "/d/code.webp"},
        {"only blank paths", {" ", "\t"}, ""},
        {"an empty path", {""}, ""},
        {"no paths", {}, ""},
        {"non-ASCII names keep their bytes", {"/d/订阅.txt", "/d/二维码.jpeg"}, "/d/二维码.jpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected path is converted with native so it matches the platform's separator form.
        EXPECT_EQ(firstDroppedImagePath(c.paths), native(c.want));
    }
}

#ifdef _WIN32
// Drive paths come back with '/' turned into '\\' and ".." resolved.
TEST(QRImport, FirstDroppedImagePathWithDrivesAndShares) {
    EXPECT_EQ(firstDroppedImagePath({"C:\\Users\\me\\a.txt", "C:/Users/me/Pictures/../code.png"}),
              "C:\\Users\\me\\code.png");
    // Files on a network share keep the share.
    EXPECT_EQ(firstDroppedImagePath({"\\\\server\\share\\.\\code.bmp"}), "\\\\server\\share\\code.bmp");
    // A forward-slash share path with surrounding spaces is trimmed and returned in backslash
    // form, keeping the share.
    EXPECT_EQ(firstDroppedImagePath({" //server/share/a/../code.png "}), "\\\\server\\share\\code.png");
    // ".." directly under the share does not climb out of it, so the result stays on the same
    // share.
    EXPECT_EQ(firstDroppedImagePath({"\\\\server\\share\\..\\notes.txt"}), "\\\\server\\share\\notes.txt");
}
#endif

}  // namespace
}  // namespace ovrin::ui
