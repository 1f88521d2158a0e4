/*
 * Builds the widget layer on plain Win32 windows. Each custom class (painted widgets, main window,
 * dialog) keeps its C++ object in GWLP_USERDATA, stored at WM_NCCREATE from the create parameter,
 * so its static proc can dispatch. Standard controls (EDIT, BUTTON, the list view) report to their
 * parent Window, whose handle finds the widget by HWND through widgetFor and forwards the
 * notification. createWindow sizes the window from the layout root's minimum and runs a layout
 * pass before any child exists, so each child is created at the rect its node's place callback
 * recorded. Sizes are kept in 96-DPI units and scaled by the window's DPI.
 */
#include "ui/win32/widgets.h"

#include <commctrl.h>
#include <shellapi.h>
#include <uxtheme.h>

#include <algorithm>

#include "base/format.h"

namespace ovrin::ui::win {

namespace {

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

// Turns pixels back into 96-DPI units; for example, 150 px at 144 DPI is 150 * 96 / 144 = 100
// units.
int toUnits(int pixels, int dpi) { return roundHalfAway(pixels * 96.0 / dpi); }

template <class T>
T* self(HWND hwnd) {
    // Null until storeSelf has run, or after an owner clears the slot; every caller checks.
    return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void storeSelf(HWND hwnd, LPARAM lp) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    // lpCreateParams is the last argument to CreateWindowExW, the widget or window object. Storing
    // it at WM_NCCREATE lets the creation messages that follow find the object.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
}

bool registerClass(const wchar_t* name, WNDPROC proc, HBRUSH background, HICON icon = nullptr) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // An existing class is reused as it was first registered, icon included, so a classIcon_ set
    // before a later createWindow does not change the class.
    if (GetClassInfoExW(instance(), name, &wc)) return true;
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = instance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // No class brush: every class here paints its own background in WM_ERASEBKGND or WM_PAINT.
    wc.hbrBackground = background;
    wc.hIcon = wc.hIconSm = icon;
    wc.lpszClassName = name;
    return RegisterClassExW(&wc) != 0;
}

}  // namespace

// ---- Widget ----

void Widget::bindNode(std::shared_ptr<LayoutNode> n) {
    node = std::move(n);
    // The layout's place callback. Before the HWND exists it only records the rect, which
    // createChild then uses; after that it moves the window only when the rect differs from the
    // last one.
    node->place = [this](const Rect& r) {
        if (placed_ == r) return;
        placed_ = r;
        if (hwnd) SetWindowPos(hwnd, nullptr, r.x, r.y, r.w, r.h, SWP_NOZORDER | SWP_NOACTIVATE);
    };
}

HWND Widget::createChild(const wchar_t* cls, std::string_view text, DWORD style, HWND parent, void* param) {
    // Made where the layout has put it already: a move after creation is a
    // server round trip and a repaint each under Wine.
    Rect r = placed_.value_or(Rect{});
    // For a child window the HMENU argument carries the control id, which idParam converts.
    return CreateWindowExW(0, cls, Wide(text).c_str(), style, r.x, r.y, r.w, r.h, parent, idParam(), instance(), param);
}

void Widget::setVisible(bool visible) {
    // The node's flag is updated even without a window, so a later create chooses WS_VISIBLE from
    // it.
    if (node) node->visible = visible;
    if (!hwnd) return;
    // Tests this window's own WS_VISIBLE rather than IsWindowVisible, which is false while a
    // parent is hidden. ShowWindow is skipped when the state is already right, and SW_SHOWNA shows
    // the window without activating it.
    bool shown = (GetWindowLongW(hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
    if (shown != visible) ShowWindow(hwnd, visible ? SW_SHOWNA : SW_HIDE);
}

void Widget::setEnabled(bool enabled) {
    if (hwnd) EnableWindow(hwnd, enabled);
}

void Widget::invalidate() const {
    // FALSE: no erase, because painted widgets fill their own background in paintNow.
    if (hwnd) InvalidateRect(hwnd, nullptr, FALSE);
}

Rect Widget::clientRect() const {
    RECT rc{};
    if (hwnd) GetClientRect(hwnd, &rc);
    // The origin is always 0,0; without a window the size is zero.
    return Rect{0, 0, rc.right - rc.left, rc.bottom - rc.top};
}

void Widget::setFixedPixels(int w, int h) {
    int d = dpi();
    // Stored in units so the fixed size follows later DPI changes; for example, 150 px at 144 DPI
    // becomes 100 units. node must already be bound.
    node->setFixedSize(toUnits(w, d), toUnits(h, d));
}

void Widget::setAccessibleName(std::string_view name) {
    // An unchanged name sends no SetWindowTextW.
    if (name == name_) return;
    name_ = std::string(name);
    if (hwnd) SetWindowTextW(hwnd, Wide(name_).c_str());
}

void Widget::setTooltip(std::string_view text) {
    tipText_ = std::string(text);
    // The tip window is made when the pointer first comes over the widget:
    // a tooltip is a top-level window of its own, not worth making at start
    // for a tip nobody may point at. Once made, it follows every change.
    if (tooltip) applyTooltip();
}

void Widget::showTooltipFrom(const MSG& mouseMove) {
    // The tip window is made at most once, and only when there is text and a window.
    if (tooltip || tipText_.empty() || !hwnd) return;
    // Owned by the widget's parent, the same window that the tool's hwnd field names in
    // applyTooltip.
    tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, GetParent(hwnd), nullptr,
                              instance(), nullptr);
    if (!tooltip) return;
    // A maximum width makes long tips wrap onto several lines at 600 pixels.
    SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, 600);
    applyTooltip();
    // The tool subclasses the widget from now on; this first move predates it.
    SendMessageW(tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&mouseMove));
}

void Widget::applyTooltip() {
    std::wstring w = Wide(tipText_);
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    // TTF_IDISHWND makes uId the widget's HWND, so the tool covers the whole widget. TTF_SUBCLASS
    // lets the tooltip watch the widget's mouse messages itself.
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = GetParent(hwnd);
    ti.uId = reinterpret_cast<UINT_PTR>(hwnd);
    ti.lpszText = w.data();
    // Deleting first means a changed text replaces the tool instead of adding a second one; an
    // empty text leaves no tool.
    SendMessageW(tooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    if (!tipText_.empty()) SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

// ---- PaintedWidget ----

Status PaintedWidget::create(HWND parent) {
    if (!registerClass(L"OvrinPainted", proc, nullptr)) return Fail(lastError("register painted class"));
    // WS_CLIPSIBLINGS keeps overlapping siblings from drawing over this widget; WS_TABSTOP makes
    // only focusable widgets part of Tab order.
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (node->visible ? WS_VISIBLE : 0) | (focusable ? WS_TABSTOP : 0);
    // this goes in as the create parameter, so proc's WM_NCCREATE binds the HWND to this object.
    hwnd = createChild(L"OvrinPainted", name_, style, parent, this);
    if (!hwnd) return Fail(lastError("create painted widget"));
    return {};
}

void PaintedWidget::paintNow() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    Rect r = clientRect();
    // A zero-sized widget draws nothing, but BeginPaint and EndPaint still run, so the update
    // region is validated.
    if (r.w > 0 && r.h > 0) {
        HDC target = dc;
        HDC mem = nullptr;
        HBITMAP bmp = nullptr;
        HGDIOBJ oldBmp = nullptr;
        if (doubleBuffered) {
            mem = CreateCompatibleDC(dc);
            bmp = CreateCompatibleBitmap(dc, r.w, r.h);
            // If either GDI object fails, painting goes straight to the window DC; the cleanup
            // below frees whichever one was made.
            if (mem && bmp) {
                oldBmp = SelectObject(mem, bmp);
                target = mem;
            }
        }
        if (clearToBackground) {
            RECT rc{0, 0, r.w, r.h};
            FillRect(target, &rc, solidBrush(background));
        }
        // paint gets the client rect starting at 0,0, which suits both the buffer and the window
        // DC.
        if (paint) paint(Canvas{target, dpi()}, r);
        // The focus is drawn once the keyboard has been used in the window.
        bool hideFocus = SendMessageW(hwnd, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS;
        if (GetFocus() == hwnd && !hideFocus) {
            // Inset one pixel so the dotted rectangle stays inside the client area.
            RECT fr{1, 1, r.w - 1, r.h - 1};
            DrawFocusRect(target, &fr);
        }
        // The old bitmap is selected back before the buffer bitmap is deleted, since a bitmap
        // cannot be deleted while a DC has it selected.
        if (target == mem) {
            BitBlt(dc, 0, 0, r.w, r.h, mem, 0, 0, SRCCOPY);
            SelectObject(mem, oldBmp);
        }
        if (bmp) DeleteObject(bmp);
        if (mem) DeleteDC(mem);
    }
    EndPaint(hwnd, &ps);
}

LRESULT CALLBACK PaintedWidget::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        storeSelf(hwnd, lp);
        // Set during CreateWindowExW, so messages handled while it runs already see hwnd.
        if (auto* created = self<PaintedWidget>(hwnd)) created->hwnd = hwnd;
    }
    auto* w = self<PaintedWidget>(hwnd);
    // Messages that arrive before WM_NCCREATE have no object to go to.
    if (!w) return DefWindowProcW(hwnd, msg, wp, lp);
    auto event = [&] {
        // The short casts keep coordinates signed, so a captured drag left of or above the widget
        // gives negative values; for example, 0xFFF6 becomes -10.
        return MouseEvent{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)), (wp & MK_LBUTTON) != 0};
    };
    switch (msg) {
        case WM_ERASEBKGND:
            // Erasing is skipped because paintNow fills the whole area; a separate erase would
            // flicker.
            return 1;
        case WM_PAINT:
            w->paintNow();
            return 0;
        case WM_LBUTTONDOWN:
            // Capture keeps moves and the button-up coming to this widget after the pointer leaves
            // it.
            SetCapture(hwnd);
            if (w->onMouseDown) w->onMouseDown(MouseEvent{event().x, event().y, true});
            return 0;
        case WM_LBUTTONUP:
            if (GetCapture() == hwnd) ReleaseCapture();
            if (w->onMouseUp) w->onMouseUp(MouseEvent{event().x, event().y, true});
            return 0;
        case WM_MOUSEMOVE:
            // The relayed MSG carries only the window, message and parameters; its time and point
            // are zero.
            w->showTooltipFrom(MSG{hwnd, msg, wp, lp, 0, {}});
            if (w->onMouseMove) w->onMouseMove(event());
            return 0;
        case WM_GETDLGCODE: {
            // Space and Enter press the control; Tab stays with the dialog manager.
            auto* m = reinterpret_cast<const MSG*>(lp);
            // lp can be null when the dialog manager asks without a message; then the widget
            // claims no keys.
            if (w->focusable && m && m->message == WM_KEYDOWN && (m->wParam == VK_SPACE || m->wParam == VK_RETURN)) {
                return DLGC_WANTMESSAGE;
            }
            return 0;
        }
        case WM_KEYDOWN:
            // Only a focusable widget acts on Space or Enter; every other key goes on to
            // DefWindowProcW.
            if (w->focusable && (wp == VK_SPACE || wp == VK_RETURN)) {
                if (w->onActivate) w->onActivate();
                return 0;
            }
            break;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_UPDATEUISTATE:
            // Focus and UI-state changes repaint, so the focus rectangle is added or removed.
            w->invalidate();
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Label ----

Label::Label(std::string text, const wchar_t* face, int points, bool bold, UINT align)
    : text_(std::move(text)), face_(face), points_(points), bold_(bold), align_(align) {
    // The accessible name starts as the text, and setText keeps the two equal.
    name_ = text_;
    paint = [this](const Canvas& c, const Rect& r) {
        // Wrapped text breaks at words from the top. Otherwise it is vertically centred, with an
        // ellipsis at the end when endEllipsis is set.
        UINT format = wrap ? align_ | DT_WORDBREAK : align_ | DT_VCENTER | (endEllipsis ? DT_END_ELLIPSIS : 0);
        drawText(c.dc, text_, r, font(face_, points_, bold_, c.dpi), color_, format);
    };
}

Size Label::textSize(int dpi) const {
    // Measured without a window at the given DPI; a failed measurement gives a zero size.
    return measureTextFor(nullptr, text_, font(face_, points_, bold_, dpi)).value_or(Size{});
}

void Label::setText(std::string text) {
    // An unchanged text causes no repaint and no window-text change.
    if (text == text_) return;
    text_ = std::move(text);
    setAccessibleName(text_);
    invalidate();
}

void Label::setTextColor(Color c) {
    if (c == color_) return;
    color_ = c;
    invalidate();
}

void Label::setFont(const wchar_t* face, int points, bool bold) {
    face_ = face;
    points_ = points;
    bold_ = bold;
    // Always repaints; unlike setText there is no equality check.
    invalidate();
}

// ---- LineEdit ----

Status LineEdit::create(HWND parent) {
    // ES_AUTOHSCROLL lets the text run past the field's width instead of stopping at the edge.
    DWORD style = WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL | (readOnly ? ES_READONLY : 0) |
                  (centred ? ES_CENTER : ES_LEFT) | (multiLine ? ES_MULTILINE | ES_AUTOVSCROLL : 0) | (node->visible ? WS_VISIBLE : 0);
    // No create parameter: EDIT is a system class. The parent Window finds this object by HWND
    // through widgetFor.
    hwnd = createChild(L"EDIT", "", style, parent, nullptr);
    if (!hwnd) return Fail(lastError("create line edit"));
    // The font is set after creation, at the DPI of the window the edit now sits in.
    dpiChanged();
    return {};
}

void LineEdit::dpiChanged() {
    // TRUE makes the edit redraw at once with the new font.
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font(face, points, false, dpi())), TRUE);
}

std::string LineEdit::text() const {
    if (!hwnd) return {};
    int n = GetWindowTextLengthW(hwnd);
    // One extra character for the terminator that GetWindowTextW writes; the resize drops it. An
    // empty edit gives an empty string.
    std::wstring w(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(hwnd, w.data(), n + 1);
    w.resize(static_cast<size_t>(n));
    return Narrow(w);
}

void LineEdit::setText(std::string_view text) {
    if (hwnd) SetWindowTextW(hwnd, Wide(text).c_str());
}

void LineEdit::moveCaretToEnd() {
    if (!hwnd) return;
    int n = GetWindowTextLengthW(hwnd);
    // An empty selection at the end puts the caret after the last character.
    SendMessageW(hwnd, EM_SETSEL, n, n);
}

// ---- CheckBox ----

Status CheckBox::create(HWND parent) {
    // BS_AUTOCHECKBOX toggles itself on click, and the parent's BN_CLICKED handling then calls
    // onCheckedChanged.
    hwnd = createChild(L"BUTTON", text_, WS_CHILD | WS_TABSTOP | BS_AUTOCHECKBOX | (node->visible ? WS_VISIBLE : 0),
                       parent, nullptr);
    if (!hwnd) return Fail(lastError("create check box"));
    dpiChanged();
    return {};
}

void CheckBox::dpiChanged() {
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font(faceSegoe, points_, false, dpi())), TRUE);
}

// Only BST_CHECKED counts as checked; any other state reads as false.
bool CheckBox::checked() const { return hwnd && SendMessageW(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void CheckBox::setChecked(bool on) {
    if (hwnd) SendMessageW(hwnd, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

// ---- TableView ----

TableView::TableView(TableModel* model, std::vector<TableColumn> columns, int rowHeight)
    : model_(model), columns_(std::move(columns)), rowHeight_(rowHeight) {
    // Assigning replaces whatever handlers the model had, so only the last TableView made over a
    // model hears its events.
    model_->events.rowsReset = [this] { modelReset(); };
    model_->events.rowChanged = [this](int row) {
        if (hwnd) ListView_RedrawItems(hwnd, row, row);
    };
    model_->events.rowsChanged = [this](int from, int to) {
        if (hwnd) ListView_RedrawItems(hwnd, from, to);
    };
    // The list holds only a row count (LVS_OWNERDATA), so an insert or a removal just resets that
    // count.
    model_->events.rowsInserted = [this](int, int) { modelReset(); };
    model_->events.rowsRemoved = [this](int, int) { modelReset(); };
}

Status TableView::create(HWND parent) {
    // LVS_OWNERDATA keeps no items, only a count, and gets text through LVN_GETDISPINFOW.
    // LVS_OWNERDRAWFIXED sends each row to the parent as WM_DRAWITEM.
    DWORD style = WS_CHILD | WS_TABSTOP | WS_VSCROLL | LVS_REPORT | LVS_OWNERDATA | LVS_OWNERDRAWFIXED |
                  LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER |
                  (node->visible ? WS_VISIBLE : 0);
    hwnd = createChild(WC_LISTVIEWW, name_, style, parent, nullptr);
    if (!hwnd) return Fail(lastError("create table view"));
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Set up with drawing off and the font first: each column would
    // otherwise make the list lay out and invalidate again, and the font
    // measure every column (together some 4 ms under Wine). The list is
    // made before its window shows, which paints it whole.
    SendMessageW(hwnd, WM_SETREDRAW, FALSE, 0);
    dpiChanged();
    int d = dpi();
    for (size_t i = 0; i < columns_.size(); ++i) {
        std::wstring title = Wide(columns_[i].title);
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        col.fmt = columns_[i].format;
        // Column widths are stored in 96-DPI units and scaled to the list's DPI here.
        col.cx = scaleForDPI(columns_[i].width, d);
        col.pszText = title.data();
        SendMessageW(hwnd, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&col));
    }
    // Takes the row count from the model while drawing is still off.
    modelReset();
    SendMessageW(hwnd, WM_SETREDRAW, TRUE, 0);
    return {};
}

void TableView::dpiChanged() {
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font(faceSegoe, 9, false, dpi())), TRUE);
    setRowHeight(rowHeight_);
}

void TableView::setRowHeight(int units) {
    rowHeight_ = units;
    if (!hwnd) return;
    // A one-pixel-wide image list of the row's height sets the row height.
    int h = std::max(1, scaleForDPI(units, dpi()));
    // A new list makes the table measure and paint every row again.
    int sizerW = 0, sizerH = 0;
    // An existing sizer of the same height means no change, so no remeasure and repaint of every
    // row.
    if (rowSizer_ && ImageList_GetIconSize(rowSizer_, &sizerW, &sizerH) && sizerH == h) return;
    HIMAGELIST list = ImageList_Create(1, h, ILC_COLOR32, 1, 0);
    // The new list is set before the old one is destroyed, so the list view never holds a
    // destroyed image list.
    ListView_SetImageList(hwnd, list, LVSIL_SMALL);
    if (rowSizer_) ImageList_Destroy(rowSizer_);
    rowSizer_ = list;
}

void TableView::setColumnPixelWidths(const std::vector<int>& widths) {
    int d = dpi();
    for (size_t i = 0; i < widths.size() && i < columns_.size(); ++i) {
        // Kept in units, like the widths the constructor takes; for example, 150 px at 144 DPI is
        // stored as 100. hwnd must exist, as it is used without a check.
        columns_[i].width = toUnits(widths[i], d);
        // Only widths that differ are set, since each set makes the list lay out again.
        if (ListView_GetColumnWidth(hwnd, static_cast<int>(i)) != widths[i]) {
            ListView_SetColumnWidth(hwnd, static_cast<int>(i), widths[i]);
        }
    }
}

void TableView::applyChrome(Color background) {
    // Applied again whenever the table is sized: only what has changed is
    // set, since each step makes the list repaint, the frame step its
    // frame too.
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    // Either a plain border or a sunken client edge counts as a frame, and both are removed
    // together.
    bool framed = (style & WS_BORDER) || (ex & WS_EX_CLIENTEDGE);
    bool changed = framed;
    if (framed) {
        SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_BORDER));
        SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_CLIENTEDGE));
    }
    if (!themeOff_) {
        // Empty theme names turn visual styles off for this list; themeOff_ makes this happen
        // once.
        SetWindowTheme(hwnd, L"", L"");
        themeOff_ = true;
        changed = true;
    }
    DWORD wantedEx = LVS_EX_FULLROWSELECT;
    DWORD mask = LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT;
    // Only the three masked bits are compared: full-row selection on, grid lines and header drag
    // off.
    if ((ListView_GetExtendedListViewStyle(hwnd) & mask) != wantedEx) {
        ListView_SetExtendedListViewStyleEx(hwnd, mask, wantedEx);
        changed = true;
    }
    // The list's background and text background are set together whenever either differs from the
    // wanted colour.
    if (ListView_GetBkColor(hwnd) != colorRef(background) || ListView_GetTextBkColor(hwnd) != colorRef(background)) {
        ListView_SetBkColor(hwnd, colorRef(background));
        ListView_SetTextBkColor(hwnd, colorRef(background));
        changed = true;
    }
    if (HWND header = ListView_GetHeader(hwnd)) {
        LONG_PTR headerStyle = GetWindowLongPtrW(header, GWL_STYLE);
        // The list sizes its header again as it lays out; hidden, it shows nothing.
        if (!(headerStyle & HDS_HIDDEN) || IsWindowVisible(header)) {
            // Both the hidden style and a zero size are set, because the list resizes its header
            // again as it lays out.
            SetWindowLongPtrW(header, GWL_STYLE, headerStyle | HDS_HIDDEN);
            ShowWindow(header, SW_HIDE);
            SetWindowPos(header, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
            changed = true;
        }
    }
    // SWP_FRAMECHANGED makes the system recompute the non-client area after the border styles are
    // removed.
    if (framed) SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    if (changed) invalidate();
}

void TableView::modelReset() {
    if (!hwnd) return;
    // LVSICF_NOSCROLL keeps the scroll position when the count changes.
    ListView_SetItemCountEx(hwnd, model_->RowCount(), LVSICF_NOSCROLL);
    InvalidateRect(hwnd, nullptr, FALSE);
}

int TableView::currentIndex() const {
    if (!hwnd) return -1;
    // The search starts after -1, so it finds the first selected row. With single selection that
    // is the only one, and -1 means none.
    return ListView_GetNextItem(hwnd, -1, LVNI_SELECTED);
}

void TableView::setCurrentIndex(int row) {
    if (!hwnd) return;
    // Item -1 applies the change to every row, clearing any selection and focus.
    ListView_SetItemState(hwnd, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    if (row >= 0) {
        ListView_SetItemState(hwnd, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        ListView_EnsureVisible(hwnd, row, FALSE);
    }
    // Kept equal to the list's selection after the change, so itemChanged compares against it.
    lastCurrent_ = currentIndex();
}

void TableView::itemChanged() {
    int now = currentIndex();
    // LVN_ITEMCHANGED arrives for every state change, several per click, so the callback runs only
    // when the selected row differs from the last one.
    if (now == lastCurrent_) return;
    lastCurrent_ = now;
    if (onCurrentIndexChanged) onCurrentIndexChanged();
}

void TableView::fillDisplayInfo(NMLVDISPINFOW& info) const {
    LVITEMW& item = info.item;
    // Does nothing unless text is asked for and a buffer of at least one character is given.
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return;
    // Rows or columns outside the model get an empty string.
    item.pszText[0] = L'\0';
    if (item.iItem < 0 || item.iItem >= model_->RowCount() || item.iSubItem < 0 || item.iSubItem >= columnCount()) return;
    std::wstring text = Wide(model_->Value(item.iItem, item.iSubItem));
    // Copied with truncation to the caller's buffer, always terminated.
    lstrcpynW(item.pszText, text.c_str(), item.cchTextMax);
}

void TableView::drawItem(const DRAWITEMSTRUCT& di) {
    RECT rc = di.rcItem;
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    // Without paintCell nothing is drawn, and the row stays as the list left it.
    if (w <= 0 || h <= 0 || !paintCell) return;
    HDC mem = CreateCompatibleDC(di.hDC);
    HBITMAP bmp = CreateCompatibleBitmap(di.hDC, w, h);
    HGDIOBJ old = SelectObject(mem, bmp);
    RECT all{0, 0, w, h};
    // The row is filled with colorWindowBackground, not the colour that applyChrome set.
    FillRect(mem, &all, solidBrush(colorWindowBackground));
    int x = 0;
    // Cells lie side by side at each column's current width; for example, widths 100 and 60 put
    // the second cell at x = 100.
    for (int col = 0; col < columnCount(); ++col) {
        int cw = ListView_GetColumnWidth(hwnd, col);
        // itemID is the row index in the model.
        paintCell(Canvas{mem, dpi()}, static_cast<int>(di.itemID), col, Rect{x, 0, cw, h});
        x += cw;
    }
    // The buffer is copied to the row's place in the list.
    BitBlt(di.hDC, rc.left, rc.top, w, h, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
}

// ---- Window ----

Window::Window(std::string title, std::shared_ptr<LayoutNode> root, Window* owner)
    : title_(std::move(title)), root_(std::move(root)), owner_(owner) {}

Window::~Window() {
    if (!hwnd) return;
    // The main window stops being the target of posted work before its object goes away.
    if (!isDialog()) setPostTarget(nullptr);
    // Cleared so later messages to the HWND go to DefWindowProcW instead of a freed object; only a
    // dialog's window is destroyed here.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (isDialog()) DestroyWindow(hwnd);
}

Status Window::createWindow() {
    const wchar_t* cls = isDialog() ? L"OvrinDialog" : L"OvrinMainWindow";
    // Dialogs and main windows use separate classes; the icon applies only if this call registers
    // the class.
    if (!registerClass(cls, proc, nullptr, classIcon_)) return Fail(lastError("register window class"));
    HWND ownerHwnd = owner_ ? owner_->hwnd : nullptr;
    DWORD style = isDialog() ? WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN
                             : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    // The extended style is what DragAcceptFiles sets; asking for it here
    // keeps shell32 out of the start (it loads on the first drop or tray call).
    DWORD ex = isDialog() ? WS_EX_DLGMODALFRAME : WS_EX_ACCEPTFILES;
    // The DPI of the owner's window; dialogs open at their owner's DPI.
    int d = dpiOf(ownerHwnd);
    Size client = root_->minimum(d);
    RECT rc{0, 0, client.w, client.h};
    // Turns the client size into the outer size, frame and caption included, for that DPI.
    adjustWindowRectForDpi(rc, style, ex, d);
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (ownerHwnd) {
        // Centred over the owner, but whole on the owner's screen: a dialog
        // wider than a window at the screen's edge would hang off it.
        RECT orc;
        GetWindowRect(ownerHwnd, &orc);
        // Centred over the owner; for example, an owner 800 px wide at x = 100 and a dialog 400 px
        // wide give x = 100 + (800 - 400) / 2 = 300.
        x = orc.left + ((orc.right - orc.left) - w) / 2;
        y = orc.top + ((orc.bottom - orc.top) - h) / 2;
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (GetMonitorInfoW(MonitorFromWindow(ownerHwnd, MONITOR_DEFAULTTONEAREST), &mi)) {
            const RECT& work = mi.rcWork;
            // The right-edge limit applies first, then the left edge wins; for example, work area
            // 0..1920, x = 1700 and w = 400 give min(1700, 1520) = 1520.
            x = std::max(static_cast<int>(work.left), std::min(x, static_cast<int>(work.right) - w));
            y = std::max(static_cast<int>(work.top), std::min(y, static_cast<int>(work.bottom) - h));
        }
    }
    hwnd = CreateWindowExW(ex, cls, Wide(title_).c_str(), style, x, y, w, h, ownerHwnd, nullptr,
                           instance(), this);
    if (!hwnd) return Fail(lastError("create window"));
    if (!isDialog()) {
        // Work posted to the window thread arrives at the main window as postMessageID.
        setPostTarget(hwnd);
    }
    requestLayout();  // places the children before they exist: they are made in place
    for (auto& widget : widgets_) {
        // The first failing widget stops creation; the widgets made before it remain.
        if (auto st = widget->create(hwnd); !st) return st;
    }
    return {};
}

int Window::runModal() {
    HWND ownerHwnd = owner_ ? owner_->hwnd : nullptr;
    // A dialog that was never created returns dialogCancel at once.
    if (!hwnd) return dialogCancel;
    result_ = dialogCancel;
    modalRunning_ = true;
    // The owner is disabled so it gets no input while the dialog runs.
    if (ownerHwnd) EnableWindow(ownerHwnd, FALSE);
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    if (initialFocus && initialFocus->hwnd) SetFocus(initialFocus->hwnd);
    MSG msg;
    while (modalRunning_) {
        if (!nextMessage(msg)) {
            // The application is ending: leave the quit for the main loop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // Escape counts when pressed in any window whose root is this dialog.
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE && GetAncestor(msg.hwnd, GA_ROOT) == hwnd) {
            done(dialogCancel);
            continue;
        }
        // Enter is taken only in a LineEdit that is a direct child, before IsDialogMessageW could
        // treat it as a press of the default button.
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && onEnter && GetParent(msg.hwnd) == hwnd &&
            dynamic_cast<LineEdit*>(widgetFor(msg.hwnd))) {
            onEnter();
            continue;
        }
        // IsDialogMessageW handles Tab, arrow and mnemonic navigation between the children.
        if (IsDialogMessageW(hwnd, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Also reset when the loop ended because the application is quitting.
    modalRunning_ = false;
    if (ownerHwnd) {
        // The owner is enabled and brought forward before the dialog hides, so activation goes
        // back to it.
        EnableWindow(ownerHwnd, TRUE);
        SetForegroundWindow(ownerHwnd);
    }
    // Hidden, not destroyed: ~Window destroys the dialog, so runModal can run again on the same
    // window.
    ShowWindow(hwnd, SW_HIDE);
    return result_;
}

void Window::done(int result) {
    // The loop checks modalRunning_ only after the current message, so a done called from a
    // handler ends the dialog once that handler returns.
    result_ = result;
    modalRunning_ = false;
}

void Window::requestLayout() {
    if (!hwnd) return;
    RECT rc;
    GetClientRect(hwnd, &rc);
    // Lays out over the whole client area at the window's current DPI.
    root_->layout(Rect{0, 0, rc.right, rc.bottom}, dpiOf(hwnd));
}

void Window::show() {
    ShowWindow(hwnd, SW_SHOW);
    // The children too, now: their WM_PAINT would otherwise wait behind
    // every message posted meanwhile (the tray icon's set-up among them).
    RedrawWindow(hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

LRESULT CALLBACK Window::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        storeSelf(hwnd, lp);
        // Set during creation, so handle already sees hwnd for messages such as WM_CREATE.
        if (auto* created = self<Window>(hwnd)) created->hwnd = hwnd;
    }
    auto* w = self<Window>(hwnd);
    if (!w) return DefWindowProcW(hwnd, msg, wp, lp);
    return w->handle(msg, wp, lp);
}

Widget* Window::widgetFor(HWND h) const {
    // A linear search; windows that are not widgets, such as a list's header, give null.
    for (auto& w : widgets_) {
        if (w->hwnd == h) return w.get();
    }
    return nullptr;
}

LRESULT Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        // Work that postToWindowThread queued runs here on the window thread.
        case postMessageID:
            runPostedWork();
            return 0;
        case WM_ERASEBKGND: {
            RECT rc;
            GetClientRect(hwnd, &rc);
            // wp is the DC to erase; the custom background is drawn after the fill and before any
            // child paints.
            FillRect(reinterpret_cast<HDC>(wp), &rc, solidBrush(background_));
            if (paintBackground) paintBackground(Canvas{reinterpret_cast<HDC>(wp), dpiOf(hwnd)});
            return 1;
        }
        // A read-only edit asks with WM_CTLCOLORSTATIC, so both messages use the edit's own
        // background when it has one.
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT: {
            HDC dc = reinterpret_cast<HDC>(wp);
            Color fill = background_;
            if (auto* edit = dynamic_cast<LineEdit*>(widgetFor(reinterpret_cast<HWND>(lp))); edit && edit->background) {
                fill = *edit->background;
            }
            SetBkColor(dc, colorRef(fill));
            return reinterpret_cast<LRESULT>(solidBrush(fill));
        }
        case WM_COMMAND:
            if (HIWORD(wp) == EN_CHANGE) {
                // EN_CHANGE also follows SetWindowTextW, so onTextChanged sees the program's own
                // changes too.
                if (auto* edit = dynamic_cast<LineEdit*>(widgetFor(reinterpret_cast<HWND>(lp))); edit && edit->onTextChanged) {
                    edit->onTextChanged();
                    return 0;
                }
            }
            if (HIWORD(wp) == BN_CLICKED) {
                // Any BUTTON that is a CheckBox; other clicks go on to DefWindowProcW.
                if (auto* box = dynamic_cast<CheckBox*>(widgetFor(reinterpret_cast<HWND>(lp)))) {
                    if (box->onCheckedChanged) box->onCheckedChanged();
                    return 0;
                }
            }
            break;
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lp);
            // itemChanged filters the many state notifications down to a change of the current
            // row.
            if (hdr->code == LVN_ITEMCHANGED) {
                if (auto* table = dynamic_cast<TableView*>(widgetFor(hdr->hwndFrom))) table->itemChanged();
            }
            if (hdr->code == LVN_GETDISPINFOW) {
                if (auto* table = dynamic_cast<TableView*>(widgetFor(hdr->hwndFrom))) {
                    table->fillDisplayInfo(*reinterpret_cast<NMLVDISPINFOW*>(lp));
                    return 0;
                }
            }
            break;
        }
        case WM_MEASUREITEM: {
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
            // The height comes from the first TableView among the widgets, whichever list asks.
            if (mi->CtlType == ODT_LISTVIEW) {
                for (auto& w : widgets_) {
                    if (auto* table = dynamic_cast<TableView*>(w.get())) {
                        // Scaled to the window's DPI and never below 1.
                        mi->itemHeight = static_cast<UINT>(std::max(1, scaleForDPI(table->rowHeight(), dpiOf(hwnd))));
                        return TRUE;
                    }
                }
            }
            break;
        }
        case WM_DRAWITEM: {
            auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            if (di->CtlType == ODT_LISTVIEW) {
                if (auto* table = dynamic_cast<TableView*>(widgetFor(di->hwndItem))) {
                    table->drawItem(*di);
                    return TRUE;
                }
            }
            break;
        }
        case WM_DROPFILES: {
            HDROP drop = reinterpret_cast<HDROP>(wp);
            std::vector<std::string> paths;
            // Index 0xFFFFFFFF asks for the number of dropped files.
            UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < n; ++i) {
                // The length comes without the terminator, so the buffer gets one extra character
                // and the resize drops it.
                UINT len = DragQueryFileW(drop, i, nullptr, 0);
                std::wstring p(len + 1, L'\0');
                DragQueryFileW(drop, i, p.data(), len + 1);
                p.resize(len);
                paths.push_back(Narrow(p));
            }
            // The drop handle is released before the callback, so the callback gets only copied
            // paths.
            DragFinish(drop);
            if (onDropFiles && !paths.empty()) onDropFiles(paths);
            return 0;
        }
        case WM_SHOWWINDOW: {
            bool visible = wp != 0;
            // Runs after the change has taken effect, and only while the
            // window still lives: a dialog often ends before the work runs.
            postToWindowThread([h = hwnd, visible] {
                auto* window = IsWindow(h) ? self<Window>(h) : nullptr;
                if (!window) return;
                for (auto& f : window->onVisibleChanged) f(visible);
            });
            break;
        }
        case WM_DPICHANGED: {
            auto* suggested = reinterpret_cast<RECT*>(lp);
            // Moves and resizes the window to the rect the system suggests for the new DPI.
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            // Fonts are updated first, then the layout, and the owner's callback comes last.
            for (auto& w : widgets_) w->dpiChanged();
            requestLayout();
            if (onDPIChanged) onDPIChanged();
            return 0;
        }
        case WM_CLOSE: {
            // Closing a dialog only ends runModal with dialogCancel; the window stays alive.
            if (isDialog()) {
                done(dialogCancel);
                return 0;
            }
            bool cancel = false;
            // onClosing can set cancel to keep the main window open.
            if (onClosing) onClosing(cancel);
            if (!cancel) DestroyWindow(hwnd);
            return 0;
        }
        case WM_DESTROY:
            // A dialog's destruction does not end the application.
            if (isDialog()) break;
            setPostTarget(nullptr);
            // Destroying the main window stops posted work and ends the message loop.
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace ovrin::ui::win
