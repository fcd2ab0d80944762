/*
 * Looks up the names and repositories of directories with git on up to four threads and keeps them
 * in the store. The list is first completed from the store and freed of duplicates, then the
 * threads fill two vectors by index, and only after all are joined does the calling thread write
 * the results. A store that cannot be opened at the start ends the run with nothing found; a later
 * failure to keep results leaves the returned identities as they are.
 */
#include "app_state/directory_names.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/working_directory.h"
#include "db/directory_name_repository.h"
#include "project_name/project_name.h"

namespace quorvane {

namespace {

constexpr std::string_view kLogTarget = "session capture";

}  // namespace

projects::KnownIdentities keep_directory_names(const AppState& state, std::vector<std::string> directories) {
    auto conn = state.database.connect();
    if (!conn) {
        log::error(kLogTarget, fmt::format("failed to keep the names of session directories: {}", conn.error().message()));
        return {};
    }
    // A failed query is passed over: the directories the caller gave are still looked up.
    if (auto unnamed = db::directory_names::unnamed_directories(*conn))
        directories.insert(directories.end(), unnamed->begin(), unnamed->end());
    // unique drops only neighbouring duplicates, so the sort must come first: {b, a, b} becomes
    // {a, b}, and each directory gets one slot.
    std::sort(directories.begin(), directories.end());
    directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
    if (directories.empty()) return {};
    // One git run per directory answers both: its name and the repository it belongs to (none when
    // git refuses, as resolve_git_project_identity answers). Only a directory that may be acted on
    // is asked about; when git refuses absolute paths the name is asked for again as printed.
    std::vector<std::pair<std::string, std::string>> names(directories.size());
    std::vector<std::optional<db::directory_names::KeptRepositoryIdentity>> identities(directories.size());
    // Hands out each index once, so every slot is written by a single thread and needs no lock.
    // Both vectors have their full size already and must not be resized while threads run.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < directories.size(); i = next++) {
            const std::string& directory = directories[i];
            std::optional<std::string> output;
            // A directory that fails this test gets no identity, and its name is worked out with
            // no git output.
            if (is_trusted_working_directory(directory)) {
                output = project_name::run_git_project_lookup(directory, project_name::GitPaths::Absolute);
                // Taken before the second lookup can replace output, since the identity is built
                // from the absolute paths only.
                identities[i] = projects::kept_identity(directory, projects::identity_from_lookup(output));
                if (!output) output = project_name::run_git_project_lookup(directory, project_name::GitPaths::AsPrinted);
            }
            names[i] = {directory, project_name::project_name_from_lookup(directory, output)};
        }
    };
    std::vector<std::thread> workers;
    // The calling thread counts as one: ten directories start three more threads, a single
    // directory starts none.
    const std::size_t threads = std::min<std::size_t>(4, directories.size());
    try {
        for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    } catch (const std::system_error&) {
        // The threads that started share the work; this one takes the rest.
    }
    work();
    // The threads use this function's locals by reference, so they must finish before the results
    // are read or the function returns.
    for (auto& worker : workers) worker.join();
    if (auto kept = db::directory_names::keep_project_names(*conn, names); !kept)
        log::error(kLogTarget, fmt::format("failed to keep the names of session directories: {}", kept.error().message()));
    std::vector<db::directory_names::KeptRepositoryIdentity> asked;
    projects::KnownIdentities found;
    for (auto& identity : identities) {
        if (!identity) continue;
        // The identity is read here before the next line moves it away, so the two must keep this
        // order.
        found.emplace(identity->directory, projects::identity_of(*identity));
        asked.push_back(std::move(*identity));
    }
    keep_repository_identities(state, asked);
    return found;
}

void keep_repository_identities(const AppState& state,
                                const std::vector<db::directory_names::KeptRepositoryIdentity>& identities) {
    // With nothing to keep, no connection is opened.
    if (identities.empty()) return;
    auto conn = state.database.connect();
    if (!conn) {
        log::error(kLogTarget,
                   fmt::format("failed to keep the repositories of session directories: {}", conn.error().message()));
        return;
    }
    if (auto kept = db::directory_names::keep_repository_identities(*conn, identities); !kept)
        log::error(kLogTarget,
                   fmt::format("failed to keep the repositories of session directories: {}", kept.error().message()));
}

}  // namespace quorvane
