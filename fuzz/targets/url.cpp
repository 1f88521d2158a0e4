// URLs from profiles, subscription links and the clipboard: parsing, what a
// parsed URL writes out, reference resolution, and the subscription link
// finder that reads pasted text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "net/url.h"
#include "subscription/link.h"

using namespace ovrin::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static const URL base = *ParseURL("https://user:pw@[2001:db8::1]:8443/a%20b/c?q=1&r=%zz#frag");
    if (auto u = ParseURL(text)) {
        (void)u->hostname();
        (void)u->port();
        (void)u->requestURI();
        // What the parser accepted writes out into something it accepts again.
        std::string written = u->toString();
        FUZZ_CHECK(ParseURL(written).has_value());
        (void)base.resolveReference(*u).toString();
    }
    auto [pos, len] = ovrin::subscription::findSubscriptionLink(text);
    FUZZ_CHECK(pos == std::string_view::npos || (pos < text.size() && len <= text.size() - pos));
    (void)ovrin::subscription::ExtractSubscriptionURL(text);
    (void)ovrin::subscription::NormalizeHTTPURL(text);
    return 0;
}
