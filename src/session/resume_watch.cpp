/*
 * Recognises the two resume power event codes declared in the header.
 */
#include "session/resume_watch.h"

namespace ovrin::session {

bool IsResumePowerEvent(unsigned long event) {
    return event == kPowerEventResumeSuspend || event == kPowerEventResumeAutomatic;
}

}  // namespace ovrin::session
