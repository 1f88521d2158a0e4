/*
 * Reports update progress step 1, then at once ends the check with an error asking for manual
 * replacement. Both callbacks run on the caller's thread before it returns.
 */
#include "core/update_check.h"

#include "locale/locale.h"

namespace ovrin::core {

std::string FormatUpdateProgress(int step) {
    if (step == 1) return locale::tr("Checking for updates…", "正在检查更新…");
    return {};
}

void BeginUpdateCheck(const std::function<void(int step)>& progress, const std::function<void(const Error&)>& done) {
    progress(1);
    done(Error::New(locale::tr("OvrinWin7 has no in-app update. Replace the green zip manually.",
                               "OvrinWin7 暂无应用内更新，请手动替换绿色包。")));
}

}  // namespace ovrin::core
