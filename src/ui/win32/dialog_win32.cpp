#include "ui/win32/dialog.h"

#include "ui/win32/painting.h"

namespace ovrin::ui::win {

namespace {

void stripBorder(HWND hwnd) {
    SetWindowLongPtrW(hwnd, GWL_STYLE, GetWindowLongPtrW(hwnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_BORDER));
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE,
                      GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_CLIENTEDGE));
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

}  // namespace

void ovrinDialogButton::declare(Window& dialog, LayoutNode& parent) {
    auto node = std::make_shared<LayoutNode>();
    node->setFixedSize(dialogButtonWidth(label), 28);
    parent.add(node);
    auto widget = std::make_unique<PaintedWidget>();
    widget->doubleBuffered = true;
    widget->paint = [this](const Canvas& c, const Rect& r) { paint(c, r); };
    widget->onMouseDown = [this](const MouseEvent& e) {
        if (e.left && enabled() && onClick) onClick();
    };
    cw = dialog.add(std::move(widget), node);
}

bool ovrinDialogButton::enabled() const {
    return cw && cw->isEnabled() && IsWindowEnabled(GetParent(cw->hwnd));
}

void ovrinDialogButton::Wire() {
    wireOvrinInteractive(cw, &hover, &pressed);
    ovrinAttachPressFeedback(cw, &pressed);
}

void ovrinDialogButton::SetEnabled(bool on) {
    if (!cw) return;
    cw->setEnabled(on);
    if (!on) {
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
        paintOvrinDialogButton(c, r, label, false, false);
    } else {
        paintOvrinDialogButton(c, r, label, hover, pressed);
    }
}

void applyOvrinDialogChrome(Window& dialog) {
    if (dialog.hwnd) stripBorder(dialog.hwnd);
}

void applyOvrinDialogBodyLabel(Label& label) {
    label.setFont(faceSegoe, 9, false);
    label.setTextColor(colorSecondaryText);
}

void pinOvrinDialogMessageLabel(Label& label, Window& dialog) {
    int h = label.clientRect().h;
    if (h <= 0) h = scaleForDPI(20, label.dpi());
    label.node->minSize.h = label.node->maxSize.h = roundHalfAway(h * 96.0 / label.dpi());
    dialog.requestLayout();
}

void applyOvrinDialogYaHeiLabel(Label& label) { label.setFont(faceYaHei, 9, false); }

void applyOvrinDialogLineEdit(LineEdit& edit) {
    if (!edit.hwnd) return;
    stripBorder(edit.hwnd);
    LONG_PTR style = GetWindowLongPtrW(edit.hwnd, GWL_STYLE);
    SetWindowLongPtrW(edit.hwnd, GWL_STYLE, (style & ~static_cast<LONG_PTR>(ES_CENTER | ES_RIGHT)) | ES_LEFT);
    edit.node->minSize.h = edit.node->maxSize.h = 26;
    applyOvrinEditTextVerticalCenter(edit, scaleForDPI(26, edit.dpi()));
}

void applyOvrinEditTextVerticalCenter(LineEdit& edit, int h) {
    Rect client = edit.clientRect();
    int W = client.w, H = client.h;
    if (H <= 0) H = h;
    if (W <= 0 || H <= 0) return;
    int c = std::min(h, H);
    HDC dc = GetDC(edit.hwnd);
    HFONT f = reinterpret_cast<HFONT>(SendMessageW(edit.hwnd, WM_GETFONT, 0, 0));
    HGDIOBJ old = SelectObject(dc, f);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(edit.hwnd, dc);
    int t = tm.tmHeight;
    int p = std::max(0, (c - t) / 2);
    int o = (H - c) / 2;
    RECT rc{scaleForDPI(6, edit.dpi()), o + p, W, o + c - p};
    if (rc.bottom <= rc.top) {
        rc.top = o;
        rc.bottom = o + c;
    }
    SendMessageW(edit.hwnd, EM_SETRECTNP, 0, reinterpret_cast<LPARAM>(&rc));
    edit.invalidate();
}

}  // namespace ovrin::ui::win
