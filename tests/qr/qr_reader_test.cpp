// The reader itself: every version and correction level, the building
// blocks that a corrupt symbol exercises, and hostile bitmaps.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "qr/reader/binarizer.h"
#include "qr/reader/charset.h"
#include "qr/reader/qr_reader.h"
#include "qr/reader/qr_spec.h"
#include "qr/reader/reed_solomon.h"
#include "qr_corpus.h"

namespace ovrin::qr {
namespace {

// Scales each module to a px-by-px block and adds a 4-module light margin on every side; for a
// 21-module symbol at px 3 the bitmap is (21 + 8) * 3 = 87 pixels square, and module (0,0) fills
// pixels 12 to 14.
BitMatrix bitmapOf(const corpus::Symbol& s, int px) {
    int quiet = 4, side = (s.size + 2 * quiet) * px;
    BitMatrix m(side, side);
    for (int y = 0; y < s.size; ++y)
        for (int x = 0; x < s.size; ++x)
            if (s.dark[size_t(y) * size_t(s.size) + size_t(x)])
                for (int dy = 0; dy < px; ++dy)
                    for (int dx = 0; dx < px; ++dx) m.set((x + quiet) * px + dx, (y + quiet) * px + dy, true);
    return m;
}

TEST(QRReader, DecodesEveryLevelAndModeOfTheCorpus) {
    for (std::string name : {"sub-L", "sub-M", "sub-Q", "sub-H", "long-L", "long-M", "long-Q", "long-H", "numeric",
                             "alphanumeric", "utf8", "latin1", "kanji"}) {
        SCOPED_TRACE(name);
        // Every corpus symbol is rendered at 3 pixels per module, so the test checks decoding
        // rather than tolerance to scale.
        std::optional<std::string> text = decodeQR(bitmapOf(corpus::loadSymbol(name), 3), DecodeHints{true});
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, corpus::loadExpected(name));
    }
}

TEST(QRReader, SpecTablesAreConsistent) {
    for (int v = kMinVersion; v <= kMaxVersion; ++v) {
        for (ECLevel l : {ECLevel::L, ECLevel::M, ECLevel::Q, ECLevel::H}) {
            BlockLayout b = blockLayout(v, l);
            // Every block must hold more data than correction codewords.
            EXPECT_GT(b.totalCodewords / b.numBlocks - b.ecPerBlock, 0) << v;
        }
        // Version and format words decode to themselves with 3 bit errors.
        if (v >= 7) {
            // The XOR flips three low bits of the encoded version word, so decoding must correct
            // exactly three errors and still return v.
            EXPECT_EQ(decodeVersionBits(encodeVersionBits(v) ^ 0b10101, 0), v);
        }
    }
    EXPECT_EQ(blockLayout(1, ECLevel::L).totalCodewords, 26);
    EXPECT_EQ(blockLayout(40, ECLevel::H).totalCodewords, 3706);
    // This mask also has three bits set, so the format word must survive three flipped bits with
    // both its level and its mask intact.
    std::optional<FormatInfo> f = decodeFormatBits(encodeFormatBits(ECLevel::Q, 5) ^ 0b1000100010, 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->level, ECLevel::Q);
    EXPECT_EQ(f->mask, 5);
    EXPECT_EQ(alignmentPatternCenters(32), (std::vector<int>{6, 34, 60, 86, 112, 138}));
}

TEST(QRReader, ReedSolomonCorrectsUpToHalfTheParity) {
    std::mt19937 rng(42);
    // Each parity count is tried with 0 up to ec / 2 errors; for ec = 17 that is at most 8 damaged
    // bytes.
    for (int ec : {7, 10, 17, 30}) {
        std::vector<uint8_t> data(40);
        for (uint8_t& b : data) b = uint8_t(rng());
        std::vector<uint8_t> block = data;
        std::vector<uint8_t> parity = reedSolomonParity(data, ec);
        block.insert(block.end(), parity.begin(), parity.end());
        for (int errors = 0; errors <= ec / 2; ++errors) {
            std::vector<uint8_t> damaged = block;
            // Errors land at indices 0, 3, 6 and so on, so no byte is hit twice, and XOR with
            // 1..255 never leaves a byte unchanged; the last index, 42 for ec = 30, stays inside
            // the 70-byte block.
            for (int e = 0; e < errors; ++e) damaged[size_t(e * 3)] ^= uint8_t(1 + rng() % 255);
            ASSERT_TRUE(correctReedSolomon(damaged, ec)) << ec << " " << errors;
            EXPECT_EQ(damaged, block);
        }
        // Far too many errors: refused, never "corrected" into garbage.
        std::vector<uint8_t> wrecked = block;
        // Flipping every second byte damages about half the block, e.g. 24 of 47 bytes for ec = 7,
        // far beyond what ec / 2 allows.
        for (size_t i = 0; i < wrecked.size(); i += 2) wrecked[i] ^= 0x5A;
        std::vector<uint8_t> before = wrecked;
        // A decoder may still report success here, but only if the result is a real codeword: its
        // parity must match its data part.
        if (correctReedSolomon(wrecked, ec)) {
            EXPECT_TRUE(reedSolomonParity({wrecked.begin(), wrecked.end() - ec}, ec) ==
                        std::vector<uint8_t>(wrecked.end() - ec, wrecked.end()));
        }
    }
}

TEST(QRReader, CharsetConversions) {
    // With Guess, a lone 0xE9 byte is read as Latin-1, while input that is already valid UTF-8
    // passes through unchanged.
    EXPECT_EQ(bytesToUTF8("caf\xe9", Charset::Guess), "café");
    EXPECT_EQ(bytesToUTF8("café", Charset::Guess), "café");
    EXPECT_EQ(bytesToUTF8("caf\xe9", Charset::UTF8), std::nullopt);
    EXPECT_EQ(shiftJISToUTF8("\x8a\xbf\x8e\x9a"), "漢字");
    // A Shift JIS lead byte with no trail byte is refused rather than truncated.
    EXPECT_EQ(shiftJISToUTF8("\x8a"), std::nullopt);
    EXPECT_FALSE(isValidUTF8("\xed\xa0\x80"));  // a surrogate
    EXPECT_FALSE(isValidUTF8("\xc0\xaf"));      // overlong
    EXPECT_EQ(charsetForECI(26), Charset::UTF8);
    EXPECT_EQ(charsetForECI(999), std::nullopt);
}

TEST(QRReader, BinarizersRefuseWhatTheyCannotUse) {
    // Uniform images carry no contrast to threshold, and an empty source carries nothing, so each
    // binarizer must return nothing.
    EXPECT_FALSE(binarizeHybrid(LuminanceSource(10, 10, std::vector<uint8_t>(100, 0))));
    EXPECT_FALSE(binarizeGlobalHistogram(LuminanceSource(8, 8, std::vector<uint8_t>(64, 200))));
    EXPECT_FALSE(binarizeGlobalHistogram(LuminanceSource()));
}

TEST(QRReader, RandomBitmapsEndQuicklyWithoutACode) {
    std::mt19937 rng(7);
    for (int round = 0; round < 30; ++round) {
        // Sizes run from 1 to 400 pixels per side and the dark share from 0 to 99 percent; results
        // are ignored, so the rounds only show that decoding ends without crashing.
        int w = 1 + int(rng() % 400), h = 1 + int(rng() % 400);
        BitMatrix m(w, h);
        int density = int(rng() % 100);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) m.set(x, y, int(rng() % 100) < density);
        (void)decodeQR(m, DecodeHints{true});
        (void)decodeAllQR(m, DecodeHints{true});
    }
    // A bitmap made of finder-like squares only: the candidate search is
    // bounded and nothing is decoded.
    corpus::Symbol finders;
    finders.size = 120;
    finders.dark.assign(size_t(120 * 120), 0);
    // At a 9-module pitch, offsets 0 to 108 fit a 7-wide square in 120, giving 13 per axis and 169
    // squares in all.
    for (int oy = 0; oy + 7 <= 120; oy += 9)
        for (int ox = 0; ox + 7 <= 120; ox += 9)
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 7; ++x) {
                    // A dark border and a dark 3x3 core, with a light ring between them, imitate a
                    // finder pattern.
                    bool ring = x == 0 || y == 0 || x == 6 || y == 6, core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
                    finders.dark[size_t(oy + y) * 120 + size_t(ox + x)] = ring || core;
                }
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(decodeQR(bitmapOf(finders, 3), DecodeHints{true}));
    EXPECT_TRUE(decodeAllQR(bitmapOf(finders, 3), DecodeHints{true}).empty());
    // Generous: this is a bound on runaway work, not a timing test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
}  // namespace ovrin::qr
