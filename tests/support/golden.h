// Golden answers: page commands answered over the real session files of the shared data set,
// compared with reviewed JSON files under tests/commands/golden/. Members that depend on the
// clock, the machine or the temporary directory are normalised first.
// QUORVANE_UPDATE_GOLDEN=1 rewrites the golden files (review the diff by hand).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "support/invoke.h"
#include "support/temp_store.h"

namespace quorvane::testing {

struct RealSessionFile {
    std::filesystem::path file;
    std::filesystem::path codex_home;
};

// The real session files the golden answers are made from.
std::vector<RealSessionFile> real_session_files();

// A temporary store holding the real session files (parsed and written through the write path)
// and an application state over it.
class RealDataStore {
public:
    explicit RealDataStore(std::vector<RealSessionFile> files = real_session_files());
    TempStore store;
    AppState state;
};

// The answer's JSON, normalised, pretty-printed.
std::string normalised_answer(const InvokeResult& result, const TempStore& store);

// Compares the normalised answer with golden/<name>.json (or rewrites it, see above).
void expect_golden(const std::string& name, const InvokeResult& result, const TempStore& store);

}  // namespace quorvane::testing
