/*
 * Implements the verbs declared in format.h: format walks the text once, taking prepared Arg
 * values in order, and quote builds the %q form.
 */
#include "base/format.h"

#include <cstdio>

namespace ovrin::fmtdetail {

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Other control bytes and DEL become \xNN; bytes 0x80 and up pass through
                // unchanged, so UTF-8 text stays readable.
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string format(std::string_view fmt, const Arg* args, size_t count, const Error** wrapped) {
    std::string out;
    out.reserve(fmt.size() + 32);
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        // A lone % at the very end is copied as is.
        if (c != '%' || i + 1 == fmt.size()) {
            out += c;
            continue;
        }
        char verb = fmt[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        if (next >= count) {
            // More verbs than arguments: "%s %d" with one argument "a" gives "a %!d(MISSING)";
            // surplus arguments are simply never read.
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const Arg& a = args[next++];
        if (verb == 'q') {
            out += quote(a.value);
        } else {
            // Every verb other than q, including d and w, inserts the prepared text.
            out += a.value;
        }
        // Only the first %w whose argument is an Error becomes the cause.
        if (verb == 'w' && wrapped && !*wrapped && a.error) *wrapped = a.error;
    }
    return out;
}

}  // namespace ovrin::fmtdetail
