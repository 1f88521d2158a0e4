// The main window's behaviour without the window: the action flags that
// serialise connect, disconnect, node and mode changes, import, refresh
// and the latency test, the notices and their generations, the automatic
// connect at launch and the two teardown paths. Blocking Backend calls run
// on the executor's workers; their results come back on the window thread,
// where every field here is read and written (the latency test's
// generation and flag excepted, which the core's test threads read).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "ui/backend.h"
#include "ui/executor.h"
#include "ui/node_table_model.h"
#include "ui/palette.h"
#include "ui/shell_view.h"

namespace ovrin::ui {

struct ShellTimings {
    std::chrono::milliseconds autoConnectDelay{3000};
    std::chrono::milliseconds noticeDuration{10000};
    // How long teardown waits for the disconnect and the workers in flight.
    std::chrono::milliseconds exitWait{15000};
    // The tray icon's set-up (loading shell32 and the notification area's
    // answer: 15 to 40 ms under Wine) waits until the painted window has had
    // time to answer its first input. Hiding falls back to the taskbar until then.
    std::chrono::milliseconds traySetupDelay{250};
};

struct ShellOptions {
    Translator tr;
    // One line of the application log.
    std::function<void(const std::string&)> log;
    // The core's "connect already in progress" error: no box for it.
    std::function<bool(const Error&)> isConnectInProgress;
    ShellTimings timings;
    // Reads a picture file and decodes its QR code (tests replace it).
    std::function<Result<std::string>(const std::string& path)> decodeQRFile;
};

// What the window paints, as the controller last decided it.
struct ShellState {
    bool busy = false;
    bool disconnecting = false;
    bool sessionRunning = false;
    bool refreshing = false;
    bool modeUpdating = false;
    bool exiting = false;
    std::string connectLabel;
    Color connectFill = colorAccent;
    std::string mode = "rule";  // "rule" or "global"
    std::vector<std::string> tags;
    std::string selected;
    std::string nodeCountText;
    std::string linkSettingsText, linkLatencyText;
    Notice notice;
    uint64_t noticeGen = 0;
    std::map<std::string, std::string> lastDNSHints;
};

class ShellController {
public:
    ShellController(Backend& bk, ShellView& view, Executor& ex, Clock& clock, ShellOptions options);
    ~ShellController();
    ShellController(const ShellController&) = delete;
    ShellController& operator=(const ShellController&) = delete;

    // Start-up after the window exists: the running-state callback, the
    // node list, the labels and the automatic connect.
    void start();

    const ShellState& state() const { return s_; }
    NodeTableModel& nodeModel() { return model_; }
    const std::shared_ptr<LatencyStore>& latencyStore() const { return store_; }
    bool testingLatency() const { return latency_->testing; }
    bool latencyLinkEnabled() const;
    // The mode picker takes no press while a mode or another action is applied.
    bool modePickerLocked() const { return s_.modeUpdating || s_.busy; }

    // Actions (window thread).
    void toggleConnect();
    void onNodeChanged(int row);
    void onModeChange(std::string mode);
    void onImport();
    // False when the link was not taken: busy, exiting, or not a link (the
    // caller keeps the user's text). `reopenOnFailure`: a failed import
    // opens the import dialog again with the link, for links the user has
    // nowhere else (typed, read from a picture or the camera).
    bool importURL(const std::string& link, bool reopenOnFailure = false);
    // Text from the import dialog, a picture or the camera: a subscription
    // link in it, or else any http(s) link, is imported; anything else gets
    // a warning. `onAccept` runs once the import has started. True when taken.
    bool importPayload(std::string_view text, const std::function<void()>& onAccept = {});
    // Runs `source` (a picture read and its code decoded) on a worker. Back on
    // the window thread, and only while `target` lives: a failure is told in
    // a box, a text goes to `onText`. Nothing while busy.
    void decodeQR(std::function<Result<std::string>()> source, Lifetime::Watch target,
                  std::function<void(std::string text)> onText);
    // Files dropped on the main window: the first picture's code is imported.
    void onDropFiles(const std::vector<std::string>& paths);
    void onRefreshSubscription();
    void onTestLatency();
    void setAutoConnectOnLaunch(bool on) { bk_.SetAutoConnectOnLaunch(on); }
    void showPanelSuccessNotice(const std::string& line, const std::string& tooltip);
    // The core's running state changed (window thread).
    void onRunningChanged(bool running);

    // Teardown: the user's Quit disconnects (clearing the intent) on a
    // worker and closes the window afterwards, or after the exit wait.
    void quitApp();
    // A close from outside the window (log-off, shutdown, another program):
    // ends the session keeping the intent, waiting at most the exit wait.
    void exitForExternalClose();

private:
    struct LatencyRun {
        std::atomic<uint64_t> gen{0};
        std::atomic<bool> testing{false};
    };

    // Runs `work` on a worker; `back` gets its result on the window thread
    // while this controller lives.
    template <class T>
    void onWorker(std::function<T()> work, std::function<void(T)> back);
    void report(std::string_view title, std::string_view text, MessageIcon icon);
    void reportError(const Error& err) { report(tr_("Error", "错误"), err.message(), MessageIcon::Error); }

    void syncConnectChrome();
    void refreshTags();
    void syncSubLabels();
    void syncPanelImportHint(bool hint);
    void syncNodeDNSHints();
    void clearNodeDNSHintsQuiet();
    void syncNodeListTableSize();
    void setNotice(Notice n);
    void moveCurrentRow(int row);
    void abortLatencyTestUi();
    void runConnectWithPortReclaim(bool allowForeign);
    void autoConnectDue();
    void scheduleAutoConnect();
    bool wantsAutoConnect();
    void beginExit(const char* logLine);

    Backend& bk_;
    ShellView& view_;
    Executor& ex_;
    Clock& clock_;
    Translator tr_;
    ShellOptions options_;
    ShellState s_;
    std::shared_ptr<LatencyStore> store_;
    NodeTableModel model_;
    std::shared_ptr<LatencyRun> latency_ = std::make_shared<LatencyRun>();
    bool suppressTableIndex_ = false;
    bool exitFinished_ = false;
    // Last member: hand-backs check it, and it ends first.
    Lifetime lifetime_;
};

}  // namespace ovrin::ui
