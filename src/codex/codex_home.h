// The Codex home: where it is, which session files it holds, the session index that names
// threads, and the AGENTS.md instruction files attached to a session. Reading only; every
// file-system or decoding failure here is swallowed per root, line or candidate.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "models/parsed_session.h"

namespace quorvane {

// Session id -> thread name, as the last index line for the id wrote it.
using SessionIndex = std::unordered_map<std::string, std::string>;

// CODEX_HOME when set and not empty, else $HOME/.codex; fails with "HOME is not set".
Result<std::filesystem::path> default_codex_home();

// Every regular *.jsonl file under sessions/ then archived_sessions/, in walk order.
std::vector<std::filesystem::path> list_session_files(const std::filesystem::path& codex_home);

// Read afresh on every call; a missing or unreadable index is the empty index.
SessionIndex load_session_index(const std::filesystem::path& codex_home);

// The session index of one Codex home for a reader that parses many times (the session
// watcher): read again only when the index file itself changed (its identity, size or
// modification time), so an import of a changed session file does not pay for the whole index.
class SessionIndexCache {
public:
    const SessionIndex& current(const std::filesystem::path& codex_home);

private:
    struct Stamp {
        bool exists = false;
        unsigned long long device = 0, inode = 0;
        long long size = 0, modified_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::optional<Stamp> stamp_;
    SessionIndex index_;
};

// 0 to 3 artifacts: global AGENTS.md, the working directory's, and its .codex/AGENTS.md.
std::vector<ParsedMemoryArtifact> collect_memory_artifacts(const std::filesystem::path& codex_home,
                                                           std::string_view cwd,
                                                           std::string_view session_id);

// What the instruction files of a session look like now (type, size and modification time of
// each candidate, or its absence), without reading them: when this differs from what it was at
// the last store, the stored artifacts may be stale. Empty for an empty working directory.
std::string instruction_file_stamps(const std::filesystem::path& codex_home, std::string_view cwd);

}  // namespace quorvane
