/*
 * Win32 helpers that give dialogs their look: painted dialog buttons laid out at a fixed size and
 * wired to hover and press tracking, labels sized by their text, borderless windows and edits, and
 * a subclass that centres an edit's line vertically. The centring stores a line box, in 96-DPI
 * units, as the subclass's reference data. WM_NCCALCSIZE then shrinks the client area to that
 * line, and WM_NCPAINT fills the strips left over with the field's background. A button is
 * declared before the dialog's window is created and wired after it, since wiring needs the window
 * handle. The edit helpers also return early while the edit has no handle.
 */
#include "ui/win32/dialog.h"

#include <windowsx.h>

#include "locale/locale.h"
#include "ui/win32/painting.h"

namespace ovrin::ui::win {

namespace {

// Has Windows ask for the frame (non-client area) again, without moving the window.
void recomputeFrame(HWND hwnd) {
    // SWP_FRAMECHANGED is what sends WM_NCCALCSIZE again; the other flags keep position, size,
    // z-order and activation as they are.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void stripBorder(HWND hwnd) {
    SetWindowLongPtrW(hwnd, GWL_STYLE, GetWindowLongPtrW(hwnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_BORDER));
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE,
                      GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_CLIENTEDGE));
    // Changed styles take effect on the frame only after it is recomputed.
    recomputeFrame(hwnd);
}

// A single-line edit draws its line at the top of its client area and
// ignores formatting rectangles, so the line is centred by shrinking the
// client area to the line's span: the strips above and below become
// non-client area, painted in the field's background and answering clicks
// like the rest of the field. The span follows every resize and font change.

int fontCharHeight(HWND hwnd) {
    // The edit's own font is selected into a DC so that tmHeight is the height of the line it
    // actually draws.
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return tm.tmHeight;
}

void paintCentringStrips(HWND hwnd) {
    RECT wr, cr;
    GetWindowRect(hwnd, &wr);
    GetClientRect(hwnd, &cr);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    int width = wr.right - wr.left, height = wr.bottom - wr.top;
    // Offset of the client top from the window top, in screen coordinates; bottom is where the
    // client area ends, measured the same way.
    int top = origin.y - wr.top, bottom = top + cr.bottom;
    HDC dc = GetWindowDC(hwnd);
    // Read-only edits ask their parent with WM_CTLCOLORSTATIC, so the strips ask with the same
    // message to get a matching brush.
    bool readOnly = GetWindowLongPtrW(hwnd, GWL_STYLE) & ES_READONLY;
    // The same brush the parent gives the edit's own background.
    auto brush = reinterpret_cast<HBRUSH>(SendMessageW(GetParent(hwnd), readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                                       reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    if (!brush) brush = GetSysColorBrush(COLOR_WINDOW);
    // Both strips span the full window width; together with the client area they cover the whole
    // window.
    RECT above{0, 0, width, top}, below{0, bottom, width, height};
    FillRect(dc, &above, brush);
    FillRect(dc, &below, brush);
    ReleaseDC(hwnd, dc);
}

// `boxUnits`: the line box in 96-DPI units, so that it follows the window's DPI.
LRESULT CALLBACK centredEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR boxUnits) {
    switch (msg) {
        case WM_NCCALCSIZE: {
            // The pointer is taken before default processing, which writes the client rectangle
            // into this same rect: rgrc[0] when wp is set, otherwise the RECT that lp points to.
            RECT* rc = wp ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lp)->rgrc[0] : reinterpret_cast<RECT*>(lp);
            LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
            int box = scaleForDPI(static_cast<int>(boxUnits), dpiOf(hwnd));
            // A zero-width rect, such as before the first size, keeps the default client area.
            if (rc->right > rc->left) {
                if (auto line = centredEditLine(rc->bottom - rc->top, box, fontCharHeight(hwnd))) {
                    // centredEditLine's top and bottom are offsets from the default client top;
                    // when it returns nothing, the default client area stays.
                    int top = rc->top;
                    rc->top = top + line->top;
                    rc->bottom = top + line->bottom;
                }
            }
            return result;
        }
        case WM_NCPAINT:
            paintCentringStrips(hwnd);
            // Returns without default processing, so only the two strips are drawn in the
            // non-client area.
            return 0;
        case WM_NCHITTEST: {
            RECT wr;
            GetWindowRect(hwnd, &wr);
            POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            // Every point in the window, strips included, reports HTCLIENT so that clicks above or
            // below the line reach the edit.
            if (PtInRect(&wr, pt)) return HTCLIENT;
            break;
        }
        case WM_SETFONT: {
            LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
            // A new font changes the character height, so the line box is placed again after the
            // default handler has stored the font.
            recomputeFrame(hwnd);
            return result;
        }
        case WM_NCDESTROY:
            // Id 0 matches the id used at install time.
            RemoveWindowSubclass(hwnd, &centredEditProc, 0);
            break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

// Each lambda captures this, so the button object must outlive its widget; clicks and activation
// are ignored while the button is disabled.
void ovrinDialogButton::declare(Window& dialog, LayoutNode& parent) {
    auto node = std::make_shared<LayoutNode>();
    node->setFixedSize(dialogButtonWidth(label), 28);
    parent.add(node);
    auto widget = std::make_unique<PaintedWidget>();
    widget->doubleBuffered = true;
    widget->focusable = true;
    widget->setAccessibleName(label);
    widget->paint = [this](const Canvas& c, const Rect& r) { paint(c, r); };
    widget->onMouseDown = [this](const MouseEvent& e) {
        if (e.left && enabled() && onClick) onClick();
    };
    widget->onActivate = [this] {
        if (enabled() && onClick) onClick();
    };
    cw = dialog.add(std::move(widget), node);
}

Label* addDialogLabel(Window& dialog, LayoutNode& parent, std::string text, const wchar_t* face, int points) {
    auto node = parent.add(std::make_shared<LayoutNode>());
    Label* label = dialog.add(std::make_unique<Label>(std::move(text), face, points, false, DT_LEFT), node);
    node->measure = [label](int dpi) {
        Size s = label->textSize(dpi);
        return Size{s.w + scaleForDPI(2, dpi), s.h};
    };
    return label;
}

bool ovrinDialogButton::enabled() const {
    // A disabled parent window, for example while a nested modal runs, also makes the button read
    // as disabled.
    return cw && cw->isEnabled() && IsWindowEnabled(GetParent(cw->hwnd));
}

void ovrinDialogButton::Wire() {
    // Needs cw->hwnd, so it is called only after the dialog's window exists.
    wireOvrinInteractive(cw, &hover, &pressed);
    ovrinAttachPressFeedback(cw, &pressed);
}

void ovrinDialogButton::SetEnabled(bool on) {
    if (!cw) return;
    cw->setEnabled(on);
    if (!on) {
        // The stale pointer state is cleared so that a disabled button paints without hover or
        // press.
        hover = false;
        pressed = false;
        cw->invalidate();
    }
}

void ovrinDialogButton::paint(const Canvas& c, const Rect& r) {
    bool disabled = !enabled();
    if (primary) {
        paintOvrinAccentButton(c, r, label, colorAccent, disabled, hover, pressed);
    } else if (danger && !disabled) {
        paintOvrinDialogDangerButton(c, r, label, hover, pressed);
    } else if (danger) {
        // A disabled danger button is painted as a plain button with no hover or press state.
        paintOvrinDialogButton(c, r, label, false, false);
    } else {
        paintOvrinDialogButton(c, r, label, hover, pressed);
    }
}

void applyOvrinDialogChrome(Window& dialog) {
    if (dialog.hwnd) stripBorder(dialog.hwnd);
}

bool createOvrinDialog(Window& dialog, HWND errorOwner) {
    if (auto st = dialog.createWindow(); !st) {
        messageBox(errorOwner, locale::tr("Error", "错误"), st.error().message(), MessageIcon::Error);
        return false;
    }
    applyOvrinDialogChrome(dialog);
    return true;
}

void applyOvrinDialogBodyLabel(Label& label) {
    label.setFont(faceSegoe, 9, false);
    label.setTextColor(colorSecondaryText);
}

void pinOvrinDialogMessageLabel(Label& label, Window& dialog) {
    int h = label.clientRect().h;
    if (h <= 0) h = scaleForDPI(20, label.dpi());
    // Pins the label's current pixel height as a fixed 96-DPI height. Example: 30 pixels at 144
    // DPI gives 20. A label not yet laid out uses 20 units.
    label.node->minSize.h = label.node->maxSize.h = roundHalfAway(h * 96.0 / label.dpi());
    dialog.requestLayout();
}

void applyOvrinDialogYaHeiLabel(Label& label) { label.setFont(faceYaHei, 9, false); }

void applyOvrinDialogLineEdit(LineEdit& edit) {
    if (!edit.hwnd) return;
    stripBorder(edit.hwnd);
    LONG_PTR style = GetWindowLongPtrW(edit.hwnd, GWL_STYLE);
    // Centre and right alignment are cleared so the text starts at the left margin.
    SetWindowLongPtrW(edit.hwnd, GWL_STYLE, (style & ~static_cast<LONG_PTR>(ES_CENTER | ES_RIGHT)) | ES_LEFT);
    edit.node->minSize.h = edit.node->maxSize.h = 26;
    applyOvrinEditTextVerticalCenter(edit, scaleForDPI(26, edit.dpi()));
}

void applyOvrinImportURLEdit(LineEdit& edit, Label& label) {
    if (!edit.hwnd) return;
    stripBorder(edit.hwnd);
    LONG_PTR style = GetWindowLongPtrW(edit.hwnd, GWL_STYLE);
    // Multi-line is chosen when the edit is made (LineEdit::multiLine).
    style &= ~static_cast<LONG_PTR>(WS_HSCROLL | WS_VSCROLL | ES_WANTRETURN | ES_CENTER | ES_RIGHT);
    SetWindowLongPtrW(edit.hwnd, GWL_STYLE, style | ES_AUTOHSCROLL | ES_LEFT);
    // The label's text height converted to 96-DPI units. Example: 24 pixels at 144 DPI gives 16,
    // so the box is 18. A result under 8 falls back to 18, giving a box of 20.
    int line = roundHalfAway(label.textSize(label.dpi()).h * 96.0 / label.dpi());
    if (line < 8) line = 18;
    edit.node->minSize.h = edit.node->maxSize.h = line + 2;
    applyOvrinEditTextVerticalCenter(edit, scaleForDPI(line + 2, edit.dpi()));
}

void applyOvrinEditTextVerticalCenter(LineEdit& edit, int h) {
    if (!edit.hwnd || h <= 0) return;
    // Installs the subclass, or updates its box when it is there already.
    SetWindowSubclass(edit.hwnd, &centredEditProc, 0, static_cast<DWORD_PTR>(roundHalfAway(h * 96.0 / edit.dpi())));
    // Sets a 6-unit left margin and a zero right margin.
    SendMessageW(edit.hwnd, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(scaleForDPI(6, edit.dpi()), 0));
    // Runs after the subclass is in place, so this WM_NCCALCSIZE already goes through
    // centredEditProc.
    recomputeFrame(edit.hwnd);  // the client area becomes the line box
    edit.invalidate();
}

}  // namespace ovrin::ui::win
