// The git command lines run here:
//   git -C ROOT worktree add -b BRANCH -- PATH [BASE]     a new branch, at BASE or at HEAD
//   git -C ROOT worktree add -- PATH BRANCH               an existing branch
//   git -C ROOT worktree add --detach -- PATH COMMIT      a commit, on no branch
//   git -C ROOT worktree remove --force -- PATH
// "--" keeps every path an operand; branch names and bases are refused before git runs when git
// could read them as options.
//
// The snapshot marker, ".quorvane-archive.json" directly inside a snapshot folder:
//   {
//     "archived_at": "<RFC 3339, UTC>",
//     "original_path": "<the worktree's folder before archiving>",
//     "branch_name": "<branch, or \"detached\">",
//     "head_commit": "<commit>" | null,
//     "detached": true | false,                 HEAD on no branch
//     "index_tree": "<tree>" | null,            the staged state
//     "kept_refs": ["refs/quorvane/archive/..."],  keeping head and index from git's pruning
//     "not_kept": ["<phrase>", ...],             what git did not let the snapshot keep
//     "project_name": "<name>" | null,
//     "git_common_dir": "<repository's git folder>" | null,
//     "size_bytes": <bytes of its files> | null
//   }
// two-space indentation, no final newline. Read back, the first three texts are required,
// head_commit may be null or missing, other members are ignored and only white space may follow
// the object. The members after head_commit came later: a marker without them reads them as
// absent, and one without "detached" counts as detached when its branch is "detached" (the name
// earlier markers gave a worktree on no branch).
//
// Snapshot folders are reached below the archive root through descriptors opened without
// following links (projects/tree_copy.h), so a link planted in the archive root never receives a
// snapshot and never makes a removal go elsewhere.
#include "projects/worktree_lifecycle.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "core/fd_write.h"
#include "core/json.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "platform/directory_walk.h"
#include "platform/git.h"
#include "platform/open_file.h"
#include "projects/git_repository.h"
#include "projects/tree_copy.h"
#include "projects/worktree_state.h"

namespace quorvane::projects {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMarkerMaxBytes = std::size_t{1} << 20;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Error failed(const char* call, int errnum, std::string message) { return os_error(call, errnum).context(std::move(message)); }

bool is_ascii_word_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

Status write_marker(int folder, const fs::path& folder_path, const ArchivedWorktreeSnapshotMetadata& metadata) {
    const fs::path marker = folder_path / kArchiveMarkerName;
    const std::string message = fmt::format("failed to write {}", marker.string());
    const std::string name(kArchiveMarkerName);
    // A file of that name copied from the worktree makes way for the real marker.
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return failed("unlinkat", errno, message);
    auto opened = platform::open_at(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (!opened) return std::move(opened).error().context(message);
    const UniqueFd out = std::move(opened).value();
    const std::string text = archive_marker_text(metadata);
    if (auto written = write_all(out.get(), text); !written) return std::move(written).error().context(message);
    return ok_status();
}

// The marker's text in the open folder `folder`; nothing when it is not a regular file there.
std::optional<std::string> read_marker_at(int folder) {
    auto opened =
        platform::open_at(folder, std::string(kArchiveMarkerName), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (!opened) return std::nullopt;
    const UniqueFd in = std::move(opened).value();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMarkerMaxBytes)
        return std::nullopt;
    std::string text;
    char buffer[1 << 14];
    while (true) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n == 0) return text;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMarkerMaxBytes) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

bool starts_like_option(std::string_view text) { return !text.empty() && text.front() == '-'; }

}  // namespace

std::string sanitize_path_segment(std::string_view text) {
    std::string out;
    bool in_run = false;
    for (const char ch : trim(text)) {
        const auto c = static_cast<unsigned char>(ch);
        if (!is_ascii_word_char(c)) {
            in_run = true;
            continue;
        }
        if (in_run && !out.empty()) out += '-';
        in_run = false;
        out += ch;
    }
    return out;
}

std::string project_slug(std::string_view project_name) {
    std::string slug = sanitize_path_segment(project_name);
    return slug.empty() ? "project" : slug;
}

std::string worktree_slug(std::string_view name, std::string_view branch_name) {
    if (std::string slug = sanitize_path_segment(name); !slug.empty()) return slug;
    if (std::string slug = sanitize_path_segment(branch_name); !slug.empty()) return slug;
    return "worktree";
}

bool is_valid_branch_name(std::string_view name) {
    if (name.empty() || name.front() == '-' || name.front() == '/' || name.back() == '/' || name.back() == '.' ||
        name == "@")
        return false;
    if (contains(name, "..") || contains(name, "@{") || contains(name, "//")) return false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || std::string_view(" ~^:?*[\\").find(ch) != std::string_view::npos) return false;
    }
    for (std::size_t start = 0; start < name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view component = name.substr(start, end - start);
        if (component.front() == '.' || ends_with(component, ".lock")) return false;
        start = end + 1;
    }
    return true;
}

Result<fs::path> configured_root(const std::string& root, std::string_view label) {
    if (root.empty()) return Error::format("{} is not configured", label);
    if (root.front() != '/') return Error::format("{} must be an absolute path", label);
    return fs::path(root);
}

bool lies_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // the empty step a trailing separator leaves
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

bool is_main_working_tree(const std::string& path) {
    struct stat st {};
    return ::lstat((fs::path(path) / ".git").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<LinkedWorktreeInfo> create_linked_worktree(const std::string& repo_root, const fs::path& worktree_path,
                                                  const std::string& ref, WorktreeCheckout checkout,
                                                  const std::optional<std::string>& base_ref) {
    if (checkout == WorktreeCheckout::Detached) {
        if (ref.empty() || starts_like_option(ref)) return Error::format("invalid commit: {}", ref);
    } else if (!is_valid_branch_name(ref)) {
        return Error::format("invalid branch name: {}", ref);
    }
    const bool with_base = checkout == WorktreeCheckout::NewBranch && base_ref && !trim(*base_ref).empty();
    if (with_base && starts_like_option(*base_ref)) return Error::format("invalid base ref: {}", *base_ref);

    const fs::path parent = worktree_path.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    const fs::path real_parent = ec ? fs::path() : fs::canonical(parent, ec);
    if (ec) return Error(ec.message()).context(fmt::format("failed to create {}", parent.string()));
    // git lists a worktree by its real path: asking for that one is what lets it be found again.
    const std::string target = (real_parent / worktree_path.filename()).string();

    std::vector<std::string> args = {"-C", repo_root, "worktree", "add"};
    switch (checkout) {
    case WorktreeCheckout::NewBranch:
        args.insert(args.end(), {"-b", ref, "--", target});
        if (with_base) args.push_back(*base_ref);
        break;
    case WorktreeCheckout::ExistingBranch:
        args.insert(args.end(), {"--", target, ref});
        break;
    case WorktreeCheckout::Detached:
        args.insert(args.end(), {"--detach", "--", target, ref});
        break;
    }
    auto run = platform::run_git(args, kGitWorktreeTimeLimit, platform::GitHooks::Repository);
    if (!run) return std::move(run).error().context(fmt::format("failed to create worktree at {}", worktree_path.string()));
    if (!run->status.success())
        return Error::format("git worktree add failed for {}: {}", worktree_path.string(), utf8_lossy(run->err));

    for (LinkedWorktreeInfo& info : TRY(list_linked_worktrees(repo_root)))
        if (info.path == target) return std::move(info);
    return Error("created worktree was not visible after git worktree add");
}

Status remove_linked_worktree(const std::string& repo_root, const std::string& worktree_path) {
    auto run = platform::run_git({"-C", repo_root, "worktree", "remove", "--force", "--", worktree_path},
                                 kGitWorktreeTimeLimit);
    if (!run) return std::move(run).error().context(fmt::format("failed to remove git worktree {}", worktree_path));
    if (!run->status.success())
        return Error::format("git worktree remove failed for {}: {}", worktree_path, utf8_lossy(run->err));
    return ok_status();
}

std::string archive_marker_text(const ArchivedWorktreeSnapshotMetadata& metadata) {
    const auto text_or_null = [](const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); };
    OrderedJson j = OrderedJson::object();
    j["archived_at"] = metadata.archived_at;
    j["original_path"] = metadata.original_path;
    j["branch_name"] = metadata.branch_name;
    j["head_commit"] = text_or_null(metadata.head_commit);
    j["detached"] = metadata.detached;
    j["index_tree"] = text_or_null(metadata.index_tree);
    j["kept_refs"] = metadata.kept_refs;
    j["not_kept"] = metadata.not_kept;
    j["project_name"] = text_or_null(metadata.project_name);
    j["git_common_dir"] = text_or_null(metadata.git_common_dir);
    j["size_bytes"] = metadata.size_bytes ? OrderedJson(*metadata.size_bytes) : OrderedJson(nullptr);
    return pretty_json(j);
}

namespace {

std::vector<std::string> texts_of(const Json& j, std::string_view key, bool (*keep)(std::string_view)) {
    std::vector<std::string> out;
    const Json* list = json_member(j, key);
    if (!list || !list->is_array()) return out;
    for (const Json& item : *list)
        if (item.is_string() && keep(item.get_ref<const std::string&>())) out.push_back(item.get<std::string>());
    return out;
}

}  // namespace

std::optional<ArchivedWorktreeSnapshotMetadata> parse_archive_marker(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& j = *parsed;
    auto archived_at = json_string(j, "archived_at");
    auto original_path = json_string(j, "original_path");
    auto branch_name = json_string(j, "branch_name");
    if (!archived_at || !original_path || !branch_name) return std::nullopt;
    ArchivedWorktreeSnapshotMetadata out;
    out.archived_at = std::move(*archived_at);
    out.original_path = std::move(*original_path);
    out.branch_name = std::move(*branch_name);
    if (const Json* head = json_member(j, "head_commit"); head && !head->is_null()) {
        if (!head->is_string()) return std::nullopt;
        out.head_commit = head->get<std::string>();
        // It becomes the start of a branch on the git command line.
        if (starts_like_option(*out.head_commit)) return std::nullopt;
    }
    const Json* detached = json_member(j, "detached");
    out.detached = detached && detached->is_boolean() ? detached->get<bool>() : out.branch_name == "detached";
    if (auto tree = json_string(j, "index_tree"); tree && is_object_id(*tree)) out.index_tree = std::move(*tree);
    out.kept_refs = texts_of(j, "kept_refs", is_snapshot_ref);
    out.not_kept = texts_of(j, "not_kept", [](std::string_view) { return true; });
    out.project_name = json_string(j, "project_name");
    if (auto dir = json_string(j, "git_common_dir"); dir && !dir->empty() && dir->front() == '/') out.git_common_dir = std::move(*dir);
    if (const Json* size = json_member(j, "size_bytes"); size && size->is_number_unsigned())
        out.size_bytes = size->get<std::uint64_t>();
    return out;
}

Result<ArchivedWorktreeSnapshotMetadata> read_archive_marker(const fs::path& folder) {
    const fs::path marker = folder / kArchiveMarkerName;
    auto dir = platform::open_file(folder, kDirectoryFlags);
    std::optional<std::string> text;
    if (dir) text = read_marker_at(dir->get());
    if (!text) return Error::format("failed to read {}", marker.string());
    auto metadata = parse_archive_marker(*text);
    if (!metadata) return Error::format("failed to parse {}", marker.string());
    return std::move(*metadata);
}

Result<fs::path> archive_worktree_snapshot(const fs::path& worktree, const fs::path& archive_root,
                                           const std::string& project_folder, const std::string& name,
                                           ArchivedWorktreeSnapshotMetadata metadata) {
    UniqueFd project = TRY(open_directory_steps(archive_root, {project_folder}, true));
    const fs::path base = archive_root / project_folder;
    std::string chosen = name;
    // Private until it is whole; then it takes the worktree folder's own mode.
    for (int n = 2; ::mkdirat(project.get(), chosen.c_str(), 0700) != 0; ++n) {
        if (errno != EEXIST || n > 10000)
            return failed("mkdirat", errno, fmt::format("failed to create {}", (base / chosen).string()));
        chosen = fmt::format("{}-{}", name, n);
    }
    const fs::path folder = base / chosen;
    auto written = [&]() -> Status {
        auto snapshot = platform::open_directory_at(project.get(), chosen);
        if (!snapshot) return std::move(snapshot).error().context(fmt::format("failed to create {}", folder.string()));
        metadata.size_bytes = TRY(copy_directory_into(worktree, snapshot->get(), folder));
        TRY_STATUS(write_marker(snapshot->get(), folder, metadata));
        return copy_folder_mode(worktree, snapshot->get(), folder);
    }();
    if (!written) {
        // Half a snapshot is no snapshot: it would be listed and restored as if whole.
        if (auto removed = remove_tree_at(project.get(), chosen, folder); !removed)
            return std::move(written).error().add_context(removed.error().full());
        return std::move(written).error();
    }
    return folder;
}

Status restore_archived_snapshot(const fs::path& snapshot, const fs::path& worktree) {
    TRY(copy_directory_contents(snapshot, worktree));
    // The marker describes the snapshot, not the worktree; left behind it would only confuse.
    (void)::unlink((worktree / kArchiveMarkerName).c_str());
    auto top = platform::open_file(worktree, kDirectoryFlags);
    if (!top) return std::move(top).error().context(fmt::format("failed to restore {}", worktree.string()));
    return copy_folder_mode(snapshot, top->get(), worktree);
}

Status remove_archive_snapshot(const std::string& folder) {
    const Error refused = Error::format("refusing to remove {}: not an archive snapshot", folder);
    const fs::path path(folder);
    const fs::path project_path = path.parent_path();
    const std::string name = path.filename().string();
    const std::string project = project_path.filename().string();
    const auto is_step = [](const std::string& step) { return !step.empty() && step != "." && step != ".."; };
    if (folder.empty() || folder.front() != '/' || !is_step(name) || !is_step(project)) return refused;
    const std::string removing = fmt::format("failed to remove {}", folder);

    // The root it was written under is a place the user chose, reached as configured; the
    // project folder, the snapshot folder and all below them are entered without following links.
    const fs::path root = project_path.parent_path();
    auto opened = platform::open_file(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!opened) {
        if (errno == ENOENT) return ok_status();
        return std::move(opened).error().context(removing);
    }
    const UniqueFd root_fd = std::move(opened).value();
    struct stat st {};
    if (::fstatat(root_fd.get(), project.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return ok_status();
        return failed("fstatat", errno, removing);
    }
    // Why the refusal: the log says, the page shows the refusal alone.
    const auto not_a_folder = [&](const fs::path& at, mode_t mode) {
        return Error::format("{} is {}", at.string(), S_ISLNK(mode) ? "a link" : "not a folder").context(refused.message());
    };
    if (!S_ISDIR(st.st_mode)) return not_a_folder(project_path, st.st_mode);
    auto entered = platform::open_directory_at(root_fd.get(), project);
    if (!entered) return std::move(entered).error().context(refused.message());
    const UniqueFd parent = std::move(entered).value();
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return ok_status();
        return failed("fstatat", errno, removing);
    }
    if (!S_ISDIR(st.st_mode)) return not_a_folder(path, st.st_mode);
    {
        auto dir = platform::open_directory_at(parent.get(), name);
        if (!dir) return refused;
        const auto text = read_marker_at(dir->get());
        if (!text || !parse_archive_marker(*text)) return refused;
    }
    return remove_tree_at(parent.get(), name, path);
}

}  // namespace quorvane::projects
