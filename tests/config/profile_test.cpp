/*
 * Tests the profile helpers. ListProxyTags returns usable node tags in profile order or a fixed
 * error. extractProxyCandidates works on an outbounds array and counts nodes dropped for their
 * transport. textValue renders a field of an object as text.
 */
#include <gtest/gtest.h>

#include "config/profile.h"

namespace ovrin::config {
namespace {

// Kept: the trimmed "hk-1", numeric 7 as "7", the ws node and a bool tag as "true". Dropped: the
// selector, direct, a missing or null tag, the xhttp transport and the non-object entry.
TEST(ListProxyTags, UsableNodesInProfileOrder) {
    const char* profile = R"({"outbounds":[
        {"type":"selector","tag":"auto","outbounds":["a"]},
        {"type":"VLESS","tag":"  hk-1  ","server":"h.example"},
        {"type":"direct","tag":"direct"},
        {"type":"trojan","tag":7},
        {"type":"vmess"},
        {"type":"vmess","tag":null},
        {"type":"vmess","tag":"x","transport":{"type":"XHTTP"}},
        {"type":"vmess","tag":"ws","transport":{"type":"ws"}},
        "not an object",
        {"type":"tuic","tag":true}
    ]})";
    auto tags = ListProxyTags(profile);
    ASSERT_TRUE(tags) << tags.error().message();
    EXPECT_EQ(*tags, (std::vector<std::string>{"hk-1", "7", "ws", "true"}));
}

// Unlike Build, a parse failure here carries the raw parser message with no "subscription json: "
// prefix.
TEST(ListProxyTags, Errors) {
    struct Case {
        const char* profile;
        const char* wantPrefix;
    } cases[] = {
        {"   ", "subscription empty"},
        {"{", "[json.exception.parse_error"},
        {"[1,2]", "subscription missing outbounds"},
        {R"({"outbounds":{}})", "subscription missing outbounds"},
        {R"({"other":1})", "subscription missing outbounds"},
    };
    for (const auto& c : cases) {
        auto r = ListProxyTags(c.profile);
        ASSERT_FALSE(r) << c.profile;
        EXPECT_TRUE(r.error().message().starts_with(c.wantPrefix)) << r.error().message();
    }
}

// A profile with no usable proxies is not an error here, although Build refuses it.
TEST(ListProxyTags, GroupsOnlyGiveEmptyList) {
    auto r = ListProxyTags(R"({"outbounds":[{"type":"selector","tag":"s"},{"type":"dns","tag":"d"}]})");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    auto empty = ListProxyTags(R"({"outbounds":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ExtractProxyCandidates, CountsDroppedTransports) {
    // The helper is given the outbounds array itself, not the whole profile; the "Xhttp" case
    // still counts as dropped.
    auto doc = nlohmann::json::parse(R"([{"type":"vmess","tag":"a"},{"type":"vless","tag":"b","transport":{"type":"Xhttp"}}])");
    auto c = extractProxyCandidates(doc);
    EXPECT_EQ(c.nodes.size(), 1u);
    EXPECT_EQ(c.droppedCount, 1);
}

// Strings pass through, and numbers and bools become their text. Null, objects, arrays and missing
// keys all give an empty string.
TEST(TextValue, Kinds) {
    auto o = nlohmann::json::parse(R"({"s":"x","i":7,"f":1.5,"b":false,"n":null,"o":{},"a":[]})");
    EXPECT_EQ(textValue(o, "s"), "x");
    EXPECT_EQ(textValue(o, "i"), "7");
    EXPECT_EQ(textValue(o, "f"), "1.5");
    EXPECT_EQ(textValue(o, "b"), "false");
    EXPECT_EQ(textValue(o, "n"), "");
    EXPECT_EQ(textValue(o, "o"), "");
    EXPECT_EQ(textValue(o, "a"), "");
    EXPECT_EQ(textValue(o, "missing"), "");
}

}  // namespace
}  // namespace ovrin::config
