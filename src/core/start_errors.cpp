/*
 * Supports start-up of the proxy core. waitTCPReady polls the local port until a TCP connect
 * succeeds, the deadline passes or the caller's liveness check reports the core gone. It words
 * each outcome in both languages and includes the last dial error when there is one.
 * formatStartError returns port-busy errors as they are. It appends a hint to messages that look
 * like permission or file-in-use failures.
 */
#include "core/start_errors.h"

#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "locale/locale.h"
#include "net/socket.h"
#include "session/port_reclaim.h"

namespace ovrin::core {

using namespace std::chrono_literals;

namespace {

constexpr auto kDialAttempt = 80ms;
constexpr auto kDialPause = 40ms;

std::string hostPort(std::string_view host, int port) {
    // IPv6 literals contain colons and need brackets; for example, ::1 and 7890 give [::1]:7890.
    if (host.find(':') != std::string_view::npos) return Format("[%s]:%d", host, port);
    return Format("%s:%d", host, port);
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto n : needles)
        if (text.find(n) != std::string_view::npos) return true;
    return false;
}

}  // namespace

Status waitTCPReady(std::string_view host, int port, std::chrono::milliseconds timeout,
                    const std::function<bool()>& alive) {
    std::string addr = hostPort(host, port);
    if (timeout <= 0ms) timeout = 8s;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<Error> last;
    while (std::chrono::steady_clock::now() < deadline) {
        // Liveness is checked before each dial, so a dead core ends the wait without using up the
        // rest of the time-out.
        if (alive && !alive()) {
            if (last)
                return Fail(locale::tr(Format("The proxy core exited before the port was ready (%s): %v", addr, *last),
                                       Format("代理核心在端口就绪前已退出（%s）：%v", addr, *last)));
            return Fail(locale::tr(Format("The proxy core exited before the port was ready (%s)", addr),
                                   Format("代理核心在端口就绪前已退出（%s）", addr)));
        }
        // Each attempt is capped at 80 ms, so one hanging dial cannot use up the deadline. The
        // loop may still run past the deadline by one attempt plus one pause, about 120 ms.
        auto conn = net::DialTCP(Context::Background(), host, static_cast<uint16_t>(port), kDialAttempt);
        if (conn) {
            // Only reachability matters, so the probe connection is closed at once.
            conn->close();
            return {};
        }
        last = conn.error();
        std::this_thread::sleep_for(kDialPause);
    }
    if (last)
        return Fail(locale::tr(
            Format("Local proxy port %s did not become ready in time: %v\n\nIf this keeps happening, check whether the port is already in use.", addr, *last),
            Format("本地代理端口 %s 未能在时限内就绪：%v\n\n若反复失败，请检查端口是否被占用。", addr, *last)));
    return Fail(locale::tr(
        Format("Local proxy port %s did not become ready in time.\n\nIf this keeps happening, check whether the port is already in use.", addr),
        Format("本地代理端口 %s 未能在时限内就绪。\n\n若反复失败，请检查端口是否被占用。", addr)));
}

Error formatStartError(const Error& err) {
    // The deepest error that still answers as<PortBusyError> is its holder.
    const Error* busy = nullptr;
    for (const Error* e = &err; e; e = e->cause())
        if (e->as<session::PortBusyError>()) busy = e;
    if (busy) return *busy;
    const std::string& msg = err.message();
    std::string lower = ToLowerASCII(msg);
    // English phrases are matched on the lower-cased text and the Chinese ones on the original
    // message. The hint follows a blank line, and Wrap keeps `err` as the cause.
    if (containsAny(lower, {"access is denied", "permission denied"}) || containsAny(msg, {"拒绝访问", "权限"})) {
        return Error::Wrap(
            msg + "\n\n" +
                locale::tr("A common cause is a log file only administrators can write, for example after a previous Run as administrator. Open Ovrin normally again. If it still fails, check whether security software is locking Ovrin.",
                           "常见原因：日志文件只允许管理员写入（例如上次用管理员身份运行过）。请用普通权限重新打开；若仍失败，再检查安全软件是否锁了 Ovrin。"),
            err);
    }
    if (containsAny(lower, {"being used by another process", "file exists"}) || containsAny(msg, {"正由另一进程使用"})) {
        return Error::Wrap(
            msg + "\n\n" +
                locale::tr("The file may be in use. Quit other proxy apps and retry. If it still fails, check whether 360 is scanning or locking Ovrin or its config files.",
                           "文件可能被占用。请退出其它代理后重试；若仍失败，检查 360 是否正在扫描/锁定 Ovrin 或配置文件。"),
            err);
    }
    return err;
}

Status formatStartError(const Status& st) {
    if (st) return {};
    return Fail(formatStartError(st.error()));
}

}  // namespace ovrin::core
