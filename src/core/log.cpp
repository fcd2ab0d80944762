/*
 * Sends each log line to the installed sink, or to standard error when there is none, with one
 * mutex guarding both the choice and the write.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "core/time.h"

namespace quorvane::log {
namespace {
std::mutex g_mutex;
Sink g_sink;

// One write per line, so lines of different threads never interleave.
void write_stderr(Level level, std::string_view target, std::string_view message) {
    const std::string line = fmt::format("{} {} {}: {}\n", now_stored_timestamp(),
                                         level == Level::Error ? "ERROR" : "INFO", target, message);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void emit(Level level, std::string_view target, std::string_view message) {
    // Held while the sink runs, so sink calls never overlap. A sink must not log or call set_sink
    // itself, because this mutex is not recursive.
    std::lock_guard lock(g_mutex);
    if (g_sink) g_sink(level, target, message);
    else write_stderr(level, target, message);
}
}  // namespace

void set_sink(Sink sink) {
    // Waits for a line in progress, so the old sink is no longer running on return.
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}
void error(std::string_view target, std::string_view message) { emit(Level::Error, target, message); }
void info(std::string_view target, std::string_view message) { emit(Level::Info, target, message); }

}  // namespace quorvane::log
