// The port texts in Chinese. The locale is decided once per process from
// the environment, so this executable chooses Chinese before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "locale/locale.h"
#include "session/port_reclaim.h"

namespace ovrin::session {
namespace {

// The lambda runs during static initialization, before gtest's main starts any test, so LC_ALL
// already reads Chinese when the locale is first decided for this process; the test reads
// chineseChosen so its assertion depends on this initializer having run.
const bool chineseChosen = [] {
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    return true;
}();

TEST(PortReclaimTextsZh, Texts) {
    // If anything decided the locale before LC_ALL was set, every text below would come out in the
    // other language, so this stops the test at once rather than failing each comparison.
    ASSERT_TRUE(chineseChosen && locale::ChineseUI());
    PortOccupant o{9090, 5120, "clash.exe"};
    EXPECT_EQ(o.line(), "• 「clash.exe」（PID 5120）— 端口 9090");
    // An empty process name falls back to the localized unknown-program label, which PortBusyError
    // also uses.
    EXPECT_EQ((PortOccupant{7890, 1, ""}).displayName(), "未知程序");
    EXPECT_EQ(formatPortReclaimNotice({{7890, 4312, "sing-box.exe"}}), "已释放端口 7890：结束「sing-box.exe」（PID 4312）。");
    // With two or more occupants the notice takes a summary form instead, joining the entries with
    // "; ".
    EXPECT_EQ(formatPortReclaimNotice({{7890, 1, "a.exe"}, {9090, 2, "b.exe"}}),
              "已释放本地端口：「a.exe」（PID 1）端口 7890; 「b.exe」（PID 2）端口 9090");
    EXPECT_EQ((PortBusyError{7890, "clash.exe", 77}.message()),
              "端口 7890 已被「clash.exe」（PID 77）占用，Ovrin 无法启动代理核心。\n\n"
              "请先退出 Clash、v2rayN、其它代理软件，或在其设置中改掉本地端口。\n\n"
              "若提示无权限、文件被占用或反复打不开：请检查 360 安全卫士（或同类安全软件）是否拦截了 "
              "Ovrin——把 Ovrin.exe 加入信任区，或暂时退出 360 后再试。");
    // With PID 0 the message drops the PID part, so the unknown-program label is followed directly
    // by the rest of the sentence.
    EXPECT_TRUE((PortBusyError{7890, "", 0}.message().starts_with("端口 7890 已被「未知程序」占用，")));
    EXPECT_EQ((PortReclaimNeedConfirmError{{o}}.DialogMessage()),
              "本地端口被其它代理软件占用，Ovrin 无法连接：\n\n• 「clash.exe」（PID 5120）— 端口 9090\n\n"
              "Ovrin 需要结束上述进程才能连接。若不再使用该软件，请在「设置 → 应用」中卸载或删除。\n\n"
              "是否结束这些进程并继续连接？");
    // The wrapped error's own message becomes the last paragraph of the dialog text.
    EXPECT_EQ((PortKillFailedError{o, Error::New("拒绝访问")}.DialogMessage()),
              "无法结束占用端口的进程：\n\n• 「clash.exe」（PID 5120）— 端口 9090\n\n"
              "请尝试以管理员身份运行 Ovrin，或在任务管理器中手动结束该进程后重试。\n\n拒绝访问");
}

}  // namespace
}  // namespace ovrin::session
