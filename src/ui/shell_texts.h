// The main window's texts and colours that depend on the shell's state.
// Each takes the translator so both languages can be checked side by side.
#pragma once

#include <string>
#include <string_view>

#include "ui/node_table_model.h"
#include "ui/palette.h"

namespace ovrin::ui {

std::string nodeCountHeaderText(const Translator& tr, int n);
std::string settingsLinkText(const Translator& tr, std::string_view linkText);
std::string latencyLinkText(const Translator& tr, bool testingLatency, std::string_view linkText);
// The latency link works while a test runs (to show it) or when a session
// runs and nothing else is under way.
bool latencyLinkEnabled(bool haveBackend, bool sessionRunning, bool busy, bool testingLatency);

struct ConnectChrome {
    std::string label;
    Color fill;
};
ConnectChrome connectChrome(const Translator& tr, bool disconnecting, bool busy, bool sessionRunning);

struct StatusText {
    std::string text;
    Color color;
};
StatusText connectionStatus(const Translator& tr, bool disconnecting, bool busy, bool sessionRunning);
std::string selectedNodeLabel(const Translator& tr, std::string_view selected, std::string_view subDisplayID);

}  // namespace ovrin::ui
