#include <gtest/gtest.h>

#include <cstring>
#include <numbers>

#include "ui/geometry.h"
#include "ui/raster.h"

namespace ovrin::ui {
namespace {

TEST(Raster, CircleCoverage) {
    Image img = rasterizeFilledCircle(10, colorAccent);
    ASSERT_EQ(img.width, 12);
    EXPECT_EQ(img.pixel(6, 6)[3], 255);
    EXPECT_EQ(img.pixel(0, 0)[3], 0);
    // Edge pixels are partly covered; colour stays unscaled.
    const uint8_t* edge = img.pixel(1, 6);
    EXPECT_GT(edge[3], 0);
    EXPECT_LT(edge[3], 255);
    EXPECT_EQ(edge[2], colorAccent.b);
    // Symmetric about the centre.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(img.pixel(x, y)[3], img.pixel(11 - x, 11 - y)[3]);
}

// The bounding box of pixels darker than the disc: the arrow.
Rect glyphBounds(const Image& img) {
    int minX = img.width, minY = img.height, maxX = -1, maxY = -1;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = img.pixel(x, y);
            if (p[3] == 255 && p[0] < 150) {
                minX = std::min(minX, x), minY = std::min(minY, y);
                maxX = std::max(maxX, x), maxY = std::max(maxY, y);
            }
        }
    }
    return Rect{minX, minY, maxX - minX + 1, maxY - minY + 1};
}

TEST(Raster, RefreshBitmapSizes) {
    for (int d : {28, 42}) {
        Image img = makeRefreshBitmap(d, colorRefreshDisc);
        ASSERT_EQ(img.width, d);
        EXPECT_EQ(img.pixel(0, 0)[3], 0) << "corners stay transparent";
        EXPECT_EQ(img.pixel(d / 2, 1)[3], 255) << "the disc reaches the top edge";
        Rect g = glyphBounds(img);
        // The arrow fills 16/28 of the disc, within the grid's 4..20 span.
        int glyph = 16 * d / 28;
        EXPECT_NEAR(g.w, glyph * 16 / 24.0, 2.0) << d;
        EXPECT_NEAR(g.h, glyph * 16 / 24.0, 2.0) << d;
        EXPECT_NEAR(g.x + g.w / 2.0, d / 2.0, 1.5) << d;
        // The arrow's outline is smoothed: pixels of the disc partly covered by it.
        int blended = 0;
        for (int y = 0; y < d; ++y) {
            for (int x = 0; x < d; ++x) {
                const uint8_t* p = img.pixel(x, y);
                if (p[3] == 255 && p[0] > colorRefreshGlyph.r + 8 && p[0] < colorRefreshDisc.r - 8) ++blended;
            }
        }
        EXPECT_GT(blended, d) << d;
    }
    EXPECT_EQ(makeRefreshBitmap(0, colorRefreshDisc).width, 0);
}

int alphaSum(const Image& img) {
    int sum = 0;
    for (size_t i = 3; i < img.rgba.size(); i += 4) sum += img.rgba[i];
    return sum;
}

TEST(Raster, RoundedRectShape) {
    const struct {
        int w, h, ew, eh;
    } cases[] = {{120, 36, 16, 16}, {41, 29, 20, 12}, {30, 12, 30, 12}, {9, 7, 40, 40}};
    for (const auto& c : cases) {
        Image img = rasterizeRoundedRect(c.w, c.h, c.ew, c.eh, 0, c.h, colorAccent);
        ASSERT_EQ(img.width, c.w);
        ASSERT_EQ(img.height, c.h);
        int ew = std::min(c.ew, c.w), eh = std::min(c.eh, c.h);
        // The corners cut (1 - pi/4) of their ew x eh boxes.
        double area = c.w * c.h - (1 - std::numbers::pi / 4) * ew * eh;
        EXPECT_NEAR(alphaSum(img) / 255.0, area, 0.01 * area + 1) << c.w << "x" << c.h;
        EXPECT_EQ(img.pixel(0, 0)[3], 0) << "the corner pixel is outside the arc";
        EXPECT_EQ(img.pixel(c.w / 2, c.h / 2)[3], 255);
        EXPECT_EQ(img.pixel(c.w / 2, 0)[3], 255) << "the top edge is on a pixel boundary";
        EXPECT_EQ(img.pixel(c.w / 2, 0)[2], colorAccent.b);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                ASSERT_EQ(img.pixel(x, y)[3], img.pixel(c.w - 1 - x, y)[3]) << x << "," << y;
                ASSERT_EQ(img.pixel(x, y)[3], img.pixel(x, c.h - 1 - y)[3]) << x << "," << y;
            }
        }
    }
    Image square = rasterizeRoundedRect(5, 4, 0, 8, 0, 4, colorAccent);
    EXPECT_EQ(alphaSum(square), 5 * 4 * 255) << "no ellipse: a plain rectangle";
    EXPECT_TRUE(rasterizeRoundedRect(0, 4, 8, 8, 0, 4, colorAccent).empty());
}

// The painter draws only the rows the corners reach: each band must be
// exactly those rows of the whole shape, and the rows between fully covered.
TEST(Raster, RoundedRectBandsMatchTheWholeShape) {
    int w = 97, h = 40, ew = 21, eh = 15, band = (eh + 1) / 2;
    Image whole = rasterizeRoundedRect(w, h, ew, eh, 0, h, colorControlFill);
    Image top = rasterizeRoundedRect(w, h, ew, eh, 0, band, colorControlFill);
    Image bottom = rasterizeRoundedRect(w, h, ew, eh, h - band, h, colorControlFill);
    ASSERT_EQ(top.height, band);
    ASSERT_EQ(bottom.height, band);
    for (int y = 0; y < band; ++y) {
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(std::memcmp(top.pixel(x, y), whole.pixel(x, y), 4), 0) << x << "," << y;
            ASSERT_EQ(std::memcmp(bottom.pixel(x, y), whole.pixel(x, h - band + y), 4), 0) << x << "," << y;
        }
    }
    for (int y = band; y < h - band; ++y) {
        for (int x = 0; x < w; ++x) ASSERT_EQ(whole.pixel(x, y)[3], 255) << x << "," << y;
    }
}

TEST(Raster, PremultipliedBGRA) {
    const struct {
        uint8_t r, g, b, a;
        uint8_t want[4];
    } cases[] = {{255, 0, 0, 255, {0, 0, 255, 255}},
                 {255, 128, 10, 128, {5, 64, 128, 128}},
                 {200, 100, 50, 0, {0, 0, 0, 0}}};
    for (const auto& c : cases) {
        Image img(1, 1);
        uint8_t* p = img.pixel(0, 0);
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        uint8_t out[4];
        toPremultipliedBGRA(img, out);
        EXPECT_EQ(std::memcmp(out, c.want, 4), 0)
            << int(out[0]) << " " << int(out[1]) << " " << int(out[2]) << " " << int(out[3]);
    }
}

TEST(Geometry, RoundingAndCentring) {
    EXPECT_EQ(roundHalfAway(2.5), 3);
    EXPECT_EQ(roundHalfAway(-2.5), -3);
    EXPECT_EQ(scaleForDPI(28, 144), 42);
    EXPECT_EQ(ovrinRectCentered(15.5, 15.5, 12.18, 2.19), (Rect{10, 15, 12, 2}));
    EXPECT_EQ(ovrinRectCentered(5, 5, 0.2, 0.2), (Rect{5, 5, 1, 1}));
    EXPECT_EQ(lightenForHover(colorConnected), (Color{70, 217, 107}));
    EXPECT_EQ(lightenForHover(Color{0, 238, 250}), (Color{18, 255, 255}));
}

TEST(Geometry, DialogButtonWidth) {
    EXPECT_EQ(dialogButtonWidth("退出"), 76);
    EXPECT_EQ(dialogButtonWidth(std::string(30, 'x')), 300);
    EXPECT_EQ(dialogButtonWidth("Hide to Tray"), 11 * 12 + 36);
}

TEST(Geometry, NodeHeaderAreasAndHits) {
    NodeHeaderAreas a = nodeHeaderAreas(268, 20, 96);
    EXPECT_EQ(a.latency, (Rect{204, 0, 64, 20}));
    EXPECT_EQ(a.settings, (Rect{152, 0, 44, 20}));
    EXPECT_EQ(nodeHeaderHitTest(a, 10), HeaderLink::None);
    EXPECT_EQ(nodeHeaderHitTest(a, 152), HeaderLink::Settings);
    EXPECT_EQ(nodeHeaderHitTest(a, 196), HeaderLink::None);
    EXPECT_EQ(nodeHeaderHitTest(a, 267), HeaderLink::Latency);
    NodeHeaderAreas narrow = nodeHeaderAreas(60, 20, 96);
    EXPECT_EQ(narrow.settings.x, 0);
    NodeHeaderAreas big = nodeHeaderAreas(402, 30, 144);
    EXPECT_EQ(big.latency.x, 402 - 96);
    EXPECT_EQ(big.settings.x, 402 - 96 - 12 - 66);
}

// Texts wider than the default areas widen them (by the pressed inset of one
// pixel a side), keeping the right edge and the gap; narrower ones change nothing.
TEST(Geometry, NodeHeaderAreasFitTheirTexts) {
    struct Case {
        HeaderLinkTextWidths text;
        Rect settings, latency;
    } cases[] = {
        {{0, 0}, {152, 0, 44, 20}, {204, 0, 64, 20}},
        {{40, 60}, {152, 0, 44, 20}, {204, 0, 64, 20}},
        {{43, 65}, {148, 0, 45, 20}, {201, 0, 67, 20}},
        {{50, 75}, {131, 0, 52, 20}, {191, 0, 77, 20}},
    };
    for (const Case& c : cases) {
        NodeHeaderAreas a = nodeHeaderAreas(268, 20, 96, c.text);
        EXPECT_EQ(a.settings, c.settings) << c.text.settings;
        EXPECT_EQ(a.latency, c.latency) << c.text.latency;
        EXPECT_EQ(a.latency.right(), 268);
    }
}

// The status line's 175 px at 96 DPI, with Segoe UI 8 pt widths (from the
// font's advance widths): the state and "No Node Selected" both fit whole.
TEST(Geometry, StatusLinePlacement) {
    Rect line{299, 111, 175, 18};
    struct Case {
        const char* what;
        int statusW, textW, flagW;
        Rect text;
        int flagX;
    } cases[] = {
        {"nothing selected", 71, 88, 0, {382, 111, 88, 18}, 0},
        {"short label with a flag", 56, 40, 18, {430, 111, 40, 18}, 408},
        {"long label cut to the room after the flag", 71, 300, 18, {400, 111, 70, 18}, 378},
        {"no room at all", 200, 50, 0, {469, 111, 1, 18}, 0},
        {"no room for the flag: it starts after the state", 150, 50, 18, {479, 111, 1, 18}, 457},
    };
    for (const Case& c : cases) {
        StatusLinePlacement p = statusLinePlacement(line, c.statusW, c.textW, c.flagW, 96);
        EXPECT_EQ(p.status, (Rect{299, 111, c.statusW, 18})) << c.what;
        EXPECT_EQ(p.text, c.text) << c.what;
        if (c.flagW) {
            EXPECT_EQ(p.flagX, c.flagX) << c.what;
        }
    }
    // At 144 DPI the gaps scale with the line.
    StatusLinePlacement big = statusLinePlacement(Rect{0, 0, 263, 27}, 107, 132, 0, 144);
    EXPECT_EQ(big.text, (Rect{263 - 6 - 132, 0, 132, 27}));
}

TEST(Geometry, NodeTableSize) {
    EXPECT_EQ(nodeTableSize(13, 268).height, 468);
    EXPECT_EQ(nodeTableSize(14, 268).height, 480);
    EXPECT_EQ(nodeTableSize(0, 268).height, 480);
    EXPECT_EQ(nodeTableSize(1, 0).width, 280);
    EXPECT_EQ(nodeTableSize(1, 100).width, 185);
    EXPECT_EQ(nodeTableSize(1, 400).width, 280);
}

// The columns fill the visible width to the pixel at every usual scale, with
// and without a vertical scroll bar; a narrow table keeps the name's minimum.
TEST(Geometry, NodeColumnsFillTheTableExactly) {
    EXPECT_EQ(nodeColumnWidthsPx(268, 268, 96), (std::array<int, 5>{22, 18, 163, 60, 5}));
    for (int dpi : {96, 120, 144, 168, 192}) {
        SCOPED_TRACE(dpi);
        int table = scaleForDPI(268, dpi);
        for (int client : {table, table - scaleForDPI(17, dpi), table + 3}) {
            std::array<int, 5> px = nodeColumnWidthsPx(client, table, dpi);
            EXPECT_EQ(px[0] + px[1] + px[2] + px[3] + px[4], std::min(client, table));
        }
        EXPECT_EQ(nodeColumnWidthsPx(scaleForDPI(150, dpi), table, dpi)[2], scaleForDPI(80, dpi));
    }
}

TEST(Geometry, CentredEditLine) {
    struct Case {
        int field, box, charHeight;
        std::optional<LineSpan> want;
    } cases[] = {
        {26, 26, 15, LineSpan{5, 21}},
        {40, 26, 15, LineSpan{12, 28}},   // the box itself centred in a taller field
        {20, 26, 15, LineSpan{2, 18}},    // the box never exceeds the field
        {0, 26, 15, LineSpan{5, 21}},     // no height yet: the box's
        {26, 26, 30, LineSpan{0, 26}},    // a font taller than the box
        {26, 26, 0, LineSpan{0, 26}},     // an empty span falls back to the box
        {26, 0, 15, std::nullopt},
        {-1, 0, 15, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.field << " " << c.box << " " << c.charHeight);
        auto got = centredEditLine(c.field, c.box, c.charHeight);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->top, c.want->top);
            EXPECT_EQ(got->bottom, c.want->bottom);
        }
    }
}

TEST(Geometry, PlusButton) {
    PlusGeometry g = plusButtonGeometry(31, 31, false);
    EXPECT_EQ(g.diameter, 29);
    EXPECT_DOUBLE_EQ(g.barLength, 0.42 * 29);
    EXPECT_DOUBLE_EQ(g.barThickness, std::max(2.0, 0.18 * 0.42 * 29));
    EXPECT_EQ(plusButtonGeometry(31, 28, true).diameter, 24);
}

}  // namespace
}  // namespace ovrin::ui
