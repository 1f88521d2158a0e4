// Frees the core's two fixed ports before a start: processes of this
// product that listen there are ended without asking, other programs' only
// with the user's consent. The errors carry finished bilingual texts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/session_ports.h"

namespace ovrin::session {

// The ports reclaimed, kMixedPort and kControlAPIPort, on kLoopbackHost:
// base/session_ports.h.

struct PortOccupant {
    int Port = 0;
    long PID = 0;
    std::string Name;  // image name, such as "sing-box.exe"; may be empty

    std::string displayName() const;
    std::string line() const;
    bool operator==(const PortOccupant&) const = default;
};

// Payloads of the three port errors; recover them with Error::as<T>().
struct PortBusyError {
    int Port = 0;
    std::string Holder;
    long PID = 0;
    std::string message() const;
    bool operator==(const PortBusyError&) const = default;
};

struct PortReclaimNeedConfirmError {
    std::vector<PortOccupant> Occupants;
    std::string DialogMessage() const;
};

struct PortKillFailedError {
    PortOccupant Occupant;
    std::optional<Error> Cause;
    std::string DialogMessage() const;
};

// Errors whose message is the payload's own text, chosen in the current UI
// language.
Error MakePortBusyError(PortBusyError e);
Error MakePortReclaimNeedConfirmError(PortReclaimNeedConfirmError e);
Error MakePortKillFailedError(PortKillFailedError e);

bool isOvrinProcessName(std::string_view name);
std::string formatPortReclaimNotice(const std::vector<PortOccupant>& freed);

// What the reclaim asks of the operating system; tests supply their own.
inline constexpr std::chrono::milliseconds kPortProbeLimit{80};

class PortTools {
public:
    virtual ~PortTools() = default;
    virtual long selfPID() = 0;
    // The pid listening on host:port (host empty: any), 0 when none.
    virtual Result<long> pidListeningOnTCP(std::string_view host, int port) = 0;
    virtual Result<std::string> processImageName(long pid) = 0;
    // Ends the process and its children; a process that is gone is no error.
    virtual Status killOSProcess(long pid) = 0;
    // True when a TCP connect to host:port succeeds within kPortProbeLimit.
    virtual bool portListening(std::string_view host, int port) = 0;
    virtual SteadyTime now() = 0;
    virtual void sleep(Duration d) = 0;
};

PortTools& SystemPortTools();

// Returns the notice of what was freed (empty when nothing was). Other
// programs' processes are ended only when every one of them is among
// `consented` (same pid and name: the occupants of the prompt the user
// agreed to); otherwise none is, and the error asks about those now there.
Result<std::string> reclaimPortsForStart(std::span<const PortOccupant> consented,
                                         PortTools& tools = SystemPortTools());
// reclaimPortsForStart without consent, where a needed confirmation
// becomes a PortBusyError for the first occupant.
Status ensurePortsFreeForStart(PortTools& tools = SystemPortTools());

// The Windows tools' outputs, parsed (the win32 tools run them; the parsers
// are portable so they are tested on captured outputs everywhere).
long parseNetstatListeningPID(std::string_view output, std::string_view host, int port);
Result<std::string> parseTasklistImageName(std::string_view output, long pid);
bool taskkillSaysProcessGone(std::string_view output);

}  // namespace ovrin::session
