// One desktop client per user session (and per machine while another
// user's client runs), and the wake-up of the running client by a second
// start. Windows uses named kernel objects. The native build maps each
// name to a file: "Local\" names to a per-user directory under /tmp,
// "Global\" names to /tmp itself; locks are flock() locks and the
// activation signal is a FIFO that the first instance keeps open.
#pragma once

#include <functional>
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
// Calls `callback` on a worker each time the activation signal is set.
// Does nothing without a callback or without the signal of this process.
void WatchActivateSignal(std::function<void()> callback);

}  // namespace ovrin::session
