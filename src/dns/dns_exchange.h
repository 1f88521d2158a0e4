// Network lookups for the node-host resolver: one A query over UDP with a
// time limit, and the operating system's resolver limited to IPv4, both
// bounded by a Context.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace ovrin::dns {

// Sends an A query for `host` to serverIP:port and returns the A records of
// the matching reply in answer order (an error reply gives an empty list).
// Ends at the earlier of the context's end and `timeout` from now.
Result<std::vector<std::string>> ExchangeA(const Context& ctx, std::string_view serverIP, uint16_t port,
                                           std::string_view host, std::chrono::nanoseconds timeout);

// The system resolver, IPv4 only. The lookup itself cannot be interrupted,
// so it runs on a worker and the caller stops waiting when the context ends.
Result<std::vector<std::string>> LookupIPv4(const Context& ctx, std::string_view host);

}  // namespace ovrin::dns
