// The desktop shell: start-up, the main window's declaration and wiring,
// the node list's painting and header, the status line and the labels.
// Everything here runs on the window thread; workers hand results back
// through ui().
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "base/fileio.h"
#include "base/format.h"
#include "base/strings.h"
#include "core/app.h"
#include "core/app_log.h"
#include "core/version.h"
#include "locale/locale.h"
#include "ui/backend.h"
#include "ui/flags.h"
#include "ui/main_layout.h"
#include "ui/node_table_model.h"
#include "ui/shell.h"
#include "ui/shell_logic.h"
#include "ui/shell_texts.h"
#include "ui/win32/app_icon.h"
#include "ui/win32/painting.h"
#include "ui/win32/widgets.h"

namespace ovrin::ui {

namespace {

using namespace win;

std::string translate(std::string_view en, std::string_view zh) { return locale::tr(en, zh); }

struct Shell {
    std::unique_ptr<Backend> bk;
    std::unique_ptr<Window> mw;
    MainLayout layout;

    TableView* tvNodes = nullptr;
    Label* lblSub = nullptr;
    PaintedWidget* cwSelectedNode = nullptr;
    Label* lblExpire = nullptr;
    PaintedWidget* cwNodeListHeader = nullptr;
    std::string nodeCountHeaderText;
    Label* lblNotice = nullptr;
    uint64_t noticeGen = 0;
    LineEdit* edtMac = nullptr;
    PaintedWidget* cwMac = nullptr;
    PaintedWidget* cwCopyMac = nullptr;
    PaintedWidget* cwCopyUwp = nullptr;
    PaintedWidget* cwConnect = nullptr;
    PaintedWidget* cwWhatsApp = nullptr;
    PaintedWidget* cwGoogle = nullptr;
    PaintedWidget* cwPlus = nullptr;
    PaintedWidget* cwMode = nullptr;
    PaintedWidget* cwRefresh = nullptr;
    PaintedWidget* divider = nullptr;
    CheckBox* chkAuto = nullptr;
    int tableParentWidth = 0;  // pixels, from the layout

    std::unique_ptr<NodeTableModel> nodeModel;
    std::shared_ptr<LatencyStore> latStore;
    std::vector<std::string> tags;
    std::string selected;

    bool busy = false;
    bool disconnecting = false;
    bool sessionRunning = false;
    std::atomic<bool> testingLatency{false};
    std::atomic<uint64_t> latencyTestGen{0};
    bool refreshing = false;
    bool suppressTableIndex = false;
    std::string connectLabel;
    Color connectFill = colorAccent;

    bool plusHover = false, plusPressed = false, refreshHover = false, refreshPressed = false;
    bool linkSettingsHover = false, linkSettingsPressed = false, linkLatencyHover = false, linkLatencyPressed = false;
    std::string linkSettingsText, linkLatencyText;
    bool modeRulePressed = false, modeGlobalPressed = false, modeRuleHover = false, modeGlobalHover = false,
         modeWidgetHover = false;
    bool modeUpdating = false;
    bool copyMacHover = false, copyMacPressed = false, copyUwpHover = false, copyUwpPressed = false;
    bool connectHover = false, connectPressed = false, waHover = false, waPressed = false;
    bool googleHover = false, googlePressed = false;
    std::map<std::string, std::string> lastDNSHints;

    HICON appIcon = nullptr;
    std::unique_ptr<FlagProvider> flagProvider;
    bool exiting = false;
};

// The one shell of the process. Workers hold a reference of their own, so
// the record outlives a worker that returns after the window has gone.
std::shared_ptr<Shell> theShell;

// Posts f to the window thread; nothing without a main window (the queue
// takes work only while the main window exists).
void ui(std::function<void()> f) { postToWindowThread(std::move(f)); }

// ---- Node header ----

NodeHeaderAreas headerAreas(Shell& s) {
    Rect r = s.cwNodeListHeader->clientRect();
    return nodeHeaderAreas(r.w, r.h, s.cwNodeListHeader->dpi());
}

bool latencyEnabled(Shell& s) {
    return latencyLinkEnabled(s.bk != nullptr, s.sessionRunning, s.busy, s.testingLatency);
}

// Re-reads the links' hover from the pointer; clears presses not under it.
void syncHeaderHover(Shell& s, bool repaint) {
    HeaderLink hit = HeaderLink::None;
    if (ovrinPointerOverWidget(s.cwNodeListHeader)) {
        hit = nodeHeaderHitTest(headerAreas(s), ovrinClientCursorX(s.cwNodeListHeader));
    }
    bool settings = hit == HeaderLink::Settings, latency = hit == HeaderLink::Latency;
    bool changed = settings != s.linkSettingsHover || latency != s.linkLatencyHover;
    s.linkSettingsHover = settings;
    s.linkLatencyHover = latency;
    if (!settings) s.linkSettingsPressed = false;
    if (!latency) s.linkLatencyPressed = false;
    if (changed && repaint) s.cwNodeListHeader->invalidate();
}

void refreshHeaderLinks(Shell& s) {
    if (!s.cwNodeListHeader) return;
    syncHeaderHover(s, false);
    s.cwNodeListHeader->invalidate();
}

void paintNodeHeader(Shell& s, const Canvas& c, const Rect& r) {
    syncHeaderHover(s, false);
    NodeHeaderAreas a = nodeHeaderAreas(r.w, r.h, c.dpi);
    std::string count = s.nodeCountHeaderText.empty() ? nodeCountHeaderText(translate, 0) : s.nodeCountHeaderText;
    drawText(c.dc, count, a.count, font(faceSegoe, 9, true, c.dpi), colorBlack, DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS);
    paintOvrinLinkLabel(c, a.settings, settingsLinkText(translate, s.linkSettingsText), s.linkSettingsHover,
                        s.linkSettingsPressed, false);
    bool enabled = latencyEnabled(s);
    paintOvrinLinkLabel(c, a.latency, latencyLinkText(translate, s.testingLatency, s.linkLatencyText),
                        enabled && s.linkLatencyHover, enabled && s.linkLatencyPressed, !enabled);
}

void setNodeCountHeader(Shell& s, int n) {
    s.nodeCountHeaderText = nodeCountHeaderText(translate, n);
    if (s.cwNodeListHeader) s.cwNodeListHeader->invalidate();
}

// ---- Node table ----

void paintNodeCell(Shell& s, const Canvas& c, int row, int column, const Rect& cell) {
    int selectedRow = s.nodeModel->SelectedIndex();
    if (selectedRow < 0) selectedRow = s.tvNodes->currentIndex();
    bool isSelected = row == selectedRow && row >= 0;
    paintSolidRect(c, cell, isSelected ? colorSelectionFill : colorWindowBackground);
    if (row < 0 || row >= s.nodeModel->RowCount()) return;
    const std::string& tag = s.nodeModel->Nodes()[static_cast<size_t>(row)];
    int two = scaleForDPI(2, c.dpi), one = scaleForDPI(1, c.dpi);
    switch (column) {
        case colCheck:
            if (isSelected) {
                drawText(c.dc, "✓", cell, font(faceSegoe, 11, true, c.dpi), colorCheckmark, DT_CENTER | DT_VCENTER);
            }
            break;
        case colFlag: {
            if (!s.flagProvider) break;
            auto bmp = s.flagProvider->BitmapForNode(tag);
            if (!bmp) break;
            int w = std::min(bmp->width, cell.w), h = std::min(bmp->height, cell.h);
            paintImage(c, *bmp, cell.x + (cell.w - w) / 2, cell.y + (cell.h - h) / 2, w, h);
            break;
        }
        case colName: {
            std::string label = s.nodeModel->Value(row, colName);
            std::string hint = s.nodeModel->NameCellDNSHint(row);
            int reserved = 0;
            HFONT hintFont = font(faceSegoe, 8, false, c.dpi);
            if (!hint.empty()) {
                auto w9 = measureText(c.dc, hint, font(faceSegoe, 9, false, c.dpi));
                if (w9 && w9->w <= cell.w / 2) hintFont = font(faceSegoe, 9, false, c.dpi);
                auto w = measureText(c.dc, hint, hintFont);
                reserved = w ? w->w + scaleForDPI(4, c.dpi) : 0;
            }
            int labelW = cell.w - two;
            if (reserved > 0 && cell.w - reserved - two < labelW) labelW = cell.w - reserved - two;
            if (!label.empty() && labelW > 0) {
                drawText(c.dc, label, Rect{cell.x + two, cell.y, labelW, cell.h}, font(faceSegoe, 9, false, c.dpi),
                         colorBlack, DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS);
            }
            if (reserved > 0) {
                int w = reserved - two;
                drawText(c.dc, hint, Rect{cell.right() - w, cell.y, w, cell.h}, hintFont, colorSecondaryText,
                         DT_RIGHT | DT_VCENTER);
            }
            break;
        }
        case colLatency: {
            LatencyCell lc = s.nodeModel->LatencyCellAt(row);
            Rect box{cell.x + one, cell.y, cell.w - 2 * one, cell.h};
            auto w9 = measureText(c.dc, lc.text, font(faceSegoe, 9, false, c.dpi));
            int points = w9 && w9->w <= box.w ? 9 : 8;
            drawText(c.dc, lc.text, box, font(faceSegoe, points, false, c.dpi), lc.color,
                     DT_RIGHT | DT_VCENTER | DT_END_ELLIPSIS);
            break;
        }
        default:
            break;
    }
}

void syncOvrinNodeListColumnWidths(Shell& s, int tableWidthPx) {
    if (s.tvNodes->columnCount() < nodeColumnCount) return;
    Rect client = s.tvNodes->clientRect();
    int width = client.w;
    if (width == 0) {
        RECT wr;
        GetWindowRect(s.tvNodes->hwnd, &wr);
        width = wr.right - wr.left;
    }
    std::array<int, 5> px = nodeColumnWidthsPx(width, tableWidthPx, s.tvNodes->dpi());
    s.tvNodes->setColumnPixelWidths(std::vector<int>(px.begin(), px.end()));
}

void syncOvrinNodeListTableSize(Shell& s, int rows) {
    if (s.testingLatency || !s.tvNodes) return;
    int d = s.tvNodes->dpi();
    int parentUnits = roundHalfAway(s.tableParentWidth * 96.0 / d);
    TableSize size = nodeTableSize(rows, parentUnits);
    s.tvNodes->node->setFixedSize(size.width, size.height);
    s.tvNodes->setRowHeight(nodeRowHeight);
    s.mw->requestLayout();
    syncOvrinNodeListColumnWidths(s, scaleForDPI(size.width, d));
    s.tvNodes->applyChrome(colorWindowBackground);
}

void syncNodeListTableSize(Shell& s) { syncOvrinNodeListTableSize(s, static_cast<int>(s.tags.size())); }

// ---- Status line ----

void paintPanelSelectedNode(Shell& s, const Canvas& c, const Rect& r) {
    HFONT f = font(faceSegoe, 8, false, c.dpi);
    int gap = scaleForDPI(8, c.dpi), pad = gap, space = scaleForDPI(4, c.dpi);
    StatusText status = connectionStatus(translate, s.disconnecting, s.busy, s.sessionRunning);
    int statusW = measureText(c.dc, status.text, f).value_or(Size{}).w;
    drawText(c.dc, status.text, Rect{r.x, r.y, statusW, r.h}, f, status.color, DT_LEFT | DT_VCENTER);
    int m = r.x + statusW + gap;

    std::string label = selectedNodeLabel(translate, s.selected, s.nodeModel->SubscriptionDisplayID());
    std::shared_ptr<const Image> flag = s.selected.empty() || !s.flagProvider ? nullptr
                                                                               : s.flagProvider->BitmapForNode(s.selected);
    int fw = flag ? flag->width : 0;
    int measured = measureText(c.dc, label, f).value_or(Size{}).w;
    int t = std::min(measured, std::max(1, r.right() - pad - m - (flag ? fw + space : 0)));
    int x = r.right() - pad - t;
    int flagX = x - space - fw;
    if (flag && flagX < m) {
        t = std::max(1, r.right() - pad - m - fw - space);
        flagX = m;
        x = m + fw + space;
    }
    if (flag) paintImage(c, *flag, flagX, r.y + (r.h - flag->height) / 2, flag->width, flag->height);
    drawText(c.dc, label, Rect{x, r.y, t, r.h}, f, colorSecondaryText, DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS);
}

// ---- Labels, hints and the node list ----

void syncNodeDNSHints(Shell& s) {
    if (!s.nodeModel || !s.bk) return;
    auto hints = nodeDNSHintsUpdate(*s.bk, s.tags, s.lastDNSHints);
    if (!hints) return;
    s.lastDNSHints = *hints;
    s.nodeModel->SetDNSHints(std::move(*hints), true);
}

void clearNodeDNSHintsQuiet(Shell& s) {
    s.nodeModel->ClearDNSHintsQuiet();
    s.tvNodes->invalidate();
    s.lastDNSHints.clear();
}

void syncConnectChrome(Shell& s) {
    ConnectChrome chrome = connectChrome(translate, s.disconnecting, s.busy, s.sessionRunning);
    s.connectLabel = chrome.label;
    s.connectFill = chrome.fill;
    if (s.cwConnect) s.cwConnect->invalidate();
    if (s.cwSelectedNode) s.cwSelectedNode->invalidate();
    if (!s.testingLatency && s.tvNodes) syncNodeDNSHints(s);
    refreshHeaderLinks(s);
}

void syncPanelImportHint(Shell& s, bool hint) {
    if (hint) {
        s.lblNotice->setVisible(true);
        s.lblNotice->setText(importHintText(translate));
        s.lblNotice->setTextColor(colorSecondaryText);
        s.lblNotice->setTooltip(importHintTooltip(translate));
        s.mw->requestLayout();
        return;
    }
    if (s.lblNotice->isVisible() && s.lblNotice->text() == importHintText(translate)) {
        s.lblNotice->setText("");
        s.lblNotice->setTooltip("");
        s.lblNotice->setVisible(false);
        s.mw->requestLayout();
    }
}

void syncSubLabels(Shell& s) {
    SubscriptionLabels labels = subscriptionLabels(*s.bk, translate, std::chrono::system_clock::now());
    s.lblSub->setText(labels.sub);
    s.lblSub->setTextColor(labels.subColor);
    s.lblExpire->setText(labels.expire);
    s.lblExpire->setTextColor(labels.expireColor);
    syncPanelImportHint(s, labels.importHint);
    syncNodeListTableSize(s);
}

void refreshTags(Shell& s) {
    NodeListRefill refill = refillNodeList(*s.bk, s.tags);
    if (refill.resetLatency) s.latStore->ResetNodes(refill.tags);
    s.tags = refill.tags;
    s.nodeModel->SetNodes(refill.tags);
    s.nodeModel->SetSubscriptionDisplayID(subscriptionDisplayID(*s.bk));
    setNodeCountHeader(s, static_cast<int>(s.tags.size()));
    s.selected = refill.selected;
    s.nodeModel->SetSelectedIndex(refill.selectedRow);
    if (refill.selectedRow >= 0) {
        s.suppressTableIndex = true;
        s.tvNodes->setCurrentIndex(refill.selectedRow);
        s.suppressTableIndex = false;
    }
    s.cwSelectedNode->invalidate();
    syncNodeDNSHints(s);
    syncNodeListTableSize(s);
}

// ---- Latency test ----

void abortLatencyTestUi(Shell& s) {
    s.testingLatency = false;
    s.nodeModel->testingLatency = false;
    ++s.latencyTestGen;  // late results are dropped
    s.linkLatencyText = translate("Latency Test", "测试延迟");
    refreshHeaderLinks(s);
}

void repaintAllRows(Shell& s) {
    if (s.tvNodes) s.tvNodes->invalidate();
}

void onTestLatency(Shell& s) {
    if (!s.bk || !s.sessionRunning || s.busy || s.testingLatency) return;
    uint64_t gen = ++s.latencyTestGen;
    s.testingLatency = true;
    s.latStore->ResetNodes(s.tags);
    s.nodeModel->testingLatency = true;
    repaintAllRows(s);
    s.linkLatencyText = translate("Testing…", "测试中…");
    refreshHeaderLinks(s);
    std::thread([keep = theShell, gen] {
        Shell& s = *keep;
        // Runs on the core's test threads: only the store (locked) and the
        // atomic flags are touched here; the repaint is posted.
        auto onNode = [&s, gen](const std::string& tag, int ms) {
            if (s.latencyTestGen != gen || !s.testingLatency) return;
            s.latStore->SetNode(tag, LatencyResult{ms, ms <= 0, std::chrono::system_clock::now()});
            if (!s.testingLatency || TrimSpace(tag).empty()) return;
            ui([&s, tag] {
                if (!s.testingLatency) return;
                s.nodeModel->PublishLatencyRow(tag);
                refreshHeaderLinks(s);
            });
        };
        auto result = s.bk->TestLatenciesIncremental(0, onNode, nullptr);
        std::optional<Error> err;
        if (!result) err = result.error();
        ui([&s, gen, err] {
            if (s.latencyTestGen != gen) return;
            abortLatencyTestUi(s);
            repaintAllRows(s);
            syncNodeListTableSize(s);
            if (err && s.bk->Running()) {
                messageBox(s.mw->hwnd, translate("Error", "错误"), err->message(), MessageIcon::Error);
            }
        });
    }).detach();
}

void onNodeHeaderMouseDown(Shell& s, const MouseEvent& e) {
    if (!e.left) return;
    HeaderLink hit = nodeHeaderHitTest(headerAreas(s), e.x);
    if (hit == HeaderLink::Settings) {
        s.linkSettingsHover = false;
        s.cwNodeListHeader->invalidate();
        // The settings dialog arrives with the dialogs of the shell.
        return;
    }
    if (hit == HeaderLink::Latency && s.bk && s.sessionRunning && !s.busy && !s.testingLatency) {
        s.linkLatencyHover = false;
        s.cwNodeListHeader->invalidate();
        onTestLatency(s);
    }
}

// ---- Mode picker ----

void onModeChange(Shell& s, std::string mode) {
    if (mode != "global") mode = "rule";
    if (s.testingLatency || mode == s.bk->Mode()) return;
    if (!s.bk->Running()) {
        s.bk->SetMode(mode);
        s.cwMode->invalidate();
        return;
    }
    s.modeUpdating = true;
    s.busy = true;
    syncConnectChrome(s);
    std::thread([keep = theShell, mode] {
        Shell& s = *keep;
        Status st = s.bk->ApplyMode(mode);
        ui([&s, st] {
            s.modeUpdating = false;
            s.busy = false;
            if (!st) messageBox(s.mw->hwnd, translate("Error", "错误"), st.error().message(), MessageIcon::Error);
            s.cwMode->invalidate();
            syncConnectChrome(s);
        });
    }).detach();
}

void wireModePicker(Shell& s) {
    wireOvrinInteractive(s.cwMode, &s.modeWidgetHover, nullptr);
    s.cwMode->onMouseMove = [&s](const MouseEvent& e) {
        int half = s.cwMode->clientRect().w / 2;
        bool rule = e.x < std::max(half, 1);
        if (rule != s.modeRuleHover || rule == s.modeGlobalHover) {
            s.modeRuleHover = rule;
            s.modeGlobalHover = !rule;
            s.cwMode->invalidate();
        }
    };
    s.cwMode->onMouseDown = [&s](const MouseEvent& e) {
        if (!e.left || s.modeUpdating || s.busy) return;
        bool rule = e.x < s.cwMode->clientRect().w / 2;
        (rule ? s.modeRulePressed : s.modeGlobalPressed) = true;
        s.cwMode->invalidate();
        std::string mode = rule ? "rule" : "global";
        std::string current = s.bk->Mode() == "global" ? "global" : "rule";
        if (mode != current) {
            onModeChange(s, mode);
        } else {
            s.modeRulePressed = s.modeGlobalPressed = false;
            s.cwMode->invalidate();
        }
    };
    s.cwMode->onMouseUp = [&s](const MouseEvent&) {
        if (s.modeRulePressed || s.modeGlobalPressed) {
            s.modeRulePressed = s.modeGlobalPressed = false;
            s.cwMode->invalidate();
        }
    };
}

// ---- Building the window ----

PaintedWidget* addPainted(Shell& s, std::shared_ptr<LayoutNode> node, bool doubleBuffered,
                          std::function<void(const Canvas&, const Rect&)> paint) {
    auto w = std::make_unique<PaintedWidget>();
    w->doubleBuffered = doubleBuffered;
    w->paint = std::move(paint);
    return s.mw->add(std::move(w), std::move(node));
}

void applyWindowIcon(Shell& s) {
    if (!s.appIcon) {
        auto icon = loadOvrinAppIcon(s.bk->Paths().AppDir);
        if (!icon) {
            core::AppLogf("walkui: app icon load failed: %v", icon.error());
            return;
        }
        s.appIcon = *icon;
    }
    if (s.mw && s.mw->hwnd) {
        SendMessageW(s.mw->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(s.appIcon));
        SendMessageW(s.mw->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(s.appIcon));
    }
}

void configureOvrinRightPanelLayout(Shell& s) {
    s.layout.flexSpacer->stretch = 64;
    s.mw->requestLayout();
}

Status buildMainWindow(Shell& s) {
    s.layout = buildMainLayout();
    MainLayout& L = s.layout;
    s.mw = std::make_unique<Window>(core::WindowTitle(), L.root);

    s.cwNodeListHeader = addPainted(s, L.nodeHeader, false, [&s](const Canvas& c, const Rect& r) {
        paintNodeHeader(s, c, r);
    });
    L.tableBox->place = [&s](const Rect& r) { s.tableParentWidth = r.w; };
    s.tvNodes = s.mw->add(std::make_unique<TableView>(s.nodeModel.get(),
                                                      std::vector<TableColumn>{
                                                          {"", 22, LVCFMT_CENTER},
                                                          {"", 18, LVCFMT_CENTER},
                                                          {translate("Node", "节点"), 175, LVCFMT_LEFT},
                                                          {translate("Ping", "延迟"), 60, LVCFMT_RIGHT},
                                                          {"", 5, LVCFMT_LEFT},
                                                      },
                                                      nodeRowHeight),
                          L.table);
    s.tvNodes->paintCell = [&s](const Canvas& c, int row, int col, const Rect& r) { paintNodeCell(s, c, row, col, r); };
    s.divider = addPainted(s, L.divider, false, [](const Canvas& c, const Rect& r) { paintSolidRect(c, r, colorDivider); });
    s.divider->clearToBackground = false;

    s.lblSub = s.mw->add(std::make_unique<Label>(translate("Not Imported", "未导入"), faceSegoe, 9, true, DT_RIGHT), L.subLabel);
    s.lblSub->endEllipsis = true;
    s.cwPlus = addPainted(s, L.plus, true, [&s](const Canvas& c, const Rect& r) {
        paintOvrinPlusButton(c, r, s.busy, s.plusHover, s.plusPressed);
    });
    s.cwRefresh = addPainted(s, L.refresh, true, [&s](const Canvas& c, const Rect& r) {
        paintOvrinRefreshIcon(c, r, s.refreshHover, s.refreshPressed);
    });
    s.lblExpire = s.mw->add(std::make_unique<Label>(translate("Expires: —", "到期：—"), faceYaHei, 9, false, DT_RIGHT), L.expire);
    s.lblExpire->setTextColor(colorSecondaryText);
    L.expire->measure = [&s](int dpi) {
        return measureTextFor(s.lblExpire->hwnd, s.lblExpire->text(), font(faceYaHei, 9, false, dpi))
            .value_or(Size{scaleForDPI(80, dpi), scaleForDPI(16, dpi)});
    };
    s.cwSelectedNode = addPainted(s, L.status, false, [&s](const Canvas& c, const Rect& r) {
        paintPanelSelectedNode(s, c, r);
    });
    s.cwConnect = addPainted(s, L.connect, true, [&s](const Canvas& c, const Rect& r) {
        paintOvrinAccentButton(c, r, s.connectLabel, s.connectFill, s.busy, s.connectHover && !s.busy,
                               s.connectPressed && !s.busy);
    });
    s.cwWhatsApp = addPainted(s, L.whatsApp, true, [&s](const Canvas& c, const Rect& r) {
        paintOvrinTrackButton(c, r, "WhatsApp", s.waHover, s.waPressed);
    });
    s.cwGoogle = addPainted(s, L.google, true, [&s](const Canvas& c, const Rect& r) {
        paintOvrinTrackButton(c, r, "Google", s.googleHover, s.googlePressed);
    });

    s.lblNotice = s.mw->add(std::make_unique<Label>("", faceYaHei, 8, false, DT_CENTER), L.notice);
    s.lblNotice->endEllipsis = true;
    s.lblNotice->setTextColor(colorSecondaryText);
    L.notice->measure = [&s](int dpi) {
        auto m = measureTextFor(s.lblNotice->hwnd, "Ag", font(faceYaHei, 8, false, dpi));
        return Size{0, m ? m->h + scaleForDPI(4, dpi) : scaleForDPI(18, dpi)};
    };

    s.chkAuto = s.mw->add(std::make_unique<CheckBox>(translate("Connect on launch", "启动时自动连接"), 8), L.autoConnect);
    s.cwMode = addPainted(s, L.mode, false, [&s](const Canvas& c, const Rect& r) {
        if (!s.modeWidgetHover) s.modeRuleHover = s.modeGlobalHover = false;
        std::string mode = s.bk->Mode() == "global" ? "global" : "rule";
        paintOvrinModePicker(c, r, mode, translate("Rule", "规则"), translate("Global", "全局"), s.modeRuleHover,
                             s.modeGlobalHover, s.modeRulePressed, s.modeGlobalPressed);
    });
    s.cwMode->clearToBackground = false;
    auto macEdit = std::make_unique<LineEdit>();
    macEdit->readOnly = true;
    macEdit->centred = true;
    auto macNode = std::make_shared<LayoutNode>();
    macNode->visible = false;
    s.edtMac = s.mw->add(std::move(macEdit), macNode);
    s.cwMac = addPainted(s, L.macField, true, [&s](const Canvas& c, const Rect& r) {
        paintOvrinMacField(c, r, Trimmed(s.edtMac->text()));
    });
    s.cwCopyMac = addPainted(s, L.copyMac, true, [&s](const Canvas& c, const Rect& r) {
        paintOvrinTrackButton(c, r, translate("Copy", "复制"), s.copyMacHover, s.copyMacPressed);
    });
    s.cwCopyUwp = addPainted(s, L.copyUwp, true, [&s](const Canvas& c, const Rect& r) {
        paintOvrinTrackButton(c, r, translate("Copy UWP loopback", "复制UWP回环命令"), s.copyUwpHover, s.copyUwpPressed);
    });

    if (auto st = s.mw->createWindow(); !st) return st;

    lockOvrinMainWindowSize(*s.mw, mainClientWidth, mainClientHeight);
    setDPIChangeCallback([] {
        ui([] {
            if (!theShell || theShell->exiting) return;
            Shell& s = *theShell;
            lockOvrinMainWindowSize(*s.mw, mainClientWidth, mainClientHeight);
            s.cwMac->invalidate();
            std::string dir = s.flagProvider ? JoinPath(s.bk->Paths().AppDir, "assets\\flags") : "";
            if (s.flagProvider) {
                s.flagProvider->Dispose();
                int px18 = scaleForDPI(18, s.mw->dpi());
                s.flagProvider = std::make_unique<FlagProvider>(dir, px18, px18);
            }
            syncNodeListTableSize(s);
            configureOvrinRightPanelLayout(s);
            s.tvNodes->invalidate();
            s.cwSelectedNode->invalidate();
        });
    });
    configureOvrinRightPanelLayout(s);
    applyWindowIcon(s);
    s.mw->onVisibleChanged.push_back([&s](bool visible) {
        if (!visible) return;
        applyWindowIcon(s);
        syncNodeListTableSize(s);
    });
    s.tvNodes->applyChrome(colorWindowBackground);
    syncNodeListTableSize(s);
    s.mw->onVisibleChanged.push_back([&s](bool visible) {
        if (visible) syncNodeListTableSize(s);
    });

    s.chkAuto->setChecked(s.bk->AutoConnectOnLaunch());
    s.chkAuto->onCheckedChanged = [&s] { s.bk->SetAutoConnectOnLaunch(s.chkAuto->checked()); };

    wireOvrinInteractive(s.cwCopyMac, &s.copyMacHover, &s.copyMacPressed);
    ovrinAttachPressFeedback(s.cwCopyMac, &s.copyMacPressed);
    wireOvrinInteractive(s.cwCopyUwp, &s.copyUwpHover, &s.copyUwpPressed);
    ovrinAttachPressFeedback(s.cwCopyUwp, &s.copyUwpPressed);
    wireOvrinInteractive(s.cwConnect, &s.connectHover, &s.connectPressed);
    ovrinAttachPressFeedback(s.cwConnect, &s.connectPressed);
    wireOvrinInteractive(s.cwWhatsApp, &s.waHover, &s.waPressed);
    ovrinAttachPressFeedback(s.cwWhatsApp, &s.waPressed);
    wireOvrinInteractive(s.cwGoogle, &s.googleHover, &s.googlePressed);
    ovrinAttachPressFeedback(s.cwGoogle, &s.googlePressed);
    wireOvrinInteractive(s.cwPlus, &s.plusHover, &s.plusPressed);
    wireOvrinInteractive(s.cwRefresh, &s.refreshHover, &s.refreshPressed);
    s.cwNodeListHeader->onMouseMove = [&s](const MouseEvent&) { syncHeaderHover(s, true); };
    s.cwNodeListHeader->onMouseDown = [&s](const MouseEvent& e) { onNodeHeaderMouseDown(s, e); };
    wireModePicker(s);
    return {};
}

Status runShell(core::App* app) {
    if (!app) return Fail("walkui: nil app");
    locale::Init();
    if (auto st = initToolkit(); !st) return st;

    theShell = std::make_shared<Shell>();
    Shell& s = *theShell;
    struct Reset {
        ~Reset() { theShell.reset(); }
    } reset;
    s.latStore = std::make_shared<LatencyStore>();
    s.bk = newCoreBackend(*app);
    s.nodeModel = std::make_unique<NodeTableModel>(s.latStore, translate);
    s.linkSettingsText = translate("Settings", "设置");
    s.linkLatencyText = translate("Latency Test", "测试延迟");
    s.sessionRunning = s.bk->Running();
    syncConnectChrome(s);

    if (auto st = buildMainWindow(s); !st) return st;
    int flagPx = scaleForDPI(18, s.mw->dpi());
    s.flagProvider = std::make_unique<FlagProvider>(JoinPath(s.bk->Paths().AppDir, "assets\\flags"), flagPx, flagPx);

    s.bk->SetOnRunningChanged([](bool running) {
        ui([running] {
            if (!theShell) return;
            Shell& s = *theShell;
            s.sessionRunning = running;
            syncConnectChrome(s);
            if (running) syncNodeDNSHints(s);
            else clearNodeDNSHintsQuiet(s);
            refreshHeaderLinks(s);
        });
    });
    refreshTags(s);
    syncSubLabels(s);
    syncConnectChrome(s);

    s.mw->show();
    runMessageLoop();
    s.bk->SetOnRunningChanged(nullptr);
    setDPIChangeCallback(nullptr);
    if (s.appIcon) DestroyIcon(s.appIcon);
    return {};
}

}  // namespace

void Run(core::App& app) {
    core::AppLogf("startup ui");
    if (auto st = runShell(&app); !st) core::AppLogf("walkui: %v", st.error());
}

}  // namespace ovrin::ui
