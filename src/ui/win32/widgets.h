// The widget layer: a main window whose child widgets are placed by the
// portable layout tree, painted widgets with paint and mouse callbacks,
// labels, a line edit, a check box and a table view over a model.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/layout.h"
#include "ui/table_model.h"
#include "ui/win32/toolkit.h"

namespace ovrin::ui::win {

// What a paint callback draws on: the device context and the DPI that
// every size and font is converted with.
struct Canvas {
    HDC dc;
    int dpi;
};

struct MouseEvent {
    int x = 0, y = 0;  // client pixels
    bool left = false;
};

class Widget {
public:
    virtual ~Widget() = default;
    HWND hwnd = nullptr;
    // The widget's place in its window's layout; its `place` moves the HWND.
    std::shared_ptr<LayoutNode> node;

    int dpi() const { return dpiOf(hwnd); }
    void setVisible(bool visible);
    bool isVisible() const { return hwnd && IsWindowVisible(hwnd); }
    void setEnabled(bool enabled);
    bool isEnabled() const { return hwnd && IsWindowEnabled(hwnd); }
    void invalidate() const;
    Rect clientRect() const;
    // Minimum and maximum size in pixels at run time.
    void setFixedPixels(int w, int h);
    void setTooltip(std::string_view text);
    // The control id (0: none) and the window text, which screen readers and
    // test scripts read as the control's name.
    int controlID = 0;
    void setAccessibleName(std::string_view name);
    const std::string& accessibleName() const { return name_; }

    // Called when the window's DPI changed (fonts, metrics).
    virtual void dpiChanged() {}

protected:
    friend class Window;
    virtual Status create(HWND parent) = 0;
    void bindNode(std::shared_ptr<LayoutNode> n);
    HMENU idParam() const { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlID)); }
    HWND createChild(const wchar_t* cls, std::string_view text, DWORD style, HWND parent, void* param);
    // Makes the tip window on the first pointer move over the widget.
    void showTooltipFrom(const MSG& mouseMove);
    HWND tooltip = nullptr;
    std::string name_;

private:
    // Where the layout last put the HWND. A pass that puts it there again
    // moves nothing: under Wine every move is a server round trip and a
    // pair of messages, for some thirty windows a pass.
    std::optional<Rect> placed_;
    void applyTooltip();
    std::string tipText_;
};

// A widget drawn entirely by its paint callback. A focusable one is a tab
// stop: Space or Enter runs onActivate, and the focus is drawn around it.
class PaintedWidget : public Widget {
public:
    std::function<void(const Canvas& c, const Rect& r)> paint;
    std::function<void(const MouseEvent&)> onMouseDown, onMouseUp, onMouseMove;
    std::function<void()> onActivate;
    bool focusable = false;
    bool doubleBuffered = false;
    bool clearToBackground = true;
    Color background = colorWindowBackground;

protected:
    Status create(HWND parent) override;

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void paintNow();
};

// Text in one font and colour; optionally sized to its text.
class Label : public PaintedWidget {
public:
    Label(std::string text, const wchar_t* face, int points, bool bold, UINT align);
    void setText(std::string text);
    const std::string& text() const { return text_; }
    void setTextColor(Color c);
    void setFont(const wchar_t* face, int points, bool bold);
    bool endEllipsis = false;
    // Breaks the text into lines at word boundaries, from the top.
    bool wrap = false;
    // The one-line extent of the text in the label's font, at `dpi`.
    Size textSize(int dpi) const;

private:
    std::string text_;
    const wchar_t* face_;
    int points_;
    bool bold_;
    UINT align_;
    Color color_ = colorBlack;
};

class LineEdit : public Widget {
public:
    std::string text() const;
    void setText(std::string_view text);
    void moveCaretToEnd();
    bool readOnly = false;
    bool centred = false;
    // Multi-line without Enter: a pasted text keeps all its lines, which the
    // owner can join (a single-line edit would drop all but the first). It
    // scrolls vertically, else a second line would be refused.
    bool multiLine = false;
    const wchar_t* face = faceSegoe;
    int points = 9;
    // The field's own background; the window's when unset.
    std::optional<Color> background;
    // Every change of the text, the program's own included.
    std::function<void()> onTextChanged;

protected:
    Status create(HWND parent) override;
    void dpiChanged() override;
};

class CheckBox : public Widget {
public:
    CheckBox(std::string text, int points) : text_(std::move(text)), points_(points) { name_ = text_; }
    bool checked() const;
    void setChecked(bool on);
    std::function<void()> onCheckedChanged;

protected:
    friend class Window;
    Status create(HWND parent) override;
    void dpiChanged() override;

private:
    std::string text_;
    int points_;
};

struct TableColumn {
    std::string title;
    int width;  // 96-DPI units
    int format; // LVCFMT_LEFT / CENTER / RIGHT
};

// A report list over a model; every cell is painted by `paintCell`.
class TableView : public Widget {
public:
    TableView(TableModel* model, std::vector<TableColumn> columns, int rowHeight);
    std::function<void(const Canvas& c, int row, int column, const Rect& bounds)> paintCell;
    std::function<void()> onCurrentIndexChanged;
    int currentIndex() const;
    void setCurrentIndex(int row);
    // Widths in pixels at the table's DPI, in column order.
    void setColumnPixelWidths(const std::vector<int>& widths);
    int columnCount() const { return static_cast<int>(columns_.size()); }
    void setRowHeight(int units);
    int rowHeight() const { return rowHeight_; }
    // No grid, no border, no header, flat colours (the shell's table chrome).
    void applyChrome(Color background);
    void drawItem(const DRAWITEMSTRUCT& di);
    void itemChanged();
    // A cell's text for whoever asks the list (screen readers, LVM_GETITEMTEXT):
    // the list holds no data of its own, the model answers.
    void fillDisplayInfo(NMLVDISPINFOW& info) const;

protected:
    Status create(HWND parent) override;
    void dpiChanged() override;

private:
    void modelReset();
    TableModel* model_;
    std::vector<TableColumn> columns_;
    int rowHeight_;
    HIMAGELIST rowSizer_ = nullptr;
    bool themeOff_ = false;  // its visual styles turned off
    int lastCurrent_ = -1;
};

// What a dialog closed without a choice (the close box, Escape) ends with.
inline constexpr int dialogCancel = 0;

// A top-level window whose widgets the layout tree places. Without an owner
// it is the main window (its end ends the message loop, and it receives the
// work posted to the window thread); with one it is a modal dialog.
class Window : public Widget {
public:
    Window(std::string title, std::shared_ptr<LayoutNode> root, Window* owner = nullptr);
    ~Window() override;

    // Creates the window and every added widget, at the client size the root declares.
    Status createWindow();
    // Dialogs: shows it over its disabled owner until done() or a close
    // (the close box or Escape give dialogCancel).
    int runModal();
    void done(int result);
    void setBackground(Color c) { background_ = c; }
    // The icon of the window's class, registered by the first createWindow.
    // A window made with its icon needs no WM_SETICON, each of which makes
    // Wine rebuild the X window's icon property.
    void setClassIcon(HICON icon) { classIcon_ = icon; }
    template <class W>
    W* add(std::unique_ptr<W> w, std::shared_ptr<LayoutNode> node) {
        W* raw = w.get();
        raw->bindNode(std::move(node));
        widgets_.push_back(std::move(w));
        return raw;
    }

    void requestLayout();
    void show();

    // Dialogs: the widget that has the keyboard focus when the dialog opens.
    Widget* initialFocus = nullptr;
    // Dialogs: Enter pressed in one of its edits.
    std::function<void()> onEnter;

    // Drawn over the background fill, beneath the widgets: lines and
    // shapes that need no window of their own.
    std::function<void(const Canvas&)> paintBackground;
    std::function<void(bool& cancel)> onClosing;
    std::function<void(const std::vector<std::string>& paths)> onDropFiles;
    std::vector<std::function<void(bool visible)>> onVisibleChanged;
    std::function<void()> onDPIChanged;

protected:
    Status create(HWND) override { return {}; }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    Widget* widgetFor(HWND h) const;

    bool isDialog() const { return owner_ != nullptr; }

    std::string title_;
    std::shared_ptr<LayoutNode> root_;
    Window* owner_;
    std::vector<std::unique_ptr<Widget>> widgets_;
    Color background_ = colorWindowBackground;
    HICON classIcon_ = nullptr;
    bool modalRunning_ = false;
    int result_ = dialogCancel;
};

}  // namespace ovrin::ui::win
