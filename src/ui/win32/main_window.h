// The main window: its widgets, the pointer states of its painted
// controls, and the ShellView the controller drives. Built by
// main_window_win32.cpp, painted by node_list_win32.cpp and
// painting_win32.cpp, its chrome, tray and teardown in lifecycle_win32.cpp.
// Window thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/backend.h"
#include "ui/executor.h"
#include "ui/flags.h"
#include "ui/main_layout.h"
#include "ui/shell_controller.h"
#include "ui/shell_view.h"
#include "ui/window_lifecycle.h"
#include "ui/win32/tray.h"
#include "ui/win32/widgets.h"

namespace ovrin::ui::win {

std::string translate(std::string_view en, std::string_view zh);

class MainWindow final : public ShellView {
public:
    explicit MainWindow(Backend& bk) : bk(bk) {}
    ~MainWindow() override;

    Backend& bk;
    ShellController* ctl = nullptr;  // set once the controller exists
    Executor* ex = nullptr;
    std::unique_ptr<Window> mw;
    MainLayout layout;

    TableView* tvNodes = nullptr;
    Label* lblSub = nullptr;
    PaintedWidget* cwSelectedNode = nullptr;
    Label* lblExpire = nullptr;
    PaintedWidget* cwNodeListHeader = nullptr;
    PaintedWidget* cwLinkSettings = nullptr;
    PaintedWidget* cwLinkLatency = nullptr;
    Label* lblNotice = nullptr;
    PaintedWidget* cwMac = nullptr;
    PaintedWidget* cwCopyMac = nullptr;
    PaintedWidget* cwCopyUwp = nullptr;
    PaintedWidget* cwConnect = nullptr;
    PaintedWidget* cwWhatsApp = nullptr;
    PaintedWidget* cwGoogle = nullptr;
    PaintedWidget* cwPlus = nullptr;
    PaintedWidget* cwMode = nullptr;
    PaintedWidget* cwRefresh = nullptr;
    Rect dividerRect;  // drawn by the window itself
    std::string macText;  // shown in the MAC field
    HWND macCopyEdit = nullptr;  // made on the first copy of the MAC address
    CheckBox* chkAuto = nullptr;
    int tableParentWidth = 0;  // pixels, from the layout

    bool plusHover = false, plusPressed = false, refreshHover = false, refreshPressed = false;
    bool linkSettingsHover = false, linkSettingsPressed = false, linkLatencyHover = false, linkLatencyPressed = false;
    bool modeRulePressed = false, modeGlobalPressed = false, modeRuleHover = false, modeGlobalHover = false,
         modeWidgetHover = false;
    bool copyMacHover = false, copyMacPressed = false, copyUwpHover = false, copyUwpPressed = false;
    bool connectHover = false, connectPressed = false, waHover = false, waPressed = false;
    bool googleHover = false, googlePressed = false;

    HICON appIcon = nullptr;
    std::unique_ptr<FlagProvider> flagProvider;
    std::unique_ptr<TrayIcon> trayIcon;
    // Modal dialogs now open over the window, innermost last; teardown
    // closes them before it closes the window.
    std::vector<Window*> openDialogs;

    // ShellView.
    void repaint(ViewPart part) override;
    void showMessage(std::string_view title, std::string_view text, MessageIcon icon) override;
    void setNotice(const Notice& notice) override;
    void setSubscriptionLabels(const SubscriptionLabels& labels) override;
    void resizeNodeTable(int rows) override;
    void setCurrentRow(int row) override;
    std::string clipboardText() override;
    void openImportDialog(std::string_view text) override;
    PortPrompt promptPortReclaim(const Error& err) override;
    void beginExit() override;
    void finishExit() override;

    void releaseResources();  // tray, icon, flags
};

// Declares, creates and wires the main window.
Status buildMainWindow(MainWindow& w);
// Shows the address in the MAC field (and as its accessible name).
void showMacAddress(MainWindow& w, const std::string& mac);
// Reads the MAC address on a worker and fills the field in. Started once the
// window has painted: its DLLs load under the loader lock the paint takes too.
void startMacAddressQuery(MainWindow& w);

// The node column and the status line (node_list_win32.cpp).
void paintNodeHeader(MainWindow& w, const Canvas& c, const Rect& r);
void placeHeaderLinks(MainWindow& w, const Rect& header);
void paintNodeCell(MainWindow& w, const Canvas& c, int row, int column, const Rect& cell);
void paintPanelSelectedNode(MainWindow& w, const Canvas& c, const Rect& r);
void syncOvrinNodeListTableSize(MainWindow& w, int rows);

// Chrome, tray and teardown (lifecycle_win32.cpp).
void applyOvrinWindowChrome(MainWindow& w);
void restoreAndForeground(HWND hwnd);
Status setupTray(MainWindow& w);
void toggleMainWindowVisible(MainWindow& w);
void wireLifecycle(MainWindow& w);
// Called on the activation watcher's thread: only posts.
void onSecondInstanceWake(MainWindow& w);
// A modal message with a row of painted buttons, the first one primary
// (choice_dialog_win32.cpp). Returns the button pressed, counted from 1, or
// 0 when the dialog was closed otherwise (close box, Escape, quit).
Result<int> promptChoice(MainWindow& w, std::string_view title, std::string_view message,
                         const std::vector<std::string>& buttons, Size minSize);

// Runs `dialog` modally over the main window, listed in openDialogs while
// it runs so that teardown can close it.
int runOwnedDialog(MainWindow& w, Window& dialog);

// The import dialog, the scan dialog and dropped files (import_dialog_win32.cpp,
// camera_scan_dialog_win32.cpp).
void showImportDialog(MainWindow& w, std::string_view text);
void runCameraQRScan(MainWindow& w, Window& owner, std::function<void(const std::string&)> onURL);

// Settings, about and custom routing (settings_dialog_win32.cpp,
// custom_routing_dialogs_win32.cpp).
void openSettings(MainWindow& w);
void showAboutDialog(MainWindow& w);
// `onChange` runs after every change of the lists.
void showManageCustomRoutingDialog(MainWindow& w, Window& owner, std::function<void()> onChange);
void showAddCustomRoutingDialog(MainWindow& w, Window& owner, std::function<void()> onAdded);

// The port prompts of a connect (port_prompts_win32.cpp).
bool promptThirdPartyPortReclaim(MainWindow& w, std::string_view message);
void promptPortKillFailed(MainWindow& w, std::string_view message);

// The clipboard (clipboard_win32.cpp).
Result<std::string> readClipboardText(HWND owner);
Status writeClipboardText(HWND owner, std::string_view text);
void copyMacAddress(MainWindow& w);
void copyUWPLoopbackCommand(MainWindow& w);

}  // namespace ovrin::ui::win
