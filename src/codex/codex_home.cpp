/*
 * Finds the session files of a Codex home, reads the index that names its threads, and gathers the
 * instruction files that belong to a session. Lookups start from the home directory, and a file
 * that is missing or unreadable is left out rather than reported. Two cheap change tests rest on
 * stat data: the index cache rereads its file when the stamp differs, and the instruction stamps
 * let a caller see that stored copies may be stale. Collecting and stamping walk the same
 * candidate list, so they look at the same paths.
 */
#include "codex/codex_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "core/home_dir.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/open_file.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Instruction files above this size are not attached: a session should not carry a stray
// multi-gigabyte file named AGENTS.md into the store.
constexpr std::uintmax_t kMaxInstructionFileBytes = 1024 * 1024;

// The session index is a .jsonl path like the session files: a FIFO or device under that name
// must not block the capture, so it is opened without waiting and read only when regular.
std::optional<std::string> read_regular_file(const fs::path& path) {
    auto opened = platform::open_file(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (!opened) return std::nullopt;
    const int fd = opened->get();
    std::optional<std::string> text;
    struct stat st {};
    // The type is asked of the open descriptor, not of the path, so the file that was checked is
    // the file that is read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.emplace();
        // The size is just a reservation; the loop reads to the end of the file, so an index that
        // grows meanwhile is still taken as far as it reaches.
        text->reserve(static_cast<std::size_t>(st.st_size));
        char chunk[64 * 1024];
        while (true) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // A failed read drops what was gathered, so the caller gets no index rather than a
                // partial one.
                text.reset();
                break;
            }
            if (n == 0) break;
            text->append(chunk, static_cast<std::size_t>(n));
        }
    }
    return text;
}

// The instruction files a session may carry, in the order they are attached.
std::array<std::pair<const char*, fs::path>, 3> memory_candidates(const fs::path& codex_home, std::string_view cwd) {
    fs::path workdir{std::string(cwd)};
    return {{
        {"global", codex_home / "AGENTS.md"},
        {"workspace", workdir / "AGENTS.md"},
        {"workspace", workdir / ".codex" / "AGENTS.md"},
    }};
}

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// Counts a last line without a newline as a line: "a\nb" and "a\nb\n" both give 2, a lone newline
// gives 1.
std::int64_t count_lines(std::string_view text) {
    if (text.empty()) return 0;
    std::int64_t lines = 0;
    for (char c : text)
        if (c == '\n') ++lines;
    if (text.back() != '\n') ++lines;
    return lines;
}

// Collects session files depth first. symlink_status does not follow links, so linked files and
// directories below the root are skipped and a link cycle cannot trap the recursion. An error in
// one directory ends that directory alone; paths already found stay in out.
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

// Takes the index line by line, skipping a line that is not a JSON object with a string id and a
// string thread_name. Invalid UTF-8 anywhere in the file gives the empty index.
SessionIndex load_session_index(const fs::path& codex_home) {
    SessionIndex index;
    auto text = read_regular_file(codex_home / "session_index.jsonl");
    if (!text || !is_valid_utf8(*text)) return index;
    std::string_view rest = *text;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        // Without a newline nl is npos and substr takes the whole rest, so an unterminated last
        // line is read too.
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
        // Assignment lets a later line replace an earlier name; a later line whose name is null or
        // missing was skipped above and leaves the earlier one standing.
        index[id->get<std::string>()] = name->get<std::string>();
    }
    return index;
}

// Returns a reference into the cache, whose content the next call may replace. A missing file has
// the default stamp, which equals itself next time, so its absence is cached as well. Nothing
// locks here, so calls on one cache must not overlap.
const SessionIndex& SessionIndexCache::current(const fs::path& codex_home) {
    Stamp now;
    struct stat st {};
    if (::stat((codex_home / "session_index.jsonl").c_str(), &st) == 0) {
        now = Stamp{true, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                    static_cast<long long>(st.st_size),
                    static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
    if (!stamp_ || !(*stamp_ == now)) {
        // The stamp was taken before this read. If the file changes in between, the stored stamp
        // is the older one and the next call reads again; stamping afterwards could hide the
        // change.
        index_ = load_session_index(codex_home);
        stamp_ = now;
    }
    return index_;
}

std::vector<ParsedMemoryArtifact> collect_memory_artifacts(const fs::path& codex_home,
                                                           std::string_view cwd,
                                                           std::string_view session_id) {
    std::vector<ParsedMemoryArtifact> out;
    // Without a working directory nothing is attached, not even the global file.
    if (cwd.empty()) return out;
    std::set<fs::path> seen;
    for (const auto& [scope, path] : memory_candidates(codex_home, cwd)) {
        std::error_code ec;
        fs::path canonical = fs::canonical(path, ec);
        if (ec) continue;
        // Candidates can be one file: with the default home and the home directory as cwd, the
        // global file and the .codex/AGENTS.md of the workspace coincide. The first in candidate
        // order wins, so it keeps the scope "global".
        if (!seen.insert(canonical).second) continue;
        struct stat st {};
        if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Checked before reading, so an oversized file is not loaded; one of exactly 1 MiB is
        // still attached.
        if (static_cast<std::uintmax_t>(st.st_size) > kMaxInstructionFileBytes) continue;
        auto content = read_whole_file(canonical);
        if (!content || !is_valid_utf8(*content)) continue;
        ParsedMemoryArtifact artifact;
        artifact.session_id = std::string(session_id);
        artifact.scope = scope;
        artifact.path = utf8_lossy(canonical.string());
        // Both counts must be taken before content is moved into the artifact below.
        artifact.byte_count = static_cast<std::int64_t>(content->size());
        artifact.line_count = count_lines(*content);
        artifact.content = std::move(*content);
        out.push_back(std::move(artifact));
    }
    return out;
}

std::string instruction_file_stamps(const fs::path& codex_home, std::string_view cwd) {
    std::string out;
    if (cwd.empty()) return out;
    for (const auto& candidate : memory_candidates(codex_home, cwd)) {
        const fs::path& path = candidate.second;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // An absent candidate still takes a line, so the position tells which file a stamp
            // belongs to and a file moving from one candidate path to another changes the result.
            out += "-\n";
            continue;
        }
        // Just the type bits of the mode are written, so a permission change alone does not alter
        // the stamp.
        out += fmt::format("{} {} {}.{}\n", static_cast<unsigned>(st.st_mode & S_IFMT), st.st_size,
                           st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    return out;
}

}  // namespace quorvane
