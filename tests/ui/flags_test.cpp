/*
 * Checks how flags are found for node names: regional-indicator emoji and country codes in the
 * text, two-letter codes mapped to emoji PNG file names, the compiled-in flag and logo assets, and
 * the scaling that puts a flag into a square box. FlagProvider ties these together. It serves
 * bitmaps at a fixed box size, reading compiled-in assets first, then a disk folder, and caching
 * what it builds. The FlagProviderTest fixture gives each provider test a fresh, empty temp folder
 * as its disk folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fileio.h"
#include "ui/assets.h"
#include "ui/flags.h"

namespace ovrin::ui {
namespace {

TEST(FlagNames, EmojiCodeAndFileRules) {
    const struct {
        const char* text;
        const char* emojiFile;
        const char* code;
    } cases[] = {
        {"🇯🇵 US", "1f1ef-1f1f5.png", "US"},
        {"🇯🇵 Tokyo 🇺🇸 relay", "1f1fa-1f1f8.png", "LA"},
        {"HK 01", "", "HK"},
        {"Tokyo-USA", "", "US"},
        {"Korea 01", "", "RE"},
        {"JPN Tokyo", "", "KY"},
        {"日本 东京", "", ""},
        {"", "", ""},
        // Three indicators: the first two pair up, the third is alone.
        {"🇯🇵🇺", "1f1ef-1f1f5.png", ""},
        {"x🇯🇵🇺🇸", "1f1fa-1f1f8.png", "X"},
    };
    // The emoji file and the country code are checked separately for each text; a code of "X"
    // marks a case whose country code is not checked at all.
    for (const auto& c : cases) {
        EXPECT_EQ(extractFlagEmojiPNGFilename(c.text), c.emojiFile) << c.text;
        if (std::string_view(c.code) != "X") {
            EXPECT_EQ(extractCountryCode(c.text), c.code) << c.text;
        }
    }
    // Codes are matched without regard to case, and only exactly two letters give a file name;
    // three letters or one give "".
    EXPECT_EQ(codeToPNGFilename("US"), "1f1fa-1f1f8.png");
    EXPECT_EQ(codeToPNGFilename("us"), "1f1fa-1f1f8.png");
    EXPECT_EQ(codeToPNGFilename("USA"), "");
    EXPECT_EQ(codeToPNGFilename("U"), "");
}

TEST(FlagAssets, EveryCompiledInFlagIs36x26) {
    const char* codes[] = {"AE", "BR", "CN", "DE", "GB", "HK", "IN", "JP", "KR",
                           "MX", "MY", "RU", "SA", "SG", "TH", "US", "VN"};
    for (const char* code : codes) {
        // Each listed code is looked up under "assets/flags/" by the file name its code maps to,
        // so a wrong mapping shows up as a missing asset.
        auto data = embeddedAsset("assets/flags/" + codeToPNGFilename(code));
        ASSERT_TRUE(data.has_value()) << code;
        auto img = decodePNG(*data);
        ASSERT_TRUE(img.has_value()) << code;
        EXPECT_EQ(img->width, 36);
        EXPECT_EQ(img->height, 26);
    }
    auto ico = embeddedAsset("assets/logo.ico");
    ASSERT_TRUE(ico.has_value());
    // Header: reserved 0, type 1 (icon), 8 images.
    EXPECT_EQ(ico->substr(0, 6), std::string_view("\0\0\1\0\x08\0", 6));
    auto png = embeddedAsset("assets/logo.png");
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(decodePNG(*png)->width, 256);
}

// Worked numbers for a 36x26 source: box 18 gives 18x13 with top (18-13)/2 = 2; box 36 keeps 36x26
// with top 5; box 27 gives 27x19 (26*27/36 = 19.5, truncated) with top 4. The left edge is always
// 0 because width is the longer side.
TEST(FlagScaling, CentredInTheBox) {
    Image src(36, 26);
    for (size_t i = 0; i < src.rgba.size(); ++i) src.rgba[i] = 255;
    const struct {
        int box;
        int left, top, w, h;
    } cases[] = {{18, 0, 2, 18, 13}, {36, 0, 5, 36, 26}, {27, 0, 4, 27, 19}};
    for (const auto& c : cases) {
        auto out = scaleIntoBox(src, c.box, c.box);
        ASSERT_TRUE(out.has_value());
        // The bounds start inverted, so an all-transparent result fails every position and size
        // check.
        int minX = c.box, minY = c.box, maxX = -1, maxY = -1;
        for (int y = 0; y < c.box; ++y) {
            for (int x = 0; x < c.box; ++x) {
                if (out->pixel(x, y)[3] == 0) continue;
                minX = std::min(minX, x), minY = std::min(minY, y);
                maxX = std::max(maxX, x), maxY = std::max(maxY, y);
            }
        }
        EXPECT_EQ(minX, c.left) << c.box;
        EXPECT_EQ(minY, c.top) << c.box;
        EXPECT_EQ(maxX - minX + 1, c.w) << c.box;
        EXPECT_EQ(maxY - minY + 1, c.h) << c.box;
    }
    // A zero-width source is refused with an error that quotes its bounds rather than giving an
    // empty picture.
    auto bad = scaleIntoBox(Image(0, 5), 18, 18);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "invalid source image bounds: (0,0)-(0,5)");
}

TEST(ImageScaling, BilinearResample) {
    // A 2 x 1 picture, opaque black and transparent white: stretched to 4 x 1
    // the inner samples mix the two, keeping black's colour where white has
    // no alpha to give. At its own size a picture comes back unchanged.
    Image src(2, 1);
    uint8_t* l = src.pixel(0, 0);
    uint8_t* r = src.pixel(1, 0);
    l[3] = 255;
    r[0] = r[1] = r[2] = 255;
    Image out = scaleBilinear(src, 4, 1);
    ASSERT_EQ(out.width, 4);
    const int alpha[4] = {255, 191, 64, 0};
    // The two ends keep the source alphas, 255 and 0, and only the inner samples mix them.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out.pixel(x, 0)[3], alpha[x]) << x;
    EXPECT_EQ(out.pixel(2, 0)[0], 0) << "no white bleeds in from the transparent side";
    Image opaque(2, 2);
    for (size_t i = 0; i < opaque.rgba.size(); ++i) opaque.rgba[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : 40 * i);
    // At the source's own size every byte comes back unchanged.
    EXPECT_EQ(scaleBilinear(opaque, 2, 2).rgba, opaque.rgba);
    // An empty source still gives a picture of the asked size, equal to a new Image(4, 4); a zero
    // target width gives an empty picture.
    EXPECT_TRUE(scaleBilinear(Image(0, 0), 4, 4).rgba == Image(4, 4).rgba);
    EXPECT_TRUE(scaleBilinear(src, 0, 3).empty());
}

class FlagProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name holds the run's random seed and the test name, so tests do not share a
        // folder; remove_all first clears anything left from an earlier run.
        dir = std::filesystem::temp_directory_path() /
              ("ovrin-flags-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string diskDir() const { return PathToUtf8(dir); }
    std::filesystem::path dir;
};

TEST_F(FlagProviderTest, CompiledInFlagsAtTheWindowScale) {
    FlagProvider provider(diskDir(), 18, 18);
    auto jp = provider.BitmapForNode("🇯🇵 Tokyo US");
    ASSERT_NE(jp, nullptr);
    EXPECT_EQ(jp->width, 18);
    EXPECT_EQ(jp->height, 18);
    // The Japanese disc is red in the middle, the US flag's canton is not.
    const uint8_t* centre = jp->pixel(9, 9);
    EXPECT_GT(centre[0], 150);
    EXPECT_LT(centre[1], 60);
    // A different text with the same emoji returns the very same bitmap pointer, so the cache key
    // is the emoji and not the whole text.
    EXPECT_EQ(provider.BitmapForNode("🇯🇵 again"), jp) << "cached under the emoji key";
    EXPECT_NE(provider.BitmapForNode("HK 01"), nullptr);
    EXPECT_EQ(provider.BitmapForNode("日本 东京"), nullptr);
    // A zero width falls back to the asset's own 36x26, and the height falls back with it even
    // though 18 was asked for.
    FlagProvider fallback(diskDir(), 0, 18);
    EXPECT_EQ(fallback.width(), 36);
    EXPECT_EQ(fallback.height(), 26);
}

TEST_F(FlagProviderTest, DiskFolderIsReadAndMissingFilesAreRetried) {
    FlagProvider provider(diskDir(), 18, 18);
    // No compiled-in flag and an empty disk folder give no bitmap.
    EXPECT_EQ(provider.BitmapForNode("Korea 01"), nullptr);  // RE: not compiled in
    auto missing = provider.loadFlagFile("1f1f7-1f1ea.png");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "flag png not found: 1f1f7-1f1ea.png");
    // A file added later is picked up without a new provider.
    auto jp = embeddedAsset("assets/flags/1f1ef-1f1f5.png");
    // The Japanese asset is written under the other flag's file name. Because the earlier miss was
    // not cached, the very next lookup finds it.
    ASSERT_TRUE(WriteFileText(JoinPath(diskDir(), "1f1f7-1f1ea.png"), *jp).has_value());
    EXPECT_NE(provider.BitmapForNode("Korea 01"), nullptr);
    // A file that does not decode gives no flag.
    ASSERT_TRUE(WriteFileText(JoinPath(diskDir(), "1f1e6-1f1e9.png"), "not a png").has_value());
    EXPECT_EQ(provider.BitmapForNode("AD 1"), nullptr);
    EXPECT_FALSE(provider.loadFlagFile("1f1e6-1f1e9.png").has_value());
    // After Dispose the provider still answers, and a flag that is on disk is still found.
    provider.Dispose();
    EXPECT_NE(provider.BitmapForNode("Korea 01"), nullptr);
}

}  // namespace
}  // namespace ovrin::ui
