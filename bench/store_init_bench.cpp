// Start-up initialisation of a store that already holds 10^5 tool calls (a third of them shell
// calls), after its first migration: schema batch, column checks, intent backfill, scope; beside it
// the same start with the layout steps run again (the store's note of its layout removed).
//   store_init_bench [TOOL_CALLS]   (default 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app_state/startup.h"
#include "db/database.h"
#include "db/paths.h"
#include "db/session_repository.h"
#include "models/parsed_session.h"

using namespace quorvane;

int main(int argc, char** argv) {
    const std::size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    char tmpl[] = "/tmp/quorvane-init-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::filesystem::path root(tmpl);
    const Database db(database_file_path(root));
    if (auto st = initialize_store(db); !st) return std::fprintf(stderr, "%s\n", st.error().full().c_str()), 1;

    static const char* commands[] = {"git status", "cat src/main.rs", "rg -n TODO src", "cargo test -p core",
                                     "bash -lc 'npm run build'", "ls -la", "sed -n 1,80p README.md",
                                     "python3 tools/gen.py --out build"};
    constexpr std::size_t kPerSession = 200;
    std::fprintf(stderr, "storing %zu tool calls...\n", total);
    for (std::size_t s = 0; s * kPerSession < total; ++s) {
        ParsedSession session;
        session.id = "bench-session-" + std::to_string(s);
        session.title = "bench";
        session.source_path = "/bench/" + session.id + ".jsonl";
        for (std::size_t i = 0; i < kPerSession && s * kPerSession + i < total; ++i) {
            ParsedToolCall c;
            c.call_id = session.id + "-" + std::to_string(i);
            c.session_id = session.id;
            const bool shell = i % 3 == 0;
            c.tool_name = shell ? "exec_command" : (i % 3 == 1 ? "apply_patch" : "write_stdin");
            const char* cmd = commands[(s + i) % 8];
            c.arguments_json = shell ? std::string(R"({"cmd":")") + cmd + R"(","workdir":"/repo"})" : "{}";
            c.output_text = std::string(300, 'o');
            c.output_bytes = 300;
            session.tool_calls.push_back(std::move(c));
        }
        if (auto st = db::sessions::upsert_session(
            db, session); !st) return std::fprintf(stderr, "%s\n", st.error().full().c_str()), 1;
    }
    // The first start after the calls were stored brings their intents up to date.
    if (auto st = initialize_store(db); !st) return std::fprintf(stderr, "%s\n", st.error().full().c_str()), 1;

    // In turns: the store as a start finds it (its layout noted), and with the note removed, so the
    // layout steps run as they did at every start before the note.
    double best = 1e9, best_laid_out = 1e9;
    for (int run = 0; run < 5; ++run) {
        for (bool forget : {false, true}) {
            if (forget) {
                auto conn = db.connect();
                if (!conn || !conn->exec("DELETE FROM app_settings WHERE key = 'store_layout_digest'")) return 1;
            }
            const auto t0 = std::chrono::steady_clock::now();
            if (auto st = initialize_store(db); !st) return std::fprintf(stderr, "%s\n", st.error().full().c_str()), 1;
            double& into = forget ? best_laid_out : best;
            into = std::min(into, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    std::printf("initialize with %zu stored tool calls: %.4f s; with the layout steps run again %.4f s (best of 5)\n",
                total, best, best_laid_out);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
