// Readers for the value texts that appear in a data source name: booleans, durations,
// integers and percent-encoded text. Each returns the value or an error whose text is
// shown to the operator as the reason the DSN was rejected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frame/base/text.h"
#include "frame/core/clock.h"
#include "frame/core/result.h"

namespace quarnel::db {

// "1", "true", "TRUE", "True" and "0", "false", "FALSE", "False"; anything else fails with
// "invalid bool value: " and the text.
frame::Result<bool> ParseBool(std::string_view text);

// A decimal integer with optional sign. Fails with "invalid int value: " and the text.
frame::Result<int64_t> ParseInt(std::string_view text);

// Replaces every %XX escape by its byte; "+" stays as it is. A "%" not followed by two hex
// digits fails with `invalid URL escape "%.."` (the bad escape, at most three bytes).
frame::Result<std::string> PercentDecode(std::string_view text);

}  // namespace quarnel::db
