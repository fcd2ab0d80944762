// The desktop side of opening: which login shell runs a custom editor command, and how a path is
// revealed with no session bus, on a bus where no file manager answers (a private bus from
// dbus-run-session) and on one where a file manager does.
#include "platform/opener.h"

#include <condition_variable>
#include <mutex>
#include <pwd.h>
#include <thread>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/fake_programs.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

// A session bus of its own for the test, started by dbus-run-session, gone with the object.
class PrivateSessionBus {
public:
    // The shell runs inside the new session, so it can print the bus address from its environment.
    // It then becomes the sleep, and the bus lasts as long as that command, 300 seconds at most.
    // If the spawn fails or no full line arrives within 20 seconds, the address stays empty, which
    // the tests check before going on.
    PrivateSessionBus() {
        SpawnOptions options = SpawnOptions::command(
            {"dbus-run-session", "--", "sh", "-c", "echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec sleep 300"});
        options.pipe_stderr = false;
        auto child = ChildProcess::spawn(options);
        if (!child) return;
        LineReader reader(child->stdout_fd(), 4096);
        if (reader.next(address, std::chrono::seconds(20)) != LineReader::Outcome::Line) address.clear();
        // Moved into the member so that the child outlives the constructor and the bus stays up.
        child_.emplace(std::move(*child));
    }
    std::string address;

private:
    std::optional<ChildProcess> child_;
};

// A file manager on a bus: owns org.freedesktop.FileManager1 and records each ShowItems call.
class FakeFileManager {
public:
    // The thread starts in the body, when the members it uses are already constructed. The wait
    // ends once serve has settled on Serving or Failed, so a test never sees Starting and can ask
    // serving() at once.
    explicit FakeFileManager(const std::string& address) {
        thread_ = std::thread([this, address] { serve(address); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return state_ != State::Starting; });
    }
    // loop_ is null when the name was not obtained. Then serve returns by itself and the join is
    // enough.
    ~FakeFileManager() {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    bool serving() {
        std::lock_guard lock(mutex_);
        return state_ == State::Serving;
    }
    // Hands out a copy taken under the lock, since on_call appends from the serving thread.
    std::vector<std::pair<std::vector<std::string>, std::string>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    enum class State { Starting, Serving, Failed };

    // Runs on the serving thread, from its main loop. ShowItems is the one method in the interface
    // description, so the method name needs no check, and GDBus has matched the arguments to the
    // declared types before calling.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
        auto* self = static_cast<FakeFileManager*>(self_pointer);
        const gchar** uris = nullptr;
        const gchar* startup_id = nullptr;
        // This format allocates the array but borrows the strings from `parameters`. That is why
        // they are copied into std::string below and only the array itself is freed.
        g_variant_get(parameters, "(^a&s&s)", &uris, &startup_id);
        {
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back({std::vector<std::string>(uris, uris + g_strv_length(const_cast<gchar**>(uris))),
                                    startup_id});
        }
        g_free(uris);
        // The call is recorded before the reply leaves, so a caller that waits for the reply finds
        // it in calls().
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Body of the serving thread: connect, export the object, take the name, publish the outcome,
    // then run the loop until the destructor quits it. A failure on the way leaves `owned` null,
    // and the same clean-up follows without the loop.
    void serve(const std::string& address) {
        GMainContext* context = g_main_context_new();
        // GDBus delivers method calls to the context that is the thread's default when the object
        // is registered. Without this push they would go to the global context, which no loop here
        // runs.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
            "</method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        GVariant* owned = nullptr;
        // The object is exported before the name is requested, so a client that sees the name also
        // finds the object behind it.
        if (bus && g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                     this, nullptr, nullptr) > 0)
            owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.FileManager1", 0u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (error) g_error_free(error);
        {
            // The loop and the state change under one lock: whoever sees Serving also sees a loop
            // to quit.
            std::lock_guard lock(mutex_);
            if (owned) loop_ = g_main_loop_new(context, FALSE);
            state_ = owned ? State::Serving : State::Failed;
        }
        // Wakes the constructor, which is waiting for the state to leave Starting.
        changed_.notify_all();
        if (owned) {
            g_variant_unref(owned);
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
        }
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Starting;
    GMainLoop* loop_ = nullptr;
    std::vector<std::pair<std::vector<std::string>, std::string>> calls_;
};

// The listed POSIX-style shells are used by their full path, while fish and nu give way to
// /bin/sh. The command stays a single argument after -lc with its quotes untouched, so the shell
// does the splitting.
TEST(LoginShell, APosixFamilyShellRunsTheCommandElseShDoes) {
    struct Case {
        const char* shell;
        const char* program;
    };
    const Case cases[] = {
        {"/usr/bin/zsh", "/usr/bin/zsh"}, {"/bin/bash", "/bin/bash"}, {"/bin/dash", "/bin/dash"},
        {"/bin/ksh", "/bin/ksh"},         {"/bin/sh", "/bin/sh"},     {"/usr/bin/fish", "/bin/sh"},
        {"/usr/bin/nu", "/bin/sh"},
    };
    for (const Case& c : cases) {
        testing::ScopedEnv env("SHELL", c.shell);
        EXPECT_EQ(login_shell_command("code '/a b'"), (std::vector<std::string>{c.program, "-lc", "code '/a b'"}))
            << c.shell;
    }
    // Without $SHELL the password entry names the shell.
    testing::ScopedEnv env("SHELL", nullptr);
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_TRUE(entry && entry->pw_shell);
    const std::string own = entry->pw_shell;
    // "/bin/bash" gives "bash". With no slash, rfind returns npos and adding 1 wraps to 0, which
    // keeps the whole string.
    const std::string name = own.substr(own.rfind('/') + 1);
    const bool posix = name == "sh" || name == "dash" || name == "bash" || name == "zsh" || name == "ksh";
    EXPECT_EQ(login_shell_command("x")[0], posix ? own : "/bin/sh");
    // The path stays one argument despite its space.
    EXPECT_EQ(desktop_entry_command("cursor", "/a b"), (std::vector<std::string>{"gtk-launch", "cursor", "/a b"}));
}

// Gives each test a folder to reveal and an environment cut off from the desktop the tests run on.
// A test that wants a bus sets the address itself.
class Reveal : public ::testing::Test {
protected:
    Reveal() {
        fs::create_directories(target);
        fs::create_directories(dir / "runtime");
        env.set("DISPLAY", nullptr);
        env.set("WAYLAND_DISPLAY", nullptr);
        // No bus at the usual places either.
        env.set("XDG_RUNTIME_DIR", (dir / "runtime").c_str());
        env.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
    }
    testing::TempDir dir;
    testing::ScopedEnv env;
    testing::FakePrograms fakes{dir.path()};
    // Spaces, a quote, a dollar sign and a semicolon would break the path if it ever went through
    // a shell unquoted. `target` is built from `parent`, so their order matters.
    fs::path parent = dir / "a b", target = parent / "it's $x; y";
};

TEST_F(Reveal, WithoutASessionBusTheParentFolderIsOpened) {
    fakes.add("xdg-open");
    ASSERT_TRUE(reveal_in_file_manager(target.string()).ok());
    // Trailing slashes must not count as an empty last name: the folder opened is still the
    // parent, not the target.
    ASSERT_TRUE(reveal_in_file_manager(target.string() + "//").ok());
    EXPECT_EQ(fakes.runs("xdg-open"),
              (std::vector<std::vector<std::string>>{{parent.string()}, {parent.string()}}));
}

TEST_F(Reveal, OnABusWithoutAFileManagerXdgOpenDecides) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address.empty()) << "dbus-run-session did not start a bus";
    // Set after the fixture has cleared it, so the reveal meets this bus and no other.
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str());

    fakes.add("xdg-open");
    ASSERT_TRUE(reveal_in_file_manager(target.string()).ok());
    EXPECT_EQ(fakes.runs("xdg-open"), (std::vector<std::vector<std::string>>{{parent.string()}}));

    // The output of the failing program ends up in the error message, final newline included.
    fakes.add("xdg-open", 4, "no method available for opening\n");
    auto refused = reveal_in_file_manager(target.string());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "failed to reveal " + target.string() + ": no method available for opening\n");

    // PATH shrinks to the fakes' folder before the fake is removed, otherwise an xdg-open
    // installed on the machine could be found. With no program to run there is no output, and the
    // message ends after the path.
    testing::ScopedEnv only_fakes("PATH", fakes.bin().c_str());
    fs::remove(fakes.bin() / "xdg-open");
    auto missing = reveal_in_file_manager(target.string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "failed to reveal " + target.string());
}

TEST_F(Reveal, AFileManagerOnTheBusShowsTheItemItself) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address.empty()) << "dbus-run-session did not start a bus";
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str());
    // Declared after the bus, so it is torn down first and closes its connection while the bus
    // still runs.
    FakeFileManager manager(bus.address);
    ASSERT_TRUE(manager.serving());
    fakes.add("xdg-open");

    ASSERT_TRUE(reveal_in_file_manager(target.string()).ok());
    g_autofree gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    ASSERT_EQ(manager.calls().size(), 1u);
    EXPECT_EQ(manager.calls()[0].first, (std::vector<std::string>{uri}));
    // Checks the escaping on its own: the space in "a b" has to arrive as %20.
    EXPECT_NE(manager.calls()[0].first[0].find("a%20b"), std::string::npos);
    EXPECT_EQ(manager.calls()[0].second, "");
    // xdg-open was there to be used, so an empty list shows that the file manager's answer settled
    // it.
    EXPECT_TRUE(fakes.runs("xdg-open").empty());
}

}  // namespace
}  // namespace quorvane::platform
