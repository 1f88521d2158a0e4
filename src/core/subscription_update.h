// What a subscription import or refresh did to a running session.
#pragma once

#include <string_view>

#include "base/error.h"

namespace ovrin::core {

enum class DNSRescueOutcome { Reloaded, Skipped, Failed, NotConnected };
// "reloaded", "skipped", "failed", "not_connected".
std::string_view OutcomeText(DNSRescueOutcome outcome);

struct SubscriptionUpdate {
    DNSRescueOutcome outcome = DNSRescueOutcome::NotConnected;
    Status status;
};

}  // namespace ovrin::core
