/*
 * Encodes and decodes DNS wire messages by hand. The builders append big-endian 16-bit fields with
 * put16, and the parsers walk the message with Reader, whose reads fail instead of running past
 * the end. ParseReply keeps only IN A records of four bytes as dotted text. ParseQuestion reads
 * the header and the first question only. Every parse failure returns the one shared malformed
 * error.
 */
#include "dns/dns_message.h"

#include <charconv>

#include "base/format.h"
#include "base/strings.h"
#include "net/socket.h"

namespace ovrin::dns {
namespace {

// Built once and returned for every malformed message.
const Error& errMalformed() {
    static const Error e = Error::New("dns: malformed message");
    return e;
}

// Writes v high byte first, e.g. 0x0100 appends the bytes 0x01 then 0x00.
void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}

class Reader {
public:
    explicit Reader(std::string_view msg) : msg_(msg) {}
    // pos_ moves only on success, so a failed u16 leaves the reader where it was.
    bool u16(uint16_t& v) {
        if (pos_ + 2 > msg_.size()) return false;
        v = static_cast<uint16_t>((byte(pos_) << 8) | byte(pos_ + 1));
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        uint16_t hi, lo;
        if (!u16(hi) || !u16(lo)) return false;
        v = (uint32_t(hi) << 16) | lo;
        return true;
    }
    // Written as n > size - pos_ rather than pos_ + n > size so a huge n cannot wrap around; pos_
    // never exceeds the size.
    bool skip(size_t n) {
        if (n > msg_.size() - pos_) return false;
        pos_ += n;
        return true;
    }
    // Reads a possibly compressed name. Pointers must go backwards, which
    // also rules out loops.
    bool name(std::string& out) {
        out.clear();
        size_t p = pos_;
        bool jumped = false;
        // limit is the lowest offset a pointer may not reach: it starts at the name's own start
        // and drops to each pointer's target, so every jump goes strictly backwards and a chain
        // cannot revisit an offset.
        size_t limit = p;
        // Caps the labels and pointers followed for one name.
        for (int labels = 0; labels < 128; ++labels) {
            if (p >= msg_.size()) return false;
            uint8_t len = byte(p);
            // Top two bits set mark a 14-bit pointer, e.g. bytes 0xC0 0x0C point to offset 12,
            // where the first question's name starts after the 12-byte header.
            if ((len & 0xC0) == 0xC0) {
                if (p + 1 >= msg_.size()) return false;
                size_t target = ((len & 0x3F) << 8) | byte(p + 1);
                if (target >= limit) return false;
                // Only the first pointer moves pos_: at its site the name takes just those two
                // bytes, and later jumps read elsewhere in the message.
                if (!jumped) pos_ = p + 2;
                jumped = true;
                limit = target;
                p = target;
                continue;
            }
            // Top bits 01 or 10 are not plain labels and are rejected.
            if (len & 0xC0) return false;
            if (len == 0) {
                if (!jumped) pos_ = p + 1;
                return true;
            }
            if (p + 1 + len > msg_.size()) return false;
            if (!out.empty()) out += '.';
            out.append(msg_.substr(p + 1, len));
            if (out.size() > 255) return false;
            p += 1 + len;
        }
        return false;
    }
    size_t pos() const { return pos_; }
    // May return fewer than n bytes near the end; the caller pairs it with skip(n), which fails in
    // that case.
    std::string_view bytes(size_t n) const { return msg_.substr(pos_, n); }

private:
    uint8_t byte(size_t i) const { return static_cast<uint8_t>(msg_[i]); }
    std::string_view msg_;
    size_t pos_ = 0;
};

}  // namespace

Result<std::string> BuildAQuery(uint16_t id, std::string_view host) {
    // One trailing dot is dropped, so "example.com." and "example.com" build the same query; 253
    // is the longest dotted name without it.
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty() || host.size() > 253) return Fail(Format("dns: invalid name %q", host));
    std::string out;
    put16(out, id);
    // Header after the id: flags, then one question and zero answer, authority and additional
    // records.
    put16(out, 0x0100);  // standard query, recursion desired
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    // Each label is written as a length byte and its bytes; an empty label or one over 63 bytes
    // fails the whole query.
    for (const std::string& label : Split(host, '.')) {
        if (label.empty() || label.size() > 63) return Fail(Format("dns: invalid name %q", host));
        out += static_cast<char>(label.size());
        out += label;
    }
    out += '\0';
    put16(out, kTypeA);
    put16(out, kClassIN);
    return out;
}

Result<Reply> ParseReply(std::string_view msg) {
    Reader r(msg);
    uint16_t id, flags, qd, an, ns, ar;
    // The 12-byte header: id, flags, then four section counts.
    if (!r.u16(id) || !r.u16(flags) || !r.u16(qd) || !r.u16(an) || !r.u16(ns) || !r.u16(ar)) {
        return Fail(errMalformed());
    }
    Reply reply;
    reply.id = id;
    reply.isResponse = (flags & 0x8000) != 0;
    // QR is the top flag bit and RCODE the low four bits, e.g. flags 0x8183 give isResponse true
    // and rcode 3.
    reply.rcode = static_cast<uint8_t>(flags & 0x000F);
    std::string name;
    // Questions are stepped over: each is a name plus four bytes of type and class.
    for (int i = 0; i < qd; ++i) {
        if (!r.name(name) || !r.skip(4)) return Fail(errMalformed());
    }
    // Authority and additional records are never read, so they cannot make a reply fail.
    for (int i = 0; i < an; ++i) {
        uint16_t type, klass, rdlen;
        uint32_t ttl;
        if (!r.name(name) || !r.u16(type) || !r.u16(klass) || !r.u32(ttl) || !r.u16(rdlen)) {
            return Fail(errMalformed());
        }
        // data is taken before skip, and skip's bounds check makes sure all rdlen bytes exist
        // before data is indexed below.
        std::string_view data = r.bytes(rdlen);
        if (!r.skip(rdlen)) return Fail(errMalformed());
        if (type == kTypeA && klass == kClassIN && rdlen == 4) {
            auto b = [&](int k) { return static_cast<int>(static_cast<uint8_t>(data[k])); };
            reply.aRecords.push_back(Format("%d.%d.%d.%d", b(0), b(1), b(2), b(3)));
        }
    }
    return reply;
}

Result<Question> ParseQuestion(std::string_view msg) {
    Reader r(msg);
    uint16_t id, flags, qd, an, ns, ar;
    // A query with no question fails; questions after the first are ignored.
    if (!r.u16(id) || !r.u16(flags) || !r.u16(qd) || !r.u16(an) || !r.u16(ns) || !r.u16(ar) || qd < 1) {
        return Fail(errMalformed());
    }
    Question q;
    q.id = id;
    uint16_t klass;
    // klass is read only to move past it and is not checked.
    if (!r.name(q.name) || !r.u16(q.type) || !r.u16(klass)) return Fail(errMalformed());
    q.name = ToLowerASCII(q.name);
    return q;
}

std::string BuildReply(const Question& q, const std::vector<Record>& answers, uint8_t rcode) {
    std::string out;
    put16(out, q.id);
    // 0x8180 sets QR, RD and RA; the rcode goes in the low four bits, e.g. rcode 3 gives 0x8183.
    put16(out, static_cast<uint16_t>(0x8180 | (rcode & 0x0F)));  // response, RD, RA
    put16(out, 1);
    put16(out, static_cast<uint16_t>(answers.size()));
    put16(out, 0);
    put16(out, 0);
    // Empty labels are skipped, so a name with a trailing dot is written the same as one without.
    for (const std::string& label : Split(q.name, '.')) {
        if (label.empty()) continue;
        out += static_cast<char>(label.size());
        out += label;
    }
    out += '\0';
    put16(out, q.type);
    put16(out, kClassIN);
    for (const Record& rec : answers) {
        // 0xC00C points to offset 12, which holds because the header written above is always 12
        // bytes and the question name follows it.
        put16(out, 0xC00C);  // the question's name
        put16(out, rec.type);
        put16(out, kClassIN);
        // TTL as two 16-bit halves, 0 and 60, so every answer carries a TTL of 60 seconds.
        put16(out, 0);
        put16(out, 60);
        if (rec.type == kTypeA) {
            put16(out, 4);
            // Each dotted part becomes one byte; v starts at 0 so a part from_chars cannot read is
            // written as 0.
            for (const std::string& part : Split(rec.data, '.')) {
                unsigned v = 0;
                std::from_chars(part.data(), part.data() + part.size(), v);
                out += static_cast<char>(v);
            }
        } else {
            // Any other type has its data encoded as an uncompressed name with its length in
            // front.
            std::string name;
            for (const std::string& label : Split(rec.data, '.')) {
                if (label.empty()) continue;
                name += static_cast<char>(label.size());
                name += label;
            }
            name += '\0';
            put16(out, static_cast<uint16_t>(name.size()));
            out += name;
        }
    }
    return out;
}

}  // namespace ovrin::dns
