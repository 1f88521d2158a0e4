#include "qr/reader/qr_reader.h"

#include <algorithm>

#include "qr/reader/detector.h"
#include "qr/reader/finder.h"
#include "qr/reader/qr_spec.h"
#include "qr/reader/symbol_decoder.h"

namespace ovrin::qr {

namespace {

// Bounds on the combinatorial search, so that pictures full of
// finder-like shapes cost a bounded time.
constexpr size_t kMaxFinders = 24;
constexpr size_t kMaxTriples = 60;
constexpr size_t kMaxTriplesQuick = 15;
// Only the best-formed triples get the costly refined sampling.
constexpr size_t kMaxRefinedTriples = 3;
constexpr int kMinTimingCheckDimension = 33;
constexpr double kMinTimingScore = 0.7;

// The timing patterns of a symbol of this size, as the finders place it,
// read mostly right along at least one edge (perspective the corner
// estimate misjudges can spoil the other). Three finder-like shapes that
// are no symbol, or a wrong size, give about half right; such a candidate
// is not worth sampling and decoding. Small symbols have too few timing
// modules to tell.
bool timingPlausible(const BitMatrix& image, const SymbolCorners& corners, int dimension) {
    if (dimension < kMinTimingCheckDimension) return true;
    TimingScore s = timingPatternScore(image, corners, dimension);
    return std::max(s.row, s.column) >= kMinTimingScore;
}

// `refine` also tries the transform fitted to the alignment pattern grid,
// which reads tilted large symbols but costs more.
std::optional<std::string> decodeTriple(const BitMatrix& image, const std::vector<FinderPattern>& finders,
                                        const FinderTriple& t, bool refine) {
    SymbolCorners corners = measureCorners(image, finders[size_t(t.topLeft)], finders[size_t(t.topRight)],
                                           finders[size_t(t.bottomLeft)]);
    std::vector<int> dims = candidateDimensions(corners);
    // The version information, when it reads, names the size exactly.
    if (std::optional<int> version = readVersionNearFinders(image, corners))
        dims.insert(dims.begin(), dimensionOfVersion(*version));
    std::vector<int> tried;
    for (size_t i = 0; i < dims.size(); ++i) {
        int dim = dims[i];
        if (std::find(tried.begin(), tried.end(), dim) != tried.end()) continue;
        tried.push_back(dim);
        if (!timingPlausible(image, corners, dim)) continue;
        bool promising = false;
        for (bool refined : {false, true}) {
            // The refined sampling is costly; it is tried only for a grid
            // whose format information already read.
            if (refined && !(refine && promising)) break;
            std::optional<BitMatrix> grid = sampleSymbol(image, corners, dim, refined);
            if (!grid) continue;
            SymbolDecode d = decodeSymbol(*grid);
            if (d.text) return d.text;
            if (d.versionFromInfo) dims.push_back(dimensionOfVersion(d.versionFromInfo));
            SymbolDecode m = decodeSymbol(grid->transposed());
            if (m.text) return m.text;
            if (m.versionFromInfo) dims.push_back(dimensionOfVersion(m.versionFromInfo));
            promising = d.formatFound || m.formatFound;
        }
    }
    return std::nullopt;
}

std::vector<FinderPattern> candidateFinders(const BitMatrix& image, const DecodeHints& hints) {
    std::vector<FinderPattern> finders = findFinderPatterns(image, hints.tryHarder);
    // Noise confirmed on a single line is dropped when better candidates exist.
    size_t strong = size_t(std::count_if(finders.begin(), finders.end(),
                                         [](const FinderPattern& f) { return f.hits >= 2; }));
    if (strong >= 3) finders.resize(strong);
    if (finders.size() > kMaxFinders) finders.resize(kMaxFinders);
    return finders;
}

}  // namespace

bool visitQRCodes(const BitMatrix& image, const DecodeHints& hints,
                  const std::function<bool(std::string)>& visit) {
    std::vector<FinderPattern> finders = candidateFinders(image, hints);
    if (finders.size() < 3) return false;
    std::vector<FinderTriple> triples = finderTriples(finders);
    std::vector<bool> used(finders.size(), false);
    size_t limit = hints.tryHarder ? kMaxTriples : kMaxTriplesQuick;
    size_t tried = 0;
    for (const FinderTriple& t : triples) {
        if (used[size_t(t.topLeft)] || used[size_t(t.topRight)] || used[size_t(t.bottomLeft)]) continue;
        if (++tried > limit) break;
        if (std::optional<std::string> text = decodeTriple(image, finders, t, tried <= kMaxRefinedTriples)) {
            used[size_t(t.topLeft)] = used[size_t(t.topRight)] = used[size_t(t.bottomLeft)] = true;
            if (visit(std::move(*text))) return true;
        }
    }
    return false;
}

std::optional<std::string> decodeQR(const BitMatrix& image, const DecodeHints& hints) {
    std::optional<std::string> first;
    visitQRCodes(image, hints, [&](std::string text) {
        first = std::move(text);
        return true;
    });
    return first;
}

std::vector<std::string> decodeAllQR(const BitMatrix& image, const DecodeHints& hints) {
    std::vector<std::string> texts;
    visitQRCodes(image, hints, [&](std::string text) {
        texts.push_back(std::move(text));
        return false;
    });
    return texts;
}

}  // namespace ovrin::qr
