// decodeQRFromImageRobust on the test corpus, per transformation class,
// against the same variant search with ZXing-C++ as the QR reader. Counters:
// `rate` is the share of pictures decoded correctly (for the no-code class:
// correctly not found); the time is per picture.
#include <benchmark/benchmark.h>

// Must be defined before the ZXing header is included to take effect; it makes result text come
// back as a UTF-8 std::string.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <map>
#include <memory>
#include <optional>

#include "base/strings.h"
#include "qr/qr_decode.h"
#include "qr/reader/luminance.h"
#include "qr_corpus.h"

namespace {

using namespace ovrin::qr;

struct Picture {
    ImagePtr image;
    std::string expected;
};

// The corpus is built once on first use and grouped by name. Each image is moved into a shared
// const pointer, so every decode reuses it. The std::map keeps the groups in sorted order for
// registration.
const std::map<std::string, std::vector<Picture>>& corpusByGroup() {
    static const auto groups = [] {
        std::map<std::string, std::vector<Picture>> g;
        for (corpus::Case& c : corpus::buildCorpus())
            g[c.group].push_back(Picture{std::make_shared<const Image>(std::move(c.image)), c.expected});
        return g;
    }();
    return groups;
}

// The search of decodeQRFromImageRobust with ZXing doing steps 3 to 5.
std::optional<std::string> zxingRobust(const ImagePtr& image) {
    // Stays empty unless a read yields non-empty trimmed text; the callback then stores the text
    // and returns true, and it returns false when a variant yields nothing.
    std::optional<std::string> found;
    visitQRImageVariants(normalizeQRDecodeImage(image), [&](const ImagePtr& variant) {
        LuminanceSource normal = LuminanceSource::fromImage(*variant);
        // Each variant is tried with normal and inverted luminance, each with two binarizers, and
        // each of those with a single read followed by a multi-read. That is up to eight ZXing
        // calls per variant.
        for (bool inverted : {false, true}) {
            LuminanceSource src = inverted ? normal.inverted() : normal;
            ZXing::ImageView view(src.row(0), src.width(), src.height(), ZXing::ImageFormat::Lum);
            for (auto binarizer : {ZXing::Binarizer::LocalAverage, ZXing::Binarizer::GlobalHistogram}) {
                ZXing::DecodeHints hints;
                hints.setTryHarder(true).setFormats(ZXing::BarcodeFormat::QRCode).setBinarizer(binarizer);
                ZXing::Result one = ZXing::ReadBarcode(view, hints);
                if (one.isValid()) {
                    std::string text = ovrin::Trimmed(one.text());
                    if (!text.empty()) {
                        found = text;
                        return true;
                    }
                }
                // Runs when the single read is invalid or gives only whitespace; the first
                // non-empty text among the results is taken.
                for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) {
                    std::string text = ovrin::Trimmed(r.text());
                    if (!text.empty()) {
                        found = text;
                        return true;
                    }
                }
            }
        }
        return false;
    });
    return found;
}

// Maps an error result to nullopt, so both decoders return the same type to runGroup.
std::optional<std::string> ovrinRobust(const ImagePtr& image) {
    ovrin::Result<std::string> r = decodeQRFromImageRobust(image);
    if (!r) return std::nullopt;
    return *r;
}

template <class Decoder>
void runGroup(benchmark::State& state, const std::string& group, Decoder decode) {
    const std::vector<Picture>& pictures = corpusByGroup().at(group);
    int correct = 0, total = 0;
    for (auto _ : state) {
        for (const Picture& p : pictures) {
            std::optional<std::string> text = decode(p.image);
            // An empty expected string marks a picture with no code, which counts as correct only
            // when nothing is found. Otherwise the text must match exactly, so a wrong decode
            // counts as a miss.
            bool ok = p.expected.empty() ? !text.has_value() : text == p.expected;
            correct += ok ? 1 : 0;
            ++total;
        }
    }
    // correct and total accumulate across every iteration. For example, 3 iterations over 10
    // pictures with 27 correct give a rate of 0.9.
    state.counters["rate"] = double(correct) / total;
    // kIsRate divides the count by elapsed time and kInvert flips the result, giving seconds per
    // picture.
    state.counters["s_per_image"] =
        benchmark::Counter(double(total), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(total);
}

// Registration runs during static initialisation, before the main from BENCHMARK_MAIN. Each group
// gets an ovrin/ and a zxing/ benchmark. The init-capture copies the group name because the
// lambdas run long after this loop has ended.
const bool registered = [] {
    for (const auto& [group, _] : corpusByGroup()) {
        benchmark::RegisterBenchmark(("ovrin/" + group).c_str(),
                                     [group = group](benchmark::State& s) { runGroup(s, group, ovrinRobust); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("zxing/" + group).c_str(),
                                     [group = group](benchmark::State& s) { runGroup(s, group, zxingRobust); })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

// Supplies main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
