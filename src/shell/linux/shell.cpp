#include "shell/linux/shell.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app_context/window_fit.h"
#include "app_state/menu_bar_status.h"
#include "app_state/session_watcher.h"
#include "core/log.h"
#include "core/text.h"
#include "db/paths.h"
#include "shell/page_bridge.h"

namespace quorvane::shell {
namespace fs = std::filesystem;

namespace {

gboolean run_queued(gpointer data) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
    try {
        (*fn)();
    } catch (const std::exception& ex) {
        log::error("shell", fmt::format("main-loop task failed: {}", ex.what()));
    } catch (...) {
        log::error("shell", "main-loop task failed");
    }
    return G_SOURCE_REMOVE;
}

// Installed before the page runs, in the top frame only. It marks the page as inside the shell and
// turns presses on the page's drag region into the window's move and double clicks into
// toggle-maximise; the page module adds `emit` to the marker object.
constexpr const char* kPresenceScript = R"JS((() => {
  if (window.__QUORVANE_SHELL__) return;
  Object.defineProperty(window, '__QUORVANE_SHELL__', { value: {}, writable: false, configurable: false });
  const call = (name) => {
    try {
      Promise.resolve(window.webkit.messageHandlers.quorvane.postMessage(JSON.stringify({ id: 0, kind: 'shell', name, args: {} }))).catch(() => {});
    } catch (_) {}
  };
  const inDragRegion = (event) =>
    event.button === 0 && event.target instanceof Element && event.target.closest('[data-quorvane-drag-region]') !== null;
  let pressed = null;
  window.addEventListener('mousedown', (event) => {
    pressed = inDragRegion(event) ? { x: event.screenX, y: event.screenY } : null;
  }, true);
  window.addEventListener('mousemove', (event) => {
    if (!pressed || (event.buttons & 1) === 0) { pressed = null; return; }
    if (Math.abs(event.screenX - pressed.x) + Math.abs(event.screenY - pressed.y) < 4) return;
    pressed = null;
    call('window.startDragging');
  }, true);
  window.addEventListener('mouseup', () => { pressed = null; }, true);
  window.addEventListener('dblclick', (event) => {
    if (inDragRegion(event)) call('window.toggleMaximize');
  }, true);
})();)JS";

// The page's emit function is called with the event name and its JSON text as arguments: no script
// text is ever built from a payload.
constexpr const char* kEmitBody =
    "const shell = window.__QUORVANE_SHELL__;"
    "if (shell && typeof shell.emit === 'function') shell.emit(name, payload);";

bool is_app_uri(std::string_view uri) {
    const std::string_view origin(kOrigin);
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::optional<fs::path> executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
}

// The work area of the monitor the window opens on: the pointer's (where window managers place a
// new window), else the primary one; of no size when the display names none.
GdkRectangle opening_work_area() {
    GdkRectangle area{};
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return area;
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

}  // namespace

GdkPixbuf* icon_pixbuf(const app_context::IconImage& icon) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, app_context::IconImage::kSize,
                                                  app_context::IconImage::kSize, app_context::IconImage::kSize * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

void run_on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    // Queued even while no thread runs the main loop yet (the setup starts before it does), where
    // g_main_context_invoke would run the task on the calling thread.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(fn)), nullptr);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// ---- application handle ----

std::optional<fs::path> ShellAppHandle::resource_dir() const { return executable_dir(); }

Result<fs::path> ShellAppHandle::app_data_dir() const { return default_app_data_dir(); }

void ShellAppHandle::emit(std::string_view event, const OrderedJson& payload) const {
    shell_.emit(event, compact_json(payload));
}

Status ShellAppHandle::set_tray_title(std::string_view title) const { return shell_.set_tray_title(title); }

// ---- replies ----

namespace {

// Main thread only.
std::uint64_t current_page = 0;
WebKitWebView* answer_view = nullptr;

// The page's answer function is called with the call's number and the envelope's JSON text.
constexpr const char* kAnswerBody =
    "const shell = window.__QUORVANE_SHELL__;"
    "if (shell && typeof shell.answer === 'function') shell.answer(id, envelope);";

void deliver_answer(std::uint64_t page, std::int64_t call_id, const std::string& envelope) {
    if (page != current_page || !answer_view) return;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_double(static_cast<double>(call_id)));
    g_variant_builder_add(&builder, "{sv}", "envelope", g_variant_new_string(envelope.c_str()));
    webkit_web_view_call_async_javascript_function(answer_view, kAnswerBody, -1, g_variant_builder_end(&builder),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

PageReply::PageReply(std::int64_t call_id) : call_id_(call_id), page_(current_page) {}

PageReply::~PageReply() {
    // Whatever path a call took, the page's promise must settle.
    if (!answered_.load()) answer(commands::text_rejection("the call ended without an answer"));
}

void PageReply::answer(const commands::Answer& answer) {
    if (answered_.exchange(true)) return;
    const std::uint64_t page = page_;
    const std::int64_t call_id = call_id_;
    std::string envelope = bridge_envelope(answer);
    run_on_main([page, call_id, envelope = std::move(envelope)]() { deliver_answer(page, call_id, envelope); });
}

void PageReply::set_view(WebKitWebView* view) { answer_view = view; }

void PageReply::page_replaced() { ++current_page; }

// ---- shell ----

Shell::Shell(const app_context::ApplicationContext& context, ShellOptions options)
    : context_(context),
      options_(std::move(options)),
      handle_(std::make_shared<ShellAppHandle>(*this, context.identity)),
      dispatcher_(main_thread_, commands::BlockingPool::global()) {}

void Shell::create_window() {
    const app_context::WindowConfig& config = context_.windows.front();

    // Website data (local storage among it) lives under the data directory, so the page's own
    // preferences survive a restart.
    std::optional<fs::path> web_data;
    if (auto data_dir = handle_->app_data_dir(); data_dir && ensure_app_data_dir(*data_dir))
        web_data = *data_dir / "webkit";
    else
        log::error("shell", "no application data directory: the page's storage lasts this run only");

    WebKitWebsiteDataManager* data_manager =
        web_data ? webkit_website_data_manager_new("base-data-directory", (*web_data / "data").c_str(),
                                                   "base-cache-directory", (*web_data / "cache").c_str(), nullptr)
                 : webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    webkit_web_context_register_uri_scheme(web_context, std::string(kScheme).c_str(), on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* presence =
        webkit_user_script_new(kPresenceScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, presence);
    webkit_user_script_unref(presence);
    g_signal_connect(content, "script-message-with-reply-received::quorvane", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvane", nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                         nullptr));
    g_object_unref(content);
    g_object_unref(web_context);
    PageReply::set_view(view_);

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    const GdkRGBA background{config.background.r / 255.0, config.background.g / 255.0, config.background.b / 255.0,
                             config.background.a / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // The menu-bar item waits for the page's first load: its title reads the store on this thread,
    // and the window's first paint and first answers come before it.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_STARTED) PageReply::page_replaced();
                         if (event == WEBKIT_LOAD_FINISHED) static_cast<Shell*>(self)->page_loaded();
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                         PageReply::page_replaced();
                     }),
                     nullptr);
    // The automation driver ends its session by closing the view: that closes the window.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         gtk_widget_destroy(GTK_WIDGET(static_cast<Shell*>(self)->window_));
                     }),
                     this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) {
                         static_cast<Shell*>(self)->remember_press(event);
                         return FALSE;
                     }),
                     this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config.title.c_str());
    // The configured sizes where the screen has room for them, else what fits its work area.
    const GdkRectangle area = opening_work_area();
    const app_context::WindowSizes sizes = app_context::fit_window_sizes(config, area.width, area.height);
    gtk_window_set_default_size(window_, sizes.width, sizes.height);
    GdkGeometry hints{};
    hints.min_width = sizes.min_width;
    hints.min_height = sizes.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, config.resizable);
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_accept_focus(window_, config.focus);
    gtk_window_set_focus_on_map(window_, config.focus);
    if (GdkPixbuf* icon = icon_pixbuf(context_.default_icon)) {
        gtk_window_set_icon(window_, icon);
        g_object_unref(icon);
    }
    {
        // The window's own background under the view, in the page's colour, through a style rule of
        // this window alone.
        gchar* colour = gdk_rgba_to_string(&background);
        const std::string rule = std::string("window { background-color: ") + colour + "; }";
        g_free(colour);
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Closing the window ends the application, as the only window should.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { std::exit(0); }), nullptr);

    // The page's router reads the address: the page document is served at the origin's root, so the
    // window opens on "/" (the dashboard) rather than on a path no route matches.
    webkit_web_view_load_uri(view_, fmt::format("{}/", kOrigin).c_str());
    if (config.visible) gtk_widget_show_all(GTK_WIDGET(window_));
    if (config.focus) gtk_window_present(window_);
}

void Shell::start_setup() {
    std::shared_ptr<AppHandle> handle = handle_;
    std::thread([this, handle]() {
        Result<AppState> state = AppState::initialize(handle);
        auto shared = std::make_shared<Result<AppState>>(std::move(state));
        run_on_main([this, shared]() { finish_setup(std::move(*shared)); });
    }).detach();
}

void Shell::finish_setup(Result<AppState> state) {
    if (!state) {
        std::fprintf(stderr, "Quorvane could not start: %s\n", state.error().message().c_str());
        log::error("shell", fmt::format("start-up failed: {}", state.error().full()));
        std::exit(1);
    }
    state_ = std::make_unique<AppState>(std::move(*state));
    if (page_loaded_) ensure_tray_icon(menu_bar_status_title_or_default(*state_));
    if (auto started = start_watchers(*state_); !started) {
        std::fprintf(stderr, "Quorvane could not start: %s\n", started.error().message().c_str());
        std::exit(1);
    }
    dispatcher_.manage(state_.get());
    log::info("shell", "application state handed over");
    while (!waiting_.empty()) {
        commands::Invocation invocation = std::move(waiting_.front());
        waiting_.pop_front();
        commands::dispatch_or_reject(dispatcher_, std::move(invocation));
    }
}

void Shell::page_loaded() {
    if (page_loaded_) return;
    page_loaded_ = true;
    // Before the state is handed over, finish_setup builds the item instead.
    if (state_) ensure_tray_icon(menu_bar_status_title_or_default(*state_));
}

void Shell::emit(std::string_view event, std::string payload_json) {
    run_on_main([this, name = std::string(event), payload = std::move(payload_json)]() {
        if (!view_) return;
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
        g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
        webkit_web_view_call_async_javascript_function(view_, kEmitBody, -1, g_variant_builder_end(&builder), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    });
}

Status Shell::set_tray_title(std::string_view title) {
    std::string text(title);
    if (on_main_thread()) {
        set_tray_title_here(text);
        return ok_status();
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    run_on_main([this, text, done]() {
        set_tray_title_here(text);
        done->set_value();
    });
    finished.wait();
    return ok_status();
}

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    // A call arrives as its JSON text, read here at once; nothing else is taken from its value.
    char* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    std::optional<std::string> refused;
    try {
        refused = shell->handle_message(json);
    } catch (const std::exception& ex) {
        refused = fmt::format("the shell failed: {}", ex.what());
    } catch (...) {
        refused = "the shell failed";
    }
    g_free(json);
    // Only a message with no call number is answered through its reply, here in its handler, where
    // the message's own context is the one WebKit reads the reply's value in. Otherwise the reply
    // is let go, which settles the page's postMessage with no value.
    if (refused) {
        JSCValue* envelope = jsc_value_new_string(jsc_value_get_context(value),
                                                  bridge_envelope(commands::text_rejection(*refused)).c_str());
        webkit_script_message_reply_return_value(reply, envelope);
        g_object_unref(envelope);
    }
    return TRUE;
}

std::optional<std::string> Shell::handle_message(const char* json) {
    if (!json) return std::string("malformed message from the page: a call must be its JSON text");
    std::optional<std::int64_t> call_id;
    auto message = parse_bridge_message(json, call_id);
    if (!call_id) {
        if (!message) return message.error().message();
        return std::string("malformed message from the page: a call must carry its number `id`");
    }
    auto reply = std::make_shared<PageReply>(*call_id);
    // Only the page served from the app's own scheme may call; navigation elsewhere is refused, so
    // this guards against a page that got in some other way.
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || !is_app_uri(uri)) {
        reply->answer(commands::text_rejection("calls are accepted only from the application's own page"));
        return std::nullopt;
    }
    if (!message) {
        reply->answer(commands::text_rejection(message.error().message()));
        return std::nullopt;
    }
    if (message->kind == BridgeMessage::Kind::Shell) {
        call_shell_operation(message->name, message->args, std::move(reply));
        return std::nullopt;
    }
    commands::Invocation invocation{std::move(message->name), std::move(message->args),
                                    [reply](commands::Answer answer) { reply->answer(answer); }};
    if (!state_) {
        waiting_.push_back(std::move(invocation));
        return std::nullopt;
    }
    commands::dispatch_or_reject(dispatcher_, std::move(invocation));
    return std::nullopt;
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = app_context::serve_asset(*shell->context_.assets, path ? path : "");
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = served->body.size();
    GBytes* bytes = g_bytes_new(served->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, served->media_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* shell = static_cast<Shell*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // A link the user followed to an outside address opens in its default application.
    const bool followed = webkit_navigation_action_is_user_gesture(action) &&
                          (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                           webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED);
    if (followed && app_context::opener_url_allowed(shell->context_, uri)) shell->open_external(uri);
    else log::info("shell", "refused a navigation away from the application's page");
    return TRUE;
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context_.identity.product_name->c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                         return GTK_WIDGET(static_cast<Shell*>(self)->view_);
                     }),
                     self);
}

// ---- process ----

namespace {

// The context is built on a thread of its own with a large stack, as the generated tables of a
// bigger page build may need.
std::unique_ptr<app_context::ApplicationContext> build_context_on_big_stack() {
    struct Job {
        std::unique_ptr<app_context::ApplicationContext> context;
        bool failed = false;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* job = static_cast<Job*>(arg);
            try {
                job->context = std::make_unique<app_context::ApplicationContext>(app_context::build_application_context());
            } catch (...) {
                job->failed = true;
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "failed to spawn the thread with an 8 MiB stack that builds the application context\n");
        std::abort();
    }
    pthread_join(thread, nullptr);
    if (job.failed || !job.context) {
        std::fprintf(stderr, "the generated application context failed during creation\n");
        std::exit(101);
    }
    return std::move(job.context);
}

}  // namespace

int run(int argc, char** argv) {
    ShellOptions options;
    options.argv.assign(argv, argv + argc);
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") options.automation = true;

    compat::choose_renderer();
    gtk_init(&argc, &argv);
    g_set_prgname("quorvane");
    g_set_application_name("Quorvane");

    auto context = build_context_on_big_stack();
    auto* shell = new Shell(*context.release(), std::move(options));
    // The store is opened and brought up to date while WebKit starts its processes and loads the
    // page; the state is handed over on the main loop, once the window exists.
    shell->start_setup();
    shell->create_window();
    gtk_main();
    return 0;
}

}  // namespace quorvane::shell
