// The controller with a fake backend, a recording view and a window thread
// that is the test's own: posted work waits in a queue until drain().
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "fake_backend.h"
#include "ui/shell_controller.h"

namespace ovrin::ui {

// Records every call the controller makes on the view so tests can assert on it; currentRow and
// tableRows start at sentinel values, which shows whether a call ever set them.
class RecordingView : public ShellView {
public:
    std::vector<std::string> boxes;  // "title: text"
    std::vector<MessageIcon> icons;
    Notice notice;
    SubscriptionLabels labels;
    int currentRow = -100;
    int tableRows = -1;
    std::string clipboard;
    std::vector<std::string> importDialogs;
    std::deque<PortPrompt> portAnswers;  // then NotAPortError
    int began = 0, finished = 0;
    std::map<ViewPart, int> repaints;

    void repaint(ViewPart part) override { ++repaints[part]; }
    void showMessage(std::string_view title, std::string_view text, MessageIcon icon) override {
        boxes.push_back(std::string(title) + ": " + std::string(text));
        icons.push_back(icon);
    }
    void setNotice(const Notice& n) override { notice = n; }
    void setSubscriptionLabels(const SubscriptionLabels& l) override { labels = l; }
    void resizeNodeTable(int rows) override { tableRows = rows; }
    void setCurrentRow(int row) override { currentRow = row; }
    std::string clipboardText() override { return clipboard; }
    void openImportDialog(std::string_view text) override { importDialogs.emplace_back(text); }
    // Answers port-reclaim prompts from portAnswers in first-in, first-out order, consuming one
    // answer per prompt.
    PortPrompt promptPortReclaim(const Error&) override {
        if (portAnswers.empty()) return PortPrompt::NotAPortError;
        PortPrompt p = portAnswers.front();
        portAnswers.pop_front();
        return p;
    }
    void beginExit() override { ++began; }
    void finishExit() override { ++finished; }
};

inline std::string english(std::string_view en, std::string_view) { return std::string(en); }

// Holds the fake backend, recording view, manual clock and executor that the controller is built
// over; make() must run before ctl is used.
struct ShellHarness {
    FakeBackend bk;
    RecordingView view;
    ManualClock clock;
    std::mutex mu;
    std::deque<std::function<void()>> queue;
    bool windowGone = false;
    // The executor hands window-thread work to this callback. The callback queues the work under
    // mu, or returns false without queuing once windowGone is true, the way a closed window would
    // refuse it.
    Executor ex{[this](std::function<void()> f) {
                    std::lock_guard lock(mu);
                    if (windowGone) return false;
                    queue.push_back(std::move(f));
                    return true;
                },
                clock};
    std::vector<std::string> logs;
    std::unique_ptr<ShellController> ctl;
    // The picture decoder of dropped files; the paths it was asked for.
    std::vector<std::string> decodedPaths;
    // By default every decode fails. Because the controller's callback reads this member at each
    // call, a test can replace it before or after make().
    std::function<Result<std::string>(const std::string&)> decodeQRFile = [](const std::string&) -> Result<std::string> {
        return Fail("no decoder in this test");
    };

    void make() {
        ShellOptions options{.tr = english, .log = [this](const std::string& l) { logs.push_back(l); }};
        // Each requested path is recorded under mu before the call is delegated, so decodedPaths
        // and the queue share one lock.
        options.decodeQRFile = [this](const std::string& path) {
            std::lock_guard lock(mu);
            decodedPaths.push_back(path);
            return decodeQRFile(path);
        };
        // A connect error counts as already in progress only when its message matches this exact
        // text.
        options.isConnectInProgress = [](const Error& e) { return e.message() == "connect already in progress"; };
        ctl = std::make_unique<ShellController>(bk, view, ex, clock, std::move(options));
    }
    // Runs the window thread's queue until no worker runs and nothing waits.
    void drain() {
        // This loops because running queued work can start workers that post more. It stops only
        // when a round finds nothing queued and no worker running; each wait is bounded at 30
        // seconds and its result is ignored.
        for (;;) {
            (void)ex.waitIdle(std::chrono::seconds(30));
            std::deque<std::function<void()>> now;
            {
                std::lock_guard lock(mu);
                // Swapping under the lock and running the work outside it lets that work post more
                // without blocking on mu.
                now.swap(queue);
            }
            if (now.empty() && ex.running() == 0) return;
            for (auto& f : now) f();
        }
    }
    // Runs what is queued now, without waiting for workers.
    void runQueued() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mu);
            now.swap(queue);
        }
        // Unlike drain(), work posted while these run stays queued for a later call.
        for (auto& f : now) f();
    }
    ~ShellHarness() {
        // Let held calls go so the executor can join its workers.
        for (const char* name : {"ConnectWithPortReclaim", "Disconnect", "DisconnectForExit", "SelectNode", "ApplyMode",
                                 "ImportSubscriptionURL", "RefreshSubscription", "TestLatenciesIncremental"}) {
            // The releases must come before ctl.reset(): destroying the controller joins workers
            // that may still be blocked inside a held backend call.
            bk.release(name);
        }
        ctl.reset();
    }
};

}  // namespace ovrin::ui
