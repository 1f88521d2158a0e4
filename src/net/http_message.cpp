/*
 * Frames and parses HTTP/1.1 messages. readDirectHTTPMessage reads into a growing buffer and,
 * before each read, asks a FramingScanner whether the message is complete. The scanner finds the
 * header end once and picks the framing from the headers: chunked before Content-Length, otherwise
 * no body for requests and read-until-close for responses. It resumes its searches where it
 * stopped. The cut message then goes to parseDirectHTTPResponse or parseHTTPRequest, which split
 * the head with parseHTTPHeaderBlock and decode the body through decodeHTTPBody under a byte
 * limit.
 */
#include "net/http_message.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "base/format.h"
#include "base/strings.h"

namespace ovrin::net {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

Error bodyTooLarge(size_t limit) {
    return Error::WithPayload(Format("body too large (>%d bytes)", limit), BodyTooLarge{limit});
}

// A chunk size line's number: the text before ";", trimmed, hexadecimal,
// at most 32 bits.
std::optional<uint64_t> parseChunkSize(std::string_view line) {
    // "1a;ext=x" gives 26. An empty line, "zz", "0x1a" (from_chars stops at 'x') or "100000000"
    // (over 32 bits) give nullopt.
    line = TrimSpace(line.substr(0, line.find(';')));
    if (line.empty()) return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v, 16);
    if (ec != std::errc() || end != line.data() + line.size() || v > 0xFFFFFFFFull) return std::nullopt;
    return v;
}

bool isChunked(const HeaderMap& headers) {
    // This is a substring test, so any Transfer-Encoding value containing "chunked", such as
    // "gzip, chunked", counts.
    return ToLowerASCII(headerGet(headers, "transfer-encoding")).find("chunked") != std::string::npos;
}

// Walks complete chunks from `pos`, leaving `pos` after the last one seen.
// Returns the length up to the zero-size chunk's line, or 0 while unknown.
size_t scanChunks(std::string_view msg, size_t& pos) {
    for (;;) {
        size_t lineEnd = msg.find("\r\n", pos);
        // A size line that has not fully arrived means more bytes are needed, reported as 0.
        if (lineEnd == std::string_view::npos) return 0;
        auto size = parseChunkSize(msg.substr(pos, lineEnd - pos));
        if (!size) return 0;
        size_t dataStart = lineEnd + 2;
        // Trailers are not awaited: "5\r\nhello\r\n0\r\n" scanned from 0 gives 13, the full
        // length.
        if (*size == 0) return dataStart;
        // Written as subtractions from msg.size() so that a huge chunk size cannot overflow
        // dataStart + size. Both the data and its CR LF must have arrived.
        if (*size > msg.size() - dataStart || msg.size() - dataStart - *size < 2) return 0;
        size_t dataEnd = dataStart + static_cast<size_t>(*size);
        if (msg.substr(dataEnd, 2) != "\r\n") return 0;
        // pos moves only past fully checked chunks, so the next call resumes there instead of at
        // the body's start.
        pos = dataEnd + 2;
    }
}

// Finds where a message ends while it grows. It remembers how far it has
// looked, so reading a large message in small pieces stays linear.
class FramingScanner {
public:
    explicit FramingScanner(MessageKind kind) : kind_(kind) {}

    size_t complete(std::string_view msg) {
        // The header end is searched for only until it is found; after that the framing chosen
        // then is reused on every call.
        if (headerEnd_ == std::string_view::npos && !findHeaderEnd(msg)) return 0;
        switch (framing_) {
            case Framing::Chunked: return scanChunks(msg, chunkPos_);
            // In 64 bits: a huge length must not wrap a 32-bit size_t into "complete".
            case Framing::Length:
                // With headerEnd_ 100 and Content-Length 20, the message is complete once 120
                // bytes are held, and 120 is returned even if more arrived.
                return uint64_t(msg.size() - headerEnd_) >= length_ ? headerEnd_ + size_t(length_) : 0;
            case Framing::NoBody: return headerEnd_;
            // A message read until close is never complete here; the reader ends it at end of
            // stream or deadline.
            case Framing::UntilClose: return 0;
        }
        return 0;
    }

private:
    enum class Framing { Chunked, Length, NoBody, UntilClose };

    bool findHeaderEnd(std::string_view msg) {
        size_t pos = msg.find(kHeaderEnd, searchFrom_);
        if (pos == std::string_view::npos) {
            // The search restarts three bytes back, so a "\r\n\r\n" split across reads is still
            // found.
            searchFrom_ = msg.size() >= 3 ? msg.size() - 3 : 0;
            return false;
        }
        // headerEnd_ includes the blank line, so it is the body's offset.
        headerEnd_ = pos + kHeaderEnd.size();
        HeaderMap headers = parseHTTPHeaderBlock(msg.substr(0, pos));
        std::string length = Trimmed(headerGet(headers, "content-length"));
        // Chunked takes precedence when Content-Length is present too.
        if (isChunked(headers)) {
            framing_ = Framing::Chunked;
            chunkPos_ = headerEnd_;
        } else if (!length.empty()) {
            auto n = ParseDecimal(length);
            // An unreadable length never completes; the read ends at close or deadline.
            framing_ = n && *n >= 0 ? Framing::Length : Framing::UntilClose;
            length_ = n && *n >= 0 ? static_cast<uint64_t>(*n) : 0;
        } else {
            framing_ = kind_ == MessageKind::Request ? Framing::NoBody : Framing::UntilClose;
        }
        return true;
    }

    MessageKind kind_;
    size_t searchFrom_ = 0;
    // Stays npos until the blank line is seen, and so also marks whether framing_, length_ and
    // chunkPos_ have been set.
    size_t headerEnd_ = std::string_view::npos;
    Framing framing_ = Framing::UntilClose;
    uint64_t length_ = 0;
    size_t chunkPos_ = 0;
};

}  // namespace

const Error& ErrInvalidHTTPResponse() {
    // A function-local static gives one shared Error per kind, created on first use.
    static const Error e = Error::New("invalid http response");
    return e;
}

const Error& ErrInvalidHTTPRequest() {
    static const Error e = Error::New("invalid http request");
    return e;
}

const Error& ErrResponseTooLarge() {
    static const Error e = Error::New("response too large");
    return e;
}

std::string headerGet(const HeaderMap& headers, std::string_view name) {
    // Keys are stored lower-cased and trimmed, so the lookup name is normalised the same way.
    auto it = headers.find(ToLowerASCII(TrimSpace(name)));
    return it == headers.end() ? std::string() : it->second;
}

HeaderMap parseHTTPHeaderBlock(std::string_view block) {
    HeaderMap headers;
    bool first = true;
    while (true) {
        size_t eol = block.find("\r\n");
        std::string_view line = block.substr(0, eol);
        // The first line is the status or request line and is skipped.
        if (!first) {
            size_t colon = line.find(':');
            // Lines without a colon, or starting with one, are ignored; a repeated name overwrites
            // the earlier value.
            if (colon != std::string_view::npos && colon > 0) {
                std::string name = ToLowerASCII(TrimSpace(line.substr(0, colon)));
                if (!name.empty()) headers[name] = Trimmed(line.substr(colon + 1));
            }
        }
        first = false;
        // The last line needs no CR LF, so a block without line breaks is a single line.
        if (eol == std::string_view::npos) break;
        block.remove_prefix(eol + 2);
    }
    return headers;
}

size_t completeHTTPMessageLength(std::string_view msg, MessageKind kind) {
    // A fresh scanner rescans from the start on every call; readDirectHTTPMessage keeps one
    // scanner instead.
    FramingScanner scanner(kind);
    return scanner.complete(msg);
}

size_t chunkedMessageLength(std::string_view msg, size_t start) {
    // A start past the end counts as incomplete.
    if (start > msg.size()) return 0;
    return scanChunks(msg, start);
}

Result<std::string> readDirectHTTPMessage(Stream& conn, const Context& ctx, size_t limit, MessageKind kind) {
    std::string msg;
    FramingScanner scanner(kind);
    char buf[kReadBufferSize];
    for (;;) {
        if (size_t n = scanner.complete(msg); n > 0) {
            // Bytes read past the message end are dropped.
            msg.resize(n);
            return msg;
        }
        if (ctx.done()) break;
        auto got = conn.read(ctx, buf, sizeof buf);
        if (got) {
            // The limit counts everything read, including bytes past the message end: with limit
            // 1000, 990 held and 20 arriving, the read fails.
            if (msg.size() + *got > limit) return Fail(ErrResponseTooLarge());
            msg.append(buf, *got);
            continue;
        }
        const Error& err = got.error();
        // On a read time-out the buffer is checked once more; otherwise the loop ends and a cancel
        // or deadline error is reported.
        if (IsTimeout(err)) {
            if (size_t n = scanner.complete(msg); n > 0) {
                msg.resize(n);
                return msg;
            }
            break;
        }
        if (err.is(ErrEOF())) {
            // End of stream with data returns the buffer whole and uncut, which is how a response
            // read until close ends. End of stream with nothing is an error.
            if (!msg.empty()) return msg;
            return Fail(err);
        }
        return Fail(err);
    }
    if (size_t n = scanner.complete(msg); n > 0) {
        msg.resize(n);
        return msg;
    }
    // Cancellation is reported as such; any other early end is reported as deadline exceeded.
    if (auto e = ctx.err(); e && e->is(ErrCanceled())) return Fail(*e);
    return Fail(ErrDeadlineExceeded());
}

Result<std::string> decodeChunkedBody(std::string_view data, size_t limit) {
    std::string body;
    size_t pos = 0;
    for (;;) {
        size_t lineEnd = data.find("\r\n", pos);
        if (lineEnd == std::string_view::npos) break;
        auto size = parseChunkSize(data.substr(pos, lineEnd - pos));
        if (!size) break;
        // The body ends at the zero-size chunk; trailers and anything after them are ignored.
        if (*size == 0) return body;
        // This is checked before the data is looked for, so an oversized declared chunk fails at
        // once. body.size() never exceeds limit, so the subtraction does not wrap.
        if (*size > limit - body.size()) return Fail(bodyTooLarge(limit));
        size_t dataStart = lineEnd + 2;
        if (*size > data.size() - dataStart) break;
        body.append(data.substr(dataStart, static_cast<size_t>(*size)));
        pos = dataStart + static_cast<size_t>(*size) + 2;  // the CR LF after the data
        if (pos > data.size()) break;
    }
    // A truncated or unreadable chunk ends the loop as an invalid response.
    return Fail(ErrInvalidHTTPResponse());
}

Result<std::string> decodeHTTPBody(std::string_view rest, const HeaderMap& headers, size_t limit) {
    if (isChunked(headers)) return decodeChunkedBody(rest, limit);
    std::string length = Trimmed(headerGet(headers, "content-length"));
    if (!length.empty()) {
        auto n = ParseDecimal(length);
        // A negative or unreadable Content-Length is invalid.
        if (!n || *n < 0) return Fail(ErrInvalidHTTPResponse());
        if (static_cast<uint64_t>(*n) > limit) return Fail(bodyTooLarge(limit));
        // Fewer bytes than declared means a truncated message; bytes beyond the declared length
        // are dropped.
        if (static_cast<uint64_t>(*n) > rest.size()) return Fail(ErrInvalidHTTPResponse());
        return std::string(rest.substr(0, static_cast<size_t>(*n)));
    }
    // Without framing headers, everything after the head is the body.
    if (rest.size() > limit) return Fail(bodyTooLarge(limit));
    return std::string(rest);
}

Result<HttpResponse> parseDirectHTTPResponse(std::string_view msg, size_t bodyLimit) {
    size_t end = msg.find(kHeaderEnd);
    if (end == std::string_view::npos) return Fail(ErrInvalidHTTPResponse());
    std::string_view head = msg.substr(0, end);
    std::string_view statusLine = head.substr(0, head.find("\r\n"));
    // At most three parts split at single blanks: version, status, reason.
    size_t sp1 = statusLine.find(' ');
    if (sp1 == std::string_view::npos) return Fail(ErrInvalidHTTPResponse());
    std::string_view code = statusLine.substr(sp1 + 1);
    code = code.substr(0, code.find(' '));
    auto status = ParseDecimal(code);
    if (!status || *status < INT32_MIN || *status > INT32_MAX) return Fail(ErrInvalidHTTPResponse());
    HttpResponse resp;
    resp.status = static_cast<int>(*status);
    // The whole head is passed in; parseHTTPHeaderBlock skips the status line itself.
    resp.headers = parseHTTPHeaderBlock(head);
    auto body = decodeHTTPBody(msg.substr(end + kHeaderEnd.size()), resp.headers, bodyLimit);
    if (!body) return Fail(body.error());
    resp.body = std::move(*body);
    return resp;
}

Result<HttpRequest> parseHTTPRequest(std::string_view msg, size_t bodyLimit) {
    size_t end = msg.find(kHeaderEnd);
    if (end == std::string_view::npos) return Fail(ErrInvalidHTTPRequest());
    std::string_view head = msg.substr(0, end);
    std::vector<std::string> parts = Split(head.substr(0, head.find("\r\n")), ' ');
    // There must be exactly three space-separated parts, as in "GET /a HTTP/1.1", so a doubled
    // blank or a missing version fails.
    if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || !parts[2].starts_with("HTTP/")) {
        return Fail(ErrInvalidHTTPRequest());
    }
    HttpRequest req{parts[0], parts[1], parts[2], parseHTTPHeaderBlock(head), {}};
    std::string_view rest = msg.substr(end + kHeaderEnd.size());
    // A request without framing headers keeps an empty body, and any bytes after its head are
    // ignored.
    if (isChunked(req.headers) || !Trimmed(headerGet(req.headers, "content-length")).empty()) {
        auto body = decodeHTTPBody(rest, req.headers, bodyLimit);
        // A malformed body is reported as an invalid request; other errors, such as body too
        // large, pass through unchanged.
        if (!body) return Fail(body.error().sameAs(ErrInvalidHTTPResponse()) ? ErrInvalidHTTPRequest() : body.error());
        req.body = std::move(*body);
    }
    return req;
}

Result<HttpRequest> readHTTPRequest(Stream& conn, const Context& ctx, size_t limit) {
    auto msg = readDirectHTTPMessage(conn, ctx, limit, MessageKind::Request);
    if (!msg) return Fail(msg.error());
    // The same limit bounds the whole message and the decoded body.
    return parseHTTPRequest(*msg, limit);
}

std::string formatHTTPResponse(int status, std::string_view reason, const HeaderList& headers,
                               std::string_view body) {
    std::string out = Format("HTTP/1.1 %d %s\r\n", status, reason);
    // Headers are written as given, without the filtering that buildHTTPRequest applies.
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    // Content-Length is always added from the body size.
    out += Format("Content-Length: %d\r\n\r\n", body.size());
    out.append(body);
    return out;
}

}  // namespace ovrin::net
