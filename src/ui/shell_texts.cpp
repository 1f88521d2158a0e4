/*
 * Turns the shell's flags and stored texts into the main window's labels and colours, each in the
 * language the translator picks from its English and Chinese pair. Nothing is kept between calls,
 * so they can be called in any order. Where several flags are set, disconnecting outranks busy,
 * and busy outranks a running session.
 */
#include "ui/shell_texts.h"

#include "base/format.h"
#include "base/strings.h"
#include "ui/node_label.h"

namespace ovrin::ui {

std::string nodeCountHeaderText(const Translator& tr, int n) {
    return Format(tr("%d nodes", "%d 个节点"), n);
}

std::string settingsLinkText(const Translator& tr, std::string_view linkText) {
    // Only an empty text falls back to the default; unlike the latency link, a text of blanks is
    // kept as given.
    return linkText.empty() ? tr("Settings", "设置") : std::string(linkText);
}

std::string latencyLinkText(const Translator& tr, bool testingLatency, std::string_view linkText) {
    // A running test outranks any stored text; otherwise a text of only blanks trims to empty and
    // gives the default.
    if (testingLatency) return tr("Testing…", "测试中…");
    std::string trimmed = Trimmed(linkText);
    if (!trimmed.empty()) return trimmed;
    return tr("Latency Test", "测试延迟");
}

bool latencyLinkEnabled(bool haveBackend, bool sessionRunning, bool busy, bool testingLatency) {
    return testingLatency || (haveBackend && sessionRunning && !busy);
}

ConnectChrome connectChrome(const Translator& tr, bool disconnecting, bool busy, bool sessionRunning) {
    if (disconnecting) return {tr("Disconnecting...", "断开中…"), colorDisabled};
    if (busy) return {tr("Connecting...", "连接中…"), colorDisabled};
    if (sessionRunning) return {tr("Disconnect", "断开连接"), colorConnected};
    return {tr("Connect", "连 接"), colorAccent};
}

StatusText connectionStatus(const Translator& tr, bool disconnecting, bool busy, bool sessionRunning) {
    // Only a settled session gets the connected colour: running but busy gives Connecting in the
    // secondary colour.
    Color color = sessionRunning && !busy && !disconnecting ? colorConnected : colorSecondaryText;
    if (disconnecting) return {tr("Disconnecting", "断开中"), color};
    if (busy) return {tr("Connecting", "连接中"), color};
    if (sessionRunning) return {tr("Connected", "已连接"), color};
    return {tr("Not connected", "未连接"), color};
}

std::string selectedNodeLabel(const Translator& tr, std::string_view selected, std::string_view subDisplayID) {
    if (selected.empty()) return tr("No Node Selected", "尚未选择节点");
    return displayNodeLabelForList(selected, subDisplayID);
}

}  // namespace ovrin::ui
