// quorvane-dev capture [--codex-home H] [--data-dir D]: one full capture of every session file
// into the store. Prints the capture result on stdout; a file that fails is reported on stderr
// and the pass goes on (exit 1 when any file failed).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "codex/codex_home.h"
#include "codex/session_parser.h"
#include "core/json.h"
#include "db/database.h"
#include "db/paths.h"
#include "models/sync_result.h"
#include "verbs.h"

namespace quorvane::dev {
namespace {

struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::vector<std::filesystem::path> loose_session_files(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".jsonl" && it->path().filename() != "session_index.jsonl")
            out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

int run_capture(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    const std::string home_arg = take_option(args, "--codex-home");
    const std::string data_arg = take_option(args, "--data-dir");
    if (!args.empty()) {
        std::cerr << "usage: quorvane-dev capture [--codex-home H] [--data-dir D]\n";
        return 2;
    }

    std::filesystem::path data_dir;
    if (!data_arg.empty()) {
        data_dir = data_arg;
    } else {
        auto dir = default_app_data_dir();
        if (!dir.ok()) {
            std::cerr << dir.error().message() << "\n";
            return 1;
        }
        data_dir = *dir;
    }
    if (auto st = ensure_app_data_dir(data_dir); !st.ok()) {
        std::cerr << st.error().full() << "\n";
        return 1;
    }
    std::filesystem::path codex_home;
    if (!home_arg.empty()) {
        codex_home = home_arg;
    } else {
        auto home = default_codex_home();
        if (!home.ok()) {
            std::cerr << home.error().message() << "\n";
            return 1;
        }
        codex_home = *home;
    }

    const Database db(database_file_path(data_dir));
    if (auto st = db.initialize(); !st.ok()) {
        std::cerr << st.error().message() << "\n";
        return 1;
    }
    auto known = db.current_session_file_fingerprints();
    if (!known.ok()) {
        std::cerr << known.error().message() << "\n";
        return 1;
    }

    auto files = list_session_files(codex_home);
    // A folder of loose session files (test vectors, copied rollouts) rather than a Codex home.
    if (files.empty()) files = loose_session_files(codex_home);
    SyncResult result;
    std::size_t failed = 0;
    std::size_t done = 0;
    for (const auto& file : files) {
        ++result.scanned_files;
        ++done;
        if (done % 250 == 0) std::cerr << "capture: " << done << "/" << files.size() << " files\n";
        const std::string path_text = file.string();
        const auto stamp = stamp_of(file);
        if (stamp) {
            auto it = known->find(path_text);
            if (it != known->end() && it->second.file_size == stamp->size && it->second.modified_ns == stamp->modified_ns)
                continue;
        }
        auto parsed = parse_session_file(file, codex_home);
        if (!parsed.ok()) {
            ++failed;
            std::cerr << "failed " << path_text << ": " << parsed.error().full() << "\n";
            continue;
        }
        auto report = db.upsert_session(*parsed);
        if (!report.ok()) {
            ++failed;
            std::cerr << "failed " << path_text << ": " << report.error().full() << "\n";
            continue;
        }
        for (const auto& id : report->skipped_call_ids)
            std::cerr << "skipped tool call " << id << " of session " << parsed->id << " in " << path_text
                      << ": the call id is already stored for another session\n";
        ++result.imported_sessions;
        result.tool_calls_upserted += parsed->tool_calls.size() - report->skipped_call_ids.size();
        result.latest_session_id = parsed->id;
        if (stamp) {
            if (auto st = db.record_session_file_fingerprint(path_text, parsed->id, stamp->size, stamp->modified_ns);
                !st.ok())
                std::cerr << "failed to record fingerprint of " << path_text << ": " << st.error().full() << "\n";
        }
    }
    if (result.latest_session_id) {
        if (auto conn = db.connect(); conn.ok()) {
            if (auto st = conn->prepare("SELECT imported_at FROM sessions WHERE id = ?1"); st.ok()) {
                if (st->bind_all(*result.latest_session_id).ok()) {
                    if (auto row = st->step(); row.ok() && *row) result.latest_imported_at = st->text(0);
                }
            }
        }
    }
    OrderedJson out = result;
    out["failed_files"] = failed;
    std::cout << pretty_json(out) << "\n";
    return failed == 0 ? 0 : 1;
}

}  // namespace
QV_DEV_VERB("capture", run_capture);
}  // namespace quorvane::dev
