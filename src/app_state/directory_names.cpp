#include "app_state/directory_names.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "db/directory_name_repository.h"
#include "project_name/project_name.h"

namespace quorvane {

namespace {

constexpr std::string_view kLogTarget = "session capture";

}  // namespace

void keep_directory_names(const AppState& state, std::vector<std::string> directories) {
    auto conn = state.database.connect();
    if (!conn) {
        log::error(kLogTarget, fmt::format("failed to keep the names of session directories: {}", conn.error().message()));
        return;
    }
    if (auto unnamed = db::directory_names::unnamed_directories(*conn))
        directories.insert(directories.end(), unnamed->begin(), unnamed->end());
    std::sort(directories.begin(), directories.end());
    directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
    if (directories.empty()) return;
    std::vector<std::pair<std::string, std::string>> names(directories.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < directories.size(); i = next++)
            names[i] = {directories[i], resolve_project_name(directories[i])};
    };
    std::vector<std::thread> workers;
    const std::size_t threads = std::min<std::size_t>(4, directories.size());
    try {
        for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    } catch (const std::system_error&) {
        // The threads that started share the work; this one takes the rest.
    }
    work();
    for (auto& worker : workers) worker.join();
    if (auto kept = db::directory_names::keep_project_names(*conn, names); !kept)
        log::error(kLogTarget, fmt::format("failed to keep the names of session directories: {}", kept.error().message()));
}

}  // namespace quorvane
