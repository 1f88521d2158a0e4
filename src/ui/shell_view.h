// What the shell's controller asks of the window. The Win32 main window
// implements it; tests replace it with a recorder. Every call comes on the
// window thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "ui/palette.h"
#include "ui/shell_logic.h"

namespace ovrin::ui {

enum class MessageIcon { Information, Warning, Error };

// The parts of the window a state change repaints.
enum class ViewPart { ConnectButton, StatusLine, HeaderLinks, ModePicker, NodeRows, PlusButton };

// The one-line notice under the top block; hidden when `visible` is false.
struct Notice {
    bool visible = false;
    std::string text;
    std::string tooltip;
    Color color = colorSecondaryText;
    bool operator==(const Notice&) const = default;
};

// How the window dealt with a failed connect's port prompt.
enum class PortPrompt {
    NotAPortError,  // the error is no port prompt: the controller reports it
    Declined,       // the user declined ending foreign processes
    Confirmed,      // the user agreed: connect again, ending them
    Reported,       // the window showed it (a process could not be ended)
};

class ShellView {
public:
    virtual ~ShellView() = default;

    virtual void repaint(ViewPart part) = 0;
    // A modal box owned by the main window, with an OK button.
    virtual void showMessage(std::string_view title, std::string_view text, MessageIcon icon) = 0;
    virtual void setNotice(const Notice& notice) = 0;
    virtual void setSubscriptionLabels(const SubscriptionLabels& labels) = 0;
    // Sizes the node table to `rows` rows and lays the panel out again.
    virtual void resizeNodeTable(int rows) = 0;
    // Moves the table's current row (-1: none); the program's own move.
    virtual void setCurrentRow(int row) = 0;
    // The clipboard's text, empty when there is none or it cannot be read.
    virtual std::string clipboardText() = 0;
    // The import dialog with `text` in its field.
    virtual void openImportDialog(std::string_view text) = 0;
    virtual PortPrompt promptPortReclaim(const Error& err) = 0;
    // Teardown has begun: hide the window and the tray icon, close open
    // dialogs, stop DPI handling.
    virtual void beginExit() = 0;
    // Teardown is done: the window closes and the message loop ends.
    virtual void finishExit() = 0;
};

}  // namespace ovrin::ui
