// The shell operations the page may call besides the application's commands: dialogs, the opener,
// process exit and restart, the updater (updater.cpp), window drag and maximise, the app's name and
// version.
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "core/log.h"
#include "shell/linux/shell.h"

namespace quorvane::shell {
namespace {

using commands::Answer;

Answer value_answer(const OrderedJson& value) { return commands::success_answer(value); }

// The result points into `args` and must not outlive it. Byte arguments, a value that is no object
// and a missing key all give null.
const Json* member(const commands::InvocationArgs& args, const char* key) {
    if (args.is_bytes() || !args.value().is_object()) return nullptr;
    auto it = args.value().find(key);
    return it == args.value().end() ? nullptr : &*it;
}

// Only a JSON true counts: a missing option, 1 or "true" reads as false.
bool flag(const Json* options, const char* key) {
    if (!options || !options->is_object()) return false;
    auto it = options->find(key);
    return it != options->end() && it->is_boolean() && it->get<bool>();
}

// What the response handler needs once open_dialog has returned; it holds the dialog's reference
// and the page's pending reply.
struct DialogCall {
    GtkFileChooserNative* dialog;
    bool multiple;
    std::shared_ptr<PageReply> reply;
};

void on_dialog_response(GtkNativeDialog* native, gint response, gpointer data) {
    // Takes back the object open_dialog allocated, so it is freed on leaving the handler.
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    // Stays null on cancel, and also when a single chosen file has no local path.
    OrderedJson result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
        OrderedJson paths = OrderedJson::array();
        for (GSList* f = files; f; f = f->next) {
            // A file without a local path gives null here and is left out: three chosen, one of
            // them remote, answer a list of two.
            if (char* path = g_file_get_path(G_FILE(f->data))) {
                paths.push_back(std::string(path));
                g_free(path);
            }
        }
        // The chooser gives away both the list and a reference to each file in it.
        g_slist_free_full(files, g_object_unref);
        if (call->multiple) result = paths;
        else if (!paths.empty()) result = paths.front();
    }
    call->reply->answer(value_answer(result));
    // A native dialog belongs to no parent container, so the reference from its creation has to be
    // dropped here, after the last use.
    g_object_unref(call->dialog);
}

// Options: directory, multiple, title, filters [{name, extensions}]. Answers the chosen path, the
// list of them when `multiple`, or null when the user cancels.
void open_dialog(GtkWindow* parent, const commands::InvocationArgs& args, std::shared_ptr<PageReply> reply) {
    const Json* options = member(args, "options");
    const bool directory = flag(options, "directory");
    const bool multiple = flag(options, "multiple");
    std::string title = directory ? "Choose a folder" : "Choose a file";
    if (options && options->is_object())
        if (auto t = options->find("title"); t != options->end() && t->is_string()) title = t->get<std::string>();

    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    // Filters are applied only when choosing files. Entries of the wrong type are skipped rather
    // than failing the call.
    if (options && options->is_object() && !directory) {
        if (auto filters = options->find("filters"); filters != options->end() && filters->is_array()) {
            for (const Json& f : *filters) {
                if (!f.is_object()) continue;
                GtkFileFilter* filter = gtk_file_filter_new();
                if (auto n = f.find("name"); n != f.end() && n->is_string())
                    gtk_file_filter_set_name(filter, n->get_ref<const std::string&>().c_str());
                // Extensions come without a dot: "png" becomes the pattern "*.png".
                if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array())
                    for (const Json& e : *exts)
                        if (e.is_string())
                            gtk_file_filter_add_pattern(filter, fmt::format("*.{}", e.get<std::string>()).c_str());
                gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
            }
        }
    }
    // Showing the dialog does not block, so the reply moves to the heap with the call and the
    // signal handler takes ownership of both. `args` is not needed past this point.
    auto* call = new DialogCall{dialog, multiple, std::move(reply)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// After the answer has gone out, so the page's call settles first.
void after_answer(std::function<void()> fn) {
    // The function is copied to the heap because it runs after this call returns, from the main
    // loop, once sources of higher priority have had their turn.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Makes the function run once; removing the source also calls the deleter below.
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

// The page asks for a drag later, when the event is gone, so the values a drag needs are copied
// here. The extra double and triple click events are ignored.
void Shell::remember_press(const GdkEventButton* event) {
    if (event->type != GDK_BUTTON_PRESS) return;
    last_press_ = Press{gdk_event_get_device(reinterpret_cast<const GdkEvent*>(event)), static_cast<int>(event->button),
                        event->x_root, event->y_root, event->time};
}

// No page call waits for this one, so a failure can only be logged.
void Shell::open_external(const std::string& url) {
    GError* error = nullptr;
    if (!compat::show_uri(window_, url.c_str(), &error)) {
        log::error("shell", fmt::format("failed to open an address: {}", error ? error->message : "unknown error"));
        if (error) g_error_free(error);
    }
}

// Each branch answers the reply itself or moves it on to the dialog or the updater, which answer
// later. A new branch must do one or the other, or the page's call stays pending.
void Shell::call_shell_operation(const std::string& name, const commands::InvocationArgs& args,
                                 std::shared_ptr<PageReply> reply) {
    // Permission is looked up under the first window's label, so the context must list at least
    // one window.
    if (!app_context::shell_operation_allowed(context_, context_.windows.front().label, name)) {
        reply->answer(commands::text_rejection(fmt::format("shell operation {} is not allowed", name)));
        return;
    }
    if (name == "app.getName") return reply->answer(value_answer(*context_.identity.product_name));
    if (name == "app.getVersion") return reply->answer(value_answer(context_.identity.version));
    if (name == "dialog.open") return open_dialog(window_, args, std::move(reply));
    if (name == "opener.openUrl") {
        const Json* url = member(args, "url");
        if (!url || !url->is_string())
            return reply->answer(commands::text_rejection("opener.openUrl needs the address as `url`"));
        const std::string address = url->get<std::string>();
        // Being allowed to call the operation is not enough: the address itself must be allowed
        // too.
        if (!app_context::opener_url_allowed(context_, address))
            return reply->answer(commands::text_rejection(fmt::format("not allowed to open {}", address)));
        GError* error = nullptr;
        if (!compat::show_uri(window_, address.c_str(), &error)) {
            std::string text = fmt::format("failed to open {}: {}", address, error ? error->message : "unknown error");
            if (error) g_error_free(error);
            return reply->answer(commands::text_rejection(text));
        }
        return reply->answer(value_answer(nullptr));
    }
    if (name == "process.exit") {
        int code = 0;
        // An integer 3 exits with 3; "3", 3.0 or no code exits with 0.
        if (const Json* c = member(args, "code"); c && c->is_number_integer()) code = c->get<int>();
        reply->answer(value_answer(nullptr));
        return after_answer([code]() { std::exit(code); });
    }
    if (name == "process.relaunch") {
        reply->answer(value_answer(nullptr));
        // A copy, since the restart runs after this call has returned.
        std::vector<std::string> argv = options_.argv;
        // After an update the restart runs the version just installed, not the one running.
        std::string program = relaunch_into_ ? relaunch_into_->string() : std::string("/proc/self/exe");
        // Only a restart into an updated program changes argv[0]; otherwise the original name is
        // passed on while /proc/self/exe picks the running executable.
        if (relaunch_into_ && !argv.empty()) argv[0] = program;
        return after_answer([argv, program]() {
            std::vector<char*> raw;
            // The pointers are taken inside the function because they must point into its own copy
            // of the strings. execv needs the null at the end.
            for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
            raw.push_back(nullptr);
            execv(program.c_str(), raw.data());
            // Reached only when execv fails, since on success the new program has replaced this
            // one.
            log::error("shell", "failed to restart the application");
            std::exit(1);
        });
    }
    if (name == "updater.check" || name == "updater.downloadAndInstall") return call_updater(name, args, std::move(reply));
    if (name == "window.startDragging") {
        // With no press remembered no drag starts, yet the page still gets its null answer. Root
        // coordinates lose their fraction: 812.7 becomes 812.
        if (last_press_)
            compat::begin_move_drag(window_, last_press_->device, last_press_->button,
                                    static_cast<int>(last_press_->x_root), static_cast<int>(last_press_->y_root),
                                    last_press_->time);
        return reply->answer(value_answer(nullptr));
    }
    if (name == "window.toggleMaximize") {
        if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
        else gtk_window_maximize(window_);
        return reply->answer(value_answer(nullptr));
    }
    // A name the context allows but no branch above handles ends here, with the same text as a
    // refused one.
    reply->answer(commands::text_rejection(fmt::format("shell operation {} is not allowed", name)));
}

}  // namespace quorvane::shell
