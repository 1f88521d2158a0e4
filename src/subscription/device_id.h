// The device identifier the subscription server sees: 8 characters from
// a-z and 0-9, kept in the data directory's device_id file and replaced
// only when that file is missing or damaged.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ovrin::subscription {

bool isValidDeviceID(std::string_view id);
Result<std::string> generateDeviceID();
Result<std::string> LoadOrCreateDeviceID(std::string_view path);

}  // namespace ovrin::subscription
