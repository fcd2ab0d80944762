#include "codex/codex_home.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "core/home_dir.h"
#include "core/json.h"
#include "core/text.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Instruction files above this size are not attached: a session should not carry a stray
// multi-gigabyte file named AGENTS.md into the store.
constexpr std::uintmax_t kMaxInstructionFileBytes = 1024 * 1024;

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

std::int64_t count_lines(std::string_view text) {
    if (text.empty()) return 0;
    std::int64_t lines = 0;
    for (char c : text)
        if (c == '\n') ++lines;
    if (text.back() != '\n') ++lines;
    return lines;
}

void walk(const fs::path& dir, std::vector<fs::path>& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::directory_entry& entry = *it;
        std::error_code tec;
        fs::file_status st = entry.symlink_status(tec);
        if (tec) continue;
        if (fs::is_directory(st)) {
            walk(entry.path(), out);
        } else if (fs::is_regular_file(st)) {
            const fs::path& p = entry.path();
            std::string name = p.filename().string();
            // ".jsonl" alone is a hidden file without an extension.
            if (name.size() > 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0) out.push_back(p);
        }
    }
}

}  // namespace

Result<fs::path> default_codex_home() {
    // An empty CODEX_HOME is treated as unset: the empty path would make every later lookup
    // relative to the process's working directory.
    const char* codex_home = std::getenv("CODEX_HOME");
    if (codex_home && *codex_home) return fs::path(codex_home);
    if (auto home = home_directory()) return *home / ".codex";
    return Error("HOME is not set");
}

std::vector<fs::path> list_session_files(const fs::path& codex_home) {
    std::vector<fs::path> out;
    for (const char* root_name : {"sessions", "archived_sessions"}) {
        fs::path root = codex_home / root_name;
        std::error_code ec;
        fs::file_status st = fs::status(root, ec);  // follows a root that is a link
        if (ec || !fs::exists(st)) continue;
        if (fs::is_directory(st)) walk(root, out);
    }
    return out;
}

SessionIndex load_session_index(const fs::path& codex_home) {
    SessionIndex index;
    auto text = read_whole_file(codex_home / "session_index.jsonl");
    if (!text || !is_valid_utf8(*text)) return index;
    std::string_view rest = *text;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto parsed = parse_json(line);
        if (!parsed || !parsed->is_object()) continue;
        const Json* id = json_member(*parsed, "id");
        if (!id || !id->is_string()) continue;
        const Json* name = json_member(*parsed, "thread_name");
        if (!name || name->is_null()) continue;
        if (!name->is_string()) continue;
        index[id->get<std::string>()] = name->get<std::string>();
    }
    return index;
}

std::vector<ParsedMemoryArtifact> collect_memory_artifacts(const fs::path& codex_home,
                                                           std::string_view cwd,
                                                           std::string_view session_id) {
    std::vector<ParsedMemoryArtifact> out;
    if (cwd.empty()) return out;
    fs::path workdir{std::string(cwd)};
    const std::pair<const char*, fs::path> candidates[] = {
        {"global", codex_home / "AGENTS.md"},
        {"workspace", workdir / "AGENTS.md"},
        {"workspace", workdir / ".codex" / "AGENTS.md"},
    };
    std::set<fs::path> seen;
    for (const auto& [scope, path] : candidates) {
        std::error_code ec;
        fs::path canonical = fs::canonical(path, ec);
        if (ec) continue;
        if (!seen.insert(canonical).second) continue;
        struct stat st {};
        if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (static_cast<std::uintmax_t>(st.st_size) > kMaxInstructionFileBytes) continue;
        auto content = read_whole_file(canonical);
        if (!content || !is_valid_utf8(*content)) continue;
        ParsedMemoryArtifact artifact;
        artifact.session_id = std::string(session_id);
        artifact.scope = scope;
        artifact.path = utf8_lossy(canonical.string());
        artifact.byte_count = static_cast<std::int64_t>(content->size());
        artifact.line_count = count_lines(*content);
        artifact.content = std::move(*content);
        out.push_back(std::move(artifact));
    }
    return out;
}

}  // namespace quorvane
