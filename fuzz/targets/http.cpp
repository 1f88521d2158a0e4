// HTTP message framing, responses, requests, header blocks and chunked
// bodies as a server or a proxy may send them. The first byte picks the
// body limit and where chunk framing starts; the rest is the message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "net/http_message.h"

using namespace ovrin::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t limit = data[0] & 0x3f;
    std::string_view msg(reinterpret_cast<const char*>(data + 1), size - 1);
    FUZZ_CHECK(completeHTTPMessageLength(msg) <= msg.size());
    FUZZ_CHECK(completeHTTPMessageLength(msg, MessageKind::Request) <= msg.size());
    size_t start = size_t(data[0] >> 6) * msg.size() / 3;
    FUZZ_CHECK(chunkedMessageLength(msg, start) <= msg.size());
    if (auto r = parseDirectHTTPResponse(msg, limit)) FUZZ_CHECK(r->body.size() <= limit);
    if (auto r = decodeChunkedBody(msg, limit)) FUZZ_CHECK(r->size() <= limit);
    if (auto r = parseHTTPRequest(msg, limit)) FUZZ_CHECK(r->body.size() <= limit);
    (void)parseHTTPHeaderBlock(msg);
    return 0;
}
