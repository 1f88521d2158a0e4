// The pieces every dialog of the shell is made of: the painted dialog
// button and the routines that give dialogs, labels and edits their look.
#pragma once

#include <functional>
#include <string>

#include "ui/win32/widgets.h"

namespace ovrin::ui::win {

struct ovrinDialogButton {
    PaintedWidget* cw = nullptr;
    bool hover = false;
    bool pressed = false;
    std::string label;
    bool primary = false;
    bool danger = false;
    std::function<void()> onClick;

    // Adds the widget to `dialog`'s layout under `parent` (fixed height 28,
    // width by the label's length); a tab stop that Space and Enter press.
    void declare(Window& dialog, LayoutNode& parent);
    // After the dialog exists: pointer tracking and press feedback.
    void Wire();
    void SetEnabled(bool enabled);
    void paint(const Canvas& c, const Rect& r);
    bool enabled() const;
};

// A one-line label sized to its text, under `parent` of `dialog`.
Label* addDialogLabel(Window& dialog, LayoutNode& parent, std::string text, const wchar_t* face = faceYaHei,
                      int points = 9);

void applyOvrinDialogChrome(Window& dialog);
// Creates the dialog's window and gives it the chrome; a failure is told in
// an error box over `errorOwner` and gives false.
bool createOvrinDialog(Window& dialog, HWND errorOwner);
void applyOvrinDialogBodyLabel(Label& label);
void pinOvrinDialogMessageLabel(Label& label, Window& dialog);
void applyOvrinDialogYaHeiLabel(Label& label);
void applyOvrinDialogLineEdit(LineEdit& edit);
// The import dialog's link field: borderless, as high as `label`'s line plus
// 2, its text line centred.
void applyOvrinImportURLEdit(LineEdit& edit, Label& label);
// Centres an edit's text line in a box of h pixels (itself centred in the
// field) with a 6-unit left inset; it stays centred through resizes.
void applyOvrinEditTextVerticalCenter(LineEdit& edit, int h);

}  // namespace ovrin::ui::win
