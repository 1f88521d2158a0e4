// Tells the process that the computer woke from sleep or hibernation. On
// Windows 8 and later through RegisterSuspendResumeNotification; where that
// function is missing (Windows 7) through the WM_POWERBROADCAST messages a
// hidden top-level window receives (message-only windows get no
// broadcasts). Elsewhere there is nothing to watch.
#pragma once

#include <functional>

namespace ovrin::session {

// The power events that mean "resumed": a resume the user started (7) and
// the automatic one (18). One wake-up often brings both.
inline constexpr unsigned long kPowerEventResumeSuspend = 7;
inline constexpr unsigned long kPowerEventResumeAutomatic = 18;
bool IsResumePowerEvent(unsigned long event);

// The class of the hidden window, so a test can post it a power broadcast.
inline constexpr wchar_t kResumeWindowClass[] = L"OvrinWin7ResumeWatch";

enum class ResumeSource {
    Preferred,             // the Windows 8 registration where it exists, else the window
    PowerBroadcastWindow,  // the hidden window in any case
};

// Calls `onResume` on a thread of the watch's own for every resume event,
// until the returned stop operation has run. At most one watch exists per
// process: a second call returns the first watch's stop operation. The
// outcome is logged; a watch that cannot start returns an operation that
// does nothing.
std::function<void()> WatchResumeEvents(std::function<void()> onResume,
                                        ResumeSource source = ResumeSource::Preferred);

}  // namespace ovrin::session
