// The user's own Codex conversations seen from a project, and their import into the managed home:
// which rollouts count as the project's, what the copy, the index and the store get, and every
// refused input leaving nothing copied.
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app_state/capture.h"
#include "app_state/thread_operations.h"
#include "db/project_repository.h"
#include "db/project_thread_repository.h"
#include "models/project_records.h"
#include "support/codex_fixture.h"
#include "support/codex_logins.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"
#include "threads/managed_home.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// A rollout line of one message of `role` ("user" or "assistant").
std::string message(const char* time, const char* role, const char* text) {
    // The content type follows the role: "user" gives input_text, anything else output_text. The
    // role is wrapped in a string_view because comparing two const char* would compare addresses.
    // The text goes into the JSON unescaped, so callers must pass none with quotes, backslashes or
    // line breaks.
    return fmt::format(R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"message","role":"{}","content":[{{"type":"{}","text":"{}"}}]}}}})",
                       time, role, std::string_view(role) == "user" ? "input_text" : "output_text", text);
}

// Fixture shared by the tests: a temporary store, a user's Codex home beside the application's
// data directory, and one project with a live and an archived worktree. gtest builds a new one for
// each test, so threads, copies and index lines never carry over from one test to the next.
struct ThreadImport : ::testing::Test {
    testing::TempStore store;
    AppState state;
    std::string project_id;
    std::string worktree_id;

    void SetUp() override {
        state.database = store.db();
        // The data directory and the user's home are separate folders below one temporary
        // directory, so a copied rollout can be told from its source by path alone.
        state.app_data_dir = store.dir() / "data";
        state.codex_home = store.dir() / "user-codex";
        fs::create_directories(state.codex_home);
        std::ofstream(state.codex_home / "auth.json") << R"({"OPENAI_API_KEY":"sk-test-login-key"})";
        auto project = db::projects::upsert_managed_project(store.db(), "Repo", "/r/repo", "/r/repo/.git",
                                                            std::nullopt);
        ASSERT_TRUE(project);
        project_id = project->id;
        // Both worktrees go in as live ones; "old" is archived in the loop below, which gives the
        // project a former folder, /r/old-wt, as well as a snapshot path, /r/snap/old.
        auto trees = db::projects::replace_active_project_worktrees(store.db(),
            project_id, {LinkedWorktreeInfo{"wt", "/r/wt", "wt"}, LinkedWorktreeInfo{"old", "/r/old-wt", "old"}});
        // A failed ASSERT here ends SetUp, and gtest then skips the test body, so no test runs
        // with an empty worktree_id because of a failed insert.
        ASSERT_TRUE(trees && trees->size() == 2);
        // Rows are picked by name, so the tests do not depend on the order in which the store
        // returns them.
        for (const auto& t : *trees) {
            if (t.name == "wt") worktree_id = t.id;
            if (t.name == "old") {
                ASSERT_TRUE(db::projects::mark_project_worktree_archived(store.db(), t.id, "/r/snap/old",
                                                                         "2026-01-01T00:00:00Z"));
            }
        }
    }

    // A rollout of one user message in `folder` ("sessions" or "archived_sessions") of the user's home.
    fs::path rollout(const std::string& id, const std::string& cwd, const std::string& time,
                     const std::string& folder = "sessions") {
        // The day folder is fixed whatever `time` says; the time goes only into the lines. Lines
        // are appended, so a second call with the same id and folder lengthens the first file
        // instead of replacing it.
        const fs::path file = testing::day_file(state.codex_home / folder, "2026/12/15", id);
        testing::append_line(file, testing::session_meta_line(id, time, cwd));
        // The prompt carries the id, so an expected preview or title such as "Question of ext-1"
        // shows which rollout it was read from.
        testing::append_line(file, fmt::format(R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"message","role":"user","content":[{{"type":"input_text","text":"Question of {}"}}]}}}})",
                                               time, id));
        return file;
    }

    // The home that imports of this project write to. Asking for the path does not need an import
    // first: the refusal test uses it before anything was copied.
    fs::path managed_home() const {
        return *threads::app_managed_codex_home(state.app_data_dir, project_id, "current-live-auth");
    }

    // Lists the rollout files in the managed home. A folder that does not exist sets `ec` and ends
    // its loop at once, so a home never written to gives an empty list. session_index.jsonl lies
    // outside both folders and is not counted.
    std::vector<fs::path> copies() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto* folder : {"sessions", "archived_sessions"})
            for (fs::recursive_directory_iterator it(managed_home() / folder, ec), end; !ec && it != end; it.increment(ec))
                if (it->is_regular_file()) out.push_back(it->path());
        return out;
    }

    // Names just the project and the conversation. Worktree and title stay empty, so the import
    // must work them out itself; tests that want to choose them set the fields afterwards.
    ProjectThreadImport import_of(const std::string& id) const { return ProjectThreadImport{project_id, {}, {}, id, {}}; }
};

// Each left-out rollout differs from a listed one in its folder or its content. Most of them are
// also newer than all the listed ones, so one let in by mistake would show up at the front.
TEST_F(ThreadImport, OnlyConversationsInTheProjectsLiveFoldersAreListedNewestFirst) {
    rollout("in-root", "/r/repo", "2026-12-15T10:00:00.000Z");
    rollout("below-root", "/r/repo/src/deep", "2026-12-15T12:00:00.000Z");
    // Starts with the text "/r/repo" but is not below that folder: a plain prefix comparison would
    // wrongly accept it.
    rollout("sibling", "/r/repo-old", "2026-12-15T13:00:00.000Z");
    rollout("in-worktree", "/r/wt", "2026-12-15T11:00:00.000Z");
    rollout("archived-worktree", "/r/old-wt", "2026-12-15T14:00:00.000Z");
    rollout("snapshot", "/r/snap/old", "2026-12-15T14:00:00.000Z");
    rollout("elsewhere", "/home/me", "2026-12-15T15:00:00.000Z");
    rollout("archived", "/r/repo", "2026-12-15T11:00:00.000Z", "archived_sessions");
    // A file that cannot be read as a rollout is passed over; it must not make the whole listing
    // fail.
    testing::append_line(state.codex_home / "sessions/2026/12/15/broken.jsonl", "not a rollout");
    // Names in-root alone, so the title checked below can come only from the user's index and not
    // from the prompt.
    testing::append_line(state.codex_home / "session_index.jsonl", R"({"id":"in-root","thread_name":"Named here"})");

    auto listed = list_external_project_threads(state, project_id);
    ASSERT_TRUE(listed) << listed.error().message();
    std::vector<std::string> ids;
    for (const auto& t : *listed) ids.push_back(t.id);
    // Equal update times keep the order found: sessions/ before archived_sessions/.
    EXPECT_EQ(ids, (std::vector<std::string>{"below-root", "in-worktree", "archived", "in-root"}));
    // The last entry is in-root, the oldest at 10:00, which is also the one with a name in the
    // index.
    const auto& named = listed->back();
    EXPECT_EQ(named.title, "Named here");
    EXPECT_EQ(named.cwd, "/r/repo");
    EXPECT_EQ(named.preview, "Question of in-root");
    EXPECT_EQ(named.started_at, "2026-12-15T10:00:00.000Z");
    EXPECT_FALSE(named.is_archived);
    EXPECT_TRUE(fs::path(named.source_path).string().starts_with((state.codex_home / "sessions").string()));
    // Position 2 is "archived" in the order checked above. It is listed like the others but
    // flagged, since it was found in archived_sessions/.
    EXPECT_TRUE((*listed)[2].is_archived);

    EXPECT_EQ(list_external_project_threads(state, "project-x").error().message(), "managed project not found: project-x");
    // With both folders gone the answer is an empty list and not an error: a user without
    // conversations is a normal state.
    fs::remove_all(state.codex_home / "sessions");
    fs::remove_all(state.codex_home / "archived_sessions");
    EXPECT_TRUE(list_external_project_threads(state, project_id)->empty());
}

// Three imports in a row against one managed home: a chosen worktree and title, the same
// conversation again from the archive, and one without a name. The index text is compared whole
// after each, so a lost, doubled or joined line would show.
TEST_F(ThreadImport, AnImportCopiesTheRolloutAppendsOneIndexLineAndRecordsWhereItCameFrom) {
    const fs::path source = rollout("ext-1", "/r/wt/sub", "2026-12-15T10:00:00.000Z");
    auto in = import_of("ext-1");
    in.worktree_id = worktree_id;
    in.title = "Mine now";
    auto imported = import_project_thread(state, in);
    ASSERT_TRUE(imported) << imported.error().message();
    EXPECT_EQ(imported->source_kind, "imported");
    EXPECT_TRUE(imported->is_imported);
    EXPECT_EQ(imported->status, "idle");
    EXPECT_EQ(imported->codex_thread_id, "ext-1");
    EXPECT_EQ(imported->title, "Mine now");
    // The rollout ran in /r/wt/sub, yet the thread starts in the chosen worktree's own folder.
    EXPECT_EQ(imported->cwd, "/r/wt");
    // A title given by the caller does not replace the preview, which still comes from the first
    // prompt.
    EXPECT_EQ(imported->preview, "Question of ext-1");
    EXPECT_EQ(imported->approval_policy, "never");

    // Codex resumes only from a file of its own naming: the copy keeps it.
    const fs::path copy = managed_home() / "sessions/imported" / source.filename();
    EXPECT_EQ(testing::read_text(copy), testing::read_text(source));
    EXPECT_EQ(testing::read_text(managed_home() / "session_index.jsonl"), "{\"id\":\"ext-1\",\"thread_name\":\"Mine now\"}\n");
    // Read back from the store, since the import record is not part of the thread that the import
    // returned.
    auto detail = *db::project_threads::get_project_thread_detail(store.db(), imported->id);
    ASSERT_TRUE(detail.import_record);
    EXPECT_EQ(detail.import_record->source_codex_home, state.codex_home.string());
    EXPECT_EQ(detail.import_record->source_thread_id, "ext-1");
    // The recorded home is the user's, but the recorded path is that of the copy: from now on the
    // session belongs to the copy.
    EXPECT_EQ(detail.import_record->source_path, copy.string());
    // The session is already stored and linked to the worktree when the import returns, with no
    // capture run in between.
    EXPECT_EQ(testing::count_rows(store.db(), "sessions", "id = 'ext-1' AND worktree_id = '" + worktree_id + "'"), 1);

    // Again, archived this time, file named otherwise and untitled: it goes by the name the user's
    // own index gives it, appended to an index whose last line lacks its line feed.
    fs::remove(source);
    const fs::path archived = rollout("ext-1", "/r/repo", "2026-12-15T10:00:00.000Z", "archived_sessions");
    // The file name no longer contains the id, so the conversation has to be found by the id
    // inside the file. The copy is still named after the id, as checked below.
    fs::rename(archived, archived.parent_path() / "saved-by-hand.jsonl");
    testing::append_line(state.codex_home / "session_index.jsonl", R"({"id":"ext-1","thread_name":"The user's name"})");
    {
        // Written without a closing line feed on purpose. The import has to add one before its own
        // line, or two JSON objects would share a line.
        std::ofstream index(managed_home() / "session_index.jsonl", std::ios::app);
        index << R"({"id":"other","thread_name":"Codex wrote this"})";
    }
    auto again = import_project_thread(state, import_of("ext-1"));
    ASSERT_TRUE(again) << again.error().message();
    // Importing the same conversation again makes a second thread and leaves the first one as it
    // was.
    EXPECT_NE(again->id, imported->id);
    EXPECT_EQ(again->title, "The user's name");
    EXPECT_EQ(again->cwd, "/r/repo");
    // An archived rollout is copied below archived_sessions/ and not sessions/, so the copy keeps
    // its archived place.
    EXPECT_EQ(db::project_threads::get_project_thread_detail(store.db(), again->id)->import_record->source_path,
              (managed_home() / "archived_sessions/imported/ext-1.jsonl").string());
    // The first line is from the first import, the second is the hand-written one with its line
    // feed supplied, the third is from the second import. Earlier lines for the same id stay in
    // place.
    const std::string index_text = "{\"id\":\"ext-1\",\"thread_name\":\"Mine now\"}\n"
                                   "{\"id\":\"other\",\"thread_name\":\"Codex wrote this\"}\n"
                                   "{\"id\":\"ext-1\",\"thread_name\":\"The user's name\"}\n";
    EXPECT_EQ(testing::read_text(managed_home() / "session_index.jsonl"), index_text);

    // Nameless, it goes by its first prompt, and no name is made up for Codex, which would call the
    // thread by whatever the index said.
    rollout("ext-2", "/r/repo", "2026-12-15T11:00:00.000Z");
    auto unnamed = import_project_thread(state, import_of("ext-2"));
    ASSERT_TRUE(unnamed) << unnamed.error().message();
    EXPECT_EQ(unnamed->title, "Question of ext-2");
    EXPECT_EQ(unnamed->preview, "Question of ext-2");
    // The index is unchanged: the title taken from the prompt is kept in the thread alone.
    EXPECT_EQ(testing::read_text(managed_home() / "session_index.jsonl"), index_text);
}

// The order of steps matters: import, go on in the copy, capture the managed home, and only then
// change the original and capture everything. The last capture is the one that could take the
// session away from the copy.
TEST_F(ThreadImport, TheImportedCopyOwnsTheSessionWhateverTheUserHomeHolds) {
    const fs::path source = rollout("ext-1", "/r/wt", "2026-12-15T10:00:00.000Z");
    auto in = import_of("ext-1");
    in.worktree_id = worktree_id;
    ASSERT_TRUE(import_project_thread(state, in));
    const std::string copy = *db::project_threads::get_project_thread_detail(store.db(),
                                      db::project_threads::list_project_threads(store.db(), std::nullopt,
                                                                                true)->front().id)
                                  ->import_record->source_path;
    // The thread went on in the copy; the user's original is captured again afterwards.
    testing::append_line(copy, R"({"timestamp":"2026-12-15T10:05:00.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Continued here"}]}})");
    // Stores "Continued here" from the copy first, so the checks below can tell whether the later
    // capture overwrote it.
    ASSERT_TRUE(threads::sync_codex_home_to_sessions(store.db(), managed_home(), project_id, worktree_id));
    // Gives the original a message the copy lacks: it makes the file count as changed, and would
    // betray a capture that read it.
    testing::append_line(source, R"({"timestamp":"2026-12-15T10:01:00.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Only in the original"}]}})");
    // The control: an ordinary conversation of the same home. That it arrives shows that sync_all
    // did go through the user's home, so the zero counts below mean something.
    rollout("mine", "/r/repo", "2026-12-15T12:00:00.000Z");
    ASSERT_TRUE(sync_all(state));

    // One condition for all three, so the same row must still name the copy as its source and keep
    // its worktree.
    const std::string owned = "id = 'ext-1' AND source_path = '" + copy + "' AND worktree_id = '" + worktree_id + "'";
    EXPECT_EQ(testing::count_rows(store.db(), "sessions", owned), 1);
    EXPECT_EQ(testing::count_rows(store.db(), "conversation_messages", "session_id = 'ext-1' AND content = 'Continued here'"), 1);
    // Not limited to ext-1: the message must not turn up under another session either.
    EXPECT_EQ(testing::count_rows(store.db(), "conversation_messages", "content = 'Only in the original'"), 0);
    // Nor does the original go to the cloud as a version of the session; the user's other one does.
    EXPECT_EQ(testing::count_rows(store.db(), "cloud_sync_session_manifests", "session_id = 'ext-1'"), 0);
    EXPECT_EQ(testing::count_rows(store.db(), "cloud_sync_session_manifests", "session_id = 'mine'"), 1);
}

// Imported without a worktree chosen, a conversation goes on where it ran: in the worktree holding
// its directory, in that directory, and its session keeps the worktree.
TEST_F(ThreadImport, AnImportKeepsTheDirectoryAndWorktreeTheConversationRanIn) {
    // Real folders this time, unlike the /r paths of the fixture, because a conversation's
    // directory is kept only if it exists.
    const fs::path root = store.dir() / "repo", tree = store.dir() / "repo-wt";
    fs::create_directories(root / "src");
    fs::create_directories(tree / "sub");
    fs::create_directories(root / "inner" / "x");
    auto project = db::projects::upsert_managed_project(store.db(), "Real", root.string(), (root / ".git").string(),
                                                        std::nullopt);
    ASSERT_TRUE(project);
    const auto linked = [](std::string name, const fs::path& path) {
        LinkedWorktreeInfo info;
        info.name = info.branch_name = std::move(name);
        info.path = path.string();
        return info;
    };
    // The project's own folder goes in as a row too, and first. That is why a conversation run in
    // the root gets a worktree id, and why the order decides the nested case below.
    auto rows = db::projects::replace_active_project_worktrees(store.db(), project->id,
                                                               {linked("Real", root), linked("wt", tree),
                                                                linked("inner", root / "inner")});
    ASSERT_TRUE(rows && rows->size() == 3);
    // Finds a row's id by its path; an empty string means that no row has it.
    const auto row_of = [&](const fs::path& path) {
        for (const auto& row : *rows)
            if (row.path == path.string()) return row.id;
        return std::string();
    };
    const std::string root_row = row_of(root), tree_row = row_of(tree);

    struct Case {
        const char* id;
        fs::path ran_in;
        std::string worktree, cwd;
    };
    // For "gone", tree/deleted is never created: the path still lies below the tree, so the
    // worktree is found, but the directory falls back to the tree's folder.
    const Case cases[] = {
        {"in-worktree", tree / "sub", tree_row, (tree / "sub").string()},
        {"in-root", root / "src", root_row, (root / "src").string()},
        // A worktree inside the root's folder: the root row comes first and takes it, as a rescan
        // links the session, so the next rescan keeps the link.
        {"in-nested", root / "inner" / "x", root_row, (root / "inner" / "x").string()},
        // A directory that is gone: the place's own folder.
        {"gone", tree / "deleted", tree_row, tree.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        rollout(c.id, c.ran_in.string(), "2026-12-15T10:00:00.000Z");
        // Built by hand because import_of() names the fixture's project, not this one.
        auto imported = import_project_thread(state, ProjectThreadImport{project->id, {}, {}, c.id, {}});
        ASSERT_TRUE(imported) << imported.error().message();
        // The thread and the session row must agree on the worktree, so both are checked.
        EXPECT_EQ(imported->worktree_id, c.worktree);
        EXPECT_EQ(imported->cwd, c.cwd);
        EXPECT_EQ(testing::count_rows(store.db(), "sessions",
                                      fmt::format("id = '{}' AND worktree_id = '{}'", c.id, c.worktree)),
                  1);
    }
}

// The imported conversation reads as it went: its prompts as turns, the answers and commands in
// them; what Codex wrote into the user's role is no prompt.
TEST_F(ThreadImport, AnImportedConversationBringsItsTurnsAndItems) {
    // Written line by line, as rollout() puts a single message in its file.
    const fs::path file = testing::day_file(state.codex_home / "sessions", "2026/12/15", "ext-h");
    for (const std::string& line : {
             testing::session_meta_line("ext-h", "2026-12-15T10:00:00.000Z", "/r/repo"),
             message("2026-12-15T10:00:00.500Z", "user", "<environment_context>cwd</environment_context>"),
             message("2026-12-15T10:00:01.000Z", "user", "List the files"),
             testing::function_call_line("call-1", "ls", "2026-12-15T10:00:02.000Z"),
             testing::function_call_output_line("call-1", "a.txt", "2026-12-15T10:00:03.000Z"),
             message("2026-12-15T10:00:04.000Z", "assistant", "There is a.txt."),
             message("2026-12-15T10:01:00.000Z", "user", "Thanks"),
             message("2026-12-15T10:01:01.000Z", "assistant", "You are welcome."),
         })
        testing::append_line(file, line);

    auto imported = import_project_thread(state, import_of("ext-h"));
    ASSERT_TRUE(imported) << imported.error().message();
    // Two turns, from "List the files" and "Thanks"; the environment_context message opens none.
    // Three items: the call and its output, joined by call-1, make one command, and the two
    // answers make the others. Prompts are held by the turns and are not counted as items.
    EXPECT_EQ(imported->turn_count, 2);
    EXPECT_EQ(imported->item_count, 3);
    const auto detail = *db::project_threads::get_project_thread_detail(store.db(), imported->id);
    ASSERT_EQ(detail.turns.size(), 2u);
    EXPECT_EQ(detail.turns[0].input_text, "List the files");
    EXPECT_EQ(detail.turns[1].input_text, "Thanks");
    std::vector<std::string> items;
    // The timeline holds more than items, so other rows are skipped. Each item becomes "turn kind
    // text", where a command's text is its output. An item without a turn would show as -1 and
    // fail the comparison.
    for (const auto& row : detail.timeline)
        if (row.source_type == "item")
            items.push_back(fmt::format("{} {} {}", row.turn_index.value_or(-1), row.kind,
                                        row.kind == "commandExecution" ? json_string(row.payload.value(), "aggregatedOutput").value_or("")
                                                                       : json_string(row.payload.value(), "text").value_or("")));
    EXPECT_EQ(items, (std::vector<std::string>{"0 commandExecution a.txt", "0 agentMessage There is a.txt.",
                                               "1 agentMessage You are welcome."}));
}

// The history goes in whole or not at all: a failure at the last answer must also take back the
// turns and the item stored before it.
TEST_F(ThreadImport, AHistoryTheStoreRefusesPartWayIsStoredNotAtAllAndTheImportFails) {
    const fs::path file = testing::day_file(state.codex_home / "sessions", "2026/12/15", "ext-r");
    for (const std::string& line : {
             testing::session_meta_line("ext-r", "2026-12-15T10:00:00.000Z", "/r/repo"),
             message("2026-12-15T10:00:01.000Z", "user", "First question"),
             message("2026-12-15T10:00:02.000Z", "assistant", "First answer"),
             message("2026-12-15T10:01:00.000Z", "user", "Second question"),
             message("2026-12-15T10:01:01.000Z", "assistant", "Refused answer"),
         })
        testing::append_line(file, line);
    // The store refuses the last row, after a turn, an item and a second turn went in.
    auto conn = store.db().connect();
    ASSERT_TRUE(conn);
    // A trigger belongs to the database, so it also acts on the connection the import opens. Its
    // WHEN lets every other item through. In SQLite, ABORT undoes just the failing statement and
    // leaves the transaction open, so the earlier rows vanish only if the import rolls back.
    ASSERT_TRUE(conn->exec(R"sql(
CREATE TRIGGER refuse_answer BEFORE INSERT ON project_thread_items WHEN NEW.summary_text = 'Refused answer'
BEGIN SELECT RAISE(ABORT, 'answer refused'); END
)sql"));

    auto imported = import_project_thread(state, import_of("ext-r"));
    ASSERT_FALSE(imported);
    // Searched for and not compared whole: the store's reason must reach the caller, whatever text
    // surrounds it.
    EXPECT_NE(imported.error().message().find("answer refused"), std::string::npos) << imported.error().message();
    const auto threads = db::project_threads::list_project_threads(store.db(), std::nullopt, true);
    ASSERT_TRUE(threads);
    // The test accepts that a thread row may remain, but not one with part of the history.
    for (const auto& thread : *threads) {
        EXPECT_EQ(thread.turn_count, 0) << thread.id;
        EXPECT_EQ(thread.item_count, 0) << thread.id;
    }
}

TEST_F(ThreadImport, RefusedImportsCopyNothingAndCreateNoThread) {
    auto other = db::projects::upsert_managed_project(store.db(), "Other", "/r/other", "/r/other/.git", std::nullopt);
    ASSERT_TRUE(other);
    // A live worktree with a valid id, so belonging to another project is the one reason to refuse
    // it.
    auto foreign = db::projects::replace_active_project_worktrees(store.db(), other->id,
                                                                  {LinkedWorktreeInfo{"f", "/r/f", "f"}});
    ASSERT_TRUE(foreign && foreign->size() == 1);
    std::string archived_worktree;
    const auto worktrees = db::projects::list_project_worktrees_for_project(store.db(), project_id);
    ASSERT_TRUE(worktrees);
    for (const auto& t : *worktrees)
        if (t.is_archived) archived_worktree = t.id;

    // A rollout the import must not follow: a link to a file elsewhere, and a FIFO that would block.
    const fs::path elsewhere = store.dir() / "elsewhere.jsonl";
    // The link's target is a proper rollout run in the project's folder; being reached through a
    // link is all that sets it apart.
    testing::append_line(elsewhere, testing::session_meta_line("linked", "2026-12-15T10:00:00.000Z", "/r/repo"));
    const fs::path link = testing::day_file(state.codex_home / "sessions", "2026/12/15", "linked");
    fs::create_directories(link.parent_path());
    fs::create_symlink(elsewhere, link);
    // Opening a FIFO for reading waits for a writer, and there is none: an import that opened it
    // would hang here and never reach the checks.
    ASSERT_EQ(::mkfifo(testing::day_file(state.codex_home / "sessions", "2026/12/15", "fifo").c_str(), 0600), 0);
    // Can be imported as it is, so the cases using it fail for the worktree, project or index they
    // name.
    rollout("good", "/r/repo", "2026-12-15T10:00:00.000Z");

    // `before` prepares the disk right before the case's import and does nothing by default. What
    // it changes stays for the later cases, so the one that spoils the index comes last.
    struct Case {
        const char* name;
        ProjectThreadImport input;
        std::string message;
        std::function<void()> before = [] {};
    };
    const std::string index = (managed_home() / "session_index.jsonl").string();
    auto with_worktree = [&](std::string id) {
        auto in = import_of("good");
        in.worktree_id = std::move(id);
        return in;
    };
    const Case cases[] = {
        {"an id with a slash", import_of("../sessions/good"), "external Codex thread was not found: ../sessions/good"},
        {"an id of dots", import_of(".."), "external Codex thread was not found: .."},
        {"an id naming a folder", import_of("2026/12"), "external Codex thread was not found: 2026/12"},
        {"an unknown id", import_of("missing"), "external Codex thread was not found: missing"},
        {"a linked rollout", import_of("linked"), "external Codex thread was not found: linked"},
        {"a FIFO rollout", import_of("fifo"), "external Codex thread was not found: fifo"},
        {"a worktree of another project", with_worktree(foreign->front().id), "worktree not found: " + foreign->front().id},
        {"an archived worktree", with_worktree(archived_worktree), "worktree not found: " + archived_worktree},
        {"an unknown project", ProjectThreadImport{"project-x", {}, {}, "good", {}}, "managed project not found: project-x"},
        {"an index that is not UTF-8", import_of("good"), "failed to update " + index,
         [&] {
             // No import has succeeded so far, so the managed home may not exist yet and is
             // created for the index.
             fs::create_directories(managed_home());
             // The bytes ff and fe never occur in UTF-8, so the index cannot be read as text
             // although its JSON is otherwise well formed.
             std::ofstream(index, std::ios::binary) << "{\"id\":\"a\",\"thread_name\":\"\xff\xfe\"}\n";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        auto imported = import_project_thread(state, c.input);
        ASSERT_FALSE(imported);
        EXPECT_EQ(imported.error().message(), c.message);
        // Checked after each case, so a leftover copy is reported under the name of the case that
        // made it. In the index case the rollout itself is fine, and still no copy may remain.
        EXPECT_TRUE(copies().empty());
    }
    // The unreadable index keeps its exact bytes: a failed update must neither rewrite nor shorten
    // it.
    EXPECT_EQ(testing::read_text(index), "{\"id\":\"a\",\"thread_name\":\"\xff\xfe\"}\n");
    // One check for all cases together: none of them may leave a thread behind.
    EXPECT_TRUE(db::project_threads::list_project_threads(store.db(), std::nullopt, true)->empty());
}

}  // namespace
}  // namespace quorvane
