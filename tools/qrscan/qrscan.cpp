// qrscan FILE...: decodes the QR code of each picture file with the
// product's own DecodeQRFromFile and prints one line per file: the name, a
// tab, then the text or "ERROR: " and the error. Always exits 0.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qr/qr_decode.h"

int main(int argc, char** argv) {
    // UTF-8 names on every platform (Windows hands argv over in the ANSI code page).
    std::vector<std::string> args = ovrin::platform::CommandLineArgs(argc, argv);
    for (size_t i = 1; i < args.size(); ++i) {
        ovrin::Result<std::string> text = ovrin::qr::DecodeQRFromFile(args[i]);
        std::string line = args[i] + "\t" + (text ? *text : "ERROR: " + text.error().message()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
}
