// Running the shell's dialogs, and its message dialogs: a text and a row of
// painted buttons (the close prompt, the port prompts).
#include <windows.h>

#include "ui/win32/dialog.h"
#include "ui/win32/main_window.h"
#include "ui/win32/toolkit.h"

namespace ovrin::ui::win {

int runOwnedDialog(MainWindow& w, Window& dialog) {
    w.openDialogs.push_back(&dialog);
    int result = dialog.runModal();
    std::erase(w.openDialogs, &dialog);
    return result;
}

Result<int> promptChoice(MainWindow& w, std::string_view title, std::string_view message,
                         const std::vector<std::string>& labels, Size minSize) {
    auto body = makeBox(Arrange::VBox, Margins::all(12), 10);
    body->minSize = minSize;
    Window dialog(std::string(title), body, w.mw.get());
    Label* text = nullptr;
    if (!message.empty()) {
        auto node = body->add(std::make_shared<LayoutNode>());
        node->stretch = 1;
        text = dialog.add(std::make_unique<Label>(std::string(message), faceSegoe, 9, false, DT_LEFT), node);
        text->wrap = true;  // the port prompts list one holder per line
    }
    auto row = body->add(makeBox(Arrange::HBox, Margins::all(0), 8));
    row->minSize.h = row->maxSize.h = 28;
    row->add(makeSpacer(1, false));
    // Results 1..n name the buttons; the close box and Escape give dialogCancel (0).
    std::vector<ovrinDialogButton> buttons(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        int result = static_cast<int>(i) + 1;
        buttons[i] = {.label = labels[i], .primary = i == 0, .onClick = [&dialog, result] { dialog.done(result); }};
    }
    for (auto& b : buttons) b.declare(dialog, *row);
    if (auto st = dialog.createWindow(); !st) return Fail(st.error());
    applyOvrinDialogChrome(dialog);
    if (text) {
        applyOvrinDialogBodyLabel(*text);
        pinOvrinDialogMessageLabel(*text, dialog);
    }
    for (auto& b : buttons) b.Wire();
    dialog.requestLayout();
    int result = runOwnedDialog(w, dialog);
    return result >= 1 && result <= static_cast<int>(labels.size()) ? result : 0;
}

}  // namespace ovrin::ui::win
