// The logging facade. The application installs no sink, so these are silent unless a
// test or tool installs one.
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
