/*
 * Finds Codex session files in a user's home, lists those that ran inside given roots, copies a
 * chosen one into a managed home and replays a parsed session into the thread database. Listing
 * and importing parse the files the same way, but the import selects by thread id alone and
 * returns the parsed session with the copy's path. Storing takes such a session and writes its
 * prompts as turns, with replies and commands as items under them. The import opens and checks the
 * index first, then copies, then appends the name, so a name is not written for a copy that
 * failed.
 */
#include "threads/external_threads.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codex/codex_home.h"
#include "codex/session_parser.h"
#include "core/fd_write.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "db/project_thread_repository.h"
#include "models/injected_context.h"
#include "models/parsed_session.h"
#include "platform/file_copy.h"
#include "platform/open_file.h"
#include "platform/temp_file.h"
#include "threads/managed_home.h"

namespace quorvane::threads {
namespace {

namespace fs = std::filesystem;

// Compares whole path components, so a folder named "archived_sessions_old" does not count.
bool under_archived_sessions(const fs::path& file) {
    for (const auto& part : file)
        if (part == "archived_sessions") return true;
    return false;
}

// The character after the prefix must be a slash, so root "/a/b" takes "/a/b/c" but not "/a/bc",
// where cwd[4] is 'c'. Roots are compared as written and have to come without a trailing slash.
bool inside_a_root(const std::string& cwd, const std::vector<std::string>& roots) {
    for (const auto& root : roots)
        if (cwd == root || (cwd.size() > root.size() && cwd.starts_with(root) && cwd[root.size()] == '/')) return true;
    return false;
}

// Reads from the descriptor's current offset to the end. A read interrupted by a signal is
// retried; any other failure drops what was gathered so far.
Result<std::string> read_all(int fd) {
    std::string text;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error("read", errno);
        if (n == 0) return text;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// The rollout, read through a descriptor that refuses a link or anything but a regular file (a
// FIFO would block the import), into a private temporary file renamed over the target.
Status copy_rollout(const fs::path& source, const fs::path& target) {
    auto failed = [&](Error error) {
        return std::move(error).context(
            fmt::format("failed to copy imported thread from {} to {}", source.string(), target.string()));
    };
    // O_NONBLOCK lets the open of a FIFO return at once, so the fstat check below gets to refuse
    // it. Checking the open descriptor rather than the path means the file checked is the file
    // copied.
    auto opened = platform::open_file(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (!opened) return failed(std::move(opened).error());
    const UniqueFd in = std::move(opened).value();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return failed(os_error("fstat", errno));
    if (!S_ISREG(st.st_mode)) return failed(Error("not a regular file"));

    // The temporary file sits in the target's own folder, because a rename replaces its target
    // atomically only within one filesystem.
    auto made = platform::create_temp_file(target.parent_path(), "." + target.filename().string() + ".");
    if (!made) return failed(std::move(made).error());
    const UniqueFd out = std::move(made->fd);
    const fs::path temp = std::move(made->path);
    // Removes the temporary file on each failure after its creation. The error is built before
    // this is called, so unlink cannot overwrite the errno it reports.
    auto discard = [&](Error error) {
        ::unlink(temp.c_str());
        return failed(std::move(error));
    };
    if (auto copied = platform::copy_file_bytes(in.get(), out.get()); !copied) return discard(std::move(copied).error());
    // The bytes are flushed before the rename, so the final name does not appear ahead of its
    // contents after a crash.
    if (::fsync(out.get()) != 0) return discard(os_error("fsync", errno));
    if (auto renamed = platform::rename_file(temp, target); !renamed) return discard(std::move(renamed).error());
    return ok_status();
}

// Codex writes its own context (environment, instruction files) as user-role messages before
// the prompt; the preview is what the user typed.
std::optional<std::string> first_prompt(const ParsedSession& session) {
    for (const auto& message : session.conversation_messages)
        if (message.role == "user" && !is_injected_by_codex(message.content)) return message.content;
    return std::nullopt;
}

}  // namespace

std::vector<ExternalCodexThreadSummary> list_external_threads(const fs::path& user_codex_home,
                                                              const std::vector<std::string>& roots) {
    const SessionIndex index = load_session_index(user_codex_home);
    std::vector<ExternalCodexThreadSummary> found;
    for (const auto& file : list_session_files(user_codex_home)) {
        auto parsed = parse_session_file(file, user_codex_home, index);
        // A file that does not parse is passed over, so one damaged session does not spoil the
        // whole list.
        if (!parsed || !inside_a_root(parsed->cwd, roots)) continue;
        ExternalCodexThreadSummary summary;
        summary.id = parsed->id;
        summary.title = parsed->title;
        summary.cwd = parsed->cwd;
        summary.source_path = file.string();
        summary.started_at = parsed->started_at;
        summary.updated_at = parsed->updated_at;
        summary.preview = first_prompt(*parsed);
        summary.is_archived = under_archived_sessions(file);
        found.push_back(std::move(summary));
    }
    // Newest first, with undated threads at the end. Two undated threads compare as equal in both
    // directions, as a strict ordering requires, and the stable sort keeps them in the order they
    // were found.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (!a.updated_at || !b.updated_at) return a.updated_at.has_value() && !b.updated_at.has_value();
        return *a.updated_at > *b.updated_at;
    });
    return found;
}

Result<ImportedRollout> import_external_thread(const fs::path& user_codex_home, const fs::path& managed_home,
                                               const std::string& external_thread_id,
                                               const std::optional<std::string>& title) {
    const Error not_found(fmt::format("external Codex thread was not found: {}", external_thread_id));
    // The id names the copy's file: one plain component, or it could point anywhere.
    if (!is_safe_path_component(external_thread_id)) return not_found;

    std::optional<fs::path> source;
    ImportedRollout imported;
    const SessionIndex index = load_session_index(user_codex_home);
    for (const auto& file : list_session_files(user_codex_home)) {
        auto parsed = parse_session_file(file, user_codex_home, index);
        if (parsed && parsed->id == external_thread_id) {
            source = file;
            // The preview has to be taken before the next line moves the session out of `parsed`.
            // The first file with the id wins and ends the search.
            imported.preview = first_prompt(*parsed);
            imported.session = std::move(*parsed);
            break;
        }
    }
    if (!source) return not_found;
    imported.name = title;
    // A title given by the caller wins; the user's own index is asked only without one, and an
    // empty name there counts as none.
    if (auto named = index.find(external_thread_id); !imported.name && named != index.end() && !named->second.empty())
        imported.name = named->second;

    const fs::path folder =
        managed_home / (under_archived_sessions(*source) ? "archived_sessions" : "sessions") / "imported";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error(ec.message()).context(fmt::format("failed to create {}", folder.string()));

    // The index is opened, and its text checked, before anything is copied: one it cannot take a
    // line into leaves the import undone rather than a copy Codex would not find a name for.
    const fs::path index_path = managed_home / "session_index.jsonl";
    auto index_failed = [&](Error error) {
        return std::move(error).context(fmt::format("failed to update {}", index_path.string()));
    };
    // O_APPEND puts the later write at the end of the file as it is at that moment, even if it
    // grew after the read below. The same descriptor serves the check and the write, so both
    // concern the same file.
    auto index_opened = platform::open_file(index_path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!index_opened) return index_failed(std::move(index_opened).error());
    const UniqueFd index_fd = std::move(index_opened).value();
    struct stat st {};
    if (::fstat(index_fd.get(), &st) != 0) return index_failed(os_error("fstat", errno));
    if (!S_ISREG(st.st_mode)) return index_failed(Error("not a regular file"));
    auto existing = read_all(index_fd.get());
    if (!existing) return index_failed(std::move(existing).error());
    if (!is_valid_utf8(*existing)) return index_failed(Error("the session index is not valid UTF-8"));

    // Codex resumes a thread only from a file of its own canonical name ("rollout-{time}-{id}.jsonl"),
    // so the copy keeps the name Codex gave the source.
    const std::string source_name = source->filename().string();
    // For id "abc", "rollout-T-abc.jsonl" keeps its name, while "notes.jsonl" becomes "abc.jsonl".
    // The id was checked as a single path component above, so the built name stays inside
    // `folder`.
    const bool canonical = source_name.starts_with("rollout-") && source_name.ends_with("-" + external_thread_id + ".jsonl");
    const fs::path target = folder / (canonical ? source_name : external_thread_id + ".jsonl");
    TRY_STATUS(copy_rollout(*source, target));

    imported.copy = target;
    // Without a name the index gets no line, and the copy alone is the result.
    if (!imported.name) return imported;
    // One appended line, never a rewrite: lines Codex or another import wrote meanwhile stay.
    std::string line;
    // If the last line lacks its line feed, the new entry starts with one; otherwise two JSON
    // objects would share a line.
    if (!existing->empty() && existing->back() != '\n') line += '\n';
    line += compact_json(Json{{"id", external_thread_id}, {"thread_name", *imported.name}});
    line += '\n';
    if (auto written = write_all(index_fd.get(), line); !written) return index_failed(std::move(written).error());
    return imported;
}

Status store_imported_history(const Database& db, const std::string& thread_id, const ParsedSession& session) {
    // Messages and commands in the order they happened; a message before a command of the same
    // instant, as Codex writes the one that asked for it first.
    enum class Kind { message, command };  // in this order at one instant
    // `at` is an index into the messages or the tool calls, depending on `kind`, so sorting moves
    // these small steps and leaves the session untouched.
    struct Step {
        std::string time;
        Kind kind;
        std::size_t at;
    };
    std::vector<Step> steps;
    for (std::size_t i = 0; i < session.conversation_messages.size(); ++i)
        steps.push_back({session.conversation_messages[i].event_time.value_or(""), Kind::message, i});
    for (std::size_t i = 0; i < session.tool_calls.size(); ++i) {
        const ParsedToolCall& call = session.tool_calls[i];
        // Calls without an extracted command are left out. A command is placed by its start time,
        // else by its event time; with neither, its empty string sorts before every dated step.
        if (call.extracted_command)
            steps.push_back({call.started_at.value_or(call.event_time.value_or("")), Kind::command, i});
    }
    // Times are compared as text, which is chronological only while they share one format. A
    // prompt at T1 with a reply and a command both at T2 comes out as prompt, reply, command.
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
        return a.time != b.time ? a.time < b.time : a.kind < b.kind;
    });

    // One transaction on one connection: a long conversation stores in one commit, and a row the
    // store refuses leaves none of the history behind.
    auto conn = TRY(db.connect());
    return conn.transaction([&]() -> Status {
        std::optional<std::int64_t> turn;
        // The sequence is read once and counted up locally for each item: starting at 5, a reply
        // takes 5 and the next command 6. Skipped steps use no number.
        std::int64_t sequence = TRY(db::project_threads::next_project_thread_sequence(conn, thread_id));
        for (const Step& step : steps) {
            if (step.kind == Kind::message) {
                const ParsedConversationMessage& message = session.conversation_messages[step.at];
                if (message.role == "user") {
                    // Injected context opens no turn, so whatever follows it stays with the turn
                    // before.
                    if (is_injected_by_codex(message.content)) continue;
                    // Asked afresh for each prompt on the transaction's own connection, which sees
                    // the turns inserted so far, so consecutive prompts get different indexes.
                    turn = TRY(db::project_threads::next_project_thread_turn_index(conn, thread_id));
                    TRY_STATUS(db::project_threads::insert_project_thread_turn(conn, thread_id, *turn, message.content,
                                                                               "completed"));
                    continue;
                }
                // Items need a turn to belong to: replies before the first real prompt are
                // dropped, as are blank ones and messages of other roles.
                if (message.role != "assistant" || !turn || trim(message.content).empty()) continue;
                const std::string id = fmt::format("imported-message-{}", message.sequence);
                const Json item{{"type", "agentMessage"}, {"id", id}, {"text", message.content}};
                (void)TRY(db::project_threads::insert_project_thread_item(conn, thread_id, turn, sequence++,
                                                                          "agentMessage", id, item, message.content));
                continue;
            }
            if (!turn) continue;
            const ParsedToolCall& call = session.tool_calls[step.at];
            Json item{{"type", "commandExecution"},
                      {"id", call.call_id},
                      {"command", *call.extracted_command},
                      {"aggregatedOutput", call.output_text},
                      {"status", "completed"}};
            // The key is present even when the exit code is unknown, as null, so an unknown code
            // cannot pass for 0.
            item["exitCode"] = call.exit_code ? Json(*call.exit_code) : Json(nullptr);
            (void)TRY(db::project_threads::insert_project_thread_item(conn, thread_id, turn, sequence++,
                                                                      "commandExecution", call.call_id, item,
                                                                      *call.extracted_command));
        }
        return ok_status();
    });
}

}  // namespace quorvane::threads
