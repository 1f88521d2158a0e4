/*
 * Supplies the default object names and sends the activation signal twice, 80 ms apart; on both
 * platforms, signals not yet taken merge into one wake-up.
 */
#include <thread>

#include "base/duration.h"
#include "session/single_instance.h"

namespace ovrin::session {

InstanceNames DefaultInstanceNames() {
    return {"Local\\OvrinWin7_SingleInstance", "Global\\OvrinWin7_SingleInstance", "Local\\OvrinWin7_Activate"};
}

void NotifyAlreadyRunning(const InstanceNames& names) {
    SignalActivateExisting(names);
    std::this_thread::sleep_for(80ms);
    SignalActivateExisting(names);
}

}  // namespace ovrin::session
