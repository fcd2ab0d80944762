/*
 * Turns a command's answer into stable text and compares it with a stored JSON file. A store is
 * first filled by parsing and upserting session files; a result passed to expect_golden is then
 * parsed, has its volatile members replaced while it is still a tree, and its paths replaced once
 * it is printed. An update run writes that same normalised text, so both sides of a comparison
 * went through the same steps.
 */
#include "support/golden.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "codex/session_parser.h"
#include "db/session_repository.h"
#include "support/realdata.h"
#include "build_paths.h"

namespace quorvane::testing {
namespace {

const std::filesystem::path kGolden = QUORVANE_TESTS_DIR "/commands/golden";

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again: "a" to "aa" turns "aba" into "aabaa". An empty `from` would match everywhere and never
// end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Volatile members become fixed markers; the token usage keeps only what the clock cannot move.
void normalise(OrderedJson& value, const std::string& key = "") {
    static const std::set<std::string> kVolatile{"importedAt", "latestImportedAt", "votedAt", "capturedAt",
                                                 "bucketStartAt", "sizeBytes", "sizeHuman"};
    if (value.is_object()) {
        // The name updatedAt alone is not treated as volatile, only beside these two members; the
        // assignment also adds it where it was absent.
        if (value.contains("sentiment") && value.contains("votedAt")) value["updatedAt"] = "<time>";
        for (auto& [k, v] : value.items()) {
            // A null stays null, so the golden file still shows whether the value was set.
            if (kVolatile.count(k) && !v.is_null()) v = "<volatile>";
            else normalise(v, k);
        }
        if (key == "tokenUsage") {
            // A copy, because value["ranges"] is replaced below with an object that holds only
            // this range.
            OrderedJson all = value["ranges"]["all"];
            for (auto* list : {&all["projects"], &all["originators"]})
                for (auto& series : *list) series.erase("values");
            all.erase("buckets");
            all.erase("range");
            all.erase("startDate");
            all.erase("endDate");
            OrderedJson ranges = OrderedJson::object();
            ranges["all"] = all;
            value["ranges"] = ranges;
        }
        if (key == "liveRuntime") {
            value["groups"] = "<machine>";
            value["totalRunningSessions"] = "<machine>";
            // Only the number of points is kept: a list of 24 becomes 24.
            value["tokenUsagePoints"] = value["tokenUsagePoints"].size();
        }
        if (value.contains("activeProcesses")) value["activeProcesses"] = "<machine>";
    } else if (value.is_array()) {
        // Elements inherit the array's own key, so the rules chosen by key also reach objects
        // inside a list.
        for (auto& v : value) normalise(v, key);
    }
}

}  // namespace

std::vector<RealSessionFile> real_session_files() {
    const auto gen = real_session_path("generated-codex-0.177.3");
    std::vector<RealSessionFile> files{
        {gen / "exec/codex-home/sessions/2026/12/15/rollout-2026-12-15T19-44-24-01a27b3c-14a0-7541-bb16-b3b76edc986b.jsonl",
         gen / "exec/codex-home"},
        {gen / "app-server/codex-home/sessions/2026/12/15/"
               "rollout-2026-12-15T19-44-40-01a27b3c-53f2-7eb3-89d8-d77854fdb9e9.jsonl",
         gen / "app-server/codex-home"},
    };
    // The third-party session joins when the shared data set is there; the golden answers need it.
    if (public_realdata_present())
        files.push_back({kSharedSessions / "public/codemie-code/rollout-2026-01-02T18-39-45-019b7f94-51b4-7593-922e-ba12b5b73b52.jsonl",
                         kSharedSessions / "public/codemie-code"});
    return files;
}

// GoogleTest's fatal assertions cannot be used in a constructor, so a file that fails to parse is
// reported and skipped, and the others are still stored.
RealDataStore::RealDataStore(std::vector<RealSessionFile> files) {
    for (const auto& real : files) {
        auto parsed = parse_session_file(real.file, real.codex_home);
        EXPECT_TRUE(parsed.ok()) << real.file << ": " << (parsed.ok() ? "" : parsed.error().full());
        if (!parsed.ok()) continue;
        auto stored = db::sessions::upsert_session(store.db(), *parsed);
        EXPECT_TRUE(stored.ok()) << (stored.ok() ? "" : stored.error().full());
    }
    state.database = store.db();
    state.app_data_dir = store.dir();
    // The first file decides the home for the whole state, so the order of the list matters.
    if (!files.empty()) state.codex_home = files[0].codex_home;
}

std::string normalised_answer(const InvokeResult& result, const TempStore& store) {
    auto parsed = parse_json_ordered(result.json);
    EXPECT_TRUE(parsed.ok()) << result.json;
    // An answer that does not parse has already failed the test; it goes on as null and prints as
    // "null".
    OrderedJson value = parsed.ok() ? *parsed : OrderedJson();
    normalise(value);
    std::string text = value.dump(2);
    replace_all(text, store.dir().string(), "<data-dir>");
    // Committed and shared session files print alike, so the answers do not depend on where they lie.
    replace_all(text, kFixtureSessions.string(), "<realdata>");
    replace_all(text, kSharedSessions.string(), "<realdata>");
    return text + "\n";
}

void expect_golden(const std::string& name, const InvokeResult& result, const TempStore& store) {
    // Stops before the update branch, so a rejected command never overwrites a golden file with
    // its error.
    ASSERT_TRUE(result.ok) << name << ": " << result.error_text();
    const std::string actual = normalised_answer(result, store);
    const auto path = kGolden / (name + ".json");
    // Only the exact value "1" rewrites; anything else, such as "true", still compares.
    if (const char* update = std::getenv("QUORVANE_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(path) << actual;
        return;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << name;
}

}  // namespace quorvane::testing
