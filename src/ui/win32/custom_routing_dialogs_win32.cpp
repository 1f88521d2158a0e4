// The custom routing dialogs: the manage dialog lists the user's domains
// (at most five) with a Remove button each, the add dialog takes a new one.
// Adding or removing restarts a running core, so it runs on a worker while
// the dialog's buttons wait, and its result reaches the dialog only while
// the dialog is open.
#include <windows.h>

#include <array>

#include "ui/settings_texts.h"
#include "ui/win32/dialog.h"
#include "ui/win32/main_window.h"

namespace ovrin::ui::win {

namespace {

// One of the manage dialog's fixed rows; `domain` is empty while hidden.
struct customRuleRowUI {
    // The row's layout node; hiding it together with the widgets lets the layout give the row no
    // room.
    std::shared_ptr<LayoutNode> row;
    Label* domainLabel = nullptr;
    Label* kindLabel = nullptr;
    ovrinDialogButton remove;
    // Kept so Remove knows what to delete; while it is empty, a click on the row's Remove does
    // nothing.
    std::string domain;

    void setShown(bool shown) {
        row->visible = shown;
        domainLabel->setVisible(shown);
        kindLabel->setVisible(shown);
        remove.cw->setVisible(shown);
    }
};

// Runs the backend's change on a worker; `back` gets its status on the
// window thread while `alive` lives.
void changeCustomRouting(MainWindow& w, std::function<Status(Backend&)> change, Lifetime::Watch alive,
                         std::function<void(Status)> back) {
    // The change runs on the worker against w.bk. Its status is held by a shared pointer that the
    // posted closure copies.
    w.ex->runOnWorker([&w, change = std::move(change), alive, back = std::move(back)] {
        auto st = std::make_shared<Status>(change(w.bk));
        // The guard drops the callback once the watched Lifetime is gone, so back, which holds
        // references to the dialog function's locals, never runs after that function has returned.
        w.ex->post(Lifetime::guard(alive, [back, st] { back(*st); }));
    });
}

void setButtonsEnabled(std::initializer_list<ovrinDialogButton*> buttons, bool on) {
    for (auto* b : buttons) b->SetEnabled(on);
}

}  // namespace

void showAddCustomRoutingDialog(MainWindow& w, Window& owner, std::function<void()> onAdded) {
    if (!owner.hwnd) return;
    auto body = makeBox(Arrange::VBox, Margins::all(12), 10);
    body->minSize = {420, 160};
    Window dialog(translate("Add Rule", "添加规则"), body, &owner);
    dialog.setBackground(colorWindowBackground);
    Label* hint = addDialogLabel(dialog, *body, translate("Enter a URL or domain (matched by suffix).",
                                                          "输入网址或域名（将按域名后缀匹配）。"));
    auto editNode = body->add(std::make_shared<LayoutNode>());
    auto editWidget = std::make_unique<LineEdit>();
    editWidget->face = faceYaHei;
    editWidget->setAccessibleName(translate("Domain", "域名"));
    LineEdit* edit = dialog.add(std::move(editWidget), editNode);
    body->add(makeSpacer(1, true));
    auto actions = body->add(makeBox(Arrange::HBox, Margins::all(0), 8));
    actions->add(makeSpacer(1, false));
    ovrinDialogButton direct{.label = translate("Direct", "直连")};
    ovrinDialogButton viaProxy{.label = translate("Via proxy", "走代理"), .primary = true};
    ovrinDialogButton cancel{.label = translate("Cancel", "取消")};
    for (auto* b : {&direct, &viaProxy, &cancel}) b->declare(dialog, *actions);

    // A failed creation was already reported over the owner, so the dialog simply does not open.
    if (!createOvrinDialog(dialog, owner.hwnd)) return;
    // It ends when this function returns after the modal loop, and with it every result still on
    // its way to this dialog.
    Lifetime alive;
    applyOvrinDialogYaHeiLabel(*hint);
    hint->setTextColor(colorSecondaryText);
    applyOvrinDialogLineEdit(*edit);

    // Guards against a second submit while one runs: the buttons are disabled, but Enter still
    // reaches onEnter.
    bool inFlight = false;
    auto submitCustomRouting = [&](bool proxy) {
        if (inFlight) return;
        inFlight = true;
        setButtonsEnabled({&direct, &viaProxy, &cancel}, false);
        // The text is copied, as typed, before the worker starts; the backend judges it and its
        // error is shown through customRoutingErrText.
        std::string input = edit->text();
        changeCustomRouting(
            w, [input, proxy](Backend& bk) { return bk.AddCustomRoutingDomain(input, proxy); }, alive.watch(),
            [&](Status st) {
                inFlight = false;
                setButtonsEnabled({&direct, &viaProxy, &cancel}, true);
                // On failure the dialog stays open with its text, and focus goes back to the
                // field.
                if (!st) {
                    messageBox(dialog.hwnd, translate("Notice", "提示"), customRoutingErrText(translate, st.error()),
                               MessageIcon::Information);
                    SetFocus(edit->hwnd);
                    return;
                }
                // Success closes the dialog first, then tells the owner.
                dialog.done(dialogCancel);
                if (onAdded) onAdded();
            });
    };
    direct.onClick = [&] { submitCustomRouting(false); };
    viaProxy.onClick = [&] { submitCustomRouting(true); };
    cancel.onClick = [&dialog] { dialog.done(dialogCancel); };
    for (auto* b : {&direct, &viaProxy, &cancel}) b->Wire();
    dialog.initialFocus = edit;
    // Enter submits as the primary button does, adding the domain via the proxy.
    dialog.onEnter = [&] { submitCustomRouting(true); };
    dialog.requestLayout();
    runOwnedDialog(w, dialog);
}

void showManageCustomRoutingDialog(MainWindow& w, Window& owner, std::function<void()> onChange) {
    if (!owner.hwnd) return;
    // In global mode the dialog does not open at all.
    if (isGlobalMode(w.bk.Mode())) return;
    auto body = makeBox(Arrange::VBox, Margins::all(12), 10);
    body->minSize = {440, 320};
    // Together with minSize this fixes the width at 440.
    body->maxSize.w = 440;
    Window dialog(translate("Custom routing", "自定义分流"), body, &owner);
    dialog.setBackground(colorWindowBackground);
    Label* hint = addDialogLabel(dialog, *body, translate("Only affects domains you list here, for rare routing exceptions.",
                                                          "仅影响您填写的域名，用于个别网站分流例外。"));
    // Fixed: the rows take the height, or the room below them.
    hint->wrap = true;
    hint->node->measure = nullptr;
    // 416 is the 440 width less the 12-unit margin on each side.
    hint->node->setFixedSize(416, 22);

    // Five rows at most (the limit of custom domains), so they need no scrolling.
    auto rowsBox = body->add(makeBox(Arrange::VBox, Margins::all(0), 4));
    rowsBox->stretch = 1;
    // All five rows are built before the window exists; later they are only shown or hidden, never
    // added.
    std::array<customRuleRowUI, 5> rows;
    for (auto& r : rows) {
        r.row = rowsBox->add(makeBox(Arrange::HBox, Margins::all(0), 8));
        r.row->minSize.h = r.row->maxSize.h = 28;
        r.row->vAlign = Align::Center;
        r.domainLabel = addDialogLabel(dialog, *r.row, "");
        // With no measure, the label's width comes from its minSize rather than its text: 220
        // units for the domain, which ends in an ellipsis when longer, with the full name in its
        // tooltip.
        r.domainLabel->node->measure = nullptr;
        r.domainLabel->node->minSize = {220, 20};
        r.domainLabel->endEllipsis = true;
        r.kindLabel = addDialogLabel(dialog, *r.row, "");
        r.kindLabel->node->measure = nullptr;
        r.kindLabel->node->minSize = {60, 20};
        r.row->add(makeSpacer(1, false));
        r.remove.label = translate("Remove", "移除");
        r.remove.declare(dialog, *r.row);
    }
    auto bottom = body->add(makeBox(Arrange::HBox, Margins::all(0), 8));
    bottom->minSize.h = bottom->maxSize.h = 28;
    bottom->vAlign = Align::Center;
    ovrinDialogButton add{.label = translate("Add Rule", "添加规则")};
    add.declare(dialog, *bottom);
    bottom->add(makeSpacer(1, false));
    ovrinDialogButton close{.label = translate("Close", "关闭")};
    close.declare(dialog, *bottom);

    if (!createOvrinDialog(dialog, owner.hwnd)) return;
    Lifetime alive;
    applyOvrinDialogYaHeiLabel(*hint);
    for (auto& r : rows) {
        applyOvrinDialogYaHeiLabel(*r.domainLabel);
        applyOvrinDialogYaHeiLabel(*r.kindLabel);
    }

    auto refreshCustomRuleRows = [&] {
        // Reads both lists from the backend on the window thread each time, so the rows follow the
        // backend after every change.
        auto [direct, proxy] = w.bk.CustomRoutingDomains();
        auto items = customRuleListItems(translate, direct, proxy);
        // An empty list hides the whole rows box.
        rowsBox->visible = !items.empty();
        for (size_t i = 0; i < rows.size(); ++i) {
            auto& r = rows[i];
            // Only the first five items get rows; any others are not shown.
            if (i < items.size()) {
                r.domain = items[i].domain;
                r.domainLabel->setText(items[i].domain);
                r.domainLabel->setTooltip(items[i].domain);
                r.kindLabel->setText(items[i].kind);
                r.setShown(true);
            } else {
                // Clearing the domain makes this hidden row's Remove a no-op.
                r.domain.clear();
                r.setShown(false);
            }
        }
        dialog.requestLayout();
        // Repaints the whole dialog, erasing its background, after rows were shown or hidden.
        InvalidateRect(dialog.hwnd, nullptr, TRUE);
    };
    // Every button is disabled while a remove runs, so none starts another change or closes the
    // dialog meanwhile.
    auto allButtons = [&](bool on) {
        for (auto& r : rows) r.remove.SetEnabled(on);
        add.SetEnabled(on);
        close.SetEnabled(on);
    };
    auto changed = [&] {
        refreshCustomRuleRows();
        if (onChange) onChange();
    };
    bool inFlight = false;
    for (auto& r : rows) {
        // The row's address stays valid: std::array elements never move.
        r.remove.onClick = [&, row = &r] {
            if (inFlight || row->domain.empty()) return;
            inFlight = true;
            allButtons(false);
            changeCustomRouting(
                w, [domain = row->domain](Backend& bk) { return bk.RemoveCustomRoutingDomain(domain); }, alive.watch(),
                [&](Status st) {
                    inFlight = false;
                    allButtons(true);
                    // On failure the list is left as it was; the buttons are back on and the error
                    // is shown.
                    if (!st) {
                        messageBox(dialog.hwnd, translate("Error", "错误"), customRoutingErrText(translate, st.error()),
                                   MessageIcon::Error);
                        return;
                    }
                    // Success re-reads the rows, then tells the owner.
                    changed();
                });
        };
        r.remove.Wire();
    }
    add.onClick = [&] {
        // No add starts while a remove is in flight.
        if (inFlight) return;
        // The add dialog runs modal over this one; on success it refreshes these rows and tells
        // the owner through changed.
        showAddCustomRoutingDialog(w, dialog, changed);
        // An add whose result came after its dialog closed still shows.
        refreshCustomRuleRows();
    };
    close.onClick = [&dialog] { dialog.done(dialogCancel); };
    add.Wire();
    close.Wire();
    // The rows are filled once before the dialog is shown.
    refreshCustomRuleRows();
    // Focus starts on Close, the one button present in every state of the list.
    dialog.initialFocus = close.cw;
    runOwnedDialog(w, dialog);
}

}  // namespace ovrin::ui::win
