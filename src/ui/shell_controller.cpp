/*
 * Drives the main window from the window thread. User actions and backend callbacks update the
 * state in s_ and the table model, then ask the view to repaint the affected parts. Slow backend
 * calls go through onWorker, which runs them on a worker and posts the result back guarded by
 * lifetime_, so a hand-back arriving after destruction is dropped. The busy flag admits one
 * connect, disconnect, node, mode or import action at a time; subscription refresh has its own
 * refreshing flag; and exiting turns most entry points into no-ops. The constructor only sets the
 * initial texts, while start hooks the running-state callback and fills the list.
 */
#include "ui/shell_controller.h"

#include <optional>

#include "base/strings.h"
#include "qr/qr_decode.h"
#include "subscription/link.h"
#include "ui/qr_import.h"
#include "ui/shell_texts.h"

namespace ovrin::ui {

namespace {

// The refresh's notice by whether a session ran when it started and what
// the refresh did to it.
std::pair<std::string, std::string> refreshNotice(const Translator& tr, bool live, core::DNSRescueOutcome outcome) {
    using enum core::DNSRescueOutcome;
    // Only a session that was running when the refresh began gets a DNS-specific notice. With no
    // session, or any other outcome, the plain pair is used.
    if (live && outcome == Skipped) {
        return {tr("Refreshed, DNS OK", "已刷新，DNS 无需重载"),
                tr("Subscription refreshed; DNS updated, reload not needed.", "订阅已刷新，DNS 已更新且无需重载。")};
    }
    if (live && outcome == Reloaded) {
        return {tr("Refreshed, DNS reloaded", "已刷新并重载 DNS"),
                tr("Subscription refreshed; DNS updated and reloaded.", "订阅已刷新，DNS 已更新并重载。")};
    }
    if (live && outcome == Failed) {
        return {tr("Refreshed, DNS failed", "已刷新，DNS 应用失败"),
                tr("Subscription refreshed; DNS apply failed.", "订阅已刷新，但 DNS 应用失败。")};
    }
    return {tr("Refreshed", "已刷新"), tr("Subscription refreshed.", "订阅已刷新。")};
}

// Only the exact string "global" stays global; anything else, "Global" included, becomes "rule".
std::string normalMode(std::string_view mode) { return mode == "global" ? "global" : "rule"; }

}  // namespace

ShellController::ShellController(Backend& bk, ShellView& view, Executor& ex, Clock& clock, ShellOptions options)
    : bk_(bk),
      view_(view),
      ex_(ex),
      clock_(clock),
      tr_(options.tr),
      options_(std::move(options)),
      store_(std::make_shared<LatencyStore>()),
      model_(store_, tr_) {
    // A default file decoder is installed when the options leave it empty, so onDropFiles can
    // always call one.
    if (!options_.decodeQRFile) options_.decodeQRFile = [](const std::string& path) { return qr::DecodeQRFromFile(path); };
    s_.linkSettingsText = tr_("Settings", "设置");
    s_.linkLatencyText = tr_("Latency Test", "测试延迟");
    s_.nodeCountText = nodeCountHeaderText(tr_, 0);
    // The session state is read once here; later changes arrive through the callback set in start.
    s_.sessionRunning = bk_.Running();
    s_.mode = normalMode(bk_.Mode());
    ConnectChrome chrome = connectChrome(tr_, false, false, s_.sessionRunning);
    s_.connectLabel = chrome.label;
    s_.connectFill = chrome.fill;
}

ShellController::~ShellController() {
    // The backend callback captures this, so it is detached before the lifetime ends.
    bk_.SetOnRunningChanged(nullptr);
    // Ending the lifetime makes every pending guarded hand-back and timer a no-op.
    lifetime_.end();
}

template <class T>
void ShellController::onWorker(std::function<T()> work, std::function<void(T)> back) {
    // The worker touches only the Backend and the executor, both of which
    // outlive it; the hand-back runs only while this controller lives.
    ex_.runOnWorker([&ex = ex_, watch = lifetime_.watch(), work = std::move(work), back = std::move(back)]() mutable {
        // The result is boxed in a shared_ptr so the posted closure stays copyable, as
        // std::function requires, even when T can only be moved.
        auto result = std::make_shared<T>(work());
        // The watch is checked on the window thread when the post runs; if the controller is gone
        // by then, the result is discarded.
        ex.post(Lifetime::guard(watch, [back = std::move(back), result] { back(std::move(*result)); }));
    });
}

void ShellController::report(std::string_view title, std::string_view text, MessageIcon icon) {
    // After teardown has begun the window is going: no box may hold it up.
    if (s_.exiting) return;
    view_.showMessage(title, text, icon);
}

void ShellController::start() {
    bk_.SetOnRunningChanged([&ex = ex_, watch = lifetime_.watch(), this](bool running) {
        // The core's thread: only post.
        ex.post(Lifetime::guard(watch, [this, running] { onRunningChanged(running); }));
    });
    // The list, labels and connect button are filled before an automatic connect may be scheduled.
    refreshTags();
    syncSubLabels();
    syncConnectChrome();
    scheduleAutoConnect();
}

bool ShellController::latencyLinkEnabled() const {
    return ui::latencyLinkEnabled(true, s_.sessionRunning, s_.busy, latency_->testing);
}

// ---- Refreshing what the window shows ----

void ShellController::syncConnectChrome() {
    ConnectChrome chrome = connectChrome(tr_, s_.disconnecting, s_.busy, s_.sessionRunning);
    s_.connectLabel = chrome.label;
    s_.connectFill = chrome.fill;
    view_.repaint(ViewPart::ConnectButton);
    view_.repaint(ViewPart::StatusLine);
    view_.repaint(ViewPart::PlusButton);
    // During a latency test the DNS hints are left as they are.
    if (!latency_->testing) syncNodeDNSHints();
    view_.repaint(ViewPart::HeaderLinks);
}

void ShellController::syncNodeDNSHints() {
    auto hints = nodeDNSHintsUpdate(bk_, s_.tags, s_.lastDNSHints);
    // When the update yields nothing, the model keeps its hints. A new set is remembered in
    // lastDNSHints as the base for the next comparison.
    if (!hints) return;
    s_.lastDNSHints = *hints;
    model_.SetDNSHints(std::move(*hints), true);
}

void ShellController::clearNodeDNSHintsQuiet() {
    // The quiet clear publishes no model event, so the rows are repainted explicitly.
    model_.ClearDNSHintsQuiet();
    view_.repaint(ViewPart::NodeRows);
    s_.lastDNSHints.clear();
}

void ShellController::syncNodeListTableSize() {
    // While a test runs the table keeps its size; the end of the test calls this again.
    if (latency_->testing) return;
    view_.resizeNodeTable(static_cast<int>(s_.tags.size()));
}

void ShellController::moveCurrentRow(int row) {
    // If the view reports this move through onNodeChanged, the flag makes that call return at
    // once, so a move made by the controller is not taken as the user's choice.
    suppressTableIndex_ = true;
    view_.setCurrentRow(row);
    suppressTableIndex_ = false;
}

void ShellController::refreshTags() {
    NodeListRefill refill = refillNodeList(bk_, s_.tags);
    if (refill.resetLatency) store_->ResetNodes(refill.tags);
    s_.tags = refill.tags;
    // The model gets the new tags before the selection index, so the index refers to the new rows.
    model_.SetNodes(refill.tags);
    model_.SetSubscriptionDisplayID(subscriptionDisplayID(bk_));
    s_.nodeCountText = nodeCountHeaderText(tr_, static_cast<int>(s_.tags.size()));
    view_.repaint(ViewPart::HeaderLinks);
    s_.selected = refill.selected;
    model_.SetSelectedIndex(refill.selectedRow);
    // A negative selectedRow leaves the view's current row where it was.
    if (refill.selectedRow >= 0) moveCurrentRow(refill.selectedRow);
    view_.repaint(ViewPart::StatusLine);
    syncNodeDNSHints();
    syncNodeListTableSize();
}

void ShellController::setNotice(Notice n) {
    s_.notice = std::move(n);
    view_.setNotice(s_.notice);
}

void ShellController::syncPanelImportHint(bool hint) {
    std::string text = importHintText(tr_);
    if (hint) {
        setNotice(Notice{true, text, importHintTooltip(tr_), colorSecondaryText});
    } else if (s_.notice.visible && s_.notice.text == text) {
        setNotice(Notice{});
    }
}

void ShellController::syncSubLabels() {
    SubscriptionLabels labels = subscriptionLabels(bk_, tr_, clock_.wallNow());
    view_.setSubscriptionLabels(labels);
    syncPanelImportHint(labels.importHint);
    syncNodeListTableSize();
}

void ShellController::showPanelSuccessNotice(const std::string& line, const std::string& tooltip) {
    if (line.empty() || s_.exiting) return;
    uint64_t gen = ++s_.noticeGen;
    // An empty tooltip falls back to the line itself.
    setNotice(Notice{true, line, tooltip.empty() ? line : tooltip, colorSuccessText});
    // A newer notice gets its own full time: this one's timer then hides nothing.
    ex_.postAfter(options_.timings.noticeDuration, Lifetime::guard(lifetime_.watch(), [this, gen] {
                      if (s_.noticeGen == gen) setNotice(Notice{});
                  }));
}

void ShellController::onRunningChanged(bool running) {
    s_.sessionRunning = running;
    syncConnectChrome();
    // Hints are rebuilt for a live session. When the session stops they are dropped without an
    // event, and the rows are repainted instead.
    if (running) syncNodeDNSHints();
    else clearNodeDNSHintsQuiet();
    view_.repaint(ViewPart::HeaderLinks);
}

// ---- Connect and disconnect ----

void ShellController::toggleConnect() {
    if (s_.busy || s_.exiting) return;
    if (bk_.Running()) {
        // A running test is cancelled and its UI reset before the disconnect; bumping the
        // generation makes late results drop.
        bk_.CancelLatencyTest();
        abortLatencyTestUi();
        // disconnecting selects the disconnect variant of the button until the worker hands back.
        s_.busy = s_.disconnecting = true;
        syncConnectChrome();
        onWorker<Status>([&bk = bk_] { return bk.Disconnect(); },
                         [this](Status st) {
                             s_.busy = s_.disconnecting = false;
                             if (!st) reportError(st.error());
                             syncConnectChrome();
                         });
        return;
    }
    if (!bk_.HasSubscription()) {
        report(tr_("Notice", "提示"), tr_("Import a subscription with the + button first.", "请先通过 + 导入订阅。"),
               MessageIcon::Information);
        return;
    }
    // The chosen node is applied before connecting; with none chosen, the backend keeps its own.
    if (!s_.selected.empty()) bk_.SetNode(s_.selected);
    s_.busy = true;
    syncConnectChrome();
    runConnectWithPortReclaim(false);
}

void ShellController::runConnectWithPortReclaim(bool allowForeign) {
    onWorker<Result<std::string>>(
        [&bk = bk_, allowForeign] { return bk.ConnectWithPortReclaim(allowForeign); },
        [this](Result<std::string> r) {
            s_.busy = false;
            if (!r) {
                // An error the options classify as a connect already in progress gets neither a
                // prompt nor a message.
                bool inProgress = options_.isConnectInProgress && options_.isConnectInProgress(r.error());
                if (!inProgress && !s_.exiting) {
                    // The view decides whether the error concerns an occupied port. On
                    // confirmation the connect runs again with allowForeign set, and busy stays
                    // set across the new attempt. An error that is not about a port is reported
                    // here, and declined or already reported ones end quietly.
                    switch (view_.promptPortReclaim(r.error())) {
                        case PortPrompt::Confirmed:
                            // exiting is checked again after the prompt returns, since a quit may
                            // have begun meanwhile.
                            if (s_.exiting) break;
                            s_.busy = true;
                            syncConnectChrome();
                            runConnectWithPortReclaim(true);
                            return;
                        case PortPrompt::NotAPortError:
                            reportError(r.error());
                            break;
                        case PortPrompt::Declined:
                        case PortPrompt::Reported:
                            break;
                    }
                }
            } else if (!r->empty()) {
                // A non-empty success text becomes both the notice and its tooltip.
                showPanelSuccessNotice(*r, *r);
            }
            syncConnectChrome();
        });
}

// ---- Automatic connect at launch ----

bool ShellController::wantsAutoConnect() {
    // Either the launch preference or a stored wish to stay connected counts, but only when a
    // subscription exists.
    return bk_.HasSubscription() && (bk_.AutoConnectOnLaunch() || bk_.WantConnected());
}

void ShellController::scheduleAutoConnect() {
    if (!wantsAutoConnect()) return;
    // The conditions are checked once more when the delay ends.
    ex_.postAfter(options_.timings.autoConnectDelay,
                  Lifetime::guard(lifetime_.watch(), [this] { autoConnectDue(); }));
}

void ShellController::autoConnectDue() {
    // A connect started by hand in the meantime, a quit, or a subscription
    // or preference that went away leaves nothing to do.
    if (s_.exiting || s_.busy || bk_.Running() || !wantsAutoConnect()) return;
    toggleConnect();
}

// ---- Node and mode ----

void ShellController::onNodeChanged(int row) {
    // Row changes are ignored while busy, testing or exiting, and while the controller itself
    // moves the current row.
    if (s_.busy || latency_->testing || suppressTableIndex_ || s_.exiting) return;
    if (row < 0 || row >= static_cast<int>(s_.tags.size())) return;
    std::string tag = s_.tags[static_cast<size_t>(row)];
    model_.SetSelectedIndex(row);
    s_.selected = tag;
    view_.repaint(ViewPart::StatusLine);
    // Without a session the choice is only stored in the backend for the next connect.
    if (!bk_.Running()) {
        bk_.SetNode(tag);
        return;
    }
    s_.busy = true;
    syncConnectChrome();
    onWorker<Status>([&bk = bk_, tag] { return bk.SelectNode(tag); },
                     [this](Status st) {
                         s_.busy = false;
                         if (!st) {
                             // The check mark goes back to the node the core still uses.
                             s_.selected = bk_.Node();
                             int row = -1;
                             // The last matching row wins; the result is -1 when the core's node
                             // is not in the list.
                             for (size_t i = 0; i < s_.tags.size(); ++i) {
                                 if (s_.tags[i] == s_.selected) row = static_cast<int>(i);
                             }
                             model_.SetSelectedIndex(row);
                             moveCurrentRow(row);
                             reportError(st.error());
                         }
                         syncConnectChrome();
                         view_.repaint(ViewPart::StatusLine);
                         view_.repaint(ViewPart::NodeRows);
                     });
}

void ShellController::onModeChange(std::string mode) {
    // The request is normalised before the guards, so any value other than "global" means rule.
    mode = normalMode(mode);
    if (latency_->testing || s_.exiting) return;
    // s_.mode is refreshed from the backend before the comparison, so a stale picker value cannot
    // hide a real change.
    s_.mode = normalMode(bk_.Mode());
    if (mode == s_.mode) return;
    if (!bk_.Running()) {
        bk_.SetMode(mode);
        s_.mode = mode;
        view_.repaint(ViewPart::ModePicker);
        return;
    }
    s_.modeUpdating = s_.busy = true;
    syncConnectChrome();
    onWorker<Status>([&bk = bk_, mode] { return bk.ApplyMode(mode); },
                     [this](Status st) {
                         s_.modeUpdating = s_.busy = false;
                         // Whether the apply succeeded or not, the picker then shows what the
                         // backend reports.
                         s_.mode = normalMode(bk_.Mode());
                         if (!st) reportError(st.error());
                         view_.repaint(ViewPart::ModePicker);
                         syncConnectChrome();
                     });
}

// ---- Import and refresh ----

void ShellController::onImport() {
    if (s_.busy || s_.exiting) return;
    s_.busy = true;
    syncConnectChrome();
    onWorker<Status>(
        [&bk = bk_]() -> Status {
            // A running session is ended first, and a failure there stops the import with an
            // error.
            if (bk.Running()) return bk.Disconnect();
            return {};
        },
        [this](Status st) {
            s_.busy = false;
            syncConnectChrome();
            if (!st) {
                reportError(st.error());
                return;
            }
            if (s_.exiting) return;
            std::string text = view_.clipboardText();
            // Only clipboard text that yields a subscription URL is imported directly; otherwise
            // the dialog opens empty.
            std::string link = TrimSpace(text).empty() ? std::string() : subscription::ExtractSubscriptionURL(text);
            if (!link.empty()) {
                importURL(link);
            } else {
                view_.openImportDialog("");
            }
        });
}

bool ShellController::importURL(const std::string& link, bool reopenOnFailure) {
    // One action owns busy at a time; the caller keeps the user's text.
    if (s_.busy || s_.exiting) return false;
    std::string url = subscription::NormalizeHTTPURL(link);
    // An empty normalised URL is treated as invalid input, and busy is not taken.
    if (url.empty()) {
        report(tr_("Notice", "提示"), tr_("Invalid subscription URL.", "订阅链接无效。"), MessageIcon::Warning);
        return false;
    }
    s_.busy = true;
    syncConnectChrome();
    onWorker<Status>(
        [&bk = bk_, url] {
            // Here a failed disconnect is ignored and the import goes ahead.
            if (bk.Running()) (void)bk.Disconnect();
            return bk.ImportSubscriptionURL(url);
        },
        [this, url, reopenOnFailure](Status st) {
            s_.busy = false;
            if (!st) reportError(st.error());
            // The list and labels are rebuilt even after a failed import.
            refreshTags();
            syncSubLabels();
            syncConnectChrome();
            if (st) {
                showPanelSuccessNotice(tr_("Imported", "导入成功"),
                                       tr_("Subscription imported successfully.", "订阅导入成功。"));
            } else if (reopenOnFailure && !s_.exiting) {
                // The dialog reopens holding the normalised URL, so the user can correct it.
                view_.openImportDialog(url);
            }
        });
    return true;
}

bool ShellController::importPayload(std::string_view text, const std::function<void()>& onAccept) {
    std::string trimmed = Trimmed(text);
    std::string link = subscription::ExtractSubscriptionURL(trimmed);
    // A subscription URL found inside the text wins; otherwise the whole trimmed text must
    // normalise to a URL.
    if (link.empty()) link = subscription::NormalizeHTTPURL(trimmed);
    if (link.empty()) {
        report(tr_("Notice", "提示"),
               tr_("Please enter a valid HTTP or HTTPS subscription URL.", "请输入有效的 HTTP 或 HTTPS 订阅链接"),
               MessageIcon::Warning);
        return false;
    }
    // The import takes the link before the caller lets go of its text.
    if (!importURL(link, true)) return false;
    // onAccept runs only when importURL actually started the import.
    if (onAccept) onAccept();
    return true;
}

void ShellController::decodeQR(std::function<Result<std::string>()> source, Lifetime::Watch target,
                               std::function<void(std::string text)> onText) {
    if (s_.busy || s_.exiting) return;
    // decodeQR does not take busy, so other actions may start while a decode runs.
    onWorker<Result<std::string>>(std::move(source),
                                  [this, target = std::move(target), onText = std::move(onText)](Result<std::string> r) {
                                      // target lets the requester drop the result on its own
                                      // terms, even while the controller lives.
                                      if (target.expired()) return;
                                      if (!r) {
                                          report(tr_("Notice", "提示"), qrDecodeErrorText(tr_, r.error()),
                                                 MessageIcon::Information);
                                          return;
                                      }
                                      onText(std::move(*r));
                                  });
}

void ShellController::onDropFiles(const std::vector<std::string>& paths) {
    if (s_.busy || s_.exiting) return;
    std::string path = firstDroppedImagePath(paths);
    // The extension is checked again, because firstDroppedImagePath falls back to the first path
    // even when no path names a picture.
    if (path.empty() || !qr::IsLikelyImageFilename(path)) {
        report(tr_("Notice", "提示"), tr_("Could not read that image.", "无法读取该图片"), MessageIcon::Information);
        return;
    }
    // The decoder is copied into the worker closure, so the worker never reads options_ through
    // this.
    decodeQR([decode = options_.decodeQRFile, path] { return decode(path); }, lifetime_.watch(),
             [this](std::string text) { importPayload(text); });
}

void ShellController::onRefreshSubscription() {
    if (s_.busy || latency_->testing || s_.refreshing || s_.exiting) return;
    // A refresh needs a saved URL; white space alone counts as none.
    if (Trimmed(bk_.LastSubscriptionURL()).empty()) {
        report(tr_("Notice", "提示"),
               tr_("No saved subscription URL. Import with + first.", "当前没有可刷新的订阅链接，请先用 + 导入。"),
               MessageIcon::Information);
        return;
    }
    s_.refreshing = true;
    // live is sampled before the worker starts, so the notice describes the session as it was at
    // the start.
    bool live = bk_.Running();
    onWorker<core::SubscriptionUpdate>([&bk = bk_] { return bk.RefreshSubscription(); },
                                       [this, live](core::SubscriptionUpdate u) {
                                           s_.refreshing = false;
                                           // On failure the node list and labels are left as they
                                           // were.
                                           if (!u.status) {
                                               report(tr_("Refresh failed", "刷新失败"), u.status.error().message(),
                                                      MessageIcon::Error);
                                               return;
                                           }
                                           refreshTags();
                                           syncSubLabels();
                                           auto [line, tip] = refreshNotice(tr_, live, u.outcome);
                                           showPanelSuccessNotice(line, tip);
                                       });
}

// ---- Latency test ----

void ShellController::abortLatencyTestUi() {
    latency_->testing = false;
    model_.testingLatency = false;
    ++latency_->gen;  // late results are dropped
    s_.linkLatencyText = tr_("Latency Test", "测试延迟");
    view_.repaint(ViewPart::HeaderLinks);
}

void ShellController::onTestLatency() {
    if (!s_.sessionRunning || s_.busy || latency_->testing || s_.exiting) return;
    // Each run takes a new generation; the node callbacks and the final hand-back compare against
    // it.
    uint64_t gen = ++latency_->gen;
    latency_->testing = true;
    // Old results for the current tags are cleared before any new result can arrive.
    store_->ResetNodes(s_.tags);
    model_.testingLatency = true;
    view_.repaint(ViewPart::NodeRows);
    s_.linkLatencyText = tr_("Testing…", "测试中…");
    view_.repaint(ViewPart::HeaderLinks);

    Lifetime::Watch watch = lifetime_.watch();
    // Runs on the core's test threads: only the run's atomics and the
    // store (locked) are touched; the repaint is posted.
    auto onNode = [run = latency_, store = store_, &ex = ex_, watch, gen, this](const std::string& tag, int ms) {
        // A stale or aborted run records nothing.
        if (run->gen != gen || !run->testing) return;
        // A delay of zero or less is stored as a time-out.
        store->SetNode(tag, LatencyResult{ms, ms <= 0, std::chrono::system_clock::now()});
        // testing is read again after the store write, since an abort may have come in between; an
        // empty tag gets no repaint.
        if (!run->testing || TrimSpace(tag).empty()) return;
        ex.post(Lifetime::guard(watch, [this, tag] {
            // This is checked again on the window thread, where an abort may have run since the
            // post.
            if (!latency_->testing) return;
            model_.PublishLatencyRow(tag);
            view_.repaint(ViewPart::HeaderLinks);
        }));
    };
    onWorker<Status>(
        [&bk = bk_, onNode]() -> Status {
            auto result = bk.TestLatenciesIncremental(0, onNode, nullptr);
            if (!result) return Fail(result.error());
            return {};
        },
        [this, gen](Status st) {
            if (latency_->gen != gen) return;  // aborted
            // A normal finish reuses the abort path to reset the flags and the link text.
            abortLatencyTestUi();
            view_.repaint(ViewPart::NodeRows);
            syncNodeListTableSize();
            // An error is reported only while the session still runs, so a test ended by a
            // disconnect stays silent.
            if (!st && bk_.Running()) reportError(st.error());
        });
}

// ---- Teardown ----

void ShellController::beginExit(const char* logLine) {
    // exiting is set first, so reports and new actions stop before anything else is torn down.
    s_.exiting = true;
    if (options_.log) options_.log(logLine);
    view_.beginExit();
    // A running latency test would hold its worker for its whole time-out.
    bk_.CancelLatencyTest();
    abortLatencyTestUi();
}

void ShellController::quitApp() {
    if (s_.exiting) return;
    beginExit("ui quit");
    // finish can be reached twice, from the disconnect's hand-back and from the time-out;
    // exitFinished_ lets only the first call end the view.
    auto finish = [this] {
        if (exitFinished_) return;
        exitFinished_ = true;
        view_.finishExit();
    };
    // The disconnect's status is ignored; the window closes either way.
    onWorker<Status>([&bk = bk_] { return bk.Disconnect(); }, [finish](Status) { finish(); });
    // A disconnect that hangs does not keep the process alive for ever.
    ex_.postAfter(options_.timings.exitWait, Lifetime::guard(lifetime_.watch(), finish));
}

void ShellController::exitForExternalClose() {
    if (s_.exiting) return;
    beginExit("ui external close teardown");
    // The session ends before the close goes on (a log-off may end the
    // process right after), but off the window thread and bounded.
    ex_.runOnWorker([&bk = bk_] { (void)bk.DisconnectForExit(); });
    // waitIdle blocks the window thread for at most exitWait. Running out of time is only logged,
    // and the close continues.
    if (!ex_.waitIdle(options_.timings.exitWait) && options_.log) {
        options_.log("ui external close: teardown still running after the wait");
    }
    // exitFinished_ is set here without calling the view's finishExit, so a later finish does
    // nothing.
    exitFinished_ = true;
}

}  // namespace ovrin::ui
