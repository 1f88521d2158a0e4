// HTTP/1.1 message layer shared by clients and small servers: header-block
// parsing, message framing (Content-Length, chunked, or ended by close),
// body decoding with size limits, reading one whole message from a Stream.
//
// Client use:
//   auto msg = net::readDirectHTTPMessage(conn, ctx, kMaxMessage);      // raw bytes
//   auto resp = net::parseDirectHTTPResponse(*msg, kMaxBody);            // status, headers, body
// Server use:
//   auto req = net::readHTTPRequest(conn, ctx, kMaxMessage);            // method, target, headers, body
//   conn.writeAll(ctx, net::formatHTTPResponse(200, "OK", {{"Content-Type","application/json"}}, body));
// A body above its limit fails with an error carrying BodyTooLarge{limit}
// (message "body too large (>N bytes)"), so callers can word it themselves.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/socket.h"

namespace ovrin::net {

// Lower-cased, trimmed names to trimmed values; a repeated name keeps the last.
using HeaderMap = std::map<std::string, std::string>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value for `name` (trimmed and lower-cased before the lookup), or "".
std::string headerGet(const HeaderMap& headers, std::string_view name);

// Parses the lines after the first one of a header block (no blank line).
HeaderMap parseHTTPHeaderBlock(std::string_view block);

constexpr size_t kReadBufferSize = 8192;

const Error& ErrInvalidHTTPResponse();  // "invalid http response"
const Error& ErrInvalidHTTPRequest();   // "invalid http request"
const Error& ErrResponseTooLarge();     // "response too large"

struct BodyTooLarge {
    size_t limit;
};

enum class MessageKind { Response, Request };

// The length of the complete message in `msg`, or 0 while unknown. Chunked
// messages end after the zero-size chunk's line (trailers are not awaited).
// A response with neither length nor chunking ends only at connection close;
// a request without them has no body.
size_t completeHTTPMessageLength(std::string_view msg, MessageKind kind = MessageKind::Response);

// The length up to and including the zero-size chunk's line, for chunks
// starting at `start`; 0 while incomplete or unreadable.
size_t chunkedMessageLength(std::string_view msg, size_t start);

// Reads one message: returns as soon as it is complete (cut to its length),
// or at end of stream with whatever arrived. More than `limit` bytes fails
// with ErrResponseTooLarge; the context's deadline ends the wait.
Result<std::string> readDirectHTTPMessage(Stream& conn, const Context& ctx, size_t limit,
                                          MessageKind kind = MessageKind::Response);

struct HttpResponse {
    int status = 0;
    HeaderMap headers;
    std::string body;
};

// Status line, headers and decoded body of a whole response message.
Result<HttpResponse> parseDirectHTTPResponse(std::string_view msg, size_t bodyLimit);

// Decodes the bytes after the blank line by the framing the headers give.
Result<std::string> decodeHTTPBody(std::string_view rest, const HeaderMap& headers, size_t limit);

// Removes the chunked transfer coding.
Result<std::string> decodeChunkedBody(std::string_view data, size_t limit);

struct HttpRequest {
    std::string method;
    std::string target;   // as sent: "/path?query"
    std::string version;  // "HTTP/1.1"
    HeaderMap headers;
    std::string body;
};

Result<HttpRequest> parseHTTPRequest(std::string_view msg, size_t bodyLimit);
// Reads and parses one request (message and body both bounded by `limit`).
Result<HttpRequest> readHTTPRequest(Stream& conn, const Context& ctx, size_t limit);

// "HTTP/1.1 <status> <reason>", the headers, Content-Length and the body.
std::string formatHTTPResponse(int status, std::string_view reason, const HeaderList& headers,
                               std::string_view body);

}  // namespace ovrin::net
