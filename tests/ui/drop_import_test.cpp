// Dropped files through the real picture decoder: what the user is told for
// each kind of file, and the link a code carries reaching the import.
#include <gtest/gtest.h>

#include "base/fileio.h"
#include "qr/image_decode.h"
#include "qr/qr_decode.h"
#include "qr_corpus.h"
#include "shell_test_harness.h"
#include "temp_dir.h"

namespace ovrin::ui {
namespace {

namespace corpus = qr::corpus;

TEST(DroppedFiles, EachKindOfFileEndsInItsTextOrTheImport) {
    testing::TempDir dir;
    // Writes the bytes into the test's temp folder and returns the path; a failed write is
    // reported but the path is still returned.
    auto file = [&](const std::string& name, const std::string& bytes) {
        std::string path = JoinPath(dir.path(), name);
        EXPECT_TRUE(WriteFileText(path, bytes));
        return path;
    };
    // The code picture is the "sub-M" symbol rendered at a factor of 6; link is the text that
    // symbol is expected to decode to.
    std::string code = corpus::encodePNG(corpus::render(corpus::loadSymbol("sub-M"), 6));
    std::string link = corpus::loadExpected("sub-M");
    std::string noCode = corpus::encodePNG(corpus::canvas(320, 240, 7));
    // One byte past the decoder's size limit, all zero bytes, so it is refused for its size and
    // not its content.
    std::string huge(qr::kMaxImageBytes + 1, '\0');

    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string box;       // "" when no box
        std::string imported;  // "" when nothing is imported
    } cases[] = {
        {"a picture with a code, after a text file", {file("notes.txt", "hello"), file("code.png", code)}, "", link},
        {"a text file alone", {file("readme.txt", "https://a.example/sub/abc")}, "Notice: Could not read that image.", ""},
        {"text under a picture's name", {file("fake.png", "not a picture")}, "Notice: Could not read that image.", ""},
        {"a picture too large to read", {file("huge.png", huge)}, "Notice: Could not read that image.", ""},
        {"a picture without a code", {file("photo.png", noCode)}, "Notice: Could not find a QR code in that image.", ""},
        {"a picture that is gone", {JoinPath(dir.path(), "gone.png")}, "Notice: Could not read that image.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness per case keeps boxes and call counts from carrying over between cases.
        ShellHarness h;
        h.bk.autoConnect = false;
        // Drops go through the real file decoder rather than a stub, so each outcome comes from
        // actual decoding.
        h.decodeQRFile = [](const std::string& path) { return qr::DecodeQRFromFile(path); };
        h.make();
        h.ctl->start();
        // Draining after start settles the startup work, so only the drop's effects are seen
        // afterwards.
        h.drain();
        h.ctl->onDropFiles(c.files);
        h.drain();
        EXPECT_EQ(h.view.boxes, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
        // count matches by prefix, so this counts every import whatever its link; the check below
        // then pins the exact link.
        EXPECT_EQ(h.bk.count("ImportSubscriptionURL"), c.imported.empty() ? 0 : 1);
        if (!c.imported.empty()) {
            EXPECT_EQ(h.bk.count("ImportSubscriptionURL " + c.imported), 1);
        }
    }
}

}  // namespace
}  // namespace ovrin::ui
