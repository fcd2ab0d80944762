// The user's own Codex conversations seen from a project: listing them over a Codex home of
// 10,000 rollouts (every one parsed in full, as each call does), and importing one rollout of
// about 100 MB into a managed home (the copy, the index line and the capture of the managed home
// into the store), with the process's peak memory after it.
//
//   external_threads_bench [--rollouts N] [--import-mb M] [--runs R]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "app_state/thread_operations.h"
#include "corpus_gen.h"
#include "db/database.h"
#include "db/lifecycle_repository.h"
#include "db/project_repository.h"
#include "models/project_records.h"
#include "threads/external_threads.h"
#include "table_row.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

double since_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// ru_maxrss is in KiB on Linux, so this is in units of 1024 KiB, while the file sizes printed
// beside it are in millions of bytes.
double peak_rss_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Sums file lengths, not the disk blocks they take. The iterator throws if dir does not exist, so
// call this only once the folder has been made.
std::uint64_t bytes_under(const fs::path& dir) {
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) total += entry.file_size();
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    int rollouts = 10'000, import_mb = 100, runs = 3;
    // A flag counts only when a value follows it. The lower bound of 1 matters for runs: the
    // median and maximum below index into a list that must not be empty.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rollouts") == 0) rollouts = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--import-mb") == 0) import_mb = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    }
    // The process id keeps runs at the same time out of each other's folders.
    const fs::path dir = fs::temp_directory_path() / fmt::format("qv-external-bench-{}", ::getpid());
    const fs::path user_home = dir / "user-codex";
    fs::create_directories(user_home);
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before anything reads the home.
    std::ofstream(user_home / "auth.json") << R"({"OPENAI_API_KEY":"sk-bench"})";
    // Returns the exit code for main to pass on, after removing the whole working folder. The
    // error_code overload keeps a failed removal from throwing over the message already printed.
    auto fail = [&](const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::error_code ec;
        fs::remove_all(dir, ec);
        return 1;
    };

    Database db(dir / "quorvane.sqlite");
    if (auto st = db::lifecycle::initialize(db); !st) return fail(st.error().message());
    // The generator's sessions all ran here.
    auto project = db::projects::upsert_managed_project(db, "long-session", "/home/dev/projects/long-session",
                                                        "/home/dev/projects/long-session/.git", std::nullopt);
    if (!project) return fail(project.error().message());
    // Built by hand with just the database and two folders set, without starting the application.
    AppState state;
    state.database = db;
    state.app_data_dir = dir / "data";
    state.codex_home = user_home;

    // One large rollout, imported first so that the peak memory is the import's own.
    bench::CorpusGenerator generator(7);
    // Many turns of short calls, as a long working session grows.
    const auto megabytes = static_cast<std::uint64_t>(import_mb);
    // At the default of 100 the two amounts are 24,000 and 72,000. They only aim at the requested
    // size; the real one is read from the file below and used in the results.
    auto large = generator.generate_session(user_home, megabytes * 240, megabytes * 720);
    if (!large.written) return fail("the large rollout could not be written");
    const double large_mb = static_cast<double>(fs::file_size(large.file)) / 1e6;
    // Already includes the peak of generating the rollout, so the difference to the later figure
    // is growth beyond that.
    const double rss_before = peak_rss_mb();
    // The copy alone (finding the rollout among the user's, copying it, the index line) into a
    // scratch home, then the whole import, whose capture stores the session.
    auto start = std::chrono::steady_clock::now();
    // The scratch home keeps this copy apart from the import below, which has to do its own
    // copying. The copy time is thus a separate measurement, not a slice taken out of the import's
    // time.
    auto copied = threads::import_external_thread(user_home, dir / "scratch-home", large.id, std::nullopt);
    const double copy_ms = since_ms(start);
    if (!copied) return fail(copied.error().message());
    start = std::chrono::steady_clock::now();
    auto imported = import_project_thread(state, ProjectThreadImport{project->id, {}, {}, large.id, "Large"});
    const double import_ms = since_ms(start);
    if (!imported) return fail(imported.error().message());
    // The peak is read after both the scratch copy and the full import, so it covers the two.
    std::printf("import of one %.1f MB rollout (%llu tool calls): %.0f ms, of which finding and copying it %.0f ms; "
                "peak RSS %.1f MB (%.1f MB before)\n",
                large_mb, static_cast<unsigned long long>(large.stats.tool_calls), import_ms, copy_ms, peak_rss_mb(),
                rss_before);
    bench::table_row(fmt::format("Import of one {:.0f} MB rollout", large_mb),
                     fmt::format("{:.1f} s, peak RSS {:.0f} MB", import_ms / 1000, peak_rss_mb()));
    // Taken out of the user's home so that the listing below, and the size reported for it, cover
    // only the small rollouts.
    fs::remove(large.file);

    // Short conversations of a few kilobytes, a quarter of them outside the project's folders.
    const std::string instructions(2'000, 'i');
    for (int i = 0; i < rollouts; ++i) {
        // The counter fills the last 12 digits in hexadecimal, so ids stay distinct: conversation
        // 10 ends in 00000000000a.
        const std::string id = fmt::format("019c1111-0000-7000-8000-{:012x}", i);
        // Days stop at 28 so that the date exists in every month. Conversation 27 goes to
        // 2026/04/28, and the pairs repeat after 84, which spreads the files over at most 84
        // folders.
        const std::string day = fmt::format("2026/{:02}/{:02}", 1 + i % 12, 1 + i % 28);
        // Minutes and seconds come from the counter as well: conversation 3725 gets 10:02:05.
        const std::string time = fmt::format("2026-{:02}-{:02}T10:{:02}:{:02}.000Z", 1 + i % 12, 1 + i % 28, i / 60 % 60, i % 60);
        const fs::path folder = user_home / "sessions" / day;
        fs::create_directories(folder);
        // Remainders 0 to 2 lie in a subfolder of the project rather than at its root. With 10,000
        // rollouts that makes 7,500 inside and 2,500 elsewhere.
        const std::string cwd = i % 4 == 3 ? "/home/dev/elsewhere" : "/home/dev/projects/long-session/src";
        // The time in the name is the same for all files; the id alone tells them apart.
        std::ofstream out(folder / fmt::format("rollout-2026-01-01T10-00-00-{}.jsonl", id));
        // The first line holds the session's id and folder; the 2,000 characters of instructions
        // make up much of the file's size.
        out << compact_json(Json{{"timestamp", time}, {"type", "session_meta"},
                                 {"payload", {{"id", id}, {"timestamp", time}, {"cwd", cwd}, {"originator", "codex_exec"},
                                              {"cli_version", "0.177.3"}, {"source", "exec"}, {"model_provider", "openai"},
                                              {"base_instructions", {{"text", instructions}}}}}})
            << '\n';
        // Three pairs of a short question and a 300-character answer, all with the conversation's
        // single timestamp.
        for (int turn = 0; turn < 3; ++turn) {
            out << compact_json(Json{{"timestamp", time}, {"type", "response_item"},
                                     {"payload", {{"type", "message"}, {"role", "user"},
                                                  {"content", Json::array({{{"type", "input_text"},
                                                                            {"text", fmt::format("Question {} of conversation {}", turn, i)}}})}}}})
                << '\n';
            out << compact_json(Json{{"timestamp", time}, {"type", "response_item"},
                                     {"payload", {{"type", "message"}, {"role", "assistant"},
                                                  {"content", Json::array({{{"type", "output_text"},
                                                                            {"text", std::string(300, 'a')}}})}}}})
                << '\n';
        }
        // Stream errors persist, so this one test also catches a failed open or an earlier failed
        // write.
        if (!out) return fail("a small rollout could not be written");
    }
    const double home_mb = static_cast<double>(bytes_under(user_home / "sessions")) / 1e6;
    std::vector<double> lists;
    std::size_t listed = 0;
    for (int r = 0; r < runs; ++r) {
        start = std::chrono::steady_clock::now();
        auto found = list_external_project_threads(state, project->id);
        // The time is taken before the result is checked, so only the listing itself is measured.
        lists.push_back(since_ms(start));
        if (!found) return fail(found.error().message());
        listed = found->size();
    }
    // Sorting puts the median at size / 2 and the maximum last: three runs use index 1, and an
    // even count takes the upper middle value.
    std::sort(lists.begin(), lists.end());
    std::printf("list over %d rollouts (%.0f MB, page cache warm): %zu listed, median %.0f ms, max %.0f ms\n", rollouts,
                home_mb, listed, lists[lists.size() / 2], lists.back());
    bench::table_row(fmt::format("External threads listed over {} rollouts", rollouts),
                     fmt::format("{:.0f} ms median", lists[lists.size() / 2]));
    std::error_code ec;
    // A failed removal is ignored here, so it cannot turn a finished measurement into an error.
    fs::remove_all(dir, ec);
    return 0;
}
