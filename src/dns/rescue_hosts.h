// A forced re-resolution of every node host of a profile (and of the
// subscription link's host), UDP stage only, ten at a time; returns when
// all are done. Used before applying a fetched subscription and before a
// latency test.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "dns/node_resolver.h"

namespace ovrin::dns {

void forceWarmRescueHosts(const Context& ctx, const std::shared_ptr<HostResolver>& resolver, std::string_view profile,
                          std::string_view subscriptionURL);

}  // namespace ovrin::dns
