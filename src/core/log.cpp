#include "core/log.h"

#include <mutex>

namespace quorvane::log {
namespace {
std::mutex g_mutex;
Sink g_sink;
void emit(Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(g_mutex);
    if (g_sink) g_sink(level, target, message);
}
}  // namespace

void set_sink(Sink sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}
void error(std::string_view target, std::string_view message) { emit(Level::Error, target, message); }
void info(std::string_view target, std::string_view message) { emit(Level::Info, target, message); }

}  // namespace quorvane::log
