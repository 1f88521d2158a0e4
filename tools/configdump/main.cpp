// configdump --profile FILE --node TAG --mode MODE --secret S --rulesets DIR
//            [--direct a,b] [--proxy c,d]
// Prints the configuration document that Build returns, then a line break.
#include <cstdio>
#include <map>
#include <string>

#include "base/fileio.h"
#include "base/strings.h"
#include "config/builder.h"
#include "config/custom_domains.h"

namespace {

// Prints the synopsis to stderr and returns 2, which main returns as its exit status for every
// argument error.
int usage() {
    std::fputs(
        "usage: configdump --profile FILE --node TAG --mode MODE --secret S --rulesets DIR"
        " [--direct a,b] [--proxy c,d]\n",
        stderr);
    return 2;
}

// An empty value gives an empty list, not one empty entry; a missing option reaches here as the
// empty string that args[] inserts.
std::vector<std::string> listArg(const std::string& value) {
    if (value.empty()) return {};
    return ovrin::Split(value, ',');
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        // Arguments must come as "--name value" pairs; a name without a value fails, and a
        // repeated name keeps its last value.
        if (!key.starts_with("--") || i + 1 >= argc) return usage();
        args[key.substr(2)] = argv[++i];
    }
    for (const char* required : {"profile", "node", "mode", "secret", "rulesets"}) {
        if (!args.count(required)) return usage();
    }
    // Any name outside the seven known ones fails, even when all required options are present.
    for (const auto& [key, value] : args) {
        static const std::vector<std::string> known = {"profile", "node", "mode", "secret", "rulesets", "direct", "proxy"};
        if (!ovrin::ContainsString(known, key)) return usage();
    }

    auto profile = ovrin::ReadFileText(args["profile"]);
    if (!profile) {
        std::fprintf(stderr, "configdump: %s\n", profile.error().message().c_str());
        return 2;
    }
    // The normalizer takes direct before proxy, while Build takes proxy before direct.
    auto [direct, proxy] = ovrin::config::normalizeCustomRoutingLists(listArg(args["direct"]), listArg(args["proxy"]));
    auto result = ovrin::config::Build(args["node"], args["mode"], *profile, args["secret"], args["rulesets"], false,
                                       proxy, direct);
    // Build errors go to stdout with exit 1, unlike the profile read error, which goes to stderr
    // with 2.
    if (!result) {
        std::printf("ERROR: %s\n", result.error().message().c_str());
        return 1;
    }
    std::fwrite(result->JSON.data(), 1, result->JSON.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
