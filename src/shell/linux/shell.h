// The Linux window shell: one GTK window holding a WebKitGTK view of the embedded page, served
// from the app's own scheme; the page's calls arrive as script messages with a reply, events leave
// as calls of the page's emit function; plus the menu-bar item, dialogs, the opener, process
// control and the updater check. Everything GTK runs on the main loop's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_context/application_context.h"
#include "app_state/app_state.h"
#include "commands/dispatcher.h"
#include "shell/linux/compat.h"

typedef struct _AppIndicator AppIndicator;

namespace quorvane::shell {

inline constexpr std::string_view kScheme = "quorvane";
inline constexpr std::string_view kOrigin = "quorvane://localhost";

struct ShellOptions {
    // Lets WebKitWebDriver drive the window (end-to-end tests).
    bool automation = false;
    std::vector<std::string> argv;  // for a restart
};

// Runs `fn` on the main loop's thread: at once when called there, else queued.
void run_on_main(std::function<void()> fn);
bool on_main_thread();

// The decoded default icon as a pixbuf (a new reference).
GdkPixbuf* icon_pixbuf(const app_context::IconImage& icon);

class GtkMainThread final : public commands::MainThread {
public:
    void post(std::function<void()> fn) override { run_on_main(std::move(fn)); }
};

class Shell;
struct UpdaterSession;

// The application as the state sees it: identity, directories, events and the tray title.
class ShellAppHandle final : public AppHandle {
public:
    ShellAppHandle(Shell& shell, AppConfig config) : shell_(shell), config_(std::move(config)) {}
    const AppConfig& config() const override { return config_; }
    std::optional<std::filesystem::path> resource_dir() const override;
    Result<std::filesystem::path> app_data_dir() const override;
    void emit(std::string_view event, const OrderedJson& payload) const override;
    Status set_tray_title(std::string_view title) const override;

private:
    Shell& shell_;
    AppConfig config_;
};

// The answer to one page call; answered exactly once, from any thread, on the main thread. It holds
// no WebKit object: the answer reaches the page as a call of the page's answer function with the
// call's number and the envelope's JSON text, the way events do. A message's reply is usable only
// inside its handler (WebKit reads a reply's value in the script context it keeps for messages,
// which it drops when idle and makes anew), so no reply is kept for a later answer. A call of a
// page that has since been reloaded or replaced is not answered.
class PageReply {
public:
    // Main thread, inside the message handler.
    explicit PageReply(std::int64_t call_id);
    ~PageReply();
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;
    void answer(const commands::Answer& answer);

    // Main thread: the view answers go to, set once when the window is made.
    static void set_view(WebKitWebView* view);
    // Main thread: the page the window shows is a new one (a load started, or its web process
    // ended); calls made by the one before are no longer answered.
    static void page_replaced();

private:
    std::int64_t call_id_;
    std::uint64_t page_;  // the page that made the call
    std::atomic<bool> answered_{false};
};

class Shell {
public:
    Shell(const app_context::ApplicationContext& context, ShellOptions options);
    ~Shell() = delete;  // lives until the process ends

    // Creates the window "main" and loads the page.
    void create_window();
    // The setup hook: builds the state off the main thread (the window keeps painting), then on
    // the main thread starts the watchers and hands the state over; calls that arrived meanwhile
    // are dispatched then, in arrival order. The menu-bar item is titled and created once both the
    // state and the page's first load are there.
    void start_setup();

    // Any thread.
    void emit(std::string_view event, std::string payload_json);
    Status set_tray_title(std::string_view title);

    const app_context::ApplicationContext& context() const { return context_; }
    std::shared_ptr<ShellAppHandle> handle() const { return handle_; }
    GtkWindow* window() const { return window_; }

    // Shell operations (facilities.cpp), main thread.
    void call_shell_operation(const std::string& name, const commands::InvocationArgs& args,
                              std::shared_ptr<PageReply> reply);
    void remember_press(const GdkEventButton* event);
    // The updater facility (updater.cpp): its check and its download-and-install.
    void call_updater(const std::string& name, const commands::InvocationArgs& args, std::shared_ptr<PageReply> reply);

    // Menu-bar item (tray.cpp), main thread.
    void ensure_tray_icon(const std::string& title);
    void set_tray_title_here(const std::string& title);
    void show_main_window();

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

    // A message the shell cannot answer to a call number is refused at once: the text says why.
    std::optional<std::string> handle_message(const char* json);
    void finish_setup(Result<AppState> state);
    void page_loaded();
    void open_external(const std::string& url);

    const app_context::ApplicationContext& context_;
    ShellOptions options_;
    std::shared_ptr<ShellAppHandle> handle_;
    GtkMainThread main_thread_;
    commands::Dispatcher dispatcher_;
    std::unique_ptr<AppState> state_;
    std::deque<commands::Invocation> waiting_;  // page commands that came before the state

    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    AppIndicator* tray_ = nullptr;
    bool page_loaded_ = false;
    struct Press {
        GdkDevice* device = nullptr;
        int button = 0;
        double x_root = 0, y_root = 0;
        guint32 time = 0;
    };
    std::optional<Press> last_press_;
    std::shared_ptr<UpdaterSession> updater_;          // made on the first updater call
    std::optional<std::filesystem::path> relaunch_into_;  // the version an update installed (main thread)
};

// The process: builds the context, creates the window, runs the setup hook and the main loop.
int run(int argc, char** argv);

}  // namespace quorvane::shell
