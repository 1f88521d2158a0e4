// qrscan FILE...: decodes the QR code of each picture file with the
// product's own DecodeQRFromFile and prints one line per file: the name, a
// tab, then the text or "ERROR: " and the error. Always exits 0.
#include <cstdio>
#include <string>

#include "qr/qr_decode.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        ovrin::Result<std::string> text = ovrin::qr::DecodeQRFromFile(argv[i]);
        std::string line = std::string(argv[i]) + "\t" + (text ? *text : "ERROR: " + text.error().message()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
}
