/*
 * Gives this installation a stable 8-character identifier. LoadOrCreateDeviceID reads the file and
 * trims it; if the content passes isValidDeviceID it is returned, and otherwise generateDeviceID
 * makes a new one that is written atomically to the file.
 */
#include "subscription/device_id.h"

#include "base/fileio.h"
#include "base/strings.h"
#include "platform/platform.h"

namespace ovrin::subscription {
namespace {
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
}

bool isValidDeviceID(std::string_view id) {
    if (id.size() != 8) return false;
    for (char c : id) {
        // Only lowercase letters and digits pass, so an uppercase copy is rejected and then
        // replaced.
        if (kAlphabet.find(c) == std::string_view::npos) return false;
    }
    return true;
}

Result<std::string> generateDeviceID() {
    auto random = platform::RandomBytes(8);
    if (!random) return Fail(random.error());
    std::string id;
    // Each random byte picks a character by remainder. For example, 200 % 36 = 20 gives 'u', and
    // 30 gives '4'.
    for (uint8_t b : *random) id += kAlphabet[b % kAlphabet.size()];
    return id;
}

Result<std::string> LoadOrCreateDeviceID(std::string_view path) {
    if (path.empty()) return Fail("device id path is empty");
    auto text = ReadFileText(path);
    // A file whose content is invalid is overwritten with a new identifier. Any read error other
    // than a missing file is returned, and the file is left as it is.
    if (text) {
        std::string id = Trimmed(*text);
        if (isValidDeviceID(id)) return id;
    } else if (!text.error().is(ErrFileNotFound())) {
        return Fail(text.error());
    }
    auto id = generateDeviceID();
    if (!id) return Fail(id.error());
    if (auto d = MakeDirs(DirName(path)); !d) return Fail(d.error());
    // Written with a trailing newline, which the Trimmed call strips on the next load.
    if (auto w = atomicWriteFile(path, *id + "\n"); !w) return Fail(w.error());
    return id;
}

}  // namespace ovrin::subscription
