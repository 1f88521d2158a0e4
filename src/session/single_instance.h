// One desktop client per user session (and per machine while another
// user's client runs), and the wake-up of the running client by a second
// start. Windows uses named kernel objects. The native build maps each
// name to a file: "Local\" names to a per-user directory under /tmp,
// "Global\" names to /tmp itself; locks are flock() locks and the
// activation signal is a FIFO that the first instance keeps open.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ovrin::session {

struct InstanceNames {
    std::string sessionLock;
    std::string machineLock;
    std::string activateSignal;
};

// "Local\OvrinWin7_SingleInstance", "Global\OvrinWin7_SingleInstance",
// "Local\OvrinWin7_Activate". Tests pass names of their own.
InstanceNames DefaultInstanceNames();

struct SingleInstance {
    std::function<void()> release;  // closes the locks and the signal
    bool first = false;
};

SingleInstance AcquireSingleInstance(const InstanceNames& names = DefaultInstanceNames());
// Two activation signals, 80 ms apart.
void NotifyAlreadyRunning(const InstanceNames& names = DefaultInstanceNames());
void SignalActivateExisting(const InstanceNames& names = DefaultInstanceNames());
// The activation signal, for a wait of the caller's own: the desktop
// client's window thread waits on it beside its messages, so no thread is
// kept for it. A duplicate (an event handle on Windows, the FIFO's
// descriptor elsewhere) that the caller closes with CloseActivateWait;
// empty without the signal of this process.
#ifdef _WIN32
using ActivateWait = void*;
#else
using ActivateWait = int;
#endif
std::optional<ActivateWait> OpenActivateWait();
// Waits up to `timeout` for a signal and takes it; signals that arrived
// together count once, as with an auto-reset event.
bool WaitActivateSignal(ActivateWait wait, std::chrono::milliseconds timeout);
void CloseActivateWait(ActivateWait wait);

#ifndef _WIN32
// The file that stands for a named object here ("Local\\Name" under
// /tmp/ovrin-<uid>, "Global\\Name" in /tmp): unlike a Windows object it
// outlives its last handle.
std::string InstanceObjectPath(const std::string& name);
#endif

}  // namespace ovrin::session
