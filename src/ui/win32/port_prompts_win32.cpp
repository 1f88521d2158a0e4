// The prompts of a connect that found the core's ports held: consent to end
// other programs, and a process that could not be ended.
#include <windows.h>
#include <shellapi.h>

#include "base/format.h"
#include "core/app_log.h"
#include "locale/locale.h"
#include "platform/win32/wide.h"
#include "ui/win32/main_window.h"
#include "ui/win32/toolkit.h"

namespace ovrin::ui::win {

namespace {

using locale::tr;
constexpr Size kPortPromptMinSize{420, 200};

// Through the shell, which asks for elevation where Task Manager needs it
// (a plain process start fails there with error 740).
Status openTaskManager(HWND owner) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = owner;
    info.lpVerb = L"open";
    info.lpFile = L"taskmgr.exe";
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return Fail(ErrorText(GetLastError()));
    return {};
}

}  // namespace

bool promptThirdPartyPortReclaim(MainWindow& w, std::string_view message) {
    auto choice = promptChoice(w, tr("Port in use", "端口被占用"), message,
                               {tr("Stop processes and connect", "结束进程并连接"), tr("Cancel", "取消")},
                               kPortPromptMinSize);
    if (!choice) core::AppLogf("walkui port prompt: %v", choice.error());
    return choice && *choice == 1;
}

void promptPortKillFailed(MainWindow& w, std::string_view message) {
    HWND owner = w.mw ? w.mw->hwnd : nullptr;
    std::string title = tr("Could not free port", "无法释放端口");
    auto choice = promptChoice(w, title, message, {tr("Open Task Manager", "打开任务管理器"), tr("OK", "确定")},
                               kPortPromptMinSize);
    if (!choice) {
        messageBox(owner, title, message, MessageIcon::Error);
        return;
    }
    if (*choice != 1) return;
    if (auto st = openTaskManager(owner); !st) {
        messageBox(owner, title,
                   Format("%s\n\n%v", tr("Could not open Task Manager.", "无法打开任务管理器。"), st.error()),
                   MessageIcon::Error);
    }
}

}  // namespace ovrin::ui::win
