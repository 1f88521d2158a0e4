/*
 * Clears the mixed and control-API ports on loopback before the core starts by finding who listens
 * there, ending processes, and polling until the ports close. reclaimPortsForStart first waits
 * briefly for this process's own listeners to close, then gathers the other listeners once per
 * pid. Those with one of the product's image names are ended without asking; others are ended only
 * under matching consent. Afterwards it either re-collects and asks again when foreign holders
 * were left running, or settles and reports the first port still busy. Error payloads build their
 * texts here in both languages through tr.
 */
#include "session/port_reclaim.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "locale/locale.h"

namespace ovrin::session {

using locale::tr;

namespace {

constexpr int kNeededPorts[] = {kMixedPort, kControlAPIPort};
constexpr Duration kSelfReleaseLimit = 2s;
constexpr Duration kSettleLimit = 3s;
constexpr Duration kSettleWithForeignLimit = 2s;
constexpr Duration kPollInterval = 50ms;

std::string unknownProgram() { return tr("unknown program", "未知程序"); }

// Result of one port look-up: pid 0 with no err means nobody accepted on the port, and err set
// means the owner look-up failed.
struct Holder {
    long pid = 0;
    std::string name;
    std::optional<Error> err;
};

// A refused connection answers "free" in well under a millisecond; the
// owner look-up (netstat on Windows, a /proc walk here) costs tens of
// milliseconds or more, so it runs only for a port that accepts.
Holder whoHoldsPort(PortTools& tools, std::string_view host, int port) {
    if (!tools.portListening(host, port)) return Holder{};
    auto pid = tools.pidListeningOnTCP(host, port);
    if (!pid) return Holder{0, "", pid.error()};
    // A port that accepts but whose pid look-up gives 0 or less yields that pid with no name and
    // no error, which every caller treats as no holder.
    if (*pid <= 0) return Holder{*pid, "", std::nullopt};
    auto name = tools.processImageName(*pid);
    if (!name) return Holder{*pid, "", name.error()};
    return Holder{*pid, *name, std::nullopt};
}

// Returns early on the first refused probe. After the deadline, one last probe decides, so a port
// that closes during the final sleep still counts as free.
bool waitPortFree(PortTools& tools, std::string_view host, int port, Duration limit) {
    SteadyTime deadline = tools.now() + limit;
    while (tools.now() < deadline) {
        if (!tools.portListening(host, port)) return true;
        tools.sleep(kPollInterval);
    }
    return !tools.portListening(host, port);
}

Result<std::vector<PortOccupant>> collectPortOccupants(PortTools& tools, long selfPID) {
    std::vector<PortOccupant> list;
    for (int port : kNeededPorts) {
        Holder h = whoHoldsPort(tools, kLoopbackHost, port);
        if (h.err) return Fail(*h.err);
        // Ports with no identified owner and this process itself are skipped; a pid holding both
        // ports appears once, under the first port, kMixedPort.
        if (h.pid <= 0 || h.pid == selfPID) continue;
        if (std::any_of(list.begin(), list.end(), [&](const PortOccupant& o) { return o.PID == h.pid; })) continue;
        list.push_back({port, h.pid, h.name});
    }
    return list;
}

// Only this process's own listeners are waited for, up to 2 s per port; a failed owner look-up
// aborts the whole reclaim here.
Status waitSelfReleasedPorts(PortTools& tools, long selfPID) {
    for (int port : kNeededPorts) {
        Holder h = whoHoldsPort(tools, kLoopbackHost, port);
        if (h.err) return Fail(*h.err);
        if (h.pid == selfPID && !waitPortFree(tools, kLoopbackHost, port, kSelfReleaseLimit))
            return Fail(MakePortBusyError({port, h.name, h.pid}));
    }
    return {};
}

// A look-up that finds no holder, or fails to find a pid, counts as free.
bool portsHeldByOthers(PortTools& tools, long selfPID) {
    for (int port : kNeededPorts) {
        auto pid = tools.pidListeningOnTCP(kLoopbackHost, port);
        if (pid && *pid > 0 && *pid != selfPID) return true;
    }
    return false;
}

// Polls every 50 ms until no other process holds a needed port or the limit passes. It returns
// nothing either way, leaving the verdict to the caller's next check.
void pollUntilPortsFree(PortTools& tools, long selfPID, Duration limit) {
    SteadyTime deadline = tools.now() + limit;
    while (portsHeldByOthers(tools, selfPID) && tools.now() < deadline) tools.sleep(kPollInterval);
}

// Unlike collectPortOccupants, a failed look-up here is skipped rather than returned. The first
// port still held, whether by another process or by this one beyond 2 s, becomes a PortBusyError.
Status firstBusyAfterReclaim(PortTools& tools, long selfPID) {
    for (int port : kNeededPorts) {
        Holder h = whoHoldsPort(tools, kLoopbackHost, port);
        if (h.err || h.pid <= 0) continue;
        if (h.pid == selfPID && waitPortFree(tools, kLoopbackHost, port, kSelfReleaseLimit)) continue;
        return Fail(MakePortBusyError({port, h.name, h.pid}));
    }
    return {};
}

}  // namespace

std::string PortOccupant::displayName() const {
    std::string name = Trimmed(Name);
    return name.empty() ? unknownProgram() : name;
}

std::string PortOccupant::line() const {
    return Format(tr("• \"%s\" (PID %d) — port %d", "• 「%s」（PID %d）— 端口 %d"), displayName(), PID, Port);
}

std::string PortBusyError::message() const {
    std::string holder = Holder.empty() ? unknownProgram() : Holder;
    // A PID of 0 or less drops the PID clause from the message entirely.
    std::string pidPart = PID > 0 ? Format(tr(" (PID %d)", "（PID %d）"), PID) : "";
    return Format(tr("Port %d is already in use by \"%s\"%s, so Ovrin cannot start the proxy core.\n\n"
                     "Quit Clash, v2rayN, or other proxy software first, or change their local port.\n\n"
                     "If you see access denied, a locked file, or Ovrin will not open: check 360 Security (or "
                     "similar) — add Ovrin.exe to the trust list, or quit 360 and try again.",
                     "端口 %d 已被「%s」%s占用，Ovrin 无法启动代理核心。\n\n"
                     "请先退出 Clash、v2rayN、其它代理软件，或在其设置中改掉本地端口。\n\n"
                     "若提示无权限、文件被占用或反复打不开：请检查 360 安全卫士（或同类安全软件）是否拦截了 "
                     "Ovrin——把 Ovrin.exe 加入信任区，或暂时退出 360 后再试。"),
                  Port, holder, pidPart);
}

std::string PortReclaimNeedConfirmError::DialogMessage() const {
    std::string text = tr("Another proxy program is using a port Ovrin needs:\n\n", "本地端口被其它代理软件占用，Ovrin 无法连接：\n\n");
    for (const auto& o : Occupants) text += o.line() + "\n";
    text += "\n";
    text += tr("Ovrin must stop these processes to connect. If you no longer need that software, uninstall or remove it "
               "in Settings → Apps.\n\nStop the listed processes and connect?",
               "Ovrin 需要结束上述进程才能连接。若不再使用该软件，请在「设置 → 应用」中卸载或删除。\n\n"
               "是否结束这些进程并继续连接？");
    return text;
}

std::string PortKillFailedError::DialogMessage() const {
    std::string text = tr("Could not stop the process holding the port:\n\n", "无法结束占用端口的进程：\n\n");
    text += Occupant.line() + "\n\n";
    text += tr("Try running Ovrin as administrator, or end the process manually in Task Manager, then connect again.",
               "请尝试以管理员身份运行 Ovrin，或在任务管理器中手动结束该进程后重试。");
    if (Cause) text += "\n\n" + Cause->message();
    return text;
}

Error MakePortBusyError(PortBusyError e) {
    std::string msg = e.message();
    return Error::WithPayload(std::move(msg), std::move(e));
}

Error MakePortReclaimNeedConfirmError(PortReclaimNeedConfirmError e) {
    std::string msg = e.DialogMessage();
    return Error::WithPayload(std::move(msg), std::move(e));
}

Error MakePortKillFailedError(PortKillFailedError e) {
    std::string msg = e.DialogMessage();
    return Error::WithPayload(std::move(msg), std::move(e));
}

// Only the final path component is compared, trimmed and lower-cased, so for example
// C:\App\Sing-Box.EXE matches.
bool isOvrinProcessName(std::string_view name) {
    size_t cut = name.find_last_of("/\\");
    std::string base = ToLowerASCII(TrimSpace(cut == std::string_view::npos ? name : name.substr(cut + 1)));
    return base == "ovrin.exe" || base == "sing-box.exe" || base == "ovrin-tun.exe" || base == "ovrinwin7.exe";
}

// One freed occupant gives a single sentence; two or more are joined with "; " after a shared
// prefix.
std::string formatPortReclaimNotice(const std::vector<PortOccupant>& freed) {
    if (freed.empty()) return "";
    if (freed.size() == 1) {
        const auto& o = freed.front();
        return Format(tr("Freed port %d from \"%s\" (PID %d).", "已释放端口 %d：结束「%s」（PID %d）。"), o.Port,
                      o.displayName(), o.PID);
    }
    std::vector<std::string> parts;
    for (const auto& o : freed)
        parts.push_back(Format(tr("%s (PID %d) port %d", "「%s」（PID %d）端口 %d"), o.displayName(), o.PID, o.Port));
    return tr("Freed local ports: ", "已释放本地端口：") + Join(parts, "; ");
}

namespace {

// Each foreign occupant must match some consented one on both pid and name; the port is not
// compared.
bool consentCovers(std::span<const PortOccupant> consented, const std::vector<PortOccupant>& foreign) {
    return std::ranges::all_of(foreign, [&](const PortOccupant& o) {
        return std::ranges::any_of(consented, [&](const PortOccupant& c) { return c.PID == o.PID && c.Name == o.Name; });
    });
}

}  // namespace

Result<std::string> reclaimPortsForStart(std::span<const PortOccupant> consented, PortTools& tools) {
    long self = tools.selfPID();
    if (auto st = waitSelfReleasedPorts(tools, self); !st) return Fail(st.error());
    auto occupants = collectPortOccupants(tools, self);
    if (!occupants) return Fail(occupants.error());
    if (occupants->empty()) return std::string();

    std::vector<PortOccupant> foreign;
    for (const auto& o : *occupants)
        if (!isOvrinProcessName(o.Name)) foreign.push_back(o);
    // The user agreed to end what the prompt showed, nothing that came since.
    bool endForeign = !foreign.empty() && consentCovers(consented, foreign);
    // Clearing foreign means no holder is left waiting for consent, which selects the
    // settle-and-check branch below.
    if (endForeign) foreign.clear();
    std::vector<PortOccupant> toEnd;
    // Example: sing-box.exe holds one port and another program holds the other, with no consent.
    // Only sing-box.exe is ended, the other program stays in foreign, and the call ends by
    // re-collecting and returning a confirmation error that lists it.
    for (const auto& o : *occupants)
        if (endForeign || isOvrinProcessName(o.Name)) toEnd.push_back(o);

    std::vector<PortOccupant> freed;
    for (const auto& o : toEnd) {
        // The first failed kill stops the loop, and processes already ended before it appear in no
        // notice.
        if (auto st = tools.killOSProcess(o.PID); !st) return Fail(MakePortKillFailedError({o, st.error()}));
        freed.push_back(o);
    }

    if (!foreign.empty()) {
        // Settling is skipped when nothing was ended, since no holder was asked to close.
        if (!freed.empty()) pollUntilPortsFree(tools, self, kSettleWithForeignLimit);
        auto remaining = collectPortOccupants(tools, self);
        if (!remaining) return Fail(remaining.error());
        // The confirmation lists the occupants found now, which the next call's consent must match
        // by pid and name.
        if (!remaining->empty()) return Fail(MakePortReclaimNeedConfirmError({*remaining}));
    } else {
        pollUntilPortsFree(tools, self, kSettleLimit);
        if (auto st = firstBusyAfterReclaim(tools, self); !st) return Fail(st.error());
    }
    return formatPortReclaimNotice(freed);
}

Status ensurePortsFreeForStart(PortTools& tools) {
    // Empty consent means any foreign holder produces a confirmation error instead of being ended.
    auto notice = reclaimPortsForStart({}, tools);
    if (notice) return {};
    // That confirmation becomes a PortBusyError naming its first occupant; any other error is
    // returned as it is.
    if (const auto* confirm = notice.error().as<PortReclaimNeedConfirmError>(); confirm && !confirm->Occupants.empty()) {
        const auto& first = confirm->Occupants.front();
        return Fail(MakePortBusyError({first.Port, first.Name, first.PID}));
    }
    return Fail(notice.error());
}

}  // namespace ovrin::session
