#include <windows.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/log_sink.h"
#include "platform/win32/wide.h"
#include "session/resume_watch.h"

namespace ovrin::session {

namespace {

// RegisterSuspendResumeNotification's callback form, spelled out because
// the function exists only from Windows 8 on and is looked up at run time.
using PowerCallback = ULONG(CALLBACK*)(PVOID context, ULONG type, PVOID setting);
struct SubscribeParameters {
    PowerCallback callback;
    PVOID context;
};
using RegisterFn = HANDLE(WINAPI*)(HANDLE recipient, DWORD flags);
using UnregisterFn = BOOL(WINAPI*)(HANDLE registration);
constexpr DWORD kDeviceNotifyCallback = 2;

// The one watch of the process. Never freed: a notification already on its
// way when the watch stops may still read it.
struct Watch {
    std::mutex mu;  // guards the fields below; the stop waits on it
    bool active = false;
    std::function<void()> onResume;
    SubscribeParameters params{};
    HANDLE registration = nullptr;
    UnregisterFn unregister = nullptr;
    std::thread thread;
    HWND window = nullptr;

    void dispatch(unsigned long event) {
        if (!IsResumePowerEvent(event)) return;
        std::lock_guard lock(mu);
        if (active && onResume) onResume();
    }
};

Watch& theWatch() {
    static Watch* watch = new Watch;
    return *watch;
}

// Serialises starts and stops.
std::mutex& lifecycleMu() {
    static auto* mu = new std::mutex;
    return *mu;
}

ULONG CALLBACK onPowerEvent(PVOID context, ULONG type, PVOID) {
    static_cast<Watch*>(context)->dispatch(type);
    return 0;
}

LRESULT CALLBACK resumeWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_POWERBROADCAST:
        theWatch().dispatch(static_cast<unsigned long>(wp));
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// The hidden top-level window and its message loop on a thread of its own.
Status startWindow(Watch& watch) {
    std::promise<Status> created;
    auto ready = created.get_future();
    try {
        watch.thread = std::thread([&watch, &created] {
            HINSTANCE instance = GetModuleHandleW(nullptr);
            WNDCLASSW wc{};
            wc.lpfnWndProc = resumeWindowProc;
            wc.hInstance = instance;
            wc.lpszClassName = kResumeWindowClass;
            RegisterClassW(&wc);  // already registered by an earlier watch: fine
            HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, kResumeWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                        nullptr, instance, nullptr);
            if (!hwnd) {
                created.set_value(Fail(win::ErrorText(GetLastError())));
                return;
            }
            watch.window = hwnd;
            created.set_value({});
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        });
    } catch (const std::system_error& e) {
        return Fail(Errorf("thread: %s", e.what()));
    }
    Status st = ready.get();
    if (!st) watch.thread.join();
    return st;
}

Status registerForResume(Watch& watch) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto lookup = [&](const char* name) {
        return user32 ? reinterpret_cast<void*>(GetProcAddress(user32, name)) : nullptr;
    };
    auto reg = reinterpret_cast<RegisterFn>(lookup("RegisterSuspendResumeNotification"));
    auto unreg = reinterpret_cast<UnregisterFn>(lookup("UnregisterSuspendResumeNotification"));
    if (!reg || !unreg) {
        Logf("keep-alive: suspend/resume watch unavailable: %v", win::ErrorText(GetLastError()));
        return Fail("unavailable");
    }
    watch.params = {onPowerEvent, &watch};
    HANDLE registration = reg(&watch.params, kDeviceNotifyCallback);
    if (!registration) {
        Logf("keep-alive: RegisterSuspendResumeNotification: %v", win::ErrorText(GetLastError()));
        return Fail("register failed");
    }
    watch.registration = registration;
    watch.unregister = unreg;
    return {};
}

void stopWatch() {
    std::lock_guard lifecycle(lifecycleMu());
    Watch& watch = theWatch();
    HWND window = nullptr;
    {
        std::lock_guard lock(watch.mu);
        if (!watch.active) return;
        // A notification that arrives from here on is dropped.
        watch.active = false;
        watch.onResume = nullptr;
        window = watch.window;
    }
    if (watch.registration) {
        watch.unregister(watch.registration);
        watch.registration = nullptr;
    }
    if (window) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        watch.thread.join();
        watch.window = nullptr;
    }
    Logf("keep-alive: suspend/resume watch stopped");
}

}  // namespace

std::function<void()> WatchResumeEvents(std::function<void()> onResume, ResumeSource source) {
    std::lock_guard lifecycle(lifecycleMu());
    Watch& watch = theWatch();
    {
        std::lock_guard lock(watch.mu);
        if (watch.active) return stopWatch;
        watch.onResume = std::move(onResume);
    }
    // Windows 7 has no registration; a failed one falls back to the window
    // too, so a resume is never missed for want of the newer function.
    bool registered = source == ResumeSource::Preferred && registerForResume(watch);
    if (registered) {
        Logf("keep-alive: suspend/resume watch registered");
    } else if (auto st = startWindow(watch); st) {
        Logf("keep-alive: suspend/resume watch registered (power broadcast window)");
    } else {
        Logf("keep-alive: power broadcast window: %v", st.error());
        std::lock_guard lock(watch.mu);
        watch.onResume = nullptr;
        return [] {};
    }
    std::lock_guard lock(watch.mu);
    watch.active = true;
    return stopWatch;
}

}  // namespace ovrin::session
