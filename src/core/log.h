// The logging facade. Lines go to standard error as "<time> <LEVEL> <target>: <message>" (the
// time in the stored-timestamp form, UTC); a desktop session's journal keeps them. A test or
// tool may install a sink of its own instead; installing an empty one restores standard error.
#pragma once

#include <functional>
#include <string_view>

namespace quorvane::log {

enum class Level { Error, Info };
using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

void set_sink(Sink sink);
void error(std::string_view target, std::string_view message);
void info(std::string_view target, std::string_view message);

}  // namespace quorvane::log
