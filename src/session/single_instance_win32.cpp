#include <windows.h>

#include <mutex>

#include "platform/win32/wide.h"
#include "session/single_instance.h"

namespace ovrin::session {

namespace {

std::mutex signalMu;
HANDLE activateSignal = nullptr;  // held for the watcher while we are first

}  // namespace

SingleInstance AcquireSingleInstance(const InstanceNames& names) {
    HANDLE session = CreateMutexW(nullptr, FALSE, win::Wide(names.sessionLock).c_str());
    if (!session) return {[] {}, false};
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(session);
        return {[] {}, false};
    }
    HANDLE machine = CreateMutexW(nullptr, FALSE, win::Wide(names.machineLock).c_str());
    if (machine && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(machine);
        CloseHandle(session);
        return {[] {}, false};
    }
    // A machine lock that belongs to another user cannot be opened; the
    // session lock alone then keeps this session to one client.
    HANDLE signal = CreateEventW(nullptr, FALSE, FALSE, win::Wide(names.activateSignal).c_str());
    {
        std::lock_guard lock(signalMu);
        activateSignal = signal;
    }
    auto release = [session, machine] {
        CloseHandle(session);
        if (machine) CloseHandle(machine);
        std::lock_guard lock(signalMu);
        if (activateSignal) CloseHandle(activateSignal);
        activateSignal = nullptr;
    };
    return {release, true};
}

void SignalActivateExisting(const InstanceNames& names) {
    AllowSetForegroundWindow(ASFW_ANY);
    HANDLE signal = OpenEventW(EVENT_MODIFY_STATE, FALSE, win::Wide(names.activateSignal).c_str());
    if (!signal) return;
    SetEvent(signal);
    CloseHandle(signal);
}

std::optional<ActivateWait> OpenActivateWait() {
    std::lock_guard lock(signalMu);
    if (!activateSignal) return std::nullopt;
    // A handle of the waiter's own, so the release cannot close the one
    // a wait is using.
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), activateSignal, GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0))
        return std::nullopt;
    return own;
}

bool WaitActivateSignal(ActivateWait wait, std::chrono::milliseconds timeout) {
    return WaitForSingleObject(wait, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

void CloseActivateWait(ActivateWait wait) { CloseHandle(wait); }

}  // namespace ovrin::session
