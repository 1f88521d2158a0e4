// DNS message codec for what the node-host resolver needs: an A query
// (random id, recursion desired, one question) and the A records of a reply
// (names may be compressed; CNAME and other records are skipped). The
// question reader and reply writer serve loopback test servers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ovrin::dns {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeCNAME = 5;
constexpr uint16_t kTypeAAAA = 28;
constexpr uint16_t kClassIN = 1;

// A standard query for the A records of `host` (a trailing "." is optional).
// Fails on an empty label, a label over 63 bytes or a name over 255 bytes.
Result<std::string> BuildAQuery(uint16_t id, std::string_view host);

struct Reply {
    uint16_t id = 0;
    bool isResponse = false;
    uint8_t rcode = 0;
    std::vector<std::string> aRecords;  // dotted IPv4, answer order
};

// Reads a reply; a message that is cut short or points outside itself fails
// with "dns: malformed message".
Result<Reply> ParseReply(std::string_view msg);

struct Question {
    uint16_t id = 0;
    std::string name;  // lower-case, without the trailing dot
    uint16_t type = 0;
};

// Reads the first question of a query.
Result<Question> ParseQuestion(std::string_view msg);

struct Record {
    uint16_t type = kTypeA;
    std::string data;  // dotted IPv4 for A, a name for CNAME
};

// A reply to `q` with the given answer records and response code; the
// question's name is referred to by a compression pointer.
std::string BuildReply(const Question& q, const std::vector<Record>& answers, uint8_t rcode = 0);

}  // namespace ovrin::dns
