// The project commands as the page sends and receives them: member names and order, null answers,
// the refusals' texts, and the record arguments in both of their forms.
#include <gtest/gtest.h>

#include "db/project_repository.h"
#include "db/views_fixture.h"
#include "models/project_records.h"
#include "support/fake_programs.h"
#include "support/git_repos.h"
#include "support/invoke.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Gives the member names in iteration order. That equals the order in the text only for a type
// that keeps insertion order, which is why it takes OrderedJson.
std::vector<std::string> keys(const OrderedJson& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// Runs each command against a fresh store. The directory and the store are declared before the
// state, so they outlive it when the members are destroyed in reverse order.
class ProjectCommands : public ::testing::Test {
protected:
    // The constructor body runs once all members exist, so the state can be bound to the store
    // although it is declared last.
    ProjectCommands() { state.database = store.db(); }
    // Arguments are sent as JSON text, as the page would send them. A call without arguments sends
    // an empty object, which is how the missing-key refusals below are reached.
    testing::InvokeResult call(std::string_view command, const Json& args = Json::object()) {
        return testing::invoke(state, command, args.dump());
    }
    testing::TempDir dir;
    testing::TempStore store;
    AppState state;
};

TEST_F(ProjectCommands, AProjectThroughTheCommandsInRecordOrder) {
    // Spaces and single quotes in the folder name must come through the git calls, the database
    // and the JSON text unchanged; the name is checked in the worktree row below.
    const fs::path repo = dir / "repo with 'quotes'";
    testing::init_repo(repo);
    auto conn = store.connect();
    // The session is stored before the project exists, so adding the project has to find it by its
    // folder, which lies below the repository root. That gives the relatedSessionCount of 1
    // expected below.
    testing::insert_session(conn, {.id = "s1", .cwd = (repo / "sub").string()});

    // The trailing "/." must not leak into the project: the name in the answer is still the
    // folder's own, not a dot.
    auto added = call("add_managed_project", {{"path", (repo / ".").string()}});
    ASSERT_TRUE(added.ok) << added.json;
    const Json detail = added.value();
    // Members are compared as the page reads them: the ordered text, not a parsed object.
    EXPECT_EQ(keys(OrderedJson::parse(added.json)), (std::vector<std::string>{"project", "worktrees", "relatedSessions"}));
    const std::string text = added.json;
    EXPECT_LT(text.find("\"id\""), text.find("\"workspaceId\""));
    EXPECT_NE(text.find(R"("lastScannedAt":")"), std::string::npos);
    // Matching a run of neighbouring members checks their order, their values and the lack of
    // spaces at once. The closing brace in the pattern also pins relatedSessionCount as the last
    // member of its object.
    EXPECT_NE(text.find(R"("activeWorktreeCount":1,"archivedWorktreeCount":0,"relatedSessionCount":1})"), std::string::npos);
    EXPECT_NE(text.find(R"("isRoot":true,"name":"repo with 'quotes'","branchName":"main","headCommit":")"), std::string::npos);
    EXPECT_NE(text.find(R"("snapshotPath":null,"isArchived":false,"archivedAt":null,"createdAt":")"), std::string::npos);
    EXPECT_NE(text.find(R"("relatedSessions":[{"id":"s1","title":"a session","cwd":")"), std::string::npos);
    // The ids are taken from the answer because they are made by the add; later calls in this test
    // depend on them.
    const std::string project_id = detail["project"]["id"];
    const std::string worktree_id = detail["worktrees"][0]["id"];

    auto listed = call("list_managed_projects");
    ASSERT_TRUE(listed.ok);
    EXPECT_EQ(listed.value().size(), 1u);
    auto trees = call("list_project_worktrees");
    ASSERT_TRUE(trees.ok);
    EXPECT_EQ(trees.value()[0]["projectName"], "repo with 'quotes'");
    EXPECT_TRUE(call("rescan_managed_project", {{"projectId", project_id}}).ok);
    EXPECT_TRUE(call("get_managed_project_detail", {{"projectId", project_id}}).ok);

    // Only a worktree: the session goes to the worktree's project; only the session: unlinked.
    testing::insert_session(conn, {.id = "s2"});
    auto relinked = call("relink_session_project", {{"input", {{"sessionId", "s2"}, {"worktreeId", worktree_id}}}});
    ASSERT_TRUE(relinked.ok) << relinked.json;
    EXPECT_EQ(relinked.json, "null");
    // The count is now 2: s1, found by its folder, and s2, linked by hand through the worktree id.
    EXPECT_EQ(call("get_managed_project_detail", {{"projectId", project_id}}).value()["project"]["relatedSessionCount"], 2);
    // The array form gives the members by position, with the session first. Both links are null,
    // so s2 is unlinked and the count falls from 2 back to 1.
    ASSERT_TRUE(call("relink_session_project", {{"input", Json::array({"s2", nullptr, nullptr})}}).ok);
    EXPECT_EQ(call("get_managed_project_detail", {{"projectId", project_id}}).value()["project"]["relatedSessionCount"], 1);

    auto removed = call("remove_managed_project", {{"projectId", project_id}});
    ASSERT_TRUE(removed.ok);
    EXPECT_EQ(removed.json, "null");
    EXPECT_TRUE(fs::exists(repo / ".git"));  // nothing on disk is touched
    EXPECT_EQ(call("list_managed_projects").json, "[]");
    // Removing a project that is already gone answers null like the first removal, so a repeated
    // request is not an error.
    EXPECT_EQ(call("remove_managed_project", {{"projectId", project_id}}).json, "null");
}

TEST_F(ProjectCommands, RefusalsReachThePageAsTheirTexts) {
    // One refused call: the id only labels a failure message, and the error is compared as the
    // whole text, not as a part of it.
    struct Case {
        const char* id;
        std::string command;
        Json args;
        std::string error;
    };
    // Two paths that fail for different reasons: the first is never created, while the second is
    // created as a plain folder with no repository in it.
    const std::string missing = (dir / "missing").string(), plain = (dir / "plain").string();
    fs::create_directories(plain);
    // With HOME set to the temporary directory, "~/missing" must be reported as the same full path
    // as the missing folder, which shows that the tilde is expanded before the check.
    testing::ScopedEnv home("HOME", dir.path().c_str());
    // A nested brace pair whose first part is a string becomes an object member, so {{"path",
    // plain}} is an object with one member. In the case with a numeric editorOverride both
    // arguments are wrong, and the expected text names the path, so the path must be decoded
    // first. The "../../etc" id is looked up and echoed as plain text.
    const Case cases[] = {
        {"unknown-project", "get_managed_project_detail", {{"projectId", "project-x"}}, "managed project not found: project-x"},
        {"unknown-rescan", "rescan_managed_project", {{"projectId", "../../etc"}}, "managed project not found: ../../etc"},
        {"no-repository", "add_managed_project", {{"path", plain}}, "failed to resolve a git project from " + plain},
        {"missing-path", "add_managed_project", {{"path", missing}}, missing + " does not exist"},
        {"missing-under-home", "add_managed_project", {{"path", "~/missing"}}, missing + " does not exist"},
        {"no-path", "add_managed_project", Json::object(),
         "invalid args `path` for command `add_managed_project`: command add_managed_project missing required key path"},
        {"settings-without-scan-roots", "set_project_manager_settings",
         {{"settings", {{"activeWorktreesRoot", "/t"}, {"archiveRoot", "/a"}, {"defaultEditor", "vscode"}}}},
         "invalid args `settings` for command `set_project_manager_settings`: missing field `scanRoots`"},
        {"relink-without-session", "relink_session_project", {{"input", {{"projectId", "p"}}}},
         "invalid args `input` for command `relink_session_project`: missing field `sessionId`"},
        {"create-without-create-branch", "create_project_worktree",
         {{"input", {{"projectId", "p"}, {"name", "n"}, {"branchName", "b"}}}},
         "invalid args `input` for command `create_project_worktree`: missing field `createBranch`"},
        {"open-path-reported-first", "open_project_path_in_editor", {{"editorOverride", 7}},
         "invalid args `path` for command `open_project_path_in_editor`: command open_project_path_in_editor missing "
         "required key path"},
        {"restore-without-id", "restore_archived_project_worktree", Json::object(),
         "invalid args `worktreeId` for command `restore_archived_project_worktree`: command "
         "restore_archived_project_worktree missing required key worktreeId"},
        {"unknown-worktree", "archive_project_worktree", {{"worktreeId", "worktree-x"}}, "worktree not found: worktree-x"},
        {"relative-reveal", "reveal_project_path_in_finder", {{"path", "tools"}},
         "failed to reveal tools: path must be absolute"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        EXPECT_FALSE(r.ok) << c.id;
        EXPECT_EQ(r.error_text(), c.error) << c.id;
    }
    // Several cases try to add a project, so a row here would mean that a refused add had still
    // stored something.
    EXPECT_EQ(testing::count_rows(store.db(), "managed_projects"), 0);
}

TEST_F(ProjectCommands, AWorktreeThroughItsLifeAndOpenedElsewhere) {
    const fs::path repo = dir / "tools";
    testing::init_repo(repo);
    const fs::path trees = dir / "trees", archive = dir / "archive";
    // The roots are written straight to the store before any worktree is made, because the
    // creation below takes its destination from activeWorktreesRoot and the archive step needs its
    // own root. Both lie outside the repository.
    ASSERT_TRUE(db::projects::set_project_manager_settings(
        store.db(), {{}, trees.string(), archive.string(), "vscode", std::nullopt}).ok());
    const std::string project_id = call("add_managed_project", {{"path", repo.string()}}).value()["project"]["id"];
    testing::FakePrograms fakes(dir.path());
    fakes.add("code");
    fakes.add("xdg-open");
    // The bus address and the display are unset, and the runtime directory points at a folder
    // without a bus socket. No desktop session can then be reached, and the reveal has to go
    // through xdg-open.
    testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    no_bus.set("XDG_RUNTIME_DIR", dir.path().c_str());
    no_bus.set("DISPLAY", nullptr);

    // Without baseRef, as the page may send it.
    auto created = call("create_project_worktree", {{"input", {{"projectId", project_id}, {"name", "Fix login / api"},
                                                               {"branchName", "fix/login"}, {"createBranch", true}}}});
    ASSERT_TRUE(created.ok) << created.json;
    const Json row = created.value();
    // The destination is the active root, then the repository's name, then the worktree name made
    // fit for a folder: in "Fix login / api" the space becomes one dash and the run " / " becomes
    // one dash, giving "Fix-login-api".
    const std::string path = (trees / "tools" / "Fix-login-api").string();
    EXPECT_EQ(row["path"], path);
    EXPECT_EQ(row["branchName"], "fix/login");
    const std::string id = row["id"];
    // The same name leads to the same folder, so the second request is refused by the destination
    // check, even though it asks for an existing branch and not a new one.
    EXPECT_EQ(call("create_project_worktree", {{"input", {{"projectId", project_id}, {"name", "Fix login / api"},
                                                          {"branchName", "fix/login"}, {"createBranch", false}}}})
                  .error_text(),
              "destination already exists: " + path);

    auto opened = call("open_project_path_in_editor", {{"path", path}, {"editorOverride", nullptr}});
    ASSERT_TRUE(opened.ok) << opened.json;
    EXPECT_EQ(opened.json, "null");
    // A null override falls back to the stored default, vscode, whose program is code. It must be
    // run once, with the path as its single argument.
    EXPECT_EQ(fakes.runs("code"), (std::vector<std::vector<std::string>>{{path}}));
    auto revealed = call("reveal_project_path_in_finder", {{"path", path}});
    ASSERT_TRUE(revealed.ok) << revealed.json;
    // The opener is given the folder that holds the worktree, not the worktree itself.
    EXPECT_EQ(fakes.runs("xdg-open"), (std::vector<std::vector<std::string>>{{(trees / "tools").string()}}));

    auto archived = call("archive_project_worktree", {{"worktreeId", id}});
    ASSERT_TRUE(archived.ok) << archived.json;
    EXPECT_EQ(archived.value()["isArchived"], true);
    // While archived, the row's path and its snapshotPath name the same place; the restore below
    // must put the old path back and clear the snapshot.
    EXPECT_EQ(archived.value()["snapshotPath"], archived.value()["path"]);
    EXPECT_FALSE(archived.value()["lastOpenedAt"].is_null());
    EXPECT_EQ(call("archive_project_worktree", {{"worktreeId", id}}).error_text(), "worktree is already archived");

    auto restored = call("restore_archived_project_worktree", {{"worktreeId", id}});
    ASSERT_TRUE(restored.ok) << restored.json;
    EXPECT_EQ(restored.value()["path"], path);
    EXPECT_TRUE(restored.value()["snapshotPath"].is_null());

    auto deleted = call("delete_project_worktree", {{"worktreeId", id}});
    ASSERT_TRUE(deleted.ok) << deleted.json;
    EXPECT_EQ(deleted.json, "null");
    EXPECT_FALSE(fs::exists(path));
    // The row that remains is the repository's own root worktree, which was stored when the
    // project was added.
    EXPECT_EQ(call("list_project_worktrees").value().size(), 1u);
}

TEST_F(ProjectCommands, SettingsAnswerAsStoredInBothInputForms) {
    // The default folders are derived from HOME, so it must be fixed before the first read for the
    // exact text below to hold on every machine.
    testing::ScopedEnv home("HOME", "/home/tester");
    auto defaults = call("get_project_manager_settings");
    ASSERT_TRUE(defaults.ok);
    EXPECT_EQ(defaults.json, R"({"scanRoots":[],"activeWorktreesRoot":"/home/tester/worktrees",)"
                             R"("archiveRoot":"/home/tester/worktrees/.archived","defaultEditor":"vscode",)"
                             R"("customEditorCommand":null})");
    // Without the optional member, as an object.
    auto saved = call("set_project_manager_settings",
                      {{"settings", {{"scanRoots", {" /b", "/a"}}, {"activeWorktreesRoot", "/t"}, {"archiveRoot", "/x"},
                                     {"defaultEditor", "zed"}, {"ignored", 1}}}});
    ASSERT_TRUE(saved.ok) << saved.json;
    // The roots come back trimmed and sorted: " /b", "/a" becomes "/a", "/b". The unknown member
    // is dropped, and the absent customEditorCommand is answered as null.
    EXPECT_EQ(saved.json, R"({"scanRoots":["/a","/b"],"activeWorktreesRoot":"/t","archiveRoot":"/x",)"
                          R"("defaultEditor":"zed","customEditorCommand":null})");
    // As an array of its five members.
    auto array = call("set_project_manager_settings",
                      {{"settings", Json::array({Json::array({"/c"}), "/t", "/x", "custom", " run {path} "})}});
    ASSERT_TRUE(array.ok) << array.json;
    EXPECT_EQ(array.value()["customEditorCommand"], "run {path}");
    // Comparing the whole text of a later read shows that the setter answers what it stored, with
    // the trimmed command, and not what it was sent.
    EXPECT_EQ(call("get_project_manager_settings").json, array.json);
    // The folders typed from the home are stored as the paths they name.
    auto typed = call("set_project_manager_settings",
                      {{"settings", Json::array({Json::array({" ~/repos", "~other/x"}), "~/trees ", "~", "vscode", nullptr})}});
    ASSERT_TRUE(typed.ok) << typed.json;
    // Only "~" alone or before a slash stands for the home: " ~/repos" is trimmed and expanded,
    // "~" becomes /home/tester, and "~other/x" stays as typed.
    EXPECT_EQ(typed.json, R"({"scanRoots":["/home/tester/repos","~other/x"],"activeWorktreesRoot":"/home/tester/trees",)"
                          R"("archiveRoot":"/home/tester","defaultEditor":"vscode","customEditorCommand":null})");
}

}  // namespace
}  // namespace quorvane
