/*
 * Encodes and decodes the compiled rule-set format, and builds the address ranges that go into it.
 * Write encodes the rules with EncodeRules (a uvarint rule count, then each rule through putRule
 * and putItem), compresses that body with zlib and puts the four-byte header in front. Read checks
 * the header, inflates the body with a size cap and passes it to DecodeRules, whose Cursor-based
 * readers read each field in the same order the writers wrote it. ParseCIDR and NormalizeRanges
 * produce the sorted, merged ranges that an IPCIDR item holds, and SuffixRegex builds the domain
 * patterns.
 */
#include "srs.h"

#include <zlib.h>

#include <algorithm>

#include "base/format.h"

namespace ovrin::srs {

namespace {

// Tag bytes of the body: each rule starts with kDefaultRule or kLogicalRule, a default rule's item
// list ends with kItemEnd, and an IPCIDR item has kIPSetVersion right after its type byte.
// kMaxRuleDepth limits logical nesting only when reading.
constexpr uint8_t kDefaultRule = 0;
constexpr uint8_t kLogicalRule = 1;
constexpr uint8_t kItemEnd = 0xFF;
constexpr uint8_t kIPSetVersion = 1;
constexpr int kMaxRuleDepth = 32;

// Little-endian base 128: seven bits per byte, with the high bit set while more bytes follow. For
// example, 300 is written as 0xAC and then 0x02.
void putUvarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Writes a uvarint length and then the raw bytes; here it carries the 4- or 16-byte address at
// each end of a range.
void putBytes(std::string& out, const std::vector<uint8_t>& bytes) {
    putUvarint(out, bytes.size());
    out.append(bytes.begin(), bytes.end());
}

// Layout: the type byte, then for IPCIDR the set version, the range count as eight big-endian
// bytes, and the first and last address of each range. For string items it is a uvarint count,
// then each string with its uvarint length. readItem reads these fields in exactly this order.
void putItem(std::string& out, const Item& item) {
    out.push_back(static_cast<char>(item.type));
    if (item.type == ItemType::IPCIDR) {
        out.push_back(static_cast<char>(kIPSetVersion));
        uint64_t n = item.ranges.size();
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
        for (const IPRange& r : item.ranges) {
            putBytes(out, r.first);
            putBytes(out, r.last);
        }
        return;
    }
    putUvarint(out, item.strings.size());
    for (const std::string& s : item.strings) {
        putUvarint(out, s.size());
        out += s;
    }
}

// A default rule closes its items with kItemEnd, and a logical rule writes its mode byte and its
// sub-rule count. Both end with the invert byte, which readRule expects as the last byte of a
// rule.
void putRule(std::string& out, const Rule& rule) {
    if (rule.logical) {
        out.push_back(static_cast<char>(kLogicalRule));
        out.push_back(rule.orMode ? 1 : 0);
        putUvarint(out, rule.subRules.size());
        for (const Rule& sub : rule.subRules) putRule(out, sub);
    } else {
        out.push_back(static_cast<char>(kDefaultRule));
        for (const Item& item : rule.items) putItem(out, item);
        out.push_back(static_cast<char>(kItemEnd));
    }
    out.push_back(rule.invert ? 1 : 0);
}

// Bounds-checked reading of the body.
class Cursor {
public:
    // Every read is checked against the end and fails instead of running past it; pos_ only moves
    // forward.
    explicit Cursor(std::string_view data) : data_(data) {}
    bool done() const { return pos_ == data_.size(); }

    Result<uint8_t> byte() {
        if (pos_ >= data_.size()) return Fail("unexpected end of rule set");
        return static_cast<uint8_t>(data_[pos_++]);
    }
    Result<uint64_t> uvarint() {
        uint64_t v = 0;
        // Reads at most ten bytes (shifts 0 through 63). If the tenth byte still has its high bit
        // set, the read fails as an overflow.
        for (int shift = 0; shift < 64; shift += 7) {
            auto b = byte();
            if (!b) return Fail(b.error());
            v |= uint64_t(*b & 0x7F) << shift;
            if (!(*b & 0x80)) return v;
        }
        return Fail("uvarint overflow");
    }
    Result<std::string_view> take(uint64_t n) {
        // The length is compared with the bytes that remain, not added to pos_, so a huge n cannot
        // overflow.
        if (n > data_.size() - pos_) return Fail("length beyond end of rule set");
        std::string_view s = data_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    size_t remaining() const { return data_.size() - pos_; }

private:
    std::string_view data_;
    size_t pos_ = 0;
};

Result<std::vector<uint8_t>> readAddress(Cursor& c) {
    auto n = c.uvarint();
    if (!n) return Fail(n.error());
    // Only the IPv4 (4) and IPv6 (16) address lengths are accepted.
    if (*n != 4 && *n != 16) return Fail(Format("address length %d", static_cast<long long>(*n)));
    auto bytes = c.take(*n);
    if (!bytes) return Fail(bytes.error());
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

Result<Item> readItem(Cursor& c, uint8_t type) {
    Item item;
    switch (type) {
        case uint8_t(ItemType::DomainKeyword):
        case uint8_t(ItemType::DomainRegex):
        case uint8_t(ItemType::ProcessName): {
            item.type = static_cast<ItemType>(type);
            auto count = c.uvarint();
            if (!count) return Fail(count.error());
            // Each string needs at least the one byte of its length, so a count larger than the
            // remaining bytes can never be satisfied. Failing here avoids looping over a corrupt
            // count.
            if (*count > c.remaining()) return Fail("string count beyond end of rule set");
            for (uint64_t i = 0; i < *count; ++i) {
                auto len = c.uvarint();
                if (!len) return Fail(len.error());
                auto s = c.take(*len);
                if (!s) return Fail(s.error());
                item.strings.emplace_back(*s);
            }
            return item;
        }
        case uint8_t(ItemType::IPCIDR): {
            item.type = ItemType::IPCIDR;
            auto version = c.byte();
            if (!version) return Fail(version.error());
            if (*version != kIPSetVersion) return Fail(Format("ip set version %d", int(*version)));
            auto raw = c.take(8);
            if (!raw) return Fail(raw.error());
            uint64_t n = 0;
            // Rebuilds the range count from the eight big-endian bytes that putItem wrote.
            for (char b : *raw) n = n << 8 | static_cast<uint8_t>(b);
            if (n > c.remaining()) return Fail("range count beyond end of rule set");
            for (uint64_t i = 0; i < n; ++i) {
                auto first = readAddress(c);
                if (!first) return Fail(first.error());
                auto last = readAddress(c);
                if (!last) return Fail(last.error());
                // Both ends of a range must be addresses of the same family.
                if (first->size() != last->size()) return Fail("range mixes address families");
                item.ranges.push_back(IPRange{std::move(*first), std::move(*last)});
            }
            return item;
        }
        default: return Fail(Format("unsupported item type %d", int(type)));
    }
}

Result<Rule> readRule(Cursor& c, int depth) {
    // Top-level rules start at depth 0, so at most 33 levels are read. Deeper input fails here
    // instead of recursing without limit.
    if (depth > kMaxRuleDepth) return Fail("logical rules nested too deep");
    auto kind = c.byte();
    if (!kind) return Fail(kind.error());
    Rule rule;
    if (*kind == kDefaultRule) {
        while (true) {
            auto type = c.byte();
            if (!type) return Fail(type.error());
            if (*type == kItemEnd) break;
            auto item = readItem(c, *type);
            if (!item) return Fail(item.error());
            rule.items.push_back(std::move(*item));
        }
    } else if (*kind == kLogicalRule) {
        rule.logical = true;
        auto mode = c.byte();
        if (!mode) return Fail(mode.error());
        // Only 0 (and) and 1 (or) are valid modes.
        if (*mode > 1) return Fail(Format("logical mode %d", int(*mode)));
        rule.orMode = *mode == 1;
        auto count = c.uvarint();
        if (!count) return Fail(count.error());
        if (*count > c.remaining()) return Fail("sub-rule count beyond end of rule set");
        for (uint64_t i = 0; i < *count; ++i) {
            auto sub = readRule(c, depth + 1);
            if (!sub) return Fail(sub.error());
            rule.subRules.push_back(std::move(*sub));
        }
    } else {
        return Fail(Format("rule type %d", int(*kind)));
    }
    auto invert = c.byte();
    if (!invert) return Fail(invert.error());
    if (*invert > 1) return Fail("invert flag not 0 or 1");
    rule.invert = *invert == 1;
    return rule;
}

Result<std::string> zlibCompress(const std::string& body) {
    // compressBound gives the worst-case output size, so a single compress2 call always fits; the
    // string is then cut down to the size actually written.
    uLongf size = compressBound(body.size());
    std::string out(size, '\0');
    int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(body.data()),
                       body.size(), Z_BEST_COMPRESSION);
    if (rc != Z_OK) return Fail(Format("zlib compress: %d", rc));
    out.resize(size);
    return out;
}

// Inflates a zlib stream, refusing bodies over `limit` bytes.
Result<std::string> zlibInflate(std::string_view stream, size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Fail("zlib init failed");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    std::string out;
    char chunk[16384];
    int rc = Z_OK;
    // Inflates in 16 KiB chunks, appending each one to out, until zlib reports the end of the
    // stream.
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.append(chunk, sizeof chunk - z.avail_out);
        // When the output goes over the limit, Z_MEM_ERROR is stored as the result, so the check
        // after the loop fails.
        if (out.size() > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
        // If the input is used up while inflate still had room for output, the stream was cut
        // short. Stopping here avoids calling inflate again with nothing left to give it.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            rc = Z_DATA_ERROR;  // input ended before the stream did
            break;
        }
    }
    // Input still left after Z_STREAM_END does not belong to the stream and makes the read fail.
    bool trailing = z.avail_in != 0;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return Fail(Format("zlib stream: error %d", rc));
    if (trailing) return Fail("bytes after the zlib stream");
    return out;
}

// Shorter addresses sort first, which puts IPv4 ahead of IPv6. Addresses of equal length compare
// byte by byte, which is numeric order for big-endian bytes.
int compareBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : (a == b ? 0 : 1);
}

// a + 1 == b for addresses of one family.
bool isNext(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> n = a;
    for (size_t i = n.size(); i-- > 0;) {
        if (++n[i] != 0) return n == b;
    }
    return false;  // a was the last address
}

}  // namespace

std::string EncodeRules(const std::vector<Rule>& rules) {
    std::string body;
    putUvarint(body, rules.size());
    for (const Rule& r : rules) putRule(body, r);
    return body;
}

Result<std::vector<Rule>> DecodeRules(std::string_view body) {
    // Each rule takes at least one byte, so a rule count larger than the remaining bytes is
    // rejected. Bytes left after the last rule also make decoding fail.
    Cursor c(body);
    auto count = c.uvarint();
    if (!count) return Fail(count.error());
    if (*count > c.remaining()) return Fail("rule count beyond end of rule set");
    std::vector<Rule> rules;
    for (uint64_t i = 0; i < *count; ++i) {
        auto r = readRule(c, 0);
        if (!r) return Fail(r.error());
        rules.push_back(std::move(*r));
    }
    if (!c.done()) return Fail("bytes after the last rule");
    return rules;
}

Result<std::string> Write(const std::vector<Rule>& rules) {
    auto stream = zlibCompress(EncodeRules(rules));
    if (!stream) return Fail(stream.error());
    // The header is the three letters followed by version byte 1, which is what Read checks for.
    return std::string("SRS\x01", 4) + *stream;
}

Result<std::vector<Rule>> Read(std::string_view file) {
    if (file.size() < 4 || file.substr(0, 3) != "SRS") return Fail("not a rule-set file");
    if (file[3] != 1) return Fail(Format("rule-set version %d", int(static_cast<uint8_t>(file[3]))));
    // The inflated body is limited to 64 MiB.
    auto body = zlibInflate(file.substr(4), 64u << 20);
    if (!body) return Fail(body.error());
    return DecodeRules(*body);
}

Result<IPRange> ParseCIDR(std::string_view cidr) {
    size_t slash = cidr.find('/');
    if (slash == std::string_view::npos) return Fail(Format("cidr %q: no prefix length", cidr));
    std::string_view addr = cidr.substr(0, slash);
    std::string_view bitsText = cidr.substr(slash + 1);
    std::vector<uint8_t> bytes;
    // A text with no colon is read as IPv4: exactly four dot-separated parts of one to three
    // digits, each at most 255.
    if (addr.find(':') == std::string_view::npos) {
        size_t i = 0;
        for (int part = 0; part < 4; ++part) {
            size_t end = part < 3 ? addr.find('.', i) : addr.size();
            if (end == std::string_view::npos || end == i || end - i > 3) return Fail(Format("cidr %q: bad address", cidr));
            int v = 0;
            for (char ch : addr.substr(i, end - i)) {
                if (ch < '0' || ch > '9') return Fail(Format("cidr %q: bad address", cidr));
                v = v * 10 + (ch - '0');
            }
            if (v > 255) return Fail(Format("cidr %q: bad address", cidr));
            bytes.push_back(static_cast<uint8_t>(v));
            i = end + 1;
        }
    } else {
        // Groups before and after "::"; no embedded IPv4 in our lists.
        auto parseGroups = [](std::string_view run, std::vector<uint16_t>& out) {
            if (run.empty()) return true;
            size_t i = 0;
            while (true) {
                size_t end = run.find(':', i);
                std::string_view g = run.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
                if (g.empty() || g.size() > 4) return false;
                unsigned v = 0;
                for (char ch : g) {
                    int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                                                            : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
                    if (d < 0) return false;
                    v = v * 16 + d;
                }
                out.push_back(static_cast<uint16_t>(v));
                if (end == std::string_view::npos) return true;
                i = end + 1;
            }
        };
        std::vector<uint16_t> head, tail;
        size_t gap = addr.find("::");
        // Without "::", exactly eight groups are required; with it, at most seven, and zero groups
        // fill the gap between head and tail. For example, "fc00::" gives head {fc00} and an empty
        // tail, and the resize then adds seven zero groups.
        bool ok = gap == std::string_view::npos ? parseGroups(addr, head)
                                                : parseGroups(addr.substr(0, gap), head) && parseGroups(addr.substr(gap + 2), tail);
        size_t groups = head.size() + tail.size();
        if (!ok || (gap == std::string_view::npos ? groups != 8 : groups > 7))
            return Fail(Format("cidr %q: bad address", cidr));
        head.resize(8 - tail.size(), 0);
        head.insert(head.end(), tail.begin(), tail.end());
        for (uint16_t g : head) {
            bytes.push_back(static_cast<uint8_t>(g >> 8));
            bytes.push_back(static_cast<uint8_t>(g));
        }
    }
    int maxBits = static_cast<int>(bytes.size() * 8);
    int bits = 0;
    // The prefix length has at most three digits, so it cannot overflow before the range check.
    if (bitsText.empty() || bitsText.size() > 3) return Fail(Format("cidr %q: bad prefix length", cidr));
    for (char ch : bitsText) {
        if (ch < '0' || ch > '9') return Fail(Format("cidr %q: bad prefix length", cidr));
        bits = bits * 10 + (ch - '0');
    }
    if (bits > maxBits) return Fail(Format("cidr %q: bad prefix length", cidr));
    IPRange r{bytes, bytes};
    for (int bit = bits; bit < maxBits; ++bit) {
        uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        r.first[bit / 8] &= static_cast<uint8_t>(~mask);
        r.last[bit / 8] |= mask;
    }
    return r;
}

std::vector<IPRange> NormalizeRanges(std::vector<IPRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const IPRange& a, const IPRange& b) { return compareBytes(a.first, b.first) < 0; });
    std::vector<IPRange> out;
    for (IPRange& r : ranges) {
        if (!out.empty() && out.back().first.size() == r.first.size() &&
            (compareBytes(r.first, out.back().last) <= 0 || isNext(out.back().last, r.first))) {
            if (compareBytes(r.last, out.back().last) > 0) out.back().last = r.last;
            continue;
        }
        out.push_back(std::move(r));
    }
    return out;
}

std::string SuffixRegex(std::string_view domain) {
    // The pattern matches at the start of the name or after a dot, ends with '$', and escapes
    // regex metacharacters. For example, example.com gives (^|\.)example\.com$.
    std::string out = "(^|\\.)";
    for (char c : domain) {
        if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('$');
    return out;
}

}  // namespace ovrin::srs
