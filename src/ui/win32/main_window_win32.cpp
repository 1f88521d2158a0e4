// The main window's declaration and wiring: one widget per leaf of the
// layout tree, each with its control id, its label as window text, its
// paint routine and the controller action its press or key starts.
#include <windows.h>

#include <shellapi.h>

#include <utility>

#include "base/fileio.h"
#include "base/strings.h"
#include "core/app_log.h"
#include "core/browser.h"
#include "core/version.h"
#include "net/endpoints.h"
#include "ui/control_ids.h"
#include "ui/shell_texts.h"
#include "ui/win32/app_icon.h"
#include "ui/win32/main_window.h"
#include "ui/win32/painting.h"

namespace ovrin::ui::win {

namespace {

// Builds a painted widget with double buffering on, the given control id, accessible name, focus
// flag and paint callback, then hands it to the window together with its layout node. It returns
// the pointer the window's add gives back, which callers keep for invalidation and wiring. A
// caller that wants no double buffering clears the flag afterwards, as the status line does.
PaintedWidget* addPainted(MainWindow& w, std::shared_ptr<LayoutNode> node, int id, std::string name, bool focusable,
                          std::function<void(const Canvas&, const Rect&)> paint) {
    auto widget = std::make_unique<PaintedWidget>();
    widget->doubleBuffered = true;
    widget->controlID = id;
    widget->setAccessibleName(name);
    widget->focusable = focusable;
    widget->paint = std::move(paint);
    return w.mw->add(std::move(widget), std::move(node));
}

// A left-button press and Space/Enter both run `action`.
void onPress(PaintedWidget* widget, std::function<void()> action) {
    // The lambda holds its own copy of `action`, so the caller's function object need not outlive
    // the widget. Presses with any other button do nothing.
    widget->onMouseDown = [action](const MouseEvent& e) {
        if (e.left) action();
    };
    widget->onActivate = action;
}

void openPage(MainWindow& w, std::string url) {
    // Starting a browser may take seconds.
    w.ex->runOnWorker([url = std::move(url)] {
        // A failed open is only written to the app log; the user sees nothing.
        if (auto st = core::OpenURLPreferredBrowser(url); !st) core::AppLogf("walkui: open %s: %v", url, st.error());
    });
}

// The icon is loaded once and kept in w.appIcon, so later calls return true at once. On failure
// the error is logged and appIcon stays unset, so the next call tries the load again.
bool loadAppIcon(MainWindow& w) {
    if (w.appIcon) return true;
    auto icon = loadOvrinAppIcon(w.bk.Paths().AppDir);
    if (!icon) {
        core::AppLogf("walkui: app icon load failed: %v", icon.error());
        return false;
    }
    w.appIcon = *icon;
    return true;
}

void applyWindowIcon(MainWindow& w) {
    // Returns silently without the icon, the window object or its handle. Before createWindow
    // there is no handle yet.
    if (!loadAppIcon(w) || !w.mw || !w.mw->hwnd) return;
    // Each set makes Wine rebuild the X window's icon property: a window
    // that still has the icon, its own or its class's, keeps it.
    HWND hwnd = w.mw->hwnd;
    auto wanted = reinterpret_cast<LPARAM>(w.appIcon);
    // Each size, big and small, is checked on its own. WM_SETICON is sent only when the icon shown
    // differs from the wanted handle.
    for (auto [kind, classIndex] : {std::pair{ICON_BIG, GCLP_HICON}, std::pair{ICON_SMALL, GCLP_HICONSM}}) {
        LPARAM shown = SendMessageW(hwnd, WM_GETICON, kind, 0);
        // WM_GETICON gives 0 when the window has no icon of its own, so the class's icon counts as
        // the one shown.
        if (!shown) shown = static_cast<LPARAM>(GetClassLongPtrW(hwnd, classIndex));
        if (shown != wanted) SendMessageW(hwnd, WM_SETICON, kind, wanted);
    }
}

// Handles a DPI change in this order. It re-locks the client size, repaints the MAC field and
// rebuilds the flag provider at the new scale. It then resizes the node table to the current tag
// count, requests a layout and repaints the table and the status line.
void onMainWindowDPIChanged(MainWindow& w) {
    lockOvrinMainWindowSize(*w.mw, mainClientWidth, mainClientHeight);
    w.cwMac->invalidate();
    if (w.flagProvider) {
        // The old provider is disposed before it is replaced, because its bitmaps were sized for
        // the previous DPI. No provider is created here if none existed before.
        w.flagProvider->Dispose();
        int px18 = scaleForDPI(18, w.mw->dpi());
        w.flagProvider = std::make_unique<FlagProvider>(JoinPath(w.bk.Paths().AppDir, "assets\\flags"), px18, px18);
    }
    // The row count is the number of tags in the controller's state.
    w.resizeNodeTable(static_cast<int>(w.ctl->state().tags.size()));
    w.mw->requestLayout();  // the size lock may have changed the client area
    w.tvNodes->invalidate();
    w.cwSelectedNode->invalidate();
}

void wireModePicker(MainWindow& w) {
    // Only hover is tracked for the whole picker (the pressed pointer is null). Pressed state is
    // kept per half by the handlers below.
    wireOvrinInteractive(w.cwMode, &w.modeWidgetHover, nullptr);
    w.cwMode->onMouseMove = [&w](const MouseEvent& e) {
        int half = w.cwMode->clientRect().w / 2;
        // The left half means rule. The max keeps a picker 0 or 1 px wide usable: with width 1,
        // half is 0, and x < 1 still counts as rule.
        bool rule = e.x < std::max(half, 1);
        // Repaints only when either flag differs from what the half under the pointer implies. One
        // case is after the paint callback cleared both flags because the pointer had left the
        // widget.
        if (rule != w.modeRuleHover || rule == w.modeGlobalHover) {
            w.modeRuleHover = rule;
            w.modeGlobalHover = !rule;
            w.cwMode->invalidate();
        }
    };
    w.cwMode->onMouseDown = [&w](const MouseEvent& e) {
        // Presses with other buttons, and any press while the controller locks the picker, are
        // ignored.
        if (!e.left || w.ctl->modePickerLocked()) return;
        bool rule = e.x < w.cwMode->clientRect().w / 2;
        (rule ? w.modeRulePressed : w.modeGlobalPressed) = true;
        w.cwMode->invalidate();
        std::string mode = rule ? "rule" : "global";
        // A press on the mode already active sends nothing and drops the pressed look at once.
        // Otherwise the look stays until mouse-up.
        if (mode != w.ctl->state().mode) {
            w.ctl->onModeChange(mode);
        } else {
            w.modeRulePressed = w.modeGlobalPressed = false;
            w.cwMode->invalidate();
        }
    };
    // Clears both pressed flags, and repaints only if one of them was set.
    w.cwMode->onMouseUp = [&w](const MouseEvent&) {
        if (w.modeRulePressed || w.modeGlobalPressed) {
            w.modeRulePressed = w.modeGlobalPressed = false;
            w.cwMode->invalidate();
        }
    };
    // The keyboard switches to the other mode.
    w.cwMode->onActivate = [&w] {
        // While the controller locks the picker, the keyboard is ignored too. Any mode other than
        // "global" switches to global.
        if (w.ctl->modePickerLocked()) return;
        w.ctl->onModeChange(w.ctl->state().mode == "global" ? "rule" : "global");
    };
}

// Any mode other than "global" reads as Rule, matching how the picker paints.
std::string modePickerName(MainWindow& w) {
    return translate("Mode: ", "模式：") +
           (w.ctl->state().mode == "global" ? translate("Global", "全局") : translate("Rule", "规则"));
}

}  // namespace

void showMacAddress(MainWindow& w, const std::string& mac) {
    // Surrounding whitespace is trimmed, so an address padded with spaces compares equal to the
    // one already shown.
    std::string text = Trimmed(mac);
    // An unchanged address causes no repaint and no name change.
    if (text == w.macText) return;
    // macText is what the field's paint callback draws, so it must be stored before the
    // invalidate.
    w.macText = text;
    w.cwMac->setAccessibleName(text);
    w.cwMac->invalidate();
}

void startMacAddressQuery(MainWindow& w) {
    // The adapters' query takes tens of milliseconds (more under Wine): it
    // runs on a worker and the field fills in when it answers, so the window
    // does not wait for it.
    w.ex->runOnWorker([&w, ex = w.ex] {
        // The init-capture runs FirstActiveMAC on the worker. Only showMacAddress is posted
        // through ex, so it never runs on the worker. Both closures hold &w, so w must outlive the
        // query.
        ex->post([&w, mac = FirstActiveMAC()] { showMacAddress(w, mac); });
    });
}

// Builds the layout and the Window, then adds every widget in Tab order. Next it creates the
// native window, locks its size and wires the callbacks. If createWindow fails, its status is
// returned as is, with the widgets already added. Every callback captures w by reference, so w
// must outlive the window.
Status buildMainWindow(MainWindow& w) {
    w.layout = buildMainLayout();
    MainLayout& L = w.layout;
    w.mw = std::make_unique<Window>(core::WindowTitle(), L.root);
    // s is read only for the initial accessible names. Paint callbacks read the controller's state
    // again each time they run.
    const ShellState& s = w.ctl->state();

    // Declared in reading order: the order of creation is the Tab order.
    // The header's links come first, which also puts them above the header
    // they lie on (it clips its siblings).
    w.cwLinkSettings = addPainted(w, std::make_shared<LayoutNode>(), idSettingsLink, s.linkSettingsText, true,
                                  [&w](const Canvas& c, const Rect& r) {
                                      paintOvrinLinkLabel(c, r, settingsLinkText(translate, w.ctl->state().linkSettingsText),
                                                          w.linkSettingsHover, w.linkSettingsPressed, false);
                                  });
    // The latency link's text depends on whether a test is running, so it is read again on each
    // paint.
    w.cwLinkLatency = addPainted(w, std::make_shared<LayoutNode>(), idLatencyLink, s.linkLatencyText, true,
                                 [&w](const Canvas& c, const Rect& r) {
                                     // While the controller reports the link disabled, hover and
                                     // press are masked, so it paints greyed and flat.
                                     bool enabled = w.ctl->latencyLinkEnabled();
                                     paintOvrinLinkLabel(
                                         c, r, latencyLinkText(translate, w.ctl->testingLatency(), w.ctl->state().linkLatencyText),
                                         enabled && w.linkLatencyHover, enabled && w.linkLatencyPressed, !enabled);
                                 });
    w.cwNodeListHeader = addPainted(w, L.nodeHeader, idNodeHeader, s.nodeCountText, false,
                                    [&w](const Canvas& c, const Rect& r) { paintNodeHeader(w, c, r); });
    // The header's own placement is wrapped rather than replaced. It runs first, then the links
    // are placed over it, so they follow every move or resize of the header.
    auto headerPlace = L.nodeHeader->place;
    L.nodeHeader->place = [&w, headerPlace](const Rect& r) {
        headerPlace(r);
        placeHeaderLinks(w, r);
    };
    // The table box only records its width. syncOvrinNodeListTableSize reads it to size the table.
    L.tableBox->place = [&w](const Rect& r) { w.tableParentWidth = r.w; };
    // Five columns: two untitled narrow ones, then node name and ping, then an untitled filler.
    // These widths are overwritten by syncOvrinNodeListColumnWidths once the table is sized.
    auto table = std::make_unique<TableView>(&w.ctl->nodeModel(),
                                             std::vector<TableColumn>{
                                                 {"", 22, LVCFMT_CENTER},
                                                 {"", 18, LVCFMT_CENTER},
                                                 {translate("Node", "节点"), 175, LVCFMT_LEFT},
                                                 {translate("Ping", "延迟"), 60, LVCFMT_RIGHT},
                                                 {"", 5, LVCFMT_LEFT},
                                             },
                                             nodeRowHeight);
    table->controlID = idNodeTable;
    table->setAccessibleName(translate("Nodes", "节点列表"));
    w.tvNodes = w.mw->add(std::move(table), L.table);
    // Every cell of every column is drawn by paintNodeCell.
    w.tvNodes->paintCell = [&w](const Canvas& c, int row, int col, const Rect& r) { paintNodeCell(w, c, row, col, r); };
    // The divider is a line on the window's background, not a window.
    L.divider->place = [&w](const Rect& r) {
        // An unchanged rectangle needs neither a repaint nor an update.
        if (r == w.dividerRect) return;
        if (w.mw->hwnd) {
            // Both the old and the new rectangle are invalidated, so the old line is erased and
            // the new one drawn. Before the native window exists, only the rectangle is recorded.
            for (const Rect& area : {w.dividerRect, r}) {
                RECT rc{area.x, area.y, area.right(), area.bottom()};
                InvalidateRect(w.mw->hwnd, &rc, TRUE);
            }
        }
        w.dividerRect = r;
    };
    // The divider is painted with the window's background, into whatever rectangle was last
    // placed.
    w.mw->paintBackground = [&w](const Canvas& c) { paintSolidRect(c, w.dividerRect, colorDivider); };

    auto sub = std::make_unique<Label>(translate("Not Imported", "未导入"), faceSegoe, 9, true, DT_RIGHT);
    sub->controlID = idSubLabel;
    w.lblSub = w.mw->add(std::move(sub), L.subLabel);
    w.lblSub->endEllipsis = true;
    w.cwPlus = addPainted(w, L.plus, idPlus, translate("Import", "导入"), true, [&w](const Canvas& c, const Rect& r) {
        // The plus button paints disabled while the controller is busy.
        paintOvrinPlusButton(c, r, w.ctl->state().busy, w.plusHover, w.plusPressed);
    });
    w.cwRefresh = addPainted(w, L.refresh, idRefresh, translate("Refresh", "刷新"), true,
                             [&w](const Canvas& c, const Rect& r) {
                                 paintOvrinRefreshIcon(c, r, w.refreshHover, w.refreshPressed);
                             });
    auto expire = std::make_unique<Label>(translate("Expires: —", "到期：—"), faceYaHei, 9, false, DT_RIGHT);
    expire->controlID = idExpire;
    w.lblExpire = w.mw->add(std::move(expire), L.expire);
    w.lblExpire->setTextColor(colorSecondaryText);
    // The expiry label is measured with its current text and font. If the measurement fails, it
    // falls back to 80 x 16 px scaled for the DPI.
    L.expire->measure = [&w](int dpi) {
        return measureTextFor(w.lblExpire->hwnd, w.lblExpire->text(), font(faceYaHei, 9, false, dpi))
            .value_or(Size{scaleForDPI(80, dpi), scaleForDPI(16, dpi)});
    };
    w.cwSelectedNode = addPainted(w, L.status, idStatus, "", false,
                                  [&w](const Canvas& c, const Rect& r) { paintPanelSelectedNode(w, c, r); });
    // The status line is drawn straight to the window, without the double buffer addPainted
    // switched on.
    w.cwSelectedNode->doubleBuffered = false;
    w.cwConnect = addPainted(w, L.connect, idConnect, s.connectLabel, true, [&w](const Canvas& c, const Rect& r) {
        const ShellState& st = w.ctl->state();
        // While busy, hover and press are masked, so the button shows only its disabled look.
        paintOvrinAccentButton(c, r, st.connectLabel, st.connectFill, st.busy, w.connectHover && !st.busy,
                               w.connectPressed && !st.busy);
    });
    w.cwWhatsApp = addPainted(w, L.whatsApp, idWhatsApp, "WhatsApp", true, [&w](const Canvas& c, const Rect& r) {
        paintOvrinTrackButton(c, r, "WhatsApp", w.waHover, w.waPressed);
    });
    w.cwGoogle = addPainted(w, L.google, idGoogle, "Google", true, [&w](const Canvas& c, const Rect& r) {
        paintOvrinTrackButton(c, r, "Google", w.googleHover, w.googlePressed);
    });

    auto notice = std::make_unique<Label>("", faceYaHei, 8, false, DT_CENTER);
    notice->controlID = idNotice;
    w.lblNotice = w.mw->add(std::move(notice), L.notice);
    w.lblNotice->endEllipsis = true;
    w.lblNotice->setTextColor(colorSecondaryText);
    // The height is one line, "Ag" measured in the label's font, plus 4 px scaled. If measuring
    // fails, it falls back to 18 px scaled. Width 0 leaves the width to the layout.
    L.notice->measure = [&w](int dpi) {
        auto m = measureTextFor(w.lblNotice->hwnd, "Ag", font(faceYaHei, 8, false, dpi));
        return Size{0, m ? m->h + scaleForDPI(4, dpi) : scaleForDPI(18, dpi)};
    };

    auto check = std::make_unique<CheckBox>(translate("Connect on launch", "启动时自动连接"), 8);
    check->controlID = idAutoConnect;
    w.chkAuto = w.mw->add(std::move(check), L.autoConnect);
    w.cwMode = addPainted(w, L.mode, idMode, modePickerName(w), true, [&w](const Canvas& c, const Rect& r) {
        // Once the pointer has left the widget, both half-hover flags are cleared before painting,
        // so no half keeps a stale hover look.
        if (!w.modeWidgetHover) w.modeRuleHover = w.modeGlobalHover = false;
        paintOvrinModePicker(c, r, w.ctl->state().mode, translate("Rule", "规则"), translate("Global", "全局"),
                             w.modeRuleHover, w.modeGlobalHover, w.modeRulePressed, w.modeGlobalPressed);
    });
    // The picker fills its whole area itself in paintOvrinModePicker, so clearing it first is not
    // needed.
    w.cwMode->clearToBackground = false;
    w.cwMac = addPainted(w, L.macField, idMacField, "", false, [&w](const Canvas& c, const Rect& r) {
        paintOvrinMacField(c, r, w.macText);
    });
    w.cwCopyMac = addPainted(w, L.copyMac, idCopyMac, translate("Copy", "复制"), true,
                             [&w](const Canvas& c, const Rect& r) {
                                 paintOvrinTrackButton(c, r, translate("Copy", "复制"), w.copyMacHover, w.copyMacPressed);
                             });
    w.cwCopyUwp = addPainted(w, L.copyUwp, idCopyUwp, translate("Copy UWP loopback", "复制UWP回环命令"), true,
                             [&w](const Canvas& c, const Rect& r) {
                                 paintOvrinTrackButton(c, r, translate("Copy UWP loopback", "复制UWP回环命令"),
                                                       w.copyUwpHover, w.copyUwpPressed);
                             });

    // Made with the icon on its class; showing checks that it still has it.
    if (loadAppIcon(w)) w.mw->setClassIcon(w.appIcon);
    // On failure the status from createWindow goes back to the caller, and nothing below is wired.
    if (auto st = w.mw->createWindow(); !st) return st;

    lockOvrinMainWindowSize(*w.mw, mainClientWidth, mainClientHeight);
    // The callback does no work itself: it posts it through ex. Once the controller is exiting,
    // the queued handler skips the change.
    setDPIChangeCallback([&w] {
        w.ex->post([&w] {
            if (!w.ctl->state().exiting) onMainWindowDPIChanged(w);
        });
    });
    applyOvrinWindowChrome(w);
    // Each time the window becomes visible, the icon is checked again and the table resized to the
    // tag count. Hiding does nothing.
    w.mw->onVisibleChanged.push_back([&w](bool visible) {
        if (!visible) return;
        applyWindowIcon(w);
        w.resizeNodeTable(static_cast<int>(w.ctl->state().tags.size()));
    });
    w.tvNodes->applyChrome(colorWindowBackground);
    // The table's current row goes to the controller as its selected node.
    w.tvNodes->onCurrentIndexChanged = [&w] { w.ctl->onNodeChanged(w.tvNodes->currentIndex()); };

    // The checkbox is set before its handler is attached, so the stored value cannot reach the
    // controller as a change.
    w.chkAuto->setChecked(w.bk.AutoConnectOnLaunch());
    w.chkAuto->onCheckedChanged = [&w] { w.ctl->setAutoConnectOnLaunch(w.chkAuto->checked()); };

    // Hover and press tracking for each interactive painted widget. The mode picker is wired
    // separately by wireModePicker.
    wireOvrinInteractive(w.cwCopyMac, &w.copyMacHover, &w.copyMacPressed);
    wireOvrinInteractive(w.cwCopyUwp, &w.copyUwpHover, &w.copyUwpPressed);
    wireOvrinInteractive(w.cwConnect, &w.connectHover, &w.connectPressed);
    wireOvrinInteractive(w.cwWhatsApp, &w.waHover, &w.waPressed);
    wireOvrinInteractive(w.cwGoogle, &w.googleHover, &w.googlePressed);
    wireOvrinInteractive(w.cwPlus, &w.plusHover, &w.plusPressed);
    wireOvrinInteractive(w.cwRefresh, &w.refreshHover, &w.refreshPressed);
    wireOvrinInteractive(w.cwLinkSettings, &w.linkSettingsHover, &w.linkSettingsPressed);
    wireOvrinInteractive(w.cwLinkLatency, &w.linkLatencyHover, &w.linkLatencyPressed);

    // Presses on connect and import are ignored while the controller is busy.
    onPress(w.cwConnect, [&w] {
        if (!w.ctl->state().busy) w.ctl->toggleConnect();
    });
    // Only some buttons get this extra press feedback: connect, the two page buttons and the two
    // copy buttons.
    ovrinAttachPressFeedback(w.cwConnect, &w.connectPressed);
    onPress(w.cwPlus, [&w] {
        if (!w.ctl->state().busy) w.ctl->onImport();
    });
    onPress(w.cwRefresh, [&w] { w.ctl->onRefreshSubscription(); });
    // The latency link runs a test only while the controller allows it, the same condition its
    // paint uses.
    onPress(w.cwLinkLatency, [&w] {
        if (w.ctl->latencyLinkEnabled()) w.ctl->onTestLatency();
    });
    onPress(w.cwLinkSettings, [&w] { openSettings(w); });
    // Files dropped on the window go to the controller unchanged.
    w.mw->onDropFiles = [&w](const std::vector<std::string>& paths) { w.ctl->onDropFiles(paths); };
    onPress(w.cwWhatsApp, [&w] { openPage(w, net::Endpoints().whatsAppPageURL); });
    ovrinAttachPressFeedback(w.cwWhatsApp, &w.waPressed);
    onPress(w.cwGoogle, [&w] { openPage(w, net::Endpoints().googlePageURL); });
    ovrinAttachPressFeedback(w.cwGoogle, &w.googlePressed);
    onPress(w.cwCopyMac, [&w] { copyMacAddress(w); });
    ovrinAttachPressFeedback(w.cwCopyMac, &w.copyMacPressed);
    onPress(w.cwCopyUwp, [&w] { copyUWPLoopbackCommand(w); });
    ovrinAttachPressFeedback(w.cwCopyUwp, &w.copyUwpPressed);
    // The mode picker's handlers are attached last, then the window's lifecycle.
    wireModePicker(w);
    wireLifecycle(w);
    return {};
}

}  // namespace ovrin::ui::win
