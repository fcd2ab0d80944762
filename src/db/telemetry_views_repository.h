// One session's telemetry as stored: its totals and newest events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quorvane {

// A telemetry attribute as text (strings that are not blank, booleans, numbers) or as a signed
// 64-bit integer (JSON integers in range, or strings that are exactly a decimal integer).
std::optional<std::string> json_object_string(const Json* attributes, std::string_view key);
std::optional<std::int64_t> json_i64(const Json* attributes, std::string_view key);
// The same readings of one attribute value (none for a null pointer).
std::optional<std::string> json_value_string(const Json* value);
std::optional<std::int64_t> json_value_i64(const Json* value);

}  // namespace quorvane
