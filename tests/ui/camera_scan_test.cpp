// The camera scan over a scripted camera and decoder on a manual clock:
// which frames are previewed and decoded, what a code leads to, how the
// camera's errors show, that it is always closed, and that a scan ends once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "qr/errors.h"
#include "ui/camera_scan.h"
#include "ui/qr_import.h"

namespace ovrin::ui {
namespace {

using namespace std::chrono_literals;

// Stands in for the translation function by returning the English text and ignoring the other one,
// so expected statuses can be written in English.
std::string english(std::string_view en, std::string_view) { return std::string(en); }

// The status shown once the camera has opened; the tests that open a camera expect it as the first
// status.
const std::string kPointAt = "Point the camera at the subscription QR code.";

// What the fake camera was asked and did; shared with the test because the
// scan owns the camera.
struct CameraLog {
    std::mutex mu;
    std::condition_variable cond;
    int served = 0;  // Frame calls answered from the script
    int closes = 0;
    bool waiting = false;  // blocked in Frame after the script ran out

    // Blocks until Frame has run out of script, failing the test after 30 s of real time. The
    // predicate form also covers a notify that came before the wait.
    void waitUntilWaiting() {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cond.wait_for(lock, 30s, [this] { return waiting; })) << "the scan never waited for a frame";
    }
};

// One answer of the camera: frame `id` (a picture `id` pixels wide, so the
// decoder can tell frames apart) or an error, `after` the previous one.
struct Shot {
    int id = 0;
    std::optional<Error> error;
    std::chrono::milliseconds after = 250ms;
};

// Serves the script, moving the clock before each answer; then waits for the
// context to end, first cancelling it through `userCancel` when one is given
// (a user who presses Cancel once the script has run).
class FakeCamera : public qr::CameraImpl {
public:
    FakeCamera(ManualClock& clock, std::vector<Shot> script, std::shared_ptr<CameraLog> log,
               std::function<void()> userCancel)
        : clock_(clock), script_(std::move(script)), log_(std::move(log)), userCancel_(std::move(userCancel)) {}

    // Each scripted answer first advances the manual clock by its delay, so the scan's throttles
    // see time pass only through the script.
    Result<qr::Image> Frame(const Context& ctx) override {
        if (next_ < script_.size()) {
            const Shot& shot = script_[next_++];
            clock_.advance(shot.after);
            {
                std::lock_guard lock(log_->mu);
                ++log_->served;
            }
            if (shot.error) return Fail(*shot.error);
            // The width carries the frame id so the decoder and preview log can tell frames apart;
            // a height of 1 is enough.
            return qr::Image(shot.id, 1);
        }
        {
            std::lock_guard lock(log_->mu);
            log_->waiting = true;
        }
        log_->cond.notify_all();
        // The cancel runs only after waiting has been published and signalled, so a test blocked
        // in waitUntilWaiting wakes before the context ends.
        if (userCancel_) userCancel_();
        ctx.waitDone(60s);
        // Returns the context's own error when it has ended; if the 60 s wait passes first, it
        // returns a camera-closed error instead.
        return Fail(ctx.err().value_or(qr::ErrCameraClosed()));
    }

    // Counting closes lets tests check that the scan closes its camera exactly once, on every
    // path.
    void Close() override {
        std::lock_guard lock(log_->mu);
        ++log_->closes;
    }

private:
    ManualClock& clock_;
    std::vector<Shot> script_;
    size_t next_ = 0;
    std::shared_ptr<CameraLog> log_;
    std::function<void()> userCancel_;
};

// Everything the scan reported, in order.
struct Events {
    std::mutex mu;
    std::vector<std::string> status, found, rejected;
    std::vector<int> previews, decoded;

    // Builds the callbacks the scan invokes. Each appends under the mutex, and previews are
    // recorded by width, which is the frame id.
    CameraScanEvents sink() {
        return {
            .status = [this](std::string s) { add(status, std::move(s)); },
            .preview = [this](qr::ImagePtr f) { add(previews, f->width); },
            .found = [this](std::string s) { add(found, std::move(s)); },
            .rejected = [this](std::string s) { add(rejected, std::move(s)); },
        };
    }
    template <class T>
    void add(std::vector<T>& to, T v) {
        std::lock_guard lock(mu);
        to.push_back(std::move(v));
    }
};

// One scan over a script: frames not in `codes` hold no code.
struct Scan {
    ManualClock clock;
    std::shared_ptr<CameraLog> log = std::make_shared<CameraLog>();
    Events events;
    std::map<int, std::string> codes;
    int opens = 0;

    // The opener captures by reference, so each FakeCamera shares this Scan's clock and log. A
    // copy of the script is made on each open, and opens counts how often the scan asked for a
    // camera.
    void run(const Context& ctx, std::vector<Shot> script, std::function<void()> userCancel) {
        CameraOpener open = [&, script = std::move(script)]() -> Result<std::unique_ptr<qr::CameraImpl>> {
            ++opens;
            return std::make_unique<FakeCamera>(clock, script, log, userCancel);
        };
        // Tests read the events right after this returns, so the scan has fully ended by then.
        runCameraScan(ctx, clock, open, decoder(), english, events.sink());
    }
    // The scan until the script runs out, then a Cancel.
    void runThenCancel(std::vector<Shot> script) {
        // The cancel is handed to the camera, which calls it only after the script is exhausted,
        // so every scripted frame is served unless the scan stops first.
        auto [ctx, cancel] = Context::Background().withCancel();
        run(ctx, std::move(script), cancel);
    }
    QRDecoder decoder() {
        // Every call is logged by width before the lookup, so decoded lists each attempt. A frame
        // with no entry in codes fails with the not-found error.
        return [this](const qr::ImagePtr& frame) -> Result<std::string> {
            events.add(events.decoded, frame->width);
            auto it = codes.find(frame->width);
            if (it == codes.end()) return Fail(qr::ErrQRNotFound());
            return it->second;
        };
    }
};

// Frames get ids 1 to n, each arriving `every` after the previous one. With the default 250 ms,
// every frame clears the 200 ms decode gap.
std::vector<Shot> frames(int n, std::chrono::milliseconds every = 250ms) {
    std::vector<Shot> out;
    for (int id = 1; id <= n; ++id) out.push_back({.id = id, .after = every});
    return out;
}

TEST(CameraScan, TheFirstLinkWinsAndEndsTheScan) {
    Scan s;
    // Frame 2's code carries blanks and a newline that must be trimmed from the found link. Frame
    // 3 holds a second link that must never be reached.
    s.codes = {{2, "  https://h.example/sub/abc123 \n"}, {3, "https://other.example/sub/zzz999"}};
    s.runThenCancel(frames(3));
    EXPECT_EQ(s.events.found, std::vector<std::string>{"https://h.example/sub/abc123"});
    EXPECT_EQ(s.events.decoded, (std::vector<int>{1, 2})) << "nothing is decoded after the link";
    EXPECT_EQ(s.log->served, 2) << "no frame is taken after the link";
    EXPECT_EQ(s.log->closes, 1);
    // Only the opening hint is shown; finding a link adds no status.
    EXPECT_EQ(s.events.status, std::vector<std::string>{kPointAt});
    EXPECT_TRUE(s.events.rejected.empty());
    EXPECT_EQ(s.opens, 1);
}

TEST(CameraScan, WhatCountsAsALink) {
    struct Case {
        std::string code;
        bool link;
    };
    const Case cases[] = {
        {"https://h.example/sub/abc123", true},
        {"Your subscription: https://h.example/sub/abc123 (keep it safe)", true},  // found inside the text
        {"HTTP://plain.example/path", true},                                       // any http(s) link
        {"http://h.example/sub/ab", true},                                         // no subscription, still a link
        {"WIFI:S:home;T:WPA;P:secret;;", false},
        {"ftp://h.example/sub/abc123", false},
        {"https://", false},
        {"hello", false},
    };
    // Each case runs a fresh one-frame scan, so a link ends it through found and anything else
    // yields one rejection; the camera is closed either way.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Scan s;
        s.codes = {{1, c.code}};
        s.runThenCancel(frames(1));
        EXPECT_EQ(s.events.found.size(), c.link ? 1u : 0u);
        EXPECT_EQ(s.events.rejected.size(), c.link ? 0u : 1u);
        EXPECT_EQ(s.log->closes, 1);
    }
}

TEST(CameraScan, ACodeThatIsNoLinkIsRejectedOncePerDistinctText) {
    Scan s;
    // The same code held for frames 1-20, another for 21-22, the first again for 23.
    for (int id = 1; id <= 20; ++id) s.codes[id] = "WIFI:S:home;;";
    // Padding is trimmed before comparing and reporting, so "  hello  " is rejected as "hello".
    s.codes[21] = s.codes[22] = "  hello  ";
    s.codes[23] = "WIFI:S:home;;";
    s.runThenCancel(frames(23));
    // A rejection is reported when the text differs from the previous code, not from all earlier
    // ones, so the first code returning at frame 23 is rejected again.
    EXPECT_EQ(s.events.rejected, (std::vector<std::string>{"WIFI:S:home;;", "hello", "WIFI:S:home;;"}));
    // Frames 250 ms apart are all decoded; repeat suppression only affects what is reported.
    EXPECT_EQ(s.events.decoded.size(), 23u);
    EXPECT_TRUE(s.events.found.empty());
    EXPECT_EQ(s.events.status, std::vector<std::string>{kPointAt});
    EXPECT_EQ(s.log->closes, 1);
}

TEST(CameraScan, PreviewAndDecodeAreThrottledOnTheClock) {
    Scan s;
    // A frame every 40 ms: a preview once 80 ms have passed (frames 1, 3, 5,
    // ...), a decode once 200 ms have passed (frames 1, 6, 11).
    s.runThenCancel(frames(12, 40ms));
    // Frame 3 arrives at 120 ms, exactly 80 ms after frame 1 at 40 ms, and frame 6 at 240 ms,
    // exactly 200 ms after frame 1's decode. Both gaps therefore count as passed at equality.
    EXPECT_EQ(s.events.previews, (std::vector<int>{1, 3, 5, 7, 9, 11}));
    EXPECT_EQ(s.events.decoded, (std::vector<int>{1, 6, 11}));
    EXPECT_TRUE(s.events.found.empty());
    EXPECT_TRUE(s.events.rejected.empty());
}

TEST(CameraScan, AFrameBetweenDecodesIsNotDecodedEvenWithALink) {
    Scan s;
    s.codes = {{2, "https://h.example/sub/abc123"}, {3, "https://h.example/sub/abc123"}};
    // Frame 1 at 0 ms is decoded and previewed. Frame 2 at 199 ms misses the decode gap by 1 ms
    // but clears the preview gap. Frame 3 at 200 ms is decoded, yet comes only 1 ms after frame
    // 2's preview.
    s.runThenCancel({{.id = 1, .after = 0ms}, {.id = 2, .after = 199ms}, {.id = 3, .after = 1ms}});
    EXPECT_EQ(s.events.decoded, (std::vector<int>{1, 3}));
    // The link in frame 2 is never seen, so the single found comes from frame 3.
    EXPECT_EQ(s.events.found.size(), 1u);
    EXPECT_EQ(s.events.previews, (std::vector<int>{1, 2})) << "frame 3 came 1 ms after the last preview";
}

TEST(CameraScan, AFailedOpenShowsItsHintAndNothingElse) {
    struct Case {
        Error err;
        std::string hint;
    };
    // Denied access and a missing camera have their own hints; the error mapped from the other
    // code gets the generic could-not-open hint.
    const Case cases[] = {
        {qr::ErrCameraDenied(),
         "Camera access is blocked. Allow desktop apps to use the camera in Windows Settings > Privacy > Camera. You "
         "can still paste or choose an image."},
        {qr::ErrNoCamera(), "No camera detected. You can still paste or choose an image."},
        {*qr::mfMapHR(0x80004005u), "Could not open the camera. You can still paste or choose an image."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err.message());
        ManualClock clock;
        Events events;
        int decodes = 0;
        // The opener fails, so there is no camera to close and the decoder must never run. The
        // status list holds only the hint, without the point-at message.
        CameraOpener open = [&]() -> Result<std::unique_ptr<qr::CameraImpl>> { return Fail(c.err); };
        QRDecoder decode = [&](const qr::ImagePtr&) -> Result<std::string> {
            ++decodes;
            return Fail(qr::ErrQRNotFound());
        };
        runCameraScan(Context::Background(), clock, open, decode, english, events.sink());
        EXPECT_EQ(events.status, std::vector<std::string>{c.hint});
        EXPECT_TRUE(events.previews.empty());
        EXPECT_TRUE(events.found.empty());
        EXPECT_TRUE(events.rejected.empty());
        EXPECT_EQ(decodes, 0);
    }
}

TEST(CameraScan, ACameraErrorMidScanShowsItsHintAndClosesTheCamera) {
    Scan s;
    s.codes = {{3, "https://h.example/sub/abc123"}};
    // The second shot is an error, which ends the scan before frame 3 is served, so its link is
    // never found. The mapped error shows the access-blocked hint.
    s.runThenCancel({{.id = 1}, {.error = *qr::mfMapHR(0x80070005u)}, {.id = 3}});
    EXPECT_EQ(s.events.status,
              (std::vector<std::string>{kPointAt,
                                        "Camera access is blocked. Allow desktop apps to use the camera in Windows "
                                        "Settings > Privacy > Camera. You can still paste or choose an image."}));
    EXPECT_EQ(s.log->served, 2);
    EXPECT_EQ(s.log->closes, 1);
    EXPECT_TRUE(s.events.found.empty());
}

TEST(CameraScan, EndingTheSessionStopsAScanWaitingForAFrame) {
    Scan s;
    std::atomic<int> dialogCloses = 0;
    // The session's end callback stands in for closing the dialog and counts how often it runs.
    CameraScanSession session([&] { ++dialogCloses; });
    // The scan runs on a worker so this thread can end the session while the camera is blocked in
    // Frame. No userCancel is given, so only finish ends the context.
    auto worker = std::async(std::launch::async, [&] { s.run(session.context(), frames(2), nullptr); });
    // Waiting here makes finish land while the scan is inside Frame, not before the camera has
    // opened.
    s.log->waitUntilWaiting();
    session.finish();
    ASSERT_EQ(worker.wait_for(30s), std::future_status::ready) << "the scan did not notice the end";
    EXPECT_EQ(s.log->closes, 1);
    EXPECT_TRUE(s.events.found.empty());
    EXPECT_EQ(s.events.status, std::vector<std::string>{kPointAt}) << "an ended scan shows no camera error";
    EXPECT_EQ(dialogCloses, 1);
    EXPECT_TRUE(session.context().done());
}

TEST(CameraScanSession, EndsOnceWhenCancelAndALinkMeet) {
    // Repeating the race 200 times makes overlapping orders likely. Every round must end the
    // session once and must never deliver a link after the dialog has closed.
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> dialogCloses = 0;
        std::atomic<int> urls = 0;
        std::atomic<bool> urlAfterClose = false;
        // Closing takes a moment, so a second end that is not kept out shows.
        CameraScanSession session([&] {
            ++dialogCloses;
            std::this_thread::sleep_for(200us);
        });
        std::atomic<bool> go = false;
        // All three tasks spin on go, so they start as close together as possible.
        auto wait = [&] {
            while (!go) std::this_thread::yield();
        };
        auto cancel = std::async(std::launch::async, [&] {
            wait();
            session.finish();
        });
        auto link = std::async(std::launch::async, [&] {
            wait();
            // deliverURL returns whether the link was taken, and the handler records whether any
            // close had already happened.
            return session.deliverURL("https://h.example/sub/abc123", [&](const std::string&) {
                if (dialogCloses > 0) urlAfterClose = true;
                ++urls;
            });
        });
        auto secondCancel = std::async(std::launch::async, [&] {
            wait();
            session.finish();
        });
        go = true;
        cancel.get();
        secondCancel.get();
        bool used = link.get();
        ASSERT_EQ(dialogCloses, 1) << "round " << round;
        // The handler runs exactly once when deliverURL won the race, and never otherwise.
        ASSERT_EQ(urls, used ? 1 : 0);
        ASSERT_FALSE(urlAfterClose) << "the link reached a closed dialog";
        ASSERT_TRUE(session.finished());
        ASSERT_TRUE(session.context().done());
    }
}

TEST(CameraScanSession, ALinkAfterTheEndIsDropped) {
    int dialogCloses = 0;
    std::vector<std::string> urls;
    auto onURL = [&](const std::string& u) { urls.push_back(u); };
    {
        CameraScanSession session([&] { ++dialogCloses; });
        EXPECT_FALSE(session.finished());
        session.finish();
        // After finish, deliverURL returns false and does not call the handler.
        EXPECT_FALSE(session.deliverURL("https://h.example/sub/abc123", onURL));
        EXPECT_TRUE(urls.empty());
        EXPECT_EQ(dialogCloses, 1);
    }
    {
        dialogCloses = 0;
        // The close callback checks the order of steps: the link handler has already run when the
        // dialog closes.
        CameraScanSession session([&] {
            EXPECT_EQ(urls.size(), 1u) << "the link is handed over before the dialog closes";
            ++dialogCloses;
        });
        EXPECT_TRUE(session.deliverURL("https://h.example/sub/abc123", onURL));
        EXPECT_EQ(urls, std::vector<std::string>{"https://h.example/sub/abc123"});
        EXPECT_TRUE(session.finished());
        EXPECT_TRUE(session.context().done());
        // A delivered link has already finished the session, so this finish and the later link
        // change nothing.
        session.finish();
        EXPECT_FALSE(session.deliverURL("https://h.example/sub/other1", onURL));
        EXPECT_EQ(dialogCloses, 1);
        EXPECT_EQ(urls.size(), 1u);
    }
}

}  // namespace
}  // namespace ovrin::ui
