// quorvane-dev capture [--codex-home H] [--data-dir D]: one full capture of the Codex home into
// the store, as the application's start runs it: a store that does not exist yet is made by the
// first capture of a new store, one that exists is brought up to date and captured into. Prints
// the capture result on stdout; a file that does not parse is reported on stderr (exit 1 when any
// did), and so is a pass that ends in an error.
#include <iostream>

#include "app_state/capture.h"
#include "app_state/startup.h"
#include "codex/codex_home.h"
#include "core/json.h"
#include "db/database.h"
#include "db/paths.h"
#include "models/sync_result.h"
#include "verbs.h"

namespace quorvane::dev {
namespace {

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
    AppState state;
    if (!home_arg.empty()) {
        state.codex_home = home_arg;
    } else {
        auto home = default_codex_home();
        if (!home.ok()) {
            std::cerr << home.error().message() << "\n";
            return 1;
        }
        state.codex_home = *home;
    }
    state.database = Database(database_file_path(data_dir));

    std::size_t failed = 0;
    CaptureOptions options;
    options.unparsable = [&](const std::filesystem::path& file, const Error& error) {
        ++failed;
        std::cerr << "failed " << file.string() << ": " << error.full() << "\n";
    };
    const CaptureProgress progress = [](std::size_t done, std::size_t total) {
        if (done % 250 == 0) std::cerr << "capture: " << done << "/" << total << " files\n";
    };
    auto made = capture_into_new_store(state, progress, options);
    if (!made.ok()) {
        std::cerr << made.error().full() << "\n";
        return 1;
    }
    if (auto st = initialize_store(state.database); !st.ok()) {
        std::cerr << st.error().message() << "\n";
        return 1;
    }
    // The store existed (or another process made it first): captured into as it is.
    auto result = *made ? Result<SyncResult>(std::move(**made)) : sync_all(state, progress, options);
    if (!result.ok()) {
        std::cerr << result.error().full() << "\n";
        return 1;
    }
    OrderedJson out = *result;
    out["failed_files"] = failed;
    std::cout << pretty_json(out) << "\n";
    return failed == 0 ? 0 : 1;
}

}  // namespace
QV_DEV_VERB("capture", run_capture);
}  // namespace quorvane::dev
