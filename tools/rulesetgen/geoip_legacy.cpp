/*
 * Walks a legacy GeoIP binary tree depth first and collects the address blocks whose leaf carries
 * the requested country number. Walk holds the database, the address prefix built bit by bit on
 * the way down, and the ranges found so far. visit recurses into both sides of each node, setting
 * the prefix bit for side 1 and clearing it afterwards, and emit turns a matching leaf at a given
 * depth into a first-last range. CountryRanges checks the sizes, starts the walk at node 0 and
 * hands the ranges to NormalizeRanges.
 */
#include "geoip_legacy.h"

#include <cstdint>

#include "base/format.h"

namespace ovrin::srs {

namespace {

// Leaves are numbered from here up in the country editions.
constexpr uint32_t kCountryBegin = 16776960;
constexpr size_t kRecordBytes = 3;
constexpr size_t kNodeBytes = 2 * kRecordBytes;

struct Walk {
    std::string_view db;
    int bits;
    uint32_t leaf;
    std::vector<IPRange> out;
    std::vector<uint8_t> prefix;
    std::string error;

    // Record `side` of a node is the 3 bytes at node*6 + side*3, read low byte first; node 2, side
    // 1 starts at byte 15.
    uint32_t record(uint32_t node, int side) const {
        size_t at = static_cast<size_t>(node) * kNodeBytes + static_cast<size_t>(side) * kRecordBytes;
        auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(db[at + i])); };
        return b(0) | (b(1) << 8) | (b(2) << 16);
    }

    void emit(int depth) {
        IPRange r{prefix, prefix};
        // The last address sets every bit from depth down; an IPv4 leaf reached at depth 24 gives
        // first a.b.c.0 and last a.b.c.255.
        for (int bit = depth; bit < bits; ++bit) r.last[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        if (bits == 128) {
            bool insideV4Forms = true;
            // A block whose first and last both start with ten zero bytes lies in ::/80 and is
            // dropped.
            for (int i = 0; i < 10; ++i) insideV4Forms = insideV4Forms && r.first[i] == 0 && r.last[i] == 0;
            if (insideV4Forms) return;
        }
        out.push_back(std::move(r));
    }

    // Visits the subtree of `node`, which sits `depth` bits down.
    void visit(uint32_t node, int depth) {
        if (!error.empty()) return;
        // Also rejects a tree deeper than the address, which keeps the prefix index in range and
        // bounds the recursion.
        if (depth >= bits || (static_cast<size_t>(node) + 1) * kNodeBytes > db.size()) {
            error = Format("node %d at depth %d lies outside the database", node, depth);
            return;
        }
        for (int side = 0; side < 2; ++side) {
            uint32_t next = record(node, side);
            uint8_t mask = static_cast<uint8_t>(0x80 >> (depth % 8));
            // prefix is shared by the whole walk: the bit is set before side 1 is visited and
            // cleared after, so it always holds the path to the current node.
            if (side) prefix[depth / 8] |= mask;
            if (next >= kCountryBegin) {
                if (next - kCountryBegin == leaf) emit(depth + 1);
            } else {
                visit(next, depth + 1);
            }
            if (side) prefix[depth / 8] &= static_cast<uint8_t>(~mask);
        }
    }
};

}  // namespace

Result<std::vector<IPRange>> CountryRanges(std::string_view database, int addressBytes, int countryID) {
    if (addressBytes != 4 && addressBytes != 16) return Fail(Format("address size %d", addressBytes));
    if (database.size() < kNodeBytes) return Fail("geoip database too short");
    Walk walk{database, addressBytes * 8, static_cast<uint32_t>(countryID), {}, std::vector<uint8_t>(addressBytes), ""};
    walk.visit(0, 0);
    if (!walk.error.empty()) return Fail(Format("geoip database: %s", walk.error));
    return NormalizeRanges(std::move(walk.out));
}

}  // namespace ovrin::srs
