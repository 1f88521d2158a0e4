/*
 * Draws the shell's controls with GDI onto the device context of a paint callback. Shapes with
 * curved edges are rasterised into RGBA images and alpha-blended through paintImage, which
 * resamples when the box differs from the image's size; straight fills go through FillRect. The
 * dialog, track and danger buttons share paintFlatButton and differ only in the ButtonLook they
 * pass. Every painter except the link label first clears its rectangle to the window background.
 * Refresh bitmaps are built once per size and colour and kept in a cache under a mutex.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/raster.h"
#include "ui/win32/painting.h"

namespace ovrin::ui::win {

namespace {

void centredText(const Canvas& c, const Rect& r, std::string_view text, int points, bool bold, Color color) {
    drawText(c.dc, text, r, font(faceSegoe, points, bold, c.dpi), color, DT_CENTER | DT_VCENTER);
}

// The colours and weight that distinguish one flat button from another.
struct ButtonLook {
    Color fill, text;
    bool bold;
};

// The shared shape of the dialog, track and danger buttons.
void paintFlatButton(const Canvas& c, const Rect& r, std::string_view label, bool pressed, ButtonLook look) {
    // The background is cleared first, so the rounded corners and the 1 px margin of a pressed
    // button show the window background.
    paintSolidRect(c, r, colorWindowBackground);
    Rect shape = pressed ? r.inset(1) : r;
    int corner = scaleForDPI(8, c.dpi);
    paintRoundedRect(c, shape, corner, corner, look.fill);
    centredText(c, shape, label, 9, look.bold, look.text);
}

// Guards refreshCache, which any caller of paintOvrinRefreshIcon may reach.
std::mutex refreshCacheMu;
// Keyed by diameter in pixels and the disc colour. Entries are never removed, so the map holds one
// bitmap per size and colour used.
std::map<std::pair<int, COLORREF>, std::shared_ptr<const Image>> refreshCache;

}  // namespace

void paintSolidRect(const Canvas& c, const Rect& r, Color color) {
    RECT rc{r.x, r.y, r.right(), r.bottom()};
    FillRect(c.dc, &rc, solidBrush(color));
}

void paintRoundedRect(const Canvas& c, const Rect& r, int ellipseW, int ellipseH, Color color) {
    // An empty or negative rectangle paints nothing.
    if (r.w <= 0 || r.h <= 0) return;
    // Only the rows the corners reach are rasterised; between them the
    // shape spans the whole width and GDI fills it.
    int band = ellipseW > 0 ? (std::clamp(ellipseH, 0, r.h) + 1) / 2 : 0;
    // When the two bands meet, e.g. h 10 with corner 10 (band 5), the whole shape is rasterised at
    // once.
    if (2 * band >= r.h) {
        paintImage(c, rasterizeRoundedRect(r.w, r.h, ellipseW, ellipseH, 0, r.h, color), r.x, r.y, r.w, r.h);
        return;
    }
    if (band > 0) {
        paintImage(c, rasterizeRoundedRect(r.w, r.h, ellipseW, ellipseH, 0, band, color), r.x, r.y, r.w, band);
        paintImage(c, rasterizeRoundedRect(r.w, r.h, ellipseW, ellipseH, r.h - band, r.h, color), r.x,
                   r.bottom() - band, r.w, band);
    }
    paintSolidRect(c, Rect{r.x, r.y + band, r.w, r.h - 2 * band}, color);
}

void paintImage(const Canvas& c, const Image& img, int x, int y, int w, int h) {
    if (img.empty() || w <= 0 || h <= 0) return;
    // A different box size draws a resampled copy through the same function, which then takes the
    // exact-size path.
    if (w != img.width || h != img.height) {
        paintImage(c, scaleBilinear(img, w, h), x, y, w, h);
        return;
    }
    BITMAPINFO info{};
    // A negative height makes the DIB top-down, so row 0 of the image is the top row.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(c.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bmp) return;
    // The pixels are written premultiplied, because AC_SRC_ALPHA blending expects premultiplied
    // colour.
    toPremultipliedBGRA(img, static_cast<uint8_t*>(bits));
    if (HDC mem = CreateCompatibleDC(c.dc)) {
        HGDIOBJ old = SelectObject(mem, bmp);
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        // A constant alpha of 255 leaves each pixel's own alpha alone.
        GdiAlphaBlend(c.dc, x, y, w, h, mem, 0, 0, w, h, blend);
        // The bitmap is deselected and the memory DC deleted before the bitmap itself is deleted.
        SelectObject(mem, old);
        DeleteDC(mem);
    }
    DeleteObject(bmp);
}

void paintSolidCircle(const Canvas& c, double cx, double cy, int d, Color color) {
    // Circles under 2 px are not drawn.
    if (d < 2) return;
    Image img = rasterizeFilledCircle(d, color);
    // The image is placed so that the point 1 + d/2 inside it lands on (cx, cy). Example: d 10 at
    // (50, 50) puts the image's corner at (44, 44).
    double centre = 1 + d / 2.0;
    if (!img.rgba.empty()) {
        paintImage(c, img, roundHalfAway(cx - centre), roundHalfAway(cy - centre), img.width, img.height);
        return;
    }
    // The GDI fallback uses d rounded down to even. Example: d 9 gives an 8-px-even box of 9 px,
    // drawn with no pen so only the fill shows.
    int even = d - d % 2;
    int left = roundHalfAway(cx - d / 2.0), top = roundHalfAway(cy - d / 2.0);
    HGDIOBJ oldBrush = SelectObject(c.dc, solidBrush(color));
    HGDIOBJ oldPen = SelectObject(c.dc, GetStockObject(NULL_PEN));
    Ellipse(c.dc, left, top, left + even + 1, top + even + 1);
    SelectObject(c.dc, oldPen);
    SelectObject(c.dc, oldBrush);
}

void paintOvrinAccentButton(const Canvas& c, const Rect& r, std::string_view label, Color fill, bool disabled,
                            bool hover, bool pressed) {
    paintSolidRect(c, r, colorWindowBackground);
    // Precedence: disabled, then pressed, then hover (the fill lightened), then the plain fill.
    Color color = disabled ? colorDisabled : pressed ? colorAccentPressed : hover ? lightenForHover(fill) : fill;
    Rect shape = pressed ? r.inset(1) : r;
    int corner = scaleForDPI(10, c.dpi);
    paintRoundedRect(c, shape, corner, corner, color);
    centredText(c, shape, label, 10, true, colorOnAccent);
}

void paintOvrinPlusButton(const Canvas& c, const Rect& r, bool busy, bool hover, bool pressed) {
    paintSolidRect(c, r, colorWindowBackground);
    PlusGeometry g = plusButtonGeometry(r.w, r.h, pressed);
    // Precedence: busy, then pressed, then hover, then the accent colour. The two bars are drawn
    // centred over the disc afterwards.
    Color color = busy ? colorDisabled : pressed ? colorAccentPressed : hover ? Color{0, 104, 220} : colorAccent;
    double cx = r.x + r.w / 2.0, cy = r.y + r.h / 2.0;
    paintSolidCircle(c, cx, cy, g.diameter, color);
    paintSolidRect(c, ovrinRectCentered(cx, cy, g.barLength, g.barThickness), colorOnAccent);
    paintSolidRect(c, ovrinRectCentered(cx, cy, g.barThickness, g.barLength), colorOnAccent);
}

void paintOvrinRefreshIcon(const Canvas& c, const Rect& r, bool hover, bool pressed) {
    paintSolidRect(c, r, colorWindowBackground);
    // The disc's diameter is the shorter side of the rectangle, centred in it. An empty rectangle
    // is only cleared.
    int d = std::min(r.w, r.h);
    if (d <= 0) return;
    Color disc = pressed ? colorRefreshDiscPressed : hover ? colorRefreshDiscHover : colorRefreshDisc;
    std::shared_ptr<const Image> bmp;
    {
        std::lock_guard lock(refreshCacheMu);
        // operator[] creates an empty slot on first use, so the bitmap is built once under the
        // lock. The shared_ptr copy lets the painting happen after unlocking.
        auto& slot = refreshCache[{d, colorRef(disc)}];
        if (!slot) slot = std::make_shared<const Image>(makeRefreshBitmap(d, disc));
        bmp = slot;
    }
    paintImage(c, *bmp, r.x + roundHalfAway(r.w / 2.0 - d / 2.0), r.y + roundHalfAway(r.h / 2.0 - d / 2.0), d, d);
}

void paintOvrinDialogButton(const Canvas& c, const Rect& r, std::string_view label, bool hover, bool pressed) {
    ButtonLook look = pressed ? ButtonLook{colorPressedFill, colorAccentPressed, true}
                      : hover ? ButtonLook{colorHoverFill, colorAccentPressed, false}
                              : ButtonLook{colorSoftAccentFill, colorAccent, false};
    paintFlatButton(c, r, label, pressed, look);
}

void paintOvrinDialogDangerButton(const Canvas& c, const Rect& r, std::string_view label, bool hover,
                                  bool pressed) {
    ButtonLook look = pressed ? ButtonLook{{255, 220, 218}, colorDangerStrong, true}
                      : hover ? ButtonLook{{255, 235, 233}, colorDangerStrong, true}
                              : ButtonLook{colorSoftAccentFill, colorDanger, true};
    paintFlatButton(c, r, label, pressed, look);
}

void paintOvrinTrackButton(const Canvas& c, const Rect& r, std::string_view label, bool hover, bool pressed) {
    ButtonLook look = pressed ? ButtonLook{colorPressedFill, colorAccentPressed, true}
                      : hover ? ButtonLook{colorHoverFill, colorAccent, false}
                              : ButtonLook{colorControlFill, colorSecondaryText, false};
    paintFlatButton(c, r, label, pressed, look);
}

void paintOvrinMacField(const Canvas& c, const Rect& r, std::string_view text) {
    paintSolidRect(c, r, colorWindowBackground);
    int corner = scaleForDPI(8, c.dpi);
    paintRoundedRect(c, r, corner, corner, colorControlFill);
    if (!text.empty()) centredText(c, r, text, 9, false, colorBlack);
}

void paintOvrinModePicker(const Canvas& c, const Rect& r, std::string_view mode, std::string_view ruleLabel,
                          std::string_view globalLabel, bool ruleHover, bool globalHover, bool rulePressed,
                          bool globalPressed) {
    // The picker paints its whole area itself.
    paintSolidRect(c, r, colorWindowBackground);
    int corner = scaleForDPI(8, c.dpi);
    paintRoundedRect(c, r, corner, corner, colorControlFill);
    // Any mode other than "global" selects the left half.
    bool global = mode == "global";
    Rect left{r.x, r.y, r.w / 2, r.h};
    // The right half takes the odd pixel. Example: width 101 gives left 50 and right 51.
    Rect right{r.x + r.w / 2, r.y, r.w - r.w / 2, r.h};
    const Rect& selected = global ? right : left;
    const Rect& other = global ? left : right;
    std::string_view selectedLabel = global ? globalLabel : ruleLabel;
    std::string_view otherLabel = global ? ruleLabel : globalLabel;
    bool otherHover = global ? ruleHover : globalHover;
    bool otherPressed = global ? rulePressed : globalPressed;
    bool selectedPressed = global ? globalPressed : rulePressed;

    paintRoundedRect(c, selected, corner, corner, colorSoftAccentFill);
    centredText(c, selected, selectedLabel, 9, true, colorAccent);
    // The unselected half shows its hover look only while not pressed. A pressed half is drawn
    // over below.
    if (otherHover && !otherPressed) {
        paintRoundedRect(c, other, corner, corner, colorHoverFill);
        centredText(c, other, otherLabel, 9, false, colorAccent);
    } else {
        centredText(c, other, otherLabel, 9, false, colorSecondaryText);
    }
    auto pressedHalf = [&](const Rect& half, std::string_view label) {
        Rect inner{half.x + 1, half.y + 1, std::max(0, half.w - 2), std::max(0, half.h - 2)};
        paintRoundedRect(c, inner, corner, corner, colorPressedFill);
        centredText(c, inner, label, 9, true, colorAccentPressed);
    };
    // Pressed halves are drawn last, inset 1 px, on top of the earlier look.
    if (selectedPressed) pressedHalf(selected, selectedLabel);
    if (otherPressed) pressedHalf(other, otherLabel);
}

void paintOvrinLinkLabel(const Canvas& c, const Rect& r, std::string_view text, bool hover, bool pressed,
                         bool disabled) {
    // An empty text paints nothing, not even a background.
    if (text.empty()) return;
    UINT format = DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS;
    // A disabled link ignores hover and press and draws plain secondary text.
    if (disabled) {
        drawText(c.dc, text, r, font(faceSegoe, 9, false, c.dpi), colorSecondaryText, format);
        return;
    }
    Rect area = pressed ? r.inset(1) : r;
    if (hover || pressed) paintSolidRect(c, area, pressed ? colorPressedFill : colorHoverFill);
    // The text is bold only while pressed, the state headerLinkTextWidths measures.
    drawText(c.dc, text, area, font(faceSegoe, 9, pressed, c.dpi), hover || pressed ? colorAccentPressed : colorAccent,
             format);
}

}  // namespace ovrin::ui::win
