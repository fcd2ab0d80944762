// quorvane-dev findings [--codex-home H] [--data-dir D] SESSION_ID: the rule findings of one stored
// session, evaluated on the session as stored now, printed as the JSON list the analysis store
// keeps (snake_case members). Nothing is written.
#include <iostream>

#include "analysis/rules/rules.h"
#include "app_state/startup.h"
#include "codex/codex_home.h"
#include "core/json.h"
#include "db/database.h"
#include "db/paths.h"
#include "verbs.h"
#include "views/analysis.h"

namespace quorvane::dev {
namespace {

int run_findings(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    const std::string home_arg = take_option(args, "--codex-home");
    const std::string data_arg = take_option(args, "--data-dir");
    if (args.size() != 1) {
        std::cerr << "usage: quorvane-dev findings [--codex-home H] [--data-dir D] SESSION_ID\n";
        return 2;
    }
    // The configuration signal is read from the Codex home, as for a stored analysis.
    std::filesystem::path codex_home = home_arg;
    if (codex_home.empty()) {
        auto home = default_codex_home();
        if (home.ok()) codex_home = *home;
    }

    std::filesystem::path data_dir = data_arg;
    if (data_dir.empty()) {
        auto dir = default_app_data_dir();
        if (!dir.ok()) {
            std::cerr << dir.error().message() << "\n";
            return 1;
        }
        data_dir = *dir;
    }
    const auto file = database_file_path(data_dir);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        std::cerr << "quorvane-dev findings: no store at " << file.string() << "\n";
        return 1;
    }
    const Database db(file);
    if (auto st = initialize_store(db); !st.ok()) {
        std::cerr << st.error().message() << "\n";
        return 1;
    }
    auto analysis_input = build_analysis_input(db, args[0], codex_home);
    if (!analysis_input.ok()) {
        std::cerr << analysis_input.error().message() << "\n";
        return 1;
    }
    std::cout << pretty_json(OrderedJson(evaluate_codex_v1_findings(*analysis_input))) << "\n";
    return 0;
}

}  // namespace
QV_DEV_VERB("findings", run_findings);
}  // namespace quorvane::dev
